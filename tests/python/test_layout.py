"""The package as its users and maintainers expect it: ``orvanta`` names its
public API in ``__all__`` and holds nothing else; every module imports only
modules below it, so the import graph has no cycle whichever module is
imported first; ``orvanta.stats`` stays free of the model."""
import ast
import pathlib
import subprocess
import sys

import orvanta

PACKAGE = pathlib.Path(orvanta.__file__).parent


def module_name(path):
    parts = path.relative_to(PACKAGE.parent).with_suffix("").parts
    return ".".join(parts[:-1] if parts[-1] == "__init__" else parts)


MODULES = {module_name(path): path for path in sorted(PACKAGE.rglob("*.py"))}
EXTENSIONS = {module_name(path).partition(".cpython")[0] for path in PACKAGE.rglob("*.so")}


def imported_by(name, path):
    """The package's modules that a module imports: a submodule by its
    name; a name from a package, that package (its __init__) or the
    submodule of that name."""
    package = name if path.name == "__init__.py" else name.rpartition(".")[0]
    found = set()
    for node in ast.walk(ast.parse(path.read_text())):
        if isinstance(node, ast.Import):
            found |= {alias.name for alias in node.names if alias.name.split(".")[0] == "orvanta"}
        elif isinstance(node, ast.ImportFrom):
            if node.level:
                base = package.split(".")[:len(package.split(".")) - node.level + 1]
                source = ".".join(base + ([node.module] if node.module else []))
            else:
                source = node.module or ""
            if source.split(".")[0] != "orvanta":
                continue
            for alias in node.names:
                submodule = f"{source}.{alias.name}"
                found.add(submodule if submodule in MODULES or submodule in EXTENSIONS else source)
    return {module for module in found if module in MODULES or module in EXTENSIONS} - {name}


GRAPH = {name: imported_by(name, path) for name, path in MODULES.items()}


def test_the_import_graph_has_no_cycle():
    # Depth first: a module met again while its own imports are being followed closes a cycle.
    state, cycles = {}, []

    def visit(module, trail):
        if state.get(module) == "done":
            return
        if state.get(module) == "open":
            cycles.append(trail[trail.index(module):] + [module])
            return
        state[module] = "open"
        for imported in sorted(GRAPH.get(module, ())):
            visit(imported, trail + [module])
        state[module] = "done"

    for module in GRAPH:
        visit(module, [])
    assert cycles == []
    # The package's __init__ imports every concept: a module that imported a name from it would close a cycle.
    assert [module for module, imports in GRAPH.items() if "orvanta" in imports] == []


def test_the_statistics_import_nothing_of_the_model():
    for module, imports in GRAPH.items():
        if module.startswith("orvanta.stats"):
            assert all(imported.startswith("orvanta.stats") for imported in imports), (module, imports)


ALONE = """
import importlib, sys, types
package, modules = sys.argv[1], sys.argv[2:]
for module in modules:
    for name in [name for name in sys.modules if name == "orvanta" or name.startswith("orvanta.")]:
        del sys.modules[name]
    # The package without its __init__, which would import every module first.
    stand_in = types.ModuleType("orvanta")
    stand_in.__path__ = [package]
    sys.modules["orvanta"] = stand_in
    importlib.import_module(module)
"""


def test_every_module_imports_first_and_alone():
    # Each module with what it imports and nothing else of the package: one
    # that needed a name of the package's __init__, or a module that imports
    # it back, fails here.
    modules = [module for module in MODULES if module != "orvanta"]
    child = subprocess.run([sys.executable, "-c", ALONE, str(PACKAGE), *modules], capture_output=True, text=True,
                           timeout=120)
    assert child.returncode == 0, child.stderr


def test_the_package_names_its_public_api_and_nothing_else():
    submodules = {name.rpartition(".")[2] for name in {*MODULES, *EXTENSIONS} if name.count(".") == 1}
    public = {name for name in dir(orvanta) if not name.startswith("_")}
    assert public - submodules == set(orvanta.__all__)
    assert len(orvanta.__all__) == len(set(orvanta.__all__))
    for leaked in ("np", "os", "sys", "copy", "atexit", "pd"):
        assert not hasattr(orvanta, leaked), leaked


def test_the_packages_init_holds_no_implementation():
    tree = ast.parse(MODULES["orvanta"].read_text())
    for node in tree.body:
        kept = (isinstance(node, (ast.Import, ast.ImportFrom))
                or (isinstance(node, ast.Expr) and isinstance(node.value, ast.Constant))  # the docstring
                or (isinstance(node, ast.Assign) and [target.id for target in node.targets] in (["__all__"],
                                                                                                 ["__version__"])))
        assert kept, ast.dump(node)[:200]
