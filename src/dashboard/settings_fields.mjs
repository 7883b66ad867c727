// What the settings form knows of its fields: their labels, types and
// hints, what a value may be warned of, and how a Save merges what the user
// changed with what is stored now. Pure: no page, no requests.

// Key, label, input type, and a one-line hint of what the bots expect.
export const FIELDS = [
  ['API_ID', 'Telegram API ID', 'text', 'angka dari my.telegram.org, mis. 1234567'],
  ['API_HASH', 'Telegram API Hash', 'password', '32 huruf dan angka dari my.telegram.org'],
  ['BOT_TOKEN', 'Bot Token', 'password', 'dari @BotFather, mis. 123456789:AAE...'],
  ['NOTIFICATION_CHAT_ID', 'Notification Chat ID', 'text',
   'angka; grup dan channel diawali -100'],
  ['MT5_LOGIN', 'MT5 Login', 'text', 'nomor akun MT5, angka saja'],
  ['MT5_PASSWORD', 'MT5 Password', 'password', 'password akun trading MT5'],
  ['MT5_SERVER', 'MT5 Server', 'text', 'nama server persis seperti di MT5, mis. MetaQuotes-Demo'],
  ['LOT_SIZE', 'Lot Size', 'text', 'angka dengan titik: 0.05'],
  ['SOURCE_CHAT_IDS', 'Source Chat IDs', 'text', 'ID chat dipisah koma: -1001234567,-1007654321'],
  ['DRY_RUN', 'Dry Run', 'text', 'true (simulasi, tanpa order) atau false'],
];

// The keys whose value a bot reads as a number.
const NUMBER_KEYS = new Set(['API_ID', 'NOTIFICATION_CHAT_ID', 'MT5_LOGIN', 'LOT_SIZE']);

// What a value may be wrong in, for the bots' reading, or '' when nothing
// is seen. Only a warning: the launcher stores any value as typed.
export function fieldWarning(key, value) {
  const trimmed = value.trim();
  if (NUMBER_KEYS.has(key) && /^[+-]?\d*,\d+$/.test(trimmed)) {
    return '⚠️ koma desimal: bot membaca angka dengan titik, mis. ' + trimmed.replace(',', '.');
  }
  if (key === 'DRY_RUN' && trimmed !== 'true' && trimmed !== 'false') {
    return '⚠️ isi true atau false';
  }
  return '';
}

// What a Save posts: the settings stored now, with the fields the user
// changed since the page loaded (`shown` differs from `loaded`) set to the
// user's values; a field not touched keeps the stored value, whoever
// changed it. `conflicts` lists the changed fields that were also changed
// elsewhere since, to another value: each { key, theirs, mine }.
export function mergeForSave(loaded, shown, stored) {
  // Without a prototype, a stored key such as "constructor" or "__proto__"
  // is a key like any other.
  const merged = Object.assign(Object.create(null), stored);
  const conflicts = [];
  for (const key of Object.keys(shown)) {
    const before = Object.hasOwn(loaded, key) ? loaded[key] : '';
    const mine = shown[key];
    if (mine === before) continue;
    const theirs = Object.hasOwn(stored, key) ? stored[key] : '';
    if (theirs !== before && theirs !== mine) conflicts.push({ key, theirs, mine });
    merged[key] = mine;
  }
  return { merged, conflicts };
}

// The question asked before a conflicting field is written. A password's
// values are not shown.
export function conflictQuestion(conflict, secret) {
  if (secret) {
    return `${conflict.key} diubah di tempat lain sejak halaman dibuka. Simpan nilai Anda?`;
  }
  return `${conflict.key} diubah di tempat lain (${conflict.theirs}) sejak halaman dibuka. ` +
    `Simpan nilai Anda (${conflict.mine})?`;
}
