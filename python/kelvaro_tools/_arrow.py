"""The Arrow toolkit of the tables: numpy arrays, short lists and the
reader's tables into arrow columns without a copy (and without pyarrow's
own conversions, which import pandas, a quarter of a second, to look for
types), columns back into numpy, tables of several parts into one, and the
exact sums of the file's decimals. Every feature's tables are built with
these; none of them knows a kind of section.
"""

from __future__ import annotations

from collections import defaultdict
from collections.abc import Callable, Iterator, Sequence
from typing import Any

import numpy as np
import pyarrow as pa

from kelvaro_tools.fields import FILE, Field, Kind
from kelvaro_tools.printing import printed_sum

__all__ = [
    "TEXT",
    "arrow_type",
    "values_of",
    "numpy_of",
    "valid_of",
    "imported",
    "texts",
    "strings",
    "column_of",
    "arrow_of_numpy",
    "concat",
    "slices",
    "labels",
    "pick",
    "first_per",
    "codes",
    "exact_sums",
    "with_file",
]


TEXT = pa.dictionary(pa.int32(), pa.string())
_TYPES: dict[Kind, pa.DataType] = {
    "u32": pa.uint32(),
    "u8": pa.uint8(),
    "i8": pa.int8(),
    "f32": pa.float32(),
    "str": TEXT,
}


def arrow_type(field: Field) -> pa.DataType:
    return _TYPES[field.kind]


# Arrow's own ways to numpy (to_numpy, np.asarray) import pandas, a quarter
# of a second; a view of the value buffer does not.


def values_of(array: pa.Array) -> np.ndarray[Any, Any]:
    """The value buffer of a fixed-width array, without a copy (what a null
    holds there is undefined)."""
    dtype = np.dtype(array.type.to_pandas_dtype())
    data = array.buffers()[1]
    if data is None:
        return np.zeros(len(array), dtype)
    return np.frombuffer(data, dtype, count=array.offset + len(array))[array.offset :]


def numpy_of(column: pa.ChunkedArray | pa.Array) -> np.ndarray[Any, Any]:
    """A column without nulls as one numpy array (no copy for one chunk;
    what a null holds there is undefined)."""
    chunks = [values_of(c) for c in (column.chunks if isinstance(column, pa.ChunkedArray) else [column])]
    if len(chunks) == 1:
        return chunks[0]
    return np.concatenate([*chunks, np.zeros(0, np.dtype(column.type.to_pandas_dtype()))])


def valid_of(column: pa.ChunkedArray) -> np.ndarray[Any, Any]:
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


def texts(values: Iterator[str], count: int) -> pa.Array:
    """Few distinct texts (elements, orbital types), dictionary-encoded:
    each text gets the next number the first time it is seen. Pandas turns
    the column into a categorical."""
    numbers: defaultdict[str, int] = defaultdict()
    numbers.default_factory = numbers.__len__
    indices = np.fromiter(map(numbers.__getitem__, values), np.int32, count=count)
    return pa.DictionaryArray.from_arrays(arrow_of_numpy(indices), strings(list(numbers)))


def strings(texts: Sequence[str | None]) -> pa.Array:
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
    boolean type, made without pa.array (see `strings`)."""
    if type_ == pa.string():
        return strings(values)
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


def concat(parts: Sequence[pa.Table]) -> pa.Table:
    """Tables of one schema as one table whose text columns each have one
    dictionary. Every section (and batch) encodes its texts on its own, and
    arrow groups (or joins) a dictionary column only when its chunks share a
    dictionary: a table of several would fail there."""
    table = parts[0] if len(parts) == 1 else pa.concat_tables(parts)
    return table.unify_dictionaries()


def slices(table: pa.Table, counts: np.ndarray[Any, Any], rows: int) -> Iterator[pa.Table]:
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


def labels(valid: np.ndarray[Any, Any], *keys: np.ndarray[Any, Any], label: Callable[..., str]) -> pa.Array:
    """label(*key) for every row (null where not `valid`), each distinct key
    written once: a state has few spin-free states, a file few of them."""
    codes = (
        np.stack([k.astype(np.int64) for k in keys], axis=1)
        if len(keys[0])
        else np.zeros((0, len(keys)), np.int64)
    )
    distinct, inverse = np.unique(codes[valid], axis=0, return_inverse=True)
    texts = strings([label(*map(int, key)) for key in distinct])
    index = np.zeros(len(valid), np.int32)
    index[valid] = inverse.reshape(-1)
    return pa.DictionaryArray.from_arrays(arrow_of_numpy(index, valid), texts).dictionary_decode()


def pick(
    values: np.ndarray[Any, Any], index: np.ndarray[Any, Any], valid: np.ndarray[Any, Any]
) -> np.ndarray[Any, Any]:
    """values[index] where valid, else 0 (also when there are no values)."""
    if not len(values):
        return np.zeros(len(index), values.dtype)
    picked: np.ndarray[Any, Any] = np.where(valid, values[np.where(valid, index, 0)], 0).astype(values.dtype)
    return picked


def first_per(keys: np.ndarray[Any, Any], rank: np.ndarray[Any, Any], count: int) -> np.ndarray[Any, Any]:
    """For each key 0 .. count-1, the position of its largest `rank` (the
    first of equals), -1 for a key without any."""
    order = np.lexsort((np.arange(len(keys)), -rank, keys))
    first = np.full(count, -1, np.int64)
    sorted_keys = keys[order]
    starts = np.flatnonzero(np.diff(sorted_keys, prepend=-1)) if len(keys) else np.zeros(0, np.int64)
    first[sorted_keys[starts]] = order[starts]
    return first


def codes(column: pa.ChunkedArray) -> np.ndarray[Any, Any]:
    """The values of a column without nulls as integers that are equal
    where the values are: dictionary indices for texts (the table's
    dictionaries unified first)."""
    if pa.types.is_dictionary(column.type):
        chunks = [values_of(c.indices) for c in column.chunks]
        return np.concatenate([*chunks, np.zeros(0, np.int32)]).astype(np.int64)
    return numpy_of(column).astype(np.int64)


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


def dominant_groups(
    state: np.ndarray[Any, Any],
    keys: Sequence[np.ndarray[Any, Any]],
    weight: np.ndarray[Any, Any],
    states: int,
) -> tuple[np.ndarray[Any, Any], np.ndarray[Any, Any], np.ndarray[Any, Any]]:
    """Per state 0 .. states-1, of its rows (`state` of each) grouped by
    equal `keys` (a spin-free state: its root and spin, ...), the group whose
    binary32 `weight`s sum the largest as the file prints them (exact_sums;
    NaN ranks below every number), the first printed of equals: the first
    row of that group, whether the state has one, and its sum."""
    m = len(state)
    order = np.lexsort((np.arange(m), *reversed(keys), state))
    new = np.ones(m, bool)
    if m:
        changed = np.diff(state[order]) != 0
        for key in keys:
            changed |= np.diff(key[order]) != 0
        new[1:] = changed
    group = np.empty(m, np.int64)
    group[order] = np.cumsum(new) - 1
    groups = int(new.sum())
    first_row = np.full(groups, m, np.int64)
    np.minimum.at(first_row, group, np.arange(m))
    sums = exact_sums(weight, group, groups)
    group_state = np.zeros(groups, np.int64)
    group_state[group] = state
    rank = np.where(np.isnan(sums), -np.inf, sums)
    by = np.lexsort((first_row, -rank, group_state))
    chosen = np.full(states, -1, np.int64)
    if groups:
        starts = np.flatnonzero(np.diff(group_state[by], prepend=-1))
        chosen[group_state[by][starts]] = by[starts]
    found = chosen >= 0
    pick = np.where(found, chosen, 0)
    row = np.where(found, first_row[pick] if groups else 0, 0)
    weights = np.where(found, sums[pick] if groups else 0.0, 0.0)
    return row, found, weights


def with_file(table: pa.Table, file: str) -> pa.Table:
    """The table with a first column `file`, the same text in every row:
    dictionary-encoded, as the other texts, so that it costs four bytes a
    row however long the name (a table of several files holds each name
    once, after `concat`)."""
    indices = arrow_of_numpy(np.zeros(table.num_rows, np.int32))
    return table.add_column(0, FILE.name, pa.DictionaryArray.from_arrays(indices, strings([file])))
