# SPDX-License-Identifier: MIT
"""examples/dask_shared_palette.py on a LocalCluster of worker processes: its outputs are the
command line's -share batch on the same files, byte for byte.

CTest sets VEXA_BINARY (the tool) and PYTHONPATH (the module). Skipped without Dask.
"""

import os
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image

pytest.importorskip("dask.bag")
distributed = pytest.importorskip("distributed")

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLES = os.path.join(ROOT, "examples")
VEXA = os.environ.get("VEXA_BINARY", os.path.join(ROOT, "build", "release", "vexa"))

# The workers are processes of their own: they find the example and the module by PYTHONPATH.
os.environ["PYTHONPATH"] = os.pathsep.join(
    [EXAMPLES] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])
sys.path.insert(0, EXAMPLES)
import dask_shared_palette as example  # noqa: E402

import vexa  # noqa: E402


def frames(folder):
    """Frames of a panning crop over a picture, one of them a PNG, one with more rows."""
    rng = np.random.default_rng(27)
    height, width = 90, 200
    y, x = np.mgrid[0:height, 0:width]
    scene = np.empty((height, width, 3), np.int32)
    scene[..., 0] = x * 255 // (width - 1)
    scene[..., 1] = 255 - y * 255 // (height - 1)
    scene[..., 2] = (x * y) % 256
    scene += rng.integers(-20, 21, scene.shape)
    scene[20:50, 30:90] = (250, 250, 240)
    scene = np.clip(scene, 0, 255).astype(np.uint8)
    paths = []
    for i in range(8):
        rows = 60 if i != 5 else 75
        crop = Image.fromarray(scene[: rows, i * 12 : i * 12 + 80].copy(), "RGB")
        path = os.path.join(folder, f"frame{i}.png" if i == 3 else f"frame{i}.bmp")
        crop.save(path)
        paths.append(path)
    return paths


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster:
        with distributed.Client(cluster) as c:
            yield c


@pytest.mark.parametrize("cli, options", [
    ([], {}),
    (["-psiz", "64", "-bit", "8", "-q"], {"colors": 64, "bits": 8, "quality": True}),
    (["-psiz", "7", "-pal", "0:F00,x", "-l", "3"], {"colors": 7, "pal": "0:F00,x", "l": 3}),
])
def test_outputs_are_the_share_batchs(client, tmp_path, cli, options):
    inputs = frames(str(tmp_path))
    (tmp_path / "cli").mkdir()
    (tmp_path / "dask").mkdir()
    done = subprocess.run([VEXA, "-nomes", *cli, "-share", "-savepal", str(tmp_path / "p.gpl"),
                           "-o", str(tmp_path / "cli"), *inputs], capture_output=True)
    assert done.returncode == 0, done.stderr
    palette, outputs = example.shared_palette_batch(client, inputs, str(tmp_path / "dask"),
                                                    **options)
    assert len(set(outputs)) == len(inputs)
    for out in outputs:
        name = os.path.basename(out)
        with open(out, "rb") as mine, open(tmp_path / "cli" / name, "rb") as theirs:
            assert mine.read() == theirs.read(), name
    assert vexa.load_palette(tmp_path / "p.gpl") == palette
    # The workers' census is the one counted here, in one process.
    here = vexa.Census()
    for path in inputs:
        here.add(path)
    assert here.palette(**options) == palette
