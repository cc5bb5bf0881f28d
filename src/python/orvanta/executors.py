"""How work goes out to an executor: sweeps' runs, calibrations'
evaluations and analyses' points alike.

An executor is None (this machine's every core), any
``concurrent.futures.Executor``, or a ``dask.distributed.Client`` (or its
``get_executor()``), whose cluster does again the tasks of a worker that
dies. The work goes in chunks dealt out like cards, so that neighbouring
items, alike in cost, go to different chunks and the chunks cost about the
same; ``chunks_per_worker`` chunks for each worker the executor says it has.

A chunk is given up as a whole when its caller is (Ctrl-C): the chunks not
yet started are cancelled, and those under way on this machine (this
machine's pool, a thread pool, a process pool's workers: the stop flag is
shared with them) stop at their runs' next step, as a sweep's do. Ctrl-C in
a worker (a terminal's reaches every process of its group) gives up the
whole map the same way, so that none of its chunks runs on.
"""

import contextlib
import os
from concurrent.futures import BrokenExecutor, CancelledError, ThreadPoolExecutor

from ._arguments import whole_number
from ._extension import _orvanta
from .stats.abc_smc import Broken

# Chunks a worker: enough that a slow chunk does not hold up the end.
CHUNKS_PER_WORKER = 4


def executor_of(executor):
    """The executor to submit to: None stays None, a Dask client gives its
    executor; anything else without ``submit`` is refused."""
    if executor is None:
        return None
    if callable(getattr(executor, "get_executor", None)):  # a dask.distributed.Client
        executor = executor.get_executor()
    if not callable(getattr(executor, "submit", None)):
        raise ValueError(f"executor: {executor!r} is not a concurrent.futures.Executor, a Dask client or None")
    return executor


def chunks_per_worker_of(value):
    """``chunks_per_worker``: a whole number of at least 1."""
    return whole_number(value, "chunks_per_worker", 1)


def chunks(count, pieces):
    """Items 0 to count - 1 dealt out to ``pieces`` chunks like cards (0,
    pieces, 2 pieces, ... to the first)."""
    pieces = max(1, min(pieces, count))
    return [range(first, count, pieces) for first in range(pieces)]


def workers_of(executor):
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


@contextlib.contextmanager
def mapper(executor, chunks_per_worker=CHUNKS_PER_WORKER):
    """A function ``map(function, task, items, progress=None)`` ->
    ``[function(task, chunk, stop) per item, in item order]`` on the
    executor (each chunk counted done in ``progress`` as it comes), open for
    the with block
    (None: a thread pool of this machine's cores; the model releases the
    GIL).

    ``stop`` is an ``_orvanta.StopFlag`` for the function's runs (and its
    own loops: :func:`check_stop`): set when the map is given up (Ctrl-C
    while it waits), so that the chunks under way in this process end
    within a step, and leaving the with block, which waits for them, takes
    no longer. A chunk whose task fails as a whole (a worker lost for good)
    gives the exception for each of its items; one the executor can no
    longer take or finish (a broken pool) gives
    :class:`~orvanta.stats.abc_smc.Broken`.
    """
    executor = executor_of(executor)
    pieces_per_worker = chunks_per_worker_of(chunks_per_worker)
    own = executor is None
    if own:
        executor = ThreadPoolExecutor(max_workers=os.cpu_count() or 1)
    pieces = workers_of(executor) * pieces_per_worker

    def submitted(function, task, chunk, stop):
        try:
            return executor.submit(_chunk, function, task, chunk, stop)
        except Exception as error:  # a broken or shut pool takes no more work
            return Broken(f"{type(error).__name__}: {error}")

    def map_chunks(function, task, items, progress=None):
        dealt = chunks(len(items), pieces)
        stop = _orvanta.StopFlag()
        futures = []
        try:
            for chunk in dealt:
                futures.append(submitted(function, task, [items[i] for i in chunk], stop))
            return _in_item_order(len(items), dealt, futures, progress)
        except BaseException:  # Ctrl-C: the chunks not yet started never start,
            stop.stop()  # and those under way in this process stop at their next step
            for future in futures:
                if not isinstance(future, Broken):
                    future.cancel()
            raise

    try:
        yield map_chunks
    finally:
        if own:  # after Ctrl-C too: what has not started never starts
            executor.shutdown(cancel_futures=True)


@contextlib.contextmanager
def given_up_on_interrupt(stop):
    """Ctrl-C in a chunk (in whatever process it runs) sets ``stop``, the
    flag of every chunk of its map, before KeyboardInterrupt goes on: a
    process pool's worker would otherwise take the map's next chunk and run
    it to its end."""
    try:
        yield
    except KeyboardInterrupt:
        if stop is not None:
            stop.stop()
        raise


def _chunk(function, task, chunk, stop):
    """``function(task, chunk, stop)``, the map given up on Ctrl-C."""
    with given_up_on_interrupt(stop):
        return function(task, chunk, stop)


def _in_item_order(count, dealt, futures, progress=None):
    """The values of every item, as each chunk's future gives them; each
    chunk counted done in ``progress`` (an ``orvanta._progress.Progress``)."""
    results = [None] * count
    for chunk, future in zip(dealt, futures):
        try:
            values = [future] * len(chunk) if isinstance(future, Broken) else future.result()
        except BrokenExecutor as error:  # the pool can do no more
            values = [Broken(f"{type(error).__name__}: {error}")] * len(chunk)
        except Exception as error:
            values = [error] * len(chunk)
        for i, value in zip(chunk, values):
            results[i] = value
        if progress is not None:
            progress.advance(len(chunk))
    return results


def check_stop(stop):
    """CancelledError once ``stop`` (an ``_orvanta.StopFlag``, or None) is
    set: a chunk's loop asks between its runs, as the runs do between their
    steps."""
    if stop is not None and stop.stopped:
        raise CancelledError("the map of these items was given up")
