import { test } from 'node:test';
import assert from 'node:assert/strict';

import { FIELDS, conflictQuestion, fieldWarning, mergeForSave } from './settings_fields.mjs';

test('every field has a hint of one line', () => {
  assert.equal(FIELDS.length, 10);
  for (const [key, , , hint] of FIELDS) assert.match(hint, /^[^\n]{5,80}$/, key);
  assert.equal(FIELDS.find(([key]) => key === 'LOT_SIZE')[3], 'angka dengan titik: 0.05');
});

test('a decimal comma in a number and a DRY_RUN other than true or false are warned of', () => {
  const cases = [
    ['LOT_SIZE', '0,05', /titik, mis\. 0\.05$/],
    ['LOT_SIZE', ' 1,5 ', /mis\. 1\.5$/],
    ['LOT_SIZE', ',5', /mis\. \.5$/],
    ['MT5_LOGIN', '5550,123', /koma desimal/],
    ['LOT_SIZE', '0.05', null],
    ['LOT_SIZE', '', null],
    ['SOURCE_CHAT_IDS', '-1001,-1002', null],
    ['MT5_PASSWORD', '12,5', null],
    ['DRY_RUN', 'true', null],
    ['DRY_RUN', 'false', null],
    ['DRY_RUN', 'True', /true atau false/],
    ['DRY_RUN', 'yes', /true atau false/],
    ['DRY_RUN', '', /true atau false/],
  ];
  for (const [key, value, warning] of cases) {
    const said = fieldWarning(key, value);
    if (warning) assert.match(said, warning, `${key}=${value}`);
    else assert.equal(said, '', `${key}=${value}`);
  }
});

test('a save sends what the user changed over what is stored now', () => {
  const cases = [
    { name: 'nothing changed: the stored values, whoever wrote them',
      loaded: { LOT_SIZE: '0.05', DRY_RUN: 'false' },
      shown: { LOT_SIZE: '0.05', DRY_RUN: 'false' },
      stored: { LOT_SIZE: '0.20', DRY_RUN: 'true', MT5_PATH: 'C:\\x' },
      merged: { LOT_SIZE: '0.20', DRY_RUN: 'true', MT5_PATH: 'C:\\x' }, conflicts: [] },
    { name: 'a change over an untouched stored value',
      loaded: { LOT_SIZE: '0.05', MT5_SERVER: 'A' }, shown: { LOT_SIZE: '0.05', MT5_SERVER: 'B' },
      stored: { LOT_SIZE: '0.20', MT5_SERVER: 'A' },
      merged: { LOT_SIZE: '0.20', MT5_SERVER: 'B' }, conflicts: [] },
    { name: 'changed on both sides: asked',
      loaded: { LOT_SIZE: '0.05' }, shown: { LOT_SIZE: '0.10' }, stored: { LOT_SIZE: '0.20' },
      merged: { LOT_SIZE: '0.10' },
      conflicts: [{ key: 'LOT_SIZE', theirs: '0.20', mine: '0.10' }] },
    { name: 'changed on both sides to the same value: nothing to ask',
      loaded: { LOT_SIZE: '0.05' }, shown: { LOT_SIZE: '0.10' }, stored: { LOT_SIZE: '0.10' },
      merged: { LOT_SIZE: '0.10' }, conflicts: [] },
    { name: 'a key removed elsewhere and not touched here stays away',
      loaded: { DRY_RUN: 'false' }, shown: { DRY_RUN: 'false' }, stored: {},
      merged: {}, conflicts: [] },
    { name: 'a key removed elsewhere and changed here',
      loaded: { DRY_RUN: 'false' }, shown: { DRY_RUN: 'true' }, stored: {},
      merged: { DRY_RUN: 'true' }, conflicts: [{ key: 'DRY_RUN', theirs: '', mine: 'true' }] },
    { name: 'a field that had no stored value',
      loaded: {}, shown: { API_ID: '123' }, stored: {},
      merged: { API_ID: '123' }, conflicts: [] },
  ];
  for (const c of cases) {
    const { merged, conflicts } = mergeForSave(c.loaded, c.shown, c.stored);
    assert.deepEqual({ ...merged }, c.merged, c.name);
    assert.deepEqual(conflicts, c.conflicts, c.name);
  }
});

test('stored keys named like JavaScript built-ins are kept as keys', () => {
  const stored = JSON.parse('{"__proto__":"p","constructor":"c","LOT_SIZE":"1"}');
  const { merged } = mergeForSave({ LOT_SIZE: '1' }, { LOT_SIZE: '2' }, stored);
  assert.equal(JSON.stringify(merged), '{"__proto__":"p","constructor":"c","LOT_SIZE":"2"}');
});

test('the question names the field and both values, but never a password\'s', () => {
  const conflict = { key: 'LOT_SIZE', theirs: '0.20', mine: '0.10' };
  assert.equal(conflictQuestion(conflict, false),
               'LOT_SIZE diubah di tempat lain (0.20) sejak halaman dibuka. Simpan nilai Anda (0.10)?');
  const secret = conflictQuestion({ key: 'MT5_PASSWORD', theirs: 'old-pw', mine: 'new-pw' }, true);
  assert.equal(secret, 'MT5_PASSWORD diubah di tempat lain sejak halaman dibuka. Simpan nilai Anda?');
});
