"""Progress of a long call on stderr, at a calm pace, as orvanta-batch
shows it off a terminal: whole lines (never redrawn in place, so that a
notebook, a terminal and a cluster's log read alike), one at each tenth of
the work but none sooner than :data:`SOONEST` seconds after the one before,
and one every :data:`LATEST` seconds at least while the work goes on; then a
closing line.

Every long public function takes ``progress``: None (the default) shows
lines only for work that lasts (none before :data:`SOONEST` seconds have
gone, and the closing line only after a line), so that a quick call, a
test or a doctest prints nothing; True shows the closing line of any call
too; False shows nothing.
"""

import os
import sys
import time

import numpy as np

SOONEST = 10.0
LATEST = 60.0


def shown(value, name="progress"):
    """The ``progress`` argument: None, True or False (a NumPy bool too, as
    every flag takes)."""
    if value is None or isinstance(value, bool):
        return value
    if isinstance(value, np.bool_):
        return bool(value)
    raise ValueError(f"{name}: {value!r} is not True, False or None")


class Progress:
    """``done`` of ``total`` items of a call ``what``, told as they come.

    ``clock`` (seconds, monotonic) and ``stream`` are a test's to give.
    """

    def __init__(self, what, total, items, progress=None, clock=time.monotonic, stream=None):
        self.what, self.total, self.items, self.progress = what, int(total), items, shown(progress)
        self.clock, self.stream = clock, stream
        self.done = 0
        self.start = self.last = clock()
        self.last_done = 0
        self.lines = 0

    def _write(self, line):
        stream = self.stream if self.stream is not None else sys.stderr
        print(f"orvanta: {self.what}: {line}", file=stream, flush=True)
        self.lines += 1

    def _tenth(self, done):
        return done * 10 // self.total if self.total > 0 else 10

    def advance(self, count=1):
        """``count`` more items are done."""
        self.done += count
        if self.progress is False:
            return
        now = self.clock()
        if now - self.last < SOONEST:
            return
        if self._tenth(self.done) <= self._tenth(self.last_done) and now - self.last < LATEST:
            return
        self.last, self.last_done = now, self.done
        gone = now - self.start
        line = f"{self.items} {self.done}/{self.total} ({self._percent()} %), {_duration(gone)} gone"
        if 0 < self.done < self.total:
            line += f", {_duration(gone / self.done * (self.total - self.done))} left"
        self._write(line)

    def close(self, stopped_by=None):
        """The closing line: always with progress=True, after a line with None.
        A call ``stopped_by`` an exception (a KeyboardInterrupt, say) says so,
        lest its line read as the work's end."""
        if self.progress is False or (self.progress is None and self.lines == 0):
            return
        line = f"{self.items} {self.done}/{self.total} ({self._percent()} %)"
        gone = _duration(self.clock() - self.start)
        if stopped_by is None:
            self._write(f"{line} in {gone}")
        else:
            self._write(f"{line}, stopped by {stopped_by.__name__} after {gone}")

    def counted(self, map_chunks):
        """``map_chunks`` (of :func:`orvanta.executors.mapper`) that counts
        each item it maps as done, as each chunk comes in."""
        def counting(function, task, items):
            return map_chunks(function, task, items, self)
        return counting

    def _percent(self):
        return round(100 * self.done / self.total) if self.total > 0 else 100

    def __enter__(self):
        return self

    def __exit__(self, kind, error, trace):
        self.close(kind)  # however the call ends
        return False


def _duration(seconds):
    whole = int(seconds + 0.5)
    return f"{whole // 3600}:{whole // 60 % 60:02}:{whole % 60:02}"


def parts(count, progress):
    """Run numbers 0 to count - 1 in consecutive parts, each a call on
    every core: a tenth each when progress may be shown and the runs are
    enough that a part keeps every core busy; otherwise one part."""
    runs = np.arange(count, dtype=np.int64)
    if progress is False or count < 10 * 16 * (os.cpu_count() or 1):
        return [runs]
    return np.array_split(runs, 10)
