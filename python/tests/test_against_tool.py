# SPDX-License-Identifier: MIT
"""vexa.reduce gives the palette and the indices that the tool writes for the same pixels.

Every picture is a BMP file of one input depth, opened with Pillow (which gives the modes "1",
"P", "L" and "RGB") and reduced by the module; the tool converts the same file, and the same
picture saved as a 24-bit BMP. Its output is read back with Pillow.
"""

import subprocess

import numpy as np
import pytest
from PIL import Image

import vexa
from conftest import CONVERT, SAMPLE, bmp_depth_and_colours, reduced_pil, test_picture

# keyword arguments of vexa.reduce, and the same on the command line
OPTIONS = {
    "16": ({}, []),
    "64": ({"colors": 64}, ["-psiz", "64"]),
    "system": ({"system": True}, ["-sysc"]),
    "pinned-reserved": ({"pal": "0:000000,1:FFFFFF,x"}, ["-pal", "0:000000,1:FFFFFF,x"]),
    "system-reserved": ({"system": True, "pal": "8:x,0:x"}, ["-sysc", "-pal", "8:x,0:x"]),
    # every other argument away from its default, each to a value no other takes
    "tuned": ({"colors": 7, "weights": (2, 8, 1), "f": 0, "l": 5, "strength": 4},
              ["-psiz", "7", "-y", "2", "-r", "8", "-b", "1", "-f", "0", "-l", "5", "-s", "4"]),
    "quality": ({"quality": True, "colors": 9}, ["-q", "-psiz", "9"]),
    "quality-pinned-reserved": ({"quality": True, "pal": "0:000000,1:FFFFFF,x"},
                                ["-q", "-pal", "0:000000,1:FFFFFF,x"]),
    # the weights and strength given with quality=True are used, not those of -q
    "quality-given": ({"quality": True, "weights": (6, 4, 4), "strength": 9},
                      ["-q", "-y", "6", "-r", "4", "-b", "4", "-s", "9"]),
    "bits": ({"colors": 2, "bits": 8, "f": 3, "strength": 10},
             ["-psiz", "2", "-bit", "8", "-f", "3", "-s", "10"]),
}


@pytest.fixture(scope="session")
def pictures(tmp_path_factory):
    """BMP files of every input depth, by name, with the Pillow mode they open in."""
    folder = tmp_path_factory.mktemp("pictures")
    base = test_picture()
    files = {"sample": (SAMPLE, "RGB", 24)}

    def save(name, image, mode, depth):
        path = folder / f"{name}.bmp"
        image.save(path, "BMP")
        files[name] = (path, mode, depth)

    save("rgb24", base, "RGB", 24)
    save("palette8", base.quantize(200, method=Image.Quantize.MEDIANCUT), "P", 8)
    save("grey8", base.convert("L"), "L", 8)
    save("black-white1", base.convert("1"), "1", 1)
    # Pillow writes no 4-bit BMP; ImageMagick does for a picture of at most 16 colours.
    few = folder / "few.png"
    base.quantize(12, method=Image.Quantize.MEDIANCUT).convert("RGB").save(few)
    path = folder / "palette4.bmp"
    subprocess.run([CONVERT, str(few), "-type", "Palette", f"BMP3:{path}"], check=True)
    files["palette4"] = (path, "P", 4)

    for name, (path, mode, depth) in files.items():
        assert bmp_depth_and_colours(path)[0] == depth, name
        with Image.open(path) as im:
            assert im.mode == mode, name
    return files


@pytest.mark.parametrize("option_set", OPTIONS)
@pytest.mark.parametrize("picture", ["sample", "rgb24", "palette8", "grey8", "palette4",
                                     "black-white1"])
def test_same_palette_and_indices_as_the_tool(pictures, tool, picture, option_set):
    path, _, _ = pictures[picture]
    kwargs, args = OPTIONS[option_set]
    with Image.open(path) as image:
        image.load()
        result = vexa.reduce(image, **kwargs)
        assert result.size == image.size
        indices, palette = reduced_pil(result)
        from_file = tool(path, args)
        from_24_bit = tool(image, args)
    assert palette == from_file[1]
    assert np.array_equal(indices, from_file[0])
    assert palette == from_24_bit[1]
    assert np.array_equal(indices, from_24_bit[0])


def test_row_order_is_the_bottom_up_bmp(tool):
    """A picture and its mirror image top to bottom are diffused from opposite ends.

    The diffusion starts at the bottom row; reducing the flipped picture and flipping the result
    back gives other indices, which is why the row order is part of the contract. Both agree
    with the tool.
    """
    image = test_picture(41, 37, seed=3)
    flipped = image.transpose(Image.Transpose.FLIP_TOP_BOTTOM)
    straight = reduced_pil(vexa.reduce(image))
    mirrored = reduced_pil(vexa.reduce(flipped))
    assert np.array_equal(straight[0], tool(image, [])[0])
    assert np.array_equal(mirrored[0], tool(flipped, [])[0])
    assert not np.array_equal(straight[0], mirrored[0][::-1])


@pytest.mark.parametrize("mode", ["RGBA", "LA", "CMYK", "YCbCr", "I", "RGBX"])
def test_other_modes_are_taken_as_pillow_converts_them(tool, mode):
    image = test_picture(30, 20, seed=11)
    if mode == "LA":
        image = image.convert("L")
    other = image.convert(mode)
    as_rgb = other.convert("RGB")
    got = reduced_pil(vexa.reduce(other, colors=8))
    expected = tool(as_rgb, ["-psiz", "8"])
    assert got[1] == expected[1]
    assert np.array_equal(got[0], expected[0])


def test_result_is_a_p_image_with_exactly_the_palette_size():
    image = test_picture(20, 10)
    for kwargs, size in [({}, 16), ({"colors": 3}, 3), ({"colors": 64}, 64),
                         ({"bits": 8, "colors": 2}, 2), ({"system": True, "colors": 40}, 16)]:
        result = vexa.reduce(image, **kwargs)
        assert result.mode == "P"
        assert len(result.getpalette()) == 3 * size, kwargs
        assert int(np.asarray(result).max()) < size
