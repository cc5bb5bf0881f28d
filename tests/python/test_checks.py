"""The checks users run on their own calibration and sensitivity analysis:
simulation-based calibration on a problem whose posterior is exact, the
posterior predictive check, the convergence of Sobol indices, their
figures, and that none of it needs matplotlib until a figure is drawn."""
import os
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest
from scipy import stats

from orvanta.stats import checks, plots, sobol

GRID = np.arange(31)


def binomial_posteriors(count, draws, seed, sharpen=1.0):
    """Truths from a uniform prior on 0..30, an observation of 20 trials
    at chance (truth + 1/2) / 31 each, and draws from the exact posterior
    (raised to ``sharpen``: above 1 too narrow, below 1 too wide)."""
    generator = np.random.default_rng(seed)
    truths = generator.integers(0, 31, count)
    posteriors = []
    for truth in truths:
        successes = generator.binomial(20, (truth + 0.5) / 31)
        probability = stats.binom.pmf(successes, 20, (GRID + 0.5) / 31) ** sharpen
        posteriors.append(generator.choice(GRID, draws, p=probability / probability.sum())[:, None])
    return truths[:, None], posteriors


def test_simulation_based_calibration_of_an_exact_posterior_is_uniform_and_covers():
    truths, posteriors = binomial_posteriors(400, 99, seed=1)
    check = checks.calibration_check(truths, posteriors, low=[0], high=[30], names=["theta"], bins=10)
    assert check.histogram.p_values[0] > 0.01
    assert np.all((check.histogram.counts >= check.histogram.low) & (check.histogram.counts <= check.histogram.high))
    # At least 0.9: sets of whole numbers, here of about nine, hold a little more.
    assert check.region_coverage_high >= 0.9 and check.region_coverage < 0.97
    assert check.interval_coverage_high[0] >= 0.9 and check.interval_coverage[0] < 0.97
    assert np.all(check.region_sizes >= 1) and np.all(check.region_sizes <= 31)
    assert "joint region held the truth" in repr(check)


@pytest.mark.parametrize("sharpen, shape", [(4.0, "too narrow"), (0.25, "too wide")])
def test_simulation_based_calibration_finds_a_wrong_posterior(sharpen, shape):
    truths, posteriors = binomial_posteriors(400, 99, seed=2, sharpen=sharpen)
    check = checks.calibration_check(truths, posteriors, low=[0], high=[30], bins=10)
    assert check.histogram.p_values[0] < 1e-6
    if shape == "too narrow":  # the truths fall in the tails: a U
        assert check.region_coverage_high < 0.85 and check.interval_coverage_high[0] < 0.85
        assert check.histogram.counts[[0, -1], 0].min() > check.histogram.high
    else:  # the truths crowd the middle: a hump
        assert check.region_coverage_low > 0.93 and check.interval_coverage_low[0] > 0.93


def test_coverage_is_the_level_over_the_prior_not_at_the_end_of_a_ridge_against_a_bound():
    # An exact posterior the data cannot resolve along a ridge, y = t - 0.6 n
    # + N(0, 2^2), flat priors on 0..40 x 0..60, as a curve that cannot tell
    # a higher threshold from more noise. Over truths from the priors the
    # exact posteriors' sets hold their level; the truths of little noise lie
    # at the ridge's end against the bound n >= 0, in their posteriors'
    # tails, and the intervals hold them less (0.85 for n in 0..10), those
    # above it more: the limit the guide states for a check's coverage over
    # a box.
    grid = np.stack(np.meshgrid(np.arange(41), np.arange(61), indexing="ij"), axis=-1).reshape(-1, 2)
    generator = np.random.default_rng(4)
    truths = grid[generator.integers(len(grid), size=1500)]
    posteriors = []
    for truth in truths:
        observed = truth[0] - 0.6 * truth[1] + generator.normal(0, 2)
        probability = np.exp(-0.5 * ((grid[:, 0] - 0.6 * grid[:, 1] - observed) / 2) ** 2)
        posteriors.append(grid[generator.choice(len(grid), 50, p=probability / probability.sum())])
    check = checks.calibration_check(truths, posteriors, low=[0, 0], high=[40, 60])
    assert check.region_coverage_low <= 0.9 <= check.region_coverage_high, check
    assert np.all(check.interval_coverage_high >= 0.9), check
    low = truths[:, 1] <= 10
    for held in check.in_interval.T:
        below = checks.binomial_interval(int(held[low].sum()), int(low.sum()))
        above = checks.binomial_interval(int(held[~low].sum()), int((~low).sum()))
        assert below[1] < 0.92 and above[0] > 0.9 and below[1] < above[0], (below, above)


def test_a_rank_splits_the_weight_at_the_truth_and_counts_the_truth_as_a_draw():
    # Truth 5 among draws 3, 5, 5, 7: one below, two tied, and the truth
    # itself: its rank among the five is 1, 2 or 3, so the normalised rank
    # is uniform on [1/5, 4/5].
    ranks = np.concatenate([checks.sbc_ranks([[5]], [np.array([[3], [5], [5], [7]])], seed=seed)[0]
                            for seed in range(2000)])
    assert ranks.min() >= 0.2 and ranks.max() <= 0.8
    assert stats.kstest((ranks - 0.2) / 0.6, "uniform").pvalue > 0.01
    # Weights: the share below, and at the truth split, with the truth as a draw of the mean weight.
    rank = checks.sbc_ranks([[5]], [np.array([[3], [5], [7]])], [np.array([1.0, 2.0, 1.0])], seed=0)[0, 0]
    mean = 1 / (16 / 6)  # 1 / effective size
    assert 0.25 / (1 + mean) <= rank <= (0.75 + mean) / (1 + mean)


def test_truths_for_a_check_are_drawn_within_their_bounds():
    drawn = checks.prior_draws([0, 10], [40, 12], 5000, seed=1)
    assert drawn.shape == (5000, 2) and drawn.dtype.kind == "i"
    assert drawn[:, 0].min() == 0 and drawn[:, 0].max() == 40 and set(drawn[:, 1]) == {10, 11, 12}
    np.testing.assert_array_equal(drawn, checks.prior_draws([0, 10], [40, 12], 5000, seed=1))
    with pytest.raises(ValueError, match="low <= high"):
        checks.prior_draws([5], [4], 3, seed=1)


def curves(count, generator, shift=0.0):
    """Developed-count-like curves: a logistic rise whose midpoint varies,
    plus noise."""
    steps = np.arange(1, 101)
    middles = 50 + shift + generator.normal(0, 3, (count, 1))
    return 1000 / (1 + np.exp(-(steps - middles) / 8)) + generator.normal(0, 10, (count, 100))


def test_a_predictive_check_passes_an_observation_like_the_simulations_and_fails_another():
    generator = np.random.default_rng(4)
    p_values, inside = [], []
    for _ in range(200):
        check = checks.predictive_check(curves(1, generator)[0], curves(40, generator))
        p_values.append(check.p_value)
        inside.append(check.inside)
    # An observation made as the simulations are: p uniform, and most of its steps within the band.
    assert 0.05 < np.mean(np.array(p_values) <= 0.1) < 0.17
    assert 0.85 < np.median(inside) <= 1
    far = checks.predictive_check(curves(1, generator, shift=15)[0], curves(40, generator))
    assert far.p_value == 1 / 41 and far.inside < 0.6
    exact = checks.predictive_check([1.0, 2.0], np.array([[0.0, 0.0], [1.0, 4.0], [2.0, 2.0]]), level=0.5)
    np.testing.assert_allclose(exact.low, [0.5, 1.0])
    np.testing.assert_allclose(exact.high, [1.5, 3.0])
    assert exact.median.tolist() == [1.0, 2.0] and exact.inside == 1.0
    with pytest.raises(ValueError, match="at least two curves"):
        checks.predictive_check([1.0, 2.0], [[1.0, 2.0]])


def test_the_figures_draw_what_they_show(tmp_path):
    import matplotlib.pyplot as plt

    truths, posteriors = binomial_posteriors(60, 49, seed=3)
    figure = checks.calibration_check(truths, posteriors, low=[0], high=[30], names=["theta"]).plot()
    titles = [ax.get_title() for ax in figure.axes]
    assert titles[0].startswith("theta: uniform? p = ") and titles[1] == "coverage over 60 truths"
    figure.savefig(tmp_path / "check.png")
    generator = np.random.default_rng(5)
    figure = checks.predictive_check(curves(1, generator)[0], curves(30, generator)).plot()
    assert figure.axes[0].get_title().startswith("posterior predictive: ")
    assert len(figure.axes[0].get_lines()) == 2  # the median and the observed curve
    design = sobol.sobol_design(2, 256, seed=1)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", sobol.SobolWarning)
        convergence = sobol.sobol_convergence(np.sin(6 * design.points[:, 0]) + design.points[:, 1], design,
                                              names=["a", "b"], smallest=32)
    figure = plots.plot_sobol_convergence(convergence)
    assert [ax.get_title() for ax in figure.axes] == ["first order S1 as N grows, with intervals",
                                                      "total ST as N grows, with intervals"]
    assert [line.get_label() for line in figure.axes[0].get_lines()][:3] == ["a", "b", "randomness"]
    plt.close("all")


def test_the_statistics_need_no_matplotlib():
    code = textwrap.dedent("""
        import sys
        import orvanta.stats.abc_smc, orvanta.stats.checks, orvanta.stats.credible, orvanta.stats.sobol
        import orvanta.stats.plots
        assert "matplotlib" not in sys.modules, "matplotlib was imported"
    """)
    subprocess.run([sys.executable, "-c", code], check=True, env=dict(os.environ))
