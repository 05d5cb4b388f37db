#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The tool against real BMP software, both ways.

1. Inputs written by ImageMagick (BMP3, 1, 4, 8 and 24 bits) are accepted and read as meant:
   a picture made only of system-palette colours, converted with -sysc, gives each pixel that
   colour's system index.
2. The tool's outputs (1, 4 and 8 bits, odd widths, bottom-up and top-down inputs) open in
   Pillow, ImageMagick and netpbm and decode to exactly the palette and the indices that the
   file's own bytes hold, decoded here independently.

Usage: check_real_readers.py PATH_TO_VEXA
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile

CONVERT = "/usr/bin/convert"  # ImageMagick's own; a `convert` elsewhere may be something else
IDENTIFY = "/usr/bin/identify"

# The fixed 16-colour palette, index by index.
SYSTEM_PALETTE = [
    (0, 0, 0), (0, 0, 255), (255, 0, 0), (255, 0, 255),
    (0, 255, 0), (0, 255, 255), (255, 255, 0), (255, 255, 255),
    (192, 192, 192), (0, 0, 128), (128, 0, 0), (128, 0, 128),
    (0, 128, 0), (0, 128, 128), (128, 128, 0), (128, 128, 128),
]

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what)
    return condition


def need_tools():
    missing = []
    try:
        import PIL  # noqa: F401
    except ImportError:
        missing.append("Pillow for " + sys.executable + " (Debian package python3-pil)")
    version = ""
    if os.access(CONVERT, os.X_OK):
        version = subprocess.run([CONVERT, "-version"], capture_output=True, text=True).stdout
    if "ImageMagick" not in version or not os.access(IDENTIFY, os.X_OK):
        missing.append("ImageMagick's " + CONVERT + " (Debian package imagemagick)")
    if missing:
        print("real_readers: cannot run, missing: " + "; ".join(missing), file=sys.stderr)
        sys.exit(1)


# --- BMP bytes, written and read here without any library -------------------------------------


def encode_bmp24(width, height, rows):
    """A 24-bit BMP; rows are given in stored order (top down when height < 0)."""
    stride = (3 * width + 3) & ~3
    data = bytearray()
    for row in rows:
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        data += line + b"\xa5" * (stride - len(line))  # padding content is not part of the image
    header = b"BM" + struct.pack("<IHHI", 54 + len(data), 0, 0, 54)
    header += struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 0, 0, 0, 0)
    return bytes(header + data)


def decode_bmp(raw):
    """Header fields, palette and indices of a 1/4/8-bit BMP; rows listed top to bottom."""
    (sig, file_size, _r1, _r2, offset, info_size, width, height, planes, bits, compression,
     image_size, _xres, _yres, used, _important) = struct.unpack("<2sIHHIIiiHHIIiiII", raw[:54])
    palette = [(raw[54 + 4 * i + 2], raw[54 + 4 * i + 1], raw[54 + 4 * i]) for i in range(used)]
    rows = abs(height)
    stride = ((width * bits + 7) // 8 + 3) & ~3
    stored = []
    for r in range(rows):
        base = offset + r * stride
        line = []
        for x in range(width):
            if bits == 8:
                line.append(raw[base + x])
            elif bits == 4:
                line.append((raw[base + x // 2] >> (4 if x % 2 == 0 else 0)) & 15)
            else:
                line.append((raw[base + x // 8] >> (7 - x % 8)) & 1)
        stored.append(line)
    top_to_bottom = stored if height < 0 else stored[::-1]
    return {
        "sig": sig, "file_size": file_size, "offset": offset, "info_size": info_size,
        "width": width, "height": height, "planes": planes, "bits": bits,
        "compression": compression, "image_size": image_size, "used": used,
        "palette": palette, "indices": top_to_bottom, "stride": stride, "length": len(raw),
    }


def bit_count(path):
    with open(path, "rb") as f:
        return struct.unpack("<H", f.read(30)[28:30])[0]


def read_pnm(raw):
    """RGB pixels of a binary PBM, PGM or PPM (netpbm's output), top to bottom."""
    fields = []
    at = 0
    wanted = 3 if raw[:2] == b"P4" else 4
    while len(fields) < wanted:
        while raw[at:at + 1].isspace():
            at += 1
        if raw[at:at + 1] == b"#":
            while raw[at:at + 1] != b"\n":
                at += 1
            continue
        start = at
        while not raw[at:at + 1].isspace():
            at += 1
        fields.append(raw[start:at])
    at += 1
    kind, width, height = fields[0], int(fields[1]), int(fields[2])
    body = raw[at:]
    pixels = []
    if kind == b"P4":
        stride = (width + 7) // 8
        for y in range(height):
            for x in range(width):
                bit = (body[y * stride + x // 8] >> (7 - x % 8)) & 1
                pixels.append((0, 0, 0) if bit else (255, 255, 255))
    elif kind == b"P5":
        pixels = [(v, v, v) for v in body[:width * height]]
    elif kind == b"P6":
        pixels = [tuple(body[3 * k:3 * k + 3]) for k in range(width * height)]
    else:
        raise ValueError("unexpected netpbm kind %r" % kind)
    return width, height, pixels


# --- running things ---------------------------------------------------------------------------


def run(args, what):
    done = subprocess.run(args, capture_output=True)
    if done.returncode != 0:
        check(False, "%s: %s exited %d: %s" % (what, os.path.basename(args[0]),
                                              done.returncode, done.stderr[-500:]))
        return None
    return done.stdout


def picture(width, height, colours, pattern):
    """Rows top to bottom of colours chosen by pattern(x, y)."""
    return [[colours[pattern(x, y) % len(colours)] for x in range(width)] for y in range(height)]


def write_ppm(path, rows):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (len(rows[0]), len(rows)))
        for row in rows:
            for c in row:
                f.write(bytes(c))


# --- 1. ImageMagick's files read as meant -----------------------------------------------------


def check_imagemagick_inputs(vexa, work):
    from PIL import Image

    width, height = 37, 23
    two = [SYSTEM_PALETTE[0], SYSTEM_PALETTE[7]]
    sixteen = SYSTEM_PALETTE
    cases = [
        # (depth wanted, picture, extra convert arguments)
        (1, picture(width, height, two, lambda x, y: (x * x + 3 * y) // 5), ["-type", "Palette"]),
        (4, picture(width, height, sixteen, lambda x, y: x * 3 + y * 5 + x * y),
         ["-type", "Palette"]),
        (8, picture(width, height, sixteen, lambda x, y: x * 7 + y * 11 + (x ^ y)), "remap"),
        (24, picture(width, height, sixteen, lambda x, y: x * 5 + y * 3 + x * y * 2),
         ["-type", "TrueColor"]),
    ]
    for depth, rows, extra in cases:
        what = "ImageMagick %d-bit input" % depth
        ppm = os.path.join(work, "pic%d.ppm" % depth)
        src = os.path.join(work, "im%d.bmp" % depth)
        out = os.path.join(work, "im%d_out.bmp" % depth)
        write_ppm(ppm, rows)
        if extra == "remap":
            # A 40-colour map makes ImageMagick write 8 bits; the pixels keep their colours.
            others = [(10 * i + 5, 200 - 7 * i, 3 * i + 40) for i in range(24)]
            palette_ppm = os.path.join(work, "map40.ppm")
            write_ppm(palette_ppm, [SYSTEM_PALETTE + others])
            extra = ["+dither", "-remap", palette_ppm, "-type", "Palette"]
        if run([CONVERT, ppm] + extra + ["-compress", "none", "BMP3:" + src], what) is None:
            continue
        if not check(bit_count(src) == depth,
                     "%s: ImageMagick wrote %d bits" % (what, bit_count(src))):
            continue
        # The writer's file holds the picture (so a fault below is the tool's).
        with Image.open(src) as im:
            seen = list(im.convert("RGB").getdata())
        check(seen == [c for row in rows for c in row], what + ": Pillow sees another picture")

        done = subprocess.run([vexa, "-sysc", "-nomes", src, out], capture_output=True)
        if not check(done.returncode == 0,
                     "%s: vexa exited %d: %r" % (what, done.returncode, done.stderr)):
            continue
        with open(out, "rb") as f:
            d = decode_bmp(f.read())
        check(d["bits"] == 4 and d["palette"] == SYSTEM_PALETTE,
              what + ": output is not 4 bits with the system palette")
        want = [[SYSTEM_PALETTE.index(c) for c in row] for row in rows]
        check(d["height"] == height and d["width"] == width, what + ": output size differs")
        check(d["indices"] == want, what + ": pixels not mapped to their system indices")


# --- 2. the tool's files in real readers ------------------------------------------------------


def imagemagick_colormap(path):
    text = run([IDENTIFY, "-verbose", path], "identify " + path)
    if text is None:
        return None
    colours = []
    inside = False
    for line in text.decode("utf-8", "replace").splitlines():
        stripped = line.strip()
        if stripped == "Colormap:":
            inside = True
            continue
        if inside:
            head, _, rest = stripped.partition(":")
            if not head.isdigit():
                break
            values = rest.strip().split(")")[0].lstrip("(").split(",")
            colours.append(tuple(int(float(v)) for v in values[:3]))
    return colours


def check_output_in_readers(path, what):
    from PIL import Image

    with open(path, "rb") as f:
        raw = f.read()
    d = decode_bmp(raw)
    n = d["used"]
    rows = abs(d["height"])
    check(d["sig"] == b"BM" and d["info_size"] == 40 and d["planes"] == 1
          and d["compression"] == 0, what + ": fixed header fields")
    check(d["offset"] == 54 + 4 * n, what + ": pixel data offset")
    check(d["image_size"] == d["stride"] * rows, what + ": image size")
    check(d["file_size"] == d["length"] == d["offset"] + d["image_size"], what + ": file size")
    indices = [i for row in d["indices"] for i in row]
    check(all(i < n for i in indices), what + ": an index beyond the palette")
    colours = [d["palette"][i] if i < n else None for i in indices]

    # Pillow: palette and indices as stored, or grey levels when it calls the palette grey.
    try:
        with Image.open(path) as im:
            im.load()
            check(im.size == (d["width"], rows), what + ": Pillow size %r" % (im.size,))
            if im.mode == "P":
                flat = im.getpalette()[:3 * n]
                check([tuple(flat[3 * k:3 * k + 3]) for k in range(n)] == d["palette"],
                      what + ": Pillow palette")
                check(list(im.getdata()) == indices, what + ": Pillow indices")
            else:
                check(im.mode in ("1", "L"), what + ": Pillow mode " + im.mode)
            check(list(im.convert("RGB").getdata()) == colours, what + ": Pillow colours")
    except Exception as error:  # a file Pillow refuses is a failure like any other
        check(False, "%s: Pillow cannot read it: %s" % (what, error))

    # ImageMagick: every pixel's colour, and the colour map it read.
    rgb = run([CONVERT, path, "-depth", "8", "rgb:-"], "ImageMagick on " + what)
    if rgb is not None:
        check([tuple(rgb[3 * k:3 * k + 3]) for k in range(len(rgb) // 3)] == colours,
              what + ": ImageMagick colours")
    colormap = imagemagick_colormap(path)
    if colormap:
        check(colormap[:n] == d["palette"], what + ": ImageMagick colour map")

    # netpbm, where installed.
    bmptopnm = shutil.which("bmptopnm") or ("/usr/bin/bmptopnm"
                                             if os.access("/usr/bin/bmptopnm", os.X_OK) else None)
    if bmptopnm:
        pnm = run([bmptopnm, path], "bmptopnm on " + what)
        if pnm is not None:
            w, h, pixels = read_pnm(pnm)
            check((w, h) == (d["width"], rows) and pixels == colours, what + ": netpbm colours")
    return d


def gradient(width, height):
    return [[((x * 255) // max(width - 1, 1), (y * 255) // max(height - 1, 1),
              ((x + y) * 97) % 256) for x in range(width)] for y in range(height)]


def check_tool_outputs(vexa, work):
    shapes = [(13, 7), (1, 1), (9, 4), (33, 5), (6, 3)]
    modes = [
        (["-bit", "1"], 1, 2),
        (["-bit", "4"], 4, 16),
        (["-bit", "8"], 8, 64),
        (["-psiz", "5"], 4, 5),
        (["-psiz", "40", "-bit", "1"], 8, 40),
        (["-sysc"], 4, 16),
    ]
    for width, height in shapes:
        top_to_bottom = gradient(width, height)
        for order in ("bottom-up", "top-down"):
            stored_height = height if order == "bottom-up" else -height
            stored = top_to_bottom[::-1] if order == "bottom-up" else top_to_bottom
            src = os.path.join(work, "in_%dx%d_%s.bmp" % (width, height, order))
            with open(src, "wb") as f:
                f.write(encode_bmp24(width, stored_height, stored))
            for args, bits, size in modes:
                what = "%s on %dx%d %s" % (" ".join(args), width, height, order)
                out = os.path.join(work, "out.bmp")
                done = subprocess.run([vexa] + args + ["-nomes", src, out], capture_output=True)
                if not check(done.returncode == 0,
                             "%s: vexa exited %d: %r" % (what, done.returncode, done.stderr)):
                    continue
                d = check_output_in_readers(out, what)
                check(d["bits"] == bits and d["used"] == size, what + ": depth or palette size")
                check(d["height"] == stored_height, what + ": height's sign not kept")

    # Exact colours keep the picture upright in every reader, whichever order the input has.
    rows = picture(11, 5, SYSTEM_PALETTE, lambda x, y: 3 * x + 7 * y + x * y)
    for order in ("bottom-up", "top-down"):
        what = "-sysc on system colours, %s" % order
        src = os.path.join(work, "sys_%s.bmp" % order)
        out = os.path.join(work, "sys_%s_out.bmp" % order)
        with open(src, "wb") as f:
            f.write(encode_bmp24(11, 5 if order == "bottom-up" else -5,
                                 rows[::-1] if order == "bottom-up" else rows))
        done = subprocess.run([vexa, "-sysc", "-nomes", src, out], capture_output=True)
        if check(done.returncode == 0, "%s: vexa exited %d" % (what, done.returncode)):
            d = check_output_in_readers(out, what)
            check(d["indices"] == [[SYSTEM_PALETTE.index(c) for c in row] for row in rows],
                  what + ": picture not upright")


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    need_tools()
    vexa = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="vexa-real-readers-") as work:
        check_imagemagick_inputs(vexa, work)
        check_tool_outputs(vexa, work)
    if failures:
        print("real_readers: %d check(s) failed" % len(failures))
        return 1
    print("real_readers: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
