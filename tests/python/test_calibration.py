"""calibrate and sensitivity on the model: a synthetic observation found
again, the budget kept, failed runs reported, the same result on threads and
on a Dask cluster of two worker processes, and a search killed and continued
from its folder equal to one never stopped."""
import json
import os
import pickle
import shutil
import signal
import subprocess
import sys
import textwrap
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pandas as pd
import pytest

import orvanta
from children import LEFT_RUNNING, Lines

# Small runs: a 41 x 41 field, 40 steps, two runs an evaluation.
SETTINGS = dict(aging=False, random_cells=True, size=41, die_with_age=2**31 - 1)
FIXED = dict(SETTINGS, repetitions=2)
TRUTH = dict(threshold=22, noise=38)
PRIORS = dict(threshold=(0, 40), noise=(0, 60))


def observation(steps=40, runs=8):
    """The mean curve of several runs at the true values, of a seed of its own."""
    return np.mean([orvanta.run(**TRUTH, **SETTINGS, steps=steps, seed=99, run=n) for n in range(runs)], axis=0)


def assert_same(mine, theirs):
    for name in ("posterior", "evaluations", "generations"):
        pd.testing.assert_frame_equal(getattr(mine, name), getattr(theirs, name))
    assert (mine.runs, mine.stop_reason) == (theirs.runs, theirs.stop_reason)


def test_calibration_finds_the_true_values_in_its_90_percent_region():
    observed = observation()
    result = orvanta.calibrate(observed, PRIORS, fixed=FIXED, budget=2000, population=80, seed=5)
    assert result.in_region(TRUTH, level=0.9)
    for name, value in TRUTH.items():
        assert result.credible_intervals.loc[name, "low"] <= value <= result.credible_intervals.loc[name, "high"]
    assert not result.in_region(dict(threshold=35, noise=5))  # far off the ridge the curve allows
    assert result.posterior["weight"].sum() == pytest.approx(1)
    assert len(result.posterior) == 80
    last = result.generations.query("finished").iloc[-1]
    assert (result.posterior["generation"] == last.generation).all()
    assert result.posterior["distance"].max() <= last.tolerance
    evaluations = result.evaluations
    assert result.runs == 2 * len(evaluations) == result.generations["runs"].sum() <= 2000
    # Every evaluation is kept with what made it: its runs give its distance
    # again, or for one stopped early, at least that distance.
    for row in (evaluations[evaluations.bounded].iloc[-1], evaluations[~evaluations.bounded].iloc[-1]):
        curves = [orvanta.run(threshold=int(row.threshold), noise=int(row.noise), **SETTINGS, steps=40, seed=5,
                              run=int(row.run) + r) for r in range(2)]
        whole = np.sqrt(np.mean((np.mean(curves, axis=0) - observed) ** 2))
        assert row.distance <= whole if row.bounded else row.distance == whole
    # Only rejected evaluations are stopped early, each beyond its generation's tolerance.
    bounded = evaluations[evaluations.bounded]
    tolerances = result.generations.set_index("generation").tolerance
    assert len(bounded) > 0 and not bounded.accepted.any()
    assert (bounded.distance.to_numpy() > tolerances[bounded.generation].to_numpy()).all()
    # Kish's effective sample size, of the posterior and of every generation.
    weights = result.posterior["weight"].to_numpy()
    assert result.effective_sample_size == pytest.approx(1 / np.sum(weights ** 2))
    assert result.generations.query("finished").effective_sample_size.iloc[-1] == result.effective_sample_size
    assert (result.generations.query("finished").effective_sample_size <= 80 * (1 + 1e-12)).all()


@pytest.mark.parametrize("budget", [120, 121, 333])  # 120: the first generation's 40 evaluations of 3 runs
def test_calibration_never_makes_more_runs_than_its_budget(budget):
    lock, calls = threading.Lock(), []

    def counted(simulated, observed):
        with lock:
            calls.append(1)
        return float(np.abs(simulated - observed).mean())

    result = orvanta.calibrate(observation(), PRIORS, fixed=dict(FIXED, repetitions=3), distance=counted,
                               budget=budget, population=40, seed=1)
    assert 3 * len(calls) == result.runs <= budget
    assert "budget" in result.stop_reason and budget - result.runs < 3


def test_an_evaluation_that_fails_is_rejected_and_reported_and_the_search_goes_on():
    # The distance fails where the runs develop most of the field: some evaluations, not all.
    def fails_on_crowded_fields(simulated, observed):
        if simulated[-1] > 1400:
            raise ValueError("too many cells")
        return float(np.sqrt(np.mean((simulated - observed) ** 2)))

    result = orvanta.calibrate(observation(steps=30), PRIORS, fixed=FIXED, distance=fails_on_crowded_fields,
                               budget=1500, population=40, seed=3)
    failures = result.failures
    assert len(failures) > 0
    assert set(failures["error"]) == {"ValueError: too many cells"}
    assert not failures["accepted"].any() and failures["distance"].isna().all()
    row = failures.iloc[-1]  # its runs do crowd the field
    curves = [orvanta.run(threshold=int(row.threshold), noise=int(row.noise), **SETTINGS, steps=30, seed=3,
                          run=int(row.run) + r) for r in range(2)]
    assert np.mean(curves, axis=0)[-1] > 1400
    assert result.generations["failed"].sum() == len(failures) and len(result.generations) >= 3


def test_a_search_without_a_posterior_answers_no_question_of_one():
    def fails(simulated, observed):
        raise ValueError("no such file")

    result = orvanta.calibrate([1, 2, 3], {"threshold": (0, 40)}, fixed=dict(size=5), distance=fails, budget=20,
                               population=4)
    assert result.posterior.empty and result.stop_reason.startswith("every one of the first")
    assert result.credible_intervals.isna().all().all()  # said as NaN, not as an answer
    for question in (lambda: result.region(), lambda: result.in_region({"threshold": 3}), result.predictive,
                     lambda: orvanta.plot_posterior(result)):
        with pytest.raises(ValueError, match="^result: no posterior.*the search stopped before its first "
                                             "generation was whole \\(every one of the first"):
            question()


def map_after(steps, seed, run, **parameters):
    model = orvanta.Model(**parameters, **dict(SETTINGS, random_cells=False), seed=seed, run=run)
    for _ in range(steps):
        model.tick()
    return model.state


@pytest.mark.parametrize("distance", ["lee_sallee", "figure_of_merit"])
def test_a_map_observation_is_compared_cell_by_cell_after_its_steps(distance):
    # Without noise the model is deterministic, and threshold 2 alone grows these 21 cells by step 10.
    fixed = dict(SETTINGS, random_cells=False, noise=0, steps=10)
    result = orvanta.calibrate(map_after(10, 1, 0, threshold=2, noise=0), dict(threshold=(0, 40)), fixed=fixed,
                               distance=distance, budget=1000, population=20, seed=2)
    assert (result.posterior["threshold"] == 2).all() and (result.posterior["distance"] == 0).all()
    assert "tolerance" in result.stop_reason
    # With noise, each evaluation's distance is its run's map against the observed one.
    observed = map_after(12, 7, 0, threshold=18, noise=30)
    result = orvanta.calibrate(observed, dict(threshold=(0, 40), noise=(0, 60)), fixed=dict(SETTINGS, random_cells=False, steps=12), distance=distance, budget=60,
                               population=20, seed=2)
    row = result.evaluations.iloc[-1]
    simulated = map_after(12, 2, int(row.run), threshold=int(row.threshold), noise=int(row.noise))
    union = np.count_nonzero(simulated | observed)
    if distance == "lee_sallee":
        assert row.distance == 1 - np.count_nonzero(simulated & observed) / union
    else:  # the change since the first step, whose one cell both maps keep
        assert row.distance == 1 - (np.count_nonzero(simulated & observed) - 1) / (union - 1)


@pytest.mark.parametrize("arguments, message", [
    (dict(priors=dict(age=(1, 2))), "unknown parameters: age"),
    (dict(priors=dict(threshold=(0, 40)), fixed=dict(threshold=3)), "both calibrated and fixed"),
    (dict(priors=dict(threshold=(40, 0))), "not low <= high"),
    (dict(priors=dict(threshold=(5, 5))), "nothing to calibrate"),
    (dict(priors=dict(threshold=(0, 40)), fixed=dict(steps=7)), "observed curve has 40 steps"),
    (dict(priors=dict(threshold=(0, 40)), distance="lee_sallee"), "not one for a curve"),
    (dict(priors=dict(threshold=(0, 40)), fixed=dict(size=0)), "size"),
    (dict(priors=dict(threshold=(0, 40)), budget=-1), "budget"),
    (dict(observed=np.zeros((41, 41)), priors=dict(threshold=(0, 40)), fixed=dict(size=41)), "step of the observed map"),
    (dict(observed=np.zeros((41, 41)), priors=dict(threshold=(0, 40)), fixed=dict(steps=5)), "the field 101 x 101"),
])
def test_bad_arguments_are_refused_before_any_run(arguments, message):
    arguments.setdefault("observed", observation())
    with pytest.raises(ValueError, match=message):
        orvanta.calibrate(**arguments)


@pytest.mark.parametrize("method", ["sobol", "morris"])
def test_sensitivity_finds_the_parameters_that_matter(method):
    # Without aging, die_with_age changes nothing: its indices are exactly 0.
    bounds = dict(threshold=(0, 40), noise=(0, 60), die_with_age=(10, 200))
    settings = {name: value for name, value in SETTINGS.items() if name != "die_with_age"}
    with pytest.warns(orvanta.SobolWarning) if method == "sobol" else _no_warning():
        result = orvanta.sensitivity(bounds, "final", method=method, n=32, fixed=dict(settings, steps=40), seed=3)
    indices = result.indices
    if method == "sobol":
        assert len(result.sample) == 32 * 6  # A, B, three A_B, and A on B's random numbers
        assert (indices.loc["die_with_age", ["S1", "ST"]] == 0).all()
        assert (indices.loc[["threshold", "noise"], "ST"] > 0.2).all()
    else:
        assert len(result.sample) == 32 * 4
        assert (indices.loc["die_with_age", ["mu_star", "sigma"]] == 0).all()
        assert (indices.loc[["threshold", "noise"], "mu_star_low"] > 0).all()
    point = result.sample.iloc[-1]
    curve = orvanta.run(threshold=int(point.threshold), noise=int(point.noise), die_with_age=int(point.die_with_age),
                        **settings, steps=40, seed=3,
                        run=int(point.first_run))
    assert point.output == curve[-1]
    assert result.plot().axes[0].get_title().startswith("Sobol" if method == "sobol" else "Morris")


class _no_warning:
    def __enter__(self):
        return self

    def __exit__(self, *exception):
        return False


distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                       dashboard_address="127.0.0.1:0")  # a free port, never a taken one
    client = distributed.Client(cluster)
    yield client
    client.close()
    cluster.close()


class KillsItsProcessOnce:
    """The curve distance; but the first evaluation to find no marker file
    makes it and kills its own process."""

    def __init__(self, marker):
        self.marker = str(marker)

    def __call__(self, simulated, observed):
        try:
            os.close(os.open(self.marker, os.O_CREAT | os.O_EXCL))
        except FileExistsError:
            return float(np.sqrt(np.mean((simulated - observed) ** 2)))
        os.kill(os.getpid(), signal.SIGKILL)


def test_threads_and_a_dask_cluster_give_the_same_results(client, tmp_path):
    observed = observation()
    arguments = dict(fixed=FIXED, budget=700, population=40, seed=6)
    reference = orvanta.calibrate(observed, PRIORS, **arguments)
    with ThreadPoolExecutor(max_workers=2) as executor:
        assert_same(orvanta.calibrate(observed, PRIORS, executor=executor, **arguments), reference)
    assert_same(orvanta.calibrate(observed, PRIORS, executor=client, **arguments), reference)
    # A worker that dies in the middle of a chunk: Dask does the chunk again, and nothing changes.
    marker = tmp_path / "killed"
    marker.touch()
    calm = orvanta.calibrate(observed, PRIORS, **dict(arguments, distance=KillsItsProcessOnce(marker)))
    marker.unlink()
    disturbed = orvanta.calibrate(observed, PRIORS, executor=client,
                                  **dict(arguments, distance=KillsItsProcessOnce(marker)))
    assert marker.exists(), "a worker was killed while it evaluated"
    assert_same(disturbed, calm)
    bounds = dict(threshold=(0, 40), noise=(0, 60))
    analysis = dict(output="half_time", n=16, fixed=dict(SETTINGS, steps=40), seed=2)
    with pytest.warns(orvanta.SobolWarning):
        alone = orvanta.sensitivity(bounds, **analysis)
        spread = orvanta.sensitivity(bounds, executor=client, **analysis)
    pd.testing.assert_frame_equal(spread.sample, alone.sample)
    pd.testing.assert_frame_equal(spread.indices, alone.indices)
    # The checks go out to the same executors, and give the same.
    near, far = reference.predictive(draws=10), reference.predictive(draws=10, executor=client)
    for name in ("low", "median", "high", "distances"):
        np.testing.assert_array_equal(getattr(far, name), getattr(near, name))
    checked = dict(CHECKED, truths=2, seed=5)
    here = orvanta.check_calibration(observation(steps=30), **checked)
    there = orvanta.check_calibration(observation(steps=30), executor=client, **checked)
    pd.testing.assert_frame_equal(there.truths, here.truths)
    pd.testing.assert_frame_equal(there.coverage, here.coverage)


CHILD = textwrap.dedent("""
    import json, sys
    import numpy as np
    import orvanta
    arguments = json.loads(sys.argv[1])
    orvanta.calibrate(np.load(sys.argv[2]), folder=sys.argv[3], **arguments)
""")


def test_a_calibration_killed_and_continued_from_its_folder_equals_one_never_stopped(tmp_path):
    observed = observation()
    np.save(tmp_path / "observed.npy", observed)
    arguments = dict(priors=PRIORS, fixed=FIXED, budget=2400, population=60, seed=7)
    folder = tmp_path / "search"
    child = subprocess.Popen([sys.executable, "-c", CHILD, json.dumps(arguments), str(tmp_path / "observed.npy"),
                              str(folder)])
    def saved():
        try:
            return json.loads((folder / "state.json").read_text())["generations"]
        except FileNotFoundError:
            return 0

    try:
        deadline = time.monotonic() + 600  # a bound against a hang: the kill waits for the event
        while saved() < 3 and child.poll() is None and time.monotonic() < deadline:
            time.sleep(0.005)
        assert saved() >= 3, "generation 3 began"
        os.kill(child.pid, signal.SIGKILL)  # in the middle of generation 3 (or one after it)
    finally:
        child.wait()
    assert child.returncode == -signal.SIGKILL, "the search was killed before it ended"
    continued = orvanta.calibrate(observed, folder=str(folder), **arguments)
    assert_same(continued, orvanta.calibrate(observed, **arguments))
    assert len(continued.generations) >= 5


INTERRUPTED_CHILD = textwrap.dedent("""
    import json, pickle, sys, threading, time
    import numpy as np
    import orvanta
    {left_running}
    arguments = json.loads(sys.argv[1])
    while True:  # as a user would: Ctrl-C, and the same call again
        try:
            print("started", flush=True)
            result = orvanta.calibrate(np.load(sys.argv[2]), folder=sys.argv[3], **arguments)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
            print("left", left_running(), flush=True)
        else:
            break
    with open(sys.argv[4], "wb") as file:
        pickle.dump(result, file)
    print("finished", flush=True)
""")


def test_a_calibration_stopped_by_ctrl_c_continues_from_its_folder_to_the_same_result(tmp_path):
    observed = observation()
    np.save(tmp_path / "observed.npy", observed)
    arguments = dict(priors=PRIORS, fixed=FIXED, budget=2400, population=60, seed=7)
    folder = tmp_path / "search"

    def saved():
        try:
            return json.loads((folder / "state.json").read_text())["generations"]
        except FileNotFoundError:
            return 0

    waited = []
    with subprocess.Popen([sys.executable, "-c", INTERRUPTED_CHILD.format(left_running=LEFT_RUNNING),
                           json.dumps(arguments), str(tmp_path / "observed.npy"), str(folder),
                           str(tmp_path / "result.pickle")], stdout=subprocess.PIPE, text=True) as child:
        lines = Lines(child.stdout)
        try:
            # At its start, and as generations 1 and 3 start (once the one before is saved).
            for generations in (0, 1, 3):
                assert lines.within(60) == "started\n"
                deadline = time.monotonic() + 600  # a bound against a hang: the signal waits for the event
                while saved() < generations and time.monotonic() < deadline:
                    time.sleep(0.005)
                assert saved() >= generations, generations
                sent = time.monotonic()
                child.send_signal(signal.SIGINT)
                assert lines.within(30) == "interrupted\n", generations
                waited.append(time.monotonic() - sent)
                assert lines.within(30) == "left 0\n", generations  # no evaluation runs on
            assert [lines.within(120), lines.within(30)] == ["started\n", "finished\n"]
            assert child.wait(timeout=60) == 0
        finally:
            child.kill()
    assert max(waited) < 1.0, waited
    with open(tmp_path / "result.pickle", "rb") as file:
        assert_same(pickle.load(file), orvanta.calibrate(observed, **arguments))


def test_sensitivity_counts_the_points_whose_output_failed():
    def final_below_a_thousand(curve):
        if curve[-1] > 1000:
            raise ValueError("too many cells")
        return curve[-1]

    arguments = dict(bounds=dict(threshold=(0, 40), noise=(0, 60)), n=16, fixed=dict(SETTINGS, steps=30), seed=4)
    with pytest.warns(orvanta.SobolWarning):
        large = (orvanta.sensitivity(output="final", **arguments).sample["output"] > 1000).sum()
    assert large > 0
    with pytest.raises(RuntimeError, match=f"^{large} of 80 points failed; the first: ValueError: too many cells"):
        orvanta.sensitivity(output=final_below_a_thousand, **arguments)


@pytest.mark.parametrize("arguments, message", [
    (dict(bounds=dict(threshold=(0.7, 10.9))), "two 32-bit integers"),
    (dict(bounds=dict(threshold=("0", "10"))), "two 32-bit integers"),
    (dict(bounds=dict(threshold=(0, 10, 99))), "two 32-bit integers"),
    (dict(fixed=dict(size=15, steps=0)), "steps: 0 is not"),
    (dict(bootstrap=0), "bootstrap"),
    (dict(level=1.5), "level"),
    (dict(seed=-1), "seed"),
    (dict(seed=1.5), "seed"),
    (dict(n=2.5), "n: 2.5 is not a whole number"),
])
def test_sensitivity_refuses_bad_arguments_before_any_run(arguments, message):
    arguments = dict(dict(bounds=dict(threshold=(0, 10)), output="final", n=16, fixed=dict(size=15, steps=10)),
                     **arguments)
    with pytest.raises(ValueError, match=message):
        orvanta.sensitivity(**arguments)


class ScaledDistance:
    def __init__(self, scale):
        self.scale = scale

    def __call__(self, simulated, observed):
        return self.scale * float(np.abs(simulated - observed).mean())


def test_a_folder_knows_a_callable_distance_by_what_it_is(tmp_path):
    arguments = dict(observed=observation(), priors=PRIORS, fixed=FIXED, budget=60, population=8, seed=5)
    orvanta.calibrate(**arguments, folder=str(tmp_path / "a"), distance=ScaledDistance(1))
    orvanta.calibrate(**arguments, folder=str(tmp_path / "a"), distance=ScaledDistance(1))  # the same: continues
    with pytest.raises(ValueError, match=r"^distance: ScaledDistance, pickled with SHA-256 [0-9a-f]{64}, but the "
                                         r"folder .* was made with ScaledDistance, pickled with SHA-256 [0-9a-f]{64};"):
        orvanta.calibrate(**arguments, folder=str(tmp_path / "a"), distance=ScaledDistance(1000))
    orvanta.calibrate(**arguments, folder=str(tmp_path / "b"), distance=lambda s, o: float(np.abs(s - o).mean()))
    orvanta.calibrate(**arguments, folder=str(tmp_path / "b"), distance=lambda s, o: float(np.abs(s - o).mean()))
    with pytest.raises(ValueError, match=r"^distance: \S*<lambda>, its code with SHA-256 [0-9a-f]{64}, but the "
                                         r"folder .* was made with \S*<lambda>, its code with SHA-256"):
        orvanta.calibrate(**arguments, folder=str(tmp_path / "b"),
                          distance=lambda s, o: 1000 * float(np.abs(s - o).mean()))


# A folder and the arguments it was made with; each case changes some.
REUSED = dict(observed=observation(), priors=PRIORS, fixed=FIXED, budget=300, population=8, seed=5)
FIXED_BUT_DIE_WITH_AGE = {name: value for name, value in FIXED.items() if name != "die_with_age"}
FIXED_BUT_SIZE = {name: value for name, value in FIXED.items() if name != "size"}


@pytest.fixture(scope="module")
def made_folder(tmp_path_factory):
    folder = tmp_path_factory.mktemp("made") / "search"
    result = orvanta.calibrate(folder=str(folder), **REUSED)
    assert result.generations["finished"].sum() >= 3
    return folder


def contents(folder):
    return {path.name: path.read_bytes() for path in sorted(folder.iterdir())}


@pytest.mark.parametrize("changed, message", [
    (dict(observed=REUSED["observed"] + 1), r"observed: another observation \(40 values, SHA-256 [0-9a-f]+\) "
                                            r"than the folder \S+ was made with \(40 values, SHA-256"),
    (dict(observed=REUSED["observed"][::-1]), "observed: another observation"),
    (dict(initial=orvanta.Map(np.pad([[1]], 50)), fixed=FIXED_BUT_SIZE),  # a map makes the field, not size
     r"field: a map's field, SHA-256 [0-9a-f]{64}, but the folder \S+ was made with the torus"),
    (dict(priors=dict(PRIORS, threshold=(0, 30))), r"priors: threshold: \(0, 30\), but the folder \S+ was made "
                                                   r"with \(0, 40\)"),
    (dict(priors=dict(threshold=(0, 40))), r"priors: noise: none, but the folder \S+ was made with \(0, 60\)"),
    (dict(priors=dict(PRIORS, die_with_age=(20, 60)), fixed=FIXED_BUT_DIE_WITH_AGE),
     r"priors: die_with_age: \(20, 60\), but the folder \S+ was made with none"),
    (dict(fixed=dict(FIXED, aging=True)), "fixed: aging: True, but the folder .* was made with False"),
    (dict(fixed=dict(FIXED, repetitions=3)), "fixed: repetitions: 3, but the folder .* was made with 2"),
    (dict(fixed=dict(FIXED, die_with_age=500)), "fixed: die_with_age: 500, but .* with 2147483647"),
    (dict(distance=ScaledDistance(1)), r"distance: ScaledDistance, pickled .*, but .* was made with 'rmse'"),
    (dict(population=9), "population: 9, but the folder .* was made with 8"),
    (dict(seed=6), "seed: 6, but the folder .* was made with 5"),
    (dict(quantile=0.4), "quantile: 0.4, but the folder .* was made with 0.5"),
    (dict(min_acceptance=0.05), "min_acceptance: 0.05, but the folder .* was made with 0.02"),
    (dict(min_shrink=0.02), "min_shrink: 0.02, but the folder .* was made with 0.01"),
    (dict(tolerance=60), "tolerance: 60.0, but the folder .* was made with 0.0"),
])
def test_a_folder_refuses_a_call_with_other_arguments_before_any_run(made_folder, monkeypatch, changed, message):
    before = contents(made_folder)
    runs = []
    monkeypatch.setattr(orvanta.calibration, "run_curves", lambda *arguments: runs.append(arguments))
    with pytest.raises(ValueError, match=f"^{message}.*; a search continues with the arguments it was made with "
                                         f"\\(budget and generations alone may change\\)"):
        orvanta.calibrate(folder=str(made_folder), **dict(REUSED, **changed))
    assert runs == []
    assert contents(made_folder) == before


@pytest.mark.parametrize("changed", [
    dict(budget=500),  # goes on from the saved generations
    dict(budget=100),
    dict(generations=2),
    dict(executor="threads", chunks_per_worker=1),
    # The same arguments by their effect: a setting at its default, a
    # single-valued prior for a fixed setting, the default distance by its
    # name, the observation and the reals in other types.
    dict(fixed=dict(FIXED, aging=False, steps=40)),
    dict(priors=dict(PRIORS, die_with_age=(2**31 - 1, 2**31 - 1)), fixed=FIXED_BUT_DIE_WITH_AGE),
    dict(distance="rmse", observed=REUSED["observed"].astype(np.float32), quantile=np.float64(0.5), tolerance=0),
])
def test_a_folder_takes_its_arguments_with_a_new_budget_and_gives_a_fresh_calls_result(made_folder, tmp_path,
                                                                                        changed):
    folder = tmp_path / "search"
    shutil.copytree(made_folder, folder)
    arguments = dict(REUSED, **changed)
    with ThreadPoolExecutor(max_workers=2) as threads:
        if arguments.get("executor") == "threads":
            arguments["executor"] = threads
        assert_same(orvanta.calibrate(folder=str(folder), **arguments), orvanta.calibrate(**arguments))


@pytest.fixture(scope="module")
def small_result():
    return orvanta.calibrate(observation(), PRIORS, fixed=FIXED, budget=200, population=20, seed=1)


@pytest.mark.parametrize("call, message", [
    (lambda r: r.in_region({"threshold": 5, "nosie": 10}), "nosie: name calibrated parameters"),
    (lambda r: r.in_region({}), "no parameter"),
    (lambda r: r.in_region([5]), "a point has 2 values"),
    (lambda r: r.in_region({"threshold": 5, "noise": 10}, level=2), "level"),
    (lambda r: r.credible_interval(-1), "level"),
    (lambda r: orvanta.plot_posterior(r, level=2), "level"),
    (lambda r: orvanta.plot_posterior(r, pair=("threshold", "bogus")), "pair"),
    (lambda r: orvanta.plot_posterior(r, pair=("threshold", "threshold")), "pair"),
    (lambda r: orvanta.plot_posterior(r, truth={"bogus": 3}), "truth: bogus"),
])
def test_a_calibration_result_refuses_questions_it_cannot_answer(small_result, call, message):
    with pytest.raises(ValueError, match=message):
        call(small_result)


@pytest.mark.parametrize("arguments, message", [
    (dict(fixed=dict(FIXED, aging="no")), "fixed: aging: 'no' is not True, False, 'on' or 'off'"),
    (dict(executor="threads"), "executor"),
    (dict(chunks_per_worker=0), "chunks_per_worker"),
    (dict(quantile="0.5"), "quantile"),
    (dict(folder=5), "folder"),
    (dict(generations=1.5), "generations"),
    (dict(min_shrink=float("nan")), "min_shrink"),
    (dict(observed=np.full(40, 1e9)), "a curve counts 0 to 1681"),
])
def test_calibrate_refuses_bad_settings_before_any_run(arguments, message):
    arguments = dict(dict(observed=observation(), priors=PRIORS, fixed=FIXED, budget=20, population=5), **arguments)
    with pytest.raises(ValueError, match=message):
        orvanta.calibrate(**arguments)


def test_a_folder_that_is_a_file_is_refused(tmp_path):
    (tmp_path / "file").write_text("")
    with pytest.raises(ValueError, match="is a file"):
        orvanta.calibrate(observation(), PRIORS, fixed=FIXED, budget=20, population=5, folder=str(tmp_path / "file"))


def test_a_process_pool_that_breaks_stops_the_search_with_what_it_has(tmp_path):
    from concurrent.futures import ProcessPoolExecutor

    with ProcessPoolExecutor(max_workers=2) as pool:
        result = orvanta.calibrate(observation(), PRIORS, fixed=FIXED, budget=200, population=10, seed=2,
                                   executor=pool, distance=KillsItsProcessOnce(tmp_path / "killed"))
    assert result.stop_reason.startswith("the evaluations cannot go on: BrokenProcessPool")
    assert len(result.failures) >= 1 and len(result.evaluations) >= 1


@pytest.mark.parametrize("aging", [False, True], ids=["rising counts", "aging"])
def test_evaluations_stopped_early_leave_the_search_the_same_bit_for_bit(monkeypatch, aging):
    # The named distance stops an evaluation's runs as soon as their curve
    # must end beyond the tolerance; the same distance as a callable runs
    # them whole. Every table is the same but the distances marked bounded,
    # each a lower bound of the whole one, above its tolerance. Without
    # aging the bound also knows that a count never falls. A look every 3
    # of the 60 steps (the default looks less often at so small a field).
    from orvanta.stats import distances

    monkeypatch.setattr(orvanta.calibration, "CELL_STEPS_A_LOOK", 1)
    settings = dict(SETTINGS, aging=aging, die_with_age=12 if aging else SETTINGS["die_with_age"])
    observed = np.mean([orvanta.run(**TRUTH, **settings, steps=60, seed=99, run=n) for n in range(4)], axis=0)
    arguments = dict(priors=PRIORS, fixed=dict(settings, repetitions=2), budget=900, population=30, seed=8)
    early = orvanta.calibrate(observed, **arguments)
    whole = orvanta.calibrate(observed, distance=distances.curve_distance, **arguments)
    for name in ("posterior", "generations"):
        pd.testing.assert_frame_equal(getattr(early, name), getattr(whole, name))
    assert (early.runs, early.stop_reason, early.effective_sample_size) == (whole.runs, whole.stop_reason,
                                                                            whole.effective_sample_size)
    columns = [column for column in whole.evaluations if column not in ("distance", "bounded")]
    pd.testing.assert_frame_equal(early.evaluations[columns], whole.evaluations[columns])
    bounded = early.evaluations.bounded.to_numpy()
    assert not whole.evaluations.bounded.any() and 50 < bounded.sum() and not early.evaluations.accepted[bounded].any()
    np.testing.assert_array_equal(early.evaluations.distance[~bounded], whole.evaluations.distance[~bounded])
    assert (early.evaluations.distance[bounded] <= whole.evaluations.distance[bounded]).all()
    tolerances = whole.generations.set_index("generation").tolerance[early.evaluations.generation[bounded]]
    assert (early.evaluations.distance[bounded].to_numpy() > tolerances.to_numpy()).all()
    assert len(early.generations) >= 4


def test_without_aging_a_runs_count_never_falls():
    # What a stopped evaluation's bound takes for granted without aging: no
    # cell falls back, so a count (and a mean of counts) only grows.
    rng = np.random.default_rng(3)
    for _ in range(150):
        curve = orvanta.run(threshold=int(rng.integers(0, 60)), noise=int(rng.integers(0, 80)),
                            die_with_age=int(rng.integers(1, 30)), aging=False, random_cells=bool(rng.integers(2)),
                            size=int(rng.integers(1, 40)), steps=60, seed=int(rng.integers(2**63)),
                            run=int(rng.integers(1000)))
        assert (np.diff(curve) >= 0).all()


def test_two_searches_with_other_master_seeds_share_no_noise():
    # The same point at the same generation and proposal: its runs are
    # run(seed=master, run=n), so under another master seed its curve, and
    # its distance, differ.
    observed = observation()
    arguments = dict(priors=dict(threshold=(20, 21)), fixed=dict(FIXED, noise=38), budget=40, population=20)
    results = {seed: orvanta.calibrate(observed, seed=seed, **arguments).evaluations for seed in (1, 2)}
    paired = results[1].merge(results[2], on=["generation", "proposal", "run", "threshold"])
    assert len(paired) >= 5
    assert (paired.distance_x != paired.distance_y).all()
    for seed, evaluations in results.items():
        row = evaluations.iloc[-1]
        curves = [orvanta.run(threshold=int(row.threshold), noise=38, **SETTINGS, steps=40, seed=seed,
                              run=int(row.run) + r) for r in range(2)]
        assert row.distance == np.sqrt(np.mean((np.mean(curves, axis=0) - observed) ** 2))


def test_the_region_holds_nothing_beyond_the_priors_and_pickles():
    result = orvanta.calibrate(observation(), PRIORS, fixed=FIXED, budget=400, population=40, seed=2)
    region = result.region(0.9)
    assert isinstance(region, orvanta.Region) and region.names == ["threshold", "noise"]
    grid = np.array([(t, n) for t in range(-3, 44) for n in range(-3, 64)])
    inside = region(grid)
    assert inside.any() and not inside[(grid < [0, 0]).any(axis=1) | (grid > [40, 60]).any(axis=1)].any()
    assert region({"threshold": 22, "noise": 38}) == result.in_region(TRUTH)
    np.testing.assert_array_equal(pickle.loads(pickle.dumps(region, 0))(grid), inside)
    alone = result.region(0.9, ["noise"])  # the marginal region of one parameter
    assert alone.names == ["noise"] and alone([[-1], [61]]).tolist() == [False, False]


def test_the_sobol_design_on_the_model_gives_b_and_the_randomness_block_their_own_runs():
    bounds = dict(threshold=(0, 40), noise=(0, 60))
    with pytest.warns(orvanta.SobolWarning):
        result = orvanta.sensitivity(bounds, n=16, repetitions=2, fixed=dict(SETTINGS, steps=20), seed=5)
    sample = result.sample
    blocks = {name: sample[sample.block == name] for name in sample.block.unique()}
    a, b, again = blocks["A"], blocks["B"], blocks["A on B's random numbers"]
    np.testing.assert_array_equal(a.first_run, 2 * np.arange(16))
    np.testing.assert_array_equal(b.first_run, 2 * np.arange(16, 32))  # B's runs are its own
    np.testing.assert_array_equal(again[["threshold", "noise"]], a[["threshold", "noise"]])
    np.testing.assert_array_equal(again.first_run, b.first_run)
    mixed = blocks["A, noise from B"]
    np.testing.assert_array_equal(mixed.first_run, a.first_run)
    np.testing.assert_array_equal(mixed.threshold, a.threshold)
    np.testing.assert_array_equal(mixed.noise, b.noise)
    assert result.indices.index.tolist() == ["threshold", "noise", "randomness"]
    assert result.indices.loc["randomness", "ST"] > 0  # the model's noise is some of the variance
    convergence = result.convergence()
    assert convergence.index.get_level_values("n").unique().tolist() == [16]
    pd.testing.assert_frame_equal(convergence.loc[16], result.indices, check_names=False)


def test_the_predictive_check_simulates_its_draws_as_it_says_and_tells_a_misfit():
    observed = observation()
    result = orvanta.calibrate(observed, PRIORS, fixed=FIXED, budget=600, population=40, seed=4)
    check = result.predictive(draws=30, level=0.9)
    assert check.seed != result.seed and check.repetitions == 2
    assert set(map(tuple, check.draws[["threshold", "noise"]].to_numpy())) <= set(
        map(tuple, result.posterior[["threshold", "noise"]].to_numpy()))
    curves = [np.mean([orvanta.run(threshold=int(row.threshold), noise=int(row.noise), **SETTINGS, steps=40,
                                   seed=check.seed, run=int(row.first_run) + r) for r in range(2)], axis=0)
              for row in check.draws.itertuples()]
    from orvanta.stats import checks
    again = checks.predictive_check(observed, np.array(curves), 0.9)
    np.testing.assert_array_equal(check.low, again.low)
    np.testing.assert_array_equal(check.high, again.high)
    assert check.p_value == again.p_value and check.inside >= 0.8
    pd.testing.assert_frame_equal(result.predictive(draws=30).draws, check.draws)  # the same draws again
    # A curve the model does not make: without aging no count falls.
    falling = observed[::-1].copy()
    misfit = orvanta.calibrate(falling, PRIORS, fixed=FIXED, budget=600, population=40, seed=4).predictive(draws=30)
    assert misfit.p_value < 0.1 and misfit.inside < check.inside
    assert misfit.plot().axes[0].get_title().startswith("posterior predictive")


CHECKED = dict(priors=dict(threshold=(0, 40)), fixed=dict(SETTINGS, steps=30, repetitions=2), budget=120,
               population=15)


def test_a_calibration_check_is_the_searches_it_says_on_observations_of_its_own():
    from orvanta.stats import checks

    check = orvanta.check_calibration(observation(steps=30), truths=4, seed=9, **CHECKED)
    truths = check.truths
    assert check.seed == 9 and len(set(truths.seed)) == 4 and 9 not in set(truths.seed)
    posteriors, weights = [], []
    for row in truths.itertuples():
        observed = np.mean([orvanta.run(threshold=int(row.threshold), **SETTINGS, steps=30, seed=9,
                                        run=int(row.observation_run) + r) for r in range(2)], axis=0)
        result = orvanta.calibrate(observed, seed=int(row.seed), **CHECKED)
        assert (result.runs + 2, result.stop_reason) == (row.runs, row.stop_reason)
        posteriors.append(result.posterior[["threshold"]].to_numpy())
        weights.append(result.posterior.weight.to_numpy())
    again = checks.calibration_check(truths[["threshold"]].to_numpy(), posteriors, weights, 0.9, [0], [40],
                                     seed=9)
    np.testing.assert_array_equal(check.ranks, again.ranks)
    np.testing.assert_array_equal(truths.in_region, again.in_region)
    assert check.coverage.loc["region", "held"] == again.in_region.sum() and check.runs == truths.runs.sum()
    assert len(check.plot().axes) == 2


def test_a_calibration_check_goes_on_from_its_folder_and_refuses_other_arguments(tmp_path, monkeypatch):
    observed = observation(steps=30)
    folder = str(tmp_path / "check")
    orvanta.check_calibration(observed, truths=2, seed=3, folder=folder, **CHECKED)
    searched, searches = orvanta.calibration_check.searched, []
    monkeypatch.setattr(orvanta.calibration_check, "searched",
                        lambda *arguments: searches.append(1) or searched(*arguments))
    more = orvanta.check_calibration(observed, truths=4, seed=3, folder=folder, **CHECKED)
    assert len(searches) == 2  # the two saved truths are not searched again
    fresh = orvanta.check_calibration(observed, truths=4, seed=3, **CHECKED)
    pd.testing.assert_frame_equal(more.truths, fresh.truths)
    pd.testing.assert_frame_equal(more.coverage, fresh.coverage)
    with pytest.raises(ValueError, match=r"^budget: 100, but the folder .* was made with 120; a check continues "
                                         r"with the arguments it was made with \(truths and level alone may change\)"):
        orvanta.check_calibration(observed, truths=4, seed=3, folder=folder, **dict(CHECKED, budget=100))
    with pytest.raises(ValueError, match=r"^within: threshold: \(5, 9\), but the folder"):
        orvanta.check_calibration(observed, truths=4, seed=3, folder=folder, within={"threshold": (5, 9)}, **CHECKED)
