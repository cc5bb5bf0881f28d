"""Maps of real places: :class:`Map`, one band of a raster with where its
cells lie on the earth, read and written by the map library that
orvanta-batch uses (GDAL), and to and from ``xarray``.

A map's ``values`` are laid out as rasters are: rows x columns, row 0 the
top row, so ``values[r, c]`` is the cell in row r and column c. The model's
arrays (:attr:`Model.state` and the others) are indexed the other way round,
``[column, row]``: on a map's field ``model.state[c, r]`` is the cell
``values[r, c]``, and ``model.state.T`` lies over the map
(:meth:`Model.state_map` makes it a map).
"""

import math
import numbers
import os
import pathlib
import re

import numpy as np

from ._extension import _orvanta
from .stats._lazy import load

MapError = getattr(_orvanta, "MapError", ValueError)
if MapError is not ValueError:  # raised by the map library, named as the package names it
    MapError.__module__ = "orvanta"
    MapError.__doc__ = ("A map that cannot be used: a missing, unreadable, truncated, damaged or empty file, one "
                        "too large for memory, a band or nodata value that does not fit, an argument's map that "
                        "cannot be read. A ValueError whose message is the map library's one line, naming the "
                        "file.")

# A band's type in GDAL's words, and the NumPy type its values are read as.
_TYPES = {"Byte": np.uint8, "Int8": np.int8, "UInt16": np.uint16, "Int16": np.int16, "UInt32": np.uint32,
          "Int32": np.int32, "UInt64": np.uint64, "Int64": np.int64, "Float32": np.float32, "Float64": np.float64}
_TYPE_NAMES = {np.dtype(numpy_type): name for name, numpy_type in _TYPES.items()}
# What a GeoTIFF band of this library holds; other types are written as the
# narrowest of these that holds every value.
_WRITTEN = [np.uint8, np.uint16, np.int16, np.uint32, np.int32, np.float32, np.float64]


def library():
    """The map library, or an ImportError that says it is missing."""
    if not getattr(_orvanta, "HAS_MAPS", False):
        raise ImportError("this orvanta was built without GDAL, so it cannot read or write maps: install GDAL "
                          "(Debian's libgdal-dev) and build it again")
    return _orvanta


def _xarray():
    """xarray, imported when a map goes to or comes from it."""
    try:
        return load("xarray")
    except ImportError as error:
        raise ImportError(f"maps to and from xarray need xarray (Debian's python3-xarray, or pip's "
                          f"orvanta[xarray]): {error}") from error


def _is_real(value):
    return isinstance(value, numbers.Real) and not isinstance(value, (bool, np.bool_))


def _path(value, name):
    if isinstance(value, (str, os.PathLike)):
        path = os.fspath(value)
        if path in ("", b""):
            raise ValueError(f"{name}: an empty path names no file")
        if ("\0" if isinstance(path, str) else b"\0") in path:
            raise ValueError(f"{name}: {path!r} holds a NUL character, which no file's name holds")
        return path
    raise ValueError(f"{name}: {value!r} is not a path")


def _values(values):
    """A map's values: a 2-D array of numbers (booleans as bytes), a copy of
    its own."""
    try:
        array = np.array(values, copy=True)
    except (TypeError, ValueError) as error:
        raise ValueError(f"values: not an array of numbers: {error}") from None
    if array.dtype == np.bool_:
        array = array.astype(np.uint8)
    if array.dtype.kind not in "iuf":
        raise ValueError(f"values: {array.dtype} values, not numbers")
    if array.ndim != 2:
        raise ValueError(f"values: an array of {array.ndim} dimensions, not rows x columns")
    if array.size == 0:
        raise ValueError(f"values: an empty map ({array.shape[0]} x {array.shape[1]})")
    if array.dtype == np.float16:
        array = array.astype(np.float32)
    if not array.dtype.isnative:  # big-endian data read from a file: the map's values are the machine's
        array = array.astype(array.dtype.newbyteorder("="))
    array = np.ascontiguousarray(array)
    array.flags.writeable = False
    return array


def _transform(value):
    """Six finite reals of a geotransform that places cells of some size."""
    if value is None:
        return None
    if hasattr(value, "to_gdal"):  # an affine.Affine, as rasterio and rioxarray give it
        value = value.to_gdal()
    terms = tuple(value) if isinstance(value, (list, tuple, np.ndarray)) else ()
    if len(terms) != 6 or not all(_is_real(term) and math.isfinite(term) for term in terms):
        raise ValueError(f"transform: {value!r} is not six finite numbers (GDAL's geotransform)")
    terms = tuple(float(term) for term in terms)
    if terms[1] * terms[5] - terms[2] * terms[4] == 0:
        raise ValueError(f"transform: {terms!r} gives the cells no area")
    return terms


def _crs(value):
    """A coordinate system as WKT2, from its WKT, a name GDAL reads
    ("EPSG:5070") or an object with to_wkt() (pyproj's, rasterio's)."""
    if value is None:
        return None
    if hasattr(value, "to_wkt") and not isinstance(value, str):
        value = value.to_wkt()
    if not isinstance(value, str):
        raise ValueError(f"crs: {value!r} is not a coordinate system (WKT, 'EPSG:...' or a CRS object)")
    try:
        return library().coordinate_system(value)
    except MapError as error:
        raise ValueError(f"crs: {error}") from None


def _fits(dtype, value):
    """Whether an array of this type holds the value exactly (NaN and the
    infinities only in a real type). A whole number is compared as one: a
    float would make 2**64 - 1 of 2**64 - 1."""
    if dtype.kind == "f":
        value = float(value)
        return not math.isfinite(value) or abs(value) <= np.finfo(dtype).max or dtype == np.float64
    limits = np.iinfo(dtype)
    if isinstance(value, (numbers.Integral, np.integer)):
        return limits.min <= int(value) <= limits.max
    value = float(value)
    return math.isfinite(value) and value == int(value) and limits.min <= value <= limits.max


def _nodata(value, dtype):
    """A nodata value of a map of this type: a real it holds, as an int for a
    whole type."""
    if value is None:
        return None
    if isinstance(value, np.ndarray) and value.ndim == 0:
        value = value.item()
    if not _is_real(value):
        raise ValueError(f"nodata: {value!r} is not a number")
    if not _fits(dtype, value):
        raise ValueError(f"nodata: {value!r} does not fit the map's {dtype} values")
    return int(value) if dtype.kind in "iu" else float(value)


def _nodata_cells(values, nodata):
    cells = np.isnan(values) if values.dtype.kind == "f" else np.zeros(values.shape, dtype=bool)
    if nodata is not None and not math.isnan(nodata):
        cells |= values == nodata
    return cells


def _system_name(wkt):
    """A coordinate system's name, for people: the first quoted name of its WKT."""
    found = re.search(r'\["([^"]*)"', wkt or "")
    return found.group(1) if found else None


class Map:
    """One band of a raster: its values, where its cells lie on the earth and
    which of them hold no data.

    Made from a NumPy array (and optionally its grid), read from a file with
    :meth:`read`, or from an ``xarray.DataArray`` with :meth:`from_xarray`.
    A map's values do not change (the array is read-only): a map of other
    values over the same grid is :meth:`with_values`.

    Parameters
    ----------
    values : array_like
        Rows x columns of numbers, row 0 the top row (booleans become bytes).
        The map keeps a copy.
    transform : sequence of 6 float or affine.Affine, optional
        GDAL's geotransform: the top-left corner of cell (column c, row r)
        is at ``x = t[0] + c t[1] + r t[2]``, ``y = t[3] + c t[4] + r t[5]``
        (``t[2]`` and ``t[4]`` are 0 unless the grid is rotated). None: the
        cells lie nowhere in particular (and agree with any grid of their
        size).
    crs : str or CRS object, optional
        The coordinate system: WKT, a name GDAL reads (``"EPSG:5070"``), or
        an object with ``to_wkt()``; kept as WKT2.
    nodata : float, optional
        The value of cells that hold no data (NaN cells of real values hold
        none whatever it is); one the values' type holds.

    Attributes
    ----------
    values : numpy.ndarray
        Rows x columns, read-only: ``values[r, c]`` is the cell in row r and
        column c, which the model's arrays index ``[c, r]``.
    transform : tuple of 6 float or None
        The geotransform, or None without one.
    crs : str or None
        The coordinate system as WKT2, or None.
    nodata : int, float or None
        The nodata value (for a map read from a file, the one it declares,
        else the one given to :meth:`read`).
    nodata_cells : numpy.ndarray
        Rows x columns of bool: True where a cell holds no data (its value
        is nodata, NaN, or left out by the file's own mask).
    path : str or None
        The file the map was read from.

    Raises
    ------
    ValueError
        For a wrong argument, naming it.

    Examples
    --------
    >>> import numpy as np, orvanta
    >>> land = orvanta.Map(np.array([[0, 21], [11, 23]], dtype=np.uint8),
    ...                    transform=(3092415, 3000, 0, 59415, 0, -3000), crs="EPSG:5070", nodata=0)
    >>> land.shape, land.nodata, land.nodata_cells.tolist()
    ((2, 2), 0, [[True, False], [False, False]])
    >>> land
    orvanta.Map(2 rows x 2 columns of uint8, nodata 0, in NAD83 / Conus Albers)
    """

    def __init__(self, values, transform=None, crs=None, nodata=None):
        self._values = _values(values)
        self._transform = _transform(transform)
        self._crs = _crs(crs)
        self._nodata = _nodata(nodata, self._values.dtype)
        self._nodata_cells = _nodata_cells(self._values, self._nodata)
        self._nodata_cells.flags.writeable = False
        self._path = None

    @classmethod
    def read(cls, path, band=None, nodata=None):
        """One band of a raster file: GeoTIFF, an ASCII grid, or any other
        raster GDAL reads.

        Parameters
        ----------
        path : str or os.PathLike
            The file (or one of GDAL's virtual paths, ``/vsizip/...``).
        band : int, optional
            The band to read, from 1; a file of several bands needs it.
        nodata : float, optional
            Another value of cells that hold no data, for a file that
            declares none (many land-cover files mark what lies outside with
            0); a value the file also declares keeps its own too.

        Returns
        -------
        Map
            The band's values in its own type (uint8 for a Byte band, ...),
            with the file's geotransform, coordinate system and nodata.

        Raises
        ------
        MapError
            For a file that cannot be a map, with one line naming it: missing,
            unreadable, not a raster, truncated or damaged, empty, too large
            for memory, several bands and no ``band``, a band that is not
            there, a nodata value its type cannot hold.
        ValueError
            For a wrong argument, naming it.

        Examples
        --------
        >>> import orvanta
        >>> orvanta.Map.read("/no/such/land.tif")
        Traceback (most recent call last):
        ...
        orvanta.MapError: /no/such/land.tif: no such file
        """
        return cls._read(path, band, nodata)

    @classmethod
    def _read(cls, path, band=None, nodata=None, field=False):
        path = _path(path, "path")
        if band is not None and (not isinstance(band, (int, np.integer)) or isinstance(band, (bool, np.bool_))
                                 or band < 1):
            raise ValueError(f"band: {band!r} is not a band's number (1, 2, ...)")
        if nodata is not None and not _is_real(nodata):
            raise ValueError(f"nodata: {nodata!r} is not a number")
        if isinstance(nodata, (numbers.Integral, np.integer)) and int(float(nodata)) != int(nodata):
            raise ValueError(f"nodata: {nodata!r} is past 2**53, where the map reader (which takes it as a double) "
                             f"would take {float(nodata)!r}: declare it in the file (gdal_edit.py -a_nodata)")
        read = library().read_raster(path, int(band or 0), None if nodata is None else float(nodata), field)
        dtype = np.dtype(_TYPES[read["type"]])
        values = read["values"].astype(dtype) if dtype != np.float64 else read["values"]
        declared = read["declared_nodata"] if read["declared_nodata"] is not None else read["given_nodata"]
        if dtype.itemsize == 8 and dtype.kind in "iu" and declared is not None:
            # A 64-bit band's cells holding data are exact; its nodata cells
            # hold the nodata, which a double may not (2**64 - 1).
            values[read["nodata_cells"].astype(bool)] = int(declared)
        values.flags.writeable = False
        made = cls.__new__(cls)
        made._values = values
        made._transform = None if read["transform"] is None else tuple(read["transform"])
        made._crs = read["crs"]
        made._nodata = None if declared is None else (int(declared) if dtype.kind in "iu" else float(declared))
        made._nodata_cells = read["nodata_cells"].astype(bool)
        made._nodata_cells.flags.writeable = False
        made._path = read["path"]
        return made

    values = property(lambda self: self._values, doc="Rows x columns, read-only; values[r, c] is row r, column c.")
    transform = property(lambda self: self._transform, doc="GDAL's geotransform (6 floats), or None.")
    crs = property(lambda self: self._crs, doc="The coordinate system as WKT2, or None.")
    nodata = property(lambda self: self._nodata, doc="The value of cells that hold no data, or None.")
    nodata_cells = property(lambda self: self._nodata_cells, doc="True where a cell holds no data.")
    path = property(lambda self: self._path, doc="The file the map was read from, or None.")
    shape = property(lambda self: self._values.shape, doc="(rows, columns).")
    rows = property(lambda self: self._values.shape[0], doc="Rows of cells.")
    columns = property(lambda self: self._values.shape[1], doc="Columns of cells.")
    dtype = property(lambda self: self._values.dtype, doc="The values' type.")

    def with_values(self, values, nodata=None):
        """A map of other values over this map's grid (its transform and
        coordinate system).

        Parameters
        ----------
        values : array_like
            Rows x columns, this map's shape.
        nodata : float, optional
            The new map's nodata value.

        Returns
        -------
        Map

        Raises
        ------
        ValueError
            For values of another shape, or a wrong argument, naming it.

        Examples
        --------
        >>> import numpy as np, orvanta
        >>> land = orvanta.Map(np.array([[0, 21], [11, 23]]), transform=(0, 30, 0, 60, 0, -30))
        >>> land.with_values(land.values * 2).transform
        (0.0, 30.0, 0.0, 60.0, 0.0, -30.0)
        """
        made = Map(values, nodata=nodata)
        if made.shape != self.shape:
            raise ValueError(f"values: {made.rows} x {made.columns}, not the map's {self.rows} x {self.columns}")
        made._transform, made._crs = self._transform, self._crs
        return made

    def select(self, classes):
        """Where the map holds one of some classes: 1 there, 0 elsewhere, as
        an initial map's ``developed`` classes are read.

        Parameters
        ----------
        classes : int, str or list of int
            A class, a list of them, or a text of classes and ranges
            (``"21:24,30"``).

        Returns
        -------
        Map
            uint8 over this map's grid; cells that hold no data are 0 and
            keep no data (nodata 255).

        Raises
        ------
        ValueError
            For classes that are not whole numbers or ranges, naming the
            argument.

        Examples
        --------
        >>> import numpy as np, orvanta
        >>> land = orvanta.Map(np.array([[0, 21], [11, 95]]), nodata=0)
        >>> land.select([11, 90, 95]).values.tolist()
        [[255, 0], [1, 1]]
        """
        text = classes_text(classes, "classes")
        try:
            selected = library().cells_in_classes(self._values.astype(np.float64), self._nodata_cells, text)
        except MapError as error:
            raise ValueError(f"classes: {error}") from None
        if self._nodata_cells.any():
            selected = np.where(self._nodata_cells, np.uint8(255), selected)
            return self.with_values(selected, nodata=255)
        return self.with_values(selected)

    def masked(self):
        """The values as a NumPy masked array, the cells that hold no data
        masked (matplotlib leaves them out of a picture).

        Returns
        -------
        numpy.ma.MaskedArray

        Examples
        --------
        >>> import numpy as np, orvanta
        >>> orvanta.Map(np.array([[0, 21]]), nodata=0).masked().tolist()
        [[None, 21]]
        """
        return np.ma.masked_array(self._values, mask=self._nodata_cells)

    def grid_difference(self, other):
        """How this map's grid differs from another's: their sizes, the terms
        of their geotransforms that place the grid differently (beyond a
        millionth of a cell) and their coordinate systems (compared by GDAL,
        not by their text). A map without a transform agrees with any of its
        size.

        Parameters
        ----------
        other : Map
            The other map.

        Returns
        -------
        str
            "" when a cell of one lies exactly over the same cell of the
            other; otherwise one line naming both maps and each difference.

        Raises
        ------
        ValueError
            For an ``other`` that is not a Map.

        Examples
        --------
        >>> import numpy as np, orvanta
        >>> a = orvanta.Map(np.zeros((2, 3)), transform=(0, 30, 0, 60, 0, -30), crs="EPSG:5070")
        >>> a.grid_difference(a.with_values(np.ones((2, 3))))
        ''
        >>> a.grid_difference(orvanta.Map(np.zeros((2, 2))))
        'this map and the other map do not lie on one grid: size 3 × 2 against 2 × 2 cells'
        """
        if not isinstance(other, Map):
            raise ValueError(f"other: a {type(other).__name__} is not a Map")
        return grid_difference(self, "this map", other, "the other map")

    def write(self, path):
        """Writes the map as a GeoTIFF, with its geotransform (rotated too),
        coordinate system and nodata: a cell of the file lies exactly over
        the same cell of the map's grid.

        The band has the values' type (int8 is written as int16; a 64-bit
        integer as the narrowest 32-bit type or float64 that holds every
        value and the nodata, else as its own type where a nodata past 2**53
        needs it, UInt64's 2**64 - 1; a longdouble as float64 where every
        value is a float64, else refused: a map is never rounded without a
        word). Cells that hold no data are written as ``nodata``. The file
        appears whole or not at all: it is made in memory, checked, written
        under a temporary name, synced and renamed.

        Parameters
        ----------
        path : str or os.PathLike
            The file to write, replaced if there; a symbolic link is written
            through (the file it leads to is replaced, the link stays). A
            folder, FIFO or device under the name is refused.

        Returns
        -------
        pathlib.Path
            The file written.

        Raises
        ------
        OSError
            When it cannot be written (a full disk, a file-size limit, a
            folder that cannot be written, a folder, FIFO or device under
            the name), with the reason; what was under the name is left as it
            was.
        ValueError
            For a wrong argument (an empty path), naming it, or values no
            band type holds exactly.

        Examples
        --------
        >>> import numpy as np, orvanta, tempfile, os
        >>> land = orvanta.Map(np.array([[0, 21], [11, 23]], dtype=np.uint8), transform=(0, 30, 0, 60, 0, -30),
        ...                    crs="EPSG:5070", nodata=0)
        >>> with tempfile.TemporaryDirectory() as folder:
        ...     again = orvanta.Map.read(land.write(os.path.join(folder, "land.tif")))
        >>> again.values.tolist(), again.transform == land.transform, again.nodata
        ([[0, 21], [11, 23]], True, 0)
        """
        path = _path(path, "path")
        nodata = self._nodata
        values = _written(self._values, self._nodata_cells, nodata)
        if nodata is not None:
            values = np.where(self._nodata_cells, values.dtype.type(nodata), values)
            nodata = int(nodata) if values.dtype.kind in "iu" else float(nodata)
        library().write_geotiff(path, np.ascontiguousarray(values), self._transform, self._crs, nodata)
        return pathlib.Path(path)

    def to_xarray(self, name=None):
        """The map as an ``xarray.DataArray`` georeferenced as rioxarray
        reads a raster: dims ``("y", "x")``; ``x`` and ``y`` coordinates at
        the cells' centres (for a rotated grid, 2-D ``xc`` and ``yc``
        instead); a ``spatial_ref`` coordinate whose attributes hold the
        coordinate system (``crs_wkt``, ``spatial_ref``) and the
        geotransform (``GeoTransform``, exact); the nodata value in
        ``_FillValue``. With rioxarray installed, ``.rio.crs``,
        ``.rio.transform()`` and ``.rio.nodata`` read them.

        Parameters
        ----------
        name : str, optional
            The array's name.

        Returns
        -------
        xarray.DataArray
            A copy of the values.

        Raises
        ------
        ImportError
            Without xarray.
        ValueError
            For a name that is not a str.

        Examples
        --------
        >>> import numpy as np, orvanta
        >>> array = orvanta.Map(np.array([[1, 2, 3]]), transform=(100, 10, 0, 50, 0, -10)).to_xarray()
        >>> array.x.values.tolist(), array.y.values.tolist(), array.spatial_ref.attrs["GeoTransform"]
        ([105.0, 115.0, 125.0], [45.0], '100.0 10.0 0.0 50.0 0.0 -10.0')
        """
        if name is not None and not isinstance(name, str):
            raise ValueError(f"name: {name!r} is not a str")
        xarray = _xarray()
        coords = {}
        reference = {}
        if self._transform is not None:
            coords.update(_centres(self._transform, self.columns, self.rows))
            reference["GeoTransform"] = " ".join(repr(term) for term in self._transform)
        if self._crs is not None:
            reference["crs_wkt"] = reference["spatial_ref"] = self._crs
        if reference:
            coords["spatial_ref"] = xarray.Variable((), 0, reference)
        attrs = {} if self._nodata is None else {"_FillValue": self._nodata}
        return xarray.DataArray(np.array(self._values), dims=("y", "x"), coords=coords, attrs=attrs, name=name)

    @classmethod
    def from_xarray(cls, array):
        """A map of an ``xarray.DataArray`` of one band: as rioxarray gives
        it (``rioxarray.open_rasterio``, ``.rio.write_crs`` ...) or as
        :meth:`to_xarray` makes it.

        Where the array has 1-D ``x`` and ``y`` coordinates of its cells'
        centres, they place its cells, as ``rio.transform(recalc=True)``
        does: a slice (``array.isel(x=slice(10, 30))``) lies where its cells
        are, not where the raster it was cut from begins; the grid mapping's
        ``GeoTransform`` (or rasterio's ``transform`` attribute) gives the
        cells' exact size and edges where the coordinates lie on its grid.
        Coordinates that run upward or westward are turned: the map's rows
        run from the top, its columns from the west, and the values with
        them. Without such coordinates (a rotated grid) the attribute
        places the cells. The coordinate system is the grid mapping's
        ``crs_wkt`` or ``spatial_ref`` (or a ``crs`` attribute); nodata is
        ``_FillValue``
        (the attribute, else the encoding: a masked array's NaN cells hold
        no data either way). A leading ``band`` dimension of one band is
        dropped; dims ``("x", "y")`` are turned to rows x columns.

        Parameters
        ----------
        array : xarray.DataArray
            Two dims of cells, rows first (``y``, ``x``).

        Returns
        -------
        Map

        Raises
        ------
        ValueError
            For an array that is not one band of a grid (coordinates not evenly
            spaced, coordinates that are not numbers, such as dates or text,
            a GeoTransform that is not finite, or that cannot place its
            cells), naming the argument.
        ImportError
            Without xarray.

        Examples
        --------
        >>> import numpy as np, orvanta
        >>> land = orvanta.Map(np.array([[0, 21]]), transform=(100, 10, 0, 50, 0, -10), crs="EPSG:5070", nodata=0)
        >>> again = orvanta.Map.from_xarray(land.to_xarray())
        >>> again.transform == land.transform, again.nodata, again.grid_difference(land)
        (True, 0, '')
        """
        xarray = _xarray()
        if not isinstance(array, xarray.DataArray):
            raise ValueError(f"array: a {type(array).__name__} is not an xarray.DataArray")
        if array.ndim == 3 and array.dims[0] == "band":
            if array.sizes["band"] != 1:
                raise ValueError(f"array: {array.sizes['band']} bands: choose one (array.sel(band=...))")
            array = array.isel(band=0)
        if array.ndim != 2:
            raise ValueError(f"array: dims {array.dims}, not two of cells (y, x)")
        if array.dims[0] in _X_NAMES and array.dims[1] in _Y_NAMES:
            array = array.transpose()
        mapping = array.coords[_grid_mapping(array)].attrs if _grid_mapping(array) in array.coords else {}
        values, transform = _placed(array, mapping)
        crs = mapping.get("crs_wkt") or mapping.get("spatial_ref") or array.attrs.get("crs")
        nodata = array.attrs.get("_FillValue", array.encoding.get("_FillValue"))
        with _named("array"):
            return cls(values, transform=transform, crs=crs, nodata=nodata)

    def __setstate__(self, state):
        # A pickle's arrays come back writeable: the map's stay read-only.
        self.__dict__.update(state)
        self._values.flags.writeable = self._nodata_cells.flags.writeable = False

    def __repr__(self):
        parts = [f"{self.rows} rows x {self.columns} columns of {self.dtype}"]
        if self._nodata is not None:
            parts.append(f"nodata {self._nodata}")
        if self._crs is not None:
            parts.append(f"in {_system_name(self._crs) or 'a coordinate system'}")
        elif self._transform is None:
            parts.append("without georeference")
        if self._path is not None:
            parts.append(f"from {self._path}")
        return f"orvanta.Map({', '.join(parts)})"


_X_NAMES = ("x", "lon", "longitude", "easting")
_Y_NAMES = ("y", "lat", "latitude", "northing")


class _named:
    """Errors of values taken from an argument, named by it."""

    def __init__(self, argument):
        self.argument = argument

    def __enter__(self):
        return self

    def __exit__(self, kind, error, trace):
        if kind is not None and issubclass(kind, ValueError) and not str(error).startswith(f"{self.argument}: "):
            raise ValueError(f"{self.argument}: {error}") from None
        return False


def _centres(transform, columns, rows):
    """The cells' centres as rioxarray computes them from an affine transform
    (the same operations, so the same bits): 1-D x and y for a grid without
    rotation, 2-D xc and yc for a rotated one."""
    t0, t1, t2, t3, t4, t5 = transform
    x0 = t1 * 0.5 + t2 * 0.5 + t0  # the centre of cell (0, 0)
    y0 = t4 * 0.5 + t5 * 0.5 + t3
    column, row = np.arange(columns, dtype=np.float64), np.arange(rows, dtype=np.float64)
    if t2 == 0 and t4 == 0:
        return {"x": ("x", column * t1 + np.zeros(columns) * t2 + x0),
                "y": ("y", np.zeros(rows) * t4 + row * t5 + y0)}
    grid_column, grid_row = np.meshgrid(column, row)
    return {"xc": (("y", "x"), grid_column * t1 + grid_row * t2 + x0),
            "yc": (("y", "x"), grid_column * t4 + grid_row * t5 + y0)}


def _grid_mapping(array):
    return array.encoding.get("grid_mapping", array.attrs.get("grid_mapping", "spatial_ref"))


def _attribute_transform(array, mapping):
    """The geotransform an array's attributes hold: the grid mapping's
    GeoTransform, or rasterio's transform attribute; None without either.
    Attributes travel unchanged through slicing, so they may place the
    parent array's cells rather than this one's."""
    if "GeoTransform" in mapping:
        try:
            terms = tuple(float(term) for term in str(mapping["GeoTransform"]).split())
        except ValueError:
            terms = ()
        if len(terms) != 6:
            raise ValueError(f"array: its GeoTransform {mapping['GeoTransform']!r} is not six numbers")
        if not all(math.isfinite(term) for term in terms):
            raise ValueError(f"array: its GeoTransform {mapping['GeoTransform']!r} is not six finite numbers")
        return terms
    if "transform" in array.attrs:  # rasterio's order: a, b, c, d, e, f
        a, b, c, d, e, f = (float(term) for term in tuple(array.attrs["transform"])[:6])
        if not all(math.isfinite(term) for term in (a, b, c, d, e, f)):
            raise ValueError(f"array: its transform attribute {array.attrs['transform']!r} is not six finite "
                             f"numbers")
        return (c, a, b, f, d, e)
    return None


def _coordinates(array, name):
    """A coordinate's values as reals, refused when they are not numbers
    (dates, times, text): they cannot place cells on the earth."""
    values = array.coords[name].values
    if values.dtype.kind not in "iuf":
        raise ValueError(f"array: its {name} coordinates are {values.dtype} values, not numbers: they cannot "
                         f"place its cells (give it x and y in the coordinate system's units)")
    return np.asarray(values, dtype=np.float64)


def _centre_steps(array, attribute):
    """The 1-D coordinates of the cells' centres along each dim and their
    steps, or None when the array has none; an attribute's cell size stands
    in for the step of a dim of one cell."""
    y_name, x_name = array.dims
    present = [name in array.coords and array.coords[name].dims == (name,) for name in (x_name, y_name)]
    if not any(present):
        return None
    if not all(present):
        missing, given = (y_name, x_name) if present[0] else (x_name, y_name)
        raise ValueError(f"array: {given} coordinates but none along {missing}: its cells cannot be placed")
    found = []
    for name, size in ((x_name, None if attribute is None else attribute[1]),
                       (y_name, None if attribute is None else attribute[5])):
        centres = _coordinates(array, name)
        if not np.all(np.isfinite(centres)):
            raise ValueError(f"array: its {name} coordinates are not all finite numbers")
        if len(centres) < 2:
            if size is None:
                raise ValueError(f"array: one cell along {name} and no GeoTransform: its cells' size is unknown")
            step = size
        else:
            step = (centres[-1] - centres[0]) / (len(centres) - 1)
            if step == 0 or not np.allclose(np.diff(centres), step, rtol=1e-9, atol=0):
                raise ValueError(f"array: its {name} coordinates are not evenly spaced: not a grid")
        found.append((centres, step))
    return found


def _on_grid(edge, origin, size):
    """``edge`` moved onto the attribute's grid of cells (origin + k size,
    k whole) when it lies there within a millionth of a cell: a slice keeps
    its parent's exact bits. None when it lies off that grid."""
    cells = (edge - origin) / size
    whole = round(cells)
    return origin + whole * size if abs(cells - whole) <= 1e-6 else None


def _placed(array, mapping):
    """An array's values as rows x columns, north up and east right, with
    the geotransform of its cells.

    Where the array has 1-D x and y coordinates of its cells' centres, they
    place the cells, as rioxarray's ``rio.transform(recalc=True)`` does: an
    array sliced out of a raster keeps the parent's GeoTransform attribute,
    which would place it where the parent lies. Coordinates that run
    westward or upward are turned (columns or rows reversed) to a grid read
    from its top-left cell. The attribute gives the cells' exact size and
    edges where the coordinates lie on its grid."""
    values = array.values
    attribute = _attribute_transform(array, mapping)
    rotated = attribute is not None and (attribute[2] != 0 or attribute[4] != 0)
    if rotated:
        if any(name in array.coords and array.coords[name].dims == (name,) for name in array.dims):
            raise ValueError("array: 1-D x and y coordinates beside a rotated GeoTransform, which no 1-D "
                             "coordinates can describe: its cells cannot be placed")
        if "xc" in array.coords and "yc" in array.coords:  # a rotated grid's 2-D centres, as to_xarray gives
            t0, t1, t2, t3, t4, t5 = attribute
            x, y = t1 * 0.5 + t2 * 0.5 + t0, t4 * 0.5 + t5 * 0.5 + t3  # the centre of cell (0, 0)
            if math.hypot(float(_coordinates(array, "xc")[0, 0]) - x,
                          float(_coordinates(array, "yc")[0, 0]) - y) > 1e-6 * math.hypot(t1, t4):
                raise ValueError("array: its xc and yc coordinates and its GeoTransform place the first cell "
                                 "apart (a slice of a rotated grid?): its cells cannot be placed")
        return values, attribute
    steps = _centre_steps(array, attribute)
    if steps is None:
        return values, attribute
    (x, step_x), (y, step_y) = steps
    if step_x < 0:
        values, x, step_x = values[:, ::-1], x[::-1], -step_x
    if step_y > 0:
        values, y, step_y = values[::-1, :], y[::-1], -step_y
    left, top = x[0] - step_x / 2, y[0] - step_y / 2
    if attribute is not None and math.isclose(abs(attribute[1]), step_x, rel_tol=1e-6) and \
            math.isclose(abs(attribute[5]), -step_y, rel_tol=1e-6):
        exact_left, exact_top = _on_grid(left, attribute[0], attribute[1]), _on_grid(top, attribute[3], attribute[5])
        if exact_left is not None and exact_top is not None:
            left, top, step_x, step_y = exact_left, exact_top, abs(attribute[1]), -abs(attribute[5])
    return values, (float(left), float(step_x), 0.0, float(top), 0.0, float(step_y))


def _written(values, nodata_cells, nodata):
    """The values in a type a GeoTIFF band of the map library holds, with
    the nodata value (None or one the values' type holds) exact in it."""
    if values.dtype.type in _WRITTEN:
        return values
    if values.dtype == np.int8:
        return values.astype(np.int16)
    if values.dtype.kind == "f":  # longdouble: a double where it is one, never rounded without a word
        as_real = values.astype(np.float64)
        inexact = np.argwhere((as_real != values) & ~np.isnan(values))
        if len(inexact):
            row, column = inexact[0]
            raise ValueError(f"values: {values.dtype} values that no float64 holds exactly ({values[row, column]!s} "
                             f"in row {row}, column {column}), and no band type holds more: convert them "
                             f"(values.astype(numpy.float64)) to write them rounded")
        return as_real
    # A 64-bit whole type: the narrowest that holds every value and the nodata.
    data = values[~nodata_cells]
    held = [int(data.min()), int(data.max())] if data.size else []
    if nodata is not None:
        held.append(int(nodata))
    low, high = min(held), max(held)
    for whole in (np.uint8, np.uint16, np.int16, np.uint32, np.int32):
        limits = np.iinfo(whole)
        if limits.min <= low and high <= limits.max:
            return values.astype(whole)
    if data.size and max(-int(data.min()), int(data.max())) > 2**53:
        raise ValueError(f"values: {values.dtype} values beyond 2**53, which a map read back (its values doubles) "
                         f"would not hold exactly")
    if nodata is None or float(nodata) == nodata:
        return values.astype(np.float64)
    return values  # a nodata past 2**53 (UInt64's 2**64 - 1): the band is the values' own type


def classes_text(classes, name):
    """Classes as the map library reads them: a whole number, a list of
    them, or its text of classes and ranges ("21:24,30")."""
    if isinstance(classes, np.ndarray) and classes.ndim == 0:
        classes = classes.item()
    if isinstance(classes, str):
        return classes
    if isinstance(classes, (int, np.integer)) and not isinstance(classes, (bool, np.bool_)):
        return str(int(classes))
    if isinstance(classes, (list, tuple, range, np.ndarray)):
        items = list(classes)
        if items and all(isinstance(item, (int, np.integer)) and not isinstance(item, (bool, np.bool_))
                         for item in items):
            return ",".join(str(int(item)) for item in items)
        if not items:
            raise ValueError(f"{name}: no classes")
    raise ValueError(f"{name}: {classes!r} is not a class, a list of classes or a text of them ('21:24,30')")


def type_name(dtype):
    """A NumPy type's band type in GDAL's words."""
    return _TYPE_NAMES.get(np.dtype(dtype), "Float64")


def label(a_map, argument):
    """How a message names a map: its file, or the argument it came from."""
    return a_map.path if a_map.path is not None else f"{argument} (an array)"


def grid_difference(first, first_name, second, second_name):
    """'' when two maps lie on one grid, else the map library's line naming
    both and what differs."""
    def grid(a_map):
        return (a_map.columns, a_map.rows, a_map.transform, a_map.crs)
    return library().grid_difference(first_name, grid(first), second_name, grid(second))
