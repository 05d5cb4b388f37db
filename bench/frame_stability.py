#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""How much of a still background changes when a small object moves, for each dither kind.

For every 24-bit picture of a folder (or a made-up one without --pictures), two frames are made:
the picture with a small square of one colour at one place, and the same with the square moved
a few pixels. The first frame's palette is saved (-savepal) and both frames are reduced with it
pinned (-pal @file), so that only the conversion differs between them. For each -dither kind
the script counts the pixels whose index differs between the two frames outside a margin around
both places of the square, and how many of the rows that the square never comes near hold
such a pixel.

    /usr/bin/python3 bench/frame_stability.py --vexa build/release/vexa --pictures DIR \
        --colours 16 --margin 8

Needs numpy and Pillow (Debian's python3-numpy and python3-pil).
"""

import argparse
import os
import subprocess
import tempfile

import numpy as np
from PIL import Image

KINDS = ("fs", "serpentine", "ordered", "none")


def made_up(width=480, height=360):
    """Gradients and a little noise, so that every kind has work to do."""
    rng = np.random.default_rng(5)
    y, x = np.mgrid[0:height, 0:width]
    rgb = np.stack([x * 255 // (width - 1), y * 255 // (height - 1), (x + 2 * y) % 256], axis=-1)
    rgb = rgb + rng.integers(-12, 13, rgb.shape)
    return np.clip(rgb, 0, 255).astype(np.uint8)


def with_square(picture, left, top, size, colour):
    frame = picture.copy()
    frame[top:top + size, left:left + size] = colour
    return frame


def indices(path):
    with Image.open(path) as image:
        return np.asarray(image.convert("P") if image.mode != "P" else image).copy()


def run(vexa, options, source, out):
    subprocess.run([vexa, "-nomes", *options, source, out], check=True)


def measure(vexa, picture, colours, size, step, margin, work):
    height, width = picture.shape[:2]
    left, top = width // 3, height // 3
    colour = (230, 40, 40)
    first = with_square(picture, left, top, size, colour)
    second = with_square(picture, left + step[0], top + step[1], size, colour)
    paths = []
    for n, frame in enumerate((first, second)):
        path = os.path.join(work, f"frame{n}.bmp")
        Image.fromarray(frame).save(path, "BMP")
        paths.append(path)
    palette = os.path.join(work, "frames.gpl")
    run(vexa, ["-psiz", str(colours), "-savepal", palette], paths[0], os.path.join(work, "p.bmp"))
    # Outside: farther than margin from both places of the square.
    near = np.zeros((height, width), bool)
    for dx, dy in ((0, 0), step):
        near[max(top + dy - margin, 0):top + dy + size + margin,
             max(left + dx - margin, 0):left + dx + size + margin] = True
    outside = ~near
    # The rows the square never comes near; the diffusion carries a change along its rows and
    # into every row converted after it.
    band = np.zeros(height, bool)
    band[max(top + min(0, step[1]) - margin, 0):top + max(0, step[1]) + size + margin] = True
    results = {}
    for kind in KINDS:
        outs = []
        for n, path in enumerate(paths):
            out = os.path.join(work, f"{kind}{n}.bmp")
            run(vexa, ["-psiz", str(colours), "-pal", "@" + palette, "-dither", kind], path, out)
            outs.append(indices(out))
        changed = (outs[0] != outs[1]) & outside
        rows = int(changed[~band].any(axis=1).sum())
        results[kind] = (int(changed.sum()), int(outside.sum()), rows, int((~band).sum()))
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--vexa", required=True)
    parser.add_argument("--pictures", help="a folder of 24-bit BMP pictures (else a made-up one)")
    parser.add_argument("--colours", type=int, default=16)
    parser.add_argument("--size", type=int, default=12, help="the square's side, in pixels")
    parser.add_argument("--step", default="5,3", help="how far the square moves: dx,dy")
    parser.add_argument("--margin", type=int, default=8)
    args = parser.parse_args()
    step = tuple(int(v) for v in args.step.split(","))
    if args.pictures:
        names = sorted(n for n in os.listdir(args.pictures) if n.lower().endswith(".bmp"))
        pictures = [(n, os.path.join(args.pictures, n)) for n in names]
    else:
        pictures = [("made-up 480 x 360", None)]
    totals = {kind: [0, 0, 0, 0] for kind in KINDS}
    print(f"{args.colours} colours, a {args.size}-pixel square moved by {step}, margin "
          f"{args.margin}: pixels changed outside the margin (of all outside), rows away from "
          "the square with a change (of all such rows)")
    with tempfile.TemporaryDirectory() as work:
        for name, path in pictures:
            if path is None:
                picture = made_up()
            else:
                with Image.open(path) as image:
                    picture = np.asarray(image.convert("RGB")).copy()
            results = measure(args.vexa, picture, args.colours, args.size, step, args.margin,
                              work)
            cells = []
            for kind in KINDS:
                changed, outside, rows, below = results[kind]
                for k, v in enumerate(results[kind]):
                    totals[kind][k] += v
                cells.append(f"{kind} {changed}/{outside} ({rows}/{below} rows)")
            print(f"{name}: " + ", ".join(cells), flush=True)
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print(f"\n{len(pictures)} pictures (load average {load}):")
    print("| dither | pixels changed outside the margin | share | rows away with a change |")
    print("|---|---|---|---|")
    for kind in KINDS:
        changed, outside, rows, away = totals[kind]
        print(f"| {kind} | {changed} of {outside} | {100.0 * changed / max(outside, 1):.2f} % | "
              f"{rows} of {away} |")


if __name__ == "__main__":
    main()
