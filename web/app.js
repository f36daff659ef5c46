// The page: reads the controls, sends each change to the worker and draws
// the preview it sends back. Each request has a number; with memory shared
// with the worker, a new number stops the running shadow at its next
// progress step, otherwise only the newest request is sent once the worker
// is free.
import { declaredSize } from './image_size.mjs';

const MAX_PIXELS = 40_000_000;
const $ = (id) => document.getElementById(id);
const status = $('status');
const canvas = $('preview');
const ctx = canvas.getContext('2d');

// What the tests and the curious can read: request times and outcomes.
const page = (window.koshadowPage = { gen: 0, drawn: 0, timings: [], cancelled: 0, stats: null, shared: false,
                                      ready: false, image: null, images: 0, placement: null });
const sentAt = new Map();
let generation = null;
let busy = false;
let pending = false;
let imageName = 'image';

function say(text, error = false) {
  status.textContent = text;
  status.classList.toggle('error', error);
}

function hex(v) {
  return [1, 3, 5].map((i) => parseInt(v.slice(i, i + 2), 16));
}

function params() {
  const type = $('type').value;
  const p = { type, engine: $('engine').value, harden: $('harden').checked, scale: +$('scale').value,
              softness: +$('softness').value, x: +$('x').value, y: +$('y').value };
  if (type === 'center') p.x = p.y = 0;
  return p;
}

function style() {
  return { color: hex($('color').value), opacity: +$('opacity').value, backdrop: hex($('backdrop').value) };
}

// Floor shadows take a slant and a distance up to the floor limit, in the
// ranges the library gives (until it has loaded, those of the page's
// markup); the others an offset each way; the halo none.
const OFFSET = 100;
let floorRanges = { slant: [0, 75], distance: [0, 100] };

function fitRanges() {
  const type = $('type').value;
  const floor = type.startsWith('floor');
  const { slant, distance } = floorRanges;
  for (const [id, lo, hi, label] of [['x', floor ? slant[0] : -OFFSET, floor ? slant[1] : OFFSET,
                                      floor ? 'slant °' : 'x offset'],
                                     ['y', floor ? distance[0] : -OFFSET, floor ? distance[1] : OFFSET,
                                      floor ? 'distance' : 'y offset']]) {
    const input = $(id);
    input.min = lo;
    input.max = hi;
    input.value = Math.min(hi, Math.max(lo, +input.value));
    input.disabled = type === 'center';
    $(`${id}-label`).textContent = label;
    $(`${id}-out`).value = input.value;
  }
}

const worker = new Worker('worker.js', { type: 'module' });

function send() {
  busy = true;
  pending = false;
  worker.postMessage({ kind: 'render', gen: page.gen, params: params(), style: style() });
}

function request() {
  if (!page.image) return;
  page.gen++;
  sentAt.set(page.gen, performance.now());
  if (generation) {
    Atomics.store(generation, 0, page.gen);
    send();
  } else if (busy) {
    pending = true;
  } else {
    send();
  }
}

function settle() {
  busy = false;
  if (pending) send();
}

// The library's ranges on the sliders that take them.
function applyRanges(r) {
  for (const [id, [lo, hi]] of [['scale', r.scale], ['softness', r.softness]]) {
    const input = $(id);
    input.min = lo;
    input.max = hi;
    input.value = Math.min(hi, Math.max(lo, +input.value));
    $(`${id}-out`).value = input.value;
  }
  floorRanges = { slant: r.slant, distance: [r.distanceMin, r.floorLimit] };
  fitRanges();
}

worker.onmessage = (event) => {
  const msg = event.data;
  if (msg.kind === 'ready') {
    page.ready = true;
    page.shared = msg.shared;
    page.version = msg.version;
    $('version').textContent = `koShadow ${msg.version}`;
    applyRanges(msg.ranges);
    say('Choose or drop an image, or use the sample.');
  } else if (msg.kind === 'image') {
    page.image = { width: msg.width, height: msg.height };
    page.images++;
    $('download').disabled = false;
    say(`${msg.name}: ${msg.width} x ${msg.height} pixels; the object spans ${msg.bounds.width} x ${msg.bounds.height}.`);
    request();
  } else if (msg.kind === 'preview') {
    page.stats = msg.stats;
    if (msg.gen === page.gen || !generation) {
      canvas.width = msg.width;
      canvas.height = msg.height;
      ctx.putImageData(new ImageData(new Uint8ClampedArray(msg.pixels), msg.width, msg.height), 0, 0);
      page.drawn = msg.gen;
      page.placement = msg.placement;
      const ms = performance.now() - sentAt.get(msg.gen);
      page.timings.push({ gen: msg.gen, ms, shadowMs: msg.shadowMs, compositeMs: msg.compositeMs });
      canvas.dataset.gen = msg.gen;
    }
    sentAt.delete(msg.gen);
    settle();
  } else if (msg.kind === 'cancelled') {
    page.cancelled++;
    page.stats = msg.stats;
    sentAt.delete(msg.gen);
    settle();
  } else if (msg.kind === 'export') {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(msg.blob);
    a.download = `${imageName}-shadow.png`;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 10_000);
  } else if (msg.kind === 'error') {
    say(msg.message, true);
    settle();
  }
};
worker.onerror = (e) => say(`the worker failed: ${e.message}`, true);
if (self.crossOriginIsolated) generation = new Int32Array(new SharedArrayBuffer(4));
worker.postMessage({ kind: 'init', generation: generation ? generation.buffer : null });

async function openFile(file) {
  if (!file) return;
  imageName = file.name.replace(/\.[^.]*$/, '') || 'image';
  const tooLarge = (w, h) =>
    say(`${file.name} is too large: ${w} x ${h} pixels, the page takes up to ${MAX_PIXELS / 1e6} megapixels.`, true);
  // The size the header declares first, so that a huge picture is never decoded.
  const declared = declaredSize(new Uint8Array(await file.slice(0, 1 << 20).arrayBuffer()));
  if (declared && declared.width * declared.height > MAX_PIXELS) {
    tooLarge(declared.width, declared.height);
    return;
  }
  let bitmap;
  try {
    bitmap = await createImageBitmap(file, { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
  } catch {
    say(`${file.name} can't be read as an image: the page reads PNG, JPEG and WebP files.`, true);
    return;
  }
  if (bitmap.width * bitmap.height > MAX_PIXELS) {
    tooLarge(bitmap.width, bitmap.height);
    bitmap.close();
    return;
  }
  say(`Reading ${file.name}…`);
  worker.postMessage({ kind: 'image', bitmap, name: file.name }, [bitmap]);
}

// The sample: two shapes with soft rims in pure colours.
async function sample() {
  const w = 640, h = 420;
  const data = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const i = (y * w + x) * 4;
      const d = Math.hypot(x - 220, y - 210) - 150;
      const box = Math.max(Math.abs(x - 450) - 110, Math.abs(y - 230) - 110);
      const cover = (v) => Math.max(0, Math.min(1, 0.5 - v / 3));
      const a = cover(d), b = cover(box);
      if (b > 0) data.set([40, 110, 200, Math.round(255 * b)], i);
      if (a > 0 && a >= b) data.set([230, 120, 30, Math.round(255 * a)], i);
    }
  }
  imageName = 'sample';
  const bitmap = await createImageBitmap(new ImageData(data, w, h), { premultiplyAlpha: 'none' });
  worker.postMessage({ kind: 'image', bitmap, name: 'the sample' }, [bitmap]);
}

for (const id of ['x', 'y', 'scale', 'softness', 'opacity']) {
  $(id).addEventListener('input', () => {
    $(`${id}-out`).value = $(id).value;
    request();
  });
}
for (const id of ['color', 'backdrop']) $(id).addEventListener('input', request);
for (const id of ['engine', 'harden']) $(id).addEventListener('change', request);
$('type').addEventListener('change', () => {
  fitRanges();
  request();
});
$('file').addEventListener('change', () => openFile($('file').files[0]));
$('sample').addEventListener('click', sample);
$('download').addEventListener('click', () => worker.postMessage({ kind: 'export', params: params(), style: style() }));
$('controls').addEventListener('submit', (e) => e.preventDefault());

const drop = $('drop');
document.addEventListener('dragover', (e) => {
  e.preventDefault();
  drop.classList.add('over');
});
document.addEventListener('dragleave', () => drop.classList.remove('over'));
document.addEventListener('drop', (e) => {
  e.preventDefault();
  drop.classList.remove('over');
  openFile(e.dataTransfer.files[0]);
});

fitRanges();
if ('serviceWorker' in navigator) navigator.serviceWorker.register('sw.js').catch(() => {});
