"""Imports of the heavy libraries (pandas, matplotlib, xarray) where they are
first needed, so that ``import orvanta`` stays quick.

An import cut short (Ctrl-C while pandas loads, say) leaves the modules it
had begun in ``sys.modules``, and some of them hold the half-made package:
every later import of it would fail ("partially initialized module"). Here
a failed import takes back every module it added, so the next call imports
afresh. It lives in ``orvanta.stats`` because the statistics stand alone; the
rest of the package uses it too.
"""

import importlib
import sys


def load(name):
    """The module ``name``, imported if it is not yet; an import that fails
    (or is interrupted) leaves ``sys.modules`` as it found it."""
    module = sys.modules.get(name)
    if module is not None:
        return module
    before = set(sys.modules)
    try:
        return importlib.import_module(name)
    except BaseException:
        for added in set(sys.modules) - before:
            del sys.modules[added]
        raise
