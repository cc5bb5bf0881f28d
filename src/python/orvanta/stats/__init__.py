"""The statistics behind calibration and sensitivity analysis, in plain NumPy
and SciPy and independent of the model: they take parameter points and numbers,
never runs.

abc_smc: the ABC-SMC search; credible: credible regions and intervals of its
particles; distances: curve and map distances (a curve's lower bound from its
first steps; quantity and allocation disagreement of maps); sobol and morris:
sensitivity designs and indices; checks: simulation-based calibration and the
posterior predictive check; plots: their figures (matplotlib, imported when a
figure is drawn)."""
