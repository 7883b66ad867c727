// Whether the launcher answers. A single failed request leaves the page as
// it was; only when the log stream and the status both fail is the launcher
// taken for gone: a banner says so, the badges show "?" instead of a state
// that may be stale, and the buttons are disabled. When it answers again,
// the banner goes and the page reads everything afresh.
let streamUp = true;
let statusUp = true;
let gone = false;
const whenBack = [];

// `refresh` runs each time the launcher answers again after being gone.
export function onLauncherBack(refresh) {
  whenBack.push(refresh);
}

export function launcherGone() {
  return gone;
}

export function noteStream(up) {
  streamUp = up;
  decide();
}

export function noteStatus(up) {
  statusUp = up;
  decide();
}

function decide() {
  const nowGone = !streamUp && !statusUp;
  if (nowGone === gone) return;
  gone = nowGone;
  document.getElementById('gone-banner').hidden = !gone;
  document.body.classList.toggle('launcher-gone', gone);
  for (const badge of document.querySelectorAll('.badge')) {
    if (gone) {
      badge.textContent = '?';
      badge.className = 'badge unknown';
    }
  }
  // Only the buttons disabled here are enabled again: one that its own
  // module disabled (a download with no day to fetch) stays so.
  for (const button of document.querySelectorAll('.main button')) {
    if (gone && !button.disabled) {
      button.disabled = true;
      button.dataset.goneDisabled = 'true';
    } else if (!gone && button.dataset.goneDisabled) {
      button.disabled = false;
      delete button.dataset.goneDisabled;
    }
  }
  if (!gone) for (const refresh of whenBack) refresh();
}
