// What the Node and browser tests share: where the built parts are, PNG
// files read and written byte for byte, the native tool's answers, and
// servers started on 127.0.0.1 and stopped again.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { inflateSync } from 'node:zlib';

export const ROOT = process.env.KOSHADOW_ROOT || path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const PAGE = process.env.KOSHADOW_PAGE || path.join(ROOT, 'build-wasm/page');
// The module's test build: the same module with its test hooks.
export const PAGE_TEST = process.env.KOSHADOW_PAGE_TEST || path.join(ROOT, 'build-wasm/page-test');
export const TOOL = process.env.KOSHADOW_TOOL || path.join(ROOT, 'build/tools/koshadow/koshadow');
export const CONFORMANCE = path.join(ROOT, 'build-wasm/tests/conformance/test_conformance.js');
export const OUT = path.join(ROOT, 'build-wasm/web-test');

export function scratch() {
  return mkdtempSync(path.join(tmpdir(), 'koshadow-web-'));
}

// 8-bit PNGs without palette or interlace, as the tool writes them.
export function decodePng(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let width = 0, height = 0, channels = 0;
  const idat = [];
  for (let at = 8; at < bytes.length;) {
    const len = view.getUint32(at);
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    const data = bytes.subarray(at + 8, at + 8 + len);
    if (type === 'IHDR') {
      width = view.getUint32(at + 8);
      height = view.getUint32(at + 12);
      if (data[8] !== 8 || data[12] !== 0) throw new Error('only 8-bit PNGs without interlace');
      channels = { 0: 1, 2: 3, 4: 2, 6: 4 }[data[9]];
      if (!channels) throw new Error(`PNG colour type ${data[9]}`);
    } else if (type === 'IDAT') {
      idat.push(data);
    }
    at += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const out = new Uint8Array(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const cur = out.subarray(y * stride, (y + 1) * stride);
    const up = y ? out.subarray((y - 1) * stride, y * stride) : new Uint8Array(stride);
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? cur[i - channels] : 0, b = up[i], c = i >= channels ? up[i - channels] : 0;
      let p;
      if (filter === 0) p = 0;
      else if (filter === 1) p = a;
      else if (filter === 2) p = b;
      else if (filter === 3) p = (a + b) >> 1;
      else {
        const e = a + b - c, pa = Math.abs(e - a), pb = Math.abs(e - b), pc = Math.abs(e - c);
        p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      cur[i] = (line[i] + p) & 255;
    }
  }
  return { width, height, channels, data: out };
}

// A w x h RGBA test picture: a disc and a rounded block with soft rims, in
// colours whose channels are 0 or 255, so that a browser's premultiplied
// decoding gives back exactly the file's pixels.
export function testPicture(w, h) {
  const data = new Uint8Array(w * h * 4);
  const cover = (v) => Math.max(0, Math.min(1, 0.5 - v / 4));
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const i = (y * w + x) * 4;
      const disc = cover(Math.hypot(x - w * 0.35, y - h * 0.5) - Math.min(w, h) * 0.28);
      const block = cover(Math.max(Math.abs(x - w * 0.68) - w * 0.16, Math.abs(y - h * 0.55) - h * 0.2));
      if (block > 0) data.set([0, 255, 255, Math.round(255 * block)], i);
      if (disc > 0 && disc >= block) data.set([255, 0, 255, Math.round(255 * disc)], i);
    }
  }
  return { width: w, height: h, data };
}

// A w x h RGBA picture with soft rims whose colours vary from pixel to
// pixel under partial alpha, as photographs cut out with a soft brush do:
// a decoder that premultiplies loses them.
export function softPicture(w, h) {
  const data = new Uint8Array(w * h * 4);
  const cover = (v) => Math.max(0, Math.min(1, 0.5 - v / 9));
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const i = (y * w + x) * 4;
      const a = cover(Math.hypot((x - w * 0.5) / 1.3, y - h * 0.5) - Math.min(w, h) * 0.3);
      if (a > 0) data.set([(x * 7 + y) & 255, (x * 3 + y * 5) & 255, (255 - x - y) & 255, Math.round(255 * a)], i);
    }
  }
  return { width: w, height: h, data };
}

// A product photographed on a plain colour: opaque, a dark block with an
// anti-aliased rim on an almost even light background.
export function productShot(w, h, background = [246, 246, 244]) {
  const data = new Uint8Array(w * h * 4);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const i = (y * w + x) * 4;
      const d = Math.max(Math.abs(x - w / 2) - w * 0.22, Math.abs(y - h / 2) - h * 0.25);
      const a = Math.max(0, Math.min(1, 0.5 - d / 2));
      const noise = ((x * 13 + y * 7) % 5) - 2;
      const object = [40 + (x & 31), 60, 120 + (y & 63)];
      for (let c = 0; c < 3; c++) data[i + c] = Math.round(object[c] * a + (background[c] + noise) * (1 - a));
      data[i + 3] = 255;
    }
  }
  return { width: w, height: h, data };
}

// What `koshadow make` writes for file with these options (the page's
// copied command without its first words and -o), decoded.
export function toolMake(file, args, ext = 'png') {
  const out = path.join(path.dirname(file), `tool-${process.hrtime.bigint()}.${ext}`);
  const all = ['make', file, ...args, '-o', out, '-q'];
  const r = spawnSync(TOOL, all, { encoding: 'utf8', timeout: 60000 });
  if (r.status !== 0) throw new Error(`koshadow ${all.join(' ')} failed: ${r.stderr}`);
  return ext === 'png' ? decodePng(readFileSync(out)) : readFileSync(out);
}

// The words of a command line as a POSIX shell splits them (plain words
// and single quotes, as settings.mjs writes them).
export function shellWords(line) {
  const words = [];
  for (const m of line.matchAll(/'([^']*)'|(\S+)/g)) words.push(m[1] ?? m[2]);
  return words;
}

// The tool's options for page-style parameters.
function makeArgs(p) {
  return ['--type', p.type, '--x', String(p.x ?? 0), '--y', String(p.y ?? 0), '--scale', String(p.scale ?? 100),
          '--softness', String(p.softness ?? 0), '--engine', p.engine ?? 'soft', ...(p.harden ? ['--harden'] : [])];
}

// What `koshadow make` writes for the PNG at file: the picture over its
// shadow (RGBA), or with shadowOnly the 8-bit shadow mask.
export function nativeMake(file, p, { color = '#000000', opacity = 60, shadowOnly = false } = {}) {
  const out = path.join(path.dirname(file), `native-${process.hrtime.bigint()}.png`);
  const args = ['make', file, ...makeArgs(p), '--color', color, '--opacity', String(opacity), '-o', out, '-q'];
  if (shadowOnly) args.push('--shadow-only');
  const r = spawnSync(TOOL, args, { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`koshadow ${args.join(' ')} failed: ${r.stderr}`);
  return decodePng(readFileSync(out));
}

export function writePng(file, bytes) {
  writeFileSync(file, bytes);
  return file;
}

// Starts a server process and resolves with its URL once it has printed
// one; pattern's first group is the port.
export function startServer(command, args, pattern) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let seen = '';
    const timer = setTimeout(() => reject(new Error(`${command} printed no address: ${seen}`)), 15000);
    const look = (chunk) => {
      seen += chunk;
      const m = seen.match(pattern);
      if (m) {
        clearTimeout(timer);
        resolve({ url: `http://127.0.0.1:${m[1]}/`, stop: () => child.kill('SIGTERM'), child });
      }
    };
    child.stdout.on('data', look);
    child.stderr.on('data', look);
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${command} ended (${code}): ${seen}`));
    });
  });
}

export function serveTool(dir = PAGE) {
  return startServer(TOOL, ['serve', '--port', '0', '--dir', dir], /127\.0\.0\.1:(\d+)/);
}

// The straight-alpha RGBA picture laid over an opaque colour, rounded as
// the page's preview does.
export function overBackdrop(rgba, backdrop) {
  const out = new Uint8Array(rgba.length);
  for (let i = 0; i < rgba.length; i += 4) {
    const a = rgba[i + 3];
    for (let c = 0; c < 3; c++) out[i + c] = Math.floor((rgba[i + c] * a + backdrop[c] * (255 - a) + 127) / 255);
    out[i + 3] = 255;
  }
  return out;
}

// The first differing pixel of two RGBA pictures of width w, or null.
export function firstDifference(a, b, w) {
  if (a.length !== b.length) return `lengths ${a.length} and ${b.length}`;
  for (let i = 0; i < a.length; i++) {
    if (a[i] !== b[i]) {
      const px = i >> 2;
      return `pixel (${px % w}, ${Math.floor(px / w)}) channel ${i & 3}: ${a[i]} against ${b[i]}`;
    }
  }
  return null;
}
