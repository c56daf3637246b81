"""Fixtures of the Python tests: the built blobgauge tool, generated images and the tool's tables
read back for comparison with the module's."""

import csv
import io
import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

SOURCE_DIR = Path(os.environ.get("TQ_SOURCE_DIR", Path(__file__).resolve().parents[2]))
EXAMPLE = SOURCE_DIR / "examples" / "blobs.png"


@pytest.fixture(scope="session")
def blobgauge():
    """Runs the built tool (BLOBGAUGE_EXE, set by CTest) and returns its CSV as (header, rows)."""
    exe = os.environ.get("BLOBGAUGE_EXE")
    if not exe:
        pytest.fail("BLOBGAUGE_EXE names no blobgauge executable; run the tests through ctest")

    def run(*args):
        done = subprocess.run([exe, "measure", *map(str, args), "--format", "csv"], capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
        rows = list(csv.reader(io.StringIO(done.stdout)))
        return rows[0], rows[1:]

    return run


def assert_same_table(result, header, rows):
    """The module's columns hold exactly the values of the tool's CSV (shortest round-trip texts,
    so parsing them back gives the same doubles)."""
    assert list(result) == header
    for c, (name, values) in enumerate(result.items()):
        texts = [row[c] for row in rows]
        if values.dtype.kind == "i":
            expected = np.array([int(t) for t in texts], dtype=np.int64)
            np.testing.assert_array_equal(values, expected, err_msg=name)
        else:
            expected = np.array([float(t) for t in texts], dtype=np.float64)
            assert np.array_equal(values, expected, equal_nan=True), name


def blob_scene(seed, height=96, width=128, count=12):
    """A grey uint8 scene of bright discs (some with a hole, some cut by the border) on a noisy
    dark background, different for every seed."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    image = rng.integers(0, 60, size=(height, width)).astype(np.uint8)
    for _ in range(count):
        cy, cx = rng.integers(0, height), rng.integers(0, width)
        r = rng.uniform(3, 14)
        d = np.hypot(y - cy, x - cx)
        disc = d <= r
        if rng.random() < 0.4:
            disc &= d >= r / 2.5
        image[disc] = rng.integers(150, 256)
    return image


def write_pnm(path, array):
    """A binary PGM (H x W) or PPM (H x W x 3) of uint8 or uint16 samples (big-endian)."""
    array = np.asarray(array)
    magic = b"P5" if array.ndim == 2 else b"P6"
    maxval = 255 if array.dtype == np.uint8 else 65535
    data = array.astype(">u2").tobytes() if maxval == 65535 else array.tobytes()
    Path(path).write_bytes(b"%s\n%d %d\n%d\n" % (magic, array.shape[1], array.shape[0], maxval) + data)
    return path


@pytest.fixture(scope="session")
def batch_folder(tmp_path_factory):
    """20 generated images: grey 8-bit, grey 16-bit and colour, as PGM/PPM files."""
    folder = tmp_path_factory.mktemp("batch")
    for k in range(20):
        grey = blob_scene(k)
        if k % 3 == 1:
            write_pnm(folder / f"scene-{k:02d}.pgm", grey.astype(np.uint16) * 257 + 3)
        elif k % 3 == 2:
            write_pnm(folder / f"scene-{k:02d}.ppm", np.dstack([grey, grey // 2, 255 - grey]))
        else:
            write_pnm(folder / f"scene-{k:02d}.pgm", grey)
    return folder
