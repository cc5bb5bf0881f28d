"""bench/python_bench.py with a wrong command line or no orvanta: a usage
error at once, before any benchmark runs, never a traceback. Its orvanta here
is a stand-in whose run only marks that it ran."""
import os
import subprocess
import sys

import pytest

from test_calibration_rate import SCRIPT, stand_in_build

BENCH = SCRIPT.parent / "python_bench.py"


@pytest.mark.parametrize("arguments, status, says", [
    (["--dask-onyl"], 2, "unrecognized arguments: --dask-onyl"),
    (["--dask-only", "--rounds", "1"], 2, "unrecognized arguments: --rounds"),
    (["/nonexistent/orvanta-batch"], 2, "/nonexistent/orvanta-batch is not an orvanta-batch program"),
    ([str(BENCH.parent)], 2, "is not an orvanta-batch program"),
    (["--help"], 0, "--dask-only"),
])
def test_a_wrong_command_line_is_refused_before_any_benchmark(tmp_path, arguments, status, says):
    stand_in_build(tmp_path / "build")
    finished = subprocess.run([sys.executable, str(BENCH), *arguments], capture_output=True, text=True, timeout=60,
                              env=dict(os.environ, PYTHONPATH=str(tmp_path / "build"),
                                       ORVANTA_RUN_MARK=str(tmp_path / "ran")))
    assert finished.returncode == status, finished.stderr
    assert says in finished.stdout + finished.stderr and "Traceback" not in finished.stderr
    assert not (tmp_path / "ran").exists(), "a benchmark ran"


def test_without_orvanta_it_says_where_to_find_it(tmp_path):
    finished = subprocess.run([sys.executable, str(BENCH), "--dask-only"], capture_output=True, text=True,
                              timeout=60, env=dict(os.environ, PYTHONPATH=str(tmp_path)))
    assert finished.returncode == 1
    assert "PYTHONPATH=build/release/python" in finished.stderr and "Traceback" not in finished.stderr
