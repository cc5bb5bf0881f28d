#!/usr/bin/env bash
# Rasters for orvanta-batch's map tests, made with GDAL's own tools from the
# real ones (tests/maps/real-maps.sh fetches those): water and wetlands of
# lc.tif as an exclusion map; lc.tif ten times finer, moved by a cell,
# reprojected, without georeference; elev.tif without georeference; a map of
# nodata alone; files that are no raster; two sparse rasters too large.
#
#   map-fixture.sh REAL_MAPS_SCRIPT FOLDER   makes them once into FOLDER/derived
set -euo pipefail
real=$1
folder=$(realpath -m -- "$2")  # the work below happens in a folder of its own
"$real" "$folder"
F=$folder/derived
[ -e "$F/done" ] && exit 0
exec 9>"$folder/.derived.lock"
flock 9
[ -e "$F/done" ] && exit 0
S=$folder/stars
TE=$folder/terra
rm -rf "$F"
mkdir -p "$F"
cd "$F"
gdal_calc.py --quiet -A "$S/lc.tif" --outfile=water.tif --calc="(A==11)+(A==90)+(A==95)" --type=Byte --hideNoData
gdal_edit.py -unsetnodata water.tif
gdal_translate -q -outsize 1000% 1000% -r near "$S/lc.tif" big.tif
cp "$S/lc.tif" shifted.tif && gdal_edit.py -a_ullr 3095415 62415 3347415 -75585 shifted.tif
cp "$S/lc.tif" wgs84.tif && gdal_edit.py -a_srs EPSG:4326 wgs84.tif
cp "$S/lc.tif" plain.tif && gdal_edit.py -unsetgt -a_srs "" plain.tif
cp water.tif water-plain.tif && gdal_edit.py -unsetgt -a_srs "" water-plain.tif
cp "$TE/elev.tif" elev-plain.tif && gdal_edit.py -unsetgt -a_srs "" elev-plain.tif
gdal_calc.py --quiet -A "$S/lc.tif" --outfile=nowhere.tif --calc="A*0" --type=Byte --NoDataValue=0
head -c 1000 "$S/lc.tif" >cut.tif
printf 'threshold 20, noise 27\n' >notes.tif
: >empty.tif
gdal_create -q -of GTiff -outsize 10000 10000 -burn 1 -co SPARSE_OK=TRUE -co TILED=YES -co COMPRESS=DEFLATE large.tif
gdal_create -q -of GTiff -outsize 50000 50000 -co SPARSE_OK=TRUE -co TILED=YES huge.tif
touch done
