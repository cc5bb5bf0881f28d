"""The orvanta package from the build (PYTHONPATH), and orvanta-batch beside it."""
import os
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
