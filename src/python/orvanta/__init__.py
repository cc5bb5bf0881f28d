"""Orvanta's stochastic cellular automaton for Python: single runs, a model to
step through in a notebook, and sweeps on this machine's cores or on a cluster
(any concurrent.futures executor, a Dask client among them).

Runs are the runs of orvanta-batch, with its design, run numbers and seed rule:
``run(..., seed=S, run=n)`` is row n of ``orvanta-batch --seed S``, and
``sweep(...)`` is its runs.csv as a DataFrame.
"""

import atexit
import copy
import os
import sys

from ._build import PYTHON as _BUILT_FOR, PYTHON_VERSION as _BUILT_FOR_VERSION

try:
    from . import _orvanta
    import numpy as np
except ImportError as _error:
    _this = f"{sys.executable} (Python {sys.version_info.major}.{sys.version_info.minor})"
    if os.path.realpath(sys.executable) == os.path.realpath(_BUILT_FOR):
        raise ImportError(f"orvanta cannot be imported by {_this}, the Python it was built for: {_error}. "
                          f"Build it again (cmake --build ... --target _orvanta).") from _error
    raise ImportError(
        f"orvanta was built for {_BUILT_FOR} (Python {_BUILT_FOR_VERSION}), with its NumPy, pandas and Dask, and "
        f"cannot be imported by {_this}: {_error}. Run your script or notebook with {_BUILT_FOR} (for example "
        f"`{_BUILT_FOR} script.py`, or a Jupyter kernel of that Python), or build orvanta for this Python "
        f"(cmake -DPython_EXECUTABLE={sys.executable}).") from _error

from . import _arguments  # noqa: E402 (needs the extension, checked above)

__version__ = _orvanta.__version__  # the project's, as orvanta-batch --version shows it

# Threads still in a call when Python exits (daemon threads) finish it first:
# one cut off while taking the GIL back would abort the process.
atexit.register(_orvanta.close_for_exit)

__all__ = ["run", "Model", "sweep", "summary", "plot_summary", "RUNS_COLUMNS", "SUMMARY_COLUMNS"]

RUNS_COLUMNS = ["run", "repetition", "seed", "threshold", "noise", "die_with_age", "aging", "random_cells",
                "size", "step", "developed"]
POINT_COLUMNS = ["threshold", "noise", "die_with_age", "aging", "random_cells", "size"]


def run(threshold=20, noise=27, die_with_age=50, aging=True, random_cells=False, size=101, steps=None, seed=1,
        run=0):
    """The developed count of every step of one run (a NumPy int32 array,
    steps 1, 2, ...): row ``run`` of orvanta-batch with master seed ``seed``.
    The run's parameters are the design's; ``run`` picks its generator."""
    design = _arguments.run_design(threshold, noise, die_with_age, aging, random_cells, size, steps, seed)
    # In a one-point design every number is a run of that point with its own
    # generator.
    return _orvanta.run_many(design, [_arguments.whole_number(run, "run", 0, 2**63 - 1)], 1)


def _read_through(name):
    """A read-only property that reads the same name of the wrapped model."""
    return property(lambda self: getattr(self._model, name))


class Model:
    """One run to step through: ``tick()`` advances it one step and returns the
    developed count; ``step``, ``state``, ``gray``, ``age`` and ``potential``
    (columns x rows NumPy arrays, indexed ``[column, row]`` as the model
    indexes its cells) and ``picture()`` (rows x columns x RGB, the window's
    4 x 4 pixels a cell) show it. The same parameters, seed and run number as
    run() give the same run, tick for tick, whatever rounding direction the
    caller sets between ticks.

    One model may be shared by threads: its calls take turns (a lock per
    model, waited for without the GIL). A model pickles: the copy continues
    exactly as the original would (it is set up again and ticked as far)."""

    def __init__(self, threshold=20, noise=27, die_with_age=50, aging=True, random_cells=False, size=101, seed=1,
                 run=0):
        design = _arguments.run_design(threshold, noise, die_with_age, aging, random_cells, size, 1, seed)
        self._model = _orvanta.Model(design.run(_arguments.whole_number(run, "run", 0, 2**63 - 1)))

    def tick(self):
        """One step; returns the developed count of that step."""
        return self._model.tick()

    step = _read_through("step")
    developed = _read_through("developed")
    state = _read_through("state")
    gray = _read_through("gray")
    age = _read_through("age")
    potential = _read_through("potential")

    def picture(self, scale=4):
        """The window's picture of the cells: rows x columns x RGB, uint8,
        ``scale`` (1 to 64) pixels a side for each cell."""
        return self._model.picture(_arguments.whole_number(scale, "scale", 1, 64))

    def __copy__(self):
        # A copy that shared the wrapped model would tick the original too.
        return copy.deepcopy(self)

    def __repr__(self):
        run = self._model.run
        settings = ", ".join(f"{name}={getattr(run, name)!r}" for name in _MODEL_SETTINGS)
        return f"orvanta.Model({settings}) at step {self.step}"


_MODEL_SETTINGS = ["threshold", "noise", "die_with_age", "aging", "random_cells", "size", "seed", "run"]


def _run_chunk(design, runs, stop=None):
    """The developed counts of some runs of a design, run after run in one
    int32 array: one task of a sweep on an executor. Runs on one thread: the
    executor gives the parallelism. ``stop`` (an _orvanta.StopFlag) stops it
    between steps where the flag is set in this process (a thread pool's
    sweep given up)."""
    return _orvanta.run_many(design, np.asarray(runs, dtype=np.int64), 1, stop)


def _chunks(count, pieces):
    """Runs dealt out to the chunks like cards (0, pieces, 2 pieces, ... to the
    first): neighbouring runs, alike in cost, go to different chunks, so the
    chunks cost about the same."""
    pieces = max(1, min(pieces, count))
    return [range(first, count, pieces) for first in range(pieces)]


def _workers_of(executor):
    """How many tasks the executor runs at once, as far as it tells."""
    if getattr(executor, "_max_workers", None):  # concurrent.futures pools
        return executor._max_workers
    client = getattr(executor, "_client", None)  # a Dask client's executor
    if client is not None:
        try:
            return max(1, sum(client.nthreads().values()))
        except Exception:  # a client without workers yet
            pass
    return os.cpu_count() or 1


def sweep(threshold=(20,), noise=(27,), die_with_age=(50,), aging=True, random_cells=False, repetitions=1, seed=1,
          steps=None, size=101, executor=None, chunks_per_worker=4):
    """Every run of a sweep as a pandas DataFrame with the columns of
    orvanta-batch's runs.csv, in run order: the same rows as orvanta-batch
    writes for the same design and seed. ``aging`` and ``random_cells`` take
    True, False, "on", "off" or "both".

    executor=None runs on this machine's every core. Any
    concurrent.futures.Executor runs chunks of runs as its tasks; a
    dask.distributed.Client (or its get_executor()) sends them to its
    cluster, which retries the chunks of a worker that dies."""
    design = _arguments.sweep_design(threshold, noise, die_with_age, aging, random_cells, repetitions, seed, steps,
                                     size)
    chunks_per_worker = _arguments.whole_number(chunks_per_worker, "chunks_per_worker", 1, 2**31 - 1)
    count = design.run_count
    _check_it_fits(design, count)
    numbers = np.arange(count, dtype=np.int64)
    if executor is None:
        developed = _orvanta.run_many(design, numbers, 0)
    else:
        if hasattr(executor, "get_executor"):  # a dask.distributed.Client
            executor = executor.get_executor()
        if not callable(getattr(executor, "submit", None)):
            raise ValueError(f"executor: {executor!r} is not a concurrent.futures.Executor or a Dask client")
        chunks = _chunks(count, _workers_of(executor) * chunks_per_worker)
        stop = _orvanta.StopFlag()
        futures = [executor.submit(_run_chunk, design, chunk, stop) for chunk in chunks]
        try:
            developed = _in_run_order(design, count, chunks, futures)
        except BaseException:  # Ctrl-C or a failed chunk: the chunks not yet started never start,
            stop.stop()  # and those under way in this process stop at their next step
            for future in futures:
                future.cancel()
            raise
    import pandas as pd

    # copy=False keeps each column its own block: no second copy of the frame.
    return pd.DataFrame(_orvanta.runs_table(design, numbers, developed), copy=False)


ROW_BYTES = 40  # a row of the frame: its columns' types, summed


def _check_it_fits(design, count):
    """MemoryError, saying how large, for a sweep whose frame would not fit in
    this machine's memory: found before anything is allocated or run."""
    steps = design.steps * len(design.die_with_age) if design.steps else sum(design.die_with_age)
    rows = count // len(design.die_with_age) * steps
    needed = rows * ROW_BYTES + count * 16  # the frame, and each run's number and place while it runs
    try:
        memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES")
    except (ValueError, OSError):  # not told: let the allocations decide
        return
    if needed > memory:
        raise MemoryError(f"sweep: {count} runs, {rows} rows, about {needed / 2**30:.1f} GiB as a DataFrame, "
                          f"more than this machine's {memory / 2**30:.1f} GiB; orvanta-batch writes sweeps this "
                          f"large to files")


def _in_run_order(design, count, chunks, futures):
    """The chunks' counts (each its runs' counts, run after run) placed in
    run order, as each chunk comes in."""
    lengths = _orvanta.run_lengths(design, np.arange(count, dtype=np.int64))
    starts = np.concatenate(([0], np.cumsum(lengths)))
    developed = np.empty(int(starts[-1]), dtype=np.int32)
    for chunk, future in zip(chunks, futures):
        counts = future.result()
        runs = np.asarray(chunk, dtype=np.int64)
        # Row k of the chunk goes to its run's start plus its place in the run.
        firsts = np.cumsum(lengths[runs]) - lengths[runs]
        developed[np.repeat(starts[runs] - firsts, lengths[runs]) + np.arange(len(counts))] = counts
    return developed


SUMMARY_COLUMNS = POINT_COLUMNS + ["step", "runs", "mean", "sd", "min", "max"]


def summary(runs):
    """The summary of a sweep, as orvanta-batch's summary.csv: per parameter
    point (in the design's order) and step, the number of runs and the mean,
    standard deviation (over runs - 1; NaN for a single run), minimum and
    maximum of the developed count. ``mean`` and ``sd`` are always floats; the
    other columns keep the frame's types."""
    # A point's runs share their first run's number: two points with the same
    # values (a value listed twice) stay two points, as in summary.csv.
    keys = [(runs["run"] - runs["repetition"]).rename("point"), runs["step"]]
    developed = runs["developed"]
    groups = developed.groupby(keys, sort=True)
    table = runs[POINT_COLUMNS].groupby(keys, sort=True).first()
    table["runs"] = groups.count().astype(np.int32)
    table["min"] = groups.min()
    table["max"] = groups.max()
    total = groups.sum().to_numpy(dtype=np.int64)
    squares = (developed.astype(np.int64) ** 2).groupby(keys, sort=True).sum().to_numpy()
    n = table["runs"].to_numpy(dtype=np.int64)
    table["mean"] = total / n
    # n (sum of squares) - sum^2 exactly (Python integers), then the variance.
    spread = np.array([int(k) * int(q) - int(t) * int(t) for k, q, t in zip(n, squares, total)], dtype=np.float64)
    with np.errstate(divide="ignore", invalid="ignore"):
        table["sd"] = np.where(n > 1, np.sqrt(spread / (n * (n - 1.0))), np.nan)
    table = table.reset_index(level="step").reset_index(drop=True)
    types = {name: runs[name].dtype for name in POINT_COLUMNS + ["step", "developed"]}
    return table[SUMMARY_COLUMNS].astype({**{name: types[name] for name in POINT_COLUMNS + ["step"]},
                                          "min": types["developed"], "max": types["developed"]})


def plot_summary(df, ax=None):
    """A matplotlib figure of a sweep: per parameter point of summary(df), in
    the design's order, the mean developed count per step, with a band of one
    standard deviation around it."""
    import matplotlib.pyplot as plt

    if ax is None:
        figure, ax = plt.subplots(figsize=(9, 5))
    else:
        figure = ax.figure
    varying = [name for name in POINT_COLUMNS if df[name].nunique() > 1]
    table = summary(df)
    # summary() gives each point's steps from 1 in a block, points in the design's order.
    points = np.cumsum(table["step"].to_numpy() == 1)
    for point in range(1, points[-1] + 1 if len(points) else 1):
        rows = table[points == point]
        label = ", ".join(f"{name} {rows[name].iloc[0]}" for name in varying) or "all runs"
        line, = ax.plot(rows["step"], rows["mean"], label=label)
        spread = rows["sd"].fillna(0.0)
        ax.fill_between(rows["step"], rows["mean"] - spread, rows["mean"] + spread, color=line.get_color(), alpha=0.2)
    ax.set_xlabel("step")
    ax.set_ylabel("developed cells")
    ax.set_title("number of developed cells: mean and one standard deviation")
    ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0))  # beside the lines, never over them
    figure.tight_layout()
    return figure


# Calibration and sensitivity analysis, on the runs and executors above.
from .calibrate import Calibration, calibrate, plot_posterior  # noqa: E402
from .sensitivity import Sensitivity, plot_sensitivity, sensitivity  # noqa: E402
from .stats.sobol import SobolWarning  # noqa: E402

__all__ += ["calibrate", "Calibration", "plot_posterior", "sensitivity", "Sensitivity", "plot_sensitivity",
            "SobolWarning"]
