import { test } from 'node:test';
import assert from 'node:assert/strict';
import { labelledError, tokenProblem, withHint } from './error_hints.mjs';

const GOOD = '123456789:' + 'AAEhBOweik6ad9r_9ZxQkwRVJa-X1mbdp2Q';

test('a control bot token must look like <digits>:<35 characters>', () => {
  assert.equal(GOOD.split(':')[1].length, 35);
  const cases = [
    [GOOD, true], ['  ' + GOOD + '\n', true], ['hello', false], ['123456789', false],
    [':' + GOOD.split(':')[1], false], ['12a:' + GOOD.split(':')[1], false],
    [GOOD.slice(0, -1), false], [GOOD + 'x', false], [GOOD.slice(0, -1) + '!', false],
    ['123:abc', false],
  ];
  for (const [token, fine] of cases) {
    assert.equal(tokenProblem(token) === null, fine, token);
  }
  assert.match(tokenProblem('hello'), /<angka>:<35 karakter>.*@BotFather/);
});

test('each Telegram failure says what to do', () => {
  const cases = [
    ['Telegram menolak: Unauthorized', 'token salah: salin lagi dari @BotFather'],
    ['Telegram menolak token: Unauthorized', 'token salah: salin lagi dari @BotFather'],
    ['Telegram menolak: Bad Request: chat not found',
     'kirim /start ke bot dulu dari chat itu, lalu coba lagi'],
    ['Telegram menolak: Forbidden: bot was blocked by the user',
     'bot diblokir di chat itu: buka blokirnya di Telegram'],
    ['Telegram menolak: Too Many Requests: retry after 30',
     'Telegram minta menunggu: coba lagi sebentar lagi'],
    ["Telegram tidak menjawab: Couldn't resolve host name", 'periksa koneksi internet atau firewall'],
    ['Telegram tidak menjawab: Connection timed out after 10000 milliseconds',
     'periksa koneksi internet atau firewall'],
    ['Telegram tidak menjawab: HTTP 502', 'periksa koneksi internet atau firewall'],
  ];
  for (const [message, hint] of cases) assert.equal(withHint(message), message + ' — ' + hint);
  // A message with nothing to add stays as it is.
  assert.equal(withHint('BOT_TOKEN belum diisi di settings'), 'BOT_TOKEN belum diisi di settings');
});

test('an option\'s error names the field as the page labels it', () => {
  const labels = { 'kestrel.stopTimeoutSeconds': 'Kestrel Stop timeout' };
  const cases = [
    ['Nilai untuk "kestrel.stopTimeoutSeconds" harus bilangan bulat 0 sampai 300',
     'Nilai untuk "Kestrel Stop timeout" harus bilangan bulat 0 sampai 300'],
    // A key the page has no label for is left as it is.
    ['Opsi "kestrel.colour" tidak dikenal', 'Opsi "kestrel.colour" tidak dikenal'],
    ['Gagal menyimpan kestrel-launcher.ini', 'Gagal menyimpan kestrel-launcher.ini'],
  ];
  for (const [message, shown] of cases) assert.equal(labelledError(message, labels), shown);
});
