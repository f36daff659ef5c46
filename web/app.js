// The page: the settings a designer sees, kept as one record (settings.mjs
// turns it into the work and into the copied command), sent to the worker
// and drawn when the worker answers.
//
// While a control moves, the preview comes from a copy of the picture
// reduced to the screen's size; on release, at full size. A request made
// while the worker is busy waits for it and only the newest one is sent;
// a full-size render that has run for more than a frame is cancelled
// instead (where memory is shared with the worker), so that a drag always
// draws and a slow render never holds the newest settings back.
import { declaredSize } from './image_size.mjs';
import { commandLine, css, defaults, maskDepth, python, tints } from './settings.mjs';

const MAX_PIXELS = 40_000_000;
const FRAME_MS = 16;
const BUSY_MS = 200;
// ?renderDelay=MS holds each full-size render back that long, cancellable as
// the work itself is: the tests see the scheduling whatever the machine's speed.
const RENDER_DELAY = Number(new URLSearchParams(location.search).get('renderDelay')) || 0;
// ?exactPreview keeps the preview at the picture's own pixels, for tests
// that compare them; otherwise the worker reduces it to what the pane shows.
const EXACT_PREVIEW = new URLSearchParams(location.search).has('exactPreview');
const $ = (id) => document.getElementById(id);
const canvas = $('preview');
// The worker's finished bitmap is handed to the canvas as it is, without a
// copy or a draw on this thread, however large the picture.
const renderer = canvas.getContext('bitmaprenderer');

let S = defaults();
// The engines' ranges until the library gives its own.
let engineRanges = { slant: [0, 75], distanceMin: 0, floorLimit: 100 };
const history = [];
let committed = JSON.stringify(S);

// What the tests and the curious can read: request times and outcomes.
const page = (window.koshadowPage = {
  gen: 0, drawn: 0, drawnDraft: false, timings: [], cancelled: 0, stats: null, shared: false, straight: false,
  ready: false, image: null, images: 0, placement: null, name: null, autoKey: null, busyShown: 0, masking: 0, superseded: 0,
  get settings() { return JSON.parse(JSON.stringify(S)); },
});
const sentAt = new Map();
let generation = null;
let running = null;   // { gen, draft, at } of the render the worker is on
let pending = null;   // { draft } of the newest request not yet sent
let busyTimer = 0;
let original = null;  // the picture as opened, for Before
let lastPreview = null;
let exports = 0;
const exportWaits = new Map();

function say(text) {
  $('status').textContent = text;
  $('alert').textContent = '';
}

function complain(text) {
  $('alert').textContent = text;
}

// ---- settings and controls ----

function get(path) {
  return path.split('.').reduce((o, k) => o[k], S);
}

function set(path, value) {
  const keys = path.split('.');
  const last = keys.pop();
  keys.reduce((o, k) => o[k], S)[last] = value;
}

function valueOf(el) {
  if (el.type === 'checkbox') return el.checked;
  if (el.type === 'range' || el.type === 'number') return el.value === '' ? 0 : Number(el.value);
  return el.value;
}

function show() {
  for (const el of document.querySelectorAll('[data-key]')) {
    const v = get(el.dataset.key);
    if (el.type === 'checkbox') el.checked = v;
    else if (document.activeElement !== el || el.type !== 'number') el.value = v;
  }
  const visible = (el, on) => {
    el.hidden = !on;
  };
  for (const el of document.querySelectorAll('[data-show]')) visible(el, el.dataset.show.split(' ').includes(S.mode));
  for (const el of document.querySelectorAll('[data-show-direction]')) visible(el, el.dataset.showDirection === S.direction);
  // The key's tolerance matters once a key is in use: by hand, or found in a product shot.
  const keyInUse = S.mask === 'key' || (S.mask === 'auto' && !!page.autoKey);
  for (const el of document.querySelectorAll('[data-show-mask]'))
    visible(el, el.dataset.showMask.split(' ').includes(S.mask) && (el.dataset.showMask !== 'key auto' || keyInUse));
  for (const el of document.querySelectorAll('[data-show-graded]')) visible(el, S.floor.graded);
  for (const el of document.querySelectorAll('[data-show-reflection]')) visible(el, S.reflection.on);
  for (const el of document.querySelectorAll('[data-show-blur-y]'))
    visible(el, (S.mode === 'drop' || S.mode === 'inner') && S.blurSeparate);
  for (const el of document.querySelectorAll('[data-show-softness-y]')) visible(el, S.engine.softnessSeparate);
  // The tint's note when it is asked for and cannot apply.
  for (const el of document.querySelectorAll('[data-show-tint]'))
    visible(el, S.tint && ['drop', 'preset', 'engine'].includes(S.mode) && !tints(S, page.image && page.image.bounds, page.autoKey));
  // The photographed shadow is kept from a photo cut out by its background colour.
  for (const el of document.querySelectorAll('[data-show-keep]')) visible(el, keyInUse);
  for (const el of document.querySelectorAll('[data-show-keep-on]')) visible(el, keyInUse && S.keep.on);
  for (const el of document.querySelectorAll('[data-hide-graded]')) visible(el, !(S.mode === 'floor' && S.floor.graded));
  $('engines').open = S.mode === 'engine' || $('engines').open;
  const floor = S.engine.type.startsWith('floor');
  const r = engineRanges;
  for (const [key, lo, hi] of [['engine.x', floor ? r.slant[0] : 0, floor ? r.slant[1] : 100],
                               ['engine.y', floor ? r.distanceMin : 0, floor ? r.floorLimit : 100]])
    for (const el of document.querySelectorAll(`[data-key="${key}"]`)) {
      el.min = lo;
      el.max = hi;
      el.disabled = S.engine.type === 'center';
    }
  // Lengths relative to the object take tenths of a percent.
  for (const el of document.querySelectorAll('input[type=range][data-length]')) {
    const step = S.units === 'relative' ? '0.1' : '1';
    el.step = step;
    for (const twin of document.querySelectorAll(`input[type=number][data-key="${el.dataset.key}"]`)) twin.step = step;
  }
  $('background').value = S.background === 'transparent' ? '#ffffff' : S.background;
  $('transparent').checked = S.background === 'transparent';
  $('undo').disabled = history.length === 0;
  showLayers();
  showLights();
  showCode();
  showMaskNote();
}

function showMaskNote() {
  const note = $('mask-note');
  if (!page.image) note.textContent = '';
  else if (S.mask === 'auto')
    note.textContent = page.autoKey ? `The photo is on ${page.autoKey}: that background is cut away.`
                                    : 'The picture\'s transparency gives the object.';
  else note.textContent = '';
}

function showCode() {
  const bounds = page.image ? page.image.bounds : null;
  const what = $('copy-as').value;
  const input = page.name || 'image.png';
  let text;
  if (what === 'css') text = css(S, bounds) || '/* CSS has no floor, long, lit or engine shadows, nor two blur radii: copy the command instead */';
  else if (what === 'python') text = python(S, bounds, { input, autoKey: page.autoKey });
  else {
    // The picture as the download has it: over the background, white for a format without alpha.
    const format = $('format').value;
    const background = S.background !== 'transparent' ? S.background : format === 'png' ? undefined : '#ffffff';
    const backdropName = S.backdrop && page.backdrop ? page.backdrop : null;
    text = commandLine(S, bounds, { input, autoKey: page.autoKey, format, background: backdropName ? '#ffffff' : background,
                                    backdropName });
  }
  $('code').value = text;
}

// The lights after the first, which has the sliders: a row each.
function showLights() {
  const list = $('more-lights');
  const more = S.lights.slice(1);
  const shown = JSON.stringify(more);
  $('add-light').disabled = S.lights.length >= 8;
  if (list.dataset.shown === shown && list.children.length === more.length) return;
  list.dataset.shown = shown;
  list.textContent = '';
  more.forEach((light, k) => {
    const i = k + 1, n = i + 1;
    const li = document.createElement('li');
    li.className = 'layer light';
    for (const [key, label, lo, hi] of [['azimuth', 'direction', -36000, 36000], ['elevation', 'height', 1, 89],
                                        ['size', 'size', 0, 45], ['strength', 'strength', 0, 100]]) {
      const wrap = document.createElement('label');
      wrap.textContent = label[0].toUpperCase() + label.slice(1) + ' ';
      const input = Object.assign(document.createElement('input'), { type: 'number', min: lo, max: hi, value: light[key] });
      input.setAttribute('aria-label', `Light ${n} ${label}`);
      input.addEventListener('input', () => {
        if (input.value === '' || !input.checkValidity()) return;
        S.lights[i][key] = Number(input.value);
        list.dataset.shown = JSON.stringify(S.lights.slice(1));
        changed(false, false);
      });
      input.addEventListener('change', () => changed(false));
      wrap.append(input);
      li.append(wrap);
    }
    const tools = document.createElement('div');
    tools.className = 'layer-tools';
    const b = Object.assign(document.createElement('button'), { type: 'button', textContent: '✕' });
    b.setAttribute('aria-label', `Remove light ${n}`);
    b.addEventListener('click', () => {
      S.lights.splice(i, 1);
      changed(false);
      $('add-light').focus();
    });
    tools.append(b);
    li.append(tools);
    list.append(li);
  });
}

// The layer list of a stack: one row each, with its own controls.
function showLayers() {
  const list = $('layers');
  if (S.mode !== 'stack') return;
  if (list.dataset.shown === JSON.stringify(S.shadows) && list.children.length === S.shadows.length) return;
  list.dataset.shown = JSON.stringify(S.shadows);
  list.textContent = '';
  S.shadows.forEach((one, i) => {
    const li = document.createElement('li');
    li.className = 'layer';
    const n = i + 1;
    const field = (key, label, attrs) => {
      const wrap = document.createElement('label');
      wrap.textContent = label + ' ';
      const input = document.createElement('input');
      Object.assign(input, attrs);
      input.setAttribute('aria-label', `Layer ${n} ${label.toLowerCase()}`);
      if (input.type === 'checkbox') input.checked = one[key];
      else input.value = one[key];
      input.addEventListener('input', () => {
        if (input.type === 'number' && (input.value === '' || !input.checkValidity())) return;
        S.shadows[i][key] = input.type === 'checkbox' ? input.checked : input.type === 'color' ? input.value : Number(input.value);
        list.dataset.shown = JSON.stringify(S.shadows);
        changed(false, input.type === 'checkbox');
      });
      input.addEventListener('change', () => changed(false));
      wrap.append(input);
      return wrap;
    };
    li.append(field('x', 'X', { type: 'number' }), field('y', 'Y', { type: 'number' }),
              field('blur', 'Blur', { type: 'number', min: 0 }), field('spread', 'Spread', { type: 'number' }),
              field('color', 'Colour', { type: 'color' }), field('opacity', 'Opacity', { type: 'number', min: 0, max: 100 }),
              field('inset', 'Inside', { type: 'checkbox' }));
    const tools = document.createElement('div');
    tools.className = 'layer-tools';
    const button = (label, name, fn, disabled = false) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = label;
      b.setAttribute('aria-label', `${name} layer ${n}`);
      b.disabled = disabled;
      b.addEventListener('click', () => {
        fn();
        changed(false);
        const again = $('layers').children[Math.min(i, S.shadows.length - 1)];
        if (again) again.querySelector('input').focus();
      });
      tools.append(b);
    };
    button('↑', 'Move up', () => S.shadows.splice(i - 1, 0, ...S.shadows.splice(i, 1)), i === 0);
    button('↓', 'Move down', () => S.shadows.splice(i + 1, 0, ...S.shadows.splice(i, 1)), i === S.shadows.length - 1);
    button('✕', 'Remove', () => S.shadows.splice(i, 1), S.shadows.length === 1);
    li.append(tools);
    list.append(li);
  });
  $('add-layer').disabled = S.shadows.length >= maxLayers;
}

// A setting changed. A moving slider (draft) previews the reduced
// picture; a typed value or a released control is rendered at full size,
// and a released one (commit) is kept for undo.
function changed(draft, commit = !draft) {
  if (commit) {
    const now = JSON.stringify(S);
    if (now !== committed) {
      history.push(committed);
      if (history.length > 100) history.shift();
      committed = now;
    }
  }
  show();
  request(draft);
}

for (const el of document.querySelectorAll('[data-key]')) {
  el.addEventListener('input', () => {
    if (el.type === 'number' && (el.value === '' || !el.checkValidity())) return;
    set(el.dataset.key, valueOf(el));
    if (maskChanged(el.dataset.key)) return sendMask(el.type !== 'range' && el.type !== 'number');
    changed(el.type === 'range', el.type !== 'range' && el.type !== 'number');
  });
  el.addEventListener('change', () => {
    if (el.type === 'number' && !el.checkValidity()) {
      complain(`${el.getAttribute('aria-label')}: ${el.validationMessage}`);
      return;
    }
    set(el.dataset.key, valueOf(el));
    if (maskChanged(el.dataset.key)) return sendMask(true);
    changed(false);
  });
}
$('add-light').addEventListener('click', () => {
  S.lights.push({ azimuth: (S.lights[0].azimuth + 120) % 360, elevation: 30, size: 10, strength: 60 });
  changed(false);
});
$('add-layer').addEventListener('click', () => {
  S.shadows.push({ x: 0, y: 8, blur: 24, spread: 0, color: '#000000', opacity: 30, inset: false });
  changed(false);
});
$('background').addEventListener('input', () => {
  S.background = $('background').value;
  changed(false, false);
});
$('background').addEventListener('change', () => changed(false));
$('transparent').addEventListener('change', () => {
  S.background = $('transparent').checked ? 'transparent' : $('background').value;
  changed(false);
});
for (const id of ['copy-as', 'format']) $(id).addEventListener('change', showCode);
$('undo').addEventListener('click', undo);
$('reset').addEventListener('click', () => {
  const keep = S.mask;
  S = defaults();
  S.mask = keep;
  if (maskChanged(null)) sendMask(true);
  else changed(false);
});
document.addEventListener('keydown', (e) => {
  if ((e.ctrlKey || e.metaKey) && e.key === 'z' && !/^(INPUT|TEXTAREA)$/.test(document.activeElement.tagName)) {
    e.preventDefault();
    undo();
  }
});

function undo() {
  if (!history.length) return;
  const maskBefore = S.mask + S.key + S.tolerance;
  committed = history.pop();
  S = JSON.parse(committed);
  show();
  if (S.mask + S.key + S.tolerance !== maskBefore || maskChanged(null)) sendMask(false);
  else request(false);
  say('Undone.');
}

// The settings that make the object's mask: a change makes it again, as
// does one that changes the key mask's depth (the photographed shadow kept
// or not).
const MASK_KEYS = ['mask', 'key', 'tolerance'];
let maskAgain = false;
let sentDepth = 0;

function maskChanged(key) {
  return MASK_KEYS.includes(key) || maskDepth(S, page.autoKey) !== sentDepth;
}

function sendMask(commit) {
  if (commit) {
    const now = JSON.stringify(S);
    if (now !== committed) {
      history.push(committed);
      committed = now;
    }
  }
  show();
  if (!page.image) return;
  // One mask is made at a time; moves meanwhile make only the newest.
  if (page.masking > 0) {
    maskAgain = true;
    return;
  }
  page.masking++;
  sentDepth = maskDepth(S, page.autoKey);
  worker.postMessage({ kind: 'mask', mask: S.mask, key: S.key, tolerance: S.tolerance, settings: S });
}

// The typed values' bounds, as the library states them.
let maxLayers = 16;
function limit(l, r) {
  const set = (key, lo, hi) => {
    for (const el of document.querySelectorAll(`input[type=number][data-key="${key}"]`)) {
      if (lo !== null) el.min = lo;
      el.max = hi;
    }
  };
  for (const key of ['blur', 'floor.near', 'floor.far']) set(key, 0, l.blur);
  set('spread', -l.spread, l.spread);
  for (const key of ['x', 'y']) set(key, -l.offset, l.offset);
  set('distance', 0, l.offset);
  set('long.length', 0, l.length);
  set('long.lineBlur', 0, l.lineBlur);
  maxLayers = l.stack;
  page.limits = l;
  // The engines' and the floor's ranges, as the library checks them.
  const both = (key, [lo, hi]) => {
    for (const el of document.querySelectorAll(`input[data-key="${key}"]`)) {
      el.min = lo;
      el.max = hi;
    }
  };
  both('engine.scale', r.scale);
  both('engine.softness', r.softness);
  both('engine.softnessY', r.softness);
  both('floor.scale', r.scale);
  both('floor.slant', r.slant);
  both('floor.distance', [r.distanceMin, r.floorLimit]);
  engineRanges = r;
  show();
}

// ---- the worker ----

const worker = new Worker('worker.js', { type: 'module' });

// Sends the newest request; a running render, if any, is stale from now.
function send(draft) {
  pending = null;
  if (generation) Atomics.store(generation, 0, page.gen);
  running = { gen: page.gen, draft, at: performance.now() };
  worker.postMessage({ kind: 'render', gen: page.gen, settings: S, draft, cutout: $('cutout').checked,
                       delay: draft ? 0 : RENDER_DELAY, view: EXACT_PREVIEW ? null : view() });
  clearTimeout(busyTimer);
  busyTimer = setTimeout(() => {
    $('busy').hidden = false;
    $('pane').setAttribute('aria-busy', 'true');
    page.busyShown++;
    say('Working…');
  }, BUSY_MS);
}

function request(draft = false) {
  if (!page.image) return;
  draft = draft && page.image.draftScale < 1;
  page.gen++;
  sentAt.set(page.gen, performance.now());
  if (!running) return send(draft);
  // A full-size render more than a frame old gives way to the newest request.
  if (generation && !running.draft && performance.now() - running.at > FRAME_MS) {
    page.superseded++;
    return send(draft);
  }
  pending = { draft };
}

function settle(gen) {
  if (running && running.gen === gen) running = null;
  if (running) return;
  if (pending) return send(pending.draft);
  clearTimeout(busyTimer);
  if (!$('busy').hidden) {
    $('busy').hidden = true;
    $('pane').setAttribute('aria-busy', 'false');
    say('Ready.');
  }
}

// The pixels the pane shows: the largest bitmap worth painting.
function view() {
  const pane = $('pane');
  const dpr = self.devicePixelRatio || 1;
  const zoom = $('zoom').value;
  return { width: Math.max(1, (pane.clientWidth - 24) * dpr), height: Math.max(1, (pane.clientHeight - 24) * dpr),
           zoom: zoom === 'fit' ? 0 : Number(zoom) * dpr };
}

let shownSize = null;  // { width, height, scale } of what the canvas holds

function sizeCanvas() {
  if (!shownSize) return;
  const pane = $('pane');
  const { width, height, scale } = shownSize;
  const fullW = width / scale, fullH = height / scale;
  const zoom = $('zoom').value;
  const f = zoom === 'fit' ? Math.min(1, (pane.clientWidth - 24) / fullW, (pane.clientHeight - 24) / fullH) : Number(zoom);
  canvas.style.width = `${Math.max(1, Math.round(fullW * f))}px`;
  canvas.style.height = `${Math.max(1, Math.round(fullH * f))}px`;
  pane.classList.toggle('zoomed', zoom !== 'fit');
}

let drawn = 0;  // the number of the last draw, so that a late one is dropped

function put(bitmap, size) {
  canvas.width = bitmap.width;
  canvas.height = bitmap.height;
  renderer.transferFromImageBitmap(bitmap);
  shownSize = size;
  canvas.classList.toggle('clear', S.background === 'transparent' || $('cutout').checked);
  sizeCanvas();
}

// Shows the newest preview, or with Before the picture as opened. A preview
// shown once is gone from lastPreview (the canvas took it): after Before it
// is made again.
function draw() {
  const token = ++drawn;
  if ($('before').checked && original) {
    // Reduced to the pane's pixels, as the previews are.
    const v = view(), w = original.width, h = original.height;
    const f = EXACT_PREVIEW ? 1 : Math.min(1, v.zoom || Math.min(v.width / w, v.height / h));
    const fit = f < 1 ? { resizeWidth: Math.max(1, Math.round(w * f)), resizeHeight: Math.max(1, Math.round(h * f)),
                          resizeQuality: 'medium' } : {};
    createImageBitmap(original, fit).then((b) => {
      if (token === drawn) put(b, { width: w, height: h, scale: 1 });
      else b.close();
    });
  } else if (lastPreview && lastPreview.bitmap) {
    put(lastPreview.bitmap, lastPreview);
    lastPreview.bitmap = null;
  } else if (lastPreview) {
    request(false);
  }
}

worker.onmessage = (event) => {
  const msg = event.data;
  if (msg.kind === 'ready') {
    page.ready = true;
    page.shared = msg.shared;
    page.straight = msg.straight;
    page.version = msg.version;
    $('version').textContent = `koShadow ${msg.version}`;
    limit(msg.limits, msg.ranges);
    say('Open, drop or paste a picture, or try the sample.' +
        (msg.straight ? '' : ' This browser premultiplies colour as it reads pictures: half-transparent ' +
                             'edges may differ from koshadow make by a few levels.'));
  } else if (msg.kind === 'image') {
    page.image = { width: msg.width, height: msg.height, bounds: msg.bounds, draftScale: msg.draftScale, alpha: msg.alpha };
    page.images++;
    page.name = msg.name;
    page.autoKey = msg.autoKey;
    sentDepth = maskDepth(S, page.autoKey);  // as the worker took it
    $('hint').hidden = true;
    for (const id of ['download', 'copy-image']) $(id).disabled = false;
    const cut = msg.source === 'key' ? `; cut out from its ${msg.autoKey || S.key} background` : '';
    say(`${msg.name}: ${msg.width} x ${msg.height} pixels; the object spans ${msg.bounds.width} x ${msg.bounds.height}${cut}.`);
    show();
    request(false);
  } else if (msg.kind === 'backdrop') {
    page.backdrop = msg.name;
    page.backdrops = (page.backdrops || 0) + 1;
    for (const el of document.querySelectorAll('[data-backdrop]')) el.hidden = !msg.name;
    S.backdrop = !!msg.name;
    if (msg.name) say(`${msg.name} lies under the picture, fitted to ${S.fit}.`);
    changed(false);
  } else if (msg.kind === 'mask') {
    page.masking--;
    if (maskAgain) {
      maskAgain = false;
      return sendMask(false);
    }
    page.image.bounds = msg.bounds;
    say(`The object spans ${msg.bounds.width} x ${msg.bounds.height} pixels.`);
    show();
    request(false);
  } else if (msg.kind === 'preview') {
    page.stats = msg.stats;
    if (msg.gen > page.drawn) {
      if (lastPreview && lastPreview.bitmap) lastPreview.bitmap.close();
      lastPreview = { bitmap: msg.bitmap, width: msg.width, height: msg.height,
                      scale: msg.draft ? page.image.draftScale : 1 };
      draw();
      page.drawn = msg.gen;
      page.drawnDraft = msg.draft;
      page.placement = msg.placement;
      const ms = performance.now() - sentAt.get(msg.gen);
      page.timings.push({ gen: msg.gen, draft: msg.draft, ms, shadowMs: msg.shadowMs, compositeMs: msg.compositeMs });
      canvas.dataset.gen = msg.gen;
    } else {
      msg.bitmap.close();
    }
    sentAt.delete(msg.gen);
    settle(msg.gen);
  } else if (msg.kind === 'cancelled') {
    page.cancelled++;
    page.stats = msg.stats;
    sentAt.delete(msg.gen);
    settle(msg.gen);
  } else if (msg.kind === 'export') {
    const wait = exportWaits.get(msg.id);
    exportWaits.delete(msg.id);
    if (wait) wait.resolve(msg.blob);
  } else if (msg.kind === 'error') {
    complain(msg.message);
    if (msg.of === 'mask') page.masking--;
    if (msg.of === 'image') {
      // The worker let the last picture go before it failed to take this one.
      page.image = null;
      for (const id of ['download', 'copy-image']) $(id).disabled = true;
      $('hint').hidden = false;
    }
    if (msg.id && exportWaits.has(msg.id)) {
      exportWaits.get(msg.id).reject(new Error(msg.message));
      exportWaits.delete(msg.id);
    }
    if (msg.gen !== undefined) settle(msg.gen);
  }
};
worker.onerror = (e) => complain(`the worker failed: ${e.message}`);
if (self.crossOriginIsolated) generation = new Int32Array(new SharedArrayBuffer(4));
worker.postMessage({ kind: 'init', generation: generation ? generation.buffer : null });

// ---- pictures in ----

// Reads a file; a refused one leaves the current picture (and its name) as
// it was. The input is emptied, so that the same file can be chosen again.
async function openFile(file) {
  $('file').value = '';
  if (!file) return;
  const tooLarge = (w, h) =>
    complain(`${file.name} is too large: ${w} x ${h} pixels, the page takes up to ${MAX_PIXELS / 1e6} megapixels.`);
  const declared = declaredSize(new Uint8Array(await file.slice(0, 1 << 20).arrayBuffer()));
  if (declared && declared.width * declared.height > MAX_PIXELS) return tooLarge(declared.width, declared.height);
  let bitmap;
  try {
    bitmap = await createImageBitmap(file, { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
  } catch {
    return complain(`${file.name} can't be read as an image: the page reads PNG, JPEG and WebP files.`);
  }
  if (bitmap.width * bitmap.height > MAX_PIXELS) {
    tooLarge(bitmap.width, bitmap.height);
    bitmap.close();
    return;
  }
  say(`Reading ${file.name}…`);
  if (original) original.close();
  original = await createImageBitmap(bitmap);
  send0(bitmap, file.name);
}

function send0(bitmap, name) {
  const pane = $('pane');
  const dpr = self.devicePixelRatio || 1;
  // Half the pane's pixels: a drag is seen at once, a little soft, and sharp on release.
  const draftPixels = Math.max(200_000, Math.min(600_000, (pane.clientWidth * pane.clientHeight * dpr * dpr) / 2));
  page.drawn = page.gen;  // what was drawn of the last picture is not waited for
  worker.postMessage({ kind: 'image', bitmap, name, draftPixels, mask: S.mask, key: S.key, tolerance: S.tolerance, settings: S },
                     [bitmap]);
}

// The sample: two shapes with soft rims.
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
  const bitmap = await createImageBitmap(new ImageData(data, w, h), { premultiplyAlpha: 'none' });
  if (original) original.close();
  original = await createImageBitmap(bitmap);
  send0(bitmap, 'sample.png');
}

async function pasteFromClipboard() {
  try {
    for (const item of await navigator.clipboard.read()) {
      const type = item.types.find((t) => t.startsWith('image/'));
      if (type) return openFile(new File([await item.getType(type)], `pasted.${type.slice(6)}`, { type }));
    }
    complain('The clipboard holds no picture.');
  } catch (e) {
    complain(`The clipboard can't be read here (${e.message}); press Ctrl+V instead.`);
  }
}

$('file').addEventListener('change', () => openFile($('file').files[0]));
$('backdrop-file').addEventListener('change', async () => {
  const file = $('backdrop-file').files[0];
  $('backdrop-file').value = '';
  if (!file) return;
  try {
    const bitmap = await createImageBitmap(file, { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
    if (bitmap.width * bitmap.height > MAX_PIXELS) {
      bitmap.close();
      return complain(`${file.name} is too large for a backdrop: the page takes up to ${MAX_PIXELS / 1e6} megapixels.`);
    }
    worker.postMessage({ kind: 'backdrop', bitmap, name: file.name }, [bitmap]);
  } catch {
    complain(`${file.name} can't be read as an image: the page reads PNG, JPEG and WebP files.`);
  }
});
$('sample').addEventListener('click', sample);
$('paste').addEventListener('click', pasteFromClipboard);
document.addEventListener('paste', (e) => {
  const file = [...(e.clipboardData ? e.clipboardData.files : [])].find((f) => f.type.startsWith('image/'));
  if (file) {
    e.preventDefault();
    openFile(file);
  }
});
const drop = $('pane');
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

// ---- pictures out ----

function exportBlob(format) {
  const id = ++exports;
  return new Promise((resolve, reject) => {
    exportWaits.set(id, { resolve, reject });
    worker.postMessage({ kind: 'export', id, settings: S, format, fit: $('fit').value, quality: 90 });
  });
}

function outputName(format) {
  const stem = (page.name || 'image').replace(/\.[^.]*$/, '') || 'image';
  return `${stem}.shadow.${format === 'jpeg' ? 'jpg' : format}`;
}

$('download').addEventListener('click', async () => {
  const format = $('format').value;
  const name = outputName(format);  // the name of the picture being saved, fixed before the work
  let blob;
  try {
    blob = await exportBlob(format);
  } catch {
    return;  // the worker's complaint is shown
  }
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10_000);
  say(`Saved ${name}.`);
});
$('copy-image').addEventListener('click', async () => {
  try {
    const blob = await exportBlob('png');
    await navigator.clipboard.write([new ClipboardItem({ 'image/png': blob })]);
    say('The picture is on the clipboard.');
  } catch (e) {
    complain(`The picture could not be copied: ${e.message}`);
  }
});
$('copy-text').addEventListener('click', async () => {
  showCode();
  try {
    await navigator.clipboard.writeText($('code').value);
    say(`Copied as ${$('copy-as').selectedOptions[0].textContent}.`);
  } catch {
    $('code').select();
    say('Selected: press Ctrl+C to copy.');
  }
});

for (const id of ['before', 'cutout']) $(id).addEventListener('change', () => (id === 'cutout' ? request(false) : draw()));
$('zoom').addEventListener('change', () => {
  sizeCanvas();
  if (!EXACT_PREVIEW) request(false);  // the new size's pixels
});
$('controls').addEventListener('submit', (e) => e.preventDefault());
addEventListener('resize', sizeCanvas);

show();
if ('serviceWorker' in navigator) navigator.serviceWorker.register('sw.js').catch(() => {});
