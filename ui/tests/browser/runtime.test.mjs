// The page's interpreter in headless Chromium: patches, DOM properties, events with their data,
// declared preventDefault and stopPropagation, file inputs through the host's chooser, drops,
// evaluation order (a 25 MB text among them) and eval channels.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chromium } from 'playwright-core';

let browser;
let page;
let root;

before(async () => {
  const args = ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--no-first-run'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args });
  root = spawn(process.env.UI_PROBE_ROOT, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const url = await new Promise((resolve) => root.stdout.once('data', (d) => resolve(String(d).trim())));
  page = await browser.newPage();
  page.on('pageerror', (e) => { throw e; });
  await page.goto(url);
  await page.waitForSelector('#log', { state: 'attached' });
});

after(async () => {
  await browser?.close();
  root?.stdin.end();
});

const log = () => page.$$eval('#log li', (l) => l.map((x) => x.textContent));

async function logged(line) {
  for (let i = 0; i < 200; i++) {
    if ((await log()).includes(line)) return;
    await new Promise((r) => setTimeout(r, 10));
  }
  assert.fail(`never logged: ${line}\nlog: ${JSON.stringify(await log())}`);
}

test('a keyed reorder moves the same elements; a stable element survives its sibling', async () => {
  await page.evaluate(() => {
    for (const li of document.querySelectorAll('#keyed li')) li.dataset.mark = li.textContent;
    document.querySelector('#video').dataset.mark = 'kept';
  });
  await page.click('#reverse');
  await page.waitForFunction(() => document.querySelector('#keyed').textContent === 'dcba');
  assert.deepEqual(await page.$$eval('#keyed li', (l) => l.map((x) => x.dataset.mark)), ['d', 'c', 'b', 'a']);
  for (let i = 0; i < 3; i++) {
    await page.click('#toggle');
    await page.waitForFunction((on) => !!document.querySelector('#notice') === on, i % 2 === 0);
    assert.equal(await page.$eval('#video', (v) => v.dataset.mark), 'kept');
  }
  assert.deepEqual(await page.$$eval('#stage > *', (l) => l.map((x) => x.id)), ['notice', 'video']);
});

test('input, keys, checkbox and select come back with their data; value is a property set only when it differs', async () => {
  await page.fill('#text', 'hello');
  await logged('input hello');
  await page.press('#text', 'Control+Shift+Z');
  await logged('key Z ctrl shift');
  await page.press('#text', 'Escape');
  await logged('key Escape');
  // The app's value replaces what was typed; its attribute never changes.
  await page.click('#set-text');
  await page.waitForFunction(() => document.querySelector('#text').value === 'set by the app');
  assert.equal(await page.getAttribute('#text', 'value'), null);
  await page.click('#check');
  await logged('checked true');
  assert.equal(await page.$eval('#check', (c) => c.checked), true);
  assert.equal(await page.$eval('#select', (s) => s.value), '2');
  await page.selectOption('#select', '3');
  await logged('chose 3 at 2');
});

test('typing faster than the application answers loses nothing: a value made from an older input waits', async () => {
  const typed = 'Demo for the blog, typed as fast as the keyboard goes';
  for (let round = 0; round < 3; round++) {
    await page.fill('#text', '');
    await logged('input ');
    await page.type('#text', typed, { delay: 0 });
    await logged(`input ${typed}`);
    assert.equal(await page.$eval('#text', (t) => t.value), typed);
  }
  // The application's own value still replaces the field once it has seen the typing.
  await page.click('#set-text');
  await page.waitForFunction(() => document.querySelector('#text').value === 'set by the app');
});

test('a field follows the application: a clamped slider, a refused box and a refused choice show what it holds', async () => {
  const box = await page.$eval('#clamp', (r) => { const b = r.getBoundingClientRect(); return { x: b.left, y: b.top, w: b.width, h: b.height }; });
  await page.mouse.move(box.x + box.w * 0.3, box.y + box.h / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.w - 2, box.y + box.h / 2, { steps: 8 });
  await page.waitForFunction(() => document.querySelector('#clamp-text').textContent === '6');
  await page.mouse.up();
  await page.waitForFunction(() => document.querySelector('#clamp').value === '6');
  await page.focus('#clamp');
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction(() => document.querySelector('#clamp').value === '6');
  assert.equal(await page.textContent('#clamp-text'), '6');

  await page.click('#lock');
  await logged('lock refused');
  await page.waitForFunction(() => document.querySelector('#lock').checked === false);
  await page.selectOption('#refuse', '3');
  await logged('refused 3');
  await page.waitForFunction(() => document.querySelector('#refuse').value === '1');
});

test('a draft the application doesn\'t hold stays with its row as rows come and go, and gives way to what is stored', async () => {
  const field = (id) => `#drafts li[data-id="${id}"] input`;
  await page.fill(field('c'), 'typed for c');  // no change yet: the draft is the page's
  await page.click('#add-draft');
  await page.waitForFunction(() => document.querySelectorAll('#drafts li').length === 3);
  assert.deepEqual(await page.$$eval('#drafts li input', (l) => l.map((i) => i.value)), ['', 'stored b', 'typed for c']);
  // Enter stores it; a refused text goes back to what is stored.
  await page.press(field('c'), 'Enter');
  await page.fill(field('b'), 'refused');
  await page.press(field('b'), 'Enter');
  await page.waitForFunction((f) => document.querySelector(f).value === 'stored b', field('b'));
  assert.equal(await page.$eval(field('c'), (i) => i.value), 'typed for c');
});

test('a field whose row the application moves keeps the focus, its draft and its caret', async () => {
  const field = (id) => `#drafts li[data-id="${id}"] input`;
  const ids = () => page.$$eval('#drafts li', (l) => l.map((li) => li.dataset.id));
  for (const at of ['first', 'last']) {
    const list = await ids();
    const id = at === 'first' ? list[0] : list[list.length - 1];
    await page.fill(field(id), 'half typed');
    await page.$eval(field(id), (i) => i.setSelectionRange(4, 5));
    // Clicked from the page's own script, so the focus stays in the field while the rows turn.
    await page.$eval('#reverse-drafts', (b) => b.click());
    await page.waitForFunction(([f, n]) => document.querySelectorAll('#drafts li')[n] === document.querySelector(f).parentElement,
      [field(id), at === 'first' ? list.length - 1 : 0]);
    assert.deepEqual(await page.$eval(field(id), (i) => [document.activeElement === i, i.value, i.selectionStart, i.selectionEnd]),
      [true, 'half typed', 4, 5], `the ${at} row`);
    await page.keyboard.type('-');
    assert.equal(await page.$eval(field(id), (i) => i.value), 'half-typed');
  }
});

test('mouse events carry the button and the offsets; contextmenu and link defaults are prevented; stop propagation stops', async () => {
  const box = await page.$eval('#pad', (p) => { const r = p.getBoundingClientRect(); return { x: r.left, y: r.top }; });
  await page.mouse.move(box.x + 30, box.y + 20);
  await logged('enter');
  await page.mouse.down({ button: 'right' });
  await page.mouse.up({ button: 'right' });
  await logged(`down 2 at 30,20 in ${Math.round(box.x)},${Math.round(box.y)}`);
  await logged('context menu');
  await page.mouse.move(box.x + 500, box.y + 300);
  await logged('leave');
  await page.click('#inner');
  await logged('inner');
  await page.click('#link');
  await logged('link');
  await logged('outer');
  assert.equal((await log()).filter((l) => l === 'outer').length, 1, 'the inner button stopped its click');
  assert.equal(await page.evaluate(() => location.hash), '', 'the link did not navigate');
});

test('a file input asks the host, whose chooser gives the paths; a drop carries the host\'s files', async () => {
  let chooser = false;
  page.once('filechooser', () => { chooser = true; });
  await page.click('#import');  // the label: its click reaches the hidden input
  await logged('file /videos/chosen take.mp4');
  await logged('file accept .mp4,.mov');
  assert.equal(chooser, false, 'the page\'s own chooser never opened');
  await page.dispatchEvent('#drop', 'drop', { dataTransfer: await page.evaluateHandle(() => new DataTransfer()) });
  await logged('dropped /music/song.mp3');
});

test('evaluations run in order, a 25 MB text among them; an eval channel posts its values in order', async () => {
  await page.click('#eval');
  await page.waitForFunction(() => window.order && window.order.length === 4, null, { timeout: 30000 });
  assert.deepEqual(await page.evaluate(() => window.order), ['first', 'second', `big:${25 * 1024 * 1024}`, 'last']);
  await page.click('#channel');
  await logged('channel {"three":3}');
  const lines = await log();
  const at = lines.indexOf('channel 1');
  assert.deepEqual(lines.slice(at, at + 3), ['channel 1', 'channel "two"', 'channel {"three":3}']);
});

test('text reaches the page as text; SVG elements are made in their namespace', async () => {
  assert.equal(await page.textContent('#markup'), '<img src=x onerror="window.pwned = 1"> & <b>bold</b>');
  assert.equal(await page.$('#markup img'), null);
  assert.equal(await page.$('#markup b'), null);
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  assert.equal(await page.$eval('svg circle', (c) => c.namespaceURI), 'http://www.w3.org/2000/svg');
  assert.ok(await page.$eval('svg circle', (c) => c.getBBox().width > 0), 'the circle is drawn');
});
