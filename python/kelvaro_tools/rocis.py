"""The SOC eigenvectors of a ROCIS run ("Eigenvectors of SOC calculation:")
as pyarrow tables (extra `[tables]`).

ROCIS prints, per SOC state, its energy in cm-1 and eV and the components
of its eigenvector: weight, the complex coefficient, and the spin-free root
it comes from with that root's spin S and Ms. S and Ms are half-integers
there (1/2, -3/2); the tables keep them exact as twice their value
(`two_s`, `two_ms`) beside their text (`spin`, `ms`: "3/2", "-1/2", "1").
Energies are float64 (the file's nine digits of cm-1 fit no float32);
weights and coefficients float32, as the reader reads them.

The block is not the TD-DFT one that `soc_table` reads; each occurrence in a
file is its own section, chosen by `which` as for the Löwdin tables.
"""

from __future__ import annotations

import numpy as np
import pyarrow as pa

from kelvaro_tools._arrow import dominant_groups, numpy_of
from kelvaro_tools.output import table_of
from kelvaro_tools.reading import PathArg, Reading, Which
from kelvaro_tools.tables import arrow_of_numpy, concat, imported

__all__ = ["rocis_soc_table", "rocis_soc_states", "BLOCK"]

# The first column of a table of several blocks (which="all"): the block's
# position among the file's ROCIS SOC blocks, from 0.
BLOCK = "block"


def _numbered(tables: list[pa.Table], blocks: list[int]) -> pa.Table:
    numbered = [
        t.add_column(0, BLOCK, arrow_of_numpy(np.full(t.num_rows, b, np.uint32)))
        for t, b in zip(tables, blocks, strict=True)
    ]
    return concat(numbered)


def rocis_soc_table(path: PathArg, which: Which = "first", *, partial: bool = False) -> pa.Table:
    """One row per component of the ROCIS SOC eigenvectors of `path` (any
    path, plain or compressed):

    - the state's n, energy_cm1, energy_ev (float64, as printed) and
      components (how many it prints);
    - weight, real, imag (float32), root (uint32), two_s (uint8, 2S),
      two_ms (int8, 2Ms), spin and ms (their texts: "1/2", "-3/2", "1").

    A state without components has one row whose component columns are
    null. `which`: the file's first block, its last, or all of them in file
    order with a first column `block` (0, 1, ...). Raises as `read_loewdin`
    does: NoSectionError without a block, ParseError (file, line and
    reason) for a malformed one among those chosen, IncompleteSectionError
    for one cut off by the end of the file unless `partial=True`.
    """
    return table_of(path, "rocis_soc_table", which, partial, stacklevel=2)


def rows_of(reading: Reading) -> pa.Table:
    """The table of `rocis_soc_table` from a reading without error."""
    tables = [imported(s.rows) for s in reading.sections]
    if reading.which == "all":
        return _numbered(tables, [s.occurrence for s in reading.sections])
    return tables[0]


def _states(rows: pa.Table, parents: pa.Table) -> pa.Table:
    """The per-state table of one block."""
    counts = numpy_of(parents["components"]).astype(np.int64)
    states = len(counts)
    state_of_row = np.repeat(np.arange(states), np.maximum(counts, 1))
    has = numpy_of(rows["components"]).astype(np.int64) > 0  # rows that are components
    picked = np.flatnonzero(has)
    state = state_of_row[picked]
    root = numpy_of(rows["root"])[picked].astype(np.int64)
    two_s = numpy_of(rows["two_s"])[picked].astype(np.int64)
    weight = numpy_of(rows["weight"])[picked].astype(np.float32)

    # The spin-free state (root, S) that dominates each SOC state.
    row, found, weights = dominant_groups(state, [root, two_s], weight, states)

    components = rows.take(arrow_of_numpy(picked.astype(np.int64)))
    at = arrow_of_numpy(row.astype(np.int64), found)

    def dominant(name: str) -> pa.Array:
        return components[name].take(at).combine_chunks()

    columns = {
        "n": parents["n"].combine_chunks(),
        "energy_cm1": parents["energy_cm1"].combine_chunks(),
        "energy_ev": parents["energy_ev"].combine_chunks(),
        "components": parents["components"].combine_chunks(),
        "dominant_root": dominant("root"),
        "dominant_two_s": dominant("two_s"),
        "dominant_spin": dominant("spin"),
        "dominant_weight": arrow_of_numpy(weights.astype(np.float64), found),
    }
    return pa.Table.from_arrays(list(columns.values()), names=list(columns))


def rocis_soc_states(path: PathArg, which: Which = "first", *, partial: bool = False) -> pa.Table:
    """One row per ROCIS SOC state of `path`: n, energy_cm1, energy_ev,
    components, and the spin-free state that dominates it, a root with its
    spin, weighed by the sum of its components over Ms: dominant_root,
    dominant_two_s (2S), dominant_spin (its text) and dominant_weight
    (float64, the exact sum of the weights as the file prints them:
    0.036058 + 0.963942 is 1.0). The first printed of equal sums wins; a
    state without components has nulls there. `which`, `partial` and the
    exceptions as in `rocis_soc_table`.
    """
    return table_of(path, "rocis_soc_states", which, partial, stacklevel=2)


def states_of(reading: Reading) -> pa.Table:
    """The table of `rocis_soc_states` from a reading without error."""
    tables = [_states(imported(s.rows), imported(s.parents)) for s in reading.sections]
    if reading.which == "all":
        return _numbered(tables, [s.occurrence for s in reading.sections])
    return tables[0]
