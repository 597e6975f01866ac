"""The Löwdin orbital contributions as pyarrow tables: one row per
contribution (`loewdin_table`, `loewdin_batches`) and their sums per
orbital by atom, element or shell (`loewdin_summary`).
"""

from __future__ import annotations

import os
from collections.abc import Iterator, Sequence
from typing import TYPE_CHECKING, Literal, Union, cast

import numpy as np
import pyarrow as pa

from kelvaro_tools._arrow import arrow_of_numpy, codes, concat, exact_sums, numpy_of, slices, valid_of
from kelvaro_tools._flat import (
    BATCH_ROWS,
    Part,
    dict_counts,
    dict_part,
    is_path,
    no_rows,
    numbered,
    read,
    section_tables,
)
from kelvaro_tools.fields import GROUPS, LAYOUTS, SHELL, TABLE
from kelvaro_tools.reading import PathArg, Which

if TYPE_CHECKING:
    from kelvaro import CASSCFOutput

__all__ = ["loewdin_table", "loewdin_batches", "loewdin_summary", "Group", "LoewdinInput"]

Group = Literal["atom", "element", "shell"]
LoewdinInput = Union[
    "CASSCFOutput", Sequence["CASSCFOutput"], str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"
]


def _loewdin_parts(result: LoewdinInput, which: Which, partial: bool) -> tuple[list[Part], bool]:
    """The parts of a Löwdin input, and whether they are numbered (a list of
    results, or which="all"). Called by the public functions themselves."""
    if is_path(result):
        reading = read(cast("PathArg", result), "loewdin", which, partial, 2)
        return section_tables(reading), which == "all"
    if isinstance(result, dict):
        results, several = [result], False
    else:
        results, several = list(cast("Sequence[CASSCFOutput]", result)), True
    parts = [
        Part(
            "loewdin",
            concat(list(dict_part("loewdin", one))),
            len(one["orbital_contributions"]),
            dict_counts("loewdin", one),
        )
        for one in results
    ]
    return parts, several


def loewdin_tables(parts: list[Part], several: bool) -> pa.Table:
    if several:
        return numbered([p.table for p in parts], "loewdin")
    return parts[0].table if parts else no_rows("loewdin")


def loewdin_table(result: LoewdinInput, which: Which = "first", *, partial: bool = False) -> pa.Table:
    """One row per contribution: orbital_nr, energy (Eh), occupation,
    atom_nr, element, orbital_type, contribution (%) and the shell letter
    (s, p, d, ...) of the orbital type. Takes a `read_loewdin` result, the
    list of `which="all"` (then a first column `table` numbers the tables
    from 0) or a path (read as `read_loewdin(path, which)` reads it; its
    exceptions and `partial`)."""
    return loewdin_tables(*_loewdin_parts(result, which, partial))


def loewdin_batches(
    result: LoewdinInput, rows: int = BATCH_ROWS, which: Which = "first", *, partial: bool = False
) -> Iterator[pa.Table]:
    """The rows of `loewdin_table` as consecutive tables of about `rows` rows
    each, cut between orbitals."""
    parts, several = _loewdin_parts(result, which, partial)
    table = loewdin_tables(parts, several)
    counts = np.concatenate([p.rows_per_parent() for p in parts]) if parts else np.zeros(0, np.int64)
    return slices(table, counts, rows)


_GROUP_KEYS: dict[str, list[str]] = {
    "atom": ["atom_nr", "element"],
    "element": ["element"],
    "shell": [SHELL.name],
}


def loewdin_summary(
    result: LoewdinInput, by: Group = "atom", which: Which = "first", *, partial: bool = False
) -> pa.Table:
    """Per orbital, the contributions summed by atom (atom_nr, element), by
    element or by shell (every orbital type of that letter, on every atom):
    the orbital's columns, the group columns and contribution (float64, %),
    the exact sum of the contributions as the file prints them (99.6, not
    the 99.60000038146973 that adding their binary32 values gives). Groups
    keep the order in which they first appear in the orbital (atoms in atom
    order for by="atom"); an orbital without contributions is left out."""
    if by not in GROUPS:
        raise ValueError(f"by must be one of {', '.join(GROUPS)}, not {by!r}")
    return summary(*_loewdin_parts(result, which, partial), by)


def summary(parts: list[Part], several: bool, by: Group) -> pa.Table:
    if by not in GROUPS:
        raise ValueError(f"by must be one of {', '.join(GROUPS)}, not {by!r}")
    table = loewdin_tables(parts, several).unify_dictionaries()
    counts = np.concatenate([p.rows_per_parent() for p in parts]) if parts else np.zeros(0, np.int64)
    orbital = np.repeat(np.arange(len(counts)), counts)
    parent = LAYOUTS["loewdin"][0]
    keys = ([TABLE.name] if several else []) + [f.name for f in parent.fields]
    valid = valid_of(table["contribution"])
    work = table.take(arrow_of_numpy(np.flatnonzero(valid)))
    orbital = orbital[valid]
    rows = np.arange(work.num_rows)
    group_columns = [codes(work[name]) for name in _GROUP_KEYS[by]]
    # Groups of each orbital by their key; then in order of first row
    # (after atom number for by="atom").
    order = np.lexsort((rows, *reversed(group_columns), orbital))
    new = np.zeros(len(order), bool)
    new[:1] = True
    for keys_of in (orbital, *group_columns):
        new[1:] |= np.diff(keys_of[order]) != 0
    group = np.empty(len(order), np.int64)
    group[order] = np.cumsum(new) - 1
    count = int(new.sum())
    first_row = order[new]
    sums = exact_sums(numpy_of(work["contribution"]).astype(np.float32), group, count)
    sort = [first_row]
    if by == "atom":
        sort.append(codes(work["atom_nr"])[first_row])
    sort.append(orbital[first_row])
    place = np.lexsort(tuple(sort))
    firsts = arrow_of_numpy(first_row[place])
    out = work.select([*keys, *_GROUP_KEYS[by]]).take(firsts)
    return out.append_column("contribution", arrow_of_numpy(sums[place]))
