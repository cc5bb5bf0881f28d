"""The statistics of calibration and sensitivity on their own, on functions
whose answers are known: Sobol indices of the Ishigami function, Morris
effects of a polynomial, ABC-SMC on a Gaussian mean, and the map distances."""
import fcntl
import math
import pickle
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest
from scipy import stats

import orvanta
from orvanta.stats import abc_smc, distances, morris, sobol


def ishigami(unit, a=7.0, b=0.1):
    x = unit * 2 * np.pi - np.pi
    return np.sin(x[:, 0]) + a * np.sin(x[:, 1]) ** 2 + b * x[:, 2] ** 4 * np.sin(x[:, 0])


def ishigami_indices(a=7.0, b=0.1):
    """The exact S1 and ST of the Ishigami function."""
    v1 = 0.5 * (1 + b * np.pi ** 4 / 5) ** 2
    v2 = a ** 2 / 8
    v13 = b ** 2 * np.pi ** 8 * (1 / 18 - 1 / 50)
    total = v1 + v2 + v13
    return np.array([v1, v2, 0]) / total, np.array([v1 + v13, v2, v13]) / total


G_COEFFICIENTS = np.array([0, 1, 4.5, 9, 99, 99])


def g_function(unit):
    return np.prod((np.abs(4 * unit - 2) + G_COEFFICIENTS) / (1 + G_COEFFICIENTS), axis=1)


def g_function_indices():
    """The exact S1 and ST of Sobol's g-function."""
    partial = 1 / (3 * (1 + G_COEFFICIENTS) ** 2)
    total = np.prod(1 + partial) - 1
    others = np.array([np.prod(np.delete(1 + partial, i)) for i in range(len(partial))])
    return partial / total, partial * others / total


FUNCTIONS = {"ishigami": (ishigami, 3, ishigami_indices()), "g-function": (g_function, 6, g_function_indices())}


def analysed(function, dimensions, n, seed, level=0.95, **options):
    design = sobol.sobol_design(dimensions, n, seed, randomness=False, **options)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", sobol.SobolWarning)
        return sobol.sobol_indices(function(design.points), design, level=level)


@pytest.mark.parametrize("name", FUNCTIONS)
def test_sobol_indices_hold_the_exact_values(name):
    function, dimensions, (first, total) = FUNCTIONS[name]
    indices = analysed(function, dimensions, 2048, seed=11)
    for kind, exact in (("S1", first), ("ST", total)):
        # Within four standard errors (the half-width is t(7) = 2.36 of them).
        error = (indices[f"{kind}_high"] - indices[f"{kind}_low"]) / 2 / 2.365
        assert np.all(np.abs(indices[kind] - exact) <= np.maximum(4 * error, 1e-3)), (kind, indices)
        assert np.all(np.abs(indices[kind] - exact) < 0.03), (kind, indices)


@pytest.mark.parametrize("name, n", [("ishigami", 256), ("ishigami", 1024), ("g-function", 256)])
def test_sobol_intervals_hold_the_truth_at_their_level_and_are_as_wide_as_the_spread(name, n):
    # Across seeds: the 95 % intervals hold the exact index about 95 % of
    # the time, and are as wide as the estimates' own spread says they
    # should be (not several times wider, as intervals that ignore the
    # design's variance reduction are).
    function, dimensions, (first, total) = FUNCTIONS[name]
    exact = np.concatenate([first, total])
    runs = [analysed(function, dimensions, n, seed) for seed in range(100)]
    estimates = np.array([np.concatenate([r["S1"], r["ST"]]) for r in runs])
    low = np.array([np.concatenate([r["S1_low"], r["ST_low"]]) for r in runs])
    high = np.array([np.concatenate([r["S1_high"], r["ST_high"]]) for r in runs])
    coverage = np.mean((low <= exact) & (exact <= high))
    assert 0.90 <= coverage <= 0.985, coverage
    spread = estimates.std(axis=0, ddof=1)
    varies = spread > 1e-4  # the g-function's last, nearly inert, parameters aside
    ratio = np.mean(high - low, axis=0)[varies] / (2 * 1.96 * spread[varies])
    assert np.all((0.8 < ratio) & (ratio < 1.5)), ratio


LINEAR_COEFFICIENTS = np.array([1.0, 2.0, 3.0, 0.5])


def linear(unit):
    """g = sum a_i x_i on the unit cube: S1 = ST = a_i^2 / sum a^2, exactly."""
    return unit @ LINEAR_COEFFICIENTS


LINEAR_INDICES = (LINEAR_COEFFICIENTS ** 2 / np.sum(LINEAR_COEFFICIENTS ** 2),) * 2


@pytest.mark.parametrize("name", ["linear", "ishigami"])
def test_sobol_intervals_hold_every_level_from_the_smallest_n_they_promise(name):
    # At N = 128 (16 rows a scramble), the least N the docstring promises
    # and convergence's default smallest: over 400 seeds, each level's
    # intervals hold the exact indices that share of the time, pooled over
    # the indices (within 3 binomial standard errors of 400 draws and 0.01
    # for the t interval's approximation) and for every index on its own
    # (within 4.5). At N = 64 the linear function's 99 % intervals of S1 of
    # x1 held 0.95.
    function, dimensions, (first, total) = (linear, 4, LINEAR_INDICES) if name == "linear" else FUNCTIONS[name]
    exact = np.concatenate([first, total])
    n = sobol.ROWS_THAT_HOLD * 8
    seeds = 400
    estimates, errors = [], []
    for seed in range(seeds):
        indices = analysed(function, dimensions, n, seed, level=0.5)
        estimate = np.concatenate([indices["S1"], indices["ST"]])
        estimates.append(estimate)
        errors.append((np.concatenate([indices["S1_high"], indices["ST_high"]]) - estimate)
                      / stats.t.ppf(0.75, 7))
    estimates, errors = np.array(estimates), np.array(errors)
    for level in (0.5, 0.8, 0.9, 0.95, 0.99):
        again = analysed(function, dimensions, n, 0, level=level)  # the printed interval itself
        half = stats.t.ppf((1 + level) / 2, 7) * errors
        np.testing.assert_allclose(again["S1_high"] - again["S1"], half[0, :dimensions], rtol=1e-12)
        held = np.abs(estimates - exact) <= half
        spread = np.sqrt(level * (1 - level) / seeds)
        assert abs(held.mean() - level) <= 3 * spread + 0.01, (level, held.mean())
        assert np.all(np.abs(held.mean(axis=0) - level) <= 4.5 * spread), (level, held.mean(axis=0))


def noisy_toy(design, seed):
    """y = 2 (x1 - 1/2) + 3 (x2 - 1/2) z, z fresh noise on every random stream."""
    noise = np.random.default_rng([seed, 99]).standard_normal(design.streams.max() + 1)[design.streams]
    x = design.points
    return 2 * (x[:, 0] - 0.5) + 3 * (x[:, 1] - 0.5) * noise


@pytest.mark.filterwarnings("ignore::orvanta.stats.sobol.SobolWarning")
def test_a_first_order_index_is_the_parameters_own_share_and_the_noise_is_reported_as_such():
    # Exact: S1 = (4/13, 0), ST = (4/13, 9/13); the randomness's ST = 9/13
    # (the share the parameters leave unexplained), its S1 = 0.
    design = sobol.sobol_design(2, 1024, seed=5)
    assert design.streams.max() + 1 == 2 * 1024  # B's rows on streams of their own
    indices = sobol.sobol_indices(noisy_toy(design, 5), design, names=["x1", "x2"])
    assert indices["parameter"] == ["x1", "x2", "randomness"]
    expected = {"S1": [4 / 13, 0, 0], "ST": [4 / 13, 9 / 13, 9 / 13]}
    for kind, values in expected.items():
        assert np.all((indices[f"{kind}_low"] <= values) & (values <= indices[f"{kind}_high"])), (kind, indices)
    assert np.allclose(indices["S1"][:2], [4 / 13, 0], atol=0.03), indices
    assert np.allclose(indices["ST"], expected["ST"], atol=[0.03, 0.03, 0.06]), indices  # the noise's: noisier
    # Over seeds, the interval of S1 of x2 holds its 0 as often as it says.
    held = []
    for seed in range(60):
        design = sobol.sobol_design(2, 256, seed)
        indices = sobol.sobol_indices(noisy_toy(design, seed), design)
        held.append(indices["S1_low"][1] <= 0 <= indices["S1_high"][1])
    assert np.mean(held) >= 0.88
    # B on A's streams instead: S1 of x2 takes the noise's interaction for its own.
    design = sobol.sobol_design(2, 1024, seed=5)
    design.streams = design.streams % 1024
    assert sobol.sobol_indices(noisy_toy(design, 5), design)["S1"][1] > 0.6


@pytest.mark.filterwarnings("ignore::orvanta.stats.sobol.SobolWarning")
def test_a_deterministic_output_has_no_randomness_and_a_constant_shifts_nothing():
    design = sobol.sobol_design(3, 512, seed=2)
    outputs = ishigami(design.points)
    indices = sobol.sobol_indices(outputs, design)
    assert indices["parameter"][-1] == "randomness"
    for key in ("S1", "S1_low", "S1_high", "ST", "ST_low", "ST_high"):
        assert indices[key][-1] == 0
    shifted = sobol.sobol_indices(outputs + 1e4, design)
    for key in ("S1", "S1_low", "S1_high", "ST", "ST_low", "ST_high"):
        np.testing.assert_allclose(shifted[key], indices[key], atol=1e-9)


def test_the_design_pairs_its_blocks_and_streams():
    design = sobol.sobol_design(3, 64, seed=4, replicates=4)
    a, b, *mixed, again = np.split(design.points, 6)
    streams = np.split(design.streams, 6)
    for i, ab in enumerate(mixed):
        np.testing.assert_array_equal(np.delete(ab, i, axis=1), np.delete(a, i, axis=1))
        np.testing.assert_array_equal(ab[:, i], b[:, i])
        np.testing.assert_array_equal(streams[2 + i], streams[0])
    np.testing.assert_array_equal(again, a)
    np.testing.assert_array_equal(streams[0], np.arange(64))
    np.testing.assert_array_equal(streams[1], np.arange(64, 128))
    np.testing.assert_array_equal(streams[5], streams[1])
    # Each replicate a scramble of its own: no two alike.
    assert len({tuple(block[0]) for block in np.split(a, 4)}) == 4
    with pytest.raises(ValueError, match="multiple of replicates"):
        sobol.sobol_design(3, 100, seed=1, replicates=8)


@pytest.mark.parametrize("n, fires", [(16, 1.0), (512, 0.5), (1024, 0.1)])
def test_the_sobol_warning_fires_when_the_intervals_are_too_wide(n, fires):
    # Ishigami: at N = 16 the estimates are far off; at 512 and 1024 the
    # standard errors are 0.02 to 0.05 and the warning is mostly silent.
    fired = 0
    for seed in range(20):
        design = sobol.sobol_design(3, n, seed, randomness=False)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", sobol.SobolWarning)
            sobol.sobol_indices(ishigami(design.points), design)
        fired += any(issubclass(w.category, sobol.SobolWarning) for w in caught)
    assert fired / 20 <= fires if fires < 1 else fired == 20
    design = sobol.sobol_design(2, 32, seed=1)
    with pytest.warns(sobol.SobolWarning, match="does not vary"):
        sobol.sobol_indices(np.full(len(design), 3.0), design)


def test_the_indices_at_smaller_n_are_those_of_the_nested_designs():
    design = sobol.sobol_design(3, 1024, seed=6, replicates=8)
    outputs = ishigami(design.points)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", sobol.SobolWarning)
        convergence = sobol.sobol_convergence(outputs, design, smallest=64)
        whole = sobol.sobol_indices(outputs, design)
        small_design = sobol.sobol_design(3, 256, seed=6, replicates=8)
        small = sobol.sobol_indices(ishigami(small_design.points), small_design)
    np.testing.assert_array_equal(convergence["n"], [64, 128, 256, 512, 1024])
    for key in ("S1", "S1_low", "S1_high", "ST", "ST_low", "ST_high"):
        np.testing.assert_allclose(convergence[key][-1], whole[key], rtol=1e-12)
        np.testing.assert_allclose(convergence[key][2], small[key], rtol=1e-12)  # the first rows: a design
    widths = (convergence["ST_high"] - convergence["ST_low"])[:, :3]
    assert np.all(widths[-1] < widths[0] / 3)
    with pytest.raises(ValueError, match="smallest"):
        sobol.sobol_convergence(outputs, design, smallest=4)


@pytest.mark.parametrize("n, smallest, sizes", [
    (1000, None, [128, 256, 512, 1000]),  # 125 rows a scramble: no halving
    (1000, 16, [16, 32, 64, 128, 256, 512, 1000]),
    (200, 24, [24, 32, 64, 128, 200]),
    (200, 200, [200]),
    (24, None, [24]),  # below the least N whose intervals hold: N alone
])
def test_every_n_gives_its_smaller_designs_and_the_smallest_asked_for(n, smallest, sizes):
    design = sobol.sobol_design(3, n, seed=6, replicates=8)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", sobol.SobolWarning)
        convergence = sobol.sobol_convergence(ishigami(design.points), design, smallest=smallest)
        np.testing.assert_array_equal(convergence["n"], sizes)
        # Each size, even one of odd rows a scramble, is the design made at that n.
        for position, size in enumerate(sizes):
            small_design = sobol.sobol_design(3, size, seed=6, replicates=8)
            small = sobol.sobol_indices(ishigami(small_design.points), small_design)
            for key in ("S1", "S1_low", "S1_high", "ST", "ST_low", "ST_high"):
                np.testing.assert_allclose(convergence[key][position], small[key], rtol=1e-12)


@pytest.mark.parametrize("level, least", [(0.95, 400), (0.9, 200), (0.99, 2000), (0.5, 100)])
def test_a_morris_interval_needs_its_resamples_beyond_each_end(level, least):
    points = morris.morris_sample(2, 10, levels=4, seed=5)
    outputs = points @ np.array([3.0, 1.0])
    with pytest.raises(ValueError, match=f"^bootstrap: {least - 1} is not a whole number of at least {least}"):
        morris.morris_indices(points, outputs, bootstrap=least - 1, level=level)
    effects = morris.morris_indices(points, outputs + np.random.default_rng(1).normal(size=len(outputs)),
                                    bootstrap=least, level=level)
    low, estimate, high = (effects[key] for key in ("mu_star_low", "mu_star", "mu_star_high"))
    assert np.all(low <= estimate) and np.all(estimate <= high) and np.all(low < high)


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
    resource.setrlimit(resource.RLIMIT_FSIZE, (6800, 6800))
    def evaluate(points, numbers):
        return [abs(np.random.default_rng([7, g, k]).normal(p[0], 10, 20).mean() - 40.0)
                for p, (g, k) in zip(points, numbers)]
    abc_smc.abc_smc(evaluate, [0], [100], population=40, budget=900, seed=8, folder=sys.argv[1])
""")


def test_a_file_size_limit_fails_the_search_loudly_and_the_folder_continues(tmp_path):
    # Generations 0 to 2 fit below 6800 bytes, generation 3 does not.
    child = subprocess.run([sys.executable, "-c", FULL_DISK, str(tmp_path)], capture_output=True, text=True)
    assert child.returncode == 1 and "File too large" in child.stderr
    assert sorted(path.name for path in tmp_path.iterdir()) == [
        "generation-0.npz", "generation-1.npz", "generation-2.npz", "state.json"]  # nothing partial, no lock file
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
    assert not (tmp_path / "lock").exists(), "a folder done with holds no lock file"


def test_a_lock_on_a_lock_file_gone_from_the_folder_holds_nothing(tmp_path):
    # A process that opened the lock file as its holder removed it, and
    # locked it once released, holds a file gone from the folder.
    with abc_smc._folder_lock(tmp_path):
        late = open(tmp_path / "lock", "a")
    fcntl.flock(late, fcntl.LOCK_EX | fcntl.LOCK_NB)
    with abc_smc._folder_lock(tmp_path):  # not kept out by it
        with pytest.raises(RuntimeError, match="in use by another search"):  # and the others still are
            with abc_smc._folder_lock(tmp_path):
                pass
    late.close()
    assert not (tmp_path / "lock").exists()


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


# Quantity and allocation disagreement (Pontius and Millones 2011), worked by
# hand from each case's table of the compared cells: p[i, j] the share
# simulated in category i and observed in j. Quantity: half the sum over the
# categories of |row total - column total|; allocation: half the sum of
# 2 min(commission, omission), commission a row total less p[i, i], omission a
# column total less p[i, i]. Together the share of cells that differ.
@pytest.mark.parametrize("simulated, observed, where, quantity, allocation", [
    # Developed (1) or not, six cells. Simulated 2 developed, observed 3. Pairs (sim, obs): (1,1) once,
    # (1,0) once, (0,1) twice, (0,0) twice. Quantity: (|2 - 3| + |4 - 3|) / 6 / 2 = 1/6. Allocation: for 1
    # 2 min(1, 2) = 2, for 0 2 min(2, 1) = 2: (2 + 2) / 6 / 2 = 1/3. Differing: 3 of 6 = 1/6 + 1/3.
    ([[1, 1, 0], [0, 0, 0]], [[1, 0, 0], [0, 1, 1]], None, 1 / 6, 1 / 3),
    # Three categories, the last cell left out (7 compared). Pairs: (1,1), (1,2), (2,2), (2,3), (3,3), (3,3),
    # (3,1). Totals alike (1: 2 and 2, 2: 2 and 2, 3: 3 and 3): quantity 0. Each category commits one cell
    # and omits one: allocation (2 + 2 + 2) / 7 / 2 = 3/7, the 3 cells of 7 that differ.
    ([1, 1, 2, 2, 3, 3, 3, 9], [1, 2, 2, 3, 3, 3, 1, 5], [True] * 7 + [False], 0.0, 3 / 7),
    # Simulated develops 3 cells of 4 where 1 is observed, over it: quantity (|3 - 1| + |1 - 3|) / 4 / 2 = 1/2;
    # no omission of 1, no commission of 0: allocation 0.
    ([1, 1, 1, 0], [1, 0, 0, 0], None, 1 / 2, 0.0),
    # The same amounts in other places: quantity 0; 2 min(1, 1) for each category: allocation (2 + 2) / 4 / 2.
    ([1, 0, 0, 0], [0, 1, 0, 0], None, 0.0, 1 / 2),
])
def test_quantity_and_allocation_disagreement(simulated, observed, where, quantity, allocation):
    assert distances.quantity_disagreement(simulated, observed, where) == pytest.approx(quantity, abs=1e-15)
    assert distances.allocation_disagreement(simulated, observed, where) == pytest.approx(allocation, abs=1e-15)
    compared = np.ones(np.shape(simulated), dtype=bool) if where is None else np.asarray(where)
    differ = np.mean(np.asarray(simulated)[compared] != np.asarray(observed)[compared])
    assert quantity + allocation == pytest.approx(differ, abs=1e-15)


@pytest.mark.parametrize("arguments, says", [
    (([[1, 0]], [1, 0]), "the maps differ in shape"),
    (([1, 0], [1, 0], [True]), "where is of shape"),
    (([1, 0], [1, 0], [False, False]), "no cells to compare"),
    # a mask of NaN picked its cell, and one of 2s every cell
    (([1, 0], [0, 0], [np.nan, 1.0]), "where: a mask of True and False \\(or 1 and 0\\), not of float64 values holding NaN"),
    (([1, 0], [0, 0], [2, 0]), "where: a mask of True and False \\(or 1 and 0\\), not of int64 values"),
    (([1, 0], [0, 0], ["yes", ""]), "where: a mask of True and False"),
])
def test_disagreement_refuses_maps_it_cannot_compare(arguments, says):
    for distance in (distances.quantity_disagreement, distances.allocation_disagreement):
        with pytest.raises(ValueError, match=says):
            distance(*arguments)


def test_a_mask_of_ones_and_zeros_picks_as_one_of_booleans():
    simulated, observed = [1, 1, 0, 0], [1, 0, 0, 1]
    for distance in (distances.quantity_disagreement, distances.allocation_disagreement):
        assert distance(simulated, observed, np.array([1, 1, 0, 1], dtype=np.uint8)) == \
            distance(simulated, observed, [True, True, False, True])


def test_maps_compare_only_their_cells_that_hold_data():
    # The third cell holds no data in the simulated map (its value 255 would
    # count as a category of its own, and as developed): left out.
    simulated = orvanta.Map(np.array([[1, 1, 255, 0]], dtype=np.uint8), nodata=255)
    observed = orvanta.Map(np.array([[1, 0, 0, 0]], dtype=np.uint8))
    values = np.array([1, 1, 0]), np.array([1, 0, 0])
    assert distances.quantity_disagreement(simulated, observed) == distances.quantity_disagreement(*values) == 1 / 3
    assert distances.allocation_disagreement(simulated, observed) == distances.allocation_disagreement(*values)
    assert distances.lee_sallee(simulated, observed) == distances.lee_sallee(*values) == 0.5
    initial = orvanta.Map(np.array([[1, 0, 0, 0]], dtype=np.uint8))
    assert distances.figure_of_merit(simulated, observed, initial) == distances.figure_of_merit(*values, [1, 0, 0]) == 0
    # where= and the maps' data together
    assert distances.quantity_disagreement(simulated, observed, [[True, False, True, True]]) == 0.0


# NaN is no category and no state (it differs from itself, and its cell would
# count as developed): a compared cell of NaN or infinity is refused, naming
# the map and the cell; one left out by where is not compared.
NOT_FINITE = [
    (distances.quantity_disagreement, ([1.0, np.nan, 0], [1, 0, 0]), "simulated: nan at \\[1\\]: a map's compared"),
    (distances.allocation_disagreement, ([[1, 0]], [[np.inf, 0]]), "observed: inf at \\[0, 0\\]: a map's compared"),
    (distances.quantity_disagreement, ([1, 0], [-np.inf, 0], [True, True]), "observed: -inf at \\[0\\]"),
    (distances.lee_sallee, ([1, np.nan], [1, 0]), "simulated: nan at \\[1\\]: a map's states are finite numbers"),
    (distances.figure_of_merit, ([1, 0], [1, 0], [np.nan, 0]), "initial: nan at \\[0\\]: a map's states"),
    (distances.curve_distance, ([1, np.nan], [1, 2]), "simulated: nan at \\[1\\]: a curve's counts are finite"),
    (distances.curve_distance_bound, ([1], [1, np.inf]), "observed: inf at \\[1\\]: a curve's counts"),
]


@pytest.mark.parametrize("distance, arguments, says", NOT_FINITE)
def test_a_distance_refuses_what_is_not_a_finite_number(distance, arguments, says):
    with pytest.raises(ValueError, match=f"^{says}"):
        distance(*arguments)


def test_a_cell_left_out_is_not_compared_whatever_it_holds():
    # [1, 0] against [1, 1]: quantity (|1/2 - 1| + |1/2 - 0|) / 2, allocation 0.
    left_out = dict(simulated=[1, 0, np.nan], observed=[1, 1, np.inf], where=[True, True, False])
    assert distances.quantity_disagreement(**left_out) == 0.5
    assert distances.allocation_disagreement(**left_out) == 0.0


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


def test_an_evaluation_is_seeded_by_the_master_seed_and_an_evaluator_of_pairs_still_works():
    noise, tolerances = {}, {}

    def evaluate(points, tickets):
        distances = []
        for point, ticket in zip(points, tickets):
            generation, proposal = ticket  # as evaluators unpacked their numbers before
            assert ticket == (generation, proposal) and (ticket.generation, ticket.proposal) == ticket
            draw = np.random.default_rng(ticket.seed_sequence()).normal()
            noise[ticket.seed, generation, proposal] = draw
            tolerances.setdefault((ticket.seed, generation), set()).add(ticket.tolerance)
            distances.append(abs(point[0] - 50 + 5 * draw))
        return distances

    results = {seed: abc_smc.abc_smc(evaluate, [0], [100], population=20, budget=200, seed=seed) for seed in (1, 2)}
    assert noise[1, 0, 0] != noise[2, 0, 0] and noise[1, 1, 3] != noise[2, 1, 3]  # no noise shared
    for seed, result in results.items():
        assert tolerances[seed, 0] == {math.inf}
        for generation in result.generations[1:]:
            assert tolerances[seed, generation.number] == {generation.tolerance}
    first = noise[1, 0, 0]
    abc_smc.abc_smc(evaluate, [0], [100], population=20, budget=200, seed=1)
    assert noise[1, 0, 0] == first
    ticket = abc_smc.Ticket(3, 7, 11, 2.5)
    copy = pickle.loads(pickle.dumps(ticket))  # as it travels to a worker process
    assert copy == (3, 7) and (copy.seed, copy.tolerance) == (11, 2.5)
    assert copy.seed_sequence().generate_state(2).tolist() == ticket.seed_sequence().generate_state(2).tolist()


class Walks:
    """A toy simulator whose distance is a curve's: a walk of 60 steps of 0
    or 1, the parameter the chance of a 1 in per cent, against an observed
    walk; whole numbers, so that distances tie. With ``early``, a walk is made 10 steps at a time and
    stops, returning a LowerBound, once it cannot meet its tolerance.
    Counts the steps it makes."""

    def __init__(self, early):
        self.observed = np.cumsum(np.random.default_rng(0).random(60) < 0.37).astype(float)
        self.early, self.steps = early, 0

    def __call__(self, points, tickets):
        distances = []
        for point, ticket in zip(points, tickets):
            walk = np.cumsum(np.random.default_rng(ticket.seed_sequence()).random(60) < point[0] / 100).astype(float)
            for made in range(10, 61, 10) if self.early else (60,):
                if made < 60 and self.early and distances_module.curve_exceeds(ticket.tolerance, walk[:made],
                                                                                 self.observed):
                    distances.append(abc_smc.LowerBound(distances_module.curve_distance_bound(walk[:made],
                                                                                              self.observed)))
                    break
            else:
                distances.append(distances_module.curve_distance(walk, self.observed))
            self.steps += made
        return distances


distances_module = distances


def test_early_rejection_gives_the_same_search_bit_for_bit(tmp_path):
    arguments = dict(low=[0], high=[100], population=40, budget=2500, seed=5)
    whole, early = Walks(early=False), Walks(early=True)
    reference = abc_smc.abc_smc(whole, **arguments)
    result = abc_smc.abc_smc(early, **arguments, folder=tmp_path)
    assert (result.runs, result.stop_reason) == (reference.runs, reference.stop_reason)
    assert len(result.generations) == len(reference.generations) >= 4
    bounded_count = 0
    for mine, theirs in zip(result.generations, reference.generations):
        for field in ("number", "tolerance", "particles", "weights", "distances", "evaluated", "accepted", "errors",
                      "runs"):
            np.testing.assert_array_equal(getattr(mine, field), getattr(theirs, field), err_msg=field)
        bounded = mine.bounded
        assert not theirs.bounded.any() and not (bounded & mine.accepted).any()
        np.testing.assert_array_equal(mine.evaluated_distances[~bounded], theirs.evaluated_distances[~bounded])
        assert np.all(mine.evaluated_distances[bounded] <= theirs.evaluated_distances[bounded])
        assert np.all(mine.evaluated_distances[bounded] > mine.tolerance)
        ties = theirs.evaluated_distances == theirs.tolerance
        assert not bounded[ties].any()  # a distance equal to the tolerance is accepted: never cut short
        np.testing.assert_array_equal(abc_smc.load_generation(tmp_path, mine.number).bounded, bounded)
        bounded_count += bounded.sum()
    assert bounded_count > 100 and early.steps < 0.7 * whole.steps
    assert sum((theirs.evaluated_distances == theirs.tolerance).sum() for theirs in reference.generations) >= 2


def test_a_folder_saved_before_bounds_reads_as_none_bounded(tmp_path):
    abc_smc.abc_smc(GaussianMean(40.0), [0], [100], population=20, budget=200, seed=3, folder=tmp_path)
    path = tmp_path / "generation-1.npz"
    with np.load(path) as saved:
        fields = {name: saved[name] for name in saved.files if name != "bounded"}
    np.savez(path, **fields)
    generation = abc_smc.load_generation(tmp_path, 1)
    assert generation.bounded.shape == generation.accepted.shape and not generation.bounded.any()


@pytest.mark.parametrize("bound, message", [
    (5.0, "a lower bound 5.0 of the distance, not a finite number above the tolerance inf, cannot reject"),
    (math.nan, "a lower bound nan"),
])
def test_a_lower_bound_that_cannot_reject_fails_its_evaluation(bound, message):
    result = abc_smc.abc_smc(lambda points, tickets: [abc_smc.LowerBound(bound)] * len(points), [0], [100],
                             population=10, budget=100, seed=1)
    assert message in result.stop_reason and not result.generations


def test_every_generation_reports_its_effective_sample_size():
    result = abc_smc.abc_smc(GaussianMean(40.0), [0], [100], population=60, budget=1500, seed=2)
    assert result.generations[0].effective_sample_size == pytest.approx(60)
    for generation in result.generations:
        assert generation.effective_sample_size == pytest.approx(1 / np.sum(generation.weights ** 2))
        assert 1 <= generation.effective_sample_size <= 60 * (1 + 1e-12)
    assert result.effective_sample_size == result.last.effective_sample_size
    assert any(generation.effective_sample_size < 59 for generation in result.generations)  # weights differ
    assert math.isnan(result.unfinished.effective_sample_size) if result.unfinished else True


KINDS = ["counts", "floats", "matching tail", "ulps", "rising counts", "rising ulps"]


@pytest.mark.parametrize("kind", KINDS)
def test_a_partial_curve_decides_a_rejection_exactly_as_the_whole_curve_would(kind):
    # The distance of a curve's first steps is a lower bound of the whole
    # curve's, in floating point: a rejection decided early is the one the
    # whole curve makes, on ties and one ulp either side of them too. For a
    # curve that never falls, the bound counts the later steps that must
    # stay above the observed curve too.
    generator = np.random.default_rng(KINDS.index(kind))
    rising = kind.startswith("rising")
    early = 0
    for _ in range(500):
        steps = int(generator.integers(1, 150))
        if kind == "counts":  # the mean of 2 runs against the mean of 8, as in a calibration
            observed = generator.integers(0, 10202, (8, steps)).mean(axis=0)
            simulated = generator.integers(0, 10202, (2, steps)).mean(axis=0)
        elif kind == "rising counts":  # growing counts, the simulated ones often past the observed
            observed = np.cumsum(generator.integers(0, 200, (8, steps)), axis=1).mean(axis=0)
            simulated = np.cumsum(generator.integers(0, 300, (2, steps)), axis=1).mean(axis=0)
        elif kind == "rising ulps":  # a rising curve an ulp from the observed one, or flat at its last value
            observed = np.cumsum(generator.uniform(0, 10 ** generator.uniform(-3, 6), steps))
            simulated = np.maximum.accumulate(np.nextafter(observed, observed + generator.choice([-1, 1], steps)))
            cut = int(generator.integers(1, steps + 1))
            simulated[cut:] = np.maximum(simulated[cut - 1], observed[cut:])
        else:
            observed = generator.normal(0, 10 ** generator.uniform(-3, 6), steps)
            simulated = observed + generator.normal(0, 10 ** generator.uniform(-8, 3), steps)
            if kind == "matching tail":  # the rest of the curve adds exactly nothing
                cut = int(generator.integers(0, steps + 1))
                simulated[cut:] = observed[cut:]
            if kind == "ulps":
                simulated = np.nextafter(observed, observed + generator.choice([-1, 1], steps))
        whole = distances.curve_distance(simulated, observed)
        assert not rising or (np.diff(simulated) >= 0).all()
        for made in {0, int(generator.integers(0, steps + 1)), steps - 1, steps}:
            bound = distances.curve_distance_bound(simulated[:made], observed, rising)
            assert bound <= whole
            assert not rising or bound >= distances.curve_distance_bound(simulated[:made], observed)
            if made == steps or np.array_equal(simulated[made:], observed[made:]):
                assert bound == whole
            for tolerance in (whole, bound, np.nextafter(whole, 0), np.nextafter(whole, np.inf),
                              np.nextafter(bound, 0), np.nextafter(bound, np.inf), 0.0,
                              generator.uniform(0, 2 * whole + 1e-300)):
                stops = distances.curve_exceeds(tolerance, simulated[:made], observed, rising)
                assert (stops or whole > tolerance) == (whole > tolerance), (tolerance, bound, whole)
                early += stops and made < steps
    assert early > 200
