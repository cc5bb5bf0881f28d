# `cpack` in a build folder makes orvanta_<version>_amd64.deb of what
# `cmake --install` puts there: the window with its desktop entry and icon,
# orvanta-batch and the Python package. The `deb` preset configures the prefix
# Debian's packages live under (/usr), where Debian's python3 finds the
# package: `cmake --workflow --preset deb`.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvanta)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Orvanta maintainers <maintainers@orvanta.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stochastic cellular automaton: live window, batch sweeps, Python")
set(CPACK_PACKAGE_DESCRIPTION
    "Orvanta runs a stochastic cellular automaton on a torus of cells: live in a
window (orvanta), as reproducible parallel sweeps that write their data
(orvanta-batch), and from Python (import orvanta) for sweeps on a cluster,
calibration and sensitivity analysis.")
# The package installs where the build was configured to install: configure
# with -DCMAKE_INSTALL_PREFIX=/usr (the deb preset) for a Debian package.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# The libraries the programs and the extension load, from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET _orvanta)
    # The extension is built for one Python minor version. NumPy, pandas and
    # SciPy are what `import orvanta` and every function but the pictures
    # need; matplotlib draws the pictures, Dask takes sweeps to a cluster,
    # and xarray (with rioxarray, which reads their georeference) takes maps.
    # pyproject.toml and scripts/orvanta declare the same (tests/python/
    # test_dependencies.py); test_deb.py imports the installed package with
    # its Depends alone.
    string(REGEX REPLACE "^([0-9]+)\\.([0-9]+)$" "\\1;\\2" python_version ${ORVANTA_PYTHON_VERSION})
    list(GET python_version 0 major)
    list(GET python_version 1 minor)
    math(EXPR next_minor "${minor} + 1")
    set(CPACK_DEBIAN_PACKAGE_DEPENDS
        "python3 (>= ${major}.${minor}), python3 (<< ${major}.${next_minor}), python3-numpy, python3-pandas, python3-scipy")
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-matplotlib, python3-distributed, python3-xarray, python3-rioxarray")
    # Byte-compiled on installation and cleaned away on removal, as Debian's
    # own Python packages are: nothing is left behind.
    set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
        ${PROJECT_SOURCE_DIR}/packaging/debian/postinst ${PROJECT_SOURCE_DIR}/packaging/debian/prerm)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
include(CPack)
