"""The tables that `collect` and the command line make of a file besides
the module's two (SOC and Löwdin): per table, how a file is read (one pass,
the sections of one kind or several) and how the table is built from what
was read. Each public function reads and builds the same way."""

from __future__ import annotations

from collections.abc import Callable
from typing import TYPE_CHECKING, Literal, NamedTuple, get_args

from kelvaro_tools.reading import PathArg, Reading, Which, read_sections

if TYPE_CHECKING:
    import pyarrow as pa

    from kelvaro_tools._reader import Section
    from kelvaro_tools.reading import Kind

__all__ = ["TableName", "TABLE_NAMES", "GRIDS", "Maker", "maker", "in_catalog"]

TableName = Literal[
    "excited_states",
    "excited_state_list",
    "soc_states",
    "socme_table",
    "soc_couplings",
    "absorption_spectra",
    "rocis_soc_table",
    "rocis_soc_states",
    "loewdin_grids",
]
TABLE_NAMES: tuple[str, ...] = get_args(TableName)
# The kinds of Löwdin grid; "loewdin_grids:scf" is the table of one of them.
GRIDS = ("compositions", "active", "scf")


def in_catalog(name: str) -> bool:
    """Whether `name` is a table of the catalog (with its grid, if any)."""
    table, _, grid = name.partition(":")
    return table in TABLE_NAMES and (not grid or (table == "loewdin_grids" and grid in GRIDS))


class Maker(NamedTuple):
    """`read(path, which, partial)`: the readings of a file (the first is
    the one the table is about); `build(readings)`: its table, when no
    reading has an error."""

    read: Callable[[PathArg, Which, bool], list[Reading]]
    build: Callable[[list[Reading]], pa.Table]


def _of_kind(
    kind: Kind, build: Callable[[Reading], pa.Table], keep: Callable[[Section], bool] | None = None
) -> Maker:
    def read(path: PathArg, which: Which, partial: bool) -> list[Reading]:
        return [read_sections(path, kind, which, partial=partial, keep=keep)]

    return Maker(read, lambda readings: build(readings[0]))


def maker(name: str) -> Maker:
    """The maker of table `name` (one of TABLE_NAMES); the modules that
    build the tables are imported only when one is asked for."""
    if name in ("excited_states", "excited_state_list"):
        from kelvaro_tools import states

        return _of_kind("states", states.rows_of if name == "excited_states" else states.states_of)
    if name == "soc_states":
        from kelvaro_tools.joins import read_soc_joined
        from kelvaro_tools.tables import soc_states_of

        return Maker(lambda path, which, partial: read_soc_joined(path, partial).readings(), soc_states_of)
    if name in ("socme_table", "soc_couplings"):
        from kelvaro_tools import couplings

        if name == "socme_table":
            return _of_kind("socme", couplings.socme_of)
        return Maker(couplings.read_couplings, couplings.couplings_of)
    if name == "absorption_spectra":
        from kelvaro_tools.spectra import spectra_of

        return _of_kind("spectrum", spectra_of)
    if name in ("rocis_soc_table", "rocis_soc_states"):
        from kelvaro_tools import rocis

        return _of_kind("rocis_soc", rocis.table_of if name == "rocis_soc_table" else rocis.states_of)
    table, _, grid = name.partition(":")
    if table == "loewdin_grids" and in_catalog(name):
        from kelvaro_tools.grids import grids_of

        return _of_kind("loewdin_grids", grids_of, (lambda s: s.variant == grid) if grid else None)
    raise ValueError(f"no table {name!r}: one of {', '.join(TABLE_NAMES)}")
