"""Evaluations handed out to an executor as sweep hands out runs: in chunks
dealt like cards, a Dask client through its executor, this machine's cores
(a thread pool; the model releases the GIL) when there is none."""

import contextlib
import os
from concurrent.futures import BrokenExecutor, ThreadPoolExecutor

from . import _chunks, _workers_of
from .stats.abc_smc import Broken


@contextlib.contextmanager
def mapper(executor, chunks_per_worker=4):
    """A function map(function, task, items) -> [function(task, chunk) per
    item, in item order] on the executor, open for the with block. A chunk
    whose task fails as a whole (a worker lost for good) gives the exception
    for each of its items; one the executor can no longer take or finish (a
    broken pool) gives Broken."""
    if isinstance(chunks_per_worker, bool) or not isinstance(chunks_per_worker, int) or chunks_per_worker < 1:
        raise ValueError("chunks_per_worker: a whole number of at least 1")
    if executor is not None and not (hasattr(executor, "submit") or hasattr(executor, "get_executor")):
        raise ValueError(f"executor: {executor!r} is not None, a concurrent.futures.Executor or a Dask Client")
    own = executor is None
    if own:
        executor = ThreadPoolExecutor(max_workers=os.cpu_count() or 1)
    elif hasattr(executor, "get_executor"):  # a dask.distributed.Client
        executor = executor.get_executor()
    pieces = _workers_of(executor) * chunks_per_worker

    def submitted(function, task, chunk):
        try:
            return executor.submit(function, task, chunk)
        except Exception as error:  # a broken or shut pool takes no more work
            return Broken(f"{type(error).__name__}: {error}")

    def map_chunks(function, task, items):
        chunks = _chunks(len(items), pieces)
        futures = [submitted(function, task, [items[i] for i in chunk]) for chunk in chunks]
        results = [None] * len(items)
        for chunk, future in zip(chunks, futures):
            try:
                values = [future] * len(chunk) if isinstance(future, Broken) else future.result()
            except BrokenExecutor as error:  # the pool can do no more
                values = [Broken(f"{type(error).__name__}: {error}")] * len(chunk)
            except Exception as error:
                values = [error] * len(chunk)
            for i, value in zip(chunk, values):
                results[i] = value
        return results

    try:
        yield map_chunks
    finally:
        if own:  # after Ctrl-C too: what has not started never starts
            executor.shutdown(cancel_futures=True)
