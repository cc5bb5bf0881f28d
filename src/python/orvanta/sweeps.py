"""Sweeps and their tables: every run of a design as a DataFrame with
runs.csv's columns (:func:`sweep`), its summary as summary.csv
(:func:`summary`), and a picture of it (:func:`plot_summary`).

A sweep is orvanta-batch's, with its design, run numbers and seed rule: the
same design and seed give the same rows, on this machine's cores or any
executor. The columns, the types of the frame and the summary's arithmetic
are the C++ tables' own.
"""

import os

import numpy as np

from . import _arguments, _plotting, _progress, executors, fields
from ._arguments import DEFAULT
from ._extension import _orvanta
from .stats._lazy import load

# runs.csv's columns, summary.csv's, and those of a parameter point (the
# summary's before its step).
RUNS_COLUMNS = list(_orvanta.RUNS_COLUMNS)
SUMMARY_COLUMNS = list(_orvanta.SUMMARY_COLUMNS)
POINT_COLUMNS = SUMMARY_COLUMNS[:SUMMARY_COLUMNS.index("step")]
# What a summary reads of a sweep's frame.
_SUMMARISED = set(POINT_COLUMNS) | {"run", "repetition", "step", "developed"}


def sweep(threshold=DEFAULT.threshold, noise=DEFAULT.noise, die_with_age=DEFAULT.die_with_age, aging=DEFAULT.aging,
          random_cells=DEFAULT.random_cells, repetitions=DEFAULT.repetitions, seed=DEFAULT.seed, steps=DEFAULT.steps,
          size=DEFAULT.size, executor=None, chunks_per_worker=executors.CHUNKS_PER_WORKER, initial=None,
          developed=None, exclude=None, edges=None, progress=None):
    """Every run of a sweep, as orvanta-batch writes them to runs.csv.

    Parameters
    ----------
    threshold, noise, die_with_age : int, str or list
        Each parameter's values: one value, a list of them, or orvanta-batch's
        LIST text (values and ``FROM:TO:STEP`` ranges, e.g. ``"10:30:5"``).
        A value is an integer or its text, as for :func:`run`.
    aging, random_cells : bool, {'on', 'off', 'both'} or list
        A flag's values; 'both' is off, then on.
    repetitions : int or str
        Runs of every parameter point, 1 to 2**31 - 1.
    seed : int or str
        The master seed, 0 to 2**64 - 1.
    steps : int or str, optional
        Steps of every run, 1 to 10**9; by default each run's die_with_age.
    size : int or str
        Cells a side, 1 to 4096.
    executor : None, concurrent.futures.Executor or dask.distributed.Client
        None runs on this machine's every core (the GIL released); an
        executor or a Dask client (or its ``get_executor()``) gets chunks of
        runs as its tasks, and Dask does again the chunks of a worker that
        dies. The rows are the same on each.
    chunks_per_worker : int
        Chunks of runs for each of the executor's workers, at least 1.
    initial, developed, exclude, edges
        A real place's field, as for :func:`run` (``size`` is then refused:
        the map makes the field; the frame's ``size`` column is 0, as in
        orvanta-batch's runs.csv on a map). Where runs end on the map:
        :func:`probability_maps`.
    progress : None, True or False
        Lines on stderr as the runs go (runs done, time gone and left):
        None shows them only for a sweep that lasts more than 10 s, True
        also the closing line of a short one, False none (see
        :mod:`orvanta._progress`).

    Returns
    -------
    pandas.DataFrame
        A row per run and step, in run order, with :data:`RUNS_COLUMNS`,
        each column in the narrowest type that holds it (``seed`` uint64,
        ``aging`` and ``random_cells`` bool, ``size`` int16, the rest
        int32).

    Raises
    ------
    ValueError
        For a wrong argument, naming it, before any run; maps that do not
        lie on one grid name both.
    MapError
        For a map's file that cannot be read, naming the argument and the
        file.
    MemoryError
        Before any run, for a sweep whose frame would not fit in this
        machine's memory (orvanta-batch writes such sweeps to files).
    KeyboardInterrupt
        On Ctrl-C, within about 0.1 s; chunks not yet started are cancelled.

    Examples
    --------
    >>> import orvanta
    >>> runs = orvanta.sweep(threshold=[15, 20], repetitions=2, size=21, steps=3)
    >>> len(runs), list(runs.columns) == orvanta.RUNS_COLUMNS
    (12, True)
    >>> runs.run.unique().tolist(), runs.threshold.unique().tolist()
    ([0, 1, 2, 3], [15, 20])
    """
    design = _arguments.sweep_design(threshold, noise, die_with_age, aging, random_cells, repetitions, seed, steps,
                                     size)
    executor = executors.executor_of(executor)
    chunks_per_worker = executors.chunks_per_worker_of(chunks_per_worker)
    fields.refuse_size_with_map(size, initial)
    on_map = fields.field_of(initial, developed, exclude, edges)
    fields.refuse_runs_that_never_develop(on_map, design.random_cells)
    field = fields.cpp(on_map)
    if field is not None:  # orvanta-batch's design on the map: its rows say size 0
        design = design.on_field(field)
    progress = _progress.shown(progress)
    count = design.run_count
    _check_it_fits(design, count)
    numbers = np.arange(count, dtype=np.int64)
    with _progress.Progress("sweep", count, "runs", progress) as told:
        if executor is None:  # in parts run one after the other, each on every core
            developed = []
            for part in _progress.parts(count, progress):
                developed.append(_orvanta.run_many(design, part, 0, None, field))
                told.advance(len(part))
            developed = np.concatenate(developed)
        else:
            dealt = executors.chunks(count, executors.workers_of(executor) * chunks_per_worker)
            stop = _orvanta.StopFlag()
            futures = []
            try:
                for chunk in dealt:  # a Ctrl-C among the submissions too gives up what was submitted
                    futures.append(executor.submit(run_chunk, design, chunk, stop, field))
                developed = _in_run_order(design, count, dealt, futures, told)
            except BaseException:  # Ctrl-C or a failed chunk: the chunks not yet started never start,
                stop.stop()  # and those under way in this process stop at their next step
                for future in futures:
                    future.cancel()
                raise
    pd = load("pandas")

    # copy=False keeps each column its own block: no second copy of the frame.
    return pd.DataFrame(_orvanta.runs_table(design, numbers, developed), copy=False)


def run_chunk(design, runs, stop=None, field=None):
    """The developed counts of some runs of a design, run after run in one
    int32 array: one task of a sweep on an executor. Runs on one thread: the
    executor gives the parallelism. ``stop`` (an ``_orvanta.StopFlag``)
    stops it between steps once set, in this process or another of this
    machine (the sweep given up); Ctrl-C here sets it. ``field``: the
    ``_orvanta.FieldMap`` of a map's field."""
    with executors.given_up_on_interrupt(stop):
        return _orvanta.run_many(design, np.asarray(runs, dtype=np.int64), 1, stop, field)


def _row_bytes():
    """Bytes a row of a sweep's frame takes: its columns' types, summed."""
    design = _orvanta.Design()
    design.set("steps", "1")
    table = _orvanta.runs_table(design, np.zeros(1, dtype=np.int64), np.zeros(1, dtype=np.int32))
    return sum(column.itemsize for column in table.values())


_ROW_BYTES = _row_bytes()


def _check_it_fits(design, count):
    """MemoryError, saying how large, for a sweep whose frame would not fit in
    this machine's memory: found before anything is allocated or run."""
    rows = int(design.expected_rows)
    needed = rows * _ROW_BYTES + count * 16  # the frame, and each run's number and place while it runs
    try:
        memory = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES")
    except (ValueError, OSError):  # not told: let the allocations decide
        return
    if needed > memory:
        raise MemoryError(f"sweep: {count} runs, {rows} rows, about {needed / 2**30:.1f} GiB as a DataFrame, "
                          f"more than this machine's {memory / 2**30:.1f} GiB; orvanta-batch writes sweeps this "
                          f"large to files")


def _in_run_order(design, count, dealt, futures, told):
    """The chunks' counts (each its runs' counts, run after run) placed in
    run order, as each chunk comes in (and counted done in ``told``)."""
    lengths = _orvanta.run_lengths(design, np.arange(count, dtype=np.int64))
    starts = np.concatenate(([0], np.cumsum(lengths)))
    developed = np.empty(int(starts[-1]), dtype=np.int32)
    for chunk, future in zip(dealt, futures):
        counts = future.result()
        runs = np.asarray(chunk, dtype=np.int64)
        # Row k of the chunk goes to its run's start plus its place in the run.
        firsts = np.cumsum(lengths[runs]) - lengths[runs]
        developed[np.repeat(starts[runs] - firsts, lengths[runs]) + np.arange(len(counts))] = counts
        told.advance(len(runs))
    return developed


def _sweep_frame(frame, name):
    """A sweep's frame argument: a DataFrame with the columns of runs.csv
    that a summary reads, its developed counts whole numbers a run's count can
    be."""
    pd = load("pandas")

    if not isinstance(frame, pd.DataFrame):
        raise ValueError(f"{name}: a {type(frame).__name__} is not a DataFrame of a sweep (what sweep() returns)")
    missing = [column for column in RUNS_COLUMNS if column in _SUMMARISED and column not in frame.columns]
    if missing:
        raise ValueError(f"{name}: the frame has no column {', '.join(missing)} (a sweep's are "
                         f"{', '.join(RUNS_COLUMNS)})")
    developed = frame["developed"].to_numpy()
    if developed.dtype.kind not in "iu":
        raise ValueError(f"{name}: developed holds {developed.dtype}, not whole counts")
    if len(developed) and (developed.min() < 0 or developed.max() > np.iinfo(np.int32).max):
        raise ValueError(f"{name}: developed holds {developed.min()} to {developed.max()}, not counts of cells")
    return frame


def summary(runs):
    """The summary of a sweep, as orvanta-batch's summary.csv.

    Parameters
    ----------
    runs : pandas.DataFrame
        A sweep's frame, as :func:`sweep` returns it (or runs.csv read back).

    Returns
    -------
    pandas.DataFrame
        Per parameter point, in the design's order, and step: the number of
        runs and the mean, standard deviation (over runs - 1; NaN for a
        single run), minimum and maximum developed count, with
        :data:`SUMMARY_COLUMNS`. ``mean`` and ``sd`` are floats; the other
        columns keep the frame's types. Two points with the same values (a
        value listed twice) stay two points, as in summary.csv.

    Raises
    ------
    ValueError
        For a frame that is not a sweep's.

    Examples
    --------
    >>> import orvanta
    >>> table = orvanta.summary(orvanta.sweep(repetitions=3, size=21, steps=2, random_cells=True))
    >>> table[["step", "runs", "mean", "min", "max"]]
       step  runs       mean  min  max
    0     1     3  11.666667   11   12
    1     2     3  69.666667   62   75
    """
    runs = _sweep_frame(runs, "runs")
    # A point's runs share their first run's number.
    keys = [(runs["run"] - runs["repetition"]).rename("point"), runs["step"]]
    groups = runs.groupby(keys, sort=True)
    table = groups[POINT_COLUMNS].first()
    figures = _orvanta.step_figures(groups.ngroup().to_numpy(dtype=np.int64),
                                    runs["developed"].to_numpy(dtype=np.int32), len(table))
    table["runs"] = figures["runs"].astype(np.int32)
    for name in ("mean", "sd", "min", "max"):
        table[name] = figures[name]
    table = table.reset_index(level="step").reset_index(drop=True)
    types = {name: runs[name].dtype for name in POINT_COLUMNS + ["step"]}
    types.update({"min": runs["developed"].dtype, "max": runs["developed"].dtype})
    return table[SUMMARY_COLUMNS].astype(types)


def plot_summary(df, ax=None):
    """A picture of a sweep: the mean developed count per step of each
    parameter point, with a band of one standard deviation around it.

    Parameters
    ----------
    df : pandas.DataFrame
        A sweep's frame, as :func:`sweep` returns it.
    ax : matplotlib.axes.Axes, optional
        Where to draw; by default a new figure's.

    Returns
    -------
    matplotlib.figure.Figure
        The figure drawn on: a line and a band per point of
        ``summary(df)``, in the design's order, labelled by the parameters
        that vary.

    Raises
    ------
    ValueError
        For a frame that is not a sweep's, or an ``ax`` that is not a
        matplotlib Axes.
    ImportError
        Without matplotlib.

    Examples
    --------
    >>> import orvanta
    >>> figure = orvanta.plot_summary(orvanta.sweep(threshold=[15, 20], size=21, steps=10))
    >>> len(figure.axes[0].lines)
    2
    """
    df = _sweep_frame(df, "df")
    figure, ax = _plotting.figure_and_axes(ax, (9, 5))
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
