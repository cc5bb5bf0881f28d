"""Python's arguments into the sweep's design, which the extension reads and
checks by orvanta-batch's own rules (_orvanta.Design). What is left here is
Python's part: which types an argument takes, and their texts. Every wrong
argument is a ValueError naming it."""
from collections.abc import Iterable

import numpy as np

from . import _orvanta


def _scalar(value):
    """A 0-d NumPy array (what np.asarray(20) gives) as the one value it holds."""
    if isinstance(value, np.ndarray) and value.ndim == 0:
        return value.item()
    return value


def _is_integer(value):
    return isinstance(value, (int, np.integer)) and not isinstance(value, (bool, np.bool_))


def _is_flag(value):
    return isinstance(value, (bool, np.bool_))


def _is_list(value):
    return isinstance(value, Iterable) and not isinstance(value, (str, bytes, dict))


def _text(value, name, kind="an integer or its text"):
    """One number as the design's text rule reads it: an integer, or a text
    (decimal, or hexadecimal after $, x or 0x)."""
    value = _scalar(value)
    if isinstance(value, str):
        return value
    if _is_integer(value):
        return str(int(value))
    raise ValueError(f"{name}: {value!r} is not {kind}")


def _list_text(values, name):
    """A parameter's values as orvanta-batch's LIST: one value, a list of them,
    or a text of values and FROM:TO:STEP ranges."""
    values = _scalar(values)
    if _is_list(values):
        values = list(values)
        if not values:
            raise ValueError(f"{name}: no values")
        return ",".join(_text(value, name) for value in values)
    return _text(values, name)


def _flag_values(value, name):
    """A flag's values: True/False or 'on'/'off', 'both' (off, then on), or a
    list of these."""
    value = _scalar(value)
    if _is_flag(value):
        return [bool(value)]
    if isinstance(value, str):
        return _orvanta.parse_choice(value, name)
    if _is_list(value):
        values = []
        for item in map(_scalar, value):
            if not _is_flag(item) and not isinstance(item, str):
                raise ValueError(f"{name}: {item!r} is not True, False, 'on', 'off' or 'both'")
            values += _flag_values(item, name)
        if not values:
            raise ValueError(f"{name}: no values")
        return values
    raise ValueError(f"{name}: {value!r} is not True, False, 'on', 'off' or 'both'")


def sweep_design(threshold, noise, die_with_age, aging, random_cells, repetitions, seed, steps, size):
    """The design of a sweep, checked; ValueError naming the first argument
    that cannot be run."""
    design = _orvanta.Design()
    for name, values in (("threshold", threshold), ("noise", noise), ("die_with_age", die_with_age)):
        design.set(name, _list_text(values, name))
    design.aging = _flag_values(aging, "aging")
    design.random_cells = _flag_values(random_cells, "random_cells")
    for name, value in (("repetitions", repetitions), ("size", size), ("seed", seed)):
        design.set(name, _text(value, name, "a whole number"))
    if steps is not None:
        design.set("steps", _text(steps, "steps", "a whole number"))
    design.validate()
    return design


def run_design(threshold, noise, die_with_age, aging, random_cells, size, steps, seed):
    """The design of a single run: every parameter one value, each flag on or off."""
    for name, value in (("threshold", threshold), ("noise", noise), ("die_with_age", die_with_age)):
        if _is_list(_scalar(value)):
            if not list(value):
                raise ValueError(f"{name}: no values")
            raise ValueError(f"{name}: {value!r} is a list: a run takes one value (sweep() takes lists)")
    for name, value in (("aging", aging), ("random_cells", random_cells)):
        value = _scalar(value)
        if not _is_flag(value) and value not in ("on", "off"):
            raise ValueError(f"{name}: {value!r} is not True, False, 'on' or 'off'")
    design = sweep_design(threshold, noise, die_with_age, aging, random_cells, 1, seed, steps, size)
    for name in ("threshold", "noise", "die_with_age", "aging", "random_cells"):
        if len(getattr(design, name)) != 1:
            raise ValueError(f"{name}: a run takes one value, not {len(getattr(design, name))} (sweep() takes more)")
    return design


def whole_number(value, name, low, high):
    """An argument that is a whole number from low to high."""
    value = _scalar(value)
    if not _is_integer(value) or not low <= value <= high:
        raise ValueError(f"{name}: {value!r} is not a whole number from {low} to {high}")
    return int(value)
