#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads an indexed PNG as Pillow does and as its chunks stand.

Usage: read_indexed.py <in.png> <indices.raw>
Prints one line: "<mode> <width> <height> <bit depth> <colour type> <interlace> <PLTE entries>
<palette as RRGGBB...>", and writes the picture's palette indices, one byte a pixel from the
top row down, to indices.raw.
"""
import struct
import sys

from PIL import Image


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    data = open(sys.argv[1], "rb").read()
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", data[16:29])
    entries = -1
    pos = 8
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"PLTE":
            entries = length // 3
        pos += 12 + length
    with Image.open(sys.argv[1]) as im:
        im.load()
        palette = im.getpalette() or []
        with open(sys.argv[2], "wb") as f:
            f.write(im.tobytes())
        print(im.mode, width, height, depth, colour, interlace, entries,
              bytes(palette[:3 * entries]).hex())


if __name__ == "__main__":
    main()
