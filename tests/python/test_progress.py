"""Progress of the long calls on stderr: whole lines at a calm pace, told
by a clock the test moves, and nothing for a quick call unless asked."""

import io

import numpy as np
import pytest

import orvanta
from orvanta import _progress


class FakeClock:
    def __init__(self):
        self.now = 0.0

    def __call__(self):
        return self.now


def test_lines_come_at_each_tenth_no_sooner_than_ten_seconds_and_once_a_minute_at_least():
    clock, out = FakeClock(), io.StringIO()
    told = _progress.Progress("sweep", 100, "runs", None, clock=clock, stream=out)
    # (seconds, runs done, a line then): a tenth too soon, ten seconds on, no
    # new tenth, a minute without a line, every run done but too soon
    lines = 0
    for at, done, line in [(1, 20, False), (9, 30, False), (10, 30, True), (19, 45, False), (20, 50, True),
                           (30, 55, False), (79, 59, False), (80, 59, True), (81, 100, False)]:
        clock.now = at
        told.advance(done - told.done)
        lines += line
        assert out.getvalue().count("\n") == lines, (at, out.getvalue())
    told.close()
    assert out.getvalue().splitlines() == [
        "orvanta: sweep: runs 30/100 (30 %), 0:00:10 gone, 0:00:23 left",
        "orvanta: sweep: runs 50/100 (50 %), 0:00:20 gone, 0:00:20 left",
        "orvanta: sweep: runs 59/100 (59 %), 0:01:20 gone, 0:00:56 left",
        "orvanta: sweep: runs 100/100 (100 %) in 0:01:21",
    ]
    assert "\r" not in out.getvalue()


# A NumPy bool is a flag here as in every other flag argument.
@pytest.mark.parametrize("progress, lines", [(None, []), (True, ["orvanta: sweep: runs 4/4 (100 %) in 0:00:05"]),
                                             (False, []),
                                             (np.True_, ["orvanta: sweep: runs 4/4 (100 %) in 0:00:05"]),
                                             (np.False_, [])])
def test_a_quick_call_says_nothing_unless_asked(progress, lines):
    clock, out = FakeClock(), io.StringIO()
    with _progress.Progress("sweep", 4, "runs", progress, clock=clock, stream=out) as told:
        clock.now = 5
        told.advance(4)
    assert out.getvalue().splitlines() == lines


# A call cut short does not close as if its work were done.
@pytest.mark.parametrize("progress, lines", [
    (None, ["orvanta: sweep: runs 3/10 (30 %), 0:00:30 gone, 0:01:10 left",
            "orvanta: sweep: runs 3/10 (30 %), stopped by KeyboardInterrupt after 0:00:35"]),
    (True, ["orvanta: sweep: runs 3/10 (30 %), 0:00:30 gone, 0:01:10 left",
            "orvanta: sweep: runs 3/10 (30 %), stopped by KeyboardInterrupt after 0:00:35"]),
    (False, [])])
def test_a_call_stopped_says_so_in_its_closing_line(progress, lines):
    clock, out = FakeClock(), io.StringIO()
    with pytest.raises(KeyboardInterrupt):
        with _progress.Progress("sweep", 10, "runs", progress, clock=clock, stream=out) as told:
            clock.now = 30
            told.advance(3)
            clock.now = 35
            raise KeyboardInterrupt
    assert out.getvalue().splitlines() == lines


def test_false_says_nothing_however_long_the_call():
    clock, out = FakeClock(), io.StringIO()
    with _progress.Progress("sweep", 10, "runs", False, clock=clock, stream=out) as told:
        for _ in range(10):
            clock.now += 100
            told.advance()
    assert out.getvalue() == ""


def test_each_long_call_ends_with_its_closing_line_when_asked(capfd):
    orvanta.sweep(threshold=[15, 20], size=21, steps=3, progress=True)
    assert capfd.readouterr().err == "orvanta: sweep: runs 2/2 (100 %) in 0:00:00\n"
    orvanta.sweep(threshold=[15, 20], size=21, steps=3)
    assert capfd.readouterr().err == ""
    land = orvanta.Map([[0, 1, 1], [1, 1, 0]])
    orvanta.probability_maps(threshold=[10, 20], repetitions=3, steps=2, initial=land, progress=True)
    assert capfd.readouterr().err == "orvanta: probability_maps: runs 6/6 (100 %) in 0:00:00\n"
    observed = orvanta.run(threshold=10, size=11, steps=10, random_cells=True)
    result = orvanta.calibrate(observed, {"threshold": (0, 20)}, fixed=dict(size=11, random_cells=True), budget=60,
                               population=10, progress=True)
    err = capfd.readouterr().err
    assert err.startswith(f"orvanta: calibrate: evaluations {result.runs}/60 ("), err
    result.predictive(draws=5, progress=True)
    assert capfd.readouterr().err == "orvanta: predictive: curves 5/5 (100 %) in 0:00:00\n"
    orvanta.sensitivity({"threshold": (0, 40)}, n=16, fixed=dict(size=11, steps=5), progress=True)
    assert capfd.readouterr().err.startswith("orvanta: sensitivity: points ")
