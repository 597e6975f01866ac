"""Spin-orbit coupling matrix elements between triplet and singlet states
(extra `[tables]`: pyarrow, numpy).

After a TD-DFT calculation with spin-orbit coupling ORCA prints the table
"CALCULATED SOCME BETWEEN TRIPLETS AND SINGLETS": for each triplet root T
(1, 2, ...) and singlet root S (0 is the ground state) the matrix element
<T|H_SO|S> in cm-1, complex, one per component:

- per Cartesian component of the operator, "Z X Y" in its header (ORCA 5 and
  6);
- per sublevel of the triplet, "MS= 0 -1 +1" (ORCA 6, printed after the
  Cartesian table), <T,Ms|H_SO|S>.

ORCA 6 adds "CALCULATED REDUCED SOCME BETWEEN TRIPLETS AND SINGLETS": one real
number in cm-1 per <I|Lk Sk|J> (k = x, y, z), where I counts the triplets
from 0 (I = 0 is T = 1) and J is the singlet root S. Its numbers are given as
printed, under the roots of the other tables, T = I + 1 and S = J, so that a
pair has the same triplet_root and singlet_root in every table; I itself is
kept as printed_triplet. (ORCA 6's "REDUCED SOCME BETWEEN TRIPLETS", between
two triplets, is not read.)

Values are binary32, each the printed decimal correctly rounded (ORCA prints
two decimals); what is computed from them is float64.
"""

from __future__ import annotations

import math
from typing import TYPE_CHECKING, Any

import numpy as np
import pyarrow as pa

from kelvaro_tools.errors import MALFORMED
from kelvaro_tools.joins import SpinFree, spin_free_states, state_run_before
from kelvaro_tools.output import table_of
from kelvaro_tools.reading import PathArg, Reading, Which, choose
from kelvaro_tools.tables import arrow_of_numpy, concat

if TYPE_CHECKING:
    from kelvaro_tools._reader import FileResult, Section

__all__ = ["socme_table", "soc_couplings", "SOCME_TITLE", "REDUCED_SOCME_TITLE", "COUPLINGS_SCHEMA"]

SOCME_TITLE = "CALCULATED SOCME BETWEEN TRIPLETS AND SINGLETS"
REDUCED_SOCME_TITLE = "CALCULATED REDUCED SOCME BETWEEN TRIPLETS AND SINGLETS"

_TEXT = pa.dictionary(pa.int32(), pa.string())

# The rows of socme_table: the reader's columns after `occurrence`.
SOCME_SCHEMA = pa.schema(
    [
        pa.field("occurrence", pa.uint32(), nullable=False),
        pa.field("table", _TEXT, nullable=False),
        pa.field("triplet_root", pa.uint32(), nullable=False),
        pa.field("printed_triplet", pa.uint32()),
        pa.field("singlet_root", pa.uint32(), nullable=False),
        pa.field("component", _TEXT, nullable=False),
        pa.field("ms", pa.int8()),
        pa.field("real", pa.float32(), nullable=False),
        pa.field("imag", pa.float32()),
    ]
)

COUPLINGS_SCHEMA = pa.schema(
    [
        pa.field("occurrence", pa.uint32(), nullable=False),
        pa.field("components", _TEXT, nullable=False),
        pa.field("triplet_root", pa.uint32(), nullable=False),
        pa.field("singlet_root", pa.uint32(), nullable=False),
        pa.field("coupling", pa.float64(), nullable=False),
        pa.field("ms_minus_1", pa.float64()),
        pa.field("ms_0", pa.float64()),
        pa.field("ms_plus_1", pa.float64()),
        pa.field("triplet_state", pa.uint32()),
        pa.field("triplet_energy_ev", pa.float64()),
        pa.field("singlet_state", pa.uint32()),
        pa.field("singlet_energy_ev", pa.float64()),
    ]
)


def _rows(section: Section) -> pa.Table:
    """The rows of one section, zero copy, with its occurrence first."""
    table = pa.table(section.rows)
    occurrence = np.full(table.num_rows, section.occurrence, np.uint32)
    return table.add_column(0, "occurrence", arrow_of_numpy(occurrence))


def socme_table(path: PathArg, which: Which = "first", *, partial: bool = False) -> pa.Table:
    """The SOCME tables of an ORCA output, one row per matrix element: the
    first table, the last one or all of them (`which`), in file order.

    Columns: occurrence (uint32: the table's number among the file's SOCME
    tables, from 0), table (its title: SOCME_TITLE or REDUCED_SOCME_TITLE),
    triplet_root (uint32: T, from 1, in every table; the reduced table's
    printed I + 1), printed_triplet (uint32: the reduced table's I, T - 1, as
    printed; null in the other tables), singlet_root (uint32, S as printed,
    0 is the ground state), component (the header's label: "Z", "X", "Y";
    "0", "-1", "+1"; "Lx Sx", "Ly Sy", "Lz Sz"), ms (int8: the sublevel of a
    "MS=" table, null otherwise), real and imag (float32, cm-1; imag is null
    in a reduced table, whose values are real). Each (table, triplet_root,
    singlet_root) has one row per component, in the header's order.

    Raises NoSectionError when there is no such table, ParseError (with the
    file and line) when a chosen table has a line that cannot be read, and
    IncompleteSectionError when the file ends inside one, unless `partial`,
    which keeps the rows read up to there."""
    return table_of(path, "socme_table", which, partial, stacklevel=2)


def socme_of(reading: Reading) -> pa.Table:
    """The table of `socme_table` from a reading without error."""
    return concat([_rows(s) for s in reading.sections]).cast(SOCME_SCHEMA)


def _is_reduced(section: Section) -> bool:
    """Whether a section is known to be a reduced table. A malformed one
    has no rows to tell, and stays a candidate."""
    if section.status == MALFORMED or section.num_rows == 0:
        return False
    first = pa.table(section.rows).column("table")[0].as_py()
    return bool(first == REDUCED_SOCME_TITLE)


def _matrix(column: pa.ChunkedArray, pairs: int, n: int) -> np.ndarray[Any, Any]:
    """A float32 column as float64, one line per pair, one column per component."""
    values: np.ndarray[Any, Any] = column.to_numpy()
    return values.astype(np.float64).reshape(pairs, n)


def _couplings(section: Section, states: SpinFree) -> pa.Table:
    """The couplings of one complex table, with the states of its run."""
    table = pa.table(section.rows)
    pairs = section.parents.num_rows
    n = table.num_rows // pairs if pairs else 0  # components per pair: alike in a table
    head = [str(c) for c in table.column("component").slice(0, n).to_pylist()]
    re = _matrix(table.column("real"), pairs, n)
    im = _matrix(table.column("imag"), pairs, n)
    # |<T,k|H_SO|S>|^2 summed over the components k of any orthonormal basis
    # (Z X Y or the sublevels): the same total.
    coupling = np.sqrt((re * re + im * im).sum(axis=1))
    sublevels: dict[int, np.ndarray[Any, Any]] = {}
    ms = table.column("ms")
    if ms.null_count == 0 and table.num_rows:
        levels = ms.to_numpy()[:n]
        for k, m in enumerate(levels):
            sublevels[int(m)] = np.hypot(re[:, k], im[:, k])
    elif {"Z", "X", "Y"} <= set(head):
        z, x, y = (head.index(c) for c in ("Z", "X", "Y"))
        xr, xi, yr, yi = re[:, x], im[:, x], re[:, y], im[:, y]
        # T(+1) = -(X + iY)/sqrt(2), T(0) = Z, T(-1) = (X - iY)/sqrt(2)
        sublevels[1] = np.hypot(xr - yi, xi + yr) / math.sqrt(2)
        sublevels[0] = np.hypot(re[:, z], im[:, z])
        sublevels[-1] = np.hypot(xr + yi, xi - yr) / math.sqrt(2)
    roots = slice(0, pairs * n, max(n, 1))
    none = np.zeros(pairs, np.float64)
    triplet = table.column("triplet_root").to_numpy()[roots]
    singlet = table.column("singlet_root").to_numpy()[roots]
    every = np.ones(pairs, bool)
    t_state, t_ev, _ = states.lookup(triplet, np.ones(pairs, np.int64), every)
    s_state, s_ev, _ = states.lookup(singlet, np.zeros(pairs, np.int64), every)
    # The table's components, which tell its two complex forms apart.
    components = pa.DictionaryArray.from_arrays(
        arrow_of_numpy(np.zeros(pairs, np.int32)), pa.array([" ".join(head)], pa.string())
    )
    return pa.table(
        [
            arrow_of_numpy(np.full(pairs, section.occurrence, np.uint32)),
            components,
            arrow_of_numpy(triplet),
            arrow_of_numpy(singlet),
            arrow_of_numpy(coupling),
            *(arrow_of_numpy(sublevels.get(m, none), np.full(pairs, m in sublevels)) for m in (-1, 0, 1)),
            t_state,
            t_ev,
            s_state,
            s_ev,
        ],
        schema=COUPLINGS_SCHEMA,
    )


def soc_couplings(path: PathArg, which: Which = "first", *, partial: bool = False) -> pa.Table:
    """Per (triplet root, singlet root) of a SOCME table, how strongly
    spin-orbit coupling mixes the two states, in cm-1 (float64):

        coupling   = sqrt( sum over Ms of |<T,Ms|H_SO|S>|^2 )
        ms_minus_1 = |<T,-1|H_SO|S>|,  ms_0 = |<T,0|H_SO|S>|,  ms_plus_1 = |<T,+1|H_SO|S>|

    with |a + ib| = sqrt(a^2 + b^2) of the printed real and imaginary parts.
    From a table per sublevel ("MS= 0 -1 +1") the magnitudes are those of its
    columns. From a Cartesian table ("Z X Y") the sublevels are its spherical
    components, T(0) = Z, T(+1) = -(X + iY)/sqrt(2), T(-1) = (X - iY)/sqrt(2),
    and the coupling is sqrt(|Z|^2 + |X|^2 + |Y|^2), the same sum. A
    sublevel the table does not give is null.

    Columns: occurrence (uint32, as in `socme_table`), components (the
    table's components as its header labels them: "Z X Y" for a Cartesian
    table, "0 -1 +1" for one per sublevel), triplet_root, singlet_root
    (uint32, as printed), coupling, ms_minus_1, ms_0, ms_plus_1. `which`
    chooses among the file's complex tables (the reduced tables, which
    hold no <T,Ms|H_SO|S>, are not candidates): in ORCA 6 "first" is the
    Cartesian table and "last" the per-sublevel one, which give the same
    numbers to within the printed digits. Errors and `partial` as in
    `socme_table`.

    With the states of the excited-state list printed before the table
    (read in the same pass): triplet_state and singlet_state, the numbers
    the list prints for them (ORCA 5 numbers triplets from 1, ORCA 6 after
    the singlets; singlet root 0 is the ground state, number 0), and
    triplet_energy_ev and singlet_energy_ev, their excitation energies (0
    for the ground state); null where the file has no such list or state.
    A malformed state list raises ParseError."""
    return table_of(path, "soc_couplings", which, partial, stacklevel=2)


def choose_couplings(name: str | bytes, file: FileResult, which: Which, partial: bool) -> list[Reading]:
    """The SOCME tables `soc_couplings` uses, then the state run before
    each (where there is one), of a file read for socme and states."""
    socme = choose(name, file, "socme", which, partial, keep=lambda s: not _is_reduced(s))
    if socme.error is not None:
        return [socme]
    runs = [state_run_before(name, file, s.start_line, partial) for s in socme.sections]
    return [socme, *(run for run in runs if run is not None)]


def couplings_of(readings: list[Reading]) -> pa.Table:
    """The table of `soc_couplings` from what `choose_couplings` chose
    (without error)."""
    socme, *runs = readings
    tables = []
    for section in socme.sections:
        before = [r.sections[0] for r in runs if r.sections and r.sections[0].start_line < section.start_line]
        run = max(before, key=lambda s: s.start_line, default=None)
        tables.append(_couplings(section, spin_free_states(run)))
    return pa.concat_tables(tables)
