"""Sensitivity analysis of the model: which of threshold, noise and
die-with-age matter for an outcome of a run (:func:`sensitivity`), what was
found (:class:`Sensitivity`) and a picture of it (:func:`plot_sensitivity`).

The statistics are Sobol indices (:mod:`orvanta.stats.sobol`) or Morris
elementary effects (:mod:`orvanta.stats.morris`); the points are runs of
:func:`~orvanta.run`, handed out to an executor as a sweep's runs are
(:mod:`orvanta.executors`).
"""

import warnings
from concurrent.futures import CancelledError

import numpy as np

from . import _arguments, _plotting
from ._arguments import PARAMETERS, WrongResult
from .executors import CHUNKS_PER_WORKER, check_stop, mapper
from .runs import run_curves
from .stats.abc_smc import Failed
from .stats._lazy import load
from .stats.morris import morris_indices, morris_sample
from .stats.sobol import SobolWarning, saltelli_sample, sobol_indices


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


def _output_of_chunk(task, items, stop=None):
    """The output of some points, each the mean over its repetitions: one task
    on an executor. Items are (stream, point): the runs of a point are runs
    stream x repetitions + r of the master seed. ``stop``, once set, fails
    the task (CancelledError: the analysis was given up)."""
    settings = dict(task["settings"])
    repetitions = settings.pop("repetitions")
    output = task["output"]
    values = []
    for stream, point in items:
        check_stop(stop)
        point_settings = dict(settings, **dict(zip(task["names"], point)))
        outcomes = []
        try:
            numbers = range(stream * repetitions, (stream + 1) * repetitions)
            for curve in run_curves(point_settings, task["seed"], numbers, stop):
                outcomes.append(OUTPUTS[output](curve, point_settings) if isinstance(output, str)
                                else _arguments.result_number(output(curve), "output"))
        except (WrongResult, CancelledError):  # the output's fault, or the analysis given up: not the point's
            raise
        except Exception as error:  # this point's alone: the count of failures stays true
            values.append(Failed(f"{type(error).__name__}: {error} (at {point_settings})"))
            continue
        values.append(float(np.mean(outcomes)))
    return values


class Sensitivity:
    """What :func:`sensitivity` found; made by it, not by hand.

    Attributes
    ----------
    method : str
        "sobol" or "morris".
    indices : pandas.DataFrame
        A row a varied parameter: for Sobol ``S1``, ``ST`` and their
        bootstrap intervals (``S1_low``, ``S1_high``, ``ST_low``,
        ``ST_high``); for Morris ``mu``, ``mu_star``, its interval and
        ``sigma``.
    sample : pandas.DataFrame
        Every point: its parameters, its first run (``orvanta.run(seed=seed,
        run=first_run + r)`` runs its repetitions again) and its output.
    level : float
        The level of the bootstrap intervals.
    output : str
        What the output is, in words.

    Examples
    --------
    >>> import warnings, orvanta
    >>> with warnings.catch_warnings():
    ...     warnings.simplefilter("ignore", orvanta.SobolWarning)  # so few points: wide intervals
    ...     result = orvanta.sensitivity({"threshold": (0, 40)}, n=4, fixed=dict(size=11, steps=10))
    >>> result.method, result.indices.index.tolist(), len(result.sample)
    ('sobol', ['threshold'], 12)
    """

    def __init__(self, method, indices, sample, level, output):
        self.method, self.indices, self.sample, self.level, self.output = method, indices, sample, level, output

    def plot(self, ax=None):
        """A bar chart of the indices with their intervals: :func:`plot_sensitivity`.

        Parameters
        ----------
        ax : matplotlib.axes.Axes, optional
            Where to draw; by default a new figure's.

        Returns
        -------
        matplotlib.figure.Figure

        Raises
        ------
        ValueError
            For an ``ax`` that is not a matplotlib Axes.

        Examples
        --------
        >>> import warnings, orvanta
        >>> with warnings.catch_warnings():
        ...     warnings.simplefilter("ignore", orvanta.SobolWarning)
        ...     result = orvanta.sensitivity({"threshold": (0, 40)}, n=4, fixed=dict(size=11, steps=10))
        >>> result.plot().axes[0].get_title()
        'Sobol indices of the final developed count, 95% bootstrap intervals'
        """
        return plot_sensitivity(self, ax)

    def __repr__(self):
        return f"{self.method} sensitivity of {self.output} over {len(self.sample)} points\n{self.indices}"


def sensitivity(bounds, output="final", method="sobol", n=256, repetitions=1, seed=1, executor=None, fixed=None,
                levels=4, bootstrap=1000, level=0.95, chunks_per_worker=CHUNKS_PER_WORKER):
    """How much each of threshold, noise and die_with_age matters for an
    output of a run's developed-count curve.

    The points an index compares share their runs' generators (common random
    numbers): a difference in output is the parameters', and the model's
    noise is the share of the variance no parameter explains.

    Parameters
    ----------
    bounds : dict
        The varied parameters' (low, high) integer ranges, low below high,
        e.g. ``{"threshold": (0, 40), "noise": (0, 60)}``; any of threshold,
        noise and die_with_age. Every value of a range must be one the model
        can run (a die-with-age range holding 0 is refused).
    output : str or callable
        "final" (the count at the last step), "peak", "mean", "half_time"
        (the first step with half the field developed, one past the last
        step if never), or a callable of the curve (a NumPy array, steps 1,
        2, ...) giving a number. A point's output is the mean over its
        ``repetitions`` runs.
    method : {'sobol', 'morris'}
        "sobol": first-order and total indices from N(d + 2) points of a
        Saltelli design with N = ``n`` (best a power of two), bootstrap
        intervals, and a :class:`SobolWarning` when an interval is wide or
        an index negative beyond it. "morris": ``n`` trajectories on
        ``levels`` levels, mu, mu*, sigma and a bootstrap interval of mu*.
    n : int
        Sobol's N, or Morris's trajectories; at least 2.
    repetitions : int or str
        Runs a point, as :func:`sweep` takes it.
    seed : int or str
        The master seed of every run and of the design, 0 to 2**64 - 1.
    executor : None, concurrent.futures.Executor or dask.distributed.Client
        Where the points run, as for :func:`sweep`; the result is the same on
        each.
    fixed : dict, optional
        The other settings of every run, each as :func:`run` takes it:
        aging, random_cells, size, steps, and threshold, noise or
        die_with_age when not varied.
    levels : int
        Morris's levels, at least 2.
    bootstrap : int
        Bootstrap resamples of the intervals, at least 1.
    level : float
        The intervals' level, between 0 and 1.
    chunks_per_worker : int
        Chunks of points for each of the executor's workers, at least 1.

    Returns
    -------
    Sensitivity
        The indices, every point with its output, and ``plot()``.

    Raises
    ------
    ValueError
        For a wrong argument, naming it, before any run; for a callable
        output that gives what is not a number, as soon as it does.
    RuntimeError
        When the output of some points failed, with how many and the first
        error.
    KeyboardInterrupt
        On Ctrl-C, within about 0.1 s: the points under way in this process
        stop at their next step, those not started never start.

    Examples
    --------
    >>> import warnings, orvanta
    >>> with warnings.catch_warnings():
    ...     warnings.simplefilter("ignore", orvanta.SobolWarning)
    ...     result = orvanta.sensitivity({"threshold": (0, 40), "noise": (0, 60)}, "final", n=4,
    ...                                  fixed=dict(size=11, steps=10, random_cells=True))
    >>> result.indices.index.tolist(), "S1" in result.indices and "ST" in result.indices
    (['threshold', 'noise'], True)
    >>> orvanta.sensitivity({"die_with_age": (-5, 5)}, fixed=dict(steps=10))
    Traceback (most recent call last):
    ...
    ValueError: bounds: die_with_age: Floating point division by zero
    """
    pd = load("pandas")

    method = _arguments.one_of(method, "method", ("sobol", "morris"))
    if not callable(output) and (not isinstance(output, str) or output not in OUTPUTS):
        raise ValueError(f"output: {output!r} is not a callable or one of {', '.join(OUTPUTS)}")
    seed = _arguments.seed(seed)
    bounds_names = _arguments.mapping(bounds, "bounds", PARAMETERS, "parameters")
    fixed = _arguments.mapping(fixed, "fixed", _arguments.SETTINGS, "settings")
    for name in PARAMETERS:
        if name in bounds_names and name in fixed:
            raise ValueError(f"fixed: {name}: both varied and fixed (it has bounds)")
    settings, design = _arguments.run_settings(fixed, takes=_arguments.SETTINGS)
    design.set("seed", str(seed))
    _arguments.set_count(design, "repetitions", repetitions)
    repetitions = design.repetitions
    ranges = _arguments.ranges(bounds, "bounds", design)
    for name, (low, high) in ranges.items():
        if low == high:
            raise ValueError(f"bounds: {name}: ({low}, {high}) is not low < high: a bound is a range")
    names = list(ranges)
    low = np.array([ranges[name][0] for name in names])
    high = np.array([ranges[name][1] for name in names])
    n = _arguments.whole_number(n, "n", 2)
    levels = _arguments.whole_number(levels, "levels", 2)
    bootstrap = _arguments.whole_number(bootstrap, "bootstrap", 1)
    level = _arguments.fraction(level)
    settings = dict(settings, repetitions=repetitions)
    for name in names:
        settings.pop(name)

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
    for value in outputs:
        if isinstance(value, WrongResult):  # the output's fault, not the runs'
            raise ValueError(str(value))
    failed = [value for value in outputs if isinstance(value, BaseException)]
    if failed:
        raise RuntimeError(f"{len(failed)} of {len(outputs)} points failed; the first: {failed[0]}")
    outputs = np.asarray(outputs, dtype=float)
    if not np.all(np.isfinite(outputs)):
        raise ValueError(f"output: not a finite number at every point ({np.count_nonzero(~np.isfinite(outputs))} "
                         f"of {len(outputs)} are not)")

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
    """A bar chart of a sensitivity analysis: first-order and total Sobol
    indices, or Morris mu* and sigma, with their bootstrap intervals.

    Parameters
    ----------
    result : Sensitivity
        What :func:`sensitivity` returned.
    ax : matplotlib.axes.Axes, optional
        Where to draw; by default a new figure's.

    Returns
    -------
    matplotlib.figure.Figure

    Raises
    ------
    ValueError
        For a result that is not a Sensitivity, or an ``ax`` that is not a
        matplotlib Axes.
    ImportError
        Without matplotlib.

    Examples
    --------
    >>> import warnings, orvanta
    >>> with warnings.catch_warnings():
    ...     warnings.simplefilter("ignore", orvanta.SobolWarning)
    ...     result = orvanta.sensitivity({"threshold": (0, 40)}, method="morris", n=4, fixed=dict(size=11, steps=10))
    >>> [text.get_text() for text in orvanta.plot_sensitivity(result).axes[0].get_legend().get_texts()]
    ['mean absolute effect μ*', 'spread σ']
    """
    if not isinstance(result, Sensitivity):
        raise ValueError(f"result: a {type(result).__name__} is not a Sensitivity (what sensitivity() returns)")
    figure, ax = _plotting.figure_and_axes(ax, (7, 4.5))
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
