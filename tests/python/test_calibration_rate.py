"""bench/calibration_rate.py with builds it must refuse, and stopped by Ctrl-C:
never a result it did not measure, nor a workload left running. Its builds
here are stand-ins whose orvanta.run only marks that it ran, then waits to be
stopped."""
import os
import pathlib
import signal
import subprocess
import sys
import time

import pytest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "bench" / "calibration_rate.py"
STAND_IN = '''
import os, pathlib, time
def run(**settings):
    pathlib.Path(os.environ["ORVANTA_RUN_MARK"]).write_text(str(os.getpid()))
    time.sleep(3600)  # until the test stops it
'''


def stand_in_build(folder, source=STAND_IN):
    (folder / "orvanta").mkdir(parents=True)
    (folder / "orvanta" / "__init__.py").write_text(source)
    return folder


def environment(tmp_path, **more):
    return dict(os.environ, ORVANTA_RUN_MARK=str(tmp_path / "ran"), **more)


@pytest.mark.parametrize("case", ["no such folder", "a file", "a folder without orvanta", "orvanta fails to import",
                                  "an installed orvanta instead"])
def test_a_build_that_is_not_the_one_named_is_refused_before_any_round(tmp_path, case):
    good = stand_in_build(tmp_path / "good")
    extra = {}
    if case == "no such folder":
        wrong = tmp_path / "missing"
    elif case == "a file":
        wrong = tmp_path / "file"
        wrong.write_text("")
    elif case == "a folder without orvanta":
        wrong = tmp_path / "empty"
        wrong.mkdir()
    elif case == "orvanta fails to import":
        wrong = stand_in_build(tmp_path / "broken", "raise ImportError('a broken build')")
    else:  # the folder above a build: Python finds an orvanta installed in the user's site-packages
        wrong = tmp_path / "above"
        site = tmp_path / "user" / f"lib/python{sys.version_info.major}.{sys.version_info.minor}/site-packages"
        site.mkdir(parents=True)
        (site / "orvanta").symlink_to(stand_in_build(wrong / "build") / "orvanta")  # a link, as pip -e makes
        extra = dict(PYTHONUSERBASE=str(tmp_path / "user"))
    for before, after in ((wrong, good), (good, wrong)):
        finished = subprocess.run([sys.executable, str(SCRIPT), str(before), str(after), "--rounds", "1"],
                                  env=environment(tmp_path, **extra), capture_output=True, text=True, timeout=60)
        assert finished.returncode == 1, finished.stderr
        assert str(wrong) in finished.stderr and "SUMMARY" not in finished.stdout
        assert not (tmp_path / "ran").exists(), "a round ran"


def gone(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    return False


@pytest.mark.parametrize("whole_group", [True, False], ids=["Ctrl-C at a terminal", "SIGINT to the script alone"])
def test_ctrl_c_reports_no_result_and_leaves_no_workload(tmp_path, whole_group):
    builds = [str(stand_in_build(tmp_path / name)) for name in ("before", "after")]
    script = subprocess.Popen([sys.executable, str(SCRIPT), *builds, "--rounds", "1"], env=environment(tmp_path),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    mark = tmp_path / "ran"
    deadline = time.monotonic() + 300  # a bound against a hang: the signal waits for the mark
    while not (mark.exists() and mark.read_text()) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert mark.exists() and mark.read_text(), "the workload never started"
    workload = int(mark.read_text())
    if whole_group:
        os.killpg(script.pid, signal.SIGINT)
    else:
        os.kill(script.pid, signal.SIGINT)
    out, err = script.communicate(timeout=30)
    assert script.returncode == 130, err
    assert "SUMMARY" not in out and "Traceback" not in err and "interrupted" in err
    assert gone(workload)
