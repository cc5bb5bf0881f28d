"""The statistics of calibration and sensitivity on their own, on functions
whose answers are known: Sobol indices of the Ishigami function, Morris
effects of a polynomial, ABC-SMC on a Gaussian mean, and the map distances."""
import fcntl
import math
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest

from orvanta.stats import abc_smc, distances, morris, sobol


def ishigami(x, a=7.0, b=0.1):
    return np.sin(x[:, 0]) + a * np.sin(x[:, 1]) ** 2 + b * x[:, 2] ** 4 * np.sin(x[:, 0])


def test_sobol_indices_of_ishigami_hold_the_published_values_and_a_dummy_is_zero():
    unit = sobol.saltelli_sample(4, 4096, seed=11)  # the fourth parameter is a dummy
    assert unit.shape == (4096 * 6, 4)
    with warnings.catch_warnings():
        warnings.simplefilter("error", sobol.SobolWarning)  # enough points: no warning
        indices = sobol.sobol_indices(ishigami(unit * 2 * np.pi - np.pi), 4, seed=3)
    published = {"S1": [0.314, 0.442, 0.0], "ST": [0.558, 0.442, 0.244]}
    for kind, values in published.items():
        for i, value in enumerate(values):
            assert indices[f"{kind}_low"][i] <= value <= indices[f"{kind}_high"][i], (kind, i, indices)
            assert abs(indices[kind][i] - value) < 0.05
    assert abs(indices["S1"][3]) < 1e-12 and abs(indices["ST"][3]) < 1e-12


def test_sobol_warns_of_wide_intervals_and_of_an_index_negative_beyond_its_interval():
    unit = sobol.saltelli_sample(3, 16, seed=1)
    with pytest.warns(sobol.SobolWarning, match="wider than"):
        sobol.sobol_indices(ishigami(unit * 2 * np.pi - np.pi), 3, seed=1)
    # Outputs made so that mean(f_B (f_AB - f_A)) = -mean(f_B^2): S1 of x1 well below zero.
    generator = np.random.default_rng(2)
    f_a, f_b = generator.normal(size=(2, 512))
    outputs = np.concatenate([f_a, f_b, f_a - f_b])
    with pytest.warns(sobol.SobolWarning, match="S1 of x1 is -.*negative beyond its interval"):
        sobol.sobol_indices(outputs, 1, max_width=10)


def test_morris_effects_of_a_function_with_known_effects():
    points = morris.morris_sample(3, 40, levels=4, seed=5)
    steps = np.diff(points.reshape(40, 4, 3), axis=1)
    assert np.all(np.count_nonzero(steps, axis=2) == 1)  # one parameter a step
    assert np.allclose(np.abs(steps[steps != 0]), 4 / 6)  # delta = p / (2 (p - 1))
    assert points.min() >= 0 and points.max() <= 1
    outputs = 10 * points[:, 0] + 5 * points[:, 1] ** 2  # linear, curved, unused
    effects = morris.morris_indices(points, outputs, seed=1)
    assert effects["mu_star"][0] == pytest.approx(10) and effects["sigma"][0] == pytest.approx(0, abs=1e-9)
    # 5 x^2 moved by 2/3 from 0 or 1/3: effects 10/3 and 20/3, mean 5 when both ends are alike.
    assert effects["mu_star_low"][1] <= 5 <= effects["mu_star_high"][1] and effects["sigma"][1] > 1
    assert effects["mu_star"][2] == 0 and effects["sigma"][2] == 0
    # Rounding of the caller's that flattens a step: that step carries no effect.
    flattened = points.copy()
    flattened[:, 2] = 0.5
    assert morris.morris_indices(flattened, outputs)["mu_star"][0] == pytest.approx(10)


@pytest.mark.parametrize("covariance", [
    [[2.0, 1.0], [1.0, 1.5]],   # narrow: drawn by the inverse of the distribution
    [[9.0, 6.0], [6.0, 16.0]],  # wide: rounded normal draws, thinned
])
def test_the_lattice_kernel_is_a_distribution_and_draws_by_it(covariance):
    kernel = abc_smc.LatticeKernel(np.array(covariance))
    grid = np.stack(np.meshgrid(np.arange(-40, 41), np.arange(-40, 41), indexing="ij"), axis=-1)
    probability = np.exp(kernel.log_probability(grid))
    assert probability.sum() == pytest.approx(1, abs=1e-9)
    steps = kernel.sample(np.random.default_rng(0), 200_000)
    counts = np.zeros_like(probability)
    np.add.at(counts, (steps[:, 0] + 40, steps[:, 1] + 40), 1)
    expected = 200_000 * probability
    seen = expected > 20
    chi_square = (((counts - expected) ** 2)[seen] / expected[seen]).sum()
    assert chi_square < np.count_nonzero(seen) + 5 * np.sqrt(2 * np.count_nonzero(seen))


def test_the_lattice_kernel_at_its_limits():
    narrow = abc_smc.LatticeKernel(np.array([[0.0]]))  # a collapsed population still moves
    assert np.exp(narrow.log_probability(np.arange(-6, 7)[:, None])).sum() == pytest.approx(1)
    assert 0 < np.count_nonzero(narrow.sample(np.random.default_rng(1), 1000)) < 500
    huge = abc_smc.LatticeKernel(np.array([[1e18]]))  # a prior as wide as 32 bits: no memory of its width
    steps = huge.sample(np.random.default_rng(2), 10_000)[:, 0]
    assert abs(steps.mean()) < 0.05e9 and 0.95e9 < steps.std() < 1.05e9


class GaussianMean:
    """A toy simulator: 20 draws of N(theta, 10^2); the distance is how far
    their mean lies from the observed mean. The posterior under a flat prior
    is N(observed mean, 10^2 / 20). Counts every evaluation."""

    def __init__(self, observed, fail_every=None):
        self.observed, self.fail_every, self.evaluations = observed, fail_every, 0

    def __call__(self, points, numbers):
        self.evaluations += len(points)
        results = []
        for point, (generation, proposal) in zip(points, numbers):
            if self.fail_every and proposal % self.fail_every == 0:
                results.append(RuntimeError("the simulator broke"))
                continue
            draws = np.random.default_rng([7, generation, proposal]).normal(point[0], 10, 20)
            results.append(abs(draws.mean() - self.observed))
        return results


def test_abc_smc_recovers_a_gaussian_mean():
    observed = np.random.default_rng(5).normal(37, 10, 20).mean()
    simulator = GaussianMean(observed)
    result = abc_smc.abc_smc(simulator, [0], [100], population=300, budget=12_000, seed=3, min_acceptance=0.05)
    last = result.last
    mean = np.average(last.particles[:, 0], weights=last.weights)
    spread = math.sqrt(np.cov(last.particles[:, 0], aweights=last.weights))
    assert abs(mean - observed) < 1.0
    assert 10 / math.sqrt(20) * 0.75 < spread < 10 / math.sqrt(20) * 1.35
    assert len(result.generations) >= 5 and last.tolerance < 2
    assert result.runs == simulator.evaluations <= 12_000
    tolerances = [generation.tolerance for generation in result.generations]
    assert tolerances == sorted(tolerances, reverse=True)


@pytest.mark.parametrize("budget", [0, 2, 299, 1000, 2345])
def test_abc_smc_never_spends_more_than_its_budget(budget):
    simulator = GaussianMean(40.0)
    result = abc_smc.abc_smc(simulator, [0], [100], population=50, budget=budget, seed=1, cost=3)
    assert simulator.evaluations * 3 == result.runs <= budget
    assert "budget" in result.stop_reason and budget - result.runs < 3  # stopped when not one more fitted


@pytest.mark.parametrize("distance, reason", [
    (lambda point, rng: 1.0, "stopped shrinking"),  # every point alike: nothing to learn
    (lambda point, rng: abs(point[0] - 50) + rng.random(), "acceptance rate fell below"),  # nothing gets close
])
def test_abc_smc_stops_with_a_reason_when_it_cannot_progress(distance, reason):
    def evaluate(points, numbers):
        return [distance(point, np.random.default_rng(list(number))) for point, number in zip(points, numbers)]
    result = abc_smc.abc_smc(evaluate, [0], [100], population=40, budget=10**7, seed=2, min_acceptance=0.05,
                             min_shrink=0.01)
    assert reason in result.stop_reason
    assert result.runs < 10**6
    assert max(len(g.evaluated) for g in result.generations) <= 40 / 0.05  # a generation's memory is bounded


def test_failed_evaluations_count_as_rejected_and_are_reported():
    simulator = GaussianMean(40.0, fail_every=7)

    def evaluate(points, numbers):  # and every eleventh distance infinite
        return [math.inf if proposal % 11 == 0 else value
                for value, (_, proposal) in zip(simulator(points, numbers), numbers)]

    result = abc_smc.abc_smc(evaluate, [0], [100], population=60, budget=1500, seed=4)
    for generation in result.generations:
        proposals = np.arange(len(generation.errors))
        failed = generation.errors != ""
        assert np.all(failed == ((proposals % 7 == 0) | (proposals % 11 == 0)))
        assert not np.any(generation.accepted & failed) and np.all(np.isnan(generation.evaluated_distances[failed]))
        assert set(generation.errors[failed]) == {"RuntimeError: the simulator broke",
                                                  "the distance is inf, not a finite number of at least 0"}
    assert len(result.generations) >= 3

    def broken(points, numbers):
        return [ValueError("no such file") for _ in points]
    result = abc_smc.abc_smc(broken, [0], [100], population=60, budget=1500, seed=4)
    assert result.stop_reason == "every one of the first 60 evaluations failed, the first with: ValueError: no such file"
    assert result.runs == 60 and result.unfinished.errors.size == 60 and not result.generations


def test_a_folder_continues_exactly_and_refuses_other_arguments(tmp_path):
    arguments = dict(low=[0], high=[100], population=40, seed=8)
    whole = abc_smc.abc_smc(GaussianMean(40.0), budget=900, **arguments)
    first = abc_smc.abc_smc(GaussianMean(40.0), budget=300, folder=tmp_path, **arguments)
    assert "budget" in first.stop_reason
    rest = GaussianMean(40.0)
    continued = abc_smc.abc_smc(rest, budget=900, folder=tmp_path, **arguments)
    assert rest.evaluations < whole.runs  # the saved generations were not made again
    assert continued.stop_reason == whole.stop_reason and continued.runs == whole.runs
    for mine, theirs in zip(continued.generations, whole.generations, strict=True):
        for field in ("particles", "weights", "distances", "evaluated", "evaluated_distances", "accepted"):
            np.testing.assert_array_equal(getattr(mine, field), getattr(theirs, field))
    with pytest.raises(ValueError, match="other arguments"):
        abc_smc.abc_smc(GaussianMean(40.0), budget=900, folder=tmp_path, **dict(arguments, population=41))


@pytest.mark.parametrize("changed", [dict(tolerance=60.0), dict(min_shrink=0.5), dict(quantile=0.4)])
def test_a_folder_refuses_other_stopping_rules(tmp_path, changed):
    # They shape the generations as much as the population does; only
    # budget and generations may change.
    arguments = dict(low=[0], high=[100], population=40, seed=8, budget=300, settings={"problem": 1})
    abc_smc.abc_smc(GaussianMean(40.0), folder=tmp_path, **arguments)
    assert abc_smc.saved_settings(tmp_path) == {"problem": 1}
    with pytest.raises(ValueError, match="other arguments"):
        abc_smc.abc_smc(GaussianMean(40.0), folder=tmp_path, **dict(arguments, **changed))


FULL_DISK = textwrap.dedent("""
    import resource, signal, sys
    import numpy as np
    from orvanta.stats import abc_smc
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write past the limit fails instead of killing
    resource.setrlimit(resource.RLIMIT_FSIZE, (6400, 6400))
    def evaluate(points, numbers):
        return [abs(np.random.default_rng([7, g, k]).normal(p[0], 10, 20).mean() - 40.0)
                for p, (g, k) in zip(points, numbers)]
    abc_smc.abc_smc(evaluate, [0], [100], population=40, budget=900, seed=8, folder=sys.argv[1])
""")


def test_a_file_size_limit_fails_the_search_loudly_and_the_folder_continues(tmp_path):
    # Generations 0 to 2 fit below 6400 bytes, generation 3 does not.
    child = subprocess.run([sys.executable, "-c", FULL_DISK, str(tmp_path)], capture_output=True, text=True)
    assert child.returncode == 1 and "File too large" in child.stderr
    assert sorted(path.name for path in tmp_path.iterdir()) == [
        "generation-0.npz", "generation-1.npz", "generation-2.npz", "lock", "state.json"]  # nothing partial
    continued = abc_smc.abc_smc(_seeded_like_the_child, [0], [100], population=40, budget=900, seed=8,
                                folder=tmp_path)
    whole = abc_smc.abc_smc(_seeded_like_the_child, [0], [100], population=40, budget=900, seed=8)
    assert continued.runs == whole.runs and len(continued.generations) == len(whole.generations) > 3
    np.testing.assert_array_equal(continued.last.particles, whole.last.particles)
    np.testing.assert_array_equal(continued.last.weights, whole.last.weights)


def _seeded_like_the_child(points, numbers):
    return [abs(np.random.default_rng([7, g, k]).normal(p[0], 10, 20).mean() - 40.0)
            for p, (g, k) in zip(points, numbers)]


def test_a_folder_holds_one_search_at_a_time(tmp_path):
    with open(tmp_path / "lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)  # as a search in another process holds it
        with pytest.raises(RuntimeError, match="in use by another search"):
            abc_smc.abc_smc(GaussianMean(40.0), [0], [100], population=10, budget=100, seed=1, folder=tmp_path)
    assert not (tmp_path / "state.json").exists()
    abc_smc.abc_smc(GaussianMean(40.0), [0], [100], population=10, budget=100, seed=1, folder=tmp_path)
    assert (tmp_path / "state.json").exists()


@pytest.mark.parametrize("simulated, observed, lee_sallee, figure_of_merit", [
    ([[1, 1], [0, 0]], [[1, 0], [1, 0]], 1 / 3, 0.0),    # initial [[1,0],[0,0]]: the only changes differ
    ([[1, 1], [1, 0]], [[1, 1], [1, 0]], 1.0, 1.0),
    ([[0, 0], [0, 0]], [[0, 0], [0, 0]], 1.0, 1.0),      # both lost the initial cell: one hit of one change
    ([[1, 0], [0, 1]], [[0, 0], [0, 1]], 0.5, 0.5),      # change: the cell lost (miss), the new one (hit)
])
def test_map_distances(simulated, observed, lee_sallee, figure_of_merit):
    initial = [[1, 0], [0, 0]]
    assert distances.lee_sallee(simulated, observed) == pytest.approx(lee_sallee)
    assert distances.figure_of_merit(simulated, observed, initial) == pytest.approx(figure_of_merit)
    assert distances.figure_of_merit(initial, initial, initial) == 1.0  # no change anywhere
    assert distances.curve_distance([1, 2, 3], [1, 2, 7]) == pytest.approx(math.sqrt(16 / 3))


@pytest.mark.parametrize("distance, error", [
    (-1.0, "the distance is -1.0, not a finite number of at least 0"),
    ("0.5", "TypeError: the distance is a str, not a number"),
    (True, "TypeError: the distance is a bool, not a number"),
])
def test_a_distance_that_is_not_a_number_of_at_least_0_fails_its_evaluation(distance, error):
    result = abc_smc.abc_smc(lambda points, numbers: [distance] * len(points), [0], [100], population=10,
                             budget=100, seed=1)
    assert result.stop_reason == f"every one of the first 10 evaluations failed, the first with: {error}"


def test_a_folder_gives_what_a_call_with_a_smaller_budget_or_fewer_generations_gives(tmp_path):
    arguments = dict(low=[0], high=[100], population=20, seed=5)
    abc_smc.abc_smc(GaussianMean(40.0), budget=700, folder=tmp_path, **arguments)
    for limits in (dict(budget=130), dict(budget=700, generations=1), dict(budget=433), dict(budget=1000)):
        again = abc_smc.abc_smc(GaussianMean(40.0), folder=tmp_path, **arguments, **limits)
        fresh = abc_smc.abc_smc(GaussianMean(40.0), **arguments, **limits)
        assert (again.runs, again.stop_reason, len(again.generations)) == (
            fresh.runs, fresh.stop_reason, len(fresh.generations)), limits
        for mine, theirs in zip(again.generations, fresh.generations, strict=True):
            np.testing.assert_array_equal(mine.evaluated, theirs.evaluated)
            np.testing.assert_array_equal(mine.weights, theirs.weights)


def test_an_error_is_kept_short_whatever_its_length():
    def evaluate(points, numbers):
        return [RuntimeError("x" * 20_000) if proposal == 3 else 1.0 for _, proposal in numbers]
    result = abc_smc.abc_smc(evaluate, [0], [100], population=10, budget=12, seed=1)
    errors = result.generations[0].errors
    assert errors[3] == ("RuntimeError: " + "x" * 20_000)[:300] and errors.dtype.itemsize <= 300 * 4
