"""sweep on executors: a thread pool, and a Dask cluster of two worker processes,
one of which dies in the middle of the sweep; the cluster with Dask's settings
as they come and with those of examples/dask.yaml, whose every name is one Dask
knows."""
import os
import pathlib
import signal
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pandas as pd
import pytest
import yaml

import orvanta

distributed = pytest.importorskip("distributed")
import dask  # noqa: E402 (Dask's defaults complete once distributed is imported)

SWEEP_SETTINGS = pathlib.Path(__file__).resolve().parents[2] / "examples" / "dask.yaml"
# Sections whose names are environment variables of the workers, not settings.
ENVIRONMENTS = {"distributed.nanny.pre-spawn-environ", "distributed.nanny.environ"}
# glibc's malloc variables (mallopt(3)), the ones such a section may set beside Dask's own.
MALLOC_VARIABLES = {"MALLOC_ARENA_MAX", "MALLOC_ARENA_TEST", "MALLOC_CHECK_", "MALLOC_MMAP_MAX_",
                    "MALLOC_MMAP_THRESHOLD_", "MALLOC_PERTURB_", "MALLOC_TOP_PAD_", "MALLOC_TRIM_THRESHOLD_"}

DESIGN = dict(threshold=[12, 16, 20, 24], random_cells=True, repetitions=10, size=61, steps=120, seed=4)


@pytest.fixture(scope="module")
def reference():
    return orvanta.sweep(**DESIGN)


def dotted(tree, prefix=""):
    """A nested settings file as dask.config.set takes it: (dotted name,
    value) a setting."""
    for name, value in tree.items():
        if isinstance(value, dict):
            yield from dotted(value, f"{prefix}{name}.")
        else:
            yield f"{prefix}{name}", value


def sweep_settings():
    return dict(dotted(yaml.safe_load(SWEEP_SETTINGS.read_text())))


def unknown_names(names):
    """The dotted names that Dask does not know: not in its defaults, or, in a
    section of environment variables, neither there nor a malloc variable."""
    defaults = dask.config.merge(*dask.config.defaults)
    unknown = []
    for name in names:
        section, _, last = name.rpartition(".")
        if section in ENVIRONMENTS:
            known = last in MALLOC_VARIABLES or last in dask.config.get(section, config=defaults)
        else:
            known = dask.config.get(name, default=KeyError, config=defaults) is not KeyError
        if not known:
            unknown.append(name)
    return unknown


@pytest.fixture(scope="module", params=["as they come", "examples/dask.yaml"])
def settings(request):
    return sweep_settings() if request.param == "examples/dask.yaml" else {}


@pytest.fixture(scope="module")
def client(settings):
    # A nanny leaves its workers' variables in this process's environment,
    # where they override the next cluster's settings: each cluster starts
    # without those of the one before.
    environment = dict(os.environ)
    for name in dask.config.get("distributed.nanny.pre-spawn-environ"):
        os.environ.pop(name, None)
    try:
        with dask.config.set(settings):
            cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                               dashboard_address=None)
        client = distributed.Client(cluster)
        yield client
        client.close()
        cluster.close()
    finally:
        os.environ.clear()
        os.environ.update(environment)


@pytest.mark.parametrize("names, unknown", [
    (sweep_settings(), []),
    ({"distributed.worker.profile.enabled": False, "distributed.worker.profiler.enabled": False,
      "distributed.admin.tick.intervals": "1s", "distributed.nanny.pre-spawn-environ.MALLOC_TRIM_THRESHOLD_": 1,
      "distributed.nanny.pre-spawn-environ.MALLOC_TRIM_THRESHOLD": 1},
     ["distributed.worker.profiler.enabled", "distributed.admin.tick.intervals",
      "distributed.nanny.pre-spawn-environ.MALLOC_TRIM_THRESHOLD"]),
], ids=["examples/dask.yaml", "misspelt names"])
def test_every_name_in_the_sweep_settings_is_one_dask_knows(names, unknown):
    assert unknown_names(names) == unknown


def test_the_workers_run_with_the_settings_they_were_started_with(client, settings):
    for name, value in settings.items():
        section, _, variable = name.rpartition(".")
        if section in ENVIRONMENTS:  # read by glibc as the worker starts
            seen = client.run(os.environ.get, variable)
        else:
            seen = client.run(dask.config.get, name)
        assert sorted(seen.values()) == [str(value) if section in ENVIRONMENTS else value] * 2, name


def test_a_thread_pool_gives_the_same_table(reference):
    with ThreadPoolExecutor(max_workers=2) as executor:
        pd.testing.assert_frame_equal(orvanta.sweep(**DESIGN, executor=executor), reference)


def test_a_dask_cluster_gives_the_same_table(client, reference):
    pd.testing.assert_frame_equal(orvanta.sweep(**DESIGN, executor=client), reference)
    pd.testing.assert_frame_equal(orvanta.sweep(**DESIGN, executor=client.get_executor()), reference)


def test_the_runs_of_a_worker_that_dies_are_done_again_once(client, reference):
    pids = client.run(os.getpid)
    killed, swept = [], threading.Event()

    def kill_a_busy_worker():  # as soon as the scheduler says a worker has a chunk
        while not swept.is_set():
            for worker, tasks in client.processing().items():
                if tasks:
                    os.kill(pids[worker], signal.SIGKILL)
                    killed.append(worker)
                    return
            time.sleep(0.01)

    killer = threading.Thread(target=kill_a_busy_worker)
    killer.start()
    try:
        frame = orvanta.sweep(**DESIGN, executor=client)
    finally:
        swept.set()
        killer.join()
    assert killed, "a worker was killed while it ran a chunk"
    pd.testing.assert_frame_equal(frame, reference)  # nothing lost, nothing twice
