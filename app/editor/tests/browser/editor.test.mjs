// The whole editor in headless Chromium through the loopback host: a real take made by ffmpeg,
// its recording served by the kit's media server (or the page's own "/media/" route), the
// preview script and its messages in both directions, and real mouse and key input.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { useBrowser, openPage, eventually as eventuallyWithin } from '../../../../ui/tests/browser/harness.mjs';

const browser = useBrowser(['--autoplay-policy=no-user-gesture-required']);
let dir;

before(() => { dir = mkdtempSync(join(tmpdir(), 'vesperlark-editor-browser-')); });
after(() => { if (dir) rmSync(dir, { recursive: true, force: true }); });

// A take of 12 s: the recording with a tone, its project, and a pointer that moves and clicks.
function makeTake(name, project = {}) {
  const folder = join(dir, name);
  mkdirSync(folder, { recursive: true });
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=30:duration=12', '-f', 'lavfi', '-i',
    'sine=frequency=440:duration=12', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '15', '-c:a', 'aac',
    '-shortest', join(folder, 'screen.mov')]);
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ duration: 12.0, width: 320, height: 180, zooms: [], ...project }, null, 2));
  const cursor = [];
  for (let t = 0; t <= 12; t += 0.1) cursor.push({ t, x: 0.2 + t / 30, y: 0.5 });
  writeFileSync(join(folder, 'events.json'), JSON.stringify({ cursor, clicks: [{ t: 2, x: 0.3, y: 0.5, button: 'Left' }] }));
  return folder;
}

const project = (folder) => JSON.parse(readFileSync(join(folder, 'project.json'), 'utf8'));

const eventually = (check, what, ms = 10000) => eventuallyWithin(check, what, ms);

// The editor of `folder` in a page of its own.
async function open(t, folder, route = 'server') {
  const { page } = await openPage(t, browser(), {
    binary: process.env.EDITOR_TEST_ROOT, args: [folder, route], context: { viewport: { width: 1280, height: 820 } },
  });
  await page.waitForSelector('#tm-video', { state: 'attached' });
  // The track has arrived when the stage takes the output's shape.
  await page.waitForFunction(() => document.getElementById('tm-stage').style.aspectRatio === '1920 / 1080', null, { timeout: 20000 });
  return page;
}

const playing = (page) => page.$eval('#tm-video', (v) => !v.paused);
const videoTime = (page) => page.$eval('#tm-video', (v) => v.currentTime);
const ready = (page) => page.waitForFunction(() => document.getElementById('tm-video').readyState >= 2, null, { timeout: 15000 });

test('the recording plays from the media server, and the page\'s ticks reach the transport', async (t) => {
  const folder = makeTake('plays');
  const page = await open(t, folder);
  assert.match(await page.getAttribute('#tm-video', 'src'), /^http:\/\/127\.0\.0\.1:\d+\/[^/]+\.mov$/);
  await ready(page);
  assert.equal(await page.textContent('.time'), '0:00 / 0:12');
  await page.click('button.play');
  await eventually(async () => (await page.textContent('button.play')) === '❚❚', 'the play button to show the pause sign');
  await eventually(async () => (await videoTime(page)) > 1.2, 'the video to play');
  assert.equal(await page.textContent('#tm-time'), '0:01');
  const playhead = parseFloat(await page.$eval('#tm-playhead', (e) => e.style.left));
  assert.ok(playhead > 5 && playhead < 50, `playhead at ${playhead}%`);
  // The pointer of events.json is drawn on the stage.
  assert.equal(await page.$eval('#tm-cursor', (e) => e.style.display), 'block');
  await page.click('#tm-video');
  await eventually(async () => (await page.textContent('button.play')) === '▶', 'the pause to reach the transport');
  assert.equal(await playing(page), false);
  await page.close();
});

test('keys in the page edit the take: zoom, undo, redo, hide, with project.json written each time', async (t) => {
  const folder = makeTake('keys');
  const page = await open(t, folder);
  await ready(page);
  await page.keyboard.press('ArrowRight');  // the page's own key: one second on
  await page.keyboard.press('ArrowRight');
  await eventually(async () => Math.abs((await videoTime(page)) - 2) < 0.05, 'the arrows to move the video');
  // The tick of the new place has gone out; the key that follows reaches the editor after it.
  await page.waitForFunction(() => Math.abs(window.tm.sent.t - 2) < 0.05);
  await page.keyboard.press('z');
  await page.waitForSelector('.timeline .zoom.selected');
  await eventually(() => project(folder).zooms.length === 1, 'the zoom in project.json');
  const zoom = project(folder).zooms[0];
  assert.ok(Math.abs(zoom.start - 2) < 0.15, `zoom at ${zoom.start}`);
  assert.equal(zoom.scale, 1.8);
  assert.ok(Math.abs(zoom.x - (0.2 + zoom.start / 30)) < 0.01, 'focused on the pointer');
  await page.keyboard.press('Control+z');
  await eventually(() => project(folder).zooms.length === 0, 'the undo in project.json');
  await page.waitForSelector('.timeline .zoom', { state: 'detached' });
  await page.keyboard.press('Control+Shift+Z');
  await eventually(() => project(folder).zooms.length === 1, 'the redo in project.json');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.timeline .zoom:not(.selected)');
  await page.keyboard.press('h');
  await page.waitForSelector('#tm-masks .mask.solid.selected');
  await eventually(() => (project(folder).masks || []).length === 1, 'the hidden area in project.json');
  assert.equal(await page.textContent('.timeline .mask-span.selected'), 'Hidden');
  await page.close();
});

test('a hidden area dragged on the picture is saved where it was dropped, as one step', async (t) => {
  const folder = makeTake('drag', { masks: [{ start: 0, end: 12, x: 0.1, y: 0.1, w: 0.2, h: 0.2, cover: 'Solid' }] });
  const page = await open(t, folder);
  await ready(page);
  await page.waitForFunction(() => document.querySelector('#tm-masks .mask').style.display === 'block');
  const video = await page.$eval('#tm-video', (v) => { const r = v.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });
  const box = await page.$eval('#tm-masks .mask', (m) => { const r = m.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; });
  await page.mouse.move(box.x, box.y);
  await page.mouse.down();
  await page.waitForSelector('#tm-masks .mask.selected');  // the press picked it
  await page.mouse.move(box.x + video.w * 0.25, box.y + video.h * 0.5, { steps: 5 });
  await page.mouse.up();
  const saved = await eventually(() => { const m = (project(folder).masks || [])[0]; return m && m.x > 0.2 && m; }, 'the moved area');
  assert.ok(Math.abs(saved.x - 0.35) < 0.01, `x ${saved.x}`);
  assert.ok(Math.abs(saved.y - 0.6) < 0.01, `y ${saved.y}`);
  assert.equal(saved.w, 0.2);
  // The application's render writes the stored box back into the overlay.
  assert.ok(Math.abs(parseFloat(await page.$eval('#tm-masks .mask', (m) => m.style.left)) - saved.x * 100) < 1e-4);
  // Undo puts it back.
  await page.click('text=Undo');
  await eventually(() => project(folder).masks[0].x === 0.1, 'the undo');
  await page.close();
});

test('the timeline: scrubbing moves the video, a split and a removed clip are jumped over while playing', async (t) => {
  const folder = makeTake('clips');
  const page = await open(t, folder);
  await ready(page);
  const strip = await page.$eval('#tm-timeline', (e) => { const r = e.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width }; });
  // Press in the gap between the lanes and drag to the middle.
  await page.mouse.move(strip.x + strip.w * 0.1, strip.y + 80);
  await page.mouse.down();
  await page.mouse.move(strip.x + strip.w * 0.5, strip.y + 80, { steps: 4 });
  await page.mouse.up();
  await eventually(async () => Math.abs((await videoTime(page)) - 6) < 0.1, 'the scrub to reach 6 s');
  await page.waitForFunction(() => Math.abs(window.tm.sent.t - 6) < 0.1);  // the tick of the new place
  await page.keyboard.press('s');
  await eventually(async () => (await page.$$('.timeline .clip')).length === 2, 'two clips');
  const split = project(folder).splits[0];
  assert.ok(Math.abs(split - 6) < 0.1, `split at ${split}`);
  // The second clip selected by a click and left out with Backspace.
  await page.click('.timeline .clip:nth-child(2)');
  await page.waitForSelector('.timeline .clip.selected');
  await page.keyboard.press('Backspace');
  await page.waitForSelector('.timeline .clip.removed');
  await eventually(() => (project(folder).removed || []).length === 1, 'the removed range');
  assert.ok((await page.textContent('.time')).endsWith(` / 0:0${Math.floor(split)}`), 'the edited length');
  // Playing into the left-out clip, which runs to the end, pauses there.
  await page.mouse.move(strip.x + strip.w * 0.1, strip.y + 80);
  await page.mouse.down();
  await page.mouse.move(strip.x + strip.w * (split - 0.6) / 12, strip.y + 80);
  await page.mouse.up();
  await page.click('button.play');
  await eventually(async () => !(await playing(page)) && (await videoTime(page)) >= split, 'the pause at the cut', 60000);
  await page.close();
});

test('hidden areas over each other: the later one lies on top and takes the press', async (t) => {
  const area = { start: 1, end: 5, x: 0.3, y: 0.3, w: 0.2, h: 0.2, cover: 'Solid' };
  const folder = makeTake('overlap', { masks: [area, { ...area, cover: 'Blur' }] });
  const page = await open(t, folder);
  const spans = await page.$$('.timeline .mask-span');
  assert.equal(spans.length, 2);
  const r = await spans[0].boundingBox();
  await page.mouse.click(r.x + r.width / 2, r.y + r.height / 2);
  await page.waitForSelector('.timeline .mask-span.selected');
  assert.deepEqual(await page.$$eval('.timeline .mask-span', (l) => l.map((e) => e.className)), ['mask-span', 'mask-span selected']);
  assert.equal(await page.getAttribute('#tm-masks .mask.selected', 'data-index'), '1');
  await page.close();
});

test('a refused media server address falls back to the page\'s own route, which plays', async (t) => {
  const folder = makeTake('fallback');
  const page = await open(t, folder, 'protocol');
  await page.waitForFunction(() => document.getElementById('tm-video').getAttribute('src').startsWith('/media/'));
  await ready(page);
  assert.equal(await page.$('text=The recording can\'t be played here.'), null);
  await page.click('button.play');
  await eventually(async () => (await videoTime(page)) > 0.5, 'the video to play through /media/');
  await page.close();
});

test('a recording that neither route can play says so under the stage', async (t) => {
  const folder = makeTake('unplayable');
  const page = await open(t, folder, 'none');
  await page.waitForSelector('text=The recording can\'t be played here.');
  assert.equal(await page.$eval('p.error', (p) => p.previousElementSibling.className), 'stage-wrap');
  // The rest of the editor still works.
  await page.click('text=+ Hide');
  await eventually(() => (project(folder).masks || []).length === 1, 'the hidden area in project.json');
  await page.close();
});

test('in a narrow window the transport wraps inside the canvas, each control on one line', async (t) => {
  const folder = makeTake('narrow');
  const page = await open(t, folder);
  const measure = () => page.$$eval('.transport > *', (els) => {
    const canvas = document.querySelector('.canvas').getBoundingClientRect();
    return els.map((e) => {
      const r = e.getBoundingClientRect();
      return { what: e.className || e.textContent, right: r.right, height: r.height, limit: canvas.right - 16 };
    });
  });
  // In the wide window every control stands on one line; in what a 900 px window leaves the
  // editor beside the 260 px take sidebar, each keeps that height and stays inside the canvas.
  const wide = await measure();
  await page.setViewportSize({ width: 640, height: 820 });
  const narrow = await measure();
  assert.ok(narrow[narrow.length - 1].right < wide[wide.length - 1].right, 'the window is narrower');
  narrow.forEach((b, i) => {
    assert.ok(b.right <= b.limit + 0.5, `${b.what} ends at ${b.right}, past the canvas at ${b.limit}`);
    assert.equal(b.height, wide[i].height, `${b.what} breaks over lines`);
  });
  await page.close();
});
