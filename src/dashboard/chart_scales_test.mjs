import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  DEFAULT_SPAN, clockText, crossesMidnight, longestQuiet, niceCeiling, offsetOf, scaleLabels,
  scaleTops, storedSpan,
} from './chart_scales.mjs';

const MB = 1048576;
const HOUR = 3600000;

test('a scale\'s top is 1, 2 or 5 times a power of ten, at least the highest figure', () => {
  const cases = [[0.3, 0.5], [1, 1], [1.01, 2], [4.9, 5], [5, 5], [7, 10], [46, 50], [100, 100],
                 [101, 200], [0.012, 0.02]];
  for (const [value, top] of cases) assert.ok(Math.abs(niceCeiling(value) - top) < 1e-9, value);
});

test('each scale has its top and unit, and a figure with nothing to scale has none', () => {
  const data = (memoryBytes, cpuPercent, lines) => ({ memoryBytes, cpuPercent, lines });
  const cases = [
    ['measured', data([46 * MB, null, 12 * MB], [0.75, 0.2, null], [0, 7, 3]),
     { memory: 50 * MB, cpu: 1, lines: 10 }, { memory: '50 MB', cpu: '1.0% CPU', lines: '10 baris/menit' }],
    ['an empty span', data([], [], []), { memory: null, cpu: null, lines: null },
     { memory: null, cpu: null, lines: null }],
    ['a stopped bot: nothing measured, no line', data([null, null], [null, null], [0, 0]),
     { memory: null, cpu: null, lines: null }, { memory: null, cpu: null, lines: null }],
    ['a busy bot', data([300 * MB], [37], [1200]), { memory: 500 * MB, cpu: 50, lines: 2000 },
     { memory: '500 MB', cpu: '50% CPU', lines: '2000 baris/menit' }],
  ];
  for (const [name, figures, tops, labels] of cases) {
    assert.deepEqual(scaleTops(figures), tops, name);
    assert.deepEqual(scaleLabels(tops), labels, name);
  }
});

test('times read on the launcher\'s clock, with the day when the span crosses its midnight', () => {
  const offset = offsetOf('2026-12-16T03:50:00+07:00');
  assert.equal(offset, 7 * HOUR);
  assert.equal(offsetOf('2026-12-16T03:50:00-05:30'), -5.5 * HOUR);
  assert.equal(offsetOf('no offset'), 0);
  // 16:59 UTC is 23:59 at UTC+7; an hour later it is the next day there.
  const evening = Date.parse('2026-12-15T16:59:00Z');
  assert.equal(clockText(evening, offset, false), '23:59');
  assert.equal(clockText(evening + HOUR, offset, true), '12-16 00:59');
  const cases = [
    [evening - HOUR, evening, false],
    [evening, evening + HOUR, true],
    [evening - 23 * HOUR, evening, false],
    [evening - 24 * HOUR, evening, true],
    // The same two moments in UTC fall on one day.
    [evening, evening + HOUR, false, 0],
  ];
  for (const [from, to, crosses, at = offset] of cases) {
    assert.equal(crossesMidnight(from, to, at), crosses, `${from}..${to} at ${at}`);
  }
});

test('the longest quiet is the longest run of minutes that ran and printed nothing', () => {
  const minute = 60000;
  const t0 = Date.parse('2026-12-16T01:00:00Z');
  const span = (samples) => {
    const times = samples.map(([m]) => t0 + m * minute);
    return [{ minuteSeconds: 60, running: samples.map(([, r]) => r),
              lines: samples.map(([, , l]) => l) }, times];
  };
  const cases = [
    ['none', [[1, true, 3], [2, true, 1]], null],
    ['a stopped minute is not quiet', [[1, false, 0], [2, false, 0]], null],
    ['the longer of two', [[1, true, 0], [2, true, 5], [3, true, 0], [4, true, 0], [5, true, 2]],
     { minutes: 2, from: t0 + 2 * minute }],
    // Minutes missing between two samples break the run.
    ['a gap', [[1, true, 0], [2, true, 0], [10, true, 0]], { minutes: 2, from: t0 }],
    ['the first of equals', [[1, true, 0], [2, true, 1], [3, true, 0]], { minutes: 1, from: t0 }],
  ];
  for (const [name, samples, expected] of cases) {
    assert.deepEqual(longestQuiet(...span(samples)), expected, name);
  }
});

test('the span kept in local storage is one the chart offers, or the default', () => {
  const cases = [['1', 1], ['24', 24], ['168', 168], [null, DEFAULT_SPAN], ['', DEFAULT_SPAN],
                 ['2', DEFAULT_SPAN], ['1e0', 1], ['junk', DEFAULT_SPAN]];
  for (const [text, hours] of cases) assert.equal(storedSpan(text), hours, String(text));
});
