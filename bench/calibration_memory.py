#!/usr/bin/python3
"""The ABC-SMC search's peak memory (Python allocations, tracemalloc) against
its budget, with a folder (earlier generations' points on disk) and without
(every evaluated point kept for the result). A toy distance, uniform noise
that halves with every generation, so that the tolerance keeps shrinking, half
the proposals pass, and each search spends its whole budget; the priors are
wide (up to 0-1000), as the kernel's width once cost memory.

    PYTHONPATH=build/release/python bench/calibration_memory.py
"""
import sys
import tempfile
import tracemalloc

import numpy as np

from orvanta.stats.abc_smc import abc_smc


def noise(points, numbers):
    return [np.random.default_rng(list(number)).random() * 0.5 ** number[0] for number in numbers]


def peak(budget, folder):
    tracemalloc.start()
    result = abc_smc(noise, [0, 0, 0], [40, 60, 1000], population=200, budget=budget, seed=1, folder=folder,
                     keep_evaluations=folder is None)
    _, highest = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    return highest, result.runs, len(result.generations)


def main():
    print("budget | with a folder: peak KiB (runs, generations) | without: peak KiB")
    for budget in (10_000, 100_000):
        with tempfile.TemporaryDirectory() as folder:
            with_folder = peak(budget, folder)
        without = peak(budget, None)
        print(f"{budget} | {with_folder[0] / 1024:.0f} ({with_folder[1]}, {with_folder[2]}) | {without[0] / 1024:.0f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
