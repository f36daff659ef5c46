// The tool's drop-shadow() next to the browser's: the same picture made by
// `koshadow make --shadow "drop-shadow(...)"` and drawn by chromium under
// the same CSS filter, on white, at the tool's canvas. The browser test and
// the documentation's sheet share it.
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { deflateSync } from 'node:zlib';

import { TOOL, decodePng } from './helpers.mjs';

const CRC = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  Buffer.from(data).copy(out, 8);
  let c = 0xffffffff;
  for (const b of out.subarray(4, 8 + data.length)) c = CRC[(c ^ b) & 255] ^ (c >>> 8);
  out.writeUInt32BE((c ^ 0xffffffff) >>> 0, 8 + data.length);
  return out;
}

// An 8-bit PNG of w x h pixels of `channels` (3 or 4) samples.
export function encodePng(data, w, h, channels = 4) {
  const stride = w * channels;
  const raw = Buffer.alloc((stride + 1) * h);
  for (let y = 0; y < h; y++) Buffer.from(data.buffer, data.byteOffset + y * stride, stride).copy(raw, y * (stride + 1) + 1);
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, channels === 4 ? 6 : 2, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
                        chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// The object: opaque shapes with anti-aliased rims on transparency, a
// disc and a bar, in a dark blue.
export function objectPicture(w, h) {
  const data = new Uint8Array(w * h * 4);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const disc = Math.hypot(x - w * 0.32, y - h * 0.45) - Math.min(w, h) * 0.25;
      const bar = Math.max(Math.abs(x - w * 0.68) - w * 0.12, Math.abs(y - h * 0.55) - h * 0.3);
      const a = Math.max(0, Math.min(1, 0.5 - Math.min(disc, bar)));
      if (a > 0) data.set([30, 60, 140, Math.round(255 * a)], (y * w + x) * 4);
    }
  }
  return { width: w, height: h, data };
}

// The tool's picture of the object file under `filter`, on white, and
// where the object lies on its canvas.
export function toolPicture(file, filter, out) {
  const r = spawnSync(TOOL, ['make', file, '-o', out, '--shadow', filter, '--background', 'white', '--json', '-q'],
                      { encoding: 'utf8', timeout: 60000 });
  if (r.status !== 0) throw new Error(`koshadow failed: ${r.stderr}`);
  const record = JSON.parse(r.stdout.split('\n')[0]);
  return { picture: decodePng(readFileSync(out)), record };
}

// The browser's picture of the same object under the same CSS filter, on
// white, the object at (left, top) of a w x h canvas.
export async function browserPicture(browser, file, filter, left, top, w, h) {
  const context = await browser.newContext({ viewport: { width: w, height: h }, deviceScaleFactor: 1 });
  try {
    const page = await context.newPage();
    const src = `data:image/png;base64,${readFileSync(file).toString('base64')}`;
    await page.setContent(`<!doctype html><html><body style="margin:0;background:#fff">
      <img id="o" src="${src}" style="position:absolute;left:${left}px;top:${top}px;filter:${filter}"></body></html>`);
    await page.waitForFunction(() => document.getElementById('o').complete, null, { timeout: 20000 });
    return decodePng(await page.screenshot({ clip: { x: 0, y: 0, width: w, height: h }, timeout: 20000 }));
  } finally {
    await context.close();
  }
}
