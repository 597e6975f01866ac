"""Every kind of section the package reads, declared once.

A kind is what the reader reads in one pass (`kelvaro_tools._reader.KINDS`):
its name, how the messages name it (the section, and what is said when a
file has none or it holds no rows), the tables made of it (their names in
the catalog, how each chooses its sections and how it is built from them)
and the public functions of the package that belong to it. Each kind
declares itself in a module of this package named as the reader names it
(`kinds/socme.py`: `KIND = Kind("socme", ...)`). The messages of `reading`,
the catalog, the package's lazy names, `kelvaro_tools.read` and the guide's
column checks are all derived from `KINDS` below; what type checkers see of
them (`kelvaro_tools._kinds`) is written from the same declarations by
tools/kinds.py.

Only names are held here: the modules that build the tables import
pyarrow, and they are imported only when a table is asked for.
"""

from __future__ import annotations

from importlib import import_module
from typing import Any

from kelvaro_tools import _reader
from kelvaro_tools.kinds.kind import Kind, Table

__all__ = ["Kind", "Table", "KINDS", "BY_NAME", "TABLES", "FUNCTIONS", "resolve"]


# One module per kind, by the reader's name of it, in the reader's order: a
# kind the reader reads and no module declares fails the import, loudly.
KINDS: tuple[Kind, ...] = tuple(import_module(f"{__name__}.{name}").KIND for name in _reader.KINDS)
BY_NAME: dict[str, Kind] = {k.name: k for k in KINDS}
# Every table of the catalog by its name, with the kind it is of.
TABLES: dict[str, tuple[Kind, Table]] = {t.name: (k, t) for k in KINDS for t in k.tables}
# Every public function (or constant) of a kind, by the module that defines it.
FUNCTIONS: dict[str, str] = {name: module for k in KINDS for name, module in k.functions.items()}


def resolve(target: str) -> Any:
    """The object a "module:name" reference names, its module imported."""
    module, _, name = target.partition(":")
    return getattr(import_module(module), name)
