"""The pages (README.md, docs/**/*.md) as a reader meets them: their links
reach files of the repository, where they read as Markdown, and the site's
copies reach the site's notebooks; their code runs as shown."""
import os
import pathlib
import runpy
import shutil
import subprocess
import sys
import types

import pytest

import page_code
from conftest import SOURCE


def docs_build():
    """docs/build.py, which holds the pages' link rules, as a namespace."""
    return types.SimpleNamespace(**runpy.run_path(str(SOURCE / "docs" / "build.py"), run_name="docs_build"))


build = docs_build()
PAGES = build.pages()


@pytest.mark.parametrize("page", PAGES, ids=lambda page: str(page.relative_to(SOURCE)))
def test_every_relative_link_of_a_page_reaches_a_file_of_the_repository(page):
    assert build.broken_links(page) == []


def test_a_broken_link_is_found_and_code_is_not_read_as_links(tmp_path):
    tree = tmp_path / "tree"
    (tree / "docs" / "guide").mkdir(parents=True)
    (tree / "examples").mkdir()
    (tree / "examples" / "a.ipynb").write_text("{}")
    (tmp_path / "outside.md").write_text("")
    page = tree / "docs" / "guide" / "page.md"
    page.write_text(
        "[good](../../examples/a.ipynb) [anchored](page.md#a-heading) [a folder](../../examples/)\n"
        "[as the site has it](../examples/a.ipynb) ![a picture](../missing.png)\n"
        '[out of the tree](../../../outside.md) [titled](nowhere.md "a title")\n'
        "[a site](https://example.org/x.md) [here](#a-heading) [mail](mailto:a@example.org)\n"
        "`[inline](code.md)`\n"
        "```python\n[fenced](code.md)\n```\n")
    assert build.broken_links(page, tree) == ["../examples/a.ipynb", "../missing.png", "../../../outside.md",
                                              "nowhere.md"]


def test_the_sites_pages_reach_the_sites_notebooks_and_say_the_rest_as_the_repository(tmp_path):
    # Staged as docs/build.py stages them: docs/ as the site's sources, the
    # notebooks in its examples/.
    site = tmp_path / "source"
    for page in build.DOCS.rglob("*"):
        if page.is_file():
            (site / page.relative_to(build.DOCS)).parent.mkdir(parents=True, exist_ok=True)
            (site / page.relative_to(build.DOCS)).write_bytes(page.read_bytes())
    (site / "examples").mkdir()
    for notebook in build.EXAMPLES.glob("*.ipynb"):
        (site / "examples" / notebook.name).write_text("{}")
    for page in build.DOCS.rglob("*.md"):
        staged = site / page.relative_to(build.DOCS)
        build.point_links_at_the_site(page, staged)
        assert build.broken_links(staged, site) == [], page
        mine = [target for target, path in build.relative_links(page) if path.parent != build.EXAMPLES]
        theirs = [target for target, path in build.relative_links(staged) if path.parent != site / "examples"]
        assert mine == theirs, page  # only the notebooks' links change
    pointed = [target for target, _ in build.relative_links(site / "guide" / "python.md")
               if target.endswith(".ipynb")]
    assert pointed == ["../examples/threshold_sweep.ipynb", "../examples/calibration.ipynb",
                       "../examples/real_map.ipynb"]


# Each page's code, run in a folder of its own as the page says to run it
# (tests/python/page_code.py): in the source folder, as it were (build/release
# and examples/ there), with orvanta-batch on PATH as if installed, and
# apt-get download answered from the tests' copy of the package it names.
APT_GET = """#!/bin/sh
# apt-get download PACKAGE...: the tests' copies, fetched once (debian_packages)
[ "$1" = download ] || { echo "apt-get: only download here" >&2; exit 100; }
shift
for package; do cp "{cache}/$package"_*.deb . || exit 100; done
"""


@pytest.fixture(scope="session")
def debian_packages(real_maps):
    """A folder of the Debian packages the pages download (r-cran-stars),
    fetched once beside the real rasters, as tests/maps/real-maps.sh fetches
    them."""
    cache = real_maps / "debs"
    if not list(cache.glob("r-cran-stars_*.deb")):
        fetching = real_maps / ".debs-fetching"
        shutil.rmtree(fetching, ignore_errors=True)
        fetching.mkdir()
        download = ["apt-get", "download", "-q", "r-cran-stars"]
        if subprocess.run(download, cwd=fetching).returncode != 0 and os.geteuid() == 0:
            subprocess.run(["apt-get", "update", "-q"], check=True)  # package lists older than the mirror
            subprocess.run(download, cwd=fetching, check=True)
        shutil.rmtree(cache, ignore_errors=True)
        fetching.rename(cache)
    return cache


def test_blocks_not_run_are_marked_with_a_reason_and_the_rest_are_python_or_sh():
    text = ("<!-- not run: needs a cluster -->\n```sh\nsbatch x\n```\n```python\n>>> 1 + 1\n2\n```\n"
            "```cpp\nint x;\n```\n```sh\nls\n```\n  ```python\n  x = 1\n  ```\n")
    found = [(block.language, block.line, block.not_run, block.code) for block in page_code.blocks(text)]
    assert found == [("sh", 2, "needs a cluster", "sbatch x\n"), ("python", 5, "", ">>> 1 + 1\n2\n"),
                     ("sh", 12, "", "ls\n"), ("python", 15, "", "x = 1\n")]
    with pytest.raises(ValueError, match="say why"):
        page_code.blocks("<!-- not run -->\n```sh\nls\n```\n")


def test_a_failing_block_or_a_wrong_doctest_output_fails_the_page(tmp_path):
    for code in ("```python\nraise SystemExit(3)\n```\n", "```sh\nfalse\n```\n",
                 "```python\n>>> 1 + 1\n3\n```\n", "```python\nx = 1\n```\n```sh\nexit 1\n```\n"):
        (tmp_path / "page.md").write_text(code)
        child = subprocess.run([sys.executable, page_code.__file__, tmp_path / "page.md"], capture_output=True,
                               text=True, cwd=tmp_path)
        assert child.returncode != 0, code


CODE_PAGES = [page for page in PAGES
              if any(not block.not_run for block in page_code.blocks(page.read_text(encoding="utf-8")))]


@pytest.mark.parametrize("page", CODE_PAGES, ids=lambda page: str(page.relative_to(SOURCE)))
def test_the_code_of_a_page_runs_as_shown(page, tmp_path, batch_program, debian_packages):
    build_folder = pathlib.Path(batch_program).resolve().parents[2]
    (tmp_path / "build").mkdir()
    (tmp_path / "build" / "release").symlink_to(build_folder)
    (tmp_path / "examples").symlink_to(SOURCE / "examples")
    tools = tmp_path / ".tools"
    tools.mkdir()
    (tools / "orvanta-batch").symlink_to(pathlib.Path(batch_program).resolve())
    (tools / "apt-get").write_text(APT_GET.replace("{cache}", str(debian_packages)))
    (tools / "apt-get").chmod(0o755)
    child = subprocess.run([sys.executable, page_code.__file__, str(page)], cwd=tmp_path, stdin=subprocess.DEVNULL,
                           capture_output=True, text=True,
                           env=dict(os.environ, PATH=f"{tools}:{os.environ['PATH']}", MPLBACKEND="Agg"))
    assert child.returncode == 0, child.stdout[-3000:] + child.stderr[-3000:]
    ran = [line for line in child.stdout.splitlines() if line.startswith(f"{page.name}:")]
    assert len(ran) == sum(not block.not_run for block in page_code.blocks(page.read_text(encoding="utf-8")))
