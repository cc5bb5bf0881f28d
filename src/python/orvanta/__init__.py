"""Orvanta's stochastic cellular automaton for Python: single runs, a model to
step through in a notebook, and sweeps on this machine's cores or on a cluster
(any concurrent.futures executor, a Dask client among them).

Runs are the runs of orvanta-batch, with its design, run numbers and seed rule:
``run(..., seed=S, run=n)`` is row n of ``orvanta-batch --seed S``, and
``sweep(...)`` is its runs.csv as a DataFrame.
"""

import os

import numpy as np

from . import _orvanta

__all__ = ["run", "Model", "sweep", "plot_summary", "RUNS_COLUMNS"]

RUNS_COLUMNS = ["run", "repetition", "seed", "threshold", "noise", "die_with_age", "aging", "random_cells",
                "size", "step", "developed"]
POINT_COLUMNS = ["threshold", "noise", "die_with_age", "aging", "random_cells", "size"]


def _field(value, name):
    """A parameter as the window's field takes it: an int of 32 bits, or a text
    by the window's integer rule (decimal, or hexadecimal after $, x or 0x)."""
    if isinstance(value, str):
        try:
            return _orvanta.parameter_to_int(value)
        except ValueError as error:
            raise ValueError(f"{name}: {error}") from None
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)):
        raise ValueError(f"{name}: {value!r} is not an integer")
    if not -2**31 <= int(value) < 2**31:
        raise ValueError(f"{name}: {value} is not a 32-bit integer")
    return int(value)


def _values(values, name):
    if isinstance(values, (str, int, np.integer)):
        values = [values]
    values = [_field(value, name) for value in values]
    if not values:
        raise ValueError(f"{name}: no values")
    return values


def _choices(value, name):
    if isinstance(value, str):
        choices = {"on": [True], "off": [False], "both": [False, True]}
        if value not in choices:
            raise ValueError(f"{name}: {value!r} is not on, off or both")
        return choices[value]
    if isinstance(value, (bool, np.bool_)):
        return [bool(value)]
    values = [bool(v) for v in value]
    if not values:
        raise ValueError(f"{name}: no values")
    return values


def _count(value, name, low, high):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, (int, np.integer)) or not low <= value <= high:
        raise ValueError(f"{name}: {value!r} is not a whole number from {low} to {high}")
    return int(value)


def _design(threshold, noise, die_with_age, aging, random_cells, repetitions, seed, steps, size):
    design = {
        "threshold": _values(threshold, "threshold"),
        "noise": _values(noise, "noise"),
        "die_with_age": _values(die_with_age, "die_with_age"),
        "aging": _choices(aging, "aging"),
        "random_cells": _choices(random_cells, "random_cells"),
        "repetitions": _count(repetitions, "repetitions", 1, 2**31 - 1),
        "size": _count(size, "size", 1, 4096),
        "steps": None if steps is None else _count(steps, "steps", 1, 10**9),
        "seed": _count(seed, "seed", 0, 2**64 - 1),
    }
    if 0 in design["die_with_age"]:
        raise ValueError("die_with_age: Floating point division by zero")
    if steps is None and any(age <= 0 for age in design["die_with_age"]):
        raise ValueError("steps is needed: a run stops by itself at its die_with_age, and not every one is positive")
    _orvanta.validate(design)
    return design


def _one_run_design(threshold, noise, die_with_age, aging, random_cells, size, steps, seed):
    return _design([threshold], [noise], [die_with_age], [bool(aging)], [bool(random_cells)], 1, seed, steps, size)


def run(threshold=20, noise=27, die_with_age=50, aging=True, random_cells=False, size=101, steps=None, seed=1,
        run=0):
    """The developed count of every step of one run (a NumPy int32 array,
    steps 1, 2, ...): row ``run`` of orvanta-batch with master seed ``seed``.
    The run's parameters are the design's; ``run`` picks its generator."""
    design = _one_run_design(threshold, noise, die_with_age, aging, random_cells, size, steps, seed)
    # In a one-point design every number is a run of that point with its own
    # generator.
    return _orvanta.run_many(design, [_count(run, "run", 0, 2**63 - 1)], 1)[0]


def _read_through(name):
    """A read-only property that reads the same name of the wrapped model."""
    return property(lambda self: getattr(self._model, name))


class Model:
    """One run to step through: ``tick()`` advances it one step and returns the
    developed count; ``step``, ``state`` and ``gray`` (columns x rows NumPy
    arrays, indexed ``[column, row]`` as the model indexes its cells) and
    ``picture()`` (rows x columns x RGB, the window's 4 x 4 pixels a cell) show it.
    The same parameters, seed and run number as run() give the same run."""

    def __init__(self, threshold=20, noise=27, die_with_age=50, aging=True, random_cells=False, size=101, seed=1,
                 run=0):
        design = _one_run_design(threshold, noise, die_with_age, aging, random_cells, size, 1, seed)
        self._model = _orvanta.Model(_orvanta.run_settings(design, _count(run, "run", 0, 2**63 - 1)))

    def tick(self):
        return self._model.tick()

    step = _read_through("step")
    developed = _read_through("developed")
    state = _read_through("state")
    gray = _read_through("gray")
    age = _read_through("age")

    def picture(self, scale=4):
        return self._model.picture(scale)


def _run_chunk(design, runs):
    """The developed counts of some runs of a design: one task of a sweep on
    an executor. Runs on one thread: the executor gives the parallelism."""
    return list(zip(runs, _orvanta.run_many(design, list(runs), 1)))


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
    design = _design(threshold, noise, die_with_age, aging, random_cells, repetitions, seed, steps, size)
    count = _orvanta.validate(design)
    if executor is None:
        results = list(zip(range(count), _orvanta.run_many(design, list(range(count)), 0)))
    else:
        if hasattr(executor, "get_executor"):  # a dask.distributed.Client
            executor = executor.get_executor()
        pieces = _workers_of(executor) * chunks_per_worker
        futures = [executor.submit(_run_chunk, design, chunk) for chunk in _chunks(count, pieces)]
        results = sorted((result for future in futures for result in future.result()), key=lambda result: result[0])
    return _table(design, results)


def _table(design, results):
    import pandas as pd

    columns = {name: [] for name in RUNS_COLUMNS}
    for number, developed in results:
        settings = _orvanta.run_settings(design, number)
        steps = len(developed)
        for name in ("run", "repetition", "seed", "threshold", "noise", "die_with_age", "size"):
            columns[name].append(np.full(steps, settings[name], dtype=np.int64))
        columns["aging"].append(np.full(steps, int(settings["aging"]), dtype=np.int64))
        columns["random_cells"].append(np.full(steps, int(settings["random_cells"]), dtype=np.int64))
        columns["step"].append(np.arange(1, steps + 1, dtype=np.int64))
        columns["developed"].append(np.asarray(developed, dtype=np.int64))
    return pd.DataFrame({name: (np.concatenate(parts) if parts else np.zeros(0, dtype=np.int64))
                         for name, parts in columns.items()})


def plot_summary(df, ax=None):
    """A matplotlib figure of a sweep: per parameter point, the mean developed
    count per step, with a band of one standard deviation around it."""
    import matplotlib.pyplot as plt

    if ax is None:
        figure, ax = plt.subplots(figsize=(9, 5))
    else:
        figure = ax.figure
    varying = [name for name in POINT_COLUMNS if df[name].nunique() > 1]
    summary = df.groupby(POINT_COLUMNS + ["step"])["developed"].agg(["mean", "std"]).reset_index()
    for point, rows in summary.groupby(POINT_COLUMNS):
        values = dict(zip(POINT_COLUMNS, point))
        label = ", ".join(f"{name} {values[name]}" for name in varying) or "all runs"
        line, = ax.plot(rows["step"], rows["mean"], label=label)
        spread = rows["std"].fillna(0.0)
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
