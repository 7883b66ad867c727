// The bots' tiles: their badges and details from /api/status and /api/bots,
// the control buttons, and the page's title while a bot stopped by itself.
import { alertEnd, alertSilence } from './alerts.mjs';
import { showRestartNotices } from './restart_notice.mjs';
import { detailsLine, endKey, silentText } from './tile_text.mjs';
import { showToast } from './toast.mjs';

export async function control(url) {
  try {
    const reply = await (await fetch(url)).json();
    showToast(reply.message || '');
    refreshStatus();
  } catch (e) {
    // A failed request leaves the page as it was.
  }
}

function showBadge(id, running) {
  const badge = document.getElementById(id);
  badge.textContent = running ? 'RUNNING' : 'STOPPED';
  badge.className = 'badge ' + (running ? 'running' : 'stopped');
}

export async function refreshStatus() {
  try {
    const status = await (await fetch('/api/status')).json();
    showBadge('status-kestrel', status.kestrel === true);
    showBadge('status-osprey', status.osprey === true);
    const details = await (await fetch('/api/bots')).json();
    for (const bot of ['kestrel', 'osprey']) {
      const badge = document.getElementById('status-' + bot);
      const seconds = details[bot] && details[bot].nextRestartInSeconds;
      // Asked to end, and not ended yet: a Start now waits for its end.
      if (details[bot] && details[bot].stopping === true) {
        badge.textContent = 'STOPPING';
        badge.className = 'badge stopping';
      } else if (status[bot] !== true && typeof seconds === 'number') {
        badge.textContent = 'RESTART ' + seconds + 's';
        badge.className = 'badge restarting';
      }
    }
    showDetails(details);
    showRestartNotices(details);
  } catch (e) {
    // The badges keep their last state.
  }
}

const PAGE_TITLE = document.title;
// Each bot's latest end as last seen: an end is alerted once, and one that
// was over before the page opened not at all.
const endsSeen = {};
// Likewise whether each bot was silent when last seen.
const silencesSeen = {};

function showDetails(details) {
  let stoppedByItself = false;
  for (const bot of ['kestrel', 'osprey']) {
    const info = details[bot];
    if (!info) continue;
    const line = document.getElementById('details-' + bot);
    line.textContent = detailsLine(info);
    const silent = silentText(info);
    if (silent) {
      const mark = document.createElement('span');
      mark.className = 'silent';
      mark.textContent = silent;
      line.append(line.textContent ? ' · ' : '', mark);
    }
    if (silencesSeen[bot] === false && silent) alertSilence(info.name, silent);
    silencesSeen[bot] = silent !== '';
    const exit = info.lastExit;
    if (!info.running && !info.stopping && exit && !exit.asked) stoppedByItself = true;
    const key = endKey(exit);
    if (bot in endsSeen && endsSeen[bot] !== key && exit && !exit.asked) {
      alertEnd(info.name, exit);
    }
    endsSeen[bot] = key;
  }
  // Seen among other tabs while a bot that stopped by itself stays stopped.
  document.title = (stoppedByItself ? '⚠️ ' : '') + PAGE_TITLE;
}
