import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PendingLines, marksOf, newLinesText, viewersOf } from './log_lines.mjs';

test('a line goes to its bot\'s viewer, the launcher\'s own to both, Kestrel first', () => {
  const cases = [
    ['[12:00:00] [Kestrel] hello', ['log-kestrel']],
    ['[12:00:00] [Osprey] hello', ['log-osprey']],
    ['[12:00:00] [System] 🚀 Kestrel STARTED (PID: 7)', ['log-kestrel', 'log-osprey']],
    // The first tag that names a bot decides, as the Kestrel tag is looked for first.
    ['[12:00:00] [Osprey] saw [Kestrel] in a line', ['log-kestrel']],
    ['', ['log-kestrel', 'log-osprey']],
  ];
  for (const [line, viewers] of cases) assert.deepEqual(viewersOf(line), viewers, line);
});

test('the first time stamp and the first of each tag are marked, never overlapping', () => {
  const cases = [
    ['[12:00:00] [System] up', [[0, 10, 'log-time'], [11, 19, 'tag-system']]],
    ['[12:00:00] [Kestrel] at [12:00:01] [Kestrel]',
     [[0, 10, 'log-time'], [11, 20, 'tag-kestrel']]],
    ['no marks here', []],
    ['[1:00:00] [Osprey]', [[10, 18, 'tag-osprey']]],
    // A tag inside the time stamp's brackets cannot be: the earlier mark wins.
    ['[[Osprey]12:00:00]', [[1, 9, 'tag-osprey']]],
  ];
  for (const [line, marks] of cases) assert.deepEqual(marksOf(line), marks, line);
});

test('lines waiting to be drawn keep the newest within the bound, in order, and count all', () => {
  const pending = new PendingLines(3);
  assert.deepEqual(pending.take(), { lines: [], arrived: 0 });
  for (let n = 1; n <= 10; n++) pending.push('n=' + n);
  assert.ok(pending.size <= 6, 'trimmed while they arrive: ' + pending.size);
  assert.deepEqual(pending.take(), { lines: ['n=8', 'n=9', 'n=10'], arrived: 10 });
  pending.push('n=11');
  assert.deepEqual(pending.take(), { lines: ['n=11'], arrived: 1 });
  assert.deepEqual(pending.take(), { lines: [], arrived: 0 });
});

test('the jump back names the lines the reader has not seen', () => {
  assert.equal(newLinesText(1), '⬇ 1 baris baru');
  assert.equal(newLinesText(250), '⬇ 250 baris baru');
});
