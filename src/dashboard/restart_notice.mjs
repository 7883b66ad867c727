// The line on a running bot's tile after a Save: it still runs with the
// settings it started with, until it is started again.

// Each bot's run that was going when settings were saved, by bot.
const savedDuring = {};

// One run of a bot, told apart from its next: a new start has a new time.
function runKey(info) {
  return info && info.running ? info.pid + '/' + info.startedAt : '';
}

// Marks each bot that runs in `details` (from /api/bots) as running with
// the settings from before a Save.
export function markOldSettings(details) {
  for (const bot of ['kestrel', 'osprey']) {
    const key = runKey(details[bot]);
    if (key) savedDuring[bot] = key;
  }
}

// Shows the line on each tile whose bot still runs the run marked; a bot
// stopped or started again has its mark dropped.
export function showRestartNotices(details) {
  for (const bot of ['kestrel', 'osprey']) {
    if (!details[bot]) continue;
    if (savedDuring[bot] && savedDuring[bot] !== runKey(details[bot])) delete savedDuring[bot];
    document.getElementById('restart-' + bot).hidden = !savedDuring[bot];
  }
}
