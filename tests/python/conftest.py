"""The orvanta package from the build (PYTHONPATH), orvanta-batch beside it,
and real rasters from Debian's packages."""
import os
import pathlib
import subprocess

import matplotlib
import pandas as pd
import pytest

matplotlib.use("Agg")


@pytest.fixture(scope="session")
def batch_program():
    program = os.environ.get("ORVANTA_BATCH", "build/release/src/batch/orvanta-batch")
    assert os.path.exists(program), "set ORVANTA_BATCH to the orvanta-batch program"
    return program


@pytest.fixture
def batch_folder(batch_program, tmp_path):
    """Runs orvanta-batch with the arguments into a fresh folder; the folder."""
    def run(*arguments):
        out = tmp_path / f"out-{len(list(tmp_path.iterdir()))}"
        subprocess.run([batch_program, *map(str, arguments), "--out", str(out), "--quiet"], check=True)
        return out
    return run


@pytest.fixture
def run_batch(batch_folder):
    """Runs orvanta-batch with the arguments into a fresh folder; its runs.csv
    as a DataFrame."""
    return lambda *arguments: pd.read_csv(batch_folder(*arguments) / "runs.csv")


SOURCE = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture(scope="session")
def real_maps():
    """The folder of real rasters (stars/lc.tif, terra/elev.tif, ...), fetched
    from Debian's r-cran-stars and r-cran-terra by tests/maps/real-maps.sh
    the first time (into ORVANTA_REAL_MAPS, as the map library's tests do).
    A test that needs them fails when they cannot be had."""
    folder = pathlib.Path(os.environ.get("ORVANTA_REAL_MAPS", SOURCE / "build" / "release" / "real-maps"))
    subprocess.run(["bash", str(SOURCE / "tests" / "maps" / "real-maps.sh"), str(folder)], check=True,
                   stdout=subprocess.DEVNULL)
    return folder
