// The WebAssembly module in Node: the conformance sweep gives the recorded
// checksums, and the ES module gives the native tool's bytes.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { before, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { readFileSync } from 'node:fs';

import { CONFORMANCE, PAGE, PAGE_TEST, ROOT, firstDifference, nativeMake, overBackdrop, scratch, testPicture, writePng } from './helpers.mjs';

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
  const style = { color: [10, 20, 30], opacity: 50, backdrop: [255, 255, 255] };
  const preview = (i) => {
    held.shadow(cases[i % cases.length]);
    held.composite(style);
    held.composite({ ...style, backdrop: null });
  };
  for (let i = 0; i < cases.length; i++) preview(i);  // the largest picture's memory is kept from here on
  const steady = ko.heapUsed();
  for (let i = 0; i < 40; i++) {
    assert.throws(() => held.shadow({ type: 'center', softness: 60 }, { onProgress: () => false }),
                  (e) => e.cancelled);
    preview(i);
  }
  // The buffer service's table of free handles grows a little with every
  // buffer freed; anything the previews left behind would be far more
  // than this, less than the picture's 19 kB mask.
  const slack = 16 << 10;
  assert.ok(ko.heapUsed() - steady < slack, `${ko.heapUsed() - steady} bytes more after 40 previews`);
  assert.throws(() => held.shadow({ type: 'right-down', softness: 151 }), (e) => e.code === 3200);
  assert.throws(() => held.composite(style), /needs a shadow/);  // the refused shadow left none
  held.free();
  held.free();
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
