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

`nevpt2_states` gives the same rows beside the CASSCF side of each state:
the root NEVPT2 starts from, found in the CASSCF states printed before the
table (read in the same pass), and the CASSCF transition energy that the
NEVPT2 one and its correction are compared with.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Literal

import numpy as np
import pyarrow as pa

from kelvaro_tools._arrow import arrow_of_numpy, concat, imported, numpy_of, valid_of
from kelvaro_tools.casscf import Roots, run_before, starting_at
from kelvaro_tools.errors import ParseError
from kelvaro_tools.output import table_of
from kelvaro_tools.reading import Reading, Which, choose

if TYPE_CHECKING:
    from kelvaro_tools._reader import FileResult, Section
    from kelvaro_tools.reading import Kind, PathArg

__all__ = ["nevpt2_energies", "nevpt2_states", "Nevpt2Table", "NEVPT2_SCHEMA", "NEVPT2_STATES_SCHEMA"]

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
NEVPT2_STATES_SCHEMA = pa.schema(
    [
        *NEVPT2_SCHEMA,
        pa.field("block", pa.uint32()),
        pa.field("casscf_energy_eh", pa.float64()),
        pa.field("casscf_delta_eh", pa.float64()),
        pa.field("casscf_delta_ev", pa.float64()),
        pa.field("casscf_delta_cm", pa.float64()),
    ]
)
# How the messages name each table: its title.
TITLES = {
    "total": "NEVPT2 TOTAL ENERGIES",
    "transition": "NEVPT2 TRANSITION ENERGIES",
    "correction": "NEVPT2 CORRECTION TO THE TRANSITION ENERGY",
}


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
    return table_of(path, _name("nevpt2_energies", table), which, partial, stacklevel=2)


def _name(function: str, table: str) -> str:
    if table not in _TABLES:
        raise ValueError(f"table must be one of {', '.join(map(repr, _TABLES))}, not {table!r}")
    # The reader names each table from its title, also a malformed or empty one.
    return function if table == "all" else f"{function}:{table}"


def energies_of(reading: Reading) -> pa.Table:
    """The table of `nevpt2_energies` from a reading without error."""
    tables = []
    for i, section in enumerate(reading.sections):
        rows = imported(section.rows).select(_READER_COLUMNS)
        number = arrow_of_numpy(np.full(rows.num_rows, i, np.uint32))
        tables.append(rows.add_column(0, NEVPT2_SCHEMA.field("section"), number))
    return concat(tables).cast(NEVPT2_SCHEMA)


def nevpt2_states(
    path: PathArg,
    which: Which = "all",
    *,
    table: Nevpt2Table = "all",
    partial: bool = False,
) -> pa.Table:
    """The rows of `nevpt2_energies` (its columns first, the same values),
    each beside the CASSCF side of its state, to compare the two:

    - `block`: the CASSCF block of the state's multiplicity, its number as
      its title prints it (as `casscf_states`' `block`);
    - `casscf_energy_eh`: the CASSCF energy of that root (Eh), on every row;
    - `casscf_delta_eh`, `casscf_delta_ev`, `casscf_delta_cm`: on the
      transition and correction rows, the CASSCF transition energy of the
      same state, as the SA-CASSCF TRANSITION ENERGIES print it (Eh, eV,
      cm-1); the NEVPT2 correction is the NEVPT2 transition energy less
      this one. A run of one block prints no such table: its root's line in
      the CASSCF states gives the eV and cm-1 (above root 0, the lowest),
      and `casscf_delta_eh` is null. Null on the total rows, and for the
      state SA-CASSCF counts from (its LOWEST ROOT), which can differ from
      NEVPT2's lowest root: then the two count from different states.

    The CASSCF states are those of the last CASSCF run printed before the
    NEVPT2 table (its blocks, in the order printed, and the SA-CASSCF table
    after them), joined on (multiplicity, root). A row whose multiplicity
    has no block there or more than one (a block per irrep, which a
    multiplicity does not choose among), whose root is not in its block, or
    a transition row whose state the SA-CASSCF table lacks raises
    ParseError naming the file, the table (title and line) and the row; so
    does a table with no CASSCF states before it in a file that prints some.
    A file that prints no CASSCF states at all has these five columns null.

    `which`, `table`, `partial` and the other exceptions as in
    `nevpt2_energies`; a malformed block of the CASSCF run used (or its
    SA-CASSCF table) raises ParseError too.
    """
    return table_of(path, _name("nevpt2_states", table), which, partial, stacklevel=2)


def _transitions_after(file: FileResult, run: list[Section], line: int) -> Section | None:
    """The SA-CASSCF transition table the run prints after its blocks and
    before `line`, if any."""
    after = run[-1].start_line
    found = [s for s in file.sections if s.kind == "casscf_transitions" and after < s.start_line < line]
    return found[-1] if found else None


def choose_states(
    path: str | bytes, file: FileResult, which: Which, partial: bool, variant: str | None = None
) -> list[Reading]:
    """The readings of `nevpt2_states`: the NEVPT2 tables chosen, then the
    CASSCF blocks and the SA-CASSCF tables of the runs before them (where
    the file has them)."""
    keep = (lambda s: s.variant == variant) if variant else None
    nevpt2 = choose(path, file, "nevpt2", which, partial, keep)
    if nevpt2.error is not None:
        return [nevpt2]
    blocks: set[int] = set()
    tables: set[int] = set()
    for section in nevpt2.sections:
        run = run_before(file, section.start_line)
        blocks.update(s.start_line for s in run)
        after = _transitions_after(file, run, section.start_line) if run else None
        if after is not None:
            tables.add(after.start_line)
    readings = [nevpt2]
    joined: tuple[tuple[Kind, set[int]], ...] = (("casscf_states", blocks), ("casscf_transitions", tables))
    for kind, lines in joined:
        if lines:
            readings.append(choose(path, file, kind, "all", partial, starting_at(lines)))
    return readings


def _null(n: int) -> pa.Array:
    return pa.nulls(n, pa.float64())


def _casscf_side(path: str | bytes, file: FileResult, section: Section, rows: pa.Table) -> list[pa.Array]:
    """The five CASSCF columns of the rows of one NEVPT2 table."""
    n = rows.num_rows
    run = run_before(file, section.start_line)
    variant = str(section.variant)
    title = f"{TITLES.get(variant, variant)} (line {section.start_line})"
    if not run:
        printed = [s.start_line for s in file.sections if s.kind == "casscf_states"]
        if printed:
            raise ParseError(
                path,
                f"{title} has no CASSCF states printed before it to join: the file prints them "
                f"at line {printed[0]}, after it",
            )
        return [pa.nulls(n, pa.uint32()), *(_null(n) for _ in range(4))]
    roots = Roots(path, run)
    state = numpy_of(rows.column("state")).astype(np.int64)
    root = numpy_of(rows.column("root")).astype(np.int64)
    multiplicity = numpy_of(rows.column("multiplicity")).astype(np.int64)
    what = [f"{title} state {state[i]} (ROOT {root[i]}, MULT {multiplicity[i]})" for i in range(n)]
    block = np.zeros(n, np.uint32)
    energy = np.zeros(n, np.float64)
    for i in range(n):
        place = roots.place_of(int(multiplicity[i]), what[i])
        energy[i] = roots.energy_of(place, int(root[i]), what[i])
        block[i] = roots.number[place]
    side = [arrow_of_numpy(block), arrow_of_numpy(energy)]
    if variant == "total":
        return [*side, _null(n), _null(n), _null(n)]
    deltas = [np.zeros(n, np.float64) for _ in range(3)]
    known = [np.zeros(n, bool) for _ in range(3)]
    table = _transitions_after(file, run, section.start_line)
    if table is not None:
        sa = imported(table.rows)
        lowest = imported(table.parents)
        key = (
            tuple(int(lowest.column(c)[0].as_py()) for c in ("lowest_multiplicity", "lowest_root"))
            if lowest.num_rows
            else None
        )
        at = {
            (int(m), int(r)): j
            for j, (m, r) in enumerate(
                zip(numpy_of(sa.column("multiplicity")), numpy_of(sa.column("root")), strict=True)
            )
        }
        values = [numpy_of(sa.column(c)).astype(np.float64) for c in ("delta_eh", "delta_ev", "delta_cm")]
        for i in range(n):
            pair = (int(multiplicity[i]), int(root[i]))
            j = at.get(pair)
            if j is None:
                if pair == key:
                    continue
                raise ParseError(
                    path,
                    f"{what[i]} has no row in the SA-CASSCF TRANSITION ENERGIES (line {table.start_line}) "
                    "of its CASSCF run",
                )
            for k in range(3):
                deltas[k][i] = values[k][j]
                known[k][i] = True
    elif len(run) == 1:
        parents = imported(run[0].parents)
        for k, name in ((1, "delta_ev"), (2, "delta_cm")):
            column = parents.column(name)
            deltas[k] = numpy_of(column).astype(np.float64)[root]
            known[k] = valid_of(column)[root]
    return [*side, *(arrow_of_numpy(d, v) for d, v in zip(deltas, known, strict=True))]


def states_of(readings: list[Reading]) -> pa.Table:
    """The table of `nevpt2_states` from what `choose_states` chose
    (without error)."""
    nevpt2 = readings[0]
    energies = energies_of(nevpt2)
    sides: list[list[pa.Array]] = []
    start = 0
    for section in nevpt2.sections:
        count = imported(section.rows).num_rows
        rows = energies.slice(start, count)
        start += count
        sides.append(_casscf_side(nevpt2.path, nevpt2.file, section, rows))
    columns: list[Any] = [energies.column(name) for name in NEVPT2_SCHEMA.names]
    extra = NEVPT2_STATES_SCHEMA.names[len(NEVPT2_SCHEMA) :]
    for k, name in enumerate(extra):
        kind = NEVPT2_STATES_SCHEMA.field(name).type
        columns.append(pa.chunked_array([side[k] for side in sides], kind))
    return pa.Table.from_arrays(columns, schema=NEVPT2_STATES_SCHEMA)
