"""Every kind of section the package reads, declared once.

A kind is what the reader reads in one pass (`kelvaro_tools._reader.KINDS`):
its name, how the messages name it (the section, and what is said when a
file has none or it holds no rows), the tables made of it (their names in
the catalog, how each chooses its sections and how it is built from them)
and the public functions of the package that belong to it. The messages of
`reading`, the catalog, the package's lazy names and the guide's column
checks are all derived from `KINDS` below.

Only names are held here: the modules that build the tables import
pyarrow, and they are imported only when a table is asked for.
"""

from __future__ import annotations

from dataclasses import dataclass
from importlib import import_module
from typing import TYPE_CHECKING, Any

if TYPE_CHECKING:
    from kelvaro_tools.reading import Which

__all__ = ["Kind", "Table", "KINDS", "BY_NAME", "TABLES", "FUNCTIONS", "resolve"]


@dataclass(frozen=True)
class Table:
    """A table of the catalog.

    `name`: its catalog name, also that of its public function and of its
    attribute on `kelvaro_tools.Output`. `build`: "module:function" that
    makes it of the readings of a file without error, given the first
    (`several` False) or the list. `choose`: "module:function" taking
    (path, file, which, partial) to the readings it needs of one read
    file, or None for the sections of its kind alone. `joins`: the other
    kinds it needs read in the same pass. `which`: its public function's
    default. `variants`: the names "name:variant" may add, and whether a
    variant chooses the sections (`by_section`, their `Section.variant`)
    or is given to `build` as its second argument."""

    name: str
    build: str
    several: bool = False
    choose: str | None = None
    joins: tuple[str, ...] = ()
    which: Which = "first"
    variants: tuple[str, ...] = ()
    by_section: bool = False


@dataclass(frozen=True)
class Kind:
    """A kind of section: `name` as the reader names it; `section`,
    `absent`, `empty`: how the messages name the section, a file without
    one, and one without rows; `tables`: what is made of it; `functions`:
    the package's public names that belong to it, by the module that
    defines them."""

    name: str
    section: str
    absent: str
    empty: str
    tables: tuple[Table, ...]
    functions: dict[str, str]


_TABLES = "kelvaro_tools.tables"

KINDS: tuple[Kind, ...] = (
    Kind(
        "soc",
        section="SOC section",
        absent="no spin-orbit-coupling section",
        empty="the SOC section holds no eigenvectors",
        tables=(
            Table("soc_table", f"{_TABLES}:reading_table"),
            Table(
                "soc_states",
                f"{_TABLES}:soc_states_of",
                several=True,
                choose="kelvaro_tools.output:choose_soc_joined",
                joins=("states", "spectrum"),
            ),
        ),
        functions={"read_soc": "kelvaro_tools.reading", "soc_table": _TABLES, "soc_states": _TABLES},
    ),
    Kind(
        "loewdin",
        section="Löwdin table",
        absent="no Löwdin orbital-composition table",
        empty="the Löwdin table holds no orbitals",
        tables=(
            Table("loewdin_table", f"{_TABLES}:reading_table"),
            Table(
                "loewdin_summary",
                f"{_TABLES}:reading_table",
                variants=("atom", "element", "shell"),
            ),
        ),
        functions={
            "read_loewdin": "kelvaro_tools.reading",
            "loewdin_table": _TABLES,
            "loewdin_summary": _TABLES,
        },
    ),
    Kind(
        "rocis_soc",
        section="ROCIS SOC eigenvector block",
        absent="no ROCIS SOC eigenvector block ('Eigenvectors of SOC calculation:')",
        empty="the ROCIS SOC eigenvector block holds no states",
        tables=(
            Table("rocis_soc_table", "kelvaro_tools.rocis:rows_of"),
            Table("rocis_soc_states", "kelvaro_tools.rocis:states_of"),
        ),
        functions={"rocis_soc_table": "kelvaro_tools.rocis", "rocis_soc_states": "kelvaro_tools.rocis"},
    ),
    Kind(
        "spectrum",
        section="absorption spectrum table",
        absent="no absorption spectrum table",
        empty="the absorption spectrum tables hold no transitions",
        tables=(Table("absorption_spectra", "kelvaro_tools.spectra:spectra_of", which="all"),),
        functions={
            "absorption_spectra": "kelvaro_tools.spectra",
            "broaden": "kelvaro_tools.spectra",
            "FOSC_PER_INTEGRATED_EPSILON": "kelvaro_tools.spectra",
        },
    ),
    Kind(
        "socme",
        section="SOCME table",
        absent="no table of SOC matrix elements between triplets and singlets",
        empty="the SOCME table holds no matrix elements",
        tables=(
            Table("socme_table", "kelvaro_tools.couplings:socme_of"),
            Table(
                "soc_couplings",
                "kelvaro_tools.couplings:couplings_of",
                several=True,
                choose="kelvaro_tools.couplings:choose_couplings",
                joins=("states",),
            ),
        ),
        functions={"socme_table": "kelvaro_tools.couplings", "soc_couplings": "kelvaro_tools.couplings"},
    ),
    Kind(
        "states",
        section="excited states",
        absent="no TD-DFT/TDA excited states",
        empty="the excited-states block holds no states",
        tables=(
            Table("excited_states", "kelvaro_tools.states:rows_of"),
            Table("excited_state_list", "kelvaro_tools.states:states_of"),
        ),
        functions={"excited_states": "kelvaro_tools.states", "excited_state_list": "kelvaro_tools.states"},
    ),
    Kind(
        "loewdin_grids",
        section="Löwdin grid",
        absent="no per-MO Löwdin grid",
        empty="the Löwdin grid holds no values",
        tables=(
            Table(
                "loewdin_grids",
                "kelvaro_tools.grids:grids_of",
                which="all",
                variants=("compositions", "active", "scf"),
                by_section=True,
            ),
        ),
        functions={"loewdin_grids": "kelvaro_tools.grids"},
    ),
)

BY_NAME: dict[str, Kind] = {k.name: k for k in KINDS}
# Every table of the catalog by its name, with the kind it is of.
TABLES: dict[str, tuple[Kind, Table]] = {t.name: (k, t) for k in KINDS for t in k.tables}
# Every public function (or constant) of a kind, by the module that defines it.
FUNCTIONS: dict[str, str] = {name: module for k in KINDS for name, module in k.functions.items()}


def resolve(target: str) -> Any:
    """The object a "module:name" reference names, its module imported."""
    module, _, name = target.partition(":")
    return getattr(import_module(module), name)
