// The kit's header, toolbar, settings window and connect window, served by the WebSocket host
// to headless Chromium and worked through Playwright.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { realpathSync } from 'node:fs';
import path from 'node:path';
import { useBrowser, openPage, xDisplay, readClipboard, eventually } from '../../../../ui/tests/browser/harness.mjs';

const rootBinary = process.env.KIT_TEST_ROOT;
const browser = useBrowser();

// A fresh root process and a page on it; the system preference starts dark. With a display
// the root's copies reach that display's clipboard.
async function open(t, { colorScheme = 'dark', display } = {}) {
  const env = { ...process.env };
  delete env.DISPLAY;
  if (display) Object.assign(env, { DISPLAY: display, GDK_BACKEND: 'x11' });
  const { page } = await openPage(t, browser(), { binary: rootBinary, args: ['--ws'], env, context: { colorScheme },
    waitFor: '.kit-header' });
  return page;
}

const isLight = (page) => page.evaluate(() => document.body.classList.contains('light'));

test('the header holds the gear, MCP, Feedback and the badge; the gear opens the settings window', async (t) => {
  const page = await open(t);
  const right = await page.$$eval('.kit-header .kit-right > *', (els) =>
    els.map((e) => [e.tagName.toLowerCase(), e.className, e.getAttribute('title'), e.textContent]));
  assert.deepEqual(right, [
    ['button', 'kit-btn kit-icon', 'Settings', ''],
    ['button', 'kit-btn', 'Use Vesperlark from Claude Desktop or Claude Code', 'MCP'],
    ['a', 'kit-btn', 'Ideas, bugs, questions: send them to the person who makes Vesperlark', 'Feedback'],
    ['button', 'kit-btn kit-icon kit-model', 'Europe \u2014 where zephra transcribes and names chapters \u2014 click to change it', ''],
  ]);
  assert.equal(await page.getAttribute('.kit-header a', 'href'),
    'https://site.invalid/en/contact?service=tools&app=Vesperlark&v=0.1.64');
  assert.equal(await page.getAttribute('.kit-header a', 'target'), '_blank');
  // SVG in its namespace, sized by the kit's stylesheet.
  assert.equal(await page.$eval('button[title=Settings] svg', (s) => s.namespaceURI), 'http://www.w3.org/2000/svg');
  assert.equal(await page.$eval('button[title=Settings] svg', (s) => s.getBoundingClientRect().width), 16);
  // A toolbar on the page raises the header height.
  assert.equal(await page.evaluate(() => {
    const probe = document.createElement('div');
    probe.style.height = 'var(--kit-header-h)';
    document.documentElement.append(probe);
    const height = probe.getBoundingClientRect().height;
    probe.remove();
    return height;
  }), 82);
  assert.equal(await page.$eval('.kit-toolbar', (e) => e.getBoundingClientRect().height), 38);

  assert.equal(await page.$('.kit-set-window'), null);
  await page.click('button[title=Settings]');
  await page.waitForSelector('.kit-set-window');
  assert.equal(await page.textContent('.kit-set-head h2'), 'Settings');
  assert.equal(await page.getAttribute('.kit-set-close', 'title'), 'Close (Esc)');
  const rows = await page.$$eval('.kit-set-window .kit-set-row', (els) => els.map((e) => e.textContent));
  assert.deepEqual(rows, ['AppearanceDarkLight', 'VersionVesperlark v0.1.64',
    'AI region\u{1F1EA}\u{1F1FA} Europe\u{1F1E8}\u{1F1F3} China\u{1F1FA}\u{1F1F8} United States']);
  // The badge opens it too, and a tab switches.
  await page.keyboard.press('Escape');
  await page.waitForSelector('.kit-set-window', { state: 'detached' });
  await page.click('.kit-model');
  await page.waitForSelector('.kit-set-window');
  await page.click('.kit-set-window button:has-text("China")');
  await eventually(async () => (await page.getAttribute('.kit-model', 'aria-label')) === 'China', 'the badge follows');
  assert.equal(await page.$$eval('.kit-model svg rect', (r) => r[0].getAttribute('fill')), '#EE1C25');
});

test('Escape, the close button and a backdrop click close the settings window; clicks inside do not', async (t) => {
  const page = await open(t);
  const cases = [
    { what: 'a label inside', act: () => page.click('.kit-set-label'), closes: false },
    { what: 'the empty area of the window', act: () => page.click('.kit-set-window', { position: { x: 200, y: 12 } }), closes: false },
    { what: 'a Dark button', act: () => page.click('.kit-set-seg button:has-text("Dark")'), closes: false },
    { what: 'a key other than Escape', act: () => page.keyboard.press('a'), closes: false },
    { what: 'Escape', act: () => page.keyboard.press('Escape'), closes: true },
    { what: 'the close button', act: () => page.click('.kit-set-close'), closes: true },
    { what: 'the backdrop', act: () => page.mouse.click(8, 700), closes: true },
  ];
  for (const c of cases) {
    if (!(await page.$('.kit-set-window'))) await page.click('button[title=Settings]');
    await page.waitForSelector('.kit-set-window');
    await c.act();
    if (c.closes) {
      await page.waitForSelector('.kit-set-window', { state: 'detached' });
    } else {
      // A later click whose answer shows (the other look picked): the root answers in order, so
      // by then it has answered the act too.
      const seg = () => page.$eval('.kit-set-seg', (s) => [...s.children].map((b) => b.className));
      const other = (await seg())[0] === 'kit-on' ? 1 : 0;
      await page.click(`.kit-set-seg button:has-text("${other ? 'Light' : 'Dark'}")`);
      await eventually(async () => (await seg())[other] === 'kit-on', `the look picked after ${c.what}`);
      assert.ok(await page.$('.kit-set-window'), c.what);
    }
  }
});

test('the page follows the system until Light is picked, then stays pinned', async (t) => {
  const page = await open(t, { colorScheme: 'dark' });
  await eventually(async () => !(await isLight(page)), 'dark at start');
  await page.emulateMedia({ colorScheme: 'light' });
  await eventually(() => isLight(page), 'follows the system to light');
  await page.emulateMedia({ colorScheme: 'dark' });
  await eventually(async () => !(await isLight(page)), 'follows the system back to dark');

  await page.click('button[title=Settings]');
  // The settings window comes with the next render, after the click's round trip.
  await page.waitForSelector('.kit-set-seg');
  const active = () => page.$eval('.kit-set-seg', (s) => [...s.children].map((b) => b.className));
  assert.deepEqual(await active(), ['kit-on', '']);
  // Dark on a dark page changes nothing: the system is still followed.
  await page.click('.kit-set-seg button:has-text("Dark")');
  await page.emulateMedia({ colorScheme: 'light' });
  await eventually(() => isLight(page), 'still following after a click on the active button');
  await eventually(async () => (await active())[1] === 'kit-on', 'Light is shown active');
  await page.emulateMedia({ colorScheme: 'dark' });
  await eventually(async () => !(await isLight(page)), 'dark again');

  await page.click('.kit-set-seg button:has-text("Light")');
  await eventually(() => isLight(page), 'Light turns the page light');
  for (const scheme of ['dark', 'light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    await new Promise((r) => setTimeout(r, 150));
    assert.equal(await isLight(page), true, `pinned while the system is ${scheme}`);
  }
  assert.deepEqual(await active(), ['', 'kit-on']);
  // The kit's colours follow the body class.
  assert.equal(await page.$eval('.kit-header', (h) => getComputedStyle(h).backgroundColor), 'rgb(244, 244, 245)');
});

// Claude Desktop's configuration file as the window names it for this environment.
function configLabel() {
  const { XDG_CONFIG_HOME: config, HOME: home } = process.env;
  const folder = config?.startsWith('/') ? config : home?.startsWith('/') ? path.join(home, '.config') : undefined;
  if (!folder) return '~/.config/Claude/claude_desktop_config.json';
  const file = path.join(folder, 'Claude', 'claude_desktop_config.json');
  const relative = home?.startsWith('/') ? path.relative(home, file) : '..';
  return relative.startsWith('..') ? file : `~/${relative}`;
}

test('the connect window shows its texts and copies exactly its snippets', async (t) => {
  const display = await xDisplay(t);
  const page = await open(t, { display });
  const exe = realpathSync(rootBinary);
  const quoted = /["$`\\!]/.test(exe) ? `'${exe.replaceAll("'", "'\\''")}'` : `"${exe}"`;
  const snippet = `{\n  "mcpServers": {\n    "vesperlark": {\n      "args": [\n        "mcp"\n      ],\n      "command": ${JSON.stringify(exe)}\n    }\n  }\n}`;
  const claude = `claude mcp add vesperlark --scope user -- ${quoted} mcp`;
  const codex = `codex mcp add vesperlark -- ${quoted} mcp`;

  await page.click('text=MCP');
  await page.waitForSelector('.kit-connect-window');
  assert.equal(await page.textContent('.kit-connect-head h2'), 'Use Vesperlark from Claude or Codex');
  assert.equal(await page.getAttribute('.kit-connect-close', 'title'), 'Close');
  assert.equal(await page.textContent('.kit-connect-close'), '\u00d7');
  const steps = await page.$$eval('.kit-connect-step', (els) => els.map((e) => ({
    heading: e.querySelector('h3').textContent,
    hints: [...e.querySelectorAll('p.kit-connect-hint')].map((p) => p.textContent),
    snippets: [...e.querySelectorAll('.kit-connect-snippet pre')].map((p) => p.textContent),
  })));
  assert.deepEqual(steps, [
    {
      heading: '1Claude Desktop \u2013 Chat',
      hints: [
        'Open Claude\u2019s config file, paste this in and save, then quit Claude completely and open it again. Vesperlark then shows under Connectors. If the file already has an mcpServers section, add just the vesperlark entry to it.',
        `The file: ${configLabel()} Open config file`,
      ],
      snippets: [snippet],
    },
    {
      heading: '2Claude Code \u2013 terminal and the desktop app\u2019s Code tab',
      hints: ['Run this once in a terminal. It connects the claude command and the Code tab, not the Chat side above. If it says the server already exists, it is already connected there.'],
      snippets: [claude],
    },
    { heading: '3Codex', hints: ['Run this once in a terminal:'], snippets: [codex] },
    { heading: '4Try it', hints: ['Ask: \u201cList my takes and export the newest one as a GIF.\u201d'], snippets: [] },
  ]);
  assert.equal(await page.textContent('.kit-connect-note'),
    `Claude in the browser (https://claude.ai) can\u2019t use this: it only connects to servers on the internet, and Vesperlark runs on your computer. Any other app that speaks MCP can, with the same command: ${exe} mcp`);
  // The file's button sits in its line, clear of the close button.
  assert.equal(await page.evaluate(() => {
    const r = document.querySelector('.kit-connect-close').getBoundingClientRect();
    return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2).className;
  }), 'kit-connect-close');
  // Text from outside stays text: the introduction's markup is not markup.
  assert.equal(await page.textContent('.kit-connect-body > p:first-child'),
    'Let an assistant list, edit, export and transcribe your takes. <b>Bold</b> stays text.');
  assert.equal(await page.$('.kit-connect-body b'), null);

  const copies = await page.$$('.kit-connect-snippet .kit-connect-copy');
  assert.equal(copies.length, 3);
  const expected = [snippet, claude, codex];
  for (let i = 0; i < 3; i++) {
    assert.equal(await copies[i].textContent(), 'Copy');
    await copies[i].click();
    await eventually(async () => (await copies[i].textContent()) === 'Copied \u2713', 'the label changes');
    assert.equal(readClipboard(display), `text:${expected[i]}`, `the clipboard holds snippet ${i}`);
  }
  // A click inside stays open; the dim area around closes it.
  await page.click('.kit-connect-snippet pre');
  await page.click('.kit-connect-head h2');
  assert.ok(await page.$('.kit-connect-window'));
  await page.mouse.click(8, 8);
  await page.waitForSelector('.kit-connect-window', { state: 'detached' });
  // Shown again, each snippet starts over.
  await page.click('text=MCP');
  await page.waitForSelector('.kit-connect-window');
  assert.deepEqual(await page.$$eval('.kit-connect-snippet .kit-connect-copy', (b) => b.map((x) => x.textContent)),
    ['Copy', 'Copy', 'Copy']);
  await page.keyboard.press('Escape');
  await page.waitForSelector('.kit-connect-window', { state: 'detached' });
});
