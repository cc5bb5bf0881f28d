"""The wheel: built by pip with Debian's scikit-build from a copy of this tree
(no index, no build isolation), installed into a fresh virtual environment
that sees nothing of the system's packages but those the wheel requires
(Debian's, as links), and used from there."""
import os
import shutil
import subprocess
import sys
import zipfile

import pandas as pd
import pytest

from conftest import SOURCE, project_version

sys.path.insert(0, str(SOURCE / "tests" / "python"))
from declared_dependencies import EVERYTHING_BUT_PICTURES, as_debian, closure, mirror, python_files  # noqa: E402

pytest.importorskip("skbuild")
SWEEP = ["--threshold", "12,18", "--random-cells", "on", "--repetitions", "3", "--size", "31", "--steps", "40",
         "--seed", "6"]
PIP = dict(PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1")


def copy_of_the_tree(target):
    """The sources alone: a wheel builds in its source folder (_skbuild/)."""
    ignore = shutil.ignore_patterns(".git", "build", "_skbuild", "*.egg-info", "__pycache__", "dist")
    shutil.copytree(SOURCE, target, ignore=ignore)
    return target


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    folder = tmp_path_factory.mktemp("wheel")
    source = copy_of_the_tree(folder / "source")
    environment = dict(os.environ, **PIP)
    subprocess.run([sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "-w",
                    str(folder / "dist"), str(source)], env=environment, check=True, stdout=subprocess.DEVNULL)
    wheels = list((folder / "dist").glob("orvanta-*.whl"))
    assert len(wheels) == 1
    return wheels[0]


def test_the_wheel_holds_the_package_alone(wheel):
    version = project_version()
    assert wheel.name.startswith(f"orvanta-{version}-cp3")
    names = zipfile.ZipFile(wheel).namelist()
    package = sorted(name for name in names if not name.startswith(f"orvanta-{version}.dist-info/"))
    # A template (NAME.in) is in the package as the file it configures.
    sources = sorted(f"orvanta/{path.relative_to(SOURCE / 'src/python/orvanta').as_posix()}".removesuffix(".in")
                     for path in (SOURCE / "src/python/orvanta").rglob("*")
                     if path.is_file() and "__pycache__" not in path.parts)
    extension = [name for name in package if name.startswith("orvanta/_orvanta.") and name.endswith(".so")]
    assert len(extension) == 1
    assert sorted(set(package) - set(extension)) == sources  # every module and stub, no program, no window
    assert "orvanta/py.typed" in package and any(name.endswith(".pyi") for name in package), "typed, with its stub"


def requirements(wheel):
    """The wheel's Requires-Dist, as pip reads them: those always needed."""
    with zipfile.ZipFile(wheel) as archive:
        metadata = next(name for name in archive.namelist() if name.endswith(".dist-info/METADATA"))
        lines = archive.read(metadata).decode().splitlines()
    required = [line.partition(":")[2].strip() for line in lines if line.startswith("Requires-Dist:")]
    return [requirement for requirement in required if "extra ==" not in requirement]


def test_the_wheel_installed_in_a_fresh_environment_runs_with_its_requirements_alone(wheel, batch_program,
                                                                                      tmp_path):
    # A virtual environment without the system's site-packages: pip installs the
    # wheel alone, and its requirements are Debian's packages of those names (and
    # what they depend on), as links on PYTHONPATH.
    venv = tmp_path / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", str(venv)], check=True)
    python = venv / "bin" / "python"
    environment = {name: value for name, value in os.environ.items() if not name.startswith("PYTHON")}
    environment.update(PIP)
    subprocess.run([str(python), "-m", "pip", "install", "--no-deps", str(wheel)], env=environment, check=True,
                   stdout=subprocess.DEVNULL)
    required = requirements(wheel)
    assert sorted(required) == ["numpy", "pandas", "scipy"]
    links = mirror(python_files(closure(as_debian(required) | {"python3"})), tmp_path / "requirements")
    environment.update(PYTHONPATH=str(links), MPLBACKEND="Agg")
    script = f"""
import importlib.metadata, sys, orvanta
assert orvanta.__file__.startswith({str(venv)!r}), orvanta.__file__
assert not any(path.endswith("dist-packages") for path in sys.path), sys.path
assert orvanta.__version__ == importlib.metadata.version("orvanta") == {project_version()!r}
model = orvanta.Model(threshold=12, random_cells=True, size=31, seed=6)
counts = [model.tick() for _ in range(40)]
assert counts == list(orvanta.run(threshold=12, random_cells=True, size=31, seed=6, steps=40))
orvanta.sweep(threshold=[12, 18], random_cells=True, repetitions=3, size=31, steps=40, seed=6).to_pickle(
    "sweep.pickle")
"""
    subprocess.run([str(python), "-s", "-c", script], cwd=tmp_path, env=environment, check=True)
    everything = subprocess.run([str(python), "-s", "-c", EVERYTHING_BUT_PICTURES], cwd=tmp_path, env=environment,
                                capture_output=True, text=True)
    assert everything.returncode == 0, everything.stderr
    subprocess.run([batch_program, *SWEEP, "--out", str(tmp_path / "batch"), "--quiet"], check=True)
    frame = pd.read_pickle(tmp_path / "sweep.pickle")
    runs = pd.read_csv(tmp_path / "batch" / "runs.csv")
    pd.testing.assert_frame_equal(frame, runs.astype(frame.dtypes.to_dict()))
