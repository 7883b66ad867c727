// Takes the README's picture of the dashboard as a user sees it: the launcher
// on a copy of the demo bots, both running, with their own lines and the
// options the README describes. Not a test: run it by hand after a change to
// the page,
//
//   LAUNCHER=build/kestrel-launcher node tests/browser/readme_screenshot.mjs
//
// which writes docs/dashboard.png. The heading's emoji needs an emoji font
// (Debian's fonts-noto-color-emoji, which scripts/setup.sh installs).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const launcherPath = path.resolve(process.env.LAUNCHER || path.join(root, 'build/kestrel-launcher'));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrel-screenshot-'));
for (const name of ['kestrel.py', 'telegram_osprey.py']) {
  fs.copyFileSync(path.join(root, 'examples/demo', name), path.join(dir, name));
}
fs.writeFileSync(path.join(dir, 'kestrel-launcher.ini'),
  '[kestrel]\nauto_restart=true\nauto_start=true\n[osprey]\nauto_restart=true\nauto_start=true\n');
const launcher = spawn(launcherPath, [], { cwd: dir, stdio: 'ignore', detached: true });
try {
  await sleep(1500);
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true,
                                          args: ['--no-sandbox', '--disable-gpu'] });
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.goto('http://localhost:8080/');
  // Both bots started with the launcher, and have printed for a while.
  await sleep(12000);
  await page.screenshot({ path: path.join(root, 'docs/dashboard.png'), fullPage: true });
  await browser.close();
} finally {
  process.kill(-launcher.pid, 'SIGKILL');
  fs.rmSync(dir, { recursive: true, force: true });
}
