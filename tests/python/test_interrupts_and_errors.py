"""Ctrl-C during a long call, and errors inside the worker threads: Python
gets its exception promptly, the threads are stopped, nothing aborts."""
import os
import select
import signal
import subprocess
import sys
import textwrap
import time

import pytest

import orvanta

CHILD = textwrap.dedent("""
    import sys, time
    from concurrent.futures import ThreadPoolExecutor
    import orvanta
    print("started", flush=True)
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


def line_within(child, seconds):
    """The child's next line, or "" when it says nothing for that long."""
    ready, _, _ = select.select([child.stdout], [], [], seconds)
    return child.stdout.readline() if ready else ""


@pytest.mark.parametrize("call", [
    "orvanta.run(steps=40000, size=301, random_cells=True, die_with_age=10**6)",
    "orvanta.sweep(threshold=range(10, 30), repetitions=50, size=201, steps=2000, random_cells=True)",
    # The pool's threads stop too: leaving the block waits for them.
    "with ThreadPoolExecutor(2) as pool:\n"
    "        orvanta.sweep(threshold=range(10, 30), repetitions=50, size=201, steps=2000, executor=pool)",
])
def test_ctrl_c_raises_keyboard_interrupt_within_half_a_second(call):
    child = subprocess.Popen([sys.executable, "-c", CHILD.format(call=call)], stdout=subprocess.PIPE, text=True,
                             env=dict(os.environ, OMP_NUM_THREADS="1"))
    try:
        assert child.stdout.readline() == "started\n"
        time.sleep(1.0)  # well into the C++ call
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        assert line_within(child, 10) == "interrupted\n"
        waited = time.monotonic() - sent
        assert child.stdout.readline() == f"{list(orvanta.run(size=11, steps=3, random_cells=True))}\n"
        assert child.wait(timeout=30) == 0
    finally:
        child.kill()
        child.wait()
    assert waited < 0.5


def test_an_error_in_a_worker_thread_reaches_the_caller():
    design = orvanta._orvanta.Design()  # not validated: every run divides by a die-with-age of 0
    for field, text in (("die_with_age", "0"), ("repetitions", "4"), ("size", "11"), ("steps", "5")):
        design.set(field, text)
    with pytest.raises(ValueError, match="Floating point division by zero"):
        orvanta._orvanta.run_many(design, [0, 1, 2, 3], 2)
    assert len(orvanta.sweep(repetitions=4, size=11, steps=5)) == 20  # the package still works


def test_running_out_of_memory_is_a_memory_error():
    child = subprocess.run(
        [sys.executable, "-c", textwrap.dedent("""
            import resource
            import orvanta
            resource.setrlimit(resource.RLIMIT_AS, (2 * 2**30, 2 * 2**30))
            try:
                orvanta.sweep(threshold=[20, 21], steps=10**9)  # 4 GB a run
            except MemoryError:
                print("MemoryError")
            print(len(orvanta.sweep(repetitions=2, size=11, steps=5)))
        """)], capture_output=True, text=True, timeout=120)
    assert (child.returncode, child.stdout) == (0, "MemoryError\n10\n"), child.stderr
