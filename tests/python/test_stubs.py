"""The typed stubs describe the package as it is: every public name, and each
function's parameters with their defaults."""
import ast
import inspect
import pathlib

import orvanta

STUB = ast.parse((pathlib.Path(orvanta.__file__).parent / "__init__.pyi").read_text())


def stub_parameters(function):
    arguments = function.args
    names = [argument.arg for argument in arguments.args]
    defaults = [None] * (len(names) - len(arguments.defaults)) + [ast.literal_eval(d) for d in arguments.defaults]
    parameters = list(zip(names, defaults))
    if any(getattr(d, "id", None) == "classmethod" for d in function.decorator_list):
        return parameters[1:]  # the class, which the bound classmethod takes itself
    return parameters


def real_parameters(function):
    return [(name, None if p.default is inspect.Parameter.empty else p.default)
            for name, p in inspect.signature(function).parameters.items()]


def test_every_public_name_has_its_stub_and_every_stub_a_name():
    stubbed = {node.name for node in STUB.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    stubbed |= {node.target.id for node in STUB.body if isinstance(node, ast.AnnAssign)}
    assert set(orvanta.__all__) | {"__version__"} <= stubbed
    assert all(hasattr(orvanta, name) for name in stubbed)


def test_the_stubs_parameters_and_defaults_are_the_functions():
    for node in STUB.body:
        if isinstance(node, ast.FunctionDef):
            assert stub_parameters(node) == real_parameters(getattr(orvanta, node.name)), node.name
        elif isinstance(node, ast.ClassDef):
            for method in (m for m in node.body if isinstance(m, ast.FunctionDef)):
                real = getattr(getattr(orvanta, node.name), method.name)
                if isinstance(real, property):
                    assert any(getattr(d, "id", None) == "property" for d in method.decorator_list), method.name
                else:
                    assert stub_parameters(method) == real_parameters(real), f"{node.name}.{method.name}"
