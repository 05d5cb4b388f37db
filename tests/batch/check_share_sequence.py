#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""-share on a sequence of frames of one width, as an animation or a camera pan gives them.

For each option set, the frames go through `vexa OPTIONS -share -o DIR FRAME...`, and the
picture that stacks them (made here with Pillow) through the single run `vexa OPTIONS STACKED
OUT`. Then:
  - every frame's palette is the stacked picture's, byte for byte;
  - every frame's indices, as Pillow decodes them, name entries of that palette, and the
    colours Pillow shows are the palette's colours;
  - where the options pin no slot, every frame is byte for byte the single run of that frame
    with every slot pinned to the shared palette (-pal 0:RRGGBB,...): its indices are those of
    that palette and no other;
  - at least one frame's own single run has another palette, so the sharing is seen at work.

Without --sequence the frames are a window panning across a photograph-like picture made here
(smooth fields of colour under fine noise). --sequence FILE takes the frames of a multi-frame
file (an animated GIF, say), or pans across a still picture. --keep DIR leaves the frames, the
outputs and a contact sheet of the first option set (sheet.png: frames above, outputs below)
there.

Usage: check_share_sequence.py VEXA [--sequence FILE] [--keep DIR]
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

from PIL import Image, ImageFilter

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what)
    return condition


def photo_like(width, height, seed):
    """Smooth fields of colour under fine noise, from a fixed generator."""
    state = seed * 2654435761 + 1
    coarse = Image.new("RGB", (width // 16 + 2, height // 16 + 2))
    pixels = []
    for _ in range(coarse.width * coarse.height):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        pixels.append(((state >> 8) & 0xFF, (state >> 16) & 0xFF, (state >> 4) & 0xFF))
    coarse.putdata(pixels)
    smooth = coarse.resize((width, height), Image.BICUBIC).filter(ImageFilter.GaussianBlur(6))
    noise = bytearray()
    for _ in range(width * height):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        noise.append(112 + ((state >> 16) & 0x1F))
    grain = Image.frombytes("L", (width, height), bytes(noise)).convert("RGB")
    return Image.blend(smooth, grain, 0.12)


def pan(picture, count, width, height):
    """count windows of width x height, moving evenly from the top left to the bottom right."""
    frames = []
    for k in range(count):
        x = (picture.width - width) * k // max(1, count - 1)
        y = (picture.height - height) * k // max(1, count - 1)
        frames.append(picture.crop((x, y, x + width, y + height)))
    return frames


def frames_of(path):
    picture = Image.open(path)
    count = getattr(picture, "n_frames", 1)
    if count > 1:
        frames = []
        for k in range(count):
            picture.seek(k)
            frames.append(picture.convert("RGB"))
        return frames
    picture = picture.convert("RGB")
    width, height = picture.width * 3 // 5, picture.height * 3 // 5
    return pan(picture, 12, width, height)


def bmp_palette(path):
    """The palette bytes of an indexed BMP, read from its own header."""
    with open(path, "rb") as f:
        data = f.read()
    pixel_offset = struct.unpack_from("<I", data, 10)[0]
    header_size = struct.unpack_from("<I", data, 14)[0]
    return data[14 + header_size:pixel_offset]


def run(argv, cwd):
    return subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True)


def check_options(vexa, work, names, options):
    label = " ".join(options) or "(defaults)"
    out = os.path.join(work, "out")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    r = run([vexa] + options + ["-nomes", "-share", "-o", "out"] + names, work)
    if not check(r.returncode == 0, "%s: the batch failed: %r" % (label, r.stderr)):
        return
    r = run([vexa] + options + ["-nomes", "stacked.bmp", "stacked_out.bmp"], work)
    if not check(r.returncode == 0, "%s: the stacked run failed: %r" % (label, r.stderr)):
        return
    shared = bmp_palette(os.path.join(work, "stacked_out.bmp"))
    entries = len(shared) // 4
    colours = {(shared[4 * i + 2], shared[4 * i + 1], shared[4 * i]) for i in range(entries)}
    pins = ",".join("%d:%02X%02X%02X" % (i, shared[4 * i + 2], shared[4 * i + 1], shared[4 * i])
                    for i in range(entries))
    pinned = not any(option == "-pal" for option in options)
    own_differs = False
    for name in names:
        output = os.path.join(out, name)
        check(bmp_palette(output) == shared,
              "%s: %s has a palette other than the stacked picture's" % (label, name))
        decoded = Image.open(output)
        indices = set(decoded.getdata())
        check(decoded.mode == "P" and max(indices) < entries,
              "%s: %s has indices beyond the palette's %d entries" % (label, name, entries))
        shown = set(decoded.convert("RGB").getdata())
        check(shown <= colours, "%s: %s shows colours outside the palette" % (label, name))
        if pinned:
            replay = run([vexa] + options + ["-nomes", "-pal", pins, name, "replay.bmp"], work)
            if check(replay.returncode == 0,
                     "%s: %s: the pinned run failed: %r" % (label, name, replay.stderr)):
                with open(output, "rb") as a, open(os.path.join(work, "replay.bmp"), "rb") as b:
                    check(a.read() == b.read(), "%s: %s differs from its run with the shared "
                          "palette pinned" % (label, name))
        own = run([vexa] + options + ["-nomes", name, "own.bmp"], work)
        if own.returncode == 0 and bmp_palette(os.path.join(work, "own.bmp")) != shared:
            own_differs = True
    check(own_differs, "%s: every frame's own palette is the shared one: nothing was shown"
          % label)
    print("%s: %d frames, palette of %d entries shared, as the stacked picture's"
          % (label, len(names), entries))


def contact_sheet(work, names, path):
    frames = [Image.open(os.path.join(work, name)).convert("RGB") for name in names]
    outputs = [Image.open(os.path.join(work, "out", name)).convert("RGB") for name in names]
    width, height = frames[0].size
    scale = max(1, 96 // max(width, height))
    sheet = Image.new("RGB", (width * scale * len(frames), height * scale * 2), "white")
    for k, (frame, output) in enumerate(zip(frames, outputs)):
        size = (width * scale, height * scale)
        sheet.paste(frame.resize(size, Image.NEAREST), (k * size[0], 0))
        sheet.paste(output.resize(size, Image.NEAREST), (k * size[0], size[1]))
    sheet.save(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("vexa")
    parser.add_argument("--sequence", help="a multi-frame file, or a still picture to pan over")
    parser.add_argument("--keep", help="a folder to leave the frames and outputs in")
    opts = parser.parse_args()
    vexa = os.path.abspath(opts.vexa)
    work = os.path.abspath(opts.keep) if opts.keep else tempfile.mkdtemp(prefix="vexa-share-")
    os.makedirs(work, exist_ok=True)
    try:
        if opts.sequence:
            frames = frames_of(opts.sequence)
        else:
            frames = pan(photo_like(240, 180, 7), 10, 120, 90)
        names = []
        for k, frame in enumerate(frames):
            names.append("frame%02d.bmp" % k)
            frame.save(os.path.join(work, names[-1]))
        stacked = Image.new("RGB", (frames[0].width, sum(f.height for f in frames)))
        top = 0
        for frame in frames:
            stacked.paste(frame, (0, top))
            top += frame.height
        stacked.save(os.path.join(work, "stacked.bmp"))
        for k, options in enumerate(([], ["-psiz", "64", "-bit", "8"], ["-psiz", "6", "-f", "0"],
                                     ["-psiz", "12", "-l", "4", "-y", "3"],
                                     ["-psiz", "8", "-pal", "0:F00,x"])):
            check_options(vexa, work, names, options)
            if opts.keep and k == 0:
                contact_sheet(work, names, os.path.join(work, "sheet.png"))
    finally:
        if not opts.keep:
            shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
