#!/usr/bin/env bash
# Real rasters for the map tests, from Debian's packages (R itself is not
# installed): r-cran-stars's tif/ (lc.tif, a land cover of 84 x 46 cells at
# 3 km; geomatrix.tif, a rotated grid; L7_ETMs.tif, six bands; na.tif, NaN
# cells) and r-cran-terra's ex/ (elev.tif, Int16 with nodata -32768;
# logo.tif, three bands declaring nodata -1; lux.shp, vector data).
#
#   real-maps.sh FOLDER   fetches them into FOLDER/stars and FOLDER/terra once;
#                         later calls find FOLDER/done and do nothing
#
# Fails (exit 1, saying why) when the packages cannot be had.
set -euo pipefail
folder=$(realpath -m -- "$1")  # the work below happens in a folder of its own
mkdir -p "$folder"
[ -e "$folder/done" ] && exit 0
exec 9>"$folder/.lock"
flock 9  # two test processes at once: one fetches, the other waits
[ -e "$folder/done" ] && exit 0

work=$(mktemp -d "$folder/.fetching.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
packages=(r-cran-stars r-cran-terra)
if ! apt-get download -q "${packages[@]}"; then
    # Package lists older than the mirror name versions it no longer has.
    if [ "$(id -u)" -ne 0 ]; then
        echo "real-maps.sh: cannot download ${packages[*]} (stale package lists? apt-get update as root)" >&2
        exit 1
    fi
    apt-get update -q
    apt-get download -q "${packages[@]}"
fi
for package in *.deb; do dpkg -x "$package" tree; done
rm -rf "$folder/stars" "$folder/terra"
mv tree/usr/lib/R/site-library/stars/tif "$folder/stars"
mv tree/usr/lib/R/site-library/terra/ex "$folder/terra"
touch "$folder/done"
