# SPDX-License-Identifier: MIT
"""Pinned and reserved palette slots (pal), checked against the rules of -pal.

A pinned colour stands in its slot exactly; a movable one takes the lowest free slot and gives
way to a later entry that names it; a reserved slot (x) is black in an optimised palette and no
pixel takes it. With the system palette the slots keep their system colours.
"""

import numpy as np
import pytest
from PIL import Image

import vexa
from conftest import SYSTEM_PALETTE, reduced_pil, test_picture

# pal, colors, {slot: colour it must hold}, reserved slots
CASES = [
    ("0:000000,1:FFFFFF,x", 16, {0: (0, 0, 0), 1: (255, 255, 255), 2: (0, 0, 0)}, {2}),
    # blue pinned to 0 after the fact: red moves from 0 to the lowest free slot, 2
    ("FF0000,00FF00,0:0000FF", 8, {0: (0, 0, 255), 1: (0, 255, 0), 2: (255, 0, 0)}, set()),
    # three digits stand for n * 16 + 15 each, 0 stays 0
    ("x,2:F00,5:801", 8, {0: (0, 0, 0), 2: (255, 0, 0), 5: (143, 0, 31)}, {0}),
    ("3:x,x,X", 5, {0: (0, 0, 0), 1: (0, 0, 0), 3: (0, 0, 0)}, {0, 1, 3}),
    ("63:123,x", 64, {63: (31, 47, 63), 0: (0, 0, 0)}, {0}),
]


@pytest.mark.parametrize("pal,colors,slots,reserved", CASES)
def test_pinned_and_reserved_slots(pal, colors, slots, reserved):
    indices, palette = reduced_pil(vexa.reduce(test_picture(), colors=colors, pal=pal))
    assert len(palette) == colors
    for slot, colour in slots.items():
        assert palette[slot] == colour, slot
    used = set(np.unique(indices).tolist())
    assert not used & reserved
    # the other slots still serve: the picture is not pushed into a few of them
    assert len(used) >= min(colors - len(reserved), 3)


def test_reserved_slot_keeps_pixels_off_a_system_colour():
    """A grey-192 picture without diffusion is all slot 8, unless slot 8 is reserved."""
    grey = Image.new("RGB", (9, 5), (192, 192, 192))
    indices, palette = reduced_pil(vexa.reduce(grey, system=True, strength=0))
    assert palette == SYSTEM_PALETTE
    assert (indices == 8).all()
    indices, palette = reduced_pil(vexa.reduce(grey, system=True, strength=0, pal="8:x"))
    assert palette == SYSTEM_PALETTE
    assert not (indices == 8).any()
    # the nearest of the others: grey 128 in slot 15 or white in slot 7, one colour for all
    assert len(np.unique(indices)) == 1 and int(indices[0, 0]) in (7, 15)


def test_pinned_colour_takes_its_pixels_without_diffusion():
    """Pixels of exactly a pinned colour map to its slot when nothing is diffused."""
    image = test_picture()
    indices, palette = reduced_pil(vexa.reduce(image, pal="5:C8285A", strength=0, colors=12))
    assert palette[5] == (200, 40, 90)
    rgb = np.asarray(image)
    assert (indices[(rgb == (200, 30, 90)).all(axis=2)] == 5).all()
