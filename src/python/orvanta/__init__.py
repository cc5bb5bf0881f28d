"""Orvanta's stochastic cellular automaton for Python: single runs, a model to
step through in a notebook, sweeps on this machine's cores or on a cluster
(any concurrent.futures executor, a Dask client among them), calibration and
sensitivity analysis; on the window's torus or on a real place's map.

Runs are the runs of orvanta-batch, with its design, run numbers and seed rule:
``run(..., seed=S, run=n)`` is row n of ``orvanta-batch --seed S``, and
``sweep(...)`` is its runs.csv as a DataFrame.

Each concept has its module, and this one names their public API:
:mod:`orvanta.runs` (:func:`run`, :class:`Model`), :mod:`orvanta.sweeps`
(:func:`sweep`, :func:`summary`, :func:`plot_summary`, the columns),
:mod:`orvanta.executors` (how work goes out to an executor),
:mod:`orvanta.calibration` (with :mod:`orvanta.posterior_predictive`,
its predictive check), :mod:`orvanta.calibration_check` (simulation-based
calibration on the model), :mod:`orvanta.sensitivity_analysis`,
:mod:`orvanta.maps` (:class:`Map`: rasters read, written and to and from
xarray), :mod:`orvanta.fields` (the field runs take place on),
:mod:`orvanta.probability` (:func:`probability_maps`), and
:mod:`orvanta.stats`, the statistics, free of the model.
"""

from ._extension import _orvanta
from .calibration import Calibration, Region, calibrate, plot_posterior
from .calibration_check import CalibrationCheck, check_calibration
from .maps import Map, MapError
from .posterior_predictive import PredictiveCheck
from .probability import PROBABILITY_COLUMNS, probability_maps
from .runs import NEVER, Model, run
from .sensitivity_analysis import Sensitivity, plot_sensitivity, sensitivity
from .stats.sobol import SobolWarning
from .sweeps import POINT_COLUMNS, RUNS_COLUMNS, SUMMARY_COLUMNS, plot_summary, summary, sweep

__version__ = _orvanta.__version__  # the project's, as orvanta-batch --version shows it

__all__ = [
    "run", "Model", "NEVER",
    "sweep", "summary", "plot_summary", "RUNS_COLUMNS", "SUMMARY_COLUMNS", "POINT_COLUMNS",
    "Map", "MapError", "probability_maps", "PROBABILITY_COLUMNS",
    "calibrate", "Calibration", "Region", "plot_posterior", "PredictiveCheck",
    "check_calibration", "CalibrationCheck",
    "sensitivity", "Sensitivity", "plot_sensitivity", "SobolWarning",
]
