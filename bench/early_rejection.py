#!/usr/bin/python3
"""What stopping evaluations early saves on the calibration example: the
search of examples/calibration.ipynb (threshold 0-40, noise 0-60, a curve of
100 steps on 101 x 101, two runs an evaluation, population 50, budget 1200),
made by orvanta.calibrate two ways, each in a fresh process, taking turns
round by round:

- whole: distance=orvanta.stats.distances.curve_distance, a callable: every
  evaluation's runs made whole (orvanta.run's path), as before;
- early: distance="rmse", the same distance by its name: the runs of an
  evaluation stepped together and stopped as soon as their mean curve must
  end beyond the tolerance (a LowerBound).

Prints each round's CPU time of the call (every thread of the pool), the
share of the steps the early search made, the medians and early / whole;
and checks that the two searches are the same bit for bit: every table
equal but the distances marked bounded, each below the whole one.

    PYTHONPATH=build/release/python bench/early_rejection.py [rounds]
"""
import json
import os
import statistics
import subprocess
import sys

WORKLOAD = r"""
import hashlib, json, sys, time
import numpy as np
import orvanta
from orvanta import calibration
from orvanta.stats import distances

SETTINGS = dict(aging=False, random_cells=True, size=101, die_with_age=2**31 - 1)
observed = np.mean([orvanta.run(threshold=22, noise=38, **SETTINGS, steps=100, seed=2026, run=n)
                    for n in range(8)], axis=0)
early = sys.argv[1] == "early"
steps = []


class Counted:
    def __init__(self, group):
        self.group = group

    def advance(self, count, stop=None):
        counts = self.group.advance(count, stop)
        steps.append(counts.size)
        return counts


if early:  # counts the steps the groups make
    stepped_runs = calibration.stepped_runs
    calibration.stepped_runs = lambda *arguments: Counted(stepped_runs(*arguments))
cpu, wall = time.process_time(), time.perf_counter()
result = orvanta.calibrate(observed, {"threshold": (0, 40), "noise": (0, 60)},
                           fixed=dict(SETTINGS, repetitions=2), budget=1200, population=50, seed=1,
                           distance="rmse" if early else distances.curve_distance)
cpu, wall = time.process_time() - cpu, time.perf_counter() - wall
evaluations = result.evaluations
print(json.dumps(dict(cpu=cpu, wall=wall, steps=sum(steps) if early else 100 * result.runs,
                      posterior=result.posterior.to_csv(), generations=result.generations.to_csv(),
                      evaluations=evaluations.drop(columns=["distance", "bounded"]).to_csv(),
                      distances=evaluations["distance"].tolist(), bounded=evaluations["bounded"].tolist())))
"""


def measure(way):
    child = subprocess.run([sys.executable, "-c", WORKLOAD, way], capture_output=True, text=True,
                           env=dict(os.environ, MPLBACKEND="Agg"))
    if child.returncode != 0:
        sys.exit(f"the {way} search failed:\n{child.stderr}")
    return json.loads(child.stdout.strip().splitlines()[-1])


def same(whole, early):
    """Every table equal but the distances the early search marked bounded:
    those are below the whole ones (and reject alike)."""
    if any(whole[key] != early[key] for key in ("posterior", "generations", "evaluations")):
        return False
    return all(b <= a if bounded else a == b
               for a, b, bounded in zip(whole["distances"], early["distances"], early["bounded"]))


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    times = {"whole": [], "early": []}
    ratios = []
    for number in range(rounds):
        order = ("whole", "early") if number % 2 == 0 else ("early", "whole")
        measured = {way: measure(way) for way in order}
        whole, early = measured["whole"], measured["early"]
        for way in order:
            times[way].append(measured[way]["cpu"])
        ratios.append(early["cpu"] / whole["cpu"])
        print(f"round {number + 1}: whole {whole['cpu']:.2f} s CPU, early {early['cpu']:.2f} s CPU "
              f"({early['steps'] / whole['steps']:.3f} of the steps, {sum(early['bounded'])} evaluations stopped "
              f"early); the same search bit for bit: {same(whole, early)}", flush=True)
    print(f"SUMMARY medians over {rounds} rounds: whole {statistics.median(times['whole']):.2f} s, early "
          f"{statistics.median(times['early']):.2f} s CPU; early / whole {statistics.median(ratios):.2f} round by "
          f"round")
    return 0


if __name__ == "__main__":
    sys.exit(main())
