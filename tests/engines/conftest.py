"""What the real engines' and the packages' tests share: the source tree, the
build's orvanta-batch, and daemons started here and stopped by their process
ids."""
import os
import pathlib
import re
import signal
import socket
import subprocess
import time

import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[2]
# Well under ctest's TIMEOUT (3600 s), which kills with no chance to clean up.
TIME_LIMIT = 3480


class Stopped(Exception):
    """SIGTERM, or the time limit: raised in the test that runs, so that the
    fixtures stop their daemons and undo what they did (a package installed)."""


def _stop(signal_number, frame):
    raise Stopped(f"stopped by {signal.Signals(signal_number).name}")


signal.signal(signal.SIGTERM, _stop)
signal.signal(signal.SIGALRM, _stop)
signal.alarm(TIME_LIMIT)


def project_version():
    text = (SOURCE / "CMakeLists.txt").read_text()
    return re.search(r"project\(\s*Orvanta\s+VERSION\s+([0-9.]+)", text).group(1)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


STARTED = time.monotonic()


def wait_for(condition, what, seconds=None):
    """Polls condition until it returns something true. It fails after
    seconds, or (None) once the time limit is near: a bound against a hang,
    never a moment to act at, so that a slow or busy machine only waits."""
    deadline = time.monotonic() + seconds if seconds else STARTED + TIME_LIMIT - 60
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    pytest.fail(f"waited {seconds} s for {what}" if seconds else f"waited till the time limit for {what}")


class Daemons:
    """Processes started in the background, each with its output in a log
    file, stopped by process id: SIGTERM, then SIGKILL if one lingers."""

    def __init__(self, folder):
        self.folder = folder
        self.processes = {}

    def start(self, name, command, **options):
        log = open(self.folder / f"{name}.log", "wb")
        self.processes[name] = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT,
                                                stdin=subprocess.DEVNULL, **options)
        log.close()
        return self.processes[name]

    def log(self, name):
        return (self.folder / f"{name}.log").read_text(errors="replace")

    def check_running(self):
        for name, process in self.processes.items():
            if process.poll() is not None:
                pytest.fail(f"{name} exited with {process.returncode}:\n{self.log(name)[-3000:]}")

    def stop(self):
        for process in reversed(self.processes.values()):
            if process.poll() is None:
                os.kill(process.pid, signal.SIGTERM)
        for process in reversed(self.processes.values()):
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.kill(process.pid, signal.SIGKILL)
                process.wait()


@pytest.fixture(scope="session")
def batch_program():
    program = os.environ.get("ORVANTA_BATCH", str(SOURCE / "build/release/src/batch/orvanta-batch"))
    assert os.path.exists(program), "set ORVANTA_BATCH to the build's orvanta-batch"
    return program
