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
