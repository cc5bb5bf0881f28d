"""Sensitivity analysis of the model: which of threshold, noise and
die-with-age matter for an outcome of a run (:func:`sensitivity`), what was
found (:class:`Sensitivity`) and a picture of it (:func:`plot_sensitivity`).

The statistics are Sobol indices (:mod:`orvanta.stats.sobol`: eight
independent scrambles, Student t intervals, the model's randomness a factor
of its own) or Morris elementary effects (:mod:`orvanta.stats.morris`); the
points are runs of :func:`~orvanta.run`, handed out to an executor as a
sweep's runs are (:mod:`orvanta.executors`).
"""

import warnings
from concurrent.futures import CancelledError

import numpy as np

from . import _arguments, _plotting, _progress
from ._arguments import PARAMETERS, WrongResult
from .executors import CHUNKS_PER_WORKER, check_stop, mapper
from .runs import run_curves
from .stats.abc_smc import Failed
from .stats._lazy import load
from .stats.morris import check_bootstrap, morris_indices, morris_sample
from .stats.sobol import RANDOMNESS, SobolWarning, sobol_convergence, sobol_design, sobol_indices

# Sobol's N: this many independent scrambles of N / REPLICATES rows each, at
# least two rows a scramble.
REPLICATES = 8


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
        For Sobol, a row a varied parameter and a last row ``randomness``:
        ``S1``, ``ST`` and their intervals (``S1_low``, ``S1_high``,
        ``ST_low``, ``ST_high``). A parameter's S1 is its own share of the
        output's variance, free of the model's noise; its ST adds its
        interactions, with the other parameters and with the noise. The
        randomness row is the noise's: its ST is the share of the variance
        the parameters together leave unexplained, E[Var(Y | x)] / Var(Y),
        its S1 the share the runs' random numbers alone explain. For Morris,
        a row a varied parameter: ``mu``, ``mu_star``, its bootstrap
        interval and ``sigma``.
    sample : pandas.DataFrame
        Every point: ``point``, for Sobol its ``block`` of the design, its
        parameters, its first run (``orvanta.run(seed=seed, run=first_run +
        r)`` runs its repetitions again) and its output.
    level : float
        The level of the intervals: for Sobol, Student t intervals from the
        spread between the design's eight independent scrambles. They hold
        their level from N = 128 on; at N = 16, 32 and 64 less (at 95 %, the
        worst index of functions of known indices 0.79, 0.87 and 0.91).
    output : str
        What the output is, in words.

    Examples
    --------
    >>> import warnings, orvanta
    >>> with warnings.catch_warnings():
    ...     warnings.simplefilter("ignore", orvanta.SobolWarning)  # so few points: wide intervals
    ...     result = orvanta.sensitivity({"threshold": (0, 40)}, n=16, fixed=dict(size=11, steps=10))
    >>> result.method, result.indices.index.tolist(), len(result.sample)
    ('sobol', ['threshold', 'randomness'], 64)
    """

    def __init__(self, method, indices, sample, level, output, design=None):
        self.method, self.indices, self.sample, self.level, self.output = method, indices, sample, level, output
        self._design = design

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
        ...     result = orvanta.sensitivity({"threshold": (0, 40)}, n=16, fixed=dict(size=11, steps=10))
        >>> result.plot().axes[0].get_title()
        'Sobol indices of the final developed count'
        """
        return plot_sensitivity(self, ax)

    def convergence(self, smallest=None):
        """The Sobol indices and their intervals at N, at each 8 x 2**k below
        it (128, 256, ...) and at ``smallest``, from the same runs: each
        from the first rows of every scramble, which are the design of that
        size. Any N the analysis takes gives this sequence; a power of two
        rows a scramble keeps the sequence's balance.

        Indices that still move by more than their intervals from one N to
        the next have not settled: a larger ``n`` is needed. Intervals that
        shrink as 1 / sqrt(N) say the estimates behave.

        Parameters
        ----------
        smallest : int, optional
            The smallest N, a multiple of 8 from 16 to the analysis's N,
            always the first row; by default 128 (or the analysis's N when
            smaller), the least N whose intervals hold their level: those
            of N = 16 to 64 hold less (see ``level``).

        Returns
        -------
        pandas.DataFrame
            A row a size and factor (index ``n`` and ``parameter``, the
            randomness last): ``S1``, ``S1_low``, ``S1_high``, ``ST``,
            ``ST_low``, ``ST_high``.

        Raises
        ------
        ValueError
            For an analysis that is not Sobol's (``method``), or a wrong
            ``smallest``.

        Examples
        --------
        >>> import warnings, orvanta
        >>> with warnings.catch_warnings():
        ...     warnings.simplefilter("ignore", orvanta.SobolWarning)
        ...     result = orvanta.sensitivity({"threshold": (0, 40)}, n=256, fixed=dict(size=5, steps=2))
        >>> result.convergence().index.get_level_values("n").unique().tolist()
        [128, 256]
        >>> with warnings.catch_warnings():
        ...     warnings.simplefilter("ignore", orvanta.SobolWarning)
        ...     result = orvanta.sensitivity({"threshold": (0, 40)}, n=200, fixed=dict(size=5, steps=2))
        ...     result.convergence(smallest=24).index.get_level_values("n").unique().tolist()
        [24, 32, 64, 128, 200]
        """
        pd = load("pandas")

        found = self._convergence(smallest)
        sizes, names = found["n"], found["parameter"]
        index = pd.MultiIndex.from_product([sizes, names], names=["n", "parameter"])
        return pd.DataFrame({key: found[key].reshape(-1) for key in ("S1", "S1_low", "S1_high", "ST", "ST_low",
                                                                      "ST_high")}, index=index)

    def plot_convergence(self, smallest=None):
        """A picture of :meth:`convergence`: each factor's first-order and
        total index against N, with its interval.

        Parameters
        ----------
        smallest : int, optional
            The smallest N, a multiple of 8 from 16 to the analysis's N,
            always the first point; by default 128, as :meth:`convergence`.

        Returns
        -------
        matplotlib.figure.Figure

        Raises
        ------
        ValueError
            For an analysis that is not Sobol's (``method``), or a wrong
            ``smallest``.
        ImportError
            Without matplotlib.

        Examples
        --------
        >>> import warnings, orvanta
        >>> with warnings.catch_warnings():
        ...     warnings.simplefilter("ignore", orvanta.SobolWarning)
        ...     result = orvanta.sensitivity({"threshold": (0, 40)}, n=32, fixed=dict(size=11, steps=10))
        >>> [ax.get_xlabel() for ax in result.plot_convergence().axes]
        ['N (rows a block)', 'N (rows a block)']
        """
        from .stats.plots import plot_sobol_convergence

        found = self._convergence(smallest)
        plt = _plotting.pyplot()
        figure = plot_sobol_convergence(found, plt.figure(figsize=(10, 4.2)))
        figure.suptitle(f"Sobol indices of {self.output} as N grows, {self.level:.0%} t intervals over "
                        f"{REPLICATES} scrambles", fontsize="medium")
        figure.tight_layout()
        return figure

    def _convergence(self, smallest):
        if self.method != "sobol":
            raise ValueError(f"method: the analysis is {self.method!r}; convergence is of Sobol indices")
        if smallest is not None:
            smallest = _arguments.whole_number(smallest, "smallest", 2 * REPLICATES, self._design.n)
            if smallest % REPLICATES:
                raise ValueError(f"smallest: {smallest} is not a multiple of {REPLICATES}")
        outputs = self.sample["output"].to_numpy(dtype=float)
        names = [name for name in self.indices.index if name != RANDOMNESS]
        return sobol_convergence(outputs, self._design, names, level=self.level, smallest=smallest)

    def __repr__(self):
        return f"{self.method} sensitivity of {self.output} over {len(self.sample)} points\n{self.indices}"


def sensitivity(bounds, output="final", method="sobol", n=256, repetitions=1, seed=1, executor=None, fixed=None,
                levels=4, bootstrap=1000, level=0.95, chunks_per_worker=CHUNKS_PER_WORKER, progress=None):
    """How much each of threshold, noise and die_with_age matters for an
    output of a run's developed-count curve.

    Sobol: the model's randomness is a factor of its own. A row of the
    design's matrix A and the same row of every A_B share their runs'
    random numbers, and B's rows have numbers of their own; A is run once
    more on B's numbers. So a parameter's first-order index is its own main
    effect, free of the noise; its total index holds its interactions with
    the other parameters and with the noise; and the ``randomness`` row
    gives the noise's share as such (its ST: the share of the output's
    variance the parameters together leave unexplained). The design is made
    of eight independent scrambles of a Sobol sequence, and the intervals
    are Student t intervals from the spread between them (7 degrees of
    freedom), which respects what the scrambled sequence gains over random
    points; a :class:`SobolWarning` says when an index's standard error is
    above 0.05 (an interval about 0.2 wide): too few points to rank the
    parameters. :meth:`Sensitivity.convergence` gives the indices at
    smaller N from the same runs.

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
        "sobol": first-order and total indices of each parameter and of the
        randomness from N(d + 3) points of a Saltelli design, N = ``n``.
        "morris": ``n`` trajectories on ``levels`` levels, mu, mu*, sigma
        and a bootstrap interval of mu* (the points of a trajectory share
        their runs' random numbers).
    n : int
        Sobol's N: a multiple of 8 of at least 16 (8 scrambles of N / 8
        rows; best N / 8 a power of two). Morris's trajectories: at least 2.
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
        Bootstrap resamples of Morris's interval of mu*: for Morris at least
        100, and enough that 10 fall beyond each end of the interval,
        20 / (1 - level) (400 at the default level 0.95, 2000 at 0.99).
    level : float
        The intervals' level, between 0 and 1.
    chunks_per_worker : int
        Chunks of points for each of the executor's workers, at least 1.
    progress : None, True or False
        Lines on stderr as the points' outputs come (points done, time gone
        and left): None shows them only for an analysis that lasts more than
        10 s, True also the closing line of a short one, False none.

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
    ...     result = orvanta.sensitivity({"threshold": (0, 40), "noise": (0, 60)}, "final", n=16,
    ...                                  fixed=dict(size=11, steps=10, random_cells=True))
    >>> result.indices.index.tolist(), "S1" in result.indices and "ST" in result.indices
    (['threshold', 'noise', 'randomness'], True)
    >>> orvanta.sensitivity({"threshold": (0, 40)}, n=100)
    Traceback (most recent call last):
    ...
    ValueError: n: 100 is not a multiple of 8 of at least 16 (Sobol's N: 8 scrambles of N / 8 rows)
    >>> orvanta.sensitivity({"die_with_age": (-5, 5)}, fixed=dict(steps=10))
    Traceback (most recent call last):
    ...
    ValueError: bounds: die_with_age: (-5, 5) holds 0 (...): the low bound must be at least 1, ...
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
    if method == "sobol" and (n % REPLICATES or n < 2 * REPLICATES):
        raise ValueError(f"n: {n} is not a multiple of {REPLICATES} of at least {2 * REPLICATES} (Sobol's N: "
                         f"{REPLICATES} scrambles of N / {REPLICATES} rows)")
    levels = _arguments.whole_number(levels, "levels", 2)
    bootstrap = _arguments.whole_number(bootstrap, "bootstrap", 1)
    level = _arguments.fraction(level)
    progress = _progress.shown(progress)
    if method == "morris":  # Sobol's intervals need no resamples
        check_bootstrap(bootstrap, level)
    settings = dict(settings, repetitions=repetitions)
    for name in names:
        settings.pop(name)

    # A point's runs are runs stream x repetitions + r. Sobol: the design's
    # streams, B's apart from A's; Morris: a trajectory's points share theirs
    # (common random numbers).
    design = None
    if method == "sobol":
        design = sobol_design(len(names), n, seed, replicates=REPLICATES)
        unit = design.points
        points = np.minimum(low + np.floor(unit * (high - low + 1)), high).astype(np.int64)
        streams = design.streams
    else:
        unit = morris_sample(len(names), n, levels, seed)
        points = (low + np.rint(unit * (high - low))).astype(np.int64)
        streams = np.repeat(np.arange(n), len(names) + 1)
    task = dict(settings=settings, names=names, output=output, seed=int(seed))
    items = [(int(stream), tuple(int(v) for v in point)) for stream, point in zip(streams, points)]
    with mapper(executor, chunks_per_worker) as map_chunks, \
            _progress.Progress("sensitivity", len(items), "points", progress) as told:
        outputs = map_chunks(_output_of_chunk, task, items, told)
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
            indices = sobol_indices(outputs, design, names, level=level)
        for warning in caught:  # told where the caller asked, not here
            warnings.warn(warning.message, warning.category, stacklevel=2)
    else:
        indices = morris_indices((points - low) / (high - low), outputs, names, bootstrap=bootstrap, level=level,
                                 seed=seed)
    sample = pd.DataFrame(points, columns=names)
    if method == "sobol":
        blocks = ["A", "B"] + [f"A, {name} from B" for name in names] + ["A on B's random numbers"]
        sample.insert(0, "block", np.repeat(blocks, n))
    sample.insert(0, "point", np.arange(len(points)))
    sample["first_run"] = streams * repetitions
    sample["output"] = outputs
    label = DESCRIPTIONS[output] if isinstance(output, str) else getattr(output, "__name__", "the output")
    return Sensitivity(method, pd.DataFrame(indices).set_index("parameter"), sample, level, label, design)


def plot_sensitivity(result, ax=None):
    """A bar chart of a sensitivity analysis: first-order and total Sobol
    indices of each parameter and of the randomness, or Morris mu* and
    sigma, with their intervals.

    For Sobol, the whiskers are the Student t intervals from the spread
    between the design's eight independent scrambles, and the randomness's
    bars (hatched) are the noise's share: its total index the share of the
    variance the parameters leave unexplained.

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
    figure, ax = _plotting.figure_and_axes(ax, (7.5, 4.8))
    frame = result.indices
    positions = np.arange(len(frame))
    sobol = result.method == "sobol"
    if sobol:
        bars = (("S1", "first order S1: its own share"), ("ST", "total ST: with its interactions"))
    else:
        bars = (("mu_star", "mean absolute effect \u03bc*"), ("sigma", "spread \u03c3"))
    noise = np.array([name == RANDOMNESS for name in frame.index]) if sobol else np.zeros(len(frame), dtype=bool)
    width = 0.38
    for offset, (column, label), colour in zip((-width / 2, width / 2), bars, ("tab:blue", "tab:orange")):
        values = frame[column].to_numpy()
        if f"{column}_low" in frame:  # an estimate outside its interval (small n) gets no whisker on that side
            errors = np.maximum(0, np.vstack([values - frame[f"{column}_low"], frame[f"{column}_high"] - values]))
        else:
            errors = None
        bars_drawn = ax.bar(positions + offset, values, width, yerr=errors, capsize=4, label=label, color=colour)
        for bar, hatched in zip(bars_drawn, noise):
            if hatched:  # the noise's share, not a parameter's
                bar.set_hatch("//")
                bar.set_alpha(0.55)
    if frame[bars[0][0]].isna().all():
        ax.text(0.5, 0.5, "the output does not vary: no index", transform=ax.transAxes, ha="center")
    labels = [("randomness\n(the noise's share)" if hatched else name.replace("_", " "))
              for name, hatched in zip(frame.index, noise)]
    ax.set_xticks(positions, labels)
    ax.axhline(0, color="black", linewidth=0.8)
    if sobol:
        ax.set_ylabel("share of the output's variance")
        ax.set_title(f"Sobol indices of {result.output}")
        ax.text(0.0, -0.2, f"whiskers: {result.level:.0%} Student t intervals from the spread between 8 independent "
                           f"scrambles; {len(result.sample)} points", transform=ax.transAxes, fontsize="small",
                va="top")
    else:
        ax.set_ylabel("elementary effect (output per whole range)")
        ax.set_title(f"Morris effects on {result.output}, {result.level:.0%} interval of \u03bc*")
    ax.legend(fontsize="small")
    figure.tight_layout()
    return figure
