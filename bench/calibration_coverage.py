#!/usr/bin/python3
"""How often the calibration example's 90 % credible sets hold the truth, on
the model: simulation-based calibration over truths drawn from the priors
(threshold 0-40, noise 0-60; a curve of 100 steps on 101 x 101, random
cells, no aging; two runs an evaluation, population 50, budget 1200).

Each truth's observation is the mean curve of ``observed_runs`` runs (of a
seed of its own): 2, as an evaluation is made, so that the posterior it
calibrates to is the one the check assumes; or 8, as in the example. The
search is orvanta.calibrate's (its evaluations stopped early, the same
search bit for bit); the credible sets are orvanta.stats.credible's. Prints
the coverage of the joint region (and of the region of before,
bench/uncertainty.py) and of the intervals with their 95 % binomial
intervals, the rank uniformity, the median region size and runs, and the
coverage of the truths within one step of a prior's bound. ``workers``
processes.

With ``check`` in place of observed_runs, the check is the one users run,
orvanta.check_calibration of the example's call (its observations of two
runs, its own seeds), on this machine's pool: its coverage, region sizes
and runs.

``budget`` (1200) is each search's; ``noise_low noise_high`` draw the
truths' noise from that band alone (the searches' priors stay 0-60), to
read the coverage of a part of the priors, as check_calibration's
``within`` does.

    PYTHONPATH=build/release/python bench/calibration_coverage.py \
        [truths [workers [observed_runs | check [budget [noise_low noise_high]]]]]
"""
import multiprocessing
import sys
import time

import numpy as np

import orvanta
from orvanta.stats import checks
from orvanta.stats.credible import effective_sample_size

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from uncertainty import region_before  # noqa: E402

SETTINGS = dict(aging=False, random_cells=True, size=101, die_with_age=2**31 - 1)
STEPS, REPETITIONS = 100, 2

LOW, HIGH = np.array([0, 0]), np.array([40, 60])
OBSERVATION_SEED = 2026


def calibrated(job):
    number, (threshold, noise), observed_runs, budget = job
    observed = np.mean([orvanta.run(threshold=int(threshold), noise=int(noise), **SETTINGS, steps=STEPS,
                                    seed=OBSERVATION_SEED, run=observed_runs * number + r)
                        for r in range(observed_runs)], axis=0)
    result = orvanta.calibrate(observed, {"threshold": (0, 40), "noise": (0, 60)},
                               fixed=dict(SETTINGS, repetitions=REPETITIONS), budget=budget, population=50,
                               seed=number + 1, executor=SERIAL)
    weights = result.posterior["weight"].to_numpy()
    return (result.posterior[["threshold", "noise"]].to_numpy(), weights, result.runs,
            effective_sample_size(weights))


class Serial:
    """Each worker process's evaluations in its own thread: the processes
    are the parallelism."""

    def __init__(self):
        self._max_workers = 1

    def submit(self, function, *arguments):
        from concurrent.futures import Future

        future = Future()
        try:
            future.set_result(function(*arguments))
        except BaseException as error:
            future.set_exception(error)
        return future


SERIAL = Serial()


def shipped_check(count):
    """orvanta.check_calibration of the example's call over ``count`` truths."""
    observed = np.zeros(STEPS)  # only its steps count: each truth's observation is simulated
    start = time.perf_counter()
    check = orvanta.check_calibration(observed, {"threshold": (0, 40), "noise": (0, 60)},
                                      fixed=dict(SETTINGS, repetitions=REPETITIONS), budget=1200, population=50,
                                      seed=OBSERVATION_SEED, truths=count)
    print(f"orvanta.check_calibration over {count} truths, {time.perf_counter() - start:.0f} s")
    print(check)
    print(check.coverage.round(3))
    truths = check.truths
    print(f"median runs {truths.runs.median():.0f}; effective sample size median "
          f"{truths.effective_sample_size.median():.1f}; region size median {truths.region_size.median():.0f} of "
          f"2501 grid points (quartiles {truths.region_size.quantile(0.25):.0f}, "
          f"{truths.region_size.quantile(0.75):.0f})")
    return 0


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    workers = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    if len(sys.argv) > 3 and sys.argv[3] == "check":
        return shipped_check(count)
    observed_runs = int(sys.argv[3]) if len(sys.argv) > 3 else REPETITIONS
    budget = int(sys.argv[4]) if len(sys.argv) > 4 else 1200
    band = (int(sys.argv[5]), int(sys.argv[6])) if len(sys.argv) > 6 else (LOW[1], HIGH[1])
    truths = checks.prior_draws([LOW[0], band[0]], [HIGH[0], band[1]], count, seed=OBSERVATION_SEED)
    start = time.perf_counter()
    with multiprocessing.Pool(workers) as pool:
        found = pool.map(calibrated, [(j, truth, observed_runs, budget) for j, truth in enumerate(truths)],
                         chunksize=1)
    posteriors, weights, runs, sizes = zip(*found)
    check = checks.calibration_check(truths, posteriors, weights, 0.9, LOW, HIGH, names=["threshold", "noise"],
                                     bins=10)
    print(f"{count} truths from the priors (noise {band[0]}-{band[1]}), observations of {observed_runs} runs, "
          f"budget {budget}, {time.perf_counter() - start:.0f} s with {workers} workers")
    print(check)
    grid = {(t, n): k for k, (t, n) in enumerate((t, n) for t in range(41) for n in range(61))}
    before = [region_before(p, w)[grid[tuple(truth)]] for p, w, truth in zip(posteriors, weights, truths)]
    print(f"the region of before held the truth {np.mean(before):.3f} "
          f"{checks.binomial_interval(int(np.sum(before)), count)}")
    print(f"median runs {np.median(runs):.0f}; effective sample size median {np.median(sizes):.1f}; region size "
          f"median {np.median(check.region_sizes):.0f} of {len(np.arange(41)) * len(np.arange(61))} grid points "
          f"(quartiles {np.quantile(check.region_sizes, 0.25):.0f}, {np.quantile(check.region_sizes, 0.75):.0f})")
    near = np.any((truths <= LOW + 1) | (truths >= HIGH - 1), axis=1)
    print(f"truths within one step of a bound: {near.sum()}, held by the region {check.in_region[near].sum()}, "
          f"by both intervals {np.all(check.in_interval[near], axis=1).sum()}")
    for i, name in enumerate(check.names):
        print(f"{name} ranks: {check.histogram.counts[:, i].tolist()} (band {check.histogram.low:.0f} to "
              f"{check.histogram.high:.0f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
