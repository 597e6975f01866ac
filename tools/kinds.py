#!/usr/bin/env python3
"""Writes python/kelvaro_tools/_kinds.py, what type checkers see of the kinds.

    tools/kinds.py            rewrite the module from the sources
    tools/kinds.py --check    exit 1, saying so, when the module is stale

The kinds are declared once: their names and order in src/reader/kinds.hpp,
their tables and public functions in python/kelvaro_tools/kinds/<name>.py.
The package makes everything else of them at run time, which type checkers
cannot follow; this module spells it out for them: the `Kind` and
`TableName` literals, the keywords of the reader's `read`, the tables as
attributes of `Output`, and the public functions of the package. Run it
after adding or changing a kind; tests/python/test_tools_read.py fails
while the module is stale. Any Python >= 3.11 runs it: it reads the kinds'
declarations from the source tree without importing the package or its
reader.
"""

from __future__ import annotations

import importlib.util
import re
import sys
import types
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
PACKAGE = ROOT / "python" / "kelvaro_tools"
TARGET = PACKAGE / "_kinds.py"
REGENERATE = "python3 tools/kinds.py"


def reader_kinds(root: Path = ROOT) -> list[str]:
    """The kinds of KELVARO_READER_KINDS, in its order."""
    text = (root / "src" / "reader" / "kinds.hpp").read_text()
    names = re.findall(r"^\s*X\(\s*\w+\s*,\s*(\w+)\s*,", text, re.M)
    if not names:
        sys.exit(f"{root / 'src/reader/kinds.hpp'}: no X(Kind, name, what) line in KELVARO_READER_KINDS")
    return names


def declarations(root: Path = ROOT) -> list[object]:
    """Each kind's KIND, loaded from its module in the source tree.

    The packages kelvaro_tools and kelvaro_tools.kinds stand here as bare
    namespaces over the source folders, so that their __init__ (which
    imports the built reader) does not run."""
    saved = {n: m for n, m in sys.modules.items() if n == "kelvaro_tools" or n.startswith("kelvaro_tools.")}
    for name in saved:
        del sys.modules[name]
    try:
        package = root / "python" / "kelvaro_tools"
        for name, folder in (("kelvaro_tools", package), ("kelvaro_tools.kinds", package / "kinds")):
            module = types.ModuleType(name)
            module.__path__ = [str(folder)]
            sys.modules[name] = module
        found = []
        for name in reader_kinds(root):
            path = package / "kinds" / f"{name}.py"
            if not path.is_file():
                sys.exit(
                    f"{path}: missing; every kind of src/reader/kinds.hpp declares itself "
                    f"there (KIND = Kind({name!r}, ...))"
                )
            located = importlib.util.spec_from_file_location(f"kelvaro_tools.kinds.{name}", path)
            assert located is not None and located.loader is not None
            module = importlib.util.module_from_spec(located)
            sys.modules[located.name] = module
            located.loader.exec_module(module)
            kind = module.KIND
            if kind.name != name:
                sys.exit(f"{path}: declares the kind {kind.name!r}, not {name!r}")
            found.append(kind)
        return found
    finally:
        for name in [n for n in sys.modules if n == "kelvaro_tools" or n.startswith("kelvaro_tools.")]:
            del sys.modules[name]
        sys.modules.update(saved)


def _lines(items: list[str], indent: str = "    ") -> str:
    return "".join(f"{indent}{item}\n" for item in items)


def _import(module: str, name: str, indent: str = "    ") -> str:
    # As ruff formats it: a line too long for the project's 110 columns is wrapped.
    line = f"{indent}from {module} import {name} as {name}\n"
    if len(line) <= 111:
        return line
    return f"{indent}from {module} import (\n{indent}    {name} as {name},\n{indent})\n"


def render(root: Path = ROOT) -> str:
    """The text of _kinds.py for the kinds of the tree at `root`."""
    kinds = declarations(root)
    names = [k.name for k in kinds]
    tables = [t.name for k in kinds for t in k.tables]
    functions = {f: m for k in kinds for f, m in k.functions.items()}
    q = '"'
    # In ruff's order (isort's, by type): constants, classes, then the rest.
    imports = sorted(
        functions.items(), key=lambda f: (f[1], 0 if f[0].isupper() else 1 if f[0][0].isupper() else 2, f[0])
    )
    return (
        "# Written by tools/kinds.py from src/reader/kinds.hpp and python/kelvaro_tools/kinds/*.py;\n"
        f"# do not edit: run `{REGENERATE}` after changing a kind\n"
        "# (tests/python/test_tools_read.py fails while this file is stale).\n"
        '"""What type checkers see of the kinds, which the package makes of its\n'
        "registry (`kelvaro_tools.kinds`) at run time: the names of the kinds and\n"
        "tables, the reader's keywords, the tables as attributes of `Output` and\n"
        'the public functions of the package."""\n'
        "\n"
        "from __future__ import annotations\n"
        "\n"
        "from typing import TYPE_CHECKING, Literal, TypedDict\n"
        "\n"
        "if TYPE_CHECKING:\n"
        "    import pyarrow as pa\n"
        "\n"
        f"{''.join(_import(m, n) for n, m in imports)}"
        "\n"
        "    # What the package's `from kelvaro_tools._kinds import *` gives type checkers.\n"
        "    __all__ = [\n"
        f"{_lines([q + n + q + ',' for n, _ in imports], '        ')}"
        "    ]\n"
        "\n"
        "# The kinds, in the reader's order (kelvaro_tools._reader.KINDS).\n"
        "Kind = Literal[\n"
        f"{_lines([q + n + q + ',' for n in names])}"
        "]\n"
        "\n"
        "# The tables of the catalog (kelvaro_tools.kinds.TABLES).\n"
        "TableName = Literal[\n"
        f"{_lines([q + n + q + ',' for n in tables])}"
        "]\n"
        "\n"
        "\n"
        "class ReaderKinds(TypedDict, total=False):\n"
        '    """The keywords of kelvaro_tools._reader.read: one per kind."""\n'
        "\n"
        f"{_lines([f'{n}: bool' for n in names])}"
        "\n"
        "\n"
        "class OutputTables:\n"
        '    """The tables of the catalog, as attributes of `kelvaro_tools.Output`\n'
        '    (properties that `output` sets on it, each made on first use)."""\n'
        "\n"
        f"{_lines([f'{n}: pa.Table' for n in tables])}"
    )


def main() -> None:
    text = render()
    if sys.argv[1:] == ["--check"]:
        if not TARGET.is_file() or TARGET.read_text() != text:
            sys.exit(f"{TARGET.relative_to(ROOT)} is stale: run `{REGENERATE}`")
        return
    if sys.argv[1:]:
        sys.exit(__doc__)
    TARGET.write_text(text)
    print(f"wrote {TARGET.relative_to(ROOT)}")


if __name__ == "__main__":
    main()
