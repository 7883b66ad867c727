import { test } from 'node:test';
import assert from 'node:assert/strict';
import { StreamResync } from './stream_resync.mjs';

// Feeds `first` through a stream, opens it again, feeds `again`, and returns
// all that is shown after the second opening, settled at the end.
function shownAfterReopening(first, again, keep = 500) {
  const resync = new StreamResync(keep);
  resync.opened();
  for (const line of first) assert.deepEqual(resync.line(line), [line]);
  resync.opened();
  const shown = [];
  for (const line of again) shown.push(...resync.line(line));
  shown.push(...resync.settle());
  return shown;
}

test('a backlog of the same launcher shows only the lines after those already shown', () => {
  const cases = [
    // [sent before, the backlog and the lines after it, shown]
    [['a', 'b', 'c'], ['b', 'c', 'd', 'e'], ['d', 'e']],
    [['a', 'b', 'c'], ['a', 'b', 'c'], []],
    // Lines lost between the closed stream and the new one come from the
    // backlog.
    [['a', 'b', 'c'], ['c', 'x', 'y'], ['x', 'y']],
    // A backlog that has moved past everything that was shown.
    [['a', 'b', 'c'], ['x', 'y'], ['x', 'y']],
    // Lines repeat: the longest end that the backlog begins with is the one.
    [['t', 't', 'u', 't'], ['t', 'u', 't', 'v'], ['v']],
    [['t', 't', 't'], ['t', 't', 't', 't'], ['t']],
  ];
  for (const [sent, again, shown] of cases) {
    assert.deepEqual(shownAfterReopening(sent, again), shown, JSON.stringify([sent, again]));
  }
});

test('a launcher started again shows its backlog whole below the old lines', () => {
  const old = ['[09:00:00] [System] Kestrel Launcher v1.0.0 started', '[09:00:01] [Kestrel] up'];
  const fresh = ['[09:05:00] [System] Kestrel Launcher v1.0.0 started', '[09:05:01] [Kestrel] up'];
  assert.deepEqual(shownAfterReopening(old, fresh), fresh);
});

test('lines are held only while they may still be the backlog\'s repeat', () => {
  const resync = new StreamResync(500);
  resync.opened();
  for (const line of ['a', 'b', 'c']) resync.line(line);
  resync.opened();
  assert.deepEqual(resync.line('b'), []);
  assert.deepEqual(resync.line('c'), []);
  // Past the end of what was sent: known to be new at once, and what
  // follows passes straight through.
  assert.deepEqual(resync.line('d'), ['d']);
  assert.deepEqual(resync.line('e'), ['e']);
  assert.deepEqual(resync.settle(), []);
});

test('the first stream\'s lines are all shown, and only the kept lines are compared', () => {
  const resync = new StreamResync(2);
  resync.opened();
  const sent = ['a', 'b', 'c', 'd', 'e', 'f'];
  for (const line of sent) assert.deepEqual(resync.line(line), [line]);
  assert.ok(resync.sent.length <= 4);
  resync.opened();
  const shown = [...resync.line('e'), ...resync.line('f'), ...resync.line('g'), ...resync.settle()];
  assert.deepEqual(shown, ['g']);
});
