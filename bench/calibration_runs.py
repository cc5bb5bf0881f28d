#!/usr/bin/python3
"""How many runs calibrate needs, against a brute-force grid over the same
priors (threshold 0-40, noise 0-60: 2,501 points x repetitions).

The observation is the mean curve of 8 runs (101 x 101 field, 100 steps,
random cells, no aging) at a known threshold and noise. calibrate goes
generation by generation (a folder continues a search exactly, so these are
the generations of one call) until its 90 % credible region holds the true
values and covers at most a tenth of the prior's 2,501 points; the runs spent
then are the figure. Several truths and seeds; median and worst.

    PYTHONPATH=build/release/python bench/calibration_runs.py
"""
import statistics
import sys
import tempfile
import time

import numpy as np

import orvanta

SETTINGS = dict(aging=False, random_cells=True, size=101, die_with_age=2**31 - 1)
PRIORS = {"threshold": (0, 40), "noise": (0, 60)}
GRID = [(t, n) for t in range(41) for n in range(61)]
TRUTHS = [(22, 38), (15, 25), (30, 50)]
SEEDS = [1, 2, 3]
POPULATION, REPETITIONS, STEPS = 50, 2, 100


def runs_needed(truth, seed):
    observed = np.mean([orvanta.run(**truth, **SETTINGS, steps=STEPS, seed=2026, run=n) for n in range(8)], axis=0)
    with tempfile.TemporaryDirectory() as folder:
        for generations in range(1, 30):
            result = orvanta.calibrate(observed, PRIORS, fixed=dict(SETTINGS, repetitions=REPETITIONS),
                                       budget=len(GRID) * REPETITIONS, population=POPULATION, seed=seed,
                                       folder=folder, generations=generations)
            region = result.region(0.9)
            area = sum(region(point) for point in GRID)
            if result.in_region(truth) and area <= len(GRID) / 10:
                return result.runs, area, generations
            if "generations done" not in result.stop_reason:
                return None, area, generations


def main():
    grid_runs = len(GRID) * REPETITIONS
    needed = []
    print(f"grid: {len(GRID)} points x {REPETITIONS} repetitions = {grid_runs} runs")
    print("threshold noise seed | runs  share of grid | region points | generations | seconds")
    for threshold, noise in TRUTHS:
        for seed in SEEDS:
            start = time.perf_counter()
            runs, area, generations = runs_needed(dict(threshold=threshold, noise=noise), seed)
            seconds = time.perf_counter() - start
            share = "not within the grid's runs" if runs is None else f"{runs / grid_runs:.3f}"
            print(f"{threshold:9} {noise:5} {seed:4} | {runs} {share} | {area} | {generations} | {seconds:.0f}",
                  flush=True)
            needed.append(grid_runs if runs is None else runs)
    print(f"median {statistics.median(needed):.0f} runs = {statistics.median(needed) / grid_runs:.3f} of the grid; "
          f"worst {max(needed)} = {max(needed) / grid_runs:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
