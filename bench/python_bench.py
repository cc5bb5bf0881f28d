#!/usr/bin/python3
"""The Python package's costs, side by side in one run (alternating rounds,
medians):
- orvanta.run against orvanta-batch, a tick of the same long run;
- a sweep of 200 runs on a local Dask cluster of two worker processes, against
  executor=None (every core of this process) and against one thread;
- a sweep's frame: its bytes a row, and the peak memory of building it
  against the frame's own size (a fresh process each, peak resident size over
  the size before the sweep), for 2 million rows of long runs and 600,000
  one-step runs;
- Dask's own cost: the same sweeps, 200 runs and 2000 short ones, on a local
  Dask cluster of two worker processes against a ProcessPoolExecutor of two,
  with Dask's settings as they come and with examples/dask.yaml.

    PYTHONPATH=build/release/python bench/python_bench.py [build/release/src/batch/orvanta-batch]
    PYTHONPATH=build/release/python bench/python_bench.py --dask-only   # Dask's own cost alone
"""
import argparse
import contextlib
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor

try:
    import orvanta
except ImportError as error:
    sys.exit(f"orvanta does not import ({error}): run with PYTHONPATH=build/release/python")

ROUNDS = 9
STEPS = 3000
RUN = dict(threshold=20, noise=27, die_with_age=2**31 - 1, aging=True, random_cells=True, size=101)
SWEEP = dict(threshold=range(10, 30), random_cells=True, repetitions=10, die_with_age=2**31 - 1, steps=150)
SHORT_SWEEP = dict(threshold=range(10, 30), random_cells=True, repetitions=100, die_with_age=2**31 - 1, steps=15)


def seconds(work):
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


def command_line():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program", nargs="?", default="build/release/src/batch/orvanta-batch",
                        help="the orvanta-batch to compare with (default %(default)s)")
    parser.add_argument("--dask-only", action="store_true", help="Dask's own cost alone")
    parsed = parser.parse_args()
    # Checked now, not after the rounds of orvanta.run that come first.
    if not parsed.dask_only and not (os.path.isfile(parsed.program) and os.access(parsed.program, os.X_OK)):
        parser.error(f"{parsed.program} is not an orvanta-batch program (give its path)")
    return parsed


def main():
    parsed = command_line()
    if parsed.dask_only:
        return dask_against_process_pool()
    program = parsed.program
    python, batch = [], []
    with tempfile.TemporaryDirectory() as folder:
        arguments = [program, "--threshold", "20", "--random-cells", "on", "--die-with-age", str(2**31 - 1),
                     "--steps", str(STEPS), "--threads", "1", "--quiet"]
        for round_number in range(ROUNDS):
            python.append(seconds(lambda: orvanta.run(**RUN, steps=STEPS)))
            batch.append(seconds(lambda: subprocess.run(arguments + ["--out", f"{folder}/{round_number}"],
                                                        check=True)))
    ratio = statistics.median(p / b for p, b in zip(python, batch))
    print(f"a tick: orvanta.run {statistics.median(python) / STEPS * 1e6:.0f} us, orvanta-batch "
          f"{statistics.median(batch) / STEPS * 1e6:.0f} us, ratio {ratio:.3f} (target <= 1.1)")

    frame_memory()

    from distributed import Client, LocalCluster
    with environment_kept(), LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        cluster_times, local_times, one_thread = [], [], []
        for _ in range(ROUNDS):
            cluster_times.append(seconds(lambda: orvanta.sweep(**SWEEP, executor=client)))
            local_times.append(seconds(lambda: orvanta.sweep(**SWEEP)))
            with ThreadPoolExecutor(max_workers=1) as single:
                one_thread.append(seconds(lambda: orvanta.sweep(**SWEEP, executor=single)))
    print(f"200 runs: Dask cluster of 2 {statistics.median(cluster_times):.2f} s, executor=None "
          f"{statistics.median(local_times):.2f} s, one thread {statistics.median(one_thread):.2f} s; "
          f"cluster / None {statistics.median(c / n for c, n in zip(cluster_times, local_times)):.3f} "
          f"(target <= 1.25), cluster / one thread "
          f"{statistics.median(c / o for c, o in zip(cluster_times, one_thread)):.3f} (target <= 0.6)")

    dask_against_process_pool()


SWEEP_SETTINGS = pathlib.Path(__file__).resolve().parent.parent / "examples" / "dask.yaml"


def sweep_settings():
    """examples/dask.yaml as dask.config.set takes it: one dotted name a
    setting (a nested dict there would replace Dask's whole section)."""
    import yaml

    def dotted(tree, prefix):
        for name, value in tree.items():
            if isinstance(value, dict):
                yield from dotted(value, f"{prefix}{name}.")
            else:
                yield f"{prefix}{name}", value
    return dict(dotted(yaml.safe_load(SWEEP_SETTINGS.read_text()), ""))


@contextlib.contextmanager
def environment_kept():
    """This process's environment as before, after the block: Dask's nanny
    leaves its workers' variables in it, and there they would override the
    next cluster's settings."""
    before = dict(os.environ)
    try:
        yield
    finally:
        os.environ.clear()
        os.environ.update(before)


def dask_against_process_pool():
    """Dask's own cost: two worker processes of a LocalCluster against two of
    a ProcessPoolExecutor, on the same sweeps, each pool started and warmed up
    before the rounds; with Dask's settings as they come, and with
    examples/dask.yaml."""
    import dask
    from distributed import Client, LocalCluster
    for settings_name, settings in (("as they come", {}), ("of examples/dask.yaml", sweep_settings())):
        with environment_kept(), dask.config.set(settings), \
                LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None) as cluster, \
                Client(cluster) as client, ProcessPoolExecutor(max_workers=2) as pool:
            for name, sweep in (("200 runs", SWEEP), ("2000 short runs", SHORT_SWEEP)):
                orvanta.sweep(**sweep, executor=client)
                orvanta.sweep(**sweep, executor=pool)
                dask_times, pool_times = [], []
                for _ in range(ROUNDS):
                    dask_times.append(seconds(lambda: orvanta.sweep(**sweep, executor=client)))
                    pool_times.append(seconds(lambda: orvanta.sweep(**sweep, executor=pool)))
                print(f"{name}, Dask settings {settings_name}: Dask cluster of 2 {statistics.median(dask_times):.3f} s, "
                      f"process pool of 2 {statistics.median(pool_times):.3f} s, ratio "
                      f"{statistics.median(d / p for d, p in zip(dask_times, pool_times)):.3f} (target <= 1.1)")

FRAME_CHILD = textwrap.dedent("""
    import resource, sys
    import numpy, pandas, orvanta
    def resident_kib():
        with open("/proc/self/status") as status:
            return next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
    orvanta.sweep(size=3, steps=10)  # everything loaded and touched once
    before = resident_kib()
    repetitions, steps = map(int, sys.argv[1:])
    frame = orvanta.sweep(threshold=range(10, 30), repetitions=repetitions, size=5, steps=steps,
                          die_with_age=10**6)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(len(frame), frame.memory_usage(index=False).sum(), (peak - before) * 1024)
""")


def frame_memory():
    for repetitions, steps in ((50, 2000), (30000, 1)):
        rows, size, peaks = 0, 0, []
        for _ in range(3):
            child = subprocess.run([sys.executable, "-c", FRAME_CHILD, str(repetitions), str(steps)], check=True,
                                   capture_output=True, text=True)
            rows, size, peak = map(int, child.stdout.split())
            peaks.append(peak)
        print(f"a sweep's frame, {20 * repetitions} runs of {steps} steps: {rows} rows, {size / rows:.1f} bytes a "
              f"row (target <= 40); peak while built {statistics.median(peaks) / 2**20:.1f} MiB over the size "
              f"before, {statistics.median(peaks) / size:.2f} x the frame (target <= 2)")


if __name__ == "__main__":
    main()
