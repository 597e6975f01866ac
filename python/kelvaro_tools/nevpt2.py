"""The NEVPT2 energies of CASSCF + NEVPT2 runs as one pyarrow table.

After the per-root results of NEVPT2 ORCA prints three tables, one row per
state (its index, its CASSCF root and multiplicity):

- "total": NEVPT2 TOTAL ENERGIES, each state's energy in Eh and the same
  energy in cm-1 (the EDIAG[state] value it prints as input for the QDPT
  treatment of SOC);
- "transition": NEVPT2 TRANSITION ENERGIES, each state's energy above the
  lowest root in Eh, eV and cm-1 (the lowest root itself has no row);
- "correction": NEVPT2 CORRECTION TO THE TRANSITION ENERGY, how much NEVPT2
  moves each of those transition energies from its CASSCF value, in Eh, eV
  and cm-1 (its share per excitation class, printed below each state, is
  read for its layout but not kept).

Each printed table is a section; its numbers are float64, each the printed
decimal correctly rounded.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Literal

import numpy as np
import pyarrow as pa

from kelvaro_tools._arrow import arrow_of_numpy, concat, imported
from kelvaro_tools.output import table_of
from kelvaro_tools.reading import Reading, Which

if TYPE_CHECKING:
    from kelvaro_tools.reading import PathArg

__all__ = ["nevpt2_energies", "Nevpt2Table", "NEVPT2_SCHEMA"]

Nevpt2Table = Literal["all", "total", "transition", "correction"]
_TABLES = ("all", "total", "transition", "correction")

_TEXT = pa.dictionary(pa.int32(), pa.utf8())
NEVPT2_SCHEMA = pa.schema(
    [
        pa.field("section", pa.uint32(), nullable=False),
        pa.field("variant", _TEXT, nullable=False),
        pa.field("state", pa.uint32(), nullable=False),
        pa.field("root", pa.uint32(), nullable=False),
        pa.field("multiplicity", pa.uint8(), nullable=False),
        pa.field("energy_eh", pa.float64()),
        pa.field("energy_cm", pa.float64()),
        pa.field("delta_eh", pa.float64()),
        pa.field("delta_ev", pa.float64()),
        pa.field("delta_cm", pa.float64()),
    ]
)
_READER_COLUMNS = NEVPT2_SCHEMA.names[1:]


def nevpt2_energies(
    path: PathArg,
    which: Which = "all",
    *,
    table: Nevpt2Table = "all",
    partial: bool = False,
) -> pa.Table:
    """One row per state of each NEVPT2 energy table of `path`:

    - `section`: the table's index among those returned, from 0 in file
      order;
    - `variant`: "total", "transition" or "correction" (see the module);
    - `state`: the state's index as printed; `root` and `multiplicity`: its
      CASSCF root (from 0 within its multiplicity) and multiplicity;
    - `energy_eh`, `energy_cm`: the total table's NEVPT2 energy in Eh and in
      cm-1 (its EDIAG value), null in the other tables;
    - `delta_eh`, `delta_ev`, `delta_cm`: the transition energy (above the
      lowest root) or its NEVPT2 correction, in Eh, eV and cm-1 as printed,
      null in the total table.

    `table` chooses which tables to read ("all": every one); `which`
    chooses among them: the first, the last or all.

    Raises an OSError subclass when the file cannot be read, NoSectionError
    when it holds no table of the kind asked, ParseError when a chosen table
    has a line that cannot be read or is not one of its lines (`line`,
    `line_text` and `reason` tell where and why), and
    IncompleteSectionError when the file ends inside a chosen table; with
    `partial=True` its rows read whole are given instead, with an
    IncompleteOutputWarning.
    """
    if table not in _TABLES:
        raise ValueError(f"table must be one of {', '.join(map(repr, _TABLES))}, not {table!r}")
    # The reader names each table from its title, also a malformed or empty one.
    name = "nevpt2_energies" if table == "all" else f"nevpt2_energies:{table}"
    return table_of(path, name, which, partial, stacklevel=2)


def energies_of(reading: Reading) -> pa.Table:
    """The table of `nevpt2_energies` from a reading without error."""
    tables = []
    for i, section in enumerate(reading.sections):
        rows = imported(section.rows).select(_READER_COLUMNS)
        number = arrow_of_numpy(np.full(rows.num_rows, i, np.uint32))
        tables.append(rows.add_column(0, NEVPT2_SCHEMA.field("section"), number))
    return concat(tables).cast(NEVPT2_SCHEMA)
