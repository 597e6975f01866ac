"""The tables that `collect` and the command line make of a file: every
table of the kinds in `kinds.KINDS`, by its name, with how a file is read
(one pass, the sections of one kind or several) and how the table is built
from what was read. `kelvaro_tools.read` and each public function read and
build the same way."""

from __future__ import annotations

from collections.abc import Callable
from typing import TYPE_CHECKING, Literal, NamedTuple

from kelvaro_tools import output
from kelvaro_tools.kinds import TABLES
from kelvaro_tools.reading import PathArg, Reading, Which

if TYPE_CHECKING:
    import pyarrow as pa

__all__ = ["TableName", "TABLE_NAMES", "GRIDS", "Maker", "maker", "in_catalog"]

# The names of kinds.TABLES, for typing (a test holds the two equal).
TableName = Literal[
    "soc_table",
    "soc_states",
    "loewdin_table",
    "loewdin_summary",
    "rocis_soc_table",
    "rocis_soc_states",
    "absorption_spectra",
    "socme_table",
    "soc_couplings",
    "excited_states",
    "excited_state_list",
    "loewdin_grids",
    "casscf_states",
    "casscf_configurations",
    "casscf_transitions",
    "nevpt2_energies",
    "qdpt_table",
    "qdpt_states",
    "cd_spectra",
]
TABLE_NAMES: tuple[str, ...] = output.CATALOG
# The kinds of Löwdin grid; "loewdin_grids:scf" is the table of one of them.
GRIDS = TABLES["loewdin_grids"][1].variants


def in_catalog(name: str) -> bool:
    """Whether `name` is a table of the catalog (with its variant, if any:
    "loewdin_grids:scf", "loewdin_summary:element")."""
    table, _, variant = name.partition(":")
    return table in TABLES and (not variant or variant in TABLES[table][1].variants)


class Maker(NamedTuple):
    """`read(path, which, partial)`: the readings of a file (the first is
    the one the table is about); `build(readings)`: its table, when no
    reading has an error."""

    read: Callable[[PathArg, Which, bool], list[Reading]]
    build: Callable[[list[Reading]], pa.Table]


def maker(name: str) -> Maker:
    """The maker of table `name` (one of TABLE_NAMES); the modules that
    build the tables are imported only when one is asked for."""
    if not in_catalog(name):
        raise ValueError(f"no table {name!r}: one of {', '.join(TABLE_NAMES)}")

    def read(path: PathArg, which: Which, partial: bool) -> list[Reading]:
        if which is not None:
            output.check_which(which)
        return output.read(path, output.needs(name)).readings(name, which, partial)

    return Maker(read, lambda readings: output.build(name, readings))
