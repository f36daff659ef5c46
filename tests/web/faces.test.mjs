// The same looks through the three faces: `koshadow make`, the Python
// module and the page's module under Node give the same shadow masks and
// the same finished pictures, byte for byte.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { PAGE, ROOT, firstDifference, productShot, scratch, softPicture, toolMake, writePng } from './helpers.mjs';

// The Python module as scripts/test.sh builds it, and the interpreter it
// is built for.
const PYTHON_PATH = process.env.KOSHADOW_PYTHON_PATH || path.join(ROOT, 'build-python/python');
const PYTHON_EXE = process.env.KOSHADOW_PYTHON || (existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3');

// Each request the Python script reads makes a mask ("mask", with its
// placement) or a finished picture over a transparent ground ("picture"),
// both from the PNG at "file".
const PYTHON = String.raw`
import base64, json, sys
import numpy as np
from PIL import Image
import koshadow
from koshadow import _native

def made(r):
    rgba = np.ascontiguousarray(np.asarray(Image.open(r["file"]).convert("RGBA")))
    mask = np.ascontiguousarray(rgba[:, :, 3])
    a = r["args"]
    if r["look"] == "long":
        s = koshadow.long_shadow(mask, **a)
    elif r["look"] == "lights":
        s = koshadow.light_shadow(mask, lights=[tuple(l) for l in a["lights"]], tilt=a["tilt"])
    elif r["look"] == "engine":
        s = koshadow.shadow(mask, **{k: tuple(v) if isinstance(v, list) else v for k, v in a.items()})
    elif r["look"] == "style":
        s = koshadow.style_shadow(mask, **{k: tuple(v) if isinstance(v, list) else v for k, v in a.items()})
    elif r["look"] == "kept":
        s = koshadow.kept_shadow(rgba, key=tuple(a["key"]), tolerance=a["tolerance"], depth=a["depth"],
                                 threshold=a["threshold"], reach=a["reach"])
    elif r["look"] == "reflection":
        s = koshadow.style_shadow(mask, **a["shadow"])
        r2 = koshadow.reflection(rgba, **a["reflection"])
        rgba, s = r2.image, koshadow.Shadow(s.mask, s.left - r2.left, s.top - r2.top)
    if r["out"] == "mask":
        return {"data": base64.b64encode(np.ascontiguousarray(s.mask).tobytes()).decode(),
                "width": s.mask.shape[1], "height": s.mask.shape[0], "left": s.left, "top": s.top}
    canvas, _, _ = _native.composite(np.ascontiguousarray(rgba), np.ascontiguousarray(s.mask), s.left, s.top,
                                     tuple(r["color"]) + (255,), r["opacity"])
    return {"data": base64.b64encode(canvas.tobytes()).decode(), "width": canvas.shape[1], "height": canvas.shape[0]}

print(json.dumps([made(r) for r in json.load(sys.stdin)]))
`;

function python(requests) {
  const r = spawnSync(PYTHON_EXE, ['-c', PYTHON], {
    input: JSON.stringify(requests), encoding: 'utf8', timeout: 120000, maxBuffer: 1 << 28,
    env: { ...process.env, PYTHONPATH: PYTHON_PATH },
  });
  assert.equal(r.status, 0, `python: ${r.error || ''}${r.stderr}`);
  return JSON.parse(r.stdout).map((o) => ({ ...o, data: new Uint8Array(Buffer.from(o.data, 'base64')) }));
}

// Built, the Python module is a _native library beside its package.
const pythonBuilt = existsSync(path.join(PYTHON_PATH, 'koshadow')) &&
  spawnSync(PYTHON_EXE, ['-c', 'import koshadow'], { env: { ...process.env, PYTHONPATH: PYTHON_PATH }, timeout: 60000 })
    .status === 0;

test('each look gives the same masks and pictures through the tool, Python and the page', {
  skip: pythonBuilt ? false : `the Python module is not built in ${PYTHON_PATH} (bash scripts/test.sh builds it)`,
}, async () => {
  const settings = await import(pathToFileURL(path.join(PAGE, 'settings.mjs')));
  const { encodePng } = await import(pathToFileURL(path.join(PAGE, 'png.mjs')));
  const { loadKoshadow } = await import(pathToFileURL(path.join(PAGE, 'koshadow.mjs')));
  const ko = await loadKoshadow();
  const dir = scratch();
  const png = async (name, p) =>
    writePng(path.join(dir, name), new Uint8Array(await (await encodePng(p.data, p.width, p.height)).arrayBuffer()));
  const soft = softPicture(110, 80);
  const softFile = await png('soft.png', soft);
  // A product shot on #f6f6f4 that cast a shadow, a quarter darker, to its right.
  const shot = productShot(100, 70);
  for (let y = 40; y < 60; y++) for (let x = 60; x < 95; x++)
    for (let c = 0; c < 3; c++) shot.data[(y * 100 + x) * 4 + c] = Math.round(shot.data[(y * 100 + x) * 4 + c] * 0.75);
  const shotFile = await png('shot.png', shot);
  const back = productShot(60, 40, [200, 160, 90]);
  const backFile = await png('back.png', back);
  const backdrop = ko.picture(back);
  const key = '#f6f6f4';
  const xy = { direction: 'xy', x: 4, y: 6, blur: 8, spread: 0 };
  const keep = { on: true, depth: 40, threshold: 12, reach: 30 };
  const engine = { type: 'right-down', x: 5, y: 4, scale: 100, engine: 'soft' };

  // [look, the page's settings, what lies under the picture, the Python
  // request (null where the Python module has no such call)].
  const rows = [
    ['long shadow', { mode: 'long', long: { angle: 135, length: 30, end: 20 }, blur: 3, color: '#203040', opacity: 70 },
     null, { look: 'long', args: { angle: 135, length: 30, end_opacity: 20, blur: 3 } }],
    ['long shadow blurred along it', { mode: 'long', long: { angle: 200, length: 30, end: 10, lineBlur: 5 }, blur: 0,
                                       opacity: 80 },
     null, { look: 'long', args: { angle: 200, length: 30, end_opacity: 10, line_blur: 5 } }],
    ['lights', { mode: 'lights', lights: [{ azimuth: 120, elevation: 35, size: 8, strength: 90 },
                                          { azimuth: 240, elevation: 50, size: 4, strength: 60 }], tilt: 40 },
     null, { look: 'lights', args: { lights: [[120, 35, 8, 90], [240, 50, 4, 60]], tilt: 40 } }],
    ['reflection', { mode: 'drop', ...xy, reflection: { on: true, start: 50, length: 40, blur: 3 } }, null,
     { look: 'reflection', out: 'picture', args: { shadow: { x: 4, y: 6, blur: 8 },
                                                    reflection: { opacity: 50, length: 40, blur: 3 } } }],
    ['backdrop and multiply', { mode: 'drop', ...xy, blend: 'multiply', color: '#402010', opacity: 80, backdrop: true,
                                fit: 'cover' }, { background: '#ffffff', backdrop: backFile }, null],
    ['linear light', { mode: 'long', linear: true, long: { angle: 60, length: 25, end: 0 }, blur: 2 },
     { background: '#d0e0f0' }, null],
    ['kept shadow', { mode: 'drop', ...xy, opacity: 0, keep, mask: 'auto' }, { background: '#c8dcf0', file: shotFile },
     { look: 'kept', file: shotFile, args: { key: [246, 246, 244], tolerance: 24, depth: 40, threshold: 12, reach: 30 } }],
    ['tint', { mode: 'drop', ...xy, tint: true, color: '#102030' }, null, null],
    ['blur 20x4', { mode: 'drop', ...xy, blurSeparate: true, blur: 20, blurY: 4 }, null,
     { look: 'style', args: { x: 4, y: 6, blur: [20, 4] } }],
    ['engine softness 24x6', { mode: 'engine', engine: { ...engine, softness: 24, softnessSeparate: true, softnessY: 6 } },
     null, { look: 'engine', args: { ...engine, softness: [24, 6] } }],
    ['engine softness 9x9', { mode: 'engine', engine: { ...engine, softness: 9, softnessSeparate: true, softnessY: 9 } },
     null, { look: 'engine', args: { ...engine, softness: 9 } }],
    ['pyramid engine softness 24x8',
     { mode: 'engine', engine: { ...engine, engine: 'pyramid', softness: 24, softnessSeparate: true, softnessY: 8 } },
     null, { look: 'engine', args: { ...engine, engine: 'pyramid', softness: [24, 8] } }],
  ];
  const requests = [];
  for (const [, s, , py] of rows)
    if (py) requests.push({ out: 'mask', file: softFile, color: settings.hexRgb(s.color || '#000000'),
                            opacity: s.opacity ?? 60, ...py });
  // The masks' rows also as pictures, where Python lays a shadow under its picture.
  for (const [, s, under, py] of rows)
    if (py && py.look !== 'kept' && !under && py.look !== 'reflection')
      requests.push({ ...py, out: 'picture', file: softFile, color: settings.hexRgb(s.color || '#000000'),
                      opacity: s.opacity ?? 60 });
  const answers = python(requests);
  let next = 0;
  const masks = new Map(), pictures = new Map();
  for (const [name, , , py] of rows) if (py) (py.out === 'picture' ? pictures : masks).set(name, answers[next++]);
  for (const [name, , under, py] of rows)
    if (py && py.look !== 'kept' && !under && py.look !== 'reflection') pictures.set(name, answers[next++]);

  for (const [name, look, under, py] of rows) {
    const file = (under && under.file) || softFile;
    const autoKey = file === shotFile ? key : null;
    const s = { ...settings.defaults(), ...look };
    const held = ko.hold(file === shotFile ? shot : soft);
    if (autoKey) held.setMask('key', { key: settings.hexRgb(key), tolerance: s.tolerance,
                                       depth: settings.maskDepth(s, autoKey) });
    const bounds = held.bounds();
    const p = settings.plan(s, bounds, 1, autoKey);
    settings.runPlan(held, p);
    const args = settings.commandArgs(s, bounds, autoKey);
    const extra = under ? settings.underArgs(s, under.background, under.backdrop || null) : [];
    // The finished picture: the tool's and the page's, and Python's where it makes one.
    const shown = held.composite({ ...p.look, ...(under ? { backdrop: settings.hexRgb(under.background) } : {}),
                                   picture: under && under.backdrop ? backdrop : null, fit: s.fit });
    const made = toolMake(file, [...args, ...extra]);
    const rgba = made.channels === 4 ? made.data : addAlpha(made.data);
    assert.deepEqual([shown.width, shown.height], [made.width, made.height], name);
    assert.equal(firstDifference(shown.data, rgba, shown.width), null, `${name}: page and tool`);
    if (pictures.has(name)) {
      const q = pictures.get(name);
      assert.deepEqual([q.width, q.height], [made.width, made.height], `${name}: Python's picture`);
      assert.equal(firstDifference(q.data, rgba, q.width), null, `${name}: Python and tool`);
    }
    // The shadow mask: the page's, the tool's where it writes the mask alone, and Python's.
    if (!p.reflection && !under && !p.tint) {
      const mask = held.shadowMask();
      const alone = toolMake(file, [...args, '--shadow-only']);
      assert.deepEqual([mask.width, mask.height], [alone.width, alone.height], `${name}: mask size`);
      assert.equal(firstDifference(mask.data, alone.data, mask.width), null, `${name}: page and tool masks`);
      if (masks.has(name)) {
        const m = masks.get(name);
        assert.deepEqual([m.left, m.top, m.width, m.height], [mask.left, mask.top, mask.width, mask.height], name);
        assert.equal(firstDifference(m.data, mask.data, m.width), null, `${name}: Python and page masks`);
      }
    } else if (p.keep) {
      // The kept shadow alone (the made one at opacity 0), where the photo lies in the page's mask.
      const mask = held.shadowMask(), m = masks.get(name);
      const inside = new Uint8Array(m.width * m.height);
      for (let y = 0; y < m.height; y++)
        inside.set(mask.data.subarray((y - mask.top) * mask.width - mask.left,
                                      (y - mask.top) * mask.width - mask.left + m.width), y * m.width);
      assert.ok(m.data.some((v) => v > 0), `${name}: a shadow is kept`);
      assert.equal(firstDifference(m.data, inside, m.width), null, `${name}: Python and page masks`);
    }
    held.free();
  }
  backdrop.free();
});

function addAlpha(rgb) {
  const out = new Uint8Array((rgb.length / 3) * 4);
  for (let i = 0, j = 0; i < rgb.length; i += 3, j += 4) out.set([rgb[i], rgb[i + 1], rgb[i + 2], 255], j);
  return out;
}
