// Log lines for the viewers: which viewer each goes to, which parts to
// colour, and the lines waiting for the next frame. Pure: no page, no
// requests.

// The parts of a line to colour: its first time stamp and the first of each
// source tag, as [start, end, class], in order and not overlapping.
export function marksOf(line) {
  const marks = [];
  const time = /\[\d\d:\d\d:\d\d\]/.exec(line);
  if (time) marks.push([time.index, time.index + time[0].length, 'log-time']);
  for (const [tag, cls] of [['[Kestrel]', 'tag-kestrel'], ['[Osprey]', 'tag-osprey'],
                            ['[System]', 'tag-system']]) {
    const at = line.indexOf(tag);
    if (at >= 0) marks.push([at, at + tag.length, cls]);
  }
  marks.sort((a, b) => a[0] - b[0]);
  const kept = [];
  let end = 0;
  for (const mark of marks) {
    if (mark[0] >= end) {
      kept.push(mark);
      end = mark[1];
    }
  }
  return kept;
}

// The viewers a line goes to: its bot's, or both for the launcher's own
// ("System") lines, the Kestrel viewer first.
export function viewersOf(line) {
  if (line.includes('[Kestrel]')) return ['log-kestrel'];
  if (line.includes('[Osprey]')) return ['log-osprey'];
  return ['log-kestrel', 'log-osprey'];
}

// Lines waiting to be drawn in one viewer: at most `bound` of them, the
// newest, since a viewer keeps no more than that anyway. `dropped` counts
// the lines that went without being drawn.
export class PendingLines {
  constructor(bound) {
    this.bound = bound;
    this.lines = [];
    this.dropped = 0;
  }

  push(line) {
    this.lines.push(line);
    // Trimmed in steps, so that a flood costs no copy per line.
    if (this.lines.length >= 2 * this.bound) this.trim();
  }

  // The lines to draw now, oldest first, and the count of those that
  // arrived since the last take (drawn or not).
  take() {
    this.trim();
    const lines = this.lines;
    const arrived = lines.length + this.dropped;
    this.lines = [];
    this.dropped = 0;
    return { lines, arrived };
  }

  get size() { return this.lines.length; }

  trim() {
    const extra = this.lines.length - this.bound;
    if (extra <= 0) return;
    this.lines.splice(0, extra);
    this.dropped += extra;
  }
}

// The jump to the bottom of a viewer scrolled away from it.
export function newLinesText(count) {
  return '⬇ ' + count + ' baris baru';
}
