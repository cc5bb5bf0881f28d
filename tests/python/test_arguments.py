"""One rule for every public function's arguments: a wrong one is a
ValueError whose message starts with its name (and, inside a dict argument,
the key's), raised before any run. One table over every public function
proves it; what a callable argument gives is checked as it comes."""
import inspect
import re
import warnings

import numpy as np
import pandas as pd
import pytest
import xarray

import orvanta

SMALL = dict(size=11, steps=10, random_cells=True)
CURVE = orvanta.run(threshold=10, **SMALL)
FRAME = orvanta.sweep(threshold=[10, 12], **SMALL)
CALIBRATE = dict(observed=CURVE, priors=dict(threshold=(0, 20)), fixed=dict(size=11, random_cells=True), budget=40,
                 population=10)
SENSITIVITY = dict(bounds=dict(threshold=(0, 20)), n=32, fixed=SMALL)
CHECK = dict(CALIBRATE, truths=3, budget=20)
BIG = np.uint64(2**63)
MODEL = orvanta.Model(size=5)
# A map of three rows of four cells: the top row outside (nodata 9), one cell developed, the last column water.
LAND = orvanta.Map(np.array([[9, 9, 9, 9], [0, 1, 0, 2], [0, 0, 0, 2]], dtype=np.uint8),
                   transform=(3092415, 3000, 0, 59415, 0, -3000), crs="EPSG:5070", nodata=9)
ON_MAP = dict(initial=LAND, developed=1)
MAP_OBSERVED = dict(CALIBRATE, observed=LAND.select(1), fixed=dict(steps=3), **ON_MAP)


@pytest.fixture(scope="module")
def calibration():
    return orvanta.calibrate(**CALIBRATE)


@pytest.fixture(scope="module")
def analysis():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", orvanta.SobolWarning)
        return orvanta.sensitivity(**SENSITIVITY)


@pytest.fixture(scope="module")
def morris_analysis():
    return orvanta.sensitivity(**dict(SENSITIVITY, method="morris"))


@pytest.fixture(scope="module")
def checks(calibration):
    return orvanta.check_calibration(**CHECK), calibration.predictive(draws=5)


def calibrate(**arguments):
    return lambda: orvanta.calibrate(**{**CALIBRATE, **arguments})


def sensitivity(**arguments):
    return lambda: orvanta.sensitivity(**{**SENSITIVITY, **arguments})


def check_calibration(**arguments):
    return lambda: orvanta.check_calibration(**{**CHECK, **arguments})


# (the function, its call, the argument it names, what the message says after the name)
WRONG = [
    # run: the design's values, and Python's types
    ("run", lambda: orvanta.run(threshold="abc"), "threshold", "'abc' is not a valid integer value"),
    ("run", lambda: orvanta.run(threshold=1.5), "threshold", "1.5 is not an integer"),
    ("run", lambda: orvanta.run(threshold=[15, 20]), "threshold", "is a list: a run takes one value"),
    ("run", lambda: orvanta.run(noise=None), "noise", "None is not an integer"),
    ("run", lambda: orvanta.run(noise=2**31), "noise", "'2147483648' is not a valid integer value"),
    ("run", lambda: orvanta.run(die_with_age=0), "die_with_age", "Floating point division by zero"),
    ("run", lambda: orvanta.run(die_with_age=-1), "steps", "needed"),
    ("run", lambda: orvanta.run(aging=pd.NA), "aging", "<NA> is not True, False, 'on' or 'off'"),
    ("run", lambda: orvanta.run(aging="both"), "aging", "'both' is not True, False, 'on' or 'off'"),
    ("run", lambda: orvanta.run(random_cells=1), "random_cells", "1 is not True, False"),
    ("run", lambda: orvanta.run(size=0), "size", "0 is not from 1 to 4096"),
    ("run", lambda: orvanta.run(size=True), "size", "True is not a whole number"),
    ("run", lambda: orvanta.run(steps=0), "steps", "0 is not from 1 to 1000000000"),
    ("run", lambda: orvanta.run(steps=2.5), "steps", "2.5 is not a whole number"),
    # A float of a whole value is told as a float, not as no whole number.
    ("run", lambda: orvanta.run(steps=2.0), "steps", r"2.0 is a float: give a whole number as an int \(2\)$"),
    ("run", lambda: orvanta.run(seed=True), "seed", "True is not a whole number"),
    ("run", lambda: orvanta.run(seed=2**64), "seed", "'18446744073709551616' is not a valid integer value"),
    ("run", lambda: orvanta.run(run=BIG),
     "run", "9223372036854775808 is not a whole number from 0 to 9223372036854775807"),
    ("run", lambda: orvanta.run(run=np.int64(-1)), "run", "-1 is not a whole number"),
    ("run", lambda: orvanta.run(run=True), "run", "True is not a whole number"),
    ("run", lambda: orvanta.run(run="0"), "run", "'0' is not a whole number"),
    # Model and its picture
    ("Model", lambda: orvanta.Model(threshold="x"), "threshold", "'x' is not a valid integer value"),
    ("Model", lambda: orvanta.Model(aging=pd.NA), "aging", "<NA> is not True"),
    ("Model", lambda: orvanta.Model(seed=True), "seed", "True is not a whole number"),
    ("Model", lambda: orvanta.Model(run=BIG), "run", "9223372036854775808 is not a whole number"),
    ("picture", lambda: MODEL.picture(scale=65), "scale", "65 is not a whole number from 1 to 64"),
    ("picture", lambda: MODEL.picture(scale=True), "scale", "True is not a whole number"),
    # a run's field: its maps, classes and edges, on run, Model and sweep alike
    ("run", lambda: orvanta.run(initial=5), "initial", "5 is not a map: an orvanta.Map, a raster's path"),
    ("run", lambda: orvanta.run(initial="/no/such/land.tif"), "initial", "/no/such/land.tif: no such file"),
    ("run", lambda: orvanta.run(initial=np.zeros((2, 2, 2))), "initial", "values: an array of 3 dimensions"),
    ("run", lambda: orvanta.run(initial=[[]]), "initial", "values: an empty map"),
    ("run", lambda: orvanta.run(developed=1), "developed", "needs a map of the field \\(initial=\\)"),
    ("run", lambda: orvanta.run(exclude=LAND), "exclude", "needs a map of the field"),
    ("run", lambda: orvanta.run(edges="bounded"), "edges", "'bounded' needs a map of the field"),
    ("run", lambda: orvanta.run(edges="round"), "edges", "'round' is not 'torus' or 'bounded'"),
    ("run", lambda: orvanta.run(initial=LAND, edges="round"), "edges", "'round' is not 'torus' or 'bounded'"),
    ("run", lambda: orvanta.run(initial=LAND, developed="21:x"), "developed", "'x' is not a whole number"),
    ("run", lambda: orvanta.run(initial=LAND, developed="24:21"), "developed", "the range '24:21' runs backwards"),
    ("run", lambda: orvanta.run(initial=LAND, developed=[1.5]), "developed", "\\[1.5\\] is not a class"),
    ("run", lambda: orvanta.run(initial=LAND, developed=[]), "developed", "no classes"),
    ("run", lambda: orvanta.run(initial=LAND, developed=True), "developed", "True is not a class"),
    ("run", lambda: orvanta.run(initial=LAND, exclude=np.zeros((3, 3))),
     "exclude", "exclude \\(an array\\) do not lie on one grid: size 4 × 3 against 3 × 3 cells"),
    ("run", lambda: orvanta.run(initial=LAND, exclude=orvanta.Map(np.zeros((3, 4)), crs="EPSG:5070",
                                                                  transform=(0, 3000, 0, 0, 0, -3000))),
     "exclude", "geotransform: x of the top-left corner 3092415 against 0"),
    ("run", lambda: orvanta.run(initial=LAND, exclude=orvanta.Map(np.zeros((3, 4)), transform=LAND.transform,
                                                                  crs="EPSG:4326")),
     "exclude", "coordinate system 'NAD83 / Conus Albers' against 'WGS 84'"),
    ("Model", lambda: orvanta.Model(initial=LAND, exclude="/no/such/water.tif"),
     "exclude", "/no/such/water.tif: no such file"),
    ("Model", lambda: orvanta.Model(initial=LAND, edges=5), "edges", "5 is not 'torus' or 'bounded'"),
    ("Model", lambda: orvanta.Model(developed="21:24"), "developed", "needs a map of the field"),
    # size beside a map, which makes the field: refused, not ignored (the default's own value too)
    ("run", lambda: orvanta.run(size=50, **ON_MAP), "size", "50 given with a map of the field \\(initial=\\)"),
    ("run", lambda: orvanta.run(size=101, initial="/no/such/land.tif"), "size", "101 given with a map"),
    ("Model", lambda: orvanta.Model(size="7", **ON_MAP), "size", "'7' given with a map of the field"),
    ("sweep", lambda: orvanta.sweep(size=11, **ON_MAP), "size", "11 given with a map of the field"),
    ("calibrate", lambda: orvanta.calibrate(**dict(MAP_OBSERVED, fixed=dict(steps=3, size=11))), "fixed",
     "size: 11 given with a map of the field"),
    # sweep
    ("sweep", lambda: orvanta.sweep(threshold=[]), "threshold", "no values"),
    ("sweep", lambda: orvanta.sweep(noise=[27, 1.5]), "noise", "1.5 is not an integer"),
    ("sweep", lambda: orvanta.sweep(aging="sometimes"), "aging", "'sometimes' is not on, off or both"),
    ("sweep", lambda: orvanta.sweep(aging=pd.NA), "aging", "<NA> is not True, False, 'on', 'off' or 'both'"),
    ("sweep", lambda: orvanta.sweep(random_cells=[True, None]), "random_cells", "None is not True, False"),
    ("sweep", lambda: orvanta.sweep(repetitions=0), "repetitions", "0 is not from 1 to 2147483647"),
    ("sweep", lambda: orvanta.sweep(repetitions=2.5), "repetitions", "2.5 is not a whole number"),
    ("sweep", lambda: orvanta.sweep(repetitions="two"), "repetitions", "'two' is not a valid integer value"),
    # Past 32 bits: the range it may take, as for -1.
    ("sweep", lambda: orvanta.sweep(steps=10**10), "steps",
     r"'10000000000' is not a valid integer value \(a whole number from 1 to 1000000000\)"),
    ("sweep", lambda: orvanta.sweep(steps="0x3B9ACA01"), "steps", "1000000001 is not from 1 to 1000000000"),
    ("sweep", lambda: orvanta.sweep(progress="yes"), "progress", "'yes' is not True, False or None"),
    ("sweep", lambda: orvanta.sweep(seed=True), "seed", "True is not a whole number"),
    ("sweep", lambda: orvanta.sweep(size=4097), "size", "4097 is not from 1 to 4096"),
    ("sweep", lambda: orvanta.sweep(executor=5), "executor", "5 is not a concurrent.futures.Executor"),
    ("sweep", lambda: orvanta.sweep(chunks_per_worker=0), "chunks_per_worker", "0 is not a whole number of at least 1"),
    ("sweep", lambda: orvanta.sweep(chunks_per_worker=True), "chunks_per_worker", "True is not a whole number"),
    ("sweep", lambda: orvanta.sweep(initial=LAND, developed="x"), "developed", "'x' is not a whole number"),
    ("sweep", lambda: orvanta.sweep(exclude=LAND), "exclude", "needs a map of the field"),
    # probability_maps: a sweep's arguments, and a map it needs
    ("probability_maps", lambda: orvanta.probability_maps(), "initial", "a probability map needs the initial map"),
    ("probability_maps", lambda: orvanta.probability_maps(threshold="x", **ON_MAP),
     "threshold", "'x' is not a valid integer value"),
    ("probability_maps", lambda: orvanta.probability_maps(repetitions=0, **ON_MAP), "repetitions", "0 is not from 1"),
    ("probability_maps", lambda: orvanta.probability_maps(executor=5, **ON_MAP), "executor", "5 is not a"),
    ("probability_maps", lambda: orvanta.probability_maps(progress=1, **ON_MAP), "progress", "1 is not True, False"),
    ("probability_maps", lambda: orvanta.probability_maps(chunks_per_worker=0, **ON_MAP), "chunks_per_worker", "0 is"),
    ("probability_maps", lambda: orvanta.probability_maps(initial=LAND, exclude=np.zeros((2, 2))),
     "exclude", "do not lie on one grid"),
    ("probability_maps", lambda: orvanta.probability_maps(initial=LAND, edges="flat"), "edges", "'flat' is not"),
    # Map: made from an array, read, written, and to and from xarray
    ("Map", lambda: orvanta.Map("abc"), "values", "<U3 values, not numbers"),
    ("Map", lambda: orvanta.Map(np.zeros(3)), "values", "an array of 1 dimensions, not rows x columns"),
    ("Map", lambda: orvanta.Map(np.zeros((0, 3))), "values", "an empty map \\(0 x 3\\)"),
    ("Map", lambda: orvanta.Map([[1, "a"]]), "values", "<U21 values, not numbers"),
    ("Map", lambda: orvanta.Map(np.zeros((2, 2)), transform=(1, 2, 3)), "transform", "is not six finite numbers"),
    ("Map", lambda: orvanta.Map(np.zeros((2, 2)), transform=(0, 1, 0, 0, 0, float("nan"))),
     "transform", "is not six finite numbers"),
    ("Map", lambda: orvanta.Map(np.zeros((2, 2)), transform=(0, 1, 0, 0, True, 1)), "transform", "not six finite"),
    ("Map", lambda: orvanta.Map(np.zeros((2, 2)), transform=(0, 1, 2, 0, 2, 4)),
     "transform", "gives the cells no area"),
    ("Map", lambda: orvanta.Map(np.zeros((2, 2)), crs="EPSG:99999999"),
     "crs", "coordinate system 'EPSG:99999999' is not one GDAL reads"),
    ("Map", lambda: orvanta.Map(np.zeros((2, 2)), crs="/etc/passwd"), "crs", "is not one GDAL reads"),
    ("Map", lambda: orvanta.Map(np.zeros((2, 2)), crs=5070), "crs", "5070 is not a coordinate system"),
    ("Map", lambda: orvanta.Map(np.zeros((2, 2), dtype=np.uint8), nodata=-1),
     "nodata", "-1 does not fit the map's uint8 values"),
    ("Map", lambda: orvanta.Map(np.zeros((2, 2), dtype=np.int16), nodata=0.5), "nodata", "0.5 does not fit"),
    ("Map", lambda: orvanta.Map(np.zeros((2, 2), dtype=np.float32), nodata=1e40), "nodata", "does not fit"),
    ("Map", lambda: orvanta.Map(np.zeros((2, 2)), nodata="0"), "nodata", "'0' is not a number"),
    ("Map", lambda: orvanta.Map(np.zeros((2, 2)), nodata=True), "nodata", "True is not a number"),
    ("read", lambda: orvanta.Map.read(5), "path", "5 is not a path"),
    ("read", lambda: orvanta.Map.read("land.tif", band=0), "band", "0 is not a band's number"),
    ("read", lambda: orvanta.Map.read("land.tif", band=True), "band", "True is not a band's number"),
    ("read", lambda: orvanta.Map.read("land.tif", nodata="0"), "nodata", "'0' is not a number"),
    ("write", lambda: LAND.write(None), "path", "None is not a path"),
    ("with_values", lambda: LAND.with_values(np.zeros((4, 3))), "values", "4 x 3, not the map's 3 x 4"),
    ("with_values", lambda: LAND.with_values(np.zeros((3, 4), dtype=np.uint8), nodata=-1),
     "nodata", "-1 does not fit"),
    ("select", lambda: LAND.select("11,x"), "classes", "'x' is not a whole number"),
    ("select", lambda: LAND.select([]), "classes", "no classes"),
    ("select", lambda: LAND.select(1.5), "classes", "1.5 is not a class"),
    ("grid_difference", lambda: LAND.grid_difference(np.zeros((3, 4))), "other", "a ndarray is not a Map"),
    ("to_xarray", lambda: LAND.to_xarray(name=5), "name", "5 is not a str"),
    ("from_xarray", lambda: orvanta.Map.from_xarray(np.zeros((2, 2))),
     "array", "a ndarray is not an xarray.DataArray"),
    ("from_xarray", lambda: orvanta.Map.from_xarray(xarray.DataArray(np.zeros((2, 2, 2)), dims=("band", "y", "x"))),
     "array", "2 bands: choose one"),
    ("from_xarray", lambda: orvanta.Map.from_xarray(xarray.DataArray(np.zeros((2, 3)), dims=("y", "x"),
                                                                     coords=dict(x=[0, 1, 5], y=[1, 0]))),
     "array", "its x coordinates are not evenly spaced"),
    ("from_xarray", lambda: orvanta.Map.from_xarray(xarray.DataArray(np.zeros((2, 2), np.int16), dims=("y", "x"),
                                                                     attrs=dict(_FillValue=-1.5))),
     "array", "nodata: -1.5 does not fit"),
    # summary and plot_summary
    ("summary", lambda: orvanta.summary("runs.csv"), "runs", "a str is not a DataFrame of a sweep"),
    ("summary", lambda: orvanta.summary(FRAME.drop(columns="step")), "runs", "the frame has no column step"),
    ("summary", lambda: orvanta.summary(FRAME.astype({"developed": float})), "runs", "developed holds float64"),
    ("plot_summary", lambda: orvanta.plot_summary(FRAME.to_dict()), "df", "a dict is not a DataFrame"),
    ("plot_summary", lambda: orvanta.plot_summary(FRAME, ax=5), "ax", "5 is not a matplotlib Axes"),
    # calibrate: its fixed settings by run()'s rule, repetitions by sweep()'s
    ("calibrate", calibrate(fixed=dict(repetitions=2.5)), "fixed", "repetitions: 2.5 is not a whole number"),
    ("calibrate", calibrate(fixed=dict(repetitions="two")), "fixed", "repetitions: 'two' is not a valid integer value"),
    ("calibrate", calibrate(fixed=dict(repetitions=0)), "fixed", "repetitions: 0 is not from 1"),
    ("calibrate", calibrate(fixed=dict(repetitions=2**21)),
     "fixed", "repetitions: 2097152 is not a whole number from 1 to 1048576"),
    ("calibrate", calibrate(fixed=dict(aging=pd.NA)), "fixed", "aging: <NA> is not True, False, 'on' or 'off'"),
    ("calibrate", calibrate(fixed=dict(size=0)), "fixed", "size: 0 is not from 1 to 4096"),
    ("calibrate", calibrate(fixed=dict(steps=0)), "fixed", "steps: 0 is not from 1"),
    ("calibrate", calibrate(fixed=dict(noise=[1, 2])), "fixed", "noise: \\[1, 2\\] is a list"),
    ("calibrate", calibrate(fixed=dict(speed=1)), "fixed", "unknown settings: speed"),
    ("calibrate", calibrate(fixed="size=11"), "fixed", "'size=11' is not a dict"),
    ("calibrate", calibrate(fixed=dict(threshold=3)), "fixed", "threshold: both calibrated and fixed"),
    # ... its priors: every value one the design can run
    ("calibrate", calibrate(priors=dict(die_with_age=(0, 10))),
     "priors", "die_with_age: \\(0, 10\\) holds 0 \\(Floating point division by zero\\): the low bound must be at "
     "least 1, or the high bound at most -1"),
    ("calibrate", calibrate(priors=dict(die_with_age=(-10, 10)), fixed=dict(steps=10)),
     "priors", "die_with_age: \\(-10, 10\\) holds 0 .*: the low bound must be at least 1"),
    ("calibrate", calibrate(priors=dict(threshold=(0, 2**31))),
     "priors", "threshold: '2147483648' is not a valid integer"),
    ("calibrate", calibrate(priors=dict(threshold=(0.5, 10))),
     "priors", "threshold: \\(0.5, 10\\) is not \\(low, high\\)"),
    ("calibrate", calibrate(priors=dict(threshold=(True, 10))),
     "priors", "threshold: \\(True, 10\\) is not \\(low, high\\)"),
    ("calibrate", calibrate(priors=dict(threshold="0:10")), "priors", "threshold: '0:10' is not \\(low, high\\)"),
    ("calibrate", calibrate(priors=dict(threshold=(10, 0))), "priors", "threshold: \\(10, 0\\) is not low <= high"),
    ("calibrate", calibrate(priors=dict(age=(1, 2))), "priors", "unknown parameters: age"),
    ("calibrate", calibrate(priors={}), "priors", "name at least one of threshold, noise, die_with_age"),
    ("calibrate", calibrate(priors=[("threshold", (0, 10))]), "priors", "is not a dict"),
    ("calibrate", calibrate(priors=dict(threshold=(5, 5))), "priors", "nothing to calibrate"),
    # ... and its other arguments
    ("calibrate", calibrate(observed=np.zeros((2, 2, 2))), "observed", "an array of 3 dimensions"),
    ("calibrate", calibrate(observed=["a", "b"]), "observed", "not numbers"),
    ("calibrate", calibrate(observed=[]), "observed", "no steps"),
    ("calibrate", calibrate(observed=np.full(10, 1e9)), "observed", "a curve counts 0 to 121 developed cells"),
    ("calibrate", calibrate(observed=np.zeros((5, 5)), fixed=dict(size=11, steps=3)),
     "observed", "the map is \\(5, 5\\)"),
    ("calibrate", calibrate(distance="lee_sallee"), "distance", "'lee_sallee' is not one for a curve"),
    ("calibrate", calibrate(distance=5), "distance", "5 is not one for a curve"),
    ("calibrate", calibrate(seed=True), "seed", "True is not a whole number"),
    ("calibrate", calibrate(seed=2**64), "seed", "'18446744073709551616' is not a valid integer value"),
    ("calibrate", calibrate(progress="on"), "progress", "'on' is not True, False or None"),
    ("calibrate", calibrate(budget=True), "budget", "True is not a whole number of at least 0"),
    ("calibrate", calibrate(budget=1.5), "budget", "1.5 is not a whole number"),
    # ... a budget that cannot pay for the first generation, as check_calibration refuses it
    ("calibrate", calibrate(budget=0), "budget", "0 runs do not make a first generation of 10 evaluations of 1 runs"),
    ("calibrate", calibrate(budget=9), "budget", "9 runs do not make a first generation"),
    ("calibrate", calibrate(fixed=dict(size=11, repetitions=2), budget=19),
     "budget", "19 runs do not make a first generation of 10 evaluations of 2 runs"),
    ("calibrate", calibrate(population=1), "population", "1 is not a whole number of at least 2"),
    ("calibrate", calibrate(quantile="0.5"), "quantile", "'0.5' is not a number in \\(0, 1\\)"),
    ("calibrate", calibrate(quantile=1), "quantile", "1 is not a number in \\(0, 1\\)"),
    ("calibrate", calibrate(min_acceptance=0), "min_acceptance", "0 is not a number in \\(0, 1\\]"),
    ("calibrate", calibrate(min_shrink=float("nan")), "min_shrink", "nan is not a number in \\[0, 1\\)"),
    ("calibrate", calibrate(tolerance=float("inf")), "tolerance", "inf is not a number in \\[0, inf\\)"),
    ("calibrate", calibrate(generations=1.5), "generations", "1.5 is not a whole number of at least 1"),
    ("calibrate", calibrate(generations=0), "generations", "0 is not a whole number of at least 1"),
    ("calibrate", calibrate(generations=True), "generations", "True is not a whole number"),
    ("calibrate", calibrate(executor="threads"), "executor", "'threads' is not a concurrent.futures.Executor"),
    ("calibrate", calibrate(chunks_per_worker=0), "chunks_per_worker", "0 is not a whole number"),
    ("calibrate", calibrate(folder=5), "folder", "5 is not a path"),
    # ... on a map's field: the observed map on the initial map's grid
    ("calibrate", calibrate(developed=1), "developed", "needs a map of the field"),
    ("calibrate", calibrate(**ON_MAP, edges="flat"), "edges", "'flat' is not 'torus' or 'bounded'"),
    ("calibrate", lambda: orvanta.calibrate(**dict(MAP_OBSERVED, observed=np.zeros((4, 3)))),
     "observed", "observed \\(an array\\) and initial \\(an array\\) do not lie on one grid: size 3 × 4"),
    ("calibrate", lambda: orvanta.calibrate(**dict(MAP_OBSERVED, observed="/no/such/later.tif")),
     "observed", "/no/such/later.tif: no such file"),
    ("calibrate", lambda: orvanta.calibrate(**dict(MAP_OBSERVED, observed=LAND.with_values(np.full((3, 4), 9),
                                                                                            nodata=9))),
     "observed", "no cell of the study area holds data"),
    ("calibrate", lambda: orvanta.calibrate(**dict(MAP_OBSERVED, fixed={})), "fixed", "steps: needed for a map"),
    ("calibrate", lambda: orvanta.calibrate(**dict(MAP_OBSERVED, distance="rmse")), "distance", "'rmse' is not one"),
    ("calibrate", lambda: orvanta.calibrate(**dict(CALIBRATE, observed=np.full(10, 9), fixed={}, **ON_MAP)),
     "observed", "a curve counts 0 to 8 developed cells"),
    # sensitivity: the same rules for its bounds, fixed settings and seed
    ("sensitivity", sensitivity(bounds=dict(die_with_age=(-5, 5))),
     "bounds", "die_with_age: \\(-5, 5\\) holds 0 .*: the low bound must be at least 1"),
    ("sensitivity", sensitivity(bounds=dict(die_with_age=(0, 5)), fixed=dict(SMALL, steps=None)),
     "bounds", "die_with_age: \\(0, 5\\) holds 0 \\(Floating point division by zero\\): the low bound must be"),
    ("sensitivity", sensitivity(bounds=dict(die_with_age=(0, 0))), "bounds", "die_with_age: \\(0, 0\\) holds 0"),
    ("sensitivity", sensitivity(bounds=dict(die_with_age=(1, 2**31 - 1)), fixed=dict(SMALL, steps=None)), "bounds",
     "steps: needed"),
    ("sensitivity", sensitivity(bounds=dict(threshold=(5, 5))), "bounds", "threshold: \\(5, 5\\) is not low < high"),
    ("sensitivity", sensitivity(bounds=dict(threshold=(0.7, 10.9))), "bounds", "two 32-bit integers"),
    ("sensitivity", sensitivity(bounds=dict(threshold=("0", "10"))), "bounds", "two 32-bit integers"),
    ("sensitivity", sensitivity(bounds=dict(age=(1, 2))), "bounds", "unknown parameters: age"),
    ("sensitivity", sensitivity(repetitions=2.5), "repetitions", "2.5 is not a whole number"),
    ("sensitivity", sensitivity(repetitions="two"), "repetitions", "'two' is not a valid integer value"),
    ("sensitivity", sensitivity(progress=0), "progress", "0 is not True, False or None"),
    ("sensitivity", sensitivity(repetitions=0), "repetitions", "0 is not from 1 to 2147483647"),
    ("sensitivity", sensitivity(seed=True), "seed", "True is not a whole number"),
    ("sensitivity", sensitivity(fixed=dict(repetitions=2)), "fixed", "unknown settings: repetitions"),
    ("sensitivity", sensitivity(fixed=dict(threshold=5)), "fixed", "threshold: both varied and fixed"),
    ("sensitivity", sensitivity(fixed=dict(aging=pd.NA)), "fixed", "aging: <NA> is not True"),
    ("sensitivity", sensitivity(fixed=dict(size=15, steps=0)), "fixed", "steps: 0 is not from 1"),
    ("sensitivity", sensitivity(output="last"), "output", "'last' is not a callable or one of final"),
    ("sensitivity", sensitivity(output=5), "output", "5 is not a callable"),
    ("sensitivity", sensitivity(method="sobel"), "method", "'sobel' is not 'sobol' or 'morris'"),
    ("sensitivity", sensitivity(n=2.5), "n", "2.5 is not a whole number of at least 2"),
    ("sensitivity", sensitivity(n=np.float64(16)), "n",
     r"is a float: give a whole number of at least 2 as an int \(16\)$"),
    ("sensitivity", sensitivity(n=1), "n", "1 is not a whole number"),
    ("sensitivity", sensitivity(n=100), "n", "100 is not a multiple of 8 of at least 16 \\(Sobol's N: 8 scrambles"),
    ("sensitivity", sensitivity(n=8), "n", "8 is not a multiple of 8 of at least 16"),
    ("sensitivity", sensitivity(levels=1), "levels", "1 is not a whole number of at least 2"),
    ("sensitivity", sensitivity(bootstrap=0), "bootstrap", "0 is not a whole number of at least 1"),
    # ... Morris's interval of mu*: enough resamples beyond each of its ends
    ("sensitivity", sensitivity(method="morris", bootstrap=1),
     "bootstrap", "1 is not a whole number of at least 400: a 0.95 interval needs 10 resamples beyond each end"),
    ("sensitivity", sensitivity(method="morris", bootstrap=399),
     "bootstrap", "399 is not a whole number of at least 400"),
    ("sensitivity", sensitivity(method="morris", level=0.99),
     "bootstrap", "1000 is not a whole number of at least 2000"),
    ("sensitivity", sensitivity(method="morris", level=0.5, bootstrap=99),
     "bootstrap", "99 is not a whole number of at least 100"),
    ("sensitivity", sensitivity(level=1.5), "level", "1.5 is not a number in \\(0, 1\\)"),
    ("sensitivity", sensitivity(level=True), "level", "True is not a number"),
    ("sensitivity", sensitivity(executor=5), "executor", "5 is not a concurrent.futures.Executor"),
    ("sensitivity", sensitivity(chunks_per_worker=0), "chunks_per_worker", "0 is not a whole number"),
    # check_calibration: calibrate's arguments by calibrate's rules, and its own
    ("check_calibration", check_calibration(priors=dict(age=(1, 2))), "priors", "unknown parameters: age"),
    ("check_calibration", check_calibration(progress="quiet"), "progress", "'quiet' is not True, False or None"),
    ("check_calibration", check_calibration(fixed=dict(repetitions=0)), "fixed", "repetitions: 0 is not from 1"),
    ("check_calibration", check_calibration(seed=True), "seed", "True is not a whole number"),
    ("check_calibration", check_calibration(observed=np.zeros((11, 11)), fixed=dict(size=11, steps=3)),
     "observed", "a map: the check simulates developed-count curves"),
    ("check_calibration", check_calibration(truths=1), "truths", "1 is not a whole number from 2 to 1000000"),
    ("check_calibration", check_calibration(truths=2.5), "truths", "2.5 is not a whole number"),
    ("check_calibration", check_calibration(truths="3"), "truths", "'3' is not a whole number"),
    ("check_calibration", check_calibration(within=dict(noise=(0, 9))),
     "within", "unknown calibrated parameters: noise; it takes threshold"),
    ("check_calibration", check_calibration(within=dict(threshold=(5, 21))),
     "within", "threshold: \\(5, 21\\) is not inside its prior \\(0, 20\\)"),
    ("check_calibration", check_calibration(within=dict(threshold=(6, 5))), "within", "is not inside its prior"),
    ("check_calibration", check_calibration(within=dict(threshold="0:5")), "within", "'0:5' is not \\(low, high\\)"),
    ("check_calibration", check_calibration(within=[("threshold", (0, 5))]), "within", "is not a dict"),
    ("check_calibration", check_calibration(budget=9), "budget",
     "9 runs do not make a first generation of 10 evaluations of 1 runs"),
    ("check_calibration", check_calibration(fixed=dict(size=11, repetitions=2), budget=19),
     "budget", "19 runs do not make a first generation of 10 evaluations of 2 runs"),
    ("check_calibration", check_calibration(population=1), "population", "1 is not a whole number of at least 2"),
    ("check_calibration", check_calibration(level=1), "level", "1 is not a number in \\(0, 1\\)"),
    ("check_calibration", check_calibration(generations=-1), "generations", "-1 is not a whole number"),
    ("check_calibration", check_calibration(executor="threads"), "executor", "'threads' is not a concurrent"),
    ("check_calibration", check_calibration(chunks_per_worker=0), "chunks_per_worker", "0 is not a whole number"),
    ("check_calibration", check_calibration(folder=5), "folder", "5 is not a path"),
]

# One rule with orvanta-batch, in its words, on every entry: maps on which no
# cell could ever develop, and runs without random cells on a map where no
# cell starts developed (the maps, random cells on or off, the argument named,
# what the message says after it).
ALL_OUTSIDE = LAND.with_values(np.full((3, 4), 9, dtype=np.uint8), nodata=9)
NEVER_DEVELOP = [
    (dict(initial=LAND, developed=5), False, "initial",
     "initial \\(an array\\) has no developed cell \\(classes 5; its values: 0, 1, 2\\): a run without random cells "
     "would never develop \\(random_cells=True starts every run from random seeds\\)$"),
    (dict(initial=LAND.with_values(np.where(LAND.values == 9, 9, 0), nodata=9), developed=None), False, "initial",
     "initial \\(an array\\) has no developed cell \\(every value but 0; its values: 0\\): a run without"),
    (dict(initial=LAND, developed=1, exclude=LAND.select(1)), False, "initial",
     "every developed cell of initial \\(an array\\) is excluded by exclude \\(an array\\): a run without random"),
    (dict(initial=ALL_OUTSIDE, developed=None), True, "initial",
     "initial \\(an array\\): every cell holds no data \\(nodata 9\\), so no cell is in the study area$"),
    (dict(initial=LAND, developed=1, exclude=np.ones((3, 4))), True, "exclude",
     "exclude \\(an array\\) excludes every cell of the study area of initial \\(an array\\): no cell may develop$"),
]
ENTRIES = {
    "run": lambda maps, random: orvanta.run(steps=3, random_cells=random, **maps),
    "Model": lambda maps, random: orvanta.Model(random_cells=random, **maps),
    "sweep": lambda maps, random: orvanta.sweep(steps=3, random_cells=[True, random], **maps),
    "probability_maps": lambda maps, random: orvanta.probability_maps(steps=3, random_cells=random, **maps),
    "calibrate": lambda maps, random: orvanta.calibrate(**{**MAP_OBSERVED, **maps,
                                                            "fixed": dict(steps=3, random_cells=random)}),
}
WRONG += [(name, lambda entry=entry, maps=maps, random=random: entry(maps, random), argument, message)
          for maps, random, argument, message in NEVER_DEVELOP for name, entry in ENTRIES.items()]

# Questions to what calibrate and sensitivity returned: (the method or function, its call on a result, the
# argument, the message).
WRONG_QUESTIONS = [
    ("credible_interval", lambda r: r.credible_interval(2), "level", "2 is not a number in \\(0, 1\\)"),
    ("credible_interval", lambda r: r.credible_interval("0.9"), "level", "'0.9' is not a number"),
    ("region", lambda r: r.region(0), "level", "0 is not a number in \\(0, 1\\)"),
    ("region", lambda r: r.region(names=["bogus"]), "names", "bogus: the region is over calibrated parameters"),
    ("region", lambda r: r.region(names="threshold"), "names", "'threshold' is not a list"),
    ("region", lambda r: r.region()(["a"]), "points", "is not numbers"),
    ("in_region", lambda r: r.in_region({"nosie": 3}), "point", "nosie: name calibrated parameters"),
    ("in_region", lambda r: r.in_region({}), "point", "no parameter"),
    ("in_region", lambda r: r.in_region([5, 6]), "point", "a point has 1 values"),
    ("in_region", lambda r: r.in_region({"threshold": 3}, level=2), "level", "2 is not a number"),
    ("plot_posterior", lambda r: orvanta.plot_posterior(5), "result", "a int is not a Calibration"),
    ("plot_posterior", lambda r: orvanta.plot_posterior(r, pair=("threshold", "threshold")),
     "pair", "two different calibrated"),
    ("plot_posterior", lambda r: orvanta.plot_posterior(r, pair="threshold"), "pair", "two different calibrated"),
    ("plot_posterior", lambda r: orvanta.plot_posterior(r, truth={"bogus": 3}), "truth", "bogus not calibrated"),
    ("plot_posterior", lambda r: orvanta.plot_posterior(r, truth={"threshold": "10"}),
     "truth", "threshold: '10' is not a number"),
    ("plot_posterior", lambda r: orvanta.plot_posterior(r, level=0), "level", "0 is not a number"),
    ("predictive", lambda r: r.predictive(draws=1), "draws", "1 is not a whole number of at least 2"),
    ("predictive", lambda r: r.predictive(progress="yes"), "progress", "'yes' is not True, False or None"),
    ("predictive", lambda r: r.predictive(draws=True), "draws", "True is not a whole number"),
    ("predictive", lambda r: r.predictive(level=1.5), "level", "1.5 is not a number in \\(0, 1\\)"),
    ("predictive", lambda r: r.predictive(repetitions=0), "repetitions", "0 is not a whole number from 1 to 1048576"),
    ("predictive", lambda r: r.predictive(repetitions="2"), "repetitions", "'2' is not a whole number"),
    ("predictive", lambda r: r.predictive(seed=-1), "seed", "'-1' is not"),
    ("predictive", lambda r: r.predictive(executor=5), "executor", "5 is not a concurrent.futures.Executor"),
    ("predictive", lambda r: r.predictive(chunks_per_worker=0), "chunks_per_worker", "0 is not a whole number"),
]
WRONG_PLOTS = [
    ("plot", lambda s: s.plot(ax=5), "ax", "5 is not a matplotlib Axes"),
    ("plot_sensitivity", lambda s: orvanta.plot_sensitivity(s.indices), "result", "a DataFrame is not a Sensitivity"),
    ("plot_sensitivity", lambda s: orvanta.plot_sensitivity(s, ax="left"), "ax", "'left' is not a matplotlib Axes"),
    ("convergence", lambda s: s.convergence(smallest=8), "smallest", "8 is not a whole number from 16 to 32"),
    ("convergence", lambda s: s.convergence(smallest=20), "smallest", "20 is not a multiple of 8"),
    ("convergence", lambda s: s.convergence(smallest=16.0), "smallest",
     r"16.0 is a float: give a whole number from 16 to 32 as an int \(16\)$"),
    ("plot_convergence", lambda s: s.plot_convergence(smallest=64), "smallest", "64 is not a whole number from 16"),
]
# Questions an analysis of another method cannot answer, and the checks' pictures.
WRONG_MORRIS = [
    ("convergence", lambda s: s.convergence(), "method", "the analysis is 'morris'; convergence is of Sobol"),
    ("plot_convergence", lambda s: s.plot_convergence(), "method", "the analysis is 'morris'"),
]
WRONG_CHECK_PLOTS = [
    ("plot", lambda c: c[0].plot(figure=5), "figure", "5 is not a matplotlib Figure or None"),
    ("plot", lambda c: c[1].plot(ax=5), "ax", "5 is not a matplotlib Axes or None"),
]


@pytest.fixture
def runs_made(monkeypatch):
    """Every run the package starts, whole or step by step: none may start
    for a wrong argument."""
    made = []

    def counted(real):
        def call(*arguments, **keywords):
            made.append(arguments)
            return real(*arguments, **keywords)
        return call

    for name in ("run_many", "Model", "run_final_counts", "run_final_states", "run_one"):
        monkeypatch.setattr(orvanta._orvanta, name, counted(getattr(orvanta._orvanta, name)))
    return made


def assert_refused(call, argument, message, runs_made):
    with pytest.raises(ValueError) as raised:
        call()
    text = str(raised.value)
    assert text.startswith(f"{argument}: "), text
    if message is not None:
        assert re.search(message, text), text
    assert runs_made == [], f"a run started before {argument} was refused"


def ids(table):
    return [f"{function}-{argument}-{i}" for i, (function, _, argument, _) in enumerate(table)]


@pytest.mark.parametrize("function, call, argument, message", WRONG, ids=ids(WRONG))
def test_a_wrong_argument_is_a_value_error_naming_it_before_any_run(function, call, argument, message, runs_made):
    assert_refused(call, argument, message, runs_made)


@pytest.mark.parametrize("function, call, argument, message", WRONG_QUESTIONS, ids=ids(WRONG_QUESTIONS))
def test_a_calibrations_questions_refuse_a_wrong_argument(calibration, function, call, argument, message,
                                                          runs_made):
    assert_refused(lambda: call(calibration), argument, message, runs_made)


@pytest.mark.parametrize("function, call, argument, message", WRONG_PLOTS, ids=ids(WRONG_PLOTS))
def test_an_analysis_pictures_refuse_a_wrong_argument(analysis, function, call, argument, message, runs_made):
    assert_refused(lambda: call(analysis), argument, message, runs_made)


@pytest.mark.parametrize("function, call, argument, message", WRONG_MORRIS, ids=ids(WRONG_MORRIS))
def test_a_morris_analysis_refuses_what_only_sobol_answers(morris_analysis, function, call, argument, message,
                                                          runs_made):
    assert_refused(lambda: call(morris_analysis), argument, message, runs_made)


@pytest.mark.parametrize("function, call, argument, message", WRONG_CHECK_PLOTS, ids=ids(WRONG_CHECK_PLOTS))
def test_the_checks_pictures_refuse_a_wrong_argument(checks, function, call, argument, message, runs_made):
    assert_refused(lambda: call(checks), argument, message, runs_made)


def test_the_table_holds_every_public_function_and_method():
    public = {name for name in orvanta.__all__ if callable(getattr(orvanta, name))}
    public -= {"SobolWarning", "MapError"}  # raised, never called
    classes = {name for name in public if isinstance(getattr(orvanta, name), type)}
    methods = {method for name in classes for method, value in vars(getattr(orvanta, name)).items()
               if (callable(value) or isinstance(value, classmethod)) and not method.startswith("_")}
    # A method of no arguments has none to refuse.
    alone = {method for name in classes for method, value in vars(getattr(orvanta, name)).items()
             if callable(value) and list(inspect.signature(value).parameters) == ["self"]}
    covered = {case[0] for case in WRONG + WRONG_QUESTIONS + WRONG_PLOTS + WRONG_MORRIS + WRONG_CHECK_PLOTS}
    constructors = {"Model", "Map"}  # the other classes are made by the functions that return them
    assert (public - classes) | constructors | (methods - alone) == covered


@pytest.mark.parametrize("gives", ["1.5", True, np.array([1.5]), None], ids=["text", "bool", "array", "None"])
def test_what_a_callable_gives_is_a_number_or_an_error_naming_it(gives):
    with pytest.raises(ValueError, match=f"^distance: the callable gave {re.escape(repr(gives))}, not a number"):
        orvanta.calibrate(**CALIBRATE, distance=lambda simulated, observed: gives)
    map_settings = dict(CALIBRATE, observed=orvanta.Model(size=11).state, fixed=dict(size=11, steps=3))
    with pytest.raises(ValueError, match="^distance: the callable gave"):
        orvanta.calibrate(**map_settings, distance=lambda simulated, observed: gives)
    with pytest.raises(ValueError, match=f"^output: the callable gave {re.escape(repr(gives))}, not a number"):
        orvanta.sensitivity(**SENSITIVITY, output=lambda curve: gives)


@pytest.mark.parametrize("gives", [np.float32(1.5), np.array(1.5), 2, np.int64(2)], ids=repr)
def test_a_number_a_numpy_one_or_a_0_d_array_is_taken(gives):
    result = orvanta.calibrate(**CALIBRATE, distance=lambda simulated, observed: gives)
    assert result.failures.empty and (result.evaluations["distance"] == float(gives)).all()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", orvanta.SobolWarning)
        assert (orvanta.sensitivity(**SENSITIVITY, output=lambda curve: gives).sample["output"] == float(gives)).all()


def test_a_setting_is_read_alike_by_run_sweep_calibrate_and_sensitivity():
    # repetitions as a text, a flag as 'on', a parameter in hexadecimal: as sweep() and run() read them.
    texts = dict(fixed=dict(size="11", random_cells="on", noise="$1B", repetitions="2"))
    numbers = dict(fixed=dict(size=11, random_cells=True, noise=27, repetitions=2))
    by_text = orvanta.calibrate(**{**CALIBRATE, **texts})
    by_number = orvanta.calibrate(**{**CALIBRATE, **numbers})
    pd.testing.assert_frame_equal(by_text.evaluations, by_number.evaluations)
    assert by_text.settings == by_number.settings and by_text.settings["repetitions"] == 2
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", orvanta.SobolWarning)
        analyses = [orvanta.sensitivity(**SENSITIVITY, repetitions=repetitions, seed=seed)
                    for repetitions, seed in (("2", "0x10"), (2, 16))]
    pd.testing.assert_frame_equal(analyses[0].sample, analyses[1].sample)
    frame = orvanta.sweep(repetitions="2", seed="0x10", **SMALL)
    assert frame.run.nunique() == 2 and (frame.seed == 16).all()


@pytest.mark.parametrize("steps", [None, 10])
def test_a_range_is_refused_exactly_when_one_of_its_values_is(steps):
    """The design checks a prior or a bound by its ends and 0: the same
    answer as checking every value of it, around 0 and the most steps."""
    def refused(field, low, high):
        design = orvanta._orvanta.Design()
        if steps:
            design.set("steps", str(steps))
        try:
            design.check_range(field, str(low), str(high))
        except ValueError:
            return True
        return False

    for field in ("threshold", "noise", "die_with_age"):
        for centre in (0, 10**9):
            values = range(centre - 3, centre + 4)
            for low in values:
                for high in values:
                    if low <= high:
                        each = any(refused(field, value, value) for value in range(low, high + 1))
                        assert refused(field, low, high) == each, (field, low, high, steps)
