"""The package imported by a Python it was not built for says which Python to
use instead of "No module named orvanta._orvanta"; without its extension it
says what to run."""
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import orvanta

PACKAGE = pathlib.Path(orvanta.__file__).parent


def import_error(python, package_parent):
    child = subprocess.run([python, "-c", "import orvanta"], capture_output=True, text=True,
                           env=dict(os.environ, PYTHONPATH=str(package_parent)), cwd=package_parent)
    assert child.returncode != 0
    return child.stderr.strip().splitlines()[-1]


def test_an_extension_built_for_another_python_names_the_python_to_use(tmp_path):
    copy = tmp_path / "orvanta"
    shutil.copytree(PACKAGE, copy)
    # As if built for a Python 3.99 elsewhere.
    for extension in copy.glob("_orvanta.*.so"):
        extension.rename(copy / "_orvanta.cpython-399-x86_64-linux-gnu.so")
    (copy / "_build.py").write_text('PYTHON = "/opt/python3.99/bin/python3"\nPYTHON_VERSION = "3.99"\n')
    message = import_error(sys.executable, tmp_path)
    assert message.startswith("ImportError: orvanta was built for /opt/python3.99/bin/python3 (Python 3.99), ")
    assert f"cannot be imported by {sys.executable} (Python {sys.version_info.major}." in message
    assert "_orvanta" in message and "`/opt/python3.99/bin/python3 script.py`" in message


MEND_IN_BUILD = "build it with `cmake --build {build} --target _orvanta` (or the whole build, `cmake --build {build}`)"


@pytest.mark.parametrize("in_a_build_folder, extension, message", [
    # A build of the window alone: the package's files are there, the extension is not.
    (True, None, "orvanta's compiled part, _orvanta, is not built in {copy}: " + MEND_IN_BUILD),
    (False, None, "orvanta's compiled part, _orvanta, is missing from {copy}: install orvanta again (its .deb or "
                  "its wheel)"),
    # One that cannot be loaded (cut short, say).
    (True, b"", "orvanta cannot be imported by {python} (Python {version}), the Python it was built for: "
                "{copy}/_orvanta.{suffix}: file too short. To mend it, " + MEND_IN_BUILD),
])
def test_a_package_without_a_working_extension_says_what_to_run(tmp_path, in_a_build_folder, extension, message):
    build = tmp_path / "build"
    copy = build / "python" / "orvanta"
    shutil.copytree(PACKAGE, copy, ignore=shutil.ignore_patterns("_orvanta.*", "__pycache__"))
    if in_a_build_folder:
        (build / "CMakeCache.txt").write_text("")
    suffix = next(PACKAGE.glob("_orvanta.*.so")).name.removeprefix("_orvanta.")
    if extension is not None:
        (copy / f"_orvanta.{suffix}").write_bytes(extension)
    child = subprocess.run([sys.executable, "-c", "import orvanta"], capture_output=True, text=True,
                           env=dict(os.environ, PYTHONPATH=str(copy.parent)), cwd=tmp_path)
    assert child.returncode != 0
    version = f"{sys.version_info.major}.{sys.version_info.minor}"
    assert child.stderr.strip().splitlines()[-1] == "ImportError: " + message.format(
        build=build, copy=copy, python=sys.executable, version=version, suffix=suffix)
    # Not a "partially initialized module ... (most likely due to a circular import)".
    assert "circular import" not in child.stderr


@pytest.mark.skipif(shutil.which("python3") in (None, sys.executable, "/bin/python3"),
                    reason="the first python3 on PATH is the one the package was built for")
def test_the_first_python3_on_path_is_told_which_python_to_use():
    assert f"orvanta was built for {sys.executable}" in import_error(shutil.which("python3"), PACKAGE.parent)


def test_the_python_it_was_built_for_without_numpy_is_told_what_to_install(tmp_path):
    # No site: not one dist-packages folder on the path, the package alone on PYTHONPATH.
    (tmp_path / "orvanta").symlink_to(PACKAGE)
    child = subprocess.run([sys.executable, "-S", "-c", "import orvanta"], capture_output=True, text=True,
                           env={"PATH": "/usr/bin:/bin", "PYTHONPATH": str(tmp_path)}, cwd=tmp_path)
    assert child.returncode != 0
    assert child.stderr.strip().splitlines()[-1] == (
        f"ImportError: orvanta needs numpy, which {sys.executable} (Python {sys.version_info.major}."
        f"{sys.version_info.minor}) cannot import: No module named 'numpy'. Install it (Debian's python3-numpy)")
