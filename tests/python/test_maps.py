"""Maps of real places in Python, on Debian's real rasters (r-cran-stars's
lc.tif, a land cover of Puerto Rico, 84 x 46 cells at 3 km, classes 21-24
developed, 11 water, 90 and 95 wetlands, 0 outside the island and not
declared; geomatrix.tif, a rotated grid; r-cran-terra's elev.tif, Int16
with nodata -32768): maps read and written by the map library against
rasterio, an independent reader; to and from xarray against rioxarray's own
reading; runs, models, sweeps, probability maps and calibration on the
island."""
import concurrent.futures
import copy
import os
import pickle
import socket
import subprocess

import numpy as np
import pandas as pd
import pytest
import rasterio
import xarray

import orvanta
from orvanta import _orvanta

DEVELOPED = "21:24"
WATER = [11, 90, 95]
RASTERS = [("stars/lc.tif", 0), ("terra/elev.tif", None), ("stars/geomatrix.tif", None), ("stars/na.tif", None)]


@pytest.fixture(scope="module")
def land(real_maps):
    return orvanta.Map.read(real_maps / "stars" / "lc.tif", nodata=0)


@pytest.fixture(scope="module")
def island(land):
    return dict(initial=land, developed=DEVELOPED, exclude=land.select(WATER))


# Reading and writing

@pytest.mark.parametrize("name, nodata", RASTERS)
def test_a_map_holds_what_rasterio_reads(real_maps, name, nodata):
    read = orvanta.Map.read(real_maps / name, nodata=nodata)
    with rasterio.open(real_maps / name) as raster:
        values = raster.read(1)
        assert read.values.dtype == values.dtype and read.shape == (raster.height, raster.width)
        np.testing.assert_array_equal(read.values, values)
        assert read.transform == raster.transform.to_gdal()  # bit for bit
        assert rasterio.crs.CRS.from_wkt(read.crs) == raster.crs
        assert read.nodata == (raster.nodata if raster.nodata is not None else nodata)
        missing = np.isnan(values) if values.dtype.kind == "f" else np.zeros(values.shape, dtype=bool)
        if read.nodata is not None:
            missing |= values == read.nodata
        np.testing.assert_array_equal(read.nodata_cells, missing)
    assert not read.values.flags.writeable and read.path == str(real_maps / name)
    copied = pickle.loads(pickle.dumps(read))
    np.testing.assert_array_equal(copied.values, read.values)
    assert (copied.transform, copied.crs, copied.nodata) == (read.transform, read.crs, read.nodata)
    assert not copied.values.flags.writeable and not copied.nodata_cells.flags.writeable


@pytest.mark.parametrize("name, nodata", RASTERS)
def test_a_map_written_reads_back_as_it_was(real_maps, tmp_path, name, nodata):
    read = orvanta.Map.read(real_maps / name, nodata=nodata)
    written = read.write(tmp_path / "again.tif")
    again = orvanta.Map.read(written)  # its nodata now declared
    assert again.values.dtype == read.values.dtype
    np.testing.assert_array_equal(again.values, read.values)
    assert again.transform == read.transform and again.nodata == read.nodata
    assert again.grid_difference(read) == "" and again.crs is not None
    np.testing.assert_array_equal(again.nodata_cells, read.nodata_cells)
    with rasterio.open(written) as raster:
        assert raster.transform.to_gdal() == read.transform and raster.nodata == read.nodata
        assert raster.crs == rasterio.crs.CRS.from_wkt(read.crs)


def test_a_rotated_grid_is_written_as_it_is(tmp_path):
    values = np.arange(12, dtype=np.int16).reshape(3, 4) - 6
    transform = (1000.5, 10.25, -3.5, 2000.125, 2.75, -9.5)  # every term of its own, two of them rotation
    made = orvanta.Map(values, transform=transform, crs="EPSG:32633", nodata=-6)
    path = made.write(tmp_path / "rotated.tif")
    with rasterio.open(path) as raster:
        assert raster.transform.to_gdal() == transform and raster.nodata == -6
        assert raster.crs == rasterio.crs.CRS.from_epsg(32633)
        np.testing.assert_array_equal(raster.read(1), values)
    again = orvanta.Map.read(path)
    assert again.transform == transform and again.nodata_cells.sum() == 1 and again.grid_difference(made) == ""


@pytest.mark.parametrize("values, written", [
    (np.array([[True, False]]), np.uint8),
    (np.array([[-3, 4]], dtype=np.int8), np.int16),
    (np.array([[0, 70000]]), np.uint32),                  # int64, as NumPy makes whole numbers
    (np.array([[-1, 2**31 - 1]]), np.int32),
    (np.array([[0, 2**40]], dtype=np.uint64), np.float64),  # beyond 32 bits, exact as a double
    (np.array([[0.5, -2]], dtype=np.float16), np.float32),
])
def test_values_of_any_type_are_written_in_a_type_that_holds_them(tmp_path, values, written):
    again = orvanta.Map.read(orvanta.Map(values).write(tmp_path / "typed.tif"))
    assert again.values.dtype == written and again.transform is None and again.crs is None
    np.testing.assert_array_equal(again.values, values.astype(written))


def test_values_no_band_type_holds_exactly_are_refused(tmp_path):
    with pytest.raises(ValueError, match="^values: uint64 values beyond 2\\*\\*53"):
        orvanta.Map(np.array([[0, 2**53 + 1]], dtype=np.uint64)).write(tmp_path / "large.tif")
    third = np.longdouble(1) / 3  # no float64 is a third: rounding it would change the map without a word
    with pytest.raises(ValueError, match=f"^values: {np.dtype(np.longdouble)} values that no float64 holds exactly "
                                         f"\\({third!s} in row 1, column 0\\), and no band type holds more: convert "
                                         f"them \\(values.astype\\(numpy.float64\\)\\)"):
        orvanta.Map(np.array([[21.5, 2], [third, 0]], dtype=np.longdouble)).write(tmp_path / "third.tif")
    assert os.listdir(tmp_path) == []


# Maps of the types and byte orders NumPy makes, with the nodata they hold:
# each written exactly, in the band type it says, and read back the same.
EXACT_WRITES = [
    (np.array([[21.5, np.nan], [-3, 1e300]], dtype=np.longdouble), None, np.float64),  # every value a float64
    (np.array([[1, 2**64 - 1, 7]], dtype=np.uint64), 2**64 - 1, np.uint64),  # UInt64's nodata, as read
    (np.array([[-2**53, 2**63 - 1, 5]], dtype=np.int64), 2**63 - 1, np.int64),
    (np.array([[-2**63, 5]], dtype=np.int64), -2**63, np.float64),  # a double holds -2**63
    (np.array([[1, 2]]), -1, np.int16),  # the nodata too must fit the narrow type
    (np.array([[1, 2]], dtype=np.uint64), 2**40, np.float64),
    (np.array([[1.5, -2.25]], dtype=">f8"), -2.25, np.float64),  # big-endian, as a file of another machine
    (np.array([[1, 300000]], dtype=">i4"), None, np.int32),
    (np.array([[3, 9]], dtype=np.longlong), 9, np.uint8),
]


@pytest.mark.parametrize("values, nodata, written", EXACT_WRITES,
                         ids=[f"{values.dtype.str}-{nodata}" for values, nodata, _ in EXACT_WRITES])
def test_a_map_of_any_type_is_written_exactly_with_its_nodata(tmp_path, values, nodata, written):
    made = orvanta.Map(values, nodata=nodata, transform=(0, 30, 0, 60, 0, -30))
    again = orvanta.Map.read(made.write(tmp_path / "map.tif"))
    assert again.values.dtype == written and again.nodata == nodata
    assert again.nodata_cells.tolist() == made.nodata_cells.tolist()
    np.testing.assert_array_equal(again.values[~again.nodata_cells], made.values[~made.nodata_cells].astype(written))
    dataset = pytest.importorskip("osgeo.gdal").Open(str(tmp_path / "map.tif"))  # GDAL's own reading
    band = dataset.GetRasterBand(1)
    declared = {np.uint64: band.GetNoDataValueAsUInt64, np.int64: band.GetNoDataValueAsInt64}.get(
        written, band.GetNoDataValue)()
    assert declared == nodata and band.ReadAsArray().dtype == written
    assert os.listdir(tmp_path) == ["map.tif"]


def no_file(folder):
    return folder / "no" / "land.tif"


# Names a write must not replace: each refused with its reason, and what was
# there left as it was (a file not the program's own is never touched).
UNWRITABLE = [
    (lambda folder: "", ValueError, "^path: an empty path names no file$"),
    (lambda folder: f"{folder}/land\0.tif", ValueError,
     "^path: '{folder}/land\\\\x00.tif' holds a NUL character, which no file's name holds$"),
    (lambda folder: os.mkfifo(folder / "pipe.tif") or folder / "pipe.tif", OSError,
     "^cannot write {folder}/pipe.tif: it is a FIFO \\(named pipe\\), not a file$"),
    (lambda folder: os.mkdir(folder / "land.tif") or folder / "land.tif", OSError,
     "^cannot write {folder}/land.tif: it is a folder, not a file$"),
    (lambda folder: os.symlink("/dev/null", folder / "null.tif") or folder / "null.tif", OSError,
     "^cannot write {folder}/null.tif: it leads to /dev/null, a device, not a file$"),
    (lambda folder: os.symlink("loop.tif", folder / "loop.tif") or folder / "loop.tif", OSError,
     "^cannot write {folder}/loop.tif: Too many levels of symbolic links$"),
    (no_file, OSError, "^cannot write {folder}/no/land.tif: No such file or directory$"),
]


@pytest.mark.parametrize("name, kind, says", UNWRITABLE)
def test_a_write_to_what_is_not_a_file_is_refused_and_leaves_it(tmp_path, name, kind, says):
    path = name(tmp_path)
    before = {entry.name: (os.lstat(entry).st_mode, os.lstat(entry).st_ino) for entry in tmp_path.iterdir()}
    with pytest.raises(kind, match=says.format(folder=tmp_path)):
        orvanta.Map(np.zeros((2, 2))).write(path)
    assert {entry.name: (os.lstat(entry).st_mode, os.lstat(entry).st_ino) for entry in tmp_path.iterdir()} == before
    assert os.stat("/dev/null").st_rdev == os.makedev(1, 3)


def test_a_write_through_a_symbolic_link_replaces_its_target_and_keeps_the_link(tmp_path):
    (tmp_path / "maps").mkdir()
    (tmp_path / "maps" / "land.tif").write_bytes(b"an old map")
    os.symlink("maps/land.tif", tmp_path / "land.tif")
    os.symlink(tmp_path / "land.tif", tmp_path / "again.tif")  # a link to a link, by its absolute name
    os.symlink("maps/new.tif", tmp_path / "new.tif")  # dangling: the write makes its target
    made = orvanta.Map(np.array([[1, 2]], dtype=np.uint8), nodata=2)
    for link in ("land.tif", "again.tif", "new.tif"):
        assert made.write(tmp_path / link) == tmp_path / link
        assert os.path.islink(tmp_path / link)
    assert os.readlink(tmp_path / "land.tif") == "maps/land.tif" and os.readlink(tmp_path / "new.tif") == "maps/new.tif"
    for target in ("land.tif", "new.tif"):
        assert orvanta.Map.read(tmp_path / "maps" / target).values.tolist() == [[1, 2]]
    assert sorted(os.listdir(tmp_path)) == ["again.tif", "land.tif", "maps", "new.tif"]
    assert sorted(os.listdir(tmp_path / "maps")) == ["land.tif", "new.tif"]



def whole_64_raster(path, kind, values, nodata):
    """A one-row GeoTIFF of 64-bit whole numbers, made by GDAL's Python."""
    gdal = pytest.importorskip("osgeo.gdal")
    band_type, numpy_type = {"Int64": (gdal.GDT_Int64, np.int64), "UInt64": (gdal.GDT_UInt64, np.uint64)}[kind]
    dataset = gdal.GetDriverByName("GTiff").Create(str(path), len(values), 1, 1, band_type)
    band = dataset.GetRasterBand(1)
    band.WriteArray(np.array([values], dtype=numpy_type))
    if nodata is not None:
        (band.SetNoDataValueAsInt64 if kind == "Int64" else band.SetNoDataValueAsUInt64)(nodata)
    dataset.FlushCache()
    return path


# 64-bit bands past 2**53, where a double holds one of every two whole numbers:
# values and nodata read exactly (against GDAL's Python: Debian's rasterio 1.3
# reads Int64 as uint64).
WHOLE_64 = [
    ("Int64", [2**53, 2**53 + 1, 1], 2**53 + 1),
    ("Int64", [-2**63, 2**63 - 1024, 7], -2**63),
    ("UInt64", [2**64 - 1, 5, 2**63], 2**64 - 1),  # the usual nodata of UInt64
    ("UInt64", [2**64 - 2048, 0, 3], None),
]


@pytest.mark.parametrize("kind, values, nodata", WHOLE_64)
def test_a_64_bit_band_is_read_exactly(tmp_path, kind, values, nodata):
    path = whole_64_raster(tmp_path / "whole.tif", kind, values, nodata)
    read = orvanta.Map.read(path)
    theirs = pytest.importorskip("osgeo.gdal").Open(str(path)).ReadAsArray()
    assert read.values.dtype == theirs.dtype and read.values.tolist() == theirs.tolist() == [values]
    assert read.nodata == nodata and type(read.nodata) is (int if nodata is not None else type(None))
    assert read.nodata_cells.tolist() == [[value == nodata for value in values]]
    made = orvanta.Map(read.values, nodata=nodata)  # an array of them, with that nodata
    assert made.nodata == nodata and made.nodata_cells.tolist() == read.nodata_cells.tolist()


def test_a_64_bit_value_no_map_holds_exactly_is_refused_not_rounded(tmp_path):
    path = whole_64_raster(tmp_path / "past.tif", "Int64", [1, 2**53 + 1], None)
    with pytest.raises(orvanta.MapError, match=f"^{path}: holds 9007199254740993 in row 0, column 1, which a map's "
                                               f"values \\(doubles\\) hold only to 2\\^53 exactly"):
        orvanta.Map.read(path)
    with pytest.raises(ValueError, match="^nodata: 18446744073709551615 is past 2\\*\\*53"):
        orvanta.Map.read(whole_64_raster(tmp_path / "u.tif", "UInt64", [1, 2], None), nodata=2**64 - 1)


@pytest.mark.parametrize("path", ["/vsicurl/{url}/lc.tif", "/vsicurl_streaming/{url}/lc.tif", "{url}/lc.tif",
                                  "/vsizip//vsicurl/{url}/lc.zip/lc.tif", "{vrt}"])
def test_a_map_is_read_from_a_local_file_without_a_connection(real_maps, tmp_path, monkeypatch, path):
    monkeypatch.setenv("GDAL_HTTP_TIMEOUT", "2")  # a fault fails in seconds, not hangs
    with socket.socket() as server:
        server.bind(("127.0.0.1", 0))
        server.listen(16)
        server.setblocking(False)
        url = f"http://127.0.0.1:{server.getsockname()[1]}"
        vrt = tmp_path / "lc.vrt"
        vrt.write_text(f'<VRTDataset rasterXSize="84" rasterYSize="46"><VRTRasterBand dataType="Byte" band="1">'
                       f'<SimpleSource><SourceFilename>/vsicurl/{url}/lc.tif</SourceFilename></SimpleSource>'
                       f'</VRTRasterBand></VRTDataset>')
        with pytest.raises(orvanta.MapError, match="(reads over the network|has a source, /vsicurl/).*: a map is "
                                                   "read from local files only"):
            orvanta.Map.read(path.format(url=url, vrt=vrt))
        with pytest.raises(BlockingIOError):
            server.accept()  # nothing connected


def test_a_file_that_is_not_a_map_is_refused_with_the_librarys_line(real_maps, tmp_path):
    with pytest.raises(orvanta.MapError, match=f"^{real_maps}/stars/L7_ETMs.tif: has 6 bands: choose one with "
                                               f"band= \\(1 to 6\\)$"):
        orvanta.Map.read(real_maps / "stars" / "L7_ETMs.tif")
    assert orvanta.Map.read(real_maps / "stars" / "L7_ETMs.tif", band=6).shape == (352, 349)
    cut = tmp_path / "cut.tif"
    cut.write_bytes((real_maps / "terra" / "elev.tif").read_bytes()[:3000])
    with pytest.raises(orvanta.MapError, match=f"^{cut}: truncated or damaged"):
        orvanta.Map.read(cut)
    with pytest.raises(orvanta.MapError, match="^initial: .*lux.shp: holds vector data"):
        orvanta.run(initial=real_maps / "terra" / "lux.shp")
    with pytest.raises(OSError, match=f"^cannot write {tmp_path}/no/folder.tif: "):
        orvanta.Map(np.zeros((2, 2))).write(tmp_path / "no" / "folder.tif")


# xarray

@pytest.mark.parametrize("name, nodata", RASTERS)
def test_a_map_goes_to_xarray_and_back_unchanged(real_maps, name, nodata):
    read = orvanta.Map.read(real_maps / name, nodata=nodata)
    array = read.to_xarray(name="land")
    assert array.dims == ("y", "x") and array.name == "land" and array.attrs.get("_FillValue") == read.nodata
    assert array.spatial_ref.attrs["crs_wkt"] == read.crs
    back = orvanta.Map.from_xarray(array)
    np.testing.assert_array_equal(back.values, read.values)
    assert back.values.dtype == read.values.dtype
    assert (back.transform, back.crs, back.nodata) == (read.transform, read.crs, read.nodata)


@pytest.mark.parametrize("name, nodata", RASTERS)
def test_rioxarray_sees_the_map_as_it_reads_the_file(real_maps, name, nodata):
    rioxarray = pytest.importorskip("rioxarray")
    ours = orvanta.Map.read(real_maps / name).to_xarray()
    theirs = rioxarray.open_rasterio(real_maps / name).squeeze("band", drop=True)
    centres = ("x", "y") if "x" in theirs.coords else ("xc", "yc")  # a rotated grid's are 2-D
    for coordinate in centres:  # the same cell centres, bit for bit
        np.testing.assert_array_equal(ours[coordinate].values, theirs[coordinate].values)
    assert ours.rio.crs == theirs.rio.crs and ours.rio.transform() == theirs.rio.transform()
    assert ours.rio.nodata == theirs.rio.nodata or (np.isnan(ours.rio.nodata) and np.isnan(theirs.rio.nodata))
    back = orvanta.Map.from_xarray(theirs)  # rioxarray's array as a map
    read = orvanta.Map.read(real_maps / name)
    np.testing.assert_array_equal(back.values, read.values)
    assert back.transform == read.transform and back.nodata == read.nodata and back.grid_difference(read) == ""
    masked = orvanta.Map.from_xarray(rioxarray.open_rasterio(real_maps / name, masked=True).squeeze("band"))
    np.testing.assert_array_equal(masked.nodata_cells, read.nodata_cells)  # NaN where the file has nodata


def test_a_grid_is_found_from_its_coordinates_without_a_geotransform(land):
    array = land.to_xarray()
    array.coords["spatial_ref"].attrs.pop("GeoTransform")
    found = orvanta.Map.from_xarray(array.transpose("x", "y"))  # columns first: turned to rows x columns
    assert found.transform == land.transform and found.grid_difference(land) == ""
    np.testing.assert_array_equal(found.values, land.values)



def cell_under(a_map, x, y):
    """The value of the map's cell under a point, found from its transform
    (a grid without rotation)."""
    t0, t1, _, t3, _, t5 = a_map.transform
    return a_map.values[int((y - t3) // t5), int((x - t0) // t1)]


# Slices and flips of rioxarray's array as people cut a study area: the cell
# under a point of the island is the file's cell there, whatever the cut.
CUTS = {
    "whole": dict(),
    "slice": dict(x=slice(10, 30), y=slice(5, 25)),
    "flipped rows": dict(y=slice(None, None, -1)),
    "flipped columns": dict(x=slice(None, None, -1)),
    "flipped slice": dict(x=slice(40, 12, -2), y=slice(30, 3, -1)),
    "every third cell": dict(x=slice(1, None, 3), y=slice(2, None, 3)),
    "one row": dict(y=slice(20, 21)),
}


@pytest.mark.parametrize("cut", list(CUTS.values()), ids=list(CUTS))
def test_a_cut_of_rioxarrays_array_lies_where_its_cells_are(real_maps, land, cut):
    rioxarray = pytest.importorskip("rioxarray")
    cut_array = rioxarray.open_rasterio(real_maps / "stars" / "lc.tif").isel(band=0, **cut)
    mapped = orvanta.Map.from_xarray(cut_array)
    t0, t1, _, t3, _, t5 = mapped.transform
    assert t1 > 0 > t5 and mapped.shape == cut_array.shape
    theirs = cut_array.rio.transform(recalc=True)  # rioxarray's own placing, perhaps upside down
    assert (min(theirs.c, theirs.c + theirs.a * mapped.columns), max(theirs.f, theirs.f + theirs.e * mapped.rows)) \
        == pytest.approx((t0, t3), abs=1e-6)
    for column in range(0, cut_array.sizes["x"], 3):
        for row in range(0, cut_array.sizes["y"], 3):
            x, y = float(cut_array.x[column]), float(cut_array.y[row])
            assert cell_under(mapped, x, y) == cell_under(land, x, y) == cut_array.values[row, column]
    if all(cut.get(name, slice(None)).step in (None, 1, -1) for name in ("x", "y")):
        # cells of the file's size: its grid's exact bits, so the cut lies on the file's grid
        assert (t0 - land.transform[0]) % 3000 == 0 and (t3 - land.transform[3]) % 3000 == 0


def test_the_cut_with_every_cell_flipped_is_the_file(real_maps, land):
    rioxarray = pytest.importorskip("rioxarray")
    upside_down = rioxarray.open_rasterio(real_maps / "stars" / "lc.tif").isel(y=slice(None, None, -1),
                                                                                 x=slice(None, None, -1))
    mapped = orvanta.Map.from_xarray(upside_down)
    np.testing.assert_array_equal(mapped.values, land.values)
    assert mapped.transform == land.transform and mapped.grid_difference(land) == ""


def test_an_array_whose_cells_cannot_be_placed_is_refused(land):
    array = land.to_xarray()
    uneven = array.assign_coords(x=array.x.values + np.where(np.arange(84) == 40, 100.0, 0.0))
    no_y = array.drop_vars("y")
    rotated = array.copy()
    rotated.coords["spatial_ref"].attrs["GeoTransform"] = "0 3000 10 0 10 -3000"
    not_finite = array.copy()
    not_finite.coords["spatial_ref"].attrs["GeoTransform"] = "0 3000 nan 0 0 -3000"  # not "rotated"
    dates = array.assign_coords(x=np.datetime64("2020-01-01") + np.arange(84).astype("timedelta64[D]"))
    texts = array.assign_coords(y=[str(value) for value in array.y.values])  # numbers as text
    for wrong, says in [(uneven, "its x coordinates are not evenly spaced"),
                        (no_y, "x coordinates but none along y"),
                        (rotated, "1-D x and y coordinates beside a rotated GeoTransform"),
                        (not_finite, "its GeoTransform '0 3000 nan 0 0 -3000' is not six finite numbers$"),
                        (dates, "its x coordinates are datetime64\\[ns\\] values, not numbers: they cannot place "
                                "its cells"),
                        (texts, "its y coordinates are <U\\d+ values, not numbers")]:
        with pytest.raises(ValueError, match=f"^array: {says}"):
            orvanta.Map.from_xarray(wrong)


# Runs on the island

def independent_field(real_maps, edges):
    """The island's field from rasterio's reading and NumPy, as the model's
    own masks: nothing of the package's maps."""
    with rasterio.open(real_maps / "stars" / "lc.tif") as raster:
        cover = raster.read(1)
    masks = [np.isin(cover, [21, 22, 23, 24]), cover == 0, np.isin(cover, WATER)]
    return _orvanta.FieldMap.from_masks(84, 46, edges, *(mask.astype(np.uint8) for mask in masks))


def run_one(parameters, field, run):
    design = _orvanta.Design()
    for name, value in parameters.items():
        design.set(name, {True: "on", False: "off"}.get(value, str(value)))
    return _orvanta.run_one(design.run(run), field)


@pytest.mark.parametrize("edges", ["bounded", "torus"])
@pytest.mark.parametrize("parameters", [
    dict(threshold=40, noise=50, aging=False, steps=12, seed=7),
    dict(threshold=25, noise=30, random_cells=True, steps=12, seed=8),
    dict(threshold=35, noise=60, die_with_age=6, steps=15, seed=9),  # aging: old cells fall back
])
def test_a_run_on_the_island_is_run_one_on_the_same_field(real_maps, land, island, edges, parameters):
    field = independent_field(real_maps, edges)
    made = orvanta.fields.field_of(**island, edges=edges).field_map
    assert made == field
    for number in (0, 5):
        expected = run_one(parameters, field, number)
        np.testing.assert_array_equal(orvanta.run(**parameters, run=number, edges=edges, **island), expected)
    model_settings = {name: value for name, value in parameters.items() if name != "steps"}
    model = orvanta.Model(**model_settings, run=5, edges=edges, **island)
    assert [model.tick() for _ in range(parameters["steps"])] == expected.tolist()
    frame = orvanta.sweep(**parameters, repetitions=6, edges=edges, **island)
    np.testing.assert_array_equal(frame[frame.run == 5].developed.to_numpy(), expected)


# Maps orvanta-batch refuses, and the same maps in Python: (its options,
# Python's arguments); the files made in the test's folder.
LAND_COVER = ["--initial", "{maps}/stars/lc.tif", "--initial-nodata", "0"]
REFUSED_MAPS = [
    (LAND_COVER + ["--developed-classes", "200:210"], dict(developed="200:210")),
    (LAND_COVER + ["--developed-classes", "11", "--exclude", "{folder}/water.tif"],
     dict(developed=11, exclude="{folder}/water.tif")),
    (LAND_COVER + ["--exclude", "{maps}/stars/lc.tif"], dict(exclude="{maps}/stars/lc.tif")),
    (["--initial", "{folder}/nowhere.tif"], dict(initial="{folder}/nowhere.tif")),
]


@pytest.mark.parametrize("options, arguments", REFUSED_MAPS)
def test_python_refuses_the_maps_orvanta_batch_refuses_in_its_words(real_maps, land, batch_program, tmp_path,
                                                                      options, arguments):
    land.select(WATER).write(tmp_path / "water.tif")
    land.with_values(np.zeros(land.shape, dtype=np.uint8), nodata=0).write(tmp_path / "nowhere.tif")
    made = sorted(os.listdir(tmp_path))
    names = dict(folder=tmp_path, maps=real_maps)
    command = [batch_program, *(option.format(**names) for option in options), "--out", str(tmp_path / "out")]
    refused = subprocess.run(command, capture_output=True, text=True)
    assert refused.returncode == 2 and not (tmp_path / "out").exists()
    theirs = refused.stderr.strip().removeprefix("orvanta-batch: --")
    arguments = {name: value.format(**names) if isinstance(value, str) else value for name, value in arguments.items()}
    arguments.setdefault("initial", land)
    with pytest.raises(orvanta.MapError) as raised:
        orvanta.run(steps=2, **arguments)
    assert str(raised.value) == theirs.replace("--random-cells on", "random_cells=True")
    assert sorted(os.listdir(tmp_path)) == made


def test_outside_and_excluded_cells_never_develop(land, island):
    model = orvanta.Model(threshold=0, noise=100, aging=False, **island)  # all the seeds can reach develops
    for _ in range(30):
        model.tick()
    state = model.state_map()
    outside, water = land.nodata_cells, np.isin(land.values, WATER)
    assert state.values.dtype == np.uint8 and state.nodata == 255 and state.transform == land.transform
    assert (state.values[outside] == 255).all() and (state.values[water] == 0).all()
    np.testing.assert_array_equal(state.values, np.where(outside, 255, model.state.T))
    assert model.developed == np.count_nonzero(state.values == 1) > 900  # of the 973 cells of land
    maps = orvanta.probability_maps(threshold=0, noise=100, aging=False, repetitions=3, steps=30, **island)
    shares = maps.probability[0]
    assert shares.nodata == -1 and (shares.values[outside] == -1).all() and (shares.values[water] == 0).all()
    assert (shares.values[state.values == 1] > 0).all()


DESIGN = dict(threshold=[35, 45], noise=50, aging=False, repetitions=12, steps=10, seed=3)


def test_probability_maps_are_the_share_of_each_points_runs_developed_at_the_last_step(land, island):
    maps = orvanta.probability_maps(**DESIGN, **island)
    assert list(maps.columns) == orvanta.PROBABILITY_COLUMNS
    assert maps[["threshold", "steps", "runs"]].values.tolist() == [[35, 10, 12], [45, 10, 12]]
    frame = orvanta.sweep(**DESIGN, **island)  # the same runs
    for point, row in maps.iterrows():
        states = []
        for run in range(point * 12, point * 12 + 12):
            model = orvanta.Model(threshold=row.threshold, noise=50, aging=False, seed=3, run=run, **island)
            for _ in range(10):
                model.tick()
            states.append(model.state.T != 0)
            assert states[-1].sum() == frame[(frame.run == run) & (frame.step == 10)].developed.item()
        shares = np.mean(states, axis=0, dtype=np.float64)
        probability = row.probability
        assert probability.values.dtype == np.float32 and probability.grid_difference(land) == ""
        study = ~land.nodata_cells
        np.testing.assert_array_equal(probability.values[study], shares[study].astype(np.float32))
        assert 0 < probability.values[study].mean() < 1


def test_probability_maps_are_the_same_on_threads_a_process_pool_and_dask(island):
    import distributed

    designs = [DESIGN, dict(DESIGN, threshold=40)]  # more points than chunks, and fewer: a point's runs shared
    references = [orvanta.probability_maps(**design, **island) for design in designs]
    others = []
    with concurrent.futures.ProcessPoolExecutor(max_workers=2) as pool:
        others += [orvanta.probability_maps(**design, **island, executor=pool, chunks_per_worker=1)
                   for design in designs]
    with distributed.Client(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as client:
        others += [orvanta.probability_maps(**design, **island, executor=client) for design in designs]
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        others += [orvanta.probability_maps(**design, **island, executor=pool, chunks_per_worker=5)
                   for design in designs]
    for reference, other in zip(references * 3, others):
        assert other.drop(columns="probability").equals(reference.drop(columns="probability"))
        for ours, theirs in zip(reference.probability, other.probability):
            assert ours.values.tobytes() == theirs.values.tobytes() and ours.nodata == theirs.nodata


def test_a_pickled_model_on_a_map_continues_exactly(land, island):
    original = orvanta.Model(threshold=30, noise=60, random_cells=True, seed=4, run=2, edges="torus", **island)
    for _ in range(7):
        original.tick()
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        copied = pickle.loads(pickle.dumps(original, protocol))
        assert copied.step == 7 and repr(copied) == repr(original)
        np.testing.assert_array_equal(copied.potential, original.potential)
        branch = copy.deepcopy(original)  # ticked as far as the copy, the original left at step 7
        assert ticks(copied, 5) == ticks(branch, 5)
        np.testing.assert_array_equal(copied.potential, branch.potential)
        assert copied.state_map().grid_difference(land) == "" and original.step == 7


def ticks(model, count):
    return [model.tick() for _ in range(count)]


def test_a_picture_of_a_model_on_a_map_is_its_columns_by_its_rows(island):
    assert orvanta.Model(**island).picture(2).shape == (92, 168, 3)


# Calibration on the island

def test_calibrate_compares_each_run_with_an_observed_map_over_the_study_area(land, island):
    truth = orvanta.Model(threshold=40, noise=50, aging=False, seed=11, **island)
    for _ in range(10):
        truth.tick()
    observed = truth.state_map()
    fixed = dict(aging=False, steps=10)
    for distance in ("lee_sallee", "figure_of_merit", "quantity_disagreement", "allocation_disagreement"):
        result = orvanta.calibrate(observed, {"threshold": (20, 60), "noise": (0, 100)}, fixed=fixed,
                                   distance=distance, budget=40, population=20, seed=2, **island)
        row = result.evaluations.iloc[-1]
        run = orvanta.Model(threshold=int(row.threshold), noise=int(row.noise), aging=False, seed=2,
                            run=int(row.run), **island)
        for _ in range(10):
            run.tick()
        simulated = run.state_map().values
        study = ~land.nodata_cells
        sim, obs = simulated[study] == 1, observed.values[study] == 1
        initial = np.isin(land.values, [21, 22, 23, 24])[study]
        expected = {"lee_sallee": 1 - orvanta.stats.distances.lee_sallee(sim, obs),
                    "figure_of_merit": 1 - orvanta.stats.distances.figure_of_merit(sim, obs, initial),
                    "quantity_disagreement": abs(sim.sum() - obs.sum()) / study.sum(),
                    "allocation_disagreement": 2 * min((sim & ~obs).sum(), (obs & ~sim).sum()) / study.sum()}
        assert row.distance == pytest.approx(expected[distance], abs=1e-12), distance
    with concurrent.futures.ProcessPoolExecutor(max_workers=2) as pool:  # the field and the map go with the work
        pooled = orvanta.calibrate(observed, {"threshold": (20, 60), "noise": (0, 100)}, fixed=fixed,
                                   distance=distance, budget=40, population=20, seed=2, executor=pool, **island)
    assert pooled.evaluations.equals(result.evaluations)


def test_calibrate_on_the_island_takes_a_curve_a_path_or_a_callable_of_two_maps(land, island, tmp_path):
    curve = orvanta.run(threshold=40, noise=50, aging=False, steps=8, seed=5, **island)
    result = orvanta.calibrate(curve, {"threshold": (20, 60)}, fixed=dict(aging=False, noise=50), budget=30,
                               population=10, **island)
    row = result.evaluations.iloc[0]
    simulated = orvanta.run(threshold=int(row.threshold), noise=50, aging=False, steps=8, run=int(row.run),
                            **island)
    assert row.distance == orvanta.stats.distances.curve_distance(simulated, curve)
    later = orvanta.Model(threshold=40, noise=50, aging=False, **island)
    for _ in range(5):
        later.tick()
    path = later.state_map().write(tmp_path / "later.tif")
    seen = []

    def counted(simulated, observed):
        seen.append((simulated, observed))
        return float(np.count_nonzero(simulated.values != observed.values))

    result = orvanta.calibrate(path, {"threshold": (20, 60)}, fixed=dict(aging=False, noise=50, steps=5),
                               distance=counted, budget=20, population=10, **island)
    assert result.failures.empty and len(seen) == 20
    assert all(isinstance(a, orvanta.Map) and a.grid_difference(land) == "" and b.path == str(path)
               for a, b in seen)


def test_a_calibration_on_the_island_stops_early_and_checks_on_the_island(island, monkeypatch):
    # Its evaluations' runs, stepped together on the island, stop as soon
    # as they must be rejected: the same search as whole runs (a callable
    # distance). Its predictive check simulates on the island too.
    monkeypatch.setattr(orvanta.calibration, "CELL_STEPS_A_LOOK", 1)  # a look every step of so small a field
    curve = orvanta.run(threshold=40, noise=50, aging=False, steps=12, seed=5, **island)
    arguments = dict(priors={"threshold": (20, 60)}, fixed=dict(aging=False, noise=50, steps=12), budget=60,
                     population=10, **island)
    early = orvanta.calibrate(curve, **arguments)
    whole = orvanta.calibrate(curve, distance=orvanta.stats.distances.curve_distance, **arguments)
    pd.testing.assert_frame_equal(early.posterior, whole.posterior)
    decided = ["generation", "proposal", "run", "threshold", "accepted", "error"]
    pd.testing.assert_frame_equal(early.evaluations[decided], whole.evaluations[decided])
    bounded = early.evaluations.bounded.to_numpy()
    assert bounded.any() and (early.evaluations.distance[bounded] <= whole.evaluations.distance[bounded]).all()
    check = early.predictive(draws=3, repetitions=1)
    curves = [orvanta.run(threshold=int(row.threshold), noise=50, aging=False, steps=12, seed=check.seed,
                          run=int(row.first_run), **island) for row in check.draws.itertuples()]
    np.testing.assert_array_equal(check.median, np.median(curves, axis=0))
