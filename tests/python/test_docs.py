"""The pages (README.md, docs/**/*.md) as a reader meets them: their links
reach files of the repository, where they read as Markdown, and the site's
copies reach the site's notebooks."""
import importlib.util

import pytest

from conftest import SOURCE


def docs_build():
    """docs/build.py, which holds the pages' link rules."""
    spec = importlib.util.spec_from_file_location("docs_build", SOURCE / "docs" / "build.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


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
