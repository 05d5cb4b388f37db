# SPDX-License-Identifier: MIT
"""Helpers of the module's tests: the command-line tool as the reference, and test pictures.

CTest sets VEXA_BINARY (the tool built beside the module), VEXA_SAMPLE (the sample picture) and
PYTHONPATH (the module). Run by hand, they default to the release build of this tree.
"""

import os
import struct
import subprocess

import numpy as np
import pytest
from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
VEXA = os.environ.get("VEXA_BINARY", os.path.join(ROOT, "build", "release", "vexa"))
SAMPLE = os.environ.get("VEXA_SAMPLE", os.path.join(ROOT, "build", "release", "sample.bmp"))
CONVERT = "/usr/bin/convert"  # ImageMagick's own

# The fixed 16-colour palette, slot by slot.
SYSTEM_PALETTE = [
    (0, 0, 0), (0, 0, 255), (255, 0, 0), (255, 0, 255),
    (0, 255, 0), (0, 255, 255), (255, 255, 0), (255, 255, 255),
    (192, 192, 192), (0, 0, 128), (128, 0, 0), (128, 0, 128),
    (0, 128, 0), (0, 128, 128), (128, 128, 0), (128, 128, 128),
]


def bmp_depth_and_colours(path):
    """Bits per pixel and palette entries that a BMP file's header gives."""
    with open(path, "rb") as f:
        head = f.read(54)
    bits, = struct.unpack_from("<H", head, 28)
    used, = struct.unpack_from("<I", head, 46)
    if bits > 8:
        return bits, 0
    return bits, used or 1 << bits


def read_indexed_bmp(path):
    """The indices (H, W) and the palette [(r, g, b), ...] of an indexed BMP, read by Pillow.

    Pillow opens a black-and-white 2-colour file as mode "1" and one whose palette is the grey
    ramp 0, 1, 2, ... as mode "L"; the indices are recovered from those pixel values.
    """
    bits, colours = bmp_depth_and_colours(path)
    assert bits in (1, 4, 8), f"{path}: {bits} bits per pixel"
    with Image.open(path) as im:
        im.load()
        # Pillow decodes those two modes right only at their own depth.
        assert (im.mode, bits) not in [("1", 4), ("1", 8), ("L", 1), ("L", 4)], (path, im.mode)
        if im.mode == "1":
            indices = (np.asarray(im) != 0).astype(np.uint8)
            palette = [(0, 0, 0), (255, 255, 255)]
        elif im.mode == "L":
            indices = np.asarray(im).astype(np.uint8)
            palette = [(i, i, i) for i in range(colours)]
        else:
            assert im.mode == "P", im.mode
            indices = np.asarray(im).astype(np.uint8)
            flat = im.getpalette()[: 3 * colours]
            palette = [tuple(flat[i : i + 3]) for i in range(0, len(flat), 3)]
    assert len(palette) == colours
    return indices, palette


def run_tool(infile, args, outfile):
    """The tool's result for a BMP file: (indices, palette) of the file it writes."""
    done = subprocess.run([VEXA, "-nomes", *args, str(infile), str(outfile)],
                          capture_output=True)
    assert done.returncode == 0, (args, done.stderr)
    return read_indexed_bmp(outfile)


def reduced_pil(image):
    """(indices, palette) of a "P" image that vexa.reduce returned."""
    assert image.mode == "P"
    flat = image.getpalette()
    return (np.asarray(image).astype(np.uint8),
            [tuple(flat[i : i + 3]) for i in range(0, len(flat), 3)])


def as_rgb_bmp(image, path):
    """The picture saved as a 24-bit BMP, as a user would hand it to the tool."""
    image.convert("RGB").save(path, "BMP")
    assert bmp_depth_and_colours(path)[0] == 24
    return path


def test_picture(width=67, height=45, seed=7):
    """A colourful RGB picture: gradients, flat areas, pure black and white, and noise.

    The width is odd so that every depth pads its rows.
    """
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    rgb = np.empty((height, width, 3), np.int32)
    rgb[..., 0] = x * 255 // max(width - 1, 1)
    rgb[..., 1] = y * 255 // max(height - 1, 1)
    rgb[..., 2] = (x + y) * 3 % 256
    rgb += rng.integers(-24, 25, rgb.shape)
    rgb[: height // 5, : width // 4] = (0, 0, 0)
    rgb[: height // 5, width // 4 : width // 2] = (255, 255, 255)
    rgb[-height // 5 :, -width // 3 :] = (200, 40, 90)
    return Image.fromarray(np.clip(rgb, 0, 255).astype(np.uint8), "RGB")


# The pytest collector would otherwise take the function for a test.
test_picture.__test__ = False


@pytest.fixture
def tool(tmp_path):
    """tool(image_or_bmp_path, args) runs the tool and gives (indices, palette)."""
    counter = iter(range(1_000_000))

    def run(source, args):
        n = next(counter)
        if isinstance(source, Image.Image):
            source = as_rgb_bmp(source, tmp_path / f"in{n}.bmp")
        return run_tool(source, args, tmp_path / f"out{n}.bmp")

    return run
