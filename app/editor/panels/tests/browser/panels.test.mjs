// The editor's panels in headless Chromium through the loopback host: a real take made by
// ffmpeg (a tone with a pause), the real mouse on the sliders, buttons and checkboxes, the
// sound measured by the real ffmpeg, and project.json read back after each gesture.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { useBrowser, openPage, eventually as eventuallyWithin } from '../../../../../ui/tests/browser/harness.mjs';

const browser = useBrowser();
let dir;

before(() => { dir = mkdtempSync(join(tmpdir(), 'vesperlark-panels-browser-')); });
after(() => { if (dir) rmSync(dir, { recursive: true, force: true }); });

// A take of 8 s whose tone stops from 3 s to 5 s, with one zoom, a pointer and a click.
function makeTake(name, project = {}, sound = true) {
  const folder = join(dir, name);
  mkdirSync(folder, { recursive: true });
  const tone = sound ? ['-f', 'lavfi', '-i', "aevalsrc=exprs='if(between(t,3,5),0,0.5*sin(2*PI*440*t))':s=48000:d=8", '-c:a', 'aac'] : [];
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=30:duration=8', ...tone,
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '15', '-shortest', join(folder, 'screen.mov')]);
  writeFileSync(join(folder, 'project.json'), JSON.stringify({
    duration: 8.0, width: 320, height: 180, zooms: [{ start: 1, end: 2.5, scale: 1.8, x: 0.5, y: 0.5 }], ...project,
  }, null, 2));
  const cursor = [];
  for (let t = 0; t <= 8; t += 0.1) cursor.push({ t, x: 0.2 + t / 20, y: 0.5 });
  writeFileSync(join(folder, 'events.json'), JSON.stringify({ cursor, clicks: [{ t: 2, x: 0.3, y: 0.5, button: 'Left' }] }));
  return folder;
}

const project = (folder) => JSON.parse(readFileSync(join(folder, 'project.json'), 'utf8'));

const eventually = (check, what, ms = 15000) => eventuallyWithin(check, what, ms);

async function open(t, folder) {
  const choice = join(folder, '..', `${folder.split('/').pop()}.choice`);
  writeFileSync(choice, '');
  const { page } = await openPage(t, browser(), {
    binary: process.env.EDITOR_TEST_ROOT, args: [folder, 'server', choice], context: { viewport: { width: 1280, height: 820 } },
    waitFor: '.inspector h2',
  });
  await page.waitForFunction(() => document.getElementById('tm-stage').style.aspectRatio !== '', null, { timeout: 20000 });
  page.choose = (path) => writeFileSync(choice, path);
  return page;
}

// The slider captioned `label`: its range input.
const range = (page, label) => page.locator('.inspector label.field', { hasText: label }).locator('input[type=range]');
const valueText = (page, label) => page.locator('.inspector label.field', { hasText: label }).locator('.value').textContent();

// Drags the thumb with the mouse to the place of `value` on the range.
async function dragTo(page, label, value) {
  const input = range(page, label);
  await input.scrollIntoViewIfNeeded();
  const [min, max, now] = await input.evaluate((e) => [Number(e.min), Number(e.max), Number(e.value)]);
  const box = await input.boundingBox();
  const thumb = 8;  // half Chromium's thumb
  const at = (v) => box.x + thumb + ((v - min) / (max - min)) * (box.width - 2 * thumb);
  await page.mouse.move(at(now), box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(at(value), box.y + box.height / 2, { steps: 12 });
  await page.mouse.up();
}

test('the style panel edits the take live and one drag is one undo step', async (t) => {
  const folder = makeTake('style');
  const page = await open(t, folder);
  assert.equal(await page.textContent('.inspector h2'), 'Style');
  assert.equal(await valueText(page, 'Padding'), '6%');
  await dragTo(page, 'Padding', 0.15);
  const padding = await eventually(() => { const p = project(folder).style?.padding; return p > 0.12 && p; }, 'the padding saved');
  assert.ok(Math.abs(padding - 0.15) < 0.011, `padding ${padding}`);
  await eventually(async () => (await valueText(page, 'Padding')) === `${Math.round(padding * 100)}%`, 'the value text');
  // The preview follows: the picture's box in the track shrinks.
  await page.click('.transport button:text-is("Undo")');
  await eventually(() => Math.abs(project(folder).style.padding - 0.06) < 1e-6, 'one undo to bring 6% back');
  await eventually(async () => (await valueText(page, 'Padding')) === '6%', 'the panel to show 6% again');
  await page.click('.inspector .segmented button:text-is("9:16")');
  await eventually(() => project(folder).style.aspect === 'Portrait9x16', 'the frame saved');
  await page.waitForFunction(() => document.getElementById('tm-stage').style.aspectRatio === '1080 / 1920');
  assert.equal(await page.getAttribute('.inspector .segmented button:text-is("9:16")', 'class'), 'on');
  await page.click('.inspector .swatches .swatch >> nth=2');
  await eventually(() => project(folder).style.background.Gradient?.[0] === '#f59e0b', 'the gradient saved');
  await eventually(async () => (await page.$eval('#tm-stage .background', (e) => e.style.background)).includes('245, 158, 11'),
    'the stage to show the gradient');
  await page.click('.inspector label.check:has-text("Shadow")');
  await eventually(() => project(folder).style.shadow === false, 'the shadow off');
  // A picture of one's own: copied into the take and shown on the stage and in its swatch.
  const picture = join(dir, 'wall.png');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=0x22aa55:s=64x36:d=1', '-frames:v', '1', picture]);
  page.choose(picture);
  await page.click('.inspector .swatch.picture');
  const image = await eventually(() => project(folder).style.background.Image, 'the picture saved');
  assert.match(image, /^background-\d+\.png$/);
  await page.waitForSelector('.inspector .swatch.picture.on');
  await eventually(async () => (await page.$eval('#tm-stage .background', (e) => e.style.background)).includes('url('),
    'the stage to show the picture');
});

test('the blanks panel measures the sound with ffmpeg and cuts the pause', async (t) => {
  const folder = makeTake('blanks');
  const page = await open(t, folder);
  await page.click('.inspector .blanks label.check');
  const cuts = await eventually(() => { const p = project(folder); return p.blanks && p.cuts?.length && p.cuts; }, 'the pause cut', 60000);
  assert.equal(cuts.length, 1);
  assert.ok(Math.abs(cuts[0].start - 3.25) < 0.15 && Math.abs(cuts[0].end - 4.75) < 0.15, JSON.stringify(cuts));
  await page.waitForSelector('.timeline .cut');
  assert.equal(await valueText(page, 'Silence below'), '-45 dB');
  assert.equal(await valueText(page, 'Pauses longer than'), '1.0 s');
  assert.match(await page.textContent('.inspector .blanks .hint'), /^1 cut · 0:08 → 0:06\. /);
  // A longer minimum than the pause finds nothing.
  await dragTo(page, 'Pauses longer than', 2.5);
  await eventually(() => !project(folder).cuts?.length, 'no pause longer than 2.5 s');
  await page.waitForSelector('.inspector .blanks .hint:text-matches("^0 cuts")');
  assert.match(await page.textContent('.inspector .blanks .hint'), /^0 cuts · 0:08 → 0:08\. /);
  // Noise reduction, below it.
  await page.click('.inspector .noise label.check');
  await eventually(() => project(folder).denoise === 0.5, 'noise reduction on');
  assert.equal(await valueText(page, 'Strength'), 'Medium');
});

test('a recording without sound leaves the pause box unticked and locked, and noise reduction with it', async (t) => {
  const folder = makeTake('silent', {}, false);
  const page = await open(t, folder);
  await page.click('.inspector .blanks label.check');
  await page.waitForSelector('.inspector .blanks .hint:text-is("This recording has no sound, so there are no pauses to find.")',
    { timeout: 60000 });
  // The click ticked the box in the page; it shows the project's state again: off.
  assert.equal(await page.isChecked('.inspector .blanks input[type=checkbox]'), false);
  assert.equal(await page.isDisabled('.inspector .blanks input[type=checkbox]'), true);
  assert.equal(await page.isDisabled('.inspector .noise input[type=checkbox]'), true);
  assert.equal(await page.textContent('.inspector .noise .hint'), "This recording has no sound, so there's no noise to take out.");
  assert.equal(project(folder).blanks, undefined);
});

test('the item panels follow the timeline\'s selection', async (t) => {
  const folder = makeTake('items', {
    masks: [{ start: 0, end: 8, x: 0.1, y: 0.1, w: 0.2, h: 0.2, cover: 'Solid' }],
    splits: [4],
  });
  const page = await open(t, folder);
  await page.click('.timeline .zoom');
  await page.waitForSelector('.inspector h2:text-is("Zoom 1")');
  await dragTo(page, 'Zoom', 3);
  await eventually(() => project(folder).zooms[0].scale > 2.5, 'the zoom scale saved');
  await page.click('.inspector button:text-is("Delete")');
  await page.waitForSelector('.inspector h2:text-is("Style")');
  assert.equal(project(folder).zooms.length, 0);
  await page.click('.timeline .mask-span');
  await page.waitForSelector('.inspector h2:text-is("Hidden area 1")');
  await page.click('.inspector button:text-is("Blur")');
  await page.waitForSelector('#tm-masks .mask.blur');
  assert.equal(project(folder).masks[0].cover, 'Blur');
  await page.click('.inspector button:text-is("Done")');
  await page.click('.timeline .clip >> nth=1');
  await page.waitForSelector('.inspector h2:text-is("Clip 2")');
  assert.equal(await page.textContent('.inspector .hint'), '0:04 – 0:08 · 4.0 s');
  await page.click('.inspector button:text-is("Remove")');
  await page.waitForSelector('.inspector button.primary:text-is("Put back")');
  assert.deepEqual(project(folder).removed, [[4, 8]]);
});

test('a screenshot of the editor with its panels', async (t) => {
  const folder = makeTake('screenshot', {
    music: [{ file: 'song.mp3', name: 'Morning light', start: 0.5, end: 7.5, from: 0, volume: 0.8, fade: 1 }],
    duck: 0.3,
    splits: [5.5],
  });
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=660:duration=8', '-c:a', 'libmp3lame', join(folder, 'song.mp3')]);
  const page = await open(t, folder);
  await page.click('.timeline .music');
  await page.waitForSelector('.inspector h2:text-is("Music 1")');
  await page.waitForSelector('.inspector .hint:text-is("♪ Morning light · plays for 7.0 s of the video")');
  await eventually(async () => !(await page.$('.inspector .hint:text-is("Listening for your voice…")')), 'the voice measured', 60000);
  await page.click('.inspector .blanks label.check');
  await page.waitForSelector('.timeline .cut', { timeout: 60000 });
  if (process.env.SCREENSHOT_DIR) {
    mkdirSync(process.env.SCREENSHOT_DIR, { recursive: true });
    await page.screenshot({ path: join(process.env.SCREENSHOT_DIR, 'panels-music.png') });
    await page.click('.inspector button:text-is("Done")');
    await page.waitForSelector('.inspector h2:text-is("Style")');
    await page.screenshot({ path: join(process.env.SCREENSHOT_DIR, 'panels-style.png') });
  }
});
