// The page's worker: holds the picture and its mask in the library's
// memory, with a copy reduced to the screen's size for previews while a
// control moves, makes shadows and the pictures over them, and the files
// to save, so that the page never waits on the library.
//
// Messages in: {kind: 'init', generation?: SharedArrayBuffer},
// {kind: 'image', bitmap, name, draftPixels}, {kind: 'mask', mask, key,
// tolerance}, {kind: 'backdrop', bitmap?, name}, {kind: 'render', gen,
// settings, draft, cutout, delay, view}, {kind: 'export', id, settings,
// format, fit, quality}. With the shared
// generation counter the page bumps it to cancel a running render, which
// stops at its next progress step; a render whose number is stale by the
// time it starts is skipped.
import { loadKoshadow } from './koshadow.mjs';
import { canvasPixels, straightHonoured, straightPixels } from './decode.mjs';
import { encodePng } from './png.mjs';
import { borderKey, maskDepth, plan, runPlan } from './settings.mjs';

const MAX_PIXELS = 40_000_000;

const ready = loadKoshadow();
let straight = false;  // WebGL gives the file's own bytes under partial alpha
let current = null;    // Int32Array over the shared generation, or null
let full = null;       // { held, key: shadow key } of the picture
let draft = null;      // the same, reduced, with its scale; or null when the picture is small
let autoKey = null;    // the background colour of a product shot, or null
let backdrop = null;   // the backdrop picture in the module's memory, or null
const stats = { made: 0, cancelled: 0, skipped: 0 };

function stale(gen) {
  return current !== null && gen !== undefined && Atomics.load(current, 0) !== gen;
}

function drop() {
  for (const h of [full, draft]) if (h) h.held.free();
  full = draft = null;
}

function pixelsOf(bitmap) {
  if (straight) {
    const p = straightPixels(bitmap);
    if (p) return p;
  }
  return canvasPixels(bitmap);
}

function loadPicture(msg, ko) {
  const { bitmap } = msg;
  const { width, height } = bitmap;
  if (width * height > MAX_PIXELS) {
    bitmap.close();
    throw new Error(`the image is too large: ${width} x ${height} pixels, the page takes up to ${MAX_PIXELS / 1e6} megapixels`);
  }
  const picture = pixelsOf(bitmap);
  const cap = msg.draftPixels || 1_000_000;
  const scale = Math.min(1, Math.sqrt(cap / (width * height)));
  const small = scale < 0.9 ? canvasPixels(bitmap, Math.max(1, Math.round(width * scale)),
                                           Math.max(1, Math.round(height * scale))) : null;
  bitmap.close();
  drop();
  autoKey = borderKey(picture.data, width, height);
  let alpha = false;
  for (let i = 3; i < picture.data.length && !alpha; i += 4) alpha = picture.data[i] !== 255;
  full = { held: ko.hold(picture), key: null };
  if (small) draft = { held: ko.hold(small), key: null, scale: small.width / width };
  return { alpha };
}

function setMask(msg) {
  const source = msg.mask === 'auto' ? (autoKey ? 'key' : 'alpha') : msg.mask;
  const key = msg.mask === 'key' ? msg.key : autoKey || '#ffffff';
  for (const h of [full, draft]) {
    if (!h) continue;
    h.held.setMask(source, { key, tolerance: msg.tolerance,
                             depth: msg.settings && source === 'key' ? maskDepth(msg.settings, autoKey) : 0 });
    h.key = null;
  }
  return source;
}

// Makes the settings' shadow on one of the held pictures unless it is the
// one it has; returns the plan.
function shadowOn(h, settings, gen) {
  const p = plan(settings, full.held.bounds(), h === full ? 1 : h.scale, autoKey);
  const key = JSON.stringify({ ...p, look: undefined });
  if (h.key !== key) {
    h.key = null;
    runPlan(h.held, p, { onProgress: () => !stale(gen) });
    h.key = key;
    stats.made++;
  }
  return p;
}

// The opaque colour the picture is laid on, or null for a transparent
// one; white under the backdrop picture, as the tool fills around it.
function background(settings) {
  if (settings.backdrop && backdrop) return [255, 255, 255];
  return settings.background === 'transparent' ? null : settings.background;
}

// The composite's style: the plan's look over backdrop (a colour or null),
// with the backdrop picture and its fit when it is in use.
function lookOver(p, settings, backdropColour) {
  const picture = settings.backdrop && backdrop && backdropColour ? backdrop : null;
  return { ...p.look, backdrop: backdropColour, picture, fit: settings.fit };
}

// The finished picture at full size, cropped to the image's own size
// with fit 'keep'.
function finished(settings, fit, backdrop) {
  const p = shadowOn(full, settings);
  const out = full.held.composite(lookOver(p, settings, backdrop));
  if (fit !== 'keep') return out;
  const { width, height } = full.held;
  const data = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y++) {
    const from = ((y + out.imageTop) * out.width + out.imageLeft) * 4;
    data.set(out.data.subarray(from, from + width * 4), y * width * 4);
  }
  return { data, width, height, imageLeft: 0, imageTop: 0 };
}

async function exportFile(msg) {
  const { settings, format } = msg;
  if (format === 'png') {
    const out = finished(settings, msg.fit, background(settings));
    return encodePng(out.data, out.width, out.height);
  }
  // JPEG and WebP hold no alpha here: the picture is laid on the background, white when none is chosen.
  const out = finished(settings, msg.fit, background(settings) || [255, 255, 255]);
  const canvas = new OffscreenCanvas(out.width, out.height);
  canvas.getContext('2d').putImageData(new ImageData(out.data, out.width, out.height), 0, 0);
  return canvas.convertToBlob({ type: `image/${format}`, quality: (msg.quality ?? 90) / 100 });
}

self.onmessage = async (event) => {
  const msg = event.data;
  const ko = await ready.catch((e) => {
    self.postMessage({ kind: 'error', message: `the shadow library did not load: ${e.message || e}` });
    return null;
  });
  if (!ko) return;
  try {
    if (msg.kind === 'init') {
      current = msg.generation ? new Int32Array(msg.generation) : null;
      straight = await straightHonoured(encodePng);
      self.postMessage({ kind: 'ready', shared: current !== null, straight, limits: ko.limits(), ranges: ko.ranges,
                         version: ko.version });
    } else if (msg.kind === 'image') {
      const { alpha } = loadPicture(msg, ko);
      const source = setMask(msg);
      self.postMessage({ kind: 'image', width: full.held.width, height: full.held.height, bounds: full.held.bounds(),
                         name: msg.name, autoKey, alpha, source, draftScale: draft ? draft.scale : 1 });
    } else if (msg.kind === 'backdrop') {
      if (backdrop) backdrop.free();
      backdrop = null;
      if (msg.bitmap) backdrop = ko.picture(pixelsOf(msg.bitmap));
      if (msg.bitmap) msg.bitmap.close();
      self.postMessage({ kind: 'backdrop', name: msg.name, width: backdrop && backdrop.width,
                         height: backdrop && backdrop.height });
    } else if (msg.kind === 'mask') {
      if (!full) return;
      const source = setMask(msg);
      self.postMessage({ kind: 'mask', bounds: full.held.bounds(), source, autoKey });
    } else if (msg.kind === 'render') {
      // Without a picture (its reading failed) a render ends at once.
      if (!full) {
        self.postMessage({ kind: 'cancelled', gen: msg.gen, stats });
        return;
      }
      if (stale(msg.gen)) {
        stats.skipped++;
        self.postMessage({ kind: 'cancelled', gen: msg.gen, stats });
        return;
      }
      const h = msg.draft && draft ? draft : full;
      const t0 = performance.now();
      while (performance.now() - t0 < (msg.delay || 0))
        if (stale(msg.gen)) throw Object.assign(new Error('cancelled'), { cancelled: true });
      const p = shadowOn(h, msg.settings, msg.gen);
      const t1 = performance.now();
      // The cut-out alone: the picture as its mask leaves it, no shadow.
      const look = lookOver(p, msg.settings, msg.cutout ? null : background(msg.settings));
      const out = h.held.composite(msg.cutout ? { ...look, opacity: 0 } : look);
      // Reduced to the pixels the pane shows, here rather than on the page's thread.
      const v = msg.view;
      const f = !v ? 1 : Math.min(1, v.zoom || Math.min(v.width / out.width, v.height / out.height));
      const fit = f < 1 ? { resizeWidth: Math.max(1, Math.round(out.width * f)),
                            resizeHeight: Math.max(1, Math.round(out.height * f)), resizeQuality: 'medium' } : {};
      const bitmap = await createImageBitmap(new ImageData(out.data, out.width, out.height), fit);
      const t2 = performance.now();
      self.postMessage({ kind: 'preview', gen: msg.gen, draft: h !== full, bitmap, width: out.width, height: out.height,
                         placement: h.held.placement, imageLeft: out.imageLeft, imageTop: out.imageTop,
                         shadowMs: t1 - t0, compositeMs: t2 - t1, stats }, [bitmap]);
    } else if (msg.kind === 'export') {
      if (!full) throw new Error('there is no picture to save: open one first');
      const blob = await exportFile(msg);
      self.postMessage({ kind: 'export', id: msg.id, blob, format: msg.format });
    }
  } catch (e) {
    if (e.cancelled) {
      stats.cancelled++;
      self.postMessage({ kind: 'cancelled', gen: msg.gen, stats });
    } else {
      self.postMessage({ kind: 'error', of: msg.kind, gen: msg.gen, id: msg.id, message: e.message || String(e) });
    }
  }
};
