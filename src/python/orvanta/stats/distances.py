"""Distances between a simulated and an observed outcome, smaller is closer:
a developed-count curve against a curve, a map of developed cells against a map."""

import numpy as np


def curve_distance(simulated, observed):
    """The root mean square difference of two curves of equal length, in the
    curves' own unit (developed cells)."""
    simulated = np.asarray(simulated, dtype=float)
    observed = np.asarray(observed, dtype=float)
    if simulated.shape != observed.shape:
        raise ValueError(f"the curves differ in length: {simulated.shape} and {observed.shape}")
    return float(np.sqrt(np.mean((simulated - observed) ** 2)))


def _developed(state):
    return np.asarray(state) != 0


def lee_sallee(simulated, observed):
    """The Lee–Sallee shape index: the developed cells both maps share over the
    cells developed in either (1 alike, 0 disjoint; two empty maps are alike)."""
    simulated, observed = _developed(simulated), _developed(observed)
    if simulated.shape != observed.shape:
        raise ValueError(f"the maps differ in shape: {simulated.shape} and {observed.shape}")
    union = np.count_nonzero(simulated | observed)
    return 1.0 if union == 0 else np.count_nonzero(simulated & observed) / union


def figure_of_merit(simulated, observed, initial):
    """The figure of merit of the change from ``initial``: hits over hits,
    misses and false alarms, where a cell has changed when its state differs
    from the initial one (developed or fallen back). Persistence, which makes
    any two maps look alike, does not count. 1 when neither map changed."""
    simulated, observed, initial = _developed(simulated), _developed(observed), _developed(initial)
    if not simulated.shape == observed.shape == initial.shape:
        raise ValueError(f"the maps differ in shape: {simulated.shape}, {observed.shape} and {initial.shape}")
    simulated_change = simulated != initial
    observed_change = observed != initial
    hits = np.count_nonzero(simulated_change & observed_change)  # a cell has two states: both changed alike
    changed = np.count_nonzero(simulated_change | observed_change)
    return 1.0 if changed == 0 else hits / changed
