"""sweep on executors: a thread pool, and a Dask cluster of two worker processes,
one of which dies in the middle of the sweep."""
import os
import signal
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pandas as pd
import pytest

import orvanta

distributed = pytest.importorskip("distributed")

DESIGN = dict(threshold=[12, 16, 20, 24], random_cells=True, repetitions=10, size=61, steps=120, seed=4)


@pytest.fixture(scope="module")
def reference():
    return orvanta.sweep(**DESIGN)


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None)
    client = distributed.Client(cluster)
    yield client
    client.close()
    cluster.close()


def test_a_thread_pool_gives_the_same_table(reference):
    with ThreadPoolExecutor(max_workers=2) as executor:
        pd.testing.assert_frame_equal(orvanta.sweep(**DESIGN, executor=executor), reference)


def test_a_dask_cluster_gives_the_same_table(client, reference):
    pd.testing.assert_frame_equal(orvanta.sweep(**DESIGN, executor=client), reference)
    pd.testing.assert_frame_equal(orvanta.sweep(**DESIGN, executor=client.get_executor()), reference)


def test_the_runs_of_a_worker_that_dies_are_done_again_once(client, reference):
    pids = client.run(os.getpid)
    killed = []

    def kill_a_busy_worker():
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not killed:
            for worker, tasks in client.processing().items():
                if tasks:
                    os.kill(pids[worker], signal.SIGKILL)
                    killed.append(worker)
                    return
            time.sleep(0.01)

    killer = threading.Thread(target=kill_a_busy_worker)
    killer.start()
    frame = orvanta.sweep(**DESIGN, executor=client)
    killer.join()
    assert killed, "a worker was killed while it ran a chunk"
    pd.testing.assert_frame_equal(frame, reference)  # nothing lost, nothing twice
