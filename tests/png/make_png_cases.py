#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes PNG files made by Pillow, ImageMagick (/usr/bin/convert) and netpbm (pnmtopng) at
every colour type and depth, interlaced ones, ones with transparency, a few made by hand and
damaged ones, with
what a reader must make of each, into a folder:

    cases.tsv      one line a case: <name>.png, the outcome (ok, transparent_png, bad_png,
                   too_many_pixels), how it was made
    <name>.rgb     for ok: width and height (32-bit little-endian), then the 8-bit RGB pixels
                   from the top row down, as Pillow decodes them

Usage: make_png_cases.py <folder>
"""
import os
import random
import struct
import subprocess
import sys
import zlib

from PIL import Image

CONVERT = "/usr/bin/convert"
WIDTH, HEIGHT = 37, 23  # odd sizes: partial bytes of packed rows, short interlace passes


def pixels(colours=None, seed=1):
    """A varied picture: gradients with noise, or picks from a list of colours."""
    rng = random.Random(seed)
    out = []
    for y in range(HEIGHT):
        for x in range(WIDTH):
            if colours is not None:
                out.append(colours[(x * 7 + y * 3 + rng.randrange(3)) % len(colours)])
            else:
                out.append(((x * 255) // (WIDTH - 1) ^ rng.randrange(16),
                            (y * 255) // (HEIGHT - 1),
                            (x * y * 5 + rng.randrange(40)) & 255))
    return out


def ppm(path, rgb, maxval=255):
    """A binary PPM; with maxval 65535 each 8-bit value v becomes v * 257 + small noise."""
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n%d\n" % (WIDTH, HEIGHT, maxval))
        for i, p in enumerate(rgb):
            if maxval == 255:
                f.write(bytes(p))
            else:
                f.write(struct.pack(">3H", *[v * 257 + (i * 13 + k * 71) % 200 - 100
                                             if 0 < v < 255 else v * 257
                                             for k, v in enumerate(p)]))


def pgm(path, values, maxval):
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n%d\n" % (WIDTH, HEIGHT, maxval))
        fmt = "B" if maxval < 256 else ">H"
        for v in values:
            f.write(struct.pack(fmt, v))


def pam_rgba(path, rgb, alpha, maxval):
    with open(path, "wb") as f:
        f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL %d\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
                % (WIDTH, HEIGHT, maxval))
        scale = 257 if maxval == 65535 else 1
        for p, a in zip(rgb, alpha):
            f.write(struct.pack(">4H" if maxval == 65535 else "4B",
                                *[v * scale for v in p], a))


def chunks(data):
    """The chunks of a PNG: (type, payload, offset of the length field)."""
    pos = 8
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        yield kind, data[pos + 8:pos + 8 + length], pos
        pos += 12 + length


def chunk(kind, payload):
    return struct.pack(">I", len(payload)) + kind + payload + struct.pack(
        ">I", zlib.crc32(kind + payload) & 0xFFFFFFFF)


def replace_chunk(data, kind, payload):
    out = data[:8]
    for k, p, _ in chunks(data):
        out += chunk(k, payload if k == kind else p)
    return out


def png_header(data):
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", data[16:29])
    return depth, colour, interlace


def expected_rgb(path):
    """The picture's RGB rows and whether any pixel is not fully opaque, as Pillow reads it."""
    im = Image.open(path)
    im.load()
    depth = png_header(open(path, "rb").read())[0]
    if im.mode in ("I", "I;16", "I;16B"):
        # 16-bit grey: Pillow keeps the 16-bit values; the high byte is the 8-bit grey.
        values = list(im.getdata())
        key = im.info.get("transparency")
        grey = [v >> 8 if depth == 16 else v for v in values]
        return bytes(g for g in grey for _ in range(3)), key is not None and key in values
    rgba = im.convert("RGBA")
    transparent = min(rgba.getdata(3)) < 255
    return rgba.convert("RGB").tobytes(), transparent


class Cases:
    def __init__(self, folder):
        self.folder = folder
        self.lines = []
        self.scratch = os.path.join(folder, "scratch")

    def path(self, name):
        return os.path.join(self.folder, name + ".png")

    def add(self, name, intent, how, by_rule=False, pillow_refuses=False):
        """Records a written case. intent is what the case was made to be; unless the outcome
        follows from a rule Pillow cannot judge (by_rule), Pillow's decoding must agree. A
        refusal that Pillow shares (pillow_refuses) is checked against it too."""
        path = self.path(name)
        if pillow_refuses:
            try:
                with Image.open(path) as im:
                    im.load()
                sys.exit("%s: made to be refused, Pillow reads it" % name)
            except (OSError, SyntaxError, ValueError):
                pass
        if intent in ("bad_png", "too_many_pixels"):
            outcome = intent
        elif by_rule:
            outcome = intent
        else:
            rgb, transparent = expected_rgb(path)
            outcome = "transparent_png" if transparent else "ok"
            if outcome != intent:
                sys.exit("%s: made to be %s, Pillow reads it as %s" % (name, intent, outcome))
            if outcome == "ok":
                with Image.open(path) as im:
                    size = im.size
                with open(os.path.join(self.folder, name + ".rgb"), "wb") as f:
                    f.write(struct.pack("<II", *size) + rgb)
        self.lines.append("%s\t%s\t%s\n" % (name, outcome, how))

    def run(self, *command):
        subprocess.run(command, check=True, stderr=subprocess.DEVNULL)

    def pnmtopng(self, name, source, *options, intent="ok", how=None):
        with open(self.path(name), "wb") as out:
            subprocess.run(["pnmtopng", *options, source], check=True, stdout=out,
                           stderr=subprocess.DEVNULL)
        self.add(name, intent, how or "pnmtopng " + " ".join(options))

    def convert(self, name, source, *options, intent="ok", by_rule=False):
        *args, target = options
        self.run(CONVERT, source, *args, target.replace("{}", self.path(name)))
        self.add(name, intent, "convert " + " ".join(options).replace("{}", "out.png"), by_rule)

    def write(self):
        with open(os.path.join(self.folder, "cases.tsv"), "w") as f:
            f.writelines(self.lines)


def pillow_cases(c):
    rgb = pixels()
    im = Image.new("RGB", (WIDTH, HEIGHT))
    im.putdata(rgb)
    im.save(c.path("pillow_rgb8"))
    c.add("pillow_rgb8", "ok", "Pillow RGB")
    im.convert("L").save(c.path("pillow_grey8"))
    c.add("pillow_grey8", "ok", "Pillow L")
    im.convert("1").save(c.path("pillow_grey1"))
    c.add("pillow_grey1", "ok", "Pillow 1")
    grey16 = Image.new("I;16", (WIDTH, HEIGHT))
    grey16.putdata([(r * 256 + g) & 0xFFFF for r, g, _ in rgb])
    grey16.save(c.path("pillow_grey16"))
    c.add("pillow_grey16", "ok", "Pillow I;16")

    rgba = im.convert("RGBA")
    rgba.save(c.path("pillow_rgba8_opaque"))
    c.add("pillow_rgba8_opaque", "ok", "Pillow RGBA, every alpha 255")
    rgba.putpixel((WIDTH - 1, HEIGHT - 1), (1, 2, 3, 254))
    rgba.save(c.path("pillow_rgba8_alpha254"))
    c.add("pillow_rgba8_alpha254", "transparent_png", "Pillow RGBA, one alpha 254 (last pixel)")
    la = im.convert("LA")
    la.save(c.path("pillow_grey_alpha8_opaque"))
    c.add("pillow_grey_alpha8_opaque", "ok", "Pillow LA, every alpha 255")
    la.putpixel((0, 0), (9, 0))
    la.save(c.path("pillow_grey_alpha8_clear"))
    c.add("pillow_grey_alpha8_clear", "transparent_png", "Pillow LA, first pixel alpha 0")

    # A grey or RGB colour key (tRNS) that no pixel has is fine; one that a pixel has is not.
    im.save(c.path("pillow_rgb8_unused_key"), transparency=(1, 1, 1))
    c.add("pillow_rgb8_unused_key", "ok", "Pillow RGB, tRNS key no pixel has")
    im.save(c.path("pillow_rgb8_used_key"), transparency=rgb[WIDTH * 5 + 3])
    c.add("pillow_rgb8_used_key", "transparent_png", "Pillow RGB, tRNS key a pixel has")
    grey = im.convert("L")
    grey.save(c.path("pillow_grey8_used_key"), transparency=grey.getpixel((4, 4)))
    c.add("pillow_grey8_used_key", "transparent_png", "Pillow L, tRNS key a pixel has")

    colours = [(i * 40 % 256, 255 - i * 23 % 256, i * 91 % 256) for i in range(16)]
    for bits, count in ((1, 2), (2, 4), (4, 16), (8, 16)):
        pal = Image.new("P", (WIDTH, HEIGHT))
        flat = [v for col in colours[:count] for v in col]
        pal.putpalette(flat)
        index = {col: i for i, col in enumerate(colours[:count])}
        pal.putdata([index[p] for p in pixels(colours[:count])])
        pal.save(c.path("pillow_palette%d" % bits), bits=bits)
        c.add("pillow_palette%d" % bits, "ok", "Pillow P, %d bits" % bits)
    # Tall enough that its rows are served from several blocks of the scratch file.
    tall = Image.merge("RGB", (Image.linear_gradient("L").resize((700, 1600)),
                               Image.effect_noise((700, 1600), 60),
                               Image.radial_gradient("L").resize((700, 1600))))
    tall.save(c.path("pillow_rgb8_tall"))
    c.add("pillow_rgb8_tall", "ok", "Pillow RGB, 700 x 1600")
    big = im.quantize(200)
    big.save(c.path("pillow_palette8_200"))
    c.add("pillow_palette8_200", "ok", "Pillow P, 200 colours")
    # Palette transparency: on an entry no pixel uses, then on one that pixels use.
    pal = Image.new("P", (WIDTH, HEIGHT))
    pal.putpalette([v for col in colours for v in col])
    pal.putdata([i % 15 for i in range(WIDTH * HEIGHT)])
    pal.save(c.path("pillow_palette_trns_unused"), transparency=15)
    c.add("pillow_palette_trns_unused", "ok", "Pillow P, tRNS alpha 0 on the unused entry 15")
    pal.save(c.path("pillow_palette_trns_opaque"), transparency=bytes([255] * 16))
    c.add("pillow_palette_trns_opaque", "ok", "Pillow P, tRNS of 16 entries all 255")
    pal.save(c.path("pillow_palette_trns_used"), transparency=bytes([255] * 7 + [128]))
    c.add("pillow_palette_trns_used", "transparent_png", "Pillow P, tRNS alpha 128 on entry 7")


def imagemagick_cases(c):
    rgb = pixels()
    source = c.scratch + ".ppm"
    ppm(source, rgb)
    deep = c.scratch + "16.ppm"
    ppm(deep, rgb, 65535)
    c.convert("im_rgb8", source, "PNG24:{}")
    c.convert("im_rgb8_interlaced", source, "-interlace", "PNG", "PNG24:{}")
    c.convert("im_rgb16", deep, "-depth", "16", "PNG48:{}")
    c.convert("im_rgb16_interlaced", deep, "-depth", "16", "-interlace", "PNG", "PNG48:{}")
    c.convert("im_grey16", deep, "-colorspace", "Gray", "-depth", "16", "-define",
              "png:color-type=0", "PNG:{}")
    c.convert("im_palette8", source, "-colors", "100", "PNG8:{}")
    c.convert("im_palette8_interlaced", source, "-colors", "50", "-interlace", "PNG", "PNG8:{}")
    opaque = [65535] * (WIDTH * HEIGHT)
    pam = c.scratch + ".pam"
    pam_rgba(pam, rgb, opaque, 65535)
    c.convert("im_rgba16_opaque", pam, "-depth", "16", "PNG64:{}")
    c.convert("im_rgba16_opaque_interlaced", pam, "-depth", "16", "-interlace", "PNG", "PNG64:{}")
    # With 16 bits an alpha of 65534 is not fully opaque, though its high byte is 255: Pillow
    # reads only the high byte, so the outcome is the rule's.
    pam_rgba(pam, rgb, opaque[:-1] + [65534], 65535)
    c.convert("im_rgba16_alpha65534", pam, "-depth", "16", "PNG64:{}", intent="transparent_png",
              by_rule=True)
    pam_rgba(pam, rgb, [255] * 300 + [0] + [255] * (WIDTH * HEIGHT - 301), 255)
    c.convert("im_rgba8_clear_interlaced", pam, "-interlace", "PNG", "PNG32:{}",
              intent="transparent_png")
    pam_rgba(pam, rgb, [255] * (WIDTH * HEIGHT), 255)
    c.convert("im_grey_alpha8_opaque", pam, "-colorspace", "Gray", "-define",
              "png:color-type=4", "PNG:{}")


def netpbm_cases(c):
    rgb = pixels()
    source = c.scratch + ".ppm"
    ppm(source, rgb)
    deep = c.scratch + "16.ppm"
    ppm(deep, rgb, 65535)
    c.pnmtopng("netpbm_rgb8", source, "-force")
    c.pnmtopng("netpbm_rgb8_interlaced", source, "-force", "-interlace")
    c.pnmtopng("netpbm_rgb16", deep, "-force")
    c.pnmtopng("netpbm_rgb16_interlaced", deep, "-force", "-interlace")
    grey = c.scratch + ".pgm"
    for maxval, depth in ((1, 1), (3, 2), (15, 4), (255, 8), (65535, 16)):
        pgm(grey, [(x * 7 + y * 3 + x * y) % (maxval + 1) for y in range(HEIGHT)
                   for x in range(WIDTH)], maxval)
        c.pnmtopng("netpbm_grey%d" % depth, grey, "-force")
        if depth in (2, 16):
            c.pnmtopng("netpbm_grey%d_interlaced" % depth, grey, "-force", "-interlace")
    colours = [(200, 10, 10), (10, 200, 10), (10, 10, 200), (250, 250, 0), (0, 0, 0)]
    ppm(source, pixels(colours))
    c.pnmtopng("netpbm_palette", source, how="pnmtopng (a palette of 5 colours)")
    c.pnmtopng("netpbm_palette_interlaced", source, "-interlace")
    c.pnmtopng("netpbm_palette_trns_used", source, "-transparent==rgb:fa/fa/00",
               intent="transparent_png")
    c.pnmtopng("netpbm_rgb8_trns_unused", source, "-force", "-transparent==rgb:01/02/03")
    alpha = c.scratch + "_alpha.pgm"
    pgm(alpha, [255] * (WIDTH * HEIGHT), 255)
    ppm(source, rgb)
    c.pnmtopng("netpbm_rgba8_opaque", source, "-force", "-alpha=" + alpha,
               how="pnmtopng -force -alpha=<all 255>")
    pgm(alpha, [255] * (WIDTH * 3 + 5) + [0] + [255] * (WIDTH * (HEIGHT - 3) - 6), 255)
    c.pnmtopng("netpbm_rgba8_clear", source, "-force", "-alpha=" + alpha,
               intent="transparent_png", how="pnmtopng -force -alpha=<one pixel 0>")


def keyed_16_bit_cases(c):
    """16-bit files whose tRNS key differs from a pixel's value in the low byte only (opaque), or
    equals one (transparent), built by hand: the key is matched on all 16 bits."""
    values = [0x1234, 0x5678, 0x9ABC, 0xDEF0, 0xFFFF]
    grey = b"".join(struct.pack(">H", v) for v in values)
    rgb = b"".join(struct.pack(">3H", v, v, v) for v in values)

    def png(colour, row, key):
        raw = b"".join(b"\0" + row for _ in range(3))
        return (b"\x89PNG\r\n\x1a\n" +
                chunk(b"IHDR", struct.pack(">IIBBBBB", len(values), 3, 16, colour, 0, 0, 0)) +
                chunk(b"tRNS", key) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))

    made = [("grey16_key_near", png(0, grey, struct.pack(">H", 0x1235)), "ok", False),
            ("grey16_key_used", png(0, grey, struct.pack(">H", 0x5678)), "transparent_png", False),
            ("rgb16_key_near", png(2, rgb, struct.pack(">3H", 0x1234, 0x1234, 0x1235)), "ok",
             False),
            # Pillow matches a 16-bit key against its 8-bit pixels, so only the rule can judge.
            ("rgb16_key_used", png(2, rgb, struct.pack(">3H", 0x9ABC, 0x9ABC, 0x9ABC)),
             "transparent_png", True)]
    for name, data, intent, by_rule in made:
        with open(c.path("made_" + name), "wb") as f:
            f.write(data)
        c.add("made_" + name, intent, "by hand: 16 bits, tRNS key " + name.split("_")[-1],
              by_rule)


def damaged_cases(c):
    """Damaged files, made from a good one: each must be refused, never crash."""
    good = open(c.path("pillow_rgb8"), "rb").read()
    idat = next(pos for kind, _, pos in chunks(good) if kind == b"IDAT")
    idat_length = struct.unpack(">I", good[idat:idat + 4])[0]
    ihdr = next(p for kind, p, _ in chunks(good) if kind == b"IHDR")
    damaged = {
        "cut_in_idat": good[:idat + 8 + idat_length // 2],
        "cut_before_iend": good[:-12],
        "cut_after_signature": good[:8],
        "cut_in_ihdr": good[:20],
        "bad_idat_crc": good[:idat + 20] + bytes([good[idat + 20] ^ 0x40]) + good[idat + 21:],
        "bad_ihdr_crc": good[:29] + bytes([good[29] ^ 1]) + good[30:],
        "huge_dimensions": replace_chunk(good, b"IHDR",
                                         struct.pack(">II", 0x7FFFFFFF, 0x7FFFFFFF) + ihdr[8:]),
        "too_wide": replace_chunk(good, b"IHDR", struct.pack(">II", (1 << 20) + 1, 1) + ihdr[8:]),
        "too_tall": replace_chunk(good, b"IHDR", struct.pack(">II", 1, (1 << 24) + 1) + ihdr[8:]),
        "zero_width": replace_chunk(good, b"IHDR", struct.pack(">II", 0, HEIGHT) + ihdr[8:]),
        "bad_depth": replace_chunk(good, b"IHDR", ihdr[:8] + bytes([4]) + ihdr[9:]),
        "idat_not_zlib": replace_chunk(good, b"IDAT", bytes(random.Random(5).randrange(256)
                                                            for _ in range(idat_length))),
        "idat_short": replace_chunk(good, b"IDAT", zlib.compress(b"\0" * 100)),
        "no_idat": b"".join([good[:8]] + [chunk(k, p) for k, p, _ in chunks(good)
                                         if k != b"IDAT"]),
        "huge_chunk_length": good[:33] + struct.pack(">I", 0x7FFFFFF0) + b"tEXt" + b"x" * 64,
        "signature_only_then_garbage": good[:8] + bytes(range(200)),
    }
    # A palette picture without its palette.
    pal = open(c.path("pillow_palette4"), "rb").read()
    damaged["palette_without_plte"] = b"".join(
        [pal[:8]] + [chunk(k, p) for k, p, _ in chunks(pal) if k != b"PLTE"])
    for name, data in damaged.items():
        with open(c.path("damaged_" + name), "wb") as f:
            f.write(data)
        c.add("damaged_" + name, "bad_png", "damaged: " + name.replace("_", " "))


def hostile_cases(c):
    """Files a hostile user makes: checksums, stream ends, tRNS places and keys bent one at a
    time from a sound 8 x 4 picture, and a small file that claims a huge picture."""
    width, height = 8, 4
    rgb_rows = b"".join(b"\0" + bytes([40, 50, 60]) * width for _ in range(height))
    index_rows = b"".join(b"\0" + bytes(x % 2 for x in range(width)) for _ in range(height))
    z, pal_z = zlib.compress(rgb_rows), zlib.compress(index_rows)

    def ihdr(colour, w=width, h=height, depth=8, interlace=0):
        return chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, interlace))

    def bad_crc(kind, payload):
        good = chunk(kind, payload)
        return good[:-4] + bytes([good[-4] ^ 0x80]) + good[-3:]

    plte = chunk(b"PLTE", bytes([10, 20, 30, 200, 100, 0]))
    clear = chunk(b"tRNS", b"\0\0")
    sig, iend = b"\x89PNG\r\n\x1a\n", chunk(b"IEND", b"")
    good = sig + ihdr(2) + chunk(b"IDAT", z) + iend
    text = chunk(b"tEXt", b"Comment\0hello")
    # 2^20 x 2^24 pixels of 1 bit, interlaced, and the start of a stream of zeros: about 8 KB.
    zeros = zlib.compressobj(9).compress(b"\0" * (1 << 24))[:8000]
    made = [
        # (name, data, outcome, Pillow refuses it too)
        ("trns_bad_crc", sig + ihdr(3) + plte + bad_crc(b"tRNS", b"\0\0") +
         chunk(b"IDAT", pal_z) + iend, "bad_png", True),
        ("trns_before_plte", sig + ihdr(3) + clear + plte + chunk(b"IDAT", pal_z) + iend,
         "bad_png", False),
        ("trns_after_idat", sig + ihdr(3) + plte + chunk(b"IDAT", pal_z) + clear + iend,
         "bad_png", False),
        ("iend_crc_short_1", good[:-1], "bad_png", False),
        ("iend_crc_short_4", good[:-4], "bad_png", False),
        ("no_adler32", sig + ihdr(2) + chunk(b"IDAT", z[:-4]) + iend, "bad_png", False),
        ("garbage_after_stream", sig + ihdr(2) + chunk(b"IDAT", z + b"garbage") + iend,
         "bad_png", False),
        ("garbage_idat_after_stream", sig + ihdr(2) + chunk(b"IDAT", z) +
         chunk(b"IDAT", b"garbage") + iend, "bad_png", False),
        ("text_bad_crc", sig + ihdr(2) + bad_crc(b"tEXt", b"Comment\0hello") +
         chunk(b"IDAT", z) + iend, "bad_png", True),
        ("text_bad_crc_after_idat", sig + ihdr(2) + chunk(b"IDAT", z) +
         bad_crc(b"tEXt", b"Comment\0hello") + iend, "bad_png", False),
        ("interlaced_huge_zeros", sig + ihdr(0, 1 << 20, 1 << 24, 1, 1) +
         chunk(b"IDAT", zeros) + iend, "too_many_pixels", False),
    ]
    for name, data, outcome, pillow_refuses in made:
        with open(c.path("hostile_" + name), "wb") as f:
            f.write(data)
        c.add("hostile_" + name, outcome, "hostile: " + name.replace("_", " "),
              pillow_refuses=pillow_refuses)
    # Taken: bytes after IEND (Pillow takes them too), a text chunk, and an RGB key of red
    # 0x0128, beyond 8 bits, which by the rule matches no pixel (Pillow compares its low byte).
    taken = [("after_iend", good + b"junk", False),
             ("with_text", sig + ihdr(2) + text + chunk(b"IDAT", z) + iend, False),
             ("key_beyond_depth", sig + ihdr(2) + chunk(b"tRNS", struct.pack(">3H", 0x128, 50, 60))
              + chunk(b"IDAT", z) + iend, True)]
    for name, data, by_rule in taken:
        path = c.path("hostile_" + name)
        with open(path, "wb") as f:
            f.write(data)
        if by_rule:
            with open(os.path.join(c.folder, "hostile_" + name + ".rgb"), "wb") as f:
                f.write(struct.pack("<II", width, height) + bytes([40, 50, 60]) * width * height)
        c.add("hostile_" + name, "ok", "hostile but sound: " + name.replace("_", " "), by_rule)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    c = Cases(folder)
    pillow_cases(c)
    imagemagick_cases(c)
    netpbm_cases(c)
    keyed_16_bit_cases(c)
    damaged_cases(c)
    hostile_cases(c)
    c.write()
    for leftover in (".ppm", "16.ppm", ".pgm", "_alpha.pgm", ".pam"):
        if os.path.exists(c.scratch + leftover):
            os.remove(c.scratch + leftover)


if __name__ == "__main__":
    main()
