"""The field runs take place on: the window's torus, or a real place's field
made from maps (``initial=``, ``developed=``, ``exclude=``, ``edges=`` of
:func:`~orvanta.run`, :class:`~orvanta.Model`, :func:`~orvanta.sweep`,
:func:`~orvanta.probability_maps` and :func:`~orvanta.calibrate`).

On a map the cells' roles are the map library's, as orvanta-batch takes
them: a cell of the initial map starts developed when its value is one of
the ``developed`` classes (by default any value other than 0), holds no data
and is outside the study area when its value is nodata, and never develops
when the exclusion map's value there is other than 0 (a nodata cell of the
exclusion map is not excluded).
"""

import hashlib
import os

import numpy as np

from . import maps
from ._arguments import DEFAULT
from .maps import Map, MapError

# A cell's role in the model's field map.
MAY_DEVELOP, EXCLUDED, OUTSIDE = 0, 1, 2


class Field:
    """A real place's field, ready to run: the model's field map and the grid
    of the initial map it was made from, which maps of its runs lie on.
    Pickles (it goes to the workers of an executor with the runs)."""

    def __init__(self, field_map, initial, no_seeds=""):
        self.field_map = field_map  # _orvanta.FieldMap
        self.no_seeds = no_seeds  # the line refusing runs without random cells ("" when some cell starts developed)
        self.transform, self.crs = initial.transform, initial.crs
        self.input_type, self.input_nodata = maps.type_name(initial.dtype), initial.nodata
        self.path = initial.path

    @property
    def shape(self):
        return (self.field_map.rows, self.field_map.columns)

    def outside(self):
        """True where a cell is outside the study area (rows x columns)."""
        return self.field_map.roles == OUTSIDE

    def seeds(self):
        """True where the initial map's cell starts developed (rows x columns)."""
        return self.field_map.seeds != 0

    def study_cells(self):
        """How many cells the study area holds: the most a run can count."""
        return int(np.count_nonzero(self.field_map.roles != OUTSIDE))

    def state_map(self, developed):
        """A run's state (rows x columns, not 0 where developed) as a Byte
        map over the initial map's grid: 1 developed, 0 not, and outside the
        study area the nodata value orvanta-batch gives a map of states."""
        nodata = maps.library().output_nodata("state", self.input_type, self.input_nodata)
        values = np.where(self.outside(), np.uint8(nodata), (np.asarray(developed) != 0).astype(np.uint8))
        return self._over_grid(values, nodata)

    def probability_map(self, counts, runs):
        """A probability map: the share of ``runs`` runs that ended with each
        cell developed, Float32 (one correctly rounded division of the two
        whole numbers), and outside the study area the nodata value
        orvanta-batch gives a probability map."""
        nodata = maps.library().output_nodata("probability", self.input_type, self.input_nodata)
        if runs < 2**24:  # both whole numbers exact in float32: one rounding
            shares = counts.astype(np.float32) / np.float32(runs)
        else:
            shares = (counts / runs).astype(np.float32)
        return self._over_grid(np.where(self.outside(), np.float32(nodata), shares), nodata)

    def _over_grid(self, values, nodata):
        made = Map(values, nodata=nodata)
        made._transform, made._crs = self.transform, self.crs
        return made

    def identity(self):
        """What tells this field from another, the same in every process."""
        digest = hashlib.sha256()
        for part in (self.field_map.edges.encode(), self.field_map.roles.tobytes(), self.field_map.seeds.tobytes(),
                     repr((self.field_map.columns, self.field_map.rows, self.transform, self.crs)).encode()):
            digest.update(part)
        return digest.hexdigest()


def cpp(field):
    """The model's field map of a field, None on the torus."""
    return None if field is None else field.field_map


def as_map(value, argument, field=False):
    """A map argument: a Map, a path read as one, a 2-D array (rows x
    columns, as a raster), or an xarray.DataArray. A file that cannot be a
    map is a MapError naming the argument."""
    if isinstance(value, Map):
        return value
    if isinstance(value, (str, os.PathLike)):
        try:
            return Map._read(value, field=field)
        except MapError as error:
            raise MapError(f"{argument}: {error}") from None
    if type(value).__module__.split(".")[0] == "xarray":
        try:
            return Map.from_xarray(value)
        except ValueError as error:
            raise ValueError(f"{argument}: {error}") from None
    if isinstance(value, (np.ndarray, list, tuple)):
        try:
            return Map(value)
        except ValueError as error:
            raise ValueError(f"{argument}: {error}") from None
    raise ValueError(f"{argument}: {value!r} is not a map: an orvanta.Map, a raster's path, a 2-D array "
                     f"(rows x columns) or an xarray.DataArray")


def refuse_size_with_map(size, initial, name="size"):
    """ValueError naming ``size`` given beside a map: the map's columns and
    rows make the field, so a size would be ignored without a word."""
    if initial is not None and size is not DEFAULT.size:
        raise ValueError(f"{name}: {size!r} given with a map of the field (initial=), whose columns and rows make "
                         f"the field: leave it out")


def field_of(initial=None, developed=None, exclude=None, edges=None):
    """The field of ``initial=``, ``developed=``, ``exclude=`` and
    ``edges=``: None for the window's torus (no initial map), else a Field.
    Every argument is checked (ValueError naming it; MapError for a file, or
    for maps where no cell could develop) before any run."""
    if isinstance(initial, Field):  # made before, by a caller of ours
        return initial
    if initial is None:
        for name, value in (("developed", developed), ("exclude", exclude)):
            if value is not None:
                raise ValueError(f"{name}: needs a map of the field (initial=)")
        if edges == "bounded":
            raise ValueError("edges: 'bounded' needs a map of the field (initial=); without one the field is the "
                             "window's torus")
        if edges not in (None, "torus"):
            raise ValueError(f"edges: {edges!r} is not 'torus' or 'bounded'")
        return None
    if edges is None:
        edges = "bounded"
    if not isinstance(edges, str) or edges not in ("torus", "bounded"):
        raise ValueError(f"edges: {edges!r} is not 'torus' or 'bounded'")
    initial = as_map(initial, "initial", field=True)
    classes = None if developed is None else maps.classes_text(developed, "developed")
    exclusion = None
    if exclude is not None:
        exclusion = as_map(exclude, "exclude", field=True)
        difference = maps.grid_difference(initial, maps.label(initial, "initial"), exclusion,
                                          maps.label(exclusion, "exclude"))
        if difference:
            raise ValueError(f"exclude: {difference}")
    # The map library refuses a field where no cell could develop, in
    # orvanta-batch's words.
    field_map, no_seeds = maps.library().field_map(
        initial.values.astype(np.float64), initial.nodata_cells, maps.label(initial, "initial"),
        None if initial.nodata is None else float(initial.nodata), classes,
        None if exclusion is None else exclusion.values.astype(np.float64),
        None if exclusion is None else exclusion.nodata_cells,
        "" if exclusion is None else maps.label(exclusion, "exclude"), edges)
    return Field(field_map, initial, no_seeds)


def refuse_runs_that_never_develop(field, random_cells):
    """MapError, as orvanta-batch refuses them, for runs without random
    cells (some of ``random_cells``, the design's, False) on a field where
    no cell starts developed: they would never develop."""
    if field is not None and field.no_seeds and not all(random_cells):
        raise MapError(field.no_seeds)


def observed_on(field, observed, argument="observed"):
    """An observed map of a field's runs: a map on the initial map's grid
    (a Map, a path, a 2-D array rows x columns, a DataArray). Its developed
    cells (a value other than 0) and the cells it and the field compare: the
    study area's, where the observed map holds data."""
    observed = as_map(observed, argument)
    difference = maps.grid_difference(observed, maps.label(observed, argument), _grid_map(field),
                                      field.path or "initial (an array)")
    if difference:
        raise ValueError(f"{argument}: {difference}")
    compared = ~field.outside() & ~observed.nodata_cells
    if not compared.any():
        raise ValueError(f"{argument}: no cell of the study area holds data in the observed map")
    developed = (observed.values != 0) & ~observed.nodata_cells
    return observed, developed, compared


def _grid_map(field):
    """A map of nothing but the field's grid, for comparing grids."""
    made = Map(np.zeros(field.shape, dtype=np.uint8))
    made._transform, made._crs, made._path = field.transform, field.crs, field.path
    return made
