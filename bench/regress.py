#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Byte-for-byte regression check of vexa against a reference build.

    regress.py --ref REF_VEXA --new NEW_VEXA [--photo MAKE_PHOTO] [--quick] [--work DIR]

Generates a broad, deterministic set of inputs (random images of every depth, odd widths,
top-down and empty images, indices beyond the colour table, few-colour images, photo-like
pictures, malformed and truncated files), runs both binaries on each with many option sets,
and compares the exit status, standard output, standard error and the output file (or its
absence).  Both binaries see the same relative file names, since the messages carry them.
Exits 1 and lists the differing cases when any differ.
"""

import argparse
import concurrent.futures
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

# ---------------------------------------------------------------------------
# BMP files


def bmp_bytes(width, height, bits, pixels, palette=(), clr_used=None, pad_byte=0,
              compression=0, header_size=40, off_bits=None, cut=0):
    """pixels: one value per pixel in stored order (index, or 0xRRGGBB at 24 bits)."""
    rows = abs(height)
    row_bytes = (width * bits + 7) // 8
    stride = (row_bytes + 3) & ~3
    data = bytearray()
    for row in range(rows):
        line = bytearray(stride)
        for i in range(row_bytes, stride):
            line[i] = pad_byte
        for x in range(width):
            v = pixels[row * width + x]
            if bits == 24:
                line[3 * x:3 * x + 3] = bytes((v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF))
            elif bits == 8:
                line[x] = v
            elif bits == 4:
                line[x // 2] |= v << (4 if x % 2 == 0 else 0)
            else:
                line[x // 8] |= v << (7 - x % 8)
        data += line
    table = b"".join(bytes((b, g, r, 0)) for (r, g, b) in palette)
    if clr_used is None:
        clr_used = len(palette)
    if off_bits is None:
        off_bits = 54 + len(table)
    header = b"BM" + struct.pack("<IHHI", 54 + len(table) + len(data), 0, 0, off_bits)
    header += struct.pack("<IiiHHIIiiII", header_size, width, height, 1, bits, compression,
                          len(data), 2835, 2835, clr_used, 0)
    out = header + table + bytes(data)
    return out[:len(out) - cut] if cut else out


def random_palette(rnd, count):
    return [(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)) for _ in range(count)]


def random_pixels(rnd, kind, count, bits, width):
    if bits != 24:
        top = 1 << bits
        if kind == "few":
            chosen = [rnd.randrange(top) for _ in range(3)]
            return [rnd.choice(chosen) for _ in range(count)]
        return [rnd.randrange(top) for _ in range(count)]
    if kind == "uniform":
        return [rnd.randrange(1 << 24) for _ in range(count)]
    if kind == "few":
        colours = [rnd.randrange(1 << 24) for _ in range(rnd.randint(1, 70))]
        return [rnd.choice(colours) for _ in range(count)]
    if kind == "grey":
        return [v * 0x010101 for v in (rnd.randrange(256) for _ in range(count))]
    if kind == "edges":
        # Components on the 8- and 16-wide cell boundaries.
        comps = [0, 7, 8, 15, 16, 127, 128, 239, 240, 247, 248, 255]
        return [(rnd.choice(comps) << 16) | (rnd.choice(comps) << 8) | rnd.choice(comps)
                for _ in range(count)]
    if kind == "one":
        v = rnd.randrange(1 << 24)
        return [v] * count
    # A gradient with noise.
    out = []
    for i in range(count):
        x, y = i % width, i // width
        r = min(255, max(0, x * 9 + rnd.randint(-6, 6)))
        g = min(255, max(0, y * 13 + rnd.randint(-6, 6)))
        b = min(255, max(0, (x + y) * 5 + rnd.randint(-6, 6)))
        out.append((r << 16) | (g << 8) | b)
    return out


# ---------------------------------------------------------------------------
# Option sets

FIXED_OPTIONS = [
    [], ["-nomes"], ["-sysc"], ["-sysc", "-nomes"],
    ["-psiz", "2"], ["-psiz", "3"], ["-psiz", "4"], ["-psiz", "5"], ["-psiz", "8"],
    ["-psiz", "16"], ["-psiz", "17"], ["-psiz", "33"], ["-psiz", "64"],
    ["-bit", "1"], ["-bit", "4"], ["-bit", "8"], ["-bit", "8", "-psiz", "5"],
    ["-bit", "4", "-psiz", "2"],
    ["-y", "1", "-r", "8", "-b", "3"], ["-y", "8", "-r", "1", "-b", "1"],
    ["-psiz", "64", "-y", "8", "-r", "8", "-b", "8", "-s", "10"],
    ["-f", "0"], ["-f", "10"], ["-psiz", "64", "-f", "0"], ["-l", "1"], ["-l", "2"],
    ["-l", "20"], ["-psiz", "64", "-l", "3"],
    ["-s", "0"], ["-s", "5"], ["-s", "10"], ["-sysc", "-s", "10"], ["-sysc", "-s", "0"],
    ["-pal", "0:000000,1:FFFFFF"], ["-pal", "FF0000,00FF00,0:0000FF"],
    ["-psiz", "8", "-pal", "x,2:F00"], ["-psiz", "4", "-pal", "x"], ["-pal", "x,x,x"],
    ["-psiz", "4", "-pal", "3:FF0000"], ["-psiz", "4", "-pal", "FF0000,00FF00"],
    ["-psiz", "64", "-pal", "x,10:808080,63:FFFFFF,5:x"],
    ["-psiz", "16", "-pal", ",".join("%d:%02X%02X%02X" % (i, i * 16, 255 - i * 16, i * 7)
                                     for i in range(16))],
    ["-sysc", "-pal", "3:x"], ["-sysc", "-pal", "2:00FF00,x,x"],
    ["-psiz", "2", "-pal", "x"], ["-psiz", "4", "-pal", "5:FFF"], ["-pal", "zz"],
    ["-psiz", "65"], ["-q"], ["-y", "0"],
]


def random_options(rnd):
    opts = []
    if rnd.random() < 0.15:
        opts.append("-sysc")
    if rnd.random() < 0.6:
        opts += ["-psiz", str(rnd.randint(2, 64))]
    if rnd.random() < 0.3:
        opts += ["-bit", rnd.choice(["1", "4", "8"])]
    for name, low, high in (("-y", 1, 8), ("-r", 1, 8), ("-b", 1, 8), ("-f", 0, 10),
                            ("-l", 1, 20), ("-s", 0, 10)):
        if rnd.random() < 0.25:
            opts += [name, str(rnd.randint(low, high))]
    if rnd.random() < 0.25:
        entries = []
        for _ in range(rnd.randint(1, 4)):
            colour = rnd.choice(["x", "%06X" % rnd.randrange(1 << 24), "%03X" % rnd.randrange(4096)])
            if rnd.random() < 0.5:
                entries.append("%d:%s" % (rnd.randint(0, 7), colour))
            else:
                entries.append(colour)
        opts += ["-pal", ",".join(entries)]
    if rnd.random() < 0.3:
        opts.append("-nomes")
    return opts


# ---------------------------------------------------------------------------
# The case list: (name, input bytes or None, arguments with IN and OUT as placeholders)


def build_cases(quick, photo_tool, work):
    rnd = random.Random(20240611)
    cases = []

    def add(name, data, args):
        cases.append((name, data, args))

    # Tiny and small random images of every depth.
    widths = [1, 2, 3, 4, 5, 7, 8, 9, 13, 17, 31, 32, 33, 63]
    heights = [1, 2, 3, 5, 16, 17, -1, -4, -17, 0]
    kinds24 = ["uniform", "few", "grey", "edges", "one", "gradient"]
    image_count = 60 if quick else 420
    per_image = 2 if quick else 4
    for n in range(image_count):
        bits = (1, 4, 8, 24)[n % 4]
        width = rnd.choice(widths) if n % 5 else rnd.randint(1, 90)
        height = rnd.choice(heights) if n % 7 else rnd.randint(1, 60)
        kind = rnd.choice(kinds24) if bits == 24 else rnd.choice(["uniform", "few"])
        pixels = random_pixels(rnd, kind, width * abs(height), bits, width)
        palette = ()
        clr_used = None
        if bits != 24:
            size = rnd.choice([1 << bits, max(1, (1 << bits) - 3), 1, 2])
            palette = random_palette(rnd, size)
            if size == 1 << bits and rnd.random() < 0.3:
                clr_used = 0  # the default count
        data = bmp_bytes(width, height, bits, pixels, palette, clr_used,
                         pad_byte=rnd.choice([0, 0xAA, 0xFF]))
        option_sets = [rnd.choice(FIXED_OPTIONS) for _ in range(per_image // 2)]
        option_sets += [random_options(rnd) for _ in range(per_image - len(option_sets))]
        for k, opts in enumerate(option_sets):
            add("rand%03d_%d_%dx%d_%s_%d" % (n, bits, width, height, kind, k), data,
                opts + ["IN", "OUT"])

    # Every fixed option set on a few images with many colours, so the palette build works hard.
    for n, (bits, width, height) in enumerate([(24, 45, 31), (8, 29, 19), (24, 64, -40)]):
        kind = "gradient" if n == 0 else "uniform"
        pixels = random_pixels(rnd, kind, width * abs(height), bits, width)
        palette = random_palette(rnd, 256) if bits == 8 else ()
        data = bmp_bytes(width, height, bits, pixels, palette)
        for k, opts in enumerate(FIXED_OPTIONS if not quick else FIXED_OPTIONS[::4]):
            add("all%d_%d_%d" % (n, bits, k), data, opts + ["IN", "OUT"])

    # Photo-like pictures, every depth, bottom-up and top-down.
    if photo_tool:
        sizes = [(160, 120, 24, 0), (161, 97, 24, 1), (120, 90, 8, 0), (121, 77, 4, 1),
                 (99, 64, 1, 0)]
        if not quick:
            sizes += [(640, 480, 24, 0), (333, 251, 8, 1), (401, 300, 4, 0), (1000, 1000, 24, 0),
                      (601, 450, 8, 0), (603, 451, 4, 1), (605, 452, 1, 0), (3, 90000, 24, 0)]
        for (width, height, bits, top) in sizes:
            path = os.path.join(work, "photo_%dx%d_%d_%d.bmp" % (width, height, bits, top))
            subprocess.run([photo_tool, path, str(width), str(height), str(bits),
                            str(width + bits), str(top)], check=True)
            with open(path, "rb") as f:
                data = f.read()
            big = width * height >= 260000
            option_sets = ([[], ["-psiz", "2"], ["-psiz", "64"], ["-sysc"], ["-psiz", "64", "-pal", "x,1:FF0000"]]
                           if big else FIXED_OPTIONS if not quick else FIXED_OPTIONS[::3])
            for k, opts in enumerate(option_sets):
                add("photo_%dx%d_%d_%d_%d" % (width, height, bits, top, k), data,
                    opts + ["IN", "OUT"])

    # Pictures large enough to be converted in a wavefront of rows on several cores, at every
    # depth, odd widths and top-down, and files that end early (converted row after row).
    shapes = [(257, 256, 24, "gradient"), (301, -255, 24, "uniform"), (1023, 70, 8, "uniform"),
              (4099, 17, 4, "few"), (256, 300, 1, "uniform"), (777, 111, 24, "few")]
    wave_options = [[], ["-psiz", "64"], ["-sysc"], ["-psiz", "2"], ["-s", "10", "-psiz", "33"],
                    ["-bit", "8", "-psiz", "5"], ["-nomes", "-psiz", "64", "-pal", "x,3:FF0000"],
                    ["-sysc", "-pal", "7:x"], ["-y", "8", "-r", "1", "-b", "8", "-psiz", "40"]]
    for n, (width, height, bits, kind) in enumerate(shapes if not quick else shapes[:2]):
        pixels = random_pixels(rnd, kind, width * abs(height), bits, width)
        palette = random_palette(rnd, 1 << bits) if bits != 24 else ()
        data = bmp_bytes(width, height, bits, pixels, palette)
        for k, opts in enumerate(wave_options if not quick else wave_options[:3]):
            add("wave%d_%d_%dx%d_%d" % (n, bits, width, height, k), data, opts + ["IN", "OUT"])
        add("wave%d_full_disk" % n, data, ["IN", "/dev/full"])
        for cut in (1, 5):
            add("wave%d_cut%d" % (n, cut), data[:len(data) - cut], ["-sysc", "IN", "OUT"])
            add("wave%d_cut%d_opt" % (n, cut), data[:len(data) - cut], ["IN", "OUT"])

    # Malformed, truncated and otherwise refused inputs, and command-line errors.
    base_pixels = random_pixels(rnd, "uniform", 9 * 5, 24, 9)
    good = bmp_bytes(9, 5, 24, base_pixels)
    add("err_not_bmp", b"XM" + good[2:], ["IN", "OUT"])
    add("err_empty", b"", ["IN", "OUT"])
    add("err_short_header", good[:30], ["IN", "OUT"])
    add("err_compressed", bmp_bytes(9, 5, 24, base_pixels, compression=1), ["IN", "OUT"])
    add("err_header_size", bmp_bytes(9, 5, 24, base_pixels, header_size=12), ["IN", "OUT"])
    # Pixels after a gap and 16-bit pixels are read: the offset lies inside the header and the
    # depth is one no file has.
    add("err_offset", bmp_bytes(9, 5, 24, base_pixels, off_bits=50), ["IN", "OUT"])
    add("err_depth15", bmp_bytes(9, 5, 24, base_pixels)[:28] + b"\x0f\x00" +
        bmp_bytes(9, 5, 24, base_pixels)[30:], ["IN", "OUT"])
    add("err_width0", bmp_bytes(0, 5, 24, []), ["IN", "OUT"])
    for cut in (1, 3, 4, 27, 28, 100):
        add("cut%d" % cut, bmp_bytes(9, 5, 24, base_pixels, cut=cut), ["IN", "OUT"])
        add("cut%d_sysc" % cut, bmp_bytes(9, 5, 24, base_pixels, cut=cut), ["-sysc", "IN", "OUT"])
    for bits in (1, 4, 8):
        pixels = random_pixels(rnd, "uniform", 11 * 6, bits, 11)
        pal = random_palette(rnd, 1 << bits)
        for cut in (1, 2, 3):
            add("cut_idx%d_%d" % (bits, cut), bmp_bytes(11, 6, bits, pixels, pal, cut=cut),
                ["IN", "OUT"])
    add("extra_bytes", good + b"\x01\x02\x03" * 50, ["IN", "OUT"])
    add("err_missing", None, ["IN", "OUT"])
    add("err_same_file", good, ["IN", "IN"])
    add("err_same_file_dot", good, ["IN", "./IN"])
    add("err_usage_none", good, [])
    add("err_usage_one", good, ["IN"])
    add("err_usage_three", good, ["IN", "OUT", "third"])
    add("err_out_dir", good, ["IN", "."])
    add("err_full_disk", good, ["IN", "/dev/full"])
    add("err_full_disk_sysc", good, ["-sysc", "IN", "/dev/full"])
    return cases


# ---------------------------------------------------------------------------
# Running


def run_one(binary, folder, data, args):
    os.makedirs(folder)
    if data is not None:
        with open(os.path.join(folder, "in.bmp"), "wb") as f:
            f.write(data)
    argv = [binary] + [{"IN": "in.bmp", "OUT": "out.bmp", "./IN": "./in.bmp"}.get(a, a)
                       for a in args]
    proc = subprocess.run(argv, cwd=folder, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=600)
    out_path = os.path.join(folder, "out.bmp")
    output = None
    if os.path.exists(out_path):
        with open(out_path, "rb") as f:
            output = f.read()
    shutil.rmtree(folder)
    return proc.returncode, proc.stdout, proc.stderr, output


def compare_case(ref, new, work, index, case):
    name, data, args = case
    base = os.path.join(work, "case%05d" % index)
    a = run_one(ref, base + "_ref", data, args)
    b = run_one(new, base + "_new", data, args)
    if a == b:
        return None, a[0]
    what = [label for label, x, y in zip(("status", "stdout", "stderr", "file"), a, b) if x != y]
    return "%s %s: %s differ" % (name, " ".join(args), ", ".join(what)), a[0]


def main():
    # The Shift-JIS texts are compared, whatever the shell chose with VEXA_MESSAGES.
    os.environ.pop("VEXA_MESSAGES", None)
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--ref", required=True, help="reference vexa binary")
    parser.add_argument("--new", required=True, help="vexa binary under test")
    parser.add_argument("--photo", help="vexa_make_photo, for the photo-like pictures")
    parser.add_argument("--quick", action="store_true", help="a small subset, for the suite")
    parser.add_argument("--work", help="scratch folder (default: a fresh temporary one)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    opts = parser.parse_args()

    work = opts.work or tempfile.mkdtemp(prefix="vexa-regress-")
    os.makedirs(work, exist_ok=True)
    try:
        cases = build_cases(opts.quick, opts.photo, work)
        ref = os.path.abspath(opts.ref)
        new = os.path.abspath(opts.new)
        with concurrent.futures.ThreadPoolExecutor(max_workers=opts.jobs) as pool:
            results = list(pool.map(lambda ic: compare_case(ref, new, work, ic[0], ic[1]),
                                    enumerate(cases)))
    finally:
        if not opts.work:
            shutil.rmtree(work, ignore_errors=True)
    failures = [r for r, _ in results if r is not None]
    completed = sum(1 for _, status in results if status == 0)
    for line in failures:
        print("DIFFERS:", line)
    print("%d cases, %d of them complete runs in the reference" % (len(cases), completed))
    print("%d passed, %d failed" % (len(cases) - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
