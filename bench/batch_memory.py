#!/usr/bin/python3
"""Peak memory of orvanta-batch: it should grow with the threads, neither with
the runs (100 against 1000 runs of 101 x 101 cells and 300 steps) nor with a
run's steps (10^4 against 10^6 steps of 21 x 21 cells, two runs of one point).

    bench/batch_memory.py build/release/src/batch/orvanta-batch
"""
import json
import subprocess
import sys
import tempfile


def peak_kib(program, folder, *design):
    subprocess.run([program, *design, "--out", folder, "--quiet"], check=True)
    with open(f"{folder}/manifest.json") as manifest:
        return json.load(manifest)["peak_resident_kib"]


def runs_design(repetitions):
    return ["--threshold", "10:19:1", "--die-with-age", "2147483647", "--steps", "300", "--random-cells", "on",
            "--repetitions", str(repetitions)]


def steps_design(steps):
    return ["--threshold", "15", "--die-with-age", "2147483647", "--steps", str(steps), "--random-cells", "on",
            "--size", "21", "--repetitions", "2"]


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else "build/release/src/batch/orvanta-batch"
    with tempfile.TemporaryDirectory() as folder:
        small = peak_kib(program, f"{folder}/small", *runs_design(10))
        large = peak_kib(program, f"{folder}/large", *runs_design(100))
        short = peak_kib(program, f"{folder}/short", *steps_design(10**4))
        long = peak_kib(program, f"{folder}/long", *steps_design(10**6))
    print(f"peak resident: 100 runs {small} KiB, 1000 runs {large} KiB, ratio {large / small:.3f} (target <= 1.1)")
    print(f"peak resident: 10^4 steps {short} KiB, 10^6 steps {long} KiB, ratio {long / short:.3f} (target <= 1.1)")


if __name__ == "__main__":
    main()
