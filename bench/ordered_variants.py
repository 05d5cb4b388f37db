#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Ordered dithering by an offset of each pixel before the nearest search, against vexa's mix of
the nearest entry and its best partner, on the same palettes.

The offset variant is worked here in numpy: the same 16 x 16 map (three orientations of it for
y, cr and cb), each component offset by the map times the palette's spacing (the mean weighted
distance from each entry to its nearest other) over the square root of its weight, then the
nearest entry in the weighted distance. Each result gets bench/quality.py's PSNR / mean dE76 /
blurred PSNR, means over the pictures of a folder of 24-bit BMPs:

    /usr/bin/python3 bench/ordered_variants.py build/release/vexa DIR
"""
import sys, os, subprocess, importlib.util, tempfile
import numpy as np
from PIL import Image
spec = importlib.util.spec_from_file_location(
    "q", os.path.join(os.path.dirname(os.path.abspath(__file__)), "quality.py"))
q = importlib.util.module_from_spec(spec); spec.loader.exec_module(q)
vexa, folder = sys.argv[1], sys.argv[2]
W = np.array([6.0, 4.0, 4.0])
def bayer(n=16):
    m = np.zeros((n, n), int)
    for y in range(n):
        for x in range(n):
            v = 0; bit = 1
            while bit < n:
                bx, by = (x & bit) != 0, (y & bit) != 0
                v = v * 4 + ((1 if bx else 3) if by else (2 if bx else 0)); bit *= 2
            m[y, x] = v
    return m
M = (bayer() + 0.5) / 256 - 0.5
def ycc(rgb):
    r, g, b = [rgb[..., i].astype(np.int64) for i in range(3)]
    return np.stack([3*r + 6*g + b, 5*(r - g), np.trunc(5*(2*b - r - g) / 2)], -1).astype(np.float64)
def nearest(yc, pal):
    d = ((yc[..., None, :] - pal[None, None]) ** 2 * W).sum(-1)
    return d.argmin(-1)
rows = {}
work = tempfile.mkdtemp()
for name in sorted(os.listdir(folder)):
    if not name.endswith(".bmp"): continue
    orig = q.as_rgb(os.path.join(folder, name))
    h, w = orig.shape[:2]
    yc = ycc(orig)
    for colours in (4, 16):
        out = os.path.join(work, "o.bmp")
        subprocess.run([vexa, "-nomes", "-psiz", str(colours), "-dither", "ordered", os.path.join(folder, name), out], check=True)
        with Image.open(out) as im:
            palrgb = np.array(im.getpalette()[:3 * colours], np.uint8).reshape(-1, 3)
            mine = np.asarray(im.convert("RGB"))
        subprocess.run([vexa, "-nomes", "-psiz", str(colours), os.path.join(folder, name), out], check=True)
        fs = q.as_rgb(out)
        pal = ycc(palrgb[None])[0]
        # the palette's spacing: mean weighted distance from each entry to its nearest other
        dd = np.sqrt(((pal[:, None] - pal[None]) ** 2 * W).sum(-1)); np.fill_diagonal(dd, np.inf)
        spacing = dd.min(1).mean()
        tile = np.tile(M, (h // 16 + 1, w // 16 + 1))[:h, :w]
        tile2 = np.tile(np.rot90(M), (h // 16 + 1, w // 16 + 1))[:h, :w]
        tile3 = np.tile(M.T[::-1], (h // 16 + 1, w // 16 + 1))[:h, :w]
        results = {"fs": fs, "mix (vexa ordered)": mine}
        for label, scale in (("offset, spacing x 1", 1.0), ("offset, spacing x 0.5", 0.5)):
            off = np.stack([tile / np.sqrt(W[0]), tile2 / np.sqrt(W[1]), tile3 / np.sqrt(W[2])], -1) * spacing * scale
            idx = np.concatenate([nearest(yc[i:i+64] + off[i:i+64], pal) for i in range(0, h, 64)])
            results[label] = palrgb[idx]
        for label, img in results.items():
            rows.setdefault((colours, label), []).append(q.scores(orig, img))
        print(name, colours, flush=True)
print("| colours | " + " | ".join(l for (c, l) in rows if c == 4) + " |")
for c in (4, 16):
    cells = [f"{np.mean([r[0] for r in v]):.2f} / {np.mean([r[1] for r in v]):.2f} / {np.mean([r[2] for r in v]):.2f}" for (cc, l), v in rows.items() if cc == c]
    print(f"| {c} | " + " | ".join(cells) + " |")
print(open("/proc/loadavg").read().split()[:3])
