// The library page and the pipeline calendar in headless Chromium through the WebSocket host,
// each test with a root process of its own on a library folder of real item files: filters and
// search, the calendar's drag and drop with the real pointer rewriting an item's file, and the
// stylesheet's looks as the browser computes them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const rootBinary = process.env.LIBRARY_TEST_ROOT;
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
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'library-views-'));
  for (const d of ['home', 'library', 'media', 'bin']) fs.mkdirSync(path.join(root, d));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  return root;
}

// One item file, with a real media file behind each of its files.
function addItem(root, item) {
  const files = (item.files ?? []).map(([name, role]) => {
    const file = path.join(root, 'media', name);
    fs.writeFileSync(file, Buffer.alloc(64));
    return { path: file, role };
  });
  const full = { app: 'library', kind: 'video', status: 'ready', updated: 1_700_000_000, ...item, files };
  fs.writeFileSync(path.join(root, 'library', itemFileName(item.id)), JSON.stringify(full, null, 2));
  return full;
}

const readItem = (root, id) => JSON.parse(fs.readFileSync(path.join(root, 'library', itemFileName(id)), 'utf8'));

// This month's day as the library writes it, so the calendar shows it on its first page.
function thisMonth(day) {
  const now = new Date();
  const pad = (n) => String(n).padStart(2, '0');
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(day)}`;
}

async function open(t, root, mode) {
  const env = {
    ...process.env,
    HOME: path.join(root, 'home'),
    QUORVANE_LIBRARY: path.join(root, 'library'),
    PATH: `${path.join(root, 'bin')}:${process.env.PATH}`,
  };
  delete env.DISPLAY;
  delete env.DBUS_SESSION_BUS_ADDRESS;
  const proc = spawn(rootBinary, ['--ws', mode], { stdio: ['pipe', 'pipe', 'inherit'], env });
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
  const context = await browser.newContext({ colorScheme: 'dark', viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  t.after(async () => {
    await context.close();
    proc.stdin.end();
    assert.deepEqual(errors, [], 'no script errors in the page');
  });
  await page.goto(url);
  await page.waitForSelector(mode === 'calendar' ? '.kit-cal-grid' : '.kit-library');
  return { page, lines };
}

async function eventually(check, what) {
  for (let i = 0; i < 200; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 25));
  }
  assert.fail(`never: ${what}`);
}

const shownTitles = (page) => page.$$eval('.kit-lib-row .kit-lib-name', (els) => els.map((e) => e.textContent));
const count = (page) => page.textContent('.kit-lib-count');
const style = (page, selector, property) =>
  page.$eval(selector, (e, p) => getComputedStyle(e).getPropertyValue(p), property);

function sampleLibrary(root) {
  addItem(root, { id: 'take-1', app: 'vesperlark', title: 'Launch walkthrough', date: '2025-03-14T09:30',
    tags: ['launch'], open: path.join(root, 'media'), files: [['walkthrough.mp4', 'video']] });
  addItem(root, { id: 'rec-1', app: 'fernwick', kind: 'audio', status: 'polishing', title: 'Podcast intro',
    date: '2025-03-12', files: [['intro.m4a', 'audio']] });
  addItem(root, { id: 'pic-1', kind: 'image', title: 'Cover picture', date: '2025-03-10',
    files: [['cover.png', 'image']] });
  addItem(root, { id: 'post-1', app: 'harborline', kind: 'blog', status: 'posted', title: 'Release notes',
    date: '2025-03-09' });
  addItem(root, { id: 'idea-1', app: 'harborline', kind: 'social', status: 'planned', title: 'Teaser thread',
    date: '2025-03-20',
    notes: 'one\ntwo\nthree\nfour\nfive\nsix' });
}

test('the page narrows the list by kind, status and search, and counts what it shows', async (t) => {
  const root = tempLibrary(t);
  sampleLibrary(root);
  const { page } = await open(t, root, 'library');

  // Media: every picture, recording and idea, but not the published post.
  assert.deepEqual(await shownTitles(page), ['Teaser thread', 'Launch walkthrough', 'Podcast intro', 'Cover picture']);
  assert.equal(await count(page), '4 of 5');

  const cases = [
    { filter: 'all', titles: ['Teaser thread', 'Launch walkthrough', 'Podcast intro', 'Cover picture', 'Release notes'] },
    { filter: 'Blog', titles: ['Release notes'] },
    { filter: 'Audio', titles: ['Podcast intro'] },
    { filter: 'Image', titles: ['Cover picture'] },
  ];
  for (const c of cases) {
    await page.selectOption('.kit-lib-bar .kit-lib-select', c.filter);
    await eventually(async () => JSON.stringify(await shownTitles(page)) === JSON.stringify(c.titles), c.filter);
    assert.equal(await count(page), `${c.titles.length} of 5`, c.filter);
  }

  await page.selectOption('.kit-lib-bar .kit-lib-select', 'all');
  await page.click('.kit-lib-chips .kit-chip:has-text("Ready")');
  await eventually(async () => (await count(page)) === '2 of 5', 'the Ready chip');
  assert.deepEqual(await shownTitles(page), ['Launch walkthrough', 'Cover picture']);
  assert.match(await page.getAttribute('.kit-lib-chips .kit-chip:has-text("Ready")', 'class'), /kit-on/);
  // A second click on the chosen chip lets every status in again.
  await page.click('.kit-lib-chips .kit-chip:has-text("Ready")');
  await eventually(async () => (await count(page)) === '5 of 5', 'the chip let go');

  // A tag, a file name and nothing at all.
  for (const [query, titles] of [['launch', ['Launch walkthrough']], ['intro.m4a', ['Podcast intro']],
    ['nothing-like-it', []]]) {
    await page.fill('.kit-lib-search', query);
    await eventually(async () => JSON.stringify(await shownTitles(page)) === JSON.stringify(titles), query);
  }
  assert.equal(await page.textContent('p.kit-lib-empty'), 'Nothing matches.');
});

test('a take of this application opens through the handler; a file deleted since shows struck through', async (t) => {
  const root = tempLibrary(t);
  sampleLibrary(root);
  const { page, lines } = await open(t, root, 'library');
  await page.click('.kit-lib-name:has-text("Launch walkthrough")');
  await eventually(() => lines.includes(`open ${path.join(root, 'media')}`), 'the open handler');

  // Another application adds an item; the loader brings it, and the rows are drawn afresh.
  fs.rmSync(path.join(root, 'media', 'cover.png'));
  addItem(root, { id: 'pic-2', kind: 'image', title: 'Second picture', date: '2025-03-11' });
  await eventually(async () => (await count(page)) === '5 of 6', 'the loader sees the new item');
  const gone = '.kit-lib-file.kit-missing';
  assert.equal(await page.textContent(gone), 'Picture: cover.png');
  assert.equal(await style(page, gone, 'color'), 'rgb(229, 160, 80)');
  assert.equal(await style(page, gone, 'text-decoration-line'), 'line-through');
});

test('the stylesheet: fallback colours, status dots, clamped notes and the drop outline', async (t) => {
  const root = tempLibrary(t);
  sampleLibrary(root);
  const { page } = await open(t, root, 'library');
  await page.selectOption('.kit-lib-bar .kit-lib-select', 'all');

  // Without the application's properties the fallbacks show.
  assert.equal(await style(page, '.kit-lib-search', 'background-color'), 'rgb(26, 29, 36)');
  assert.equal(await style(page, '.kit-lib-search', 'border-top-color'), 'rgb(42, 47, 58)');
  assert.equal(await style(page, '.kit-library', 'color'), 'rgb(230, 232, 236)');
  assert.equal(await style(page, '.kit-lib-chips .kit-chip.kit-on', 'border-top-color'), 'rgb(110, 168, 254)');

  const dots = await page.$$eval('.kit-lib-chips .kit-dot', (els) =>
    els.map((e) => [e.className, getComputedStyle(e).backgroundColor, getComputedStyle(e).width,
      getComputedStyle(e).borderRadius]));
  assert.deepEqual(dots, [
    ['kit-dot kit-status-planned', 'rgb(95, 179, 179)', '8px', '50%'],
    ['kit-dot kit-status-recording', 'rgb(229, 83, 75)', '8px', '50%'],
    ['kit-dot kit-status-polishing', 'rgb(229, 160, 80)', '8px', '50%'],
    ['kit-dot kit-status-ready', 'rgb(87, 171, 90)', '8px', '50%'],
    ['kit-dot kit-status-queued', 'rgb(110, 168, 254)', '8px', '50%'],
    ['kit-dot kit-status-posted', 'rgb(176, 131, 240)', '8px', '50%'],
    ['kit-dot kit-status-published', 'rgb(138, 144, 156)', '8px', '50%'],
  ]);

  // Six lines of notes show as three.
  const notes = await page.$eval('.kit-lib-notes', (e) => {
    // The same element with exactly three lines, for the height that three lines take.
    const three = e.cloneNode(false);
    three.textContent = 'one\ntwo\nthree';
    e.after(three);
    const shown = { height: e.clientHeight, full: e.scrollHeight, three: three.clientHeight };
    three.remove();
    return shown;
  });
  assert.equal(notes.height, notes.three);
  assert.ok(notes.full > notes.height, 'the longer notes are cut off');

  // Files dragged over the page: a dashed accent outline 6 pixels inside, gone when they leave.
  assert.equal(await style(page, '.kit-library', 'outline-style'), 'none');
  const files = await page.evaluateHandle(() => {
    const data = new DataTransfer();
    data.items.add(new File(['x'], 'clip.mp4', { type: 'video/mp4' }));
    return data;
  });
  await page.dispatchEvent('.kit-library', 'dragover', { dataTransfer: files });
  await page.waitForSelector('.kit-library.kit-drop-over');
  assert.equal(await style(page, '.kit-library', 'outline-style'), 'dashed');
  assert.equal(await style(page, '.kit-library', 'outline-width'), '2px');
  assert.equal(await style(page, '.kit-library', 'outline-offset'), '-6px');
  assert.equal(await style(page, '.kit-library', 'outline-color'), 'rgb(110, 168, 254)');
  await page.dispatchEvent('.kit-library', 'dragleave', { dataTransfer: files });
  await page.waitForSelector('.kit-library:not(.kit-drop-over)');
});

const cell = (day) => `.kit-cal-day:not(.kit-cal-out):has(> .kit-cal-num:text-is("${day}"))`;
const card = (title) => `.kit-cal-item:has(.kit-cal-label:text-is("${title}"))`;

async function centre(page, selector) {
  const box = await page.locator(selector).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// Presses the card, travels to the day in steps with the real pointer, and lets go there.
async function dragTo(page, from, to, during) {
  const a = await centre(page, from);
  const b = await centre(page, to);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(a.x + 10, a.y + 6, { steps: 3 });
  await page.mouse.move(b.x, b.y, { steps: 12 });
  if (during) await during();
  await page.mouse.up();
}

test('dragging a card onto another day rewrites its date on disk and keeps its time of day', async (t) => {
  const root = tempLibrary(t);
  addItem(root, { id: 'timed', title: 'Timed video', date: `${thisMonth(5)}T09:00` });
  addItem(root, { id: 'all-day', kind: 'audio', title: 'All-day audio', date: thisMonth(6) });
  addItem(root, { id: 'post', app: 'harborline', kind: 'blog', status: 'queued', title: 'A post', date: thisMonth(7) });
  const { page, lines } = await open(t, root, 'calendar');
  await page.waitForSelector(`${cell(5)} ${card('Timed video')}`);
  assert.equal(await page.textContent(`${card('Timed video')} .kit-cal-time`), '09:00');

  await dragTo(page, card('Timed video'), cell(12), async () => {
    // Mid-drag: the card faded, the ghost under the pointer, the day it would land on ringed.
    await page.waitForSelector(`${cell(12)}.kit-cal-drop`);
    assert.equal(await style(page, card('Timed video'), 'opacity'), '0.45');
    assert.match(await page.getAttribute('.kit-cal-grid', 'class'), /kit-cal-dragging/);
    const ghost = await page.$eval('.kit-cal-ghost', (e) => {
      const s = getComputedStyle(e);
      return [s.position, s.width, s.pointerEvents, s.opacity, e.textContent];
    });
    assert.deepEqual(ghost, ['fixed', '180px', 'none', '0.92', 'Timed video']);
    assert.equal(await style(page, `${cell(12)}`, 'box-shadow'), 'rgb(110, 168, 254) 0px 0px 0px 2px inset');
  });
  await page.waitForSelector(`${cell(12)} ${card('Timed video')}`);
  assert.equal(readItem(root, 'timed').date, `${thisMonth(12)}T09:00`);
  assert.equal(await page.$('.kit-cal-ghost'), null);
  assert.equal(await page.$('.kit-cal-drop'), null);

  await dragTo(page, card('All-day audio'), cell(20));
  await page.waitForSelector(`${cell(20)} ${card('All-day audio')}`);
  assert.equal(readItem(root, 'all-day').date, thisMonth(20));

  // A post holds nothing and stays where Harborline put it.
  await dragTo(page, card('A post'), cell(21));
  assert.equal(readItem(root, 'post').date, thisMonth(7));
  assert.equal(await page.$('.kit-cal-held'), null);
  assert.deepEqual(lines, [], 'no item was opened by a drag');
});

test('a small wobble is a click, and a card dragged out of the grid stays on its day', async (t) => {
  const root = tempLibrary(t);
  addItem(root, { id: 'mine', app: 'vesperlark', title: 'My take', date: thisMonth(9), open: '/takes/one',
    files: [['one.mov', 'video']] });
  const before = fs.readFileSync(path.join(root, 'library', itemFileName('mine')), 'utf8');
  const { page, lines } = await open(t, root, 'calendar');

  const a = await centre(page, card('My take'));
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(a.x + 3, a.y + 1);
  await page.mouse.up();
  await eventually(() => lines.includes('open /takes/one'), 'the click opens the take');
  assert.equal(await page.$('.kit-cal-ghost'), null);

  // Out of the grid and let go there: nothing written, the card no longer faded.
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(a.x + 20, a.y + 20, { steps: 4 });
  await page.mouse.move(a.x, 5, { steps: 10 });
  await page.mouse.up();
  await page.waitForSelector('.kit-cal-grid:not(.kit-cal-dragging)');
  assert.equal(await page.$('.kit-cal-held'), null);
  assert.equal(fs.readFileSync(path.join(root, 'library', itemFileName('mine')), 'utf8'), before);
  assert.equal(lines.length, 1);
});

test('a calendar card is a flex row with its status border, and its pen shows only under the pointer', async (t) => {
  const root = tempLibrary(t);
  addItem(root, { id: 'v', title: 'Ready video', date: thisMonth(3) });
  const { page } = await open(t, root, 'calendar');
  const look = await page.$eval(card('Ready video'), (e) => {
    const s = getComputedStyle(e);
    return [s.display, s.borderLeftWidth, s.borderLeftStyle, s.borderLeftColor, s.cursor];
  });
  assert.deepEqual(look, ['flex', '3px', 'solid', 'rgb(87, 171, 90)', 'grab']);
  const pen = `${card('Ready video')} .kit-cal-pen`;
  assert.equal(await style(page, pen, 'visibility'), 'hidden');
  await page.hover(card('Ready video'));
  assert.equal(await style(page, pen, 'visibility'), 'visible');
  assert.equal(await style(page, `${card('Ready video')} .kit-cal-label`, 'pointer-events'), 'none');
  assert.equal(await style(page, '.kit-cal-grid', 'user-select'), 'none');
});
