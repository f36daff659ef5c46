// The pixels of a decoded picture as its file holds them. A 2D canvas
// keeps colour premultiplied by alpha, so a half-transparent pixel comes
// back a few levels (or, nearly transparent, many levels) off; a WebGL
// texture made with premultiplying and colour conversion off keeps the
// file's straight bytes. The picture goes through in tiles, so that any
// size the page takes fits the texture limit.
const TILE = 2048;

let gl = null;

function context() {
  if (gl) return gl;
  const canvas = new OffscreenCanvas(1, 1);
  gl = canvas.getContext('webgl2', { premultipliedAlpha: false, antialias: false, depth: false, stencil: false,
                                     preserveDrawingBuffer: false });
  if (!gl) return null;
  const texture = gl.createTexture();
  gl.bindTexture(gl.TEXTURE_2D, texture);
  for (const p of [gl.TEXTURE_MIN_FILTER, gl.TEXTURE_MAG_FILTER]) gl.texParameteri(gl.TEXTURE_2D, p, gl.NEAREST);
  gl.bindFramebuffer(gl.FRAMEBUFFER, gl.createFramebuffer());
  gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
  gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL, gl.NONE);
  gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
  return gl;
}

// The straight RGBA bytes of the bitmap through WebGL, or null where the
// browser has no WebGL 2.
export function straightPixels(bitmap) {
  const g = context();
  if (!g) return null;
  const { width, height } = bitmap;
  const data = new Uint8ClampedArray(width * height * 4);
  g.pixelStorei(g.PACK_ROW_LENGTH, width);
  for (let y = 0; y < height; y += TILE) {
    for (let x = 0; x < width; x += TILE) {
      const w = Math.min(TILE, width - x), h = Math.min(TILE, height - y);
      g.pixelStorei(g.UNPACK_SKIP_PIXELS, x);
      g.pixelStorei(g.UNPACK_SKIP_ROWS, y);
      g.texImage2D(g.TEXTURE_2D, 0, g.RGBA8, w, h, 0, g.RGBA, g.UNSIGNED_BYTE, bitmap);
      g.framebufferTexture2D(g.FRAMEBUFFER, g.COLOR_ATTACHMENT0, g.TEXTURE_2D, g.getParameter(g.TEXTURE_BINDING_2D), 0);
      g.readPixels(0, 0, w, h, g.RGBA, g.UNSIGNED_BYTE, data, (y * width + x) * 4);
    }
  }
  g.pixelStorei(g.UNPACK_SKIP_PIXELS, 0);
  g.pixelStorei(g.UNPACK_SKIP_ROWS, 0);
  g.pixelStorei(g.PACK_ROW_LENGTH, 0);
  if (g.getError() !== g.NO_ERROR) return null;
  return { data, width, height };
}

// The bitmap's pixels through a 2D canvas: exact where alpha is 0 or 255.
export function canvasPixels(bitmap, width = bitmap.width, height = bitmap.height) {
  const canvas = new OffscreenCanvas(width, height);
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(bitmap, 0, 0, width, height);
  return ctx.getImageData(0, 0, width, height, { colorSpace: 'srgb' });
}

// Whether straightPixels gives back a file's half-transparent colours in
// this browser: a small PNG of known bytes is decoded and compared.
export async function straightHonoured(encodePng) {
  const known = new Uint8Array([200, 100, 50, 64, 10, 250, 90, 3, 255, 255, 255, 1, 7, 8, 9, 255]);
  try {
    const blob = await encodePng(known, 2, 2);
    const bitmap = await createImageBitmap(blob, { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
    const got = straightPixels(bitmap);
    bitmap.close();
    return !!got && got.data.every((v, i) => v === known[i]);
  } catch {
    return false;
  }
}
