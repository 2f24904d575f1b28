"""The type stub describes exactly what the module exposes."""
import ast
import pathlib

import corvane

STUB_PARTS = pathlib.Path(__file__).resolve().parent.parent / "bindings" / "stubs"


def stub_text() -> str:
    """The stub as installed: its fragments joined in file-name order."""
    return "\n".join(p.read_text() for p in sorted(STUB_PARTS.glob("*.pyi")))


def stub_classes() -> dict[str, set[str]]:
    tree = ast.parse(stub_text())
    out = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            out[node.name] = {
                item.name
                for item in node.body
                if isinstance(item, (ast.FunctionDef, ast.ClassDef)) and not item.name.startswith("_")
            }
    return out


def module_classes() -> dict[str, set[str]]:
    out = {}
    for name, obj in vars(corvane).items():
        if isinstance(obj, type) and not name.startswith("_"):
            out[name] = {m for m in vars(obj) if not m.startswith("_")}
    return out


def test_stub_lists_every_class_and_member():
    assert stub_classes() == module_classes()


def test_stub_lists_every_function():
    tree = ast.parse(stub_text())
    stub_functions = {n.name for n in tree.body if isinstance(n, ast.FunctionDef)}
    module_functions = {
        name for name, obj in vars(corvane).items()
        if callable(obj) and not isinstance(obj, type) and not name.startswith("_")
    }
    assert stub_functions == module_functions
