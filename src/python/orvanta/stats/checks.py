"""Checks a user runs on their own calibration, on numbers alone: simulation-
based calibration (where the truths rank among their posteriors, and how
often the credible sets hold them) and a posterior predictive check (the
observed curve against curves simulated from the posterior).

Simulation-based calibration (Talts et al. 2018): draw truths from the prior,
make an observation at each, calibrate, and rank each truth among its
posterior. When the posteriors are right, the ranks are uniform and a
credible set of level p holds the truth a share p of the time. Ranks are
uniform only for truths drawn from the prior; over truths from a region of
one's choosing, read the coverage: the level only on average over the
prior, it can be lower on a part of it (the end of a ridge the data cannot
resolve, against a bound) even for exact posteriors."""

import dataclasses

import numpy as np
from scipy import stats

from .credible import CredibleRegion, _check_level, _checked, credible_interval, effective_sample_size
from .distances import curve_distance

# Lattice points a region's size is counted over at most.
MAX_GRID = 10**6


def prior_draws(low, high, count, seed):
    """``count`` integer points (count, d) uniform within the inclusive
    bounds: truths for a check, from the priors or from a region of them."""
    low, high = np.atleast_1d(np.asarray(low, dtype=np.int64)), np.atleast_1d(np.asarray(high, dtype=np.int64))
    if low.shape != high.shape or low.ndim != 1 or np.any(low > high):
        raise ValueError("low and high: bounds of the same length, low <= high")
    return np.random.default_rng(seed).integers(low, high + 1, size=(count, len(low)))


def _posteriors(truths, posteriors, weights):
    truths = np.asarray(truths, dtype=float)
    if truths.ndim == 1:
        truths = truths[:, None]
    if truths.ndim != 2 or len(posteriors) != len(truths):
        raise ValueError(f"one posterior a truth: {len(truths)} truths, {len(posteriors)} posteriors")
    if weights is None:
        weights = [None] * len(truths)
    elif len(weights) != len(truths):
        raise ValueError(f"one weight array a posterior: {len(weights)} for {len(truths)}")
    checked = [_checked(particles, weight) for particles, weight in zip(posteriors, weights)]
    for particles, _ in checked:
        if particles.shape[1] != truths.shape[1]:
            raise ValueError(f"a truth has {truths.shape[1]} parameters, a posterior {particles.shape[1]}")
    return truths, checked


def sbc_ranks(truths, posteriors, weights=None, seed=0):
    """The normalised rank of each truth among its posterior, per parameter:
    (m, d) in [0, 1), uniform when the posteriors are right.

    truths (m, d); posteriors: m arrays of particles (n_j, d); weights: m
    arrays of weights or None (equal). The rank is the posterior's weight
    below the truth, the weight at it split at random (integer parameters
    tie), with the truth counted as one more draw of the mean weight: for n
    equal draws, (rank among the n + 1, plus a uniform share of one) / (n + 1),
    exactly uniform."""
    truths, checked = _posteriors(truths, posteriors, weights)
    generator = np.random.default_rng(seed)
    ranks = np.empty(truths.shape)
    for j, (particles, weight) in enumerate(checked):
        mean_weight = 1 / effective_sample_size(weight)
        below = (particles < truths[j]).T @ weight
        at = (particles == truths[j]).T @ weight
        ranks[j] = (below + generator.random(truths.shape[1]) * (at + mean_weight)) / (1 + mean_weight)
    return ranks


@dataclasses.dataclass
class RankHistogram:
    """Ranks counted in equal bins, per parameter, and the band a bin's
    count stays within with probability ``band`` when ranks are uniform."""
    edges: np.ndarray   # (bins + 1,)
    counts: np.ndarray  # (bins, d)
    low: float          # the band of one bin's count
    high: float
    band: float
    p_values: np.ndarray  # (d,) chi-square test of uniformity


def rank_histogram(ranks, bins=None, band=0.99):
    """The RankHistogram of normalised ranks (m, d): ``bins`` equal bins
    (by default about m / 10, from 2 to 20) and each bin's binomial band."""
    ranks = np.asarray(ranks, dtype=float)
    if ranks.ndim == 1:
        ranks = ranks[:, None]
    count = len(ranks)
    if count < 2:
        raise ValueError("ranks: at least two truths")
    bins = int(np.clip(count // 10, 2, 20)) if bins is None else bins
    edges = np.linspace(0, 1, bins + 1)
    counts = np.stack([np.histogram(column, edges)[0] for column in ranks.T], axis=1)
    low, high = stats.binom.ppf([(1 - band) / 2, (1 + band) / 2], count, 1 / bins)
    expected = count / bins
    p_values = stats.chi2.sf(np.sum((counts - expected) ** 2 / expected, axis=0), bins - 1)
    return RankHistogram(edges, counts, float(low), float(high), band, p_values)


def binomial_interval(successes, trials, level=0.95):
    """The Clopper-Pearson interval of a share: (low, high)."""
    tail = (1 - level) / 2
    low = stats.beta.ppf(tail, successes, trials - successes + 1) if successes > 0 else 0.0
    high = stats.beta.ppf(1 - tail, successes + 1, trials - successes) if successes < trials else 1.0
    return float(low), float(high)


@dataclasses.dataclass
class CalibrationCheck:
    """What calibration_check found over m truths and their posteriors.

    - ``ranks`` (m, d) and ``histogram``: simulation-based calibration;
    - ``in_region`` (m,): whether the joint region of ``level`` held the truth;
    - ``in_interval`` (m, d): whether each parameter's interval held it;
    - ``region_coverage``, ``interval_coverage`` (d,): the shares, with 95 %
      Clopper-Pearson intervals in ``*_low`` and ``*_high``;
    - ``region_sizes`` (m,): lattice points in each region (NaN without
      bounds or for a grid above a million points)."""
    names: list
    level: float
    ranks: np.ndarray
    histogram: RankHistogram
    in_region: np.ndarray
    in_interval: np.ndarray
    region_coverage: float
    region_coverage_low: float
    region_coverage_high: float
    interval_coverage: np.ndarray
    interval_coverage_low: np.ndarray
    interval_coverage_high: np.ndarray
    region_sizes: np.ndarray

    def plot(self, figure=None):
        from .plots import plot_calibration_check
        return plot_calibration_check(self, figure)

    def __repr__(self):
        lines = [f"calibration check over {len(self.ranks)} truths, {self.level:.0%} credible sets:",
                 f"  joint region held the truth {self.region_coverage:.3f} "
                 f"[{self.region_coverage_low:.3f}, {self.region_coverage_high:.3f}]"]
        for i, name in enumerate(self.names):
            lines.append(f"  {name}: interval held it {self.interval_coverage[i]:.3f} "
                         f"[{self.interval_coverage_low[i]:.3f}, {self.interval_coverage_high[i]:.3f}], "
                         f"ranks uniform p = {self.histogram.p_values[i]:.3f}")
        return "\n".join(lines)


def calibration_check(truths, posteriors, weights=None, level=0.9, low=None, high=None, names=None, bins=None,
                      seed=0):
    """Simulation-based calibration and coverage of calibrations whose truths
    are known: truths (m, d), each one's posterior particles (n_j, d) and
    weights (None for equal). ``low`` and ``high`` are the priors' bounds
    the credible regions respect. A CalibrationCheck (its plot() draws the
    rank histograms and the coverage)."""
    _check_level(level)
    truths, checked = _posteriors(truths, posteriors, weights)
    dimensions = truths.shape[1]
    names = list(names) if names is not None else [f"x{i + 1}" for i in range(dimensions)]
    if len(names) != dimensions:
        raise ValueError(f"names: {dimensions}, one a parameter")
    ranks = sbc_ranks(truths, [p for p, _ in checked], [w for _, w in checked], seed)
    grid = None
    if low is not None and high is not None:
        spans = [np.arange(a, b + 1) for a, b in zip(np.broadcast_to(low, (dimensions,)),
                                                     np.broadcast_to(high, (dimensions,)))]
        if np.prod([float(len(span)) for span in spans]) <= MAX_GRID:
            grid = np.stack(np.meshgrid(*spans, indexing="ij"), axis=-1).reshape(-1, dimensions)
    in_region = np.empty(len(truths), dtype=bool)
    in_interval = np.empty(truths.shape, dtype=bool)
    sizes = np.full(len(truths), np.nan)
    for j, (particles, weight) in enumerate(checked):
        region = CredibleRegion(particles, weight, level, low, high)
        in_region[j] = region(truths[j])
        if grid is not None:
            sizes[j] = np.count_nonzero(region(grid))
        for i in range(dimensions):
            lower, upper = credible_interval(particles[:, i], weight, level)
            in_interval[j, i] = lower <= truths[j, i] <= upper
    region_low, region_high = binomial_interval(int(in_region.sum()), len(truths))
    interval_bounds = np.array([binomial_interval(int(k), len(truths)) for k in in_interval.sum(axis=0)])
    return CalibrationCheck(names, float(level), ranks, rank_histogram(ranks, bins), in_region, in_interval,
                            float(in_region.mean()), region_low, region_high, in_interval.mean(axis=0),
                            interval_bounds[:, 0], interval_bounds[:, 1], sizes)


@dataclasses.dataclass
class PredictiveCheck:
    """The observed curve against curves simulated from the posterior.

    - ``low``, ``median``, ``high`` (T,): the pointwise band of ``level``
      and the median;
    - ``inside``: the share of the observed curve's steps within the band;
    - ``distance``: the observed curve's root mean square distance from the
      mean simulated curve; ``distances`` (S,): each simulated curve's from
      the mean of the others;
    - ``p_value``: the share of simulated curves at least as far, the
      observed counted among them ((1 + k) / (S + 1)): small when the
      observation lies farther from what the posterior makes than its own
      curves do."""
    observed: np.ndarray
    level: float
    low: np.ndarray
    median: np.ndarray
    high: np.ndarray
    inside: float
    distance: float
    distances: np.ndarray
    p_value: float

    def plot(self, ax=None):
        from .plots import plot_predictive_check
        return plot_predictive_check(self, ax)


def predictive_check(observed, simulated, level=0.9):
    """A PredictiveCheck of an observed curve (T,) against S >= 2 curves
    (S, T) simulated at posterior draws (each made as the observation was:
    for a mean of runs, a mean of as many)."""
    _check_level(level)
    observed = np.asarray(observed, dtype=float)
    simulated = np.asarray(simulated, dtype=float)
    if observed.ndim != 1 or simulated.ndim != 2 or simulated.shape[1] != len(observed) or len(simulated) < 2:
        raise ValueError(f"observed: a curve (T,); simulated: at least two curves (S, T); not {observed.shape} "
                         f"and {simulated.shape}")
    if not (np.all(np.isfinite(observed)) and np.all(np.isfinite(simulated))):
        raise ValueError("observed and simulated: finite numbers")
    tail = (1 - level) / 2
    low, median, high = np.quantile(simulated, [tail, 0.5, 1 - tail], axis=0)
    inside = float(np.mean((observed >= low) & (observed <= high)))
    count = len(simulated)
    total = simulated.sum(axis=0)
    distance = curve_distance(total / count, observed)
    distances = np.array([curve_distance((total - curve) / (count - 1), curve) for curve in simulated])
    p_value = (1 + np.count_nonzero(distances >= distance)) / (count + 1)
    return PredictiveCheck(observed, float(level), low, median, high, inside, distance, distances, float(p_value))
