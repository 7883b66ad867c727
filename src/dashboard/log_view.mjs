// The two log viewers, fed by the /api/logs event stream, with their filters.
import { marksOf } from './log_lines.mjs';

const MAX_ENTRIES = 300;
const RETRY_MS = 3000;

// What each panel's filter box holds, in lower case; a panel shows only its
// lines that contain it.
const filters = {'log-kestrel': '', 'log-osprey': ''};

function showIfMatching(viewerId, entry) {
  const filter = filters[viewerId];
  entry.hidden = filter !== '' && !entry.logLine.toLowerCase().includes(filter);
}

export function applyFilter(input) {
  const viewerId = input.dataset.viewer;
  filters[viewerId] = input.value.toLowerCase();
  const viewer = document.getElementById(viewerId);
  for (const entry of viewer.children) showIfMatching(viewerId, entry);
  viewer.scrollTop = viewer.scrollHeight;
}

// The line is shown as text: markup that a bot prints is never interpreted.
function addLine(viewerId, line) {
  const viewer = document.getElementById(viewerId);
  const entry = document.createElement('div');
  entry.className = 'log-entry';
  entry.logLine = line;
  showIfMatching(viewerId, entry);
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
  viewer.append(entry);
  while (viewer.children.length > MAX_ENTRIES) viewer.firstElementChild.remove();
  viewer.scrollTop = viewer.scrollHeight;
}

function routeLine(line) {
  if (line.includes('[Kestrel]')) {
    addLine('log-kestrel', line);
  } else if (line.includes('[Osprey]')) {
    addLine('log-osprey', line);
  } else {
    addLine('log-kestrel', line);
    addLine('log-osprey', line);
  }
}

export function connectLogs() {
  const source = new EventSource('/api/logs');
  source.onmessage = (event) => routeLine(event.data);
  source.onerror = () => {
    source.close();
    setTimeout(connectLogs, RETRY_MS);
  };
}
