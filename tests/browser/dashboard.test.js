// The dashboard in a real headless Chromium, against the real launcher
// started in a temporary folder with Python test bots.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const LAUNCHER = process.env.LAUNCHER;
const PYTHON = process.env.TEST_PYTHON || '/usr/bin/python3';
const SCREENSHOT_DIR = process.env.SCREENSHOT_DIR || os.tmpdir();
// KESTREL_PORT, which the launcher inherits, is its port (8080 when unset),
// so that this test can run beside others.
const PORT = Number(process.env.KESTREL_PORT || 8080);
const URL = `http://localhost:${PORT}/`;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrel-browser-'));
const bin = path.join(dir, '.bin');
let launcher;
let context;
// A stand-in for Telegram's Bot API: what it was sent, and what it answers.
let botApi;
const botApiRequests = [];
let botApiAnswer = { status: 200, body: { ok: true, result: {} } };
// The control bot's side of it: Telegram knows one token and refuses
// another.
// Both shaped as @BotFather's tokens are: the page refuses any other.
const CONTROL_TOKEN = '2222:control-token-AAAAAAAAAAAAAAAAAAAAA';
const REFUSED_TOKEN = '1111:refused-token-BBBBBBBBBBBBBBBBBBBBB';
// Updates the control bot has for the launcher, from the first.
const controlUpdates = [];
// The users the control bot can name, by id; anyone may call themselves
// anything.
const chats = {
  4242: { first_name: 'Ana' },
  777: { first_name: '<b>Eve</b>', last_name: '<img src=x onerror="window.pwned = 2">' },
};
const EVE = chats[777].first_name + ' ' + chats[777].last_name;
let page;
let profile;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function portOpen() {
  return new Promise((resolve) => {
    const socket = net.connect(PORT, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

async function until(what, predicate, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (await predicate()) return;
    await sleep(50);
  }
  throw new Error('timed out waiting for ' + what);
}

// The launcher's environment: this one's, but without what changes how
// Python writes its output (CI images often set PYTHONUNBUFFERED), so that
// what the launcher must ask of the bots is not done for it.
function launcherEnvironment() {
  const env = { ...process.env, PATH: bin,
                KESTREL_TELEGRAM_API: 'http://127.0.0.1:' + botApi.address().port,
                // The silence watch's minutes last a second, and so do the
                // usage history's.
                KESTREL_SILENCE_MINUTE_SECONDS: '1',
                KESTREL_USAGE_MINUTE_SECONDS: '1' };
  for (const name of ['PYTHONUNBUFFERED', 'PYTHONIOENCODING', 'PYTHONUTF8']) delete env[name];
  return env;
}

async function startLauncher() {
  assert.equal(await portOpen(), false, `port ${PORT} is already taken`);
  launcher = spawn(LAUNCHER, [], {
    cwd: dir,
    env: launcherEnvironment(),
    stdio: 'ignore',
    detached: true,
  });
  await until('the launcher to listen', portOpen);
}

// The processes of session `sid` that have not ended. A launcher started
// detached leads a session of its own, and each bot it starts leads a
// process group of its own in that session.
function sessionProcesses(sid) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let fields;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    } catch (e) {
      continue;  // ended meanwhile
    }
    if (Number(fields[3]) === sid && !'ZX'.includes(fields[0])) found.push(Number(entry));
  }
  return found;
}

// Ends the launcher that leads session `sid`, first, so that it starts
// nothing more, then every process left in its session.
async function endSession(sid) {
  try { process.kill(-sid, 'SIGKILL'); } catch (e) { /* already gone */ }
  await until('the processes of the session to end', async () => {
    for (const pid of sessionProcesses(sid)) {
      try { process.kill(pid, 'SIGKILL'); } catch (e) { /* ended meanwhile */ }
    }
    return sessionProcesses(sid).length === 0;
  });
}

async function stopLauncher() {
  if (!launcher) return;
  const sid = launcher.pid;
  launcher = null;
  await endSession(sid);
  await until('the port to close', async () => !(await portOpen()));
}

const entries = (id) => page.locator(`#${id} .log-entry`).allTextContents();

// An earlier toast's timer still hides the box at its own time, so a new
// toast may be visible only briefly. Record each toast the moment it shows
// instead of polling for a visible box.
async function recordToasts() {
  await page.evaluate(() => {
    window.toastsSeen = [];
    if (window.toastObserver) return;
    const toast = document.getElementById('toast');
    window.toastObserver = new MutationObserver(() => {
      if (toast.classList.contains('show')) window.toastsSeen.push(toast.textContent);
    });
    window.toastObserver.observe(toast,
        { attributes: true, childList: true, characterData: true, subtree: true });
  });
}

// Does `action` and returns the text of the first toast shown after it.
async function readToast(what, action) {
  await recordToasts();
  await action();
  let seen = [];
  await until(`the toast after ${what}`, async () => {
    seen = await page.evaluate(() => window.toastsSeen);
    return seen.length > 0;
  }, 15000);
  return seen[0];
}

// Clicks the button called `name` and returns the text of the first toast
// shown after it.
async function clickAndReadToast(name) {
  return readToast(name, () => page.getByRole('button', { name, exact: true }).click());
}

async function badge(id) {
  return page.locator('#' + id).textContent();
}

function answer(reply, status, body) {
  reply.writeHead(status, { 'Content-Type': 'application/json' });
  reply.end(JSON.stringify(body));
}

// The control bot's methods; any other (sendMessage) is simply taken.
function answerControl(method, body, reply) {
  if (method === 'getMe') {
    return answer(reply, 200,
                  { ok: true, result: { id: 1, is_bot: true, username: 'kestrel_ctl_bot' } });
  }
  if (method === 'getChat') {
    const chat = chats[body.chat_id];
    if (!chat) {
      return answer(reply, 400,
                    { ok: false, error_code: 400, description: 'Bad Request: chat not found' });
    }
    return answer(reply, 200, { ok: true, result: { id: body.chat_id, type: 'private', ...chat } });
  }
  if (method === 'getUpdates') {
    // A long poll, held for a while when there is nothing new.
    const deadline = Date.now() + 2000;
    const respond = () => {
      const fresh = controlUpdates.filter((update) => update.update_id >= (body.offset || 0));
      if (fresh.length === 0 && Date.now() < deadline) return setTimeout(respond, 100);
      answer(reply, 200, { ok: true, result: fresh });
    };
    return respond();
  }
  answer(reply, 200, { ok: true, result: { message_id: 1 } });
}

before(async () => {
  botApi = http.createServer((request, reply) => {
    let body = '';
    request.on('data', (chunk) => { body += chunk; });
    request.on('end', () => {
      const [, token, method] = /^\/bot(.*)\/(\w+)$/.exec(request.url) || [];
      const parsed = body ? JSON.parse(body) : {};
      if (token === REFUSED_TOKEN) {
        return answer(reply, 401, { ok: false, error_code: 401, description: 'Unauthorized' });
      }
      if (token === CONTROL_TOKEN) return answerControl(method, parsed, reply);
      botApiRequests.push({ url: request.url, body: parsed });
      answer(reply, botApiAnswer.status, botApiAnswer.body);
    });
  });
  await new Promise((resolve) => botApi.listen(0, '127.0.0.1', resolve));
  fs.mkdirSync(bin);
  fs.symlinkSync(PYTHON, path.join(bin, 'python'));
  fs.writeFileSync(path.join(dir, 'settings.ini'),
    'API_ID=say "hi" <b>\nMT5_PATH=C:\\MT5\\terminal64.exe\nENTRY_THRESHOLD=2.5\nLOT_SIZE=0.05\n');
  fs.writeFileSync(path.join(dir, 'kestrel.py'), [
    'import sys, time',
    "print('<b>x</b> and <script>window.pwned = 1</script>')",
    "print('kestrel on stderr', file=sys.stderr)",
    'time.sleep(600)',
  ].join('\n') + '\n');
  fs.writeFileSync(path.join(dir, 'telegram_osprey.py'), [
    'import time',
    // Paced: a burst beyond a stream's 100 queued lines may be dropped for it.
    'for n in range(1, 302):',
    "    print('n=%03d' % n)",
    '    time.sleep(0.002)',
    'time.sleep(600)',
  ].join('\n') + '\n');
  await startLauncher();
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrel-chromium-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1280, height: 900 },
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  page = context.pages()[0] || await context.newPage();
  await page.goto(URL);
});

after(async () => {
  try {
    if (context) await context.close();
    await stopLauncher();
    if (botApi) {
      botApi.close();
      botApi.closeAllConnections();
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
    if (profile) fs.rmSync(profile, { recursive: true, force: true });
  }
});

// Kestrel's details line under its badge.
const details = () => page.locator('#details-kestrel').textContent();

// Waits for Kestrel's details line to match, and says what it showed if not.
async function detailsMatch(pattern) {
  try {
    await until('details like ' + pattern, async () => pattern.test(await details()), 8000);
  } catch (e) {
    throw new Error(e.message + '; the line: ' + JSON.stringify(await details()));
  }
}

test('page, form and start-up lines', async () => {
  assert.equal(await page.title(), 'Kestrel Launcher');
  assert.equal(await page.locator('h1').textContent(), '📊 Kestrel Launcher');
  assert.equal(await page.locator('.version').textContent(), 'v1.0.0');
  assert.equal(await badge('status-kestrel'), 'STOPPED');
  await until('the form', async () => (await page.locator('#settings-form input').count()) === 10);
  const ids = await page.locator('#settings-form input').evaluateAll(
    (inputs) => inputs.map((i) => `${i.id}:${i.type}`));
  assert.deepEqual(ids, [
    'set-API_ID:text', 'set-API_HASH:password', 'set-BOT_TOKEN:password',
    'set-NOTIFICATION_CHAT_ID:text', 'set-MT5_LOGIN:text', 'set-MT5_PASSWORD:password',
    'set-MT5_SERVER:text', 'set-LOT_SIZE:text', 'set-SOURCE_CHAT_IDS:text', 'set-DRY_RUN:text']);
  // A stored double quote and markup come back intact, as the value.
  assert.equal(await page.locator('#set-API_ID').inputValue(), 'say "hi" <b>');
  assert.equal(await page.locator('#set-LOT_SIZE').inputValue(), '0.05');
  await until('the start-up lines', async () => (await entries('log-osprey')).length >= 2);
  for (const id of ['log-kestrel', 'log-osprey']) {
    const lines = await entries(id);
    assert.match(lines[0], /^\[\d\d:\d\d:\d\d\] \[System\] Kestrel Launcher v1\.0\.0 started$/);
    assert.match(lines[1], /^\[\d\d:\d\d:\d\d\] \[System\] Python: /);
  }
  const marks = await page.locator('#log-kestrel .log-entry').first().locator('span')
    .evaluateAll((spans) => spans.map((s) => [s.className, s.textContent]));
  assert.deepEqual(marks.map((m) => m[0]), ['log-time', 'tag-system']);
  assert.equal(marks[1][1], '[System]');
});

test('the page carries its own icon', async () => {
  const icons = page.locator('link[rel="icon"]');
  assert.equal(await icons.count(), 1);
  const href = await icons.getAttribute('href');
  // In the page itself, so no request for it ever reaches the launcher.
  assert.match(href, /^data:image\/svg\+xml;base64,/);
  // It decodes, and draws a mark on a tile rather than nothing.
  const drawn = await page.evaluate(async (src) => {
    const image = new Image();
    image.src = src;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 32;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0, 32, 32);
    const data = context.getImageData(0, 0, 32, 32).data;
    const colours = new Set();
    let opaque = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (data[i + 3] !== 255) continue;
      opaque++;
      colours.add(`${data[i]},${data[i + 1]},${data[i + 2]}`);
    }
    return { width: image.naturalWidth, opaque, colours: colours.size };
  }, href);
  assert.ok(drawn.width > 0, 'the icon has a size');
  assert.ok(drawn.opaque > 32 * 32 / 2, `${drawn.opaque} opaque pixels of 1024`);
  assert.ok(drawn.colours >= 3, `${drawn.colours} colours`);
});

test('a bot starts and stops, its lines shown literally', async () => {
  assert.equal(await clickAndReadToast('Kestrel ▶'), 'Kestrel started');
  await until('RUNNING', async () => (await badge('status-kestrel')) === 'RUNNING');
  assert.equal(await page.locator('#status-kestrel').getAttribute('class'), 'badge running');
  // Standard output and error have pumps of their own: either line may come
  // first, so the wait is for both.
  const literal = '[Kestrel] <b>x</b> and <script>window.pwned = 1</script>';
  await until('the bot lines', async () => {
    const lines = await entries('log-kestrel');
    return lines.some((l) => l.endsWith('kestrel on stderr')) &&
        lines.some((l) => l.endsWith(literal));
  });
  const kestrel = await entries('log-kestrel');
  const osprey = await entries('log-osprey');
  assert.ok(kestrel.some((l) => l.endsWith(literal)));
  assert.equal(await page.locator('#log-kestrel b, #log-kestrel script').count(), 0);
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  // A System line that names the bot without brackets goes to both panels.
  assert.ok(kestrel.some((l) => /\[System\] 🚀 Kestrel STARTED \(PID: \d+\)$/.test(l)));
  assert.ok(osprey.some((l) => /\[System\] 🚀 Kestrel STARTED \(PID: \d+\)$/.test(l)));
  assert.ok(!osprey.some((l) => l.includes('[Kestrel]')));

  assert.equal(await clickAndReadToast('Kestrel ⬛'), 'Kestrel stopped');
  await until('STOPPED', async () => (await badge('status-kestrel')) === 'STOPPED');
  assert.equal(await page.locator('#status-kestrel').getAttribute('class'), 'badge stopped');
});

test('a panel keeps the newest 300 lines', async () => {
  assert.equal(await clickAndReadToast('Osprey ▶'), 'Osprey started');
  await until('line 301', async () => (await entries('log-osprey')).some((l) => l.endsWith('n=301')));
  const osprey = await entries('log-osprey');
  assert.equal(osprey.length, 300);
  assert.ok(osprey[0].endsWith('[Osprey] n=002'), osprey[0]);
  assert.ok(!osprey.some((l) => l.endsWith('n=001')));
  const atBottom = await page.locator('#log-osprey').evaluate(
    (v) => Math.abs(v.scrollTop + v.clientHeight - v.scrollHeight) <= 1);
  assert.ok(atBottom, 'the viewer is scrolled to its bottom');
  assert.equal(await clickAndReadToast('Osprey ⬛'), 'Osprey stopped');
});

// Clicks the button called `name` and returns the texts of the toasts shown
// after it, once `count` of them have shown.
async function clickAndReadToasts(name, count) {
  await recordToasts();
  await page.getByRole('button', { name, exact: true }).click();
  let seen = [];
  await until(`${count} toasts after ${name}`, async () => {
    seen = await page.evaluate(() => window.toastsSeen);
    return seen.length >= count;
  }, 15000);
  return seen;
}

test('start all and stop all, and a screenshot', async () => {
  // Said at once, as the reply waits for the pause between the two starts.
  assert.deepEqual(await clickAndReadToasts('▶ Start All', 2),
                   ['Kestrel … Osprey dalam 2 detik', 'Kestrel started | Osprey started']);
  await until('both RUNNING', async () =>
    (await badge('status-kestrel')) === 'RUNNING' && (await badge('status-osprey')) === 'RUNNING');
  await page.screenshot({ path: path.join(SCREENSHOT_DIR, 'dashboard.png'), fullPage: true });
  assert.equal(await clickAndReadToast('⬛ Stop All'), 'Kestrel stopped | Osprey stopped');
  await until('both STOPPED', async () =>
    (await badge('status-kestrel')) === 'STOPPED' && (await badge('status-osprey')) === 'STOPPED');
});

test('the badges follow the bots without a click', async () => {
  // Started and stopped through the API, not the page: only the page's own
  // polling every 3 s can tell it.
  const api = async (action) =>
    (await (await fetch(URL + `api/${action}?bot=kestrel`)).json()).message;
  assert.equal(await api('start'), 'Kestrel started');
  await until('RUNNING without a click', async () =>
    (await badge('status-kestrel')) === 'RUNNING', 4500);
  assert.equal(await api('stop'), 'Kestrel stopped');
  await until('STOPPED without a click', async () =>
    (await badge('status-kestrel')) === 'STOPPED', 4500);
});

test('saving keeps the keys that have no input', async () => {
  await page.locator('#set-LOT_SIZE').fill('0.2');
  assert.equal(await clickAndReadToast('💾 Save'), '✅ Settings disimpan!');
  const stored = await (await fetch(URL + 'api/settings')).json();
  assert.equal(stored.LOT_SIZE, '0.2');
  assert.equal(stored.MT5_PATH, 'C:\\MT5\\terminal64.exe');
  assert.equal(stored.ENTRY_THRESHOLD, '2.5');
  assert.equal(stored.API_ID, 'say "hi" <b>');
});

test('a refused save says so and keeps what was typed', async () => {
  fs.rmSync(path.join(dir, '.env'));
  fs.mkdirSync(path.join(dir, '.env'));
  try {
    await page.locator('#set-LOT_SIZE').fill('0.3');
    const toast = await clickAndReadToast('💾 Save');
    assert.ok(toast.startsWith('❌ '), toast);
    assert.match(toast, /\.env/);
    assert.equal(await page.locator('#set-LOT_SIZE').inputValue(), '0.3');
    const stored = await (await fetch(URL + 'api/settings')).json();
    assert.equal(stored.LOT_SIZE, '0.2');
  } finally {
    fs.rmdirSync(path.join(dir, '.env'));
  }
});

test('a filter box shows only the lines that contain its text', async () => {
  const visible = (id) => page.locator(`#${id} .log-entry:visible`).allTextContents();
  // Osprey's panel holds the newest of n=001 to n=301 from its run above,
  // among System lines.
  await page.locator('#filter-osprey').fill('N=30');
  const shown = await visible('log-osprey');
  const all = await entries('log-osprey');
  assert.deepEqual(shown, all.filter((l) => l.toLowerCase().includes('n=30')));
  assert.deepEqual(shown.slice(-2).map((l) => l.slice(-5)), ['n=300', 'n=301']);
  assert.ok(shown.length < all.length);
  await page.locator('#filter-osprey').fill('');
  assert.equal((await visible('log-osprey')).length, (await entries('log-osprey')).length);

  // Lines that arrive while a filter is set obey it.
  await page.locator('#filter-kestrel').fill('ON STDERR');
  const before = (await entries('log-kestrel')).length;
  const reply = await (await fetch(URL + 'api/start?bot=kestrel')).json();
  assert.equal(reply.message, 'Kestrel started');
  await until('the new lines', async () => (await entries('log-kestrel')).length >= before + 3);
  const filtered = await visible('log-kestrel');
  assert.ok(filtered.length >= 1);
  assert.ok(filtered.every((l) => l.endsWith('[Kestrel] kestrel on stderr')), filtered.join('\n'));
  await page.locator('#filter-kestrel').fill('');
  const cleared = await visible('log-kestrel');
  assert.ok(cleared.some((l) => /\[System\] 🚀 Kestrel STARTED/.test(l)));
  await (await fetch(URL + 'api/stop?bot=kestrel')).json();
});

test('the log file of a day downloads from the page', async () => {
  const day = new Date().toLocaleDateString('sv');  // YYYY-MM-DD, local
  const file = path.join(dir, 'logs', day + '.log');
  await until('the log file', async () => fs.existsSync(file));
  await page.locator('#history-day').focus();
  await until('the day in the list', async () =>
    (await page.locator('#history-day option').allTextContents()).includes(day));
  await page.locator('#history-day').selectOption(day);
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.getByRole('button', { name: '⬇ Download log' }).click(),
  ]);
  assert.equal(download.suggestedFilename(), `kestrel-${day}.log`);
  const saved = fs.readFileSync(await download.path(), 'utf8');
  assert.ok(saved.length > 0);
  // The file grows as lines come; what was saved is its beginning.
  assert.ok(fs.readFileSync(file, 'utf8').startsWith(saved));
  assert.match(saved.split('\n')[0], /^\[\d\d:\d\d:\d\d\] \[System\] Kestrel Launcher v1\.0\.0 started$/);
});

test('one column at 800 px', async () => {
  await page.setViewportSize({ width: 800, height: 900 });
  const columns = await page.locator('.main').evaluate(
    (main) => getComputedStyle(main).gridTemplateColumns.split(' ').length);
  const logColumns = await page.locator('.log-panels').evaluate(
    (panels) => getComputedStyle(panels).gridTemplateColumns.split(' ').length);
  assert.equal(columns, 1);
  assert.equal(logColumns, 1);
  const left = await page.locator('.left-panel').boundingBox();
  const settings = await page.locator('.settings-panel').boundingBox();
  assert.ok(settings.y >= left.y + left.height, 'settings below the status and logs');
  await page.setViewportSize({ width: 1280, height: 900 });
  const wide = await page.locator('.main').evaluate(
    (main) => getComputedStyle(main).gridTemplateColumns.split(' ').length);
  assert.equal(wide, 2);
});

test('the stream reconnects to a restarted launcher', async () => {
  const started = (lines) => lines.filter((l) => l.endsWith('Kestrel Launcher v1.0.0 started')).length;
  const before = await entries('log-kestrel');
  assert.equal(started(before), 1);
  await stopLauncher();
  await startLauncher();
  const restartedAt = Date.now();
  await until('the new backlog', async () => started(await entries('log-kestrel')) === 2, 10000);
  // The retry comes 3 s after the error; allow for the browser's own timing.
  assert.ok(Date.now() - restartedAt < 6000, 'reconnected within about 3 s');
  const afterRestart = await entries('log-kestrel');
  assert.deepEqual(afterRestart.slice(0, before.length), before);
  assert.ok(afterRestart[before.length].endsWith('Kestrel Launcher v1.0.0 started'));
});

test('saving keeps stored keys named like JavaScript built-ins', async () => {
  const odd = '{"constructor":"c","toString":"t","__proto__":"p","hasOwnProperty":"h",' +
    '"valueOf":"v","LOT_SIZE":"0.2","MT5_PATH":"C:\\\\MT5\\\\terminal64.exe"}';
  const posted = await fetch(URL + 'api/settings', { method: 'POST', body: odd });
  assert.equal(posted.status, 200);
  await page.reload();
  await until('the form', async () => (await page.locator('#set-LOT_SIZE').count()) === 1);
  await page.locator('#set-LOT_SIZE').fill('0.25');
  assert.equal(await clickAndReadToast('💾 Save'), '✅ Settings disimpan!');
  const stored = JSON.parse(await (await fetch(URL + 'api/settings')).text());
  for (const [key, value] of [['constructor', 'c'], ['toString', 't'], ['__proto__', 'p'],
                              ['hasOwnProperty', 'h'], ['valueOf', 'v'], ['LOT_SIZE', '0.25'],
                              ['MT5_PATH', 'C:\\MT5\\terminal64.exe']]) {
    assert.ok(Object.hasOwn(stored, key), key);
    assert.equal(stored[key], value, key);
  }
});

test('unreadable settings are never saved over, and the page says why', async () => {
  const ini = path.join(dir, 'settings.ini');
  const env = path.join(dir, '.env');
  fs.renameSync(ini, ini + '.aside');
  fs.mkdirSync(ini);
  try {
    const envBefore = fs.readFileSync(env, 'utf8');
    await page.locator('#set-LOT_SIZE').fill('0.4');
    const toast = await clickAndReadToast('💾 Save');
    assert.ok(toast.startsWith('❌ ') && toast.includes('settings.ini'), toast);
    assert.equal(await page.locator('#set-LOT_SIZE').inputValue(), '0.4');
    assert.equal(fs.readFileSync(env, 'utf8'), envBefore);
    assert.ok(fs.statSync(ini).isDirectory());
    // The first load says so too, instead of showing an empty form.
    await page.reload();
    await until('the load toast', async () =>
      (await page.locator('#toast').textContent()).startsWith('❌ '));
    assert.ok((await page.locator('#toast').textContent()).includes('settings.ini'));
  } finally {
    fs.rmdirSync(ini);
    fs.renameSync(ini + '.aside', ini);
  }
  await page.reload();
  await until('the form', async () => (await page.locator('#set-LOT_SIZE').count()) === 1);
});

test('a failed read of the stored settings posts nothing', async () => {
  // Only the read fails: a POST would be taken, so a page that merged what
  // it failed to read would overwrite the keys that have no input.
  const posts = [];
  const handler = (route) => {
    if (route.request().method() === 'GET') {
      return route.fulfill({ status: 500, contentType: 'application/json',
                             body: '{"message":"read failed here"}' });
    }
    posts.push(route.request().postData());
    return route.continue();
  };
  await page.route('**/api/settings', handler);
  try {
    const storedBefore = await (await fetch(URL + 'api/settings')).text();
    await page.locator('#set-LOT_SIZE').fill('0.5');
    const toast = await clickAndReadToast('💾 Save');
    assert.equal(toast, '❌ read failed here');
    assert.deepEqual(posts, []);
    assert.equal(await page.locator('#set-LOT_SIZE').inputValue(), '0.5');
    assert.equal(await (await fetch(URL + 'api/settings')).text(), storedBefore);
  } finally {
    await page.unroute('**/api/settings', handler);
  }
});

const storedSettings = async () => (await fetch(URL + 'api/settings')).json();

// A page of its own with the form loaded.
async function openedPage() {
  const other = await context.newPage();
  await other.goto(URL);
  await until('the form', async () => (await other.locator('#set-LOT_SIZE').count()) === 1);
  return other;
}

// Clicks Save on `on` and returns the first toast it shows; a question it
// asks is answered with `answer` and kept in `asked`.
async function saveOn(on, asked = [], answer = true) {
  const onDialog = (dialog) => {
    asked.push(dialog.message());
    return answer ? dialog.accept() : dialog.dismiss();
  };
  on.on('dialog', onDialog);
  try {
    return await on.evaluate(() => new Promise((resolve) => {
      const toast = document.getElementById('toast');
      const observer = new MutationObserver(() => {
        if (!toast.classList.contains('show')) return;
        observer.disconnect();
        resolve(toast.textContent);
      });
      observer.observe(toast, { attributes: true, childList: true, subtree: true });
      document.getElementById('save-settings').click();
    }));
  } finally {
    on.off('dialog', onDialog);
  }
}

test('two pages: a save keeps what the other saved, and a field changed in both asks first', async () => {
  await page.reload();
  await until('the form', async () => (await page.locator('#set-LOT_SIZE').count()) === 1);
  const other = await openedPage();
  try {
    const before = (await storedSettings()).LOT_SIZE;
    assert.notEqual(before, '0.20');
    await page.locator('#set-LOT_SIZE').fill('0.20');
    assert.equal(await saveOn(page), '✅ Settings disimpan!');
    // The other page was opened before and changes another field only.
    assert.equal(await other.locator('#set-LOT_SIZE').inputValue(), before);
    await other.locator('#set-MT5_SERVER').fill('Broker-Live');
    const asked = [];
    assert.equal(await saveOn(other, asked), '✅ Settings disimpan!');
    assert.deepEqual(asked, []);
    let stored = await storedSettings();
    assert.equal(stored.LOT_SIZE, '0.20');
    assert.equal(stored.MT5_SERVER, 'Broker-Live');
    assert.equal(stored.MT5_PATH, 'C:\\MT5\\terminal64.exe');
    // It shows what is stored now.
    assert.equal(await other.locator('#set-LOT_SIZE').inputValue(), '0.20');

    // Both change LOT_SIZE: the second is asked, and keeps the first's value
    // when it says no.
    await page.locator('#set-LOT_SIZE').fill('0.30');
    assert.equal(await saveOn(page), '✅ Settings disimpan!');
    await other.locator('#set-LOT_SIZE').fill('0.10');
    await other.locator('#set-MT5_LOGIN').fill('5550123');
    assert.equal(await saveOn(other, asked, false), '✅ Settings disimpan!');
    assert.deepEqual(asked, [
      'LOT_SIZE diubah di tempat lain (0.30) sejak halaman dibuka. Simpan nilai Anda (0.10)?']);
    stored = await storedSettings();
    assert.equal(stored.LOT_SIZE, '0.30');
    assert.equal(stored.MT5_LOGIN, '5550123');
    assert.equal(await other.locator('#set-LOT_SIZE').inputValue(), '0.30');

    // Asked again and saying yes, its value is written.
    await page.locator('#set-LOT_SIZE').fill('0.40');
    assert.equal(await saveOn(page), '✅ Settings disimpan!');
    await other.locator('#set-LOT_SIZE').fill('0.10');
    asked.length = 0;
    assert.equal(await saveOn(other, asked, true), '✅ Settings disimpan!');
    assert.equal(asked.length, 1);
    assert.equal((await storedSettings()).LOT_SIZE, '0.10');
  } finally {
    await other.close();
  }
});

test('a hand edit of settings.ini between load and Save survives the Save', async () => {
  await page.reload();
  await until('the form', async () => (await page.locator('#set-DRY_RUN').count()) === 1);
  const ini = path.join(dir, 'settings.ini');
  assert.equal(await page.locator('#set-DRY_RUN').inputValue(), '');
  const text = fs.readFileSync(ini, 'utf8').replace(/^DRY_RUN=.*\n/m, '');
  fs.writeFileSync(ini, text + 'DRY_RUN=true\nADDED_BY_HAND=1\n');
  await page.locator('#set-MT5_SERVER').fill('Broker-Demo');
  assert.equal(await saveOn(page), '✅ Settings disimpan!');
  const stored = await storedSettings();
  assert.equal(stored.DRY_RUN, 'true');
  assert.equal(stored.ADDED_BY_HAND, '1');
  assert.equal(stored.MT5_SERVER, 'Broker-Demo');
  assert.equal(await page.locator('#set-DRY_RUN').inputValue(), 'true');
});

test('each field says what it is, and warns of a decimal comma and of DRY_RUN not true or false', async () => {
  const hint = (key) => page.locator(`#set-${key} ~ .hint`).textContent();
  const warning = (key) => page.locator(`#warn-${key}`);
  assert.equal(await hint('LOT_SIZE'), 'angka dengan titik: 0.05');
  assert.equal(await page.locator('#settings-form .hint').count(), 10);
  assert.equal(await warning('LOT_SIZE').isVisible(), false);
  await page.locator('#set-LOT_SIZE').fill('0,05');
  assert.match(await warning('LOT_SIZE').textContent(), /^⚠️ .*0\.05$/);
  assert.equal(await warning('LOT_SIZE').isVisible(), true);
  await page.locator('#set-DRY_RUN').fill('ya');
  assert.match(await warning('DRY_RUN').textContent(), /true atau false/);
  // Only a warning: the value is saved as typed, and the warning stays on
  // the page that loads it.
  assert.equal(await saveOn(page), '✅ Settings disimpan!');
  assert.equal((await storedSettings()).LOT_SIZE, '0,05');
  await page.reload();
  await until('the form', async () => (await page.locator('#set-LOT_SIZE').count()) === 1);
  assert.equal(await warning('LOT_SIZE').isVisible(), true);
  await page.locator('#set-LOT_SIZE').fill('0.05');
  await page.locator('#set-DRY_RUN').fill('false');
  assert.equal(await warning('LOT_SIZE').isVisible(), false);
  assert.equal(await warning('DRY_RUN').isVisible(), false);
  assert.equal(await saveOn(page), '✅ Settings disimpan!');
});

test('a save while a bot runs says on its tile that it runs with the old settings, until it starts again', async () => {
  const notice = (bot) => page.locator('#restart-' + bot);
  const api = async (action, bot) =>
    (await (await fetch(URL + `api/${action}?bot=${bot}`)).json()).message;
  assert.equal(await api('start', 'kestrel'), 'Kestrel started');
  await until('RUNNING', async () => (await badge('status-kestrel')) === 'RUNNING', 4500);
  assert.equal(await notice('kestrel').isVisible(), false);
  await page.locator('#set-MT5_SERVER').fill('Broker-Restart');
  assert.equal(await saveOn(page), '✅ Settings disimpan!');
  await until('the notice', () => notice('kestrel').isVisible());
  assert.match(await notice('kestrel').innerText(), /^berjalan dengan settings lama — Restart/);
  assert.equal(await notice('osprey').isVisible(), false);
  // Still there after the next refreshes of the tiles (3 s apart: the first
  // is handled once the second is answered), gone once the bot is started
  // again.
  for (let refresh = 0; refresh < 2; ++refresh) {
    await page.waitForResponse((response) => response.url().endsWith('/api/bots'));
  }
  assert.equal(await notice('kestrel').isVisible(), true);
  // The notice's own Restart is the tile's: a Stop, then a Start once the
  // bot has ended, after which the notice is gone.
  const pid = (await (await fetch(URL + 'api/bots')).json()).kestrel.pid;
  await notice('kestrel').getByRole('button', { name: 'Restart Kestrel dengan settings baru' }).click();
  await until('running again', async () => {
    const kestrel = (await (await fetch(URL + 'api/bots')).json()).kestrel;
    return kestrel.running && kestrel.pid !== pid;
  }, 15000);
  await until('the notice gone', async () => !(await notice('kestrel').isVisible()), 4500);
  assert.equal(await api('stop', 'kestrel'), 'Kestrel stopped');
  await until('STOPPED', async () => (await badge('status-kestrel')) === 'STOPPED', 4500);
});

test('the option checkboxes save at once, and a restart that waits shows on the badge', async () => {
  await page.reload();
  const autoRestart = page.locator('#option-kestrel-autoRestart');
  await until('the options', async () => !(await autoRestart.isDisabled()));
  assert.equal(await autoRestart.isChecked(), false);
  assert.equal(await page.locator('#option-osprey-autoStart').isChecked(), false);
  // Linux has no Startup folder: its checkbox is not shown.
  assert.equal(await page.locator('#option-windows').isVisible(), false);

  const ini = path.join(dir, 'kestrel-launcher.ini');
  await recordToasts();
  await autoRestart.check();
  await until('the toast', async () => (await page.evaluate(() => window.toastsSeen)).length > 0);
  assert.deepEqual(await page.evaluate(() => window.toastsSeen),
                   ['Opsi disimpan: Kestrel Auto-restart aktif']);
  const options = await (await fetch(URL + 'api/options')).json();
  assert.equal(options.kestrel.autoRestart, true);
  assert.match(fs.readFileSync(ini, 'utf8'), /\[kestrel\]\nauto_restart=true\n/);

  // A change that cannot be saved says so, and the box shows what is saved.
  const saved = fs.readFileSync(ini, 'utf8');
  fs.rmSync(ini);
  fs.mkdirSync(ini);
  try {
    await recordToasts();
    // A click, not check(): the refusal may put the box back before
    // check() looks whether it changed.
    await page.locator('#option-osprey-autoStart').click();
    await until('the toast', async () => (await page.evaluate(() => window.toastsSeen)).length > 0);
    const toast = (await page.evaluate(() => window.toastsSeen))[0];
    assert.ok(toast.startsWith('❌ ') && toast.includes('kestrel-launcher.ini'), toast);
    await until('the box back to the saved state', async () =>
      !(await page.locator('#option-osprey-autoStart').isChecked()));
    assert.equal(await autoRestart.isChecked(), true);
  } finally {
    fs.rmdirSync(ini);
    fs.writeFileSync(ini, saved);
  }

  // A bot that ends by itself waits for its restart: the badge counts down.
  fs.writeFileSync(path.join(dir, 'kestrel.py'), 'import sys\nsys.exit(1)\n');
  assert.equal((await (await fetch(URL + 'api/start?bot=kestrel')).json()).message, 'Kestrel started');
  await until('the restart on the badge', async () =>
    /^RESTART \d+s$/.test(await badge('status-kestrel')), 15000);
  // The badge may show the wait before the first restart: the next test
  // counts on one having been done.
  await until('a restart', async () =>
    (await (await fetch(URL + 'api/bots')).json()).kestrel.restarts >= 1, 15000);
  await (await fetch(URL + 'api/stop?bot=kestrel')).json();
  await autoRestart.uncheck();
  await until('STOPPED again', async () => (await badge('status-kestrel')) === 'STOPPED', 4500);
});

test('each bot\'s details, the title and a notification when a bot stops by itself', async () => {
  await context.grantPermissions(['notifications'], { origin: URL });
  // The real notification, recorded as it is made.
  await page.addInitScript(() => {
    const Real = window.Notification;
    window.notificationsShown = [];
    window.Notification = class extends Real {
      constructor(title, options) {
        super(title, options);
        window.notificationsShown.push(title + ' | ' + (options && options.body));
      }
    };
  });
  await page.reload();
  const toggle = page.locator('#alerts-toggle');
  await toggle.click();
  await until('alerts on', async () => (await toggle.getAttribute('aria-pressed')) === 'true');
  const shown = () => page.evaluate(() => window.notificationsShown);

  fs.writeFileSync(path.join(dir, 'kestrel.py'), 'import time\ntime.sleep(600)\n');
  assert.equal((await (await fetch(URL + 'api/start?bot=kestrel')).json()).message, 'Kestrel started');
  // The test before restarted it automatically: once, or more when its
  // Stop came late.
  const { restarts } = (await (await fetch(URL + 'api/bots')).json()).kestrel;
  assert.ok(restarts >= 1, String(restarts));
  await detailsMatch(
    new RegExp(`^PID \\d+ · up 0m \\d\\ds · \\d+ MB · \\d+\\.\\d% CPU · restarted ${restarts}×$`));
  assert.equal(await page.title(), 'Kestrel Launcher');
  await (await fetch(URL + 'api/stop?bot=kestrel')).json();
  await detailsMatch(/^stopped at \d\d:\d\d:\d\d$/);
  assert.equal(await page.title(), 'Kestrel Launcher');

  fs.writeFileSync(path.join(dir, 'kestrel.py'), 'import sys\nsys.exit(4)\n');
  await (await fetch(URL + 'api/start?bot=kestrel')).json();
  await detailsMatch(/^exit 4 at \d\d:\d\d:\d\d$/);
  await until('the title', async () => (await page.title()) === '⚠️ Kestrel Launcher');
  await until('the notification', async () => (await shown()).length > 0);
  assert.deepEqual(await shown(), ['⚠️ Kestrel telah berhenti | ' + (await details())]);

  // Running again, the title is itself again; an asked end alerts nobody.
  fs.writeFileSync(path.join(dir, 'kestrel.py'), 'import time\ntime.sleep(600)\n');
  await (await fetch(URL + 'api/start?bot=kestrel')).json();
  await until('the title back', async () => (await page.title()) === 'Kestrel Launcher', 8000);
  await (await fetch(URL + 'api/stop?bot=kestrel')).json();
  await detailsMatch(/^stopped at /);
  assert.equal((await shown()).length, 1);
  assert.equal(await page.title(), 'Kestrel Launcher');
  // The choice outlives the page.
  await page.reload();
  await until('alerts still on', async () => (await toggle.getAttribute('aria-pressed')) === 'true');
});

test('a silent bot: its silence on the details line in the warning colour, and a notification', async () => {
  // Notifications are on and recorded since the test before.
  const toggle = page.locator('#alerts-toggle');
  const posted = await fetch(URL + 'api/options', {
    method: 'POST', body: JSON.stringify({ kestrel: { silenceMinutes: 2 } }) });
  assert.equal(posted.status, 200);
  fs.writeFileSync(path.join(dir, 'kestrel.py'), "import time\nprint('quiet now')\ntime.sleep(600)\n");
  await page.reload();
  await until('alerts on', async () => (await toggle.getAttribute('aria-pressed')) === 'true');
  const details = page.locator('#details-kestrel');
  const silent = page.locator('#details-kestrel .silent');
  const shown = () => page.evaluate(() => window.notificationsShown);
  // Seen stopped, then silent: a silence that began while the page looked.
  await (await fetch(URL + 'api/stop?bot=kestrel')).json();
  await until('the details', async () => /^stopped at /.test(await details.textContent()), 8000);
  assert.equal((await (await fetch(URL + 'api/start?bot=kestrel')).json()).message, 'Kestrel started');
  await until('silent on the details line', async () => (await silent.count()) === 1, 15000);
  assert.match(await details.textContent(), /^PID \d+ · up 0m \d\ds · .* · silent 0m$/);
  assert.equal(await silent.evaluate((e) => getComputedStyle(e).color), 'rgb(255, 190, 11)');
  await until('the notification', async () => (await shown()).length > 0);
  assert.deepEqual(await shown(), ['⏰ Kestrel tidak mencetak apa pun | silent 0m']);

  // Whole minutes of the seconds the details give.
  const twelveMinutes = async (route) => {
    const response = await route.fetch();
    const body = await response.json();
    body.kestrel.silentSeconds = 779;
    await route.fulfill({ response, json: body });
  };
  await page.route('**/api/bots', twelveMinutes);
  try {
    await until('silent 12m', async () => (await details.textContent()).endsWith(' · silent 12m'));
  } finally {
    await page.unroute('**/api/bots', twelveMinutes);
  }
  // Stopped, the line says how the run ended, without a silence.
  await (await fetch(URL + 'api/stop?bot=kestrel')).json();
  await until('stopped', async () => /^stopped at /.test(await details.textContent()));
  assert.equal(await silent.count(), 0);
  assert.equal((await shown()).length, 1);
  await fetch(URL + 'api/options', {
    method: 'POST', body: JSON.stringify({ kestrel: { silenceMinutes: 0 } }) });
});

test('the Telegram alerts checkbox, and a test alert that says how it went', async () => {
  await page.reload();
  const box = page.locator('#option-telegramAlerts');
  await until('the options', async () => !(await box.isDisabled()));
  assert.equal(await box.isChecked(), false);
  await recordToasts();
  await box.check();
  await until('the toast', async () => (await page.evaluate(() => window.toastsSeen)).length > 0);
  assert.deepEqual(await page.evaluate(() => window.toastsSeen),
                   ['Opsi disimpan: Telegram alerts aktif (BOT_TOKEN belum diisi di settings)']);
  assert.match(fs.readFileSync(path.join(dir, 'kestrel-launcher.ini'), 'utf8'),
               /\[launcher\]\ntelegram_alerts=true\n/);
  assert.equal(await clickAndReadToast('Send test alert'), '❌ BOT_TOKEN belum diisi di settings');
  assert.equal(botApiRequests.length, 0);

  const settings = path.join(dir, 'settings.ini');
  const saved = fs.readFileSync(settings, 'utf8');
  fs.writeFileSync(settings, saved + 'BOT_TOKEN=4242:page-token\nNOTIFICATION_CHAT_ID=-100777\n');
  try {
    assert.equal(await clickAndReadToast('Send test alert'), 'Tes notifikasi terkirim ke Telegram');
    assert.equal(botApiRequests.length, 1);
    assert.equal(botApiRequests[0].url, '/bot4242:page-token/sendMessage');
    assert.equal(botApiRequests[0].body.chat_id, '-100777');
    assert.equal(botApiRequests[0].body.text,
                 '✅ Tes notifikasi dari Kestrel Launcher (' + os.hostname() + ')');
    botApiAnswer = { status: 401, body: { ok: false, error_code: 401, description: 'Unauthorized' } };
    // A refusal shows Telegram's own words, and what to do.
    assert.equal(await clickAndReadToast('Send test alert'),
                 '❌ Telegram menolak: Unauthorized — token salah: salin lagi dari @BotFather');
  } finally {
    botApiAnswer = { status: 200, body: { ok: true, result: {} } };
    fs.writeFileSync(settings, saved);
  }
  await box.uncheck();
  await until('the option off', async () =>
    (await (await fetch(URL + 'api/options')).json()).telegramAlerts === false);
});

test('the Telegram card: the control bot, its token never shown, pairing and the paired users', async () => {
  const ini = path.join(dir, 'kestrel-launcher.ini');
  const iniText = () => (fs.existsSync(ini) ? fs.readFileSync(ini, 'utf8') : '');
  const control = async () => (await fetch(URL + 'api/control')).json();
  const token = page.locator('#control-token');
  const bot = page.locator('#control-bot');
  const box = page.locator('#control-on');
  const pairing = page.locator('#control-pairing');
  const users = () => page.locator('#control-users li').evaluateAll((items) => items.map((item) => {
    const id = item.querySelector('.user-id');
    return [item.querySelector('.user').textContent, id && id.textContent];
  }));
  // All the page sends and receives from here on. Only a reply that was
  // read to its end has a body to look at (one cut by a reload or the
  // launcher's restart waits for it forever); the log stream never ends,
  // and its lines are read on the page instead.
  const sent = [];
  const received = [];
  const onRequest = (request) => sent.push({ url: request.url(), body: request.postData() || '' });
  const onFinished = (request) => {
    const url = request.url();
    received.push(request.response().then((response) => response.text())
      .then((body) => ({ url, body }), () => ({ url, body: '' })));
  };
  page.on('request', onRequest);
  page.on('requestfinished', onFinished);
  try {
    await page.reload();
    await until('the card', async () => (await bot.textContent()) === 'No control bot · off');
    assert.equal(await token.getAttribute('type'), 'password');
    assert.equal(await token.inputValue(), '');
    assert.equal(await box.isDisabled(), true);
    // The alerts' controls live in this card now.
    const card = page.locator('.card', { has: page.locator('h2', { hasText: 'Telegram' }) });
    assert.equal(await card.locator('#option-telegramAlerts, #alerts-test').count(), 2);
    assert.equal(await clickAndReadToast('Pair a phone'), '❌ Kontrol Telegram belum aktif');
    assert.equal(await pairing.isVisible(), false);

    // A token that does not look like one is refused by the page: nothing
    // is sent, to the launcher or to Telegram.
    const posts = [];
    const notePost = (request) => { if (request.method() === 'POST') posts.push(request.url()); };
    page.on('request', notePost);
    for (const shape of ['hello', '2222:short', CONTROL_TOKEN + 'x']) {
      await token.fill(shape);
      assert.equal(await clickAndReadToast('Save token'),
                   '❌ Token tidak berbentuk <angka>:<35 karakter>; salin lagi dari @BotFather');
      assert.equal(await token.inputValue(), shape);
    }
    page.off('request', notePost);
    assert.deepEqual(posts, []);
    // A token Telegram refuses is not saved, and stays to be corrected.
    await token.fill(REFUSED_TOKEN);
    assert.equal(await clickAndReadToast('Save token'),
                 '❌ Telegram menolak token: Unauthorized — token salah: salin lagi dari @BotFather');
    assert.equal(await token.inputValue(), REFUSED_TOKEN);
    assert.equal((await control()).bot, null);
    assert.ok(!iniText().includes(REFUSED_TOKEN));

    await token.fill(CONTROL_TOKEN);
    assert.equal(await clickAndReadToast('Save token'), 'Bot kontrol @kestrel_ctl_bot disimpan');
    assert.equal(await token.inputValue(), '');
    await until('the bot\'s name', async () =>
      (await bot.textContent()) === '@kestrel_ctl_bot · off' && !(await box.isDisabled()));
    assert.equal(await box.isChecked(), false);
    assert.match(iniText(), new RegExp(`^bot_token=${CONTROL_TOKEN}$`, 'm'));

    assert.equal(await readToast('ticking the box', () => box.check()), 'Kontrol Telegram aktif');
    assert.equal((await control()).on, true);
    assert.match(iniText(), /\[telegram_control\]\n(?:[^[].*\n)*on=true\n/);
    await until('listening', async () =>
      (await bot.textContent()) === '@kestrel_ctl_bot · listening', 20000);

    // The code shown pairs the phone that sends it, and is spent.
    await page.getByRole('button', { name: 'Pair a phone', exact: true }).click();
    await until('the code', async () => pairing.isVisible());
    const code = await page.locator('#control-code').textContent();
    assert.match(code, /^\d{6}$/);
    assert.equal(await page.locator('#control-how').textContent(),
                 `Kirim /pair ${code} ke @kestrel_ctl_bot dalam 10 menit`);
    controlUpdates.push({ update_id: 1, message: {
      message_id: 1, date: Math.floor(Date.now() / 1000), text: '/pair ' + code,
      from: { id: 4242, is_bot: false, first_name: 'Ana' }, chat: { id: 4242, type: 'private' } } });
    await until('the paired phone', async () =>
      JSON.stringify(await users()) === JSON.stringify([['Ana', '4242']]), 20000);
    await until('the code hidden', async () => !(await pairing.isVisible()), 4000);

    // A change that cannot be saved says so, and the box shows what is.
    const saved = iniText();
    fs.rmSync(ini);
    fs.mkdirSync(ini);
    try {
      const toast = await readToast('unticking the box', () => box.click());
      assert.ok(toast.startsWith('❌ ') && toast.includes('kestrel-launcher.ini'), toast);
      assert.equal(await box.isChecked(), true);
      assert.equal((await control()).on, true);
    } finally {
      fs.rmdirSync(ini);
      fs.writeFileSync(ini, saved);
    }

    // With the launcher gone too, the box shows what was saved.
    await stopLauncher();
    const gone = await readToast('unticking the box', () => box.click());
    assert.ok(gone.startsWith('❌ '), gone);
    assert.equal(await box.isChecked(), true);

    // Users written in the file before the launcher starts; the names are
    // Telegram's, one of them unknown to it.
    fs.writeFileSync(ini, saved.replace(/^users=.*$/m, 'users=4242,555,777'));
    await startLauncher();
    await page.reload();
    await until('the users named', async () => JSON.stringify(await users()) ===
      JSON.stringify([['Ana', '4242'], ['555', null], [EVE, '777']]), 20000);
    assert.equal(await token.inputValue(), '');
    assert.equal(await page.locator('#control-users b, #control-users img').count(), 0);
    assert.equal(await page.evaluate(() => window.pwned), undefined);

    assert.equal(await clickAndReadToast('Remove 555'), 'Pengguna 555 dihapus');
    await until('555 gone', async () =>
      JSON.stringify(await users()) === JSON.stringify([['Ana', '4242'], [EVE, '777']]));
    assert.equal(await clickAndReadToast('Remove ' + EVE), `Pengguna ${EVE} (777) dihapus`);
    await until('Eve gone', async () =>
      JSON.stringify(await users()) === JSON.stringify([['Ana', '4242']]));
    assert.deepEqual((await control()).users.map((user) => user.id), [4242]);
    assert.match(iniText(), /^users=4242$/m);

    assert.equal(await readToast('unticking the box', () => box.uncheck()),
                 'Kontrol Telegram nonaktif');
    await until('off', async () => (await bot.textContent()) === '@kestrel_ctl_bot · off');
  } finally {
    page.off('request', onRequest);
    page.off('requestfinished', onFinished);
  }

  // The token went out once, in its save; nothing came back with it.
  const replies = await Promise.all(received);
  assert.ok(replies.some((r) => r.url === URL + 'api/control' && r.body.includes('kestrel_ctl_bot')));
  const lines = [...await entries('log-kestrel'), ...await entries('log-osprey')];
  for (const secret of [CONTROL_TOKEN, REFUSED_TOKEN]) {
    assert.deepEqual(sent.filter((r) => r.url.includes(secret) || r.body.includes(secret)),
                     [{ url: URL + 'api/control', body: JSON.stringify({ token: secret }) }]);
    assert.deepEqual(replies.filter((r) => r.body.includes(secret)), []);
    assert.ok(!lines.some((line) => line.includes(secret)), secret);
    assert.ok(!(await page.content()).includes(secret), secret);
  }
});

test('a stopping bot shows STOPPING, and its stop timeout is a field that says a refusal in place', async () => {
  await page.reload();
  const field = page.locator('#option-kestrel-stopTimeoutSeconds');
  const refusal = page.locator('#option-error-kestrel');
  await until('the options', async () => !(await field.isDisabled()));
  assert.equal(await field.inputValue(), '10');
  const ini = path.join(dir, 'kestrel-launcher.ini');
  const saved = fs.readFileSync(ini, 'utf8');
  for (const typed of ['2.5', '-1', '301', '']) {
    await field.fill(typed);
    await field.blur();
    await until('the refusal of ' + JSON.stringify(typed), async () => refusal.isVisible());
    assert.equal(await refusal.textContent(),
                 'Nilai untuk "Kestrel Stop timeout" harus bilangan bulat 0 sampai 300');
    // What was typed stays to be mended, and nothing was saved.
    assert.equal(await field.inputValue(), typed);
    assert.equal(fs.readFileSync(ini, 'utf8'), saved);
    await page.reload();
    await until('the options', async () => !(await field.isDisabled()));
  }
  // A good value after a refused one saves, and the refusal goes.
  await field.fill('2.5');
  await field.blur();
  await until('the refusal', async () => refusal.isVisible());
  await recordToasts();
  await field.fill('30');
  await field.blur();
  await until('the toast', async () => (await page.evaluate(() => window.toastsSeen)).length > 0);
  assert.deepEqual(await page.evaluate(() => window.toastsSeen),
                   ['Opsi disimpan: Kestrel Stop timeout 30 detik']);
  assert.equal(await refusal.isVisible(), false);
  assert.match(fs.readFileSync(ini, 'utf8'), /\[kestrel\]\n[^[]*stop_timeout=30\n/);

  // A bot that takes its time to end: STOPPING, with its process, until
  // its end.
  fs.writeFileSync(path.join(dir, 'kestrel.py'), [
    'import os, sys, time',
    'try:',
    '    time.sleep(600)',
    'except KeyboardInterrupt:',
    "    while not os.path.exists('go'):",
    '        time.sleep(0.05)',
    '    sys.exit(0)',
  ].join('\n') + '\n');
  const go = path.join(dir, 'go');
  try {
    assert.equal(await clickAndReadToast('Kestrel ▶'), 'Kestrel started');
    await until('RUNNING', async () => (await badge('status-kestrel')) === 'RUNNING');
    assert.equal(await clickAndReadToast('Kestrel ⬛'), 'Kestrel stopped');
    await until('STOPPING', async () => (await badge('status-kestrel')) === 'STOPPING');
    assert.equal(await page.locator('#status-kestrel').getAttribute('class'), 'badge stopping');
    await detailsMatch(/^PID \d+ · up /);
    assert.equal(await clickAndReadToast('Kestrel ▶'),
                 'Kestrel sedang berhenti; dijalankan setelah berhenti');
    assert.equal(await clickAndReadToast('Kestrel ⬛'), 'Kestrel stopped');
    fs.writeFileSync(go, '');
    await until('STOPPED', async () => (await badge('status-kestrel')) === 'STOPPED', 8000);
    await detailsMatch(/^stopped at \d\d:\d\d:\d\d$/);
  } finally {
    fs.rmSync(go, { force: true });
    await fetch(URL + 'api/options', { method: 'POST',
                                       body: JSON.stringify({ kestrel: { stopTimeoutSeconds: 10 } }) });
  }
});

test('a bot an earlier launcher left running says so, and how it ended', async () => {
  fs.writeFileSync(path.join(dir, 'kestrel.py'), 'import time\ntime.sleep(600)\n');
  assert.equal((await (await fetch(URL + 'api/start?bot=kestrel')).json()).message, 'Kestrel started');
  const pid = (await (await fetch(URL + 'api/bots')).json()).kestrel.pid;
  // The launcher alone, as Task Manager or kill ends it: its bot runs on.
  const earlier = launcher;
  process.kill(earlier.pid, 'SIGKILL');
  launcher = null;
  await until('the port to close', async () => !(await portOpen()));
  try {
    await startLauncher();
    await page.reload();
    await detailsMatch(new RegExp('^PID ' + pid +
        ' · up \\d+m \\d\\ds · \\d+ MB · \\d+\\.\\d% CPU · from an earlier launcher$'));
    // Ended by someone else: its keeper, which outlived the earlier
    // launcher with it, saw how.
    process.kill(pid, 'SIGTERM');
    await detailsMatch(/^killed by signal 15 at \d\d:\d\d:\d\d$/);
  } finally {
    await endSession(earlier.pid);
  }
});

test('the silence watch\'s fields save at once, and a refusal shows in the tile', async () => {
  await page.reload();
  const minutes = page.locator('#option-kestrel-silenceMinutes');
  const restart = page.locator('#option-kestrel-restartWhenSilent');
  const error = page.locator('#option-error-kestrel');
  await until('the options', async () => !(await minutes.isDisabled()));
  // In each bot's tile, beside Auto-restart and Start with launcher.
  for (const bot of ['kestrel', 'osprey']) {
    const tile = page.locator('.status-item', { has: page.locator('#status-' + bot) });
    assert.deepEqual(await tile.locator('input[data-option]').evaluateAll(
      (inputs) => inputs.map((input) => input.id + ':' + input.type)),
    ['autoRestart:checkbox', 'autoStart:checkbox', 'silenceMinutes:number',
     'restartWhenSilent:checkbox', 'stopTimeoutSeconds:number'].map((field) => 'option-' + bot + '-' + field));
  }
  assert.equal(await minutes.inputValue(), '0');
  assert.equal(await restart.isChecked(), false);
  const ini = path.join(dir, 'kestrel-launcher.ini');
  const saved = async () => (await (await fetch(URL + 'api/options')).json()).kestrel;
  const type = (text) => readToast('typing ' + text, async () => {
    await minutes.fill(text);
    await minutes.press('Enter');
  });

  assert.equal(await type('30'), 'Opsi disimpan: Kestrel Silence watch 30 menit');
  assert.equal((await saved()).silenceMinutes, 30);
  assert.match(fs.readFileSync(ini, 'utf8'), /\[kestrel\]\n(?:[^[].*\n)*silence_minutes=30\n/);
  assert.equal(await readToast('ticking the box', () => restart.check()),
               'Opsi disimpan: Kestrel Restart when silent aktif');
  assert.equal((await saved()).restartWhenSilent, true);

  // What the endpoint refuses stays as typed, with its reason in the tile,
  // naming the field as the tile does.
  const refusal = 'Nilai untuk "Kestrel Silent after" harus bilangan bulat 0 sampai 1440';
  for (const text of ['5000', '1.5', '-2']) {
    assert.equal(await type(text), '❌ ' + refusal, text);
    await until('the refusal in the tile', async () => (await error.isVisible()));
    assert.equal(await error.textContent(), refusal);
    assert.equal(await minutes.inputValue(), text);
    assert.equal(await minutes.getAttribute('aria-invalid'), 'true');
    assert.equal((await saved()).silenceMinutes, 30);
  }
  // Osprey's tile says nothing of Kestrel's refusal.
  assert.equal(await page.locator('#option-error-osprey').isVisible(), false);

  assert.equal(await type('0'), 'Opsi disimpan: Kestrel Silence watch nonaktif');
  await until('the refusal gone', async () => !(await error.isVisible()));
  assert.equal(await minutes.getAttribute('aria-invalid'), null);
  assert.equal(await readToast('unticking the box', () => restart.uncheck()),
               'Opsi disimpan: Kestrel Restart when silent nonaktif');
  assert.deepEqual(await saved(), { autoRestart: false, autoStart: false,
                                    restartWhenSilent: false, silenceMinutes: 0,
                                    stopTimeoutSeconds: 10 });
});

test('each bot\'s chart draws its minutes, refreshes itself and changes its span', async () => {
  fs.writeFileSync(path.join(dir, 'kestrel.py'),
                   "import time\nfor n in range(5):\n    print('chart %d' % n)\ntime.sleep(600)\n");
  await page.reload();
  // Folded under the log until opened, which is remembered.
  const fold = page.locator('#usage-kestrel details');
  assert.equal(await fold.evaluate((d) => d.open), false);
  await page.locator('#usage-kestrel summary').click();
  await until('the fold remembered', async () =>
    page.evaluate(() => localStorage.getItem('kestrel-charts') === 'open'));
  await page.reload();
  assert.equal(await fold.evaluate((d) => d.open), true);
  const chart = page.locator('#chart-kestrel');
  const memory = chart.locator('path.memory');
  assert.equal((await (await fetch(URL + 'api/start?bot=kestrel')).json()).message, 'Kestrel started');
  // One minute lasts a second here: the chart follows without a reload.
  await until('the memory line', async () => /L/.test(await memory.getAttribute('d') || ''), 15000);
  await until('the bars', async () => /V/.test(await chart.locator('path.bars').getAttribute('d') || ''),
              15000);
  assert.match(await chart.locator('path.cpu').getAttribute('d'), /^M/);
  const readout = page.locator('#readout-kestrel');
  await until('the latest minute\'s figures', async () =>
    /^\d\d:\d\d · \d+(\.\d)? MB · \d+\.\d\d% CPU · \d+ lines?$/.test(await readout.textContent()));
  const first = await memory.getAttribute('d');
  await until('a new minute on the chart', async () => (await memory.getAttribute('d')) !== first,
              15000);
  assert.match(await page.locator('#quiet-kestrel').textContent(),
               /^longest quiet: (none|\d+ min at (\d\d-\d\d )?\d\d:\d\d)$/);
  assert.equal(await chart.locator('g.event[data-kind="started"]').count() >= 1, true);

  const spans = page.getByRole('group', { name: 'Kestrel chart span' });
  const pressed = () => spans.locator('button[aria-pressed="true"]').allTextContents();
  assert.deepEqual(await pressed(), ['24 h']);
  for (const [label, hours] of [['1 h', 1], ['24 h', 24], ['7 d', 168]]) {
    // The chart refreshes itself meanwhile: the request of the new span
    // is the one to wait for.
    await Promise.all([
      page.waitForRequest((request) =>
        request.url().endsWith('/api/usage?bot=kestrel&hours=' + hours)),
      spans.getByRole('button', { name: label, exact: true }).click(),
    ]);
    assert.deepEqual(await pressed(), [label]);
    // The axis names the days when its span crosses midnight (here a
    // minute lasts a second, so whether it does depends on the hour).
    await until('the axis of ' + label, async () => {
      const labels = await chart.locator('text.time').allTextContents();
      const dated = labels.filter((text) => /^\d\d-\d\d \d\d:\d\d$/.test(text)).length;
      const undated = labels.filter((text) => /^\d\d:\d\d$/.test(text)).length;
      return labels.length === 3 && (dated === 3 || undated === 3);
    });
  }
  // Osprey's chart keeps its own span, and each its own after a reload.
  const ospreyPressed = () => page.getByRole('group', { name: 'Osprey chart span' })
    .locator('button[aria-pressed="true"]').allTextContents();
  assert.deepEqual(await ospreyPressed(), ['24 h']);
  await Promise.all([
    page.waitForRequest((request) => request.url().endsWith('/api/usage?bot=kestrel&hours=168')),
    page.reload(),
  ]);
  assert.deepEqual(await pressed(), ['7 d']);
  assert.deepEqual(await ospreyPressed(), ['24 h']);
  await spans.getByRole('button', { name: '24 h', exact: true }).click();

  assert.equal((await (await fetch(URL + 'api/stop?bot=kestrel')).json()).message, 'Kestrel stopped');
  await until('the Stop on the chart', async () =>
    (await chart.locator('g.event[data-kind="stopped"]').count()) >= 1, 15000);
});

test('hovering the chart shows a minute\'s figures and an event\'s name, beside the longest quiet', async () => {
  // Three hours of Kestrel as the launcher would give them, in the
  // launcher's time zone of UTC+7, with samples from 01:00 to 03:50.
  const iso = (minutes) => {
    const pad = (n) => String(n).padStart(2, '0');
    return `2026-12-16T${pad(Math.floor(minutes / 60))}:${pad(minutes % 60)}:00+07:00`;
  };
  const data = { bot: 'kestrel', hours: 3, minuteSeconds: 60, from: '2026-12-16T00:50:00+07:00',
                 to: '2026-12-16T04:00:00+07:00', t: [], memoryBytes: [], cpuPercent: [],
                 lines: [], running: [], events: [] };
  const add = (minute, running, lines) => {
    data.t.push(iso(minute));
    data.running.push(running);
    data.lines.push(lines);
    data.memoryBytes.push(running ? 46 * 1048576 + minute : null);
    data.cpuPercent.push(running ? 0.75 : null);
  };
  const at = (h, m) => h * 60 + m;
  // Quiet for 30 minutes, then stopped for 15, which is not quiet, then
  // printing.
  for (let m = at(1, 0); m < at(1, 30); m++) add(m, true, 0);
  for (let m = at(1, 30); m < at(1, 45); m++) add(m, false, 0);
  for (let m = at(1, 45); m <= at(2, 10); m++) add(m, true, 3);
  // The longest: 42 minutes from 02:10.
  for (let m = at(2, 11); m <= at(2, 52); m++) add(m, true, 0);
  for (let m = at(2, 53); m <= at(3, 0); m++) add(m, true, 1);
  // Longer, but for two minutes the launcher did not run.
  for (let m = at(3, 1); m <= at(3, 50); m++) {
    if (m !== at(3, 26) && m !== at(3, 27)) add(m, true, 0);
  }
  data.events = [
    { t: iso(at(1, 30)), kind: 'stopped', text: '🛑 Kestrel STOPPED' },
    { t: iso(at(2, 30)), kind: 'silent', text: '⏰ Kestrel tidak mencetak apa pun selama 20 menit' },
    { t: '2026-12-16T02:53:05+07:00', kind: 'ended', text: '⚠️ Kestrel telah berhenti', code: 1,
      signal: null },
  ];
  const fixture = (route) => route.fulfill({ json: data });
  await page.route('**/api/usage?bot=kestrel&*', fixture);
  try {
    await page.reload();
    const chart = page.locator('#chart-kestrel');
    const readout = page.locator('#readout-kestrel');
    await until('the drawn fixture', async () =>
      (await page.locator('#quiet-kestrel').textContent()) !== '');
    assert.equal(await page.locator('#quiet-kestrel').textContent(),
                 'longest quiet: 42 min at 02:10');
    assert.equal(await chart.locator('g.event').count(), 3);
    assert.equal(await chart.locator('.memory-top').textContent(), '50 MB');
    assert.equal(await chart.locator('.cpu-top').textContent(), '1.0% CPU');
    // The latest minute until the pointer says otherwise.
    assert.equal(await readout.textContent(), '03:50 · 46 MB · 0.75% CPU · 0 lines');

    const hover = async (kind) => {
      await chart.locator(`g.event[data-kind="${kind}"]`).hover({ force: true });
      return readout.textContent();
    };
    assert.equal(await hover('silent'), '02:30 · 46 MB · 0.75% CPU · 0 lines · silent 02:30:00: ' +
                 '⏰ Kestrel tidak mencetak apa pun selama 20 menit');
    assert.equal(await chart.locator('.cursor').count(), 1);
    assert.equal(await chart.locator('.memory-dot, .cpu-dot').count(), 2);
    assert.equal(await hover('stopped'), '01:30 · not running · 0 lines · stopped 01:30:00: ' +
                 '🛑 Kestrel STOPPED');
    assert.equal(await chart.locator('.memory-dot, .cpu-dot').count(), 0);
    assert.equal(await hover('ended'), '02:53 · 46 MB · 0.75% CPU · 1 line · ended 02:53:05: ' +
                 '⚠️ Kestrel telah berhenti (exit 1)');
    // Each mark names itself to the browser's own tooltip too.
    assert.equal(await chart.locator('g.event[data-kind="ended"] title').textContent(),
                 'ended 02:53:05: ⚠️ Kestrel telah berhenti (exit 1)');
    // Away from the chart, the latest minute again.
    await page.mouse.move(0, 0);
    await until('the latest minute', async () =>
      (await readout.textContent()) === '03:50 · 46 MB · 0.75% CPU · 0 lines');
    assert.equal(await chart.locator('.cursor').count(), 0);
  } finally {
    await page.unroute('**/api/usage?bot=kestrel&*', fixture);
  }
});

// A bot that prints `perSecond` lines a second, paced each millisecond,
// until it is stopped.
function flooder(perSecond) {
  return [
    'import sys, time',
    'n = 0',
    'begun = time.monotonic()',
    'while True:',
    `    due = int((time.monotonic() - begun) * ${perSecond})`,
    '    if due > n:',
    "        sys.stdout.write(''.join('flood %d\\n' % i for i in range(n, due)))",
    '        sys.stdout.flush()',
    '        n = due',
    '    time.sleep(0.001)',
  ].join('\n') + '\n';
}

const api = async (target) => (await (await fetch(URL + 'api/' + target)).json()).message;

test('a bot flooding 20,000 lines a second: clicks still reach the launcher, the other bot\'s lines show, the log keeps its bound', async () => {
  fs.writeFileSync(path.join(dir, 'telegram_osprey.py'), flooder(20000));
  fs.writeFileSync(path.join(dir, 'kestrel.py'), [
    'import time',
    'n = 0',
    'while True:',
    "    print('tick %d' % n, flush=True)",
    '    n += 1',
    '    time.sleep(0.1)',
  ].join('\n') + '\n');
  await page.reload();
  try {
    assert.equal(await clickAndReadToast('Osprey ▶'), 'Osprey started');
    await until('the flood', async () =>
      (await entries('log-osprey')).filter((l) => l.includes('flood')).length >= 200);
    // A click during the flood reaches the launcher, and its reply the page.
    assert.equal(await clickAndReadToast('Kestrel ▶'), 'Kestrel started');
    await until('Kestrel\'s lines', async () =>
      (await entries('log-kestrel')).filter((l) => l.includes('] tick ')).length >= 5);
    for (let i = 0; i < 5; i++) {
      const count = await page.locator('#log-osprey .log-entry').count();
      assert.ok(count <= 300, `${count} entries in the flooded viewer`);
      await sleep(100);
    }
    // Still flowing: the newest flood line is not the one seen before.
    const newest = async () => (await entries('log-osprey')).at(-1);
    const seen = await newest();
    await until('more of the flood', async () => (await newest()) !== seen);
  } finally {
    await api('stop?bot=all');
    fs.writeFileSync(path.join(dir, 'telegram_osprey.py'), 'import time\ntime.sleep(600)\n');
  }
  await until('both STOPPED', async () =>
    (await badge('status-kestrel')) === 'STOPPED' && (await badge('status-osprey')) === 'STOPPED',
    15000);
});

test('scrolled up, a viewer stays where the reader is, and the new lines\' button jumps back', async () => {
  // Enough lines to scroll, then one line at a time.
  fs.writeFileSync(path.join(dir, 'kestrel.py'), [
    'import time',
    "for n in range(60): print('fill %d' % n, flush=True)",
    'n = 0',
    'while True:',
    '    time.sleep(0.2)',
    "    print('later %d' % n, flush=True)",
    '    n += 1',
  ].join('\n') + '\n');
  await page.reload();
  const viewer = page.locator('#log-kestrel');
  const jump = page.locator('#log-kestrel + .new-lines');
  // Words break only where a line cannot fit otherwise.
  assert.deepEqual(await page.locator('#log-kestrel').evaluate(() => {
    const entry = document.querySelector('.log-entry');
    const style = getComputedStyle(entry);
    return [style.overflowWrap, style.wordBreak];
  }), ['anywhere', 'normal']);
  try {
    assert.equal(await api('start?bot=kestrel'), 'Kestrel started');
    await until('the fill', async () =>
      (await entries('log-kestrel')).some((l) => l.endsWith('fill 59')));
    const bottomGap = () => viewer.evaluate((v) => v.scrollHeight - v.scrollTop - v.clientHeight);
    await until('the viewer at its bottom', async () => (await bottomGap()) <= 4);
    await viewer.evaluate((v) => { v.scrollTop = 40; });
    const later = async () => (await entries('log-kestrel')).filter((l) => l.includes('later')).length;
    const before = await later();
    await until('three more lines', async () => (await later()) >= before + 3);
    assert.equal(await viewer.evaluate((v) => v.scrollTop), 40);
    await until('the new lines\' button', async () => jump.isVisible());
    assert.match(await jump.textContent(), /^⬇ \d+ baris baru$/);
    assert.ok(Number(/\d+/.exec(await jump.textContent())[0]) >= 3);
    await jump.click();
    assert.equal(await jump.isVisible(), false);
    // Following again: the next lines keep it at the bottom.
    const now = await later();
    await until('another line', async () => (await later()) > now);
    await until('the bottom, followed', async () => (await bottomGap()) <= 4);
    assert.equal(await jump.isVisible(), false);
  } finally {
    await api('stop?bot=kestrel');
  }
});

test('a crash shows EXITED with its code until a Stop, beside a bot that was stopped', async () => {
  fs.writeFileSync(path.join(dir, 'kestrel.py'), 'import sys\nsys.exit(3)\n');
  fs.writeFileSync(path.join(dir, 'telegram_osprey.py'), 'import time\ntime.sleep(600)\n');
  await page.reload();
  assert.equal(await clickAndReadToast('Osprey ▶'), 'Osprey started');
  await until('Osprey RUNNING', async () => (await badge('status-osprey')) === 'RUNNING');
  assert.equal(await clickAndReadToast('Osprey ⬛'), 'Osprey stopped');
  assert.equal(await clickAndReadToast('Kestrel ▶'), 'Kestrel started');
  await until('EXITED', async () => (await badge('status-kestrel')) === 'EXITED 3', 8000);
  assert.equal(await page.locator('#status-kestrel').getAttribute('class'), 'badge exited');
  await until('Osprey STOPPED', async () => (await badge('status-osprey')) === 'STOPPED', 8000);
  assert.equal(await page.locator('#status-osprey').getAttribute('class'), 'badge stopped');
  // It stays so, poll after poll, until the trader stops it.
  await page.waitForResponse((response) => response.url().endsWith('/api/bots'));
  assert.equal(await badge('status-kestrel'), 'EXITED 3');
  assert.equal(await clickAndReadToast('Kestrel ⬛'), 'Kestrel tidak sedang berjalan');
  await until('STOPPED after the Stop', async () => (await badge('status-kestrel')) === 'STOPPED');
});

test('while a bot is stopping: the seconds to its forced end, and "Paksa berhenti" ends it now', async () => {
  fs.writeFileSync(path.join(dir, 'kestrel.py'), [
    'import signal, time',
    'signal.signal(signal.SIGINT, signal.SIG_IGN)',
    "print('deaf', flush=True)",
    'time.sleep(600)',
  ].join('\n') + '\n');
  const timeout = (seconds) => fetch(URL + 'api/options', {
    method: 'POST', body: JSON.stringify({ kestrel: { stopTimeoutSeconds: seconds } }) });
  assert.equal((await timeout(120)).status, 200);
  await page.reload();
  const countdown = page.locator('#stopping-kestrel .force-in');
  try {
    assert.equal(await clickAndReadToast('Kestrel ▶'), 'Kestrel started');
    await until('RUNNING', async () => (await badge('status-kestrel')) === 'RUNNING');
    assert.equal(await page.locator('#stopping-kestrel').isVisible(), false);
    assert.equal(await clickAndReadToast('Kestrel ⬛'), 'Kestrel stopped');
    await until('STOPPING', async () => (await badge('status-kestrel')) === 'STOPPING');
    await until('the countdown', async () => countdown.isVisible());
    const seconds = async () =>
      Number(/^Dihentikan paksa dalam (\d+) detik$/.exec(await countdown.textContent())[1]);
    const first = await seconds();
    assert.ok(first > 100 && first <= 120, String(first));
    // Counted down in the page, a second at a time.
    await until('a second less', async () => (await seconds()) === first - 1, 5000);
    assert.equal(await clickAndReadToast('Paksa berhenti Kestrel'),
                 '⏹️ Kestrel dihentikan paksa atas permintaan');
    await until('STOPPED', async () => (await badge('status-kestrel')) === 'STOPPED', 8000);
    assert.equal(await page.locator('#stopping-kestrel').isVisible(), false);
  } finally {
    await api('stop?bot=kestrel&force=1');
    await timeout(10);
  }
});

test('Restart stops the bot and starts it again once it has ended; a busy button ignores a second click', async () => {
  fs.writeFileSync(path.join(dir, 'kestrel.py'), 'import time\ntime.sleep(600)\n');
  await page.reload();
  assert.equal(await clickAndReadToast('Kestrel ▶'), 'Kestrel started');
  await until('RUNNING', async () => (await badge('status-kestrel')) === 'RUNNING');
  const pid = async () => (await (await fetch(URL + 'api/bots')).json()).kestrel.pid;
  const first = await pid();
  const toast = await clickAndReadToast('Restart Kestrel');
  assert.match(toast, /^Kestrel stopped \| Kestrel (started|sedang berhenti; dijalankan setelah berhenti)$/);
  await until('a new run', async () => {
    const now = await pid();
    return now !== null && now !== first;
  }, 15000);
  await until('RUNNING again', async () => (await badge('status-kestrel')) === 'RUNNING');

  // Start All waits 2 s for its reply: a second click meanwhile sends nothing.
  const asked = [];
  const note = (request) => { if (request.url().includes('/api/start?bot=all')) asked.push(request); };
  page.on('request', note);
  try {
    const button = page.getByRole('button', { name: '▶ Start All', exact: true });
    await recordToasts();
    await button.click();
    await until('busy', async () => (await button.getAttribute('aria-busy')) === 'true');
    await button.click({ force: true });
    await until('the reply', async () => (await page.evaluate(() => window.toastsSeen)).length >= 2);
    await until('not busy', async () => (await button.getAttribute('aria-busy')) === null);
    assert.equal(asked.length, 1);
  } finally {
    page.off('request', note);
  }
  await api('stop?bot=all');
});

// Every control that a finger taps on the page, visible, with its size: a
// checkbox is tapped through its label.
async function smallControls() {
  return page.evaluate(() => {
    const small = [];
    for (const element of document.querySelectorAll('button, input, select, summary, label.option')) {
      if (element.matches('label.option input[type="checkbox"]')) continue;
      const box = element.getBoundingClientRect();
      if (box.width === 0 || getComputedStyle(element).visibility === 'hidden') continue;
      if (box.width < 40 || box.height < 40) {
        small.push(`${element.id || element.textContent.trim().slice(0, 20)} ` +
                   `${Math.round(box.width)}x${Math.round(box.height)}`);
      }
    }
    return small;
  });
}

test('a phone: no horizontal scroll at 360 and 390 px, and nothing to tap smaller than 40 px', async () => {
  try {
    for (const [width, height] of [[360, 740], [390, 844]]) {
      await page.setViewportSize({ width, height });
      await page.reload();
      await until('the form', async () => (await page.locator('#settings-form input').count()) === 10);
      await until('the options', async () =>
        !(await page.locator('#option-kestrel-autoRestart').isDisabled()));
      const widths = await page.evaluate(() =>
        [document.documentElement.scrollWidth, window.innerWidth]);
      assert.deepEqual(widths, [width, width], `at ${width} px`);
      assert.deepEqual(await smallControls(), [], `at ${width} px`);
      // The tiles stack.
      const [kestrel, osprey] = await page.locator('.status-item').evaluateAll(
        (items) => items.map((item) => item.getBoundingClientRect().top));
      assert.ok(osprey > kestrel, 'Osprey\'s tile under Kestrel\'s');
    }
    // A laptop's screen shows the tiles and both logs' tops at once.
    await page.setViewportSize({ width: 1366, height: 768 });
    await page.reload();
    const bottoms = await page.evaluate(() =>
      ['.status-grid', '#log-kestrel', '#log-osprey'].map((selector) => {
        const box = document.querySelector(selector).getBoundingClientRect();
        return selector === '.status-grid' ? box.bottom : box.top;
      }));
    for (const y of bottoms) assert.ok(y < 768, `${y} within the window`);
  } finally {
    await page.setViewportSize({ width: 1280, height: 900 });
  }
});

test('a font host that never answers holds nothing up', async () => {
  // Accepts, and never says a word.
  const held = [];
  const silent = net.createServer((socket) => held.push(socket));
  await new Promise((resolve) => silent.listen(0, '127.0.0.1', resolve));
  const own = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrel-chromium-'));
  const browser = await chromium.launchPersistentContext(own, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run',
           `--host-resolver-rules=MAP fonts.googleapis.com 127.0.0.1:${silent.address().port}, ` +
           'MAP fonts.gstatic.com 127.0.0.1:' + silent.address().port],
  });
  try {
    const other = browser.pages()[0] || await browser.newPage();
    await other.goto(URL, { waitUntil: 'commit' });
    await until('the page drawn', async () =>
      (await other.locator('#settings-form input').count()) === 10 &&
      (await other.locator('#status-kestrel').textContent()) === 'STOPPED');
    // The font host was asked and holds its answer back all the while.
    await until('the font host asked', async () => held.length > 0);
    assert.equal(await other.evaluate(() => document.readyState !== 'loading'), true);
    const lines = await other.locator('#log-kestrel .log-entry').count();
    assert.ok(lines > 0, 'the log drawn');
    assert.equal(await other.getByRole('button', { name: '▶ Start All', exact: true }).isEnabled(),
                 true);
  } finally {
    await browser.close();
    for (const socket of held) socket.destroy();
    silent.close();
    fs.rmSync(own, { recursive: true, force: true });
  }
});

test('the launcher gone: a banner, grey "?" badges and disabled buttons, until it answers again', async () => {
  await page.reload();
  await until('the status', async () => (await badge('status-kestrel')) === 'STOPPED');
  const banner = page.locator('#gone-banner');
  const startAll = page.getByRole('button', { name: '▶ Start All', exact: true });
  assert.equal(await banner.isVisible(), false);
  await stopLauncher();
  const stoppedAt = Date.now();
  await until('the banner', async () => banner.isVisible(), 10000);
  assert.ok(Date.now() - stoppedAt < 6000, 'shown within 6 s');
  assert.equal(await banner.textContent(), '⚠️ Launcher tidak terhubung — dicoba lagi…');
  assert.deepEqual([await badge('status-kestrel'), await badge('status-osprey')], ['?', '?']);
  assert.equal(await page.locator('#status-kestrel').getAttribute('class'), 'badge unknown');
  assert.equal(await startAll.isDisabled(), true);
  await startLauncher();
  await until('the banner gone', async () => !(await banner.isVisible()), 10000);
  await until('the badges back', async () => (await badge('status-kestrel')) === 'STOPPED');
  assert.equal(await startAll.isDisabled(), false);
});
