"""Calibration of the model: which threshold, noise and die-with-age reproduce
an observed developed-count curve or map, by ABC-SMC on the runs of sweep's
engine and executors."""

import hashlib
import math
import pickle

import numpy as np

from . import Model, run
from ._dispatch import mapper
from .stats import distances
from .stats.abc_smc import Failed, abc_smc, load_generation

PARAMETERS = ("threshold", "noise", "die_with_age")
DEFAULTS = dict(threshold=20, noise=27, die_with_age=50, aging=True, random_cells=False, size=101, steps=None,
                repetitions=1)
CURVE_DISTANCES = {"rmse": distances.curve_distance}
MAP_DISTANCES = ("lee_sallee", "figure_of_merit")


def _settings(priors, fixed, observed):
    """The checked priors and the settings of every run: the fixed ones and
    the defaults. A prior whose low equals its high is a fixed setting."""
    if not priors:
        raise ValueError("priors: name at least one of " + ", ".join(PARAMETERS))
    unknown = set(priors) - set(PARAMETERS) | set(fixed) - set(DEFAULTS)
    if unknown:
        raise ValueError(f"unknown parameters: {', '.join(sorted(unknown))}; priors take {', '.join(PARAMETERS)}, "
                         f"fixed takes {', '.join(DEFAULTS)}")
    settings = dict(DEFAULTS, **fixed)
    names, low, high = [], [], []
    for name in PARAMETERS:
        if name not in priors:
            continue
        if name in fixed:
            raise ValueError(f"{name} is both calibrated and fixed")
        bounds = tuple(priors[name])
        if len(bounds) != 2 or not all(isinstance(b, (int, np.integer)) and not isinstance(b, bool) for b in bounds):
            raise ValueError(f"{name}: a prior is (low, high), two integers")
        if not -2**31 <= bounds[0] <= bounds[1] < 2**31:
            raise ValueError(f"{name}: the prior ({bounds[0]}, {bounds[1]}) is not low <= high within 32 bits")
        if bounds[0] == bounds[1]:
            settings[name] = int(bounds[0])
            continue
        names.append(name)
        low.append(int(bounds[0]))
        high.append(int(bounds[1]))
    if not names:
        raise ValueError("priors: every prior is a single value; there is nothing to calibrate")
    check_switches(settings)
    if isinstance(settings["repetitions"], bool) or not 1 <= settings["repetitions"] <= 2**20:
        raise ValueError("repetitions: a whole number from 1 to 1048576")
    if observed.ndim == 1:
        if settings["steps"] not in (None, len(observed)):
            raise ValueError(f"steps is {settings['steps']} but the observed curve has {len(observed)} steps")
        settings["steps"] = len(observed)
    elif observed.ndim == 2:
        steps = settings["steps"]
        if isinstance(steps, bool) or not isinstance(steps, (int, np.integer)) or not 1 <= steps <= 10**9:
            raise ValueError("fixed steps: the step of the observed map, a whole number from 1 to 1000000000")
        if observed.shape != (settings["size"], settings["size"]):
            raise ValueError(f"the observed map is {observed.shape}, the field {settings['size']} x {settings['size']}")
    else:
        raise ValueError("observed: a curve (one developed count a step) or a map (a 2-D state array)")
    if len(observed) == 0:
        raise ValueError("observed: no steps")
    # Every setting once through the model's own checks, at the priors' upper corner.
    run(**{name: settings[name] for name in PARAMETERS if name not in names}, **dict(zip(names, high)),
        aging=settings["aging"], random_cells=settings["random_cells"], size=settings["size"], steps=1)
    if observed.ndim == 2 and not np.isin(observed, (0, 1)).all():
        raise ValueError("observed: a map holds the model's states, 0 and 1")
    if observed.ndim == 1 and (observed.min() < 0 or observed.max() > settings["size"] ** 2):
        raise ValueError(f"observed: a curve counts 0 to {settings['size'] ** 2} developed cells")
    return names, np.array(low), np.array(high), settings


def check_switches(settings):
    """aging and random_cells are True or False: a text such as "no" would
    be taken as on."""
    for name in ("aging", "random_cells"):
        if not isinstance(settings[name], (bool, np.bool_)):
            raise ValueError(f"{name}: {settings[name]!r} is not True or False")


def _check_level(level):
    if isinstance(level, (bool, np.bool_)) or not isinstance(level, (int, float, np.floating)) or not 0 < level < 1:
        raise ValueError(f"level: {level!r} is not a number between 0 and 1")


def _distance_of(distance, observed):
    if callable(distance):
        return distance
    kind = "curve" if observed.ndim == 1 else "map"
    if distance is None:
        return "rmse" if kind == "curve" else "lee_sallee"
    if (kind == "curve" and distance not in CURVE_DISTANCES) or (kind == "map" and distance not in MAP_DISTANCES):
        known = CURVE_DISTANCES if kind == "curve" else MAP_DISTANCES
        raise ValueError(f"distance {distance!r} is not one for a {kind}: {', '.join(known)} or a callable")
    return distance


def _identity(distance):
    """What names a distance in a folder, the same in every process: its
    name, its pickle (a function by its module and name, an object by its
    class and state), or for a lambda or a nested function its code."""
    if isinstance(distance, str):
        return distance
    try:
        return hashlib.sha256(pickle.dumps(distance, protocol=4)).hexdigest()
    except Exception:  # a lambda or a nested function: no pickle
        pass
    code = getattr(distance, "__code__", None)
    if code is None:
        raise ValueError("distance: neither picklable nor a function; a folder cannot tell it from another")
    return getattr(distance, "__qualname__", "") + ":" + _code_identity(code)


def _code_identity(code):
    parts = [code.co_code.hex(), repr(code.co_names), repr(code.co_varnames)]
    for constant in code.co_consts:
        parts.append(_code_identity(constant) if hasattr(constant, "co_code") else repr(constant))
    return hashlib.sha256("|".join(parts).encode()).hexdigest()


def run_number(generation, proposal, repetitions, repetition):
    """The run number (of the master seed) of one repetition of one
    evaluation: unique to the generation, the proposal and the repetition."""
    return ((generation << 32) + proposal) * repetitions + repetition


def _map_distance(name, simulated, observed, initial):
    if name == "lee_sallee":
        return 1.0 - distances.lee_sallee(simulated, observed)
    return 1.0 - distances.figure_of_merit(simulated, observed, initial)


def _evaluate_chunk(task, items):
    """The distances of some evaluations: one task on an executor. Each
    evaluation's error is caught and given back as its message."""
    results = []
    for point, (generation, proposal) in items:
        try:
            results.append((_evaluate(task, point, generation, proposal), None))
        except Exception as error:
            results.append((math.nan, f"{type(error).__name__}: {error}"))
    return results


def _evaluate(task, point, generation, proposal):
    settings = dict(task["settings"], **dict(zip(task["names"], point)))
    repetitions = settings.pop("repetitions")
    observed, distance = task["observed"], task["distance"]
    numbers = [run_number(generation, proposal, repetitions, r) for r in range(repetitions)]
    if observed.ndim == 1:
        curves = [run(**settings, seed=task["seed"], run=n) for n in numbers]
        simulated = np.mean(curves, axis=0)
        function = CURVE_DISTANCES[distance] if isinstance(distance, str) else distance
        return float(function(simulated, observed))
    steps = settings.pop("steps")
    values = []
    for n in numbers:
        model = Model(**settings, seed=task["seed"], run=n)
        model.tick()
        initial = np.array(model.state)  # the setup's seeds, developed in the first step
        for _ in range(steps - 1):
            model.tick()
        if isinstance(distance, str):
            values.append(_map_distance(distance, model.state, observed, initial))
        else:
            values.append(float(distance(model.state, observed)))
    return float(np.mean(values))


class Calibration:
    """What calibrate found.

    posterior: the last generation's particles (a DataFrame of the calibrated
        parameters, weight, distance, generation);
    evaluations: every evaluated point (generation, proposal, run, parameters,
        distance, accepted, error), in the order they were proposed, those of
        a generation the stop broke off among them;
    generations: per generation its tolerance, evaluations, accepted,
        acceptance rate, failed evaluations, runs, and whether it finished;
    credible_intervals: per parameter the weighted mean and the 90 % interval;
    failures: the evaluations that failed, with their errors;
    runs, stop_reason, and in_region() for the joint credible region."""

    def __init__(self, result, names, settings, seed, folder=None):
        import pandas as pd

        self.names, self.settings, self.seed = names, settings, seed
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
            frame["accepted"] = generation.accepted
            frame["error"] = generation.errors
            frames.append(frame)
            failed = int(np.count_nonzero(generation.errors != ""))
            history.append(dict(generation=generation.number, tolerance=generation.tolerance, evaluations=count,
                                accepted=len(generation.particles), acceptance_rate=len(generation.particles) / count,
                                failed=failed, runs=generation.runs, finished=generation.finished))
        self.evaluations = (pd.concat(frames, ignore_index=True) if frames else
                            pd.DataFrame(columns=["generation", "proposal", "run", *names, "distance", "accepted",
                                                  "error"]))
        self.generations = pd.DataFrame(history, columns=["generation", "tolerance", "evaluations", "accepted",
                                                          "acceptance_rate", "failed", "runs", "finished"])
        self.failures = self.evaluations[self.evaluations["error"] != ""]
        last = result.last
        if last is None:
            self.posterior = pd.DataFrame(columns=[*names, "weight", "distance", "generation"])
        else:
            self.posterior = pd.DataFrame(last.particles, columns=names)
            self.posterior["weight"] = last.weights
            self.posterior["distance"] = last.distances
            self.posterior["generation"] = last.number
        self.credible_intervals = self.credible_interval(0.9)

    def credible_interval(self, level=0.9):
        """Per parameter the weighted mean and the equal-tailed interval
        holding ``level`` of the posterior's weight."""
        import pandas as pd

        _check_level(level)
        rows = {}
        weights = self.posterior["weight"].to_numpy(dtype=float)
        for name in self.names:
            values = self.posterior[name].to_numpy(dtype=float)
            if len(values) == 0:
                rows[name] = dict(mean=math.nan, low=math.nan, high=math.nan)
                continue
            order = np.argsort(values, kind="stable")
            cumulative = np.cumsum(weights[order])
            tail = (1 - level) / 2
            low = values[order][np.searchsorted(cumulative, tail - 1e-12)]
            high = values[order][min(np.searchsorted(cumulative, 1 - tail - 1e-12), len(values) - 1)]
            rows[name] = dict(mean=float(np.average(values, weights=weights)), low=low, high=high)
        frame = pd.DataFrame.from_dict(rows, orient="index")
        frame.index.name = "parameter"
        return frame

    def region(self, level=0.9, names=None):
        """The joint credible region of ``level`` over the parameters
        ``names`` (all calibrated ones by default): the highest-density region
        of a weighted kernel density of the posterior. A function that says
        whether a point (a dict, or values in the order of ``names``) lies
        inside, or, for an array of points (n, d), which do."""
        from scipy.stats import gaussian_kde

        _check_level(level)
        names = list(names or self.names)
        unknown = [name for name in names if name not in self.names]
        if unknown or len(set(names)) != len(names):
            raise ValueError(f"{', '.join(map(str, unknown)) or 'a name twice'}: the region is over calibrated "
                             f"parameters, each once: {', '.join(self.names)}")
        values = self.posterior[names].to_numpy(dtype=float)
        weights = self.posterior["weight"].to_numpy(dtype=float)
        constant = [i for i in range(len(names)) if len(values) and np.ptp(values[:, i]) == 0]
        varying = [i for i in range(len(names)) if i not in constant]
        densities = []
        if len(values) and varying:
            try:
                densities = [(varying, gaussian_kde(values[:, varying].T, weights=weights))]
            except np.linalg.LinAlgError:  # the particles on one line: each parameter on its own
                densities = [([i], gaussian_kde(values[:, i], weights=weights)) for i in varying]

        def density_at(points):
            result = np.ones(len(points))
            for columns, density in densities:
                result *= density(points[:, columns].T)
            return result

        if len(values):
            at_particles = density_at(values)
            order = np.argsort(at_particles, kind="stable")
            cumulative = np.cumsum(weights[order])
            floor = at_particles[order][np.searchsorted(cumulative, 1 - level - 1e-12)]

        def inside(points):
            single = isinstance(points, dict) or np.ndim(points) == 1
            if isinstance(points, dict):
                if set(points) != set(names):
                    raise ValueError(f"the point names {', '.join(sorted(map(str, points)))}, the region "
                                     f"{', '.join(names)}")
                points = [points[name] for name in names]
            points = np.atleast_2d(np.asarray(points, dtype=float))
            if points.shape[1] != len(names):
                raise ValueError(f"a point has {len(names)} values ({', '.join(names)}), not {points.shape[1]}")
            if not len(values):
                found = np.zeros(len(points), dtype=bool)
            else:
                found = np.all(points[:, constant] == values[0, constant], axis=1) & (density_at(points) >= floor)
            return bool(found[0]) if single else found
        return inside

    def in_region(self, point, level=0.9):
        """Whether a point (a dict of parameters, or values in the order of
        ``names``) lies in the joint credible region of ``level``; a dict of
        some of the parameters asks about their region alone."""
        names = None
        if isinstance(point, dict):  # the parameters it names, each a calibrated one
            unknown = [name for name in point if name not in self.names]
            if unknown or not point:
                raise ValueError(f"{', '.join(map(str, unknown)) or 'no parameter'}: name calibrated parameters "
                                 f"({', '.join(self.names)})")
            names = [name for name in self.names if name in point]
        return self.region(level, names)(point)

    def __repr__(self):
        return (f"Calibration of {', '.join(self.names)}: {int(self.generations['finished'].sum())} generations, {self.runs} runs, "
                f"stopped: {self.stop_reason}\n{self.credible_intervals}")


def calibrate(observed, priors, fixed=None, distance=None, budget=10_000, population=100, seed=1, executor=None,
              folder=None, quantile=0.5, min_acceptance=0.02, min_shrink=0.01, tolerance=0.0, generations=None,
              chunks_per_worker=4):
    """Which threshold, noise and die_with_age reproduce ``observed``: ABC-SMC
    with bounded uniform integer priors, e.g. priors={"threshold": (0, 40),
    "noise": (0, 60)}.

    observed: a developed-count curve (one value a step, from step 1), compared
        with the mean curve of an evaluation's runs ("rmse" by default, in
        cells), or a map (a 2-D state array) after ``fixed["steps"]`` steps,
        compared run by run with "lee_sallee" (1 - the index, by default) or
        "figure_of_merit" (1 - the figure, change since the first step), the
        mean over the runs; or any callable distance(simulated, observed).
    fixed: the other settings of every run: threshold, noise, die_with_age,
        aging, random_cells, size, steps, repetitions (runs an evaluation).
    budget: runs at most (evaluations x repetitions), checked before each
        batch is handed out; population: particles a generation.
    executor: None (this machine's cores), any concurrent.futures.Executor, or
        a dask.distributed.Client; the result is the same on each.
    folder: each finished generation saved there; called again with the same
        folder and arguments, it continues from the last one saved. A
        callable distance is known by its pickle, or, for a lambda or nested
        function, by its code (not by the values it reads from outside).
    quantile, min_acceptance, min_shrink, tolerance, generations: the
        tolerance schedule and the stop rules (see orvanta.stats.abc_smc)."""
    observed = np.asarray(observed)
    if observed.dtype.kind not in "biuf" or not np.all(np.isfinite(observed)):
        raise ValueError("observed: numbers, every one finite")
    names, low, high, settings = _settings(priors, dict(fixed or {}), observed)
    distance = _distance_of(distance, observed)
    for name, value, lowest in (("budget", budget, 0), ("population", population, 2)):
        if isinstance(value, bool) or not isinstance(value, (int, np.integer)) or value < lowest:
            raise ValueError(f"{name}: a whole number of at least {lowest}")
    if not isinstance(seed, (int, np.integer)) or not 0 <= seed < 2**64:
        raise ValueError("seed: a whole number from 0 to 2**64 - 1")
    task = dict(settings=settings, names=names, observed=observed, distance=distance, seed=int(seed))

    with mapper(executor, chunks_per_worker) as map_chunks:
        def evaluate(points, numbers):
            items = [(tuple(int(v) for v in point), number) for point, number in zip(points, numbers)]
            return [value if isinstance(value, BaseException) else
                    (Failed(value[1]) if value[1] is not None else value[0])
                    for value in map_chunks(_evaluate_chunk, task, items)]

        fingerprint = dict(settings=settings, observed=observed.tolist(), shape=observed.shape,
                           distance=_identity(distance))
        result = abc_smc(evaluate, low, high, population, budget, int(seed), names=names,
                         cost=settings["repetitions"], quantile=quantile, min_acceptance=min_acceptance,
                         min_shrink=min_shrink, tolerance=tolerance, generations=generations, folder=folder,
                         settings=fingerprint, keep_evaluations=folder is None)
    return Calibration(result, names, settings, int(seed), folder)


def plot_posterior(result, pair=None, truth=None, level=0.9):
    """A matplotlib figure of a calibration's posterior: each parameter's
    weighted marginal, and the joint of two (``pair``, the first two by
    default) with its credible region of ``level``. ``truth``, a dict of known
    values, is marked where given."""
    import matplotlib.pyplot as plt

    names = result.names
    _check_level(level)
    if pair is not None and (len(pair) != 2 or pair[0] == pair[1] or not set(pair) <= set(names)):
        raise ValueError(f"pair: two different calibrated parameters of {', '.join(names)}, not {pair!r}")
    if truth is not None and not set(truth) <= set(names):
        raise ValueError(f"truth: {', '.join(sorted(set(truth) - set(names)))} not calibrated")
    if result.posterior.empty:
        raise ValueError(f"no posterior to plot: the search stopped before its first generation was whole "
                         f"({result.stop_reason})")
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
