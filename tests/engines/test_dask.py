"""orvanta.sweep on a Dask cluster started as on a cluster's nodes: `dask
scheduler` and two `dask worker` processes from the command line on
127.0.0.1, stopped by their process ids, with Dask's settings as they come and
with examples/dask.yaml in the folder DASK_CONFIG names. The sweep equals the
local one, also when a worker is killed in the middle of it."""
import os
import pathlib
import shutil
import signal
import sys
import threading

import pandas as pd
import pytest
import yaml

import orvanta
from conftest import Daemons, wait_for

distributed = pytest.importorskip("distributed")
import dask  # noqa: E402
DASK = shutil.which("dask", path=os.path.dirname(sys.executable))  # Debian's, beside its python3
SWEEP_SETTINGS = pathlib.Path(__file__).resolve().parents[2] / "examples" / "dask.yaml"
# A few seconds of runs on two workers: a worker killed at once dies midway.
DESIGN = dict(threshold=range(10, 40, 2), random_cells=True, repetitions=4, size=101, steps=300,
              die_with_age=2**31 - 1, seed=8)


@pytest.fixture(scope="module")
def reference():
    return orvanta.sweep(**DESIGN)


def worker_settings(tree, prefix=""):
    """The file's settings a worker takes from it, by dotted name (without
    the nanny's, as these workers have none)."""
    for name, value in tree.items():
        if f"{prefix}{name}" == "distributed.nanny":
            continue
        if isinstance(value, dict):
            yield from worker_settings(value, f"{prefix}{name}.")
        else:
            yield f"{prefix}{name}", value


@pytest.fixture(params=["as they come", "examples/dask.yaml"])
def cluster(tmp_path, request):
    """A scheduler and two single-threaded workers without nannies (a killed
    worker stays dead), with the settings of the parameter; yields (client,
    the workers' processes, the settings the workers should hold)."""
    if DASK is None:
        pytest.skip("the dask command is not installed")
    environment, settings = dict(os.environ), {}
    if request.param == "examples/dask.yaml":
        (tmp_path / "dask").mkdir()
        shutil.copy(SWEEP_SETTINGS, tmp_path / "dask")
        environment["DASK_CONFIG"] = str(tmp_path / "dask")
        settings = dict(worker_settings(yaml.safe_load(SWEEP_SETTINGS.read_text())))
    scheduler_file = tmp_path / "scheduler.json"
    daemons = Daemons(tmp_path)
    client = None
    try:
        daemons.start("scheduler", [DASK, "scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                                    "--scheduler-file", str(scheduler_file)], env=environment)
        wait_for(lambda: daemons.check_running() or scheduler_file.exists(), "the scheduler")
        workers = [daemons.start(f"worker-{n}", [DASK, "worker", "--scheduler-file", str(scheduler_file),
                                                 "--host", "127.0.0.1", "--nthreads", "1", "--no-nanny",
                                                 "--no-dashboard", "--name", f"worker-{n}"], env=environment)
                   for n in range(2)]
        client = distributed.Client(scheduler_file=str(scheduler_file), timeout=60)
        client.wait_for_workers(2, timeout=60)
        yield client, workers, settings
    finally:
        if client is not None:
            client.close()
        daemons.stop()


def test_a_sweep_on_the_cluster_is_the_local_sweep(cluster, reference):
    client, workers, settings = cluster
    assert sorted(client.run(os.getpid).values()) == sorted(worker.pid for worker in workers)
    for name, value in settings.items():
        assert list(client.run(dask.config.get, name).values()) == [value] * 2, name
    pd.testing.assert_frame_equal(orvanta.sweep(**DESIGN, executor=client), reference)


def test_a_worker_killed_midway_loses_no_run_and_doubles_none(cluster, reference):
    client, workers, _ = cluster
    pids = client.run(os.getpid)
    killed, swept = [], threading.Event()

    def kill_a_busy_worker():  # as soon as the scheduler says a worker has a chunk
        busy = wait_for(lambda: swept.is_set() or next(
            (address for address, tasks in client.processing().items() if tasks), None), "a worker running a chunk")
        if busy is not True:
            os.kill(pids[busy], signal.SIGKILL)
            killed.append(pids[busy])

    killer = threading.Thread(target=kill_a_busy_worker)
    killer.start()
    try:
        frame = orvanta.sweep(**DESIGN, executor=client)
    finally:
        swept.set()
        killer.join()
    assert killed, "a worker was killed while it ran a chunk"
    victim = next(worker for worker in workers if worker.pid == killed[0])
    assert victim.wait(timeout=10) == -signal.SIGKILL
    wait_for(lambda: len(client.scheduler_info()["workers"]) == 1, "the scheduler to drop the dead worker")
    pd.testing.assert_frame_equal(frame, reference)  # nothing lost, nothing twice
