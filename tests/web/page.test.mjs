// The page in Debian's chromium, headless: a generated picture goes in, the
// sliders move, and the preview's pixels and the download are the native
// tool's bytes; rapid moves cancel stale work; a screenshot is kept.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

import { OUT, PAGE, decodePng, firstDifference, nativeMake, overBackdrop, scratch, serveTool, startServer, testPicture,
         writePng } from './helpers.mjs';

const CHROMIUM = process.env.KOSHADOW_CHROMIUM || '/usr/bin/chromium';
let browser, server, dir, file;

before(async () => {
  dir = scratch();
  mkdirSync(OUT, { recursive: true });
  const { encodePng } = await import(pathToFileURL(path.join(PAGE, 'png.mjs')));
  const picture = testPicture(1000, 1000);  // one megapixel
  file = writePng(path.join(dir, 'picture.png'),
                  new Uint8Array(await (await encodePng(picture.data, 1000, 1000)).arrayBuffer()));
  server = await serveTool();
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true });
});
after(async () => {
  if (browser) await browser.close();
  if (server) server.stop();
});

async function openPage(url, options = {}) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 }, acceptDownloads: true,
                                             serviceWorkers: 'block', ...options });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.goto(url);
  await page.waitForFunction(() => window.koshadowPage && window.koshadowPage.ready);
  return { page, context, problems };
}

// Waits until the newest request has been drawn.
async function settled(page) {
  await page.waitForFunction(() => {
    const k = window.koshadowPage;
    return k.gen > 0 && k.drawn === k.gen;
  });
}

async function load(page, what = file) {
  const images = await page.evaluate(() => window.koshadowPage.images);
  if (what === 'sample') await page.click('#sample');
  else await page.setInputFiles('#file', what);
  await page.waitForFunction((n) => window.koshadowPage.images > n, images);
  await settled(page);
}

async function setControls(page, p) {
  await page.selectOption('#type', p.type);
  await page.selectOption('#engine', p.engine);
  await page.setChecked('#harden', !!p.harden);
  for (const id of ['x', 'y', 'scale', 'softness', 'opacity'])
    if (p[id] !== undefined && !(await page.isDisabled(`#${id}`))) await page.fill(`#${id}`, String(p[id]));
  if (p.color) await page.fill('#color', p.color);
  if (p.backdrop) await page.fill('#backdrop', p.backdrop);
  await settled(page);
}

// The preview canvas's pixels.
async function previewPixels(page) {
  const { width, height, b64 } = await page.evaluate(() => {
    const c = document.getElementById('preview');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let s = '';
    for (let i = 0; i < d.length; i += 0x8000) s += String.fromCharCode(...d.subarray(i, i + 0x8000));
    return { width: c.width, height: c.height, b64: btoa(s) };
  });
  return { width, height, data: new Uint8Array(Buffer.from(b64, 'base64')) };
}

function rgb(hex) {
  return [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
}

async function expectNative(page, p) {
  const native = nativeMake(file, p, { color: p.color, opacity: p.opacity });
  const shown = await previewPixels(page);
  assert.deepEqual([shown.width, shown.height], [native.width, native.height], JSON.stringify(p));
  assert.equal(firstDifference(shown.data, overBackdrop(native.data, rgb(p.backdrop)), shown.width), null,
               JSON.stringify(p));
  return native;
}

const cases = [
  { type: 'right-down', engine: 'soft', x: 12, y: 8, scale: 100, softness: 10, color: '#000000', opacity: 60,
    backdrop: '#ffffff' },
  { type: 'left-up', engine: 'pyramid', x: 25, y: -15, scale: 140, softness: 30, color: '#3366cc', opacity: 85,
    backdrop: '#f0e0d0', harden: true },
  { type: 'center', engine: 'soft', x: 0, y: 0, scale: 70, softness: 40, color: '#ff0000', opacity: 45,
    backdrop: '#203040' },
  { type: 'floor', engine: 'pyramid', x: 30, y: 40, scale: 120, softness: 6, color: '#101010', opacity: 70,
    backdrop: '#ffffff' },
  { type: 'floor-mirror', engine: 'soft', x: 60, y: 0, scale: 80, softness: 12, color: '#000000', opacity: 100,
    backdrop: '#ffffff' },
];

test('the preview and the download are the native tool\'s bytes', async () => {
  const { page, context, problems } = await openPage(server.url);
  assert.equal(await page.evaluate(() => window.crossOriginIsolated), true);
  await load(page);
  for (const p of cases) {
    await setControls(page, p);
    const native = await expectNative(page, p);
    if (p === cases[1]) {
      const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
      assert.match(download.suggestedFilename(), /^picture-shadow\.png$/);
      const saved = decodePng(readFileSync(await download.path()));
      assert.deepEqual([saved.width, saved.height, saved.channels], [native.width, native.height, 4]);
      assert.equal(firstDifference(saved.data, native.data, saved.width), null, 'download');
    }
  }
  assert.deepEqual(problems, []);
  await context.close();
});

test('rapid slider moves cancel the running shadow and end on the last value', async () => {
  const { page, context } = await openPage(server.url);
  await load(page);
  const p = { ...cases[0], softness: 150 };
  await setControls(page, p);
  const before = await page.evaluate(() => window.koshadowPage.stats.cancelled);
  // A move every 5 ms, each a shadow of several times that.
  await page.evaluate(async () => {
    const s = document.getElementById('softness');
    for (let v = 149; v >= 140; v--) {
      s.value = v;
      s.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((r) => setTimeout(r, 5));
    }
  });
  await settled(page);
  const k = await page.evaluate(() => window.koshadowPage);
  assert.ok(k.stats.cancelled > before, `no shadow was cancelled: ${JSON.stringify(k.stats)}`);
  await expectNative(page, { ...p, softness: 140 });
  await context.close();
});

test('slider changes reach the preview quickly; a screenshot of the page is kept', async () => {
  const { page, context } = await openPage(server.url);
  await load(page, 'sample');
  await setControls(page, { type: 'right-down', engine: 'soft', x: 18, y: 14, softness: 12, opacity: 55,
                            color: '#1a2233' });
  await page.screenshot({ path: path.join(OUT, 'koshadow-web.png') });

  await load(page);
  const figures = {};
  for (const engine of ['soft', 'pyramid']) {
    await setControls(page, { ...cases[0], engine });
    const from = await page.evaluate(() => window.koshadowPage.timings.length);
    for (let i = 0; i < 12; i++) {
      await page.fill('#x', String(10 + (i % 5)));
      await settled(page);
    }
    const timings = await page.evaluate((n) => window.koshadowPage.timings.slice(n), from);
    const median = (key) => timings.map((t) => t[key]).sort((a, b) => a - b)[timings.length >> 1];
    figures[engine] = { median: median('ms'), max: Math.max(...timings.map((t) => t.ms)), shadow: median('shadowMs'),
                        composite: median('compositeMs'), changes: timings.length };
  }
  writeFileSync(path.join(OUT, 'preview-timings.json'), JSON.stringify(figures, null, 2) + '\n');
  console.log(`slider change to preview, 1 megapixel, softness 10 (ms): ${JSON.stringify(figures)}`);

  await context.close();
});

test('unreadable and too large images get a clear error', async () => {
  const { page, context } = await openPage(server.url);
  const text = path.join(dir, 'notes.png');
  writeFileSync(text, 'not an image');
  await page.setInputFiles('#file', text);
  await page.waitForFunction(() => document.getElementById('status').classList.contains('error'));
  assert.match(await page.textContent('#status'), /notes\.png can't be read as an image/);
  // A 8000 x 6000 PNG of a single colour is small as a file and too large to take.
  const { encodePng } = await import(pathToFileURL(path.join(PAGE, 'png.mjs')));
  const big = path.join(dir, 'big.png');
  writePng(big, new Uint8Array(await (await encodePng(new Uint8Array(8000 * 6000 * 4), 8000, 6000)).arrayBuffer()));
  await page.setInputFiles('#file', big);
  await page.waitForFunction(() => /too large/.test(document.getElementById('status').textContent));
  assert.match(await page.textContent('#status'), /8000 x 6000 pixels/);
  await context.close();
});

test('JPEG and WebP files are read, their sizes known from their headers', async () => {
  const { page, context } = await openPage(server.url);
  for (const [type, name] of [['image/jpeg', 'photo.jpg'], ['image/webp', 'photo.webp'], ['image/png', 'photo.png']]) {
    const { b64, size } = await page.evaluate(async (t) => {
      const c = new OffscreenCanvas(300, 200);
      const g = c.getContext('2d');
      g.fillStyle = '#4080c0';
      g.fillRect(40, 30, 200, 120);
      const bytes = new Uint8Array(await (await c.convertToBlob({ type: t })).arrayBuffer());
      const { declaredSize } = await import('./image_size.mjs');
      return { b64: btoa(String.fromCharCode(...bytes)), size: declaredSize(bytes) };
    }, type);
    assert.deepEqual(size, { width: 300, height: 200 }, type);
    await load(page, writePng(path.join(dir, name), Buffer.from(b64, 'base64')));
    assert.match(await page.textContent('#status'), new RegExp(`${name}: 300 x 200 pixels`));
  }
  assert.equal(await page.evaluate(async () => (await import('./image_size.mjs')).declaredSize(new Uint8Array(40))),
               null);
  await context.close();
});

test('the controls are reached and worked with the keyboard', async () => {
  const { page, context } = await openPage(server.url);
  await load(page);
  const order = [];
  for (let i = 0; i < 14; i++) {
    await page.keyboard.press('Tab');
    order.push(await page.evaluate(() => document.activeElement.id));
  }
  for (const id of ['file', 'sample', 'type', 'engine', 'softness', 'download']) assert.ok(order.includes(id), id);
  await page.focus('#softness');
  const before = await page.evaluate(() => window.koshadowPage.gen);
  await page.keyboard.press('ArrowRight');
  await settled(page);
  assert.equal(await page.inputValue('#softness'), '11');
  assert.ok((await page.evaluate(() => window.koshadowPage.gen)) > before);
  await context.close();
});

test('the built folder works from a plain static server and offline once loaded', async () => {
  const plain = await startServer('python3', ['-u', '-m', 'http.server', '--bind', '127.0.0.1', '--directory', PAGE, '0'],
                                  /port (\d+)/);
  try {
    const { page, context } = await openPage(plain.url, { serviceWorkers: 'allow' });
    await load(page);
    await setControls(page, cases[3]);
    await expectNative(page, cases[3]);
    await page.evaluate(() => navigator.serviceWorker.ready);
    await context.setOffline(true);
    await page.reload();
    await page.waitForFunction(() => window.koshadowPage && window.koshadowPage.ready);
    await load(page);
    await setControls(page, cases[0]);
    await expectNative(page, cases[0]);
    await context.close();
  } finally {
    plain.stop();
  }
});
