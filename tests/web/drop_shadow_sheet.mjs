// Makes docs/images/drop-shadow-sheet.png: the tool's picture for
// --shadow "drop-shadow(12px 12px 10px black)" beside chromium's rendering
// of the same CSS filter, drawn and captioned in chromium.
//   node tests/web/drop_shadow_sheet.mjs [OUT.png]   (after npm ci in tests/web)
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';

import { encodePng, objectPicture, toolPicture } from './drop_shadow.mjs';
import { ROOT, scratch } from './helpers.mjs';

const out = process.argv[2] || path.join(ROOT, 'docs/images/drop-shadow-sheet.png');
const filter = 'drop-shadow(12px 12px 10px black)';
const dir = scratch();
const file = path.join(dir, 'object.png');
const o = objectPicture(160, 120);
writeFileSync(file, encodePng(o.data, o.width, o.height));
const { picture, record } = toolPicture(file, filter, path.join(dir, 'tool.png'));
const { width: w, height: h } = picture;
const url = (bytes) => `data:image/png;base64,${Buffer.from(bytes).toString('base64')}`;
const toolUrl = url(readFileSync(path.join(dir, 'tool.png')));

const browser = await chromium.launch({ executablePath: process.env.KOSHADOW_CHROMIUM || '/usr/bin/chromium',
                                        headless: true, timeout: 60000 });
try {
  const page = await browser.newPage({ viewport: { width: 2 * w + 60, height: h + 70 }, deviceScaleFactor: 1 });
  const caption = 'font:13px sans-serif;color:#333;margin:6px 0 0;text-align:center';
  await page.setContent(`<!doctype html><html><body style="margin:0;background:#fff">
    <div id="sheet" style="display:flex;gap:20px;padding:20px 20px 10px;width:max-content">
      <figure style="margin:0"><img src="${toolUrl}" style="display:block">
        <figcaption style="${caption}">koshadow --shadow "${filter}"</figcaption></figure>
      <figure style="margin:0"><div style="position:relative;width:${w}px;height:${h}px">
        <img id="o" src="${url(readFileSync(file))}" style="position:absolute;left:${record.image.left}px;top:${record.image.top}px;filter:${filter}"></div>
        <figcaption style="${caption}">chromium, filter: ${filter}</figcaption></figure>
    </div></body></html>`);
  await page.waitForFunction(() => [...document.images].every((i) => i.complete), null, { timeout: 20000 });
  await page.locator('#sheet').screenshot({ path: out, timeout: 20000 });
} finally {
  await browser.close();
}
console.log(out);
