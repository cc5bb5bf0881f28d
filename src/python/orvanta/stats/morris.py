"""Morris elementary effects: r one-at-a-time trajectories on a grid of p
levels in the unit cube, and per parameter the mean effect mu, the mean
absolute effect mu* with a bootstrap interval, and the spread sigma."""

import math
import warnings

import numpy as np

# A percentile interval's end is an order statistic of the resamples: with
# fewer than this many beyond each end it is mostly the luck of a few draws
# (one resample gives an "interval" of zero width, often beside the
# estimate).
BEYOND_EACH_END = 10
# Never fewer resamples, whatever the level.
FEWEST_RESAMPLES = 100


def least_bootstrap(level):
    """The fewest bootstrap resamples for an interval of ``level``: at least
    FEWEST_RESAMPLES, and BEYOND_EACH_END of them beyond each end (400 at
    0.95, 2000 at 0.99)."""
    # Rounded first: 20 / (1 - 0.95) is 399.99999999999966 in binary.
    return max(FEWEST_RESAMPLES, math.ceil(round(2 * BEYOND_EACH_END / (1 - level), 6)))


def check_bootstrap(bootstrap, level):
    """ValueError naming ``bootstrap`` when it is fewer resamples than an
    interval of ``level`` needs (least_bootstrap)."""
    if isinstance(level, (bool, np.bool_)) or not 0 < level < 1:
        raise ValueError(f"level: {level!r} is not a number between 0 and 1")
    least = least_bootstrap(level)
    if bootstrap < least:
        raise ValueError(f"bootstrap: {bootstrap} is not a whole number of at least {least}: a {level:g} interval "
                         f"needs {BEYOND_EACH_END} resamples beyond each end (and never fewer than "
                         f"{FEWEST_RESAMPLES} in all)")


def morris_sample(dimensions, trajectories, levels=4, seed=0):
    """r trajectories of d + 1 points in [0, 1]^d (rows r(d + 1), trajectory
    by trajectory). Each step moves one parameter, in random order, by
    delta = p / (2 (p - 1)) up or down at random, always inside the cube."""
    if dimensions < 1 or trajectories < 2 or levels < 2 or levels % 2:
        raise ValueError("Morris needs a parameter, two trajectories and an even number of levels")
    generator = np.random.default_rng(seed)
    delta = levels / (2 * (levels - 1))
    lows = np.arange(levels) / (levels - 1)
    lows = lows[lows <= 1 - delta + 1e-12]  # the lower end of a move that stays inside
    points = []
    for _ in range(trajectories):
        low = generator.choice(lows, size=dimensions)
        up = generator.random(dimensions) < 0.5
        x = np.where(up, low, low + delta)
        trajectory = [x.copy()]
        for i in generator.permutation(dimensions):
            x[i] = low[i] + delta if up[i] else low[i]
            trajectory.append(x.copy())
        points.append(trajectory)
    return np.asarray(points).reshape(trajectories * (dimensions + 1), dimensions)


def morris_indices(points, outputs, names=None, bootstrap=1000, level=0.95, seed=0):
    """The effects of a morris_sample design's outputs. ``points`` are the
    points the outputs were made at, in the unit cube (after any rounding of
    the caller's, so an effect is divided by the step truly taken). A dict of
    arrays: mu, mu_star, mu_star_low, mu_star_high, sigma, per parameter.
    ``bootstrap`` resamples of the trajectories make the interval of mu* at
    ``level``: at least least_bootstrap(level) of them."""
    check_bootstrap(bootstrap, level)
    points = np.asarray(points, dtype=float)
    outputs = np.asarray(outputs, dtype=float)
    dimensions = points.shape[1]
    if len(points) % (dimensions + 1) or len(outputs) != len(points):
        raise ValueError("points and outputs are not whole trajectories of d + 1")
    trajectories = len(points) // (dimensions + 1)
    x = points.reshape(trajectories, dimensions + 1, dimensions)
    y = outputs.reshape(trajectories, dimensions + 1)
    effects = np.full((trajectories, dimensions), np.nan)
    for t in range(trajectories):
        steps = np.diff(x[t], axis=0)
        for s in range(dimensions):
            moved = np.flatnonzero(steps[s])
            if len(moved) == 1:  # a step that rounding flattened carries no effect
                effects[t, moved[0]] = (y[t, s + 1] - y[t, s]) / steps[s, moved[0]]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        mu = np.nanmean(effects, axis=0)
        mu_star = np.nanmean(np.abs(effects), axis=0)
        sigma = np.nanstd(effects, axis=0, ddof=1)
    rows = np.random.default_rng(seed).integers(0, trajectories, size=(bootstrap, trajectories))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # a parameter whose steps all flattened
        boot = np.nanmean(np.abs(effects[rows]), axis=1)
        tail = (1 - level) / 2
        low, high = np.nanquantile(boot, [tail, 1 - tail], axis=0)
    names = list(names) if names is not None else [f"x{i + 1}" for i in range(dimensions)]
    return {"parameter": names, "mu": mu, "mu_star": mu_star, "mu_star_low": low, "mu_star_high": high,
            "sigma": sigma}
