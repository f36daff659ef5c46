// A shadow as a designer sets it, and what it becomes: the calls of the
// module that make it (plan), the `koshadow make` options that make the
// same bytes (commandArgs), CSS (css) and Python (python). The page, its
// worker and the tests share this file, so that the preview, the copied
// command and the checks can only agree.
//
// Lengths are pixels of the picture, or with units 'relative' percent of
// the object's diagonal, which plan and commandArgs turn into whole pixels
// for the picture at hand.

export const MODES = ['drop', 'inner', 'stack', 'preset', 'floor', 'long', 'lights', 'engine'];
export const PRESETS = ['contact', 'ambient', 'product'];

export function defaults() {
  return {
    mode: 'drop',
    units: 'px',             // or 'relative': lengths in percent of the object's diagonal
    direction: 'angle',      // or 'xy'
    angle: 120, distance: 10, x: 10, y: 10,
    blur: 12, spread: 0,     // spread < 0 chokes
    blurSeparate: false, blurY: 12,  // a drop or inner shadow's radius down, apart from blur's across
    color: '#000000', opacity: 60,
    harden: false, dither: false,
    preset: 'product',
    shadows: [{ x: 0, y: 4, blur: 12, spread: 0, color: '#000000', opacity: 50, inset: false },
              { x: 0, y: 16, blur: 48, spread: -8, color: '#000000', opacity: 25, inset: false }],
    floor: { type: 'floor', slant: 30, distance: 20, scale: 100, near: 4, far: 40, graded: true },
    long: { angle: 135, length: 60, end: 0, lineBlur: 0 },  // softened by blur
    lights: [{ azimuth: 150, elevation: 40, size: 5, strength: 100 }], tilt: 30,
    reflection: { on: false, start: 40, length: 120, blur: 6 },  // length and blur in pixels
    engine: { type: 'right-down', x: 12, y: 12, scale: 100, softness: 10, engine: 'soft',
              softnessSeparate: false, softnessY: 10 },  // softness down apart from softness across
    mask: 'auto', key: '#ffffff', tolerance: 24,
    background: '#ffffff',   // or 'transparent'
    backdrop: false, fit: 'cover',  // lay the backdrop picture instead, fitted so
    blend: 'normal', linear: false,
    tint: false,             // translucent parts colour their shadow
    keep: { on: false, depth: 40, threshold: 12, reach: 0 },  // the photographed shadow, with a key mask; reach 0: half the larger side
  };
}

export function hexRgb(hex) {
  return [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
}

// The alpha that carries opacity percent in a #rrggbbaa colour, read back
// as the same percent (alpha * 100 / 255, truncated).
function alphaHex(opacity) {
  return Math.ceil((opacity * 255) / 100).toString(16).padStart(2, '0');
}

// A length of the settings in whole pixels for an object of this diagonal.
function px(s, v, diagonal) {
  return s.units === 'relative' ? Math.round((v * diagonal) / 100) : Math.round(v);
}

export function diagonalOf(bounds) {
  return bounds ? Math.hypot(bounds.width, bounds.height) : 0;
}

// Whether the picture's mask is the key mask, once 'auto' is decided.
export function keyed(s, autoKey) {
  return s.mask === 'key' || (s.mask === 'auto' && !!autoKey);
}

// Whether the shadow's blend and linear light apply: the tool takes them
// for one shadow, not a stack or an inner one.
function blends(s) {
  return s.mode !== 'stack' && s.mode !== 'inner' && !(s.mode === 'preset' && s.preset === 'product');
}

// The options for what lies under the picture: the background colour, or
// the backdrop picture's file with its fit, and the blend; none for a
// transparent picture.
export function underArgs(s, background, backdropName = null) {
  if (!background || background === 'transparent') return [];
  const a = backdropName ? ['--background', backdropName, '--fit', s.fit] : ['--background', background];
  if (blends(s) && s.blend === 'multiply') a.push('--blend', 'multiply');
  if (blends(s) && s.linear) a.push('--linear');
  return a;
}

// Whether the shadow is tinted by the object's translucent parts: the tool
// tints one offset shadow without a spread or hardening, and not with the
// photographed shadow kept.
export function tints(s, bounds = null, autoKey = null) {
  if (!s.tint || s.harden || keeps(s, autoKey)) return false;
  if (s.mode === 'drop') return px(s, s.spread, diagonalOf(bounds)) === 0;
  if (s.mode === 'preset') return s.preset === 'contact';
  return s.mode === 'engine' && !s.engine.type.startsWith('floor');
}

// Whether the shadow photographed on the key's backdrop is kept: with a
// key mask and one made shadow.
export function keeps(s, autoKey = null) {
  return !!(s.keep && s.keep.on) && keyed(s, autoKey) && blends(s);
}

// The key mask's depth: how much darker than the key its backdrop may be
// and stay backdrop, when the photographed shadow is kept; 0 otherwise.
export function maskDepth(s, autoKey = null) {
  return keeps(s, autoKey) ? s.keep.depth : 0;
}

// Whether the picture is laid with its reflection: the tool lays none
// under a stack, an inner shadow or a key mask's cut-out.
export function reflects(s, autoKey = null) {
  return !!(s.reflection && s.reflection.on) && s.mode !== 'stack' && s.mode !== 'inner' &&
         !(s.mode === 'preset' && s.preset === 'product') && !keyed(s, autoKey);
}

// The work for the module: { kind, ...arguments } for a HeldPicture
// (style, stack, contact, long, lights or engine), the reflection or null,
// and the composite's colour and opacity. scale shrinks every length for
// a reduced preview.
export function plan(s, bounds, scale = 1, autoKey = null) {
  const p = shadowPlan(s, bounds, scale);
  p.look.blend = blends(s) ? s.blend : 'normal';
  p.look.linear = blends(s) && s.linear;
  // A tint takes the shadow colour where the object is opaque.
  p.tint = tints(s, bounds, autoKey) ? { color: p.look.color } : null;
  // The kept shadow holds the made one at its opacity: laid at full.
  p.keep = keeps(s, autoKey) ? { threshold: s.keep.threshold, reach: Math.round(s.keep.reach * scale),
                                 opacity: s.opacity } : null;
  if (p.keep) p.look.opacity = 100;
  const r = s.reflection;
  p.reflection = reflects(s, autoKey)
    ? { start: r.start, length: Math.max(1, Math.round(r.length * scale)), blur: Math.round(r.blur * scale) } : null;
  return p;
}

function shadowPlan(s, bounds, scale) {
  const d = diagonalOf(bounds) * scale;
  const L = (v) => Math.round(px(s, v, d / scale) * scale);
  // Colours stay CSS text: the module reads them as the tool reads --color.
  const color = s.color;
  const look = { color, opacity: s.opacity };
  const harden = !!s.harden;
  if (s.mode === 'drop' || s.mode === 'inner') {
    const one = { blur: L(s.blur), spread: L(s.spread), color, dither: s.dither };
    if (s.blurSeparate) one.blurY = L(s.blurY);
    if (s.direction === 'angle') Object.assign(one, { angle: Math.round(s.angle), distance: Math.max(0, L(s.distance)) });
    else Object.assign(one, { x: L(s.x), y: L(s.y) });
    if (s.mode === 'inner') return { kind: 'stack', list: [{ ...one, inner: true, opacity: s.opacity }], dither: s.dither, harden, look };
    return { kind: 'style', one: { ...one, opacity: 100 }, harden, look };
  }
  if (s.mode === 'preset') {
    const P = (x, y, blur, spread, opacity) => ({ x: Math.round(x * scale), y: Math.round(y * scale),
                                                 blur: Math.round(blur * scale), spread: Math.round(spread * scale),
                                                 color, opacity, dither: s.dither });
    if (s.preset === 'contact') return { kind: 'style', one: P(0, 3, 8, 0, 100), harden, look };
    if (s.preset === 'ambient') return { kind: 'style', one: P(0, 16, 60, -8, 100), harden, look };
    return { kind: 'stack', list: [P(0, 3, 8, 0, s.opacity), P(0, 20, 70, -10, Math.trunc(s.opacity / 2))],
             dither: s.dither, harden, look };
  }
  if (s.mode === 'stack') {
    const list = s.shadows.map((one) => ({ x: L(one.x), y: L(one.y), blur: L(one.blur), spread: L(one.spread),
                                           color: one.color, opacity: one.opacity, inner: !!one.inset,
                                           dither: s.dither }));
    return { kind: 'stack', list, dither: s.dither, harden, look };
  }
  if (s.mode === 'floor') {
    const f = s.floor;
    const near = L(f.graded ? f.near : s.blur), far = L(f.graded ? f.far : s.blur);
    return { kind: 'contact', floor: { type: f.type, x: f.slant, y: Math.round(f.distance * scale), scale: f.scale },
             contact: { nearBlur: near, farBlur: far, nearOpacity: 100, farOpacity: f.graded ? 40 : 100,
                        dither: s.dither }, harden, look };
  }
  if (s.mode === 'lights')
    return { kind: 'lights', lights: s.lights.map((l) => ({ ...l })), tilt: s.tilt, dither: s.dither, harden, look };
  if (s.mode === 'long') {
    const g = s.long;
    return { kind: 'long', long: { angle: Math.round(g.angle), length: Math.max(0, L(g.length)), endOpacity: g.end,
                                   lineBlur: Math.max(0, L(g.lineBlur ?? 0)), blur: Math.max(0, L(s.blur)) },
             harden, look };
  }
  const e = s.engine;
  const floor = e.type.startsWith('floor');
  const params = { type: e.type, x: floor ? e.x : Math.round(e.x * scale), y: Math.round(e.y * scale),
                   scale: e.scale, softness: Math.round(e.softness * scale), engine: e.engine, harden };
  if (twoSoftness(e)) params.softnessY = Math.round(e.softnessY * scale);
  return { kind: 'engine', params, look };
}

// Makes a plan's shadow as held's current one (held: a HeldPicture of
// koshadow.mjs); options as its calls take them (onProgress). Returns the
// placement.
export function runPlan(held, p, options = {}) {
  if (held.reflect) held.reflect(p.reflection || null);
  let placement = madeShadow(held, p, options);
  if (p.tint) held.tint(p.tint.color);
  if (p.keep) placement = held.keep(p.keep);
  return placement;
}

function madeShadow(held, p, options) {
  if (p.kind === 'style') return held.style(p.one, { ...options, harden: p.harden });
  if (p.kind === 'stack') return held.stack(p.list, { ...options, harden: p.harden, dither: p.dither });
  if (p.kind === 'contact') return held.contact(p.floor, p.contact, { ...options, harden: p.harden });
  if (p.kind === 'long') return held.long(p.long, { ...options, harden: p.harden });
  if (p.kind === 'lights') return held.lights(p.lights, { ...options, tilt: p.tilt, dither: p.dither, harden: p.harden });
  return held.shadow(p.params, options);
}

// The `koshadow make` options (without the image and -o) for the same
// picture, the lengths in pixels for an object of these bounds.
export function commandArgs(s, bounds, autoKey = null) {
  const d = diagonalOf(bounds);
  const L = (v) => String(px(s, v, d));
  const a = [];
  const mode = s.mode;
  if (mode === 'drop' || mode === 'inner') {
    if (mode === 'inner') a.push('--type', 'inner');
    a.push('--blur', s.blurSeparate ? `${L(s.blur)}x${L(s.blurY)}` : L(s.blur));
    const spread = px(s, s.spread, d);
    if (spread > 0) a.push('--spread', String(spread));
    if (spread < 0) a.push('--choke', String(-spread));
    if (s.direction === 'angle') a.push('--angle', String(Math.round(s.angle)), '--distance', String(Math.max(0, px(s, s.distance, d))));
    else a.push('-x', L(s.x), '-y', L(s.y));
  } else if (mode === 'preset') {
    a.push('--preset', s.preset);
  } else if (mode === 'stack') {
    for (const text of shadowTexts(s, d)) a.push('--shadow', text);
  } else if (mode === 'floor') {
    const f = s.floor;
    a.push('--type', f.type, '-x', String(f.slant), '-y', String(f.distance));
    if (f.scale !== 100) a.push('--scale', String(f.scale));
    if (f.graded) a.push('--contact', `${L(f.near)},${L(f.far)}`);
    else a.push('--blur', L(s.blur));
  } else if (mode === 'lights') {
    for (const l of s.lights) a.push('--light', `${l.azimuth},${l.elevation},${l.size},${l.strength}`);
    a.push('--tilt', String(s.tilt));
  } else if (mode === 'long') {
    const g = s.long;
    const lineBlur = Math.max(0, px(s, g.lineBlur ?? 0, d));
    a.push('--long-shadow', `${Math.round(g.angle)},${Math.max(0, px(s, g.length, d))},${g.end}` +
           (lineBlur > 0 ? `,${lineBlur}` : ''));
    if (px(s, s.blur, d) > 0) a.push('--blur', String(px(s, s.blur, d)));
  } else {
    const e = s.engine;
    a.push('--type', e.type);
    if (e.type !== 'center') a.push('-x', String(e.x), '-y', String(e.y));
    a.push('--scale', String(e.scale), '--softness', twoSoftness(e) ? `${e.softness}x${e.softnessY}` : String(e.softness),
           '--engine', e.engine);
  }
  if (s.harden) a.push('--harden');
  if (s.dither && mode !== 'engine' && mode !== 'long') a.push('--dither');
  if (mode !== 'stack') a.push('--color', s.color, '--opacity', String(s.opacity));
  if (reflects(s, autoKey)) a.push('--reflection', `${s.reflection.start},${s.reflection.length},${s.reflection.blur}`);
  if (keyed(s, autoKey)) a.push('--mask', 'key', '--key', s.mask === 'key' ? s.key : autoKey, '--tolerance', String(s.tolerance));
  if (tints(s, bounds, autoKey)) a.push('--tint');
  if (keeps(s, autoKey)) {
    const k = s.keep;
    a.push('--keep-shadow', '--keep-depth', String(k.depth), '--keep-threshold', String(k.threshold),
           '--keep-reach', String(k.reach));
  }
  return a;
}

// Whether an engine shadow softens down apart from across: asked for, and
// by another amount.
export function twoSoftness(e) {
  return !!e.softnessSeparate && e.softnessY !== e.softness;
}

// The layers as the tool's --shadow reads them: "x y blur spread
// #rrggbbaa [inset]", the colour's alpha carrying the opacity.
function shadowTexts(s, d) {
  const L = (v) => px(s, v, d);
  const text = (x, y, blur, spread, color, opacity, inset) =>
    `${x} ${y} ${blur} ${spread} ${color}${alphaHex(opacity)}${inset ? ' inset' : ''}`;
  if (s.mode === 'stack') return s.shadows.map((o) => text(L(o.x), L(o.y), L(o.blur), L(o.spread), o.color, o.opacity, o.inset));
  if (s.mode === 'preset')
    return [text(0, 3, 8, 0, s.color, s.opacity), text(0, 20, 70, -10, s.color, Math.trunc(s.opacity / 2))];
  const [x, y] = offsetOf(s, d);
  return [text(x, y, L(s.blur), L(s.spread), s.color, s.opacity, s.mode === 'inner')];
}

// A command line a shell takes: words quoted where they need it.
export function shellQuote(word) {
  // A word may hold a # but not begin with one, which would start a comment.
  return /^[\w@%+=:,./-][\w@%+=:,./#-]*$/.test(word) ? word : `'${word.replace(/'/g, `'\\''`)}'`;
}

export function commandLine(s, bounds, { input = 'image.png', output, autoKey = null, format, background,
                                         backdropName = null } = {}) {
  const out = output || input.replace(/\.[^./]*$/, '') + '.shadow.' + (format === 'jpeg' ? 'jpg' : format || 'png');
  const extra = underArgs(s, background, backdropName);
  return ['koshadow', 'make', input, ...commandArgs(s, bounds, autoKey), ...extra, '-o', out].map(shellQuote).join(' ');
}

function rgba(hex, opacity) {
  const [r, g, b] = hexRgb(hex);
  return `rgba(${r}, ${g}, ${b}, ${+(opacity / 100).toFixed(2)})`;
}

// The offset in pixels (x right, y down) of an angle and a distance: the
// light comes from angle degrees counter-clockwise from the right.
function offsetOf(s, d) {
  if (s.direction !== 'angle') return [px(s, s.x, d), px(s, s.y, d)];
  const r = (s.angle * Math.PI) / 180, dist = px(s, s.distance, d);
  return [Math.round(-Math.cos(r) * dist), Math.round(Math.sin(r) * dist)];
}

// CSS for the same look: box-shadow (blur radius, spread), and filter:
// drop-shadow, whose blur is a standard deviation, half the radius, and
// which has no spread. Null where CSS has no match (floor and engines, two
// blur radii).
export function css(s, bounds) {
  const d = diagonalOf(bounds);
  const L = (v) => px(s, v, d);
  let list;
  if ((s.mode === 'drop' || s.mode === 'inner') && s.blurSeparate && L(s.blurY) !== L(s.blur)) return null;
  if (s.mode === 'drop' || s.mode === 'inner') {
    const [x, y] = offsetOf(s, d);
    list = [{ x, y, blur: L(s.blur), spread: L(s.spread), color: rgba(s.color, s.opacity), inset: s.mode === 'inner' }];
  } else if (s.mode === 'preset') {
    const P = { contact: [[0, 3, 8, 0, s.opacity]], ambient: [[0, 16, 60, -8, s.opacity]],
                product: [[0, 3, 8, 0, s.opacity], [0, 20, 70, -10, Math.trunc(s.opacity / 2)]] }[s.preset];
    list = P.map(([x, y, blur, spread, o]) => ({ x, y, blur, spread, color: rgba(s.color, o), inset: false }));
  } else if (s.mode === 'stack') {
    list = s.shadows.map((o) => ({ x: L(o.x), y: L(o.y), blur: L(o.blur), spread: L(o.spread),
                                   color: rgba(o.color, o.opacity), inset: !!o.inset }));
  } else {
    return null;
  }
  const box = list.map((o) => `${o.inset ? 'inset ' : ''}${o.x}px ${o.y}px ${o.blur}px ${o.spread}px ${o.color}`).join(',\n            ');
  const outer = list.filter((o) => !o.inset);
  const drop = outer.map((o) => `drop-shadow(${o.x}px ${o.y}px ${o.blur / 2}px ${o.color})`).join(' ');
  return `box-shadow: ${box};` + (outer.length ? `\nfilter: ${drop};` : '');
}

// Python with the koshadow module for the same shadow.
export function python(s, bounds, { input = 'image.png', autoKey = null } = {}) {
  const d = diagonalOf(bounds);
  const L = (v) => px(s, v, d);
  const [r, g, b] = hexRgb(s.color);
  const lines = ['import koshadow', 'from PIL import Image', '', `image = Image.open(${JSON.stringify(input)})`];
  if (reflects(s, autoKey))
    lines.push(`# with its reflection: koshadow make --reflection ${s.reflection.start},${s.reflection.length},${s.reflection.blur}`);
  if (keyed(s, autoKey))
    lines.push(`# the object on ${s.mask === 'key' ? s.key : autoKey}: koshadow make --mask key cuts it out`);
  if (keeps(s, autoKey)) {
    const k = s.keep;
    lines.push(`# with the shadow photographed on it: kept = koshadow.kept_shadow(image, key=${JSON.stringify(s.mask === 'key' ? s.key : autoKey)}, ` +
               `tolerance=${s.tolerance}, depth=${k.depth}, threshold=${k.threshold}, reach=${k.reach || 'half the larger side'})`);
  }
  if (tints(s, bounds, autoKey)) lines.push('# tinted by its translucent parts: koshadow make --tint');
  if (s.mode === 'engine') {
    const e = s.engine;
    lines.push(`picture = koshadow.apply(image, type=${JSON.stringify(e.type)}, x=${e.x}, y=${e.y}, scale=${e.scale}, ` +
               `softness=${twoSoftness(e) ? `(${e.softness}, ${e.softnessY})` : e.softness}, engine=${JSON.stringify(e.engine)}, harden=${s.harden ? 'True' : 'False'}, ` +
               `color=(${r}, ${g}, ${b}), opacity=${s.opacity})`);
  } else if (s.mode === 'floor') {
    const f = s.floor;
    lines.push('mask = image.getchannel("A")');
    lines.push(`shadow = koshadow.contact_shadow(mask, type=${JSON.stringify(f.type)}, x=${f.slant}, y=${f.distance}, ` +
               `scale=${f.scale}, near_blur=${L(f.graded ? f.near : s.blur)}, far_blur=${L(f.graded ? f.far : s.blur)}, ` +
               `far_opacity=${f.graded ? 40 : 100})`);
  } else if (s.mode === 'drop' || (s.mode === 'preset' && s.preset !== 'product')) {
    const dir = s.mode === 'preset' ? `x=0, y=${s.preset === 'contact' ? 3 : 16}`
      : s.direction === 'angle' ? `angle=${Math.round(s.angle)}, distance=${L(s.distance)}` : `x=${L(s.x)}, y=${L(s.y)}`;
    const [blur, spread] = s.mode === 'preset' ? (s.preset === 'contact' ? [8, 0] : [60, -8])
      : [s.blurSeparate ? `(${L(s.blur)}, ${L(s.blurY)})` : L(s.blur), L(s.spread)];
    lines.push('mask = image.getchannel("A")');
    lines.push(`shadow = koshadow.style_shadow(mask, ${dir}, blur=${blur}, spread=${spread}` +
               `${s.dither ? ', dither=True' : ''})`);
    lines.push(`# lay it under the image in rgb(${r}, ${g}, ${b}) at ${s.opacity} %`);
  } else if (s.mode === 'lights') {
    const list = s.lights.map((l) => `(${l.azimuth}, ${l.elevation}, ${l.size}, ${l.strength})`).join(', ');
    lines.push('mask = image.getchannel("A")');
    lines.push(`shadow = koshadow.light_shadow(mask, lights=[${list}], tilt=${s.tilt}${s.dither ? ', dither=True' : ''})`);
    lines.push(`# lay it under the image in rgb(${r}, ${g}, ${b}) at ${s.opacity} %`);
  } else if (s.mode === 'long') {
    lines.push('mask = image.getchannel("A")');
    lines.push(`shadow = koshadow.long_shadow(mask, angle=${Math.round(s.long.angle)}, length=${Math.max(0, L(s.long.length))}, ` +
               `end_opacity=${s.long.end}, blur=${Math.max(0, L(s.blur))}` +
               (L(s.long.lineBlur ?? 0) > 0 ? `, line_blur=${L(s.long.lineBlur)})` : ')'));
    lines.push(`# lay it under the image in rgb(${r}, ${g}, ${b}) at ${s.opacity} %`);
  } else if (s.mode === 'inner' && s.direction === 'angle') {
    lines.push(`stack = koshadow.style_stack(image, [dict(angle=${Math.round(s.angle)}, distance=${L(s.distance)}, ` +
               `blur=${L(s.blur)}, spread=${L(s.spread)}, color=(${r}, ${g}, ${b}), opacity=${s.opacity}, inner=True)]` +
               `${s.dither ? ', dither=True' : ''})`);
  } else {
    const texts = shadowTexts(s, d).map((t) => JSON.stringify(t)).join(', ');
    lines.push(`stack = koshadow.style_stack(image, [${texts}]${s.dither ? ', dither=True' : ''})`);
  }
  return lines.join('\n');
}

// The background colour of a product shot: when no pixel is transparent
// and nearly all of the border lies within tolerance of one colour, that
// colour as #rrggbb; otherwise null.
export function borderKey(rgba, width, height, tolerance = 24) {
  for (let i = 3; i < rgba.length; i += 4) if (rgba[i] !== 255) return null;
  const border = [];
  const at = (x, y) => border.push((y * width + x) * 4);
  for (let x = 0; x < width; x++) {
    at(x, 0);
    at(x, height - 1);
  }
  for (let y = 1; y < height - 1; y++) {
    at(0, y);
    at(width - 1, y);
  }
  const median = [0, 1, 2].map((c) => {
    const v = border.map((i) => rgba[i + c]).sort((a, b) => a - b);
    return v[v.length >> 1];
  });
  const near = border.filter((i) => [0, 1, 2].every((c) => Math.abs(rgba[i + c] - median[c]) <= tolerance)).length;
  if (near < border.length * 0.95) return null;
  return '#' + median.map((v) => v.toString(16).padStart(2, '0')).join('');
}
