"""Where development is likely: the probability maps of a sweep on a real
place's field (:func:`probability_maps`).

For every parameter point, the share of its runs in which each cell is
developed at the last step, as a Float32 map over the initial map's grid:
what orvanta-batch writes for a sweep on a map. The runs are the sweep's
(the same design, run numbers and seed rule, so the same runs as
:func:`~orvanta.sweep`'s rows); each run's last state is added to its
point's counts where it ends, so memory holds a map of counts per point, not
the runs' states.
"""

import concurrent.futures

import numpy as np

from . import _arguments, _progress, executors, fields
from ._arguments import DEFAULT
from ._extension import _orvanta
from .stats._lazy import load

# The columns of a probability map's point: the parameters, and the step the
# map is of.
PROBABILITY_COLUMNS = ["threshold", "noise", "die_with_age", "aging", "random_cells", "steps", "runs", "probability"]


def probability_maps(threshold=DEFAULT.threshold, noise=DEFAULT.noise, die_with_age=DEFAULT.die_with_age,
                     aging=DEFAULT.aging, random_cells=DEFAULT.random_cells, repetitions=DEFAULT.repetitions,
                     seed=DEFAULT.seed, steps=DEFAULT.steps, executor=None,
                     chunks_per_worker=executors.CHUNKS_PER_WORKER, initial=None, developed=None, exclude=None,
                     edges=None, progress=None):
    """For every parameter point of a sweep on a map, the share of its runs
    in which each cell is developed at the last step.

    Parameters
    ----------
    threshold, noise, die_with_age, aging, random_cells, repetitions, seed, steps
        The sweep's design, as for :func:`sweep`; ``repetitions`` are the
        runs of each point's map.
    executor : None, concurrent.futures.Executor or dask.distributed.Client
        Where the runs go, as for :func:`sweep`; the maps are the same on
        each, bit for bit.
    chunks_per_worker : int
        Chunks of runs for each of the executor's workers, at least 1. A
        chunk holds whole points (or, with fewer points than chunks, a share
        of one point's runs) and gives back a map of counts for each of its
        points.
    initial : Map, str, os.PathLike, numpy.ndarray or xarray.DataArray
        The initial map of the field, as for :func:`run`: needed.
    developed, exclude, edges
        The rest of the field, as for :func:`run`.
    progress : None, True or False
        Lines on stderr as the runs go, as for :func:`sweep`.

    Returns
    -------
    pandas.DataFrame
        A row per parameter point, in the design's order, with
        :data:`PROBABILITY_COLUMNS`: the point's parameters, ``steps`` (the
        step its maps show), ``runs``, and ``probability``: a :class:`Map` of
        float32 over the initial map's grid, each cell the share of the
        point's runs that ended with it developed, and outside the study
        area nodata (the initial map's own where a float holds it and no
        share can equal it, else -1), as orvanta-batch writes it.

    Raises
    ------
    ValueError
        For a wrong argument, naming it, before any run; maps that do not
        lie on one grid name both.
    MapError
        For a map's file that cannot be read, naming the argument and the
        file.
    KeyboardInterrupt
        On Ctrl-C, within about 0.1 s; chunks not yet started are cancelled.

    Examples
    --------
    >>> import numpy as np, orvanta
    >>> land = orvanta.Map(np.array([[9, 9, 9, 9, 9], [0, 0, 1, 0, 0], [0, 0, 0, 0, 0]]), nodata=9)
    >>> maps = orvanta.probability_maps(threshold=[20, 40], repetitions=10, steps=3, initial=land)
    >>> maps[["threshold", "steps", "runs"]].values.tolist()
    [[20, 3, 10], [40, 3, 10]]
    >>> maps.probability[0].values.astype(float).round(2).tolist()
    [[9.0, 9.0, 9.0, 9.0, 9.0], [0.1, 0.5, 1.0, 0.8, 0.6], [0.3, 0.7, 0.7, 0.6, 0.7]]
    """
    design = _arguments.sweep_design(threshold, noise, die_with_age, aging, random_cells, repetitions, seed, steps,
                                     DEFAULT.size)
    executor = executors.executor_of(executor)
    chunks_per_worker = executors.chunks_per_worker_of(chunks_per_worker)
    if initial is None:
        raise ValueError("initial: a probability map needs the initial map of a field")
    field = fields.field_of(initial, developed, exclude, edges)
    fields.refuse_runs_that_never_develop(field, design.random_cells)
    design = design.on_field(field.field_map)  # the runs as orvanta-batch's design on the map holds them
    repetitions = design.repetitions
    points = design.run_count // repetitions
    progress = _progress.shown(progress)
    counts = np.zeros((points, *field.shape), dtype=np.uint32)
    told = _progress.Progress("probability_maps", design.run_count, "runs", progress)
    if executor is None:  # in parts run one after the other, each on every core
        with told:
            for part in _progress.parts(design.run_count, progress):
                done, chunk_counts = _orvanta.run_final_counts(design, part, field.field_map, 0)
                counts[done] += chunk_counts  # whole numbers: the same sums in any order
                told.advance(len(part))
    else:
        dealt = _chunks(points, repetitions, executors.workers_of(executor) * chunks_per_worker)
        stop = _orvanta.StopFlag()
        futures = []
        try:
            for chunk in dealt:  # a Ctrl-C among the submissions too gives up what was submitted
                futures.append(executor.submit(final_counts_chunk, design, chunk, stop, field.field_map))
            runs = {future: len(chunk) for future, chunk in zip(futures, dealt)}
            with told:
                for future in concurrent.futures.as_completed(futures):
                    done, chunk_counts = future.result()
                    counts[done] += chunk_counts  # whole numbers: the same sums in any order
                    told.advance(runs[future])
        except BaseException:  # Ctrl-C or a failed chunk: the chunks not yet started never start,
            stop.stop()  # and those under way in this process stop at their next step
            for future in futures:
                future.cancel()
            raise
    pd = load("pandas")

    rows = []
    for point in range(points):
        settings = design.run(point * repetitions)
        rows.append(dict(threshold=settings.threshold, noise=settings.noise, die_with_age=settings.die_with_age,
                         aging=settings.aging, random_cells=settings.random_cells, steps=settings.steps,
                         runs=repetitions, probability=field.probability_map(counts[point], repetitions)))
    frame = pd.DataFrame(rows, columns=PROBABILITY_COLUMNS)
    return frame.astype(dict(threshold=np.int32, noise=np.int32, die_with_age=np.int32, steps=np.int64,
                             runs=np.int32))


def final_counts_chunk(design, runs, stop=None, field=None):
    """For the points of some runs of a design on a field: (points, counts
    of the runs that ended with each cell developed, per point). One task
    of :func:`probability_maps` on an executor, on one thread; ``stop`` and
    Ctrl-C as for :func:`orvanta.sweeps.run_chunk`."""
    with executors.given_up_on_interrupt(stop):
        return _orvanta.run_final_counts(design, np.asarray(runs, dtype=np.int64), field, 1, stop)


def _chunks(points, repetitions, pieces):
    """The runs in chunks: whole points dealt out like cards when there are
    at least as many points as pieces; otherwise each point's runs split
    into shares, so that every piece has work. Either way a point's counts
    come back in at most max(1, pieces / points) + 1 maps."""
    if points >= pieces:
        return [np.concatenate([np.arange(point * repetitions, (point + 1) * repetitions)
                                for point in range(first, points, pieces)]) for first in range(pieces)]
    shares = min(repetitions, -(-pieces // points))
    chunks = []
    for point in range(points):
        runs = np.arange(point * repetitions, (point + 1) * repetitions)
        chunks += [part for part in np.array_split(runs, shares) if len(part)]
    return chunks
