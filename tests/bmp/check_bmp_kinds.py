#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Whole runs of vexa on the BMP kinds beyond the plain 40-byte one, each against the run on
the plain 40-byte BMP holding the same pixels in the same row order (same status, stdout,
stderr and output bytes):

- files written by Pillow and by ImageMagick (default, BMP2:, BMP3:, -compress RLE, 16-bit
  subtypes, an opaque alpha channel), the reference being Pillow's rewrite of the file;
- files made here: every information header size (12, 40, 52, 56, 64, 108, 124), every depth,
  plain and bit-field pixels with any masks, RLE8 and RLE4 with every escape, top down and
  bottom up, with and without a gap before the pixels. The reference is the 40-byte file made
  from the pixels the file was made from, scaled by the rules (round(v * 255 / max), and
  truncation for the 16-bit layouts Pillow reads), and also Pillow's rewrite where Pillow reads
  the file as the format means it;
- files whose alpha mask varies (32-bit and 16-bit, masks of 1 to 10 bits, every header that
  has one, ImageMagick's): each run as the PNG of the same pixels with their alpha, by the rules
  (alpha scaled as a colour channel of its mask) and by Pillow or ImageMagick where they read it;
- refusals: short pixel data, a broken or hostile header, each with its message, status 1 and
  no output;
- the memory of a run on a run-length coded file does not grow with its height.

Pillow misreads some run-length codings that the format defines, and those files are checked
against the rules alone: it drops the last pixel of an RLE4 absolute run of odd length, an end
of line at the start of a row moves it to no new row, a delta's two bytes are read twice, an end
of the picture before the last row leaves it without enough data, and an absolute run is padded
by the file's position rather than its own length.

Usage: check_bmp_kinds.py <vexa> [--png]   (--png: the files with alpha too, against PNGs)
       check_bmp_kinds.py --write <folder>   (writes the files only, for the fuzzer's seeds)
"""
import io
import os
import struct
import subprocess
import sys
import tempfile

from PIL import Image

CONVERT = "/usr/bin/convert"

UNSUPPORTED = "未対応のBMP形式ファイルです。".encode("shift_jis")
COMPRESSED = "圧縮方式のBMP形式ファイルです。".encode("shift_jis")
SHORT = "画像データが不足しています。".encode("shift_jis")

# Option sets: the system palette, the default, an optimised 8-bit palette, a small one with
# pinned slots and diffusion settings.
OPTION_SETS = [
    [],
    ["-sysc"],
    ["-psiz", "64", "-bit", "8"],
    ["-psiz", "5", "-pal", "0:FF0000,x", "-l", "3", "-s", "4"],
]

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def run(vexa, args, cwd):
    env = {k: v for k, v in os.environ.items() if k != "VEXA_MESSAGES"}
    result = subprocess.run([vexa, *args], cwd=cwd, capture_output=True, timeout=600, env=env)
    return result.returncode, result.stdout, result.stderr


# ---------------------------------------------------------------------------------------------
# Pictures and the plain 40-byte file


def picture_rgb(width, height, seed):
    """Rows from the top: (r, g, b) tuples, a gradient with some noise."""
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            v = (x * 7919 + y * 104729 + seed * 31) % 251
            row.append(((x * 255) // max(width - 1, 1), (y * 255) // max(height - 1, 1), v))
        rows.append(row)
    return rows


def pack_indices(row, bits):
    out = bytearray()
    per = 8 // bits
    for start in range(0, len(row), per):
        byte = 0
        for k in range(per):
            v = row[start + k] if start + k < len(row) else 0
            byte |= v << (8 - bits * (k + 1))
        out.append(byte)
    return bytes(out)


def pad4(data):
    return data + b"\0" * ((-len(data)) % 4)


def plain40(width, stored_rows, bits, palette=(), top_down=False):
    """The plain 40-byte file: stored_rows in the order stored, indices or (r, g, b)."""
    data = bytearray()
    for row in stored_rows:
        if bits == 24:
            data += pad4(b"".join(bytes((b, g, r)) for r, g, b in row))
        else:
            data += pad4(pack_indices(row, bits))
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    off = 54 + len(table)
    height = -len(stored_rows) if top_down else len(stored_rows)
    head = struct.pack("<2sIHHI", b"BM", off + len(data), 0, 0, off)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(data), 0, 0,
                       len(palette), 0)
    return head + info + table + bytes(data)


def pillow_rewrite(data, top_down):
    """Pillow's 40-byte rewrite; a top-down original is flipped and its height made negative,
    so that its rows stay in the stored order."""
    im = Image.open(io.BytesIO(data))
    im.load()
    if im.mode in ("RGBA", "LA"):
        im = im.convert("RGB")
    if top_down:
        im = im.transpose(Image.FLIP_TOP_BOTTOM)
    out = io.BytesIO()
    im.save(out, "BMP")
    out = bytearray(out.getvalue())
    if top_down:
        height, = struct.unpack("<i", out[22:26])
        out[22:26] = struct.pack("<i", -height)
    return bytes(out)


# ---------------------------------------------------------------------------------------------
# Files made by hand


def file_header(off, size):
    return struct.pack("<2sIHHI", b"BM", size, 0, 0, off)


def info_header(size, width, height, bits, compression, image_size=0, colours=0, masks=None):
    """An information header of size bytes; masks (r, g, b, a) fill the fields that the longer
    headers have for them."""
    if size == 12:
        return struct.pack("<IHHHH", 12, width, height, 1, bits)
    base = struct.pack("<IiiHHIIiiII", size, width, height, 1, bits, compression, image_size,
                       2835, 2835, colours, 0)
    extra = bytearray(size - 40)
    if masks is not None and size in (52, 56, 108, 124):
        fields = struct.pack("<4I", *masks)
        take = 12 if size == 52 else 16
        extra[0:take] = fields[0:take]
    if size >= 108:
        extra[16:20] = b"BGRs"  # sRGB
    return base + bytes(extra)


def assemble(info, between=b"", table=b"", gap=0, data=b""):
    off = 14 + len(info) + len(between) + len(table) + gap
    return file_header(off, off + len(data)) + info + between + table + b"\xA5" * gap + data


def rows_stored(rows_top, top_down):
    return rows_top if top_down else rows_top[::-1]


def made_indexed(header, bits, width, height, gap, top_down=False, seed=1):
    """A plain indexed picture under any header; reference: the 40-byte file."""
    colours = 1 << bits
    palette = [((i * 37) % 256, (i * 91 + 17) % 256, (255 - i * 13) % 256) for i in range(colours)]
    rows = [[(x * 5 + y * 3 + seed) % colours for x in range(width)] for y in range(height)]
    stored = rows_stored(rows, top_down)
    data = b"".join(pad4(pack_indices(r, bits)) for r in stored)
    entry = 3 if header == 12 else 4
    table = b"".join(bytes((b, g, r, 0)[:entry]) for r, g, b in palette)
    info = info_header(header, width, -height if top_down else height, bits, 0,
                       len(data), 0 if header == 12 else colours)
    return (assemble(info, table=table, gap=gap, data=data),
            plain40(width, stored, bits, palette, top_down))


def made_rgb24(header, width, height, gap, top_down=False, seed=2):
    rows = picture_rgb(width, height, seed)
    stored = rows_stored(rows, top_down)
    data = b"".join(pad4(b"".join(bytes((b, g, r)) for r, g, b in row)) for row in stored)
    info = info_header(header, width, -height if top_down else height, 24, 0, len(data))
    return (assemble(info, gap=gap, data=data), plain40(width, stored, 24, (), top_down))


def scale(v, mask, truncate):
    """A channel of a mask scaled to 8 bits: round(v * 255 / max), or truncated for the 16-bit
    layouts that Pillow reads."""
    if mask == 0:
        return 0
    shift = (mask & -mask).bit_length() - 1
    top = mask >> shift
    value = (v & mask) >> shift
    if truncate:
        return value * 255 // top
    return (2 * value * 255 + top) // (2 * top)


def spread(level, mask):
    """A value for mask's bits from a level 0..255 (a mask with gaps takes the bits in turn)."""
    positions = [b for b in range(32) if mask >> b & 1]
    count = len(positions)
    if count == 0:
        return 0
    value = (level * ((1 << count) - 1)) // 255
    out = 0
    for k, b in enumerate(positions):
        if value >> k & 1:
            out |= 1 << b
    return out


def made_fields(header, bits, compression, masks, width, height, gap, top_down=False,
                alpha=None, junk=0, seed=3):
    """Bit-field pixels (compression 0 gives the plain 16- and 32-bit layouts); alpha: None,
    'zero', 'full', or 'one' (a single pixel half transparent). Reference: the 24-bit file of
    the pixels scaled by the rules."""
    r_m, g_m, b_m, a_m = masks
    truncate = bits == 16 and (r_m, g_m, b_m) in ((0xF800, 0x7E0, 0x1F), (0x7C00, 0x3E0, 0x1F))
    rows = picture_rgb(width, height, seed)
    stored = rows_stored(rows, top_down)
    data = bytearray()
    ref_rows = []
    for y, row in enumerate(stored):
        line = bytearray()
        ref = []
        for x, (r, g, b) in enumerate(row):
            p = spread(r, r_m) | spread(g, g_m) | spread(b, b_m)
            if a_m:
                level = {"zero": 0, "full": 255, "one": 128 if (x, y) == (1, 0) else 255,
                         None: 255}[alpha]
                p |= spread(level, a_m)
            # Bits outside every mask carry junk that must not show.
            p |= junk & ~(r_m | g_m | b_m | a_m) & ((1 << bits) - 1)
            line += (p & ((1 << bits) - 1)).to_bytes(bits // 8, "little")
            ref.append((scale(p, r_m, truncate), scale(p, g_m, truncate), scale(p, b_m, truncate)))
        data += pad4(bytes(line))
        ref_rows.append(ref)
    between = b""
    if header == 40 and compression == 3:
        between = struct.pack("<3I", r_m, g_m, b_m)
    elif header in (40, 52) and compression == 6:
        between = struct.pack("<4I", r_m, g_m, b_m, a_m)[0 if header == 40 else 12:]
    info = info_header(header, width, -height if top_down else height, bits, compression,
                       len(data), masks=masks)
    return (assemble(info, between=between, gap=gap, data=bytes(data)),
            plain40(width, ref_rows, 24, (), top_down))


# RLE: a row is a list of commands; the decoded rows (bottom row first) are worked out from
# them by the format's rules.


def rle_encode(commands, four):
    out = bytearray()
    for c in commands:
        kind = c[0]
        if kind == "run":
            _, count, value = c
            out += bytes((count, value))
        elif kind == "abs":
            values = c[1]
            out += bytes((0, len(values)))
            if four:
                packed = pack_indices(values, 4)
            else:
                packed = bytes(values)
            out += packed + (b"\0" if len(packed) % 2 else b"")
        elif kind == "eol":
            out += b"\0\0"
        elif kind == "eop":
            out += b"\0\1"
        elif kind == "delta":
            out += bytes((0, 2, c[1], c[2]))
    return bytes(out)


def rle_decode(commands, width, height, four):
    """The rows (bottom first) that the commands give, pixels not reached at index 0."""
    rows = [[0] * width for _ in range(height)]
    x = y = 0
    for c in commands:
        kind = c[0]
        if kind == "run":
            _, count, value = c
            for k in range(count):
                v = (value >> 4 if k % 2 == 0 else value & 15) if four else value
                if x < width:
                    rows[y][x] = v
                x += 1
        elif kind == "abs":
            for v in c[1]:
                if x < width:
                    rows[y][x] = v
                x += 1
        elif kind == "eol":
            x, y = 0, y + 1
        elif kind == "eop":
            break
        elif kind == "delta":
            x, y = x + c[1], y + c[2]
        if y >= height:
            break
    return rows


def made_rle(commands, width, height, four, gap=0, colours=None, header=40):
    bits = 4 if four else 8
    count = colours or (1 << bits)
    palette = [((i * 53) % 256, (i * 29 + 100) % 256, (i * 197) % 256) for i in range(count)]
    data = rle_encode(commands, four)
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    info = info_header(header, width, height, bits, 2 if four else 1, len(data), count)
    stored = rle_decode(commands, width, height, four)
    return (assemble(info, table=table, gap=gap, data=data),
            plain40(width, stored, bits, palette))


def rle_rows_from(rows, four):
    """Commands for whole rows: runs where values repeat, absolute runs elsewhere."""
    commands = []
    for row in rows:
        x = 0
        while x < len(row):
            n = 1
            while x + n < len(row) and row[x + n] == row[x] and n < 255:
                n += 1
            if n >= 2:
                commands.append(("run", n, row[x] * 17 if four else row[x]))
                x += n
                continue
            end = x + 1
            while end < len(row) and end - x < 255 and \
                    not (end + 1 < len(row) and row[end + 1] == row[end]):
                end += 1
            values = row[x:end]
            if len(values) >= 3:
                commands.append(("abs", values))
            else:
                commands += [("run", 1, v * 17 if four else v) for v in values]
            x = end
        commands.append(("eol",))
    commands.append(("eop",))
    return commands


def hand_cases():
    """(name, file bytes, reference bytes, whether Pillow reads the file as meant)."""
    cases = []
    # Every header with plain indexed and 24-bit pixels; gaps; top down.
    for header in (12, 40, 64, 108, 124):
        for bits in (1, 4, 8):
            for gap in (0, 6):
                if header == 40 and gap == 0:
                    continue  # the plain file itself
                data, ref = made_indexed(header, bits, 13, 5, gap)
                cases.append(("h%d-%dbit-gap%d" % (header, bits, gap), data, ref, True))
        for gap in (0, 3):
            if header == 40 and gap == 0:
                continue
            data, ref = made_rgb24(header, 7, 4, gap)
            cases.append(("h%d-24bit-gap%d" % (header, gap), data, ref, True))
    for header in (40, 108, 124):
        data, ref = made_indexed(header, 8, 9, 6, 2, top_down=True)
        cases.append(("h%d-8bit-top-down" % header, data, ref, True))
        data, ref = made_rgb24(header, 5, 4, 4, top_down=True)
        cases.append(("h%d-24bit-top-down" % header, data, ref, True))
    # Plain 16- and 32-bit pixels: 5-5-5, and B, G, R with a fourth byte that is not alpha.
    for header in (40, 108, 124):
        data, ref = made_fields(header, 16, 0, (0x7C00, 0x3E0, 0x1F, 0), 11, 3, 0, junk=0x8000)
        cases.append(("h%d-16bit-plain" % header, data, ref, True))
        data, ref = made_fields(header, 32, 0, (0xFF0000, 0xFF00, 0xFF, 0), 6, 3, 2,
                                junk=0x5A000000)
        cases.append(("h%d-32bit-plain-junk-alpha" % header, data, ref, True))
    data, ref = made_fields(40, 32, 0, (0xFF0000, 0xFF00, 0xFF, 0), 6, 3, 0, top_down=True)
    cases.append(("h40-32bit-plain-top-down", data, ref, True))
    # Bit fields, masks Pillow reads and others.
    masks_by_bits = {
        16: [(0xF800, 0x7E0, 0x1F, 0), (0x7C00, 0x3E0, 0x1F, 0), (0xF00, 0xF0, 0xF, 0),
             (0x1F, 0x7E0, 0xF800, 0), (0xC000, 0x3F00, 0xFF, 0), (0x8421, 0x4210, 0x2108, 0),
             (0xF800, 0, 0x1F, 0)],
        24: [(0xFF0000, 0xFF00, 0xFF, 0), (0xFF, 0xFF00, 0xFF0000, 0), (0xFFF000, 0xFC0, 0x3F, 0)],
        32: [(0xFF0000, 0xFF00, 0xFF, 0), (0xFF000000, 0xFF0000, 0xFF00, 0),
             (0x3FF00000, 0xFFC00, 0x3FF, 0), (0xFF, 0xFF00, 0xFF0000, 0),
             (0x7FF, 0x3FF800, 0xFFC00000, 0), (0x1, 0x100, 0x10000, 0)],
    }
    for bits, mask_list in masks_by_bits.items():
        for k, masks in enumerate(mask_list):
            data, ref = made_fields(40, bits, 3, masks, 9, 4, k % 2 * 4, junk=0xFFFFFFFF)
            reads = (bits, masks[:3]) in ((16, (0xF800, 0x7E0, 0x1F)), (16, (0x7C00, 0x3E0, 0x1F)),
                                          (24, (0xFF0000, 0xFF00, 0xFF)),
                                          (32, (0xFF0000, 0xFF00, 0xFF)),
                                          (32, (0xFF000000, 0xFF0000, 0xFF00)))
            cases.append(("h40-%dbit-fields-%d" % (bits, k), data, ref, reads))
    # Masks in the 52- and 56-byte headers, and after them; alpha masks.
    cases.append(("h52-16bit-fields",) + made_fields(52, 16, 3, (0xF800, 0x7E0, 0x1F, 0), 5, 3, 0) + (False,))
    cases.append(("h56-32bit-fields-alpha-full",) + made_fields(
        56, 32, 3, (0xFF0000, 0xFF00, 0xFF, 0xFF000000), 5, 3, 2, alpha="full") + (False,))
    cases.append(("h40-32bit-alphafields-zero",) + made_fields(
        40, 32, 6, (0xFF0000, 0xFF00, 0xFF, 0xFF000000), 6, 2, 0, alpha="zero") + (False,))
    cases.append(("h40-16bit-alphafields-1555-full",) + made_fields(
        40, 16, 6, (0x7C00, 0x3E0, 0x1F, 0x8000), 6, 2, 0, alpha="full") + (False,))
    cases.append(("h52-32bit-alphafields-full",) + made_fields(
        52, 32, 6, (0xFF0000, 0xFF00, 0xFF, 0xFF000000), 4, 2, 0, alpha="full") + (False,))
    for header in (108, 124):
        cases.append(("h%d-32bit-fields-alpha-full" % header,) + made_fields(
            header, 32, 3, (0xFF0000, 0xFF00, 0xFF, 0xFF000000), 7, 3, 0, alpha="full") + (True,))
        cases.append(("h%d-32bit-fields-alpha-zero" % header,) + made_fields(
            header, 32, 3, (0xFF0000, 0xFF00, 0xFF, 0xFF000000), 7, 3, 5, alpha="zero",
            top_down=True) + (True,))
        cases.append(("h%d-16bit-fields-4444-full" % header,) + made_fields(
            header, 16, 3, (0xF00, 0xF0, 0xF, 0xF000), 7, 3, 0, alpha="full") + (False,))
        cases.append(("h%d-32bit-1010102-full" % header,) + made_fields(
            header, 32, 3, (0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000), 7, 3, 0, alpha="full") +
            (False,))
    # RLE8 and RLE4, every escape.
    rle8 = [("run", 3, 7), ("abs", [1, 2, 3]), ("abs", [9, 8, 7, 6]), ("run", 2, 200), ("eol",),
            ("delta", 2, 0), ("run", 4, 5), ("abs", [10, 11, 12, 13, 14]), ("eol",),
            ("delta", 3, 2), ("run", 1, 250), ("abs", [33, 44, 55]), ("eol",),
            ("run", 12, 66), ("eol",), ("eop",)]
    data, ref = made_rle(rle8, 12, 6, False)
    cases.append(("rle8-escapes", data, ref, False))
    data, ref = made_rle(rle8, 12, 6, False, gap=5)
    cases.append(("rle8-escapes-gap5", data, ref, False))  # Pillow pads by the file position
    data, ref = made_rle(rle8, 12, 6, False, gap=6)
    cases.append(("rle8-escapes-gap6", data, ref, False))
    data, ref = made_rle([("run", 5, 1), ("eol",), ("run", 2, 3), ("eop",)], 5, 7, False)
    cases.append(("rle8-end-of-picture-early", data, ref, False))
    data, ref = made_rle([("run", 4, 1), ("eol",), ("run", 4, 2), ("eol",)], 4, 2, False)
    cases.append(("rle8-no-end-of-picture", data, ref, True))
    data, ref = made_rle([("run", 4, 1), ("eol",), ("eol",), ("run", 4, 2), ("eop",)], 4, 3,
                         False)
    cases.append(("rle8-empty-line", data, ref, False))  # Pillow moves to no new row
    data, ref = made_rle([("delta", 0, 3), ("run", 2, 9), ("eop",)], 6, 5, False, colours=16)
    cases.append(("rle8-delta-down-16-colours", data, ref, False))
    rle4 = [("run", 5, 0x12), ("abs", [3, 4, 5, 6]), ("eol",), ("delta", 1, 1),
            ("run", 2, 0xAB), ("abs", [7, 8, 9, 10, 11, 12]), ("eol",),
            ("run", 9, 0xF0), ("eop",)]
    data, ref = made_rle(rle4, 9, 4, True)
    cases.append(("rle4-escapes", data, ref, False))
    # The same without deltas and early ends, for Pillow too.
    data, ref = made_rle([("run", 3, 7), ("abs", [1, 2, 3]), ("abs", [9, 8, 7, 6]),
                          ("run", 2, 200), ("eol",), ("run", 4, 5), ("abs", [10, 11, 12, 13, 14]),
                          ("run", 3, 1), ("eol",), ("run", 12, 1), ("eol",), ("run", 12, 2),
                          ("eop",)], 12, 4, False)
    cases.append(("rle8-runs-and-absolute-runs", data, ref, True))
    data, ref = made_rle([("run", 5, 0x12), ("abs", [3, 4, 5, 6]), ("eol",), ("run", 2, 0xAB),
                          ("abs", [7, 8, 9, 10, 11, 12]), ("run", 1, 0xC0), ("eol",)], 9, 2, True)
    cases.append(("rle4-runs-and-even-absolute-runs", data, ref, True))
    rle4_odd = [("abs", [1, 2, 3]), ("run", 3, 0x45), ("eol",), ("abs", [9, 10, 11, 12, 13]),
                ("run", 1, 0x70), ("eop",)]
    data, ref = made_rle(rle4_odd, 6, 2, True)
    cases.append(("rle4-odd-absolute-runs", data, ref, False))  # Pillow drops their last pixel
    picture = [[(x * 3 + y) % 16 // 2 * 2 for x in range(17)] for y in range(9)]
    data, ref = made_rle(rle_rows_from(picture, True), 17, 9, True)
    cases.append(("rle4-picture", data, ref, False))
    picture8 = [[(x // 3 + y * 7) % 256 for x in range(23)] for y in range(8)]
    data, ref = made_rle(rle_rows_from(picture8, False), 23, 8, False)
    cases.append(("rle8-picture", data, ref, True))
    return cases


def refused_cases():
    """(name, file bytes, message)."""
    cases = []
    full, _ = made_fields(124, 32, 3, (0xFF0000, 0xFF00, 0xFF, 0), 5, 3, 0)
    cases.append(("32-bit pixel data cut short", full[:-21], SHORT))
    full, _ = made_indexed(40, 8, 9, 4, 8)
    cases.append(("8-bit pixel data after a gap cut short", full[:-13], SHORT))
    rle, _ = made_rle([("run", 4, 1), ("eol",), ("run", 4, 2), ("eol",), ("eop",)], 4, 3, False)
    cases.append(("RLE8 cut before its end", rle[:-4], SHORT))
    cases.append(("RLE8 cut inside an absolute run",
                  made_rle([("abs", [1, 2, 3, 4, 5])], 5, 1, False)[0][:-3], SHORT))
    data = bytearray(rle)
    data[22:26] = struct.pack("<i", -3)
    cases.append(("RLE8 stored top down", bytes(data), COMPRESSED))
    data = bytearray(rle)
    data[28:30] = struct.pack("<H", 4)
    cases.append(("RLE8 at 4 bits", bytes(data), COMPRESSED))
    data = bytearray(rle)
    data[30:34] = struct.pack("<I", 4)
    cases.append(("JPEG pixels", bytes(data), COMPRESSED))
    data = bytearray(rle)
    data[18:26] = struct.pack("<ii", 1 << 20, 1 << 24)
    cases.append(("RLE8 of 2^44 pixels", bytes(data), COMPRESSED))
    # At most 2^22 pixels and 256 for each byte of the coding (10 bytes here).
    data[18:26] = struct.pack("<ii", 2050, 2048)
    cases.append(("RLE8 of 2050 x 2048 pixels in 10 bytes", bytes(data), COMPRESSED))
    data[18:26] = struct.pack("<ii", 2048, 2048)
    cases.append(("RLE8 of 2048 x 2048 pixels, cut short", bytes(data)[:-4], SHORT))
    fields, _ = made_fields(40, 16, 3, (0x1F0000, 0x7E0, 0x1F, 0), 4, 2, 0)
    cases.append(("a mask beyond 16 bits", fields, COMPRESSED))
    fields, _ = made_fields(40, 32, 3, (0, 0, 0, 0), 4, 2, 0)
    cases.append(("no colour mask", fields, COMPRESSED))
    plain, _ = made_indexed(124, 8, 4, 2, 0)
    data = bytearray(plain)
    data[10:14] = struct.pack("<I", 14 + 124 + 1000)
    cases.append(("pixels inside the colour table", bytes(data), UNSUPPORTED))
    data[10:14] = struct.pack("<I", 1 << 30)
    cases.append(("pixels past the end of the file", bytes(data), UNSUPPORTED))
    data = bytearray(plain)
    data[14:18] = struct.pack("<I", 100)
    cases.append(("header of 100 bytes", bytes(data), UNSUPPORTED))
    data = bytearray(plain)
    data[46:50] = struct.pack("<I", 0xFFFFFFF0)
    cases.append(("colour count 2^32 - 16", bytes(data), UNSUPPORTED))
    data = bytearray(plain)
    data[18:22] = struct.pack("<i", 1 << 30)
    cases.append(("width 2^30", bytes(data), UNSUPPORTED))
    os2, _ = made_indexed(12, 8, 4, 2, 0)
    cases.append(("OS/2 header cut short", os2[:20], UNSUPPORTED))
    return cases


# ---------------------------------------------------------------------------------------------
# Alpha masks

# Levels that fall on both sides of the default threshold and of the others tried.
ALPHA_LEVELS = (0, 255, 127, 128, 1, 254, 200, 129, 255, 60)


def made_alpha(header, bits, compression, masks, width, height, top_down=False, levels=None,
               seed=4):
    """Bit-field pixels whose alpha mask varies. Reference: the rows from the top as
    (r, g, b, a), every channel scaled by the rules (alpha as a colour of its mask would be)."""
    r_m, g_m, b_m, a_m = masks
    truncate = bits == 16 and (r_m, g_m, b_m) in ((0xF800, 0x7E0, 0x1F), (0x7C00, 0x3E0, 0x1F))
    levels = levels or ALPHA_LEVELS
    rows = picture_rgb(width, height, seed)
    rgba_rows = []
    for y, row in enumerate(rows):
        out = []
        for x, (r, g, b) in enumerate(row):
            a = levels[(x + 3 * y) % len(levels)]
            p = spread(r, r_m) | spread(g, g_m) | spread(b, b_m) | spread(a, a_m)
            out.append((p, tuple(scale(p, m, truncate) for m in masks)))
        rgba_rows.append(out)
    stored = rows_stored(rgba_rows, top_down)
    data = b"".join(pad4(b"".join(p.to_bytes(bits // 8, "little") for p, _ in row))
                    for row in stored)
    between = b""
    if header == 40 and compression == 6:
        between = struct.pack("<4I", *masks)
    elif header == 52 and compression == 6:
        between = struct.pack("<I", a_m)
    info = info_header(header, width, -height if top_down else height, bits, compression,
                       len(data), masks=masks)
    return (assemble(info, between=between, data=data),
            [[v for _, v in row] for row in rgba_rows])


def alpha_cases():
    """(name, file bytes, rows from the top as (r, g, b, a) by the rules, whether Pillow reads
    the alpha as meant, top down)."""
    cases = []
    bgra = (0xFF0000, 0xFF00, 0xFF, 0xFF000000)
    for header in (56, 108, 124):
        cases.append(("h%d-32bit-bgra" % header,) + made_alpha(header, 32, 3, bgra, 11, 5) +
                     (header != 56, False))
    cases.append(("h124-32bit-rgba",) + made_alpha(124, 32, 3, (0xFF, 0xFF00, 0xFF0000,
                                                                0xFF000000), 9, 4) + (True, False))
    cases.append(("h108-32bit-abgr",) + made_alpha(108, 32, 3, (0xFF000000, 0xFF0000, 0xFF00,
                                                                0xFF), 9, 4) + (True, False))
    cases.append(("h124-32bit-bgra-top-down",) + made_alpha(124, 32, 3, bgra, 10, 4, True) +
                 (True, True))
    cases.append(("h40-32bit-alphabitfields",) + made_alpha(40, 32, 6, bgra, 8, 5) +
                 (False, False))
    cases.append(("h52-32bit-alphabitfields",) + made_alpha(52, 32, 6, bgra, 8, 5) +
                 (False, False))
    # Narrow and wide alpha masks: 1, 2, 4 and 10 bits.
    cases.append(("h124-16bit-1555",) + made_alpha(124, 16, 3, (0x7C00, 0x3E0, 0x1F, 0x8000),
                                                   9, 5) + (False, False))
    cases.append(("h40-16bit-alphabitfields-1555",) + made_alpha(
        40, 16, 6, (0x7C00, 0x3E0, 0x1F, 0x8000), 9, 5) + (False, False))
    cases.append(("h108-16bit-4444",) + made_alpha(108, 16, 3, (0xF00, 0xF0, 0xF, 0xF000), 9, 5) +
                 (False, False))
    cases.append(("h124-32bit-1010102",) + made_alpha(
        124, 32, 3, (0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000), 9, 5) + (False, False))
    cases.append(("h124-32bit-10-bit-alpha",) + made_alpha(
        124, 32, 3, (0x3F0000, 0xFF00, 0xFF, 0xFFC00000), 9, 5,
        levels=(0, 127, 128, 255, 129, 126)) + (False, False))
    # A single pixel below full: at the threshold it stays opaque, one below it is not.
    for level in (128, 127):
        cases.append(("h124-32bit-one-pixel-%d" % level,) + made_alpha(
            124, 32, 3, bgra, 6, 3, levels=(255,) * 5 + (level,)) + (True, False))
    return cases


def fields_by_the_rules(data):
    """The rows from the top, as (r, g, b, a), of a bit-field file whose masks stand after its
    first 40 header bytes (compression 3 under a header with an alpha field, or 6), decoded
    here by the rules."""
    off, header = struct.unpack("<II", data[10:18])
    width, height, _, bits, compression = struct.unpack("<iiHHI", data[18:34])
    masks = struct.unpack("<4I", data[54:70])
    check(compression in (3, 6) and (header >= 56 or compression == 6),
          "a bit-field file with an alpha mask: header %d, compression %d" % (header, compression))
    truncate = bits == 16 and masks[:3] in ((0xF800, 0x7E0, 0x1F), (0x7C00, 0x3E0, 0x1F))
    size = bits // 8
    stride = (width * size + 3) // 4 * 4
    rows = []
    for k in range(abs(height)):
        at = off + k * stride
        rows.append([tuple(scale(int.from_bytes(data[at + size * x:at + size * (x + 1)], "little"),
                                 m, truncate) for m in masks) for x in range(width)])
    return rows if height < 0 else rows[::-1]


def rgba_png(rows, path):
    image = Image.new("RGBA", (len(rows[0]), len(rows)))
    image.putdata([p for row in rows for p in row])
    image.save(path)


def turned_height(data):
    """A BMP output with its height's sign turned: the run on a top-down input writes its rows
    top down, in the order the run on the PNG of its rows, the last first, writes them."""
    out = bytearray(data)
    height, = struct.unpack("<i", out[22:26])
    out[22:26] = struct.pack("<i", -height)
    return bytes(out)


ALPHA_OPTION_SETS = OPTION_SETS + [
    ["-alpha", "129"],
    ["-alpha", "255", "-psiz", "12"],
    ["-alpha", "1", "-psiz", "6", "-pal", "FFFFFF"],
    ["-sysc", "-pal", "3:x"],
]


def check_alpha_file(vexa, work, name, data, references, top_down):
    """The run on a BMP with alpha against the run on each reference PNG (who, path) holding
    the same pixels with their alpha, the rows stored in the same order."""
    with open(os.path.join(work, "in.bmp"), "wb") as f:
        f.write(data)
    for who, ref in references:
        for options in ALPHA_OPTION_SETS:
            got = run(vexa, options + ["in.bmp", "out-in.bmp"], work)
            want = run(vexa, options + [ref, "out-ref.bmp"], work)
            what = "%s %s against %s" % (name, " ".join(options), who)
            check(got[0] == want[0], what + ": status %d, %d: %r" % (got[0], want[0], got[2][:80]))
            # The listing gives a top-down picture's height as stored, below 0.
            listed = got[1].replace(b"Height   : -", b"Height   : ") if top_down else got[1]
            check(listed == want[1], what + ": stdout")
            check(got[2] == want[2], what + ": stderr %r, %r" % (got[2][:80], want[2][:80]))
            if got[0] == 0 and want[0] == 0:
                mine = open(os.path.join(work, "out-in.bmp"), "rb").read()
                theirs = open(os.path.join(work, "out-ref.bmp"), "rb").read()
                check((turned_height(mine) if top_down else mine) == theirs, what + ": output")
        if not top_down:
            # A PNG output: the same file, its tRNS included.
            got = run(vexa, ["-nomes", "in.bmp", "out-in.png"], work)
            want = run(vexa, ["-nomes", ref, "out-ref.png"], work)
            check(got[0] == want[0] == 0, "%s to PNG against %s: status" % (name, who))
            check(open(os.path.join(work, "out-in.png"), "rb").read() ==
                  open(os.path.join(work, "out-ref.png"), "rb").read(),
                  "%s to PNG against %s: output" % (name, who))


def alpha_runs(vexa, work):
    """Each BMP with alpha runs as the PNG of the same RGBA pixels: by the rules, by Pillow's
    reading where it reads the file's alpha, by ImageMagick's for its own files."""
    count = 0
    for name, data, rows, pillow_reads, top_down in alpha_cases():
        # The PNG's rows from its top are the BMP's stored rows, last first.
        rules = os.path.join(work, "rules.png")
        rgba_png(rows[::-1] if top_down else rows, rules)
        references = [("the rules", rules)]
        if pillow_reads:
            with Image.open(io.BytesIO(data)) as im:
                im.load()
                check(im.mode == "RGBA", "%s: Pillow reads %s" % (name, im.mode))
                pillow = os.path.join(work, "pillow.png")
                (im.transpose(Image.FLIP_TOP_BOTTOM) if top_down else im).save(pillow)
                references.append(("Pillow", pillow))
        check_alpha_file(vexa, work, name, data, references, top_down)
        count += 1
    # ImageMagick's BMP writers, on a picture with transparent and half-transparent pixels;
    # the reference is ImageMagick's own reading of its file.
    src = os.path.join(work, "src")
    os.makedirs(src, exist_ok=True)
    sprite = os.path.join(src, "sprite.png")
    rgba_png([[(r, g, b, (0, 90, 127, 128, 200, 255, 255)[(x * 3 + y) % 7])
               for x, (r, g, b) in enumerate(row)] for y, row in enumerate(picture_rgb(23, 17, 6))],
             sprite)
    for label, args in (("default", []), ("argb1555", ["-define", "bmp:subtype=ARGB1555"]),
                        ("argb4444", ["-define", "bmp:subtype=ARGB4444"])):
        out = os.path.join(src, label + ".bmp")
        made = subprocess.run([CONVERT, sprite, *args, out], capture_output=True)
        if made.returncode != 0:
            print("note: ImageMagick cannot write %s: %r" % (label, made.stderr[:200]))
            continue
        data = open(out, "rb").read()
        rows = fields_by_the_rules(data)
        check(min(p[3] for row in rows for p in row) < 128,
              "magick-%s: the file has transparent pixels" % label)
        rules = os.path.join(src, label + "-rules.png")
        rgba_png(rows, rules)
        references = [("the rules", rules)]
        # ImageMagick's own reading of its 16-bit files scales them its own way.
        if label == "default":
            ref = os.path.join(src, label + "-magick.png")
            subprocess.run([CONVERT, out, "PNG32:" + ref], check=True, capture_output=True)
            references.append(("ImageMagick", ref))
            with Image.open(out) as im:
                im.load()
                check(im.mode == "RGBA", "magick-default: Pillow reads %s" % im.mode)
                ref = os.path.join(src, label + "-pillow.png")
                im.save(ref)
                references.append(("Pillow", ref))
        check_alpha_file(vexa, work, "magick-" + label, data, references, False)
        count += 1
    return count


# ---------------------------------------------------------------------------------------------
# Files by Pillow and ImageMagick


def tool_cases(work):
    """(name, file bytes, reference bytes)."""
    src = os.path.join(work, "src")
    os.makedirs(src, exist_ok=True)
    rgb = Image.new("RGB", (37, 23))
    rgb.putdata([p for row in picture_rgb(37, 23, 5) for p in row])
    rgb_png = os.path.join(src, "rgb.png")
    rgb.save(rgb_png)
    few = rgb.quantize(12)
    few_png = os.path.join(src, "few.png")
    few.save(few_png)
    many = rgb.quantize(200)
    many_png = os.path.join(src, "many.png")
    many.save(many_png)
    cases = []

    def pillow(name, image):
        out = io.BytesIO()
        image.save(out, "BMP")
        data = out.getvalue()
        cases.append(("pillow-" + name, data, pillow_rewrite(data, False)))

    pillow("rgb", rgb)
    pillow("rgba", rgb.convert("RGBA"))
    pillow("p", few)
    pillow("l", rgb.convert("L"))
    pillow("1", rgb.convert("1"))

    def magick(name, source, *args):
        out = os.path.join(src, name + ".bmp")
        result = subprocess.run([CONVERT, source, *args[:-1], args[-1] + out],
                                capture_output=True)
        if result.returncode != 0:
            print("note: ImageMagick cannot write %s: %s" % (name, result.stderr[:200]))
            return
        data = open(out, "rb").read()
        cases.append(("magick-" + name, data, pillow_rewrite(data, False)))

    magick("default-rgb", rgb_png, "")
    magick("default-few", few_png, "")
    magick("default-many", many_png, "")
    magick("bmp2-rgb", rgb_png, "BMP2:")
    magick("bmp2-few", few_png, "BMP2:")
    magick("bmp3-rgb", rgb_png, "BMP3:")
    magick("bmp3-few", few_png, "BMP3:")
    magick("rle-many", many_png, "-compress", "RLE", "BMP3:")
    magick("rle-many-v5", many_png, "-compress", "RLE", "")
    magick("rle-few", few_png, "-compress", "RLE", "-type", "Palette", "BMP3:")
    magick("alpha-opaque", rgb_png, "-alpha", "on", "")
    magick("rgb565", rgb_png, "-define", "bmp:subtype=RGB565", "")
    magick("rgb555", rgb_png, "-define", "bmp:subtype=RGB555", "")
    magick("argb1555-opaque", rgb_png, "-alpha", "on", "-define", "bmp:subtype=ARGB1555", "")
    return cases


def check_file(vexa, work, name, data, references):
    """The run on data against the runs on each reference (who, bytes)."""
    with open(os.path.join(work, "in.bmp"), "wb") as f:
        f.write(data)
    for who, ref in references:
        with open(os.path.join(work, "ref.bmp"), "wb") as f:
            f.write(ref)
        for options in OPTION_SETS:
            got = run(vexa, options + ["in.bmp", "out-in.bmp"], work)
            want = run(vexa, options + ["ref.bmp", "out-ref.bmp"], work)
            what = "%s %s against %s" % (name, " ".join(options), who)
            check(want[0] == 0, what + ": the reference is refused: %r" % want[2][:80])
            check(got[0] == want[0], what + ": status %d, %d: %r" % (got[0], want[0], got[2][:80]))
            check(got[1] == want[1], what + ": stdout")
            check(got[2] == want[2], what + ": stderr")
            if got[0] == 0 and want[0] == 0:
                check(open(os.path.join(work, "out-in.bmp"), "rb").read() ==
                      open(os.path.join(work, "out-ref.bmp"), "rb").read(), what + ": output")


def check_refusal(vexa, work, name, data, message):
    path = os.path.join(work, "bad.bmp")
    with open(path, "wb") as f:
        f.write(data)
    out = os.path.join(work, "bad-out.bmp")
    if os.path.exists(out):
        os.remove(out)
    status, stdout, stderr = run(vexa, ["-nomes", "bad.bmp", "bad-out.bmp"], work)
    check(status == 1, "%s: status %d" % (name, status))
    check(stderr == b"bad.bmp: " + message + b"\n", "%s: message %r" % (name, stderr))
    check(not os.path.exists(out), "%s: an output was made" % name)


def through_a_pipe(vexa, work, cases):
    """A file that comes through a pipe gives the run the same file gives."""
    for name, data in cases:
        with open(os.path.join(work, "piped.bmp"), "wb") as f:
            f.write(data)
        want = run(vexa, ["-psiz", "16", "piped.bmp", "out-file.bmp"], work)
        env = {k: v for k, v in os.environ.items() if k != "VEXA_MESSAGES"}
        got = subprocess.run([vexa, "-psiz", "16", "/dev/stdin", "out-pipe.bmp"], cwd=work,
                             input=data, capture_output=True, timeout=600, env=env)
        what = "%s through a pipe" % name
        check(got.returncode == want[0], what + ": status %d, %d" % (got.returncode, want[0]))
        check(got.stdout == want[1], what + ": stdout")
        if want[0] == 0 and got.returncode == 0:
            check(open(os.path.join(work, "out-pipe.bmp"), "rb").read() ==
                  open(os.path.join(work, "out-file.bmp"), "rb").read(), what + ": output")


def memory_by_height(vexa, work):
    """The largest resident size of a run on a tall run-length coded file, and on one four
    times as tall: the difference must be far below the picture's size."""
    width = 600
    sizes = []
    for height in (5000, 20000):
        commands = []
        for y in range(height):
            commands += [("run", 200, y % 256), ("abs", [1, 2, 3, 4]), ("run", 255, 7),
                         ("delta", 10, 0), ("run", 100, 9), ("eol",)]
        commands.append(("eop",))
        data, _ = made_rle(commands, width, height, False)
        tall = os.path.join(work, "tall-%d.bmp" % height)
        with open(tall, "wb") as f:
            f.write(data)
        measure = ("import resource, subprocess, sys; r = subprocess.run(sys.argv[1:]); "
                   "print(r.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
        env = dict(os.environ, VEXA_THREADS="1")
        result = subprocess.run([sys.executable, "-I", "-S", "-c", measure, vexa, "-nomes",
                                 "-psiz", "16", tall, "tall-out.bmp"], cwd=work,
                                capture_output=True, text=True, check=True, env=env)
        status, kib = result.stdout.split()
        check(status == "0", "tall RLE picture %d: status %s" % (height, status))
        sizes.append(int(kib))
    growth = sizes[1] - sizes[0]
    picture_kib = width * 20000 // 1024
    print("memory: %d KiB at 5000 rows, %d KiB at 20000 (the picture: %d KiB)"
          % (sizes[0], sizes[1], picture_kib))
    check(growth < picture_kib // 4, "memory grows by %d KiB with the height" % growth)


def write_cases(folder):
    os.makedirs(folder, exist_ok=True)
    files = [(name, data) for name, data, _, _ in hand_cases()]
    files += [(name, data) for name, data, _ in refused_cases()]
    files += [(name, data) for name, data, _, _, _ in alpha_cases()]
    with tempfile.TemporaryDirectory() as work:
        files += [(name, data) for name, data, _ in tool_cases(work)]
    for name, data in files:
        with open(os.path.join(folder, name.replace(" ", "-").replace("/", "-") + ".bmp"),
                  "wb") as f:
            f.write(data)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    if sys.argv[1] == "--write" and len(sys.argv) == 3:
        write_cases(sys.argv[2])
        return
    vexa = os.path.abspath(sys.argv[1])
    # Files with alpha are checked against PNG files of the same pixels.
    png = "--png" in sys.argv[2:]
    with tempfile.TemporaryDirectory() as work:
        count = 0
        for name, data, ref, pillow_reads in hand_cases():
            references = [("the rules", ref)]
            if pillow_reads:
                top_down = struct.unpack("<I", data[14:18])[0] != 12 and \
                    struct.unpack("<i", data[22:26])[0] < 0
                try:
                    references.append(("Pillow", pillow_rewrite(data, top_down)))
                except (OSError, ValueError) as error:
                    check(False, "%s: Pillow cannot read it: %s" % (name, error))
            check_file(vexa, work, name, data, references)
            count += 1
        for name, data, ref in tool_cases(work):
            check_file(vexa, work, name, data, [("Pillow", ref)])
            count += 1
        for name, data, message in refused_cases():
            check_refusal(vexa, work, name, data, message)
            count += 1
        piped = [(n, d) for n, d, _, _ in hand_cases()
                 if n in ("rle8-picture", "rle4-escapes", "h124-32bit-fields-alpha-zero",
                          "h40-8bit-gap6", "h12-24bit-gap3")]
        piped += [(n, d) for n, d, _ in refused_cases() if "cut" in n]
        piped += [(n, d) for n, d, _, _, _ in alpha_cases() if n == "h124-32bit-bgra"]
        through_a_pipe(vexa, work, piped)
        if png:
            count += alpha_runs(vexa, work)
        memory_by_height(vexa, work)
    print("%d files, %d failed checks" % (count, len(failures)))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
