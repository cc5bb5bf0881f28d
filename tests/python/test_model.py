"""orvanta.Model as a researcher uses it: every tick as the same tick of run()
whatever the caller's rounding, one model shared by threads, its potential,
pickling and repr."""
import copy as copy_module
import ctypes
import os
import pickle
import random
import re
import threading

import numpy as np
import pytest

import orvanta

LIBC = ctypes.CDLL(None)
FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO = 0, 0x400, 0x800, 0xC00


def random_run(rng):
    return dict(threshold=rng.randint(0, 40), noise=rng.randint(0, 40), die_with_age=rng.randint(1, 60),
                aging=rng.random() < 0.5, random_cells=rng.random() < 0.5, size=rng.randint(1, 31),
                seed=rng.randrange(2**64), run=rng.randrange(1000))


def ticks(model, steps):
    return [model.tick() for _ in range(steps)]


def test_a_model_ticks_as_its_run_where_it_was_once_a_step_off():
    settings = dict(threshold=10, noise=10, die_with_age=30, aging=False, random_cells=True, size=21, seed=131,
                    run=211)
    assert list(orvanta.run(steps=6, **settings)) == [12, 88, 131, 160, 177, 185]
    assert ticks(orvanta.Model(**settings), 6) == [12, 88, 131, 160, 177, 185]


@pytest.mark.parametrize("callers_rounding", [FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO])
def test_the_callers_rounding_between_ticks_changes_nothing_and_is_kept(callers_rounding):
    settings = dict(threshold=2, noise=1, die_with_age=17, aging=False, random_cells=True, size=28,
                    seed=4810368813711805181, run=652)  # a run that once went astray
    model = orvanta.Model(**settings)
    counts = []
    try:
        for _ in range(10):
            LIBC.fesetround(callers_rounding)
            counts.append(model.tick())
            assert LIBC.fegetround() == callers_rounding
    finally:
        LIBC.fesetround(FE_TONEAREST)
    assert counts == list(orvanta.run(steps=10, **settings))


def test_models_tick_as_their_runs_over_a_random_sample():
    # About one run in 26,000 of such a sample went astray when a model's later
    # ticks rounded as its caller; this sample held two such runs. The soak
    # (scripts/orvanta soak) runs a longer one.
    runs = int(os.environ.get("ORVANTA_SOAK_MODEL_RUNS", 20000))
    rng = random.Random(1)
    astray = []
    for _ in range(runs):
        settings = random_run(rng)
        if ticks(orvanta.Model(**settings), 10) != list(orvanta.run(steps=10, **settings)):
            astray.append(settings)
    assert astray == []


def test_two_threads_on_one_model_give_the_cells_of_as_many_ticks_in_one():
    settings = dict(random_cells=True, size=101, die_with_age=10**6, seed=7)
    alone = orvanta.Model(**settings)
    ticks(alone, 400)
    for _ in range(5):  # without the lock, most trials go wrong
        shared = orvanta.Model(**settings)
        barrier = threading.Barrier(4)

        def tick_and_look():
            barrier.wait()
            for _ in range(100):
                shared.tick()
                shared.state, shared.potential, shared.step  # reads between the other threads' ticks
        threads = [threading.Thread(target=tick_and_look) for _ in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert shared.step == 400
        np.testing.assert_array_equal(shared.state, alone.state)
        np.testing.assert_array_equal(shared.potential, alone.potential)


def test_the_potential_is_the_models_long_double_indexed_column_then_row():
    model = orvanta.Model(size=7, noise=27, random_cells=True, seed=2)
    ticks(model, 5)
    potential = model.potential
    assert potential.dtype == np.longdouble and np.finfo(np.longdouble).nmant == 63  # x87's 64-bit mantissa
    assert potential.shape == (7, 7)
    # Noise comes in thousandths; a long double shows them beyond a double's digits.
    assert (potential != potential.astype(np.float64).astype(np.longdouble)).any()


def test_a_pickled_model_continues_exactly_as_the_original():
    original = orvanta.Model(threshold=12, random_cells=True, size=31, seed=5, run=3)
    ticks(original, 37)
    copy = pickle.loads(pickle.dumps(original))
    assert copy.step == 37
    np.testing.assert_array_equal(copy.potential, original.potential)
    assert ticks(copy, 30) == ticks(original, 30)
    np.testing.assert_array_equal(copy.age, original.age)
    np.testing.assert_array_equal(copy.potential, original.potential)
    for branch in (copy_module.copy(original), copy_module.deepcopy(original)):  # each a model of its own
        ticks(branch, 3)
        assert (branch.step, original.step) == (70, 67)


def test_the_repr_shows_the_settings_and_the_step():
    model = orvanta.Model(threshold=15, random_cells=True, size=21, seed=9, run=4)
    model.tick()
    assert repr(model) == ("orvanta.Model(threshold=15, noise=27, die_with_age=50, aging=True, random_cells=True, "
                           "size=21, seed=9, run=4) at step 1")


@pytest.mark.parametrize("scale", [0, 65, 2**30, 2**31, 1.5, None, "4", True])
def test_a_pictures_scale_is_a_whole_number_from_1_to_64(scale):
    model = orvanta.Model(size=4)
    with pytest.raises(ValueError, match=f"^scale: {re.escape(repr(scale))} is not a whole number from 1 to 64"):
        model.picture(scale)
    if isinstance(scale, int) and not isinstance(scale, bool) and scale < 2**31:  # the extension checks it too
        with pytest.raises(ValueError, match="^scale: "):
            model._model.picture(scale)


def test_a_group_of_runs_stepped_a_segment_at_a_time_makes_the_runs_counts():
    # A calibration steps the runs of one point together and looks at their
    # curve between segments: each run's counts are those of run(), whatever
    # the segments, the caller's rounding between them, or a copy made on
    # the way; and two threads on one group take turns.
    from orvanta import _arguments, _orvanta

    rng = random.Random(7)
    for trial in range(300):
        settings = random_run(rng)
        numbers = [rng.randrange(2**40) for _ in range(rng.randint(1, 4))]
        steps = rng.randint(1, 40)
        design = _arguments.run_design(*(settings[name] for name in ("threshold", "noise", "die_with_age", "aging",
                                                                      "random_cells", "size")), steps,
                                       settings["seed"])
        expected = np.array([orvanta.run(**dict(settings, run=n), steps=steps) for n in numbers])
        group = _orvanta.RunGroup(design, numbers)
        made = []
        try:
            while group.step < group.steps:
                LIBC.fesetround(rng.choice([FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO]))
                made.append(group.advance(rng.randint(0, 12)))
                if trial % 10 == 0 and group.step < group.steps:  # a copy goes on as the original
                    copy = pickle.loads(pickle.dumps(group, trial % (pickle.HIGHEST_PROTOCOL + 1)))
                    assert (copy.step, copy.runs) == (group.step, numbers)
                    np.testing.assert_array_equal(copy.advance(steps), expected[:, group.step:])
        finally:
            LIBC.fesetround(FE_TONEAREST)
        np.testing.assert_array_equal(np.concatenate(made, axis=1), expected, err_msg=str((settings, numbers)))
        assert group.advance(5).shape == (len(numbers), 0)
    design = _arguments.run_design(20, 27, 10**6, True, True, 101, 400, 3)
    alone = _orvanta.RunGroup(design, [0, 1]).advance(400)
    shared, parts = _orvanta.RunGroup(design, [0, 1]), []

    def advance():
        for _ in range(20):
            parts.append(shared.advance(5).tobytes())  # each call five whole steps of both runs
    threads = [threading.Thread(target=advance) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert shared.step == 400
    assert sorted(parts) == sorted(alone[:, start:start + 5].copy().tobytes() for start in range(0, 400, 5))
