"""The per-MO Löwdin grids of ORCA outputs as one pyarrow table.

ORCA prints three tables in one layout, blocks of up to six molecular
orbitals (their numbers, energies in Eh and occupations above a line of
dashes) with one row per atom and shell of the percentages of each orbital:

- "compositions": LOEWDIN ORBITAL-COMPOSITIONS (CASSCF runs);
- "active": LOEWDIN REDUCED ACTIVE MOs (CASSCF runs);
- "scf": LOEWDIN REDUCED ORBITAL POPULATIONS PER MO (SCF runs), which
  prints the threshold below which it leaves values out ("THRESHOLD FOR
  PRINTING IS 0.1%", "0.1%%" in ORCA 6), and in an unrestricted run its
  SPIN UP then its SPIN DOWN blocks.

Each printed table is a section; an unrestricted SCF table holds both spins.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Literal

import numpy as np
import pyarrow as pa

from kelvaro_tools.output import table_of
from kelvaro_tools.reading import Reading, Which
from kelvaro_tools.tables import arrow_of_numpy, concat, imported

if TYPE_CHECKING:
    from kelvaro_tools.reading import PathArg

__all__ = ["loewdin_grids", "Grid", "GRIDS_SCHEMA"]

Grid = Literal["all", "compositions", "active", "scf"]
_GRIDS = ("all", "compositions", "active", "scf")

_TEXT = pa.dictionary(pa.int32(), pa.utf8())
GRIDS_SCHEMA = pa.schema(
    [
        pa.field("section", pa.uint32(), nullable=False),
        pa.field("grid", _TEXT, nullable=False),
        pa.field("spin", _TEXT),
        pa.field("orbital", pa.uint32(), nullable=False),
        pa.field("energy_eh", pa.float64(), nullable=False),
        pa.field("occupation", pa.float64(), nullable=False),
        pa.field("atom", pa.uint32(), nullable=False),
        pa.field("element", _TEXT, nullable=False),
        pa.field("shell", _TEXT, nullable=False),
        pa.field("percent", pa.float32(), nullable=False),
        pa.field("threshold_percent", pa.float32()),
    ]
)
_READER_COLUMNS = GRIDS_SCHEMA.names[1:]


def loewdin_grids(
    path: PathArg,
    grid: Grid = "all",
    which: Which = "all",
    *,
    partial: bool = False,
) -> pa.Table:
    """One row per printed percentage of the per-MO Löwdin grids of `path`:

    - `section`: the grid's index among those returned, from 0 in file order;
    - `grid`: "compositions", "active" or "scf" (see the module);
    - `spin`: "up" or "down" in an unrestricted SCF table, else null;
    - `orbital`: the orbital's number as printed; `energy_eh` (hartree) and
      `occupation`: as printed above its column, both float64;
    - `atom` (its number as printed), `element`, `shell` ("s", "px",
      "dx2y2", "f+1", ...): the row's label;
    - `percent`: the orbital's share on that atom and shell, in percent;
    - `threshold_percent`: the SCF table's printing threshold (values below
      it are not printed), null for the CASSCF tables.

    Rows come block by block as printed and, within a block, orbital by
    orbital. `grid` chooses which tables to read ("all": every one); `which`
    chooses among them: the first, the last or all.

    Raises an OSError subclass when the file cannot be read, NoSectionError
    when it holds no grid of the kind asked, ParseError when a chosen grid
    has a line that cannot be read or is not one of its lines, or ends
    after its SPIN UP blocks without SPIN DOWN (`line`, `line_text` and
    `reason` tell where and why), and IncompleteSectionError when the file ends inside a
    chosen grid; with `partial=True` the blocks up to the last complete one
    are given instead, with an IncompleteOutputWarning.
    """
    if grid not in _GRIDS:
        raise ValueError(f"grid must be one of {', '.join(map(repr, _GRIDS))}, not {grid!r}")
    # The reader names each grid from its title, also a malformed or empty one.
    name = "loewdin_grids" if grid == "all" else f"loewdin_grids:{grid}"
    return table_of(path, name, which, partial, stacklevel=2)


def grids_of(reading: Reading) -> pa.Table:
    """The table of `loewdin_grids` from a reading without error."""
    tables = []
    for i, section in enumerate(reading.sections):
        table = imported(section.rows).select(_READER_COLUMNS)
        number = arrow_of_numpy(np.full(table.num_rows, i, np.uint32))
        tables.append(table.add_column(0, GRIDS_SCHEMA.field("section"), number))
    return concat(tables).cast(GRIDS_SCHEMA)
