// The file picker in headless Chromium through the WebSocket host, on a library folder of real
// item files: a file chosen on the disk through the file input and the scripted chooser becomes a
// library item where it lies and goes back to the application; a library file is picked by its
// row; Escape dismisses the picker.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { useBrowser, openPage, eventually, itemFileName } from '../../../../../ui/tests/browser/harness.mjs';

const rootBinary = process.env.PICKER_TEST_ROOT;
const browser = useBrowser();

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
  const { page, lines } = await openPage(t, browser(), { binary: rootBinary, args: ['--ws'], env,
    context: { colorScheme: 'dark', viewport: { width: 1000, height: 760 } }, waitFor: '.kit-pick-window' });
  return { page, lines };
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

// Where the characters of the foot's text land on the screen: the span runs right to left so
// that a long path loses its start, but the text itself reads left to right, full stop and
// slashes in their places.
const footLayout = (page) => page.$eval('.kit-pick-path', (span) => {
  const walker = document.createTreeWalker(span, NodeFilter.SHOW_TEXT);
  const text = walker.nextNode();
  const box = (at) => {
    const range = document.createRange();
    range.setStart(text, at);
    range.setEnd(text, at + 1);
    return range.getBoundingClientRect();
  };
  const first = box(0);
  const last = box(text.data.length - 1);
  const own = span.getBoundingClientRect();
  return { text: text.data, inOrder: first.left < last.left, startCut: first.left < own.left - 1,
    endShown: last.right <= own.right + 1 && last.left >= own.left };
});

test('the foot reads in its own direction and a long path is cut at its start', async (t) => {
  const root = tempLibrary(t);
  const deep = path.join(root, 'media', 'a folder whose name goes on and on'.repeat(4));
  fs.mkdirSync(deep);
  const file = path.join(deep, 'song.mp3');
  fs.writeFileSync(file, Buffer.alloc(64));
  fs.writeFileSync(path.join(root, 'library', itemFileName('song-2')), JSON.stringify({ id: 'song-2', app: 'fernwick',
    kind: 'audio', title: 'Deep song', status: 'ready', files: [{ path: file, role: 'audio' }], date: '2025-03-01',
    updated: 1_700_000_000 }, null, 2));
  const { page } = await open(t, root);
  assert.deepEqual(await footLayout(page),
    { text: 'Files stay where each app keeps them.', inOrder: true, startCut: false, endShown: true });
  await page.hover('.kit-pick-row');
  await eventually(async () => (await footLayout(page)).text === file, 'the hovered path');
  assert.deepEqual(await footLayout(page), { text: file, inOrder: true, startCut: true, endShown: true });
});
