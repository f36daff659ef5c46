// The WebAssembly module in Node: the conformance sweep gives the recorded
// checksums, and the ES module gives the native tool's bytes.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { before, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { readFileSync } from 'node:fs';

import { CONFORMANCE, PAGE, PAGE_TEST, ROOT, TOOL, decodePng, firstDifference, nativeMake, overBackdrop, productShot, scratch, softPicture,
         testPicture, toolMake, writePng } from './helpers.mjs';

let ko, kt, KoshadowError, picture, file;

before(async () => {
  const mod = await import(pathToFileURL(path.join(PAGE, 'koshadow.mjs')));
  const { encodePng } = await import(pathToFileURL(path.join(PAGE, 'png.mjs')));
  ko = await mod.loadKoshadow();
  // The test build, with its hooks.
  kt = await (await import(pathToFileURL(path.join(PAGE_TEST, 'koshadow.mjs')))).loadKoshadow();
  KoshadowError = mod.KoshadowError;
  picture = testPicture(160, 120);
  const png = new Uint8Array(await (await encodePng(picture.data, picture.width, picture.height)).arrayBuffer());
  file = writePng(path.join(scratch(), 'picture.png'), png);
});

test('the conformance sweep gives the recorded checksums under Node', () => {
  const r = spawnSync(process.execPath, [CONFORMANCE], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stdout + r.stderr);
  assert.match(r.stdout, /PASSED/);
});

const cases = [
  { type: 'right-down', x: 12, y: 8, softness: 10, engine: 'soft' },
  { type: 'left-up', x: 30, y: -5, scale: 140, softness: 4, engine: 'pyramid', harden: true },
  { type: 'center', scale: 60, softness: 25, engine: 'soft' },
  { type: 'floor', x: 30, y: 40, scale: 120, softness: 6, engine: 'pyramid' },
  { type: 'floor-mirror', x: 75, y: 0, scale: 200, softness: 0, engine: 'soft' },
];

test('shadows and pictures, of a held picture too, are the native tool\'s bytes', () => {
  const mask = ko.maskOf(picture);
  const held = ko.hold(picture);
  assert.deepEqual(held.bounds(), ko.bounds(mask));
  for (const p of cases) {
    const shadow = ko.shadow(mask, p);
    const native = nativeMake(file, p, { shadowOnly: true });
    assert.deepEqual([shadow.width, shadow.height], [native.width, native.height], JSON.stringify(p));
    assert.equal(firstDifference(shadow.data, native.data, shadow.width), null, JSON.stringify(p));

    const style = { color: [51, 102, 204], opacity: 75 };
    const out = ko.composite(picture, shadow, style);
    const nativePicture = nativeMake(file, p, { color: '#3366cc', opacity: 75 });
    assert.deepEqual([out.width, out.height], [nativePicture.width, nativePicture.height], JSON.stringify(p));
    assert.equal(firstDifference(out.data, nativePicture.data, out.width), null, JSON.stringify(p));

    const { data, ...placement } = shadow;
    assert.deepEqual(held.shadow(p), placement, JSON.stringify(p));
    assert.equal(firstDifference(held.composite(style).data, nativePicture.data, out.width), null, JSON.stringify(p));
    const backdrop = [240, 224, 208];
    const flat = overBackdrop(nativePicture.data, backdrop);
    for (const over of [held.composite({ ...style, backdrop }), ko.composite(picture, shadow, { ...style, backdrop })])
      assert.equal(firstDifference(over.data, flat, out.width), null, `${JSON.stringify(p)} over a backdrop`);
  }
  held.free();
});

test('a held picture keeps the heap flat over many previews and gives all of it back', () => {
  const ko = kt;
  assert.throws(() => ko.heapUsed.call({ m: {} }), /test build/);  // the shipped module has no counter
  const start = ko.heapUsed();
  const held = ko.hold(picture);
  // A product shot for the kept shadow, on its key.
  const shot = ko.hold(productShot(60, 40), 'key', { key: [246, 246, 244], depth: 40 });
  const style = { color: [10, 20, 30], opacity: 50, backdrop: [255, 255, 255] };
  // Each kind of work, the hardened mask's copy among them, and each
  // refused and cancelled call, many times over.
  const works = [
    ...cases.map((p) => () => held.shadow(p)),
    () => held.style({ angle: 120, distance: 6, blur: 14, spread: 3 }, { harden: true }),
    () => held.stack([{ x: 2, y: 3, blur: 5 }, { x: -2, y: 2, blur: 4, inner: true, opacity: 50 }], { harden: true }),
    () => held.contact({ type: 'floor', x: 20, y: 10 }, { nearBlur: 2, farBlur: 12 }, { harden: true }),
    () => held.long({ angle: 135, length: 20, blur: 4 }, { harden: true }),
    () => held.lights([{ azimuth: 150, elevation: 40 }, { azimuth: 30, elevation: 20 }], { harden: true, tilt: 50 }),
    () => { held.reflect({ start: 50, length: 40, blur: 4 }); held.shadow(cases[0]); },
    () => { held.reflect(null); held.style({ blur: 6 }); },
    () => { held.style({ blur: 8, blurY: 2 }); held.shadowMask(); },
    () => {
      shot.long({ length: 12 });
      shot.keep({ reach: 10 });
      shot.shadowMask();
      shot.composite(style);
      held.style({ blur: 5 });  // the preview's own shadow
    },
  ];
  const failures = [
    [() => held.style({ blur: 4001 }), (e) => e.code === 3200],
    [() => held.stack([]), /1 to 16 shadows/],
    [() => held.stack([{ blur: 10 }, { spread: 5000 }]), (e) => e.code === 3200],
    [() => held.long({ length: 20001 }, { harden: true }), (e) => e.code === 3200],
    [() => held.lights([{ azimuth: 0, elevation: 90 }], { harden: true }), (e) => e.code === 3200],
    [() => held.reflect({ start: 50, length: 40, blur: 121 }), (e) => e.code === 3200],
    [() => held.shadow({ type: 'center', softness: 60 }, { onProgress: () => false }), (e) => e.cancelled],
    [() => held.style({ blur: 300 }, { onProgress: () => false }), (e) => e.cancelled],
    [() => { held.style({ blur: 6, spread: 2 }); held.tint(); }, /a tint takes/],
    [() => { held.style({ blur: 6 }); held.keep(); }, /key mask/],
    [() => { held.stack([{ blur: 3 }]); held.shadowMask(); }, /no mask/],
  ];
  const preview = (i) => {
    works[i % works.length]();
    held.composite(style);
    held.composite({ ...style, backdrop: null });
  };
  for (let i = 0; i < works.length; i++) preview(i);  // the largest picture's memory is kept from here on
  const steady = ko.heapUsed();
  for (let i = 0; i < 40; i++) {
    const [call, fault] = failures[i % failures.length];
    assert.throws(call, fault, call.toString());
    preview(i);
  }
  // The buffer service's table of free handles grows a little with every
  // buffer freed; anything the previews left behind would be far more
  // than this, less than the picture's 19 kB mask.
  const slack = 16 << 10;
  assert.ok(ko.heapUsed() - steady < slack, `${ko.heapUsed() - steady} bytes more after 40 previews`);
  preview(0);
  assert.throws(() => held.shadow({ type: 'right-down', softness: 151 }), (e) => e.code === 3200);
  assert.throws(() => held.composite(style), /needs a shadow/);  // the refused shadow left none
  held.free();
  held.free();
  shot.free();
  assert.ok(ko.heapUsed() - start < slack, `${ko.heapUsed() - start} bytes more after the picture was freed`);
  assert.throws(() => held.shadow(cases[0]), /freed/);
});

test('plain calls keep the heap flat over 50 rounds, cancelled and refused ones too', () => {
  const ko = kt;
  const mask = ko.maskOf(picture);
  const style = { color: [10, 20, 30], opacity: 50, backdrop: [255, 255, 255] };
  const floor = { type: 'floor', x: 20, y: 30, scale: 90, softness: 5 };
  const round = (i) => {
    const p = cases[i % cases.length];
    const shadow = ko.shadow(mask, p);
    ko.composite(picture, shadow, style);
    ko.composite(picture, shadow, { ...style, backdrop: null });
    ko.floorShadow(mask, floor, 50);
    ko.predict(mask, floor, 50);
    ko.bounds(mask);
    assert.throws(() => ko.shadow(mask, { type: 'center', softness: 60 }, { onProgress: () => false }),
                  (e) => e.cancelled);
    assert.throws(() => ko.shadow(mask, { type: 'right-down', softness: 151 }), (e) => e.code === 3200);
  };
  for (let i = 0; i < cases.length; i++) round(i);  // the heap has grown to its largest call here
  const steady = ko.heapUsed();
  for (let i = 0; i < 50; i++) round(i);
  // As for the held picture: a little for the table of free handles, far
  // less than one shadow or the 19 kB mask left behind.
  const slack = 16 << 10;
  assert.ok(ko.heapUsed() - steady < slack, `${ko.heapUsed() - steady} bytes more after 50 rounds`);
});

test('an RGBA picture stands in for its alpha mask; bounds and predictions agree with the shadows', () => {
  const mask = ko.maskOf(picture);
  const p = { type: 'floor', x: 20, y: 30, scale: 90, softness: 5 };
  assert.deepEqual(ko.shadow(picture, p), ko.shadow(mask, p));
  const made = ko.floorShadow(mask, p, 50);
  assert.deepEqual(ko.predict(mask, p, 50), { left: made.left, top: made.top, width: made.width, height: made.height });

  let left = Infinity, top = Infinity, right = -1, bottom = -1;
  for (let y = 0; y < mask.height; y++)
    for (let x = 0; x < mask.width; x++)
      if (mask.data[y * mask.width + x]) {
        left = Math.min(left, x);
        right = Math.max(right, x);
        top = Math.min(top, y);
        bottom = Math.max(bottom, y);
      }
  assert.deepEqual(ko.bounds(mask), { left, top, width: right - left + 1, height: bottom - top + 1 });
  const empty = { data: new Uint8Array(12), width: 4, height: 3 };
  assert.deepEqual(ko.bounds(empty), { left: 0, top: 0, width: 4, height: 3 });
});

test('bad requests fail with the library\'s code or a plain complaint', () => {
  const mask = ko.maskOf(picture);
  const rejected = [
    [() => ko.shadow(mask, { type: 'right-down', softness: 151 }), 3200],
    [() => ko.shadow(mask, { type: 'floor', x: 76, y: 10 }), 3200],
    [() => ko.floorShadow(mask, { type: 'floor', x: 10, y: 60 }, 50), 0],
    [() => ko.predict(mask, { type: 'right-down', x: 1, y: 1 }), 0],
    [() => ko.shadow(mask, { type: 'diagonal' }), 0],
    [() => ko.shadow(mask, { type: 'center', softness: 2.5 }), 0],
    [() => ko.shadow(mask, { type: 'center', engine: 'fast' }), 0],
    [() => ko.shadow(mask, { type: 'center', softness: 6, softnessY: 151 }), 3200],
    [() => ko.shadow({ data: new Uint8Array(5), width: 2, height: 2 }, { type: 'center' }), 0],
    [() => ko.bounds({ data: new Uint8Array(0), width: 0, height: 0 }), 0],
    [() => ko.composite(picture, { data: new Uint8Array(3), width: 2, height: 2 }), 0],
  ];
  // Code 0: refused before the library, or by a query that makes no report.
  for (const [call, code] of rejected) {
    assert.throws(call, (e) => e instanceof KoshadowError && e.code === code, call.toString());
  }
});

test('a failure sweep reads the library\'s reports as the tool and Python do', () => {
  const sweep = JSON.parse(readFileSync(path.join(ROOT, 'tests/host/failure_sweep.json'), 'utf8'));
  const { mask: m, param: p } = sweep;
  const mask = { data: new Uint8Array(m.width * m.height), width: m.width, height: m.height };
  for (let y = m.top; y < m.bottom; y++) mask.data.fill(255, y * m.width + m.left, y * m.width + m.right);
  const params = { type: p.type, x: p.x, y: p.y, scale: p.scale, softness: p.softness, harden: !!p.harden,
                   engine: p.softBlur ? 'soft' : 'pyramid' };
  const start = kt.heapUsed();
  for (const [kind, want] of Object.entries(sweep.reports)) {
    const got = [];
    for (let n = 1; n < 1000; n++) {
      kt.failNthAlloc(kind, n);
      try {
        kt.shadow(mask, params);
        break;
      } catch (e) {
        assert.ok(e instanceof Error, String(e));
        got.push(e.code ? [e.code, e.group, e.site] : null);
      } finally {
        kt.failNthAlloc(kind, 0);
      }
    }
    assert.deepEqual(got, want, kind);
  }
  assert.ok(kt.heapUsed() - start < 16 << 10, 'the failed calls left memory behind');
});

test('the module names the library\'s version and ranges', () => {
  assert.match(ko.version, /^\d+\.\d+\.\d+$/);
  const [lo, hi] = ko.ranges.softness;
  const mask = ko.maskOf(picture);
  ko.shadow(mask, { type: 'center', softness: hi });
  assert.throws(() => ko.shadow(mask, { type: 'center', softness: hi + 1 }), (e) => e.code === 3200);
  assert.throws(() => ko.shadow(mask, { type: 'center', softness: lo - 1 }), (e) => e.code === 3200);
});

test('a progress callback that answers false cancels the shadow, and the next one is made as usual', () => {
  const mask = ko.maskOf(picture);
  const seen = [];
  assert.throws(() => ko.shadow(mask, { type: 'center', softness: 60 }, { onProgress: (v) => seen.push(v) < 3 }),
                (e) => e.cancelled && e.code === 5200);
  assert.equal(seen.length, 3);
  const p = { type: 'center', softness: 60 };
  const plain = ko.shadow(mask, p);
  assert.deepEqual(ko.shadow(mask, p, { onProgress: () => true }), plain);
});

// Each look of the page, as settings.mjs turns it into module calls and
// into the options of `koshadow make`.
const looks = [
  { mode: 'drop', direction: 'angle', angle: 135, distance: 9, blur: 14, spread: 3, color: '#203040', opacity: 70 },
  { mode: 'drop', direction: 'xy', x: -6, y: 11, blur: 0, spread: -4, opacity: 100, harden: true },
  { mode: 'drop', units: 'relative', direction: 'xy', x: 4, y: 6, blur: 10, spread: 0, dither: true },
  { mode: 'inner', direction: 'angle', angle: 60, distance: 5, blur: 8, spread: 2, color: '#301000', opacity: 80 },
  { mode: 'preset', preset: 'contact', opacity: 90 },
  { mode: 'preset', preset: 'ambient' },
  { mode: 'preset', preset: 'product', color: '#102030', opacity: 75 },
  { mode: 'stack', shadows: [{ x: 2, y: 3, blur: 4, spread: 0, color: '#ff0000', opacity: 60, inset: false },
                              { x: -3, y: 5, blur: 9, spread: 2, color: '#0000ff', opacity: 35, inset: true },
                              { x: 0, y: 12, blur: 30, spread: -6, color: '#000000', opacity: 25, inset: false }] },
  { mode: 'floor', floor: { type: 'floor', slant: 40, distance: 12, scale: 100, near: 2, far: 24, graded: true } },
  { mode: 'floor', blur: 6, floor: { type: 'floor-mirror', slant: 0, distance: 0, scale: 130, graded: false } },
  { mode: 'engine', engine: { type: 'left-up', x: 9, y: 7, scale: 120, softness: 12, engine: 'pyramid' } },
  { mode: 'long', long: { angle: 135, length: 40, end: 20 }, blur: 0, opacity: 80 },
  { mode: 'long', units: 'relative', long: { angle: -30, length: 15, end: 0 }, blur: 4, harden: true },
  { mode: 'lights', lights: [{ azimuth: 120, elevation: 35, size: 8, strength: 90 }], tilt: 40, dither: true },
  { mode: 'lights', lights: [{ azimuth: 200, elevation: 60, size: 0, strength: 100 },
                              { azimuth: 90, elevation: 25, size: 10, strength: 50 }], tilt: 90 },
  { mode: 'drop', reflection: { on: true, start: 60, length: 50, blur: 5 }, color: '#102040' },
  { mode: 'floor', floor: { type: 'floor', slant: 20, distance: 6, scale: 100, near: 2, far: 20, graded: true },
    reflection: { on: true, start: 30, length: 80, blur: 0 } },
  { mode: 'drop', blurSeparate: true, blur: 24, blurY: 4, spread: 2, angle: 100, distance: 6 },
  { mode: 'inner', blurSeparate: true, blur: 3, blurY: 14, color: '#300010', opacity: 90 },
  { mode: 'drop', blurSeparate: true, blur: 9, blurY: 9 },  // equal radii: one
  { mode: 'drop', tint: true, spread: 0, color: '#102030', opacity: 80 },
  { mode: 'drop', tint: true, spread: 0, blurSeparate: true, blur: 16, blurY: 6, reflection: { on: true, start: 40, length: 30, blur: 2 } },
  { mode: 'engine', tint: true, engine: { type: 'right-down', x: 8, y: 6, scale: 100, softness: 14, engine: 'soft' } },
  { mode: 'engine', engine: { type: 'right-down', x: 8, y: 6, scale: 100, softness: 24, engine: 'soft',
                              softnessSeparate: true, softnessY: 4 } },
  { mode: 'engine', engine: { type: 'floor', x: 30, y: 20, scale: 110, softness: 2, engine: 'soft',
                              softnessSeparate: true, softnessY: 18 } },
  { mode: 'engine', tint: true, engine: { type: 'center', x: 0, y: 0, scale: 90, softness: 6, engine: 'soft',
                                          softnessSeparate: true, softnessY: 16 } },
  { mode: 'engine', engine: { type: 'right-down', x: 8, y: 6, scale: 100, softness: 24, engine: 'pyramid',
                              softnessSeparate: true, softnessY: 8 } },
  { mode: 'engine', engine: { type: 'floor', x: 30, y: 20, scale: 110, softness: 0, engine: 'pyramid',
                              softnessSeparate: true, softnessY: 18 } },
];

test('the engines\' softness down: one amount when equal, two when apart, with either engine', async () => {
  const settings = await import(pathToFileURL(path.join(PAGE, 'settings.mjs')));
  const engine = (e) => ({ ...settings.defaults(), mode: 'engine',
                           engine: { ...settings.defaults().engine, softnessSeparate: true, ...e } });
  const cases = [
    // [engine settings, --softness, Python's softness, the plan's softnessY]
    [{ softness: 24, softnessY: 24 }, '24', 'softness=24,', undefined],
    [{ softness: 24, softnessY: 8 }, '24x8', 'softness=(24, 8),', 8],
    [{ softness: 24, softnessY: 8, softnessSeparate: false }, '24', 'softness=24,', undefined],
    [{ softness: 5, softnessY: 5, engine: 'pyramid' }, '5', 'softness=5,', undefined],
    [{ softness: 5, softnessY: 9, engine: 'pyramid' }, '5x9', 'softness=(5, 9),', 9],
  ];
  for (const [e, flag, py, down] of cases) {
    const s = engine(e);
    const args = settings.commandArgs(s, null);
    assert.equal(args[args.indexOf('--softness') + 1], flag, JSON.stringify(e));
    assert.ok(settings.python(s, null).includes(py), JSON.stringify(e));
    assert.equal(settings.plan(s, null).params.softnessY, down, JSON.stringify(e));
  }
});

test('every look of the page gives the bytes of koshadow make with its options, colour kept under partial alpha', async () => {
  const settings = await import(pathToFileURL(path.join(PAGE, 'settings.mjs')));
  const { encodePng } = await import(pathToFileURL(path.join(PAGE, 'png.mjs')));
  const soft = softPicture(150, 110);
  const softFile = writePng(path.join(scratch(), 'soft.png'),
                            new Uint8Array(await (await encodePng(soft.data, soft.width, soft.height)).arrayBuffer()));
  const held = ko.hold(soft);
  for (const look of looks) {
    const s = { ...settings.defaults(), ...look };
    const p = settings.plan(s, held.bounds());
    settings.runPlan(held, p);
    const backdrop = [250, 240, 230];
    const shown = held.composite({ ...p.look, backdrop });
    const made = toolMake(softFile, [...settings.commandArgs(s, held.bounds()), '--background', '#faf0e6']);
    const label = JSON.stringify(look);
    assert.deepEqual([shown.width, shown.height], [made.width, made.height], label);
    const rgba = made.channels === 4 ? made.data : addAlpha(made.data);
    assert.equal(firstDifference(shown.data, rgba, shown.width), null, label);
    if (p.kind !== 'stack') {
      const clear = held.composite(p.look);
      const png = toolMake(softFile, settings.commandArgs(s, held.bounds()));
      assert.equal(firstDifference(clear.data, png.data, clear.width), null, `${label} with alpha`);
    }
  }
  held.free();
});

test('a multiplied shadow, linear light and a backdrop picture give the tool\'s bytes', async () => {
  const settings = await import(pathToFileURL(path.join(PAGE, 'settings.mjs')));
  const { encodePng } = await import(pathToFileURL(path.join(PAGE, 'png.mjs')));
  const dir = scratch();
  const write = async (name, p) =>
    writePng(path.join(dir, name), new Uint8Array(await (await encodePng(p.data, p.width, p.height)).arrayBuffer()));
  const soft = softPicture(120, 90);
  const softFile = await write('soft.png', soft);
  // A backdrop smaller than the canvas, with a transparent corner.
  const back = productShot(70, 50, [200, 160, 90]);
  for (let y = 0; y < 10; y++) for (let x = 0; x < 10; x++) back.data[(y * 70 + x) * 4 + 3] = 0;
  const backFile = await write('back.png', back);
  const held = ko.hold(soft);
  const picture = ko.picture(back);
  const cases = [
    [{ mode: 'drop', blend: 'multiply', color: '#402010', opacity: 80 }, '#d0e0f0', null],
    [{ mode: 'floor', linear: true, blend: 'multiply' }, '#f0f0f0', null],
    [{ mode: 'drop', linear: true, fit: 'contain' }, '#ffffff', backFile],
    [{ mode: 'long', blend: 'multiply', fit: 'tile' }, '#ffffff', backFile],
    [{ mode: 'preset', preset: 'product', fit: 'cover', blend: 'multiply' }, '#ffffff', backFile],
  ];
  for (const [look, background, backdrop] of cases) {
    const s = { ...settings.defaults(), ...look, backdrop: !!backdrop };
    const p = settings.plan(s, held.bounds());
    settings.runPlan(held, p);
    const shown = held.composite({ ...p.look, backdrop: settings.hexRgb(background), picture: backdrop ? picture : null,
                                   fit: s.fit });
    const made = toolMake(softFile, [...settings.commandArgs(s, held.bounds()),
                                     ...settings.underArgs(s, background, backdrop)]);
    assert.equal(firstDifference(shown.data, addAlpha(made.data), shown.width), null, JSON.stringify(look));
  }
  picture.free();
  assert.throws(() => held.composite({ backdrop: [255, 255, 255], picture }), /freed/);
  held.free();
});

test('the copied command line runs in a shell as it is written', async () => {
  const settings = await import(pathToFileURL(path.join(PAGE, 'settings.mjs')));
  const { encodePng } = await import(pathToFileURL(path.join(PAGE, 'png.mjs')));
  const dir = scratch();
  const soft = softPicture(90, 70);
  const name = "it's a picture.png";  // a name the shell must be told as one word
  writePng(path.join(dir, name), new Uint8Array(await (await encodePng(soft.data, 90, 70)).arrayBuffer()));
  const held = ko.hold(soft);
  for (const look of [looks[0], looks[7], looks[8]]) {
    const s = { ...settings.defaults(), ...look };
    const line = settings.commandLine(s, held.bounds(), { input: name, output: 'out.png', background: '#ffffff' });
    assert.match(line, /^koshadow make /);
    const r = spawnSync('bash', ['-c', `${JSON.stringify(TOOL)}${line.slice('koshadow'.length)} -q`],
                        { cwd: dir, encoding: 'utf8', timeout: 60000 });
    assert.equal(r.status, 0, `${line}: ${r.stderr}`);
    const made = decodePng(readFileSync(path.join(dir, 'out.png')));
    const p = settings.plan(s, held.bounds());
    settings.runPlan(held, p);
    const shown = held.composite({ ...p.look, backdrop: [255, 255, 255] });
    assert.equal(firstDifference(shown.data, addAlpha(made.data), shown.width), null, line);
  }
  held.free();
});

function addAlpha(rgb) {
  const out = new Uint8Array((rgb.length / 3) * 4);
  for (let i = 0, j = 0; i < rgb.length; i += 3, j += 4) out.set([rgb[i], rgb[i + 1], rgb[i + 2], 255], j);
  return out;
}

test('CSS colours and shadow lists are read as the tool reads them, and named in complaints', async () => {
  const { encodePng } = await import(pathToFileURL(path.join(PAGE, 'png.mjs')));
  for (const [text, want] of [['hsl(200, 60%, 40%)', [41, 122, 163, 255]], ['rgb(0 0 0 / 25%)', [0, 0, 0, 64]],
                              ['hwb(90 10% 10% / .5)', [128, 230, 26, 128]], ['#abcd', [170, 187, 204, 221]]])
    assert.deepEqual(ko.parseColor(text), want, text);
  for (const [call, words] of [[() => ko.parseColor('hsl(1 2', 'key'), /^key 'hsl\(1 2' is not a colour: hsl\( is not closed/],
                               [() => ko.parseColor(''), /^color '' is not a colour/],
                               [() => ko.parseShadows('1 1,'), /^shadows '1 1,': an empty shadow/],
                               [() => ko.parseShadows(Array(17).fill('1 1').join(', ')), /at most 16 shadows/]])
    assert.throws(call, (e) => e instanceof KoshadowError && words.test(e.message) && !e.message.includes('--'));
  const soft = softPicture(90, 70);
  const softFile = writePng(path.join(scratch(), 'css.png'),
                            new Uint8Array(await (await encodePng(soft.data, soft.width, soft.height)).arrayBuffer()));
  const list = '0 4px 10px hsl(220 80% 30% / 60%), inset 2px 2px 4px red, drop-shadow(6px 6px 3px)';
  const held = ko.hold(soft);
  held.stack(ko.parseShadows(list));
  const shown = held.composite({ backdrop: 'linen' });
  const made = toolMake(softFile, ['--shadow', list, '--background', 'linen']);
  assert.deepEqual([shown.width, shown.height], [made.width, made.height]);
  assert.equal(firstDifference(shown.data, made.channels === 4 ? made.data : addAlpha(made.data), shown.width), null);
  held.free();
});

test('the module states the style calls\' bounds', () => {
  assert.deepEqual(ko.limits(), { blur: 4000, spread: 4000, offset: 1000000, stack: 16, length: 20000, lineBlur: 1000 });
});

test('a product on a plain background is found and cut out with the key mask, as koshadow make --mask key', async () => {
  const settings = await import(pathToFileURL(path.join(PAGE, 'settings.mjs')));
  const { encodePng } = await import(pathToFileURL(path.join(PAGE, 'png.mjs')));
  const shot = productShot(120, 90);
  assert.equal(settings.borderKey(shot.data, shot.width, shot.height), '#f6f6f4');
  assert.equal(settings.borderKey(softPicture(40, 30).data, 40, 30), null, 'a picture with alpha has no key');
  const busy = productShot(40, 30);
  for (let x = 0; x < 40; x++) busy.data.set([x * 6, 0, 0], x * 4);
  assert.equal(settings.borderKey(busy.data, 40, 30), null, 'a border of many colours has no key');

  // The product cast a shadow on its backdrop, a quarter darker, below and to its right.
  for (let y = 62; y < 76; y++) for (let x = 40; x < 100; x++)
    for (let c = 0; c < 3; c++) shot.data[(y * 120 + x) * 4 + c] = Math.round(shot.data[(y * 120 + x) * 4 + c] * 0.75);
  const shotFile = writePng(path.join(scratch(), 'shot.png'),
                            new Uint8Array(await (await encodePng(shot.data, shot.width, shot.height)).arrayBuffer()));
  const held = ko.hold(shot, 'key', { key: [246, 246, 244], tolerance: 24 });
  const keep = { on: true, depth: 40, threshold: 12, reach: 0 };
  for (const look of [looks[0], looks[6], { mode: 'drop', keep }, { mode: 'long', keep: { ...keep, threshold: 30, reach: 20 } },
                      { mode: 'drop', opacity: 0, keep: { ...keep, depth: 30 } }, { mode: 'lights', keep, tint: true }]) {
    const s = { ...settings.defaults(), ...look, mask: 'auto' };
    held.setMask('key', { key: [246, 246, 244], tolerance: 24, depth: settings.maskDepth(s, '#f6f6f4') });
    const b = held.bounds();
    assert.ok(b.width < 70 && b.height < 55, `the cut-out spans ${b.width} x ${b.height}, not the photo`);
    const p = settings.plan(s, b, 1, '#f6f6f4');
    settings.runPlan(held, p);
    const shown = held.composite({ ...p.look, backdrop: [200, 220, 240] });
    const made = toolMake(shotFile, [...settings.commandArgs(s, b, '#f6f6f4'), '--background', '#c8dcf0']);
    assert.equal(firstDifference(shown.data, addAlpha(made.data), shown.width), null, JSON.stringify(look));
    // The kept shadow darkens the new background where the photo's lay.
    const under = ((shown.imageTop + 70) * shown.width + shown.imageLeft + 95) * 4;
    if (look.keep) assert.ok(shown.data[under + 2] < 225, `${JSON.stringify(look)}: nothing kept`);
  }
  held.free();
});
