# SPDX-License-Identifier: MIT
"""vexa.Census: merged in any order it gives one palette, which pinned gives the command line's
-share batch byte for byte; its bytes round-trip, and bytes that are no census are refused."""

import pickle
import random
import struct
import subprocess
import zlib

import numpy as np
import pytest
from PIL import Image

import vexa
from conftest import VEXA, read_indexed_bmp, test_picture


def pictures(folder):
    paths = []
    for i, (w, h) in enumerate([(40, 30), (40, 12), (40, 51), (40, 5), (40, 33)]):
        image = test_picture(w, h, seed=i + 3)
        path = folder / (f"p{i}.png" if i == 2 else f"p{i}.bmp")
        image.save(path)
        paths.append(path)
    return paths


def merged_at_random(parts, rng):
    # merge() adds into its census: the tree works on copies.
    parts = [vexa.Census.from_bytes(bytes(p)) for p in parts]
    while len(parts) > 1:
        a = parts.pop(rng.randrange(len(parts)))
        b = parts.pop(rng.randrange(len(parts)))
        if rng.random() < 0.5:
            a, b = b, a
        # Through bytes half the time, as between processes.
        if rng.random() < 0.5:
            b = vexa.Census.from_bytes(bytes(b))
        parts.append(a.merge(b))
    return parts[0]


@pytest.mark.parametrize("cli, options", [
    ([], {}),
    (["-psiz", "64", "-bit", "8"], {"colors": 64, "bits": 8}),
    (["-psiz", "9", "-pal", "2:0F0,x", "-q"], {"colors": 9, "pal": "2:0F0,x", "quality": True}),
    (["-psiz", "5", "-y", "2", "-f", "0", "-s", "4"],
     {"colors": 5, "weights": (2, 4, 4), "f": 0, "strength": 4}),
    (["-sysc", "-pal", "3:x"], {"system": True, "pal": "3:x"}),
])
def test_merged_census_gives_the_share_batch(tmp_path, cli, options):
    paths = pictures(tmp_path)
    (tmp_path / "cli").mkdir()
    done = subprocess.run([VEXA, "-nomes", *cli, "-share", "-o", str(tmp_path / "cli"),
                           *map(str, paths)], capture_output=True)
    assert done.returncode == 0, done.stderr
    # From files, Pillow images and numpy arrays alike.
    parts = []
    for i, path in enumerate(paths):
        if i % 3 == 0:
            parts.append(vexa.Census().add(path))
        elif i % 3 == 1:
            parts.append(vexa.Census().add(Image.open(path)))
        else:
            parts.append(vexa.Census().add(np.asarray(Image.open(path).convert("RGB"))))
    rng = random.Random(27)
    palettes = [merged_at_random(parts, rng).palette(**options) for _ in range(6)]
    assert all(p == palettes[0] for p in palettes)
    palette = palettes[0]
    pinned = {k: v for k, v in options.items() if k not in ("colors", "pal")}
    for path in paths:
        name = path.stem + (".png" if path.suffix == ".png" else ".bmp")
        out = tmp_path / ("py_" + name)
        vexa.reduce_file(path, out, palette=palette, **pinned)
        assert out.read_bytes() == (tmp_path / "cli" / name).read_bytes(), name
        if path.suffix == ".bmp":
            indices, colours = read_indexed_bmp(tmp_path / "cli" / name)
            reduced = vexa.reduce(Image.open(path), palette=palette, **pinned)
            assert np.array_equal(np.asarray(reduced), indices)
            flat = reduced.getpalette()
            assert [tuple(flat[i:i + 3]) for i in range(0, 3 * len(colours), 3)] == colours


def test_bytes_and_pickles_come_back_as_the_same_census(tmp_path):
    census = vexa.Census()
    assert vexa.Census.from_bytes(bytes(census)) == census
    for path in pictures(tmp_path):
        census.add(path)
    data = bytes(census)
    assert vexa.Census.from_bytes(data) == census
    assert bytes(vexa.Census.from_bytes(data)) == data
    assert pickle.loads(pickle.dumps(census)) == census
    assert census.pixels == 40 * (30 + 12 + 51 + 5 + 33)
    # The documented layout: signature, version 1, 5-bit cells, threshold 128, a CRC-32 of the
    # rest at the end (zlib's, computed here).
    signature, version, bits, alpha, spare, transparent, cells = struct.unpack_from(
        "<8sHHHHQI", data)
    assert (signature, version, bits, alpha, spare, transparent) == (
        b"VEXACENS", 1, 5, 128, 0, 0)
    assert len(data) == 28 + 36 * cells + 4
    assert struct.unpack_from("<I", data, len(data) - 4)[0] == zlib.crc32(data[:-4])
    assert sum(struct.unpack_from("<IQ", data, 28 + 36 * k)[1] for k in range(cells)) == \
        census.pixels


def resealed(data):
    return data[:-4] + struct.pack("<I", zlib.crc32(data[:-4]))


def test_bytes_that_are_no_census_are_refused(tmp_path):
    census = vexa.Census().add(pictures(tmp_path)[0])
    data = bytes(census)
    cases = [
        (b"", "foreign"),
        (b"GIF89a" + data[6:], "foreign"),
        (data[:-1], "cut short"),
        (data[:27], "cut short"),
        (data + b"\0", "wrong length"),
        (data[:100] + bytes([data[100] ^ 4]) + data[101:], "checksum"),
        (resealed(data[:8] + struct.pack("<H", 2) + data[10:]), "version 2"),
        (resealed(data[:28 + 4] + struct.pack("<Q", 0) + data[28 + 12:]), "cell 0"),
    ]
    for spoilt, reason in cases:
        with pytest.raises(ValueError, match=reason):
            vexa.Census.from_bytes(spoilt)
    with pytest.raises(TypeError):
        vexa.Census.from_bytes("not bytes")


def test_another_threshold_is_refused_and_changes_nothing(tmp_path):
    path = pictures(tmp_path)[1]
    census = vexa.Census().add(path)
    data = bytes(census)
    with pytest.raises(ValueError, match="alpha threshold 128, not 200"):
        census.add(path, alpha=200)
    with pytest.raises(ValueError, match="alpha threshold"):
        census.merge(vexa.Census().add(path, alpha=200))
    with pytest.raises(ValueError, match="alpha threshold"):
        census.palette(alpha=200)
    assert bytes(census) == data


def test_counts_beyond_65535_only_in_the_sum():
    # Three pictures of 30000 pixels of one colour and a few others: the cell passes 65535 only
    # when they are merged, and the palette is that of the three stacked.
    rng = np.random.default_rng(5)
    frames = []
    for _ in range(3):
        frame = np.full((300, 100, 3), (30, 140, 200), np.uint8)
        frame[::7, ::3] = rng.integers(0, 256, frame[::7, ::3].shape)
        frames.append(frame)
    census = vexa.Census()
    for frame in frames:
        census.add(frame)
    stacked = vexa.reduce(np.vstack(frames), colors=8)[1]
    assert [tuple(c) for c in stacked] == census.palette(colors=8)


def test_palette_argument_is_checked(tmp_path):
    path = pictures(tmp_path)[0]
    palette = vexa.Census().add(path).palette(colors=4)
    image = Image.open(path)
    with pytest.raises(ValueError, match="palette or pal"):
        vexa.reduce(image, pal="x", palette=palette)
    with pytest.raises(ValueError, match="2 to 64"):
        vexa.reduce(image, palette=palette[:1])
    with pytest.raises(TypeError):
        vexa.reduce(image, palette="0:F00")
    with pytest.raises(TypeError):
        vexa.Census().add(3.5)
    with pytest.raises(FileNotFoundError):
        vexa.Census().add(tmp_path / "missing.bmp")
    assert len(vexa.reduce(image, palette=palette).getpalette()) == 3 * 4
