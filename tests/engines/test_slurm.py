"""examples/slurm-sweep.sh on a real SLURM cluster: one node on this machine,
munged, slurmctld and slurmd started from settings in a temporary folder (no
cgroups, no system file touched) and stopped by their process ids. The job
array and its merge job run for real; one shard is requeued in the middle of
its runs and goes on where it stopped: the requeue comes while that shard is
stopped (SIGSTOP) with runs it has not begun, so it cannot have ended first."""
import contextlib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from conftest import SOURCE, Daemons, free_port, wait_for

SCRIPT = SOURCE / "examples" / "slurm-sweep.sh"
# 18 runs a shard, on the two threads of a shard's two CPUs: a shard stopped
# after its first run has runs it has not begun.
THREADS = 2
RUNS_A_SHARD = 18
DESIGN = ("--threshold 10:40:2 --random-cells on --repetitions 4 --steps 600 --size 101 "
          f"--die-with-age 2147483647 --seed 2026 --threads {THREADS}")

DAEMONS = {name: shutil.which(name, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
           for name in ("munged", "slurmctld", "slurmd")}
if None in DAEMONS.values() or not shutil.which("sbatch"):
    pytest.skip("SLURM and munge are not installed (slurm-wlm, munge)", allow_module_level=True)

SETTINGS = """\
ClusterName=orvanta
SlurmctldHost={host}(127.0.0.1)
SlurmctldPort={controller_port}
SlurmdPort={node_port}
AuthType=auth/munge
CredType=cred/munge
# A requeued job may start again after cred_expire seconds (120 by default).
AuthInfo=socket={folder}/munge/munge.socket,cred_expire=5
SlurmUser=root
SlurmdUser=root
StateSaveLocation={folder}/state
SlurmdSpoolDir={folder}/spool
SlurmctldPidFile={folder}/slurmctld.pid
SlurmdPidFile={folder}/slurmd.pid
SlurmctldLogFile={folder}/slurmctld-own.log
SlurmdLogFile={folder}/slurmd-own.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
SwitchType=switch/none
ReturnToService=2
# A cancelled job's processes get SIGKILL 5 s after SIGTERM (30 s by default).
KillWait=5
MailProg=/bin/true
# Four CPUs whatever the machine has: two shards of two CPUs run at once.
SlurmdParameters=config_overrides
NodeName=orvanta1 NodeHostname={host} NodeAddr=127.0.0.1 CPUs=4 State=UNKNOWN
PartitionName=orvanta Nodes=orvanta1 Default=YES MaxTime=INFINITE State=UP
"""


@pytest.fixture
def cluster():
    """A one-node cluster; yields the environment its commands need."""
    if os.geteuid() != 0:
        pytest.skip("slurmd runs jobs as their users: it needs root")
    # munged wants every folder above its socket searchable by all.
    folder = Path(tempfile.mkdtemp(prefix="orvanta-slurm-"))
    folder.chmod(0o755)
    for name in ("munge", "state", "spool"):
        (folder / name).mkdir()
    key = folder / "munge" / "munge.key"
    key.write_bytes(os.urandom(1024))
    key.chmod(0o600)
    settings = folder / "slurm.conf"
    settings.write_text(SETTINGS.format(host=socket.gethostname(), controller_port=free_port(),
                                        node_port=free_port(), folder=folder))
    environment = dict(os.environ, SLURM_CONF=str(settings))
    daemons = Daemons(folder)
    try:
        daemons.start("munged", [DAEMONS["munged"], "--foreground", f"--key-file={key}",
                                 f"--socket={folder}/munge/munge.socket", f"--pid-file={folder}/munge/munged.pid",
                                 f"--seed-file={folder}/munge/munged.seed", f"--log-file={folder}/munge/munged.log"])
        wait_for(lambda: daemons.check_running() or (folder / "munge" / "munge.socket").exists(), "munged's socket")
        daemons.start("slurmctld", [DAEMONS["slurmctld"], "-D", "-f", str(settings)], env=environment)
        daemons.start("slurmd", [DAEMONS["slurmd"], "-D", "-N", "orvanta1", "-f", str(settings)], env=environment)

        def node_is_up():
            daemons.check_running()
            state = subprocess.run(["sinfo", "-h", "-n", "orvanta1", "-o", "%T"], env=environment,
                                   capture_output=True, text=True).stdout.strip()
            return state in ("idle", "mixed", "allocated")
        wait_for(node_is_up, "the node to be up")
        yield environment
    finally:
        stop_every_job(environment)
        daemons.stop()
        shutil.rmtree(folder, ignore_errors=True)


def stop_every_job(environment):
    """Cancels what is left and waits for the node to be idle: slurmd's step
    daemons (slurmstepd, which outlive slurmd) have ended then."""
    jobs = subprocess.run(["squeue", "-h", "-o", "%A"], env=environment, capture_output=True, text=True)
    if not jobs.stdout.split():
        return
    subprocess.run(["scancel", *jobs.stdout.split()], env=environment)
    deadline = time.monotonic() + 120  # a bound for the clean-up: a test that ran long still stops its daemons
    while time.monotonic() < deadline:
        state = subprocess.run(["sinfo", "-h", "-n", "orvanta1", "-o", "%T"], env=environment,
                               capture_output=True, text=True).stdout.strip()
        if state == "idle":
            return
        time.sleep(0.2)


def job_state(job, environment):
    """A job's state (or each of an array's), by scontrol."""
    shown = subprocess.run(["scontrol", "-o", "show", "job", str(job)], env=environment,
                           capture_output=True, text=True).stdout
    return re.findall(r"JobState=(\S+)", shown)


def batch_process(folder):
    """The id of the orvanta-batch process that writes the folder, if one does."""
    for entry in Path("/proc").iterdir():
        try:
            arguments = (entry / "cmdline").read_bytes().split(b"\0")
        except OSError:  # not a process, or gone
            continue
        if arguments[0].endswith(b"orvanta-batch") and os.fsencode(folder) in arguments:
            return int(entry.name)
    return None


def process_state(pid):
    """A process's state letter ("T" stopped, "Z" ended), "" once it is gone."""
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return ""


def pending(pid, signal_number):
    """Whether the signal waits for the (stopped) process to take it."""
    try:
        status = Path(f"/proc/{pid}/status").read_text()
    except OSError:
        return False
    masks = re.findall(r"^(?:ShdPnd|SigPnd):\s*([0-9a-f]+)$", status, re.MULTILINE)
    return any(int(mask, 16) >> (signal_number - 1) & 1 for mask in masks)


def runs_begun(folder):
    """The runs a stopped shard has begun: in its table, or under way."""
    table = folder / "runs.csv.partial"
    written = {line.split(",", 1)[0] for line in table.read_text().splitlines()[1:]} if table.exists() else set()
    under_way = folder / ".runs-under-way"
    return len(written) + (len(list(under_way.iterdir())) if under_way.exists() else 0)


def manifest(folder):
    try:
        return json.loads((folder / "manifest.json").read_text())
    except (FileNotFoundError, json.JSONDecodeError):  # not written yet, or being replaced
        return None


def test_the_job_array_and_its_merge_give_the_unsharded_sweep_with_a_shard_requeued(cluster, batch_program,
                                                                                     tmp_path):
    environment = dict(cluster, ORVANTA_BATCH=batch_program, ORVANTA_SWEEP_OUT=str(tmp_path / "sweep"),
                       ORVANTA_SWEEP_DESIGN=DESIGN)
    submitted = subprocess.run([str(SCRIPT)], env=environment, cwd=tmp_path, capture_output=True, text=True,
                               check=True)
    merge_job = re.search(r"Submitted batch job (\d+)", submitted.stdout).group(1)
    shown = subprocess.run(["scontrol", "-o", "show", "job", merge_job], env=environment, capture_output=True,
                           text=True, check=True).stdout
    array_job = re.search(r"Dependency=afterok:(\d+)_\*", shown).group(1)

    # Shard 0 is requeued once it has written a run, while it is stopped
    # (SIGSTOP) with runs it has not begun: slurmd's SIGTERM reaches it there;
    # continued, orvanta-batch lets the runs under way finish and leaves the
    # shard's folder interrupted; the job starts again and resumes.
    shard = tmp_path / "sweep.part-0"
    wait_for(lambda: (shard / "runs.csv.partial").exists()
             and (shard / "runs.csv.partial").read_text().count("\n") > 1, "shard 0's first run")
    pid = batch_process(shard)
    assert pid, "shard 0's orvanta-batch runs"
    os.kill(pid, signal.SIGSTOP)
    wait_for(lambda: process_state(pid) in ("T", "Z", ""), "shard 0 to be stopped")
    assert manifest(shard)["status"] == "running", "shard 0 ended before it was stopped"
    # No run begins after the signal; each thread may end one it was taking,
    # and the table may not show one yet.
    assert runs_begun(shard) + THREADS + 1 < RUNS_A_SHARD, runs_begun(shard)
    subprocess.run(["scontrol", "requeue", f"{array_job}_0"], env=environment, check=True)
    # slurmd may continue it itself (SIGCONT before SIGTERM); else it goes on once the SIGTERM waits.
    wait_for(lambda: pending(pid, signal.SIGTERM) or process_state(pid) != "T", "the requeue to reach shard 0")
    with contextlib.suppress(ProcessLookupError):
        os.kill(pid, signal.SIGCONT)
    stopped = wait_for(lambda: (m := manifest(shard)) and m["status"] != "running" and m, "shard 0 to stop")
    assert stopped["status"] == "interrupted"
    assert 0 < stopped["runs"]["complete"] < stopped["runs"]["total"]

    def finished():
        states = job_state(merge_job, environment)
        return states and states[0] not in ("PENDING", "RUNNING", "CONFIGURING", "COMPLETING") and states[0]
    assert wait_for(finished, "the merge job") == "COMPLETED"
    assert set(job_state(array_job, environment)) == {"COMPLETED"}
    restarts = subprocess.run(["scontrol", "-o", "show", "job", f"{array_job}_0"], env=environment,
                              capture_output=True, text=True).stdout
    assert "Restarts=1" in restarts

    resumed = manifest(shard)
    assert resumed["status"] == "complete"
    assert resumed["started"] == stopped["started"], "the requeued shard went on, it did not start again"

    subprocess.run([batch_program, *DESIGN.split(), "--out", str(tmp_path / "whole"), "--quiet"], check=True)
    for table in ("runs.csv", "summary.csv"):
        assert (tmp_path / "sweep" / table).read_bytes() == (tmp_path / "whole" / table).read_bytes(), table
