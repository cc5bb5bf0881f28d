"""The statistics behind calibration and sensitivity analysis, in plain NumPy
and SciPy and independent of the model: they take parameter points and numbers,
never runs."""
