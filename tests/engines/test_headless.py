"""The build without Qt, for cluster nodes: the headless preset configures and
builds the model, orvanta-batch and the Python package without ever looking
for Qt. Every way CMake finds a package goes first to a Qt that fails the
configuration if anything asks for it."""
import os
import re
import shutil
import subprocess
import sys

import pytest

from conftest import SOURCE

SWEEP = ["--threshold", "14,22", "--random-cells", "both", "--size", "35", "--steps", "25", "--seed", "4"]


@pytest.fixture(scope="module")
def build(tmp_path_factory):
    folder = tmp_path_factory.mktemp("headless")
    trap = folder / "trap"
    for package in ("Qt6", "Qt5", "Qt"):
        for name in (f"{package}Config.cmake", f"{package.lower()}-config.cmake", f"Find{package}.cmake"):
            (trap / package).mkdir(parents=True, exist_ok=True)
            (trap / package / name).write_text(f'message(FATAL_ERROR "{package} was looked for")\n')
    finders = ";".join(str(trap / package) for package in ("Qt6", "Qt5", "Qt"))
    # Beside the release build, at its depth, so that ccache serves the
    # objects both compile alike; configured afresh, so Qt is never cached.
    binary = SOURCE / "build" / "headless-qt-trap"
    shutil.rmtree(binary, ignore_errors=True)
    subprocess.run(["cmake", "--preset", "headless", "-B", str(binary), f"-DCMAKE_PREFIX_PATH={finders}",
                    f"-DCMAKE_MODULE_PATH={finders}"], cwd=SOURCE, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(binary), "--target", "orvanta-batch", "_orvanta"], check=True,
                   stdout=subprocess.DEVNULL)
    return binary


def test_the_configuration_never_looked_for_qt(build):
    cache = (build / "CMakeCache.txt").read_text()
    names = re.findall(r"^([A-Za-z_][^:#\n]*):", cache, flags=re.MULTILINE)
    assert [name for name in names if re.search(r"qt", name, flags=re.IGNORECASE)] == []


def test_orvanta_batch_and_the_package_run_without_qt(build, batch_program, tmp_path):
    program = build / "src" / "batch" / "orvanta-batch"
    modules = list((build / "python" / "orvanta").glob("_orvanta*.so"))
    for binary in (program, *modules):
        assert "Qt" not in subprocess.run(["ldd", str(binary)], capture_output=True, text=True, check=True).stdout
    subprocess.run([str(program), *SWEEP, "--out", str(tmp_path / "headless"), "--quiet"], check=True)
    subprocess.run([batch_program, *SWEEP, "--out", str(tmp_path / "full"), "--quiet"], check=True)
    assert (tmp_path / "headless" / "runs.csv").read_bytes() == (tmp_path / "full" / "runs.csv").read_bytes()
    counts = subprocess.run([sys.executable, "-c", "import orvanta; print(list(orvanta.run(size=35, steps=25)))"],
                            env=dict(os.environ, PYTHONPATH=str(build / "python")), cwd=tmp_path,
                            capture_output=True, text=True, check=True).stdout
    assert len(eval(counts)) == 25
