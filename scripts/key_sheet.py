#!/usr/bin/env python3
"""Makes docs/images/key-mask-sheet.png: a product photographed on white,
before, and after `koshadow make --mask key` laid on white and on a colour.
  scripts/key_sheet.py KOSHADOW [OUT.png]   (needs Pillow and NumPy)"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageDraw, ImageFilter

tool = sys.argv[1]
out = sys.argv[2] if len(sys.argv) > 2 else "docs/images/key-mask-sheet.png"
W, H, S = 360, 300, 4  # drawn at 4x, then reduced: soft, anti-aliased edges

# A teal mug with a handle and a highlight, on white with a little sensor noise.
big = Image.new("RGB", (W * S, H * S), (255, 255, 255))
d = ImageDraw.Draw(big)
d.rounded_rectangle((90 * S, 70 * S, 230 * S, 250 * S), radius=18 * S, fill=(20, 120, 130))
d.ellipse((215 * S, 110 * S, 300 * S, 210 * S), outline=(20, 120, 130), width=18 * S)
d.ellipse((90 * S, 55 * S, 230 * S, 90 * S), fill=(15, 90, 100))
d.rectangle((110 * S, 100 * S, 125 * S, 230 * S), fill=(120, 200, 205))
photo = big.resize((W, H), Image.LANCZOS).filter(ImageFilter.GaussianBlur(0.6))
noise = np.random.default_rng(7).normal(0, 1.2, (H, W, 3))
photo = Image.fromarray(np.clip(np.asarray(photo, float) + noise, 0, 255).astype(np.uint8))

with tempfile.TemporaryDirectory() as tmp:
    src = os.path.join(tmp, "mug.png")
    photo.save(src)
    cells = [photo]
    for bg in ("#FFFFFF", "#F3D9B1"):
        dst = os.path.join(tmp, "mug-%s.png" % bg[1:])
        subprocess.run([tool, "make", src, "--mask", "key", "--tolerance", "12", "-x", "14", "-y", "10",
                        "--softness", "12", "--opacity", "45", "--background", bg, "-q", "-o", dst], check=True)
        cells.append(Image.open(dst).convert("RGB"))

pad = 16
cw = max(c.width for c in cells)
ch = max(c.height for c in cells)
sheet = Image.new("RGB", (len(cells) * (cw + pad) + pad, ch + 2 * pad + 22), (236, 238, 241))
labels = ["photo on white", "--mask key on white", "--mask key on a colour"]
for i, c in enumerate(cells):
    x = pad + i * (cw + pad)
    sheet.paste(c, (x, pad))
    ImageDraw.Draw(sheet).text((x + 4, pad + ch + 4), labels[i], fill=(60, 64, 72))
sheet.save(out, optimize=True)
print("wrote", out)
