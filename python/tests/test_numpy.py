# SPDX-License-Identifier: MIT
"""numpy arrays: the same result as the same pixels in a Pillow image, whatever the layout."""

import re

import numpy as np
import pytest
from PIL import Image

import vexa
from conftest import reduced_pil, test_picture


def padded(rgb):
    """The pixels inside a larger array: rows further apart than a row is long."""
    big = np.zeros((rgb.shape[0] + 5, rgb.shape[1] + 11, 3), np.uint8)
    big[2 : 2 + rgb.shape[0], 7 : 7 + rgb.shape[1]] = rgb
    view = big[2 : 2 + rgb.shape[0], 7 : 7 + rgb.shape[1]]
    assert view.strides[0] > 3 * rgb.shape[1]
    return view


def in_rgba(rgb):
    """Pixels four bytes apart: the red, green and blue planes of an RGBA array."""
    rgba = np.full(rgb.shape[:2] + (4,), 255, np.uint8)
    rgba[..., :3] = rgb
    return rgba[..., :3]


def read_only(rgb):
    rgb = rgb.copy()
    rgb.flags.writeable = False
    return rgb


LAYOUTS = {
    "contiguous": lambda rgb: np.ascontiguousarray(rgb),
    "padded rows": padded,
    "pixels four bytes apart": in_rgba,
    "column-major": np.asfortranarray,
    "read-only": read_only,
}


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("kwargs", [{}, {"colors": 64}, {"system": True},
                                    {"pal": "0:000000,1:FFFFFF,x", "colors": 5}])
def test_numpy_gives_what_pillow_gives(layout, kwargs):
    image = test_picture(53, 31, seed=5)
    expected_indices, expected_palette = reduced_pil(vexa.reduce(image, **kwargs))
    array = LAYOUTS[layout](np.asarray(image))
    indices, palette = vexa.reduce(array, **kwargs)
    assert indices.dtype == np.uint8 and indices.shape == (31, 53)
    assert palette.dtype == np.uint8 and palette.shape == (len(expected_palette), 3)
    assert [tuple(c) for c in palette.tolist()] == expected_palette
    assert np.array_equal(indices, expected_indices)


def test_rows_running_backwards_in_memory():
    """A negative row stride is the flipped picture: its top row is the last in memory."""
    image = test_picture(40, 23, seed=9)
    flipped = image.transpose(Image.Transpose.FLIP_TOP_BOTTOM)
    array = np.asarray(image)[::-1]
    assert array.strides[0] < 0
    indices, palette = vexa.reduce(array)
    expected = reduced_pil(vexa.reduce(flipped))
    assert [tuple(c) for c in palette.tolist()] == expected[1]
    assert np.array_equal(indices, expected[0])


def test_the_input_is_left_as_it_was():
    array = np.asarray(test_picture(16, 9)).copy()
    before = array.copy()
    vexa.reduce(array, colors=4)
    assert np.array_equal(array, before)


@pytest.mark.parametrize("shape", [(0, 5, 3), (1, 1, 3), (1, 9, 3), (9, 1, 3)])
def test_degenerate_sizes_agree_with_pillow(shape):
    rng = np.random.default_rng(1)
    array = rng.integers(0, 256, shape, dtype=np.uint8)
    image = Image.fromarray(array, "RGB") if 0 not in shape else Image.new("RGB", shape[1::-1])
    try:
        expected = reduced_pil(vexa.reduce(image))
    except ValueError as error:
        with pytest.raises(ValueError, match=re.escape(str(error))):
            vexa.reduce(array)
        return
    indices, palette = vexa.reduce(array)
    assert indices.shape == shape[:2]
    assert [tuple(c) for c in palette.tolist()] == expected[1]
    assert np.array_equal(indices, expected[0])
