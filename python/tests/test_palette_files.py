# SPDX-License-Identifier: MIT
"""Palettes as colours and as files: every form of pal gives what the same colours give as a
-pal text, and load_palette / save_palette read and write the files the command line does."""

import numpy as np
import pytest
from PIL import Image

import vexa
from conftest import VEXA, reduced_pil, test_picture

COLOURS = [(255, 0, 0), (0, 128, 0), (0, 0, 255), (250, 250, 250), (0, 0, 0), (17, 34, 51)]
TEXT = ",".join("%02X%02X%02X" % c for c in COLOURS)


def p_image(colours, highest):
    """A "P" image whose pixels use the indices 0 to highest of a palette of these colours."""
    image = Image.new("P", (highest + 1, 1))
    image.putpalette([v for c in colours for v in c])
    image.putdata(list(range(highest + 1)))
    return image


# pal form, the -pal text that means the same
FORMS = [
    (COLOURS, TEXT),
    (tuple(COLOURS), TEXT),
    (["#%02X%02X%02X" % c for c in COLOURS], TEXT),
    (["#%02x%02x%02x" % COLOURS[0], None, COLOURS[2]], "FF0000,x,0000FF"),
    (np.array(COLOURS, dtype=np.uint8), TEXT),
    # the palette has 8 colours; the pixels use the first 6
    (p_image(COLOURS + [(1, 1, 1), (2, 2, 2)], 5), TEXT),
    ([], ""),
]


@pytest.mark.parametrize("pal,text", FORMS, ids=range(len(FORMS)))
@pytest.mark.parametrize("colors", [6, 16])
def test_each_form_is_its_text(pal, text, colors):
    picture = test_picture()
    ours = reduced_pil(vexa.reduce(picture, colors=colors, pal=pal))
    theirs = reduced_pil(vexa.reduce(picture, colors=colors, pal=text))
    assert ours[1] == theirs[1]
    assert (ours[0] == theirs[0]).all()


@pytest.mark.parametrize("pal,error", [
    ([(1, 2)], ValueError), ([(1, 2, 256)], ValueError), (["FF0000"], ValueError),
    (["#GG0000"], ValueError), ([(1.0, 2, 3)], ValueError), (np.zeros((3, 4), np.uint8), ValueError),
    (np.zeros((3, 3), np.int32), ValueError), (Image.new("RGB", (1, 1)), ValueError), (5, TypeError),
    ([(0, 0, 0)] * 65, ValueError), ([(0, 0, 0)] * 257, ValueError),
])
def test_refuses_what_is_no_colour(pal, error):
    with pytest.raises(error):
        vexa.reduce(test_picture(), pal=pal)


@pytest.mark.parametrize("name,marks", [("p.gpl", True), ("p.pal", False), ("p.act", False),
                                        ("p.hex", True), ("p.txt", True)])
def test_save_then_load_gives_the_colours_back(tmp_path, name, marks):
    colours = [(1, 2, 3), None, (255, 255, 255), (0, 0, 0)]
    vexa.save_palette(colours, tmp_path / name)
    loaded = vexa.load_palette(tmp_path / name)
    assert loaded == (colours if marks else [(1, 2, 3), (0, 0, 0), (255, 255, 255), (0, 0, 0)])


def test_load_palette_reads_what_the_tool_reads(tmp_path):
    """A hand-written JASC file and a Pillow PNG give what -pal @FILE gives the tool."""
    import subprocess
    (tmp_path / "j.pal").write_bytes(
        b"JASC-PAL\r\n0100\r\n%d\r\n" % len(COLOURS) + b"".join(b"%d %d %d\r\n" % c for c in COLOURS))
    p_image(COLOURS + [(9, 9, 9)], 5).save(tmp_path / "i.png")
    picture = test_picture()
    picture.save(tmp_path / "in.bmp")
    for name in ("j.pal", "i.png"):
        assert vexa.load_palette(str(tmp_path / name)) == COLOURS
        done = subprocess.run([VEXA, "-nomes", "-psiz", "16", "-pal", "@" + str(tmp_path / name),
                               str(tmp_path / "in.bmp"), str(tmp_path / "out.bmp")])
        assert done.returncode == 0
        with Image.open(tmp_path / "out.bmp") as tool:
            ours = vexa.reduce(picture, colors=16, pal=vexa.load_palette(tmp_path / name))
            assert tool.getpalette()[:48] == ours.getpalette()[:48]
            assert (np.asarray(tool) == np.asarray(ours)).all()


def test_file_errors(tmp_path):
    with pytest.raises(FileNotFoundError):
        vexa.load_palette(tmp_path / "missing.gpl")
    (tmp_path / "bad.gpl").write_text("GIMP Palette\n1 2 3\n1 2\n")
    with pytest.raises(ValueError, match="bad.gpl: line 3"):
        vexa.load_palette(tmp_path / "bad.gpl")
    with pytest.raises(ValueError, match="extension"):
        vexa.save_palette([(1, 2, 3)], tmp_path / "p.png")
    assert not (tmp_path / "p.png").exists()
    with pytest.raises(TypeError):
        vexa.save_palette("FF0000", tmp_path / "p.gpl")
