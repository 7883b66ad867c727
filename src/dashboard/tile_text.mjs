// What a bot's tile shows, from /api/status and /api/bots: its badge, its
// details line, how its last run ended, and the countdowns between two
// reads. Pure: no page, no requests.

function formatUptime(seconds) {
  const pad = (n) => String(n).padStart(2, '0');
  const days = Math.floor(seconds / 86400);
  const hours = Math.floor(seconds / 3600) % 24;
  const minutes = Math.floor(seconds / 60) % 60;
  if (days > 0) return days + 'd ' + pad(hours) + 'h';
  if (hours > 0) return hours + 'h ' + pad(minutes) + 'm';
  return minutes + 'm ' + pad(seconds % 60) + 's';
}

// "exit 1 at 07:59:58": how a run ended, at the launcher's local time.
export function describeExit(exit) {
  const at = ' at ' + exit.at.slice(11, 19);
  if (exit.asked) return 'stopped' + at;
  if (exit.signal !== null) return 'killed by signal ' + exit.signal + at;
  // A run taken over from an earlier launcher ends, on Linux, without a
  // word of how.
  if (exit.code === null) return 'ended' + at;
  return 'exit ' + exit.code + at;
}

// "silent 12m" while the silence watch finds a running bot silent.
export function silentText(bot) {
  if (!bot.running || typeof bot.silentSeconds !== 'number') return '';
  return 'silent ' + Math.floor(bot.silentSeconds / 60) + 'm';
}

export function detailsLine(bot) {
  if (bot.running || bot.stopping) {
    const parts = ['PID ' + bot.pid, 'up ' + formatUptime(bot.uptimeSeconds)];
    if (bot.memoryBytes !== null) parts.push(Math.round(bot.memoryBytes / 1048576) + ' MB');
    if (bot.cpuPercent !== null) parts.push(bot.cpuPercent.toFixed(1) + '% CPU');
    if (bot.restarts > 0) parts.push('restarted ' + bot.restarts + '×');
    if (bot.adopted) parts.push('from an earlier launcher');
    return parts.join(' · ');
  }
  return bot.lastExit ? describeExit(bot.lastExit) : '';
}

export function endKey(exit) {
  return exit ? [exit.at, exit.ranSeconds, exit.code, exit.signal].join('/') : '';
}

// Whether a run ended by itself, with a code other than 0 or by a signal.
export function crashed(exit) {
  return Boolean(exit) && !exit.asked &&
         (exit.signal !== null || (exit.code !== null && exit.code !== 0));
}

// A bot's badge, as text and style: from /api/status's `running`, the
// details of /api/bots, the seconds left to a planned restart as the page
// counts them, and the end that a Stop has since cleared (its endKey). A
// crash shows until the bot is started or stopped.
export function badgeOf(running, info, restartLeft, clearedEnd) {
  if (info && info.stopping === true) return { text: 'STOPPING', style: 'stopping' };
  if (running) return { text: 'RUNNING', style: 'running' };
  if (typeof restartLeft === 'number') {
    return { text: 'RESTART ' + restartLeft + 's', style: 'restarting' };
  }
  const exit = info && info.lastExit;
  if (crashed(exit) && endKey(exit) !== clearedEnd) {
    return { text: 'EXITED ' + (exit.signal !== null ? 'SIGNAL ' + exit.signal : exit.code),
             style: 'exited' };
  }
  return { text: 'STOPPED', style: 'stopped' };
}

// The seconds left of `given` seconds counted from `givenAt` (ms) at `now`
// (ms): the launcher's figure counted down each second in the page, without
// asking it more often.
export function secondsLeft(given, givenAt, now) {
  if (typeof given !== 'number') return null;
  return Math.max(0, given - Math.floor((now - givenAt) / 1000));
}

// While a Stop waits for the bot to end: when it is ended by force.
export function forceText(seconds) {
  if (seconds === null) return 'Menunggu bot berhenti';
  return 'Dihentikan paksa dalam ' + seconds + ' detik';
}

// Whether a restart that waited after a crash was called off, by a Stop or
// by turning auto-restart off, between two reads of a bot's details: the
// crash is then no longer news for the badge.
export function restartCalledOff(before, after) {
  return Boolean(before && after) && typeof before.nextRestartInSeconds === 'number' &&
         after.nextRestartInSeconds === null && !after.running && !after.stopping &&
         endKey(before.lastExit) === endKey(after.lastExit);
}
