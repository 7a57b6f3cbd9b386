// The preview page script alone in headless Chromium: a page with the stage's elements and the
// editor's stylesheet, a real recording made by ffmpeg and served with byte ranges, and frame
// tracks written by the test. What the script draws, plays, sends and leaves alone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const script = join(here, '../../preview.js');
const css = readFileSync(join(here, '../../screen/editor.css'), 'utf8');
let browser;
let page;
let server;
let dir;
let base;

function serveFile(req, res, file, type) {
  const size = statSync(file).size;
  const range = /bytes=(\d*)-(\d*)/.exec(req.headers.range || '');
  const data = readFileSync(file);
  if (!range) {
    res.writeHead(200, { 'Content-Type': type, 'Content-Length': size, 'Accept-Ranges': 'bytes' });
    res.end(data);
    return;
  }
  const start = range[1] ? Number(range[1]) : 0;
  const end = range[2] ? Math.min(Number(range[2]), size - 1) : size - 1;
  res.writeHead(206, { 'Content-Type': type, 'Content-Length': end - start + 1, 'Content-Range': `bytes ${start}-${end}/${size}`,
    'Accept-Ranges': 'bytes' });
  res.end(data.subarray(start, end + 1));
}

const PAGE = `<!doctype html><html><head><style>
:root { --panel: #27272a; --text: #f4f4f5; --muted: #a1a1aa; --selected: #c7d2fe; --zoom: #6366f1; }
body { margin: 0; background: #18181b; }
.canvas { width: 800px; height: 600px; display: flex; flex-direction: column; }
${css}</style></head><body>
<div class="canvas">
  <div class="stage-wrap"><div id="tm-stage" class="stage">
    <div class="background"></div>
    <div id="tm-content" class="content">
      <video id="tm-video" src="/take.mp4" preload="auto" muted playsinline></video>
      <div id="tm-masks" class="masks">
        <div class="mask solid" data-index="0" data-from="1.8" data-until="5.2" style="left: 20%; top: 20%; width: 30%; height: 30%">
          <span class="grip nw" data-grip="nw"></span><span class="grip ne" data-grip="ne"></span>
          <span class="grip sw" data-grip="sw"></span><span class="grip se" data-grip="se"></span>
        </div>
      </div>
    </div>
    <div id="tm-ripple" class="ripple"></div>
    <svg id="tm-cursor" class="cursor" viewBox="0 0 20 28"><path d="M0 0 L0 20 L5 15 Z"></path></svg>
  </div></div>
  <span id="tm-time">0:00</span>
  <div id="tm-timeline" class="timeline"><div class="zoom" style="left: 50%; width: 10%">2.0×</div><div id="tm-playhead" class="playhead"></div></div>
  <input id="field" type="text">
  <input id="check" type="checkbox"><input id="slider" type="range" min="0" max="10" value="5">
  <select id="choice"><option value="1">1</option><option value="2">2</option></select><button id="button">b</button>
</div></body></html>`;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'vesperlark-preview-'));
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=160x90:rate=30:duration=41', '-c:v', 'libx264',
    '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '15', join(dir, 'take.mp4')]);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=30', '-c:a', 'libmp3lame',
    join(dir, 'song.mp3')]);
  server = createServer((req, res) => {
    if (req.url === '/') { res.writeHead(200, { 'Content-Type': 'text/html' }); res.end(PAGE); return; }
    if (req.url === '/take.mp4') return serveFile(req, res, join(dir, 'take.mp4'), 'video/mp4');
    if (req.url === '/song.mp3') return serveFile(req, res, join(dir, 'song.mp3'), 'audio/mpeg');
    res.writeHead(404); res.end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${server.address().port}`;
  const args = ['--disable-gpu', '--disable-background-networking', '--no-first-run', '--autoplay-policy=no-user-gesture-required'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args });
});

after(async () => {
  await browser?.close();
  server?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

// A fresh page with the script; messages it sends land in window.sent.
async function fresh() {
  if (page) await page.close();
  page = await browser.newPage({ viewport: { width: 900, height: 700 } });
  page.on('pageerror', (e) => { throw e; });
  await page.goto(base + '/');
  await page.addScriptTag({ path: script });
  await page.evaluate(() => {
    window.sent = [];
    window.tm.send = (m) => window.sent.push(m);
  });
  await page.waitForFunction(() => document.getElementById('tm-video').readyState >= 1);
}

// A track of `seconds` at 30 samples a second; `at(i, n)` gives sample i's number n.
function track(seconds, at = () => 0, extra = {}) {
  const samples = Math.round(seconds * 30) + 1;
  const frames = [];
  for (let i = 0; i < samples; i++) for (let n = 0; n < 11; n++) frames.push(n === 2 ? (at(i, n) || 1) : at(i, n));
  return { fps: 30, width: 1920, height: 1080, content: { x: 96, y: 54, w: 1728, h: 972 }, radius: 20,
    shadow: { dy: 10, sigma: 20, alpha: 0.5 }, skips: [], speed: 1, duration: seconds, ripple_stroke: 0.14, frames, ...extra };
}

async function setTrack(t) { await page.evaluate((t) => window.tm.setTrack(t), t); }

// Moves the paused video to t and waits for a frame or two to be drawn there.
async function showAt(t) {
  await page.evaluate((t) => new Promise((resolve) => {
    const v = document.getElementById('tm-video');
    v.pause();
    v.addEventListener('seeked', () => resolve(), { once: true });
    v.currentTime = t;
  }), t);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

const style = (id, p) => page.$eval(`#${id}`, (e, p) => e.style[p], p);
// The page keeps six significant digits of a length it is given.
const near = (a, b, within, what = '') => assert.ok(Math.abs(a - b) <= within, `${what} ${a} is not ${b}`);
const percent = async (id, p) => parseFloat(await style(id, p));

// As the application pushes a track: the frames as the base64 of their little-endian 32-bit
// floats beside the layout. Both the page's own decoder and the fallback for a page without
// Uint8Array.fromBase64 give back the very numbers, and the picture follows them.
test('a track whose frames come as base64 32-bit floats reads back the same numbers', async () => {
  for (const fallback of [false, true]) {
    await fresh();
    const t = track(10, (i, n) => (n === 2 ? 0.5 : n === 0 ? 0.25 + i / 10000 : n === 3 ? i * 0.1 : 0));
    const floats = Float32Array.from(t.frames);
    const base64 = Buffer.from(floats.buffer).toString('base64');
    const held = await page.evaluate(([t, base64, fallback]) => {
      if (fallback) Uint8Array.fromBase64 = undefined;
      window.tm.setTrack({ ...t, frames: [] }, base64);
      return Array.from(window.tm.track.frames);
    }, [t, base64, fallback]);
    assert.deepEqual(held, Array.from(floats), fallback ? 'with atob' : 'with fromBase64');
    await showAt(1);
    const transform = await page.$eval('#tm-video', (e) => e.style.transform);
    assert.ok(transform.includes('scale(2)'), transform);
  }
});

test('the layout comes from the track: shape, content box, corners, shadow, camera', async () => {
  await fresh();
  await setTrack(track(10, (i, n) => (n === 2 ? 0.5 : n === 0 ? 0.25 : n === 1 ? 0.1 : 0)));
  await showAt(1);
  assert.equal(await page.$eval('#tm-stage', (e) => e.style.getPropertyValue('--ratio')), String(1920 / 1080));
  assert.equal(await style('tm-stage', 'aspectRatio'), '1920 / 1080');
  assert.equal(await style('tm-content', 'left'), '5%');
  assert.equal(await style('tm-content', 'width'), '90%');
  const radius = await style('tm-content', 'borderRadius');
  assert.ok(radius.includes('%') && radius.includes('/'), radius);
  const scale = await page.$eval('#tm-stage', (e) => e.clientWidth / 1920);
  const shadow = (await style('tm-content', 'boxShadow')).match(/^rgba\(0, 0, 0, 0\.5\) 0px ([\d.]+)px ([\d.]+)px$/);
  assert.ok(shadow, await style('tm-content', 'boxShadow'));
  near(Number(shadow[1]), 10 * scale, 1e-4);
  near(Number(shadow[2]), 40 * scale, 1e-4);
  assert.equal(await style('tm-video', 'transform'), 'scale(2) translate(-25%, -10%)');
  assert.equal(await style('tm-masks', 'transform'), 'scale(2) translate(-25%, -10%)');
  assert.equal(await page.$eval('#tm-masks', (e) => e.style.getPropertyValue('--camera')), '0.5');
});

test('301 samples are 10 s; past the last sample its values hold; the pointer is never faded in or out', async () => {
  await fresh();
  // The pointer: height 40 until sample 150, then none; x grows with the sample.
  await setTrack(track(10, (i, n) => (n === 3 ? i : n === 4 ? 100 : n === 5 ? (i <= 150 ? 40 : 0) : n === 6 ? 1 : 0)));
  assert.equal(await page.evaluate(() => window.tm.duration()), 10);
  await showAt(2);
  assert.equal(await style('tm-cursor', 'display'), 'block');
  near(await percent('tm-cursor', 'left'), (60 / 1920) * 100, 1e-4);
  await showAt(150.5 / 30);
  assert.equal(await style('tm-cursor', 'display'), 'none', 'present in i, absent in j: hidden');
  await setTrack(track(10, (i, n) => (n === 3 ? i : n === 5 ? 40 : n === 6 ? 1 : 0)));
  await showAt(20);
  near(await percent('tm-cursor', 'left'), (300 / 1920) * 100, 1e-4, 'the last sample holds');
  assert.equal(await style('tm-playhead', 'left'), '100%');
});

test('a ring present only in the next sample is drawn with its values unchanged', async () => {
  await fresh();
  const ring = (i, n) => (i === 31 ? [0, 0, 0, 0, 0, 0, 0, 960, 540, 50, 0.8][n] : 0);
  await setTrack(track(10, ring));
  await showAt(30.5 / 30);
  assert.equal(await style('tm-ripple', 'display'), 'block');
  near(await percent('tm-ripple', 'left'), ((960 - 50) / 1920) * 100, 1e-4);
  near(await percent('tm-ripple', 'width'), (100 / 1920) * 100, 1e-4);
  assert.equal(await style('tm-ripple', 'opacity'), '0.8');
  await showAt(33 / 30);
  assert.equal(await style('tm-ripple', 'display'), 'none');
});

test('the time text is video time: cut stretches and speed taken out', async () => {
  await fresh();
  await setTrack(track(40, () => 0, { skips: [[2, 4], [10, 11]], speed: 2 }));
  await showAt(12);
  assert.equal(await page.textContent('#tm-time'), '0:04');
  assert.equal(await page.$eval('#tm-video', (v) => v.playbackRate), 2);
  assert.equal(await page.$eval('#tm-video', (v) => v.preservesPitch), true);
});

test('while playing, a cut stretch is jumped over, and one that reaches the end pauses', async () => {
  await fresh();
  await setTrack(track(40, () => 0, { skips: [[12, 15]] }));
  await showAt(11.8);
  await page.evaluate(() => document.getElementById('tm-video').play());
  await page.waitForFunction(() => document.getElementById('tm-video').currentTime >= 15, null, { timeout: 10000 });
  await page.evaluate(() => document.getElementById('tm-video').pause());
  await setTrack(track(40, () => 0, { skips: [[38, 39.995]] }));
  await showAt(37.8);
  await page.evaluate(() => document.getElementById('tm-video').play());
  await page.waitForFunction(() => document.getElementById('tm-video').paused, null, { timeout: 10000 });
  const t = await page.$eval('#tm-video', (v) => v.currentTime);
  assert.ok(t >= 38 && t < 39.995, `paused at ${t}`);
  // Paused, a cut stretch can still be looked at.
  await showAt(38.5);
  assert.ok(Math.abs((await page.$eval('#tm-video', (v) => v.currentTime)) - 38.5) < 0.05);
});

test('ticks: about ten a second while playing, none while paused, the state change at once', async () => {
  await fresh();
  await setTrack(track(40));
  await showAt(1);
  await page.evaluate(() => { window.sent = []; });
  await page.evaluate(() => document.getElementById('tm-video').play());
  await page.waitForTimeout(1000);
  await page.evaluate(() => document.getElementById('tm-video').pause());
  await page.waitForTimeout(300);
  const ticks = await page.evaluate(() => window.sent.filter((m) => m.kind === 'tick'));
  assert.ok(ticks.length >= 5 && ticks.length <= 14, `${ticks.length} ticks`);
  assert.equal(ticks[0].playing, true);
  assert.equal(ticks.at(-1).playing, false);
  assert.deepEqual(Object.keys(ticks[0]), ['kind', 't', 'playing']);
  const count = ticks.length;
  await page.waitForTimeout(400);
  assert.equal(await page.evaluate(() => window.sent.length), count, 'nothing while paused');
});

test('hidden areas show from their data-from to their data-until, the selected one always', async () => {
  await fresh();
  await setTrack(track(10));
  await showAt(5.2);
  assert.equal(await page.$eval('.mask', (m) => m.style.display), 'block');
  await showAt(5.21);
  assert.equal(await page.$eval('.mask', (m) => m.style.display), 'none');
  await page.$eval('.mask', (m) => m.classList.add('selected'));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.equal(await page.$eval('.mask', (m) => m.style.display), 'block');
});

test('dragging a hidden area: a press picks it, a corner resizes to the smallest box, a move stays inside', async () => {
  await fresh();
  await setTrack(track(10));
  await page.$eval('.mask', (m) => m.classList.add('selected'));
  await showAt(3);
  const center = async (sel) => page.$eval(sel, (e) => { const r = e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; });
  // A press that does not move sends only the pick.
  let [x, y] = await center('.mask');
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.up();
  assert.deepEqual(await page.evaluate(() => window.sent.filter((m) => m.kind !== 'tick')), [{ kind: 'pick', index: 0 }]);
  // The north-west corner far to the right and down.
  await page.evaluate(() => { window.sent = []; });
  [x, y] = await center('.grip.nw');
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 2000, y + 2000, { steps: 4 });
  await page.mouse.up();
  const mask = (await page.evaluate(() => window.sent)).find((m) => m.kind === 'mask');
  assert.equal(mask.index, 0);
  for (const [k, v] of [['x', 0.49], ['y', 0.49], ['w', 0.01], ['h', 0.01]]) assert.ok(Math.abs(mask[k] - v) < 1e-9, `${k} ${mask[k]}`);
  // The whole box, as it was, far to the left (its grips hidden, so the press is on its body).
  await page.$eval('.mask', (m) => {
    m.classList.remove('selected');
    Object.assign(m.style, { left: '20%', top: '20%', width: '30%', height: '30%' });
  });
  await page.evaluate(() => { window.sent = []; });
  [x, y] = await center('.mask');
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x - 3000, y, { steps: 4 });
  await page.mouse.up();
  const moved = (await page.evaluate(() => window.sent)).find((m) => m.kind === 'mask');
  assert.equal(moved.x, 0);
  assert.ok(Math.abs(moved.y - 0.2) < 1e-9);
  assert.ok(Math.abs(moved.w - 0.3) < 1e-9);
  assert.equal(await page.$eval('.mask', (m) => m.style.left), '0%');
});

test('scrubbing: a press on the strip seeks, a press on an item does not', async () => {
  await fresh();
  await setTrack(track(10));
  await showAt(1);
  const r = await page.$eval('#tm-timeline', (e) => { const b = e.getBoundingClientRect(); return { x: b.left, y: b.top, w: b.width }; });
  await page.mouse.move(r.x + r.w * 0.25, r.y + 90);
  await page.mouse.down();
  await page.mouse.move(r.x + r.w * 0.3, r.y + 90);
  await page.mouse.up();
  await page.waitForFunction(() => Math.abs(document.getElementById('tm-video').currentTime - 3) < 0.05);
  await page.mouse.move(r.x + r.w * 0.9, r.y + 90);  // released: moving does nothing
  // The move was handled when it resolved; two frames later anything it woke has drawn too.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.ok(Math.abs((await page.$eval('#tm-video', (v) => v.currentTime)) - 3) < 0.05);
  await page.click('#tm-timeline .zoom');
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.ok(Math.abs((await page.$eval('#tm-video', (v) => v.currentTime)) - 3) < 0.05);
  // Beyond the end holds the playhead at the end.
  await page.mouse.move(r.x + r.w * 0.2, r.y + 90);
  await page.mouse.down();
  await page.mouse.move(r.x + r.w + 300, r.y + 90);
  await page.mouse.up();
  await page.waitForFunction(() => Math.abs(document.getElementById('tm-video').currentTime - 10) < 0.05);
});

test('keys: Space and the arrows are the page\'s, the rest go out, form fields keep theirs', async () => {
  await fresh();
  await setTrack(track(40));
  await showAt(3);
  await page.keyboard.press('Shift+ArrowRight');
  await page.waitForFunction(() => Math.abs(document.getElementById('tm-video').currentTime - 8) < 0.05);
  await showAt(0.5);
  await page.keyboard.press('ArrowLeft');
  await page.waitForFunction(() => document.getElementById('tm-video').currentTime < 1 / 30);  // the first frame
  await page.evaluate(() => { window.sent = []; });
  await page.keyboard.press('Control+Shift+Z');
  await page.keyboard.press('Escape');
  await page.keyboard.press('[');
  // The modifiers' own presses go out too; the application finds nothing to do with them.
  const keys = await page.evaluate(() => window.sent.filter((m) => m.kind === 'key' && !['Control', 'Shift'].includes(m.key)));
  assert.deepEqual(keys, [
    { kind: 'key', key: 'Z', cmd: true, shift: true },
    { kind: 'key', key: 'Escape', cmd: false, shift: false },
    { kind: 'key', key: '[', cmd: false, shift: false },
  ]);
  await page.keyboard.press('Space');
  await page.waitForFunction(() => !document.getElementById('tm-video').paused);
  await page.keyboard.press('Space');
  await page.waitForFunction(() => document.getElementById('tm-video').paused);
  await page.evaluate(() => { window.sent = []; });
  await page.click('#field');
  await page.keyboard.press('Space');
  await page.keyboard.press('Escape');
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.equal(await page.inputValue('#field'), ' ');
  assert.equal(await page.$eval('#tm-video', (v) => v.paused), true);
  assert.deepEqual(await page.evaluate(() => window.sent.filter((m) => m.kind === 'key')), []);
});

test('keys: after a click on a checkbox, a slider, a choice or a button the editor\'s keys still act', async () => {
  await fresh();
  await setTrack(track(40));
  await showAt(3);
  const paused = () => page.$eval('#tm-video', (v) => v.paused);
  const sentKeys = () => page.evaluate(() => window.sent.filter((m) => m.kind === 'key' && !['Control', 'Shift'].includes(m.key)));
  for (const id of ['check', 'slider', 'choice', 'button']) {
    await page.evaluate(() => { window.sent = []; });
    await page.focus(`#${id}`);
    const checked = await page.$eval('#check', (c) => c.checked);
    // Space plays and pauses; it neither ticks the box nor presses the button.
    await page.keyboard.press('Space');
    await page.waitForFunction(() => !document.getElementById('tm-video').paused);
    await page.keyboard.press('Space');
    await page.waitForFunction(() => document.getElementById('tm-video').paused);
    assert.equal(await page.$eval('#check', (c) => c.checked), checked, id);
    await page.keyboard.press('Control+z');
    await page.keyboard.press('Control+Shift+Z');
    await page.keyboard.press('h');
    assert.deepEqual(await sentKeys(), [
      { kind: 'key', key: 'z', cmd: true, shift: false },
      { kind: 'key', key: 'Z', cmd: true, shift: true },
      { kind: 'key', key: 'h', cmd: false, shift: false },
    ], id);
  }
  // A focused slider keeps the arrows that move it; the video stays where it was.
  await page.focus('#slider');
  const before = await page.$eval('#tm-video', (v) => v.currentTime);
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.inputValue('#slider'), '6');
  assert.equal(await page.$eval('#tm-video', (v) => v.currentTime), before);
  assert.equal(await paused(), true);
  // A text field keeps everything, its own undo included.
  await page.evaluate(() => { window.sent = []; });
  await page.focus('#field');
  await page.keyboard.press('Control+z');
  await page.keyboard.press('h');
  assert.deepEqual(await sentKeys(), []);
});

test('a layout given ahead of its track holds until that track comes, past an older one', async () => {
  await fresh();
  const older = track(10);
  const newer = track(10, () => 0, { content: { x: 192, y: 108, w: 1536, h: 864 }, radius: 0, shadow: null });
  await setTrack(older);
  await page.waitForFunction(() => document.getElementById('tm-content').style.left === '5%');
  const { frames, ...layout } = newer;
  await page.evaluate((l) => window.tm.setLayout(l), layout);
  await page.waitForFunction(() => document.getElementById('tm-content').style.left === '10%');
  assert.equal(await style('tm-content', 'boxShadow'), 'none');
  // A track built before the change still arrives: the newer layout stays.
  await setTrack(older);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.equal(await style('tm-content', 'left'), '10%');
  assert.notEqual(await page.evaluate(() => window.tm.pending), null);
  await setTrack(newer);
  assert.equal(await page.evaluate(() => window.tm.pending), null);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.equal(await style('tm-content', 'left'), '10%');
});

test('paused seeks: the frame the export shows at t, and the overlays wait for the picture', async () => {
  await fresh();
  // The pointer's x is the sample's own number, so it tells which time the page drew.
  await setTrack(track(40, (i, n) => (n === 3 ? i : n === 5 ? 30 : n === 6 ? 1 : 0)));
  await showAt(3);
  // The export takes frame floor(t × 30): the page asks for a time inside that frame, clear of
  // both its edges.
  for (const [t, frame] of [[14, 420], [14.02, 420], [14.0333, 420], [14.034, 421], [0, 0], [39.99, 1199]]) {
    await page.evaluate((t) => window.tm.seek(t), t);
    const at = await page.$eval('#tm-video', (v) => v.currentTime);
    assert.equal(Math.floor(at * 30), frame, `${t}: ${at}`);
    assert.ok(at * 30 - frame > 0.2 && at * 30 - frame < 0.99, `${t}: ${at}`);
  }
  // With speed 2 the export takes a frame every 1/15 s of the recording.
  await setTrack(track(40, (i, n) => (n === 3 ? i : n === 5 ? 30 : n === 6 ? 1 : 0), { speed: 2 }));
  await page.evaluate(() => window.tm.seek(10.05));
  assert.equal(Math.floor((await page.$eval('#tm-video', (v) => v.currentTime)) * 15), 150);
  // At the export panel's 60 fps the grid is twice as fine, at speed 2 too; a paused picture
  // moves onto it when the rate changes.
  const settled = () => page.waitForFunction(() => !document.getElementById('tm-video').seeking);
  const near = async (want, what) => {
    const at = await page.$eval('#tm-video', (v) => v.currentTime);
    assert.ok(Math.abs(at - want) < 1e-3, `${what}: ${at}, not ${want}`);
  };
  await settled();
  await page.evaluate(() => window.tm.setFrameRate(60));
  await near(300.5 / 30 - 0.001, 'the 60 fps frame of 10.05 s');
  for (const [t, frame] of [[10.05, 301], [10.0333, 300], [10.034, 301], [0, 0]]) {
    await page.evaluate((t) => window.tm.seek(t), t);
    const at = await page.$eval('#tm-video', (v) => v.currentTime);
    assert.equal(Math.floor(at * 30), frame, `${t} at 60 fps, speed 2: ${at}`);
    assert.ok(at * 30 - frame > 0.2 && at * 30 - frame < 0.99, `${t}: ${at}`);
  }
  await setTrack(track(40, (i, n) => (n === 3 ? i : n === 5 ? 30 : n === 6 ? 1 : 0)));
  for (const [t, frame] of [[14, 840], [14.0166, 840], [14.017, 841], [39.99, 2399]]) {
    await page.evaluate((t) => window.tm.seek(t), t);
    const at = await page.$eval('#tm-video', (v) => v.currentTime);
    assert.equal(Math.floor(at * 60), frame, `${t} at 60 fps: ${at}`);
    assert.ok(at * 60 - frame > 0.2 && at * 60 - frame < 0.99, `${t}: ${at}`);
  }
  await page.evaluate(() => window.tm.seek(14.02));
  await near(841.5 / 60 - 0.001, 'frame 841 at 60 fps');
  await settled();
  await page.evaluate(() => window.tm.setFrameRate(30));
  await near(420.5 / 30 - 0.001, 'back on the 30 fps grid');
  await showAt(3);
  await page.waitForFunction(() => Math.round(parseFloat(document.getElementById('tm-cursor').style.left) * 19.2) === 90);
  // While the element still looks for the new picture, the pointer stays with the old one.
  await page.evaluate(() => {
    const v = document.getElementById('tm-video');
    Object.defineProperty(v, 'seeking', { configurable: true, get: () => true });
    v.currentTime = 20;
  });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.equal(Math.round((await percent('tm-cursor', 'left')) * 19.2), 90);
  await page.evaluate(() => { delete document.getElementById('tm-video').seeking; });
  await page.waitForFunction(() => Math.round(parseFloat(document.getElementById('tm-cursor').style.left) * 19.2) === 600);
});

test('a still page asks for no frames; a change draws once and it is still again', async () => {
  await fresh();
  await setTrack(track(40, (i, n) => (n === 3 ? i : n === 5 ? 30 : n === 6 ? 1 : 0)));
  await showAt(3);
  await page.evaluate(() => {
    window.asked = 0;
    const ask = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (f) => { window.asked += 1; return ask(f); };
  });
  const still = () => page.waitForFunction(() => document.getElementById('tm-video').readyState >= 2 &&
    window.tm.frame === null && window.tm.poll !== null);
  await still();
  // Nothing asked for over a second of a paused, loaded picture.
  await page.evaluate(() => { window.asked = 0; });
  await page.evaluate(() => new Promise((r) => setTimeout(r, 1000)));
  assert.equal(await page.evaluate(() => window.asked), 0);
  // A layout given ahead is drawn, and the page is still again.
  await page.evaluate(() => window.tm.setLayout({ ...window.tm.track, frames: undefined, content: { x: 192, y: 54, w: 1536, h: 972 } }));
  await page.waitForFunction(() => document.getElementById('tm-content').style.left === '10%');
  await still();
  // A change of the page's own elements (a hidden area shown at this time) is drawn too.
  await page.evaluate(() => {
    const mask = document.createElement('div');
    mask.className = 'mask blur';
    mask.dataset.from = '2';
    mask.dataset.until = '4';
    document.getElementById('tm-masks').appendChild(mask);
  });
  await page.waitForFunction(() => document.querySelector('#tm-masks .mask').style.display === 'block');
  await still();
  // A seek moves the pointer with the picture, then the page is still.
  await page.evaluate(() => window.tm.seek(20));
  await page.waitForFunction(() => Math.round(parseFloat(document.getElementById('tm-cursor').style.left) * 19.2) === 600);
  await still();
  assert.ok(await page.evaluate(() => window.asked) < 120, 'a few frames for each change, not a running loop');
  await page.evaluate(() => document.querySelector('#tm-masks .mask').remove());
});

test('music: the piece under the time plays, faded and lowered under the voice', async () => {
  await fresh();
  const url = base + '/song.mp3';
  const volumeAt = (at) => page.evaluate(([at]) => {
    window.tm.playMusic(at, true);
    return window.tm.songs.get(window.tm.music[0].url).volume;
  }, [at]);
  await page.evaluate((url) => window.tm.setMusic([{ url, at: 0, until: 20, from: 0, volume: 1, fade_in: 0, fade_out: 0, index: 0 }],
    { level: 0.3, ramp: 0.3, spans: [[10, 12]] }), url);
  for (const [at, factor] of [[9.7, 1], [9.85, 0.65], [10, 0.3], [11, 0.3], [12, 0.3], [12.15, 0.65], [12.3, 1], [15, 1]]) {
    assert.ok(Math.abs((await volumeAt(at)) - factor) < 1e-9, `${at}: ${await volumeAt(at)}`);
  }
  await page.evaluate((url) => window.tm.setMusic([{ url, at: 5, until: 9, from: 2, volume: 0.8, fade_in: 2, fade_out: 0, index: 0 }]), url);
  assert.equal(await page.evaluate(() => window.tm.duck), null);
  assert.ok(Math.abs((await volumeAt(6)) - 0.4) < 1e-9, 'half way through the fade in');
  assert.equal(await volumeAt(5), 0);
  await page.waitForFunction((url) => window.tm.songs.get(url).readyState >= 1, url);
  await page.evaluate(() => window.tm.playMusic(7, true));
  await page.waitForFunction((url) => !window.tm.songs.get(url).paused, url);
  assert.ok(Math.abs((await page.evaluate((url) => window.tm.songs.get(url).currentTime, url)) - 4) < 0.35, 'from + (at − at of the piece)');
  await page.evaluate(() => window.tm.playMusic(9, true));
  assert.equal(await page.evaluate((url) => window.tm.songs.get(url).paused, url), true, 'not the current piece at its until');
  await page.evaluate(() => window.tm.setMusic([], null));
  assert.equal(await page.evaluate(() => window.tm.songs.size), 0, 'a player whose song is gone is forgotten');
});

test('a second evaluation leaves the object, its track and its listeners as they were', async () => {
  await fresh();
  const t = track(10);
  await setTrack(t);
  await page.evaluate(() => { window.first = window.tm; });
  await page.addScriptTag({ path: script });
  assert.equal(await page.evaluate(() => window.tm === window.first && window.tm.track !== null), true);
  await showAt(3);
  await page.evaluate(() => { window.sent = []; });
  await page.keyboard.press('x');
  assert.equal(await page.evaluate(() => window.sent.filter((m) => m.kind === 'key').length), 1, 'one listener, not two');
});
