"""Builds the orvanta wheel with scikit-build: the CMake project configured
without the window, the tests and the benchmarks, and only the Python package
built and installed (the install-python-package target). The version is the
CMake project's."""
import pathlib
import re

from skbuild import setup

ROOT = pathlib.Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(\s*Orvanta\s+VERSION\s+([0-9.]+)", text).group(1)


def pybind11_location():
    """Where a pybind11 from the package index keeps its CMake files (the
    system's is found by CMake itself)."""
    try:
        import pybind11
    except ImportError:
        return []
    return [f"-Dpybind11_DIR={pybind11.get_cmake_dir()}"]


setup(
    version=project_version(),
    packages=["orvanta"],
    package_dir={"": "src/python"},
    cmake_install_dir="src/python",
    cmake_install_target="install-python-package",
    cmake_args=[
        "-DORVANTA_BUILD_APP=OFF",
        "-DORVANTA_BUILD_TESTS=OFF",
        "-DORVANTA_BUILD_BENCH=OFF",
        "-DORVANTA_PYTHON_INSTALL_DIR:PATH=.",
        *pybind11_location(),
    ],
)
