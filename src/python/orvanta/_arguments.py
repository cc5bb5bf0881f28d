"""The one rule for every public function's arguments.

A wrong argument is a ValueError raised before any run, its message starting
with the argument's name: ``size: 0 is not from 1 to 4096``; a value inside a
dict argument is named by both: ``fixed: repetitions: 2.5 is not a whole
number``.

What the model can run is the C++ design's to say (``_orvanta.Design``,
orvanta-batch's own fields, defaults, text rules and checks): the values of a
run or a sweep go to it as the texts orvanta-batch reads, and its ValueError
names the field. What is left here is Python's part: which types an argument
takes (an integer or its text, True/False or 'on'/'off', a list for a sweep,
a NumPy scalar or 0-d array as the value it holds) and the shapes of
containers. A bool is never a number, a text never a count.
"""

import contextlib
import math
import numbers
import types
from collections.abc import Iterable, Mapping

import numpy as np

from ._extension import _orvanta


class _Unset(int):
    """A default that a value given tells apart from itself (``is``), though
    it prints and counts as its number: ``size`` given beside a map."""


def _defaults():
    """The C++ design's defaults: every run's and sweep's."""
    design = _orvanta.Design()
    return types.SimpleNamespace(threshold=design.threshold[0], noise=design.noise[0],
                                 die_with_age=design.die_with_age[0], aging=design.aging[0],
                                 random_cells=design.random_cells[0], repetitions=design.repetitions,
                                 size=_Unset(design.size), steps=design.steps, seed=design.seed)


DEFAULT = _defaults()
# The parameters a calibration's priors or an analysis's bounds may vary.
PARAMETERS = ("threshold", "noise", "die_with_age")
# Every setting of a run besides its seed and number.
SETTINGS = PARAMETERS + ("aging", "random_cells", "size", "steps")
# Run numbers are the design's int64.
LAST_RUN = int(np.iinfo(np.int64).max)


class WrongResult(ValueError):
    """A callable argument (a distance, an output) gave what is not a number:
    a fault of the argument, raised out of the call rather than counted as a
    failed run."""


@contextlib.contextmanager
def inside(argument):
    """Errors of the values inside a dict argument, named by it too."""
    try:
        yield
    except ValueError as error:
        raise ValueError(f"{argument}: {error}") from None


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


def _not(value, kind):
    """Why ``value`` is not ``kind``: a float of a whole value (2.0) is told
    as the float it is, not as no whole number."""
    if isinstance(value, (float, np.floating)) and math.isfinite(value) and float(value).is_integer():
        return f"{value!r} is a float: give {kind} as an int ({int(value)})"
    return f"{value!r} is not {kind}"


def _text(value, name, kind="an integer or its text"):
    """One number as the design's text rule reads it: an integer, or a text
    (decimal, or hexadecimal after $, x or 0x)."""
    value = _scalar(value)
    if isinstance(value, str):
        return value
    if _is_integer(value):
        return str(int(value))
    raise ValueError(f"{name}: {_not(value, kind)}")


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
    """The design of a sweep, checked by the C++ design."""
    design = _orvanta.Design()
    for name, values in (("threshold", threshold), ("noise", noise), ("die_with_age", die_with_age)):
        design.set(name, _list_text(values, name))
    design.aging = _flag_values(aging, "aging")
    design.random_cells = _flag_values(random_cells, "random_cells")
    for name, value in (("repetitions", repetitions), ("size", size), ("seed", seed)):
        set_count(design, name, value)
    if steps is not None:
        set_count(design, "steps", steps)
    design.validate()
    return design


def set_count(design, name, value):
    """Sets a whole-number field of a design (repetitions, size, steps,
    seed) by the design's rule: an integer, or its text."""
    design.set(name, _text(value, name, "a whole number"))


def run_design(threshold, noise, die_with_age, aging, random_cells, size, steps, seed, repetitions=1):
    """The design of one parameter point: every parameter one value, each flag
    on or off (``repetitions`` of it: a calibration's evaluation)."""
    for name, value in (("threshold", threshold), ("noise", noise), ("die_with_age", die_with_age)):
        value = _scalar(value)
        if _is_list(value):
            if not list(value):
                raise ValueError(f"{name}: no values")
            raise ValueError(f"{name}: {value!r} is a list: a run takes one value (sweep() takes lists)")
    for name, value in (("aging", aging), ("random_cells", random_cells)):
        value = _scalar(value)
        if not _is_flag(value) and not (isinstance(value, str) and value in ("on", "off")):
            raise ValueError(f"{name}: {value!r} is not True, False, 'on' or 'off'")
    design = sweep_design(threshold, noise, die_with_age, aging, random_cells, repetitions, seed, steps, size)
    for name in ("threshold", "noise", "die_with_age"):
        if len(getattr(design, name)) != 1:
            raise ValueError(f"{name}: a run takes one value, not {len(getattr(design, name))} (sweep() takes more)")
    return design


def seed(value):
    """A master seed, by the design's rule: 0 to 2**64 - 1, or its text."""
    design = _orvanta.Design()
    set_count(design, "seed", value)
    return design.seed


def run_settings(fixed, argument="fixed", takes=SETTINGS + ("repetitions",)):
    """The settings of every run of a calibration or an analysis: the
    design's defaults and what the dict ``fixed`` names (of ``takes``), each by
    run()'s rule, repetitions by sweep()'s. Plain values, as the design read
    them, and the design that checked them (seed 1: the caller checks its
    own)."""
    fixed = mapping(fixed, argument, takes, "settings")
    settings = {name: getattr(DEFAULT, name) for name in takes}
    settings.update(fixed)
    with inside(argument):
        design = run_design(*(settings.get(name, getattr(DEFAULT, name)) for name in SETTINGS), seed=DEFAULT.seed,
                            repetitions=settings.get("repetitions", DEFAULT.repetitions))
    read = dict(threshold=design.threshold[0], noise=design.noise[0], die_with_age=design.die_with_age[0],
                aging=design.aging[0], random_cells=design.random_cells[0], size=design.size, steps=design.steps,
                repetitions=design.repetitions)
    return {name: read[name] for name in settings}, design


def mapping(value, argument, known, what="names"):
    """A dict argument (fixed, priors, bounds, truth) as a dict whose every
    key is one of ``known``; None is an empty one."""
    if value is None:
        return {}
    if not isinstance(value, Mapping):
        raise ValueError(f"{argument}: {value!r} is not a dict")
    unknown = [key for key in value if key not in known]
    if unknown:
        raise ValueError(f"{argument}: unknown {what}: {', '.join(map(str, unknown))}; it takes "
                         f"{', '.join(known)}")
    return dict(value)


def ranges(value, argument, design):
    """Integer ranges of parameters, e.g. {"threshold": (0, 40)}: a dict of
    (low, high) pairs of whole numbers, low <= high, in the order of
    PARAMETERS. Every value of a range must be one the model can run with the
    design's other settings (the C++ design checks the range)."""
    value = mapping(value, argument, PARAMETERS, "parameters")
    if not value:
        raise ValueError(f"{argument}: name at least one of {', '.join(PARAMETERS)}")
    checked = {}
    for name in PARAMETERS:
        if name not in value:
            continue
        pair = _scalar(value[name])
        pair = tuple(map(_scalar, pair)) if isinstance(pair, (list, tuple, np.ndarray)) else ()
        if len(pair) != 2 or not all(_is_integer(end) for end in pair):
            raise ValueError(f"{argument}: {name}: {value[name]!r} is not (low, high), two 32-bit integers")
        low, high = (int(end) for end in pair)
        if low > high:
            raise ValueError(f"{argument}: {name}: ({low}, {high}) is not low <= high")
        with inside(argument):
            design.check_range(name, str(low), str(high))
        checked[name] = (low, high)
    return checked


def whole_number(value, name, low, high=None):
    """An argument that is a whole number from ``low`` (to ``high``)."""
    value = _scalar(value)
    if _is_integer(value):
        value = int(value)  # compared as Python's: NumPy would compare uint64 and int64 as reals
        if low <= value and (high is None or value <= high):
            return value
    bounds = f"of at least {low}" if high is None else f"from {low} to {high}"
    raise ValueError(f"{name}: {_not(value, 'a whole number ' + bounds)}")


def real_number(value, name, low, high, low_open=False, high_open=False):
    """An argument that is a real number (not a bool, not a text) from
    ``low`` to ``high``, each end in or out; given back as it came."""
    value = _scalar(value)
    if isinstance(value, numbers.Real) and not _is_flag(value):
        real = float(value)
        if (low < real if low_open else low <= real) and (real < high if high_open else real <= high):
            return value
    interval = f"{'(' if low_open else '['}{low:g}, {high:g}{')' if high_open else ']'}"
    raise ValueError(f"{name}: {value!r} is not a number in {interval}")


def fraction(value, name="level"):
    """A share strictly between 0 and 1: a credible or confidence level."""
    return real_number(value, name, 0, 1, low_open=True, high_open=True)


def result_number(value, name):
    """What a callable argument gave, as a float: a real number, a NumPy one
    or a 0-d array of one. A text, a bool or a longer array is refused
    (WrongResult naming the callable), never read as a number."""
    value = _scalar(value)
    if not isinstance(value, numbers.Real) or _is_flag(value):
        raise WrongResult(f"{name}: the callable gave {value!r}, not a number")
    return float(value)


def one_of(value, name, choices):
    """An argument that is one of a few texts."""
    if not isinstance(value, str) or value not in choices:
        raise ValueError(f"{name}: {value!r} is not {' or '.join(map(repr, choices))}")
    return value
