#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Differential test: runs vexa and the reference model on random inputs.

    python3 compare.py --vexa /path/to/vexa [--seed N] [--cases K] [--jobs J]
                       [--keep-going]

Every case is a small BMP file (or a deliberately broken one) and a command
line.  The tool and vexa_model.py each run in a fresh folder on their own
copy of the files; exit status, standard output, standard error and every
file left in the folder must be byte-identical.  The first mismatch is
printed with its command line, a saved copy of the input and a readable
diff; the exit status is then 1.
"""

import argparse
import concurrent.futures
import difflib
import os
import random
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
MODEL = os.path.join(HERE, 'vexa_model.py')
DIR = '{DIR}'  # stands for the run folder in arguments and messages

# ---------------------------------------------------------------------------
# BMP files


def pack_row(indices_or_rgb, bits):
    if bits == 24:
        out = bytearray()
        for r, g, b in indices_or_rgb:
            out += bytes((b, g, r))
    elif bits == 8:
        out = bytearray(indices_or_rgb)
    elif bits == 4:
        px = indices_or_rgb
        out = bytearray(((px[i] << 4) | (px[i + 1] if i + 1 < len(px) else 0))
                        for i in range(0, len(px), 2))
    else:
        out = bytearray()
        px = indices_or_rgb
        for i in range(0, len(px), 8):
            chunk = px[i:i + 8]
            v = 0
            for p in chunk:
                v = (v << 1) | p
            out.append((v << (8 - len(chunk))) & 0xFF)
    return bytes(out)


def make_bmp(width, height, bits, rows, palette=(), clr_used=None,
             off_bits=None, bi_size=40, compression=0, bit_count=None,
             padding_byte=0):
    """rows: stored order, each a list of indices (or (r, g, b) at 24 bits)."""
    data = bytearray()
    for row in rows:
        packed = pack_row(row, bits)
        data += packed + bytes([padding_byte]) * ((4 - len(packed) % 4) % 4)
    if clr_used is None:
        clr_used = len(palette)
    if off_bits is None:
        off_bits = 54 + 4 * len(palette)
    header = struct.pack('<2sIHHIIiiHHIIiiII', b'BM', 54 + 4 * len(palette) +
                         len(data), 0, 0, off_bits & 0xFFFFFFFF, bi_size,
                         width, height, 1,
                         bits if bit_count is None else bit_count,
                         compression, len(data), 2835, 2835,
                         clr_used & 0xFFFFFFFF, 0)
    table = b''.join(bytes((b, g, r, 0)) for r, g, b in palette)
    return header + table + bytes(data)


def clamp(v):
    return 0 if v < 0 else 255 if v > 255 else v


# ---------------------------------------------------------------------------
# Case generation


class Case:
    def __init__(self, kind, args, files):
        self.kind = kind
        self.args = args    # list of str; DIR stands for the run folder
        # name -> bytes, or ('dir',), ('symlink', target), ('hardlink', target)
        self.files = files


def random_colour(rng):
    return (rng.randrange(256), rng.randrange(256), rng.randrange(256))


def image_colours(rng, kind, width, rows, pinned):
    """A grid of RGB colours, rows in stored order."""
    if kind == 'photo':
        base = random_colour(rng)
        gx = [rng.uniform(-12, 12) for _ in range(3)]
        gy = [rng.uniform(-12, 12) for _ in range(3)]
        noise = rng.choice((0, 3, 10, 30))
        return [[tuple(clamp(int(base[c] + gx[c] * x + gy[c] * y +
                                 rng.uniform(-noise, noise)))
                       for c in range(3))
                 for x in range(width)] for y in range(rows)]
    if kind == 'random':
        return [[random_colour(rng) for _ in range(width)] for _ in range(rows)]
    if kind == 'grey':
        step = rng.choice((1, 3, 8, 17))
        return [[(v, v, v) for v in (((x + y) * step) % 256
                                     for x in range(width))]
                for y in range(rows)]
    if kind == 'pinned':
        palette = pinned
    elif kind == 'mono':
        palette = [random_colour(rng) for _ in range(rng.randint(1, 3))]
    else:  # few
        palette = [random_colour(rng) for _ in range(rng.randint(2, 9))]
        if rng.random() < 0.3:
            palette[0] = (0, 0, 0)
    # blocks of colour, sometimes speckled
    bw, bh = rng.randint(1, 12), rng.randint(1, 12)
    pick = {}
    speckle = rng.random() < 0.3
    out = []
    for y in range(rows):
        row = []
        for x in range(width):
            if speckle and rng.random() < 0.1:
                row.append(rng.choice(palette))
                continue
            key = (x // bw, y // bh)
            if key not in pick:
                pick[key] = rng.choice(palette)
            row.append(pick[key])
        out.append(row)
    return out


def to_indexed(rng, grid, bits):
    """Palette and index rows for an indexed file showing roughly grid."""
    limit = 1 << bits
    colours = []
    seen = {}
    for row in grid:
        for c in row:
            if c not in seen:
                seen[c] = len(colours)
                colours.append(c)
    if len(colours) > limit:
        # quantise crudely: keep a random subset, map the rest to the nearest
        keep = rng.sample(colours, limit)
        def near(c):
            return min(range(limit), key=lambda i: sum(
                (a - b) ** 2 for a, b in zip(c, keep[i])))
        table = {c: near(c) for c in colours}
        palette = keep
    else:
        table = dict(seen)
        palette = list(colours)
    rows = [[table[c] for c in row] for row in grid]
    # pad the table with unused colours, or cut it so that indices point
    # beyond it (those read as black)
    choice = rng.random()
    clr_used = None
    if choice < 0.4:
        while len(palette) < limit:
            palette.append(random_colour(rng))
        if rng.random() < 0.5:
            clr_used = 0
    elif choice < 0.6 and len(palette) > 1:
        palette = palette[:rng.randint(1, len(palette) - 1)]
    elif choice < 0.7:
        # stray indices anywhere in the depth's range
        for row in rows:
            for x in range(len(row)):
                if rng.random() < 0.1:
                    row[x] = rng.randrange(limit)
    return palette, rows, clr_used


def gen_image(rng, pinned):
    bits = rng.choice((1, 4, 8, 24))
    width = rng.randint(1, 40)
    rows = rng.choice((0, 1, 2, 16, 17)) if rng.random() < 0.1 else \
        rng.randint(1, 40)
    top_down = rng.random() < 0.2
    kind = rng.choice(('photo', 'photo', 'random', 'few', 'few', 'mono',
                       'grey', 'pinned'))
    if kind == 'pinned' and not pinned:
        kind = 'few'
    grid = image_colours(rng, kind, width, rows, pinned)
    height = -rows if top_down else rows
    desc = '%d-bit %dx%d %s' % (bits, width, height, kind)
    if bits == 24:
        palette = ()
        clr_used = None
        off = None
        r = rng.random()
        if r < 0.1:
            palette = [random_colour(rng) for _ in range(16)]
        elif r < 0.15:
            clr_used, off = 0xFFFF, 50   # count -1: 54 - 4 in 16 bits
        return make_bmp(width, height, 24, grid, palette, clr_used, off,
                        padding_byte=rng.choice((0, 0xAA))), desc
    palette, idx_rows, clr_used = to_indexed(rng, grid, bits)
    if clr_used is None and rng.random() < 0.05 and len(palette) == 16:
        clr_used = 0x00010010
    return make_bmp(width, height, bits, idx_rows, palette, clr_used,
                    padding_byte=rng.choice((0, 0xFF))), desc


def gen_malformed(rng):
    w, h = rng.randint(1, 12), rng.randint(1, 12)
    grid = [[random_colour(rng) for _ in range(w)] for _ in range(h)]
    good24 = make_bmp(w, h, 24, grid)
    pal8 = [random_colour(rng) for _ in range(256)]
    idx8 = [[rng.randrange(256) for _ in range(w)] for _ in range(h)]
    which = rng.randrange(22)
    if which == 0:
        return b'BX' + good24[2:], 'bad signature'
    if which == 1:
        return b'', 'empty file'
    if which == 2:
        return make_bmp(w, h, 24, grid, bi_size=rng.choice((12, 52, 56, 108, 124))), 'biSize'
    # Run-length coded 8-bit files, gaps before the pixels and 16- and 32-bit pixels are read
    # (and checked against Pillow elsewhere); the refusals here are those of the kinds still
    # refused. Each choice keeps its number of values, so the cases after it stay the same.
    if which == 3:
        return make_bmp(w, h, 8, idx8, pal8, compression=rng.choice((2, 3, 4))), 'compressed'
    if which == 4:
        return make_bmp(w, h, 8, idx8, pal8, off_bits=54 + 4 * 256 + rng.choice((-4, -1, -8))), 'bad offset'
    if which == 5:
        # 0 colours at 8 bits means 256, so 54 is wrong
        return make_bmp(w, h, 8, idx8, pal8[:0], clr_used=0, off_bits=54), 'offset 54 for 256 colours'
    if which == 6:
        return make_bmp(w, h, 24, grid, bit_count=rng.choice((64, 48, 2, 0, 15))), 'odd depth'
    if which == 7:
        cut = rng.randint(1 + ((4 - (3 * w) % 4) % 4), 3 * w + 3)
        return good24[:-cut], 'truncated pixel data'
    if which == 8:
        pad = (4 - (3 * w) % 4) % 4
        return good24[:len(good24) - pad], 'last row padding missing'
    if which == 9:
        return good24[:rng.randint(1, 53)], 'short header'
    if which == 10:
        return make_bmp(rng.choice((0, -1, -5)), h, 24, [[] for _ in range(h)]), 'width below 1'
    if which == 11:
        full = make_bmp(w, 0, 8, [], pal8)
        return full[:rng.randint(54, len(full))], 'table cut short, no rows'
    if which == 12:
        full = make_bmp(w, h, 8, idx8, pal8)
        return full[:rng.randint(54, 54 + 1023)], 'table cut short'
    if which == 13:
        return make_bmp(w, h, 8, idx8, pal8[:16], clr_used=300, off_bits=54 + 1200), 'count above 256'
    if which == 14:
        return make_bmp(w, h, 8, idx8, (), clr_used=0xFFF2, off_bits=0xFFFFFFFE), 'count -14, offset -2'
    if which == 15:
        data = bytearray(good24)
        data[28:30] = struct.pack('<h', -8)
        return bytes(data), 'negative depth'
    if which == 16:
        return good24[:50], 'header without biClrImportant'
    if which == 17:
        hdr = make_bmp(w, 0, 24, [])
        return hdr[:50], '50-byte header, height 0'
    if which == 18:
        return make_bmp(w, h, 4, [[rng.randrange(16) for _ in range(w)] for _ in range(h)],
                        pal8[:16], clr_used=0x00010010), 'count 0x00010010'
    if which == 19:
        return b'BM' + bytes(rng.randrange(256) for _ in range(rng.randint(0, 80))), 'random header'
    if which == 20:
        return make_bmp(w, h, 4, [[rng.randrange(16) for _ in range(w)] for _ in range(h)],
                        pal8[:16], clr_used=0x00010010, off_bits=54 + 4 * 0x10010), 'offset of the full count'
    return make_bmp(w, h, 1, [[rng.randrange(2) for _ in range(w)] for _ in range(h)],
                    pal8[:2])[:-1], '1-bit cut by one byte'


def palette_size_of(opts):
    """Output palette size that the options select, or None."""
    if '-sysc' in opts or (opts.get('-psiz') is None and opts.get('-bit') is None):
        return 16
    if opts.get('-psiz') is not None:
        return opts['-psiz']
    return min(1 << opts['-bit'], 64)


def colour_text(rng, rgb):
    r, g, b = rgb
    form = rng.random()
    if form < 0.6:
        return rng.choice(('%02X%02X%02X', '%02x%02x%02x')) % (r, g, b)
    if form < 0.8:
        return '%X%X%X' % (r >> 4, g >> 4, b >> 4)
    return '%X' % ((r << 16) | (g << 8) | b)


def gen_pal_text(rng, size, pinned):
    """A -pal text; valid for a palette of the given size most of the time."""
    if rng.random() < 0.12:
        return rng.choice(('#FF0000', 'FF00001', 'xF', '0xFF0000', '1:2:FF0000',
                           'FF0000, 00FF00', 'xxxxxxx', '0:F00,0:0F0', '3:x,3:F00',
                           '256:FFF', '999:1', '-1:FFF', 'F00;0F0', 'G00'))
    entries = []
    used = set()
    count = rng.randint(0, min(size, 6))
    for k in range(count):
        if pinned and rng.random() < 0.6:
            colour = colour_text(rng, rng.choice(pinned))
        elif rng.random() < 0.2:
            colour = rng.choice(('x', 'X', 'xx', 'xxxxxx'))
        elif rng.random() < 0.05:
            colour = ''
        else:
            colour = colour_text(rng, random_colour(rng))
        if rng.random() < 0.4:
            if rng.random() < 0.07:
                slot = size + rng.randint(0, 3)   # beyond the palette
            else:
                slot = rng.randrange(size)
            if slot in used:
                continue
            used.add(slot)
            entries.append('%d:%s' % (slot, colour))
        else:
            entries.append(colour)
    text = ','.join(entries)
    if rng.random() < 0.05:
        text = ',' + text
    elif rng.random() < 0.05:
        text += ','
    return text


def gen_options(rng, pinned):
    opts = {}
    if rng.random() < 0.1:
        opts['-sysc'] = None
    if rng.random() < 0.2:
        opts['-nomes'] = None
    r = rng.random()
    if r < 0.3:
        opts['-bit'] = rng.choice((1, 4, 8))
    elif r < 0.55:
        opts['-psiz'] = rng.randint(2, 64)
    elif r < 0.75:
        opts['-bit'] = rng.choice((1, 4, 8))
        opts['-psiz'] = rng.randint(2, 64)
    for key, lo, hi, p in (('-y', 1, 8, 0.15), ('-r', 1, 8, 0.15),
                           ('-b', 1, 8, 0.15), ('-f', 0, 10, 0.25),
                           ('-l', 1, 20, 0.25), ('-s', 0, 10, 0.3)):
        if rng.random() < p:
            opts[key] = rng.randint(lo, hi)
    if rng.random() < 0.35:
        opts['-pal'] = gen_pal_text(rng, palette_size_of(opts), pinned)
    words = []
    for key, value in opts.items():
        words.append([key] if value is None else [key, str(value)])
    rng.shuffle(words)
    files = ['in.bmp', 'out.bmp']
    pos_in = rng.randint(0, len(words))
    words.insert(pos_in, [files[0]])
    pos_out = rng.randint(pos_in + 1, len(words))
    words.insert(pos_out, [files[1]])
    return [w for ws in words for w in ws]


def small_good_image(rng):
    w, h = rng.randint(1, 9), rng.randint(1, 9)
    return make_bmp(w, h, 24, [[random_colour(rng) for _ in range(w)]
                               for _ in range(h)])


BAD_COMMAND_LINES = [
    [], ['in.bmp'], ['in.bmp', 'out.bmp', 'extra.bmp'], ['-k', 'in.bmp', 'out.bmp'],
    ['-BIT', '8', 'in.bmp', 'out.bmp'], ['--bit', '8', 'in.bmp', 'out.bmp'],
    ['-', 'in.bmp', 'out.bmp'], ['in.bmp', 'out.bmp', '-s'], ['-bit', '2', 'in.bmp', 'out.bmp'],
    ['-psiz', '65', 'in.bmp', 'out.bmp'], ['-psiz', '1', 'in.bmp', 'out.bmp'],
    ['-y', '0', 'in.bmp', 'out.bmp'], ['-y', '9', 'in.bmp', 'out.bmp'],
    ['-l', '0', 'in.bmp', 'out.bmp'], ['-f', '11', 'in.bmp', 'out.bmp'],
    ['-s', '-1', 'in.bmp', 'out.bmp'], ['-r', 'abc', 'in.bmp', 'out.bmp'],
    ['-nomes'], ['-sysc', 'in.bmp'], ['in.bmp', '-pal'], ['-pal', '#FF0000', 'in.bmp', 'out.bmp'],
    ['-bit', '-65532', 'in.bmp', 'out.bmp'], ['in.bmp', 'out.bmp', '-nomes', 'x'],
]

ODD_GOOD_COMMAND_LINES = [
    ['-bit', '65540', 'in.bmp', 'out.bmp'], ['-psiz', '16abc', 'in.bmp', 'out.bmp'],
    ['-psiz', '  +16', 'in.bmp', 'out.bmp'], ['in.bmp', '-f', '-s', 'out.bmp'],
    ['-y', '1', '-r', '1', '-b', '1', 'in.bmp', 'out.bmp'], ['-psiz', '3', '-pal', 'x', 'in.bmp', 'out.bmp'],
    ['-psiz', '2', '-pal', 'x', 'in.bmp', 'out.bmp'], ['-sysc', '-pal', 'x,x,x,x,x,x,x,x,x,x,x,x,x,x,x', 'in.bmp', 'out.bmp'],
    ['-sysc', '-pal', 'x,x,x,x,x,x,x,x,x,x,x,x,x,x', 'in.bmp', 'out.bmp'], ['-sysc', '-pal', '3:x', 'in.bmp', 'out.bmp'],
    ['-psiz', '8', '-pal', '2:F00,x', 'in.bmp', 'out.bmp'], ['-psiz', '4', '-pal', '3:FF0000', 'in.bmp', 'out.bmp'],
    ['-psiz', '4', '-pal', 'FF0000,00FF00', 'in.bmp', 'out.bmp'], ['-psiz', '4', '-pal', 'x', 'in.bmp', 'out.bmp'],
    ['-psiz', '4', '-pal', '4:FF0000', 'in.bmp', 'out.bmp'], ['-sysc', '-pal', '16:x', 'in.bmp', 'out.bmp'],
    ['-psiz', '2', '-pal', 'F00,0F0,00F', 'in.bmp', 'out.bmp'],
    ['-pal', 'F00', '-pal', '', 'in.bmp', 'out.bmp'], ['-pal', ',FF0000', 'in.bmp', 'out.bmp'],
    ['-bit', '8', '-pal', ','.join('%06X' % (i * 0x040404) for i in range(64)), 'in.bmp', 'out.bmp'],
    ['-pal', ','.join('%X' % i for i in range(16)), 'in.bmp', 'out.bmp'],
    ['-f', '0', 'in.bmp', 'out.bmp'], ['-l', '2', 'in.bmp', 'out.bmp'], ['-s', '0', 'in.bmp', 'out.bmp'],
    ['-s', '10', '-bit', '1', 'in.bmp', 'out.bmp'], ['-bit', '8', '-l', '20', 'in.bmp', 'out.bmp'],
]

SAME_FILE_LINES = [
    (['in.bmp', 'in.bmp'], {}), (['in.bmp', 'IN.BMP'], {}), (['IN.BMP', 'in.bmp'], {}),
    (['in.bmp', './in.bmp'], {}), (['in.bmp', 'sub/../in.bmp'], {}), (['in.bmp', DIR + '/in.bmp'], {}),
    (['in.bmp', 'in.bmp/'], {}), (['in.bmp', 'in.bmp\\'], {}), (['./sub/../in.bmp', 'In.Bmp'], {}),
    (['in.bmp', 'link.bmp'], {'link.bmp': ('symlink', 'in.bmp')}),
    (['in.bmp', 'hard.bmp'], {'hard.bmp': ('hardlink', 'in.bmp')}),
    (['missing.bmp', 'MISSING.bmp'], {}),
    (['in.bmp', 'sub/in.bmp'], {'sub': ('dir',)}),
    (['in.bmp', DIR + '/sub/../other.bmp'], {'sub': ('dir',)}),
]

IO_LINES = [
    (['missing.bmp', 'out.bmp'], {'out.bmp': b'keep me'}),
    (['in.bmp', 'nodir/out.bmp'], {}),
    (['in.bmp', 'sub'], {'sub': ('dir',)}),
    (['in.bmp', 'out.bmp'], {'out.bmp': b'old contents'}),
    ([DIR + '/in.bmp', 'out.bmp'], {}),
    (['in.bmp', ''], {}),
    (['in.bmp', '/dev/full'], {}),
]


def fixed_cases(rng):
    """Cases that every seed runs: worked examples and rare paths."""
    cases = []
    # 10 black, 10 white, one red and one blue pixel into 4 colours
    px = [(0, 0, 0)] * 10 + [(255, 255, 255)] * 10 + [(255, 0, 0), (0, 0, 255)]
    cases.append(Case('dispersed-colour example', ['-psiz', '4', 'in.bmp', 'out.bmp'],
                      {'in.bmp': make_bmp(11, 2, 24, [px[:11], px[11:]])}))
    # more than 65535 pixels in one census cell
    rows = [[1 if rng.random() < 0.02 else 0 for _ in range(272)] for _ in range(256)]
    cases.append(Case('census cell saturation', ['-psiz', '3', 'in.bmp', 'out.bmp'],
                      {'in.bmp': make_bmp(272, 256, 1, rows, [(10, 20, 30), (250, 240, 230)])}))
    # a '..' above the root leaves the names to the inode test and the open
    cases.append(Case('name above the root', ['../' * 40 + 'in.bmp', 'out.bmp'],
                      {'in.bmp': small_good_image(rng)}))
    cases.append(Case('three-pixel image into 64 colours', ['-bit', '8', 'in.bmp', 'out.bmp'],
                      {'in.bmp': make_bmp(3, 1, 24, [[(0, 0, 0), (255, 255, 255), (0, 0, 0)]])}))
    cases.append(Case('only pinned colours', ['-pal', '000,FFF', 'in.bmp', 'out.bmp'],
                      {'in.bmp': make_bmp(5, 2, 24, [[(0, 0, 0)] * 5, [(255, 255, 255)] * 5])}))
    cases.append(Case('height 0', ['-psiz', '5', 'in.bmp', 'out.bmp'],
                      {'in.bmp': make_bmp(5, 0, 24, [])}))
    # Every slot pinned or reserved: nothing is chosen from the picture (made without rng, so
    # that the random cases after these stay as they were).
    grid = [[((x * 37 + y * 11) % 256, (x * 5 + y * 29) % 256, (x * y * 7) % 256)
             for x in range(13)] for y in range(9)]
    sixteen = ','.join('%X%X%X' % (i, 15 - i, i // 2) for i in range(16))
    cases.append(Case('every slot pinned', ['-pal', sixteen, 'in.bmp', 'out.bmp'],
                      {'in.bmp': make_bmp(13, 9, 24, grid)}))
    cases.append(Case('every slot pinned or reserved, -l',
                      ['-psiz', '5', '-l', '3', '-pal', '3:010203,x,1:C86432,2:x,090909',
                       'in.bmp', 'out.bmp'], {'in.bmp': make_bmp(13, 9, 24, grid)}))
    cases.append(Case('every slot pinned, 4-bit input, -bit 8',
                      ['-psiz', '3', '-bit', '8', '-s', '4', '-pal', 'FFF,2:F00,x',
                       'in.bmp', 'out.bmp'],
                      {'in.bmp': make_bmp(13, 9, 4, [[(x + y) % 16 for x in range(13)]
                                                     for y in range(9)],
                                          [(i * 16, 255 - i * 16, i * 5) for i in range(16)])}))
    return cases


def gen_cases(seed, count):
    rng = random.Random(seed)
    cases = fixed_cases(rng)[:count]
    for n in range(count - len(cases)):
        roll = rng.random()
        pinned = [random_colour(rng) for _ in range(rng.randint(1, 4))]
        if roll < 0.06:
            args = list(rng.choice(BAD_COMMAND_LINES))
            cases.append(Case('bad command line', args,
                              {'in.bmp': small_good_image(rng)}))
        elif roll < 0.11:
            args, extra = rng.choice(SAME_FILE_LINES)
            files = {'in.bmp': small_good_image(rng)}
            files.update(extra)
            cases.append(Case('same file', list(args), files))
        elif roll < 0.15:
            args, extra = rng.choice(IO_LINES)
            files = {'in.bmp': small_good_image(rng)}
            files.update(extra)
            cases.append(Case('file access', list(args), files))
        elif roll < 0.25:
            data, desc = gen_malformed(rng)
            args = gen_options(rng, pinned)
            cases.append(Case('malformed: ' + desc, args, {'in.bmp': data}))
        elif roll < 0.32:
            data, desc = gen_image(rng, pinned)
            args = list(rng.choice(ODD_GOOD_COMMAND_LINES))
            cases.append(Case(desc, args, {'in.bmp': data}))
        else:
            data, desc = gen_image(rng, pinned)
            args = gen_options(rng, pinned)
            cases.append(Case(desc, args, {'in.bmp': data}))
    return cases


# ---------------------------------------------------------------------------
# Running


def lay_out(folder, files):
    for name, content in files.items():
        path = os.path.join(folder, name)
        if isinstance(content, bytes):
            with open(path, 'wb') as f:
                f.write(content)
    for name, content in files.items():
        path = os.path.join(folder, name)
        if isinstance(content, tuple):
            if content[0] == 'dir':
                os.mkdir(path)
            elif content[0] == 'symlink':
                os.symlink(content[1], path)
            else:
                os.link(os.path.join(folder, content[1]), path)


def snapshot(folder):
    """Every file in the folder (links followed) with its bytes."""
    result = {}
    for root, dirs, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            rel = os.path.relpath(path, folder)
            try:
                with open(path, 'rb') as f:
                    result[rel] = f.read()
            except OSError as e:
                result[rel] = ('unreadable', e.errno)
    return result


def run_one(command, case, folder):
    lay_out(folder, case.files)
    args = [a.replace(DIR, folder) for a in case.args]
    try:
        proc = subprocess.run(command + args, cwd=folder, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=120)
        status, out, err = proc.returncode, proc.stdout, proc.stderr
    except subprocess.TimeoutExpired:
        status, out, err = 'timeout', b'', b''
    err = err.replace(os.fsencode(folder), DIR.encode())
    return status, out, err, snapshot(folder)


def run_case(index, case, vexa, root, api=None):
    base = os.path.join(root, 'case%04d' % index)
    tool_dir = os.path.join(base, 'tool')
    model_dir = os.path.join(base, 'model')
    os.makedirs(tool_dir)
    os.makedirs(model_dir)
    tool = run_one([vexa], case, tool_dir)
    if api is not None:
        # The library's run in place of the model: the same status and files, and the same
        # text after a complete run (a failed output is found only once all is converted).
        api_dir = os.path.join(base, 'api')
        os.makedirs(api_dir)
        other = run_one([api], case, api_dir)
        if tool[0] != 0:
            other = (other[0], tool[1], tool[2], other[3])
    else:
        other = run_one([sys.executable, MODEL], case, model_dir)
    shutil.rmtree(base, ignore_errors=True)
    return tool, other


# ---------------------------------------------------------------------------
# Reporting


def show_text(label, a, b):
    lines = ['%s differs (tool %d bytes, model %d bytes)' % (label, len(a), len(b))]
    first = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]),
                 min(len(a), len(b)))
    lines.append('  first difference at byte %d' % first)
    ta = a.decode('shift_jis', 'backslashreplace').splitlines(True)
    tb = b.decode('shift_jis', 'backslashreplace').splitlines(True)
    diff = list(difflib.unified_diff(ta, tb, 'tool', 'model', n=2))
    for line in diff[:60]:
        lines.append('  ' + line.rstrip('\n'))
    if len(diff) > 60:
        lines.append('  ... (%d more diff lines)' % (len(diff) - 60))
    return lines


HEADER_FIELDS = [('signature', 0, '2s'), ('file size', 2, 'I'), ('reserved1', 6, 'H'),
                 ('reserved2', 8, 'H'), ('pixel offset', 10, 'I'), ('info size', 14, 'I'),
                 ('width', 18, 'i'), ('height', 22, 'i'), ('planes', 26, 'H'),
                 ('bits', 28, 'H'), ('compression', 30, 'I'), ('image size', 34, 'I'),
                 ('x resolution', 38, 'i'), ('y resolution', 42, 'i'),
                 ('colours used', 46, 'I'), ('colours important', 50, 'I')]


def bmp_parts(data):
    if len(data) < 54:
        return None
    fields = {name: struct.unpack_from('<' + fmt, data, off)[0]
              for name, off, fmt in HEADER_FIELDS}
    n = fields['colours used']
    if n > 256 or 54 + 4 * n > len(data):
        return fields, None, None
    pal = [tuple(data[54 + 4 * i:54 + 4 * i + 3][::-1]) for i in range(n)]
    return fields, pal, data[54 + 4 * n:]


def unpack_indices(row, bits, width):
    if bits == 8:
        return list(row[:width])
    if bits == 4:
        return [(row[x >> 1] >> (0 if x & 1 else 4)) & 15 for x in range(width)
                if (x >> 1) < len(row)]
    return [(row[x >> 3] >> (7 - (x & 7))) & 1 for x in range(width)
            if (x >> 3) < len(row)]


def show_bmp(name, a, b):
    lines = ['file %s differs (tool %d bytes, model %d bytes)' % (name, len(a), len(b))]
    pa, pb = bmp_parts(a), bmp_parts(b)
    if pa is None or pb is None:
        first = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]),
                     min(len(a), len(b)))
        lines.append('  first differing byte at %d' % first)
        return lines
    fa, pala, pixa = pa
    fb, palb, pixb = pb
    for fname, _, _ in HEADER_FIELDS:
        if fa[fname] != fb[fname]:
            lines.append('  header %-17s tool %r  model %r' % (fname, fa[fname], fb[fname]))
    if pala is None or palb is None:
        return lines
    for i in range(max(len(pala), len(palb))):
        ca = pala[i] if i < len(pala) else None
        cb = palb[i] if i < len(palb) else None
        if ca != cb:
            lines.append('  palette %3d: tool %s  model %s' % (i, ca, cb))
    bits, width, height = fb['bits'], fb['width'], abs(fb['height'])
    if bits in (1, 4, 8) and fa['bits'] == bits and width > 0:
        rb = (width * bits + 7) // 8
        stride = (rb + 3) & ~3
        for r in range(height):
            ra = unpack_indices(pixa[r * stride:r * stride + rb], bits, width)
            rb_ = unpack_indices(pixb[r * stride:r * stride + rb], bits, width)
            if ra != rb_:
                x = next((k for k in range(min(len(ra), len(rb_))) if ra[k] != rb_[k]),
                         min(len(ra), len(rb_)))
                lines.append('  first differing pixel: stored row %d, column %d: '
                             'tool %s  model %s' % (r, x, ra[x] if x < len(ra) else None,
                                                   rb_[x] if x < len(rb_) else None))
                break
            pad_a = pixa[r * stride + rb:(r + 1) * stride]
            pad_b = pixb[r * stride + rb:(r + 1) * stride]
            if pad_a != pad_b:
                lines.append('  padding of stored row %d differs: tool %s model %s'
                             % (r, pad_a.hex(), pad_b.hex()))
                break
        if len(pixa) != len(pixb):
            lines.append('  pixel data length: tool %d  model %d' % (len(pixa), len(pixb)))
    return lines


def describe_mismatch(tool, model):
    lines = []
    if tool[0] != model[0]:
        lines.append('exit status: tool %s  model %s' % (tool[0], model[0]))
    if tool[1] != model[1]:
        lines += show_text('standard output', tool[1], model[1])
    if tool[2] != model[2]:
        lines += show_text('standard error', tool[2], model[2])
    ft, fm = tool[3], model[3]
    for name in sorted(set(ft) | set(fm)):
        if name not in ft:
            lines.append('file %s: only the model left it' % name)
        elif name not in fm:
            lines.append('file %s: only the tool left it' % name)
        elif ft[name] != fm[name]:
            if isinstance(ft[name], bytes) and isinstance(fm[name], bytes):
                lines += show_bmp(name, ft[name], fm[name])
            else:
                lines.append('file %s: tool %r model %r' % (name, ft[name], fm[name]))
    return lines


def main():
    # The Shift-JIS texts are compared, whatever the shell chose with VEXA_MESSAGES.
    os.environ.pop('VEXA_MESSAGES', None)
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--vexa', required=True, help='the tool to test')
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--cases', type=int, default=300)
    ap.add_argument('--jobs', type=int, default=min(8, os.cpu_count() or 1))
    ap.add_argument('--keep-going', action='store_true',
                    help='report every mismatching case, not just the first')
    ap.add_argument('--api', help='compare the tool with this runner of the library instead of '
                    'the model')
    opts = ap.parse_args()
    vexa = os.path.abspath(opts.vexa)
    if not os.access(vexa, os.X_OK):
        print('compare: %s is not an executable' % vexa, file=sys.stderr)
        return 2

    cases = gen_cases(opts.seed, opts.cases)
    root = tempfile.mkdtemp(prefix='vexa-compare-')
    try:
        with concurrent.futures.ThreadPoolExecutor(opts.jobs) as pool:
            api = os.path.abspath(opts.api) if opts.api else None
            futures = [pool.submit(run_case, i, c, vexa, root, api)
                       for i, c in enumerate(cases)]
            results = [f.result() for f in futures]
    finally:
        shutil.rmtree(root, ignore_errors=True)

    refused = 0
    mismatches = 0
    for i, (case, (tool, model)) in enumerate(zip(cases, results)):
        if tool[0] != 0:
            refused += 1
        if tool == model:
            continue
        mismatches += 1
        saved = os.path.join(tempfile.gettempdir(),
                             'vexa-compare-seed%d-case%d.bmp' % (opts.seed, i))
        with open(saved, 'wb') as f:
            f.write(case.files.get('in.bmp', b''))
        print('MISMATCH in case %d of %d (seed %d): %s' % (i, len(cases), opts.seed, case.kind))
        print('  command: vexa %s' % ' '.join(shlex.quote(a) for a in case.args))
        extra = sorted(n for n in case.files if n != 'in.bmp')
        if extra:
            print('  also in the folder: %s' % ', '.join(extra))
        print('  input saved to %s (run it as in.bmp; %s stands for the folder)' % (saved, DIR))
        for line in describe_mismatch(tool, model):
            print('  ' + line)
        if not opts.keep_going:
            return 1
    if mismatches:
        print('compare: %d of %d cases differ (seed %d)' % (mismatches, len(cases), opts.seed))
        return 1
    print('compare: all %d cases match (seed %d): %d complete runs, %d refused'
          % (len(cases), opts.seed, len(cases) - refused, refused))
    return 0


if __name__ == '__main__':
    sys.exit(main())
