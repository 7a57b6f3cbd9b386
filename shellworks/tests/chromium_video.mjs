// Plays and seeks a <video> served by the media server in Debian's headless Chromium.
// Usage: node chromium_video.mjs <media URL> <seek seconds>. Prints what it saw; exit 0 on success.
import { accessSync, constants } from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';

function onPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir, name);
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {}
  }
  throw new Error(`${name} is not on PATH`);
}

const [url, seekText] = process.argv.slice(2);
const seek = Number(seekText);
const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
const browser = await chromium.launch({ executablePath: onPath('chromium'), args, headless: true });
try {
  const page = await browser.newPage();
  await page.setContent(`<video id="v" muted preload="auto" src="${url}"></video>`);
  const seen = await page.evaluate(async (seek) => {
    const v = document.getElementById('v');
    const once = (name) => new Promise((resolve, reject) => {
      v.addEventListener(name, resolve, { once: true });
      v.addEventListener('error', () => reject(new Error(`media error ${v.error && v.error.code}`)), { once: true });
    });
    const until = (test) => new Promise((resolve, reject) => {
      const check = () => (test() ? resolve() : null);
      v.addEventListener('timeupdate', check);
      v.addEventListener('error', () => reject(new Error(`media error ${v.error && v.error.code}`)), { once: true });
      check();
    });
    if (v.readyState < 1) await once('loadedmetadata');
    const duration = v.duration;
    await v.play();
    await until(() => v.currentTime > 0.3);
    const played = v.currentTime;
    v.pause();
    const seeked = once('seeked');
    v.currentTime = seek;
    await seeked;
    const landed = v.currentTime;
    await v.play();
    await until(() => v.currentTime > seek + 0.3);
    const after = v.currentTime;
    v.pause();
    return { duration, played, landed, after, width: v.videoWidth, height: v.videoHeight };
  }, seek);
  console.log(JSON.stringify(seen));
  const ok = Math.abs(seen.landed - seek) < 0.05 && seen.after > seek && seen.played > 0 && seen.width > 0;
  process.exitCode = ok ? 0 : 1;
} finally {
  await browser.close();
}
