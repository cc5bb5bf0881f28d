"""Sensitivity analysis of the model: which of threshold, noise and
die-with-age matter for an outcome of a run, by Sobol indices or Morris
elementary effects, on the runs of sweep's engine and executors."""

import warnings

import numpy as np

from . import run
from ._dispatch import mapper
from .calibrate import DEFAULTS, PARAMETERS, check_switches
from .stats.abc_smc import Failed
from .stats.morris import morris_indices, morris_sample
from .stats.sobol import SobolWarning, saltelli_sample, sobol_indices


def _whole(value):
    return isinstance(value, (int, np.integer)) and not isinstance(value, (bool, np.bool_))


def _half_time(curve, settings):
    """The first step at which half the field is developed; one past the last
    step when that never happens."""
    reached = np.flatnonzero(np.asarray(curve) >= settings["size"] ** 2 / 2)
    return float(reached[0] + 1) if len(reached) else float(len(curve) + 1)


DESCRIPTIONS = {"final": "the final developed count", "peak": "the peak developed count",
                "mean": "the mean developed count", "half_time": "the step half the field is developed"}
OUTPUTS = {
    "final": lambda curve, settings: float(curve[-1]),
    "peak": lambda curve, settings: float(np.max(curve)),
    "mean": lambda curve, settings: float(np.mean(curve)),
    "half_time": _half_time,
}


def _output_of_chunk(task, items):
    """The output of some points, each the mean over its repetitions: one task
    on an executor. Items are (stream, point): the runs of a point are runs
    stream x repetitions + r of the master seed."""
    settings = dict(task["settings"])
    repetitions = settings.pop("repetitions")
    output = task["output"]
    values = []
    for stream, point in items:
        point_settings = dict(settings, **dict(zip(task["names"], point)))
        outcomes = []
        try:
            for repetition in range(repetitions):
                curve = run(**point_settings, seed=task["seed"], run=stream * repetitions + repetition)
                outcomes.append(OUTPUTS[output](curve, point_settings) if isinstance(output, str)
                                else float(output(curve)))
        except Exception as error:  # this point's alone: the count of failures stays true
            values.append(Failed(f"{type(error).__name__}: {error} (at {point_settings})"))
            continue
        values.append(float(np.mean(outcomes)))
    return values


class Sensitivity:
    """What sensitivity found: ``indices`` (a DataFrame, a row a parameter:
    S1, ST and their intervals for Sobol; mu, mu_star, its interval and sigma
    for Morris), ``sample`` (every point with its output), ``method`` and
    ``plot()``."""

    def __init__(self, method, indices, sample, level, output):
        self.method, self.indices, self.sample, self.level, self.output = method, indices, sample, level, output

    def plot(self, ax=None):
        return plot_sensitivity(self, ax)

    def __repr__(self):
        return f"{self.method} sensitivity of {self.output} over {len(self.sample)} points\n{self.indices}"


def sensitivity(bounds, output="final", method="sobol", n=256, repetitions=1, seed=1, executor=None, fixed=None,
                levels=4, bootstrap=1000, level=0.95, chunks_per_worker=4):
    """How much each of threshold, noise and die_with_age (integer ranges in
    ``bounds``, e.g. {"threshold": (0, 40), "noise": (0, 60)}) matters for
    ``output`` of a run's developed-count curve.

    output: a callable of the curve (a NumPy array, steps 1, 2, ...) or one of
        "final" (the count at the last step), "peak", "mean", "half_time"
        (the first step with half the field developed, one past the last step
        if never); an output is the mean over a point's ``repetitions`` runs.
    method "sobol": first-order and total indices from N(d + 2) points of a
        Saltelli design with N = n (best a power of two), bootstrap intervals;
        warns (SobolWarning) when an interval is wide or an index negative
        beyond it. method "morris": n trajectories on ``levels`` levels, mu*,
        sigma, bootstrap interval of mu*. The points an index compares share
        their runs' generators (common random numbers): the noise of the model
        is the share of the variance no parameter explains.
    fixed: the other settings of every run (aging, random_cells, size, steps,
        and threshold, noise or die_with_age when not varied).
    executor: None, any concurrent.futures.Executor or a dask.distributed
        Client, with the same result on each."""
    import pandas as pd

    if method not in ("sobol", "morris"):
        raise ValueError(f"method {method!r} is not 'sobol' or 'morris'")
    if not callable(output) and output not in OUTPUTS:
        raise ValueError(f"output {output!r} is not a callable or one of {', '.join(OUTPUTS)}")
    fixed = dict(fixed or {})
    unknown = set(bounds) - set(PARAMETERS) | set(fixed) - set(DEFAULTS) | {"repetitions"} & set(fixed)
    if unknown or not bounds:
        raise ValueError(f"bounds take {', '.join(PARAMETERS)}; fixed takes the other settings; "
                         f"not: {', '.join(sorted(unknown)) or 'nothing'}")
    names = [name for name in PARAMETERS if name in bounds]
    if set(names) & set(fixed):
        raise ValueError("a parameter is both varied and fixed")
    for name in names:
        pair = tuple(bounds[name])
        if len(pair) != 2 or not all(_whole(b) and -2**31 <= b < 2**31 for b in pair) or pair[0] >= pair[1]:
            raise ValueError(f"{name}: a bound is (low, high), two 32-bit integers, low below high")
    low = np.array([int(bounds[name][0]) for name in names])
    high = np.array([int(bounds[name][1]) for name in names])
    if not _whole(n) or n < 2:
        raise ValueError("n: a whole number of at least 2")
    if not _whole(bootstrap) or bootstrap < 1:
        raise ValueError("bootstrap: a whole number of at least 1")
    if isinstance(level, bool) or not isinstance(level, (int, float)) or not 0 < level < 1:
        raise ValueError("level: a number between 0 and 1")
    if not _whole(seed) or not 0 <= seed < 2**64:
        raise ValueError("seed: a whole number from 0 to 2**64 - 1")
    if "die_with_age" in names and low[names.index("die_with_age")] <= 0 <= high[names.index("die_with_age")]:
        raise ValueError("die_with_age: its range holds 0 (Floating point division by zero)")
    if isinstance(repetitions, bool) or not isinstance(repetitions, (int, np.integer)) or repetitions < 1:
        raise ValueError("repetitions: a whole number of at least 1")
    settings = dict(DEFAULTS, **fixed, repetitions=int(repetitions))
    check_switches(settings)
    for name in names:
        settings.pop(name)
    steps = settings["steps"]
    if steps is not None and (not _whole(steps) or not 1 <= steps <= 10**9):
        raise ValueError(f"steps: {steps!r} is not a whole number from 1 to 1000000000")
    for corner in (low, high):  # the model's own checks, once, before any work is handed out
        run(**{k: v for k, v in settings.items() if k not in ("repetitions", "steps")},
            **dict(zip(names, map(int, corner))), steps=1)

    # Common random numbers: the points that an index compares (a row of A,
    # B and every A_B, a Morris trajectory) share their runs' generators, so
    # that a difference in output is the parameters' and not the noise's.
    if method == "sobol":
        unit = saltelli_sample(len(names), n, seed)
        points = np.minimum(low + np.floor(unit * (high - low + 1)), high).astype(np.int64)
        streams = np.tile(np.arange(n), len(names) + 2)
    else:
        unit = morris_sample(len(names), n, levels, seed)
        points = (low + np.rint(unit * (high - low))).astype(np.int64)
        streams = np.repeat(np.arange(n), len(names) + 1)
    task = dict(settings=settings, names=names, output=output, seed=int(seed))
    items = [(int(stream), tuple(int(v) for v in point)) for stream, point in zip(streams, points)]
    with mapper(executor, chunks_per_worker) as map_chunks:
        outputs = map_chunks(_output_of_chunk, task, items)
    failed = [value for value in outputs if isinstance(value, BaseException)]
    if failed:
        raise RuntimeError(f"{len(failed)} of {len(outputs)} points failed; the first: {failed[0]}")
    outputs = np.asarray(outputs, dtype=float)
    if not np.all(np.isfinite(outputs)):
        raise ValueError("the output is not a finite number at every point")

    if method == "sobol":
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", SobolWarning)
            indices = sobol_indices(outputs, len(names), names, bootstrap=bootstrap, level=level, seed=seed)
        for warning in caught:  # told where the caller asked, not here
            warnings.warn(warning.message, warning.category, stacklevel=2)
    else:
        indices = morris_indices((points - low) / (high - low), outputs, names, bootstrap=bootstrap, level=level,
                                 seed=seed)
    sample = pd.DataFrame(points, columns=names)
    sample.insert(0, "point", np.arange(len(points)))
    sample["first_run"] = streams * repetitions
    sample["output"] = outputs
    label = DESCRIPTIONS[output] if isinstance(output, str) else getattr(output, "__name__", "the output")
    return Sensitivity(method, pd.DataFrame(indices).set_index("parameter"), sample, level, label)


def plot_sensitivity(result, ax=None):
    """A bar chart of a sensitivity result: first-order and total Sobol
    indices, or Morris mu* and sigma, with the bootstrap intervals."""
    import matplotlib.pyplot as plt

    if ax is None:
        figure, ax = plt.subplots(figsize=(7, 4.5))
    else:
        figure = ax.figure
    frame = result.indices
    positions = np.arange(len(frame))
    if result.method == "sobol":
        bars = (("S1", "first order S1"), ("ST", "total ST"))
    else:
        bars = (("mu_star", "mean absolute effect \u03bc*"), ("sigma", "spread \u03c3"))
    width = 0.38
    for offset, (column, label) in zip((-width / 2, width / 2), bars):
        values = frame[column].to_numpy()
        if f"{column}_low" in frame:  # an estimate outside its interval (small n) gets no bar on that side
            errors = np.maximum(0, np.vstack([values - frame[f"{column}_low"], frame[f"{column}_high"] - values]))
        else:
            errors = None
        ax.bar(positions + offset, values, width, yerr=errors, capsize=4, label=label)
    if frame[bars[0][0]].isna().all():
        ax.text(0.5, 0.5, "the output does not vary: no index", transform=ax.transAxes, ha="center")
    ax.set_xticks(positions, [name.replace("_", " ") for name in frame.index])
    ax.axhline(0, color="black", linewidth=0.8)
    if result.method == "sobol":
        ax.set_ylabel("share of the output's variance")
        ax.set_title(f"Sobol indices of {result.output}, {result.level:.0%} bootstrap intervals")
    else:
        ax.set_ylabel("elementary effect (output per whole range)")
        ax.set_title(f"Morris effects on {result.output}, {result.level:.0%} interval of \u03bc*")
    ax.legend()
    figure.tight_layout()
    return figure
