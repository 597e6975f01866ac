"""The import graph of kelvaro_tools: no module imports one that imports it
back, directly or through others, not even from inside a function (a cycle
there works until the day the module is first imported from the other end),
and every module imports alone in a fresh interpreter."""

import ast
import subprocess
import sys
from pathlib import Path

import pytest

from support import ROOT

PACKAGE = ROOT / "python" / "kelvaro_tools"


def _modules(root: Path, pattern: str = "*.py") -> dict[str, Path]:
    """The modules of the package at `root` by their dotted name."""
    found = {}
    for path in sorted(root.rglob(pattern)):
        parts = (root.name, *path.relative_to(root).with_suffix("").parts)
        if parts[-1] == "__init__":
            parts = parts[:-1]
        found[".".join(parts)] = path
    return found


def _type_checking(test: ast.expr) -> bool:
    return (isinstance(test, ast.Name) and test.id == "TYPE_CHECKING") or (
        isinstance(test, ast.Attribute) and test.attr == "TYPE_CHECKING"
    )


def _imports(tree: ast.AST) -> list[ast.Import | ast.ImportFrom]:
    """Every import statement that can run, at any depth; those under
    `if TYPE_CHECKING:` never do."""
    found: list[ast.Import | ast.ImportFrom] = []

    def visit(node: ast.AST) -> None:
        if isinstance(node, (ast.Import, ast.ImportFrom)):
            found.append(node)
        if isinstance(node, ast.If) and _type_checking(node.test):
            for child in node.orelse:
                visit(child)
            return
        for child in ast.iter_child_nodes(node):
            visit(child)

    visit(tree)
    return found


def import_graph(root: Path) -> dict[str, set[str]]:
    """Per module of the package at `root`, the modules of the package it imports."""
    modules = _modules(root)
    # The compiled ones (the reader) are known by their stubs; they import nothing of the package.
    known = {*modules, *_modules(root, "*.pyi")}
    graph: dict[str, set[str]] = {}
    for name, path in modules.items():
        package = name if path.name == "__init__.py" else name.rpartition(".")[0]
        edges = set()
        for node in _imports(ast.parse(path.read_text(encoding="utf-8"), str(path))):
            if isinstance(node, ast.Import):
                edges.update(alias.name for alias in node.names)
                continue
            base = node.module or ""
            if node.level:
                anchor = package.split(".")
                anchor = anchor[: len(anchor) - (node.level - 1)]
                base = ".".join([*anchor, *([base] if base else [])])
            for alias in node.names:
                # `from package import module` imports the module; any other
                # name comes from `base` itself.
                edges.add(f"{base}.{alias.name}" if f"{base}.{alias.name}" in known else base)
        graph[name] = {e for e in edges if e in modules and e != name}
    return graph


def cycle_in(graph: dict[str, set[str]]) -> list[str] | None:
    """One cycle of the graph as the modules along it (the first again at
    the end), or None."""
    state: dict[str, int] = {}  # 1 on the current path, 2 done
    path: list[str] = []

    def visit(name: str) -> list[str] | None:
        state[name] = 1
        path.append(name)
        for other in sorted(graph[name]):
            if state.get(other) == 1:
                return [*path[path.index(other) :], other]
            if other not in state and (found := visit(other)):
                return found
        path.pop()
        state[name] = 2
        return None

    for name in sorted(graph):
        if name not in state and (found := visit(name)):
            return found
    return None


def test_the_package_has_no_import_cycle() -> None:
    graph = import_graph(PACKAGE)
    assert {"kelvaro_tools", "kelvaro_tools.tables", "kelvaro_tools.joins"} <= set(graph)
    assert cycle_in(graph) is None, " -> ".join(cycle_in(graph) or [])


@pytest.mark.parametrize(
    ("files", "cycle"),
    [
        # Through an import inside a function, as `tables` once imported `joins`.
        (
            {
                "a.py": "from pkg.b import f\n",
                "b.py": "def f():\n    from pkg import a\n",
            },
            ["pkg.a", "pkg.b", "pkg.a"],
        ),
        # Relative, and through the package's own __init__.
        (
            {
                "__init__.py": "from .a import x\n",
                "a.py": "from . import b\nx = 1\n",
                "b.py": "from pkg import x\n",
            },
            ["pkg", "pkg.a", "pkg.b", "pkg"],
        ),
        # Only for the type checker: it never runs.
        (
            {
                "a.py": "import pkg.b\nimport pkg.c\n",
                "b.py": "import typing\nif typing.TYPE_CHECKING:\n    from pkg.a import A\n",
                "c.py": "from typing import TYPE_CHECKING\nif TYPE_CHECKING:\n    import pkg.a\n"
                "else:\n    import os\n"
                "def f():\n    if TYPE_CHECKING:\n        from pkg import a\n",
            },
            None,
        ),
    ],
    ids=["function-level", "relative-and-init", "type-checking-only"],
)
def test_the_walk_finds_the_cycles_that_run(
    files: dict[str, str], cycle: list[str] | None, tmp_path: Path
) -> None:
    root = tmp_path / "pkg"
    root.mkdir()
    for name, text in {"__init__.py": "", **files}.items():
        (root / name).write_text(text)
    assert cycle_in(import_graph(root)) == cycle


# Importing `__main__` runs the command.
ALONE = sorted(name for name in _modules(PACKAGE) if not name.endswith(".__main__"))


@pytest.mark.parametrize("module", ALONE)
def test_each_module_imports_alone(module: str) -> None:
    command = [sys.executable, "-c", f"import {module}"]
    r = subprocess.run(command, capture_output=True, text=True, timeout=120)
    assert (r.returncode, r.stderr) == (0, "")
