#!/usr/bin/python3
"""Builds the documentation site into OUT/html, warnings as errors.

    PYTHONPATH=build/release/python /usr/bin/python3 docs/build.py OUT EXECUTED

The sources are staged in OUT/source with the example notebooks beside
them as the notebook tests executed them into EXECUTED: the site shows
those outputs and runs nothing a second time. ``ctest --preset release -R
docs`` runs the notebook tests and then this with their copies. A link of
the README to a file of the tree that is not there fails the build too."""

import argparse
import os
import pathlib
import re
import shutil
import sys

DOCS = pathlib.Path(__file__).resolve().parent
SOURCE = DOCS.parent
EXAMPLES = SOURCE / "examples"


def broken_readme_links():
    """The README's links to files of the tree whose targets are missing: it
    points into these pages, which move and are renamed."""
    readme = (SOURCE / "README.md").read_text(encoding="utf-8")
    targets = re.findall(r"\]\(([^)#\s]+)(?:#[^)]*)?\)", readme)
    return [target for target in targets
            if "://" not in target and not (SOURCE / target).exists()]


def stage(source, executed):
    """docs/ and the notebooks, copied into ``source`` afresh."""
    shutil.rmtree(source, ignore_errors=True)
    shutil.copytree(DOCS, source, ignore=shutil.ignore_patterns("build.py", "__pycache__", "_build"))
    notebooks = source / "examples"
    notebooks.mkdir()
    for notebook in sorted(EXAMPLES.glob("*.ipynb")):
        copy = executed / notebook.name
        if not copy.is_file():
            sys.exit(f"docs: {copy} is missing: run the notebook tests first (ctest -R python.notebook)")
        shutil.copyfile(copy, notebooks / notebook.name)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", type=pathlib.Path, help="the build folder: OUT/source, OUT/html")
    parser.add_argument("executed", type=pathlib.Path, help="the notebooks as their tests executed them")
    arguments = parser.parse_args()
    out = arguments.out.resolve()
    broken = broken_readme_links()
    if broken:
        sys.exit("docs: README.md links to what is not there: " + ", ".join(broken))
    stage(out / "source", arguments.executed)
    os.environ.setdefault("MPLBACKEND", "Agg")

    from sphinx.cmd.build import build_main
    return build_main(["-W", "--keep-going", "-q", "-b", "html", "-d", str(out / "doctrees"),
                       str(out / "source"), str(out / "html")])


if __name__ == "__main__":
    sys.exit(main())
