// The export and transcript panels in the whole editor, in headless Chromium through the
// loopback host: a real take made by ffmpeg, a real export started from the panel with the
// real mouse and keyboard, and the shared stylesheet's looks as the page computes them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { useBrowser, openPage } from '../../../../../ui/tests/browser/harness.mjs';

const browser = useBrowser();
let dir;

before(() => { dir = mkdtempSync(join(tmpdir(), 'vesperlark-export-browser-')); });
after(() => { if (dir) rmSync(dir, { recursive: true, force: true }); });

// A take of 3 s with a tone, its project and a transcript with three chapters.
function makeTake(name) {
  const folder = join(dir, name);
  mkdirSync(folder, { recursive: true });
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=30:duration=3', '-f', 'lavfi', '-i',
    'sine=frequency=440:duration=3', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest',
    join(folder, 'screen.mov')]);
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ duration: 3.0, width: 320, height: 180, zooms: [] }, null, 2));
  writeFileSync(join(folder, 'events.json'), JSON.stringify({ cursor: [{ t: 0, x: 0.5, y: 0.5 }], clicks: [] }));
  writeFileSync(join(folder, 'transcript.json'), JSON.stringify({
    language: 'en', model: 'zephra europe',
    segments: [{ start: 0.2, end: 1.2, text: 'Hello and welcome.', speaker: 'You' }, { start: 1.4, end: 2.8, text: 'Glad to be here.', speaker: 'Guest' }],
    chapters: [{ start: 0, title: 'Welcome' }, { start: 95, title: 'The tour' }, { start: 240, title: 'Wrapping up' }],
  }, null, 2));
  return folder;
}

async function open(t, folder) {
  const home = mkdtempSync(join(dir, 'home-'));
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CONFIG_HOME: join(home, 'config') };
  const { page } = await openPage(t, browser(), {
    binary: process.env.EDITOR_TEST_ROOT, args: [folder, 'server'], env, context: { viewport: { width: 1280, height: 820 } },
    waitFor: '.inspector .export h2',
  });
  return page;
}

test('the panels in the inspector, an export through the name dialog, its result', async (t) => {
  const folder = makeTake('Demo');
  const page = await open(t, folder);
  const inspector = page.locator('.inspector');
  assert.equal(await inspector.locator('.transcript h2').textContent(), 'Transcript');
  assert.equal(await inspector.locator('.transcript > p.hint').first().textContent(), '9 words · EN · You and a guest');
  assert.deepEqual(await inspector.locator('.chapter-at').allTextContents(), ['0:00', '1:35', '4:00']);

  // The looks the shared stylesheet gives: the chosen button in --zoom, the rows' equal widths.
  const exportPanel = inspector.locator('.export:not(.transcript)');
  const on = exportPanel.locator('.segmented button.on').first();
  assert.equal(await on.textContent(), 'MP4');
  assert.equal(await on.evaluate((b) => getComputedStyle(b).backgroundColor), 'rgb(99, 102, 241)');
  const widths = await exportPanel.locator('.segmented').nth(1).locator('button').evaluateAll((bs) => bs.map((b) => Math.round(b.getBoundingClientRect().width)));
  assert.ok(Math.max(...widths) - Math.min(...widths) <= 1, `equal widths: ${widths}`);
  assert.equal(await exportPanel.evaluate((e) => getComputedStyle(e).borderTopWidth), '1px');

  // A chapter retitled in its field lands in transcript.json when the field is left.
  const title = inspector.locator('.chapters input').nth(1);
  await title.fill('  The grand tour  ');
  await title.press('Tab');
  await page.waitForFunction(() => document.querySelectorAll('.chapters input')[1].value === 'The grand tour');

  await exportPanel.locator('.segmented button', { hasText: 'Caption files' }).click();
  await exportPanel.locator('button.primary.wide').click();
  const field = page.locator('.modal .export-name input');
  await field.waitFor();
  assert.match(await field.inputValue(), /^Demo 1080p 30fps 1x with blanks \(exported \d{4}-\d\d-\d\d \d\d\.\d\d\.\d\d\)$/);
  assert.equal(await page.locator('.export-name span').textContent(), '.mp4');
  await page.waitForFunction(() => document.activeElement === document.querySelector('.modal .export-name input'));
  await page.keyboard.press('Control+a');
  await page.keyboard.type('Demo for the blog');
  await page.screenshot({ path: join(process.env.SCREENSHOT_DIR || dir, 'export-dialog.png') });
  await page.keyboard.press('Enter');
  await page.waitForSelector('.modal', { state: 'detached' });
  await exportPanel.locator('p.hint:text-matches("^Saved "), p.error').first().waitFor({ timeout: 60000 });
  assert.equal(await exportPanel.locator('p.error').count(), 0, await exportPanel.textContent());
  assert.equal(await exportPanel.locator('p.hint').first().textContent(), 'Saved Demo for the blog.mp4');
  assert.ok(existsSync(join(dir, 'Demo for the blog.mp4')));
  assert.ok(existsSync(join(dir, 'Demo for the blog.srt')));
  await exportPanel.locator('button.wide', { hasText: 'Send to Harborline' }).waitFor();
  await page.screenshot({ path: join(process.env.SCREENSHOT_DIR || dir, 'export-done.png') });

  // The same name again: the dialog warns and asks before replacing.
  await exportPanel.locator('button', { hasText: 'Export again' }).click();
  await field.waitFor();
  await field.fill('Demo for the blog');
  await page.locator('.modal p.error', { hasText: 'A video with this name is already there.' }).waitFor();
  await page.keyboard.press('Enter');
  await page.locator('.modal h2', { hasText: 'Replace the existing video?' }).waitFor();
  assert.equal(await page.locator('.modal .delete-name').textContent(), 'Demo for the blog.mp4');
  await page.keyboard.press('Escape');
  await field.waitFor();
  assert.equal(await field.inputValue(), 'Demo for the blog');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.modal', { state: 'detached' });
  await page.close();
});
