// The CSS filter drop-shadow() as the tool takes it and as chromium draws
// it: the third length is a standard deviation, and the two pictures stay
// within a few levels of each other on white.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';

import { browserPicture, encodePng, objectPicture, toolPicture } from './drop_shadow.mjs';
import { scratch } from './helpers.mjs';

const CHROMIUM = process.env.KOSHADOW_CHROMIUM || '/usr/bin/chromium';
let browser, dir, file;

before(async () => {
  dir = scratch();
  const o = objectPicture(160, 120);
  file = path.join(dir, 'object.png');
  writeFileSync(file, encodePng(o.data, o.width, o.height));
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, timeout: 60000 });
});
after(async () => {
  if (browser) await browser.close();
});

test('drop-shadow() in the tool matches the browser\'s rendering', { timeout: 120000 }, async () => {
  for (const filter of ['drop-shadow(12px 12px 10px black)', 'drop-shadow(-6px 10px 16px rgb(120, 0, 0))',
                        'drop-shadow(0 4px 24px rgba(0, 0, 0, 0.5))']) {
    const { picture, record } = toolPicture(file, filter, path.join(dir, 'tool.png'));
    const seen = await browserPicture(browser, file, filter, record.image.left, record.image.top, picture.width,
                                      picture.height);
    assert.equal(seen.channels, picture.channels, filter);
    let worst = 0, sum = 0;
    for (let i = 0; i < picture.data.length; i++) {
      const d = Math.abs(picture.data[i] - seen.data[i]);
      worst = Math.max(worst, d);
      sum += d;
    }
    // A blur read as a radius instead of a deviation is tens of levels off.
    assert.ok(worst <= 8, `${filter}: ${worst} levels apart at worst`);
    assert.ok(sum / picture.data.length <= 1, `${filter}: ${(sum / picture.data.length).toFixed(2)} levels apart on average`);
  }
});
