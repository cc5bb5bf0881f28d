"""The job-array example, run here: its shards merged are one unsharded sweep."""
import os
import pathlib
import subprocess

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "examples" / "slurm-sweep.sh"
DESIGN = "--threshold 10:20:5 --aging both --random-cells on --repetitions 3 --steps 50 --size 41 --seed 12"


def test_the_shards_merged_are_one_unsharded_sweep(batch_program, tmp_path):
    environment = dict(os.environ, ORVANTA_BATCH=batch_program, ORVANTA_SWEEP_OUT=str(tmp_path / "sweep"),
                       ORVANTA_SWEEP_DESIGN=DESIGN)
    subprocess.run([str(SCRIPT), "--local"], check=True, env=environment, capture_output=True)
    subprocess.run([batch_program, *DESIGN.split(), "--out", str(tmp_path / "whole"), "--quiet"], check=True)
    for table in ("runs.csv", "summary.csv"):
        assert (tmp_path / "sweep" / table).read_bytes() == (tmp_path / "whole" / table).read_bytes(), table
