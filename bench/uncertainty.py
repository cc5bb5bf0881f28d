#!/usr/bin/python3
"""Whether the uncertainty Orvanta's statistics print is what it says, on
problems whose answers are known exactly (no model needed):

- regions: the true content of the joint 90 % region and of the 90 %
  intervals, for posteriors drawn from discretised Gaussians on the priors'
  grid (round, a ridge, against one bound, against two) and mixtures of
  two of them, at 50 and 200 particles, and how often the region holds the
  point between the two modes; beside it, the region of before (floor from the in-sample
  kernel density, no bounds);
- sobol: coverage of the 95 % intervals over seeds, and their mean width
  over the width the estimates' spread gives (2 x 1.96 x sd), for Ishigami
  and the g-function at N = 256, 1024, 4096; how often SobolWarning fires;
- small-n: their coverage at N = 16 to 128 at levels 0.5 to 0.99, for a
  linear function too, over 1000 seeds;
- abc: simulation-based calibration of abc_smc itself on a Gaussian mean
  with a flat prior on 0..100, whose posterior is known: rank uniformity,
  coverage of the region and the intervals.

    PYTHONPATH=build/release/python bench/uncertainty.py [regions] [sobol] [small-n] [abc]
"""
import sys
import time
import warnings

import numpy as np
from scipy import stats

from orvanta.stats import checks, sobol
from orvanta.stats.abc_smc import abc_smc
from orvanta.stats.credible import credible_interval, credible_region

LOW, HIGH = np.array([0, 0]), np.array([40, 60])
GRID = np.stack(np.meshgrid(np.arange(41), np.arange(61), indexing="ij"), axis=-1).reshape(-1, 2)


def lattice(mean, sd, correlation):
    covariance = np.array([[sd[0] ** 2, correlation * sd[0] * sd[1]], [correlation * sd[0] * sd[1], sd[1] ** 2]])
    spread = GRID - mean
    density = np.exp(-0.5 * np.sum(spread @ np.linalg.inv(covariance) * spread, axis=1))
    return density / density.sum()


SHAPES = {"round": lattice([20, 30], [4, 5], 0.0), "ridge": lattice([22, 38], [6, 10], 0.95),
          "bound": lattice([1, 30], [3, 6], 0.3), "corner": lattice([0, 1], [2, 3], 0.0),
          # Two modes, the point between them (20, 30) of 3e-15 and 2e-8.
          "two modes": 0.5 * lattice([8, 12], [2.5, 3], 0.0) + 0.5 * lattice([32, 48], [2.5, 3], 0.0),
          "two unequal modes": 0.7 * lattice([8, 12], [2.5, 3], 0.0) + 0.3 * lattice([32, 48], [3, 4], 0.5)}
BETWEEN = np.flatnonzero(np.all(GRID == [20, 30], axis=1))[0]


def region_before(particles, weights=None, level=0.9):
    """The region as it was: the floor from the kernel density at the
    particles that built it, nothing for the bounds. Which of GRID's points
    it holds."""
    from scipy.stats import gaussian_kde
    weights = np.full(len(particles), 1 / len(particles)) if weights is None else weights / np.sum(weights)
    density = gaussian_kde(particles.T.astype(float), weights=weights)
    at_particles = density(particles.T.astype(float))
    order = np.argsort(at_particles, kind="stable")
    floor = at_particles[order][np.searchsorted(np.cumsum(weights[order]), 1 - level - 1e-12)]
    return density(GRID.T.astype(float)) >= floor


def regions(repetitions=200):
    print("posterior | particles | region content: mean (10 % quantile) | before | its size / the true 90 % "
          "set's | interval content (each parameter) | holds (20, 30)")
    generator = np.random.default_rng(1)
    for name, probability in SHAPES.items():
        smallest = np.searchsorted(np.cumsum(np.sort(probability)[::-1]), 0.9) + 1
        marginals = [np.bincount(GRID[:, i], weights=probability) for i in range(2)]
        for population in (50, 200):
            content, before, sizes, intervals, between = [], [], [], [], []
            for _ in range(repetitions):
                particles = GRID[generator.choice(len(GRID), population, p=probability)]
                inside = credible_region(particles, None, 0.9, LOW, HIGH)(GRID)
                content.append(probability[inside].sum())
                sizes.append(inside.sum() / smallest)
                between.append(inside[BETWEEN])
                before.append(probability[region_before(particles)].sum())
                intervals.append([marginals[i][int(a):int(b) + 1].sum() for i in range(2)
                                  for a, b in [credible_interval(particles[:, i], None, 0.9)]])
            print(f"{name} | {population} | {np.mean(content):.3f} ({np.quantile(content, 0.1):.3f}) | "
                  f"{np.mean(before):.3f} | {np.mean(sizes):.2f} | {np.round(np.mean(intervals, axis=0), 3)} | "
                  f"{np.mean(between):.2f} (p = {probability[BETWEEN]:.0e})", flush=True)


def ishigami(unit, a=7.0, b=0.1):
    x = unit * 2 * np.pi - np.pi
    return np.sin(x[:, 0]) + a * np.sin(x[:, 1]) ** 2 + b * x[:, 2] ** 4 * np.sin(x[:, 0])


def ishigami_exact(a=7.0, b=0.1):
    v1, v2, v13 = 0.5 * (1 + b * np.pi ** 4 / 5) ** 2, a ** 2 / 8, b ** 2 * np.pi ** 8 * (1 / 18 - 1 / 50)
    return np.r_[np.array([v1, v2, 0]), np.array([v1 + v13, v2, v13])] / (v1 + v2 + v13)


G = np.array([0, 1, 4.5, 9, 99, 99])


def g_function(unit):
    return np.prod((np.abs(4 * unit - 2) + G) / (1 + G), axis=1)


def g_exact():
    partial = 1 / (3 * (1 + G) ** 2)
    others = np.array([np.prod(np.delete(1 + partial, i)) for i in range(len(G))])
    return np.r_[partial, partial * others] / (np.prod(1 + partial) - 1)


def sobol_figures(seeds=200):
    print("function | N | coverage of the 95 % intervals (each index: lowest, mean) | width / (2 x 1.96 x spread) "
          "| SobolWarning in runs")
    for name, function, dimensions, exact in (("Ishigami", ishigami, 3, ishigami_exact()),
                                              ("g-function", g_function, 6, g_exact())):
        for n in (256, 1024, 4096):
            estimates, lows, highs, warned = [], [], [], 0
            for seed in range(seeds):
                design = sobol.sobol_design(dimensions, n, seed, randomness=False)
                with warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter("always", sobol.SobolWarning)
                    result = sobol.sobol_indices(function(design.points), design)
                warned += bool(caught)
                estimates.append(np.r_[result["S1"], result["ST"]])
                lows.append(np.r_[result["S1_low"], result["ST_low"]])
                highs.append(np.r_[result["S1_high"], result["ST_high"]])
            estimates, lows, highs = map(np.array, (estimates, lows, highs))
            covered = np.mean((lows <= exact) & (exact <= highs), axis=0)
            spread = estimates.std(axis=0, ddof=1)
            varies = spread > 1e-4
            ratio = np.mean(highs - lows, axis=0)[varies] / (2 * 1.96 * spread[varies])
            print(f"{name} | {n} | {covered.min():.3f}, {covered.mean():.3f} | {ratio.min():.2f} to "
                  f"{ratio.max():.2f} | {warned / seeds:.0%}", flush=True)


LINEAR = np.array([1.0, 2.0, 3.0, 0.5])


def small_n(seeds=1000, levels=(0.5, 0.9, 0.95, 0.99)):
    """Coverage of the Sobol intervals at the small N below and at the one
    from which they are promised to hold, at several levels: a linear
    function (S1 = ST = a_i^2 / sum a^2), Ishigami's and the g-function."""
    print("function | N | coverage at " + ", ".join(f"{level:g}" for level in levels) + " (each: lowest index, mean)")
    linear = (lambda unit: unit @ LINEAR, 4, np.r_[LINEAR ** 2, LINEAR ** 2] / np.sum(LINEAR ** 2))
    for name, (function, dimensions, exact) in (("linear", linear), ("Ishigami", (ishigami, 3, ishigami_exact())),
                                                ("g-function", (g_function, 6, g_exact()))):
        for n in (16, 32, 64, 128):
            held = []
            for seed in range(seeds):
                design = sobol.sobol_design(dimensions, n, seed, randomness=False)
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore", sobol.SobolWarning)
                    result = sobol.sobol_indices(function(design.points), design, level=0.5)
                estimate = np.r_[result["S1"], result["ST"]]
                error = (np.r_[result["S1_high"], result["ST_high"]] - estimate) / stats.t.ppf(0.75, 7)
                quantiles = stats.t.ppf((1 + np.array(levels)) / 2, 7)
                held.append(np.abs(estimate - exact)[:, None] <= quantiles * error[:, None])
            held = np.mean(held, axis=0)
            print(f"{name} | {n} | " + ", ".join(f"{held[:, k].min():.3f} {held[:, k].mean():.3f}"
                                                 for k in range(len(levels))), flush=True)


class GaussianMean:
    """20 draws of N(theta, 10^2); the distance: how far their mean lies
    from the observed one. Seeded by the ticket."""

    def __init__(self, observed):
        self.observed = observed

    def __call__(self, points, tickets):
        return [abs(np.random.default_rng(ticket.seed_sequence()).normal(point[0], 10, 20).mean() - self.observed)
                for point, ticket in zip(points, tickets)]


def abc(truths=200):
    generator = np.random.default_rng(7)
    drawn = checks.prior_draws([0], [100], truths, seed=7)
    posteriors, weights, sizes = [], [], []
    start = time.perf_counter()
    for j, truth in enumerate(drawn[:, 0]):
        observed = generator.normal(truth, 10, 20).mean()
        result = abc_smc(GaussianMean(observed), [0], [100], population=100, budget=4000, seed=j + 1,
                         min_acceptance=0.05)
        posteriors.append(result.last.particles)
        weights.append(result.last.weights)
        sizes.append(result.effective_sample_size)
    check = checks.calibration_check(drawn, posteriors, weights, 0.9, [0], [100], names=["theta"], bins=10)
    print(f"abc_smc on a Gaussian mean, {truths} truths from the prior, population 100, budget 4000 "
          f"({time.perf_counter() - start:.0f} s): effective sample size median {np.median(sizes):.0f}")
    print(check)
    print("rank histogram:", check.histogram.counts[:, 0].tolist(), f"band {check.histogram.low:.0f} to "
          f"{check.histogram.high:.0f}")


def main():
    parts = sys.argv[1:] or ["regions", "sobol", "abc"]
    for part in parts:
        {"regions": regions, "sobol": sobol_figures, "small-n": small_n, "abc": abc}[part]()
    return 0


if __name__ == "__main__":
    sys.exit(main())
