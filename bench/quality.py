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

    bench/get_quality_pictures.sh DIR
    /usr/bin/python3 bench/quality.py --vexa build/release/vexa --pictures DIR/nine \
        --pictures DIR/own --sizes 2,4,16,64 --set= --set=-q

For every vexa set after the first, and every folder, it says which of the quality palette's
targets are met: PSNR and blurred PSNR at least pngquant's, mean dE at most pngquant's, time
at most a fifth of pngquant's and at most three times the first set's.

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


def mean_table(names, sizes, totals, folder):
    rows = {}
    print(f"\n{folder}: mean over the pictures (PSNR / mean dE76 / blurred PSNR / time):")
    print("| colours | " + " | ".join(names) + " |")
    print("|---" * (len(names) + 1) + "|")
    for colours in sizes:
        cells = []
        for name in names:
            m = np.array(totals[(folder, colours, name)]).mean(axis=0)
            rows[(colours, name)] = m
            cells.append(f"{m[0]:.2f} / {m[1]:.2f} / {m[2]:.2f} / {m[3]:.3f} s")
        print(f"| {colours} | " + " | ".join(cells) + " |")
    return rows


def targets(names, sizes, rows):
    """Each vexa set against pngquant and the first set (taken as vexa's default run)."""
    if "pngquant" not in names:
        return
    sets = [n for n in names if n.startswith("vexa")]
    for name in sets:
        print(f"  {name} against pngquant:")
        for colours in sizes:
            v = rows[(colours, name)]
            q = rows[(colours, "pngquant")]
            d = rows[(colours, sets[0])]
            checks = [("PSNR", v[0] >= q[0]), ("dE", v[1] <= q[1]), ("blurred", v[2] >= q[2]),
                      ("time/5", v[3] * 5 <= q[3]), ("3x default", v[3] <= 3 * d[3])]
            print(f"    {colours:2d}: PSNR {v[0] - q[0]:+.2f}, dE {v[1] - q[1]:+.2f}, "
                  f"blurred {v[2] - q[2]:+.2f}, time 1/{q[3] / v[3]:.1f} of pngquant's, "
                  f"{v[3] / d[3]:.2f}x the first set; "
                  + ", ".join(f"{c} {'met' if ok else 'NOT met'}" for c, ok in checks))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--vexa", required=True)
    parser.add_argument("--pictures", required=True, action="append",
                        help="a folder of 24-bit BMP pictures (repeatable: a table for each)")
    parser.add_argument("--sizes", default="2,4,16,64")
    parser.add_argument("--set", action="append", dest="sets",
                        help="vexa's options for one column, as --set=-q (repeatable); the "
                             "first is the run the others' times are compared with")
    parser.add_argument("--peers", default="pngquant,Pillow,ImageMagick",
                        help="the peers to run, comma-separated (empty for none)")
    args = parser.parse_args()
    sets = args.sets if args.sets else [""]
    sizes = [int(s) for s in args.sizes.split(",")]
    tools = [(f"vexa {s}".strip(), s.split()) for s in sets]
    peers = []
    for peer in filter(None, args.peers.split(",")):
        if peer == "pngquant" and not shutil.which("pngquant"):
            print("pngquant is not installed: left out", file=sys.stderr)
        elif peer == "ImageMagick" and not os.path.exists(CONVERT):
            print(f"{CONVERT} is not installed: left out", file=sys.stderr)
        else:
            peers.append(peer)
    names = [t[0] for t in tools] + peers
    runners = {"pngquant": lambda picture, png, colours, work: run_pngquant(png, colours, work),
               "Pillow": lambda picture, png, colours, work: run_pillow(picture, colours, work),
               "ImageMagick": lambda picture, png, colours, work: run_magick(picture, colours,
                                                                             work)}
    for name, options in tools:
        runners[name] = (lambda options: lambda picture, png, colours, work: run_vexa(
            args.vexa, options, picture, colours, work))(options)
    totals = {}
    commands = {}
    with tempfile.TemporaryDirectory() as work:
        for folder in args.pictures:
            pictures = sorted(os.path.join(folder, n) for n in os.listdir(folder)
                              if n.lower().endswith(".bmp"))
            for picture in pictures:
                original = as_rgb(picture)
                png = os.path.join(work, "copy.png")
                Image.fromarray(original).save(png)
                for colours in sizes:
                    for name in names:
                        command, seconds, reduced = runners[name](picture, png, colours, work)
                        commands[name] = " ".join(command)
                        p, e, pb = scores(original, reduced)
                        for key in (folder, "all"):
                            totals.setdefault((key, colours, name), []).append(
                                (p, e, pb, seconds))
                        print(f"{os.path.basename(picture)} {colours} {name}: PSNR {p:.2f}, "
                              f"dE {e:.2f}, blurred {pb:.2f}, {seconds:.3f} s", flush=True)
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print(f"\nload average at the end: {load}")
    folders = args.pictures + (["all"] if len(args.pictures) > 1 else [])
    for folder in folders:
        targets(names, sizes, mean_table(names, sizes, totals, folder))
    print("\nCommands (the last picture's; the picture and output names vary):")
    for name in names:
        print(f"  {name}: {commands.get(name, '')}")


if __name__ == "__main__":
    main()
