"""The public API's docstrings, from which the reference is built: numpydoc
sections for every public function, class and method (Parameters naming
each parameter of the signature, Returns, Raises, Examples), and their
examples run as doctests."""
import doctest
import inspect
import re

import matplotlib
import pytest

import orvanta

matplotlib.use("Agg")

# Warnings and errors are raised, never called.
RAISED = (orvanta.SobolWarning, orvanta.MapError)
PUBLIC = [getattr(orvanta, name) for name in orvanta.__all__
          if callable(getattr(orvanta, name)) and getattr(orvanta, name) not in RAISED]
# Methods, class methods (Map.read) among them.
METHODS = [getattr(item, name) for item in PUBLIC if isinstance(item, type) for name, value in vars(item).items()
           if (callable(value) or isinstance(value, classmethod)) and not name.startswith("_")]
MODULES = sorted({inspect.getmodule(item).__name__ for item in PUBLIC})
# Classes the package makes (what calibrate and sensitivity return): their constructors are not the API.
MADE = (orvanta.Calibration, orvanta.Sensitivity, orvanta.Region, orvanta.PredictiveCheck, orvanta.CalibrationCheck)


def sections(documented):
    """The numpydoc sections of a docstring: heading -> its text."""
    text = inspect.cleandoc(documented.__doc__ or "")
    found = {}
    for match in re.finditer(r"^(\w[\w ]*)\n-{3,}\n(.*?)(?=^\w[\w ]*\n-{3,}\n|\Z)", text, re.M | re.S):
        found[match.group(1)] = match.group(2)
    return found


def documented_parameters(text):
    """The names a Parameters section describes (``a, b : int`` names two)."""
    names = []
    for line in text.splitlines():
        if line and not line.startswith(" "):
            names += [name.strip() for name in line.partition(" : ")[0].split(",")]
    return names


def signature_parameters(item):
    if item in MADE:
        return []
    function = item.__init__ if isinstance(item, type) else item
    return [name for name in inspect.signature(function).parameters if name != "self"]


@pytest.mark.parametrize("item", PUBLIC + METHODS, ids=lambda item: item.__qualname__)
def test_every_public_function_class_and_method_has_numpydoc_sections(item):
    found = sections(item)
    parameters = signature_parameters(item)
    if parameters:
        assert documented_parameters(found.get("Parameters", "")) == parameters, item.__qualname__
        assert "Raises" in found, item.__qualname__
    if isinstance(item, type):
        assert "Attributes" in found or item not in MADE, item.__qualname__
    else:
        assert "Returns" in found, item.__qualname__
    assert "Examples" in found and ">>>" in found["Examples"], item.__qualname__


@pytest.mark.parametrize("module", MODULES)
def test_the_examples_run_as_written(module):
    failed, tried = doctest.testmod(__import__(module, fromlist=["_"]), optionflags=doctest.ELLIPSIS,
                                    raise_on_error=False, report=True)
    assert tried > 0
    assert failed == 0
