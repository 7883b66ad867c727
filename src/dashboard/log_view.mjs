// The two log viewers, fed by the /api/logs event stream, with their filters.
// Lines are drawn in batches, at most once a frame, so that a bot printing
// thousands of lines a second costs one layout a frame, not one a line. A
// viewer follows the newest line while it is scrolled to its bottom;
// scrolled up, it stays where the reader is and offers a jump back.
import { PendingLines, marksOf, newLinesText, viewersOf } from './log_lines.mjs';
import { noteStream } from './connection.mjs';
import { StreamResync } from './stream_resync.mjs';

const MAX_ENTRIES = 300;
const RETRY_MS = 3000;
// As many lines as the launcher's backlog holds at most.
const BACKLOG_LINES = 500;
// A backlog arrives at once; this long after a stream opens, what it held
// back is taken as all there is.
const SETTLE_MS = 1000;
// Within this many pixels of its bottom, a viewer counts as at its bottom.
const BOTTOM_SLACK = 4;

// Each viewer's state: its filter box's text in lower case (a viewer shows
// only its lines that contain it), the lines waiting for the next frame,
// whether it follows the newest line, and the lines it has not shown the
// reader who scrolled away.
const viewers = {};
let frameAsked = false;
const resync = new StreamResync(BACKLOG_LINES);

function viewerState(viewerId) {
  if (!viewers[viewerId]) {
    const element = document.getElementById(viewerId);
    const jump = element.parentElement.querySelector('.new-lines');
    const state = { element, jump, filter: '', pending: new PendingLines(MAX_ENTRIES),
                    following: true, unseen: 0 };
    element.addEventListener('scroll', () => noteScroll(state), { passive: true });
    jump.addEventListener('click', () => followAgain(state));
    viewers[viewerId] = state;
  }
  return viewers[viewerId];
}

function atBottom(element) {
  return element.scrollHeight - element.scrollTop - element.clientHeight <= BOTTOM_SLACK;
}

function noteScroll(state) {
  state.following = atBottom(state.element);
  if (state.following) showUnseen(state, 0);
}

function showUnseen(state, count) {
  state.unseen = count;
  state.jump.hidden = count === 0;
  if (count > 0) state.jump.textContent = newLinesText(count);
}

function followAgain(state) {
  state.following = true;
  showUnseen(state, 0);
  state.element.scrollTop = state.element.scrollHeight;
}

function showIfMatching(state, entry) {
  entry.hidden = state.filter !== '' && !entry.logLine.toLowerCase().includes(state.filter);
}

export function applyFilter(input) {
  const state = viewerState(input.dataset.viewer);
  state.filter = input.value.toLowerCase();
  for (const entry of state.element.children) showIfMatching(state, entry);
  followAgain(state);
}

// The line is shown as text: markup that a bot prints is never interpreted.
function entryOf(state, line) {
  const entry = document.createElement('div');
  entry.className = 'log-entry';
  entry.logLine = line;
  showIfMatching(state, entry);
  let at = 0;
  for (const [start, end, cls] of marksOf(line)) {
    entry.append(document.createTextNode(line.slice(at, start)));
    const span = document.createElement('span');
    span.className = cls;
    span.textContent = line.slice(start, end);
    entry.append(span);
    at = end;
  }
  entry.append(document.createTextNode(line.slice(at)));
  return entry;
}

function draw(state) {
  const { lines, arrived } = state.pending.take();
  if (arrived === 0) return;
  const viewer = state.element;
  const batch = document.createDocumentFragment();
  for (const line of lines) batch.append(entryOf(state, line));
  viewer.append(batch);
  let extra = viewer.children.length - MAX_ENTRIES;
  while (extra-- > 0) viewer.firstElementChild.remove();
  if (state.following) {
    viewer.scrollTop = viewer.scrollHeight;
  } else {
    showUnseen(state, state.unseen + arrived);
  }
}

function drawFrame() {
  frameAsked = false;
  for (const state of Object.values(viewers)) draw(state);
}

function routeLine(line) {
  for (const viewerId of viewersOf(line)) viewerState(viewerId).pending.push(line);
  if (!frameAsked) {
    frameAsked = true;
    requestAnimationFrame(drawFrame);
  }
}

export function connectLogs() {
  const source = new EventSource('/api/logs');
  source.onopen = () => {
    noteStream(true);
    resync.opened();
    setTimeout(() => resync.settle().forEach(routeLine), SETTLE_MS);
  };
  source.onmessage = (event) => resync.line(event.data).forEach(routeLine);
  source.onerror = () => {
    source.close();
    noteStream(false);
    setTimeout(connectLogs, RETRY_MS);
  };
}
