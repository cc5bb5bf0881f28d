# The types of orvanta's public API, for type checkers and editors. The
# documentation is the modules' docstrings; tests/python/test_stubs.py keeps
# every name, parameter and default here equal to the package's.
from concurrent.futures import Executor
from os import PathLike
from pathlib import Path
from typing import Any, Callable, Iterable, Literal, Mapping, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt
import pandas as pd
from matplotlib.axes import Axes
from matplotlib.figure import Figure

__version__: str

# A parameter as the window's field takes it: a 32-bit int, or a text read by
# the window's integer rule (decimal, or hexadecimal after $, x or 0x).
Field = Union[int, np.integer, str]
Count = Union[int, np.integer, str]
Flag = Union[bool, np.bool_, Literal["on", "off"]]
Flags = Union[Flag, Literal["both"], Iterable[Flag]]
Fields = Union[Field, Iterable[Field]]
# None, a concurrent.futures.Executor, or a dask.distributed.Client.
AnyExecutor = Union[None, Executor, Any]

class MapError(ValueError): ...

class Map:
    def __init__(self, values: npt.ArrayLike, transform: Optional[Union[Sequence[float], Any]] = None,
                 crs: Optional[Union[str, Any]] = None, nodata: Optional[float] = None) -> None: ...
    @classmethod
    def read(cls, path: Union[str, PathLike[str]], band: Optional[int] = None,
             nodata: Optional[float] = None) -> Map: ...
    @classmethod
    def from_xarray(cls, array: Any) -> Map: ...
    @property
    def values(self) -> np.ndarray: ...
    @property
    def transform(self) -> Optional[tuple[float, float, float, float, float, float]]: ...
    @property
    def crs(self) -> Optional[str]: ...
    @property
    def nodata(self) -> Optional[float]: ...
    @property
    def nodata_cells(self) -> npt.NDArray[np.bool_]: ...
    @property
    def path(self) -> Optional[str]: ...
    @property
    def shape(self) -> tuple[int, int]: ...
    @property
    def rows(self) -> int: ...
    @property
    def columns(self) -> int: ...
    @property
    def dtype(self) -> np.dtype[Any]: ...
    def with_values(self, values: npt.ArrayLike, nodata: Optional[float] = None) -> Map: ...
    def select(self, classes: Classes) -> Map: ...
    def masked(self) -> np.ma.MaskedArray[Any, Any]: ...
    def grid_difference(self, other: Map) -> str: ...
    def write(self, path: Union[str, PathLike[str]]) -> Path: ...
    def to_xarray(self, name: Optional[str] = None) -> Any: ...

# A map argument: a Map, a raster's path, a 2-D array (rows x columns) or an xarray.DataArray.
MapLike = Union[Map, str, PathLike[str], np.ndarray, Any]
# Classes of a map: one, a list, or a text of classes and ranges ("21:24,30").
Classes = Union[int, str, Sequence[int]]
Edges = Literal["torus", "bounded"]

NEVER: int

RUNS_COLUMNS: list[str]
SUMMARY_COLUMNS: list[str]
POINT_COLUMNS: list[str]

def run(threshold: Field = 20, noise: Field = 27, die_with_age: Field = 50, aging: Flag = True,
        random_cells: Flag = False, size: Count = 101, steps: Optional[Count] = None, seed: Count = 1,
        run: int = 0, initial: Optional[MapLike] = None, developed: Optional[Classes] = None,
        exclude: Optional[MapLike] = None, edges: Optional[Edges] = None) -> npt.NDArray[np.int32]: ...

class Model:
    def __init__(self, threshold: Field = 20, noise: Field = 27, die_with_age: Field = 50, aging: Flag = True,
                 random_cells: Flag = False, size: Count = 101, seed: Count = 1, run: int = 0,
                 initial: Optional[MapLike] = None, developed: Optional[Classes] = None,
                 exclude: Optional[MapLike] = None, edges: Optional[Edges] = None) -> None: ...
    def tick(self) -> int: ...
    @property
    def step(self) -> int: ...
    @property
    def developed(self) -> int: ...
    @property
    def state(self) -> npt.NDArray[np.int32]: ...
    @property
    def gray(self) -> npt.NDArray[np.int32]: ...
    @property
    def age(self) -> npt.NDArray[np.int32]: ...
    @property
    def potential(self) -> npt.NDArray[np.longdouble]: ...
    def picture(self, scale: int = 4) -> npt.NDArray[np.uint8]: ...
    def state_map(self) -> Map: ...

def sweep(threshold: Fields = 20, noise: Fields = 27, die_with_age: Fields = 50, aging: Flags = True,
          random_cells: Flags = False, repetitions: Count = 1, seed: Count = 1, steps: Optional[Count] = None,
          size: Count = 101, executor: AnyExecutor = None, chunks_per_worker: int = 4,
          initial: Optional[MapLike] = None, developed: Optional[Classes] = None, exclude: Optional[MapLike] = None,
          edges: Optional[Edges] = None, progress: Optional[bool] = None) -> pd.DataFrame: ...

PROBABILITY_COLUMNS: list[str]

def probability_maps(threshold: Fields = 20, noise: Fields = 27, die_with_age: Fields = 50, aging: Flags = True,
                     random_cells: Flags = False, repetitions: Count = 1, seed: Count = 1,
                     steps: Optional[Count] = None, executor: AnyExecutor = None, chunks_per_worker: int = 4,
                     initial: Optional[MapLike] = None, developed: Optional[Classes] = None,
                     exclude: Optional[MapLike] = None, edges: Optional[Edges] = None,
                     progress: Optional[bool] = None) -> pd.DataFrame: ...

def summary(runs: pd.DataFrame) -> pd.DataFrame: ...

def plot_summary(df: pd.DataFrame, ax: Optional[Axes] = None) -> Figure: ...

Bounds = Mapping[str, tuple[int, int]]
Distance = Union[Literal["rmse", "lee_sallee", "figure_of_merit", "quantity_disagreement", "allocation_disagreement"],
                 Callable[[Any, Any], float]]

class SobolWarning(UserWarning): ...

class Region:
    names: list[str]
    level: float
    low: npt.NDArray[np.float64]
    high: npt.NDArray[np.float64]
    floor: float
    def __call__(self, points: Union[Mapping[str, int], Sequence[int], npt.ArrayLike]) -> Any: ...

class PredictiveCheck:
    observed: npt.NDArray[np.float64]
    level: float
    low: npt.NDArray[np.float64]
    median: npt.NDArray[np.float64]
    high: npt.NDArray[np.float64]
    inside: float
    distance: float
    distances: npt.NDArray[np.float64]
    p_value: float
    draws: pd.DataFrame
    seed: int
    repetitions: int
    def plot(self, ax: Optional[Axes] = None) -> Figure: ...

class Calibration:
    names: list[str]
    priors: dict[str, tuple[int, int]]
    settings: dict[str, Any]
    seed: int
    observed: np.ndarray
    field: Any
    runs: int
    stop_reason: str
    posterior: pd.DataFrame
    effective_sample_size: float
    evaluations: pd.DataFrame
    generations: pd.DataFrame
    failures: pd.DataFrame
    credible_intervals: pd.DataFrame
    def credible_interval(self, level: float = 0.9) -> pd.DataFrame: ...
    def region(self, level: float = 0.9, names: Optional[Sequence[str]] = None) -> Region: ...
    def in_region(self, point: Union[Mapping[str, int], Sequence[int]], level: float = 0.9) -> bool: ...
    def predictive(self, draws: int = 100, level: float = 0.9, repetitions: Optional[int] = None,
                   seed: Optional[Count] = None, executor: AnyExecutor = None,
                   chunks_per_worker: int = 4, progress: Optional[bool] = None) -> PredictiveCheck: ...

def calibrate(observed: Union[npt.ArrayLike, MapLike], priors: Bounds, fixed: Optional[Mapping[str, Any]] = None,
              distance: Optional[Distance] = None, budget: int = 10_000, population: int = 100, seed: Count = 1,
              executor: AnyExecutor = None, folder: Optional[Union[str, PathLike[str]]] = None, quantile: float = 0.5,
              min_acceptance: float = 0.02, min_shrink: float = 0.01, tolerance: float = 0.0,
              generations: Optional[int] = None, chunks_per_worker: int = 4, initial: Optional[MapLike] = None,
              developed: Optional[Classes] = None, exclude: Optional[MapLike] = None,
              edges: Optional[Edges] = None, progress: Optional[bool] = None) -> Calibration: ...

def plot_posterior(result: Calibration, pair: Optional[Sequence[str]] = None,
                   truth: Optional[Mapping[str, float]] = None, level: float = 0.9) -> Figure: ...

class CalibrationCheck:
    names: list[str]
    level: float
    truths: pd.DataFrame
    coverage: pd.DataFrame
    ranks: npt.NDArray[np.float64]
    histogram: Any
    region_coverage: float
    interval_coverage: npt.NDArray[np.float64]
    seed: int
    runs: int
    def plot(self, figure: Optional[Figure] = None) -> Figure: ...

def check_calibration(observed: npt.ArrayLike, priors: Bounds, fixed: Optional[Mapping[str, Any]] = None,
                      distance: Optional[Distance] = None, truths: int = 50,
                      within: Optional[Bounds] = None, budget: int = 10_000, population: int = 100,
                      seed: Count = 1, executor: AnyExecutor = None,
                      folder: Optional[Union[str, PathLike[str]]] = None, level: float = 0.9,
                      quantile: float = 0.5, min_acceptance: float = 0.02, min_shrink: float = 0.01,
                      tolerance: float = 0.0, generations: Optional[int] = None,
                      chunks_per_worker: int = 4, progress: Optional[bool] = None) -> CalibrationCheck: ...

class Sensitivity:
    method: str
    indices: pd.DataFrame
    sample: pd.DataFrame
    level: float
    output: str
    def plot(self, ax: Optional[Axes] = None) -> Figure: ...
    def convergence(self, smallest: Optional[int] = None) -> pd.DataFrame: ...
    def plot_convergence(self, smallest: Optional[int] = None) -> Figure: ...

def sensitivity(bounds: Bounds, output: Union[str, Callable[[np.ndarray], float]] = "final",
                method: Literal["sobol", "morris"] = "sobol", n: int = 256, repetitions: Count = 1,
                seed: Count = 1, executor: AnyExecutor = None, fixed: Optional[Mapping[str, Any]] = None,
                levels: int = 4, bootstrap: int = 1000, level: float = 0.95,
                chunks_per_worker: int = 4, progress: Optional[bool] = None) -> Sensitivity: ...

def plot_sensitivity(result: Sensitivity, ax: Optional[Axes] = None) -> Figure: ...
