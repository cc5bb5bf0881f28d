"""The Debian package: built by cpack from the deb preset, installed with
apt-get, used as its users would (the installed orvanta-batch, Debian's
python3 without the build on its path, and with the packages it depends on
alone, the window offscreen), and removed without a trace."""
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pandas as pd
import pytest

from conftest import SOURCE, project_version

sys.path.insert(0, str(SOURCE / "tests" / "python"))
from declared_dependencies import (EVERYTHING_BUT_PICTURES, PICTURES_AND_DASK, closure, debian_names,  # noqa: E402
                                   isolated_python, mirror, python_files)

SWEEP = ["--threshold", "15,20", "--aging", "both", "--repetitions", "2", "--size", "41", "--steps", "30",
         "--seed", "3"]
APT = ["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=300"]


def package_status():
    return subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Status}", "orvanta"], capture_output=True,
                          text=True).stdout or "not-installed"


@pytest.fixture(scope="module")
def package():
    """The .deb, built from this tree."""
    if os.geteuid() != 0:
        pytest.skip("installing a package needs root")
    for command in (["cmake", "--preset", "deb"], ["cmake", "--build", "--preset", "deb"],
                    ["cpack", "--preset", "deb"]):
        subprocess.run(command, cwd=SOURCE, check=True, stdout=subprocess.DEVNULL)
    deb = SOURCE / "build" / "deb" / f"orvanta_{project_version()}_amd64.deb"
    assert deb.exists()
    return deb


@pytest.fixture(scope="module")
def installed(package):
    """The package installed by apt-get; yields the paths it brought that were
    not there before. Removed at the end, whatever happened."""
    assert package_status() == "not-installed", "orvanta is installed on this machine already: remove it first"
    contents = subprocess.run(["dpkg-deb", "--fsys-tarfile", str(package)], capture_output=True, check=True).stdout
    listed = subprocess.run(["tar", "-t"], input=contents, capture_output=True, check=True).stdout.decode().split()
    paths = {Path("/") / path.lstrip("./") for path in listed if path.strip("./")}
    new = {path for path in paths if not path.exists()}
    environment = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    try:
        subprocess.run([*APT, "install", str(package)], env=environment, check=True, stdout=subprocess.DEVNULL)
        assert package_status() == "installed"
        yield new
    finally:
        if package_status() != "not-installed":
            subprocess.run([*APT, "remove", "orvanta"], env=environment, check=True, stdout=subprocess.DEVNULL)


def control_field(package, name):
    return subprocess.run(["dpkg-deb", "-f", str(package), name], capture_output=True, text=True, check=True).stdout


def test_the_package_declares_its_libraries_and_pythons_packages(package):
    depends = control_field(package, "Depends")
    for needed in ("libqt6widgets6", "libpng16-16", "libgdal", "libstdc++6", "python3 (>= 3.", "python3 (<< 3.",
                   "python3-numpy", "python3-pandas", "python3-scipy"):
        assert needed in depends
    assert control_field(package, "Recommends").strip() == ("python3-matplotlib, python3-distributed, python3-xarray, "
                                                            "python3-rioxarray")


def test_the_installed_package_works_with_what_it_declares_alone(installed, package, tmp_path):
    """Debian's python3 without its site, seeing only the Python files of the
    packages the .deb depends on (and of theirs, in turn) and its own: what
    an installation with --no-install-recommends has. Every function but
    the pictures works; with the Recommends too, the pictures, Dask and
    maps in xarray. A control: without SciPy's files the import fails, as it
    would on such a machine if the .deb did not depend on SciPy."""
    own = python_files({"orvanta"})
    assert any(file.name == "__init__.py" and file.parent.name == "orvanta" for file in own)
    depends = closure(debian_names(control_field(package, "Depends")))
    alone = isolated_python(mirror(python_files(depends) + own, tmp_path / "depends"), EVERYTHING_BUT_PICTURES)
    assert alone.returncode == 0, alone.stderr
    assert not any("/matplotlib/" in line or "/distributed/" in line for line in alone.stdout.split(","))

    without_scipy = mirror(python_files(depends - {"python3-scipy"}) + own, tmp_path / "without-scipy")
    refused = isolated_python(without_scipy, "import orvanta")
    assert refused.returncode != 0 and "No module named 'scipy'" in refused.stderr

    recommended = closure(depends | set(debian_names(control_field(package, "Recommends"))))
    folder = mirror(python_files(recommended) + own, tmp_path / "recommends")
    drawn = isolated_python(folder, PICTURES_AND_DASK)
    assert drawn.returncode == 0 and drawn.stdout == "pictures and Dask\n", drawn.stderr
    assert (folder / "summary.png").stat().st_size > 0


def test_the_installed_programs_and_python_package_work(installed, batch_program, tmp_path):
    # orvanta-batch from the PATH, the bytes of the build's.
    subprocess.run(["orvanta-batch", *SWEEP, "--out", str(tmp_path / "installed"), "--quiet"], check=True,
                   env=dict(os.environ, PATH="/usr/bin:/bin"))
    subprocess.run([batch_program, *SWEEP, "--out", str(tmp_path / "built"), "--quiet"], check=True)
    assert (tmp_path / "installed" / "runs.csv").read_bytes() == (tmp_path / "built" / "runs.csv").read_bytes()

    # Debian's python3 finds the package where Debian keeps its own.
    script = ("import orvanta; print(orvanta.__file__); "
              "orvanta.sweep(threshold=[15, 20], aging='both', repetitions=2, size=41, steps=30, seed=3)"
              ".to_pickle('sweep.pickle')")
    environment = {name: value for name, value in os.environ.items() if not name.startswith("PYTHON")}
    where = subprocess.run(["/usr/bin/python3", "-c", script], cwd=tmp_path, env=environment, capture_output=True,
                           text=True, check=True).stdout
    assert where.startswith("/usr/lib/python3/dist-packages/orvanta/")
    frame = pd.read_pickle(tmp_path / "sweep.pickle")
    runs = pd.read_csv(tmp_path / "built" / "runs.csv")
    pd.testing.assert_frame_equal(frame, runs.astype(frame.dtypes.to_dict()))


def test_the_installed_window_starts_with_its_desktop_entry_and_icon(installed):
    entry = Path("/usr/share/applications/orvanta.desktop").read_text()
    assert "Exec=orvanta\n" in entry and "Icon=orvanta\n" in entry
    assert Path("/usr/share/icons/hicolor/256x256/apps/orvanta.png").exists()
    window = subprocess.Popen(["/usr/bin/orvanta"], env=dict(os.environ, QT_QPA_PLATFORM="offscreen"),
                              stderr=subprocess.PIPE)
    try:
        time.sleep(3)
        assert window.poll() is None, window.stderr.read().decode()
    finally:
        os.kill(window.pid, signal.SIGTERM)
        window.wait(timeout=20)


def test_removal_leaves_nothing_behind(installed):
    """Runs last in this file (pytest keeps the order): removes the package
    itself, after the others have used it; the fixture's removal then finds
    nothing to do."""
    subprocess.run(["/usr/bin/python3", "-c", "import orvanta"], cwd="/", check=True,
                   env={"PATH": "/usr/bin:/bin"})  # Python leaves its byte code beside the modules
    subprocess.run([*APT, "remove", "orvanta"], env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"),
                   check=True, stdout=subprocess.DEVNULL)
    assert package_status() == "not-installed"
    assert sorted(path for path in installed if path.exists()) == []
