// The main window's root in headless Chromium through the WebSocket host: the record button
// recording a real display with a real microphone server, the take sidebar, the
// tabs, the sidebar's edge, the delete dialog moving a real take to the trash, the
// assistant-connection dialog, and the ffmpeg help with the display's clipboard. Each test has
// its own root process with its own home, data, library and, where the clipboard is read, its
// own X display.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { useBrowser, openPage, eventually, xDisplay, readClipboard } from '../../../ui/tests/browser/harness.mjs';

const rootBinary = process.env.APP_TEST_ROOT;
const browser = useBrowser();

function tempHome(t) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vesperlark-browser-'));
  for (const d of ['home', 'data', 'config', 'library', 'shared', 'bin']) fs.mkdirSync(path.join(root, d));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  return root;
}

function addTake(root, name, { size = 10, project } = {}) {
  const folder = path.join(root, 'library', name);
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, 'screen.mov'), Buffer.alloc(size));
  if (project) fs.writeFileSync(path.join(folder, 'project.json'), JSON.stringify(project));
  return folder;
}

// A PulseAudio server of the test's own with a 440 Hz tone as its default input; gives the
// address for PULSE_SERVER.
async function soundServer(t, root) {
  const dir = path.join(root, 'pulse');
  fs.mkdirSync(dir);
  const socket = path.join(dir, 'native');
  fs.writeFileSync(path.join(dir, 'default.pa'),
    `load-module module-native-protocol-unix auth-anonymous=1 socket=${socket}\n` +
    'load-module module-null-sink sink_name=silent\n' +
    'load-module module-sine-source source_name=tone frequency=440 rate=48000\nset-default-source tone\n');
  const env = { ...process.env, HOME: dir, XDG_RUNTIME_DIR: dir, XDG_CONFIG_HOME: path.join(dir, 'config'),
    PULSE_RUNTIME_PATH: path.join(dir, 'runtime'), PULSE_STATE_PATH: path.join(dir, 'state') };
  delete env.DISPLAY;
  delete env.PULSE_SERVER;
  const pulse = spawn('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no', '--system=no',
    '-F', path.join(dir, 'default.pa')], { stdio: 'ignore', env });
  t.after(() => pulse.kill());
  const server = `unix:${socket}`;
  await eventually(() => spawnSync('pactl', ['info'], { env: { ...process.env, PULSE_SERVER: server } }).status === 0,
    'pulseaudio answers');
  return server;
}

// A fresh root process on the test's folders and a page on it.
async function open(t, root, { mode = 'app', display, env: more = {} } = {}) {
  // Links the page opens are written down instead of reaching a browser.
  const opener = path.join(root, 'bin', 'xdg-open');
  fs.writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${path.join(root, 'opened.txt')}'\n`, { mode: 0o755 });
  const env = {
    ...process.env,
    HOME: path.join(root, 'home'),
    XDG_DATA_HOME: path.join(root, 'data'),
    XDG_CONFIG_HOME: path.join(root, 'config'),
    VESPERLARK_LIBRARY: path.join(root, 'library'),
    QUORVANE_LIBRARY: path.join(root, 'shared'),
    APP_TEST_CHOOSE: path.join(root, 'choose.txt'),
    PATH: `${path.join(root, 'bin')}:${process.env.PATH}`,
    DISABLE_UPDATE_CHECK: '1',
  };
  delete env.DISPLAY;
  delete env.DBUS_SESSION_BUS_ADDRESS;
  if (display) Object.assign(env, { DISPLAY: display, GDK_BACKEND: 'x11' });
  Object.assign(env, more);
  const { page, lines } = await openPage(t, browser(), { binary: rootBinary, args: ['--ws', mode], env,
    context: { colorScheme: 'dark', viewport: { width: 1280, height: 820 } }, waitFor: mode === 'app' ? '.sidebar' : '.ffmpeg-help' });
  return { page, lines, env };
}

const settingsFile = (root) => path.join(root, 'data', 'Tidy Motion', 'settings.json');
const names = (page) => page.$$eval('.takes .name', (els) => els.map((e) => e.textContent));

test('the sidebar lists the takes, newest first, and a row click opens one', async (t) => {
  const root = tempHome(t);
  addTake(root, '2025-03-07 14.05.09', { size: 25_400_000, project: { duration: 59.9, width: 1920, height: 1080, zooms: [] } });
  addTake(root, '2025-03-08 09.00.00', { size: 999_999 });
  const { page } = await open(t, root);
  assert.deepEqual(await names(page), ['2025-03-08 09.00.00', '2025-03-07 14.05.09']);
  assert.deepEqual(await page.$$eval('.takes .meta', (els) => els.map((e) => e.textContent)),
    ['0 MBFolder', '0:59 \u00b7 1920\u00d71080 \u00b7 25 MBFolder']);
  assert.equal(await page.$eval('.sidebar', (e) => e.getBoundingClientRect().width), 260);
  // The heading is whole beside the import link, which looks like a link, not a button.
  assert.deepEqual(await page.$eval('.sidebar header h2', (e) => [e.textContent, e.scrollWidth <= e.clientWidth]),
    ['Recordings', true]);
  assert.deepEqual(await page.$eval('.sidebar header label.link', (e) => {
    const s = getComputedStyle(e);
    return [s.borderTopStyle, s.backgroundColor, s.textDecorationLine, s.fontSize];
  }), ['none', 'rgba(0, 0, 0, 0)', 'underline', '12px']);
  // The editor of the open take, which has no project.json.
  assert.match(await page.textContent('main.main p.error'), /^Can't open this take's project: /);
  assert.equal(await page.getAttribute('.takes li:nth-child(1)', 'class'), 'on');

  // The delete button shows only while the row is hovered.
  const trash = '.takes li:nth-child(2) .item-trash';
  assert.equal(await page.$eval(trash, (e) => getComputedStyle(e).visibility), 'hidden');
  await page.hover('.takes li:nth-child(2) .name');
  assert.equal(await page.$eval(trash, (e) => getComputedStyle(e).visibility), 'visible');

  await page.click('.takes li:nth-child(2) .name');
  await eventually(async () => (await page.getAttribute('.takes li:nth-child(2)', 'class')) === 'on', 'the row is open');
  assert.equal(await page.getAttribute('.takes li:nth-child(1)', 'class'), '');

  // Tabs change the main area only.
  await page.click('.kit-tab:has-text("Library")');
  await page.waitForSelector('main .shared-pane');
  assert.equal(await page.getAttribute('.takes li:nth-child(2)', 'class'), 'on');
  await page.click('.kit-tab:has-text("Takes")');
  await page.waitForSelector('main .shared-pane', { state: 'detached' });
});

test('the record button records the display into a new take that opens when it is stopped', async (t) => {
  const root = tempHome(t);
  const display = await xDisplay(t);
  const pulse = await soundServer(t, root);
  const { page, lines } = await open(t, root, { display, env: { PULSE_SERVER: pulse } });
  const button = '.kit-toolbar .kit-record';
  assert.equal(await page.textContent(button), 'Record');
  assert.equal(await page.textContent('main.main'), 'Record something to start editing.');

  await page.click(button);
  await eventually(async () => (await page.textContent(button)) === 'Stop', 'the button offers to stop');
  assert.equal(await page.getAttribute(button, 'class'), 'kit-btn kit-record kit-on');
  // White on the accent, like the idle button, with the dot squared into a stop sign.
  assert.equal(await page.$eval(button, (e) => getComputedStyle(e).color), 'rgb(255, 255, 255)');
  assert.equal(await page.$eval(`${button} .kit-record-dot`, (e) => getComputedStyle(e).borderRadius), '1px');
  // Recording looks still: nothing in the page keeps it drawing while the display is recorded.
  assert.equal(await page.evaluate(() => document.getAnimations()
    .filter((a) => a.effect && a.effect.getComputedTiming().iterations === Infinity).length), 0);
  assert.equal(await page.$eval(button, (e) => getComputedStyle(e).animationName), 'none');
  const folders = () => fs.readdirSync(path.join(root, 'library'));
  assert.equal(folders().length, 1);
  const take = path.join(root, 'library', folders()[0]);
  await eventually(() => fs.existsSync(path.join(take, 'screen.mov')), 'the recording is being written');
  await new Promise((r) => setTimeout(r, 1000));

  await page.click(button);
  await eventually(async () => (await page.textContent(button)) === 'Record', 'the take is saved');
  assert.equal(await page.getAttribute(button, 'class'), 'kit-btn kit-record');
  assert.deepEqual(await names(page), [path.basename(take)]);
  assert.equal(await page.getAttribute('.takes li:nth-child(1)', 'class'), 'on');
  // Nothing went wrong, unless a busy machine dropped frames, which is then said.
  const said = await page.$$eval('.sidebar p.error', (els) => els.map((e) => e.textContent));
  assert.deepEqual(said.filter((t) => !/^[\d,]+ of [\d,]+ frames were dropped: the computer was too busy$/.test(t)), []);
  for (const file of ['screen.mov', 'events.json', 'project.json']) assert.ok(fs.existsSync(path.join(take, file)), file);
  const project = JSON.parse(fs.readFileSync(path.join(take, 'project.json'), 'utf8'));
  assert.ok(project.duration > 0.5, `duration ${project.duration}`);
  // The finished take brings the window forward.
  await eventually(() => lines.includes('window show'), 'the window is shown');
});

test('the delete dialog takes Enter at once and moves the take folder to the trash', async (t) => {
  const root = tempHome(t);
  const older = addTake(root, '2025-01-01 10.00.00');
  const newer = addTake(root, '2025-01-02 10.00.00');
  fs.writeFileSync(path.join(root, 'library', '2025-01-02 10.00.00.mp4'), 'export');
  const { page } = await open(t, root);

  await page.hover('.takes li:nth-child(1) .name');
  await page.click('.takes li:nth-child(1) .item-trash');
  await page.waitForSelector('.modal');
  assert.equal(await page.evaluate(() => document.activeElement.className), 'modal');
  assert.equal(await page.textContent('.delete-name'), '2025-01-02 10.00.00');
  assert.match(await page.textContent('.modal .hint'), /The videos you exported are not touched\.$/);
  assert.equal(await page.$eval('.modal', (e) => getComputedStyle(e).width), '460px');
  // A click in the box keeps it; Escape closes it.
  await page.click('.delete-name');
  assert.ok(await page.$('.modal'));
  await page.keyboard.press('Escape');
  await page.waitForSelector('.modal', { state: 'detached' });
  assert.ok(fs.existsSync(newer));

  await page.hover('.takes li:nth-child(1) .name');
  await page.click('.takes li:nth-child(1) .item-trash');
  await page.waitForSelector('.modal');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.modal', { state: 'detached' });
  await eventually(async () => (await names(page)).length === 1, 'the list is refreshed');
  assert.ok(!fs.existsSync(newer));
  assert.ok(fs.existsSync(path.join(root, 'data', 'Trash', 'files', '2025-01-02 10.00.00', 'screen.mov')));
  assert.ok(fs.existsSync(path.join(root, 'library', '2025-01-02 10.00.00.mp4')));
  assert.deepEqual(await names(page), ['2025-01-01 10.00.00']);
  assert.equal(await page.getAttribute('.takes li:nth-child(1)', 'class'), 'on');
  assert.ok(fs.existsSync(older));
});

test('dragging the sidebar edge follows the pointer within 200..520 and saves once on release', async (t) => {
  const root = tempHome(t);
  addTake(root, 'a');
  const { page } = await open(t, root);
  const edge = await page.$eval('.sidebar-resizer', (e) => {
    const r = e.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  const width = () => page.$eval('.sidebar', (e) => e.getBoundingClientRect().width);
  await page.mouse.move(edge.x, edge.y);
  await page.mouse.down();
  await page.waitForSelector('.resize-sheet');
  await page.mouse.move(edge.x + 50, edge.y, { steps: 5 });
  await eventually(async () => (await width()) === 310, 'the sidebar follows');
  await page.mouse.move(edge.x - 300, edge.y, { steps: 5 });
  await eventually(async () => (await width()) === 200, 'not narrower than 200');
  assert.ok(!fs.existsSync(settingsFile(root)), 'nothing written while dragging');
  await page.mouse.move(edge.x + 600, edge.y, { steps: 5 });
  await page.mouse.up();
  await page.waitForSelector('.resize-sheet', { state: 'detached' });
  assert.equal(await width(), 520);
  await eventually(() => fs.existsSync(settingsFile(root)), 'saved at release');
  assert.equal(JSON.parse(fs.readFileSync(settingsFile(root), 'utf8')).sidebar_width, 520);

  await page.dblclick('.sidebar-resizer');
  await eventually(async () => (await width()) === 260, 'back to the default');
  await eventually(() => JSON.parse(fs.readFileSync(settingsFile(root), 'utf8')).sidebar_width === null, 'saved as absent');
});

test('the MCP button opens the connection dialog whose checkbox writes settings.json', async (t) => {
  const root = tempHome(t);
  const { page } = await open(t, root);
  await page.click('.kit-header button:has-text("MCP")');
  await page.waitForSelector('.kit-connect-window');
  const box = '.kit-connect-window label.check input[type=checkbox]';
  assert.equal(await page.isChecked(box), true);
  await page.click('.kit-connect-window label.check');
  await eventually(() => fs.existsSync(settingsFile(root)), 'settings written');
  assert.equal(JSON.parse(fs.readFileSync(settingsFile(root), 'utf8')).allow_mcp_recording, false);
  await page.keyboard.press('Escape');
  await page.waitForSelector('.kit-connect-window', { state: 'detached' });
  await page.click('.kit-header button:has-text("MCP")');
  await page.waitForSelector('.kit-connect-window');
  assert.equal(await page.isChecked(box), false);
});

test('the ffmpeg help copies its command to the display clipboard and opens the download page', async (t) => {
  const root = tempHome(t);
  const display = await xDisplay(t);
  const { page } = await open(t, root, { mode: 'ffmpeg-help', display });
  assert.equal(await page.textContent('.ffmpeg-help code'), path.join(root, 'data', 'Tidy Motion', 'tools'));
  assert.equal(await page.textContent('.mcp-copy'), 'Copy');
  await page.click('.mcp-copy');
  await eventually(async () => (await page.textContent('.mcp-copy')) === 'Copied \u2713', 'the label changes');
  const pasted = readClipboard(display);
  assert.equal(pasted, 'text:sudo apt install ffmpeg');
  await page.click('.mcp-copy');
  assert.equal(await page.textContent('.mcp-copy'), 'Copied \u2713');

  const before = page.url();
  await page.click('a:has-text("download ffmpeg")');
  const opened = path.join(root, 'opened.txt');
  // The stand-in browser writes its line as it runs: the file may be there before the line is.
  await eventually(() => fs.existsSync(opened) && fs.readFileSync(opened, 'utf8').endsWith('\n'),
    'the link is handed to the browser');
  assert.equal(fs.readFileSync(opened, 'utf8'), 'https://ffmpeg.org/download.html#build-linux\n');
  assert.equal(page.url(), before);
});

test('a hand-over naming a take opens it and brings the window forward', async (t) => {
  const root = tempHome(t);
  addTake(root, 'b');
  const take = addTake(root, 'a');
  const { page, lines } = await open(t, root);
  await page.click('.kit-tab:has-text("Calendar")');
  await page.waitForSelector('main .shared-pane');
  const folder = path.join(root, 'config', 'quorvane', 'handoff');
  fs.mkdirSync(folder, { recursive: true });
  const write = (open) => fs.writeFileSync(path.join(folder, 'vesperlark-open.json'),
    JSON.stringify({ open, from: 'harborline', at: Math.floor(Date.now() / 1000) }));
  write(path.join(root, 'library', 'gone'));
  await page.waitForSelector('.sidebar p.error');
  assert.equal(await page.textContent('.sidebar p.error'), `${path.join(root, 'library', 'gone')} isn't there any more.`);
  assert.equal(await page.getAttribute('.kit-tab:has-text("Calendar")', 'class'), 'kit-tab kit-on');
  assert.deepEqual(lines, []);
  write(take);
  await eventually(async () => (await page.getAttribute('.takes li:nth-child(2)', 'class')) === 'on', 'the take opens');
  assert.equal(await page.getAttribute('.kit-tab:has-text("Takes")', 'class'), 'kit-tab kit-on');
  await eventually(() => lines.length === 2, 'the window is told');
  assert.deepEqual(lines, ['window show', 'window focus']);
});

test('the Library and Calendar tabs show the shared library in the window\'s colours and open its takes', async (t) => {
  const root = tempHome(t);
  addTake(root, '2025-01-02 10.00.00');
  const take = addTake(root, '2025-01-01 10.00.00');
  const { page, lines } = await open(t, root);
  await page.click('.kit-tab:has-text("Library")');
  // The watcher publishes the takes; the library's loader brings them to the page.
  const name = `.kit-lib-name:text-is("${path.basename(take)}")`;
  await page.waitForSelector(name);
  assert.equal(await page.textContent('.kit-lib-count'), '2 of 2');

  // The kit's colours are the window's: its red accent, and the light theme's.
  const accent = () => page.$eval('.kit-lib-chips .kit-chip.kit-on', (e) => getComputedStyle(e).borderTopColor);
  assert.equal(await accent(), 'rgb(239, 68, 68)');
  assert.equal(await page.$eval('.kit-lib-search', (e) => getComputedStyle(e).backgroundColor), 'rgb(39, 39, 42)');
  await page.evaluate(() => document.body.classList.add('light'));
  assert.equal(await accent(), 'rgb(220, 38, 38)');
  await page.evaluate(() => document.body.classList.remove('light'));

  // A take of this application opens in the window itself: no hand-over, no other program.
  await page.click(name);
  await eventually(async () => (await page.getAttribute('.kit-tab:has-text("Takes")', 'class')) === 'kit-tab kit-on',
    'back on the Takes tab');
  await eventually(async () => (await page.getAttribute('.takes li:nth-child(2)', 'class')) === 'on', 'the take open');
  assert.ok(!fs.existsSync(path.join(root, 'config', 'quorvane', 'handoff', 'vesperlark-open.json')));
  await eventually(() => lines.includes('window focus'), 'the window is brought forward');

  await page.click('.kit-tab:has-text("Calendar")');
  await page.waitForSelector('main .shared-pane .kit-cal-grid');
  assert.equal(await page.$$eval('.kit-cal-head', (els) => els.map((e) => e.textContent).join(' ')),
    'Mon Tue Wed Thu Fri Sat Sun');
});
