// What the browser tests share: one headless Chromium per file, a root process served to a page
// of its own, an X display of a test's own, and waiting for a condition.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const repository = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');

// Headless Chromium launched before the file's tests and closed after them, with `extraArgs`
// besides the usual ones; the returned function gives the browser.
export function useBrowser(extraArgs = []) {
  let browser;
  before(async () => {
    const args = ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-first-run', ...extraArgs];
    if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
    browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args });
  });
  after(async () => {
    await browser?.close();
  });
  return () => browser;
}

// Starts a root process that prints the address it serves on a line starting with "http";
// every other line it prints is kept in `lines`. Its standard input closes when the test ends.
export async function startRoot(t, binary, args = [], env = process.env) {
  const proc = spawn(binary, args, { stdio: ['pipe', 'pipe', 'inherit'], env });
  const lines = [];
  let buffered = '';
  const url = await new Promise((resolve, reject) => {
    proc.once('error', reject);
    proc.once('exit', (code) => reject(new Error(`${binary} ended with ${code} before serving`)));
    proc.stdout.on('data', (d) => {
      buffered += String(d);
      let nl;
      while ((nl = buffered.indexOf('\n')) >= 0) {
        const line = buffered.slice(0, nl);
        buffered = buffered.slice(nl + 1);
        if (line.startsWith('http')) resolve(line);
        else lines.push(line);
      }
    });
  });
  t.after(() => proc.stdin.end());
  return { proc, url, lines };
}

// A page of a context of its own on a root process; script errors in the page fail the test.
export async function openPage(t, browser, { binary, args = [], env = process.env, context = {}, waitFor }) {
  const root = await startRoot(t, binary, args, env);
  const ctx = await browser.newContext(context);
  // Waits for the page are conditions; their limit is for a machine whose cores are all busy.
  ctx.setDefaultTimeout(60000);
  const page = await ctx.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  t.after(async () => {
    await ctx.close();
    assert.deepEqual(errors, [], 'no script errors in the page');
  });
  await page.goto(root.url);
  if (waitFor) await page.waitForSelector(waitFor);
  return { page, lines: root.lines, proc: root.proc };
}

// An X display of the test's own.
export async function xDisplay(t) {
  const xvfb = spawn('Xvfb', ['-displayfd', '1', '-noreset', '-nolisten', 'tcp'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const number = await new Promise((resolve, reject) => {
    xvfb.once('error', reject);
    xvfb.stdout.once('data', (d) => resolve(String(d).trim()));
  });
  t.after(() => xvfb.kill());
  return `:${number}`;
}

// What another program pasting from the display's clipboard gets: "text:" and the text.
export function readClipboard(display) {
  const script = path.join(repository, 'platform', 'tests', 'data', 'read_clipboard.py');
  return spawnSync('/usr/bin/python3', [script], { env: { ...process.env, DISPLAY: display, GDK_BACKEND: 'x11' },
    encoding: 'utf8' }).stdout;
}

// Waits until `check` gives a truthy value, and returns that value. The limit is the time
// waited, generous enough for a machine whose cores are all busy.
export async function eventually(check, what, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const last = await check();
    if (last) return last;
    if (Date.now() >= end) assert.fail(`never: ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// The shared library names an item's file by the FNV-1a hash of its id.
export function itemFileName(id) {
  let hash = 0xcbf29ce484222325n;
  for (const byte of Buffer.from(id, 'utf8')) {
    hash ^= BigInt(byte);
    hash = (hash * 0x100000001b3n) & 0xffffffffffffffffn;
  }
  return `${hash.toString(16).padStart(16, '0')}.json`;
}
