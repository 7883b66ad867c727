// What a log line is made of for the viewers: which parts to colour. Pure: no
// page, no requests.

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
