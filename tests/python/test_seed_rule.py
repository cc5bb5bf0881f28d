"""The seed rule of docs/exactness.md, implemented here from the page's words
alone, against the model: the random cells of twelve setups and the draws of
a first tick. Page and code cannot drift apart without this failing."""
import numpy as np
import pytest

import orvanta

WORD = 2**64 - 1
RANDOM_CELLS = 11


def mixed(seed):
    """Step 1: SplitMix64's finaliser, the constant added first."""
    z = (seed + 0x9E3779B97F4A7C15) & WORD
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & WORD
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & WORD
    return z ^ (z >> 31)


class Generator:
    """Steps 2 to 4: PCG32 seeded with the mixed seed and stream n; its
    numbers; Lemire's bounded draws, a range of 0 taking none."""

    def __init__(self, seed, run):
        self.increment = ((run << 1) | 1) & WORD
        self.state = 0
        self.step()
        self.state = (self.state + mixed(seed)) & WORD
        self.step()
        self.numbers = 0

    def step(self):
        self.state = (self.state * 6364136223846793005 + self.increment) & WORD

    def number(self):
        old = self.state
        self.step()
        self.numbers += 1
        x = (((old >> 18) ^ old) >> 27) & 0xFFFFFFFF
        r = old >> 59
        return ((x >> r) | (x << ((32 - r) % 32))) & 0xFFFFFFFF

    def draw(self, bound):
        if bound == 0:
            return 0
        m = self.number() * bound
        while m & 0xFFFFFFFF < (2**32 - bound) % bound:
            m = self.number() * bound
        return m >> 32


def placed_on_the_window_field(size, generator):
    """Step 5 on the window's field: a column, then a row, eleven times."""
    return {(generator.draw(size), generator.draw(size)) for _ in range(RANDOM_CELLS)}


def placed_on_a_map(may_develop, generator):
    """Step 5 on a map: eleven places among the cells that may develop,
    counted row by row from the top row; (column, row) of each."""
    rows, columns = np.nonzero(may_develop)  # row by row, each from its first column
    count = len(rows)
    places = [generator.draw(count) for _ in range(RANDOM_CELLS)] if count else []
    return {(int(columns[p]), int(rows[p])) for p in places}


def centre(size):
    # The centre seed of the window's field: size / 2 rounded to nearest even.
    return (round(size / 2), round(size / 2))


# Seeds and runs at their ends and between; sizes from 1 cell to a range
# whose bounded draws reject now and then.
WINDOW_SETUPS = [
    (101, 1, 0), (101, 0, 1), (101, 2**64 - 1, 2**63 - 1), (7, 12345678901234567890, 999),
    (1, 5, 3), (2, 2026, 0), (255, 2**32, 2**31 + 5), (1000, 31, 77),
]


@pytest.mark.parametrize("size, seed, run", WINDOW_SETUPS)
def test_the_pages_rule_places_the_random_cells_of_a_setup_on_the_window_field(size, seed, run):
    generator = Generator(seed, run)
    expected = placed_on_the_window_field(size, generator) | {centre(size)}
    model = orvanta.Model(random_cells=True, size=size, seed=seed, run=run, noise=0)
    found = {tuple(int(v) for v in cell) for cell in np.argwhere(model.potential == 1)}  # [column, row]
    assert found == expected


LAND = np.array([[0, 0, 3, 1, 0, 0, 0],
                 [9, 0, 0, 0, 2, 0, 0],
                 [0, 0, 9, 0, 0, 0, 3],
                 [0, 1, 0, 0, 0, 9, 0],
                 [0, 0, 0, 2, 0, 0, 0]], dtype=np.int32)  # 1 developed, 9 nodata, 2 and 3 excluded


@pytest.mark.parametrize("seed, run, exclude", [
    (1, 0, False), (2**64 - 1, 12, True), (424242, 2**40, True),
    (7, 3, "all"),  # only the developed cells may develop: 11 draws from [0, 2)
])
def test_the_pages_rule_places_the_random_cells_of_a_setup_on_a_map(seed, run, exclude):
    land = orvanta.Map(LAND, nodata=9)
    excluded = np.isin(LAND, [2, 3]) if exclude is True else np.isin(LAND, [0, 2, 3]) if exclude == "all" else None
    options = {} if excluded is None else {"exclude": land.with_values(excluded.astype(np.int32), nodata=None)}
    model = orvanta.Model(initial=land, developed=[1], random_cells=True, seed=seed, run=run, noise=0,
                          edges="bounded", **options)
    may_develop = LAND != 9  # in the study area and not excluded, the developed among them
    if excluded is not None:
        may_develop &= ~excluded
    generator = Generator(seed, run)
    expected = placed_on_a_map(may_develop, generator) | {(int(c), int(r)) for r, c in np.argwhere(LAND == 1)}
    found = {tuple(int(v) for v in cell) for cell in np.argwhere(model.potential == 1)}
    assert found == expected
    assert generator.numbers == (RANDOM_CELLS if may_develop.any() else 0)


@pytest.mark.parametrize("size, seed, run, noise", [(31, 9, 4, 27), (64, 2**63, 1, 60)])
def test_the_pages_rule_gives_a_first_ticks_draws_in_pass_order(size, seed, run, noise):
    # After the setup's 22 draws, every cell that gathered an influence
    # draws from [0, noise x 10), row by row: its potential less the
    # potential of the same run without noise (whose draws of range 0 take
    # no number) is that draw / 1000.
    quiet = orvanta.Model(random_cells=True, size=size, seed=seed, run=run, noise=0)
    noisy = orvanta.Model(random_cells=True, size=size, seed=seed, run=run, noise=noise)
    quiet.tick()
    noisy.tick()
    generator = Generator(seed, run)
    placed_on_the_window_field(size, generator)
    influenced = (quiet.potential > 0) & (quiet.state == 0)
    compared = 0
    for row in range(size):
        for column in range(size):
            if not influenced[column, row]:
                continue
            draw = generator.draw(noise * 10)
            if noisy.potential[column, row] < 1:  # not cut at 1
                assert round(float((noisy.potential[column, row] - quiet.potential[column, row]) * 1000)) == draw
                compared += 1
    assert compared > 20
