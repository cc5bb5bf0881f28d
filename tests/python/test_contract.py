"""orvanta.run, Model and sweep against orvanta-batch: the same runs, the same
rows; bad arguments get the window's messages."""
import json
import re
import subprocess
import sys
import threading
import time

import matplotlib.image
import numpy as np
import pandas as pd
import pytest

import orvanta


def test_run_is_the_row_of_orvanta_batch_with_the_same_seed(run_batch):
    table = run_batch("--threshold", "15,20", "--aging", "both", "--random-cells", "on", "--repetitions", "3",
                      "--die-with-age", "40", "--size", "41", "--seed", "5")
    for number in (0, 4, 11):
        rows = table[table.run == number]
        first = rows.iloc[0]
        counts = orvanta.run(threshold=int(first.threshold), aging=bool(first.aging), random_cells=True,
                             die_with_age=40, size=41, seed=5, run=number)
        assert counts.dtype == np.int32
        np.testing.assert_array_equal(counts, rows.developed.to_numpy())


def test_sweep_is_orvanta_batchs_runs_csv(run_batch):
    table = run_batch("--threshold", "10:30:10", "--noise", "0,27", "--aging", "both", "--repetitions", "2",
                      "--steps", "60", "--size", "31", "--seed", "9")
    frame = orvanta.sweep(threshold=range(10, 31, 10), noise=[0, 27], aging="both", repetitions=2, steps=60,
                          size=31, seed=9)
    assert list(frame.columns) == orvanta.RUNS_COLUMNS
    pd.testing.assert_frame_equal(frame, table.astype(frame.dtypes.to_dict()))


def test_each_column_has_the_narrowest_type_that_holds_it_and_the_seed_all_64_bits(batch_folder):
    folder = batch_folder("--threshold", "15,20", "--aging", "both", "--repetitions", "3", "--steps", "20",
                          "--size", "21", "--random-cells", "on", "--seed", str(2**64 - 1))
    frame = orvanta.sweep(threshold=[15, 20], aging="both", repetitions=3, steps=20, size=21, random_cells=True,
                          seed=2**64 - 1)
    assert frame.dtypes.astype(str).to_dict() == dict(
        run="int32", repetition="int32", seed="uint64", threshold="int32", noise="int32", die_with_age="int32",
        aging="bool", random_cells="bool", size="int16", step="int32", developed="int32")
    assert (frame.seed == 2**64 - 1).all()
    pd.testing.assert_frame_equal(frame, pd.read_csv(folder / "runs.csv").astype(frame.dtypes.to_dict()))
    assert frame.memory_usage(index=False).sum() / len(frame) <= 40

    summary = orvanta.summary(frame)
    written = pd.read_csv(folder / "summary.csv")
    assert list(summary.columns) == list(written.columns) == orvanta.SUMMARY_COLUMNS
    assert summary["mean"].dtype == summary["sd"].dtype == np.float64
    pd.testing.assert_frame_equal(summary, written.astype(summary.dtypes.to_dict()))


def test_never_is_the_largest_die_with_age_in_python_and_in_orvanta_batch(run_batch):
    design = dict(threshold=15, random_cells=True, repetitions=2, steps=80, size=31, seed=4)
    largest = orvanta.sweep(die_with_age=[30, 2147483647], **design)
    for die_with_age in ([30, orvanta.NEVER], [30, "never"], "30,never"):
        pd.testing.assert_frame_equal(orvanta.sweep(die_with_age=die_with_age, **design), largest)
    table = run_batch("--die-with-age", "30,never", "--threshold", "15", "--random-cells", "on", "--repetitions",
                      "2", "--steps", "80", "--size", "31", "--seed", "4")
    pd.testing.assert_frame_equal(table.astype(largest.dtypes.to_dict()), largest)
    # Aging on, and nobody dies: the counts of aging off, bit for bit, while
    # at 30 cells do die; the cells' ages are still counted.
    off = orvanta.sweep(die_with_age=[30, orvanta.NEVER], aging=False, **design)
    never, thirty = largest.die_with_age == orvanta.NEVER, largest.die_with_age == 30
    np.testing.assert_array_equal(largest.developed[never], off.developed[never])
    assert not np.array_equal(largest.developed[thirty], off.developed[thirty])
    model = orvanta.Model(die_with_age=orvanta.NEVER, size=31)
    for _ in range(5):
        model.tick()
    assert model.age.max() > 0 and orvanta.NEVER == np.iinfo(np.int32).max


@pytest.mark.parametrize("design", [
    ("--die-with-age", "3,7,1", "--threshold", "$A:x14:5", "--aging", "both", "--random-cells", "both",
     "--repetitions", "2"),
    ("--threshold", "20,20,15", "--repetitions", "2", "--random-cells", "on"),  # a value twice: two points
])
def test_the_summary_is_summary_csv_row_for_row_in_the_frames_types(batch_folder, design):
    folder = batch_folder(*design, "--size", "9", "--steps", "4", "--seed", "0")
    frame = orvanta.sweep(**{option.lstrip("-").replace("-", "_"): value
                             for option, value in zip(design[::2], design[1::2])}, size=9, steps=4, seed=0)
    summary = orvanta.summary(frame)
    for name in orvanta.POINT_COLUMNS + ["step"]:
        assert summary[name].dtype == frame[name].dtype, name
    written = pd.read_csv(folder / "summary.csv")
    pd.testing.assert_frame_equal(summary, written.astype(summary.dtypes.to_dict()))


def test_the_summary_of_whole_means_and_a_single_run_is_still_floats():
    summary = orvanta.summary(orvanta.sweep(size=1, steps=3))  # one cell: developed 1 at every step
    assert summary["mean"].tolist() == [1.0, 1.0, 1.0] and summary["mean"].dtype == np.float64
    assert summary["sd"].isna().all() and summary["sd"].dtype == np.float64


def test_a_model_steps_through_the_run_and_shows_its_cells():
    model = orvanta.Model(threshold=18, random_cells=True, size=33, seed=3, run=2)
    counts = orvanta.run(threshold=18, random_cells=True, size=33, seed=3, run=2, steps=25)
    assert model.step == 0
    for step in range(1, 26):
        assert model.tick() == counts[step - 1]
        assert model.step == step
        state, gray, picture = model.state, model.gray, model.picture()
        assert state.shape == gray.shape == (33, 33)  # columns x rows
        assert picture.shape == (33 * 4, 33 * 4, 3) and picture.dtype == np.uint8
        assert state.sum() == counts[step - 1]
        # The picture has rows first; state and gray are indexed [column, row].
        np.testing.assert_array_equal(picture[::4, ::4, 0].T, gray & 0xFF)
        np.testing.assert_array_equal(picture[..., 0], picture[..., 2])
        assert (gray[state == 0] == 0).all()
    np.testing.assert_array_equal(orvanta.Model(size=5).picture(scale=1).shape, (5, 5, 3))


def test_the_frames_of_orvanta_batch_are_the_models_pictures(batch_program, tmp_path):
    out = tmp_path / "frames"
    subprocess.run([batch_program, "--size", "33", "--steps", "30", "--random-cells", "on", "--frames-every", "10",
                    "--frame-scale", "4", "--out", str(out), "--quiet"], check=True)
    model = orvanta.Model(size=33, random_cells=True)
    for step in range(1, 31):
        model.tick()
        if step % 10 == 0:
            frame = matplotlib.image.imread(out / "frames" / "run-000000" / f"step-{step:06}.png")
            np.testing.assert_array_equal(np.round(frame * 255).astype(np.uint8), model.picture(4)[..., 0])


@pytest.mark.parametrize("arguments, message", [
    (dict(threshold="abc"), "threshold: 'abc' is not a valid integer value"),
    (dict(noise=""), "noise: '' is not a valid integer value"),
    (dict(die_with_age="15 "), "die_with_age: '15 ' is not a valid integer value"),
    (dict(die_with_age=0), "die_with_age: Floating point division by zero"),
    (dict(die_with_age=-5), "steps: needed"),
    (dict(threshold=2**31), "threshold: '2147483648' is not a valid integer value"),
    (dict(threshold=1.5), "threshold: 1.5 is not an integer"),
    (dict(threshold=None), "threshold: None is not an integer"),
    (dict(threshold=[15, 20]), "threshold: [15, 20] is a list: a run takes one value"),
    (dict(threshold=[]), "threshold: no values"),
    (dict(threshold=np.array([20])), "threshold: array([20]) is a list: a run takes one value"),
    (dict(threshold="10:20:5"), "threshold: a run takes one value, not 3"),
    (dict(size=0), "size: 0 is not from 1 to 4096"),
    (dict(size=1.5), "size: 1.5 is not a whole number"),
    (dict(steps=0), "steps: 0 is not from 1 to 1000000000"),
    (dict(steps="many"), "steps: 'many' is not a valid integer value"),
    (dict(seed=-1), "seed: '-1' is not a valid integer value"),
    (dict(seed=2**64), "seed: '18446744073709551616' is not a valid integer value"),
    (dict(run=-1), "run: -1 is not a whole number"),
    (dict(run=1.0), "run: 1.0 is a float: give a whole number from 0 to 9223372036854775807 as an int (1)"),
    (dict(aging=None), "aging: None is not True, False, 'on' or 'off'"),
    (dict(aging=1.5), "aging: 1.5 is not True, False, 'on' or 'off'"),
    (dict(random_cells="yes"), "random_cells: 'yes' is not True, False, 'on' or 'off'"),
    (dict(random_cells="both"), "random_cells: 'both' is not True, False, 'on' or 'off'"),
    (dict(threshold="20\x00 and more"), "threshold: '20\x00 and more' is not a valid integer value"),
])
def test_bad_arguments_are_a_value_error_naming_the_argument(arguments, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        orvanta.run(**arguments)
    if "run" not in arguments and not message.startswith("steps"):  # a Model takes no steps
        with pytest.raises(ValueError, match="^" + next(iter(arguments))):
            orvanta.Model(**arguments)


@pytest.mark.parametrize("arguments, message", [
    (dict(aging="sometimes"), "aging: 'sometimes' is not on, off or both"),
    (dict(noise=[27, "2\x007"]), "noise: '2\x007' is not a valid integer value"),
    (dict(aging=[True, None]), "aging: None is not True, False, 'on', 'off' or 'both'"),
    (dict(aging=[]), "aging: no values"),
    (dict(threshold=[]), "threshold: no values"),
    (dict(threshold=[20, 1.5]), "threshold: 1.5 is not an integer"),
    (dict(repetitions=0), "repetitions: 0 is not from 1 to 2147483647"),
    (dict(executor=5), "executor: 5 is not a concurrent.futures.Executor"),
    (dict(chunks_per_worker=0), "chunks_per_worker: 0 is not a whole number"),
])
def test_bad_sweep_arguments_are_a_value_error_naming_the_argument(arguments, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        orvanta.sweep(**{**dict(size=5, steps=2), **arguments})


def test_a_numpy_scalar_or_0_d_array_is_the_one_value_it_holds():
    settings = dict(size=9, steps=4, random_cells=True)
    expected = orvanta.run(threshold=20, aging=False, seed=3, run=2, **settings)
    for as_numpy in (np.array, np.int16, np.asarray):
        np.testing.assert_array_equal(orvanta.run(threshold=as_numpy(20), aging=np.array(False), seed=as_numpy(3),
                                                  run=as_numpy(2), **settings), expected)
    frame = orvanta.sweep(threshold=np.array(20), noise=np.array([27]), aging=np.array(False), seed=np.array(3),
                          repetitions=np.array(3), **settings)
    np.testing.assert_array_equal(frame[frame.run == 2].developed, expected)
    with pytest.raises(ValueError, match="threshold: 1.5 is not an integer"):
        orvanta.sweep(threshold=np.array(1.5), **settings)


def test_a_flag_off_is_off_in_run_model_and_sweep():
    settings = dict(threshold=12, random_cells=True, size=21, die_with_age=8, steps=30, seed=3)
    off = orvanta.run(**settings, aging=False)
    assert not np.array_equal(off, orvanta.run(**settings, aging=True))  # aging shows in this run
    np.testing.assert_array_equal(orvanta.run(**settings, aging="off"), off)
    model = orvanta.Model(**{k: v for k, v in settings.items() if k != "steps"}, aging="off")
    assert [model.tick() for _ in range(30)] == list(off)
    for aging in ("off", ["off"], False, [False], np.bool_(False)):
        frame = orvanta.sweep(**settings, aging=aging)
        assert not frame.aging.any()
        np.testing.assert_array_equal(frame.developed, off)
    assert orvanta.sweep(**settings, aging=["off", "on"]).aging.tolist() == [False] * 30 + [True] * 30


def test_hexadecimal_and_texts_are_read_as_the_window_reads_them():
    np.testing.assert_array_equal(orvanta.run(threshold="$14", noise=" 27", size=21),
                                  orvanta.run(threshold=20, noise=27, size=21))


def test_pythons_own_arithmetic_keeps_rounding_to_nearest():
    orvanta.run(size=21)
    orvanta.Model(size=21).tick()
    assert 0.1 + 0.2 == 0.30000000000000004
    assert round(2.5) == 2 and float(np.float64(1.0) / 3.0) == 1.0 / 3.0


@pytest.mark.parametrize("work", [
    lambda: orvanta.run(size=151, steps=4000, random_cells=True, die_with_age=10**6),
    lambda: orvanta.Model(size=2000),  # the setup of a large grid
])
def test_the_model_runs_without_the_gil(work):
    # A call that held the GIL would leave the counter only a switch interval
    # at either end: made a millisecond (from 5), those ends are small beside
    # a call of tens of milliseconds, the fastest machine's.
    switch = sys.getswitchinterval()
    sys.setswitchinterval(0.001)

    def counted_while(task):
        done = threading.Event()
        counted = [0]

        def count():
            while not done.is_set():
                counted[0] += 1
        counter = threading.Thread(target=count)
        counter.start()
        start = time.perf_counter()
        task()
        seconds = time.perf_counter() - start
        done.set()
        counter.join()
        return counted[0], seconds

    try:
        alone, idle = counted_while(lambda: time.sleep(0.2))  # the counter's pace alone
        counted, seconds = counted_while(work)
    finally:
        sys.setswitchinterval(switch)
    assert seconds > 20 * 0.001, "the call is long enough to watch"
    # Holding the GIL, the C++ call would leave Python a few milliseconds.
    assert counted / seconds > 0.2 * alone / idle, "Python ran alongside"


def test_plot_summary_draws_a_line_and_a_band_for_each_point():
    frame = orvanta.sweep(threshold=[15, 20, 25], repetitions=3, random_cells=True, size=31, steps=40)
    figure = orvanta.plot_summary(frame)
    axes = figure.axes[0]
    assert len(axes.lines) == 3
    assert len(axes.collections) == 3
    assert [text.get_text() for text in axes.get_legend().get_texts()] == ["threshold 15", "threshold 20",
                                                                           "threshold 25"]
    means = frame.groupby(["threshold", "step"]).developed.mean()
    np.testing.assert_allclose(axes.lines[1].get_ydata(), means.loc[20].to_numpy())


def test_plot_summary_draws_summarys_points_in_the_designs_order():
    frame = orvanta.sweep(threshold=[20, 20], die_with_age=[3, 7, 1], repetitions=2, size=9, steps=2)
    axes = orvanta.plot_summary(frame).axes[0]
    assert [text.get_text() for text in axes.get_legend().get_texts()] == [
        f"die_with_age {age}" for age in (3, 7, 1, 3, 7, 1)]  # a point listed twice is drawn twice
    means = orvanta.summary(frame)["mean"].to_numpy().reshape(6, 2)
    np.testing.assert_array_equal([line.get_ydata() for line in axes.lines], means)


def test_the_version_is_the_projects_as_orvanta_batch_reports_it(batch_program, batch_folder):
    manifest = json.loads((batch_folder("--size", "5", "--steps", "2") / "manifest.json").read_text())
    assert orvanta.__version__ == manifest["version"]
    shown = subprocess.run([batch_program, "--version"], check=True, capture_output=True, text=True).stdout
    assert orvanta.__version__ in shown
    assert re.fullmatch(r"\d+\.\d+\.\d+", orvanta.__version__)


def test_a_sweep_on_a_real_map_is_orvanta_batchs_rows_and_probability_maps(batch_folder, real_maps, tmp_path):
    # The island of lc.tif (0 outside, declared by neither), its developed
    # classes the initial cells, water and wetlands excluded; 7 runs a point,
    # so that most shares are no binary fraction and their rounding shows.
    land = orvanta.Map.read(real_maps / "stars" / "lc.tif", nodata=0)
    water = tmp_path / "water.tif"
    land.select([11, 90, 95]).write(water)
    folder = batch_folder("--initial", land.path, "--initial-nodata", "0", "--developed-classes", "21:24",
                          "--exclude", water, "--threshold", "35,45", "--noise", "50", "--aging", "off",
                          "--random-cells", "both", "--repetitions", "7", "--steps", "12", "--seed", "3")
    design = dict(threshold=[35, 45], noise=50, aging=False, random_cells="both", repetitions=7, steps=12, seed=3,
                  initial=land, developed="21:24", exclude=water)

    frame = orvanta.sweep(**design)
    assert (frame["size"] == 0).all()  # the map gives the field: no side
    pd.testing.assert_frame_equal(frame, pd.read_csv(folder / "runs.csv").astype(frame.dtypes.to_dict()))

    maps = orvanta.probability_maps(**design)
    assert len(maps) == len(list((folder / "probability").iterdir())) == 4
    for point, row in maps.iterrows():
        written = orvanta.Map.read(folder / "probability" / f"point-{point:06d}.tif")
        ours = row.probability
        assert written.grid_difference(ours) == "" and written.nodata == ours.nodata
        assert written.values.dtype == ours.values.dtype == np.float32
        assert written.values.tobytes() == ours.values.tobytes(), f"point {point}"
    shares = maps.probability[0].values[~land.nodata_cells]
    assert np.isin(shares, np.float32(np.arange(8)) / np.float32(7)).all() and ((shares > 0) & (shares < 1)).any()
