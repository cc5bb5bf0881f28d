"""What the package hands out pickles in every protocol, 0 to the highest,
and the copy is the original's equal: the bound classes of _orvanta (each one
the module has), the Model, and the results of calibrate and sensitivity.
Each object is pickled in a child Python, so that an abort of the
interpreter fails its case rather than ending the test run."""
import inspect
import pickle
import subprocess
import sys
import textwrap

import pytest

from orvanta import _orvanta

# Per object: code that makes it as `original`, and code that asserts the
# unpickled `copy` is its equal.
OBJECTS = {
    "_orvanta.Design": (
        "original = _orvanta.Design(); original.set('threshold', '5:9:2'); original.set('seed', '0xffff')",
        "assert copy == original and copy.run_count == 3"),
    "_orvanta.Design on a map": (
        "import numpy as np\n"
        "field = _orvanta.FieldMap.from_masks(4, 3, 'torus', seeds=np.eye(3, 4, dtype=np.uint8),\n"
        "                                     outside=np.tri(3, 4, -1, dtype=np.uint8))\n"
        "original = _orvanta.Design().on_field(field)",
        "assert copy == original and copy != _orvanta.Design() and copy.size == copy.run(0).size == 0"),
    "_orvanta.RunSettings": (
        "design = _orvanta.Design(); design.set('noise', '3,4'); original = design.run(1)",
        "assert [getattr(copy, name) for name in FIELDS] == [getattr(original, name) for name in FIELDS]"),
    # A copy on this machine is the same flag, in this process or another:
    # stopped with the original, and stopping it stops the original.
    "_orvanta.StopFlag": (
        "original = _orvanta.StopFlag(); original.stop(); other = _orvanta.StopFlag()",
        "assert type(copy) is _orvanta.StopFlag and copy.stopped\n"
        "other_copy = pickle.loads(pickle.dumps(other, protocol))\n"
        "assert not other_copy.stopped and not other.stopped\n"
        "other_copy.stop()\n"
        "assert other.stopped\n"
        "other = _orvanta.StopFlag()"),
    "_orvanta.Model": (
        "original = _orvanta.Model(_orvanta.Design().run(0)); original.tick(); original.tick()",
        "assert copy.step == 2 and (copy.state == original.state).all()\n"
        "assert copy.tick() == deepcopy(original).tick()"),
    "_orvanta.FieldMap": (
        "import numpy as np\n"
        "original = _orvanta.FieldMap.from_masks(4, 3, 'bounded', seeds=np.eye(3, 4, dtype=np.uint8),\n"
        "                                        outside=np.tri(3, 4, -1, dtype=np.uint8))",
        "assert copy == original and copy.edges == 'bounded' and (copy.roles == original.roles).all()"),
    "_orvanta.MapError": (
        "original = _orvanta.MapError('lc.tif: not a raster')",
        "assert type(copy) is _orvanta.MapError and copy.args == original.args"),
    "orvanta.Map": (
        "import numpy as np\n"
        "original = orvanta.Map(np.arange(12, dtype=np.int16).reshape(3, 4), nodata=11,\n"
        "                       transform=(100.0, 30.0, 0.0, 200.0, 0.0, -30.0), crs='EPSG:5070')",
        "assert (copy.values == original.values).all() and copy.transform == original.transform\n"
        "assert (copy.crs, copy.nodata) == (original.crs, original.nodata)"),
    "orvanta.Model on a map": (
        "import numpy as np\n"
        "land = orvanta.Map(np.array([[9, 9, 9, 9, 9], [0, 0, 1, 0, 2], [0, 0, 0, 0, 2]]), nodata=9)\n"
        "original = orvanta.Model(initial=land, developed=1, exclude=land.select(2)); original.tick()",
        "assert copy.step == 1 and (copy.state_map().values == original.state_map().values).all()\n"
        "assert copy.tick() == deepcopy(original).tick()"),
    "orvanta.Model": (
        "original = orvanta.Model(size=21, random_cells=True, seed=3); [original.tick() for _ in range(3)]",
        "assert copy.step == 3 and (copy.potential == original.potential).all()\n"
        "assert copy.tick() == deepcopy(original).tick()"),
    "orvanta.Calibration": (
        "observed = orvanta.run(threshold=10, size=11, steps=10, random_cells=True)\n"
        "original = orvanta.calibrate(observed, {'threshold': (0, 20)}, fixed=dict(size=11, random_cells=True),\n"
        "                             budget=60, population=10)",
        "for name in ('posterior', 'evaluations', 'generations', 'credible_intervals'):\n"
        "    pd.testing.assert_frame_equal(getattr(copy, name), getattr(original, name))\n"
        "assert (copy.names, copy.settings, copy.seed, copy.runs) == (original.names, original.settings,\n"
        "                                                           original.seed, original.runs)\n"
        "assert copy.in_region({'threshold': 10}) == original.in_region({'threshold': 10})"),
    "orvanta.Sensitivity": (
        "with warnings.catch_warnings():\n"
        "    warnings.simplefilter('ignore', orvanta.SobolWarning)\n"
        "    original = orvanta.sensitivity({'threshold': (0, 40)}, n=16, fixed=dict(size=11, steps=10))",
        "pd.testing.assert_frame_equal(copy.indices, original.indices)\n"
        "pd.testing.assert_frame_equal(copy.sample, original.sample)\n"
        "assert (copy.method, copy.level, copy.output) == (original.method, original.level, original.output)\n"
        "pd.testing.assert_frame_equal(copy.convergence(), original.convergence())"),
    # A group of runs is set up again and advanced as far: it goes on as the original.
    "_orvanta.RunGroup": (
        "design = _orvanta.Design(); design.set('steps', '9'); design.set('size', '21')\n"
        "original = _orvanta.RunGroup(design, [3, 4]); original.advance(4)",
        "assert (copy.step, copy.steps, copy.runs) == (4, 9, [3, 4])\n"
        "assert (copy.advance(5) == deepcopy(original).advance(5)).all()"),
    "orvanta.Region": (
        "observed = orvanta.run(threshold=10, size=11, steps=10, random_cells=True)\n"
        "result = orvanta.calibrate(observed, {'threshold': (0, 20), 'noise': (0, 30)},\n"
        "                           fixed=dict(size=11, random_cells=True), budget=120, population=20)\n"
        "original = result.region(0.8)",
        "grid = [(t, n) for t in range(-1, 22) for n in range(-1, 32)]\n"
        "assert (copy(grid) == original(grid)).all() and copy(grid).any()\n"
        "assert (copy.names, copy.level, copy.floor) == (original.names, original.level, original.floor)"),
    "orvanta.PredictiveCheck": (
        "observed = orvanta.run(threshold=10, size=11, steps=10, random_cells=True)\n"
        "result = orvanta.calibrate(observed, {'threshold': (0, 20)}, fixed=dict(size=11, random_cells=True),\n"
        "                           budget=60, population=10)\n"
        "original = result.predictive(draws=10)",
        "pd.testing.assert_frame_equal(copy.draws, original.draws)\n"
        "assert (copy.high == original.high).all() and (copy.p_value, copy.seed) == (original.p_value, original.seed)"),
    "orvanta.CalibrationCheck": (
        "observed = orvanta.run(threshold=10, size=11, steps=10, random_cells=True)\n"
        "original = orvanta.check_calibration(observed, {'threshold': (0, 20)}, fixed=dict(size=11),\n"
        "                                     truths=3, budget=30, population=10)",
        "pd.testing.assert_frame_equal(copy.truths, original.truths)\n"
        "pd.testing.assert_frame_equal(copy.coverage, original.coverage)\n"
        "assert (copy.ranks == original.ranks).all() and copy.runs == original.runs"),
}

CHILD = """
import pickle, warnings
from copy import deepcopy
import pandas as pd
import orvanta
from orvanta import _orvanta
FIELDS = ["run", "point", "repetition", "threshold", "noise", "die_with_age", "aging", "random_cells", "size",
          "steps", "seed"]
{make}
for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
    try:
        copy = pickle.loads(pickle.dumps(original, protocol))
    except pickle.PicklingError as error:
        print(protocol, "PicklingError", error, flush=True)
        continue
{check}
    print(protocol, "same", flush=True)
"""


def test_the_table_holds_every_class_of_the_extension():
    classes = {f"_orvanta.{name}" for name, value in vars(_orvanta).items() if inspect.isclass(value)}
    assert classes <= set(OBJECTS)


@pytest.mark.parametrize("name", OBJECTS)
def test_every_protocol_pickles_a_copy_equal_to_the_original(name):
    make, check = OBJECTS[name]
    child = subprocess.run([sys.executable, "-c", CHILD.format(make=make, check=textwrap.indent(check, "    "))],
                           capture_output=True, text=True, timeout=120)
    # Before the fix, protocols 0 and 1 of a bound class aborted: "terminate
    # called ... no pybind11-registered base types", and SIGABRT.
    assert (child.returncode, child.stdout) == (
        0, "".join(f"{protocol} same\n" for protocol in range(pickle.HIGHEST_PROTOCOL + 1))), child.stderr
