#!/usr/bin/python3
"""Builds the documentation site into OUT/html, warnings as errors.

    PYTHONPATH=build/release/python /usr/bin/python3 docs/build.py OUT EXECUTED

The sources are staged in OUT/source with the example notebooks beside
them as the notebook tests executed them into EXECUTED: the site shows
those outputs and runs nothing a second time. ``ctest --preset release -R
docs`` runs the notebook tests and then this with their copies.

The pages are read as Markdown in the repository too, so their links are
the repository's relative paths (``../examples/calibration.ipynb`` from
``docs/``): a link that does not reach a file of the tree fails the build
(and ``tests/python/test_docs.py``), and the links to the notebooks are
pointed at the site's copies when the pages are staged."""

import argparse
import os
import pathlib
import re
import shutil
import sys

DOCS = pathlib.Path(__file__).resolve().parent
SOURCE = DOCS.parent
EXAMPLES = SOURCE / "examples"


# A Markdown link or image, [text](target "title"), its target's path and
# anchor apart; and what is not Markdown's text: fenced blocks, inline code.
LINK = re.compile(r"(\]\()([^)#\s]*)(#[^)\s]*)?((?:\s+\"[^\"]*\")?\))")
CODE = re.compile(r"^( *)(```|~~~).*?^\1\2[ \t]*$|`[^`\n]*`", re.MULTILINE | re.DOTALL)


def pages():
    """The Markdown pages: the README and docs/, as the repository holds them."""
    return [SOURCE / "README.md", *sorted(DOCS.rglob("*.md"))]


def relative_links(page):
    """The targets of the page's links to files of the tree, each resolved
    from the page's folder (the anchor left out)."""
    text = CODE.sub("", page.read_text(encoding="utf-8"))
    return [(target, (page.parent / target).resolve()) for _, target, _, _ in LINK.findall(text)
            if target and ":" not in target]


def broken_links(page, tree=SOURCE):
    """The page's links whose target is not a file or folder of the tree."""
    return [target for target, path in relative_links(page) if not path.exists() or tree not in path.parents]


def point_links_at_the_site(page, staged):
    """The staged copy of a page of docs/ with its links to the notebooks
    (in examples/ of the tree) pointed at their copies in the site's
    examples/; the other links stay, the tree and the site agreeing there."""
    def site_target(link):
        opening, target, anchor, closing = link.groups()
        path = (page.parent / target).resolve() if target else None
        if path is None or path.parent != EXAMPLES or path.suffix != ".ipynb":
            return link.group(0)
        up = "../" * len(page.relative_to(DOCS).parent.parts)
        return f"{opening}{up}examples/{path.name}{anchor or ''}{closing}"

    text = page.read_text(encoding="utf-8")
    pieces, last = [], 0
    for code in CODE.finditer(text):  # links in code are not links
        pieces += [LINK.sub(site_target, text[last:code.start()]), code.group(0)]
        last = code.end()
    pieces.append(LINK.sub(site_target, text[last:]))
    staged.write_text("".join(pieces), encoding="utf-8")


def stage(source, executed):
    """docs/ and the notebooks, copied into ``source`` afresh."""
    shutil.rmtree(source, ignore_errors=True)
    shutil.copytree(DOCS, source, ignore=shutil.ignore_patterns("build.py", "__pycache__", "_build"))
    for page in DOCS.rglob("*.md"):
        point_links_at_the_site(page, source / page.relative_to(DOCS))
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
    broken = [f"{page.relative_to(SOURCE)}: {target}" for page in pages() for target in broken_links(page)]
    if broken:
        sys.exit("docs: links to what is not there: " + ", ".join(broken))
    stage(out / "source", arguments.executed)
    os.environ.setdefault("MPLBACKEND", "Agg")

    from sphinx.cmd.build import build_main
    return build_main(["-W", "--keep-going", "-q", "-b", "html", "-d", str(out / "doctrees"),
                       str(out / "source"), str(out / "html")])


if __name__ == "__main__":
    sys.exit(main())
