"""examples/dask_batch.py on a local cluster of two worker processes writes blobgauge's table of
the same folder, byte for byte."""

import os
import subprocess
import sys

from conftest import SOURCE_DIR


def test_the_dask_example_gives_the_tools_csv(batch_folder, tmp_path):
    exe = os.environ["BLOBGAUGE_EXE"]
    bound = "General_Area=40:"
    expected = subprocess.run([exe, "measure", batch_folder, "--bound", bound, "--format", "csv"],
                              capture_output=True, text=True, check=True).stdout
    example = SOURCE_DIR / "examples" / "dask_batch.py"
    done = subprocess.run([sys.executable, example, batch_folder, "--workers", "2", "--bound", bound,
                           "-o", tmp_path / "dask.csv"], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    written = (tmp_path / "dask.csv").read_text()
    assert written.count("\n") > 40
    assert written == expected
