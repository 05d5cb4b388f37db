#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Composes the README's picture from the sample picture and vexa's results.

    compose_readme_picture.py OUT.png ORIGINAL.bmp LABEL=RESULT.bmp ...

Every picture stands in a column under its label; under each result of vexa its palette is
drawn as a swatch, one square per entry in slot order, sixteen to a row. Pillow (Debian's
python3-pil) reads the BMP files, the DejaVu fonts (fonts-dejavu-core) draw the labels.
"""

import sys

from PIL import Image, ImageDraw, ImageFont

GAP = 12
LABEL_HEIGHT = 40
SQUARE = 20
PER_ROW = 16
BACKGROUND = (255, 255, 255)
INK = (32, 32, 32)
FAINT = (112, 112, 112)


def font(size, bold=False):
    name = "DejaVuSans-Bold.ttf" if bold else "DejaVuSans.ttf"
    try:
        return ImageFont.truetype("/usr/share/fonts/truetype/dejavu/" + name, size)
    except OSError:
        return ImageFont.load_default()


def bmp_palette_size(path):
    """The number of colour-table entries stored in a BMP file (biClrUsed, or 2**depth)."""
    with open(path, "rb") as f:
        header = f.read(54)
    depth = int.from_bytes(header[28:30], "little")
    used = int.from_bytes(header[46:50], "little")
    return used if used else 1 << depth


def main(argv):
    out_path, original_path, results = argv[1], argv[2], argv[3:]
    original = Image.open(original_path).convert("RGB")
    width, height = original.size
    columns = [("original", "24 bits, {} colours".format(len(original.getcolors(1 << 24))),
                original, [])]
    for item in results:
        label, path = item.split("=", 1)
        title, note = label.split("|", 1)
        picture = Image.open(path)
        flat = picture.getpalette()
        size = bmp_palette_size(path)
        palette = [tuple(flat[3 * i:3 * i + 3]) for i in range(size)]
        columns.append((title, note, picture.convert("RGB"), palette))

    swatch_rows = max((len(p) + PER_ROW - 1) // PER_ROW for _, _, _, p in columns)
    swatch_height = swatch_rows * SQUARE + GAP
    canvas = Image.new(
        "RGB",
        (GAP + len(columns) * (width + GAP), GAP + LABEL_HEIGHT + height + GAP + swatch_height),
        BACKGROUND)
    draw = ImageDraw.Draw(canvas)
    title_font, note_font = font(15, bold=True), font(13)
    for k, (title, note, picture, palette) in enumerate(columns):
        x = GAP + k * (width + GAP)
        draw.text((x, GAP), title, font=title_font, fill=INK)
        draw.text((x, GAP + 20), note, font=note_font, fill=FAINT)
        top = GAP + LABEL_HEIGHT
        canvas.paste(picture, (x, top))
        top += height + GAP
        left = x + (width - min(len(palette), PER_ROW) * SQUARE) // 2
        for i, colour in enumerate(palette):
            sx = left + (i % PER_ROW) * SQUARE
            sy = top + (i // PER_ROW) * SQUARE
            draw.rectangle([sx, sy, sx + SQUARE - 1, sy + SQUARE - 1], fill=colour,
                           outline=(200, 200, 200))
    canvas.save(out_path, optimize=True)


if __name__ == "__main__":
    main(sys.argv)
