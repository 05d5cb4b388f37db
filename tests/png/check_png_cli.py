#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Whole runs of vexa on PNG files, against the same runs on the BMP that Pillow (and
ImageMagick's BMP3:) writes from each PNG:

- a PNG input gives the same status, stdout and stderr, and the same output BMP byte for byte,
  as that BMP;
- a PNG output (a name ending in .png, in any case) holds the depth, the palette of pal_size
  entries and the indices of the BMP output, as Pillow reads them, and the run prints the same;
- a PNG whose alpha is 128 or more everywhere runs as the BMP of its colours; one with a
  pixel of alpha below 128 gives that pixel, and only such pixels, slot 0, which a PNG output's
  tRNS makes transparent; with -sysc it is refused for want of a slot; a 16-bit alpha counts
  by its high byte, on both sides of the threshold;
- a damaged PNG is refused with status 1 and its message (in each VEXA_MESSAGES table), and
  no output file is created (nor an existing one touched);
- a PNG can come through a pipe;
- the memory of a run does not grow with the picture's height.

Usage: check_png_cli.py <vexa> [--cases-script make_png_cases.py]
"""
import os
import struct
import subprocess
import sys
import tempfile

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
CONVERT = "/usr/bin/convert"

# The Shift-JIS bytes of the refusals (the texts are in src/cli/png_messages.hpp).
BAD_PNG = "PNG形式ファイルが壊れています。".encode("shift_jis")
# The refusal of a transparent picture without a slot for it (src/cli/alpha_messages.hpp).
NO_SLOT = ("透過色に使えるパレット番号が残っていません。-pal に x を加えて予約してください。\n"
           .encode("shift_jis"))
# The default limit of pixels, 2^32 (the text is in src/cli/limit_messages.hpp).
TOO_MANY_PIXELS = "画素数が上限の4294967296画素を超えています。".encode("shift_jis")
ENGLISH = {BAD_PNG: b"damaged PNG file.",
           TOO_MANY_PIXELS: b"the picture has more pixels than the limit of 4294967296."}
MESSAGES = {"bad_png": BAD_PNG, "too_many_pixels": TOO_MANY_PIXELS}

# Option sets: the default, each palette kind and depth, pinned and reserved slots.
OPTION_SETS = [
    [],
    ["-psiz", "64", "-bit", "8"],
    ["-psiz", "2", "-bit", "1"],
    ["-sysc"],
    ["-psiz", "5", "-pal", "0:FF0000,x", "-l", "3", "-s", "4"],
    ["-psiz", "16", "-y", "2", "-r", "8", "-b", "1", "-f", "0"],
]

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def run(vexa, args, cwd, messages=None):
    """Status, stdout and stderr of a run; the texts are Shift-JIS unless messages names
    another VEXA_MESSAGES table."""
    env = {k: v for k, v in os.environ.items() if k != "VEXA_MESSAGES"}
    if messages is not None:
        env["VEXA_MESSAGES"] = messages
    result = subprocess.run([vexa, *args], cwd=cwd, capture_output=True, timeout=600, env=env)
    return result.returncode, result.stdout, result.stderr


def pillow_rgb(png):
    """The PNG's pixels as an 8-bit RGB picture, as Pillow reads them (16-bit grey: the high
    byte, which Pillow keeps as a 16-bit value)."""
    im = Image.open(png)
    im.load()
    if im.mode.startswith("I"):
        depth = open(png, "rb").read()[24]
        values = [v >> 8 if depth == 16 else v for v in im.getdata()]
        grey = Image.new("L", im.size)
        grey.putdata(values)
        return grey.convert("RGB")
    return im.convert("RGB")


def bmp_palette_and_indices(path):
    data = open(path, "rb").read()
    bits, = struct.unpack("<H", data[28:30])
    used, = struct.unpack("<I", data[46:50])
    palette = [tuple(data[54 + 4 * i:54 + 4 * i + 3][::-1]) for i in range(used)]
    with Image.open(path) as im:
        im.load()
        indices = im.tobytes()
    return bits, palette, indices


def png_palette_and_indices(path):
    data = open(path, "rb").read()
    depth, colour = data[24], data[25]
    pos, entries = 8, None
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"PLTE":
            entries = [tuple(data[pos + 8 + 3 * i:pos + 11 + 3 * i]) for i in range(length // 3)]
        pos += 12 + length
    with Image.open(path) as im:
        im.load()
        mode, indices = im.mode, im.tobytes()
        pillow_palette = im.getpalette()
    return depth, colour, mode, entries, pillow_palette, indices


def same_as_bmp(vexa, work, cases):
    """A PNG input against the BMP Pillow (and ImageMagick) writes from it."""
    for name in cases:
        png = os.path.join(work, "in", name + ".png")
        bmp = os.path.join(work, "bmp", name + ".png")  # the same name: messages may show it
        pillow_rgb(png).save(bmp, format="BMP")
        references = [("Pillow", bmp)]
        if name == "im_rgb8":
            magick = os.path.join(work, "mgk", name + ".png")
            subprocess.run([CONVERT, png, "BMP3:" + magick], check=True)
            references.append(("ImageMagick", magick))
        for options in OPTION_SETS:
            got = run(vexa, options + [png, "out-png.bmp"], work)
            for who, reference in references:
                want = run(vexa, options + [reference, "out-bmp.bmp"], work)
                what = "%s %s against %s's BMP" % (name, " ".join(options), who)
                check(got[0] == want[0] == 0, what + ": status %d, %d" % (got[0], want[0]))
                check(got[1] == want[1], what + ": stdout")
                check(got[2] == want[2], what + ": stderr")
                check(open(os.path.join(work, "out-png.bmp"), "rb").read() ==
                      open(os.path.join(work, "out-bmp.bmp"), "rb").read(), what + ": output")


def png_output(vexa, work, inputs):
    """A PNG output against the BMP output of the same run."""
    for source in inputs:
        for options in OPTION_SETS:
            for png_name in ("out.png", "OUT.PNG", "out.Png"):
                what = "%s %s -> %s" % (os.path.basename(source), " ".join(options), png_name)
                got = run(vexa, options + [source, png_name], work)
                want = run(vexa, options + [source, "out.bmp"], work)
                check(got == want, what + ": status, stdout and stderr as for out.bmp")
                bits, palette, indices = bmp_palette_and_indices(os.path.join(work, "out.bmp"))
                depth, colour, mode, entries, pillow_palette, png_indices = \
                    png_palette_and_indices(os.path.join(work, png_name))
                check(colour == 3 and mode == "P", what + ": an indexed PNG")
                check(depth == bits, what + ": depth %d, the BMP's %d" % (depth, bits))
                check(entries == palette, what + ": PLTE is the BMP's palette")
                check(pillow_palette[:3 * len(palette)] == [v for c in palette for v in c],
                      what + ": Pillow's palette")
                check(png_indices == indices, what + ": indices")
                os.remove(os.path.join(work, png_name))
    # Any other name gets a BMP.
    source = inputs[0]
    for name in ("out.png.bmp", "outpng", "out.pn"):
        status, _, _ = run(vexa, ["-nomes", source, name], work)
        check(status == 0 and open(os.path.join(work, name), "rb").read(2) == b"BM",
              name + ": a BMP")


def refusals(vexa, work, cases):
    for name, message in cases:
        png = os.path.join(work, "in", name + ".png")
        for output in ("refused.bmp", "refused.png"):
            target = os.path.join(work, output)
            if os.path.exists(target):
                os.remove(target)
            status, out, err = run(vexa, [png, output], work)
            what = "%s -> %s" % (name, output)
            check(status == 1, what + ": status %d" % status)
            check(err == png.encode() + b": " + message + b"\n", what + ": stderr %r" % err)
            check(not os.path.exists(target), what + ": no output created")
            # The other tables: the same text in UTF-8, and English.
            if output == "refused.png":
                utf8 = run(vexa, [png, output], work, "utf-8")
                check(utf8[0] == 1 and utf8[2] == err.decode("shift_jis").encode(),
                      what + ": VEXA_MESSAGES=utf-8 stderr %r" % utf8[2])
                english = run(vexa, [png, output], work, "en")
                check(english[0] == 1 and english[2] == png.encode() + b": " +
                      ENGLISH[message] + b"\n", what + ": VEXA_MESSAGES=en stderr %r" % english[2])
                check(not os.path.exists(target), what + ": no output created by the others")
            # An output that is there already stays as it was.
            with open(target, "wb") as f:
                f.write(b"keep")
            status, _, _ = run(vexa, [png, output], work)
            check(status == 1 and open(target, "rb").read() == b"keep",
                  what + ": an existing output untouched")
            os.remove(target)


def alpha_of(work, name):
    return open(os.path.join(work, "in", name + ".alpha"), "rb").read()


def transparent_runs(vexa, work, cases):
    """Pictures with a pixel of alpha below 128: slot 0 for those pixels alone, in a PNG whose
    tRNS clears that slot only; with -sysc no slot is left."""
    for name in cases:
        png = os.path.join(work, "in", name + ".png")
        hidden = [a < 128 for a in alpha_of(work, name)]
        status, out, err = run(vexa, ["-psiz", "8", png, "clear.png"], work)
        check(status == 0 and err == b"", "%s: status %d, %r" % (name, status, err))
        with Image.open(os.path.join(work, "clear.png")) as im:
            im.load()
            indices = im.tobytes()
            check(im.mode == "P" and im.info.get("transparency") == 0,
                  "%s: mode %s, transparency %r" % (name, im.mode, im.info.get("transparency")))
        trns = png_chunk(os.path.join(work, "clear.png"), b"tRNS")
        check(trns == b"\0", "%s: tRNS %r" % (name, trns))
        check(all((i == 0) == h for i, h in zip(indices, hidden)),
              "%s: slot 0 for the transparent pixels only" % name)
        # A BMP holds the same indices, and black in the slot.
        status, bmp_out, _ = run(vexa, ["-psiz", "8", png, "clear.bmp"], work)
        bits, palette, bmp_indices = bmp_palette_and_indices(os.path.join(work, "clear.bmp"))
        check(status == 0 and bmp_out == out and bmp_indices == indices and palette[0] == (0, 0, 0),
              "%s: the BMP output's indices and palette" % name)
        target = os.path.join(work, "sysc.bmp")
        for messages, text in ((None, NO_SLOT), ("utf-8", NO_SLOT.decode("shift_jis").encode()),
                               ("en", b"No palette slot is left for the transparent pixels: "
                                      b"reserve one with x in -pal.\n")):
            status, out, err = run(vexa, ["-sysc", png, "sysc.bmp"], work, messages)
            check(status == 1 and err == text and not os.path.exists(target),
                  "%s -sysc (%s): status %d, %r" % (name, messages, status, err))


def deep_alpha(vexa, work):
    """A 16-bit alpha counts by its high byte: 0x7FFF is below 128 and 0x8000 is not, 0xC7FF
    below -alpha 200 and 0xC800 not. The file is written here, and Pillow's reading of its
    alpha (the high byte) says which pixels must take the slot."""
    import zlib
    alphas = [0x7FFF, 0x8000, 0x80FF, 0x7F00, 0xFFFF, 0x0000, 0xC7FF, 0xC800, 0x00FF, 0xFF00]
    rows = []
    for y in range(3):
        row = b"\0"
        for x, a in enumerate(alphas):
            row += struct.pack(">4H", x * 6000, y * 20000, 65535 - x * 5000, a)
        rows.append(row)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    png = os.path.join(work, "deep_alpha.png")
    with open(png, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" +
                chunk(b"IHDR", struct.pack(">IIBBBBB", len(alphas), 3, 16, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b""))
    with Image.open(png) as im:
        im.load()
        read_alpha = list(im.getchannel("A").getdata())
    check(read_alpha == [a >> 8 for a in alphas] * 3, "Pillow's 16-bit alpha: %r" % read_alpha)
    for threshold in (128, 200):
        args = ["-nomes", "-psiz", "4"] + (["-alpha", str(threshold)] if threshold != 128 else [])
        status, _, err = run(vexa, args + [png, "deep_out.png"], work)
        check(status == 0, "16-bit alpha, threshold %d: status %d %r" % (threshold, status, err))
        if status != 0:
            continue
        with Image.open(os.path.join(work, "deep_out.png")) as out:
            out.load()
            indices = out.tobytes()
            check(out.info.get("transparency") == 0, "16-bit alpha: transparency %r"
                  % out.info.get("transparency"))
        check([i == 0 for i in indices] == [a < threshold for a in read_alpha],
              "16-bit alpha, threshold %d: slot 0 at %r" % (threshold, list(indices)))


def png_chunk(path, kind):
    data = open(path, "rb").read()
    pos = 8
    while pos + 8 <= len(data):
        length, found = struct.unpack(">I4s", data[pos:pos + 8])
        if found == kind:
            return data[pos + 8:pos + 8 + length]
        pos += 12 + length
    return None


def piped_input(vexa, work, png):
    """A PNG read from a pipe: decoded in one pass, so it needs no seeking."""
    data = open(png, "rb").read()
    piped = subprocess.run([vexa, "/dev/stdin", "piped.png"], cwd=work, input=data,
                           capture_output=True, timeout=600)
    direct = run(vexa, [png, "direct.png"], work)
    check(piped.returncode == 0 and direct[0] == 0, "piped PNG: status %d" % piped.returncode)
    check(piped.stdout == direct[1], "piped PNG: stdout")
    check(open(os.path.join(work, "piped.png"), "rb").read() ==
          open(os.path.join(work, "direct.png"), "rb").read(), "piped PNG: output")


def memory_by_height(vexa, work):
    """The largest resident size of a run on a tall PNG, and on one four times as tall: the
    difference must be far below the picture's size."""
    width = 64
    sizes = []
    for height in (20000, 80000):
        tall = os.path.join(work, "tall-%d.png" % height)
        Image.merge("RGB", (Image.linear_gradient("L").resize((width, height)),
                            Image.effect_noise((width, height), 60),
                            Image.radial_gradient("L").resize((width, height)))).save(tall)
        # Measured by a small interpreter of its own: a child forked from this one, which holds
        # the pictures, would count this one's pages until it runs vexa.
        measure = ("import resource, subprocess, sys; r = subprocess.run(sys.argv[1:]); "
                   "print(r.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
        # On one thread both: helpers, taken or not as the machine's load has it, add their own
        # buffers (several MB under the sanitizers), which is not what grows with the height.
        env = dict(os.environ, VEXA_THREADS="1")
        result = subprocess.run([sys.executable, "-I", "-S", "-c", measure, vexa, "-nomes", "-psiz",
                                 "16", tall, "tall.png"], cwd=work, capture_output=True,
                                text=True, check=True, env=env)
        status, kib = result.stdout.split()
        check(status == "0", "tall picture %d: status %s" % (height, status))
        sizes.append(int(kib))
    growth = sizes[1] - sizes[0]
    picture_kib = width * 80000 * 3 // 1024
    print("memory: %d KiB at 20000 rows, %d KiB at 80000 (the picture: %d KiB)"
          % (sizes[0], sizes[1], picture_kib))
    check(growth < picture_kib // 4, "memory grows by %d KiB with the height" % growth)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    vexa = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as work:
        for sub in ("in", "bmp", "mgk"):
            os.makedirs(os.path.join(work, sub))
        subprocess.run([sys.executable, os.path.join(HERE, "make_png_cases.py"),
                        os.path.join(work, "in")], check=True)
        listed = [line.split("\t") for line in open(os.path.join(work, "in", "cases.tsv"))]
        taken = [name for name, outcome, _ in listed if outcome in ("ok", "transparent")]
        # Judged by the rule alone, without Pillow's alpha (see make_png_cases.py).
        taken = [name for name in taken if os.path.exists(os.path.join(work, "in", name + ".rgb"))]
        hidden = [name for name in taken if min(alpha_of(work, name)) < 128]
        same_as_bmp(vexa, work, [name for name in taken if name not in hidden])
        transparent_runs(vexa, work, hidden)
        check(len(hidden) >= 7, "transparent cases: %d" % len(hidden))
        # The BMP input that runs top down, and two PNG inputs.
        top_down = os.path.join(work, "top_down.bmp")
        subprocess.run([CONVERT, os.path.join(work, "in", "pillow_rgb8.png"),
                        "BMP3:" + top_down], check=True)
        data = bytearray(open(top_down, "rb").read())
        height, = struct.unpack("<i", data[22:26])
        offset, = struct.unpack("<I", data[10:14])
        row = (len(data) - offset) // height
        pixels = data[offset:]
        data[22:26] = struct.pack("<i", -height)
        data[offset:] = b"".join(pixels[(height - 1 - y) * row:(height - y) * row]
                                 for y in range(height))
        open(top_down, "wb").write(data)
        png_output(vexa, work, [os.path.join(work, "in", "im_rgb16_interlaced.png"),
                                os.path.join(work, "in", "pillow_palette8_200.png"),
                                top_down])
        refusals(vexa, work, [(name, MESSAGES[outcome]) for name, outcome, _ in listed
                              if outcome not in ("ok", "transparent")])
        piped_input(vexa, work, os.path.join(work, "in", "im_rgb8_interlaced.png"))
        deep_alpha(vexa, work)
        memory_by_height(vexa, work)
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("PNG runs: all as the BMP runs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
