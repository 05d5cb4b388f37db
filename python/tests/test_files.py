# SPDX-License-Identifier: MIT
"""vexa.reduce_file(): a picture file of any format read, reduced to a BMP or a PNG file exactly
as the command line reduces it with the same options."""

import os
import subprocess

import pytest
from PIL import Image

import vexa
from conftest import VEXA

OPTIONS = [
    ({}, []),
    ({"colors": 64, "bits": 8}, ["-psiz", "64", "-bit", "8"]),
    ({"colors": 5, "pal": "0:FF0000,x", "l": 3, "strength": 4},
     ["-psiz", "5", "-pal", "0:FF0000,x", "-l", "3", "-s", "4"]),
    ({"system": True}, ["-sysc"]),
    ({"dither": "ordered", "quality": True}, ["-dither", "ordered", "-q"]),
    ({"dither": "serpentine", "colors": 8}, ["-dither", "serpentine", "-psiz", "8"]),
]


def picture():
    im = Image.new("RGB", (29, 17))
    im.putdata([((x * 9) % 256, (y * 15) % 256, (x * y) % 256)
                for y in range(17) for x in range(29)])
    return im


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("inputs")
    im = picture()
    files = {}
    for name, save in (("in.bmp", lambda p: im.save(p)),
                       ("in.png", lambda p: im.save(p)),
                       ("in.jpg", lambda p: im.save(p, quality=85)),
                       ("grey.jpg", lambda p: im.convert("L").save(p, format="JPEG")),
                       ("in.ppm", lambda p: im.save(p)),
                       ("in.pgm", lambda p: im.convert("L").save(p)),
                       ("in.pbm", lambda p: im.convert("1").save(p))):
        path = str(folder / name)
        save(path)
        files[name] = path
    return files


@pytest.mark.parametrize("name", ["in.bmp", "in.png", "in.jpg", "grey.jpg", "in.ppm", "in.pgm",
                                  "in.pbm"])
@pytest.mark.parametrize("kwargs,argv", OPTIONS)
@pytest.mark.parametrize("out", ["out.bmp", "out.PNG"])
def test_as_the_command_line(inputs, tmp_path, name, kwargs, argv, out):
    source = inputs[name]
    if name.endswith((".png", ".jpg")) and name.split(".")[-1].upper().replace("JPG", "JPEG") \
            not in vexa.formats:
        pytest.skip("the module is built without this format")
    # The input under a name that says nothing: formats are known by what files hold.
    blind = tmp_path / "picture.dat"
    blind.write_bytes(open(source, "rb").read())
    vexa.reduce_file(blind, tmp_path / out, **kwargs)
    subprocess.run([VEXA, "-nomes", *argv, str(blind), str(tmp_path / ("cli-" + out))],
                   check=True)
    assert (tmp_path / out).read_bytes() == (tmp_path / ("cli-" + out)).read_bytes()


def test_refusals(tmp_path):
    text = tmp_path / "text.bmp"
    text.write_bytes(b"hello")
    with pytest.raises(ValueError, match="not a BMP, PNG, JPEG or PNM file"):
        vexa.reduce_file(text, tmp_path / "out.bmp")
    short = tmp_path / "short.ppm"
    short.write_bytes(b"P6 4 4 255\n" + bytes(20))
    with pytest.raises(ValueError, match="incomplete"):
        vexa.reduce_file(short, tmp_path / "out.bmp")
    assert not (tmp_path / "out.bmp").exists()
    with pytest.raises(FileNotFoundError):
        vexa.reduce_file(tmp_path / "missing.bmp", tmp_path / "out.bmp")
    with pytest.raises(ValueError, match="colors"):
        vexa.reduce_file(text, tmp_path / "out.bmp", colors=65)
    with pytest.raises(TypeError, match="infile"):
        vexa.reduce_file(3.5, tmp_path / "out.bmp")
    with pytest.raises(ValueError, match="NUL"):
        vexa.reduce_file("a\0b", tmp_path / "out.bmp")


def test_formats_name_what_is_read():
    assert vexa.formats[0] == "BMP"
    assert "PNM" in vexa.formats
    assert set(vexa.formats) <= {"BMP", "PNG", "JPEG", "PNM"}
