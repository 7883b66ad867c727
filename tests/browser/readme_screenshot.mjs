// Takes the README's picture of the dashboard as a user sees it: the launcher
// on a copy of the demo bots, both running, with their own lines, the
// options the README describes, and under each log a chart of a day of it.
// A day of the chart is 1440 minutes of the usage history; with each minute
// a second long (KESTREL_USAGE_MINUTE_SECONDS=1) that is 24 minutes of
// running. Osprey is stopped for a while in the middle, and started again,
// so that the day has its events; at the end it crashes (a copy of it that
// exits with status 1, its auto-restart off), so that its tile shows a crash
// beside Kestrel running. Not a test: run it by hand after a change to the
// page,
//
//   LAUNCHER=build/kestrel-launcher node tests/browser/readme_screenshot.mjs
//
// which writes docs/dashboard.png (USAGE_MINUTES=60 makes a quick try of an
// hour; KESTREL_PORT another port than 8080). The emoji need an emoji font (Debian's fonts-noto-color-emoji,
// which scripts/setup.sh installs).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const launcherPath = path.resolve(process.env.LAUNCHER || path.join(root, 'build/kestrel-launcher'));
const minutes = Number(process.env.USAGE_MINUTES || 1440);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const url = `http://localhost:${process.env.KESTREL_PORT || 8080}/`;
const api = async (target, init) => (await fetch(url + 'api/' + target, init)).json();

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrel-screenshot-'));
for (const name of ['kestrel.py', 'telegram_osprey.py']) {
  fs.copyFileSync(path.join(root, 'examples/demo', name), path.join(dir, name));
}
fs.writeFileSync(path.join(dir, 'kestrel-launcher.ini'),
  '[kestrel]\nauto_restart=true\nauto_start=true\nsilence_minutes=30\n' +
  '[osprey]\nauto_restart=true\nauto_start=true\n');
const launcher = spawn(launcherPath, [], {
  cwd: dir, stdio: 'ignore', detached: true,
  env: { ...process.env, KESTREL_USAGE_MINUTE_SECONDS: '1' },
});
try {
  // A day, with Osprey stopped from 40% of it to 45%.
  await sleep(minutes * 0.4 * 1000);
  await api('stop?bot=osprey');
  await sleep(minutes * 0.05 * 1000);
  await api('start?bot=osprey');
  await sleep((minutes * 0.55 + 5) * 1000);
  await api('options', { method: 'POST', body: JSON.stringify({ osprey: { autoRestart: false } }) });
  fs.writeFileSync(path.join(dir, 'telegram_osprey.py'),
                   "import sys\nprint('❌ Sesi Telegram kedaluwarsa')\nsys.exit(1)\n");
  await api('stop?bot=osprey');
  await sleep(1000);
  await api('start?bot=osprey');
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true,
                                          args: ['--no-sandbox', '--disable-gpu'] });
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  // The charts open under their logs.
  await page.addInitScript(() => localStorage.setItem('kestrel-charts', 'open'));
  await page.goto(url);
  // The lines stream in and the charts are drawn.
  await sleep(6000);
  await page.screenshot({ path: path.join(root, 'docs/dashboard.png'), fullPage: true });
  await browser.close();
} finally {
  process.kill(-launcher.pid, 'SIGKILL');
  fs.rmSync(dir, { recursive: true, force: true });
}
