import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  badgeOf, crashed, endKey, forceText, restartCalledOff, secondsLeft,
} from './tile_text.mjs';

const exit = (code, signal, asked) => ({ code, signal, asked, at: '2027-01-03T21:49:44+07:00',
                                         ranSeconds: 5 });

test('a crash is an end by itself with a code other than 0 or by a signal', () => {
  const cases = [
    [exit(1, null, false), true],
    [exit(null, 9, false), true],
    [exit(0, null, false), false],
    [exit(1, null, true), false],
    [exit(null, 9, true), false],
    // A run taken over from an earlier launcher ends without a word of how.
    [exit(null, null, false), false],
    [null, false],
  ];
  for (const [end, expected] of cases) assert.equal(crashed(end), expected, JSON.stringify(end));
});

test('the badge: stopping, running, a restart that waits, a crash until it is cleared', () => {
  const info = (fields) => ({ stopping: false, lastExit: null, ...fields });
  const crash = exit(1, null, false);
  const cases = [
    ['stopped', false, info({}), null, undefined, 'STOPPED', 'stopped'],
    ['running', true, info({}), null, undefined, 'RUNNING', 'running'],
    ['stopping outranks running', true, info({ stopping: true }), null, undefined,
     'STOPPING', 'stopping'],
    ['a restart counting down', false, info({ lastExit: crash }), 3, undefined,
     'RESTART 3s', 'restarting'],
    ['a crash with its code', false, info({ lastExit: crash }), null, undefined,
     'EXITED 1', 'exited'],
    ['a crash by a signal', false, info({ lastExit: exit(null, 9, false) }), null, undefined,
     'EXITED SIGNAL 9', 'exited'],
    ['a crash a Stop has cleared', false, info({ lastExit: crash }), null, endKey(crash),
     'STOPPED', 'stopped'],
    ['a later crash than the one cleared', false,
     info({ lastExit: { ...crash, at: '2027-01-03T22:00:00+07:00' } }), null, endKey(crash),
     'EXITED 1', 'exited'],
    ['an asked end', false, info({ lastExit: exit(null, 9, true) }), null, undefined,
     'STOPPED', 'stopped'],
    ['a running bot with an old crash', true, info({ lastExit: crash }), null, undefined,
     'RUNNING', 'running'],
    ['no details yet', false, undefined, null, undefined, 'STOPPED', 'stopped'],
  ];
  for (const [name, running, details, left, cleared, text, style] of cases) {
    assert.deepEqual(badgeOf(running, details, left, cleared), { text, style }, name);
  }
});

test('a countdown goes down each whole second from when it was given, never below 0', () => {
  const cases = [
    [5, 0, 0, 5], [5, 0, 999, 5], [5, 0, 1000, 4], [5, 0, 4999, 1], [5, 0, 5000, 0],
    [5, 0, 60000, 0], [5, 1000, 1500, 5], [null, 0, 0, null], [undefined, 0, 0, null],
  ];
  for (const [given, at, now, left] of cases) {
    assert.equal(secondsLeft(given, at, now), left, `${given} at ${at}, now ${now}`);
  }
});

test('the forced end\'s countdown says when, or that the bot is still waited for', () => {
  assert.equal(forceText(7), 'Dihentikan paksa dalam 7 detik');
  assert.equal(forceText(0), 'Dihentikan paksa dalam 0 detik');
  assert.equal(forceText(null), 'Menunggu bot berhenti');
});

test('a restart that waited and is gone without a new run was called off', () => {
  const crash = exit(1, null, false);
  const waiting = { running: false, stopping: false, nextRestartInSeconds: 4, lastExit: crash };
  const idle = { running: false, stopping: false, nextRestartInSeconds: null, lastExit: crash };
  const cases = [
    ['called off', waiting, idle, true],
    ['still waiting', waiting, { ...waiting, nextRestartInSeconds: 3 }, false],
    ['restarted and running', waiting, { ...idle, running: true }, false],
    ['restarted and crashed again', waiting,
     { ...idle, lastExit: { ...crash, at: '2027-01-03T21:49:50+07:00' } }, false],
    ['nothing waited', idle, idle, false],
    ['first read', undefined, idle, false],
  ];
  for (const [name, before, after, expected] of cases) {
    assert.equal(restartCalledOff(before, after), expected, name);
  }
});
