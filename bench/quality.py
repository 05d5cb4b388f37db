#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""How close the reduced pictures come to the originals, for vexa and its peers.

For every 24-bit picture of a folder and every palette size, vexa runs with each option set
given, and the peers that are installed run at their Floyd-Steinberg defaults: pngquant
(--floyd=1, on a PNG copy), Pillow (FASTOCTREE, then quantize(palette=..., dither=FLOYDSTEINBERG))
and ImageMagick (/usr/bin/convert -dither FloydSteinberg -colors N), all timed in the same run.
Each result gets:
  - PSNR over the 8-bit RGB values;
  - mean CIE76 delta E in CIELAB (D65);
  - the blurred PSNR: the PSNR after a sigma 1.0 Gaussian blur of both pictures in linear light
    (sRGB decoded, an exact sampled 9-tap kernel, mirrored edges, encoded back to 8 bits), a
    model of the picture seen from a normal distance.

    /usr/bin/python3 bench/quality.py --vexa build/release/vexa --pictures DIR \
        --sizes 2,4,16,64 --set= --set=-q

Needs numpy and Pillow (Debian's python3-numpy and python3-pil); a peer that is not installed
is left out and said so.
"""

import argparse
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image

CONVERT = "/usr/bin/convert"


def srgb_to_linear(v):
    v = v / 255.0
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)


def linear_to_srgb(v):
    v = np.clip(v, 0.0, 1.0)
    s = np.where(v <= 0.0031308, v * 12.92, 1.055 * v ** (1 / 2.4) - 0.055)
    return np.round(s * 255.0)


def lab(rgb):
    lin = srgb_to_linear(rgb.astype(np.float64))
    m = np.array([[0.4124564, 0.3575761, 0.1804375],
                  [0.2126729, 0.7151522, 0.0721750],
                  [0.0193339, 0.1191920, 0.9503041]])
    xyz = lin @ m.T / np.array([0.95047, 1.0, 1.08883])
    e = 216 / 24389
    k = 24389 / 27
    f = np.where(xyz > e, np.cbrt(xyz), (k * xyz + 16) / 116)
    return np.stack([116 * f[..., 1] - 16, 500 * (f[..., 0] - f[..., 1]),
                     200 * (f[..., 1] - f[..., 2])], axis=-1)


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 99.0 if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def blur(rgb):
    """sigma 1.0 Gaussian in linear light: 9 sampled taps, normalised; edges mirrored."""
    taps = np.exp(-np.arange(-4, 5) ** 2 / 2.0)
    taps /= taps.sum()
    lin = srgb_to_linear(rgb.astype(np.float64))
    for axis in (0, 1):
        pad = [(0, 0)] * 3
        pad[axis] = (4, 4)
        padded = np.pad(lin, pad, mode="symmetric")
        n = lin.shape[axis]
        lin = sum(t * np.take(padded, range(i, i + n), axis=axis) for i, t in enumerate(taps))
    return linear_to_srgb(lin)


def scores(original, reduced):
    return (psnr(original, reduced),
            float(np.mean(np.linalg.norm(lab(original) - lab(reduced), axis=-1))),
            psnr(blur(original), blur(reduced)))


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def as_rgb(path):
    with Image.open(path) as image:
        return np.asarray(image.convert("RGB"))


def run_vexa(vexa, options, picture, colours, work):
    out = os.path.join(work, "vexa.bmp")
    command = [vexa, "-nomes", "-psiz", str(colours)] + options + [picture, out]
    return command, timed(command), as_rgb(out)


def run_pngquant(png, colours, work):
    out = os.path.join(work, "pngquant.png")
    command = ["pngquant", "--floyd=1", "--force", "--output", out, str(colours), png]
    return command, timed(command), as_rgb(out)


def run_pillow(picture, colours, _work):
    with Image.open(picture) as image:
        rgb = image.convert("RGB")
    start = time.perf_counter()
    palette = rgb.quantize(colours, method=Image.Quantize.FASTOCTREE)
    reduced = rgb.quantize(palette=palette, dither=Image.Dither.FLOYDSTEINBERG)
    seconds = time.perf_counter() - start
    command = ["Pillow", f"quantize({colours}, FASTOCTREE)",
               "quantize(palette=..., dither=FLOYDSTEINBERG)"]
    return command, seconds, np.asarray(reduced.convert("RGB"))


def run_magick(picture, colours, work):
    out = os.path.join(work, "magick.png")
    command = [CONVERT, picture, "-dither", "FloydSteinberg", "-colors", str(colours), out]
    return command, timed(command), as_rgb(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--vexa", required=True)
    parser.add_argument("--pictures", required=True, help="a folder of 24-bit BMP pictures")
    parser.add_argument("--sizes", default="2,4,16,64")
    parser.add_argument("--set", action="append", dest="sets",
                        help="vexa's options for one column, as --set=-q (repeatable)")
    parser.add_argument("--no-peers", action="store_true")
    args = parser.parse_args()
    sets = args.sets if args.sets else [""]
    sizes = [int(s) for s in args.sizes.split(",")]
    pictures = sorted(os.path.join(args.pictures, n) for n in os.listdir(args.pictures)
                      if n.lower().endswith(".bmp"))
    tools = [(f"vexa {s}".strip(), s.split()) for s in sets]
    peers = []
    if not args.no_peers:
        if shutil.which("pngquant"):
            peers.append("pngquant")
        else:
            print("pngquant is not installed: left out", file=sys.stderr)
        peers.append("Pillow")
        if os.path.exists(CONVERT):
            peers.append("ImageMagick")
    names = [t[0] for t in tools] + peers
    totals = {}
    commands = {}
    with tempfile.TemporaryDirectory() as work:
        for picture in pictures:
            original = as_rgb(picture)
            png = os.path.join(work, "copy.png")
            Image.fromarray(original).save(png)
            for colours in sizes:
                for name in names:
                    if name.startswith("vexa"):
                        options = dict(tools)[name]
                        command, seconds, reduced = run_vexa(args.vexa, options, picture,
                                                             colours, work)
                    elif name == "pngquant":
                        command, seconds, reduced = run_pngquant(png, colours, work)
                    elif name == "Pillow":
                        command, seconds, reduced = run_pillow(picture, colours, work)
                    else:
                        command, seconds, reduced = run_magick(picture, colours, work)
                    commands[name] = " ".join(command)
                    p, e, pb = scores(original, reduced)
                    totals.setdefault((colours, name), []).append((p, e, pb, seconds))
                    print(f"{os.path.basename(picture)} {colours} {name}: PSNR {p:.2f}, "
                          f"dE {e:.2f}, blurred {pb:.2f}, {seconds:.3f} s", flush=True)
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print(f"\nmean over {len(pictures)} pictures (load average {load}):")
    print("| colours | " + " | ".join(names) + " |")
    print("|---" * (len(names) + 1) + "|")
    for colours in sizes:
        cells = []
        for name in names:
            r = np.array(totals[(colours, name)])
            m = r.mean(axis=0)
            cells.append(f"{m[0]:.2f} / {m[1]:.2f} / {m[2]:.2f} / {m[3]:.3f} s")
        print(f"| {colours} | " + " | ".join(cells) + " |")
    print("\n(PSNR / mean dE76 / blurred PSNR / time) Commands:")
    for name in names:
        print(f"  {name}: {commands.get(name, '')}")


if __name__ == "__main__":
    main()
