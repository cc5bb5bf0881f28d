"""What tests read of the child Pythons they start and interrupt."""
import queue
import textwrap
import threading

# A child's function (it imports threading and time): how many of its
# threads other than the calling one still run ten seconds later (a bound:
# they end within a step), once a call returned (a pool's threads, which the
# call may leave to end by themselves; one a Ctrl-C caught while it was
# being started, too).
LEFT_RUNNING = textwrap.dedent("""
    def left_running():
        others = [thread for thread in threading.enumerate() if thread is not threading.current_thread()]
        deadline = time.monotonic() + 10
        for thread in others:
            while time.monotonic() < deadline:
                try:
                    thread.join(max(0, deadline - time.monotonic()))
                    break
                except RuntimeError:  # not started yet
                    time.sleep(0.01)
        return sum(thread.is_alive() for thread in others)
""")

# A child's watch (it imports sys and threading) of its calls into the
# model's runs, the extension's C++ functions that run steps (a model's run,
# a run group's advance, a sweep's chunk of runs): `runs.arm(n)`
# prints "in the runs" as the n-th call from then on begins, on any thread
# (one started after the watch; a process pool's worker with
# `initializer=runs.start, initargs=(n,)`). A signal the test sends once it
# reads that line reaches the child inside that C++ call, or after it, while
# the later ones run: a moment of the test's, never a time.
RUNS_WATCH = textwrap.dedent("""
    import itertools, os

    class RunsWatch:
        FUNCTIONS = ("run_many", "run_final_counts", "run_final_states", "run", "advance")

        def __init__(self):
            self.start(0)

        def start(self, n):
            self.arm(n)
            sys.setprofile(self.see)
            threading.setprofile(self.see)

        def arm(self, n):
            self.calls, self.at = itertools.count(1), n  # next() on a count needs no lock

        def see(self, frame, event, function):
            if self.at and event == "c_call" and getattr(function, "__module__", None) == "orvanta._orvanta" \\
                    and function.__name__ in self.FUNCTIONS and next(self.calls) == self.at:
                os.write(1, b"in the runs\\n")  # one write: a pool's workers share the pipe

    runs = RunsWatch()
""")


class Lines:
    """A child's lines as they come, each waited for at most so long (a
    thread reads them: a select() on the pipe misses lines its reader has
    taken in already)."""

    def __init__(self, stream):
        self.lines = queue.Queue()
        threading.Thread(target=self.read, args=(stream,), daemon=True).start()

    def read(self, stream):
        try:
            for line in stream:
                self.lines.put(line)
        except (OSError, ValueError):  # closed under it: the child has been ended
            pass
        self.lines.put("")

    def within(self, seconds):
        """The next line, or "" when none comes for that long."""
        try:
            return self.lines.get(timeout=seconds)
        except queue.Empty:
            return ""
