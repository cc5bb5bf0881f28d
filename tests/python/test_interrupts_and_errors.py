"""Ctrl-C during a long call, and errors inside the worker threads: Python
gets its exception promptly, the threads are stopped, nothing aborts."""
import contextlib
import glob
import os
import resource
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import orvanta
from children import LEFT_RUNNING, RUNS_WATCH, Lines

CHILD = textwrap.dedent("""
    import sys, threading, time
    from concurrent.futures import ThreadPoolExecutor
    import orvanta
    {runs_watch}
    print("started", flush=True)
    runs.arm(1)
    try:
        {call}
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    else:
        print("finished", flush=True)
    # Python and the package work after it, in the caller's rounding.
    assert 0.1 + 0.2 == 0.30000000000000004
    print(list(orvanta.run(size=11, steps=3, random_cells=True)), flush=True)
""")


@pytest.mark.parametrize("call", [
    "orvanta.run(steps=40000, size=301, random_cells=True, die_with_age=10**6)",
    "orvanta.sweep(threshold=range(10, 30), repetitions=50, size=201, steps=2000, random_cells=True)",
    # The pool's threads stop too: leaving the block waits for them.
    "with ThreadPoolExecutor(2) as pool:\n"
    "        orvanta.sweep(threshold=range(10, 30), repetitions=50, size=201, steps=2000, executor=pool)",
    # On a map of 201 x 201 cells, each run's last state counted.
    "orvanta.probability_maps(threshold=range(10, 30), repetitions=50, steps=2000, random_cells=True, "
    "initial=[[0] * 201] * 201)",
])
def test_ctrl_c_raises_keyboard_interrupt_within_half_a_second(call):
    child = subprocess.Popen([sys.executable, "-c", CHILD.format(call=call, runs_watch=RUNS_WATCH)],
                             stdout=subprocess.PIPE, text=True, env=dict(os.environ, OMP_NUM_THREADS="1"))
    lines = Lines(child.stdout)
    try:
        assert lines.within(60) == "started\n"
        assert lines.within(60) == "in the runs\n"  # the signal comes inside the C++ call
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        assert lines.within(30) == "interrupted\n"
        waited = time.monotonic() - sent
        assert lines.within(30) == f"{list(orvanta.run(size=11, steps=3, random_cells=True))}\n"
        assert child.wait(timeout=30) == 0
    finally:
        child.kill()
        child.wait()
    assert waited < 0.5


# An analysis and a calibration hand their chunks to a pool of threads: the
# chunks under way stop at their runs' next step too, so that neither the
# KeyboardInterrupt waits for them nor do they run on. Each call is
# interrupted at each moment, in one child (whose start takes most of the
# time): as it starts, and as its first, 16th and 256th call into the runs
# begins (each has thousands).
ANALYSES = {
    "sobol": "orvanta.sensitivity(BOUNDS, n=1024)",
    "morris": "orvanta.sensitivity(BOUNDS, method='morris', n=1024)",
    "curve": "orvanta.calibrate(curve, PRIORS, fixed=dict(random_cells=True, die_with_age=2**31 - 1, "
             "repetitions=3), budget=10**6, population=1000)",
    "map": "orvanta.calibrate(state, PRIORS, fixed=dict(random_cells=True, steps=150, repetitions=3), "
           "budget=10**6, population=1000)",
}
MOMENTS = (0, 1, 16, 256)

ANALYSIS_CHILD = textwrap.dedent("""
    import sys, threading, time, warnings
    import orvanta
    {runs_watch}
    {left_running}
    warnings.simplefilter("ignore", orvanta.SobolWarning)
    BOUNDS = {{"threshold": (0, 40), "noise": (0, 60), "die_with_age": (20, 200)}}
    PRIORS = {{"threshold": (0, 40), "noise": (0, 60)}}
    curve = orvanta.run(threshold=22, noise=38, steps=150, random_cells=True, die_with_age=2**31 - 1)
    model = orvanta.Model(threshold=22, noise=38, random_cells=True)
    for _ in range(150):
        model.tick()
    state = model.state
    # What the calls import on their first use, imported before the first Ctrl-C.
    orvanta.sensitivity({{"threshold": (0, 40)}}, n=16, fixed=dict(size=5, steps=2))
    orvanta.calibrate([1, 2], {{"threshold": (0, 40)}}, fixed=dict(size=5), budget=4, population=2)
    calls = {{{calls}}}
    for name in sys.argv[1:]:
        for moment in {moments}:
            try:
                print("started", flush=True)
                runs.arm(moment)
                calls[name]()
            except KeyboardInterrupt:
                print("interrupted", flush=True)
                print("left", left_running(), flush=True)
            else:
                print("finished", flush=True)
""")


def test_ctrl_c_stops_an_analysis_and_its_pool_at_any_moment_within_a_second():
    calls = ", ".join(f"{name!r}: lambda: {call}" for name, call in ANALYSES.items())
    code = ANALYSIS_CHILD.format(calls=calls, moments=MOMENTS, runs_watch=RUNS_WATCH, left_running=LEFT_RUNNING)
    waited = {}
    with subprocess.Popen([sys.executable, "-c", code, *ANALYSES], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True) as child:
        lines = Lines(child.stdout)
        try:
            for name in ANALYSES:
                for moment in MOMENTS:
                    assert lines.within(60) == "started\n", child.stderr.read() if child.poll() is not None else ""
                    if moment:
                        assert lines.within(60) == "in the runs\n", (name, moment)
                    sent = time.monotonic()
                    child.send_signal(signal.SIGINT)
                    assert lines.within(30) == "interrupted\n", (name, moment)
                    waited[name, moment] = round(time.monotonic() - sent, 3)
                    assert lines.within(30) == "left 0\n", (name, moment)  # and the pool's threads have ended
            # Nothing else: no thread reported an error of its own.
            assert (child.wait(timeout=30), lines.within(1), child.stderr.read()) == (0, "", "")
        finally:
            child.kill()
    # Before their chunks were stopped, the analyses went on for 2 to 8 s here.
    assert max(waited.values()) < 1.0, waited



# A process pool's workers run their chunks on their own main threads. Ctrl-C
# in a terminal reaches every process of the group: each worker's chunk ends
# within a step, and gives up the map's chunks queued behind it, which the
# worker would otherwise take next and run to their end (a minute here).
# Jupyter's interrupt reaches the caller alone: the chunks its workers run
# stop too (the stop flag is shared with them), so the pool is free again at
# once rather than minutes later.
POOL_CALLS = {
    "sweep": "orvanta.sweep(threshold=range(10, 30), repetitions=50, size=201, steps=2000, random_cells=True, "
             "executor=pool)",
    "probability_maps": "orvanta.probability_maps(threshold=range(10, 30), repetitions=50, steps=2000, "
                        "random_cells=True, initial=[[0] * 201] * 201, executor=pool)",
    "calibrate": "orvanta.calibrate(curve, {'threshold': (0, 40), 'noise': (0, 60)}, fixed=dict(size=201, "
                 "random_cells=True, die_with_age=2**31 - 1), budget=10**6, population=1000, executor=pool)",
}

POOL_CHILD = textwrap.dedent("""
    import sys, threading, time
    from concurrent.futures import ProcessPoolExecutor
    import orvanta
    {runs_watch}
    curve = orvanta.run(threshold=22, noise=38, size=201, steps=400, random_cells=True, die_with_age=2**31 - 1)
    calls = {{{calls}}}
    for name in sys.argv[1:]:
        with ProcessPoolExecutor(2, initializer=runs.start, initargs=(1,)) as pool:
            pool.submit(int).result()  # the workers are up
            print("started", flush=True)
            try:
                calls[name]()
            except KeyboardInterrupt:
                print("interrupted", flush=True)
                if "{signalled}" == "caller":  # the pool takes new work at once
                    pool.submit(int).result()
                    print("free", flush=True)
        print("left the pool", flush=True)
""")


@pytest.mark.parametrize("signalled, calls", [("group", list(POOL_CALLS)), ("caller", ["sweep", "calibrate"])])
def test_ctrl_c_stops_a_process_pools_chunks_within_seconds(signalled, calls):
    code = POOL_CHILD.format(calls=", ".join(f"{name!r}: lambda: {POOL_CALLS[name]}" for name in calls),
                             signalled=signalled, runs_watch=RUNS_WATCH)
    waited = {}
    with subprocess.Popen([sys.executable, "-c", code, *calls], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          text=True, start_new_session=True) as child:
        lines = Lines(child.stdout)
        try:
            for name in calls:
                assert lines.within(60) == "started\n", name
                # Each worker's first chunk has begun (a worker between chunks would
                # take Ctrl-C as any Python does, outside the package).
                assert [lines.within(60), lines.within(60)] == ["in the runs\n"] * 2, name
                sent = time.monotonic()
                if signalled == "group":  # as a terminal sends it
                    os.killpg(child.pid, signal.SIGINT)
                else:
                    child.send_signal(signal.SIGINT)
                assert lines.within(30) == "interrupted\n", name
                if signalled == "caller":
                    assert lines.within(30) == "free\n", name
                assert lines.within(30) == "left the pool\n", name
                waited[name] = round(time.monotonic() - sent, 2)
            assert child.wait(timeout=30) == 0
            # The flags' shared pages went with them.
            assert not glob.glob(f"/dev/shm/orvanta-stop-{child.pid}-*")
        finally:
            with contextlib.suppress(ProcessLookupError):  # the child and the pool's workers, its group
                os.killpg(child.pid, signal.SIGKILL)
    # Before, the group's Ctrl-C left the caller waiting over a minute for the
    # chunks queued in the pool, and the caller's alone kept it busy as long.
    assert max(waited.values()) < 5.0, waited


def in_a_child_with_little_memory(code):
    """Runs the code in a child Python with 1.5 GB of address space; its exit
    code and output."""
    child = subprocess.run(
        [sys.executable, "-c", "import resource\n"
         "resource.setrlimit(resource.RLIMIT_AS, (1536 * 2**20, 1536 * 2**20))\n" + textwrap.dedent(code)],
        capture_output=True, text=True, timeout=300)
    return child.returncode, child.stdout, child.stderr


def test_a_field_too_large_for_the_memory_is_a_memory_error_that_says_so():
    # Two runs of 4096 x 4096 cells with 1.5 GiB of address space: not even
    # one fits, said before any run (sweeps take as many threads as fit).
    code, out, err = in_a_child_with_little_memory("""
        import orvanta
        try:
            orvanta.sweep(threshold=[20, 21], size=4096, steps=1, executor=None)
        except MemoryError as error:
            print(error)
        print(len(orvanta.sweep(repetitions=2, size=11, steps=5)))  # the package still works
    """)
    assert (code, out) == (0, "1 run's field of 16777216 cells would need 2.0 GiB, more than the 1.5 GiB of memory "
                              "this process may use (its address-space limit, ulimit -v)\n10\n"), err


def test_a_sweep_without_threads_to_be_had_runs_in_the_calling_thread():
    def few_threads():  # each thread's stack as large as the address space allows none
        resource.setrlimit(resource.RLIMIT_STACK, (1500000 * 1024, 1500000 * 1024))
        resource.setrlimit(resource.RLIMIT_AS, (2500000 * 1024, 2500000 * 1024))
    child = subprocess.run([sys.executable, "-c", "import orvanta; print(orvanta.sweep(repetitions=8, size=5, "
                            "steps=3).developed.tolist())"], capture_output=True, text=True, timeout=120,
                           preexec_fn=few_threads)
    assert child.returncode == 0, child.stderr
    assert child.stdout == f"{orvanta.sweep(repetitions=8, size=5, steps=3).developed.tolist()}\n"


@pytest.mark.parametrize("design", [
    dict(repetitions=2**31 - 1, steps=1, size=1),
    dict(threshold="0:999999:1", noise="0:999999:1", steps=1, size=1),
])
def test_a_sweep_larger_than_the_machine_says_so_before_it_starts(design):
    with pytest.raises(MemoryError, match=r"^sweep: \d+ runs, \d+ rows, about [\d.]+ GiB as a DataFrame, more than"):
        orvanta.sweep(**design)


def test_running_out_of_memory_is_a_memory_error():
    code, out, err = in_a_child_with_little_memory("""
        import orvanta
        try:
            orvanta.sweep(threshold=[20, 21], steps=10**9)  # 4 GB of counts a run
        except MemoryError:
            print("MemoryError")
        print(len(orvanta.sweep(repetitions=2, size=11, steps=5)))
    """)
    assert (code, out) == (0, "MemoryError\n10\n"), err


@pytest.mark.parametrize("change, call, message", [
    (lambda d: setattr(d, "random_cells", []), lambda d: d.run(0), "random_cells: no values"),
    (lambda d: setattr(d, "aging", []), lambda d: orvanta._orvanta.run_many(d, [0, 1], 2), "aging: no values"),
    (lambda d: None, lambda d: d.run(-1), "run: -1 is not a run of the design"),
    (lambda d: d.set("repetitions", "3"), lambda d: orvanta._orvanta.run_many(d, [3], 2),
     r"run: 3 is not a run of the design \(0 to 2\)"),
    (lambda d: d.set("die_with_age", "0"), lambda d: orvanta._orvanta.runs_table(d, [0], [1, 2, 3]),
     "die_with_age: Floating point division by zero"),
])
def test_the_bound_design_refuses_what_cannot_run(change, call, message):
    design = orvanta._orvanta.Design()
    design.set("steps", "3")
    design.set("size", "5")
    change(design)
    with pytest.raises(ValueError, match=message):
        call(design)


@pytest.mark.parametrize("call", [
    "model.tick()",
    "model.potential",
    "orvanta.run(size=201, steps=100000, die_with_age=10**6)",
    "orvanta.sweep(size=101, steps=100000, die_with_age=10**6, repetitions=4)",
])
def test_python_exits_cleanly_with_a_daemon_thread_inside_a_call(call):
    child = subprocess.run([sys.executable, "-c", textwrap.dedent(f"""
        import sys, threading, time
        import orvanta
        model = orvanta.Model(size=201, die_with_age=10**6)
        inside = threading.Event()
        def watch(frame, event, function):  # the thread's call into the runs begins
            if event == "c_call" and getattr(function, "__name__", "") in ("run_many", "tick"):
                inside.set()
                sys.setprofile(None)
        def loop():
            sys.setprofile(watch)
            while True:
                {call}
                inside.is_set() or inside.set()  # a property has no call to watch: the next one begins
        threading.Thread(target=loop, daemon=True).start()
        inside.wait()
        print("end")
    """)], capture_output=True, text=True, timeout=120)
    assert (child.returncode, child.stdout, child.stderr) == (0, "end\n", "")


@pytest.mark.parametrize("script, output", [
    # An atexit handler registered before the package's runs after its hook.
    ("import atexit\n"
     "atexit.register(lambda: print(list(__import__('orvanta').run(size=5, steps=3)), flush=True))\n"
     "import orvanta\n",
     f"{list(orvanta.run(size=5, steps=3))}\n"),
    # A child forked while another thread is in a call has no such call.
    ("import os, sys, threading, time\n"
     "import orvanta\n"
     "model = orvanta.Model(size=201, die_with_age=10**6)\n"
     "looping = threading.Event()\n"
     "def loop():\n"
     "    while True:\n"
     "        model.tick()\n"
     "        looping.is_set() or looping.set()  # once (set takes a lock); and the next tick begins\n"
     "threading.Thread(target=loop, daemon=True).start()\n"
     "looping.wait()\n"
     "child = os.fork()\n"
     "if child == 0:\n"
     "    sys.exit(0)\n"
     "start = time.monotonic()\n"
     "os.waitpid(child, 0)\n"
     "print(time.monotonic() - start < 5)\n",
     "True\n"),
])
def test_calls_at_exit_and_in_a_forked_child_are_not_held_up(script, output):
    child = subprocess.run([sys.executable, "-W", "ignore", "-c", script], capture_output=True, text=True,
                           timeout=60)
    assert (child.returncode, child.stdout) == (0, output), child.stderr


# A child whose first import of a library is cut short by Ctrl-C in one of
# its modules (a finder raises KeyboardInterrupt as that module is looked
# for, as a signal would while it loads); the next call must work.
HALF_IMPORTED = textwrap.dedent("""
    import sys
    import orvanta

    class CtrlC:
        def find_spec(self, name, path=None, target=None):
            if name == {module!r}:
                sys.meta_path.remove(self)
                raise KeyboardInterrupt
            return None

    sys.meta_path.insert(0, CtrlC())
    try:
        {call}
    except KeyboardInterrupt:
        print("interrupted")
    {call}
    print("then done")
""")


@pytest.mark.parametrize("module, call", [
    ("pandas.core.frame", "orvanta.sweep(size=11, steps=3)"),
    ("pandas.core.frame", "orvanta.summary(orvanta.sweep(size=11, steps=3))"),
    ("matplotlib.figure", "orvanta.plot_summary(orvanta.sweep(size=11, steps=3))"),
])
def test_ctrl_c_while_a_library_is_first_imported_leaves_the_next_call_working(module, call):
    child = subprocess.run([sys.executable, "-c", HALF_IMPORTED.format(module=module, call=call)],
                           capture_output=True, text=True, timeout=120, env=dict(os.environ, MPLBACKEND="Agg"))
    # Before, the half-made pandas stayed: "partially initialized module
    # 'pandas' has no attribute 'core'" at every later call.
    assert (child.returncode, child.stdout) == (0, "interrupted\nthen done\n"), child.stderr
