"""What the package declares it needs, where each installer reads it, and a
Python that sees nothing else.

The declarations: the .deb's Depends and Recommends (cmake/DebianPackage.cmake),
pyproject.toml's dependencies and extras (pip, the wheel's Requires-Dist),
and scripts/orvanta's packages list (the project's own setup). A PyPI name
X is Debian's python3-X.

An environment of the declared dependencies alone, without a chroot or the
network: the files that Debian's packages of the declaration, and all they
depend on in turn, put under dist-packages, mirrored as symbolic links into
a folder. Debian's python3 run with -S (no site: not one dist-packages
folder on its path) and that folder on PYTHONPATH sees its standard library
and those packages' modules, nothing else; a module of another package is
not there to be imported.
"""
import os
import pathlib
import re
import subprocess
import textwrap
import tomllib

SOURCE = pathlib.Path(__file__).resolve().parents[2]


def _installed():
    """Every installed package: what it provides and depends on."""
    fields = "${Package}\t${db:Status-Status}\t${Provides}\t${Depends}, ${Pre-Depends}\n"
    listed = subprocess.run(["dpkg-query", "-W", "-f", fields], capture_output=True, text=True).stdout
    packages = {}
    for line in listed.splitlines():
        package, status, provides, depends = line.split("\t")
        if status == "installed":
            packages[package] = (provides, depends)
    return packages


_INSTALLED = None
_PROVIDERS = None


def resolve(name):
    """The installed package of a name, or of the virtual package it is
    (libblas.so.3 is libblas3's), or None."""
    global _INSTALLED, _PROVIDERS
    if _PROVIDERS is None:
        _INSTALLED, _PROVIDERS = _installed(), {}
        for package, (provides, _) in _INSTALLED.items():
            for provided, *_ in _names(provides):
                _PROVIDERS.setdefault(provided, package)
        _PROVIDERS.update({package: package for package in _INSTALLED})
    return _PROVIDERS.get(name)


def _names(field):
    """The names of a Depends-style field without versions or
    architectures, every alternative of a clause in a list."""
    return [[re.sub(r"\s*\(.*?\)|:\w+$", "", option.strip()) for option in clause.split("|")]
            for clause in (part.strip() for part in field.split(",")) if clause]


def debian_names(field):
    """The packages a Depends-style field names, one of each alternative
    (the first installed), without versions or architectures."""
    names = []
    for alternatives in _names(field):
        installed = [name for name in alternatives if resolve(name)]
        names.append(installed[0] if installed else alternatives[0])
    return names


def closure(packages):
    """The installed packages that these depend on, in turn, with them:
    what an installation without recommends brings (Depends, Pre-Depends)."""
    seen, waiting = set(), [resolve(name) or name for name in packages]
    while waiting:
        package = waiting.pop()
        if package in seen or package not in _INSTALLED:
            continue
        seen.add(package)
        waiting += [resolve(name) for name in debian_names(_INSTALLED[package][1]) if resolve(name)]
    return seen


def python_files(packages):
    """The files of these packages under a dist-packages folder."""
    listed = subprocess.run(["dpkg-query", "-L", *sorted(packages)], capture_output=True, text=True).stdout
    return [pathlib.Path(line) for line in listed.splitlines() if "/dist-packages/" in line
            and pathlib.Path(line).is_file()]


def mirror(files, folder):
    """The files as links in folder, each at its path below dist-packages:
    a folder that, on PYTHONPATH, holds those packages' modules alone."""
    for file in files:
        below = pathlib.Path(*file.parts[file.parts.index("dist-packages") + 1:])
        link = folder / below
        link.parent.mkdir(parents=True, exist_ok=True)
        if not link.exists():
            os.symlink(file, link)
    return folder


def isolated_python(folder, script, python="/usr/bin/python3", cwd=None):
    """Runs a script with Debian's python3 without its site (no
    dist-packages on its path) and only ``folder`` on PYTHONPATH."""
    environment = {"PATH": "/usr/bin:/bin", "PYTHONPATH": str(folder), "MPLBACKEND": "Agg", "HOME": str(cwd or folder)}
    return subprocess.run([python, "-S", "-c", script], env=environment, cwd=cwd or folder, capture_output=True,
                          text=True, timeout=300)


# Every public function but the pictures: the modules they load (not those
# the site's .pth files loaded before), printed as their files.
EVERYTHING_BUT_PICTURES = textwrap.dedent("""
    import json, sys, warnings
    before = set(sys.modules)
    import orvanta
    runs = orvanta.sweep(threshold=[10, 12], repetitions=2, size=11, steps=5)
    orvanta.summary(runs)
    model = orvanta.Model(size=11)
    model.tick()
    model.picture()
    result = orvanta.calibrate(orvanta.run(size=11, steps=5), {"threshold": (0, 20)}, fixed=dict(size=11),
                               budget=30, population=5)
    result.in_region({"threshold": 3})
    result.predictive(draws=4)
    orvanta.check_calibration(orvanta.run(size=11, steps=5), {"threshold": (0, 20)}, fixed=dict(size=11), truths=2,
                              budget=10, population=5)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        orvanta.sensitivity({"threshold": (0, 20)}, n=16, fixed=dict(size=11, steps=5)).convergence()
        orvanta.sensitivity({"threshold": (0, 20)}, method="morris", n=4, fixed=dict(size=11, steps=5))
    print(json.dumps([getattr(sys.modules[name], "__file__", None) for name in set(sys.modules) - before]))
""")

# The pictures, a sweep on a Dask cluster (threads of this process), and a
# map in xarray whose georeference rioxarray reads.
PICTURES_AND_DASK = textwrap.dedent("""
    import distributed, orvanta, rioxarray
    runs = orvanta.sweep(threshold=[10, 12], size=11, steps=5)
    orvanta.plot_summary(runs).savefig("summary.png")
    with distributed.Client(processes=False, n_workers=1, threads_per_worker=1, dashboard_address=None) as client:
        assert orvanta.sweep(threshold=[10, 12], size=11, steps=5, executor=client).equals(runs)
    land = orvanta.Map([[0, 21]], transform=(0, 30, 0, 60, 0, -30), crs="EPSG:5070", nodata=0).to_xarray()
    assert land.rio.crs.to_epsg() == 5070 and land.rio.nodata == 0
    print("pictures and Dask")
""")


# The declarations, as each installer reads them.

def pyproject():
    """pyproject.toml's dependencies and its extras' (name -> list)."""
    project = tomllib.loads((SOURCE / "pyproject.toml").read_text())["project"]
    return project.get("dependencies", []), project.get("optional-dependencies", {})


def requirement_name(requirement):
    return re.match(r"[A-Za-z0-9_.-]+", requirement).group(0).lower()


def as_debian(requirements):
    """PyPI requirements as Debian's packages: X is python3-X."""
    return {f"python3-{requirement_name(requirement)}" for requirement in requirements}


def install_script_packages():
    text = (SOURCE / "scripts" / "orvanta").read_text()
    return set(re.search(r"^packages=\((.*?)^\)", text, re.M | re.S).group(1).split())


def debian_package_field(name):
    """A field of the .deb as cmake/DebianPackage.cmake declares it
    (DEPENDS, RECOMMENDS), the Python version's bounds left out."""
    text = (SOURCE / "cmake" / "DebianPackage.cmake").read_text()
    value = re.search(rf'set\(CPACK_DEBIAN_PACKAGE_{name}\s+"(.*?)"\)', text, re.S).group(1)
    return {clause[0] for clause in _names(value) if clause[0] != "python3"}
