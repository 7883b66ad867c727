// The bots' tiles: their badges and details from /api/status and /api/bots,
// the control buttons, and the page's title while a bot stopped by itself.
import { alertEnd, alertSilence } from './alerts.mjs';
import { launcherGone, noteStatus } from './connection.mjs';
import { showRestartNotices } from './restart_notice.mjs';
import {
  badgeOf, detailsLine, endKey, forceText, restartCalledOff, secondsLeft, silentText,
} from './tile_text.mjs';
import { showToast } from './toast.mjs';

const BOTS = ['kestrel', 'osprey'];
// What Start All says at once: its reply waits for the pause between the
// two starts.
const START_ALL_NOTE = 'Kestrel … Osprey dalam 2 detik';

// The latest status and details, and when they came (ms): the countdowns
// run from them each second in between.
let last = null;
// Each bot's end that a Stop has cleared from its badge since.
const cleared = {};

// Runs `request` for `button` unless it is already busy with one: between
// a click and its reply the button shows it is working, and a second click
// does nothing.
async function whileBusy(button, request) {
  if (button.getAttribute('aria-busy') === 'true') return;
  button.setAttribute('aria-busy', 'true');
  try {
    await request();
  } finally {
    button.removeAttribute('aria-busy');
  }
}

// The bots a selector names.
function selected(url) {
  const bot = new URL(url, location.href).searchParams.get('bot');
  return bot === 'all' ? BOTS : BOTS.filter((name) => name === bot);
}

async function message(url) {
  return (await (await fetch(url)).json()).message || '';
}

export function control(url, button) {
  return whileBusy(button, async () => {
    if (launcherGone()) return;
    if (url === '/api/start?bot=all') showToast(START_ALL_NOTE);
    if (url.startsWith('/api/stop')) {
      for (const bot of selected(url)) {
        cleared[bot] = endKey(last && last.details[bot] && last.details[bot].lastExit);
      }
    }
    try {
      showToast(await message(url));
      refreshStatus();
    } catch (e) {
      // A failed request leaves the page as it was.
    }
  });
}

// A Stop, then the Start, which the launcher holds until the bot has ended.
export function restart(bot, button) {
  return whileBusy(button, async () => {
    if (launcherGone()) return;
    try {
      const stopped = await message('/api/stop?bot=' + bot);
      showToast(stopped + ' | ' + await message('/api/start?bot=' + bot));
      refreshStatus();
    } catch (e) {
      // A failed request leaves the page as it was.
    }
  });
}

function showTile(bot, now) {
  const info = last.details[bot];
  const restartLeft = info ? secondsLeft(info.nextRestartInSeconds, last.at, now) : null;
  const { text, style } = badgeOf(last.status[bot] === true, info, restartLeft, cleared[bot]);
  const badge = document.getElementById('status-' + bot);
  badge.textContent = text;
  badge.className = 'badge ' + style;
  const stopping = Boolean(info && info.stopping === true);
  const line = document.getElementById('stopping-' + bot);
  line.hidden = !stopping;
  if (stopping) {
    line.querySelector('.force-in').textContent =
        forceText(secondsLeft(info.forceInSeconds, last.at, now));
  }
}

// The badges and countdowns of the last status read, as of now: called each
// second for the countdowns.
export function showTiles() {
  if (last === null || launcherGone()) return;
  const now = Date.now();
  for (const bot of BOTS) showTile(bot, now);
}

export async function refreshStatus() {
  let status;
  let details;
  try {
    status = await (await fetch('/api/status')).json();
    details = await (await fetch('/api/bots')).json();
  } catch (e) {
    // The badges keep their last state, unless the stream has failed too.
    noteStatus(false);
    return;
  }
  for (const bot of BOTS) {
    if (last && restartCalledOff(last.details[bot], details[bot])) {
      cleared[bot] = endKey(details[bot].lastExit);
    }
  }
  last = { status, details, at: Date.now() };
  noteStatus(true);
  showTiles();
  showDetails(details);
  showRestartNotices(details);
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
