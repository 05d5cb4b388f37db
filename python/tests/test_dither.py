# SPDX-License-Identifier: MIT
"""dither= chooses the kind: "none" is the diffusion at strength 0, every kind keeps the slots,
ordered leaves unchanged pixels as they were, and the argument is keyword-only."""

import numpy as np
import pytest
from PIL import Image

import vexa
from conftest import test_picture

KINDS = ("fs", "serpentine", "ordered", "none")


def indices(result):
    return np.asarray(result)


@pytest.mark.parametrize("strength", [0, 9, 10])
def test_none_is_the_diffusion_at_strength_zero(strength):
    image = test_picture(53, 31)
    want = vexa.reduce(image, strength=0)
    got = vexa.reduce(image, dither="none", strength=strength)
    assert got.getpalette() == want.getpalette()
    assert np.array_equal(indices(got), indices(want))


def test_the_kinds_differ_and_fs_is_the_default():
    image = test_picture(64, 48)
    results = {kind: indices(vexa.reduce(image, dither=kind)) for kind in KINDS}
    assert np.array_equal(results["fs"], indices(vexa.reduce(image)))
    for a in KINDS:
        for b in KINDS:
            if a < b:
                assert not np.array_equal(results[a], results[b]), (a, b)


@pytest.mark.parametrize("kind", KINDS)
def test_every_kind_keeps_pinned_and_reserved_slots(kind):
    image = test_picture(40, 30)
    result = vexa.reduce(image, colors=6, pal="1:x,3:FF8000", dither=kind)
    palette = result.getpalette()[:18]
    assert palette[9:12] == [255, 128, 0]
    assert 1 not in set(np.unique(indices(result)))


def test_ordered_changes_only_the_pixels_that_changed():
    base = np.asarray(test_picture(64, 48).convert("RGB")).copy()
    moved = base.copy()
    moved[10:18, 20:28] = (250, 240, 10)
    a = indices(vexa.reduce(Image.fromarray(base), system=True, dither="ordered"))
    b = indices(vexa.reduce(Image.fromarray(moved), system=True, dither="ordered"))
    changed = a != b
    changed[10:18, 20:28] = False
    assert not changed.any()


def test_dither_is_keyword_only_and_a_text():
    image = test_picture(8, 4)
    with pytest.raises(TypeError):
        vexa.reduce(image, 16, None, False, None, (6, 4, 4), 1, None, 9, 128, None, False, "fs")
    with pytest.raises(TypeError):
        vexa.reduce(image, dither=2)
