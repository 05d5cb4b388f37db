# SPDX-License-Identifier: MIT
"""Pictures with alpha: the module gives what the tool gives on the same PNG, and a numpy
array with alpha gets its palette back with alpha."""

import numpy as np
import pytest
from PIL import Image

import vexa
from conftest import VEXA, test_picture

import subprocess


def sprite(width=41, height=29):
    """A disc with a soft, antialiased edge over transparent pixels of a loud colour."""
    picture = np.asarray(test_picture(width, height, seed=3)).copy()
    y, x = np.mgrid[0:height, 0:width]
    distance = np.hypot(x - width / 2, y - height / 2)
    alpha = np.clip((min(width, height) / 2 - distance) * 80, 0, 255).astype(np.uint8)
    picture[alpha == 0] = (0, 255, 0)
    return Image.fromarray(np.dstack([picture, alpha]), "RGBA")


def tool_png(tmp_path, image, args):
    """The tool's PNG output for the image saved as an RGBA PNG: (indices, palette, info)."""
    source = tmp_path / "in.png"
    image.save(source)
    out = tmp_path / "out.png"
    done = subprocess.run([VEXA, "-nomes", *args, str(source), str(out)], capture_output=True)
    assert done.returncode == 0, done.stderr
    with Image.open(out) as im:
        im.load()
        return np.asarray(im), im.getpalette(), dict(im.info)


@pytest.mark.parametrize("kwargs,args", [
    ({"colors": 16}, ["-psiz", "16"]),
    ({"colors": 4}, ["-psiz", "4"]),
    ({"colors": 8, "pal": "FFFFFF,5:x"}, ["-psiz", "8", "-pal", "FFFFFF,5:x"]),
    ({"colors": 8, "alpha": 250}, ["-psiz", "8", "-alpha", "250"]),
    ({"system": True, "pal": "9:x"}, ["-sysc", "-pal", "9:x"]),
])
def test_an_rgba_image_gives_what_the_tool_gives_on_its_png(tmp_path, kwargs, args):
    image = sprite()
    got = vexa.reduce(image, **kwargs)
    indices, palette, info = tool_png(tmp_path, image, args)
    assert np.array_equal(np.asarray(got), indices)
    assert got.getpalette() == palette
    assert got.info["transparency"] == info["transparency"]
    # The slot the rules give: the lowest x, else the lowest slot the pal entries leave free.
    text = " ".join(args)
    slot = 5 if "5:x" in text else 9 if "9:x" in text else 0
    assert info["transparency"] == slot
    threshold = kwargs.get("alpha", 128)
    assert np.array_equal(indices == slot, np.asarray(image)[..., 3] < threshold)


@pytest.mark.parametrize("channels", [4, 2])
def test_numpy_with_alpha_gives_an_rgba_palette(channels):
    image = sprite()
    if channels == 2:
        image = image.convert("LA")
    array = np.asarray(image)
    assert array.shape[2] == channels
    indices, palette = vexa.reduce(array, colors=6)
    expected = vexa.reduce(image, colors=6)
    assert palette.shape == (6, 4) and palette.dtype == np.uint8
    assert np.array_equal(indices, np.asarray(expected))
    assert palette[:, :3].flatten().tolist() == expected.getpalette()
    assert palette[:, 3].tolist() == [0, 255, 255, 255, 255, 255]
    assert np.array_equal(indices == 0, array[..., channels - 1] < 128)
    # Without a transparent pixel the alpha is there all the same, 255 everywhere.
    opaque = array.copy()
    opaque[..., channels - 1] = 255
    indices, palette = vexa.reduce(opaque, colors=6)
    assert palette.shape == (6, 4) and palette[:, 3].tolist() == [255] * 6
    rgb = np.asarray(image.convert("RGBA"))[..., :3] if channels == 4 else \
        np.repeat(array[..., :1], 3, axis=2)
    plain_indices, plain_palette = vexa.reduce(np.ascontiguousarray(rgb), colors=6)
    assert np.array_equal(indices, plain_indices)
    assert np.array_equal(palette[:, :3], plain_palette)
