// The page in Debian's chromium, headless, worked as a user works it:
// through the controls' names in the accessibility tree. The preview, the
// downloads and the copied command are held to the tool's bytes on
// pictures with soft edges; screenshots are kept.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

import { OUT, PAGE, decodePng, firstDifference, productShot, scratch, serveTool, shellWords, softPicture, startServer,
         toolMake, writePng } from './helpers.mjs';

const CHROMIUM = process.env.KOSHADOW_CHROMIUM || '/usr/bin/chromium';
let browser, server, dir, file, encodePng, declaredSize;

async function pngFile(name, picture) {
  const bytes = new Uint8Array(await (await encodePng(picture.data, picture.width, picture.height)).arrayBuffer());
  return writePng(path.join(dir, name), bytes);
}

before(async () => {
  dir = scratch();
  mkdirSync(OUT, { recursive: true });
  ({ encodePng } = await import(pathToFileURL(path.join(PAGE, 'png.mjs'))));
  ({ declaredSize } = await import(pathToFileURL(path.join(PAGE, 'image_size.mjs'))));
  file = await pngFile('picture.png', softPicture(420, 300));
  server = await serveTool();
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true });
});
after(async () => {
  if (browser) await browser.close();
  if (server) server.stop();
});

// The page, its preview at the picture's own pixels unless exact is false.
async function openPage(url = `${server.url}?exactPreview`, options = {}) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, acceptDownloads: true,
                                             serviceWorkers: 'block', ...options });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  page.on('response', (r) => r.status() >= 400 && problems.push(`${r.status()} ${r.url()}`));
  await page.goto(url);
  await page.waitForFunction(() => window.koshadowPage && window.koshadowPage.ready);
  return { page, context, problems };
}

// Waits until the newest request has been drawn at full size.
async function settled(page) {
  await page.waitForFunction(() => {
    const k = window.koshadowPage;
    return k.gen > 0 && k.drawn === k.gen && !k.drawnDraft && k.masking === 0;
  });
}

async function load(page, what = file) {
  const images = await page.evaluate(() => window.koshadowPage.images);
  if (what === 'sample') await page.getByRole('button', { name: 'Sample' }).click();
  else await page.setInputFiles('#file', what);
  await page.waitForFunction((n) => window.koshadowPage.images > n, images);
  await settled(page);
}

// Sets controls by their accessible names: [role, name, value] each (a
// button is clicked).
async function setControls(page, steps) {
  for (const [role, name, value] of steps) {
    const control = page.getByRole(role, { name, exact: true });
    if (role === 'button') await control.click();
    else if (role === 'combobox') await control.selectOption(value);
    else if (role === 'checkbox') await control.setChecked(value);
    else await control.fill(String(value));
  }
  await settled(page);
}

async function previewPixels(page) {
  const { width, height, b64 } = await page.evaluate(() => {
    const c = document.getElementById('preview');
    const copy = new OffscreenCanvas(c.width, c.height).getContext('2d');
    copy.drawImage(c, 0, 0);
    const d = copy.getImageData(0, 0, c.width, c.height).data;
    let s = '';
    for (let i = 0; i < d.length; i += 0x8000) s += String.fromCharCode(...d.subarray(i, i + 0x8000));
    return { width: c.width, height: c.height, b64: btoa(s) };
  });
  return { width, height, data: new Uint8Array(Buffer.from(b64, 'base64')) };
}

function rgbaOf(made) {
  if (made.channels === 4) return made.data;
  const out = new Uint8Array(made.width * made.height * 4);
  for (let i = 0; i < made.width * made.height; i++)
    for (let c = 0; c < 4; c++) out[i * 4 + c] = c === 3 ? (made.channels === 2 ? made.data[i * 2 + 1] : 255)
      : made.channels === 3 ? made.data[i * 3 + c] : made.data[i * made.channels];
  return out;
}

// The page's copied command, run by the tool on the same file.
// Files the command names (a backdrop picture) are found beside the input.
async function copiedCommand(page, input) {
  await page.getByRole('combobox', { name: 'Copy the settings as' }).selectOption('command');
  const words = shellWords(await page.getByRole('textbox', { name: 'Settings as text' }).inputValue());
  assert.deepEqual(words.slice(0, 2), ['koshadow', 'make']);
  const o = words.indexOf('-o');
  const args = words.slice(3, o).map((w, i, all) =>
    all[i - 1] === '--background' && !w.startsWith('#') ? path.join(path.dirname(input), w) : w);
  return toolMake(input, args);
}

async function expectCommand(page, input, label) {
  const made = await copiedCommand(page, input);
  const shown = await previewPixels(page);
  assert.deepEqual([shown.width, shown.height], [made.width, made.height], label);
  assert.equal(firstDifference(shown.data, rgbaOf(made), shown.width), null, label);
}

const looks = [
  ['drop shadow by angle, spread', [['combobox', 'Style', 'drop'], ['combobox', 'Set by', 'angle'],
    ['spinbutton', 'Light angle value', 135], ['spinbutton', 'Distance value', 14], ['spinbutton', 'Blur value', 20],
    ['spinbutton', 'Spread value', 4], ['spinbutton', 'Opacity value', 70]]],
  ['drop shadow by x and y, choked, relative', [['combobox', 'Set by', 'xy'], ['combobox', 'Lengths in', 'relative'],
    ['spinbutton', 'X offset value', -2], ['spinbutton', 'Y offset value', 3.5], ['spinbutton', 'Spread value', -1.5]]],
  ['inner shadow', [['combobox', 'Lengths in', 'px'], ['combobox', 'Style', 'inner'], ['spinbutton', 'Blur value', 10]]],
  ['product preset', [['combobox', 'Style', 'preset'], ['combobox', 'Preset', 'product']]],
  ['layers', [['combobox', 'Style', 'stack'], ['spinbutton', 'Layer 2 blur', 30], ['checkbox', 'Layer 1 inside', true]]],
  ['contact floor shadow', [['combobox', 'Style', 'floor'], ['spinbutton', 'Slant value', 35],
    ['spinbutton', 'Height value', 12], ['spinbutton', 'Tip blur value', 50]]],
  ['floor shadow with its reflection', [['combobox', 'Style', 'floor'], ['checkbox', 'Reflect on a glossy floor', true],
    ['spinbutton', 'Reflection blur value', 8]]],
  ['long shadow', [['checkbox', 'Reflect on a glossy floor', false], ['combobox', 'Style', 'long'], ['spinbutton', 'Long shadow length value', 70],
    ['spinbutton', 'End opacity value', 10], ['spinbutton', 'Blur along the long shadow value', 4]]],
  ['lights', [['combobox', 'Style', 'lights'], ['spinbutton', 'Light direction value', 100],
    ['spinbutton', 'Camera height value', 45]]],
  ['two lights', [['button', 'Add a light'], ['spinbutton', 'Light 2 direction', 40], ['spinbutton', 'Light 2 strength', 70]]],
  ['exact engine', [['combobox', 'Style', 'engine'], ['combobox', 'Engine', 'pyramid'],
    ['spinbutton', 'Engine softness value', 25], ['checkbox', 'Solid silhouette (ignore soft edges)', true]]],
  ['tinted engine shadow', [['checkbox', 'Solid silhouette (ignore soft edges)', false],
    ['checkbox', 'Tinted by translucent parts', true]]],
  ['tinted drop shadow with two blur radii', [['combobox', 'Style', 'drop'], ['spinbutton', 'Spread value', 0],
    ['checkbox', 'Another blur down', true], ['spinbutton', 'Blur down value', 3]]],
  ['engine with another softness down', [['checkbox', 'Tinted by translucent parts', false], ['combobox', 'Style', 'engine'],
    ['combobox', 'Engine', 'soft'], ['checkbox', 'Another softness down', true], ['spinbutton', 'Engine softness down value', 6]]],
];

test('each style, set through its named controls, shows the bytes of the copied command run by the tool', async () => {
  const { page, context, problems } = await openPage();
  assert.equal(await page.evaluate(() => window.crossOriginIsolated), true);
  assert.equal(await page.evaluate(() => window.koshadowPage.straight), true, 'the browser keeps straight alpha');
  await load(page);
  for (const [label, steps] of looks) {
    const before = (await previewPixels(page)).data;
    await setControls(page, steps);
    const after = await previewPixels(page);
    assert.notEqual(firstDifference(before, after.data, after.width), null, `${label} changed nothing`);
    await expectCommand(page, file, label);
  }
  assert.deepEqual(problems, []);
  await context.close();
});

// Every control of each style, in turn: [role or 'label' or 'click', name, value].
const controls = [
  ['drop', [['checkbox', 'Solid silhouette (ignore soft edges)', true], ['slider', 'Light angle °', 45], ['slider', 'Distance', 30], ['slider', 'Blur', 40], ['slider', 'Spread (− chokes)', 10],
            ['checkbox', 'Dither against banding', true], ['combobox', 'On the background', 'multiply'],
            ['checkbox', 'Blend in linear light', true],
            ['label', 'Shadow colour', '#c02020'], ['slider', 'Opacity %', 30], ['combobox', 'Set by', 'xy'],
            ['slider', 'X offset', 20], ['slider', 'Y offset', -15], ['combobox', 'Lengths in', 'relative'],
            ['checkbox', 'Reflect on a glossy floor', true], ['slider', 'Reflection opacity %', 70],
            ['slider', 'Fades out over (pixels)', 200], ['slider', 'Reflection blur', 20],
            ['checkbox', 'Reflect on a glossy floor', false],
            ['label', 'Background', '#203040'], ['checkbox', 'Transparent', true]]],
  ['inner', [['slider', 'Blur', 8], ['slider', 'Spread (− chokes)', 2], ['combobox', 'Lengths in', 'px'],
             ['checkbox', 'Another blur down', true], ['slider', 'Blur down', 24], ['checkbox', 'Another blur down', false]]],
  ['preset', [['combobox', 'Preset', 'contact'], ['combobox', 'Preset', 'ambient'], ['combobox', 'Preset', 'product']]],
  ['stack', [['spinbutton', 'Layer 1 x', 9], ['spinbutton', 'Layer 1 y', -6], ['spinbutton', 'Layer 1 blur', 3],
             ['spinbutton', 'Layer 1 spread', 3], ['label', 'Layer 1 colour', '#2040c0'], ['spinbutton', 'Layer 1 opacity', 90],
             ['click', 'Move down layer 1'], ['checkbox', 'Layer 2 inside', true], ['click', 'Add a layer'],
             ['click', 'Remove layer 1']]],
  ['floor', [['combobox', 'Kind', 'floor-mirror'], ['slider', 'Slant °', 50], ['slider', 'Height above the floor', 30],
             ['slider', 'Length %', 150], ['slider', 'Blur at the contact', 20], ['slider', 'Blur at the tip', 90],
             ['checkbox', 'Sharp where it touches, soft far away', false], ['slider', 'Blur', 30]]],
  ['long', [['slider', 'Light angle of the long shadow °', 100], ['slider', 'Length', 90],
            ['slider', 'Opacity at the end %', 40], ['slider', 'Blur along it', 10], ['slider', 'Blur', 6]]],
  ['lights', [['slider', 'Comes from ° (0 behind the camera, 90 right)', 220], ['slider', 'Height of the light °', 30],
              ['slider', 'Size of the light °', 20], ['slider', 'Strength %', 60], ['slider', 'Camera height °', 60],
              ['click', 'Add a light'], ['spinbutton', 'Light 2 direction', 300], ['spinbutton', 'Light 2 height', 15],
              ['spinbutton', 'Light 2 size', 0], ['spinbutton', 'Light 2 strength', 100], ['click', 'Remove light 2']]],
  ['engine', [['combobox', 'Direction', 'left-up'], ['combobox', 'Engine', 'pyramid'], ['slider', 'Engine x', 40],
              ['slider', 'Engine y', 30], ['slider', 'Engine scale %', 150], ['slider', 'Engine softness', 60],
              ['combobox', 'Engine', 'soft'], ['checkbox', 'Another softness down', true],
              ['slider', 'Engine softness down', 12]]],
];

test('every control of every style changes the preview', async () => {
  const { page, context, problems } = await openPage(server.url);
  await load(page, 'sample');
  const fingerprint = () => page.evaluate(() => {
    const c = document.getElementById('preview');
    const copy = new OffscreenCanvas(c.width, c.height).getContext('2d');
    copy.drawImage(c, 0, 0);
    const d = copy.getImageData(0, 0, c.width, c.height).data;
    let h = c.width * 31 + c.height;
    for (let i = 0; i < d.length; i++) h = (h * 33 + d[i]) >>> 0;
    return h;
  });
  for (const [mode, steps] of controls) {
    await setControls(page, [['combobox', 'Style', mode]]);
    for (const [role, name, value] of steps) {
      const before = await fingerprint();
      if (role === 'click') await page.getByRole('button', { name, exact: true }).click();
      else if (role === 'label') await page.getByLabel(name, { exact: true }).fill(value);
      else await setControls(page, [[role, name, value]]);
      await settled(page);
      assert.notEqual(await fingerprint(), before, `${mode}: ${name} changed nothing`);
    }
  }
  assert.deepEqual(problems, []);
  await context.close();
});

test('two softness amounts are offered with the pyramid engine too, and drawn with it', async () => {
  const { page, context } = await openPage(server.url);
  await load(page, 'sample');
  const separate = page.getByRole('checkbox', { name: 'Another softness down', exact: true });
  await setControls(page, [['combobox', 'Style', 'engine'], ['combobox', 'Engine', 'pyramid']]);
  assert.equal(await separate.isDisabled(), false);
  await setControls(page, [['checkbox', 'Another softness down', true], ['spinbutton', 'Engine softness down value', 3]]);
  const drawn = await page.evaluate(() => window.koshadowPage.drawn);
  await setControls(page, [['combobox', 'Engine', 'soft']]);
  assert.ok(await page.evaluate(() => window.koshadowPage.drawn) > drawn);
  const soft = await page.evaluate(() => window.koshadowPage.drawn);
  await setControls(page, [['combobox', 'Engine', 'pyramid']]);
  assert.ok(await page.evaluate(() => window.koshadowPage.drawn) > soft);
  assert.doesNotMatch((await page.locator('#alert').textContent()) || '', /soft engine/);
  await context.close();
});

test('the preview follows a drag on a reduced picture and ends at full size; stale full renders give way', async () => {
  const { page, context } = await openPage();
  const big = await pngFile('big.png', softPicture(2400, 1800));
  await load(page, big);
  assert.ok(await page.evaluate(() => window.koshadowPage.image.draftScale < 1));
  const from = await page.evaluate(() => window.koshadowPage.timings.length);
  // A drag: a move every 8 ms, then the release.
  await page.evaluate(async () => {
    const s = document.getElementById('blur');
    for (let v = 20; v <= 60; v++) {
      s.value = v;
      s.dispatchEvent(new Event('input', { bubbles: true }));
      await new Promise((r) => setTimeout(r, 8));
    }
    s.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await settled(page);
  const timings = await page.evaluate((n) => window.koshadowPage.timings.slice(n), from);
  assert.ok(timings.filter((t) => t.draft).length >= 2, `a drag drew ${JSON.stringify(timings)}`);
  assert.equal(timings.at(-1).draft, false);
  await expectCommand(page, big, 'after the drag');

  await context.close();

  // A full-size render held back, then a new setting: once the busy sign
  // shows, the render has run for more than a frame and gives way.
  const slow = await openPage(`${server.url}?exactPreview&renderDelay=1500`);
  await load(slow.page, big);
  const k0 = await slow.page.evaluate(() => window.koshadowPage);
  await slow.page.getByRole('spinbutton', { name: 'Blur value', exact: true }).fill('30');
  await slow.page.waitForFunction((n) => window.koshadowPage.busyShown > n, k0.busyShown);
  assert.equal(await slow.page.getAttribute('#pane', 'aria-busy'), 'true');
  await setControls(slow.page, [['spinbutton', 'Blur value', 16]]);
  const k = await slow.page.evaluate(() => window.koshadowPage);
  assert.equal(k.superseded, k0.superseded + 1);
  assert.ok(k.stats.cancelled > k0.stats.cancelled, JSON.stringify(k.stats));
  assert.equal(await slow.page.getAttribute('#pane', 'aria-busy'), 'false');
  await expectCommand(slow.page, big, 'after the cancel');
  await slow.context.close();
});

test('a product shot on a plain background is cut out by the key mask, automatically and by hand', async () => {
  const { page, context } = await openPage();
  // The product cast a faint shadow on its backdrop, within the key's tolerance, to its right.
  const photo = productShot(360, 260);
  for (let y = 180; y < 220; y++) for (let x = 220; x < 340; x++)
    for (let c = 0; c < 3; c++) photo.data[(y * 360 + x) * 4 + c] = Math.round(photo.data[(y * 360 + x) * 4 + c] * 0.95);
  const shot = await pngFile('product.png', photo);
  await load(page, shot);
  assert.match(await page.textContent('#status'), /cut out from its #f6f6f4 background/);
  const bounds = await page.evaluate(() => window.koshadowPage.image.bounds);
  assert.ok(bounds.width < 200 && bounds.height < 150, JSON.stringify(bounds));
  assert.match(await page.getByRole('textbox', { name: 'Settings as text' }).inputValue(), /--mask key --key '#f6f6f4'/);
  await expectCommand(page, shot, 'automatic key');
  const plain = (await previewPixels(page)).data;
  await setControls(page, [['checkbox', 'Keep the shadow in the photo', true], ['spinbutton', 'Noise ignored value', 4],
                           ['spinbutton', 'Kept within value', 60]]);
  await page.waitForFunction(() => /--keep-shadow .*--keep-reach 60/.test(document.getElementById('code').value));
  await settled(page);
  const kept = await previewPixels(page);
  assert.notEqual(firstDifference(plain, kept.data, kept.width), null, 'the photographed shadow is kept');
  await expectCommand(page, shot, 'kept shadow');
  await setControls(page, [['checkbox', 'Keep the shadow in the photo', false]]);
  await page.getByRole('checkbox', { name: 'Cut-out' }).check();
  await settled(page);
  const cut = await previewPixels(page);
  assert.equal(cut.data[3], 0, 'the background is cut away');
  await page.getByRole('checkbox', { name: 'Cut-out' }).uncheck();
  await page.getByRole('checkbox', { name: 'Before' }).check();
  await page.waitForFunction(() => preview.width === 360 && preview.height === 260);  // Before shows the photo
  await page.getByRole('checkbox', { name: 'Before' }).uncheck();
  await settled(page);
  await setControls(page, [['combobox', 'Cut out by', 'key'], ['spinbutton', 'Tolerance value', 60]]);
  await page.waitForFunction(() => /--tolerance 60/.test(document.getElementById('code').value));
  await settled(page);
  await expectCommand(page, shot, 'key by hand');
  await setControls(page, [['combobox', 'Cut out by', 'alpha']]);
  await page.waitForFunction((w) => window.koshadowPage.image.bounds.width === w, 360);
  await context.close();
});

test('downloads in each format carry the picture\'s own name; a refused file changes neither', async () => {
  const { page, context } = await openPage();
  await load(page);
  const save = async () => {
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Download' }).click()]);
    return { name: download.suggestedFilename(), bytes: new Uint8Array(readFileSync(await download.path())) };
  };
  await setControls(page, [['checkbox', 'Transparent', true]]);
  const png = await save();
  assert.equal(png.name, 'picture.shadow.png');
  const made = await copiedCommand(page, file);
  const saved = decodePng(png.bytes);
  assert.equal(firstDifference(saved.data, made.data, saved.width), null, 'PNG with alpha');

  await setControls(page, [['combobox', 'Size', 'keep']]);
  assert.deepEqual(declaredSize((await save()).bytes), { width: 420, height: 300 });
  await setControls(page, [['combobox', 'Size', 'grow'], ['checkbox', 'Transparent', false]]);
  for (const [format, ext, magic] of [['jpeg', 'jpg', [0xff, 0xd8, 0xff]], ['webp', 'webp', [0x52, 0x49, 0x46, 0x46]]]) {
    await page.getByRole('combobox', { name: 'Format' }).selectOption(format);
    const out = await save();
    assert.equal(out.name, `picture.shadow.${ext}`);
    assert.deepEqual([...out.bytes.subarray(0, magic.length)], magic, format);
    assert.deepEqual(declaredSize(out.bytes), { width: made.width, height: made.height }, format);
  }

  // A refused file leaves the picture and its name; the same file can be opened again.
  const text = path.join(dir, 'notes.png');
  writeFileSync(text, 'not an image');
  await page.setInputFiles('#file', text);
  await page.waitForFunction(() => /can't be read/.test(document.getElementById('alert').textContent));
  await page.getByRole('combobox', { name: 'Format' }).selectOption('png');
  assert.equal((await save()).name, 'picture.shadow.png');
  assert.equal(await page.inputValue('#file'), '', 'the input is emptied, so that the same file opens again');
  await context.close();
});

test('a backdrop picture lies under the picture, fitted, as the tool lays it', async () => {
  const { page, context, problems } = await openPage();
  await load(page);
  const back = await pngFile('backdrop.png', productShot(300, 200, [180, 200, 150]));
  await page.setInputFiles('#backdrop-file', back);
  await page.waitForFunction(() => window.koshadowPage.backdrops > 0);
  await settled(page);
  assert.match(await page.getByRole('textbox', { name: 'Settings as text' }).inputValue(),
               /--background backdrop\.png --fit cover/);
  await expectCommand(page, file, 'cover');
  await setControls(page, [['combobox', 'Fit', 'tile'], ['combobox', 'On the background', 'multiply']]);
  await expectCommand(page, file, 'tiled, multiplied');
  await setControls(page, [['checkbox', 'On the backdrop', false]]);
  assert.doesNotMatch(await page.getByRole('textbox', { name: 'Settings as text' }).inputValue(), /backdrop\.png/);
  await expectCommand(page, file, 'off the backdrop');
  assert.deepEqual(problems, []);
  await context.close();
});

test('the controls are reached and worked with the keyboard', async () => {
  const { page, context } = await openPage();
  await load(page);
  const order = [];
  for (let i = 0; i < 24; i++) {
    await page.keyboard.press('Tab');
    order.push(await page.evaluate(() => document.activeElement.getAttribute('aria-label') || document.activeElement.id));
  }
  for (const id of ['Open picture', 'sample', 'zoom', 'mode', 'angle', 'blur']) assert.ok(order.includes(id), `${id}: ${order}`);
  await page.focus('#blur');
  const before = await page.evaluate(() => window.koshadowPage.gen);
  await page.keyboard.press('ArrowRight');
  await settled(page);
  assert.equal(await page.inputValue('#blur'), '13');
  assert.ok((await page.evaluate(() => window.koshadowPage.gen)) > before);
  await context.close();
});

test('the result is copied to the clipboard, and a picture is pasted from it or with Ctrl+V', async () => {
  const { page, context, problems } = await openPage(`${server.url}?exactPreview`, { permissions: ['clipboard-read', 'clipboard-write'] });
  await load(page);
  const made = await copiedCommand(page, file);
  await page.getByRole('button', { name: 'Copy picture' }).click();
  await page.waitForFunction(() => /on the clipboard/.test(document.getElementById('status').textContent));
  let images = await page.evaluate(() => window.koshadowPage.images);
  await page.getByRole('button', { name: 'Paste' }).click();
  await page.waitForFunction((n) => window.koshadowPage.images > n, images);
  await settled(page);
  assert.equal(await page.evaluate(() => window.koshadowPage.name), 'pasted.png');
  assert.deepEqual(await page.evaluate(() => [window.koshadowPage.image.width, window.koshadowPage.image.height]),
                   [made.width, made.height], 'the pasted picture is the copied result');

  // A paste event carrying a file, as Ctrl+V gives one.
  images = await page.evaluate(() => window.koshadowPage.images);
  const b64 = readFileSync(file).toString('base64');
  await page.evaluate((data) => {
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], 'clip.png', { type: 'image/png' }));
    document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: transfer, bubbles: true }));
  }, b64);
  await page.waitForFunction((n) => window.koshadowPage.images > n, images);
  await settled(page);
  assert.equal(await page.evaluate(() => window.koshadowPage.name), 'clip.png');
  await expectCommand(page, file, 'pasted');
  assert.deepEqual(problems, []);
  await context.close();
});

test('undo and reset bring the settings back; the copies read as CSS and Python', async () => {
  const { page, context } = await openPage();
  await load(page, 'sample');
  const start = await page.evaluate(() => window.koshadowPage.settings);
  await setControls(page, [['spinbutton', 'Blur value', 30], ['spinbutton', 'Opacity value', 40]]);
  await page.getByRole('button', { name: 'Undo' }).click();
  await settled(page);
  assert.equal((await page.evaluate(() => window.koshadowPage.settings)).opacity, start.opacity);
  assert.equal((await page.evaluate(() => window.koshadowPage.settings)).blur, 30);
  await page.getByRole('button', { name: 'Reset' }).click();
  await settled(page);
  assert.deepEqual(await page.evaluate(() => window.koshadowPage.settings), start);

  await setControls(page, [['combobox', 'Set by', 'xy'], ['spinbutton', 'X offset value', 6], ['spinbutton', 'Y offset value', 8],
                           ['spinbutton', 'Blur value', 24], ['spinbutton', 'Spread value', 2]]);
  const code = page.getByRole('textbox', { name: 'Settings as text' });
  await page.getByRole('combobox', { name: 'Copy the settings as' }).selectOption('css');
  assert.equal(await code.inputValue(), 'box-shadow: 6px 8px 24px 2px rgba(0, 0, 0, 0.6);\nfilter: drop-shadow(6px 8px 12px rgba(0, 0, 0, 0.6));');
  await page.getByRole('combobox', { name: 'Copy the settings as' }).selectOption('python');
  assert.match(await code.inputValue(), /koshadow\.style_shadow\(mask, x=6, y=8, blur=24, spread=2\)/);
  await context.close();
});

test('every control has a name in the accessibility tree, and a phone keeps the preview in view', async () => {
  const { page, context } = await openPage();
  await load(page);
  for (const mode of ['drop', 'stack', 'floor', 'long', 'lights', 'engine']) {
    await page.getByRole('combobox', { name: 'Style' }).selectOption(mode);
    if (mode === 'lights') await page.getByRole('button', { name: 'Add a light' }).click();
    const tree = await page.locator('body').ariaSnapshot();
    const unnamed = tree.split('\n').filter((l) => /- (slider|spinbutton|combobox|checkbox|button|textbox)\b(?! ")/.test(l));
    assert.deepEqual(unnamed, [], `${mode}: controls without a name`);
  }
  await page.getByRole('combobox', { name: 'Cut out by' }).selectOption('key');
  for (const name of ['Blur', 'Opacity %', 'Tolerance', 'Engine softness']) {
    await page.getByRole('combobox', { name: 'Style' }).selectOption(name.startsWith('Engine') ? 'engine' : 'drop');
    assert.equal(await page.getByRole('slider', { name, exact: true }).count(), 1, name);
  }
  await context.close();

  const phone = await openPage(server.url, { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  await load(phone.page);
  await phone.page.screenshot({ path: path.join(OUT, 'koshadow-web-phone.png') });
  // Checkboxes are reached through their labels, which are the targets.
  for (const mode of ['drop', 'stack', 'floor', 'long', 'lights', 'engine']) {
    await phone.page.getByRole('combobox', { name: 'Style' }).selectOption(mode);
    if (mode === 'lights') await phone.page.getByRole('button', { name: 'Add a light' }).click();
    const small = await phone.page.evaluate(() => [...document.querySelectorAll('button, select, input, summary, label')]
      .filter((el) => el.offsetParent && !el.matches('input[type=checkbox], .hidden-file'))
      .filter((el) => el.tagName !== 'LABEL' || el.querySelector('input[type=checkbox]'))
      .map((el) => ({ id: el.id || el.getAttribute('aria-label') || el.textContent.trim().slice(0, 20),
                      ...el.getBoundingClientRect().toJSON() }))
      .filter((r) => r.height < 44 || r.width < 44));
    assert.deepEqual(small, [], `${mode}: touch targets under 44 px`);
  }
  await phone.page.getByRole('combobox', { name: 'Style' }).selectOption('drop');
  const opacity = phone.page.getByRole('slider', { name: 'Opacity %' });
  await opacity.scrollIntoViewIfNeeded();
  await opacity.fill('90');
  await settled(phone.page);
  const box = await phone.page.locator('#preview').boundingBox();
  assert.ok(box.y >= 0 && box.y + box.height <= 844 && box.height > 50, `the preview lies at ${JSON.stringify(box)}`);
  await phone.context.close();
});

test('errors are announced; too large images are refused; JPEG and WebP are read', async () => {
  const { page, context } = await openPage();
  assert.equal(await page.getAttribute('#alert', 'role'), 'alert');
  const { encodePng: enc } = await import(pathToFileURL(path.join(PAGE, 'png.mjs')));
  const big = path.join(dir, 'huge.png');
  writePng(big, new Uint8Array(await (await enc(new Uint8Array(8000 * 6000 * 4), 8000, 6000)).arrayBuffer()));
  await page.setInputFiles('#file', big);
  await page.waitForFunction(() => /too large/.test(document.getElementById('alert').textContent));
  assert.match(await page.textContent('#alert'), /8000 x 6000 pixels/);
  // A photo-like JPEG, and a WebP whose soft edge varies in colour: both
  // read as the tool reads them.
  for (const [type, name] of [['image/jpeg', 'photo.jpg'], ['image/webp', 'photo.webp']]) {
    const b64 = await page.evaluate(async (t) => {
      const c = new OffscreenCanvas(301, 203);
      const g = c.getContext('2d');
      const ramp = g.createLinearGradient(0, 0, 301, 203);
      ramp.addColorStop(0, '#e03010');
      ramp.addColorStop(1, '#10a0f0');
      g.fillStyle = ramp;
      if (t === 'image/jpeg') g.fillRect(0, 0, 301, 203);
      g.shadowColor = '#20c040';
      g.shadowBlur = 12;
      g.beginPath();
      g.arc(150, 100, 60, 0, 7);
      g.fill();
      const bytes = new Uint8Array(await (await c.convertToBlob({ type: t, quality: 0.8 })).arrayBuffer());
      return btoa(String.fromCharCode(...bytes));
    }, type);
    const photo = writePng(path.join(dir, name), Buffer.from(b64, 'base64'));
    await load(page, photo);
    assert.match(await page.textContent('#status'), new RegExp(`${name}: 301 x 203 pixels`));
    await expectCommand(page, photo, name);
  }
  await context.close();
});

test('the page works from a plain static server and offline once loaded; screenshots are kept', async () => {
  const plain = await startServer('python3', ['-u', '-m', 'http.server', '--bind', '127.0.0.1', '--directory', PAGE, '0'],
                                  /port (\d+)/);
  try {
    const { page, context, problems } = await openPage(`${plain.url}?exactPreview`, { serviceWorkers: 'allow' });
    await load(page);
    await page.evaluate(() => navigator.serviceWorker.ready);
    await context.setOffline(true);
    await page.reload();
    await page.waitForFunction(() => window.koshadowPage && window.koshadowPage.ready);
    await load(page);
    await setControls(page, looks[0][1]);
    await expectCommand(page, file, 'offline');
    await load(page, 'sample');
    await page.screenshot({ path: path.join(OUT, 'koshadow-web.png') });
    assert.deepEqual(problems.filter((p) => !/^5\d\d/.test(p)), []);
    await context.close();
  } finally {
    plain.stop();
  }
});
