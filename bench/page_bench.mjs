// The page under a flooding bot, in Chromium: Osprey prints RATE lines a
// second while Kestrel prints its clock every 50 ms, for SECONDS, with the
// page open. Measures how late Kestrel's lines are drawn (from the moment
// the bot printed them to the moment they are in the page), how long a click
// takes to reach the launcher, and the longest task of the page's main
// thread. With BASELINE_LAUNCHER set, the same for that build's page, first,
// in the same run. Prints one table row per build and rate.
//
// Usage: LAUNCHER=... [BASELINE_LAUNCHER=...] [KESTREL_PORT=...] node bench/page_bench.mjs
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

// playwright-core as the browser tests install it.
const require = createRequire(path.join(path.dirname(fileURLToPath(import.meta.url)),
                                        '../tests/browser/package.json'));
const { chromium } = require('playwright-core');

const PORT = Number(process.env.KESTREL_PORT || 8080);
const URL = `http://localhost:${PORT}/`;
const SECONDS = Number(process.env.BENCH_SECONDS || 30);
const RATES = (process.env.BENCH_RATES || '5000,20000').split(',').map(Number);
const PYTHON = fs.realpathSync(process.env.TEST_PYTHON || '/usr/bin/python3');
// A click waited for longer than this is counted as lost.
const CLICK_LIMIT_MS = 60000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function portOpen() {
  return new Promise((resolve) => {
    const socket = net.connect(PORT, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

async function until(what, predicate, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (await predicate()) return;
    await sleep(50);
  }
  throw new Error('timed out waiting for ' + what);
}

// The processes of session `sid` that have not ended: the launcher, started
// detached, leads it, and each bot it starts leads a group of its own in it.
function sessionProcesses(sid) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[3]) === sid && !'ZX'.includes(fields[0])) found.push(Number(entry));
    } catch (e) {
      // Ended meanwhile.
    }
  }
  return found;
}

async function endSession(sid) {
  try { process.kill(-sid, 'SIGKILL'); } catch (e) { /* already gone */ }
  await until('the session to end', async () => {
    for (const pid of sessionProcesses(sid)) {
      try { process.kill(pid, 'SIGKILL'); } catch (e) { /* ended meanwhile */ }
    }
    return sessionProcesses(sid).length === 0;
  });
}

const FLOODER = (rate) => `import sys, time
n = 0
begun = time.monotonic()
while True:
    due = int((time.monotonic() - begun) * ${rate})
    if due > n:
        sys.stdout.write(''.join('flood %d\\n' % i for i in range(n, due)))
        sys.stdout.flush()
        n = due
    time.sleep(0.001)
`;
const CLOCK = `import time
while True:
    print('T=%d' % time.time_ns(), flush=True)
    time.sleep(0.05)
`;

function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}

function summary(values) {
  const sorted = values.slice().sort((a, b) => a - b);
  return { p50: percentile(sorted, 0.5), p99: percentile(sorted, 0.99), max: sorted.at(-1),
           count: sorted.length };
}

async function measure(launcherPath, rate) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrel-page-bench-'));
  const bin = path.join(dir, '.bin');
  fs.mkdirSync(bin);
  fs.symlinkSync(PYTHON, path.join(bin, 'python'));
  fs.writeFileSync(path.join(dir, 'kestrel.py'), CLOCK);
  fs.writeFileSync(path.join(dir, 'telegram_osprey.py'), FLOODER(rate));
  if (await portOpen()) throw new Error(`port ${PORT} is taken`);
  const launcher = spawn(launcherPath, [], { cwd: dir, stdio: 'ignore', detached: true,
                                             env: { ...process.env, PATH: bin } });
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrel-page-bench-chromium-'));
  let context;
  try {
    await until('the launcher', portOpen);
    context = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium', headless: true, viewport: { width: 1366, height: 768 },
      args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
    });
    const page = context.pages()[0] || await context.newPage();
    await page.addInitScript(() => {
      window.benchLines = [];
      window.benchLongest = 0;
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) {
          window.benchLongest = Math.max(window.benchLongest, entry.duration);
        }
      }).observe({ entryTypes: ['longtask'] });
      document.addEventListener('DOMContentLoaded', () => {
        new MutationObserver((records) => {
          const now = Date.now();
          for (const record of records) {
            for (const node of record.addedNodes) {
              const match = /T=(\d+)/.exec(node.textContent || '');
              if (match) window.benchLines.push(now - Number(match[1].slice(0, -6)));
            }
          }
        }).observe(document.getElementById('log-kestrel'), { childList: true });
      });
    });
    await page.goto(URL);
    await until('the page', async () => (await page.locator('#log-kestrel > *').count()) > 0);
    // Where to click, while the page still answers.
    const box = await page.locator('button[data-url="/api/start?bot=kestrel"]').boundingBox();
    const call = async (target) => (await (await fetch(URL + 'api/' + target)).json()).message;
    await call('start?bot=kestrel');
    await call('start?bot=osprey');
    await until('Kestrel\'s lines in the page', async () =>
      (await page.evaluate(() => window.benchLines.length)) > 0, 60000);
    // From here on: lines, clicks and tasks.
    await page.evaluate(() => { window.benchLines = []; window.benchLongest = 0; });
    const clicks = [];
    let lost = 0;
    const end = Date.now() + SECONDS * 1000;
    while (Date.now() < end) {
      const clicked = Date.now();
      const reached = page.waitForRequest((r) => r.url().endsWith('/api/start?bot=kestrel'),
                                          { timeout: CLICK_LIMIT_MS });
      page.mouse.click(box.x + box.width / 2, box.y + box.height / 2).catch(() => {});
      try {
        await reached;
        clicks.push(Date.now() - clicked);
      } catch (e) {
        lost++;
      }
      await sleep(1000);
    }
    // The flood ends; the lines drawn until the page has caught up count.
    await call('stop?bot=osprey');
    const lines = await page.evaluate(() => window.benchLines).catch(() => []);
    const longest = await page.evaluate(() => window.benchLongest).catch(() => NaN);
    return { lines: summary(lines), clicks: summary(clicks), lost, longest };
  } finally {
    if (context) await context.close().catch(() => {});
    await endSession(launcher.pid);
    await until('the port to close', async () => !(await portOpen()));
    fs.rmSync(dir, { recursive: true, force: true });
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

const ms = (value) => (Number.isFinite(value) ? Math.round(value) + ' ms' : '-');

const builds = [];
if (process.env.BASELINE_LAUNCHER) builds.push(['baseline', process.env.BASELINE_LAUNCHER]);
builds.push(['this build', process.env.LAUNCHER]);
const rows = [];
for (const rate of RATES) {
  for (const [name, launcherPath] of builds) {
    console.log(`${name}, ${rate} lines/s ...`);
    const r = await measure(launcherPath, rate);
    const ok = r.lines.p99 <= 250 && r.clicks.p99 <= 100 && r.lost === 0 && r.longest <= 50;
    rows.push([name, `Page, ${rate} lines/s`,
               `line drawn p50 ${ms(r.lines.p50)}, p99 ${ms(r.lines.p99)}, max ${ms(r.lines.max)} ` +
               `(${r.lines.count} lines); click p50 ${ms(r.clicks.p50)}, p99 ${ms(r.clicks.p99)}, ` +
               `max ${ms(r.clicks.max)} (${r.clicks.count} clicks, ${r.lost} lost); ` +
               // Chromium reports only the tasks longer than 50 ms.
               (r.longest > 0 ? `longest task ${ms(r.longest)}` : 'no task over 50 ms'),
               'lines p99 <= 250 ms, clicks p99 <= 100 ms, no task > 50 ms', ok ? 'yes' : 'NO']);
    console.log('  ' + rows.at(-1).join(' | '));
  }
}
console.log(`\nMeasured ${new Date().toISOString().slice(0, 10)} on ${os.hostname()} ` +
            `(${os.cpus().length} cores), ${SECONDS} s each`);
console.log('| Build | Figure | Measured | Target | Met |\n|---|---|---|---|---|');
for (const row of rows) console.log('| ' + row.join(' | ') + ' |');
