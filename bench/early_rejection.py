#!/usr/bin/python3
"""What stopping an evaluation early saves on the calibration example: the
search of examples/calibration.ipynb (threshold 0-40, noise 0-60, a curve of
100 steps on 101 x 101, two runs an evaluation, population 50, budget 1200)
made with abc_smc twice, in this process, alternating rounds:

- whole: each evaluation's runs made whole by orvanta.run, as calibrate does;
- early: its runs stepped together by orvanta.Model, every CHECK steps
  asking curve_exceeds whether the mean curve so far must already end
  beyond the ticket's tolerance, and if so returning a LowerBound.

Both use calibrate's run numbers, so their runs are the same runs. Prints
the CPU time of each, their ratio (medians over the rounds), the share of
steps made, and whether every generation is the same bit for bit.

    PYTHONPATH=build/release/python bench/early_rejection.py [rounds [check]]
"""
import statistics
import sys
import time

import numpy as np

import orvanta
from orvanta.stats import distances
from orvanta.stats.abc_smc import LowerBound, abc_smc

SETTINGS = dict(aging=False, random_cells=True, size=101, die_with_age=2**31 - 1)
STEPS, REPETITIONS, SEED = 100, 2, 1
CHECK = int(sys.argv[2]) if len(sys.argv) > 2 else 10  # steps between two looks at the distance
LOW, HIGH = [0, 0], [40, 60]


def run_number(generation, proposal, repetition):
    return ((generation << 32) + proposal) * REPETITIONS + repetition


class Evaluator:
    def __init__(self, observed, early):
        self.observed, self.early, self.steps = observed, early, 0

    def __call__(self, points, tickets):
        return [self.one(point, ticket) for point, ticket in zip(points, tickets)]

    def one(self, point, ticket):
        parameters = dict(threshold=int(point[0]), noise=int(point[1]), **SETTINGS)
        numbers = [run_number(ticket[0], ticket[1], r) for r in range(REPETITIONS)]
        if not self.early:
            self.steps += STEPS * REPETITIONS
            curves = [orvanta.run(**parameters, steps=STEPS, seed=SEED, run=n) for n in numbers]
            return distances.curve_distance(np.mean(curves, axis=0), self.observed)
        models = [orvanta.Model(**parameters, seed=SEED, run=n) for n in numbers]
        curves = np.zeros((REPETITIONS, STEPS))
        for step in range(STEPS):
            for r, model in enumerate(models):
                curves[r, step] = model.tick()
            self.steps += REPETITIONS
            made = step + 1
            if made % CHECK == 0 and made < STEPS:
                partial = np.mean(curves[:, :made], axis=0)
                if distances.curve_exceeds(ticket.tolerance, partial, self.observed):
                    return LowerBound(distances.curve_distance_bound(partial, self.observed))
        return distances.curve_distance(np.mean(curves, axis=0), self.observed)


def search(observed, early):
    evaluator = Evaluator(observed, early)
    start = time.process_time()
    result = abc_smc(evaluator, LOW, HIGH, population=50, budget=1200, seed=SEED, cost=REPETITIONS)
    return time.process_time() - start, evaluator.steps, result


def same(a, b):
    fields = ("tolerance", "particles", "weights", "distances", "evaluated", "accepted")
    return (a.runs, a.stop_reason) == (b.runs, b.stop_reason) and len(a.generations) == len(b.generations) and all(
        np.array_equal(getattr(x, f), getattr(y, f)) for x, y in zip(a.generations, b.generations) for f in fields)


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    observed = np.mean([orvanta.run(threshold=22, noise=38, **SETTINGS, steps=STEPS, seed=2026, run=n)
                        for n in range(8)], axis=0)
    times = {False: [], True: []}
    for _ in range(rounds):
        for early in (False, True):
            seconds, steps, result = search(observed, early)
            times[early].append(seconds)
            if early:
                bounded = sum(int(g.bounded.sum()) for g in result.generations)
                print(f"early: {seconds:.1f} s CPU, {steps / whole_steps:.3f} of the steps, {bounded} evaluations "
                      f"stopped early; the same search bit for bit: {same(result, reference)}", flush=True)
            else:
                whole_steps, reference = steps, result
                print(f"whole: {seconds:.1f} s CPU, {steps} steps", flush=True)
    whole, early = statistics.median(times[False]), statistics.median(times[True])
    print(f"medians over {rounds} rounds: whole {whole:.1f} s, early {early:.1f} s, ratio {early / whole:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
