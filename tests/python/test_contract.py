"""orvanta.run, Model and sweep against orvanta-batch: the same runs, the same
rows; bad arguments get the window's messages."""
import subprocess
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
    pd.testing.assert_frame_equal(frame, table)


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
    (dict(die_with_age=-5), "steps is needed"),
    (dict(threshold=2**31), "threshold: 2147483648 is not a 32-bit integer"),
    (dict(threshold=1.5), "threshold: 1.5 is not an integer"),
    (dict(size=0), "size: 0 is not a whole number from 1 to 4096"),
    (dict(steps=0), "steps: 0 is not a whole number"),
    (dict(run=-1), "run: -1 is not a whole number"),
])
def test_bad_arguments_are_a_value_error_with_a_clear_message(arguments, message):
    with pytest.raises(ValueError, match=message.replace("(", r"\(")):
        orvanta.run(**arguments)


def test_hexadecimal_and_texts_are_read_as_the_window_reads_them():
    np.testing.assert_array_equal(orvanta.run(threshold="$14", noise=" 27", size=21),
                                  orvanta.run(threshold=20, noise=27, size=21))
    with pytest.raises(ValueError, match="aging: 'sometimes' is not on, off or both"):
        orvanta.sweep(aging="sometimes")


def test_pythons_own_arithmetic_keeps_rounding_to_nearest():
    orvanta.run(size=21)
    orvanta.Model(size=21).tick()
    assert 0.1 + 0.2 == 0.30000000000000004
    assert round(2.5) == 2 and float(np.float64(1.0) / 3.0) == 1.0 / 3.0


def test_the_model_runs_without_the_gil():
    done = threading.Event()
    counted = [0]

    def count():
        while not done.is_set():
            counted[0] += 1

    counter = threading.Thread(target=count)
    counter.start()
    start = time.perf_counter()
    orvanta.run(size=151, steps=1000, random_cells=True, die_with_age=10**6)  # long enough to watch
    seconds = time.perf_counter() - start
    done.set()
    counter.join()
    assert seconds > 0.05
    assert counted[0] > 10000, "Python ran alongside"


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
