#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Independent reference model of one vexa run.

    python3 vexa_model.py [options] <infile> <outfile>

Behaves like the tool itself: same exit status, same bytes on standard
output and standard error, same output file.  The test driver
(compare.py) runs both on the same inputs and compares everything.

The tool is written for a machine whose plain integers are 16 bits wide,
so every quantity below is kept to the width the tool uses, with explicit
wrapping helpers; Python's unbounded integers would otherwise hide the
overflows and truncations that decide which colours are chosen.
"""

import os
import struct
import sys

# ---------------------------------------------------------------------------
# Integer widths


def s16(x):
    x &= 0xFFFF
    return x - 0x10000 if x & 0x8000 else x


def u16(x):
    return x & 0xFFFF


def s32(x):
    x &= 0xFFFFFFFF
    return x - 0x100000000 if x & 0x80000000 else x


def u32(x):
    return x & 0xFFFFFFFF


def tdiv(a, b):
    """C division: truncates toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


# ---------------------------------------------------------------------------
# Texts (Shift-JIS on the wire)


def sj(text):
    return text.encode('shift_jis')


USAGE = sj(
    "usage:\tvexa [options] <infile> <outfile>\n"
    "options:\n"
    "\t-bit <bit>        [4]  1,4,8\n"
    "\t-psiz <pal_size>  [16] 2\u301c64\n"
    "\t-sysc\n"
    "\t-nomes\n"
    "\t-pal [<pal>:]<RRGGBB|RGB|x>[,[<pal>:]<RRGGBB|RGB|x>...]\n"
    "\t-y <y>            [6]  2\u301c8\n"
    "\t-r <r>            [4]  2\u301c8\n"
    "\t-b <b>            [4]  2\u301c8\n"
    "\t-f <f>            [1]  0\u301c10\n"
    "\t-l <l>                 1\u301c20\n"
    "\t-s <s>            [9]  0\u301c10\n")

MSG_SAME_FILE = sj("入力と出力が同一ファイルです。\n")
MSG_NOT_BMP = sj("%s: BMP形式ファイルではありません。\n")
MSG_UNSUPPORTED = sj("%s: 未対応のBMP形式ファイルです。\n")
MSG_COMPRESSED = sj("%s: 圧縮方式のBMP形式ファイルです。\n")
MSG_SHORT_DATA = sj("%s: 画像データが不足しています。\n")
MSG_TOO_FEW = sj("使用可能なパレット数が２つ未満です。\n")
MSG_SLOT_BEYOND = sj("パレット指定の番号がパレット数を超えています。\n")

HEAD_OUT_INFO = sj("\n<出力画像ファイル情報>\n")
HEAD_SYSTEM = sj("\n<システムカラーパレット作成>\n")
HEAD_OPTIMISED = sj("\n<最適化カラーパレット作成>\n")
HEAD_CENSUS = sj("\n<画像色データ抽出>\n")
HEAD_SPECIFIED = sj("\n<指定パレット割り当て>\n")
HEAD_SORT = sj("\n<頻出色ソート>\n")
HEAD_FREQ1 = sj("\n<頻出色パレット割り当て1>\n")
HEAD_FREQ2 = sj("\n<頻出色パレット割り当て2>\n")
HEAD_FREQ_CENTROID = sj("\n<頻出色パレット重心色計算>\n")
HEAD_DISPERSED = sj("\n<分散色パレット割り当て>\n")
HEAD_DISP_CENTROID = sj("\n<分散色パレット重心色計算>\n")
HEAD_CONVERT = sj("\n<画像ファイル減色変換>\n")

# ---------------------------------------------------------------------------
# Colour model

SPEC_FREE = 0x10000000
SPEC_RESERVED = 0x20000000
SPEC_MOVABLE = 0x40000000

INT32_MAX = 0x7FFFFFFF

SYSTEM_PALETTE = [
    (0, 0, 0), (0, 0, 255), (255, 0, 0), (255, 0, 255),
    (0, 255, 0), (0, 255, 255), (255, 255, 0), (255, 255, 255),
    (192, 192, 192), (0, 0, 128), (128, 0, 0), (128, 0, 128),
    (0, 128, 0), (0, 128, 128), (128, 128, 0), (128, 128, 128),
]


def rgb_to_ycc(r, g, b):
    y = s16(3 * r + 6 * g + b)
    cr = s16(5 * (r - g))
    t = s16(5 * (2 * b - r - g))
    return y, cr, s16(tdiv(t, 2))


class Exit(Exception):
    def __init__(self, status):
        Exception.__init__(self, status)
        self.status = status


class ImageDesc:
    def __init__(self):
        self.width = 0
        self.height = 0
        self.bit_type = 0
        self.pal_size = 0
        self.pal_r = [0] * 256
        self.pal_g = [0] * 256
        self.pal_b = [0] * 256
        self.pal_y = [0] * 256
        self.pal_cr = [0] * 256
        self.pal_cb = [0] * 256

    def set_rgb(self, i, r, g, b):
        self.pal_r[i] = r & 0xFF
        self.pal_g[i] = g & 0xFF
        self.pal_b[i] = b & 0xFF

    def set_ycc_from_rgb(self, i):
        self.pal_y[i], self.pal_cr[i], self.pal_cb[i] = rgb_to_ycc(
            self.pal_r[i], self.pal_g[i], self.pal_b[i])


def row_bytes(bit_type, width):
    if bit_type == 1:
        return tdiv(width + 7, 8)
    if bit_type == 4:
        return tdiv(width + 1, 2)
    if bit_type == 8:
        return width
    return 3 * width


def row_padding(rb):
    return (4 - (rb & 3)) & 3


# ---------------------------------------------------------------------------
# Command line

HEX_DIGITS = b'0123456789ABCDEFabcdef'
BLANKS = b' \t\n\v\f\r'


def option_value(text):
    """atoi without overflow test; the field keeps the low 16 bits."""
    i, n = 0, len(text)
    while i < n and text[i] in BLANKS:
        i += 1
    negative = False
    if i < n and text[i] in b'+-':
        negative = text[i] == 0x2D
        i += 1
    acc = 0
    while i < n and 0x30 <= text[i] <= 0x39:
        acc = acc * 10 + text[i] - 0x30
        i += 1
    return s16(-acc if negative else acc)


def read_pal_token(text, pos):
    n = len(text)
    start = pos
    if pos < n and text[pos] in b'xX':
        while pos < n and pos - start < 6 and text[pos] in b'xX':
            pos += 1
        return b'x' * (pos - start), pos
    while pos < n and pos - start < 6 and text[pos] in HEX_DIGITS:
        pos += 1
    return text[start:pos], pos


def parse_pal_spec(text):
    """Returns (spec, entry_count, x_count), or None when the text is rejected."""
    spec = [SPEC_FREE] * 256
    x_count = 0
    count = 0
    pos, n = 0, len(text)
    while count < 256 and pos < n:
        slot = None
        token, pos = read_pal_token(text, pos)
        if pos < n and text[pos] == 0x3A:  # ':'
            pos += 1
            slot = option_value(token)  # leading decimal digits, or 0
            # slot numbers outside the table are refused like an occupied slot
            if slot < 0 or slot > 255:
                return None
            if not spec[slot] & (SPEC_FREE | SPEC_MOVABLE):
                return None
            token, pos = read_pal_token(text, pos)
        if pos < n and text[pos] != 0x2C:  # ','
            return None
        if token[:1] == b'x':
            word = SPEC_RESERVED
            x_count += 1
        elif len(token) == 3:
            word = 0
            for ch in token:
                d = int(chr(ch), 16)
                word = (word << 8) | (d * 16 + 15 if d else 0)
        else:
            word = int(token, 16) if token else 0

        to_place = word
        if slot is not None:
            if spec[slot] & SPEC_MOVABLE:
                to_place = spec[slot]
                spec[slot] = word
            else:
                spec[slot] = word
                to_place = None
        if to_place is not None:
            free = next((k for k in range(256) if spec[k] & SPEC_FREE), None)
            if free is None:
                return None
            spec[free] = to_place | SPEC_MOVABLE
        if pos < n and text[pos] == 0x2C:
            pos += 1
        count += 1
    for k in range(256):
        if not spec[k] & SPEC_FREE:
            spec[k] &= 0x3FFFFFFF
    return spec, count, x_count


class RunSettings:
    def __init__(self):
        self.bit = -1
        self.psiz = -1
        self.sysc = 0
        self.messages = 1
        self.pal_spec_count = 0
        self.pal_x_count = 0
        self.y = 6
        self.r = 4
        self.b = 4
        self.f = 1
        self.l = -1
        self.s = 9
        self.infile = None
        self.outfile = None


NUMERIC_OPTIONS = {
    b'bit': ('bit', lambda v: v in (1, 4, 8)),
    b'psiz': ('psiz', lambda v: 2 <= v <= 64),
    b'y': ('y', lambda v: 1 <= v <= 8),
    b'r': ('r', lambda v: 1 <= v <= 8),
    b'b': ('b', lambda v: 1 <= v <= 8),
    b'f': ('f', lambda v: 0 <= v <= 10),
    b'l': ('l', lambda v: 1 <= v <= 20),
    b's': ('s', lambda v: 0 <= v <= 10),
}


def parse_options(args, rs):
    """Fills rs; returns the pal_spec table, or None for an unusable line."""
    spec = [SPEC_FREE] * 256
    i = 0
    while i < len(args):
        arg = args[i]
        if arg[:1] == b'-':
            key = arg[1:]
            if key == b'sysc':
                rs.sysc = 1
            elif key == b'nomes':
                rs.messages = 0
            elif key in NUMERIC_OPTIONS or key == b'pal':
                if i + 1 >= len(args):
                    return None  # a value keyword standing last
                i += 1
                value = args[i]
                if key == b'pal':
                    parsed = parse_pal_spec(value)
                    if parsed is None:
                        return None
                    spec, rs.pal_spec_count, rs.pal_x_count = parsed
                else:
                    field, accepted = NUMERIC_OPTIONS[key]
                    v = option_value(value)
                    setattr(rs, field, v)
                    if not accepted(v):
                        return None
            else:
                return None
        elif rs.infile is None:
            rs.infile = arg
        elif rs.outfile is None:
            rs.outfile = arg
        else:
            return None
        i += 1
    if rs.outfile is None:
        return None
    return spec


def full_path(name, cwd):
    """POSIX full path by string arithmetic; None when '..' climbs above the root."""
    if name[:1] in (b'/', b'\\'):
        path = name
    else:
        path = cwd + b'/' + name
    parts = []
    for seg in path.replace(b'\\', b'/').split(b'/'):
        if seg in (b'', b'.'):
            continue
        if seg == b'..':
            if not parts:
                return None
            parts.pop()
        else:
            parts.append(seg)
    return b'/' + b'/'.join(parts)


def fold_case(path):
    return bytes(c + 0x20 if 0x41 <= c <= 0x5A else c for c in path)


# ---------------------------------------------------------------------------
# The run


class Run:
    def __init__(self, args):
        self.args = args
        self.out = bytearray()
        self.err = bytearray()
        self.rs = RunSettings()
        self.spec = None
        self.in_image = ImageDesc()
        self.out_image = ImageDesc()
        self.data = b''
        self.pixel_pos = 0
        self._rows = None

    # -- reporting ---------------------------------------------------------

    def say(self, data):
        if self.rs.messages:
            self.out += data

    def fail(self, message):
        self.err += message
        raise Exit(1)

    def fail_input(self, message):
        self.fail(message.replace(b'%s', self.rs.infile, 1))

    def fail_os(self, name, exc):
        self.fail(name + b': ' + os.strerror(exc.errno).encode() + b'\n')

    # -- driver ------------------------------------------------------------

    def main(self):
        try:
            self.run()
            return 0
        except Exit as e:
            return e.status

    def run(self):
        rs = self.rs
        self.spec = parse_options(self.args, rs)
        if self.spec is None:
            self.fail(USAGE)
        self.same_file_check()
        try:
            with open(rs.infile, 'rb') as f:
                self.data = f.read()
        except OSError as e:
            self.fail_os(rs.infile, e)
        self.read_bmp_header()
        self.read_bmp_palette()
        self.choose_output_format()
        self.build_palette()
        self.build_lum_buckets()
        try:
            out = open(rs.outfile, 'wb')
        except OSError as e:
            self.fail_os(rs.outfile, e)
        # the whole file is written at the end: on a small image the tool's
        # buffered stream meets a write failure no earlier either
        try:
            with out:
                pixels = self.convert_image()
                out.write(self.bmp_header())
                out.write(self.bmp_palette())
                out.write(pixels)
        except OSError as e:
            self.fail_os(rs.outfile, e)

    def same_file_check(self):
        rs = self.rs
        cwd = os.getcwdb()
        a = full_path(rs.infile, cwd)
        b = full_path(rs.outfile, cwd)
        if a is not None and b is not None and fold_case(a) == fold_case(b):
            self.fail(MSG_SAME_FILE)
        # two names of one file (links) are refused as well
        try:
            sa = os.stat(rs.infile)
            sb = os.stat(rs.outfile)
        except OSError:
            return
        if (sa.st_dev, sa.st_ino) == (sb.st_dev, sb.st_ino):
            self.fail(MSG_SAME_FILE)

    # -- input -------------------------------------------------------------

    def byte_at(self, i):
        # reads past the end deliver the low byte of EOF
        return self.data[i] if i < len(self.data) else 0xFF

    def read_bmp_header(self):
        h = bytes(self.byte_at(i) for i in range(54))
        if h[0] != 0x42 or h[1] != 0x4D:
            self.fail_input(MSG_NOT_BMP)
        off_bits, bi_size = struct.unpack_from('<II', h, 10)
        if bi_size != 40:
            self.fail_input(MSG_UNSUPPORTED)
        if struct.unpack_from('<I', h, 30)[0] != 0:
            self.fail_input(MSG_COMPRESSED)
        im = self.in_image
        im.width, im.height = struct.unpack_from('<ii', h, 18)
        im.bit_type = struct.unpack_from('<h', h, 28)[0]
        im.pal_size = struct.unpack_from('<h', h, 46)[0]
        if im.pal_size == 0 and im.bit_type < 24:
            # only 1, 4 and 8 survive the depth check, so the others need
            # no exact value beyond "not a table size"
            im.pal_size = s16(1 << im.bit_type) if im.bit_type >= 0 else 0
        if u32(s16(54 + 4 * im.pal_size)) != off_bits:
            self.fail_input(MSG_UNSUPPORTED)

    def read_bmp_palette(self):
        im = self.in_image
        if im.bit_type not in (1, 4, 8, 24):
            self.fail_input(MSG_UNSUPPORTED)
        if im.pal_size > 256:
            self.fail_input(MSG_UNSUPPORTED)
        pos = 54
        for i in range(max(im.pal_size, 0)):
            b, g, r = (self.byte_at(pos), self.byte_at(pos + 1),
                       self.byte_at(pos + 2))
            pos += 4
            im.set_rgb(i, r, g, b)
            im.set_ycc_from_rgb(i)
        # the stream never moves beyond the end of the file
        self.pixel_pos = min(pos, len(self.data))
        if im.width < 1:
            self.fail_input(MSG_UNSUPPORTED)
        rows = abs(im.height)
        rb = row_bytes(im.bit_type, im.width)
        need = 0 if rows == 0 else (rows - 1) * (rb + row_padding(rb)) + rb
        if len(self.data) - self.pixel_pos < need:
            self.fail_input(MSG_SHORT_DATA)

    def pixel_rows(self):
        """The pixels as stored, one list of (R, G, B) per row."""
        if self._rows is not None:
            return self._rows
        im = self.in_image
        data = self.data
        w = im.width
        rb = row_bytes(im.bit_type, w)
        stride = rb + row_padding(rb)
        pal = list(zip(im.pal_r, im.pal_g, im.pal_b))
        rows = []
        for r in range(abs(im.height)):
            base = self.pixel_pos + r * stride
            raw = data[base:base + rb]
            if im.bit_type == 24:
                row = [(raw[3 * x + 2], raw[3 * x + 1], raw[3 * x])
                       for x in range(w)]
            elif im.bit_type == 8:
                row = [pal[raw[x]] for x in range(w)]
            elif im.bit_type == 4:
                row = [pal[(raw[x >> 1] >> (0 if x & 1 else 4)) & 15]
                       for x in range(w)]
            else:
                row = [pal[(raw[x >> 3] >> (7 - (x & 7))) & 1]
                       for x in range(w)]
            rows.append(row)
        self._rows = rows
        return rows

    def colour_counts(self):
        """How many pixels of each colour; order does not matter to sums."""
        counts = {}
        for row in self.pixel_rows():
            for c in row:
                counts[c] = counts.get(c, 0) + 1
        return counts

    # -- output format -----------------------------------------------------

    def choose_output_format(self):
        rs = self.rs
        if rs.sysc or (rs.psiz == -1 and rs.bit == -1):
            depth, size = 4, 16
        elif rs.psiz > 0:
            smallest = 1 if rs.psiz == 2 else 4 if rs.psiz <= 16 else 8
            depth = smallest if rs.bit == -1 or rs.bit < smallest else rs.bit
            size = rs.psiz
        else:
            depth, size = rs.bit, min(1 << rs.bit, 64)
        oi = self.out_image
        oi.width, oi.height = self.in_image.width, self.in_image.height
        oi.bit_type, oi.pal_size = depth, size
        # every specified slot must lie inside the palette
        if any(not self.spec[k] & SPEC_FREE for k in range(size, 256)):
            self.fail(MSG_SLOT_BEYOND)
        if s16(oi.pal_size - rs.pal_x_count) < 2:
            self.fail(MSG_TOO_FEW)
        self.say(HEAD_OUT_INFO)
        self.say(b'Width    : %d\n' % oi.width)
        self.say(b'Height   : %d\n' % oi.height)
        self.say(b'Bit Type : %d\n' % oi.bit_type)
        self.say(b'Pal Size : %d\n' % oi.pal_size)

    # -- palette -----------------------------------------------------------

    def build_palette(self):
        oi = self.out_image
        if self.rs.sysc:
            self.say(HEAD_SYSTEM)
            for i, (r, g, b) in enumerate(SYSTEM_PALETTE):
                oi.set_rgb(i, r, g, b)
        else:
            OptimisedBuild(self).run()
        for i in range(oi.pal_size):
            oi.set_ycc_from_rgb(i)

    # -- nearest colour ----------------------------------------------------

    def build_lum_buckets(self):
        oi = self.out_image
        self.buckets = [[] for _ in range(32)]
        for i in range(oi.pal_size):
            if self.spec[i] & SPEC_RESERVED:
                continue
            self.buckets[tdiv(oi.pal_y[i], 80)].append(i)
        self.nearest_cache = {}

    def nearest_color(self, y, cr, cb):
        key = (y, cr, cb)
        hit = self.nearest_cache.get(key)
        if hit is not None:
            return hit
        oi = self.out_image
        wy, wr, wb = self.rs.y, self.rs.r, self.rs.b
        best = INT32_MAX
        result = -1
        lo = s16(tdiv(y, 80))
        hi = lo + 1
        if lo > 31:
            lo = 31
        if hi < 0:
            hi = 0
        while True:
            bd = (y - (80 * lo + 79)) * wy
            bu = (80 * hi - y) * wy
            if not ((best > bd or best > bu) and (lo >= 0 or hi <= 31)):
                break
            sides = []
            if lo >= 0:
                sides.append(lo)
                lo -= 1
            if hi <= 31:
                sides.append(hi)
                hi += 1
            for k in sides:
                for i in self.buckets[k]:
                    dy = s16(y - oi.pal_y[i])
                    dr = s16(cr - oi.pal_cr[i])
                    db = s16(cb - oi.pal_cb[i])
                    d = s32(wy * dy * dy + wr * dr * dr + wb * db * db)
                    if d < best:
                        best = d
                        result = i
        self.nearest_cache[key] = result
        return result

    # -- output file -------------------------------------------------------

    def bmp_header(self):
        oi = self.out_image
        rb = row_bytes(oi.bit_type, oi.width)
        padded = (rb + 3) & ~3
        # top-down images keep their negative height; the size counts rows
        image_size = s32(padded * abs(oi.height))
        offset = u16(4 * oi.pal_size + 54)
        file_size = u32(image_size + offset)
        return struct.pack('<2sIHHIIiiHHIIiiII', b'BM', file_size, 0, 0,
                           offset, 40, oi.width, oi.height, 1, oi.bit_type,
                           0, u32(image_size), 0, 0, u32(oi.pal_size), 0)

    def bmp_palette(self):
        oi = self.out_image
        out = bytearray()
        for i in range(oi.pal_size):
            out += bytes((oi.pal_b[i], oi.pal_g[i], oi.pal_r[i], 0))
        return bytes(out)

    def convert_image(self):
        rs = self.rs
        oi = self.out_image
        self.say(HEAD_CONVERT)
        width = self.in_image.width
        rows = abs(self.in_image.height)
        self.say(b'-' * ((rows + 15) // 16) + b'\n')

        rb = row_bytes(oi.bit_type, width)
        pad = bytes(row_padding(rb))
        strength = rs.s
        py, pcr, pcb = oi.pal_y, oi.pal_cr, oi.pal_cb
        # cell x of a row lives at index x + 1; indices 0 and width + 1
        # are the guard cells
        cur = [[0] * (width + 2) for _ in range(3)]
        nxt = [[0] * (width + 2) for _ in range(3)]
        ycc_cache = {}
        out = bytearray()
        for r, row in enumerate(self.pixel_rows()):
            cy, ccr, ccb = cur
            ny, ncr, ncb = nxt
            indices = []
            for x in range(width):
                rgb = row[x]
                t = ycc_cache.get(rgb)
                if t is None:
                    t = ycc_cache[rgb] = rgb_to_ycc(*rgb)
                y = s16(t[0] + (s16(cy[x + 1] + 8) >> 4))
                cr = s16(t[1] + (s16(ccr[x + 1] + 8) >> 4))
                cb = s16(t[2] + (s16(ccb[x + 1] + 8) >> 4))
                y = min(max(y, -1280), 3840)
                cr = min(max(cr, -2560), 2560)
                cb = min(max(cb, -2560), 2560)
                i = self.nearest_color(y, cr, cb)
                ey = s16(tdiv(s16(y - py[i]) * strength, 10))
                ecr = s16(tdiv(s16(cr - pcr[i]) * strength, 10))
                ecb = s16(tdiv(s16(cb - pcb[i]) * strength, 10))
                for c, n, e in ((cy, ny, ey), (ccr, ncr, ecr), (ccb, ncb, ecb)):
                    c[x + 1] = 0
                    c[x + 2] = s16(c[x + 2] + 7 * e)
                    n[x + 1] = s16(n[x + 1] + 5 * e)
                    n[x + 2] = s16(n[x + 2] + e)
                    n[x] = s16(n[x] + 3 * e)
                indices.append(i)
            out += pack_indices(indices, oi.bit_type)
            out += pad
            cur, nxt = nxt, cur
            if r % 16 == 0:
                self.say(b'*')
        self.say(b'\n')
        return bytes(out)


def pack_indices(indices, bit_type):
    if bit_type == 8:
        return bytes(indices)
    out = bytearray()
    if bit_type == 4:
        for k in range(0, len(indices), 2):
            lo = indices[k + 1] if k + 1 < len(indices) else 0
            out.append((indices[k] << 4) | lo)
        return bytes(out)
    for k in range(0, len(indices), 8):
        chunk = indices[k:k + 8]
        v = 0
        for i in chunk:
            v = (v << 1) | i
        out.append((v << (8 - len(chunk))) & 0xFF)
    return bytes(out)


# ---------------------------------------------------------------------------
# Optimised palette build


class OptimisedBuild:
    def __init__(self, run):
        self.run_ = run
        self.rs = run.rs
        self.spec = run.spec
        self.oi = run.out_image
        self.say = run.say
        self.pal_count = 0

    # distance from a Ycc triple to palette entry i
    def dist(self, t, i):
        oi = self.oi
        dy = s16(t[0] - oi.pal_y[i])
        dr = s16(t[1] - oi.pal_cr[i])
        db = s16(t[2] - oi.pal_cb[i])
        return s32(self.rs.y * dy * dy + self.rs.r * dr * dr +
                   self.rs.b * db * db)

    def pal_add(self, r, g, b):
        i = self.pal_count
        self.oi.set_rgb(i, r, g, b)
        self.oi.set_ycc_from_rgb(i)
        self.pal_count = s16(i + 1)

    def share(self, hist):
        return b'%6.2f%%' % (hist * 100.0 / self.pixel_total)

    def run(self):
        rs = self.rs
        self.say(HEAD_OPTIMISED)
        self.take_census()
        self.pal_count = 0
        self.usable = s16(self.oi.pal_size - rs.pal_x_count)
        if rs.pal_spec_count:
            self.assign_specified()
        self.sort_census()
        p = self.select_frequent_1()
        self.select_frequent_2(p)
        self.refine_centroids(HEAD_FREQ_CENTROID,
                              s16(rs.pal_spec_count - rs.pal_x_count), 4, False)
        self.frequent_count = self.pal_count
        self.select_dispersed()
        self.pal_count = self.usable
        self.refine_centroids(HEAD_DISP_CENTROID, self.frequent_count, 3, True)
        if rs.pal_spec_count:
            self.place_fixed_entries()

    # -- census ------------------------------------------------------------

    def take_census(self):
        self.say(HEAD_CENSUS)
        hist = [0] * 4096
        occupancy = [0] * 1024
        total = 0
        for row in self.run_.pixel_rows():
            for (r, g, b) in row:
                occupancy[(r >> 3) * 32 + (g >> 3)] |= 1 << (b >> 3)
                total += 1
                ci = (r >> 4) | ((g >> 4) << 4) | ((b >> 4) << 8)
                h = u16(hist[ci] + 1)
                if h == 0:  # a full cell counts no more, nor does the total
                    h = 65535
                    total -= 1
                hist[ci] = h
        self.hist = hist
        self.occupancy = occupancy
        self.pixel_total = u32(total)

    def sort_census(self):
        self.say(HEAD_SORT)
        cells = [(self.hist[i], ((i & 15) * 16 + 8, ((i >> 4) & 15) * 16 + 8,
                                 ((i >> 8) & 15) * 16 + 8))
                 for i in range(4096) if self.hist[i] != 0]
        # stable: equal counts keep ascending cell index
        cells.sort(key=lambda c: -c[0])
        self.sorted = cells
        self.sorted_ycc = [rgb_to_ycc(*c[1]) for c in cells]

    # -- specified and frequent colours ------------------------------------

    def assign_specified(self):
        self.say(HEAD_SPECIFIED)
        for i in range(self.oi.pal_size):
            w = self.spec[i]
            if w & (SPEC_FREE | SPEC_RESERVED):
                continue
            r, g, b = (w >> 16) & 0xFF, (w >> 8) & 0xFF, w & 0xFF
            self.say(b'%3d : %3d %3d %3d\n' % (self.pal_count, r, g, b))
            self.pal_add(r, g, b)
            self.hist[(r >> 4) | ((g >> 4) << 4) | ((b >> 4) << 8)] = 0

    def select_frequent_1(self):
        self.say(HEAD_FREQ1)
        p = 0
        f = self.rs.f
        while p < len(self.sorted) and self.pal_count < self.usable:
            h, rep = self.sorted[p]
            q = u32(s32(h * s16(self.usable - self.pal_count)) * f)
            if q < self.pixel_total:
                break
            self.say(b'%3d : %3d %3d %3d * hist ' % ((self.pal_count,) + rep)
                     + self.share(h) + b'\n')
            self.pal_add(*rep)
            p += 1
        return p

    def select_frequent_2(self, p0):
        rs = self.rs
        self.say(HEAD_FREQ2)
        divisor = rs.l if rs.l != -1 else 1
        c0 = self.pal_count
        weights = s16(rs.y + rs.r + rs.b)
        n = len(self.sorted)
        wy, wr, wb = rs.y, rs.r, rs.b
        oi = self.oi
        while True:
            threshold = u32(tdiv(tdiv(s32(weights * 10000000), divisor),
                                 self.usable))
            self.pal_count = c0
            p = p0
            rejected = False
            while p < n and self.pal_count < self.usable:
                h, rep = self.sorted[p]
                ty, tcr, tcb = self.sorted_ycc[p]
                # admitted only when farther than the threshold from every
                # entry: the first entry at or within it settles the test
                far = True
                for i in range(self.pal_count):
                    dy = ty - oi.pal_y[i]
                    dr = tcr - oi.pal_cr[i]
                    db = tcb - oi.pal_cb[i]
                    if wy * dy * dy + wr * dr * dr + wb * db * db <= threshold:
                        far = False
                        break
                if far:
                    self.say(b'%3d : %3d %3d %3d + hist ' %
                             ((self.pal_count,) + rep) + self.share(h) +
                             b' : %4d/%4d\n' % (p, n))
                    self.pal_add(*rep)
                else:
                    rejected = True
                p += 1
            used = divisor
            divisor = s16(divisor + 1)
            if rs.l != -1:
                break
            if self.pal_count >= tdiv(s16(self.usable * 5), 8):
                break
            # a list that cannot fill five eighths: stop once an attempt
            # turned nothing away, and before the divisor wraps
            if not rejected or used == 32767:
                break

    # -- centroids ---------------------------------------------------------

    def refine_centroids(self, heading, first, shift, skip_empty):
        self.say(heading)
        oi = self.oi
        end = self.pal_count
        keys = [(k, oi.pal_r[k] >> shift, oi.pal_g[k] >> shift,
                 oi.pal_b[k] >> shift) for k in range(first, end)]
        sums = {k: [0, 0, 0, 0] for k in range(first, end)}
        for (r, g, b), m in self.run_.colour_counts().items():
            kr, kg, kb = r >> shift, g >> shift, b >> shift
            for k, er, eg, eb in keys:
                if kr == er and kg == eg and kb == eb:
                    s = sums[k]
                    s[0] += m
                    s[1] += m * r
                    s[2] += m * g
                    s[3] += m * b
                    break
        for k in range(first, end):
            n, sr, sg, sb = sums[k]
            # an empty frequent entry cannot happen; keep the colour anyway
            if n:
                oi.set_rgb(k, sr // n, sg // n, sb // n)
            oi.set_ycc_from_rgb(k)
            self.say(b'%3d : %3d %3d %3d\n' %
                     (k, oi.pal_r[k], oi.pal_g[k], oi.pal_b[k]))

    # -- dispersed colours -------------------------------------------------

    def select_dispersed(self):
        self.say(HEAD_DISPERSED)
        oi = self.oi
        occ = self.occupancy
        cands = []
        for _, (rr, rg, rb) in self.sorted:
            r4, g4, b4 = rr >> 4, rg >> 4, rb >> 4
            for dr in (0, 8):
                for dg in (0, 8):
                    for db in (0, 8):
                        r = 16 * r4 + dr + 4
                        g = 16 * g4 + dg + 4
                        b = 16 * b4 + db + 4
                        if (occ[(r >> 3) * 32 + (g >> 3)] >> (b >> 3)) & 1:
                            cands.append((r, g, b))
        cycc = [rgb_to_ycc(*c) for c in cands]
        usable = self.usable
        first = self.frequent_count

        # For every candidate: its distances to the palette entries and the
        # smallest and second smallest of them, so that "nearest entry other
        # than place j" costs nothing per candidate.
        dists = [[self.dist(t, i) for i in range(first)] for t in cycc]
        mins = [minimum_pair(row) for row in dists]

        sweep_counter = 0
        sweeps = 0
        while sweep_counter < 3 and sweeps < 64:
            for j in range(first, usable):
                best = 0
                choice = None
                for c, (m1, i1, m2) in enumerate(mins):
                    d = m2 if i1 == j else m1
                    if d > best:
                        best = d
                        choice = c
                if sweep_counter == 0:
                    if choice is None:
                        rgb = ((oi.pal_r[j - 1], oi.pal_g[j - 1], oi.pal_b[j - 1])
                               if j > 0 else (0, 0, 0))
                    else:
                        rgb = cands[choice]
                    self.say(b'%3d : %3d %3d %3d : dist %6d\n' %
                             ((j,) + rgb + (best,)))
                    self.pal_add(*rgb)
                    t = (oi.pal_y[j], oi.pal_cr[j], oi.pal_cb[j])
                    for c in range(len(cands)):
                        d = self.dist(cycc[c], j)
                        dists[c].append(d)
                        m1, i1, m2 = mins[c]
                        if d < m1:
                            mins[c] = (d, j, m1)
                        elif d < m2:
                            mins[c] = (m1, i1, d)
                elif choice is not None and cands[choice] != (
                        oi.pal_r[j], oi.pal_g[j], oi.pal_b[j]):
                    rgb = cands[choice]
                    self.say(b'%3d : %3d %3d %3d : dist %6d\n' %
                             ((j,) + rgb + (best,)))
                    oi.set_rgb(j, *rgb)
                    oi.set_ycc_from_rgb(j)
                    for c in range(len(cands)):
                        row = dists[c]
                        old_d = row[j]
                        d = row[j] = self.dist(cycc[c], j)
                        m1, i1, m2 = mins[c]
                        if i1 == j or old_d == m2:
                            mins[c] = minimum_pair(row)
                        elif d < m1:
                            mins[c] = (d, j, m1)
                        elif d < m2:
                            mins[c] = (m1, i1, d)
                    sweep_counter = 1
            sweep_counter += 1
            sweeps += 1

    # -- fixed entries -----------------------------------------------------

    def place_fixed_entries(self):
        rs = self.rs
        oi = self.oi
        spec = self.spec
        P = oi.pal_size
        X = rs.pal_x_count
        n = s16(rs.pal_spec_count - X)
        A = s16(P - X)
        s = n
        for i in list(range(0, n)) + list(range(A, P)):
            if not spec[i] & SPEC_FREE:
                continue
            while spec[s] & SPEC_FREE:
                s += 1
            oi.set_rgb(i, oi.pal_r[s], oi.pal_g[s], oi.pal_b[s])
            s += 1
        for i in range(P):
            w = spec[i]
            if w & SPEC_FREE:
                continue
            if w & SPEC_RESERVED:
                oi.set_rgb(i, 0, 0, 0)
            else:
                oi.set_rgb(i, (w >> 16) & 0xFF, (w >> 8) & 0xFF, w & 0xFF)


def minimum_pair(row):
    """(smallest, its first index, second smallest) of a distance row."""
    m1 = m2 = INT32_MAX
    i1 = -1
    for i, d in enumerate(row):
        if d < m1:
            m2 = m1
            m1 = d
            i1 = i
        elif d < m2:
            m2 = d
    return m1, i1, m2


def main(argv):
    run = Run([os.fsencode(a) for a in argv[1:]])
    status = run.main()
    sys.stdout.buffer.write(bytes(run.out))
    sys.stdout.buffer.flush()
    sys.stderr.buffer.write(bytes(run.err))
    sys.stderr.buffer.flush()
    return status


if __name__ == '__main__':
    sys.exit(main(sys.argv))
