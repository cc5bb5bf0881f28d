"""Credible regions and intervals of weighted integer particles, against
lattice distributions whose content of any set is known exactly."""
from fractions import Fraction

import numpy as np
import pytest

from orvanta.stats.credible import CredibleRegion, credible_interval, credible_region, effective_sample_size

LOW, HIGH = np.array([0, 0]), np.array([30, 40])
GRID = np.stack(np.meshgrid(np.arange(31), np.arange(41), indexing="ij"), axis=-1).reshape(-1, 2)


def lattice(mean, sd, correlation):
    """A discretised Gaussian on the prior's grid, cut at its bounds."""
    covariance = np.array([[sd[0] ** 2, correlation * sd[0] * sd[1]], [correlation * sd[0] * sd[1], sd[1] ** 2]])
    spread = GRID - mean
    density = np.exp(-0.5 * np.sum(spread @ np.linalg.inv(covariance) * spread, axis=1))
    return density / density.sum()


SHAPES = {
    "round": lattice([15, 20], [3, 4], 0.0),
    "ridge": lattice([15, 22], [5, 8], 0.95),     # as threshold and noise trade off on a curve
    "bound": lattice([1, 20], [3, 5], 0.3),       # piled against a prior's bound
    "corner": lattice([0, 1], [2, 3], 0.0),       # against two bounds
}


def sample(probability, population, generator, weighted):
    """Particles of a known distribution: drawn from it with equal weights,
    or, as a search's importance weights are, drawn from a wider mixture
    and weighted by the ratio."""
    if not weighted:
        return GRID[generator.choice(len(GRID), population, p=probability)], None
    proposal = 0.5 * probability + 0.5 / len(GRID)
    chosen = generator.choice(len(GRID), population, p=proposal)
    return GRID[chosen], probability[chosen] / proposal[chosen]


def posteriors(probability, population, generator, repetitions=30):
    """Repeated posteriors of a known distribution (every third weighted):
    each one's particles, weights, region of level 0.9 and the grid points
    the region holds."""
    for repetition in range(repetitions):
        particles, weights = sample(probability, population, generator, weighted=repetition % 3 == 2)
        region = credible_region(particles, weights, 0.9, LOW, HIGH)
        yield particles, weights, region, region(GRID)


@pytest.mark.parametrize("population", [50, 200])
@pytest.mark.parametrize("shape", SHAPES)
def test_the_region_and_the_intervals_hold_what_they_say(shape, population):
    # Over repeated posteriors, the region of level 0.9 holds 0.9 of the
    # distribution on average (a floor read from in-sample densities held
    # 0.83 at 50 particles); against the bounds too. The intervals hold at
    # least 0.9 (integer intervals cannot hold exactly 0.9).
    probability = SHAPES[shape]
    marginals = [np.bincount(GRID[:, i], weights=probability) for i in range(2)]
    generator = np.random.default_rng([list(SHAPES).index(shape), population])
    contents, interval_contents, sizes = [], [], []
    for particles, weights, _, inside in posteriors(probability, population, generator):
        contents.append(probability[inside].sum())
        sizes.append(np.count_nonzero(inside))
        for i in range(2):
            low, high = credible_interval(particles[:, i], weights, 0.9)
            interval_contents.append(marginals[i][int(low):int(high) + 1].sum())
    assert 0.88 <= np.mean(contents) <= 0.94, np.mean(contents)
    assert 0.89 <= np.mean(interval_contents) <= 0.99, np.mean(interval_contents)
    smallest = np.searchsorted(np.cumsum(np.sort(probability)[::-1]), 0.9) + 1  # the true 90 % set's points
    assert np.mean(sizes) < 1.4 * smallest


TWO_MODES = {
    # Two equal modes 20 and 24 apart: the point between has 1e-12.
    "equal": 0.5 * lattice([5, 8], [2, 2.5], 0.0) + 0.5 * lattice([25, 32], [2, 2.5], 0.0),
    # Unequal, one tilted and wider.
    "unequal": 0.7 * lattice([5, 8], [2, 2.5], 0.0) + 0.3 * lattice([25, 32], [3, 3], 0.5),
}


@pytest.mark.parametrize("population, largest, between_held", [(50, 1.6, 0.1), (200, 1.2, 0.0)])
@pytest.mark.parametrize("shape", TWO_MODES)
def test_the_region_of_two_modes_is_two_regions(shape, population, largest, between_held):
    # The exact 90 % set is the points of highest probability: two islands.
    # The region holds 0.9 of the distribution on average, is about as large
    # as the exact set (one kernel over both modes made it 2.4 x at 50
    # particles and 1.8 x at 200, holding the point between half the time)
    # and holds the point between the modes at most now and then at 50
    # particles (tails of the wider mode reaching toward the other), never
    # at 200.
    probability = TWO_MODES[shape]
    ordered = np.sort(probability)[::-1]
    exact = probability >= ordered[np.searchsorted(np.cumsum(ordered), 0.9)]
    between = np.flatnonzero(np.all(GRID == [15, 20], axis=1))[0]
    assert not exact[between] and probability[between] < 1e-6
    generator = np.random.default_rng([population, len(shape)])
    contents, ratios, held = [], [], []
    for _, _, region, inside in posteriors(probability, population, generator):
        contents.append(probability[inside].sum())
        ratios.append(inside.sum() / exact.sum())
        held.append(inside[between])
        assert region.modes == 2 or population == 50  # at 50, now and then a mode of too few particles
    assert 0.88 <= np.mean(contents) <= 0.94, np.mean(contents)
    assert np.mean(ratios) < largest, np.mean(ratios)
    assert np.mean(held) <= between_held, np.mean(held)


def test_the_region_at_its_limits():
    generator = np.random.default_rng(3)
    particles = generator.normal([10, 20], [2, 3], size=(80, 2)).round()
    region = CredibleRegion(particles, None, 0.9, LOW, HIGH)
    assert region([10, 20]) and not region([25, 5])
    assert region(np.array([[10, 20], [25, 5]])).tolist() == [True, False]
    # Outside the priors' bounds nothing is inside, however close.
    edge = CredibleRegion(np.zeros((40, 2)) + [0, 20] + generator.integers(0, 2, (40, 2)), None, 0.9, LOW, HIGH)
    assert edge([0, 20]) and not edge([-1, 20])
    # One value, or particles on one line: a region still, of that value or that line.
    single = CredibleRegion(np.full((30, 2), [7, 9]), None, 0.9, LOW, HIGH)
    assert single([7, 9]) and not single([8, 9]) and not single([7, 10])
    line = np.stack([np.arange(5, 25), 2 * np.arange(5, 25)], axis=1)
    on_line = CredibleRegion(line, None, 0.9, LOW, [30, 60])
    assert on_line([15, 30]) and not on_line([15, 20])
    # A higher level, a larger region holding the smaller one.
    inner, outer = (CredibleRegion(particles, None, level, LOW, HIGH)(GRID) for level in (0.5, 0.9))
    assert np.all(outer[inner]) and outer.sum() > inner.sum()
    # Particles of no weight count for nothing: with one of weight, too few
    # to leave any point out, the region is all the priors allow.
    weights = np.r_[np.zeros(79), 1.0]
    assert np.all(CredibleRegion(particles, weights, 0.9, LOW, HIGH)(GRID))
    assert not CredibleRegion(particles, weights, 0.9, LOW, HIGH)([31, 0])
    with pytest.raises(ValueError, match="within the bounds"):
        CredibleRegion([[31, 0]], None, 0.9, LOW, HIGH)
    with pytest.raises(ValueError, match="level"):
        CredibleRegion(particles, None, 1.0)
    with pytest.raises(ValueError, match="2 values"):
        region([1, 2, 3])


# Every particle on one point: the region holds it, whatever rounding the
# floor (each particle's density from the others) carries.
@pytest.mark.parametrize("count, dimensions", [(30, 2), (40, 3), (50, 2), (1000, 1)])
def test_particles_on_one_point_make_a_region_that_holds_it(count, dimensions):
    region = CredibleRegion(np.full((count, dimensions), 5), None, 0.9)
    assert region([5] * dimensions) and not region([6] + [5] * (dimensions - 1))


@pytest.mark.parametrize("count, low_rank, high_rank", [(50, 2, 49), (200, 10, 191), (19, 1, 19), (5, 1, 5)])
def test_an_interval_leaves_out_what_a_new_draw_would_fall_beyond(count, low_rank, high_rank):
    # Equal weights: [x(j), x(n + 1 - j)] with j = floor((n + 1) 0.05),
    # which holds a new draw with probability (n + 1 - 2j) / (n + 1) >= 0.9.
    values = np.random.default_rng(count).permutation(np.arange(100, 100 + count))
    assert credible_interval(values, None, 0.9) == (100 + low_rank - 1, 100 + high_rank - 1)
    assert credible_interval([4, 4, 4], None, 0.9) == (4, 4)
    assert credible_interval([1, 2, 3, 50], [0, 0, 0, 1], 0.9) == (50, 50)


@pytest.mark.parametrize("weights", [
    [1.0] * 40, [0, 0, 3], [1, 3],
    [1e-300, 1e-300], [1e-300, 3e-300], [5e-324] * 3, [5e-324, 1e-300],  # squares that underflow
    [1e160, 1e160], [1e308, 1e308], [1e308, 3e307, 1e-308], [1.7e308] * 5,  # squares or sums that overflow
    [1e-200, 1e200], [2.0 ** -1074, 1.0, 0.0],
])
def test_the_effective_sample_size_is_kishs_at_any_scale(weights):
    # Exact: (sum w)^2 / sum w^2 in rationals, from the very floats given.
    exact = [Fraction(w) for w in weights]
    expected = sum(exact) ** 2 / sum(w * w for w in exact)
    assert effective_sample_size(weights) == pytest.approx(float(expected), rel=1e-13)
    # The region and interval of such weights are those of equal ones.
    particles = np.arange(len(weights), dtype=float)
    assert credible_interval(particles, weights, 0.5) == credible_interval(particles, np.asarray(weights) / max(
        weights), 0.5)


def test_weights_that_are_not_weights_are_refused():
    for bad in ([], [-1, 2], [0, 0], [np.nan, 1], [np.inf, 1]):
        with pytest.raises(ValueError, match="weights"):
            effective_sample_size(bad)
