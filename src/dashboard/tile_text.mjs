// The texts of a bot's tile, from /api/bots: its details line and how its
// last run ended. Pure: no page, no requests.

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
