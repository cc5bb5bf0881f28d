"""Sobol sensitivity indices: Saltelli's sampling on a scrambled Sobol
sequence, the Saltelli (2010) first-order and Jansen total-order estimators,
and bootstrap confidence intervals.

The sample is N(d + 2) points in the unit cube: the matrices A and B (N rows
each) and, for every parameter i, A with its column i taken from B."""

import warnings

import numpy as np
from scipy.stats import qmc


class SobolWarning(UserWarning):
    """An index whose estimate cannot be trusted at this sample size."""


def saltelli_sample(dimensions, n, seed):
    """The N(d + 2) points of a Saltelli design in [0, 1)^d: A, B, then A_B^(i)
    for i = 1..d, each block n rows. n is best a power of two."""
    if dimensions < 1 or n < 2:
        raise ValueError("a Sobol design needs at least one parameter and n >= 2")
    with warnings.catch_warnings():
        # n not a power of two only loses the sequence's balance.
        warnings.simplefilter("ignore", UserWarning)
        base = qmc.Sobol(2 * dimensions, scramble=True, seed=np.random.default_rng(seed)).random(n)
    a, b = base[:, :dimensions], base[:, dimensions:]
    mixed = []
    for i in range(dimensions):
        ab = a.copy()
        ab[:, i] = b[:, i]
        mixed.append(ab)
    return np.vstack([a, b, *mixed])


def _estimates(f_a, f_b, f_ab):
    """First-order and total indices of the rows given (last axis: rows).
    f_a, f_b: (..., n); f_ab: (d, ..., n)."""
    variance = np.var(np.concatenate([f_a, f_b], axis=-1), axis=-1)
    with np.errstate(invalid="ignore", divide="ignore"):
        first = np.mean(f_b * (f_ab - f_a), axis=-1) / variance
        total = 0.5 * np.mean((f_a - f_ab) ** 2, axis=-1) / variance
    return first, total


def sobol_indices(outputs, dimensions, names=None, bootstrap=1000, level=0.95, seed=0, max_width=0.2):
    """The indices of the outputs of a saltelli_sample design (in its row
    order) as a dict of arrays: S1, S1_low, S1_high, ST, ST_low, ST_high, with
    percentile bootstrap intervals at ``level`` over resampled rows.

    Warns (SobolWarning) when an interval is wider than ``max_width`` or an
    index is negative beyond its interval: the sample is then too small."""
    outputs = np.asarray(outputs, dtype=float)
    if outputs.ndim != 1 or len(outputs) % (dimensions + 2):
        raise ValueError(f"{len(outputs)} outputs are not N(d + 2) for d = {dimensions}")
    n = len(outputs) // (dimensions + 2)
    if not np.all(np.isfinite(outputs)):
        raise ValueError("every output must be a finite number")
    blocks = outputs.reshape(dimensions + 2, n)
    f_a, f_b, f_ab = blocks[0], blocks[1], blocks[2:]
    names = list(names) if names is not None else [f"x{i + 1}" for i in range(dimensions)]
    if np.var(np.concatenate([f_a, f_b])) == 0:
        warnings.warn("the output does not vary: no index can be estimated", SobolWarning, stacklevel=2)
    first, total = _estimates(f_a, f_b, f_ab)

    generator = np.random.default_rng(seed)
    boot_first, boot_total = [], []
    for start in range(0, bootstrap, 64):  # in slices: memory of 64 resamples, not of all
        rows = generator.integers(0, n, size=(min(64, bootstrap - start), n))
        slice_first, slice_total = _estimates(f_a[rows], f_b[rows], f_ab[:, rows])
        boot_first.append(slice_first)
        boot_total.append(slice_total)
    boot_first, boot_total = np.concatenate(boot_first, axis=1), np.concatenate(boot_total, axis=1)
    tail = (1 - level) / 2
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # all-NaN resamples of a constant output
        first_low, first_high = np.nanquantile(boot_first, [tail, 1 - tail], axis=1)
        total_low, total_high = np.nanquantile(boot_total, [tail, 1 - tail], axis=1)

    for i, name in enumerate(names):
        for label, value, low, high in (("S1", first[i], first_low[i], first_high[i]),
                                        ("ST", total[i], total_low[i], total_high[i])):
            if high - low > max_width:
                warnings.warn(f"{label} of {name}: its {level:.0%} interval [{low:.3f}, {high:.3f}] is wider than "
                              f"{max_width}; use a larger n", SobolWarning, stacklevel=2)
            if value < 0 and high < 0:
                warnings.warn(f"{label} of {name} is {value:.3f}, negative beyond its interval "
                              f"[{low:.3f}, {high:.3f}]; use a larger n", SobolWarning, stacklevel=2)
    return {"parameter": names, "S1": first, "S1_low": first_low, "S1_high": first_high,
            "ST": total, "ST_low": total_low, "ST_high": total_high}
