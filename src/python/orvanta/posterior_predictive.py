"""The posterior predictive check of a calibration (:meth:`Calibration.predictive
<orvanta.Calibration.predictive>`): curves simulated at particles drawn from
the posterior, on an executor, set against the observed curve by
:func:`orvanta.stats.checks.predictive_check`; and what it found
(:class:`PredictiveCheck`).
"""

import dataclasses

import numpy as np

from . import _arguments, _plotting, _progress
from ._arguments import LAST_RUN
from .executors import CHUNKS_PER_WORKER, check_stop, mapper
from .runs import run_curves
from .stats import checks
from .stats._lazy import load

# The first word of the spawn key of a check's own master seed: apart from
# the search's runs and from the seeds abc_smc spawns.
PREDICTIVE_KEY = 0x70726564
# Runs a simulated curve is the mean of, at most: as an evaluation's.
MOST_REPETITIONS = 2**20


@dataclasses.dataclass(repr=False)
class PredictiveCheck(checks.PredictiveCheck):
    """What :meth:`Calibration.predictive` found; made by it, not by hand.

    Attributes
    ----------
    observed : numpy.ndarray
        The observed curve.
    level : float
        The band's share of the simulated curves at each step.
    low, median, high : numpy.ndarray
        At each step the band's ends and the simulated curves' median.
    inside : float
        The share of the observed curve's steps within the band.
    distance : float
        The observed curve's root mean square distance from the mean
        simulated curve.
    distances : numpy.ndarray
        Each simulated curve's distance from the mean of the others.
    p_value : float
        The share of simulated curves at least as far from the others as
        the observed one is from them all, the observed counted among them:
        small when the observation is unlike what the posterior makes.
    draws : pandas.DataFrame
        A row a draw: the calibrated parameters and ``first_run``:
        ``orvanta.run(seed=seed, run=first_run + r)`` for r below
        ``repetitions`` runs its curve again.
    seed : int
        The master seed of the draws' runs.
    repetitions : int
        Runs a simulated curve is the mean of.

    Examples
    --------
    >>> import orvanta
    >>> observed = orvanta.run(threshold=10, size=11, steps=10, random_cells=True)
    >>> result = orvanta.calibrate(observed, {"threshold": (0, 20)}, fixed=dict(size=11, random_cells=True),
    ...                            budget=60, population=10)
    >>> check = result.predictive(draws=20, seed=5)
    >>> check.seed, check.repetitions, list(check.draws.columns)
    (5, 1, ['threshold', 'first_run'])
    """
    draws: object = None
    seed: int = 0
    repetitions: int = 1

    def plot(self, ax=None):
        """The band simulated from the posterior, its median and the observed
        curve.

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
        ImportError
            Without matplotlib.

        Examples
        --------
        >>> import orvanta
        >>> observed = orvanta.run(threshold=10, size=11, steps=10, random_cells=True)
        >>> result = orvanta.calibrate(observed, {"threshold": (0, 20)}, fixed=dict(size=11, random_cells=True),
        ...                            budget=60, population=10)
        >>> result.predictive(draws=20).plot().axes[0].get_xlabel()
        'step'
        """
        from .stats.plots import plot_predictive_check

        _, ax = _plotting.figure_and_axes(ax, (7, 4.2))
        return plot_predictive_check(self, ax)

    def __repr__(self):
        return (f"posterior predictive check of {len(self.draws)} curves, each of {self.repetitions} runs: "
                f"{self.inside:.0%} of the observed steps inside the {self.level:.0%} band, distance "
                f"{self.distance:.4g}, p = {self.p_value:.3f}")


def _curves_of_chunk(task, items, stop=None):
    """The mean curve of each item's runs: one task on an executor. Items
    are (first run, point)."""
    curves = []
    for first, point in items:
        check_stop(stop)
        settings = dict(task["settings"], **dict(zip(task["names"], point)))
        numbers = range(first, first + task["repetitions"])
        curves.append(np.mean(run_curves(settings, task["seed"], numbers, stop, task["field"]), axis=0))
    return curves


def own_seed(seed, key):
    """A master seed of a check's own, from a calibration's seed: its runs
    share no noise with the search's."""
    return int(np.random.SeedSequence(seed, spawn_key=(key,)).generate_state(1, np.uint64)[0])


def posterior_predictive(result, draws, level, repetitions, seed, executor, chunks_per_worker=CHUNKS_PER_WORKER,
                         progress=None):
    """Calibration.predictive: every argument checked before any run."""
    pd = load("pandas")

    draws = _arguments.whole_number(draws, "draws", 2)
    level = _arguments.fraction(level)
    progress = _progress.shown(progress)
    settings = dict(result.settings)
    evaluation_repetitions = settings.pop("repetitions")
    repetitions = evaluation_repetitions if repetitions is None else _arguments.whole_number(
        repetitions, "repetitions", 1, MOST_REPETITIONS)
    if draws > (LAST_RUN + 1) // repetitions:
        raise ValueError(f"draws: {draws} curves of {repetitions} runs are more runs than run numbers")
    seed = own_seed(result.seed, PREDICTIVE_KEY) if seed is None else _arguments.seed(seed)
    if np.ndim(result.observed) != 1:
        raise ValueError("result: the observation is a map: a predictive check compares developed-count curves")
    if result.posterior.empty:
        raise ValueError(f"result: no posterior to draw from: the search stopped before its first generation was "
                         f"whole ({result.stop_reason})")
    particles = result.posterior[result.names].to_numpy(dtype=np.int64)
    weights = result.posterior["weight"].to_numpy(dtype=float)
    generator = np.random.default_rng(np.random.SeedSequence(seed, spawn_key=(PREDICTIVE_KEY,)))
    drawn = particles[generator.choice(len(particles), size=draws, p=weights / weights.sum())]
    firsts = np.arange(draws, dtype=np.int64) * repetitions
    task = dict(settings=settings, names=result.names, seed=seed, repetitions=repetitions, field=result.field)
    items = [(int(first), tuple(int(v) for v in point)) for first, point in zip(firsts, drawn)]
    with mapper(executor, chunks_per_worker) as map_chunks, \
            _progress.Progress("predictive", draws, "curves", progress) as told:
        curves = map_chunks(_curves_of_chunk, task, items, told)
    failed = [curve for curve in curves if isinstance(curve, BaseException)]
    if failed:
        raise RuntimeError(f"{len(failed)} of {draws} simulated curves failed; the first: "
                           f"{type(failed[0]).__name__}: {failed[0]}")
    found = checks.predictive_check(result.observed, np.array(curves), level)
    table = pd.DataFrame(drawn, columns=result.names)
    table["first_run"] = firsts
    return PredictiveCheck(**{field.name: getattr(found, field.name) for field in dataclasses.fields(found)},
                           draws=table, seed=seed, repetitions=repetitions)
