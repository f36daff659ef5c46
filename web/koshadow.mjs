// koShadow in JavaScript: soft shadow masks from 8-bit object masks, made by
// the library compiled to WebAssembly. The same bytes as the native library.
//
//   import { loadKoshadow } from './koshadow.mjs';
//   const ko = await loadKoshadow();
//   const mask = ko.maskOf(imageData);                      // the alpha channel
//   const s = ko.shadow(mask, { type: 'right-down', x: 12, y: 8, softness: 10 });
//   const picture = ko.composite(imageData, s, { color: [0, 0, 0], opacity: 60 });
//
// A picture shown many times is better held in the module's memory: it is
// copied in once, and each shadow and finished picture is made from there.
//
//   const held = ko.hold(imageData);                        // its mask: the alpha channel
//   held.shadow({ type: 'right-down', x: 12, y: 8, softness: 10 });
//   const preview = held.composite({ color: [0, 0, 0], opacity: 60, backdrop: [255, 255, 255] });
//   held.free();                                            // gives its memory back
//
// A mask is { data: Uint8Array (width * height bytes), width, height }; an
// ImageData (or any { data, width, height } of four bytes a pixel) may stand
// in for one, and then its alpha channel is the mask. Failures throw a
// KoshadowError with the library's error code, group and site.
import createKoshadowWasm from './koshadow-wasm.mjs';

export const TYPES = ['right-down', 'left-down', 'right-up', 'left-up', 'center', 'floor', 'floor-mirror'];
export const ERR_CANCELLED = 5200;

export class KoshadowError extends Error {
  constructor(message, code = 0, group = 0, site = 0) {
    super(message);
    this.name = 'KoshadowError';
    this.code = code;
    this.group = group;
    this.site = site;
  }
  get cancelled() {
    return this.code === ERR_CANCELLED;
  }
}

const MESSAGES = { 1001: 'a step of the work failed', 3200: 'a parameter is out of range', 5200: 'cancelled' };
const MASK_SOURCES = { alpha: 0, luma: 1, any: 2 };

function typeIndex(type) {
  if (Number.isInteger(type) && type >= 0 && type < TYPES.length) return type;
  const i = TYPES.indexOf(type);
  if (i < 0) throw new KoshadowError(`unknown shadow type ${type}: one of ${TYPES.join(', ')}`);
  return i;
}

function int32(v, name) {
  if (!Number.isInteger(v) || v < -0x80000000 || v > 0x7fffffff)
    throw new KoshadowError(`${name} must be a 32-bit integer, not ${v}`);
  return v;
}

function size(picture) {
  const w = picture && picture.width, h = picture && picture.height;
  if (!Number.isInteger(w) || !Number.isInteger(h) || w < 1 || h < 1 || w > 0x7fffffff || h > 0x7fffffff)
    throw new KoshadowError(`a picture needs a width and height of at least 1, not ${w} x ${h}`);
  return [w, h];
}

class Koshadow {
  constructor(m) {
    this.m = m;
    // A small record area for the integer arguments and answers.
    this.rec = m._malloc(64);
    // The library's version and the ranges it checks, as its headers give them.
    const v = m._kw_version();
    this.version = `${Math.trunc(v / 10000)}.${Math.trunc(v / 100) % 100}.${v % 100}`;
    m._kw_ranges(this.rec);
    const r = Array.from(m.HEAP32.subarray(this.rec >> 2, (this.rec >> 2) + 10));
    this.ranges = { scale: [r[0], r[1]], softness: [r[2], r[3]], slant: [r[4], r[5]], distanceMin: r[6],
                    floorLimitMin: r[7], floorLimit: r[8], maxBlur: r[9] };
  }

  // Copies bytes into new module memory; the caller frees it.
  put(bytes) {
    const p = this.m._malloc(Math.max(bytes.length, 1));
    if (!p) throw new KoshadowError('out of memory for the picture', 1001);
    this.m.HEAPU8.set(bytes, p);
    return p;
  }

  ints(offset, values) {
    this.m.HEAP32.set(values, (this.rec >> 2) + offset);
    return this.rec + 4 * offset;
  }

  readInts(offset, n) {
    return Array.from(this.m.HEAP32.subarray((this.rec >> 2) + offset, (this.rec >> 2) + offset + n));
  }

  fail(what) {
    // Queries that do not apply (a floor prediction for another type, a
    // distance past the floor limit) fail without a report.
    if (!this.m._kw_last_error(this.rec + 48))
      throw new KoshadowError(`${what}: the library refused these parameters`);
    const [code, group, site] = this.readInts(12, 3);
    throw new KoshadowError(`${what}: ${MESSAGES[code] || 'error ' + code} (code ${code}, site ${group}.${site})`,
                            code, group, site);
  }

  // The mask bytes of a mask or of a picture's alpha channel.
  maskBytes(mask) {
    const [w, h] = size(mask);
    const n = w * h;
    if (mask.data && mask.data.length === n) return mask.data;
    if (mask.data && mask.data.length === 4 * n) return this.maskOf(mask).data;
    throw new KoshadowError(`a ${w} x ${h} mask needs ${n} bytes (or ${4 * n} of RGBA)`);
  }

  // The object mask of an RGBA picture: 'alpha' (the default), 'luma', or
  // 'any' (every coloured, visible pixel).
  maskOf(picture, source = 'alpha') {
    const [w, h] = size(picture);
    if (!(source in MASK_SOURCES)) throw new KoshadowError(`unknown mask source ${source}`);
    if (!picture.data || picture.data.length !== 4 * w * h)
      throw new KoshadowError(`a ${w} x ${h} picture needs ${4 * w * h} bytes of RGBA`);
    const src = this.put(picture.data);
    const dst = this.m._malloc(w * h);
    try {
      if (!dst) throw new KoshadowError('out of memory for the mask', 1001);
      this.m._kw_mask_of(src, w, h, MASK_SOURCES[source], dst);
      return { data: this.m.HEAPU8.slice(dst, dst + w * h), width: w, height: h };
    } finally {
      this.m._free(src);
      this.m._free(dst);
    }
  }

  // The content bounds of a mask: { left, top, width, height } of its
  // non-zero pixels (all of it when there are none).
  bounds(mask) {
    const bytes = this.maskBytes(mask);
    const p = this.put(bytes);
    try {
      if (!this.m._kw_bounds(p, mask.width, mask.height, this.rec)) this.fail('bounds');
      const [left, top, width, height] = this.readInts(0, 4);
      return { left, top, width, height };
    } finally {
      this.m._free(p);
    }
  }

  // Any shadow type with the library's floor limit of 100. params: type (a
  // name of TYPES or 0..6), x, y, scale (default 100), softness (default 0),
  // harden (false), engine ('soft' or 'pyramid'). options.onProgress(percent)
  // is called as the work goes on; returning false cancels, and the call
  // throws a KoshadowError whose .cancelled is true.
  // Returns { left, top, width, height, data } where data is the shadow mask
  // and (left, top) its place in the mask's frame.
  shadow(mask, params, options = {}) {
    return this.make(mask, params, 0, options);
  }

  // A floor shadow ('floor' or 'floor-mirror') with the host's floor limit,
  // the largest y accepted.
  floorShadow(mask, params, floorLimit = 100, options = {}) {
    return this.make(mask, params, Math.max(1, int32(floorLimit, 'floorLimit')), options);
  }

  // The placement floorShadow will deliver, without making the shadow.
  predict(mask, params, floorLimit = 100) {
    const bytes = this.maskBytes(mask);
    const param = this.ints(4, this.paramInts(params));
    const p = this.put(bytes);
    try {
      if (!this.m._kw_predict(p, mask.width, mask.height, param, int32(floorLimit, 'floorLimit'), this.rec))
        this.fail('predict');
      const [left, top, width, height] = this.readInts(0, 4);
      return { left, top, width, height };
    } finally {
      this.m._free(p);
    }
  }

  paramInts(params) {
    const p = params || {};
    return [typeIndex(p.type ?? 0), int32(p.x ?? 0, 'x'), int32(p.y ?? 0, 'y'), int32(p.scale ?? 100, 'scale'),
            int32(p.softness ?? 0, 'softness')];
  }

  make(mask, params, floorLimit, options) {
    const bytes = this.maskBytes(mask);
    const p = this.put(bytes);
    const out = this.rec + 40;
    try {
      this.runShadow(params, options, (param, harden, softBlur, withProgress) =>
        this.m._kw_shadow(p, mask.width, mask.height, param, harden, softBlur, floorLimit, withProgress, this.rec, out));
      const [left, top, width, height] = this.readInts(0, 4);
      const px = this.m.HEAP32[out >> 2];
      const data = this.m.HEAPU8.slice(px, px + width * height);
      this.m._free(px);
      return { left, top, width, height, data };
    } finally {
      this.m._free(p);
    }
  }

  // Checks params, hooks up options.onProgress and calls
  // call(param, harden, softBlur, withProgress), which leaves the placement
  // in the first four record ints.
  runShadow(params, options, call) {
    const engine = (params && params.engine) || 'soft';
    if (engine !== 'soft' && engine !== 'pyramid') throw new KoshadowError(`unknown engine ${engine}`);
    const param = this.ints(4, this.paramInts(params));
    const onProgress = options.onProgress;
    if (onProgress) this.m.onProgress = (code, value) => code !== 2 || onProgress(value) !== false;
    try {
      if (!call(param, params && params.harden ? 1 : 0, engine === 'soft' ? 1 : 0, onProgress ? 1 : 0)) this.fail('shadow');
    } finally {
      this.m.onProgress = null;
    }
  }

  // The picture laid over its shadow (a result of shadow or floorShadow for
  // this picture's mask) on a canvas that holds both: the shadow in colour
  // ([r, g, b], default black) at opacity percent (default 60), blended on
  // premultiplied colours. With backdrop ([r, g, b]) the result is also laid
  // over that opaque colour. Returns an ImageData where there is one (else
  // { data, width, height }) with imageLeft and imageTop, where the
  // picture's top-left pixel lies on the canvas.
  composite(picture, shadow, style = {}) {
    const [w, h] = size(picture);
    if (!picture.data || picture.data.length !== 4 * w * h)
      throw new KoshadowError(`a ${w} x ${h} picture needs ${4 * w * h} bytes of RGBA`);
    if (!shadow || !shadow.data || shadow.data.length !== shadow.width * shadow.height)
      throw new KoshadowError('composite needs a shadow made by shadow() or floorShadow()');
    const pos = this.ints(0, [shadow.left, shadow.top, shadow.width, shadow.height]);
    const src = this.put(picture.data);
    const sh = this.put(shadow.data);
    try {
      return this.runComposite(style, (rgb, opacity, back, layout) =>
        this.m._kw_composite(src, w, h, pos, sh, rgb, opacity, back, layout));
    } finally {
      this.m._free(src);
      this.m._free(sh);
    }
  }

  // Checks the style and calls call(rgb, opacity, backdrop, layout), which
  // returns the finished picture's pixels (null when out of memory) and
  // leaves its layout in the record; returns them as composite does.
  runComposite({ color = [0, 0, 0], opacity = 60, backdrop = null } = {}, call) {
    if (!Number.isInteger(opacity) || opacity < 0 || opacity > 100)
      throw new KoshadowError(`opacity must be 0..100, not ${opacity}`);
    const rgb = this.ints(4, color.map((c) => c & 255));
    const back = backdrop ? this.ints(7, backdrop.map((c) => c & 255)) : 0;
    const px = call(rgb, opacity, back, this.rec + 40);
    if (!px) throw new KoshadowError('out of memory for the picture', 1001);
    const [cw, ch, imageLeft, imageTop] = this.readInts(10, 4);
    const data = new Uint8ClampedArray(this.m.HEAPU8.buffer, px, cw * ch * 4).slice();
    const out = typeof ImageData === 'function' ? new ImageData(data, cw, ch) : { data, width: cw, height: ch };
    out.imageLeft = imageLeft;
    out.imageTop = imageTop;
    return out;
  }

  // Copies an RGBA picture into the module's memory and makes its object
  // mask (source as for maskOf), so that many shadows and finished
  // pictures can be made of it without copying it again. The HeldPicture
  // keeps that memory until its free() is called.
  hold(picture, source = 'alpha') {
    const [w, h] = size(picture);
    if (!(source in MASK_SOURCES)) throw new KoshadowError(`unknown mask source ${source}`);
    if (!picture.data || picture.data.length !== 4 * w * h)
      throw new KoshadowError(`a ${w} x ${h} picture needs ${4 * w * h} bytes of RGBA`);
    const held = this.m._kw_held_new(w, h);
    if (!held) throw new KoshadowError('out of memory for the picture', 1001);
    this.m.HEAPU8.set(picture.data, this.m._kw_held_pixels(held));
    if (!this.m._kw_held_mask(held, MASK_SOURCES[source], this.rec)) {
      this.m._kw_held_free(held);
      this.fail('hold');
    }
    const [left, top, width, height] = this.readInts(0, 4);
    return new HeldPicture(this, held, w, h, { left, top, width, height });
  }

  // The test build's hooks (page-test/): the bytes of the module's heap in
  // use, where a leak shows as growth, and failures on demand of the nth
  // heap block or buffer ('heap' or 'buffer'; 0 disarms).
  heapUsed() {
    if (!this.m._kw_heap_used) throw new KoshadowError('heapUsed needs the test build of the module');
    return this.m._kw_heap_used() >>> 0;
  }

  failNthAlloc(kind, n) {
    if (!this.m._kw_fail_nth_alloc) throw new KoshadowError('failNthAlloc needs the test build of the module');
    this.m._kw_fail_nth_alloc(kind === 'heap' ? 0 : 1, n);
  }
}

// A picture held in the module's memory with its mask and its current
// shadow. Made by Koshadow.hold; free() gives it all back, after which
// every call throws.
class HeldPicture {
  constructor(ko, handle, width, height, bounds) {
    this.ko = ko;
    this.handle = handle;
    this.width = width;
    this.height = height;
    this.placement = null;  // the current shadow's, or null
    this.maskBounds = bounds;
  }

  live() {
    if (!this.handle) throw new KoshadowError('the held picture has been freed');
    return this.handle;
  }

  // The content bounds of the picture's mask, as Koshadow.bounds gives them.
  bounds() {
    this.live();
    return { ...this.maskBounds };
  }

  // Makes the picture's current shadow, as Koshadow.shadow makes one of
  // its mask, and returns its placement { left, top, width, height }. After
  // a failure or a cancel the picture has no current shadow.
  shadow(params, options = {}) {
    return this.make(params, 0, options);
  }

  // A floor shadow with the host's floor limit, as Koshadow.floorShadow.
  floorShadow(params, floorLimit = 100, options = {}) {
    return this.make(params, Math.max(1, int32(floorLimit, 'floorLimit')), options);
  }

  make(params, floorLimit, options) {
    const handle = this.live();
    const ko = this.ko;
    this.placement = null;
    ko.runShadow(params, options, (param, harden, softBlur, withProgress) =>
      ko.m._kw_held_shadow(handle, param, harden, softBlur, floorLimit, withProgress, ko.rec));
    const [left, top, width, height] = ko.readInts(0, 4);
    this.placement = { left, top, width, height };
    return { ...this.placement };
  }

  // The picture laid over its current shadow, as Koshadow.composite lays it.
  composite(style = {}) {
    const handle = this.live();
    if (!this.placement) throw new KoshadowError('composite needs a shadow made by shadow() or floorShadow() first');
    return this.ko.runComposite(style, (rgb, opacity, back, layout) =>
      this.ko.m._kw_held_composite(handle, rgb, opacity, back, layout));
  }

  // Gives back the picture's memory; a second call does nothing.
  free() {
    if (this.handle) this.ko.m._kw_held_free(this.handle);
    this.handle = 0;
    this.placement = null;
  }
}

// Loads the module; resolves to an object with maskOf, bounds, shadow,
// floorShadow, predict, composite and hold.
export async function loadKoshadow() {
  return new Koshadow(await createKoshadowWasm());
}
