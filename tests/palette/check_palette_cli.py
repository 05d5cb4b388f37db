#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Palette files on the command line, -pal @FILE and -savepal FILE:

- each format, in files written by hand after the format's rules, by Pillow (an indexed PNG
  of each depth, an 8-bit BMP) and by GIMP (Debian's gimp-data, where installed), gives the
  same status, stdout, stderr and output bytes as the same colours written as a -pal text,
  with the palette size that rule gives (one more than the highest slot filled);
- text around @FILE keeps its meaning, and the file's colours take the free slots from there;
- damaged, empty and oversized files, and files of more than 64 colours, are refused with
  their message (the file's name, and the line where there is one) and status 1, before the
  output exists; an existing output stays as it was;
- -savepal writes the final palette in each format, as each format's rules read it,
  marks the reserved slots where the format can, and loading it back with -pal @ gives the
  same palette and pixels; it is refused, writing nothing, for an unknown extension or a file the run
  reads or writes.

Usage: check_palette_cli.py <vexa>
"""
import glob
import os
import struct
import subprocess
import sys
import tempfile

from PIL import Image

failures = []

GIMP_PALETTES = "/usr/share/gimp/2.0/palettes"

# The Shift-JIS bytes of the messages, from their UTF-8 texts.
def sjis(text):
    return text.encode("shift_jis")


SLOT_BEYOND = sjis("パレット指定の番号がパレット数を超えています。\n")
SAME_FILE = sjis("入力と出力が同一ファイルです。\n")


def bad_line(name, line):
    return name.encode() + sjis(": %d 行目: パレットファイルの形式が不正です。\n" % line)


def bad_file(name):
    return name.encode() + sjis(": パレットファイルの形式が不正です。\n")


def empty(name):
    return name.encode() + sjis(": パレットファイルに色がありません。\n")


def unknown_format(name):
    return name.encode() + sjis(": 未対応のパレットファイル形式です。\n")


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def run(vexa, args, cwd):
    env = {k: v for k, v in os.environ.items() if k != "VEXA_MESSAGES"}
    result = subprocess.run([vexa, *args], cwd=cwd, capture_output=True, timeout=300, env=env)
    return result.returncode, result.stdout, result.stderr


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def picture(path):
    """A 24-bit BMP of many colours: gradients with a few flat patches."""
    image = Image.new("RGB", (53, 31))
    for y in range(31):
        for x in range(53):
            image.putpixel((x, y), ((x * 5) % 256, (y * 8) % 256, ((x + y) * 3) % 256))
    for x in range(10):
        image.putpixel((x, 0), (255, 0, 0))
    image.save(path)


def as_text(colours):
    return ",".join("%02X%02X%02X" % c for c in colours)


def riff(colours):
    data = struct.pack("<HH", 0x0300, len(colours)) + b"".join(bytes(c) + b"\0" for c in colours)
    body = b"PAL " + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def indexed_png(path, palette, indices, bits):
    """A Pillow "P" image of the given indices, saved at the given depth."""
    image = Image.new("P", (len(indices), 1))
    image.putpalette([v for c in palette for v in c])
    image.putdata(indices)
    image.save(path, bits=bits)


def used_palette(path):
    """Pillow's palette of an indexed picture up to the highest index its pixels use."""
    with Image.open(path) as image:
        flat = image.getpalette()
        highest = max(image.getdata())
    colours = [tuple(flat[3 * i:3 * i + 3]) for i in range(len(flat) // 3)]
    colours += [(0, 0, 0)] * (highest + 1 - len(colours))
    return colours[:highest + 1]


def gimp_colours(path):
    """The colours of a GIMP palette, read as its rules say: after the header, lines of three
    numbers, skipping comments and the Name and Columns lines."""
    colours = []
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    for line in lines[1:]:
        words = line.split()
        if not words or line.lstrip().startswith("#") or words[0] in ("Name:", "Columns:"):
            continue
        colours.append(tuple(int(w) for w in words[:3]))
    return colours


def same_run(vexa, work, what, file_args, text_args):
    ours = run(vexa, file_args + ["in.bmp", "a.bmp"], work)
    theirs = run(vexa, text_args + ["in.bmp", "b.bmp"], work)
    check(ours[0] == 0 and ours == theirs, what + ": status and texts as the -pal text's")
    check(ours[0] == 0 and read(os.path.join(work, "a.bmp")) == read(os.path.join(work, "b.bmp")),
          what + ": output as the -pal text's")


def check_formats(vexa, work):
    colours = [(255, 0, 0), (0, 128, 0), (0, 0, 255), (250, 250, 250), (0, 0, 0), (17, 34, 51)]
    files = {
        "p.gpl": "GIMP Palette\nName: hand\nColumns: 2\n#\n" +
                 "".join("%3d %3d %3d\tc%d\n" % (*c, i) for i, c in enumerate(colours)),
        "p.pal": "JASC-PAL\r\n0100\r\n%d\r\n" % len(colours) +
                 "".join("%d %d %d\r\n" % c for c in colours),
        "r.pal": riff(colours),
        "p.act": b"".join(bytes(c) for c in colours) + bytes(768 - 3 * len(colours)),
        "c.act": b"".join(bytes(c) for c in colours) + bytes(768 - 3 * len(colours)) +
                 struct.pack(">HH", len(colours), 0xFFFF),
        "p.hex": "".join("%02x%02x%02x\n" % c for c in colours),
        "p.txt": "; hand-written\n" + "".join("#%02X%02X%02X\r\n" % c for c in colours),
    }
    for name, data in files.items():
        write(os.path.join(work, name), data)
    # A 768-byte table ends in black: those are dropped, the black before the last is kept.
    write(os.path.join(work, "k.act"),
          b"".join(bytes(c) for c in colours + [(0, 0, 0)]) + bytes(768 - 3 * len(colours) - 3))
    cases = [(name, colours) for name in list(files) + ["k.act"]]
    for bits in (1, 2, 4, 8):
        size = 1 << bits
        palette = [((37 * i) % 256, (91 * i + 5) % 256, (13 * i) % 256) for i in range(size)]
        indices = [i % max(size - 1, 1) for i in range(9)]  # the last entry unused
        name = "i%d.png" % bits
        indexed_png(os.path.join(work, name), palette, indices, bits)
        cases.append((name, used_palette(os.path.join(work, name))))
    image = Image.new("P", (5, 3))
    image.putpalette([v for i in range(256) for v in (i, 255 - i, (i * 7) % 256)])
    image.putdata([0, 3, 9, 2, 1] * 3)
    image.save(os.path.join(work, "i8.bmp"))
    cases.append(("i8.bmp", used_palette(os.path.join(work, "i8.bmp"))))
    for path in sorted(glob.glob(os.path.join(GIMP_PALETTES, "*.gpl"))):
        cases.append((path, gimp_colours(path)))
    if not glob.glob(os.path.join(GIMP_PALETTES, "*.gpl")):
        print("note: no GIMP palettes at", GIMP_PALETTES, "(gimp-data): those cases skipped")
    for name, expected in cases:
        what = os.path.basename(name)
        if len(expected) > 64:
            status, out, err = run(vexa, ["-nomes", "-pal", "@" + name, "in.bmp", "o.bmp"], work)
            check(status == 1 and err == SLOT_BEYOND, what + ": more than 64 colours refused")
            check(not os.path.exists(os.path.join(work, "o.bmp")), what + ": no output")
            continue
        size = ["-psiz", str(len(expected))] if len(expected) >= 2 else []
        same_run(vexa, work, what, ["-pal", "@" + name], ["-pal", as_text(expected)] + size)
        # Pinned text before the file, and a reserved slot: the file's colours go on from there.
        if len(expected) <= 60:
            same_run(vexa, work, what + " after text",
                     ["-pal", "0:x,3:123,@" + name + ",F00", "-nomes"],
                     ["-pal", "0:x,3:123," + as_text(expected) + ",F00", "-nomes",
                      "-psiz", str(max(len(expected) + 3, 4))])
        # An option that sets the size keeps it.
        if len(expected) <= 16:
            same_run(vexa, work, what + " with -bit 8", ["-pal", "@" + name, "-bit", "8"],
                     ["-pal", as_text(expected), "-bit", "8"])
    # Two files in one text, and a size rule of 11 (slot 10 pinned, four colours from slot 0).
    same_run(vexa, work, "two files", ["-pal", "@p.hex,@p.gpl", "-nomes"],
             ["-pal", as_text(colours * 2), "-psiz", "12", "-nomes"])
    same_run(vexa, work, "10:F00 then four", ["-pal", "10:F00,@p.gpl"],
             ["-pal", "10:F00," + as_text(colours), "-psiz", "11"])


def check_refusals(vexa, work):
    many = "".join("%06X\n" % (i * 999) for i in range(65))
    cases = [
        ("t.gpl", "GIMP Palette\nName: t\n1 2 3\n4 5\n", bad_line("t.gpl", 4)),
        ("t.pal", "JASC-PAL\n0100\n4\n1 2 3\n4 5 6\n", bad_line("t.pal", 6)),
        ("t.hex", "FF0000\nnot a colour\n", bad_line("t.hex", 2)),
        ("t.txt", "", empty("t.txt")),
        ("t.act", bytes(700), bad_file("t.act")),
        ("u.gpl", "GIMP Palette\n#\n", empty("u.gpl")),
        ("big.hex", many, SLOT_BEYOND),
        ("w.dat", "FF0000\n", bad_file("w.dat")),
        ("rgb.png", None, bad_file("rgb.png")),
    ]
    Image.new("RGB", (2, 2), (1, 2, 3)).save(os.path.join(work, "rgb.png"))
    for name, data, message in cases:
        if data is not None:
            write(os.path.join(work, name), data)
        for output in ("new.bmp", "old.bmp"):
            write(os.path.join(work, "old.bmp"), b"before")
            if os.path.exists(os.path.join(work, "new.bmp")):
                os.remove(os.path.join(work, "new.bmp"))
            status, out, err = run(vexa, ["-pal", "@" + name, "in.bmp", output], work)
            check(status == 1 and err == message and out == b"",
                  "%s: refused with %r, got %d %r" % (name, message, status, err))
        check(not os.path.exists(os.path.join(work, "new.bmp")), name + ": no output")
        check(read(os.path.join(work, "old.bmp")) == b"before", name + ": output untouched")
    status, out, err = run(vexa, ["-pal", "@missing.gpl", "in.bmp", "new.bmp"], work)
    check(status == 1 and err.startswith(b"missing.gpl: "), "missing file named")
    status, out, err = run(vexa, ["-pal", "@.", "in.bmp", "new.bmp"], work)
    check(status == 1 and err.startswith(b".: "), "folder refused")
    # An empty name and "@" within an entry are no file: the usage text, as before.
    for text in ("@", "0:x,@", "3:@p.gpl", "F00@p.gpl"):
        status, out, err = run(vexa, ["-pal", text, "in.bmp", "new.bmp"], work)
        check(status == 1 and err.startswith(b"usage:"), text + ": the usage text")


def palette_and_pixels(path):
    with Image.open(path) as image:
        flat = image.getpalette()
        return [tuple(flat[3 * i:3 * i + 3]) for i in range(len(flat) // 3)], list(image.getdata())


def saved_colours(path):
    """The colours of a saved palette, read after each format's rules."""
    data = read(path)
    if path.endswith(".gpl"):
        return gimp_colours(path)
    if path.endswith(".act"):
        count = struct.unpack(">H", data[768:770])[0]
        return [tuple(data[3 * i:3 * i + 3]) for i in range(count)] if len(data) == 772 else None
    lines = data.decode().splitlines()
    if path.endswith(".pal"):
        if lines[:2] != ["JASC-PAL", "0100"] or int(lines[2]) != len(lines) - 3:
            return None
        return [tuple(int(w) for w in line.split()) for line in lines[3:]]
    return [tuple(bytes.fromhex(line.lstrip("#"))) for line in lines if not line.startswith(";")]


def check_savepal(vexa, work):
    # options, the slots they reserve
    for options, reserved in ((["-psiz", "12"], set()),
                              (["-pal", "0:x,5:x,7:F00", "-psiz", "16"], {0, 5}),
                              (["-bit", "8", "-pal", "x,0F0"], {0}),
                              (["-sysc", "-pal", "3:x"], {3})):
        for extension, marks in ((".gpl", True), (".pal", False), (".act", False),
                                 (".hex", True), (".txt", True)):
            saved = "s" + extension
            what = " ".join(options) + " " + saved
            status, out, err = run(vexa, ["-nomes", "-savepal", saved, *options, "in.bmp",
                                          "a.bmp"], work)
            check(status == 0 and err == b"", what + ": saved")
            run(vexa, ["-nomes", *options, "in.bmp", "b.bmp"], work)
            check(read(os.path.join(work, "a.bmp")) == read(os.path.join(work, "b.bmp")),
                  what + ": the output as without -savepal")
            palette, pixels = palette_and_pixels(os.path.join(work, "a.bmp"))
            check(saved_colours(os.path.join(work, saved)) == palette,
                  what + ": the file holds the output's palette")
            status, out, err = run(vexa, ["-nomes", "-pal", "@" + saved, "in.bmp", "c.bmp"], work)
            check(status == 0, what + ": loaded back")
            again, again_pixels = palette_and_pixels(os.path.join(work, "c.bmp"))
            # A reserved slot loaded back as reserved is black, as every optimised one is.
            check(len(again) == len(palette) and
                  all(again[i] == (palette[i] if not (marks and i in reserved) else (0, 0, 0))
                      for i in range(len(palette))), what + ": the same palette back")
            if marks or not reserved:
                check(again_pixels == pixels, what + ": the same pixels back")
    # Refusals: nothing written, neither the output nor the palette.
    write(os.path.join(work, "p.gpl"), "GIMP Palette\n1 2 3\n4 5 6\n")
    write(os.path.join(work, "in.gpl"), read(os.path.join(work, "in.bmp")))
    for args, message in ((["-savepal", "s.png", "in.bmp", "new.bmp"], unknown_format("s.png")),
                          (["-savepal", "s", "in.bmp", "new.bmp"], unknown_format("s")),
                          (["-savepal", "in.bmp", "in.bmp", "new.bmp"], unknown_format("in.bmp")),
                          (["-savepal", "P.GPL", "-pal", "@p.gpl", "in.bmp", "new.bmp"],
                           SAME_FILE),
                          (["-savepal", "./p.gpl", "-pal", "0:x,@p.gpl", "in.bmp", "new.bmp"],
                           SAME_FILE),
                          (["-savepal", "./in.gpl", "in.gpl", "new.bmp"], SAME_FILE),
                          (["-savepal", "new.gpl", "in.bmp", "./new.gpl"], SAME_FILE)):
        for name in ("new.bmp", "s.png", "s", "new.gpl"):
            if os.path.exists(os.path.join(work, name)):
                os.remove(os.path.join(work, name))
        before = read(os.path.join(work, "in.bmp"))
        status, out, err = run(vexa, args, work)
        check(status == 1 and err == message, "%s: refused with %r, got %r" % (args, message, err))
        for name in ("new.bmp", "s.png", "s", "new.gpl"):
            check(not os.path.exists(os.path.join(work, name)), "%s: %s not written" % (args, name))
        check(read(os.path.join(work, "in.bmp")) == before, "%s: input untouched" % args)
    check(read(os.path.join(work, "p.gpl")) == b"GIMP Palette\n1 2 3\n4 5 6\n",
          "-savepal naming a -pal file leaves it")


def main():
    vexa = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as work:
        picture(os.path.join(work, "in.bmp"))
        check_formats(vexa, work)
        check_refusals(vexa, work)
        check_savepal(vexa, work)
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("palette files: all cases passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
