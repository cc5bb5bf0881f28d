#!/usr/bin/python3
"""The calibration example's model runs a CPU-second, two builds of the
package side by side: the notebook's own calls (examples/calibration.ipynb:
the observation of 8 runs, calibrate with a budget of 1,200 runs, the Sobol
analysis of 1,280 points), in a fresh process each, the builds taking turns
round by round. CPU time of the whole process (every thread of the pool), as
the machine is shared and wall time swings with its load; wall time beside
it. Medians over the rounds, and after ÷ before.

Both builds must find the very same posterior, evaluations and indices (a
digest of them): a faster tick that changed a result fails the comparison.
With --calibration-only, the calibration alone is timed, and the digest
is of what stays the same when evaluations stop early: the posterior, the
generations, and every evaluation's point and decision (a distance marked
bounded is a lower bound, so distances are left out).

    bench/calibration_rate.py BEFORE_PYTHONPATH AFTER_PYTHONPATH [--rounds N] [--calibration-only]
    bench/calibration_rate.py /work/old/build/release/python build/release/python --rounds 5
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

# The notebook's calls, timed and digested in a child process whose
# PYTHONPATH names one build. Imports and the observation are not timed.
WORKLOAD = r"""
import hashlib, json, sys, time, warnings
import numpy as np
import orvanta

calibration_only = sys.argv[1] == "calibration"

SETTINGS = dict(aging=False, random_cells=True, size=101, die_with_age=2**31 - 1)
truth = dict(threshold=22, noise=38)
observed = np.mean([orvanta.run(**truth, **SETTINGS, steps=100, seed=2026, run=n) for n in range(8)], axis=0)

cpu, wall = time.process_time(), time.perf_counter()
result = orvanta.calibrate(observed, {"threshold": (0, 40), "noise": (0, 60)},
                           fixed=dict(SETTINGS, repetitions=2), budget=1200, population=50, seed=1)
if not calibration_only:
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # a SobolWarning is the notebook's to show
        analysis = orvanta.sensitivity({"threshold": (0, 40), "noise": (0, 60), "die_with_age": (20, 200)},
                                       "final", method="sobol", n=256,
                                       fixed=dict(aging=True, random_cells=True, steps=100), seed=1)
cpu, wall = time.process_time() - cpu, time.perf_counter() - wall

digest = hashlib.sha256(observed.tobytes())
if calibration_only:
    kept = ["generation", "tolerance", "evaluations", "accepted", "acceptance_rate", "failed", "runs", "finished"]
    decided = ["generation", "proposal", "run", "threshold", "noise", "accepted", "error"]
    frames = (result.posterior, result.generations[kept], result.evaluations[decided])
    runs = result.runs
else:
    frames = (result.posterior, result.evaluations, result.generations, analysis.indices, analysis.sample)
    runs = result.runs + len(analysis.sample)
for frame in frames:
    digest.update(frame.to_csv().encode())
print(json.dumps(dict(runs=runs, cpu=cpu, wall=wall, digest=digest.hexdigest(), module=orvanta._orvanta.__file__)))
"""


def environment_of(pythonpath):
    return dict(os.environ, PYTHONPATH=pythonpath, MPLBACKEND="Agg")


def check_build(name, pythonpath):
    """The folder must hold the orvanta that its PYTHONPATH imports: Python
    would otherwise take an installed one (or none) without a word, and the
    rounds would measure another build than the one named, or fail late."""
    if not os.path.isdir(pythonpath):
        sys.exit(f"{name}: {pythonpath} is not a folder (the one holding a build's orvanta package)")
    found = subprocess.run([sys.executable, "-c", "import orvanta; print(orvanta.__file__)"],
                           env=environment_of(pythonpath), capture_output=True, text=True)
    if found.returncode != 0:
        sys.exit(f"{name}: orvanta does not import with PYTHONPATH={pythonpath}:\n{found.stderr}")
    module = found.stdout.strip().splitlines()[-1]  # .../orvanta/__init__.py, as Python found it
    if not os.path.samefile(os.path.dirname(os.path.dirname(module)), pythonpath):
        sys.exit(f"{name}: PYTHONPATH={pythonpath} imports orvanta from {module}, not from that folder")


def measure(pythonpath, part):
    workload = subprocess.Popen([sys.executable, "-c", WORKLOAD, part], env=environment_of(pythonpath),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        out, err = workload.communicate()
    finally:  # Ctrl-C: the workload ends with this script, whether or not it had the signal too
        workload.kill()
        workload.wait()
    if workload.returncode != 0:
        sys.exit(f"the workload failed with PYTHONPATH={pythonpath}:\n{err}")
    return json.loads(out.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("before", help="PYTHONPATH of the build before (its folder holding orvanta)")
    parser.add_argument("after", help="PYTHONPATH of the build after")
    parser.add_argument("--rounds", type=int, default=5, help="rounds of the two builds (default 5)")
    parser.add_argument("--calibration-only", action="store_true",
                        help="time the calibration alone, its decisions digested (not its distances)")
    arguments = parser.parse_args()
    if arguments.rounds < 1:
        parser.error("--rounds: at least 1")

    builds = dict(before=arguments.before, after=arguments.after)
    for name, pythonpath in builds.items():
        check_build(name, pythonpath)
    rounds = {name: [] for name in builds}
    for number in range(arguments.rounds):
        order = list(builds) if number % 2 == 0 else list(reversed(builds))  # neither always goes first
        for name in order:
            measured = measure(builds[name], "calibration" if arguments.calibration_only else "all")
            rounds[name].append(measured)
            print(f"round {number + 1} {name:6}: {measured['runs']} runs, CPU {measured['cpu']:.2f} s, "
                  f"wall {measured['wall']:.2f} s, {measured['runs'] / measured['cpu']:.0f} runs/CPU-s", flush=True)

    digests = {measured["digest"] for name in builds for measured in rounds[name]}
    runs = {measured["runs"] for name in builds for measured in rounds[name]}
    if len(digests) != 1 or len(runs) != 1:
        for name in builds:
            print(f"{name} ({rounds[name][0]['module']}): digests {sorted({m['digest'] for m in rounds[name]})}",
                  file=sys.stderr)
        sys.exit("FAILED: the two builds' calibrations differ; the speed work must give the same results bit for bit")
    if rounds["before"][0]["module"] == rounds["after"][0]["module"]:
        print(f"note: both PYTHONPATHs load the same module, {rounds['before'][0]['module']}", file=sys.stderr)

    rate = {name: statistics.median(m["runs"] / m["cpu"] for m in rounds[name]) for name in builds}
    wall = {name: statistics.median(m["wall"] for m in rounds[name]) for name in builds}
    ratio = statistics.median(a["cpu"] / b["cpu"] for a, b in zip(rounds["before"], rounds["after"]))
    print(f"same results (digest {digests.pop()[:16]}); medians of {arguments.rounds} rounds, {runs.pop()} runs each:")
    print(f"SUMMARY runs per CPU-second {rate['before']:.0f} -> {rate['after']:.0f} "
          f"(after/before {rate['after'] / rate['before']:.2f}, round by round {ratio:.2f}); "
          f"wall {wall['before']:.1f} s -> {wall['after']:.1f} s")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        print("interrupted: no result", file=sys.stderr)
        sys.exit(130)
