// The banners in headless Chromium through the WebSocket host: the live banners against an
// HTTPS stand-in of the download site (manifest, notices, a fake installer and its detached
// signature), and every state of the strip.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, existsSync, readdirSync, copyFileSync, rmSync,
  chmodSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { useBrowser, eventually as waitUntil } from '../../../../ui/tests/browser/harness.mjs';
import { makeTestCertificates } from '../../../../base/tests/support/test_certificates.mjs';

const rootBinary = process.env.BANNERS_ROOT;
const standInScript = join(dirname(fileURLToPath(import.meta.url)), '../../../tests/data/kit_stand_in.py');
const installerPath = '/files/Vesperlark-0.1.65-x86_64.run';
const browser = useBrowser();

const sha256 = (text) => createHash('sha256').update(text).digest('hex');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const openssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });

const eventually = (check, what, ms = 20000) => waitUntil(check, what, ms);

// Everything one test needs: its folders, an HTTPS stand-in with a test authority, two
// signing keys, a fake xdg-open that notes what it is asked to open.
async function world(t) {
  const dir = mkdtempSync(join(tmpdir(), 'kit-banners-'));
  const w = { dir, site: join(dir, 'site'), temp: join(dir, 'tmp'), data: join(dir, 'data'), bin: join(dir, 'bin'),
    app: join(dir, 'Programs', 'Vesperlark'), opened: join(dir, 'opened.log') };
  for (const d of [w.site, w.temp, w.data, w.bin, w.app]) mkdirSync(d, { recursive: true });
  writeFileSync(join(w.bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${w.opened}'\n`);
  chmodSync(join(w.bin, 'xdg-open'), 0o755);

  makeTestCertificates(dir, 'Kit Test Authority');
  for (const k of ['a', 'b']) {
    openssl('genpkey', '-algorithm', 'ed25519', '-out', join(dir, `${k}.key`));
    openssl('pkey', '-in', join(dir, `${k}.key`), '-pubout', '-out', join(dir, `${k}.pub`));
  }
  w.key = (k) => readFileSync(join(dir, `${k}.pub`), 'utf8');

  const server = spawn('/usr/bin/python3', [standInScript, w.site, join(dir, 'requests.log'), join(dir, 'server.pem'),
    join(dir, 'server.key')], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.stdout.once('data', (d) => resolve(Number(String(d).split('\n')[0])));
  });
  w.origin = `https://127.0.0.1:${port}`;
  w.put = (path, content) => {
    const file = join(w.site, path);
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, content);
  };
  w.delay = (path, seconds) => w.put(`${path}.delay`, String(seconds));
  w.requests = () => existsSync(join(dir, 'requests.log'))
    ? readFileSync(join(dir, 'requests.log'), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : [];
  w.answered = () => existsSync(join(dir, 'requests.log.answered'))
    ? readFileSync(join(dir, 'requests.log.answered'), 'utf8').split('\n').filter(Boolean) : [];
  w.openedLinks = () => existsSync(w.opened) ? readFileSync(w.opened, 'utf8').split('\n').filter(Boolean) : [];
  w.sign = (path, content, key = 'a') => {
    const file = join(dir, 'to-sign');
    writeFileSync(file, content);
    openssl('pkeyutl', '-sign', '-rawin', '-inkey', join(dir, `${key}.key`), '-in', file, '-out', `${file}.sig`);
    w.put(`${path}.sig`, readFileSync(`${file}.sig`));
  };
  w.manifest = (url, digest) => w.put('/downloads/vesperlark/latest/latest.json', JSON.stringify({
    version: '0.1.65', tag: 'v0.1.65',
    platforms: { linux: { x86_64: { url, sha256: digest } }, windows: { x64: { url: `${w.origin}/files/Setup.exe` } } },
  }));
  // A fake installer: it notes its arguments and makes the next start the new version.
  w.installer = () => `#!/bin/sh\nprintf '%s\\n' "$@" > '${join(w.app, 'installer-args')}'\n` +
    `echo 0.1.65 > '${join(w.app, 'version')}'\nexit 0\n${'#'.repeat(300000)}\n`;
  t.after(() => {
    server.kill();
    rmSync(dir, { recursive: true, force: true });
  });
  return w;
}

// Starts the root (the installed copy when asked) and opens a page on it.
async function start(t, w, { mode = '--ws', installed = false, key = '', ownBanner = false, env = {} } = {}) {
  let binary = rootBinary;
  if (installed) {
    binary = join(w.app, 'vesperlark');
    if (!existsSync(binary)) copyFileSync(rootBinary, binary);
    chmodSync(binary, 0o755);
    writeFileSync(join(w.app, 'uninstall'), '#!/bin/sh\n');
  }
  const config = join(w.dir, 'root.json');
  writeFileSync(config, JSON.stringify({ download_url: w.origin, gateway_url: w.origin, public_key: key,
    ca_file: join(w.dir, 'ca.pem'), own_banner: ownBanner }));
  const root = spawn(binary, [mode], {
    stdio: ['pipe', 'pipe', 'inherit'],
    env: { ...process.env, ...env, BANNERS_ROOT_CONFIG: config, TMPDIR: w.temp, XDG_DATA_HOME: w.data,
      CURL_CA_BUNDLE: join(w.dir, 'ca.pem'), PATH: `${w.bin}:${process.env.PATH}` },
  });
  root.exited = new Promise((resolve) => root.once('exit', (code) => resolve(code)));
  // Its lines on standard output: the page's address first.
  root.said = [];
  root.stdout.on('data', (d) => root.said.push(...String(d).split('\n').filter(Boolean)));
  const url = await new Promise((resolve, reject) => {
    root.once('error', reject);
    root.stdout.once('data', (d) => resolve(String(d).trim()));
  });
  const context = await browser().newContext();
  context.setDefaultTimeout(60000);  // waits are conditions; the limit is for a busy machine
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('dialog', (d) => errors.push(`a dialog: ${d.message()}`));
  t.after(async () => {
    await context.close();
    root.stdin.end();
    assert.deepEqual(errors, [], 'no script errors in the page');
  });
  await page.goto(url);
  await page.waitForSelector('.kit-header');
  return { page, root };
}

const bannerText = (page, which = '.kit-banner:not(.kit-notice)') =>
  page.$eval(`${which} .kit-banner-text`, (e) => e.textContent);
const buttons = (page, which) => page.$$eval(`${which} button`, (els) =>
  els.map((b) => [b.className, b.textContent, b.getAttribute('title'), b.getAttribute('aria-label')]));

describe('the live banners', { concurrency: true }, () => {
  test('hidden at first, then offered to download; Download opens only a safe address', async (t) => {
    const w = await world(t);
    const url = `${w.origin}${installerPath}`;
    w.manifest(url, 'ab');
    // The first check comes 3 s after the strip's first render and its answer 3 s later, so the
    // strip is seen empty first; on a machine so busy that the page came later still, what is
    // checked is that nothing showed before the answer had been sent.
    const latest = '/downloads/vesperlark/latest/latest.json';
    w.delay(latest, 3);
    const { page } = await start(t, w);
    const early = await page.$eval('.kit-banners', (e) => e.children.length);
    if (early !== 0) assert.ok(w.answered().includes(latest), 'hidden until the first check');
    await page.waitForSelector('.kit-banner', { timeout: 60000 });
    assert.equal(await bannerText(page), 'Vesperlark 0.1.65 is available (you have 0.1.64).');
    assert.equal(await page.$eval('.kit-banner strong', (e) => e.textContent), '0.1.65');
    // This copy is no installed one: "Download" without a title, then the hide button.
    assert.deepEqual(await buttons(page, '.kit-banner'), [
      ['kit-banner-link', 'Download', null, null],
      ['kit-banner-close', '\u00d7', 'Hide until the next launch', 'Hide the update notice'],
    ]);
    await page.click('.kit-banner-link');
    await eventually(() => w.openedLinks().length === 1, 'the link opened');
    assert.deepEqual(w.openedLinks(), [`${url}?src=updater`]);
    assert.ok(await page.$('.kit-banner'), 'the banner stays after Download');
    // Banner colours and layout from the stylesheet: the accent, floating under the header.
    assert.equal(await page.$eval('.kit-banner', (e) => getComputedStyle(e).backgroundColor), 'rgb(239, 68, 68)');
    assert.equal(await page.$eval('.kit-banners', (e) => getComputedStyle(e).position), 'fixed');
    assert.equal(await page.$eval('.kit-banners', (e) => e.getBoundingClientRect().top),
      await page.$eval('.kit-header', (e) => e.getBoundingClientRect().height));
    await page.click('.kit-banner-close');
    await page.waitForSelector('.kit-banner', { state: 'detached' });

    const agents = w.requests().map((r) => [r.path, r.user_agent]);
    assert.deepEqual(agents.filter(([p]) => p.includes('latest')),
      [['/downloads/vesperlark/latest/latest.json', 'vesperlark/0.1.64 (updater)']]);
  });

  test('an address from the manifest that the safe-link rule refuses is not opened', async (t) => {
    const w = await world(t);
    w.manifest(`${w.origin}/files/Vesperlark "setup".run`, 'ab');
    const { page } = await start(t, w);
    await page.waitForSelector('.kit-banner-link', { timeout: 60000 });
    assert.equal(await page.textContent('.kit-banner-link'), 'Download', 'an unsafe address is never installed');
    await page.click('.kit-banner-link');
    await sleep(1000);
    assert.deepEqual(w.openedLinks(), []);
  });

  test('an installed copy without a public key is offered the download, not Install & restart', async (t) => {
    // Everything an install needs but the key that checks the installer's signature.
    const w = await world(t);
    const content = w.installer();
    w.put(installerPath, content);
    w.sign(installerPath, content);
    w.manifest(`${w.origin}${installerPath}`, sha256(content));
    const { page } = await start(t, w, { installed: true, key: '' });
    await page.waitForSelector('.kit-banner-link', { timeout: 15000 });
    assert.deepEqual((await buttons(page, '.kit-banner')).map((b) => b[1]), ['Download', '\u00d7']);
    await page.click('.kit-banner-link');
    await eventually(() => w.openedLinks().length === 1, 'the link opened');
    assert.deepEqual(w.openedLinks(), [`${w.origin}${installerPath}?src=updater`]);
    assert.deepEqual(w.requests().filter((r) => r.path.startsWith(installerPath)), [], 'nothing was downloaded');
    assert.equal(existsSync(join(w.app, 'installer-args')), false, 'the installer never ran');
  });

  test('Install & restart shows each stage, installs, and the program starts again as the new version', async (t) => {
    const w = await world(t);
    const content = w.installer();
    w.put(installerPath, content);
    w.sign(installerPath, content);
    // Slow answers, so that the stages can be seen.
    w.delay(installerPath, 2);
    w.delay(`${installerPath}.sig`, 2);
    w.manifest(`${w.origin}${installerPath}`, sha256(content).toUpperCase());
    const { page, root } = await start(t, w, { installed: true, key: w.key('a'), ownBanner: true });
    await page.waitForSelector('.kit-banner-link', { timeout: 60000 });
    assert.deepEqual(await buttons(page, '.kit-banner:not(.kit-notice):first-child'), [
      ['kit-banner-link', 'Install & restart',
        'Download 0.1.65, check it, install it in place of this version and restart Vesperlark', null],
      ['kit-banner-close', '\u00d7', 'Hide until the next launch', 'Hide the update notice'],
    ]);
    // The application's own banner comes after the update banner, with a light line between.
    assert.equal(await page.$eval('.kit-banners > :last-child', (e) => e.textContent), 'Recording in progress');
    assert.equal(await page.$eval('.kit-banners > :last-child', (e) => getComputedStyle(e).borderTopWidth), '1px');
    assert.equal(await page.$eval('.kit-banners > :first-child', (e) => getComputedStyle(e).borderTopWidth), '0px');

    await page.click('text=Install & restart');
    await eventually(async () => (await bannerText(page, '.kit-banners > :first-child')) ===
      'Downloading Vesperlark 0.1.65\u2026 0.0 MB', 'downloading');
    assert.equal(await page.$$eval('.kit-banners > :first-child button', (b) => b.length), 0, 'no buttons meanwhile');
    await eventually(async () => (await bannerText(page, '.kit-banners > :first-child')) ===
      'Checking the download of Vesperlark 0.1.65\u2026', 'checking');
    assert.equal(await page.$$eval('.kit-banners > :first-child button', (b) => b.length), 0);

    assert.equal(await root.exited, 0, 'the program ends for the install');
    await eventually(() => existsSync(join(w.app, 'restarted.json')), 'the program started again', 30000);
    assert.deepEqual(JSON.parse(readFileSync(join(w.app, 'restarted.json'), 'utf8')), { version: '0.1.65', pending: null });
    assert.equal(readFileSync(join(w.app, 'installer-args'), 'utf8'), '--silent\n--no-restart\n--current-user\n');
    assert.deepEqual(readdirSync(w.temp), [], 'the download folder is gone');
    const update = w.requests().filter((r) => r.path.startsWith('/files/'));
    assert.deepEqual(update.map((r) => [r.path, r.user_agent]), [
      [`${installerPath}?src=updater`, 'vesperlark/0.1.64 (update)'],
      [`${installerPath}.sig?src=updater`, 'vesperlark/0.1.64 (update)'],
    ]);

    // The new version offers nothing: the manifest is not newer.
    const again = await start(t, w, { installed: true, key: w.key('a') });
    await eventually(() => w.requests().filter((r) => r.path.endsWith('latest.json')).length === 2, 'checked again');
    await sleep(300);
    assert.equal(await again.page.$('.kit-banner'), null);
  });

  for (const c of [
    { what: 'a bad digest', digest: () => sha256('something else'), signer: 'a', key: 'a',
      error: "the download doesn't match the published digest" },
    { what: 'a bad signature', signer: 'b', key: 'a', error: 'the new version is signed by someone else' },
  ]) {
    test(`${c.what}: nothing runs and the banner says so`, async (t) => {
      const w = await world(t);
      const content = w.installer();
      w.put(installerPath, content);
      w.sign(installerPath, content, c.signer);
      w.manifest(`${w.origin}${installerPath}`, c.digest ? c.digest() : sha256(content));
      const { page, root } = await start(t, w, { installed: true, key: c.key ? w.key(c.key) : '' });
      await page.waitForSelector('.kit-banner-link', { timeout: 60000 });
      await page.click('text=Install & restart');
      await eventually(async () => (await bannerText(page)).startsWith("Couldn't"), 'the failure shown');
      assert.equal(await bannerText(page), `Couldn't install Vesperlark 0.1.65: ${c.error}.`);
      // Offered again, to try once more.
      assert.deepEqual((await buttons(page, '.kit-banner')).map((b) => b[1]), ['Install & restart', '\u00d7']);
      await sleep(1000);
      assert.equal(existsSync(join(w.app, 'installer-args')), false, 'the installer never ran');
      assert.equal(existsSync(join(w.app, 'restarted.json')), false);
      assert.equal(root.exitCode, null, 'the program keeps running');
      assert.deepEqual(readdirSync(w.temp), [], 'nothing of the download is left');
    });
  }

  test('a failure left by the previous run shows once an update is offered', async (t) => {
    const w = await world(t);
    w.manifest(`${w.origin}${installerPath}`, 'ab');
    mkdirSync(join(w.data, 'quorvane', 'updates'), { recursive: true });
    writeFileSync(join(w.data, 'quorvane', 'updates', 'vesperlark.txt'), '0.1.65\nthe setup stopped with code 2\n');
    const { page } = await start(t, w);
    await page.waitForSelector('.kit-banner', { timeout: 60000 });
    assert.equal(await bannerText(page), "Couldn't install Vesperlark 0.1.65: the setup stopped with code 2.");
    assert.equal(existsSync(join(w.data, 'quorvane', 'updates', 'vesperlark.txt')), false);
  });

  test('a notice is shown, its link opened, dismissed, and still dismissed after a restart', async (t) => {
    const w = await world(t);
    w.put('/downloads/vesperlark/notice.json', JSON.stringify({ id: 'spring-1', text: '{app} has <b>news</b>',
      link_text: 'Read more', url: 'https://dl.example/news?a=1&b=2' }));
    const first = await start(t, w);
    await first.page.waitForSelector('.kit-notice', { timeout: 60000 });
    assert.equal(await first.page.getAttribute('.kit-notice', 'role'), 'status');
    assert.equal(await bannerText(first.page, '.kit-notice'), 'Vesperlark has <b>news</b>');
    assert.equal(await first.page.$('.kit-notice b'), null, 'markup stays text');
    assert.deepEqual(await buttons(first.page, '.kit-notice'), [
      ['kit-banner-link', 'Read more', null, null],
      ['kit-banner-close', '\u00d7', "Don't show this message again", 'Dismiss the message'],
    ]);
    await first.page.click('.kit-notice .kit-banner-link');
    await eventually(() => w.openedLinks().length === 1, 'the notice link opened');
    assert.deepEqual(w.openedLinks(), ['https://dl.example/news?a=1&b=2']);
    await first.page.click('.kit-notice .kit-banner-close');
    await first.page.waitForSelector('.kit-notice', { state: 'detached' });
    assert.equal(readFileSync(join(w.data, 'quorvane', 'dismissed-notices.json'), 'utf8'), '["spring-1"]');
    const notices = w.requests().filter((r) => r.path.endsWith('notice.json'));
    assert.deepEqual(notices.map((r) => [r.path, r.user_agent]),
      [['/downloads/vesperlark/notice.json', 'vesperlark/0.1.64 (notice)']]);

    const second = await start(t, w);
    await eventually(() => w.requests().filter((r) => r.path.endsWith('notice.json')).length === 2, 'asked again');
    await sleep(500);
    assert.equal(await second.page.$('.kit-notice'), null, 'still dismissed');
  });

  test("a notice's address that the safe-link rule refuses is not opened", async (t) => {
    const w = await world(t);
    w.put('/downloads/notice.json', JSON.stringify({ id: 'n', text: 'For every app', url: 'javascript:alert(1)' }));
    const { page } = await start(t, w);
    await page.waitForSelector('.kit-notice', { timeout: 60000 });
    assert.equal(await page.textContent('.kit-notice .kit-banner-link'), 'Open');
    await page.click('.kit-notice .kit-banner-link');
    await sleep(1000);
    assert.deepEqual(w.openedLinks(), []);
    assert.ok(await page.$('.kit-notice'), 'the banner stays');
  });

  test('DISABLE_UPDATE_CHECK: nothing is asked, nothing shown, and the page under the strip stays clickable', async (t) => {
    const w = await world(t);
    w.manifest(`${w.origin}${installerPath}`, 'ab');
    w.put('/downloads/notice.json', JSON.stringify({ id: 'n', text: 'For every app' }));
    const { page, root } = await start(t, w, { env: { DISABLE_UPDATE_CHECK: '' } });
    // The root says how many requests the kit had handed over once both checks had their turn.
    await eventually(() => root.said.some((l) => l.startsWith('checks looked')), 'the checks looked', 60000);
    assert.ok(root.said.includes('checks looked, 0 asked'), root.said.join('\n'));
    assert.deepEqual(w.requests(), []);
    assert.equal(await page.$eval('.kit-banners', (e) => e.children.length), 0);
    assert.equal(await page.$eval('.kit-banners', (e) => getComputedStyle(e).pointerEvents), 'none');
    // A click where the strip lies reaches the page under it.
    const top = await page.$eval('.kit-banners', (e) => e.getBoundingClientRect().top);
    await page.mouse.click(200, top + 10);
    await eventually(async () => (await page.textContent('.under')) === 'Clicked 1', 'the page took the click');
  });
});

describe('the strip in each state', () => {
  test('every state, its texts and its buttons', async (t) => {
    const w = await world(t);
    const { page } = await start(t, w, { mode: '--states' });
    const choose = (name) => page.click(`button[data-state="${name}"]`);
    const strip = () => page.$$eval('.kit-banners > *', (els) => els.map((e) => ({
      cls: e.className,
      text: e.querySelector('.kit-banner-text').textContent,
      strong: e.querySelector('strong')?.textContent ?? null,
      buttons: [...e.querySelectorAll('button')].map((b) => b.textContent),
    })));
    const update = (text, buttons) => [{ cls: 'kit-banner', text, strong: '0.1.65', buttons }];
    const notice = (text, buttons) => [{ cls: 'kit-banner kit-notice', text, strong: null, buttons }];
    const cases = [
      ['none', []],
      ['offer-install', update('Vesperlark 0.1.65 is available (you have 0.1.64).', ['Install & restart', '\u00d7'])],
      ['offer-download', update('Vesperlark 0.1.65 is available (you have 0.1.64).', ['Download', '\u00d7'])],
      ['downloading-0', update('Downloading Vesperlark 0.1.65\u2026 0.0 MB', [])],
      ['downloading-1234567', update('Downloading Vesperlark 0.1.65\u2026 1.2 MB', [])],
      ['downloading-2000000000', update('Downloading Vesperlark 0.1.65\u2026 2000.0 MB', [])],
      ['checking', update('Checking the download of Vesperlark 0.1.65\u2026', [])],
      ['installing', update('Installing Vesperlark 0.1.65: it restarts in a moment.', [])],
      ['error-install', update("Couldn't install Vesperlark 0.1.65: the new version is signed by someone else.",
        ['Install & restart', '\u00d7'])],
      ['error-download', update("Couldn't install Vesperlark 0.1.65: the download failed.", ['Download', '\u00d7'])],
      ['error-markup', update("Couldn't install Vesperlark 0.1.65: <b>not bold</b>.", ['Download', '\u00d7'])],
      ['error-only', []],
      ['notice-link', notice('News for Vesperlark', ['Read more', '\u00d7'])],
      ['notice-open', notice('News for Vesperlark', ['Open', '\u00d7'])],
      ['notice-nolink', notice('News for Vesperlark', ['\u00d7'])],
      ['notice-markup', notice('<img src=x onerror=alert(1)>', ['\u00d7'])],
      ['both', [...update('Vesperlark 0.1.65 is available (you have 0.1.64).', ['Download', '\u00d7']),
        ...notice('News for Vesperlark', ['\u00d7'])]],
    ];
    for (const [name, expected] of cases) {
      await choose(name);
      await eventually(async () => JSON.stringify(await strip()) === JSON.stringify(expected), name, 30000)
        .catch(async () => assert.deepEqual(await strip(), expected, name));
    }
    assert.equal(await page.$('.kit-banners img'), null, 'no markup was made');
    // Two banners: a light line on top of the second only.
    assert.deepEqual(await page.$$eval('.kit-banners > *', (els) => els.map((e) => getComputedStyle(e).borderTopWidth)),
      ['0px', '1px']);
    // The buttons reach their handlers.
    const actions = [['offer-install', 'Install & restart', 'install'], ['offer-download', 'Download', 'download'],
      ['offer-download', '\u00d7', 'hide'], ['notice-link', 'Read more', 'open notice'],
      ['notice-link', '\u00d7', 'dismiss notice']];
    for (const [state, label, action] of actions) {
      await choose(state);
      await page.waitForSelector(`.kit-banners button:text-is("${label}")`);
      await page.click(`.kit-banners button:text-is("${label}")`);
      await eventually(async () => (await page.textContent('.last')) === action, action);
    }
  });
});
