// The page side of the 2,000-row list: how long the interpreter takes to apply the mount's
// patches and one changed row's patches in headless Chromium, and the layout after them.
//     node bench/ui/page_apply.mjs build/release/bench/ui/ui_list_bench
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const bench = process.argv[2];
const dir = mkdtempSync(join(tmpdir(), 'ui-apply-'));
console.log(execFileSync(bench, ['--dump', dir], { encoding: 'utf8' }).trim().slice(0, 200));
const mount = readFileSync(join(dir, 'mount.json'), 'utf8');
const change = readFileSync(join(dir, 'change.json'), 'utf8');
const runtime = join(dirname(fileURLToPath(import.meta.url)), '../../ui/web/runtime.js');

const args = ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'];
if (process.getuid() === 0) args.push('--no-sandbox');
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args });
const page = await browser.newPage();
await page.setContent('<!doctype html><html><body></body></html>');
await page.addScriptTag({ path: runtime });
const times = await page.evaluate(([mount, change]) => {
  __ui.start();
  const t0 = performance.now();
  __ui.apply(JSON.parse(mount));
  const t1 = performance.now();
  document.body.offsetHeight;
  const t2 = performance.now();
  // The page's clock is coarse: time many applications together.
  const batch = JSON.parse(change);
  const rounds = 2000;
  const a = performance.now();
  for (let i = 0; i < rounds; i++) {
    batch[0][2] = 'renamed ' + i;
    __ui.apply(batch);
  }
  const b = performance.now();
  let layout = 0;
  for (let i = 0; i < 50; i++) {
    batch[0][2] = 'again ' + i;
    __ui.apply(batch);
    const c = performance.now();
    document.body.offsetHeight;
    layout += performance.now() - c;
  }
  return { mount: t1 - t0, mountLayout: t2 - t1, change: (b - a) / rounds, changeLayout: layout / 50 };
}, [mount, change]);
await browser.close();
console.log(`page apply, 2,000-row mount: ${times.mount.toFixed(2)} ms (+ ${times.mountLayout.toFixed(2)} ms layout)`);
console.log(`page apply, one row changed: ${times.change.toFixed(3)} ms (+ ${times.changeLayout.toFixed(3)} ms layout), mean of 2,000`);
