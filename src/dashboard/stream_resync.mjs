// What the page has been sent of the live log, so that a stream opened again
// to the same launcher (which closes a stream that falls behind) does not
// show the lines of its backlog that the page already has. Pure: no page, no
// requests.
//
// The launcher's backlog is the newest lines of its log, and what the page
// was sent is the log's lines up to some line in order, so the backlog of
// the same launcher begins with the end of what the page has (or with lines
// after it); the backlog of a launcher started again begins with its own
// start-up line, and is shown whole below the old lines.
export class StreamResync {
  // `keep`: how many of the lines sent to keep for comparing; at least as
  // many as the launcher's backlog holds.
  constructor(keep) {
    this.keep = keep;
    this.sent = [];
    this.held = null;
    this.overlaps = [];
  }

  // A stream opened: the lines that come first are a backlog.
  opened() {
    if (this.sent.length === 0) return;
    this.held = [];
    // Each length of the end of what was sent that the backlog may begin
    // with, the longest first.
    this.overlaps = [];
    for (let k = this.sent.length; k > 0; --k) this.overlaps.push(k);
  }

  // A line arrived: the lines to show now, oldest first (none while it is
  // not yet known whether they were shown before).
  line(text) {
    if (this.held === null) return this.pass([text]);
    const at = this.held.length;
    this.held.push(text);
    this.overlaps = this.overlaps.filter(
      (k) => k <= at || this.sent[this.sent.length - k + at] === text);
    if (this.overlaps.some((k) => k > this.held.length)) return [];
    return this.settle();
  }

  // The backlog is taken to be over: the lines held that are new.
  settle() {
    if (this.held === null) return [];
    const held = this.held;
    const overlap = this.overlaps.find((k) => k <= held.length) || 0;
    this.held = null;
    this.overlaps = [];
    return this.pass(held.slice(overlap));
  }

  pass(lines) {
    for (const line of lines) this.sent.push(line);
    if (this.sent.length > 2 * this.keep) this.sent.splice(0, this.sent.length - this.keep);
    return lines;
  }
}
