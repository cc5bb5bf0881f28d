#!/usr/bin/python3
"""Peak memory of orvanta-batch for 100 and for 1000 runs of 101 x 101 cells and
300 steps: it should grow with the threads, not with the runs.

    bench/batch_memory.py build/release/src/batch/orvanta-batch
"""
import json
import subprocess
import sys
import tempfile


def peak_kib(program, repetitions, folder):
    subprocess.run([program, "--threshold", "10:19:1", "--die-with-age", "2147483647", "--steps", "300",
                    "--random-cells", "on", "--repetitions", str(repetitions), "--out", folder, "--quiet"],
                   check=True)
    with open(f"{folder}/manifest.json") as manifest:
        return json.load(manifest)["peak_resident_kib"]


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else "build/release/src/batch/orvanta-batch"
    with tempfile.TemporaryDirectory() as folder:
        small = peak_kib(program, 10, f"{folder}/small")
        large = peak_kib(program, 100, f"{folder}/large")
    print(f"peak resident: 100 runs {small} KiB, 1000 runs {large} KiB, ratio {large / small:.3f} (target <= 1.1)")


if __name__ == "__main__":
    main()
