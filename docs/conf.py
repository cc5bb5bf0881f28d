"""Orvanta's documentation site: Sphinx with Debian's packages alone.

Built by ``docs/build.py`` (the ``docs.html`` test), which stages these
sources with the example notebooks as the notebook tests executed them; the
package comes from the build (``PYTHONPATH=build/release/python``)."""

import os

import orvanta

project = "Orvanta"
author = "Orvanta's developers"
copyright = "Orvanta's developers"
release = orvanta.__version__
version = release

extensions = [
    "myst_parser",          # the guides are Markdown, as the README is
    "nbsphinx",             # the example notebooks, with the outputs of their test run
    "numpydoc",             # the docstrings' Parameters, Returns, Raises, Examples
    "sphinx.ext.autodoc",
    "sphinx.ext.autosummary",
]

source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
exclude_patterns = ["_build", "**.ipynb_checkpoints", "README.md"]
myst_heading_anchors = 3
myst_enable_extensions = ["deflist"]

# The notebooks are executed once, by their tests; the site shows those
# outputs and runs nothing again.
nbsphinx_execute = "never"

autosummary_generate = True
autodoc_default_options = {"members": True}
autodoc_member_order = "bysource"
numpydoc_show_class_members = False
numpydoc_xref_param_type = False
# The docstrings name their types in prose ("int or str"), not as targets.
nitpicky = False

html_theme = "furo"
html_title = f"Orvanta {release}"
html_static_path = []
templates_path = ["_templates"]  # a class page without its constructor's entry
pygments_style = "sphinx"


def _reference_lists_every_public_name(app, env):
    """Every name of ``orvanta.__all__`` has its entry in the reference."""
    from sphinx.util import logging

    with open(os.path.join(app.srcdir, "api.rst"), encoding="utf-8") as file:
        listed = {line.split("::")[-1].strip() for line in file}
    for name in orvanta.__all__:
        if name not in listed:
            logging.getLogger(__name__).warning("api.rst does not list orvanta.%s", name)


def _no_docstring_of_a_value(app, what, name, obj, options, lines):
    """A column list is documented by its entry, not by list's docstring."""
    if what == "data" and isinstance(obj, (list, tuple)):
        lines[:] = []


def setup(app):
    app.connect("autodoc-process-docstring", _no_docstring_of_a_value)
    app.connect("env-updated", _reference_lists_every_public_name)
