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
export const FITS = ['cover', 'contain', 'tile'];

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
const MASK_SOURCES = { alpha: 0, luma: 1, any: 2, key: 3 };

// The style records' flags and bounds, as koshadow_style.h has them.
export const STYLE = { ANGLE: 1, RELATIVE: 2, INNER: 4, DITHER: 8, BLUR_Y: 16, MAX_BLUR: 4000, MAX_SPREAD: 4000,
                       MAX_OFFSET: 1000000, MAX_STACK: 16 };

function rgbInt(c) {
  if (Array.isArray(c)) return ((c[0] & 255) << 16) | ((c[1] & 255) << 8) | (c[2] & 255);
  return int32(c ?? 0, 'color') & 0xffffff;
}

// [r, g, b] of a colour as the calls take it: [r, g, b] as it is, or CSS
// text read by the module's CSS reader, the tool's and the Python module's
// (its alpha left out: the calls take the opacity on its own).
function rgbOf(ko, c, name) {
  return typeof c === 'string' ? ko.parseColor(c, name).slice(0, 3) : c;
}

// One shadow of the round blur as the ten ints the module takes: x, y (or
// angle and distance, when either is given), blur (the CSS radius, or the
// radius across when blurY gives another down), spread (negative chokes),
// opacity percent, color ([r, g, b], 0xRRGGBB or a CSS colour), inner,
// relative and dither.
function styleInts(ko, s = {}) {
  const angled = s.angle !== undefined || s.distance !== undefined;
  const blur = int32(s.blur ?? 12, 'blur');
  const down = s.blurY === undefined ? blur : int32(s.blurY, 'blurY');
  const flags = (angled ? STYLE.ANGLE : 0) | (s.relative ? STYLE.RELATIVE : 0) | (s.inner ? STYLE.INNER : 0) |
                (s.dither ? STYLE.DITHER : 0) | (down !== blur ? STYLE.BLUR_Y : 0);
  return [flags, int32(angled ? 0 : s.x ?? 0, 'x'), int32(angled ? 0 : s.y ?? 0, 'y'),
          int32(angled ? s.angle ?? 120 : 0, 'angle'), int32(angled ? s.distance ?? 10 : 0, 'distance'),
          blur, int32(s.spread ?? 0, 'spread'), int32(s.opacity ?? 100, 'opacity'),
          rgbInt(rgbOf(ko, s.color, 'color')), down !== blur ? down : 0];
}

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
    this.layers = m._malloc(16);  // what lies under a flattened picture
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

  // Calls call(text, name, out, err, errSize) with the strings in module
  // memory, out room for 16 records of ten ints and err for a complaint
  // (which call reads before it is given back); returns its answer and out.
  readCss(text, name, call) {
    if (typeof text !== 'string') throw new KoshadowError(`${name} must be CSS text, not ${typeof text}`);
    const enc = new TextEncoder();
    const t = enc.encode(text + '\0'), n = enc.encode(name + '\0');
    const p = this.put(t), q = this.put(n), out = this.m._malloc(4 * 160), err = this.m._malloc(512);
    try {
      if (!out || !err) throw new KoshadowError('out of memory for the CSS text', 1001);
      const answer = call(p, q, out, err, 512);
      return { answer, out: Array.from(this.m.HEAP32.subarray(out >> 2, (out >> 2) + 160)) };
    } finally {
      this.m._free(p);
      this.m._free(q);
      if (out) this.m._free(out);
      if (err) this.m._free(err);
    }
  }

  cssError(err) {
    const bytes = this.m.HEAPU8.subarray(err, err + 512);
    return new TextDecoder().decode(bytes.subarray(0, bytes.indexOf(0)));
  }

  // A CSS colour ("red", "#336699", "rgb(0 0 0 / 50%)", "hsl(200 60% 40%)",
  // "hwb(...)") as [r, g, b, a], read as `koshadow make --color` reads it;
  // a complaint naming name otherwise.
  parseColor(text, name = 'color') {
    let why = null;
    const got = this.readCss(text, name, (t, n, out, err, size) => {
      const ok = this.m._kw_parse_color(t, n, out, err, size);
      if (!ok) why = this.cssError(err);
      return ok;
    });
    if (why !== null) throw new KoshadowError(why);
    return got.out.slice(0, 4);
  }

  // A CSS shadow list ("0 2px 4px rgba(0 0 0 / 30%), inset 0 0 3px red",
  // drop-shadow() too) as the shadows stack() takes, read as `koshadow make
  // --shadow` reads it; a complaint naming name otherwise.
  parseShadows(text, name = 'shadows') {
    let why = null;
    const got = this.readCss(text, name, (t, n, out, err, size) => {
      const count = this.m._kw_parse_shadows(t, n, out, err, size);
      if (count < 0) why = this.cssError(err);
      return count;
    });
    if (why !== null) throw new KoshadowError(why);
    const list = [];
    for (let i = 0; i < got.answer; ++i) {
      const [flags, x, y, , , blur, spread, opacity, color] = got.out.slice(i * 10, i * 10 + 10);
      list.push({ x, y, blur, spread, opacity, color: [(color >> 16) & 255, (color >> 8) & 255, color & 255],
                  inner: (flags & STYLE.INNER) !== 0 });
    }
    return list;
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
  // harden (false), engine ('soft' or 'pyramid'), softnessY (softness down,
  // apart from softness across). options.onProgress(percent)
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
      this.runShadow(params, options, (param, harden, softBlur, withProgress, down) =>
        this.m._kw_shadow(p, mask.width, mask.height, param, harden, softBlur, floorLimit, withProgress, down,
                          this.rec, out));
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
    // Another softness down (-1: none) goes to the library, which checks
    // its range.
    const down = params && params.softnessY !== undefined ? int32(params.softnessY, 'softnessY') : -1;
    if (down < -1) throw new KoshadowError(`softnessY ${down} is out of range`);
    const param = this.ints(4, this.paramInts(params));
    const onProgress = options.onProgress;
    if (onProgress) this.m.onProgress = (code, value) => code !== 2 || onProgress(value) !== false;
    try {
      if (!call(param, params && params.harden ? 1 : 0, engine === 'soft' ? 1 : 0, onProgress ? 1 : 0, down))
        this.fail('shadow');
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
    const rgb = this.ints(4, rgbOf(this, color, 'color').map((c) => c & 255));
    const back = backdrop ? this.ints(7, rgbOf(this, backdrop, 'backdrop').map((c) => c & 255)) : 0;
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
  // With source 'key', options.key ([r, g, b], default white) is the
  // background colour and options.tolerance (default 24) how far a pixel may
  // lie from it and still be background, as the tool's --mask key.
  hold(picture, source = 'alpha', options = {}) {
    const [w, h] = size(picture);
    if (!(source in MASK_SOURCES)) throw new KoshadowError(`unknown mask source ${source}`);
    if (!picture.data || picture.data.length !== 4 * w * h)
      throw new KoshadowError(`a ${w} x ${h} picture needs ${4 * w * h} bytes of RGBA`);
    const held = this.m._kw_held_new(w, h);
    if (!held) throw new KoshadowError('out of memory for the picture', 1001);
    this.m.HEAPU8.set(picture.data, this.m._kw_held_pixels(held));
    const held0 = new HeldPicture(this, held, w, h, null);
    try {
      held0.setMask(source, options);
    } catch (e) {
      held0.free();
      throw e;
    }
    return held0;
  }

  // A picture to lay under finished pictures: held.composite({ backdrop:
  // colour, picture, fit }) lays it, fitted to the canvas ('cover',
  // 'contain' or 'tile', white where it does not reach), as the tool's
  // --background FILE --fit. Keeps its memory until free().
  picture(rgba) {
    const [w, h] = size(rgba);
    if (!rgba.data || rgba.data.length !== 4 * w * h)
      throw new KoshadowError(`a ${w} x ${h} picture needs ${4 * w * h} bytes of RGBA`);
    const handle = this.m._kw_picture_new(w, h);
    if (!handle) throw new KoshadowError('out of memory for the picture', 1001);
    this.m.HEAPU8.set(rgba.data, this.m._kw_picture_pixels(handle));
    const m = this.m;
    return {
      width: w, height: h, handle,
      live() {
        if (!this.handle) throw new KoshadowError('the picture has been freed');
        return this.handle;
      },
      free() {
        if (this.handle) m._kw_picture_free(this.handle);
        this.handle = 0;
      },
    };
  }

  // The largest values the style calls take, from the library's headers.
  limits() {
    this.m._kw_limits(this.rec);
    const [blur, spread, offset, stack, length, lineBlur] = this.readInts(0, 6);
    return { blur, spread, offset, stack, length, lineBlur };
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

  // Makes the picture's mask again from another source (as hold takes it).
  // With source 'key', depth (1..90, 0 for none) percent of darkening of
  // the key stays backdrop, for keep().
  setMask(source = 'alpha', { key = [255, 255, 255], tolerance = 24, depth = 0 } = {}) {
    const handle = this.live();
    const ko = this.ko;
    if (!(source in MASK_SOURCES)) throw new KoshadowError(`unknown mask source ${source}`);
    if (!Number.isInteger(tolerance) || tolerance < 0 || tolerance > 255)
      throw new KoshadowError(`tolerance must be 0..255, not ${tolerance}`);
    if (!Number.isInteger(depth) || depth < 0 || depth > 90) throw new KoshadowError(`depth must be 0..90, not ${depth}`);
    this.placement = null;
    const k = ko.ints(8, rgbOf(ko, key, 'key').map((c) => c & 255));
    if (!ko.m._kw_held_mask(handle, MASK_SOURCES[source], k, tolerance, depth, ko.rec)) ko.fail('mask');
    const [left, top, width, height] = ko.readInts(0, 4);
    this.maskBounds = { left, top, width, height };
    this.source = source;
  }

  // A copy of the picture's mask, { data, width, height }.
  mask() {
    const p = this.ko.m._kw_held_mask_bytes(this.live());
    return { data: this.ko.m.HEAPU8.slice(p, p + this.width * this.height), width: this.width, height: this.height };
  }

  // The picture's current shadow made with the round blur: one style (as
  // styleInts reads it) with options harden and onProgress. An inner style
  // is painted with the picture, as stack() paints it.
  style(one, options = {}) {
    if (one && one.inner) return this.stack([one], options);
    const ints = styleInts(this.ko, one);
    return this.run(options, (rec, harden, progress) => {
      this.ko.m.HEAP32.set(ints, (rec >> 2) + 4);
      return this.ko.m._kw_held_style(this.handle, rec + 16, harden, progress, rec);
    });
  }

  // The contact-hardening floor shadow: floor { type, x, y, scale } as for
  // floorShadow, contact { nearBlur, farBlur, nearOpacity, farOpacity,
  // falloff, relative, dither }, with options floorLimit, harden, onProgress.
  contact(floor, contact = {}, options = {}) {
    const ko = this.ko;
    const param = ko.paramInts({ ...floor, softness: 0 });
    const c = contact;
    const grading = [int32(c.nearBlur ?? 12, 'nearBlur'), int32(c.farBlur ?? 12, 'farBlur'),
                     int32(c.nearOpacity ?? 100, 'nearOpacity'), int32(c.farOpacity ?? 100, 'farOpacity'),
                     int32(c.falloff ?? 0, 'falloff'), (c.relative ? STYLE.RELATIVE : 0) | (c.dither ? STYLE.DITHER : 0)];
    const limit = Math.max(1, int32(options.floorLimit ?? 100, 'floorLimit'));
    return this.run(options, (rec, harden, progress) => {
      ko.m.HEAP32.set([...param, ...grading], (rec >> 2) + 4);
      return ko.m._kw_held_contact(this.handle, rec + 16, rec + 36, limit, harden, progress, rec);
    });
  }

  // The flat-design long shadow: { angle, length, endOpacity, lineBlur,
  // blur } (the light's angle, the length in pixels, the opacity at its far
  // end in percent, a box blur along its lines in steps either side, and a
  // round blur softening it), with options harden and onProgress.
  long(look = {}, options = {}) {
    const ko = this.ko;
    const args = [int32(look.angle ?? 135, 'angle'), int32(look.length ?? 100, 'length'),
                  int32(look.endOpacity ?? 0, 'endOpacity'), int32(look.lineBlur ?? 0, 'lineBlur'),
                  int32(look.blur ?? 0, 'blur')];
    return this.run(options, (rec, harden, progress) =>
      ko.m._kw_held_long(this.handle, ...args, harden, progress, rec));
  }

  // The shadow that up to 8 lights cast on the floor: each { azimuth,
  // elevation, size (default 5), strength (default 100) }; options tilt
  // (the camera's height above the floor, default 30), farOpacity (default
  // 40), dither, harden, onProgress.
  lights(list, options = {}) {
    const ko = this.ko;
    const n = (list || []).length;
    if (n < 1 || n > 8) throw new KoshadowError(`the lights are 1 to 8, not ${n}`);
    const ints = list.flatMap((l) => [int32(l.azimuth ?? 0, 'azimuth'), int32(l.elevation ?? 45, 'elevation'),
                                      int32(l.size ?? 5, 'size'), int32(l.strength ?? 100, 'strength')]);
    const tilt = int32(options.tilt ?? 30, 'tilt'), far = int32(options.farOpacity ?? 40, 'farOpacity');
    const p = ko.m._malloc(ints.length * 4);
    if (!p) throw new KoshadowError('out of memory for the lights', 1001);
    try {
      ko.m.HEAP32.set(ints, p >> 2);
      return this.run(options, (rec, harden, progress) =>
        ko.m._kw_held_lights(this.handle, p, n, tilt, far, options.dither ? STYLE.DITHER : 0, harden, progress, rec));
    } finally {
      ko.m._free(p);
    }
  }

  // The current shadow's mask, { data, width, height, left, top }, as the
  // tool's --shadow-only writes it; not for a stack, which has none.
  shadowMask() {
    this.live();
    if (!this.placement) throw new KoshadowError('shadowMask needs a shadow first');
    const p = this.ko.m._kw_held_shadow_mask(this.handle);
    if (!p) throw new KoshadowError('a stack of shadows has no mask of its own, or memory ran out', 1001);
    const { left, top, width, height } = this.placement;
    const data = this.ko.m.HEAPU8.slice(p, p + width * height);
    this.ko.m._free(p);
    return { data, width, height, left, top };
  }

  // Tints the current shadow: where the object is partly transparent the
  // shadow takes its colour, elsewhere color ([r, g, b] or CSS), until the next
  // shadow. Takes one offset shadow (style() or shadow()) without a spread,
  // hardening or a floor type.
  tint(color = [0, 0, 0]) {
    this.live();
    if (!this.placement) throw new KoshadowError('tint needs a shadow first');
    const rgb = this.ko.ints(4, rgbOf(this.ko, color, 'color').map((c) => c & 255));
    if (!this.ko.m._kw_held_tint(this.handle, rgb))
      throw new KoshadowError('a tint takes one offset shadow without a spread, hardening or a floor type');
  }

  // With a key mask, adds the shadow the object cast on the photograph's
  // backdrop to the current shadow: { threshold (levels of noise, 0..254,
  // default 12), reach (pixels from the object, 0 for half the picture's
  // larger side), opacity (the made shadow's percent, default 60) }. The
  // result is composited at opacity 100. Returns the new placement; when
  // refused, the shadow is left as it was.
  keep({ threshold = 12, reach = 0, opacity = 60 } = {}) {
    this.live();
    if (!this.placement) throw new KoshadowError('keep needs a shadow first');
    const ko = this.ko;
    const args = [int32(threshold, 'threshold'), int32(reach, 'reach'), int32(opacity, 'opacity')];
    if (args[0] < 0 || args[0] > 254 || args[1] < 0 || args[1] > STYLE.MAX_SPREAD || args[2] < 0 || args[2] > 100)
      throw new KoshadowError(`keep takes threshold 0..254, reach 0..${STYLE.MAX_SPREAD} and opacity 0..100`);
    // Refused, the current shadow stays as it was.
    if (!ko.m._kw_held_keep(this.handle, ...args, ko.rec)) {
      if (this.source !== 'key') throw new KoshadowError('keep takes a key mask');
      ko.fail('photographed shadow');
    }
    const [left, top, width, height] = ko.readInts(0, 4);
    this.placement = { left, top, width, height };
    return { ...this.placement };
  }

  // The picture's reflection on a glossy floor below it, { start (opacity
  // percent at the contact line), length (rows to fade over), blur (the
  // radius reached there, 0..120) }, laid over the shadow in place of the
  // picture until reflect(null); not with a key mask or a stack.
  reflect(r) {
    const ko = this.ko;
    const args = r ? [int32(r.start ?? 40, 'start'), int32(r.length ?? 100, 'length'), int32(r.blur ?? 0, 'blur')]
                   : [0, 0, 0];
    if (r && args[1] === 0) throw new KoshadowError('a reflection needs a length of 1 or more');
    if (!ko.m._kw_held_reflect(this.live(), ...args)) ko.fail('reflection');
  }

  // Up to 16 styles painted with the picture on one canvas, the first on
  // top, as CSS paints a shadow list; composite() then gives that picture.
  // options: dither, harden, onProgress.
  stack(list, options = {}) {
    const ko = this.ko;
    const ints = (list || []).flatMap((one) => styleInts(ko, one));
    const n = (list || []).length;
    if (n < 1 || n > STYLE.MAX_STACK) throw new KoshadowError(`a stack takes 1 to ${STYLE.MAX_STACK} shadows, not ${n}`);
    const p = ko.m._malloc(Math.max(4, ints.length * 4));
    if (!p) throw new KoshadowError('out of memory for the shadow list', 1001);
    try {
      ko.m.HEAP32.set(ints, p >> 2);
      return this.run(options, (rec, harden, progress) =>
        ko.m._kw_held_stack(this.handle, p, n, options.dither ? STYLE.DITHER : 0, harden, progress, rec));
    } finally {
      ko.m._free(p);
    }
  }

  // Calls call(record, harden, withProgress) with options.onProgress hooked
  // up; the placement it leaves becomes the current one.
  run(options, call) {
    this.live();
    const ko = this.ko;
    this.placement = null;
    ko.runShadow({ harden: options.harden }, options, (param, harden, softBlur, withProgress) =>
      call(ko.rec, harden, withProgress));
    const [left, top, width, height] = ko.readInts(0, 4);
    this.placement = { left, top, width, height };
    return { ...this.placement };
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
    ko.runShadow(params, options, (param, harden, softBlur, withProgress, down) =>
      ko.m._kw_held_shadow(handle, param, harden, softBlur, floorLimit, withProgress, down, ko.rec));
    const [left, top, width, height] = ko.readInts(0, 4);
    this.placement = { left, top, width, height };
    return { ...this.placement };
  }

  // The picture laid over its current shadow, as Koshadow.composite lays it.
  composite(style = {}) {
    const handle = this.live();
    if (!this.placement) throw new KoshadowError('composite needs a shadow made by shadow() or floorShadow() first');
    const ko = this.ko;
    const fit = FITS.indexOf(style.fit ?? 'cover');
    if (fit < 0) throw new KoshadowError(`unknown fit ${style.fit}: one of ${FITS.join(', ')}`);
    if (style.blend && style.blend !== 'normal' && style.blend !== 'multiply')
      throw new KoshadowError(`unknown blend ${style.blend}: normal or multiply`);
    const picture = style.picture ? style.picture.live() : 0;
    ko.m.HEAP32.set([picture, fit, style.blend === 'multiply' ? 1 : 0, style.linear ? 1 : 0], ko.layers >> 2);
    return ko.runComposite(style, (rgb, opacity, back, layout) =>
      ko.m._kw_held_composite(handle, rgb, opacity, back, layout, ko.layers));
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
