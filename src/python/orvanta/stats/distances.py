"""Distances between a simulated and an observed outcome, smaller is closer:
a developed-count curve against a curve, a map of developed cells against a
map (Lee–Sallee, the figure of merit of change), and maps of categories
compared by quantity and allocation disagreement (Pontius and Millones 2011)."""

import math
import sys

import numpy as np


def _finite(values, name, what, where=None):
    """``values`` as an array, refused where a real of them (of those
    ``where`` picks) is NaN or infinite: no category, no count of cells, and
    a distance of it would be NaN or no distance at all (NaN differs from
    itself)."""
    array = np.asarray(values)
    if array.dtype.kind in "fc":
        bad = np.argwhere(~np.isfinite(array) if where is None else ~np.isfinite(array) & where)
        if len(bad):
            place = ", ".join(str(int(index)) for index in bad[0])
            raise ValueError(f"{name}: {array[tuple(bad[0])]} at [{place}]: {what} are finite numbers")
    return array


def _squares(simulated, observed, prefix=False):
    simulated = _finite(simulated, "simulated", "a curve's counts").astype(float)
    observed = _finite(observed, "observed", "a curve's counts").astype(float)
    if simulated.ndim != 1 or observed.ndim != 1:
        raise ValueError(f"a curve is one number a step, not of shape {simulated.shape} or {observed.shape}")
    if prefix:
        if len(simulated) > len(observed):
            raise ValueError(f"the part of a curve is longer than the curve: {len(simulated)} and {len(observed)}")
        observed_part = observed[:len(simulated)]
    elif simulated.shape != observed.shape:
        raise ValueError(f"the curves differ in length: {simulated.shape} and {observed.shape}")
    else:
        observed_part = observed
    return (simulated - observed_part) ** 2, len(observed)


def curve_distance(simulated, observed):
    """The root mean square difference of two curves of equal length, in the
    curves' own unit (developed cells). The squares are summed exactly
    (math.fsum, one rounding), so the distance does not depend on the order
    of the sum, and that of a curve's first steps is a true lower bound of
    the whole curve's (curve_distance_bound)."""
    squares, steps = _squares(simulated, observed)
    if not steps:
        raise ValueError("the curves have no steps")
    return math.sqrt(math.fsum(squares) / steps)


def curve_distance_bound(partial, observed, rising=False):
    """A lower bound of curve_distance(simulated, observed) from the first
    len(partial) steps of the simulated curve: the distance as if every
    later step matched. Exact in floating point: the squares are the same
    numbers, their correctly rounded sum can only grow with more of them
    (they are at least 0), and division and square root round monotonically;
    equal to the distance when the partial curve is the whole curve.

    ``rising``: the curve is known never to fall (a developed count without
    aging, or a mean of such counts). Each later step is then at least the
    partial curve's last value, so a later step where the observed curve
    lies below that value adds at least the square of the difference (in
    floating point too: subtraction and squaring round monotonically), and
    the bound is tighter for a curve that has overshot the observed one."""
    squares, steps = _squares(partial, observed, prefix=True)
    if not steps:
        raise ValueError("the curves have no steps")
    if rising and 0 < len(squares) < steps:
        rest = np.asarray(observed, dtype=float)[len(squares):]
        above = np.maximum(float(np.asarray(partial, dtype=float)[-1]) - rest, 0.0)
        squares = np.concatenate([squares, above ** 2])
    return math.sqrt(math.fsum(squares) / steps)


def curve_exceeds(tolerance, partial, observed, rising=False):
    """Whether the distance of any curve that starts with ``partial`` (and,
    with ``rising``, never falls) must be above ``tolerance``: then it
    cannot be accepted, and its runs may stop. True exactly when
    curve_distance_bound(partial, observed, rising) > tolerance; a partial
    curve that is the whole curve answers as its distance does."""
    return curve_distance_bound(partial, observed, rising) > tolerance


def _compared(maps, where=None):
    """The ``maps`` ({name: values}) as arrays of one shape, and the cells
    compared: those ``where`` picks (bool, or 0 and 1) and that hold data
    in each :class:`orvanta.Map` among them (None: every cell)."""
    # A Map exists only once its module is loaded (it needs the extension,
    # which a distance of plain arrays does not).
    Map = getattr(sys.modules.get(__name__.rsplit(".", 2)[0] + ".maps"), "Map", None)
    arrays, compared = {}, None
    for name, values in maps.items():
        if Map is not None and isinstance(values, Map):
            compared = ~values.nodata_cells if compared is None else compared & ~values.nodata_cells
            values = values.values
        arrays[name] = np.asarray(values)
    shapes = [array.shape for array in arrays.values()]
    if len(set(shapes)) > 1:
        raise ValueError("the maps differ in shape: " + " and ".join(str(shape) for shape in shapes))
    if where is not None:
        mask = np.asarray(where)
        if mask.dtype != bool:
            if mask.dtype.kind not in "iuf" or not np.all((mask == 0) | (mask == 1)):
                raise ValueError(f"where: a mask of True and False (or 1 and 0), not of {mask.dtype} values"
                                 + (" holding NaN" if mask.dtype.kind == "f" and np.isnan(mask).any() else ""))
            mask = mask == 1
        if mask.shape != shapes[0]:
            raise ValueError(f"where is of shape {mask.shape}, the maps {shapes[0]}")
        compared = mask if compared is None else compared & mask
    return arrays, compared


def _developed(state, name, compared):
    return _finite(state, name, "a map's states", compared) != 0


def lee_sallee(simulated, observed):
    """The Lee–Sallee shape index: the developed cells both maps share over the
    cells developed in either (1 alike, 0 disjoint; two empty maps are alike).
    Of an :class:`orvanta.Map`, only its cells that hold data are compared."""
    maps, compared = _compared({"simulated": simulated, "observed": observed})
    simulated, observed = (_developed(maps[name], name, compared) for name in ("simulated", "observed"))
    if compared is not None:
        simulated, observed = simulated[compared], observed[compared]
    union = np.count_nonzero(simulated | observed)
    return 1.0 if union == 0 else np.count_nonzero(simulated & observed) / union


def figure_of_merit(simulated, observed, initial):
    """The figure of merit of the change from ``initial``: hits over hits,
    misses and false alarms, where a cell has changed when its state differs
    from the initial one (developed or fallen back). Persistence, which makes
    any two maps look alike, does not count. 1 when neither map changed.
    Of an :class:`orvanta.Map`, only its cells that hold data are compared."""
    maps, compared = _compared({"simulated": simulated, "observed": observed, "initial": initial})
    simulated, observed, initial = (_developed(maps[name], name, compared)
                                    for name in ("simulated", "observed", "initial"))
    if compared is not None:
        simulated, observed, initial = simulated[compared], observed[compared], initial[compared]
    simulated_change = simulated != initial
    observed_change = observed != initial
    hits = np.count_nonzero(simulated_change & observed_change)  # a cell has two states: both changed alike
    changed = np.count_nonzero(simulated_change | observed_change)
    return 1.0 if changed == 0 else hits / changed


def _crosstab(simulated, observed, where):
    """The proportions of the compared cells in each pair of categories:
    p[i, j] the share whose simulated category is i and observed j, over
    the categories of either map (sorted)."""
    maps, where = _compared({"simulated": simulated, "observed": observed}, where)
    simulated, observed = maps["simulated"], maps["observed"]
    _finite(simulated, "simulated", "a map's compared categories", where)
    _finite(observed, "observed", "a map's compared categories", where)
    if where is not None:
        simulated, observed = simulated[where], observed[where]
    simulated, observed = simulated.ravel(), observed.ravel()
    if simulated.size == 0:
        raise ValueError("no cells to compare")
    categories, codes = np.unique(np.concatenate([simulated, observed]), return_inverse=True)
    count = len(categories)
    cells = np.bincount(codes[:simulated.size] * count + codes[simulated.size:], minlength=count * count)
    return cells.reshape(count, count) / simulated.size


def quantity_disagreement(simulated, observed, where=None):
    """Quantity disagreement (Pontius and Millones 2011): the share of the
    compared cells by which the maps differ in how much of each category
    they hold, whatever its place. Half the sum over the categories of the
    difference between a category's share in one map and in the other.

    Maps of categories (any values: a developed state is 1, an undeveloped
    0), of one shape; ``where`` (bool, or 1 and 0, the same shape) picks the
    cells compared, by default all (a study area); of an
    :class:`orvanta.Map`, only its cells that hold data are compared.
    Quantity and allocation disagreement add up to the share of cells whose
    categories differ.
    A compared cell that is NaN or infinite is refused (ValueError naming
    the map and the cell); ``where`` leaves such cells out."""
    table = _crosstab(simulated, observed, where)
    return float(np.abs(table.sum(axis=1) - table.sum(axis=0)).sum() / 2)


def allocation_disagreement(simulated, observed, where=None):
    """Allocation disagreement (Pontius and Millones 2011): the share of the
    compared cells whose categories differ beyond what the difference in
    quantity explains: cells that a better placement of the same amounts
    would match. For each category, twice the lesser of its commission
    (simulated there, observed elsewhere) and omission (observed there,
    simulated elsewhere); half their sum. Maps and ``where`` as for
    quantity_disagreement."""
    table = _crosstab(simulated, observed, where)
    agreement = np.diag(table)
    commission = table.sum(axis=1) - agreement
    omission = table.sum(axis=0) - agreement
    return float((2 * np.minimum(commission, omission)).sum() / 2)
