"""The results as pyarrow tables (extra `[tables]`: pyarrow, numpy, pandas).

A path is read by the package's reader, whose rows come as Arrow columns:
the tables are those columns, imported without copying. A result of
`read_soc` / `read_loewdin` (dicts) is turned into the same columns. Columns
follow `kelvaro_tools.fields`: the file's values keep their type (binary32
reals as float32, so every value is exactly the module's; integers at the
width they are read at), and `.to_pandas()` gives a DataFrame. Derived
values (sums, shares, eV) are float64. Whatever is computed over the rows is
computed by arrow and numpy, never by a Python loop over them.
"""

from __future__ import annotations

import os
import warnings
from collections import defaultdict
from collections.abc import Callable, Iterator, Sequence
from dataclasses import dataclass
from itertools import chain
from operator import itemgetter
from typing import TYPE_CHECKING, Any, Literal, Union, cast

import numpy as np
import pyarrow as pa

from kelvaro_tools.analysis import CM1_PER_EV, component_label, state_label
from kelvaro_tools.fields import FILE, GROUPS, LAYOUTS, SHELL, TABLE, Field, Kind, Record, parents_of
from kelvaro_tools.printing import printed_sum
from kelvaro_tools.reading import PathArg, Reading, Which, read_sections

if TYPE_CHECKING:
    from kelvaro import CASSCFOutput, TDDFTOutput
    from kelvaro_tools import joins
    from kelvaro_tools._reader import Section

__all__ = [
    "soc_table",
    "soc_states",
    "loewdin_table",
    "loewdin_summary",
    "flat_table",
    "flat_batches",
    "soc_batches",
    "loewdin_batches",
    "section_tables",
    "reading_table",
    "BATCH_ROWS",
    "concat",
    "schema",
    "arrow_type",
    "arrow_of_numpy",
    "exact_sums",
    "with_file",
    "CM1_PER_EV",
    "state_label",
]

Group = Literal["atom", "element", "shell"]
SocInput = Union["TDDFTOutput", str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
LoewdinInput = Union[
    "CASSCFOutput", Sequence["CASSCFOutput"], str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"
]

_TEXT = pa.dictionary(pa.int32(), pa.string())
_TYPES: dict[Kind, pa.DataType] = {
    "u32": pa.uint32(),
    "u8": pa.uint8(),
    "i8": pa.int8(),
    "f32": pa.float32(),
    "str": _TEXT,
}


def arrow_type(field: Field) -> pa.DataType:
    return _TYPES[field.kind]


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


_SCHEMAS = {kind: schema(kind) for kind in LAYOUTS}
_NAMES = {kind: _SCHEMAS[kind].names for kind in LAYOUTS}


def _is_path(x: object) -> bool:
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


# Arrow's own ways to numpy (to_numpy, np.asarray) import pandas, a quarter
# of a second; a view of the value buffer does not.


def _values(array: pa.Array) -> np.ndarray[Any, Any]:
    """The value buffer of a fixed-width array, without a copy (what a null
    holds there is undefined)."""
    dtype = np.dtype(array.type.to_pandas_dtype())
    data = array.buffers()[1]
    if data is None:
        return np.zeros(len(array), dtype)
    return np.frombuffer(data, dtype, count=array.offset + len(array))[array.offset :]


def _numpy(column: pa.ChunkedArray) -> np.ndarray[Any, Any]:
    """A column without nulls as one numpy array (no copy for one chunk)."""
    chunks = [_values(c) for c in column.chunks]
    if len(chunks) == 1:
        return chunks[0]
    return np.concatenate([*chunks, np.zeros(0, np.dtype(column.type.to_pandas_dtype()))])


def _valid(column: pa.ChunkedArray) -> np.ndarray[Any, Any]:
    """Where a column is not null."""
    parts = []
    for c in column.chunks:
        bitmap = c.buffers()[0]
        if bitmap is None:
            parts.append(np.ones(len(c), bool))
        else:
            bits = np.unpackbits(np.frombuffer(bitmap, np.uint8), bitorder="little")
            parts.append(bits[c.offset : c.offset + len(c)].astype(bool))
    return np.concatenate([*parts, np.zeros(0, bool)])


def imported(rows: Any) -> pa.Table:
    """A table of the reader as a pyarrow table, without a copy. (Through
    the stream interface: pa.table() would first import pandas, a quarter
    of a second, to ask whether it was given a DataFrame.)"""
    return pa.RecordBatchReader.from_stream(rows).read_all()


def _section_part(reading: Reading, section: Section) -> Part:
    table = imported(section.rows)
    if reading.kind == "loewdin":
        table = table.select(_NAMES["loewdin"])

    children = _values(imported(section.children).column(0).combine_chunks())
    counts = np.maximum(children.astype(np.int64), 1)
    return Part(reading.kind, table, section.parents.num_rows, counts)


def section_tables(reading: Reading) -> list[Part]:
    """The rows of each section of a reading that has no error."""
    reading.check()
    return [_section_part(reading, s) for s in reading.sections]


def reading_table(reading: Reading, group: Group | None = None) -> pa.Table:
    """The table of a reading without error: its section's rows (several
    Löwdin tables, which="all", with a first column `table`: 0, 1, ...), or
    with `group` their `loewdin_summary`."""
    parts = section_tables(reading)
    several = reading.kind == "loewdin" and reading.which == "all"
    if group is not None:
        return _summary(parts, several, group)
    if reading.kind == "soc":
        return parts[0].table
    return _loewdin_table(parts, several)


def _numbered(tables: list[pa.Table], kind: str) -> pa.Table:
    if not tables:
        return _empty(kind, several=True)
    numbered = [
        t.add_column(0, TABLE.name, arrow_of_numpy(np.full(t.num_rows, i, np.uint32)))
        for i, t in enumerate(tables)
    ]
    return concat(numbered)


def _read(path: PathArg, kind: str, which: Which, partial: bool, depth: int) -> Reading:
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
        return _texts(values, len(records))
    # Through numpy: pyarrow's own conversion to float32 checks every value
    # and is fifty times slower. Each value is a binary32 value widened, so
    # narrowing it again is exact (NaNs keep sign and payload).
    return arrow_of_numpy(np.fromiter(values, _NUMPY[field.kind], count=len(records)))


def _texts(values: Iterator[str], count: int) -> pa.Array:
    """Few distinct texts (elements, orbital types), dictionary-encoded:
    each text gets the next number the first time it is seen. Pandas turns
    the column into a categorical."""
    numbers: defaultdict[str, int] = defaultdict()
    numbers.default_factory = numbers.__len__
    indices = np.fromiter(map(numbers.__getitem__, values), np.int32, count=count)
    return pa.DictionaryArray.from_arrays(arrow_of_numpy(indices), _strings(list(numbers)))


def _strings(texts: Sequence[str | None]) -> pa.Array:
    # Built from its buffers: pa.array of a list imports pandas (a sixth of
    # a second) to look for its types. None is null.
    data = [b"" if t is None else t.encode() for t in texts]
    offsets = np.zeros(len(data) + 1, np.int32)
    np.cumsum(np.fromiter(map(len, data), np.int32, count=len(data)), out=offsets[1:])
    valid = np.fromiter((t is not None for t in texts), bool, count=len(texts))
    bitmap = None if valid.all() else pa.py_buffer(np.packbits(valid, bitorder="little"))
    buffers = [bitmap, pa.py_buffer(offsets), pa.py_buffer(b"".join(data))]
    return pa.Array.from_buffers(pa.string(), len(data), buffers)


def column_of(values: Sequence[Any], type_: pa.DataType) -> pa.Array:
    """A short column of Python values (None is null) of a text, integer or
    boolean type, made without pa.array (see `_strings`)."""
    if type_ == pa.string():
        return _strings(values)
    valid = np.fromiter((v is not None for v in values), bool, count=len(values))
    if type_ == pa.bool_():
        bits = np.packbits(np.fromiter((bool(v) for v in values), bool, count=len(values)), bitorder="little")
        bitmap = None if valid.all() else pa.py_buffer(np.packbits(valid, bitorder="little"))
        return pa.Array.from_buffers(pa.bool_(), len(values), [bitmap, pa.py_buffer(bits)])
    numbers = np.fromiter((0 if v is None else v for v in values), type_.to_pandas_dtype(), count=len(values))
    return arrow_of_numpy(numbers, valid)


_ARROW_OF_NUMPY = {
    np.dtype(np.uint64): pa.uint64(),
    np.dtype(np.uint32): pa.uint32(),
    np.dtype(np.uint8): pa.uint8(),
    np.dtype(np.int8): pa.int8(),
    np.dtype(np.float32): pa.float32(),
    np.dtype(np.float64): pa.float64(),
    np.dtype(np.int64): pa.int64(),
    np.dtype(np.int32): pa.int32(),
}


def arrow_of_numpy(values: np.ndarray[Any, Any], valid: np.ndarray[Any, Any] | None = None) -> pa.Array:
    """The numbers of `values` as an arrow array, null where `valid` is
    False. (pa.array(ndarray), and pa.array of a list, import pandas, a
    quarter of a second or more, to look for its types; wrapping the buffers
    does not.)"""
    values = np.ascontiguousarray(values)
    bitmap = None
    if valid is not None and not valid.all():
        bitmap = pa.py_buffer(np.packbits(valid, bitorder="little"))
    return pa.Array.from_buffers(_ARROW_OF_NUMPY[values.dtype], len(values), [bitmap, pa.py_buffer(values)])


# Rows per batch: the dicts of one batch stay in the processor's cache while
# each of its columns is read from them in turn.
BATCH_ROWS = 1 << 15


def flat_table(kind: str, result: Any) -> pa.Table:
    """One row per child record (SOC component, Löwdin contribution) of a
    dict result with its parent's fields repeated; a parent without children
    keeps one row whose child columns are null, so that no parent is lost.
    The reader's columns, without Löwdin's shell."""
    return concat(list(flat_batches(kind, result)))


def concat(parts: Sequence[pa.Table]) -> pa.Table:
    """Tables of one schema as one table whose text columns each have one
    dictionary. Every section (and batch) encodes its texts on its own, and
    arrow groups (or joins) a dictionary column only when its chunks share a
    dictionary: a table of several would fail there."""
    table = parts[0] if len(parts) == 1 else pa.concat_tables(parts)
    return table.unify_dictionaries()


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


def _dict_part(kind: str, result: Any, rows: int = BATCH_ROWS) -> Iterator[pa.Table]:
    for t in flat_batches(kind, result, rows):
        yield t.append_column(SHELL.name, _shells(t["orbital_type"])) if kind == "loewdin" else t


def _dict_counts(kind: str, result: Any) -> np.ndarray[Any, Any]:
    children = LAYOUTS[kind][0].children
    return np.fromiter((max(1, len(p[children])) for p in parents_of(kind, result)), np.int64)


def _shells(types: pa.ChunkedArray) -> pa.ChunkedArray:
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
    return pa.chunked_array(chunks, _TEXT)


def _empty(kind: str, several: bool = False) -> pa.Table:
    table = _SCHEMAS[kind].empty_table()
    if several:
        table = table.add_column(0, TABLE.name, arrow_of_numpy(np.zeros(0, np.uint32)))
    return table


# ---------------------------------------------------------------------------
# Exact sums of the file's decimals.


def _shortest_units(values: np.ndarray[Any, Any]) -> tuple[np.ndarray[Any, Any], np.ndarray[Any, Any]]:
    """Per binary32 value: the fewest decimal places (0 to 9) whose decimal
    reads back as it, and that decimal as a whole number of units of its last
    place: 12.1 is (1, 121). That decimal is the value's shortest form, the
    one the file prints. Places -1 for a value that none gives, or whose
    shortest form has fewer digits than its integer part (2^24 and above,
    where 123456792 prints as 123456790), and for NaN and infinities."""
    wide = values.astype(np.float64)
    places = np.full(len(values), -1, np.int8)
    units = np.zeros(len(values), np.int64)
    todo = np.flatnonzero(np.isfinite(wide) & (np.abs(wide) < 2.0**24))
    for p in range(10):
        if not todo.size:
            break
        scaled = np.rint(wide[todo] * 10.0**p)
        hit = (scaled / 10.0**p).astype(np.float32) == values[todo]
        places[todo[hit]] = p
        units[todo[hit]] = scaled[hit].astype(np.int64)
        todo = todo[~hit]
    return places, units


def exact_sums(
    values: np.ndarray[Any, Any], groups: np.ndarray[Any, Any], count: int
) -> np.ndarray[Any, Any]:
    """Per group 0 .. count-1, the sum of its binary32 `values` as the file
    prints them: the exact sum of their shortest decimals, rounded once to
    float64 (99.6 for 12.1 + 87.5, where the binary32 values add up to
    99.60000038146973); a group with a NaN or an infinity sums those alone,
    as IEEE arithmetic does; an empty group is 0.0. `formats.printed_sum` on
    each group gives the same; here the decimals are added as integers of a
    common last place, and only a group holding a value without a short
    decimal (or too large a sum for exact integers) is added by Decimal."""
    values = values.astype(np.float32, copy=False)
    places, units = _shortest_units(values)
    finite = np.isfinite(values)
    plain = places >= 0
    last = int(places[plain].max(initial=0))
    scaled = units * 10 ** (last - places.astype(np.int64))
    plain &= np.abs(scaled) < 2**53
    # Each group's sum stays an exact float64 integer while its running
    # absolute sum does.
    magnitude = np.bincount(groups[plain], np.abs(scaled[plain]).astype(np.float64), count)
    decimal = np.bincount(groups[finite & ~plain], minlength=count) > 0
    decimal |= magnitude >= 2.0**52
    sums = np.bincount(groups[plain], scaled[plain].astype(np.float64), count) / 10.0**last
    special = ~finite
    if special.any():
        odd = np.bincount(groups[special], minlength=count) > 0
        odd_sums = np.bincount(groups[special], values[special].astype(np.float64), count)
        sums = np.where(odd, odd_sums, sums)
        decimal &= ~odd
    if decimal.any():
        members = np.flatnonzero(decimal[groups])
        order = members[np.argsort(groups[members], kind="stable")]
        bounds = np.flatnonzero(np.diff(groups[order])) + 1
        for rows in np.split(order, bounds):
            sums[groups[rows[0]]] = printed_sum(values[rows].tolist())
    return sums


# ---------------------------------------------------------------------------
# SOC.


def _soc_part(result: SocInput, partial: bool) -> Part:
    # Called by the public functions themselves.
    if _is_path(result):
        return section_tables(_read(cast("PathArg", result), "soc", "first", partial, 2))[0]
    return Part("soc", flat_table("soc", result), len(parents_of("soc", result)), _dict_counts("soc", result))


def soc_table(result: SocInput, *, partial: bool = False) -> pa.Table:
    """One row per SOC component: n, energy (cm-1), weight, real, imag,
    root, spin, ms; a state without components has one row with nulls.
    Takes a `read_soc` result or a path (read as `read_soc` reads it; its
    exceptions and `partial`)."""
    if _is_path(result):
        return reading_table(_read(cast("PathArg", result), "soc", "first", partial, 1))
    return flat_table("soc", result)


def soc_batches(result: SocInput, rows: int = BATCH_ROWS, *, partial: bool = False) -> Iterator[pa.Table]:
    """The rows of `soc_table` as consecutive tables of about `rows` rows
    each, cut between states: at least one, empty when there are none."""
    if _is_path(result):
        part = _soc_part(result, partial)
        return _slices(part.table, part.rows_per_parent(), rows)
    return flat_batches("soc", result, rows)


def _slices(table: pa.Table, counts: np.ndarray[Any, Any], rows: int) -> Iterator[pa.Table]:
    """`table` cut between parents into slices of about `rows` rows (no
    copy): as many whole parents as fit, or one parent that alone holds
    more. At least one slice, empty when there are no parents."""
    ends = np.cumsum(counts)  # the row after each parent
    start = 0
    while True:
        fit = int(np.searchsorted(ends, start + rows, side="right"))  # parents that end in reach
        if fit and ends[fit - 1] > start:
            stop = int(ends[fit - 1])
        else:
            stop = int(ends[fit]) if fit < len(ends) else table.num_rows
        yield table.slice(start, stop - start)
        if stop >= table.num_rows:
            return
        start = stop


def _labels(valid: np.ndarray[Any, Any], *keys: np.ndarray[Any, Any], label: Callable[..., str]) -> pa.Array:
    """label(*key) for every row (null where not `valid`), each distinct key
    written once: a state has few spin-free states, a file few of them."""
    codes = (
        np.stack([k.astype(np.int64) for k in keys], axis=1)
        if len(keys[0])
        else np.zeros((0, len(keys)), np.int64)
    )
    distinct, inverse = np.unique(codes[valid], axis=0, return_inverse=True)
    texts = _strings([label(*map(int, key)) for key in distinct])
    index = np.zeros(len(valid), np.int32)
    index[valid] = inverse.reshape(-1)
    return pa.DictionaryArray.from_arrays(arrow_of_numpy(index, valid), texts).dictionary_decode()


def _pick(
    values: np.ndarray[Any, Any], index: np.ndarray[Any, Any], valid: np.ndarray[Any, Any]
) -> np.ndarray[Any, Any]:
    """values[index] where valid, else 0 (also when there are no values)."""
    if not len(values):
        return np.zeros(len(index), values.dtype)
    picked: np.ndarray[Any, Any] = np.where(valid, values[np.where(valid, index, 0)], 0).astype(values.dtype)
    return picked


def _first_per(keys: np.ndarray[Any, Any], rank: np.ndarray[Any, Any], count: int) -> np.ndarray[Any, Any]:
    """For each key 0 .. count-1, the position of its largest `rank` (the
    first of equals), -1 for a key without any."""
    order = np.lexsort((np.arange(len(keys)), -rank, keys))
    first = np.full(count, -1, np.int64)
    sorted_keys = keys[order]
    starts = np.flatnonzero(np.diff(sorted_keys, prepend=-1)) if len(keys) else np.zeros(0, np.int64)
    first[sorted_keys[starts]] = order[starts]
    return first


def soc_states(result: SocInput, *, partial: bool = False) -> pa.Table:
    """One row per SOC state:

    - n, energy in cm-1 (the file's binary32 value) and eV;
    - weight_singlet, weight_triplet, weight_other: the summed weight of its
      spin 0, spin 1 and other components, and triplet_share, triplet /
      (singlet + triplet);
    - dominant (label such as S2 or T1), dominant_root, dominant_spin and
      dominant_weight: the spin-free state of largest weight summed over its
      Ms components (a triplet split 0.5 / 0.5 over Ms -1 and +1 weighs 1);
    - largest_component (label with its Ms, such as T1(Ms=-1)) and
      largest_component_weight, _root, _spin, _ms: the single component of
      largest weight, the file's values.

    Sums are exact sums of the weights as the file prints them; the first
    of equals wins, a NaN weight never does. A state without components has
    nulls in the dominant and largest-component columns.

    Given a path, the file's other sections join in (read in the same pass):

    - spin_free_state, spin_free_energy_ev, spin_free_energy_cm: the
      dominant spin-free state as the excited-state list before the SOC
      section prints it (its number there, and its energy in eV and cm-1);
      the ground state is number 0 at 0 eV. Roots are matched to the list
      by their place in the singlets or triplets block, so ORCA 5's
      triplets (numbered from 1 again) and ORCA 6's (numbered after the
      singlets) both come out right;
    - fosc: the oscillator strength of the transition from SOC state 0 to
      this state in the SOC-corrected absorption spectrum via electric
      dipole moments (the real table, not the complex `*` one).

    A `read_soc` result holds the SOC section only: these columns are then
    null, with a UserWarning that says so (pass the path to fill them).
    From a path they are null where the file lacks the state list, the
    spectrum or the state in it. A state list or spectrum that is
    malformed, or cut off by the end of the file without `partial`, raises
    as the SOC section would."""
    from kelvaro_tools.joins import read_soc_joined

    joined = None
    if _is_path(result):
        joined = read_soc_joined(cast("PathArg", result), partial)
        for reading in joined.readings():
            reading.check()
        for reading in joined.readings():
            reading.warn(stacklevel=2)
        part = section_tables(joined.soc)[0]
    else:
        part = _soc_part(result, partial)
        warnings.warn(DICT_JOINS, UserWarning, stacklevel=2)
    return _soc_states(part, joined)


# Why the joined columns of `soc_states` are null for a `read_soc` result.
DICT_JOINS = (
    "soc_states of a read_soc result: spin_free_state, spin_free_energy_ev, spin_free_energy_cm "
    "and fosc are null, as the result holds the SOC section only; pass the file's path to fill "
    "them from its state list and spectrum"
)


def soc_states_of(readings: list[Reading]) -> pa.Table:
    """The table of `soc_states` of a path from its readings (the SOC
    section, and the state run and spectrum where found), without error."""
    from kelvaro_tools.joins import SocJoined

    by_kind = {r.kind: r for r in readings}
    joined = SocJoined(by_kind["soc"], by_kind.get("states"), by_kind.get("spectrum"))
    return _soc_states(section_tables(joined.soc)[0], joined)


def _soc_states(part: Part, joined: joins.SocJoined | None) -> pa.Table:
    table = part.table
    counts = part.rows_per_parent()
    states = len(counts)
    state = np.repeat(np.arange(states), counts)
    has = _valid(table["weight"])
    rows = np.flatnonzero(has)
    weight = _numpy(table["weight"])[has]
    root = _numpy(table["root"])[has].astype(np.int64)
    spin = _numpy(table["spin"])[has].astype(np.int64)
    ms_of = _numpy(table["ms"])[has].astype(np.int64)
    of = state[rows]

    by_spin = exact_sums(weight, of * 3 + np.minimum(spin, 2), states * 3).reshape(states, 3)
    singlet, triplet, other = by_spin[:, 0], by_spin[:, 1], by_spin[:, 2]
    total = singlet + triplet
    some = total > 0
    share = np.divide(triplet, total, out=np.zeros_like(triplet), where=some)

    # The spin-free states (root, spin) of each SOC state, in order of first appearance.
    order = np.lexsort((np.arange(len(rows)), spin, root, of))
    new = np.ones(len(order), bool)
    new[1:] = (np.diff(of[order]) != 0) | (np.diff(root[order]) != 0) | (np.diff(spin[order]) != 0)
    group = np.empty(len(order), np.int64)
    group[order] = np.cumsum(new) - 1
    groups = int(new.sum())
    first_row = np.full(groups, len(rows), np.int64)
    np.minimum.at(first_row, group, np.arange(len(rows)))
    sums = exact_sums(weight, group, groups)
    group_state = np.zeros(groups, np.int64)
    group_state[group] = of
    # The order of the groups within a state is that of their first rows.
    by_first = np.argsort(first_row, kind="stable")
    chosen = _first_per(group_state[by_first], np.where(np.isnan(sums), -np.inf, sums)[by_first], states)
    found = chosen >= 0
    dominant = _pick(by_first, chosen, found)  # the group of each state
    dominant_row = _pick(first_row, dominant, found)

    largest = _first_per(of, np.where(np.isnan(weight), -np.inf, weight), states)
    has_largest = largest >= 0
    largest = np.maximum(largest, 0)

    components = table.take(arrow_of_numpy(rows))
    parents = table.take(arrow_of_numpy(np.cumsum(counts) - counts))

    def per_state(name: str, row: np.ndarray[Any, Any], valid: np.ndarray[Any, Any]) -> pa.Array:
        # The component `row` of each state, null where `valid` is not.
        return components[name].take(arrow_of_numpy(row.astype(np.int64), valid)).combine_chunks()

    d_root, d_spin = (per_state(name, dominant_row, found) for name in ("root", "spin"))
    l_root, l_spin, l_ms = (per_state(name, largest, has_largest) for name in ("root", "spin", "ms"))
    dominant_label = _labels(found, *(_pick(v, dominant_row, found) for v in (root, spin)), label=state_label)
    largest_label = _labels(
        has_largest, *(_pick(v, largest, has_largest) for v in (root, spin, ms_of)), label=component_label
    )
    energy = parents["energy"].combine_chunks()
    columns = {
        "n": parents["n"].combine_chunks(),
        "energy": energy,
        "energy_ev": arrow_of_numpy(_values(energy).astype(np.float64) / CM1_PER_EV),
        "weight_singlet": arrow_of_numpy(singlet),
        "weight_triplet": arrow_of_numpy(triplet),
        "weight_other": arrow_of_numpy(other),
        "triplet_share": arrow_of_numpy(share, some),
        "dominant": dominant_label,
        "dominant_root": d_root,
        "dominant_spin": d_spin,
        "dominant_weight": arrow_of_numpy(_pick(sums, dominant, found), found),
        "largest_component": largest_label,
        "largest_component_weight": per_state("weight", largest, has_largest),
        "largest_component_root": l_root,
        "largest_component_spin": l_spin,
        "largest_component_ms": l_ms,
    }
    columns.update(
        _joined(
            joined,
            parents["n"].combine_chunks(),
            _pick(root, dominant_row, found),
            _pick(spin, dominant_row, found),
            found,
        )
    )
    return pa.Table.from_arrays(list(columns.values()), names=list(columns))


def _joined(
    joined: joins.SocJoined | None,
    n: pa.Array,
    root: np.ndarray[Any, Any],
    spin: np.ndarray[Any, Any],
    found: np.ndarray[Any, Any],
) -> dict[str, pa.Array]:
    """The columns of `soc_states` that other sections of the file give."""
    from kelvaro_tools.joins import oscillator_strengths, spin_free_states

    run = None if joined is None or joined.states is None else joined.states.sections[0]
    number, ev, cm = spin_free_states(run).lookup(root, spin, found if joined is not None else found & False)
    fosc = oscillator_strengths(None if joined is None else joined.spectrum, n)
    return {"spin_free_state": number, "spin_free_energy_ev": ev, "spin_free_energy_cm": cm, "fosc": fosc}


# ---------------------------------------------------------------------------
# Löwdin.


def _loewdin_parts(result: LoewdinInput, which: Which, partial: bool) -> tuple[list[Part], bool]:
    """The parts of a Löwdin input, and whether they are numbered (a list of
    results, or which="all"). Called by the public functions themselves."""
    if _is_path(result):
        reading = _read(cast("PathArg", result), "loewdin", which, partial, 2)
        return section_tables(reading), which == "all"
    if isinstance(result, dict):
        results, several = [result], False
    else:
        results, several = list(cast("Sequence[CASSCFOutput]", result)), True
    parts = [
        Part(
            "loewdin",
            concat(list(_dict_part("loewdin", one))),
            len(one["orbital_contributions"]),
            _dict_counts("loewdin", one),
        )
        for one in results
    ]
    return parts, several


def _loewdin_table(parts: list[Part], several: bool) -> pa.Table:
    if several:
        return _numbered([p.table for p in parts], "loewdin")
    return parts[0].table if parts else _empty("loewdin")


def loewdin_table(result: LoewdinInput, which: Which = "first", *, partial: bool = False) -> pa.Table:
    """One row per contribution: orbital_nr, energy (Eh), occupation,
    atom_nr, element, orbital_type, contribution (%) and the shell letter
    (s, p, d, ...) of the orbital type. Takes a `read_loewdin` result, the
    list of `which="all"` (then a first column `table` numbers the tables
    from 0) or a path (read as `read_loewdin(path, which)` reads it; its
    exceptions and `partial`)."""
    return _loewdin_table(*_loewdin_parts(result, which, partial))


def loewdin_batches(
    result: LoewdinInput, rows: int = BATCH_ROWS, which: Which = "first", *, partial: bool = False
) -> Iterator[pa.Table]:
    """The rows of `loewdin_table` as consecutive tables of about `rows` rows
    each, cut between orbitals."""
    parts, several = _loewdin_parts(result, which, partial)
    table = _loewdin_table(parts, several)
    counts = np.concatenate([p.rows_per_parent() for p in parts]) if parts else np.zeros(0, np.int64)
    return _slices(table, counts, rows)


_GROUP_KEYS: dict[str, list[str]] = {
    "atom": ["atom_nr", "element"],
    "element": ["element"],
    "shell": [SHELL.name],
}


def _codes(column: pa.ChunkedArray) -> np.ndarray[Any, Any]:
    """The values of a column without nulls as integers that are equal
    where the values are: dictionary indices for texts (the table's
    dictionaries unified first)."""
    if pa.types.is_dictionary(column.type):
        chunks = [_values(c.indices) for c in column.chunks]
        return np.concatenate([*chunks, np.zeros(0, np.int32)]).astype(np.int64)
    return _numpy(column).astype(np.int64)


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
    return _summary(*_loewdin_parts(result, which, partial), by)


def _summary(parts: list[Part], several: bool, by: Group) -> pa.Table:
    if by not in GROUPS:
        raise ValueError(f"by must be one of {', '.join(GROUPS)}, not {by!r}")
    table = _loewdin_table(parts, several).unify_dictionaries()
    counts = np.concatenate([p.rows_per_parent() for p in parts]) if parts else np.zeros(0, np.int64)
    orbital = np.repeat(np.arange(len(counts)), counts)
    parent = LAYOUTS["loewdin"][0]
    keys = ([TABLE.name] if several else []) + [f.name for f in parent.fields]
    valid = _valid(table["contribution"])
    work = table.take(arrow_of_numpy(np.flatnonzero(valid)))
    orbital = orbital[valid]
    rows = np.arange(work.num_rows)
    group_columns = [_codes(work[name]) for name in _GROUP_KEYS[by]]
    # Groups of each orbital by their key; then in order of first row
    # (after atom number for by="atom").
    order = np.lexsort((rows, *reversed(group_columns), orbital))
    new = np.zeros(len(order), bool)
    new[:1] = True
    for codes in (orbital, *group_columns):
        new[1:] |= np.diff(codes[order]) != 0
    group = np.empty(len(order), np.int64)
    group[order] = np.cumsum(new) - 1
    count = int(new.sum())
    first_row = order[new]
    sums = exact_sums(_numpy(work["contribution"]).astype(np.float32), group, count)
    sort = [first_row]
    if by == "atom":
        sort.append(_codes(work["atom_nr"])[first_row])
    sort.append(orbital[first_row])
    place = np.lexsort(tuple(sort))
    firsts = arrow_of_numpy(first_row[place])
    out = work.select([*keys, *_GROUP_KEYS[by]]).take(firsts)
    return out.append_column("contribution", arrow_of_numpy(sums[place]))


def with_file(table: pa.Table, file: str) -> pa.Table:
    """The table with a first column `file`, the same text in every row:
    dictionary-encoded, as the other texts, so that it costs four bytes a
    row however long the name (a table of several files holds each name
    once, after `concat`)."""
    indices = arrow_of_numpy(np.zeros(table.num_rows, np.int32))
    return table.add_column(0, FILE.name, pa.DictionaryArray.from_arrays(indices, _strings([file])))
