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


@pytest.mark.parametrize("in_a_build_folder", [True, False])
def test_a_package_without_its_extension_says_what_to_run(tmp_path, in_a_build_folder):
    # A build of the window alone: the package's files are there, the extension is not.
    build = tmp_path / "build"
    copy = build / "python" / "orvanta"
    shutil.copytree(PACKAGE, copy, ignore=shutil.ignore_patterns("_orvanta.*", "__pycache__"))
    if in_a_build_folder:
        (build / "CMakeCache.txt").write_text("")
    child = subprocess.run([sys.executable, "-c", "import orvanta"], capture_output=True, text=True,
                           env=dict(os.environ, PYTHONPATH=str(copy.parent)), cwd=tmp_path)
    assert child.returncode != 0
    if in_a_build_folder:
        expected = (f"ImportError: orvanta's compiled part, _orvanta, is not built in {copy}: build it with "
                    f"`cmake --build {build} --target _orvanta` (or the whole build, `cmake --build {build}`)")
    else:
        expected = (f"ImportError: orvanta's compiled part, _orvanta, is missing from {copy}: install orvanta "
                    f"again (its .deb or its wheel)")
    assert child.stderr.strip().splitlines()[-1] == expected
    # One error, not a chain through "a partially initialized module".
    assert "circular import" not in child.stderr and child.stderr.count("Traceback") == 1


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
