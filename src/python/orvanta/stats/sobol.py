"""Sobol sensitivity indices: Saltelli's design on independently scrambled
Sobol sequences, the Saltelli (2010) first-order and Jansen total-order
estimators, and intervals from the spread between the scrambles.

A design is N(d + 2) points in the unit cube, N(d + 3) with the model's
randomness as a factor of its own: the matrices A and B (N rows each), for
every parameter i the matrix A_B^(i) (A with its column i taken from B), and
then A again on B's random streams. Each block is made of ``replicates``
independent scrambles of N / replicates rows, so that the spread of the
estimates between scrambles measures the error of the design as it is, with
its variance reduction (rows of one scrambled sequence are not independent,
and resampling them as if they were overstates the error several times).

A stochastic output is read through its random stream: row j of A and of
every A_B^(i) share stream j, and B's rows have streams of their own. So the
first-order index of a parameter is its own main effect, free of the noise;
its total index holds its interactions with the parameters and with the
noise; and the randomness row's total index is the share of the variance
the parameters together leave unexplained, E[Var(Y | x)] / Var(Y), measured
from the same points run on other streams (A against A on B's streams)."""

import warnings

import numpy as np
from scipy import stats
from scipy.stats import qmc

# The name of the randomness' row in the indices: not a parameter's name.
RANDOMNESS = "randomness"
# Rows a scramble from which the intervals hold their level: with fewer,
# the ratio estimates of so few rows are skewed and the jackknife's t
# intervals hold less (at 95 %, the worst index of the Ishigami function
# 0.79 at 2 rows a scramble, 0.87 at 4, 0.91 at 8; at 99 %, 0.95 at 8;
# from 16 on, at 95 %, 0.93 at worst and 0.95 on average:
# bench/uncertainty.py small-n).
ROWS_THAT_HOLD = 16


class SobolWarning(UserWarning):
    """An index whose estimate cannot be trusted at this sample size."""


class SobolDesign:
    """The points of a Saltelli design and the random stream of each.

    points: (rows, d) in [0, 1), block by block: A, B, A_B^(1) .. A_B^(d), and
        with ``randomness`` A once more; every block N rows, replicate by
        replicate (N / replicates rows each, a prefix of its scrambled
        sequence).
    streams: (rows,) the random stream each row's evaluation uses: row j of
        A and of every A_B^(i) stream j, row j of B and of the last block
        stream N + j. A deterministic output ignores them."""

    def __init__(self, dimensions, n, seed, replicates=8, randomness=True):
        for label, value, least in (("dimensions", dimensions, 1), ("n", n, 2), ("replicates", replicates, 2)):
            if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)) or value < least:
                raise ValueError(f"{label}: a whole number of at least {least}, not {value!r}")
        if n % replicates or n // replicates < 2:
            raise ValueError(f"n = {n} is not a multiple of replicates = {replicates} with at least 2 rows each")
        self.dimensions, self.n, self.replicates = int(dimensions), int(n), int(replicates)
        self.seed, self.randomness = seed, bool(randomness)
        rows = self.n // self.replicates
        generators = np.random.SeedSequence(seed).spawn(self.replicates)
        with warnings.catch_warnings():
            # Rows not a power of two only lose the sequence's balance.
            warnings.simplefilter("ignore", UserWarning)
            base = np.vstack([qmc.Sobol(2 * self.dimensions, scramble=True, seed=np.random.default_rng(g)).random(rows)
                              for g in generators])
        a, b = base[:, :self.dimensions], base[:, self.dimensions:]
        blocks = [a, b]
        for i in range(self.dimensions):
            ab = a.copy()
            ab[:, i] = b[:, i]
            blocks.append(ab)
        own, others = np.arange(self.n), np.arange(self.n, 2 * self.n)
        streams = [own, others] + [own] * self.dimensions
        if self.randomness:
            blocks.append(a)
            streams.append(others)
        self.points = np.vstack(blocks)
        self.streams = np.concatenate(streams)

    @property
    def blocks(self):
        """How many blocks of N rows: A, B, the d A_B, and the randomness' one."""
        return self.dimensions + 2 + self.randomness

    def __len__(self):
        return len(self.points)


def sobol_design(dimensions, n, seed, replicates=8, randomness=True):
    """A SobolDesign of N = n rows a block (best a power of two times
    ``replicates``); ``randomness`` adds the block that measures the
    output's noise."""
    return SobolDesign(dimensions, n, seed, replicates, randomness)


def _blocks(outputs, design):
    outputs = np.asarray(outputs, dtype=float)
    if outputs.shape != (len(design),):
        raise ValueError(f"{outputs.shape} outputs for a design of {len(design)} points")
    if not np.all(np.isfinite(outputs)):
        raise ValueError("every output must be a finite number")
    return outputs.reshape(design.blocks, design.replicates, design.n // design.replicates)


def _names(names, design):
    names = list(names) if names is not None else [f"x{i + 1}" for i in range(design.dimensions)]
    if len(names) != design.dimensions or RANDOMNESS in names:
        raise ValueError(f"names: {design.dimensions} names of parameters, none of them {RANDOMNESS!r}")
    return names + [RANDOMNESS] * design.randomness


def _estimates(blocks):
    """First-order and total indices of every factor (the parameters, then
    the randomness when measured) from the rows of ``blocks`` (blocks, ...,
    rows): the last axes pooled."""
    axes = tuple(range(1, blocks.ndim))
    f_a, f_b, f_ab = blocks[0], blocks[1], blocks[2:]
    pooled = np.concatenate([f_a, f_b], axis=-1)
    centre = pooled.mean()
    variance = np.mean((pooled - centre) ** 2)
    with np.errstate(invalid="ignore", divide="ignore"):
        # Centred: the same index whatever constant the output carries.
        first = np.mean((f_b - centre) * (f_ab - f_a), axis=axes) / variance
        total = 0.5 * np.mean((f_a - f_ab) ** 2, axis=axes) / variance
    return first, total


def sobol_indices(outputs, design, names=None, level=0.95, max_error=0.05):
    """The indices of the outputs of a SobolDesign (in its row order) as a
    dict of arrays, a row a parameter and, when the design measures it, a
    last row "randomness": parameter, S1, S1_low, S1_high, ST, ST_low,
    ST_high.

    The estimates pool every row; the intervals at ``level`` are Student t
    intervals from the delete-one-replicate jackknife over the design's
    independent scrambles (replicates - 1 degrees of freedom): they hold the
    truth about ``level`` of the time from 16 rows a scramble on (N = 128
    with the 8 scrambles; measured on functions of known indices,
    tests/python/test_stats.py). Below that they hold less: the 95 %
    interval of the worst index held 0.79 at N = 16, 0.87 at 32 and 0.91
    at 64 (Ishigami's), the 99 % one 0.95 at 64 (a linear function's).

    Warns (SobolWarning) when an index's standard error is above
    ``max_error`` (0.05: a 95 % interval about 0.2 wide): the sample is then
    too small to rank the parameters."""
    if not isinstance(design, SobolDesign):
        raise TypeError(f"design: a SobolDesign (sobol_design(...)), not {type(design).__name__}")
    if isinstance(level, (bool, np.bool_)) or not 0 < level < 1:
        raise ValueError(f"level: {level!r} is not a number between 0 and 1")
    blocks = _blocks(outputs, design)
    names = _names(names, design)
    if np.var(blocks[:2]) == 0:
        warnings.warn("the output does not vary: no index can be estimated", SobolWarning, stacklevel=2)
    first, total, first_error, total_error = _with_errors(blocks)
    quantile = stats.t.ppf((1 + level) / 2, design.replicates - 1)
    for label, values, errors in (("S1", first, first_error), ("ST", total, total_error)):
        for name, value, error in zip(names, values, errors):
            if error > max_error:
                warnings.warn(f"{label} of {name}: {value:.3f} with a standard error of {error:.3f}, above "
                              f"{max_error:g}; use a larger n", SobolWarning, stacklevel=2)
    return {"parameter": names, "S1": first, "S1_low": first - quantile * first_error,
            "S1_high": first + quantile * first_error, "ST": total, "ST_low": total - quantile * total_error,
            "ST_high": total + quantile * total_error}


def _with_errors(blocks):
    """The first-order and total indices and their standard errors: the
    delete-one-replicate jackknife over the independent scrambles."""
    first, total = _estimates(blocks)
    replicates = blocks.shape[1]
    without = np.array([_estimates(np.delete(blocks, r, axis=1)) for r in range(replicates)])  # (R, 2, factors)
    with np.errstate(invalid="ignore"):
        first_error, total_error = np.sqrt((replicates - 1) / replicates
                                           * np.sum((without - without.mean(axis=0)) ** 2, axis=0))
    return first, total, first_error, total_error


def sobol_convergence(outputs, design, names=None, level=0.95, smallest=None):
    """The indices and their intervals at N, at every replicates x 2**k
    below it, and at ``smallest``: each from
    the first rows of every replicate, which are the design of that size
    (the same scrambled sequences, cut shorter), so no more runs are needed.
    Any N gives its sizes: the powers of two rows between are the sizes
    whose rows keep the sequence's balance. A dict: n (the sizes, smallest
    first), parameter, and S1, S1_low, S1_high, ST, ST_low, ST_high as
    arrays (sizes, factors). By default the smallest is the least N whose
    intervals hold their level, 16 rows a replicate (N itself when smaller);
    a smaller ``smallest`` gives sizes whose intervals hold less
    (:func:`sobol_indices`).

    Indices that still move by more than their intervals from one size to
    the next are not settled: a larger n is needed."""
    if not isinstance(design, SobolDesign):
        raise TypeError(f"design: a SobolDesign (sobol_design(...)), not {type(design).__name__}")
    blocks = _blocks(outputs, design)
    names = _names(names, design)
    rows = design.n // design.replicates
    least = min(ROWS_THAT_HOLD, rows) if smallest is None else smallest // design.replicates
    if smallest is not None and (smallest % design.replicates or not 2 <= least <= rows):
        raise ValueError(f"smallest: a multiple of replicates = {design.replicates} from "
                         f"{2 * design.replicates} to {design.n}")
    # A prefix of every replicate is the design of that size whatever its
    # length, so no size needs N / replicates to halve evenly.
    sizes = sorted({least, rows} | {2**k for k in range(1, rows.bit_length()) if least < 2**k < rows})
    quantile = stats.t.ppf((1 + level) / 2, design.replicates - 1)
    found = {key: [] for key in ("S1", "S1_low", "S1_high", "ST", "ST_low", "ST_high")}
    for size in sizes:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)  # a prefix whose output does not vary
            first, total, first_error, total_error = _with_errors(blocks[:, :, :size])
        for label, value, error in (("S1", first, first_error), ("ST", total, total_error)):
            found[label].append(value)
            found[f"{label}_low"].append(value - quantile * error)
            found[f"{label}_high"].append(value + quantile * error)
    return dict({"n": np.array(sizes) * design.replicates, "parameter": names},
                **{key: np.array(values) for key, values in found.items()})
