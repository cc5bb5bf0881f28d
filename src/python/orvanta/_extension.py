"""The compiled model library, ``_orvanta``, imported once for the whole
package. Where it is missing (a build of the window alone, say) or imported by
another Python than the one it was built for (a pyenv or conda ``python3``
first on PATH), it says what to run."""

import atexit
import importlib
import os
import pathlib
import sys

from ._build import PYTHON as BUILT_FOR, PYTHON_VERSION as BUILT_FOR_VERSION

PACKAGE = pathlib.Path(__file__).resolve().parent


def _build_folder():
    """The CMake build folder the package lies in (``build/release`` for
    ``build/release/python/orvanta``), or None for an installed package."""
    build = PACKAGE.parent.parent
    return build if (build / "CMakeCache.txt").is_file() else None


def _how_to_mend():
    """What makes the extension again: the command that builds it, or
    installing the package again."""
    build = _build_folder()
    if build:
        return f"build it with `cmake --build {build} --target _orvanta` (or the whole build, `cmake --build {build}`)"
    return "install orvanta again (its .deb or its wheel)"


def _missing_extension():
    """What to tell a user whose package folder holds no extension."""
    where = "is not built in" if _build_folder() else "is missing from"
    return f"orvanta's compiled part, _orvanta, {where} {PACKAGE}: {_how_to_mend()}"


def _which_python(error):
    """What to tell a user whose Python cannot import the extension."""
    this = f"{sys.executable} (Python {sys.version_info.major}.{sys.version_info.minor})"
    if os.path.realpath(sys.executable) != os.path.realpath(BUILT_FOR):
        return (f"orvanta was built for {BUILT_FOR} (Python {BUILT_FOR_VERSION}), with its NumPy, pandas and "
                f"Dask, and cannot be imported by {this}: {error}. Run your script or notebook with {BUILT_FOR} "
                f"(for example `{BUILT_FOR} script.py`, or a Jupyter kernel of that Python), or build orvanta for "
                f"this Python (cmake -DPython_EXECUTABLE={sys.executable}).")
    missing = getattr(error, "name", None) or ""
    if missing and not missing.startswith(("orvanta", "_orvanta")):  # the extension names itself _orvanta
        return (f"orvanta needs {missing}, which {this} cannot import: {error}. Install it (Debian's "
                f"python3-{missing})")
    return f"orvanta cannot be imported by {this}, the Python it was built for: {error}. To mend it, {_how_to_mend()}"


# import_module, not `from . import`: a missing module is then "No module
# named orvanta._orvanta", not a "partially initialized module" that reads
# as a circular import.
try:
    _orvanta = importlib.import_module("._orvanta", __package__)
    import numpy  # noqa: F401 (the extension's arrays are NumPy's)
except ModuleNotFoundError as _error:
    if _error.name == f"{__package__}._orvanta" and not any(PACKAGE.glob("_orvanta.*")):
        raise ImportError(_missing_extension()) from None
    raise ImportError(_which_python(_error)) from _error
except ImportError as _error:
    raise ImportError(_which_python(_error)) from _error

# Threads still in a call when Python exits (daemon threads) finish it first:
# one cut off while taking the GIL back would abort the process.
atexit.register(_orvanta.close_for_exit)
