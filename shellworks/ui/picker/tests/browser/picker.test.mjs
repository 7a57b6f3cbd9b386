// The file picker in headless Chromium through the WebSocket host, on a library folder of real
// item files: a file chosen on the disk through the file input and the scripted chooser becomes a
// library item where it lies and goes back to the application; a library file is picked by its
// row; Escape dismisses the picker.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const rootBinary = process.env.PICKER_TEST_ROOT;
let browser;

before(async () => {
  const args = ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--no-first-run'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args });
});

after(async () => {
  await browser?.close();
});

// The library names an item's file by the FNV-1a hash of its id.
function itemFileName(id) {
  let hash = 0xcbf29ce484222325n;
  for (const byte of Buffer.from(id, 'utf8')) {
    hash ^= BigInt(byte);
    hash = (hash * 0x100000001b3n) & 0xffffffffffffffffn;
  }
  return `${hash.toString(16).padStart(16, '0')}.json`;
}

function tempLibrary(t) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'file-picker-'));
  for (const d of ['home', 'library', 'media', 'disk']) fs.mkdirSync(path.join(root, d));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  return root;
}

function addSong(root, id, title, name) {
  const file = path.join(root, 'media', name);
  fs.writeFileSync(file, Buffer.alloc(64));
  const item = { id, app: 'fernwick', kind: 'audio', title, status: 'ready', files: [{ path: file, role: 'audio' }],
    date: '2025-03-01', updated: 1_700_000_000 };
  fs.writeFileSync(path.join(root, 'library', itemFileName(id)), JSON.stringify(item, null, 2));
  return file;
}

const libraryItems = (root) => fs.readdirSync(path.join(root, 'library')).filter((n) => n.endsWith('.json'))
  .map((n) => JSON.parse(fs.readFileSync(path.join(root, 'library', n), 'utf8')));

async function open(t, root) {
  const env = {
    ...process.env,
    HOME: path.join(root, 'home'),
    QUORVANE_LIBRARY: path.join(root, 'library'),
    PICKER_TEST_CHOOSE: path.join(root, 'choose.txt'),
  };
  delete env.DISPLAY;
  delete env.DBUS_SESSION_BUS_ADDRESS;
  const proc = spawn(rootBinary, ['--ws'], { stdio: ['pipe', 'pipe', 'inherit'], env });
  const lines = [];
  let buffered = '';
  const url = await new Promise((resolve, reject) => {
    proc.once('error', reject);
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
  const context = await browser.newContext({ colorScheme: 'dark', viewport: { width: 1000, height: 760 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  t.after(async () => {
    await context.close();
    proc.stdin.end();
    assert.deepEqual(errors, [], 'no script errors in the page');
  });
  await page.goto(url);
  await page.waitForSelector('.kit-pick-window');
  return { page, lines };
}

async function eventually(check, what) {
  for (let i = 0; i < 200; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 25));
  }
  assert.fail(`never: ${what}`);
}

const titles = (page) => page.$$eval('.kit-pick-title', (els) => els.map((e) => e.textContent));

test('a file chosen on the disk joins the library where it lies and goes back to the application', async (t) => {
  const root = tempLibrary(t);
  addSong(root, 'song-1', 'Morning theme', 'morning.mp3');
  const { page, lines } = await open(t, root);
  assert.deepEqual(await titles(page), ['Morning theme']);

  const chosen = path.join(root, 'disk', 'Evening Groove.m4a');
  fs.writeFileSync(chosen, Buffer.alloc(128));
  fs.writeFileSync(path.join(root, 'choose.txt'), `${chosen}\n`);
  await page.click('.kit-pick-disk');
  await eventually(() => lines.includes(`pick ${chosen}`), 'the chosen file handed back');
  assert.deepEqual(lines, ['choose multiple=0 accept=.mp3,.m4a,.wav,.aac,.flac', `pick ${chosen}`]);

  // The file stays where it is, and the library holds it as an item of its own.
  assert.ok(fs.existsSync(chosen));
  const added = libraryItems(root).filter((item) => item.files.some((f) => f.path === chosen));
  assert.equal(added.length, 1);
  assert.equal(added[0].kind, 'audio');
  await eventually(async () => (await titles(page)).length === 2, 'the new item offered');
  assert.equal(await page.$('.kit-lib-error'), null);

  // A cancelled chooser hands back nothing.
  fs.writeFileSync(path.join(root, 'choose.txt'), '');
  await page.click('.kit-pick-disk');
  await eventually(() => lines.length === 3, 'the second chooser');
  await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual(lines.slice(2), ['choose multiple=0 accept=.mp3,.m4a,.wav,.aac,.flac']);
});

test('a row picks its library file, the foot shows the hovered path, and Escape dismisses', async (t) => {
  const root = tempLibrary(t);
  const song = addSong(root, 'song-1', 'Morning theme', 'morning.mp3');
  const { page, lines } = await open(t, root);
  assert.equal(await page.textContent('.kit-pick-path'), 'Files stay where each app keeps them.');
  await page.hover('.kit-pick-row');
  await eventually(async () => (await page.textContent('.kit-pick-path')) === song, 'the hovered path');
  await page.click('.kit-pick-row');
  await eventually(() => lines.includes(`pick ${song}`), 'the row picked');
  await page.focus('.kit-lib-search');
  await page.keyboard.press('Escape');
  await eventually(() => lines.includes('cancel'), 'Escape');
});
