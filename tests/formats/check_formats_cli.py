#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Whole runs of vexa on JPEG and PNM files, against the same runs on a BMP of the same pixels:

- a JPEG (baseline, progressive, greyscale, 4:2:0, 4:2:2 and 4:4:4, restart markers, and an
  arithmetic-coded one when the helper that writes it is given) gives the same status, stdout,
  stderr and output file as the BMP that Pillow writes from it: Pillow decodes with the same
  libjpeg, so the pixels agree bit for bit;
- a PNM of every kind (PBM, PGM, PPM; plain and raw; comments in the header) gives the same as
  Pillow's BMP rewrite where Pillow reads it as 8-bit pixels (maxval 255), as the BMP of the
  high bytes for maxval 65535 (as for a 16-bit PNG; Pillow rounds v x 255 / 65535 instead), and
  as the BMP of round(v x 255 / maxval), computed here, for any other maxval;
- a CMYK JPEG, a damaged or truncated JPEG and a damaged or short PNM are refused with status 1,
  their message (in each VEXA_MESSAGES table) and no output file, nor an existing one touched;
- a hostile progressive JPEG that would need gigabytes is refused at once;
- a JPEG or PNM through a pipe gives the output of the same file;
- the memory of a run on a baseline JPEG, a raw PPM and a plain PGM does not grow with the
  picture's height.

Usage: check_formats_cli.py <vexa> [--arith-jpeg <make_arith_jpeg>]
"""
import os
import random
import resource
import subprocess
import sys
import tempfile
import time

from PIL import Image

# The refusals' texts: Shift-JIS by default, UTF-8 and English (src/cli/format_messages.hpp).
TEXTS = {
    "bad_jpeg": ("JPEG形式ファイルが壊れています。", "damaged JPEG file."),
    "cmyk_jpeg": ("CMYK形式のJPEGファイルには対応していません。", "CMYK JPEG file, not supported."),
    "unsupported_jpeg": ("未対応のJPEG形式ファイルです。", "unsupported JPEG file."),
    "bad_pnm": ("PNM形式ファイルが壊れています。", "damaged PNM file."),
    "short": ("画像データが不足しています。", "the image data is incomplete."),
    "not_bmp": ("BMP形式ファイルではありません。", "not a BMP, PNG, JPEG or PNM file."),
}

OPTION_SETS = [
    [],
    ["-psiz", "64", "-bit", "8"],
    ["-psiz", "2", "-bit", "1"],
    ["-sysc"],
    ["-psiz", "5", "-pal", "0:FF0000,x", "-l", "3", "-s", "4"],
]

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def run(vexa, args, cwd, messages=None):
    env = {k: v for k, v in os.environ.items() if k != "VEXA_MESSAGES"}
    if messages is not None:
        env["VEXA_MESSAGES"] = messages
    result = subprocess.run([vexa, *args], cwd=cwd, capture_output=True, timeout=600, env=env)
    return result.returncode, result.stdout, result.stderr


def photo(width, height, seed):
    """A small picture with smooth areas, edges and noise, so that every decoder step shows."""
    rng = random.Random(seed)
    im = Image.new("RGB", (width, height))
    pixels = []
    for y in range(height):
        for x in range(width):
            r = (x * 255) // max(1, width - 1)
            g = (y * 255) // max(1, height - 1)
            b = 255 if (x // 7 + y // 5) % 2 else 40
            n = rng.randint(-30, 30)
            pixels.append(tuple(max(0, min(255, c + n)) for c in (r, g, b)))
    im.putdata(pixels)
    return im


def same_runs(vexa, work, source, reference, what):
    """source and reference give the same status, stdout, stderr and output, for every option
    set."""
    for options in OPTION_SETS:
        got = run(vexa, options + [source, "out-a.bmp"], work)
        want = run(vexa, options + [reference, "out-b.bmp"], work)
        label = "%s %s" % (what, " ".join(options))
        check(got[0] == want[0] == 0, label + ": status %d, %d (%r)" % (got[0], want[0], got[2]))
        check(got[1] == want[1], label + ": stdout")
        check(got[2] == want[2], label + ": stderr")
        if got[0] == 0 and want[0] == 0:
            check(open(os.path.join(work, "out-a.bmp"), "rb").read() ==
                  open(os.path.join(work, "out-b.bmp"), "rb").read(), label + ": output")


def pillow_bmp(path, bmp):
    with Image.open(path) as im:
        im.load()
        im.save(bmp, format="BMP")


def refused(vexa, work, name, text):
    """A refusal: status 1, the message in each table, no output, an existing one untouched."""
    sjis, english = TEXTS[text]
    for messages, expected in ((None, (name + ": " + sjis + "\n").encode("shift_jis")),
                               ("utf-8", (name + ": " + sjis + "\n").encode("utf-8")),
                               ("en", (name + ": " + english + "\n").encode("utf-8"))):
        out = os.path.join(work, "refused.bmp")
        if os.path.exists(out):
            os.remove(out)
        got = run(vexa, [name, "refused.bmp"], work, messages)
        check(got == (1, b"", expected), "%s (%s): %r, want %r" % (name, messages, got, expected))
        check(not os.path.exists(out), "%s: no output file" % name)
    keep = os.path.join(work, "keep.bmp")
    with open(keep, "wb") as f:
        f.write(b"kept")
    got = run(vexa, ["-nomes", name, "keep.bmp"], work)
    check(got[0] == 1 and open(keep, "rb").read() == b"kept", "%s: an existing output kept" % name)


def jpeg_cases(vexa, work, arith_helper):
    im = photo(67, 45, 1)
    cases = [
        ("baseline420", dict(quality=90)),
        ("baseline444", dict(quality=90, subsampling=0)),
        ("baseline422", dict(quality=75, subsampling=1)),
        ("progressive", dict(quality=85, progressive=True)),
        ("progressive444", dict(quality=95, progressive=True, subsampling=0)),
        ("optimized", dict(quality=60, optimize=True)),
    ]
    for name, args in cases:
        path = os.path.join(work, name + ".jpg")
        im.save(path, format="JPEG", **args)
        bmp = os.path.join(work, name + ".bmp")
        pillow_bmp(path, bmp)
        same_runs(vexa, work, name + ".jpg", name + ".bmp", "JPEG " + name)
    grey = os.path.join(work, "grey.jpg")
    im.convert("L").save(grey, format="JPEG", quality=80)
    pillow_bmp(grey, os.path.join(work, "grey.bmp"))
    with Image.open(os.path.join(work, "grey.bmp")) as g:
        check(g.mode == "L" or g.mode == "P", "Pillow writes a greyscale JPEG as an 8-bit BMP")
    same_runs(vexa, work, "grey.jpg", "grey.bmp", "JPEG greyscale")
    # ImageMagick's encoder: restart markers, and its own tables.
    magick = os.path.join(work, "magick.jpg")
    im.save(os.path.join(work, "magick-src.png"))
    subprocess.run(["/usr/bin/convert", os.path.join(work, "magick-src.png"), "-define",
                    "jpeg:restart-interval=2", "-quality", "70", magick], check=True)
    pillow_bmp(magick, os.path.join(work, "magick.bmp"))
    same_runs(vexa, work, "magick.jpg", "magick.bmp", "JPEG with restart markers")
    if arith_helper:
        ppm = os.path.join(work, "arith-src.ppm")
        im.save(ppm)
        subprocess.run([arith_helper, ppm, os.path.join(work, "arith.jpg")], check=True)
        pillow_bmp(os.path.join(work, "arith.jpg"), os.path.join(work, "arith.bmp"))
        same_runs(vexa, work, "arith.jpg", "arith.bmp", "JPEG arithmetic-coded")

    # Refusals.
    im.convert("CMYK").save(os.path.join(work, "cmyk.jpg"), format="JPEG")
    refused(vexa, work, "cmyk.jpg", "cmyk_jpeg")
    data = open(os.path.join(work, "baseline420.jpg"), "rb").read()
    for cut in (len(data) // 2, len(data) - 2, 200):
        name = "cut%d.jpg" % cut
        open(os.path.join(work, name), "wb").write(data[:cut])
        refused(vexa, work, name, "short")
    # An end of image in the middle of the scan: the rest of the data is missing.
    scan = data.rindex(b"\xff\xda")
    middle = scan + (len(data) - scan) // 2
    open(os.path.join(work, "marker.jpg"), "wb").write(data[:middle] + b"\xff\xd9")
    refused(vexa, work, "marker.jpg", "bad_jpeg")
    # A frame of no components.
    sof = data.index(b"\xff\xc0")
    broken = bytearray(data)
    broken[sof + 9] = 0
    open(os.path.join(work, "nocomp.jpg"), "wb").write(bytes(broken))
    refused(vexa, work, "nocomp.jpg", "bad_jpeg")
    # 65500 x 65500 progressive: its coefficients alone would take gigabytes.
    hostile = (b"\xff\xd8" + b"\xff\xdb\x00\x43\x00" + bytes([1] * 64) +
               b"\xff\xc2\x00\x11\x08\xff\xdc\xff\xdc\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00" +
               b"\xff\xda\x00\x0c\x03\x01\x00\x02\x00\x03\x00\x00\x00\x00" + bytes(64))
    open(os.path.join(work, "hostile.jpg"), "wb").write(hostile)
    started = time.monotonic()
    refused(vexa, work, "hostile.jpg", "unsupported_jpeg")
    check(time.monotonic() - started < 20, "the hostile JPEG is refused at once")


def write_pnm(path, kind, width, height, maxval, values, plain, comment=False):
    """A PNM by hand: values are the samples in file order (for a PBM: 1 is black)."""
    magic = {("1", True): b"P1", ("1", False): b"P4", ("L", True): b"P2", ("L", False): b"P5",
             ("RGB", True): b"P3", ("RGB", False): b"P6"}[(kind, plain)]
    head = magic + (b"\n# made by hand\n" if comment else b"\n") + b"%d %d\n" % (width, height)
    if kind != "1":
        head += b"%d\n" % maxval
    if plain:
        if kind == "1":
            # Without white space between the digits, as the format allows.
            body = b"\n".join(bytes(b"01"[v] for v in values[y * width:(y + 1) * width])
                              for y in range(height)) + b"\n"
        else:
            body = b"\n".join(b" ".join(b"%d" % v for v in values[i:i + 17])
                              for i in range(0, len(values), 17)) + b"\n"
    elif kind == "1":
        body = bytearray()
        for y in range(height):
            row = values[y * width:(y + 1) * width]
            for x in range(0, width, 8):
                byte = 0
                for k, v in enumerate(row[x:x + 8]):
                    byte |= v << (7 - k)
                body.append(byte)
        body = bytes(body)
    elif maxval > 255:
        body = b"".join(v.to_bytes(2, "big") for v in values)
    else:
        body = bytes(values)
    with open(path, "wb") as f:
        f.write(head + body)


def pnm_cases(vexa, work):
    width, height = 37, 23
    im = photo(width, height, 2)
    rgb = list(im.tobytes())
    grey = list(im.convert("L").tobytes())
    bits = [1 if v < 128 else 0 for v in grey]
    shapes = {"RGB": rgb, "L": grey, "1": bits}
    for kind, values in shapes.items():
        for plain in (False, True):
            for comment in (False, True):
                name = "pnm-%s-%s%s.pnm" % (kind, "plain" if plain else "raw",
                                            "-comment" if comment else "")
                path = os.path.join(work, name)
                write_pnm(path, kind, width, height, 1 if kind == "1" else 255, values, plain,
                          comment)
                bmp = name + ".bmp"
                pillow_bmp(path, os.path.join(work, bmp))
                same_runs(vexa, work, name, bmp, "PNM " + name)
    # Pillow's own raw files.
    for mode, ext in (("RGB", "ppm"), ("L", "pgm"), ("1", "pbm")):
        name = "pillow." + ext
        im.convert(mode).save(os.path.join(work, name))
        pillow_bmp(os.path.join(work, name), os.path.join(work, name + ".bmp"))
        same_runs(vexa, work, name, name + ".bmp", "Pillow's " + name)
    # Other maxvals against the formula, and 65535 by the high byte.
    for maxval in (1, 15, 100, 1000, 4095, 65535):
        for kind in ("RGB", "L"):
            count = width * height * (3 if kind == "RGB" else 1)
            rng = random.Random(maxval)
            values = [rng.randint(0, maxval) for _ in range(count)]
            values[:4] = [0, maxval, maxval // 2, (maxval + 1) // 2]
            if maxval == 65535:
                expected = [v >> 8 for v in values]
            else:
                expected = [(v * 510 + maxval) // (2 * maxval) for v in values]
            reference = Image.frombytes(kind, (width, height), bytes(expected))
            bmp = "max%d-%s.bmp" % (maxval, kind)
            reference.save(os.path.join(work, bmp))
            for plain in (False, True):
                name = "max%d-%s-%s.pnm" % (maxval, kind, "plain" if plain else "raw")
                write_pnm(os.path.join(work, name), kind, width, height, maxval, values, plain)
                same_runs(vexa, work, name, bmp, "PNM maxval %d %s" % (maxval, name))

    # Refusals.
    bad = {
        "zero.pnm": b"P6\n0 5\n255\n",
        "nomax.pnm": b"P5\n4 4\n\n",
        "bigmax.pnm": b"P5\n4 4\n65536\n" + bytes(32),
        "letters.pnm": b"P3\n2 1\n255\n1 2 3 4 x 6\n",
        "pbmdigit.pnm": b"P1\n3 1\n0 2 1\n",
        "huge.pnm": b"P6\n99999999999 1\n255\n",
        "wide.pnm": b"P6\n2000000 1\n255\n",
    }
    for name, data in bad.items():
        open(os.path.join(work, name), "wb").write(data)
        refused(vexa, work, name, "bad_pnm")
    short = {
        "short-raw.pnm": b"P6\n4 4\n255\n" + bytes(47),
        "short-pbm.pnm": b"P4\n9 3\n" + bytes(5),
        "short-plain.pnm": b"P2\n3 2\n255\n1 2 3 4 5\n",
        "short-16.pnm": b"P5\n2 2\n1000\n" + bytes(7),
    }
    for name, data in short.items():
        open(os.path.join(work, name), "wb").write(data)
        refused(vexa, work, name, "short")
    # "P7" and a "P6" without white space are no PNM: they are refused as before.
    for name, data in (("pam.pnm", b"P7\nWIDTH 1\n"), ("p6x.pnm", b"P6x 1 1 255\n")):
        open(os.path.join(work, name), "wb").write(data)
        refused(vexa, work, name, "not_bmp")


def through_a_pipe(vexa, work, names):
    """A file read from a pipe gives the output of the same file read as a file."""
    for name in names:
        data = open(os.path.join(work, name), "rb").read()
        piped = subprocess.run([vexa, "-nomes", "/dev/stdin", "piped.bmp"], cwd=work,
                               input=data, capture_output=True, timeout=600)
        direct = run(vexa, ["-nomes", name, "direct.bmp"], work)
        check(piped.returncode == direct[0] == 0, name + " through a pipe: status")
        check(open(os.path.join(work, "piped.bmp"), "rb").read() ==
              open(os.path.join(work, "direct.bmp"), "rb").read(), name + " through a pipe")


def threads_agree(vexa, work):
    """A raw PNM's rows are read by the threaded passes where they lie: the output is that of
    one thread, for direct and for scaled samples."""
    im = photo(301, 203, 3)
    rgb = list(im.tobytes())
    for name, maxval, values in (("t8.ppm", 255, rgb), ("t16.ppm", 1000, [v * 3 for v in rgb])):
        write_pnm(os.path.join(work, name), "RGB", 301, 203, maxval, values, False)
        outputs = []
        for threads in ("1", "8"):
            env = dict(os.environ, VEXA_THREADS=threads)
            result = subprocess.run([vexa, "-nomes", "-psiz", "40", name, "t.bmp"], cwd=work,
                                    env=env, capture_output=True, timeout=600)
            check(result.returncode == 0, name + ": status with %s threads" % threads)
            outputs.append(open(os.path.join(work, "t.bmp"), "rb").read())
        check(outputs[0] == outputs[1], name + ": the same output on 1 and 8 threads")


def memory_by_height(vexa, work, kinds):
    """The largest resident size of a run on a tall picture, and on one four times as tall:
    the difference must be far below the picture's size."""
    width = 64
    for kind in kinds:
        sizes = []
        for height in (16000, 64000):
            tall = os.path.join(work, "tall-%d.%s" % (height, kind))
            im = Image.merge("RGB", (Image.linear_gradient("L").resize((width, height)),
                                     Image.effect_noise((width, height), 60),
                                     Image.radial_gradient("L").resize((width, height))))
            if kind == "jpg":
                im.save(tall, format="JPEG", quality=90)
            elif kind == "ppm":
                im.save(tall, format="PPM")
            else:
                grey = list(im.convert("L").tobytes())
                write_pnm(tall, "L", width, height, 255, grey, True)
            # Measured by an interpreter of its own, which holds no picture, on one thread.
            measure = ("import resource, subprocess, sys; r = subprocess.run(sys.argv[1:]); "
                       "print(r.returncode, "
                       "resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
            env = dict(os.environ, VEXA_THREADS="1")
            result = subprocess.run([sys.executable, "-I", "-S", "-c", measure, vexa, "-nomes",
                                     tall, "tall.bmp"], cwd=work, capture_output=True,
                                    text=True, check=True, env=env)
            status, kib = result.stdout.split()
            check(status == "0", "tall %s %d: status %s" % (kind, height, status))
            sizes.append(int(kib))
            os.remove(tall)
        growth = sizes[1] - sizes[0]
        picture_kib = width * 64000 * 3 // 1024
        print("memory (%s): %d KiB at 16000 rows, %d KiB at 64000 (the picture: %d KiB)"
              % (kind, sizes[0], sizes[1], picture_kib))
        check(growth < picture_kib // 4, "%s: memory grows by %d KiB with the height"
              % (kind, growth))


def main():
    vexa = os.path.abspath(sys.argv[1])
    arith = None
    if "--arith-jpeg" in sys.argv:
        arith = os.path.abspath(sys.argv[sys.argv.index("--arith-jpeg") + 1])
    with tempfile.TemporaryDirectory() as work:
        if "--no-jpeg" not in sys.argv:
            jpeg_cases(vexa, work, arith)
        pnm_cases(vexa, work)
        threads_agree(vexa, work)
        through_a_pipe(vexa, work, ["pillow.ppm", "pnm-1-plain.pnm"] +
                       ([] if "--no-jpeg" in sys.argv else ["progressive.jpg", "grey.jpg"]))
        memory_by_height(vexa, work, ["ppm", "pgm"] + ([] if "--no-jpeg" in sys.argv else ["jpg"]))
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("JPEG and PNM runs: all as the BMPs of the same pixels")
    return 0


if __name__ == "__main__":
    sys.exit(main())
