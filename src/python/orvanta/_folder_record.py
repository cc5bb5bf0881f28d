"""What a calibration's folder records of the arguments it was made with,
and the check of a later call with that folder.

A search continues from its folder exactly as if never stopped only when
every argument that shapes its result is the same: the observation, the
priors, the settings of the runs, the distance, the population, the seed,
quantile, min_acceptance, min_shrink and tolerance. These are recorded in
the folder (abc_smc saves them with its state), each by its effect: a
prior whose low equals its high is the fixed setting it stands for, a
setting left out is its default, the default distance is its name. A call
that differs in any is refused before any run, naming the argument and both
values. Budget and generations may change (the search reuses the saved
generations as far as they allow); the executor and chunks_per_worker do
not change the result.
"""

import hashlib
import json
import pickle

import numpy as np

from .stats.abc_smc import saved_settings

# The order the arguments are compared and named in: calibrate's.
ARGUMENTS = ("observed", "field", "priors", "fixed", "distance", "population", "seed", "quantile", "min_acceptance",
             "min_shrink", "tolerance")


def record(observed, names, low, high, settings, distance, population, seed, quantile, min_acceptance, min_shrink,
           tolerance, field=None, compared=None):
    """The arguments of a search by their effect, as JSON gives them back:
    what a folder records and what a later call must match."""
    values = dict(
        observed=_observation(observed),
        field=_field(field, compared),
        priors={name: [int(a), int(b)] for name, a, b in zip(names, low, high)},
        fixed={name: value for name, value in settings.items() if name not in names},
        distance=identity(distance),
        population=population, seed=seed, quantile=float(quantile), min_acceptance=float(min_acceptance),
        min_shrink=float(min_shrink), tolerance=float(tolerance))
    return json.loads(json.dumps({name: values[name] for name in ARGUMENTS}))


def check_reuse(folder, arguments):
    """ValueError naming the first argument (of a dict argument, the entry)
    that differs from what the folder's search was made with, and both
    values; nothing for a folder without a search."""
    saved = saved_settings(folder)
    if saved is not None:
        check_same(folder, arguments, saved, "a search continues with the arguments it was made with (budget and "
                                             "generations alone may change)")


def check_same(folder, arguments, saved, advice):
    """ValueError naming the first of ``arguments`` (in their order; of a
    dict argument, the entry) that differs from ``saved``, what the folder's
    work was made with, and both values, then ``advice``."""
    for name in arguments:
        if arguments[name] == saved.get(name):
            continue
        advice = f"; {advice}: give those, or another folder"
        if name == "observed":
            raise ValueError(f"observed: another observation ({arguments[name]}) than the folder {folder} was "
                             f"made with ({saved.get(name)}){advice}")
        label, mine, theirs = _difference(name, arguments[name], saved.get(name))
        raise ValueError(f"{label}: {mine}, but the folder {folder} was made with {theirs}{advice}")


def identity(distance):
    """What names a distance in a folder, the same in every process: its
    name, its pickle (a function by its module and name, an object by its
    class and state), or for a lambda or a nested function its code."""
    if isinstance(distance, str):
        return distance
    name = getattr(distance, "__qualname__", None) or type(distance).__qualname__
    try:
        return f"{name}, pickled with SHA-256 {hashlib.sha256(pickle.dumps(distance, protocol=4)).hexdigest()}"
    except Exception:  # a lambda or a nested function: no pickle
        pass
    code = getattr(distance, "__code__", None)
    if code is None:
        raise ValueError("distance: neither picklable nor a function; a folder cannot tell it from another")
    return f"{name}, its code with SHA-256 {_code_identity(code)}"


def _code_identity(code):
    parts = [code.co_code.hex(), repr(code.co_names), repr(code.co_varnames)]
    for constant in code.co_consts:
        parts.append(_code_identity(constant) if hasattr(constant, "co_code") else repr(constant))
    return hashlib.sha256("|".join(parts).encode()).hexdigest()


def _field(field, compared):
    """The field a search runs on: the window's torus, or a map's field by
    its identity (with the cells an observed map is compared on)."""
    if field is None:
        return "the torus"
    text = f"a map's field, SHA-256 {field.identity()}"
    if compared is not None:
        text += f", compared on cells with SHA-256 {hashlib.sha256(np.asarray(compared).tobytes()).hexdigest()}"
    return text


def _observation(observed):
    """An observation by its shape and values (as the distances read them:
    reals), without its type: 3 and 3.0 are one observation."""
    values = np.ascontiguousarray(observed, dtype=np.float64)
    return f"{' x '.join(map(str, observed.shape))} values, SHA-256 {hashlib.sha256(values.tobytes()).hexdigest()}"


def _difference(name, mine, theirs):
    """The label and both values of the first difference: the argument's, or
    for a dict the first entry that differs (a missing one is none)."""
    if isinstance(mine, dict) and isinstance(theirs, dict):
        for key in [*mine, *(key for key in theirs if key not in mine)]:
            if mine.get(key) != theirs.get(key):
                return f"{name}: {key}", _shown(mine.get(key)), _shown(theirs.get(key))
    return name, _shown(mine), _shown(theirs)


def _shown(value):
    """A recorded value as the call gave it: a prior's pair as (low, high),
    a distance's name quoted ('rmse'), a description as it reads."""
    if value is None:
        return "none"
    if isinstance(value, list):
        return "(" + ", ".join(map(_shown, value)) + ")"
    if isinstance(value, str) and " " in value:
        return value
    return repr(value)
