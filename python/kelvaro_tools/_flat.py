"""The tables of the two dict results and their sections (SOC states
with their components, orbitals with their Löwdin contributions): one row
per child record with its parent's fields repeated, in the columns of
`kelvaro_tools.fields`, from a reading of the reader or from a dict result
of `read_soc` / `read_loewdin`, whole or in batches.
"""

from __future__ import annotations

import os
from collections.abc import Iterator, Sequence
from dataclasses import dataclass
from itertools import chain
from operator import itemgetter
from typing import TYPE_CHECKING, Any, cast

import numpy as np
import pyarrow as pa

from kelvaro_tools._arrow import TEXT, arrow_of_numpy, arrow_type, concat, imported, texts, values_of
from kelvaro_tools.fields import LAYOUTS, SHELL, TABLE, Field, Record, parents_of
from kelvaro_tools.reading import PathArg, Reading, Which, read_sections

if TYPE_CHECKING:
    from kelvaro_tools._reader import Section

__all__ = [
    "BATCH_ROWS",
    "Part",
    "schema",
    "SCHEMAS",
    "NAMES",
    "is_path",
    "section_part",
    "section_tables",
    "numbered",
    "read",
    "flat_table",
    "flat_batches",
    "dict_part",
    "dict_counts",
    "shells",
    "no_rows",
]


def _public_fields(kind: str) -> list[Field]:
    """The columns of the one-row-per-child table, in their public order:
    parent fields, child fields, and for Löwdin the shell letter last."""
    parent, child, _ = LAYOUTS[kind]
    return [*parent.fields, *child.fields, *([SHELL] if kind == "loewdin" else [])]


def schema(kind: str) -> pa.Schema:
    """The schema of `soc_table` / `loewdin_table`: the reader's columns.
    A parent's fields are never null; a child's are null in the one row of
    a parent without children."""
    parent = LAYOUTS[kind][0]
    return pa.schema(
        [pa.field(f.name, arrow_type(f), nullable=f not in parent.fields) for f in _public_fields(kind)]
    )


SCHEMAS = {kind: schema(kind) for kind in LAYOUTS}
NAMES = {kind: SCHEMAS[kind].names for kind in LAYOUTS}


def is_path(x: object) -> bool:
    return isinstance(x, (str, bytes, os.PathLike))


# ---------------------------------------------------------------------------
# Tables of the reader's sections.


@dataclass(frozen=True)
class Part:
    """The rows of one section (or one dict result), in the public column
    order, and how many rows each of its parents has, when that is known
    (a parent without children has one)."""

    kind: str
    table: pa.Table
    parents: int
    counts: np.ndarray[Any, Any]

    def rows_per_parent(self) -> np.ndarray[Any, Any]:
        return self.counts


def section_part(reading: Reading, section: Section) -> Part:
    table = imported(section.rows)
    if reading.kind == "loewdin":
        table = table.select(NAMES["loewdin"])

    children = values_of(imported(section.children).column(0).combine_chunks())
    counts = np.maximum(children.astype(np.int64), 1)
    return Part(reading.kind, table, section.parents.num_rows, counts)


def section_tables(reading: Reading) -> list[Part]:
    """The rows of each section of a reading that has no error."""
    reading.check()
    return [section_part(reading, s) for s in reading.sections]


def numbered(tables: list[pa.Table], kind: str) -> pa.Table:
    if not tables:
        return no_rows(kind, several=True)
    parts = [
        t.add_column(0, TABLE.name, arrow_of_numpy(np.full(t.num_rows, i, np.uint32)))
        for i, t in enumerate(tables)
    ]
    return concat(parts)


def read(path: PathArg, kind: str, which: Which, partial: bool, depth: int) -> Reading:
    """Reads a path for a public function `depth` calls above this one;
    its warnings point at that function's caller."""
    reading = read_sections(path, cast(Any, kind), which, partial=partial)
    reading.check()
    reading.warn(stacklevel=depth + 2)
    return reading


# ---------------------------------------------------------------------------
# Tables of dict results (what read_soc / read_loewdin return).

_NUMPY = {"u32": np.uint32, "u8": np.uint8, "i8": np.int8, "f32": np.float32}


def _column(records: Sequence[Any], field: Field) -> pa.Array:
    values = map(itemgetter(field.name), records)
    if field.kind == "str":
        return texts(values, len(records))
    # Through numpy: pyarrow's own conversion to float32 checks every value
    # and is fifty times slower. Each value is a binary32 value widened, so
    # narrowing it again is exact (NaNs keep sign and payload).
    return arrow_of_numpy(np.fromiter(values, _NUMPY[field.kind], count=len(records)))


# Rows per batch: the dicts of one batch stay in the processor's cache while
# each of its columns is read from them in turn.
BATCH_ROWS = 1 << 15


def flat_table(kind: str, result: Any) -> pa.Table:
    """One row per child record (SOC component, Löwdin contribution) of a
    dict result with its parent's fields repeated; a parent without children
    keeps one row whose child columns are null, so that no parent is lost.
    The reader's columns, without Löwdin's shell."""
    return concat(list(flat_batches(kind, result)))


def flat_batches(kind: str, result: Any, rows: int = BATCH_ROWS) -> Iterator[pa.Table]:
    """The rows of `flat_table` as consecutive tables of about `rows` rows
    each, cut between parents: at least one, empty when there are no parents."""
    parent, child, _ = LAYOUTS[kind]
    assert parent.children is not None
    parents = parents_of(kind, result)
    lists = list(map(itemgetter(parent.children), parents))
    counts = np.fromiter(map(len, lists), dtype=np.int64, count=len(lists))
    ends = np.cumsum(np.maximum(counts, 1))  # rows up to and including each parent
    start = 0
    while True:
        base = int(ends[start - 1]) if start else 0
        stop = max(start + 1, int(np.searchsorted(ends, base + rows, side="right")))
        stop = min(stop, len(parents))
        yield _flat_rows(parent, child, parents[start:stop], lists[start:stop], counts[start:stop])
        if stop >= len(parents):
            return
        start = stop


def _flat_rows(
    parent: Record, child: Record, parents: list[Any], lists: list[Any], counts: np.ndarray[Any, Any]
) -> pa.Table:
    children = list(chain.from_iterable(lists))
    child_columns = [_column(children, f) for f in child.fields]
    empty = counts == 0
    if empty.any():
        # Row r takes child r - (empty parents before it); an empty parent's row takes null.
        take = np.repeat(np.arange(len(lists)), np.where(empty, 1, counts))
        starts = np.concatenate(([0], np.cumsum(counts)[:-1]))
        first_row = np.concatenate(([0], np.cumsum(np.where(empty, 1, counts))[:-1]))
        index = starts[take] + (np.arange(len(take)) - first_row[take])
        mask = empty[take]
        indices = arrow_of_numpy(index.astype(np.int64), ~mask)
        child_columns = [c.take(indices) for c in child_columns]
        counts = np.where(empty, 1, counts)
    repeat = arrow_of_numpy(np.repeat(np.arange(len(lists), dtype=np.int64), counts))
    parent_columns = [_column(parents, f).take(repeat) for f in parent.fields]
    fields = [
        pa.field(f.name, arrow_type(f), nullable=f in child.fields) for f in (*parent.fields, *child.fields)
    ]
    return pa.Table.from_arrays(parent_columns + child_columns, schema=pa.schema(fields))


def dict_part(kind: str, result: Any, rows: int = BATCH_ROWS) -> Iterator[pa.Table]:
    for t in flat_batches(kind, result, rows):
        yield t.append_column(SHELL.name, shells(t["orbital_type"])) if kind == "loewdin" else t


def dict_counts(kind: str, result: Any) -> np.ndarray[Any, Any]:
    children = LAYOUTS[kind][0].children
    return np.fromiter((max(1, len(p[children])) for p in parents_of(kind, result)), np.int64)


def shells(types: pa.ChunkedArray) -> pa.ChunkedArray:
    # Computed on each chunk's few distinct texts, not on every row. Several
    # orbital types share a letter (px, py, pz): the letters are encoded again
    # so that each appears once in the dictionary, since pandas refuses
    # repeated categories and grouping would keep px and py apart.
    import pyarrow.compute as pc  # a twentieth of a second; only results need it

    chunks = []
    for chunk in types.chunks:
        letters = pc.utf8_lower(pc.utf8_slice_codeunits(chunk.dictionary, 0, 1)).dictionary_encode()
        indices = letters.indices.take(chunk.indices)
        chunks.append(pa.DictionaryArray.from_arrays(indices, letters.dictionary))
    return pa.chunked_array(chunks, TEXT)


def no_rows(kind: str, several: bool = False) -> pa.Table:
    table = SCHEMAS[kind].empty_table()
    if several:
        table = table.add_column(0, TABLE.name, arrow_of_numpy(np.zeros(0, np.uint32)))
    return table
