# SPDX-License-Identifier: MIT
"""Everything the tool refuses is refused, with a message that names the argument and its range,
and before any work: the progress callback is not called for a value the tool would refuse on
its command line."""

import numpy as np
import pytest
from PIL import Image

import vexa
from conftest import test_picture

BAD_VALUES = [
    # (keyword arguments, message pattern)
    *[({"colors": v}, r"colors must be 2 to 64, not ") for v in (1, 0, 65, -1, -2, 10**30)],
    *[({"bits": v}, r"bits must be 1, 4 or 8, or None, not ") for v in (0, 2, 3, 5, 16, -1)],
    ({"weights": (0, 4, 4)}, r"weights\[0\] .* must be 1 to 8, not 0"),
    ({"weights": (6, 9, 4)}, r"weights\[1\] .* must be 1 to 8, not 9"),
    ({"weights": (6, 4, -1)}, r"weights\[2\] .* must be 1 to 8, not -1"),
    ({"weights": (6, 4)}, r"weights must be three integers \(y, r, b\), each 1 to 8"),
    ({"weights": (6, 4, 4, 4)}, r"weights must be three integers"),
    ({"weights": 6}, r"weights must be three integers"),
    *[({"f": v}, r"\bf must be 0 to 10, not ") for v in (-1, 11)],
    *[({"l": v}, r"\bl must be 1 to 20, or None, not ") for v in (0, 21, -1, 70000)],
    *[({"strength": v}, r"strength must be 0 to 10, not ") for v in (-1, 11, 65545)],
    *[({"dither": v}, r'dither must be "fs", "serpentine", "ordered" or "none", not ')
      for v in ("FS", "bayer", "", "ordered ", "fs\0")],
    # -pal texts the tool cannot use
    *[({"pal": text}, r"pal .* cannot be used")
      for text in ("#FF0000", "0:FF 000", " 0:FF0000", "FF00001", "0:1:FF0000", "256:FF0000",
                   "3:FF0000,3:00FF00", "3:x,3:F00", "xxxxxxx", "xF", "G00",
                   # a NUL would end the text early, and a lone surrogate has no UTF-8 form
                   "0:FFF\0,1:2:3", "FFF\0", "\0", "0:FFF,\ud800", "\udfff")],
    # refused once the palette size is known
    ({"colors": 2, "pal": "x"}, r"fewer than two palette entries are usable"),
    ({"colors": 3, "pal": "x,x"}, r"fewer than two palette entries are usable"),
    ({"system": True, "pal": ",".join(f"{i}:x" for i in range(15))},
     r"fewer than two palette entries are usable"),
    ({"colors": 4, "pal": "4:FF0000"}, r"pal .* names a slot beyond the palette size"),
    ({"bits": 1, "colors": 2, "pal": "0:000000,2:FFFFFF"},
     r"pal .* names a slot beyond the palette size"),
]


@pytest.mark.parametrize("kwargs,message", BAD_VALUES)
def test_bad_values_are_refused_with_the_argument_and_its_range(kwargs, message):
    with pytest.raises(ValueError, match=message):
        vexa.reduce(test_picture(8, 4), **kwargs)


@pytest.mark.parametrize("kwargs", [kw for kw, message in BAD_VALUES
                                    if "usable" not in message and "beyond" not in message])
def test_option_refusals_come_before_any_work(kwargs):
    calls = []
    with pytest.raises(ValueError):
        vexa.reduce(test_picture(8, 4), progress=lambda *a: calls.append(a), **kwargs)
    assert calls == []


def test_the_edges_of_every_range_are_taken():
    image = test_picture(8, 4)
    for kwargs in [{"colors": 2}, {"colors": 64}, {"bits": 1, "colors": 2}, {"bits": 4},
                   {"bits": 8}, {"weights": (1, 1, 1)}, {"weights": (8, 8, 8)}, {"f": 0},
                   {"f": 10}, {"l": 1}, {"l": 20}, {"strength": 0}, {"strength": 10},
                   {"colors": 3, "pal": "x"}, {"colors": 4, "pal": "3:FF0000"}]:
        assert vexa.reduce(image, **kwargs).mode == "P", kwargs


@pytest.mark.parametrize("kwargs,error", [
    ({"colors": 2.5}, TypeError), ({"colors": "16"}, TypeError), ({"f": None}, TypeError),
    ({"weights": (6, 4.0, 4)}, TypeError), ({"pal": 5}, TypeError), ({"progress": 5}, TypeError),
])
def test_arguments_of_the_wrong_type(kwargs, error):
    with pytest.raises(error):
        vexa.reduce(test_picture(8, 4), **kwargs)


def test_integers_of_numpy_are_taken():
    got = vexa.reduce(test_picture(8, 4), colors=np.int64(5), weights=np.array([2, 3, 4]))
    assert len(got.getpalette()) == 15


def in_mode(image, mode):
    # Pillow reaches the premultiplied mode only from its straight twin
    return image.convert("RGBA").convert(mode) if mode == "RGBa" else image.convert(mode)


def opaque_but(mode, image, alpha):
    """The picture in mode `mode` with one pixel (3, 2) of the given alpha."""
    straight = mode.replace("a", "A")
    image = image.convert(straight)
    bands = list(image.split())
    bands[-1].putpixel((3, 2), alpha)
    return in_mode(Image.merge(straight, bands), mode)


@pytest.mark.parametrize("mode", ["RGBA", "LA", "PA", "RGBa"])
def test_pixels_below_the_alpha_threshold_alone_are_transparent(mode):
    base = test_picture(8, 4)
    if mode in ("LA", "PA"):
        base = base.convert("L" if mode == "LA" else "P")
    assert "transparency" not in vexa.reduce(in_mode(base, mode)).info
    opaque = vexa.reduce(opaque_but(mode, base, 255))
    assert opaque.mode == "P" and "transparency" not in opaque.info
    # Alpha 254 and 128 are at or above the threshold: as if fully opaque (in premultiplied
    # RGBa the colour itself changes with alpha, so only the straight modes compare).
    for alpha in (254, 128):
        got = vexa.reduce(opaque_but(mode, base, alpha))
        assert "transparency" not in got.info
        if mode != "RGBa":
            assert np.array_equal(np.asarray(got), np.asarray(opaque))
            assert got.getpalette() == opaque.getpalette()
    # Alpha 127: that pixel alone takes slot 0, which is black.
    got = vexa.reduce(opaque_but(mode, base, 127))
    assert got.info["transparency"] == 0
    indices = np.asarray(got)
    assert indices[2, 3] == 0 and np.count_nonzero(indices == 0) == 1
    assert got.getpalette()[:3] == [0, 0, 0]


def test_a_transparent_palette_index_makes_transparent_only_the_pixels_that_use_it():
    image = test_picture(8, 4).quantize(8)
    used = int(np.asarray(image)[0, 0])
    image.info["transparency"] = used
    got = vexa.reduce(image)
    assert got.info["transparency"] == 0
    assert np.array_equal(np.asarray(got) == 0, np.asarray(image) == used)
    unused = next(i for i in range(256) if i not in np.asarray(image))
    image.info["transparency"] = unused
    got = vexa.reduce(image)
    assert got.mode == "P" and "transparency" not in got.info


def test_transparent_pixels_without_a_slot_are_refused():
    image = test_picture(8, 4).convert("RGBA")
    image.putpixel((0, 0), (1, 2, 3, 0))
    with pytest.raises(ValueError, match="no palette slot is left.*x in pal"):
        vexa.reduce(image, system=True)
    with pytest.raises(ValueError, match="no palette slot is left"):
        vexa.reduce(image, colors=2, pal="0:000000,1:FFFFFF")
    with pytest.raises(ValueError, match="fewer than two palette entries"):
        vexa.reduce(image, colors=2)
    with pytest.raises(ValueError, match=r"alpha must be 1 to 255, not 0"):
        vexa.reduce(image, alpha=0)


@pytest.mark.parametrize("array,message", [
    (np.zeros((4, 8), np.uint8), r"shape \(H, W, 3\), \(H, W, 4\) or \(H, W, 2\), not \(4, 8\)"),
    (np.zeros((4, 8, 5), np.uint8), r"shape \(H, W, 3\), \(H, W, 4\) or \(H, W, 2\), not \(4, 8, 5\)"),
    (np.zeros((4, 8, 1), np.uint8), r"not \(4, 8, 1\)"),
    (np.zeros((2, 4, 8, 3), np.uint8), r"shape \(H, W, 3\)"),
    (np.zeros((4, 8, 3), np.float64), r"dtype uint8, not float64"),
    (np.zeros((4, 8, 3), np.int8), r"dtype uint8, not int8"),
    (np.zeros((4, 8, 3), np.uint16), r"dtype uint8, not uint16"),
])
def test_numpy_arrays_of_another_shape_or_dtype(array, message):
    with pytest.raises(ValueError, match=message):
        vexa.reduce(array)


@pytest.mark.parametrize("image", [[[0, 0, 0]], b"\0\0\0", None, "in.bmp"])
def test_other_images_are_refused(image):
    with pytest.raises(TypeError, match="PIL.Image.Image or a numpy array"):
        vexa.reduce(image)
