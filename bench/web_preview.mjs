// Input to painted preview in the page, in Debian's chromium, headless, for
// pictures of 1, 12 and 40 megapixels (a soft-edged object): while the blur
// slider is dragged (a move every 16 ms; the reduced picture) and on each
// release (full size). For each built page folder given, the folders
// taking turns, so that their figures come from the same run.
//
//   node bench/web_preview.mjs [build-wasm/page ...] [--sizes 1,12,40] [--moves 60] [--releases 5]
//
// Run scripts/web.sh --test (or npm ci in tests/web) first: it builds the
// tool that serves the pages and installs the browser driver.
import { createRequire } from 'node:module';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { PAGE, scratch, serveTool, softPicture, writePng } from '../tests/web/helpers.mjs';

const require = createRequire(path.resolve(path.dirname(new URL(import.meta.url).pathname), '../tests/web/package.json'));
const { chromium } = require('playwright-core');

const { values, positionals } = parseArgs({
  allowPositionals: true,
  options: { sizes: { type: 'string', default: '1,12,40' }, moves: { type: 'string', default: '60' },
             releases: { type: 'string', default: '5' } },
});
const pages = positionals.length ? positionals.map((p) => path.resolve(p)) : [PAGE];
const sizes = values.sizes.split(',').map(Number);
const moves = +values.moves, releases = +values.releases;

const { encodePng } = await import(path.join(PAGE, 'png.mjs'));
const dir = scratch();
const files = {};
for (const mp of sizes) {
  const w = Math.round(Math.sqrt(mp * 1e6 * 4 / 3)), h = Math.round((w * 3) / 4);
  const picture = softPicture(w, h);
  files[mp] = writePng(path.join(dir, `picture-${mp}mp.png`),
                       new Uint8Array(await (await encodePng(picture.data, w, h)).arrayBuffer()));
}

const settled = (page) => page.waitForFunction(() => {
  const k = window.koshadowPage;
  return k.gen > 0 && k.drawn === k.gen && !k.drawnDraft;
}, null, { timeout: 300000 });

async function measure(browser, url, mp) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, serviceWorkers: 'block' });
  const page = await context.newPage();
  // The main thread's long tasks (over 50 ms), which hold back input.
  await page.addInitScript(() => {
    window.longTasks = [];
    new PerformanceObserver((l) => window.longTasks.push(...l.getEntries().map((e) => e.duration)))
      .observe({ entryTypes: ['longtask'] });
  });
  await page.goto(url);
  await page.waitForFunction(() => window.koshadowPage && window.koshadowPage.ready);
  await page.setInputFiles('#file', files[mp]);
  await page.waitForFunction(() => window.koshadowPage.images > 0, null, { timeout: 300000 });
  await settled(page);
  await page.evaluate(() => (window.longTasks.length = 0));
  let from = await page.evaluate(() => window.koshadowPage.timings.length);
  await page.evaluate(async (n) => {
    const s = document.getElementById('blur');
    for (let i = 0; i < n; i++) {
      s.value = 10 + (i % 40);
      s.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((r) => setTimeout(r, 16));
    }
  }, moves);
  await page.waitForFunction(() => window.koshadowPage.drawn === window.koshadowPage.gen, null, { timeout: 300000 });
  const drag = (await page.evaluate((n) => window.koshadowPage.timings.slice(n), from)).filter((t) => t.draft);
  const release = [];
  for (let i = 0; i < releases; i++) {
    from = await page.evaluate(() => window.koshadowPage.timings.length);
    await page.evaluate((v) => {
      const s = document.getElementById('blur');
      s.value = v;
      s.dispatchEvent(new Event('change', { bubbles: true }));
    }, 12 + i);
    await settled(page);
    release.push(...(await page.evaluate((n) => window.koshadowPage.timings.slice(n), from)).filter((t) => !t.draft));
  }
  const longTasks = await page.evaluate(() => window.longTasks);
  await context.close();
  return { drag, release, drawn: drag.length, longTasks };
}

const pick = (v, q) => [...v].sort((a, b) => a - b)[Math.min(v.length - 1, Math.floor(v.length * q))];
const browser = await chromium.launch({ executablePath: process.env.KOSHADOW_CHROMIUM || '/usr/bin/chromium',
                                        headless: true });
const servers = await Promise.all(pages.map((d) => serveTool(d)));
const seen = pages.map(() => Object.fromEntries(sizes.map((mp) => [mp, { drag: [], release: [], drawn: 0, longTasks: [] }])));
try {
  for (const mp of sizes)
    for (let i = 0; i < pages.length; i++) {
      const t = await measure(browser, servers[i].url, mp);
      seen[i][mp].drag.push(...t.drag);
      seen[i][mp].release.push(...t.release);
      seen[i][mp].drawn += t.drawn;
      seen[i][mp].longTasks.push(...t.longTasks);
    }
} finally {
  await browser.close();
  for (const s of servers) s.stop();
}

console.log(`input to painted preview, drop shadow, blur slider; ${moves} moves 16 ms apart, ${releases} releases; ms`);
console.log('page  size  drag median  drag p95  previews drawn  release median  release p95  ' +
            '(drag shadow / composite medians; main-thread long tasks, longest)');
for (let i = 0; i < pages.length; i++)
  for (const mp of sizes) {
    const s = seen[i][mp];
    const f = (v, q) => (v.length ? pick(v.map((t) => t.ms), q).toFixed(0) : '-');
    console.log(`${pages[i]}  ${String(mp).padStart(2)} MP  ${f(s.drag, 0.5).padStart(6)}  ${f(s.drag, 0.95).padStart(6)}` +
                `  ${String(s.drawn).padStart(4)} of ${moves}  ${f(s.release, 0.5).padStart(6)}  ${f(s.release, 0.95).padStart(6)}` +
                `  (${s.drag.length ? pick(s.drag.map((t) => t.shadowMs), 0.5).toFixed(0) : '-'} / ` +
                `${s.drag.length ? pick(s.drag.map((t) => t.compositeMs), 0.5).toFixed(0) : '-'}; ` +
                `${s.longTasks.length}, ${s.longTasks.length ? Math.max(...s.longTasks).toFixed(0) : 0})`);
  }
