"""Whether a calibration's credible sets can be trusted, checked on the model
(:func:`check_calibration`), and what the check found
(:class:`CalibrationCheck`).

Simulation-based calibration: truths drawn from the priors (or from a box
within them), an observation simulated at each as an evaluation is made,
the same search as :func:`~orvanta.calibrate` on each, and then
:func:`orvanta.stats.checks.calibration_check`: each truth's rank in its
posterior, and how often the joint region and the intervals held it.
"""

import dataclasses
import json
import os

import numpy as np

from . import _arguments, _folder_record, _plotting, _progress
from ._arguments import LAST_RUN
from .calibration import checked_search, search_record, searched
from .executors import CHUNKS_PER_WORKER, check_stop, chunks_per_worker_of, executor_of, mapper
from .runs import run_curves
from .stats import checks
from .stats._lazy import load
from .stats.abc_smc import _folder_lock, _write_atomically

# The first word of the spawn keys of a check's own seeds: truth j's
# search's master seed is (CHECK_KEY, j, 0), its truth drawn with (CHECK_KEY,
# j, 1), so that a truth is the same however many there are.
CHECK_KEY = 0x63686563
RECORD_FILE = "check.json"


@dataclasses.dataclass(repr=False)
class CalibrationCheck(checks.CalibrationCheck):
    """What :func:`check_calibration` found; made by it, not by hand.

    Attributes
    ----------
    names : list of str
        The calibrated parameters.
    level : float
        The level of the credible sets checked.
    truths : pandas.DataFrame
        A row a truth: its parameters; ``seed``, its search's master seed;
        ``observation_run``, the first run of its observation
        (``orvanta.run(seed=check_seed, run=n)``, as many runs as an
        evaluation makes); ``runs`` and ``generations`` of its search,
        ``effective_sample_size``, ``stop_reason``; ``in_region``, and per
        parameter ``in_interval_<name>`` and ``rank_<name>`` (its rank in its
        posterior, 0 to 1); ``region_size``, the lattice points of its
        region. A search that ended without a posterior has NaN there and
        is left out of the figures.
    coverage : pandas.DataFrame
        For the joint region and each parameter's interval: ``held`` (truths
        inside), ``truths``, ``share`` and its 95 % Clopper-Pearson interval
        ``low``, ``high``.
    ranks : numpy.ndarray
        Each truth's rank per parameter (truths with a posterior).
    histogram : orvanta.stats.checks.RankHistogram
        The ranks counted in equal bins, the band a bin stays within when
        the ranks are uniform, and a chi-square p-value per parameter.
    region_coverage, interval_coverage : float, numpy.ndarray
        The shares of :attr:`coverage`.
    seed : int
        The check's master seed: its observations' runs are its runs.
    runs : int
        Runs made in all: the observations' and the searches'.

    Examples
    --------
    >>> import orvanta
    >>> observed = orvanta.run(threshold=10, size=11, steps=10, random_cells=True)
    >>> check = orvanta.check_calibration(observed, {"threshold": (0, 20)}, fixed=dict(size=11, random_cells=True),
    ...                                   truths=4, budget=40, population=10)
    >>> check.coverage.index.tolist(), len(check.truths)
    (['region', 'threshold'], 4)
    """
    truths: object = None
    coverage: object = None
    seed: int = 0
    runs: int = 0

    def plot(self, figure=None):
        """Each parameter's rank histogram, with the band a bin stays within
        when the ranks are uniform, and the coverage of the joint region and
        the intervals with their 95 % intervals against the level claimed.

        Parameters
        ----------
        figure : matplotlib.figure.Figure, optional
            Where to draw; by default a new figure.

        Returns
        -------
        matplotlib.figure.Figure

        Raises
        ------
        ValueError
            For a ``figure`` that is not a matplotlib Figure.
        ImportError
            Without matplotlib.

        Examples
        --------
        >>> import orvanta
        >>> observed = orvanta.run(threshold=10, size=11, steps=10, random_cells=True)
        >>> check = orvanta.check_calibration(observed, {"threshold": (0, 20)},
        ...                                   fixed=dict(size=11, random_cells=True), truths=4, budget=40,
        ...                                   population=10)
        >>> len(check.plot().axes)
        2
        """
        from .stats.plots import plot_calibration_check

        _plotting.pyplot()  # or an ImportError that says how to get matplotlib
        if figure is not None:
            if not isinstance(figure, load("matplotlib.figure").Figure):
                raise ValueError(f"figure: {figure!r} is not a matplotlib Figure or None")
        figure = plot_calibration_check(self, figure)
        figure.suptitle(f"simulation-based calibration over {len(self.ranks)} truths, {self.runs:,} runs",
                        fontsize="medium")
        figure.tight_layout()
        return figure

    def __repr__(self):
        left_out = len(self.truths) - len(self.ranks)
        note = f" ({left_out} without a posterior, left out)" if left_out else ""
        return f"{super().__repr__()}\n  {len(self.truths)} truths{note}, {self.runs:,} runs"


def _within(value, search):
    """The box the truths are drawn from: the priors, or a dict of (low,
    high) inside them for some calibrated parameters."""
    low, high = search["low"].copy(), search["high"].copy()
    if value is None:
        return low, high
    value = _arguments.mapping(value, "within", search["names"], "calibrated parameters")
    for name, pair in value.items():
        i = search["names"].index(name)
        pair = tuple(pair) if isinstance(pair, (list, tuple, np.ndarray)) else ()
        if len(pair) != 2 or not all(_arguments._is_integer(_arguments._scalar(end)) for end in pair):
            raise ValueError(f"within: {name}: {value[name]!r} is not (low, high), two whole numbers")
        a, b = (int(_arguments._scalar(end)) for end in pair)
        if not low[i] <= a <= b <= high[i]:
            raise ValueError(f"within: {name}: ({a}, {b}) is not inside its prior ({low[i]}, {high[i]})")
        low[i], high[i] = a, b
    return low, high


def _seeds(seed, truth):
    """Truth j's search's master seed, and the seed its value is drawn with."""
    search = np.random.SeedSequence(seed, spawn_key=(CHECK_KEY, truth, 0)).generate_state(1, np.uint64)[0]
    return int(search), np.random.SeedSequence(seed, spawn_key=(CHECK_KEY, truth, 1))


def _observation_chunk(task, items, stop=None):
    """The observed curve of each item's truth: the mean curve of an
    evaluation's number of runs, runs (first, ...) of the check's seed."""
    curves = []
    for first, point in items:
        check_stop(stop)
        settings = dict(task["settings"], **dict(zip(task["names"], point)))
        numbers = range(first, first + task["repetitions"])
        curves.append(np.mean(run_curves(settings, task["seed"], numbers, stop), axis=0))
    return curves


def _saved(folder, truth):
    path = os.path.join(folder, f"truth-{truth}.npz")
    if not os.path.exists(path):
        return None
    try:
        with np.load(path, allow_pickle=False) as saved:
            return {name: saved[name] for name in saved.files}
    except (OSError, ValueError) as error:
        raise ValueError(f"{folder}: truth {truth} is damaged ({error}); use another folder") from None


def _save(folder, truth, found):
    _write_atomically(os.path.join(folder, f"truth-{truth}.npz"), "wb", lambda stream: np.savez(stream, **found))


def _check_folder(folder, record):
    path = os.path.join(folder, RECORD_FILE)
    if os.path.exists(path):
        try:
            with open(path) as stream:
                saved = json.load(stream)
        except (OSError, ValueError) as error:
            raise ValueError(f"{folder}: its {RECORD_FILE} is damaged ({error}); use another folder") from None
        _folder_record.check_same(folder, record, saved, "a check continues with the arguments it was made with "
                                                         "(truths and level alone may change)")
    else:
        _write_atomically(path, "w", lambda stream: json.dump(record, stream))


def check_calibration(observed, priors, fixed=None, distance=None, truths=50, within=None, budget=10_000,
                      population=100, seed=1, executor=None, folder=None, level=0.9, quantile=0.5,
                      min_acceptance=0.02, min_shrink=0.01, tolerance=0.0, generations=None,
                      chunks_per_worker=CHUNKS_PER_WORKER, progress=None):
    """Whether the credible sets of a calibration hold what they claim, on
    the model: simulation-based calibration.

    Called with the arguments of a :func:`calibrate` call, and how many
    ``truths``: each truth is drawn from the priors (or from the box
    ``within``), its observation is simulated as an evaluation is made (the
    mean curve of ``fixed["repetitions"]`` runs, of the check's own seed),
    and the same search is made on it, with a master seed of its own. Each
    truth's rank in its posterior should then be uniform, and the joint
    region and the intervals of ``level`` should hold the truth a share
    ``level`` of the time: the result's ``coverage`` says how often they
    did, with binomial intervals. Ranks are uniform only over truths from
    the priors; over truths from a box, read the coverage, which is the
    level only on average over the priors: truths at the end of a ridge the
    curve cannot resolve, against a bound, are held less even by exact
    posteriors (in the guide's example, truths with noise 0-10 0.83 by the
    region and 0.85 by the intervals, where truths from the whole priors
    0.94).

    Parameters
    ----------
    observed : array_like
        An observed curve, as :func:`calibrate` takes it: only its steps are
        used (each truth's observation is simulated).
    priors, fixed, distance
        As for :func:`calibrate`, the same for every truth's search.
    truths : int
        How many truths, 2 to 10**6. Each costs a search (at most
        ``budget`` runs) and one observation's runs: 50 truths tell a
        coverage to within about +-0.1.
    within : dict, optional
        A box inside the priors to draw the truths from, for some
        calibrated parameters: ``{"noise": (20, 40)}``.
    budget, population
        As for :func:`calibrate`: each search's budget, which must make at
        least its first generation (population x repetitions runs).
    seed : int or str
        The check's master seed, 0 to 2**64 - 1: its truths, observations
        and every search's seed follow from it.
    executor : None, concurrent.futures.Executor or dask.distributed.Client
        Where the runs go, as for :func:`calibrate`; the result is the same
        on each.
    folder : str or os.PathLike, optional
        Each truth's search is saved there once finished; called again with
        the same folder and arguments, the check goes on from the truths
        saved (with more ``truths``, it adds to them). Every argument but
        ``truths``, ``level``, ``executor`` and ``chunks_per_worker`` must
        be the one the folder was made with.
    level : float
        The level of the credible sets checked, between 0 and 1.
    quantile, min_acceptance, min_shrink, tolerance, generations
        As for :func:`calibrate`, the same for every truth's search.
    chunks_per_worker : int
        Chunks of evaluations for each of the executor's workers, at least 1.
    progress : None, True or False
        Lines on stderr as the truths' searches end (truths done, time gone
        and left): None shows them only for a check that lasts more than
        10 s, True also the closing line of a short one, False none.

    Returns
    -------
    CalibrationCheck
        The truths, their ranks, the coverage, and ``plot()``.

    Raises
    ------
    ValueError
        For a wrong argument, naming it, before any run; for a folder made
        with other arguments, naming the first that differs.
    RuntimeError
        When fewer than two searches ended with a posterior; for a folder
        that another check holds.
    KeyboardInterrupt
        On Ctrl-C, within about 0.1 s; with a folder, the truths finished
        stay saved.

    Examples
    --------
    >>> import orvanta
    >>> observed = orvanta.run(threshold=10, size=11, steps=10, random_cells=True)
    >>> check = orvanta.check_calibration(observed, {"threshold": (0, 20)}, fixed=dict(size=11, random_cells=True),
    ...                                   truths=4, budget=40, population=10, seed=3)
    >>> check.truths[["threshold", "seed", "observation_run", "runs"]].shape, check.runs <= 4 * (40 + 1)
    ((4, 4), True)
    >>> orvanta.check_calibration(observed, {"threshold": (0, 20)}, fixed=dict(size=11), within={"noise": (0, 9)})
    Traceback (most recent call last):
    ...
    ValueError: within: unknown calibrated parameters: noise; it takes threshold
    """
    pd = load("pandas")

    search = checked_search(observed, priors, fixed, distance, budget, population, seed, quantile, min_acceptance,
                            min_shrink, tolerance, generations)
    if search["observed"].ndim != 1:
        raise ValueError("observed: a map: the check simulates developed-count curves; give a curve of as many "
                         "steps")
    truths = _arguments.whole_number(truths, "truths", 2, 10**6)
    level = _arguments.fraction(level)
    low, high = _within(within, search)
    names, settings = search["names"], dict(search["settings"])
    repetitions = settings.pop("repetitions")
    if truths > (LAST_RUN + 1) // repetitions:
        raise ValueError(f"truths: {truths} observations of {repetitions} runs are more runs than run numbers")
    executor, chunks_per_worker = executor_of(executor), chunks_per_worker_of(chunks_per_worker)
    progress = _progress.shown(progress)
    check_seed = search["seed"]
    record = None
    if folder is not None:
        record = search_record(search)
        record["observed"] = f"a curve of {len(search['observed'])} steps"
        record.update(budget=search["budget"], generations=search["generations"],
                      within={name: [int(a), int(b)] for name, a, b in zip(names, low, high)})
        record = json.loads(json.dumps(record))
    task = dict(settings=settings, names=names, seed=check_seed, repetitions=repetitions)
    rows, posteriors, weights, drawn = [], [], [], []
    runs = 0
    with _folder_lock(folder), mapper(executor, chunks_per_worker) as map_chunks, \
            _progress.Progress("check_calibration", truths, "truths", progress) as told:
        if folder is not None:
            _check_folder(folder, record)
        for truth in range(truths):
            search_seed, truth_seed = _seeds(check_seed, truth)
            point = checks.prior_draws(low, high, 1, truth_seed)[0]
            first = truth * repetitions
            found = _saved(folder, truth) if folder is not None else None
            if found is None:
                (curve,) = map_chunks(_observation_chunk, task, [(first, tuple(int(v) for v in point))])
                if isinstance(curve, BaseException):
                    raise curve
                result = searched(dict(search, observed=curve, seed=search_seed), map_chunks)
                last = result.posterior
                found = dict(particles=last[names].to_numpy(dtype=np.int64).reshape(-1, len(names)),
                             weights=last["weight"].to_numpy(dtype=float), runs=result.runs + repetitions,
                             generations=int(result.generations["finished"].sum()),
                             effective_sample_size=result.effective_sample_size,
                             stop_reason=np.array(result.stop_reason))
                if folder is not None:
                    _save(folder, truth, found)
            runs += int(found["runs"])
            rows.append(dict(zip(names, (int(v) for v in point)), seed=search_seed, observation_run=first,
                             runs=int(found["runs"]), generations=int(found["generations"]),
                             effective_sample_size=float(found["effective_sample_size"]),
                             stop_reason=str(found["stop_reason"])))
            if len(found["particles"]):
                posteriors.append(found["particles"])
                weights.append(found["weights"])
                drawn.append(len(rows) - 1)
            told.advance()
    if len(drawn) < 2:
        raise RuntimeError(f"only {len(drawn)} of {truths} searches ended with a posterior; the first stopped: "
                           f"{rows[0]['stop_reason']}")
    table = pd.DataFrame(rows)
    points = table[names].to_numpy()[drawn]
    found = checks.calibration_check(points, posteriors, weights, level, low=search["low"], high=search["high"],
                                     names=names, seed=check_seed)

    def column(values):  # a truth's, NaN where its search gave no posterior
        whole = np.full(len(table), np.nan)
        whole[drawn] = values
        return whole.astype(np.asarray(values).dtype) if len(drawn) == len(table) else whole

    table["in_region"] = column(found.in_region)
    for i, name in enumerate(names):
        table[f"in_interval_{name}"] = column(found.in_interval[:, i])
        table[f"rank_{name}"] = column(found.ranks[:, i])
    table["region_size"] = column(found.region_sizes)
    held = np.concatenate([[found.in_region.sum()], found.in_interval.sum(axis=0)])
    coverage = pd.DataFrame(dict(held=held.astype(int), truths=len(drawn),
                                 share=np.concatenate([[found.region_coverage], found.interval_coverage]),
                                 low=np.concatenate([[found.region_coverage_low], found.interval_coverage_low]),
                                 high=np.concatenate([[found.region_coverage_high], found.interval_coverage_high])),
                            index=pd.Index(["region", *names], name="credible set"))
    return CalibrationCheck(**{field.name: getattr(found, field.name) for field in dataclasses.fields(found)},
                            truths=table, coverage=coverage, seed=check_seed, runs=runs)
