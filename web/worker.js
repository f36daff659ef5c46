// The page's worker: holds the picture and its mask in the library's
// memory, makes shadows and the pictures over them, so that the page never
// waits on the library. The picture is copied in once; a preview only
// makes the shadow (when its parameters changed) and the finished picture.
//
// Messages in: {kind: 'init', generation?: SharedArrayBuffer},
// {kind: 'image', bitmap}, {kind: 'render', gen, params, style},
// {kind: 'export', params, style}. With the shared generation counter the
// page bumps it for every new request, and a running shadow whose number is
// no longer the current one stops at its next progress step. A new picture
// gives the old one's memory back; ending the worker gives back all of it.
import { loadKoshadow } from './koshadow.mjs';
import { encodePng } from './png.mjs';

const MAX_PIXELS = 40_000_000;

const ready = loadKoshadow();
let current = null;    // Int32Array over the shared generation, or null
let held = null;       // the loaded picture, held in the library's memory
let shadowKey = null;  // the parameters of held's current shadow
const stats = { made: 0, cancelled: 0, skipped: 0 };

function stale(gen) {
  return current !== null && gen !== undefined && Atomics.load(current, 0) !== gen;
}

function shadowOf(params, gen) {
  const key = JSON.stringify(params);
  if (shadowKey === key) return held.placement;
  shadowKey = null;
  const placement = held.shadow(params, { onProgress: () => !stale(gen) });
  shadowKey = key;
  stats.made++;
  return placement;
}

function drop() {
  if (held) held.free();
  held = null;
  shadowKey = null;
}

function loadPicture(bitmap) {
  const { width, height } = bitmap;
  if (width * height > MAX_PIXELS) {
    bitmap.close();
    throw new Error(`the image is too large: ${width} x ${height} pixels, the page takes up to ${MAX_PIXELS / 1e6} megapixels`);
  }
  const canvas = new OffscreenCanvas(width, height);
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  ctx.drawImage(bitmap, 0, 0);
  bitmap.close();
  return ctx.getImageData(0, 0, width, height, { colorSpace: 'srgb' });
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
      self.postMessage({ kind: 'ready', shared: current !== null, ranges: ko.ranges, version: ko.version });
    } else if (msg.kind === 'image') {
      const picture = loadPicture(msg.bitmap);
      drop();
      held = ko.hold(picture);
      self.postMessage({ kind: 'image', width: held.width, height: held.height, bounds: held.bounds(),
                         name: msg.name });
    } else if (msg.kind === 'render') {
      if (!held) return;
      if (stale(msg.gen)) {
        stats.skipped++;
        return;
      }
      const t0 = performance.now();
      const shadow = shadowOf(msg.params, msg.gen);
      const t1 = performance.now();
      const out = held.composite(msg.style);
      const t2 = performance.now();
      self.postMessage({ kind: 'preview', gen: msg.gen, width: out.width, height: out.height, pixels: out.data.buffer,
                         placement: { left: shadow.left, top: shadow.top, width: shadow.width, height: shadow.height },
                         imageLeft: out.imageLeft, imageTop: out.imageTop, shadowMs: t1 - t0, compositeMs: t2 - t1,
                         stats }, [out.data.buffer]);
    } else if (msg.kind === 'export') {
      if (!held) return;
      shadowOf(msg.params, undefined);
      const out = held.composite({ ...msg.style, backdrop: null });
      const blob = await encodePng(out.data, out.width, out.height);
      self.postMessage({ kind: 'export', blob });
    }
  } catch (e) {
    if (e.cancelled) {
      stats.cancelled++;
      self.postMessage({ kind: 'cancelled', gen: msg.gen, stats });
    } else {
      self.postMessage({ kind: 'error', gen: msg.gen, message: e.message || String(e) });
    }
  }
};
