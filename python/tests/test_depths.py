"""Images beyond 8 bits measure as the tool measures files of the same type: 16-bit and float
images at their own depth, 32-bit labels, float intensities, TIFF pages."""

import numpy as np
import pytest
import skimage.measure
import tifffile

import tqblobgauge
from conftest import assert_same_table, blob_scene

GREY = blob_scene(11, 120, 160, 16)
FLOAT = (GREY.astype(np.float32) - 40) / 7.5  # negative values too
FLOAT_WITH_NAN = FLOAT.copy()
FLOAT_WITH_NAN[3:6, 3:9] = np.nan
LABELS = skimage.measure.label(GREY > 100, connectivity=2)

# name: (image, module keyword arguments, the tool's options; arrays stand for TIFF files of them)
CASES = {
    "uint16, Otsu at 16 bits": (GREY.astype(np.uint16) * 250 + 7, {}, []),
    "uint16, a threshold above 255": (GREY.astype(np.uint16) * 250, {"threshold": 30000}, ["--threshold", "30000"]),
    "float32, Otsu over its values": (FLOAT, {}, []),
    "float32 with NaN, dark objects": (FLOAT_WITH_NAN, {"dark": True}, ["--dark"]),
    "float32, a threshold": (FLOAT, {"threshold": 8.25}, ["--threshold", "8.25"]),
    "RGB float32": (np.dstack([FLOAT, FLOAT * 0.5, -FLOAT]), {}, []),
    "uint32 labels above 65535": (GREY, {"labels": (LABELS * 70001).astype(np.uint32)}, ["--labels", (LABELS * 70001).astype(np.uint32)]),
    "int32 labels": (GREY, {"labels": LABELS.astype(np.int32)}, ["--labels", LABELS.astype(np.int32)]),
    "float32 intensity for the intensity extras": (
        GREY,
        {"intensity": FLOAT_WITH_NAN, "extras": "intensity"},
        ["--intensity", FLOAT_WITH_NAN, "--extras", "intensity"],
    ),
}


@pytest.mark.parametrize("image, kwargs, options", CASES.values(), ids=CASES.keys())
def test_deep_arrays_measure_as_tiff_files_of_them(tmp_path, blobgauge, image, kwargs, options):
    def tiff(array, name):
        path = tmp_path / f"{name}.tif"
        tifffile.imwrite(path, array, photometric="rgb" if array.ndim == 3 else "minisblack")
        return path

    arguments = [tiff(image, "image")] + [tiff(o, f"companion{k}") if isinstance(o, np.ndarray) else o for k, o in enumerate(options)]
    header, rows = blobgauge(*arguments)
    assert rows
    assert_same_table(tqblobgauge.measure(image, **kwargs), header, rows)
    np.testing.assert_array_equal(tqblobgauge.read_image(arguments[0]), image)


def test_pages_of_a_tiff_file(tmp_path, blobgauge):
    path = tmp_path / "pages.tif"
    with tifffile.TiffWriter(path) as tiff:
        for seed in (1, 2, 3):
            tiff.write(blob_scene(seed), photometric="minisblack")
    header, rows = blobgauge(path, "--page", "2")
    assert_same_table(tqblobgauge.measure(path, page=2), header, rows)
    np.testing.assert_array_equal(tqblobgauge.read_image(path, page=3), blob_scene(3))
    with pytest.warns(UserWarning, match="3 pages"):
        first = tqblobgauge.measure(path)
    assert_same_table(first, *blobgauge(path))
    with pytest.raises(OSError, match="page 4 asked for, but the file has 3 pages"):
        tqblobgauge.measure(path, page=4)
