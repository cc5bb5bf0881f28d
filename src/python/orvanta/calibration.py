"""Calibration of the model: which threshold, noise and die-with-age
reproduce an observed developed-count curve or map (:func:`calibrate`), what
was found (:class:`Calibration`) and a picture of it (:func:`plot_posterior`).
On the window's torus or on a real place's field
(:mod:`orvanta.field_calibration`).

The search is ABC-SMC (:mod:`orvanta.stats.abc_smc`); its evaluations are
runs of :func:`~orvanta.run` and :class:`~orvanta.Model`, handed out to an
executor as a sweep's runs are (:mod:`orvanta.executors`). An evaluation of
a curve stops its runs as soon as the steps made show that its distance
must exceed the tolerance (:func:`~orvanta.stats.distances.curve_exceeds`):
it is rejected as the whole curve would be, so the search is the same bit
for bit. Its credible sets are :mod:`orvanta.stats.credible`'s.
"""

import math
from concurrent.futures import CancelledError

import numpy as np

from . import _arguments, _folder_record, _plotting, _progress, field_calibration, fields
from ._arguments import PARAMETERS, WrongResult
from .executors import CHUNKS_PER_WORKER, check_stop, mapper
from .posterior_predictive import posterior_predictive
from .runs import Model, run_curves, stepped_runs
from .stats import credible, distances
from .stats._lazy import load
from .stats.abc_smc import Failed, LowerBound, abc_smc, load_generation

CURVE_DISTANCES = {"rmse": distances.curve_distance}
MAP_DISTANCES = ("lee_sallee", "figure_of_merit", "quantity_disagreement", "allocation_disagreement")
# A calibration numbers an evaluation's runs by its generation, proposal and
# repetition (run_number): this many repetitions keep them within 63 bits.
MOST_REPETITIONS = 2**20
# An evaluation's runs are stepped together, and stop early, when together
# they hold no more cells than one run of the largest field: the memory of
# one run, as ever. More are made whole, one after another.
GROUP_CELLS = 4096**2
# Steps between two looks at a group's curve: about a twentieth of the
# curve, and never so few that a look (some microseconds of Python) costs
# much beside the steps it follows (about 2**17 cell-steps, a few ms).
LOOKS = 20
CELL_STEPS_A_LOOK = 2**17


def _settings(priors, fixed, observed, seed, field=None):
    """The calibrated parameters with their priors' ends, and the settings of
    every run: the design's defaults, the fixed ones, and the priors whose
    low equals their high (a fixed setting). Checked by the design, each
    prior's every value too, before any run."""
    priors = _arguments.mapping(priors, "priors", PARAMETERS, "parameters")
    fixed = _arguments.mapping(fixed, "fixed", _arguments.SETTINGS + ("repetitions",), "settings")
    if field is not None and "size" in fixed:
        raise ValueError(f"fixed: size: {fixed['size']!r} given with a map of the field (initial=), whose columns "
                         f"and rows make the field: leave it out")
    for name in PARAMETERS:
        if name in priors and name in fixed:
            raise ValueError(f"fixed: {name}: both calibrated and fixed (it has a prior)")
    if observed.ndim not in (1, 2):
        raise ValueError(f"observed: an array of {observed.ndim} dimensions is not a curve (one developed count "
                         f"a step) or a map (a 2-D state array)")
    if observed.size == 0:
        raise ValueError("observed: no steps" if observed.ndim == 1 else "observed: an empty map")
    curve = observed.ndim == 1
    if curve and fixed.get("steps") is None:
        fixed["steps"] = len(observed)  # a curve's runs make its steps
    settings, design = _arguments.run_settings(fixed)
    design.set("seed", str(seed))
    ranges = _arguments.ranges(priors, "priors", design)
    names = [name for name, (low, high) in ranges.items() if low < high]
    for name, (low, high) in ranges.items():
        if low == high:
            settings[name] = low
    if not names:
        raise ValueError("priors: every prior is a single value; there is nothing to calibrate")
    with _arguments.inside("fixed"):
        _arguments.whole_number(settings["repetitions"], "repetitions", 1, MOST_REPETITIONS)
    if curve:
        if settings["steps"] != len(observed):
            raise ValueError(f"fixed: steps: {settings['steps']}, but the observed curve has {len(observed)} steps")
        cells = settings["size"] ** 2 if field is None else field.study_cells()
        if observed.min() < 0 or observed.max() > cells:
            raise ValueError(f"observed: a curve counts 0 to {cells} developed cells")
    else:
        if settings["steps"] is None:
            raise ValueError("fixed: steps: needed for a map: the step of the observed map")
        if field is None and observed.shape != (settings["size"], settings["size"]):
            raise ValueError(f"observed: the map is {observed.shape}, the field {settings['size']} x "
                             f"{settings['size']}")
        if not np.isin(observed, (0, 1)).all():
            raise ValueError("observed: a map holds the model's states, 0 and 1")
    low = np.array([ranges[name][0] for name in names])
    high = np.array([ranges[name][1] for name in names])
    return names, low, high, settings


def _distance_of(distance, observed):
    if callable(distance):
        return distance
    kind = "curve" if observed.ndim == 1 else "map"
    if distance is None:
        return "rmse" if kind == "curve" else "lee_sallee"
    known = CURVE_DISTANCES if kind == "curve" else MAP_DISTANCES
    if not isinstance(distance, str) or distance not in known:
        raise ValueError(f"distance: {distance!r} is not one for a {kind}: {', '.join(map(repr, known))} or a "
                         f"callable")
    return distance


def run_number(generation, proposal, repetitions, repetition):
    """The run number (of the master seed) of one repetition of one
    evaluation: unique to the generation, the proposal and the repetition."""
    return ((generation << 32) + proposal) * repetitions + repetition


def _map_distance(name, simulated, observed, initial):
    if name == "lee_sallee":
        return 1.0 - distances.lee_sallee(simulated, observed)
    if name == "figure_of_merit":
        return 1.0 - distances.figure_of_merit(simulated, observed, initial)
    if name == "quantity_disagreement":
        return distances.quantity_disagreement(simulated != 0, observed != 0)
    return distances.allocation_disagreement(simulated != 0, observed != 0)


def _evaluate_chunk(task, items, stop=None):
    """The distances of some evaluations, each item a point and its
    :class:`~orvanta.stats.abc_smc.Ticket`: one task on an executor. Each
    evaluation's error is caught and given back as its message; a distance
    that gives what is not a number fails the task (WrongResult), and so
    does ``stop`` once set (CancelledError: the search was given up)."""
    results = []
    for point, ticket in items:
        check_stop(stop)
        try:
            results.append((_evaluate(task, point, ticket, stop), None))
        except (WrongResult, CancelledError):
            raise
        except Exception as error:
            results.append((math.nan, f"{type(error).__name__}: {error}"))
    return results


def _evaluate(task, point, ticket, stop=None):
    settings = dict(task["settings"], **dict(zip(task["names"], point)))
    repetitions = settings.pop("repetitions")
    observed, distance = task["observed"], task["distance"]
    generation, proposal = ticket
    numbers = [run_number(generation, proposal, repetitions, r) for r in range(repetitions)]
    if observed.ndim == 1:
        field = task.get("field")
        cells = settings["size"] ** 2 if field is None else field.shape[0] * field.shape[1]
        if distance == "rmse" and repetitions * cells <= GROUP_CELLS:
            return _curve_distance_or_bound(settings, task["seed"], numbers, observed, ticket.tolerance, stop, field)
        simulated = np.mean(run_curves(settings, task["seed"], numbers, stop, task.get("field")), axis=0)
        if isinstance(distance, str):
            return CURVE_DISTANCES[distance](simulated, observed)
        return _arguments.result_number(distance(simulated, observed), "distance")
    if task.get("field") is not None:
        return field_calibration.evaluate(task, settings, numbers, _map_distance, stop)
    steps = settings.pop("steps")
    values = []
    for n in numbers:
        model = Model(**settings, seed=task["seed"], run=n)
        model.tick()
        initial = np.array(model.state)  # the setup's seeds, developed in the first step
        for _ in range(steps - 1):
            check_stop(stop)
            model.tick()
        if isinstance(distance, str):
            values.append(_map_distance(distance, model.state, observed, initial))
        else:
            values.append(_arguments.result_number(distance(model.state, observed), "distance"))
    return float(np.mean(values))


def _curve_distance_or_bound(settings, seed, numbers, observed, tolerance, stop=None, field=None):
    """The root mean square distance of the runs' mean curve from the
    observed one, as ``distances.curve_distance(np.mean(run_curves(...),
    axis=0), observed)`` gives it; or, as soon as the steps made show that
    it must exceed ``tolerance``, a LowerBound of it, the runs stopped
    there. The runs (on ``field`` if given) are stepped together a segment
    at a time."""
    group = stepped_runs(settings, seed, numbers, field)
    cells = settings["size"] ** 2 if field is None else field.shape[0] * field.shape[1]
    steps = len(observed)
    counts = np.empty((len(numbers), steps), dtype=np.int32)
    segment = steps if math.isinf(tolerance) else max(
        math.ceil(steps / LOOKS), math.ceil(CELL_STEPS_A_LOOK / (len(numbers) * cells)))
    # Without aging no cell falls back: each run's count, and their mean,
    # never falls.
    rising = not settings["aging"]
    made = 0
    while made < steps:
        new = group.advance(segment, stop)
        counts[:, made:made + new.shape[1]] = new
        made += new.shape[1]
        if made < steps:
            partial = counts[:, :made].mean(axis=0)  # as the whole curve's mean, step by step
            if distances.curve_exceeds(tolerance, partial, observed, rising):
                return LowerBound(distances.curve_distance_bound(partial, observed, rising))
    return distances.curve_distance(counts.mean(axis=0), observed)


class Region:
    """A calibration's joint credible region: which points lie inside.
    Made by :meth:`Calibration.region`, not by hand.

    The points whose kernel density (reflected at the priors' bounds) reaches
    a floor read from each particle's density without its own kernel, so
    that the region holds ``level`` of the posterior, at the bounds too; no
    point beyond a bound is inside. Each mode of the posterior has a kernel
    of its own width, so the region of a posterior of two modes is two
    regions, not the gap between them (:mod:`orvanta.stats.credible`). Called
    with a point (a dict of every parameter in ``names``, or its values in
    their order) it answers a bool; with an array of points (n, d), an array
    of them. It pickles, in every protocol.

    Attributes
    ----------
    names : list of str
        The parameters the region is over, in the order of a point's values.
    level : float
        The share of the posterior the region holds.
    low, high : numpy.ndarray
        The priors' bounds of those parameters: nothing outside is inside.
    floor : float
        The density a point needs to be inside (NaN without a posterior:
        then nothing is).

    Examples
    --------
    >>> import orvanta
    >>> observed = orvanta.run(threshold=10, size=11, steps=10, random_cells=True)
    >>> result = orvanta.calibrate(observed, {"threshold": (0, 20)}, fixed=dict(size=11, random_cells=True),
    ...                            budget=60, population=10)
    >>> region = result.region(0.9)
    >>> region.names, region([[0], [21]]).dtype, region([21])
    (['threshold'], dtype('bool'), False)
    """

    def __init__(self, names, level, low, high, particles, weights):
        self.names, self.level = list(names), float(level)
        self.low, self.high = np.asarray(low), np.asarray(high)
        self._credible = (credible.credible_region(particles, weights, level, self.low, self.high) if len(particles)
                          else None)
        self.floor = self._credible.floor if self._credible is not None else math.nan

    def __call__(self, points):
        return self._inside(points, "points")

    def _inside(self, points, argument):
        single = isinstance(points, dict) or np.ndim(points) == 1
        if isinstance(points, dict):
            if set(points) != set(self.names):
                raise ValueError(f"{argument}: the point names {', '.join(sorted(map(str, points)))}, the region "
                                 f"{', '.join(self.names)}")
            points = [points[name] for name in self.names]
        try:
            points = np.atleast_2d(np.asarray(points, dtype=float))
        except (TypeError, ValueError):
            raise ValueError(f"{argument}: {points!r} is not numbers") from None
        if points.ndim != 2 or points.shape[1] != len(self.names):
            raise ValueError(f"{argument}: a point has {len(self.names)} values ({', '.join(self.names)}), not "
                             f"{points.shape[1:]}")
        if self._credible is None:
            found = np.zeros(len(points), dtype=bool)
        else:
            found = self._credible(points)
        return bool(found[0]) if single else found

    def __repr__(self):
        return f"the {self.level:.0%} credible region of {', '.join(self.names)}"


class Calibration:
    """What :func:`calibrate` found; made by it, not by hand.

    Attributes
    ----------
    names : list of str
        The calibrated parameters, in the order threshold, noise,
        die_with_age.
    priors : dict
        Each calibrated parameter's prior, (low, high).
    settings : dict
        The settings of every run besides the calibrated parameters (and the
        repetitions of an evaluation).
    seed : int
        The master seed of every run.
    observed : numpy.ndarray
        The observation, as given (a map's: its developed cells).
    field : orvanta.fields.Field or None
        The real place's field every run took place on, or None for the
        torus.
    posterior : pandas.DataFrame
        The last finished generation's particles: the calibrated parameters,
        ``weight``, ``distance``, ``generation``.
    effective_sample_size : float
        Kish's effective sample size of the posterior's weights, (sum w)^2 /
        sum w^2: how many equally weighted particles they are worth (NaN
        without a posterior).
    evaluations : pandas.DataFrame
        Every evaluated point, in the order proposed (those of a generation
        the stop broke off too): ``generation``, ``proposal``, ``run`` (its
        first run: ``orvanta.run(seed=seed, run=n)`` runs it again), the
        parameters, ``distance``, ``bounded``, ``accepted``, ``error``. A
        ``bounded`` distance is a lower bound: its runs were stopped as soon
        as their curve had to end beyond the tolerance, and it was rejected
        as its whole distance would have been.
    generations : pandas.DataFrame
        Per generation its tolerance, evaluations, accepted, acceptance rate,
        failed evaluations, runs, effective sample size (NaN for a
        generation the stop broke off), and whether it finished.
    credible_intervals : pandas.DataFrame
        Per parameter the weighted mean and the 90 % interval
        (:meth:`credible_interval`).
    failures : pandas.DataFrame
        The evaluations that failed, with their errors.
    runs : int
        Runs made in all, each counted whole: a run stopped early too.
    stop_reason : str
        Why the search stopped.

    Examples
    --------
    >>> import orvanta
    >>> observed = orvanta.run(threshold=10, size=11, steps=10, random_cells=True)
    >>> result = orvanta.calibrate(observed, {"threshold": (0, 20)}, fixed=dict(size=11, random_cells=True),
    ...                            budget=60, population=10)
    >>> result.names, result.priors, result.runs
    (['threshold'], {'threshold': (0, 20)}, 60)
    >>> list(result.credible_intervals.columns), 1 <= result.effective_sample_size <= 10
    (['mean', 'low', 'high'], True)
    """

    def __init__(self, result, names, low, high, settings, seed, observed, folder=None, field=None):
        pd = load("pandas")

        self.names, self.settings, self.seed, self.observed = names, settings, seed, observed
        self.field = field
        self.priors = {name: (int(a), int(b)) for name, a, b in zip(names, low, high)}
        self.runs, self.stop_reason = result.runs, result.stop_reason
        repetitions = settings["repetitions"]
        frames, history = [], []
        unfinished = [result.unfinished] if result.unfinished is not None else []
        for generation in result.generations + unfinished:
            if folder is not None and generation.finished:  # the search kept only the last in memory
                generation = load_generation(folder, generation.number)
            count = len(generation.accepted)
            proposals = np.arange(count)
            frame = pd.DataFrame(generation.evaluated, columns=names)
            frame.insert(0, "run", [run_number(generation.number, int(p), repetitions, 0) for p in proposals])
            frame.insert(0, "proposal", proposals)
            frame.insert(0, "generation", generation.number)
            frame["distance"] = generation.evaluated_distances
            frame["bounded"] = generation.bounded
            frame["accepted"] = generation.accepted
            frame["error"] = generation.errors
            frames.append(frame)
            failed = int(np.count_nonzero(generation.errors != ""))
            history.append(dict(generation=generation.number, tolerance=generation.tolerance, evaluations=count,
                                accepted=len(generation.particles), acceptance_rate=len(generation.particles) / count,
                                failed=failed, runs=generation.runs,
                                effective_sample_size=generation.effective_sample_size, finished=generation.finished))
        self.evaluations = (pd.concat(frames, ignore_index=True) if frames else
                            pd.DataFrame(columns=["generation", "proposal", "run", *names, "distance", "bounded",
                                                  "accepted", "error"]))
        self.generations = pd.DataFrame(history, columns=["generation", "tolerance", "evaluations", "accepted",
                                                          "acceptance_rate", "failed", "runs",
                                                          "effective_sample_size", "finished"])
        self.failures = self.evaluations[self.evaluations["error"] != ""]
        last = result.last
        if last is None:
            self.posterior = pd.DataFrame(columns=[*names, "weight", "distance", "generation"])
        else:
            self.posterior = pd.DataFrame(last.particles, columns=names)
            self.posterior["weight"] = last.weights
            self.posterior["distance"] = last.distances
            self.posterior["generation"] = last.number
        self.effective_sample_size = result.effective_sample_size
        self.credible_intervals = self.credible_interval(0.9)

    def credible_interval(self, level=0.9):
        """Per parameter the weighted mean and the interval holding at least
        ``level`` of the posterior, the same share left out at each end.

        The ends are particles' values: what a new draw would fall beyond
        among the effective sample size's draws is left out
        (:func:`orvanta.stats.credible.credible_interval`), so that the
        interval holds its level of the posterior, not less.

        Parameters
        ----------
        level : float
            The share of the posterior the interval holds, between 0 and 1.

        Returns
        -------
        pandas.DataFrame
            A row a calibrated parameter: ``mean``, ``low``, ``high`` (NaN
            without a posterior).

        Raises
        ------
        ValueError
            For a level that is not a number between 0 and 1.

        Examples
        --------
        >>> import orvanta
        >>> observed = orvanta.run(threshold=10, size=11, steps=10, random_cells=True)
        >>> result = orvanta.calibrate(observed, {"threshold": (0, 20)}, fixed=dict(size=11, random_cells=True),
        ...                            budget=60, population=10)
        >>> result.credible_interval(0.5).index.tolist()
        ['threshold']
        """
        pd = load("pandas")

        level = _arguments.fraction(level)
        rows = {}
        weights = self.posterior["weight"].to_numpy(dtype=float)
        for name in self.names:
            values = self.posterior[name].to_numpy(dtype=float)
            if len(values) == 0:
                rows[name] = dict(mean=math.nan, low=math.nan, high=math.nan)
                continue
            low, high = credible.credible_interval(values, weights, level)
            rows[name] = dict(mean=float(np.average(values, weights=weights)), low=low, high=high)
        frame = pd.DataFrame.from_dict(rows, orient="index", columns=["mean", "low", "high"])
        frame.index.name = "parameter"
        return frame

    def region(self, level=0.9, names=None):
        """The joint credible region of ``level``: a :class:`Region`.

        Parameters
        ----------
        level : float
            The share of the posterior the region holds, between 0 and 1.
        names : list of str, optional
            The calibrated parameters the region is over, each once; by
            default all.

        Returns
        -------
        Region
            ``region(point)``: whether a point (a dict, or values in the
            order of ``names``) lies inside, or, for an array of points (n,
            d), which do.

        Raises
        ------
        ValueError
            For a level that is not a number between 0 and 1, or names that
            are not calibrated parameters, each once; for a result without a
            posterior (every evaluation of the first generation failed).

        Examples
        --------
        >>> import orvanta
        >>> observed = orvanta.run(threshold=10, size=11, steps=10, random_cells=True)
        >>> result = orvanta.calibrate(observed, {"threshold": (0, 20)}, fixed=dict(size=11, random_cells=True),
        ...                            budget=60, population=10)
        >>> inside = result.region(0.9)
        >>> inside([[0], [20]]).dtype
        dtype('bool')
        """
        level = _arguments.fraction(level)
        names = self.names if names is None else names
        if isinstance(names, str) or not isinstance(names, (list, tuple)):
            raise ValueError(f"names: {names!r} is not a list of calibrated parameters")
        names = list(names)
        unknown = [name for name in names if name not in self.names]
        if unknown or len(set(names)) != len(names) or not names:
            raise ValueError(f"names: {', '.join(map(str, unknown)) or 'none, or a name twice'}: the region is "
                             f"over calibrated parameters, each once: {', '.join(self.names)}")
        if self.posterior.empty:  # no region, rather than one that holds nothing
            raise ValueError(f"result: no posterior, so no region: the search stopped before its first generation "
                             f"was whole ({self.stop_reason})")
        particles = self.posterior[names].to_numpy(dtype=float)
        weights = self.posterior["weight"].to_numpy(dtype=float)
        return Region(names, level, [self.priors[name][0] for name in names],
                      [self.priors[name][1] for name in names], particles, weights)

    def in_region(self, point, level=0.9):
        """Whether a point lies in the joint credible region of ``level``.

        Parameters
        ----------
        point : dict or sequence of int
            A dict of calibrated parameters (some of them: the question is
            then about their region alone), or values in the order of
            ``names``.
        level : float
            The share of the posterior the region holds, between 0 and 1.

        Returns
        -------
        bool

        Raises
        ------
        ValueError
            For a point that names what is not calibrated or has another
            number of values, or a level that is not between 0 and 1; for a
            result without a posterior, as :meth:`region`.

        Examples
        --------
        >>> import orvanta
        >>> observed = orvanta.run(threshold=10, size=11, steps=10, random_cells=True)
        >>> result = orvanta.calibrate(observed, {"threshold": (0, 20)}, fixed=dict(size=11, random_cells=True),
        ...                            budget=60, population=10)
        >>> result.in_region({"threshold": 10}) in (True, False)
        True
        """
        names = None
        if isinstance(point, dict):  # the parameters it names, each a calibrated one
            unknown = [name for name in point if name not in self.names]
            if unknown or not point:
                raise ValueError(f"point: {', '.join(map(str, unknown)) or 'no parameter'}: name calibrated "
                                 f"parameters ({', '.join(self.names)})")
            names = [name for name in self.names if name in point]
        return self.region(level, names)._inside(point, "point")

    def predictive(self, draws=100, level=0.9, repetitions=None, seed=None, executor=None,
                   chunks_per_worker=CHUNKS_PER_WORKER, progress=None):
        """A posterior predictive check: the observed curve against the band
        of curves simulated from the posterior.

        ``draws`` particles are drawn by weight; at each, a curve is made as
        an evaluation's is (the mean curve of ``repetitions`` runs), on the
        executor; the observed curve is then set against the pointwise band
        of ``level`` (:func:`orvanta.stats.checks.predictive_check`). An
        observation far outside the band, or a small ``p_value`` (the share
        of simulated curves at least as far from the others' mean as the
        observed one is), says that no parameter value the posterior holds
        makes curves like it: the model or its fixed settings do not fit.

        Parameters
        ----------
        draws : int
            Particles drawn, at least 2.
        level : float
            The band's share of the simulated curves at each step, between
            0 and 1.
        repetitions : int, optional
            Runs a simulated curve is the mean of, 1 to 2**20; by default an
            evaluation's. For an observation that is one run, 1.
        seed : int or str, optional
            The master seed of the draws and their runs, 0 to 2**64 - 1. By
            default one of the calibration's seed's own, never a run of the
            search: draw k's runs are ``orvanta.run(seed=check.seed,
            run=k * repetitions + r)``.
        executor : None, concurrent.futures.Executor or dask.distributed.Client
            Where the runs go, as for :func:`calibrate`; the result is the
            same on each.
        chunks_per_worker : int
            Chunks of draws for each of the executor's workers, at least 1.
        progress : None, True or False
            Lines on stderr as the draws' curves come, as for
            :func:`calibrate`.

        Returns
        -------
        PredictiveCheck
            The band, the observed curve's share of steps inside it, the
            tail probability of its distance, the draws, and ``plot()``.

        Raises
        ------
        ValueError
            For a wrong argument, naming it, before any run; for a
            calibration without a posterior or of a map (``result``).
        KeyboardInterrupt
            On Ctrl-C, within about 0.1 s.

        Examples
        --------
        >>> import orvanta
        >>> observed = orvanta.run(threshold=10, size=11, steps=10, random_cells=True)
        >>> result = orvanta.calibrate(observed, {"threshold": (0, 20)}, fixed=dict(size=11, random_cells=True),
        ...                            budget=60, population=10)
        >>> check = result.predictive(draws=20)
        >>> len(check.draws), check.low.shape, 0 < check.p_value <= 1
        (20, (10,), True)
        """
        return posterior_predictive(self, draws, level, repetitions, seed, executor, chunks_per_worker, progress)

    def __repr__(self):
        return (f"Calibration of {', '.join(self.names)}: {int(self.generations['finished'].sum())} generations, "
                f"{self.runs} runs, effective sample size {self.effective_sample_size:.1f}, "
                f"stopped: {self.stop_reason}\n{self.credible_intervals}")


def calibrate(observed, priors, fixed=None, distance=None, budget=10_000, population=100, seed=1, executor=None,
              folder=None, quantile=0.5, min_acceptance=0.02, min_shrink=0.01, tolerance=0.0, generations=None,
              chunks_per_worker=CHUNKS_PER_WORKER, initial=None, developed=None, exclude=None, edges=None,
              progress=None):
    """Which threshold, noise and die_with_age reproduce ``observed``: ABC-SMC
    with bounded uniform integer priors.

    Parameters
    ----------
    observed : array_like, Map, str or os.PathLike
        A developed-count curve (one count a step, from step 1), compared
        with the mean curve of an evaluation's runs; or a map after
        ``fixed["steps"]`` steps, compared run by run and averaged: on the
        torus a 2-D state array (0 and 1, indexed as :attr:`Model.state`);
        on a map's field (``initial=``) a map on the initial map's grid (a
        :class:`Map`, a raster's path, a 2-D array rows x columns, an
        xarray.DataArray), developed where its value is other than 0 (a
        land cover's classes: :meth:`Map.select`), compared over the study
        area's cells that hold data in it.
    priors : dict
        The calibrated parameters' (low, high) integer ranges, e.g.
        ``{"threshold": (0, 40), "noise": (0, 60)}``; any of threshold,
        noise and die_with_age. A prior whose low equals its high is a fixed
        setting. Every value of a prior must be one the model can run (a
        die-with-age range holding 0 is refused).
    fixed : dict, optional
        The other settings of every run, each as :func:`run` takes it:
        threshold, noise, die_with_age, aging, random_cells, size, steps, and
        repetitions (runs an evaluation, 1 to 2**20, as :func:`sweep` takes
        it). Unnamed ones are the design's defaults.
    distance : str or callable, optional
        For a curve "rmse" (the default: root mean square, in cells); for a
        map "lee_sallee" (the default: 1 - the shared over the united
        developed cells), "figure_of_merit" (1 - hits over hits, misses
        and false alarms of the change since the first step; on a map's
        field, since the initial map), "quantity_disagreement" or
        "allocation_disagreement" (Pontius and Millones 2011: the share of
        the compared cells that differ in how many are developed, and in
        where); or any ``distance(simulated, observed)`` giving a number (on
        a map's field, the run's :meth:`Model.state_map` and the observed
        map, two :class:`Map`). A run that fails,
        or a distance that is not a finite number of at least 0, is rejected
        and reported in :attr:`Calibration.failures`.
    budget : int
        Runs at most (evaluations x repetitions), checked before each batch
        is handed out; at least the first generation's population x
        repetitions runs.
    population : int
        Particles a generation, at least 2.
    seed : int or str
        The master seed of every run, 0 to 2**64 - 1.
    executor : None, concurrent.futures.Executor or dask.distributed.Client
        Where the evaluations run, as for :func:`sweep`; the result is the
        same on each.
    folder : str or os.PathLike, optional
        Each finished generation is saved there, with every argument that
        shapes the result; called again with the same folder and arguments,
        the search continues from the last one saved, and gives what one
        uninterrupted call gives. Only ``budget`` and ``generations`` may
        change (and ``executor`` and ``chunks_per_worker``, which change no
        result). A callable distance is known by its pickle, or, for a
        lambda or a nested function, by its code.
    quantile : float
        The quantile of the last distances that is the next tolerance, in
        (0, 1).
    min_acceptance : float
        Stops when a generation's acceptance rate would fall below it, in
        (0, 1].
    min_shrink : float
        Stops when the tolerance shrinks by less than this share, in [0, 1).
    tolerance : float
        Stops once the tolerance reaches it, a finite number of at least 0.
    generations : int, optional
        Stops after this many generations, at least 1.
    chunks_per_worker : int
        Chunks of evaluations for each of the executor's workers, at least 1.
    initial, developed, exclude, edges
        A real place's field, as for :func:`run`: every run takes place on
        it (``fixed["size"]`` is then refused: the map makes the field).
    progress : None, True or False
        Lines on stderr as the evaluations go (evaluations done, time gone and left):
        None shows them only for a call that lasts more than 10 s, True
        also the closing line of a short one, False none.

    Returns
    -------
    Calibration
        The posterior, every evaluation, the generations, the credible
        intervals and regions.

    Raises
    ------
    ValueError
        For a wrong argument, naming it, before any run (an observed map
        that does not lie on the initial map's grid names both); for a
        folder whose search was made with other arguments (the observation,
        the field, priors, fixed settings, distance, population, seed,
        quantile, min_acceptance, min_shrink or tolerance), naming the first
        that differs and both values, before any run; for a callable
        distance that gives what is not a number (a text, a bool, an array),
        as soon as it does.
    MapError
        For a map's file that cannot be read, naming the argument and the
        file.
    RuntimeError
        For a folder that another search holds.
    KeyboardInterrupt
        On Ctrl-C, within about 0.1 s: the evaluations under way in this
        process stop at their next step, those not started never start.
        The generations saved in ``folder`` stay, and the same call
        continues from them.

    Examples
    --------
    >>> import orvanta
    >>> observed = orvanta.run(threshold=10, size=11, steps=10, random_cells=True)
    >>> result = orvanta.calibrate(observed, {"threshold": (0, 20)}, fixed=dict(size=11, random_cells=True),
    ...                            budget=60, population=10)
    >>> len(result.posterior), result.runs <= 60
    (10, True)
    >>> orvanta.calibrate(observed, {"die_with_age": (0, 10)})
    Traceback (most recent call last):
    ...
    ValueError: priors: die_with_age: (0, 10) holds 0 (...): the low bound must be at least 1, ...
    """
    search = checked_search(observed, priors, fixed, distance, budget, population, seed, quantile, min_acceptance,
                            min_shrink, tolerance, generations, initial, developed, exclude, edges)
    if folder is not None:
        _folder_record.check_reuse(folder, search_record(search))
    progress = _progress.shown(progress)
    with mapper(executor, chunks_per_worker) as map_chunks, \
            _progress.Progress("calibrate", search["budget"], "evaluations", progress) as told:
        return searched(search, told.counted(map_chunks), folder)


def checked_search(observed, priors, fixed, distance, budget, population, seed, quantile, min_acceptance,
                   min_shrink, tolerance, generations, initial=None, developed=None, exclude=None, edges=None):
    """calibrate's arguments (but the executor's and the folder), each
    checked as calibrate documents, before any run: a dict of what the
    search is made with."""
    field = fields.field_of(initial, developed, exclude, edges)
    on_field = {}
    if field is not None and np.ndim(observed) != 1:  # a map of the field's
        on_field, observed = field_calibration.observation(field, observed)
    observed = np.asarray(observed)
    if observed.dtype.kind not in "biuf" or not np.all(np.isfinite(observed)):
        raise ValueError("observed: not numbers, every one finite")
    seed = _arguments.seed(seed)
    names, low, high, settings = _settings(priors, fixed, observed, seed, field)
    fields.refuse_runs_that_never_develop(field, [settings["random_cells"]])
    distance = _distance_of(distance, observed)
    budget = _arguments.whole_number(budget, "budget", 0)
    population = _arguments.whole_number(population, "population", 2)
    # A search that cannot finish its first generation has no posterior to
    # give: its empty result would read as an answer.
    if budget < population * settings["repetitions"]:
        raise ValueError(f"budget: {budget} runs do not make a first generation of {population} evaluations of "
                         f"{settings['repetitions']} runs")
    quantile = _arguments.real_number(quantile, "quantile", 0, 1, low_open=True, high_open=True)
    min_acceptance = _arguments.real_number(min_acceptance, "min_acceptance", 0, 1, low_open=True)
    min_shrink = _arguments.real_number(min_shrink, "min_shrink", 0, 1, high_open=True)
    tolerance = _arguments.real_number(tolerance, "tolerance", 0, math.inf, high_open=True)
    if generations is not None:
        generations = _arguments.whole_number(generations, "generations", 1)
    # The search computes with the reals as a folder records them.
    quantile, min_acceptance, min_shrink, tolerance = map(float, (quantile, min_acceptance, min_shrink, tolerance))
    return dict(observed=observed, names=names, low=low, high=high, settings=settings, distance=distance,
                budget=budget, population=population, seed=seed, quantile=quantile, min_acceptance=min_acceptance,
                min_shrink=min_shrink, tolerance=tolerance, generations=generations, field=field, on_field=on_field)


def search_record(search):
    """What a folder records of a search's arguments (_folder_record)."""
    return _folder_record.record(*(search[name] for name in (
        "observed", "names", "low", "high", "settings", "distance", "population", "seed", "quantile",
        "min_acceptance", "min_shrink", "tolerance", "field")), search["on_field"].get("compared"))


def searched(search, map_chunks, folder=None):
    """The Calibration of a checked search (checked_search), its evaluations
    handed to ``map_chunks`` (executors.mapper's)."""
    names, low, high, settings, seed = (search[name] for name in ("names", "low", "high", "settings", "seed"))
    task = dict(settings=settings, names=names, observed=search["observed"], distance=search["distance"],
                seed=seed)
    if search["field"] is not None:
        task.update(search["on_field"], field=search["field"])

    def evaluate(points, tickets):
        items = [(tuple(int(v) for v in point), ticket) for point, ticket in zip(points, tickets)]
        results = map_chunks(_evaluate_chunk, task, items)
        for value in results:
            if isinstance(value, WrongResult):  # the distance's fault, not the runs'
                raise ValueError(str(value))
        return [value if isinstance(value, BaseException) else
                (Failed(value[1]) if value[1] is not None else value[0]) for value in results]

    result = abc_smc(evaluate, low, high, search["population"], search["budget"], seed, names=names,
                     cost=settings["repetitions"], quantile=search["quantile"],
                     min_acceptance=search["min_acceptance"], min_shrink=search["min_shrink"],
                     tolerance=search["tolerance"], generations=search["generations"], folder=folder,
                     settings=search_record(search) if folder is not None else None,
                     keep_evaluations=folder is None)
    return Calibration(result, names, low, high, settings, seed, search["observed"], folder, search["field"])


def plot_posterior(result, pair=None, truth=None, level=0.9):
    """A picture of a calibration's posterior: each parameter's weighted
    marginal, and the joint of two with its credible region.

    Parameters
    ----------
    result : Calibration
        What :func:`calibrate` returned.
    pair : sequence of two str, optional
        The two calibrated parameters of the joint panel; by default the
        first two.
    truth : dict, optional
        Known values of calibrated parameters, marked where given.
    level : float
        The share of the posterior's weight of the intervals and the region,
        between 0 and 1.

    Returns
    -------
    matplotlib.figure.Figure

    Raises
    ------
    ValueError
        For a wrong argument, naming it, or a result without a posterior (a
        search stopped before its first generation was whole).
    ImportError
        Without matplotlib.

    Examples
    --------
    >>> import orvanta
    >>> observed = orvanta.run(threshold=10, size=11, steps=10, random_cells=True)
    >>> result = orvanta.calibrate(observed, {"threshold": (0, 20)}, fixed=dict(size=11, random_cells=True),
    ...                            budget=60, population=10)
    >>> len(orvanta.plot_posterior(result, truth={"threshold": 10}).axes)
    1
    """
    if not isinstance(result, Calibration):
        raise ValueError(f"result: a {type(result).__name__} is not a Calibration (what calibrate() returns)")
    names = result.names
    level = _arguments.fraction(level)
    if pair is not None and (isinstance(pair, str) or not isinstance(pair, (list, tuple)) or len(pair) != 2
                             or pair[0] == pair[1] or not set(pair) <= set(names)):
        raise ValueError(f"pair: two different calibrated parameters of {', '.join(names)}, not {pair!r}")
    if truth is not None:
        if not isinstance(truth, dict):
            raise ValueError(f"truth: {truth!r} is not a dict")
        if not set(truth) <= set(names):
            raise ValueError(f"truth: {', '.join(sorted(map(str, set(truth) - set(names))))} not calibrated")
        for name, value in truth.items():
            with _arguments.inside("truth"):
                _arguments.real_number(value, name, -math.inf, math.inf)
    if result.posterior.empty:
        raise ValueError(f"result: no posterior to plot: the search stopped before its first generation was whole "
                         f"({result.stop_reason})")
    plt = _plotting.pyplot()
    pair = list(pair or names[:2])
    joint = len(pair) == 2
    panels = len(names) + joint
    figure, axes = plt.subplots(1, panels, figsize=(4.2 * panels, 4), squeeze=False)
    axes = axes[0]
    posterior = result.posterior
    weights = posterior["weight"].to_numpy(dtype=float)
    intervals = result.credible_interval(level)
    for ax, name in zip(axes, names):
        values = posterior[name].to_numpy()
        # Whole numbers to a bin, about twenty bins across the particles.
        width = max(1, int(np.ptp(values)) // 20 + 1) if len(values) else 1
        edges = np.arange(values.min(), values.max() + width + 1, width) - 0.5 if len(values) else [0, 1]
        heights, _, _ = ax.hist(values, bins=edges, weights=weights, color="tab:blue", alpha=0.75)
        low, high = intervals.loc[name, "low"], intervals.loc[name, "high"]
        ax.axvspan(low - 0.5, high + 0.5, color="tab:blue", alpha=0.12, label=f"{level:.0%} interval {low:g}–{high:g}")
        if truth and name in truth:
            ax.axvline(truth[name], color="tab:red", linewidth=2, label=f"true {truth[name]}")
        ax.set_xlabel(name.replace("_", " "))
        ax.set_ylabel("posterior weight")
        ax.set_title(f"{name.replace('_', ' ')}: marginal")
        ax.set_ylim(0, 1.3 * max(heights.max() if len(heights) else 1, 1e-9))  # room for the legend
        ax.legend(loc="upper left", fontsize="small")
    if joint:
        ax = axes[-1]
        x, y = (posterior[name].to_numpy(dtype=float) for name in pair)
        if len(x):
            inside = result.region(level, pair)
            gx = np.linspace(x.min() - 3, x.max() + 3, 200)  # finer than the integers: a smooth outline
            gy = np.linspace(y.min() - 3, y.max() + 3, 200)
            mesh = np.stack(np.meshgrid(gx, gy), axis=-1).reshape(-1, 2)
            mask = inside(mesh).reshape(len(gy), len(gx)).astype(float)
            ax.contourf(gx, gy, mask, levels=[0.5, 1.5], colors=["tab:blue"], alpha=0.15)
            ax.contour(gx, gy, mask, levels=[0.5], colors=["tab:blue"], linewidths=1)
            ax.scatter(x, y, s=20 + 600 * weights, c="tab:blue", alpha=0.45, edgecolors="none",
                       label=f"particles (size: weight); shaded: {level:.0%} region")
        if truth and all(name in truth for name in pair):
            ax.plot(truth[pair[0]], truth[pair[1]], marker="*", markersize=16, color="tab:red", linestyle="none",
                    label="true values")
        ax.set_xlabel(pair[0].replace("_", " "))
        ax.set_ylabel(pair[1].replace("_", " "))
        ax.set_title(f"joint of {pair[0].replace('_', ' ')} and {pair[1].replace('_', ' ')}")
        ax.legend(loc="best", fontsize="small")
    finished = int(result.generations["finished"].sum())
    figure.suptitle(f"posterior of generation {finished - 1}: {len(posterior)} particles, {result.runs} runs in all")
    figure.tight_layout()
    return figure
