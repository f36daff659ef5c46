// Slider change to preview in the page, in Debian's chromium, headless: for
// each built page folder given, a 1-megapixel picture is loaded and the x
// slider moved, with each engine; the folders take turns, round after
// round, so that their figures come from the same run.
//
//   node bench/web_preview.mjs build-wasm/page [other/page ...] [--rounds 3] [--moves 12]
//
// Run scripts/web.sh --test (or npm ci in tests/web) first: it builds the
// tool that serves the pages and installs the browser driver.
import { createRequire } from 'node:module';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { scratch, serveTool, testPicture, writePng, PAGE } from '../tests/web/helpers.mjs';

const require = createRequire(path.resolve(path.dirname(new URL(import.meta.url).pathname), '../tests/web/package.json'));
const { chromium } = require('playwright-core');

const { values, positionals } = parseArgs({
  allowPositionals: true,
  options: { rounds: { type: 'string', default: '3' }, moves: { type: 'string', default: '12' } },
});
const pages = positionals.length ? positionals.map((p) => path.resolve(p)) : [PAGE];
const rounds = +values.rounds, moves = +values.moves;

const { encodePng } = await import(path.join(PAGE, 'png.mjs'));
const picture = testPicture(1000, 1000);
const file = writePng(path.join(scratch(), 'picture.png'),
                      new Uint8Array(await (await encodePng(picture.data, 1000, 1000)).arrayBuffer()));
const base = { type: 'right-down', x: 12, y: 8, scale: 100, softness: 10, color: '#000000', opacity: 60,
               backdrop: '#ffffff' };

const settled = (page) => page.waitForFunction(() => window.koshadowPage.gen > 0 &&
                                                     window.koshadowPage.drawn === window.koshadowPage.gen);

async function measure(browser, url) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 }, serviceWorkers: 'block' });
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => window.koshadowPage && window.koshadowPage.ready);
  await page.setInputFiles('#file', file);
  await page.waitForFunction(() => window.koshadowPage.images > 0);
  await settled(page);
  const out = {};
  for (const engine of ['soft', 'pyramid']) {
    await page.selectOption('#engine', engine);
    for (const id of ['y', 'scale', 'softness', 'opacity']) await page.fill(`#${id}`, String(base[id]));
    await settled(page);
    const from = await page.evaluate(() => window.koshadowPage.timings.length);
    for (let i = 0; i < moves; i++) {
      await page.fill('#x', String(10 + (i % 5)));
      await settled(page);
    }
    out[engine] = await page.evaluate((n) => window.koshadowPage.timings.slice(n), from);
  }
  await context.close();
  return out;
}

const median = (v) => [...v].sort((a, b) => a - b)[v.length >> 1];
const browser = await chromium.launch({ executablePath: process.env.KOSHADOW_CHROMIUM || '/usr/bin/chromium',
                                        headless: true });
const servers = await Promise.all(pages.map((dir) => serveTool(dir)));
const seen = pages.map(() => ({ soft: [], pyramid: [] }));
try {
  for (let r = 0; r < rounds; r++)
    for (let i = 0; i < pages.length; i++) {
      const t = await measure(browser, servers[i].url);
      for (const engine of ['soft', 'pyramid']) seen[i][engine].push(...t[engine]);
    }
} finally {
  await browser.close();
  for (const s of servers) s.stop();
}

console.log(`slider change to preview, 1 megapixel, softness 10, ${rounds} rounds x ${moves} moves; medians in ms`);
for (let i = 0; i < pages.length; i++)
  for (const engine of ['soft', 'pyramid']) {
    const t = seen[i][engine];
    const fig = (k) => median(t.map((x) => x[k])).toFixed(1);
    console.log(`${pages[i]}  ${engine.padEnd(7)}  preview ${fig('ms')}  shadow ${fig('shadowMs')}` +
                `  composite ${fig('compositeMs')}  (${t.length} changes)`);
  }
