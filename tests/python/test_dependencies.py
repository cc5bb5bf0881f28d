"""The package's dependencies, declared where each installer reads them: the
.deb's Depends (what import and every function but the pictures and Dask
need) and Recommends (matplotlib, Dask), pyproject.toml's dependencies and
extras, and the install script's packages. The engine tests (test_deb.py,
test_wheel.py) install the packages and import them with these alone."""
import json
import os
import subprocess
import sys

import pytest

from declared_dependencies import (EVERYTHING_BUT_PICTURES, as_debian, closure, debian_package_field,
                                   install_script_packages, pyproject, python_files)

REQUIRED, EXTRAS = pyproject()
DEPENDS = debian_package_field("DEPENDS")
RECOMMENDS = debian_package_field("RECOMMENDS")

def test_the_deb_pyproject_and_install_script_declare_the_same_packages():
    assert DEPENDS == as_debian(REQUIRED)
    assert RECOMMENDS == as_debian(requirement for extra in EXTRAS.values() for requirement in extra)
    assert DEPENDS | RECOMMENDS <= install_script_packages()
    assert set(EXTRAS) >= {"plot", "dask"}


@pytest.mark.skipif(not os.path.exists("/var/lib/dpkg/status"), reason="Debian's packages tell which files are whose")
def test_everything_but_the_pictures_and_dask_loads_the_declared_packages_alone():
    loaded = subprocess.run([sys.executable, "-c", EVERYTHING_BUT_PICTURES], capture_output=True, text=True,
                            check=True, env=dict(os.environ, MPLBACKEND="Agg")).stdout
    files = {os.path.realpath(file) for file in json.loads(loaded.splitlines()[-1]) if file}
    dist_packages = {file for file in files if "/dist-packages/" in file and "/orvanta/" not in file}
    declared = {os.path.realpath(file) for file in python_files(closure(DEPENDS | {"python3"}))}
    assert sorted(dist_packages - declared) == []
    assert not any(name in file for file in dist_packages for name in ("/matplotlib/", "/distributed/"))
