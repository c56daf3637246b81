"""A PEP 517 build backend that builds the tqblobgauge wheel through the project's CMake, with no
package beyond the standard library (so `pip install --no-build-isolation .` works offline with
Debian's python3-pip).

The wheel holds the package folder: the Python files, the core module, the shipped MIConfig.cfg
and the project's shared libraries in tqblobgauge/lib (found through the core's RUNPATH).
config_settings: "build-dir" (default build-wheel under the source tree), "jobs" (default 4).
"""

import base64
import csv
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import zipfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
NAME = "tqblobgauge"


def _version():
    text = (SOURCE / "CMakeLists.txt").read_text()
    return re.search(r"project\(\s*TqBlobGauge\s+VERSION\s+([0-9.]+)", text).group(1)


def _tag():
    python = f"cp{sys.version_info.major}{sys.version_info.minor}"
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{python}-{python}-{platform}"


def _metadata():
    return (
        "Metadata-Version: 2.1\n"
        f"Name: {NAME}\n"
        f"Version: {_version()}\n"
        "Summary: Blob measurement: the gauge of the blobgauge tool for numpy arrays\n"
        "Requires-Python: >=3.9\n"
        "Requires-Dist: numpy\n"
    )


def _build(config_settings):
    settings = config_settings or {}
    build = Path(settings.get("build-dir", SOURCE / "build-wheel")).resolve()
    staged = build / "staged"
    shutil.rmtree(staged, ignore_errors=True)
    subprocess.run(
        ["cmake", "-S", str(SOURCE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release", "-DTQ_BUILD_TESTS=OFF",
         "-DTQ_BUILD_TOOLS=OFF", "-DTQ_BUILD_EXAMPLES=OFF", "-DTQ_BUILD_PYTHON=ON",
         f"-DPython3_EXECUTABLE={sys.executable}", "-DTQ_PYTHON_INSTALL_DIR=wheel",
         f"-DCMAKE_INSTALL_LIBDIR=wheel/{NAME}/lib"],
        check=True, stdout=sys.stderr)
    subprocess.run(["cmake", "--build", str(build), "-j", str(settings.get("jobs", 4))], check=True, stdout=sys.stderr)
    subprocess.run(["cmake", "--install", str(build), "--prefix", str(staged)], check=True, stdout=sys.stderr)
    package = staged / "wheel" / NAME
    shutil.copy(SOURCE / "config" / "MIConfig.cfg", package / "MIConfig.cfg")
    return package


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return [name, f"sha256={digest}", str(len(data))]


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    package = _build(config_settings)
    dist_info = f"{NAME}-{_version()}.dist-info"
    wheel_name = f"{NAME}-{_version()}-{_tag()}.whl"
    files = {}
    for path in sorted(package.rglob("*")):
        relative = path.relative_to(package)
        # Of the project's libraries only the files the loader looks for (their sonames).
        keep = relative.parts[0] != "lib" or (len(relative.parts) == 2 and re.fullmatch(r"lib\w+\.so\.\d+", path.name))
        if path.is_file() and keep and "__pycache__" not in relative.parts:
            files[f"{NAME}/{relative.as_posix()}"] = path.read_bytes()
    files[f"{dist_info}/METADATA"] = _metadata().encode()
    files[f"{dist_info}/WHEEL"] = (
        f"Wheel-Version: 1.0\nGenerator: tqblobgauge build_backend\nRoot-Is-Purelib: false\nTag: {_tag()}\n"
    ).encode()
    files[f"{dist_info}/top_level.txt"] = f"{NAME}\n".encode()
    record = io.StringIO()
    writer = csv.writer(record, lineterminator="\n")
    for name, data in files.items():
        writer.writerow(_record_line(name, data))
    writer.writerow([f"{dist_info}/RECORD", "", ""])
    files[f"{dist_info}/RECORD"] = record.getvalue().encode()
    with zipfile.ZipFile(Path(wheel_directory) / wheel_name, "w", zipfile.ZIP_DEFLATED) as wheel:
        for name, data in files.items():
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            executable = name.endswith(".so") or ".so." in name
            info.external_attr = (0o755 if executable else 0o644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            wheel.writestr(info, data)
    return wheel_name


def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    dist_info = Path(metadata_directory) / f"{NAME}-{_version()}.dist-info"
    dist_info.mkdir(parents=True, exist_ok=True)
    (dist_info / "METADATA").write_text(_metadata())
    return dist_info.name


if __name__ == "__main__":  # python3 python/build_backend.py DIR: build a wheel into DIR
    print(build_wheel(sys.argv[1] if len(sys.argv) > 1 else os.getcwd()))
