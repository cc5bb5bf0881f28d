"""Orvanta's stochastic cellular automaton for Python: single runs, a model to
step through, sweeps on this machine's cores or on a cluster."""
from concurrent.futures import Executor
from typing import Any, Iterable, Literal, Optional, Union

import numpy as np
import numpy.typing as npt
import pandas as pd
from matplotlib.axes import Axes
from matplotlib.figure import Figure

__version__: str

# A parameter as the window's field takes it: a 32-bit int, or a text read by
# the window's integer rule (decimal, or hexadecimal after $, x or 0x).
Field = Union[int, np.integer, str]
Flag = Union[bool, np.bool_, Literal["on", "off"]]
Flags = Union[Flag, Literal["both"], Iterable[Flag]]
Fields = Union[Field, Iterable[Field]]

RUNS_COLUMNS: list[str]
SUMMARY_COLUMNS: list[str]

def run(threshold: Field = 20, noise: Field = 27, die_with_age: Field = 50, aging: Flag = True,
        random_cells: Flag = False, size: int = 101, steps: Optional[int] = None, seed: int = 1,
        run: int = 0) -> npt.NDArray[np.int32]:
    """The developed count of every step of one run (steps 1, 2, ...): row
    ``run`` of ``orvanta-batch --seed seed`` for these parameters. ``steps``
    defaults to ``die_with_age``. Ctrl-C raises KeyboardInterrupt within half
    a second; bad arguments raise ValueError naming the argument."""

class Model:
    """One run to step through; the same parameters, seed and run number as
    run() give the same run tick for tick, whatever the caller's rounding
    direction. Arrays are indexed ``[column, row]``. Calls from several
    threads take turns (a lock per model); a pickled model continues exactly
    as the original."""

    def __init__(self, threshold: Field = 20, noise: Field = 27, die_with_age: Field = 50, aging: Flag = True,
                 random_cells: Flag = False, size: int = 101, seed: int = 1, run: int = 0) -> None: ...
    def tick(self) -> int:
        """One step; returns the developed count of that step."""
    @property
    def step(self) -> int:
        """Steps made since setup."""
    @property
    def developed(self) -> int:
        """The developed count of the last step (0 before the first)."""
    @property
    def state(self) -> npt.NDArray[np.int32]:
        """1 for a developed cell, 0 otherwise; columns x rows."""
    @property
    def gray(self) -> npt.NDArray[np.int32]:
        """Each cell's gray level as the window paints it; columns x rows."""
    @property
    def age(self) -> npt.NDArray[np.int32]:
        """Each cell's age; columns x rows."""
    @property
    def potential(self) -> npt.NDArray[np.longdouble]:
        """Each cell's potential, exactly: the model's 80-bit long double; columns x rows."""
    def picture(self, scale: int = 4) -> npt.NDArray[np.uint8]:
        """The window's picture: rows x columns x RGB, ``scale`` pixels a side for each cell."""

def sweep(threshold: Fields = (20,), noise: Fields = (27,), die_with_age: Fields = (50,), aging: Flags = True,
          random_cells: Flags = False, repetitions: int = 1, seed: int = 1, steps: Optional[int] = None,
          size: int = 101, executor: Optional[Any] = None, chunks_per_worker: int = 4) -> pd.DataFrame:
    """Every run of a sweep in run order, with the columns of orvanta-batch's
    runs.csv (RUNS_COLUMNS) and the same rows. ``executor``: None (every core
    of this process), a concurrent.futures.Executor, or a
    dask.distributed.Client (or its get_executor())."""

def summary(runs: pd.DataFrame) -> pd.DataFrame:
    """orvanta-batch's summary.csv of a sweep's frame (SUMMARY_COLUMNS): per
    parameter point and step, runs, mean, sd (floats), min and max."""

def plot_summary(df: pd.DataFrame, ax: Optional[Axes] = None) -> Figure:
    """Mean developed count per step with one standard deviation, a line
    and a band for each parameter point."""


# Calibration and sensitivity analysis.
from typing import Callable, Mapping, Sequence

Bounds = Mapping[str, tuple[int, int]]
Distance = Union[Literal["rmse", "lee_sallee", "figure_of_merit"], Callable[[np.ndarray, np.ndarray], float]]


class SobolWarning(UserWarning):
    """A Sobol index whose estimate cannot be trusted at this sample size."""


class Calibration:
    """What calibrate found: posterior, evaluations, generations,
    credible_intervals, failures, runs, stop_reason."""
    names: list[str]
    settings: dict[str, Any]
    seed: int
    runs: int
    stop_reason: str
    posterior: pd.DataFrame
    evaluations: pd.DataFrame
    generations: pd.DataFrame
    failures: pd.DataFrame
    credible_intervals: pd.DataFrame
    def credible_interval(self, level: float = 0.9) -> pd.DataFrame:
        """Per parameter the weighted mean and the equal-tailed interval."""
    def region(self, level: float = 0.9, names: Optional[Sequence[str]] = None) -> Callable[[Any], Any]:
        """The joint highest-density credible region: a test of points."""
    def in_region(self, point: Union[Mapping[str, int], Sequence[int]], level: float = 0.9) -> bool:
        """Whether a point lies in the joint credible region of ``level``."""


def calibrate(observed: npt.ArrayLike, priors: Bounds, fixed: Optional[Mapping[str, Any]] = None,
              distance: Optional[Distance] = None, budget: int = 10_000, population: int = 100, seed: int = 1,
              executor: Any = None, folder: Optional[str] = None, quantile: float = 0.5,
              min_acceptance: float = 0.02, min_shrink: float = 0.01, tolerance: float = 0.0,
              generations: Optional[int] = None, chunks_per_worker: int = 4) -> Calibration:
    """Which threshold, noise and die_with_age reproduce an observed curve or
    map: ABC-SMC with bounded uniform integer priors, within a budget of runs,
    the same result on any executor, continued from ``folder``."""

def plot_posterior(result: Calibration, pair: Optional[Sequence[str]] = None,
                   truth: Optional[Mapping[str, int]] = None, level: float = 0.9) -> Figure:
    """Each parameter's weighted marginal and the joint of two with its
    credible region."""


class Sensitivity:
    """What sensitivity found: indices, sample, method, output, level."""
    method: str
    indices: pd.DataFrame
    sample: pd.DataFrame
    level: float
    output: str
    def plot(self, ax: Optional[Axes] = None) -> Figure:
        """The bar chart of the indices with their intervals."""


def sensitivity(bounds: Bounds, output: Union[str, Callable[[np.ndarray], float]] = "final",
                method: Literal["sobol", "morris"] = "sobol", n: int = 256, repetitions: int = 1, seed: int = 1,
                executor: Any = None, fixed: Optional[Mapping[str, Any]] = None, levels: int = 4,
                bootstrap: int = 1000, level: float = 0.95, chunks_per_worker: int = 4) -> Sensitivity:
    """Sobol indices or Morris effects of threshold, noise and die_with_age
    on an output of a run's developed-count curve."""

def plot_sensitivity(result: Sensitivity, ax: Optional[Axes] = None) -> Figure:
    """First-order and total Sobol indices, or Morris mu* and sigma, as bars."""
