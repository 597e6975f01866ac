"""The results as pyarrow tables (extra `[tables]`: pyarrow, pandas).

Columns follow `kelvaro_tools.fields`: the module's own values keep their
type (binary32 reals as float32, so every value is exactly the module's;
integers at the width the module read them), and `.to_pandas()` gives a
DataFrame. Derived values (sums, shares, eV) are float64.
"""

from __future__ import annotations

import os
from collections import defaultdict
from collections.abc import Iterator, Sequence
from itertools import chain
from operator import itemgetter
from typing import TYPE_CHECKING, Any, Literal, Union, cast

import numpy as np
import pyarrow as pa
import pyarrow.compute as pc

from kelvaro_tools.analysis import (
    CM1_PER_EV,
    component_label,
    dominant_component,
    dominant_state,
    state_label,
)
from kelvaro_tools.fields import FILE, GROUPS, LAYOUTS, SHELL, TABLE, Field, Kind, Record, parents_of
from kelvaro_tools.formats import printed_sum
from kelvaro_tools.reading import PathArg, read_loewdin, read_soc

if TYPE_CHECKING:
    from kelvaro import CASSCFOutput, TDDFTOutput

__all__ = [
    "soc_table",
    "soc_states",
    "loewdin_table",
    "loewdin_summary",
    "flat_table",
    "flat_batches",
    "soc_batches",
    "loewdin_batches",
    "BATCH_ROWS",
    "concat",
    "arrow_type",
    "arrow_of_numpy",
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


def _is_path(x: object) -> bool:
    return isinstance(x, (str, bytes, os.PathLike))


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


def _strings(texts: list[str]) -> pa.Array:
    # Built from its buffers: pa.array of a list imports pandas (a sixth of
    # a second) to look for its types.
    data = [t.encode() for t in texts]
    offsets = np.zeros(len(data) + 1, np.int32)
    np.cumsum(np.fromiter(map(len, data), np.int32, count=len(data)), out=offsets[1:])
    buffers = [None, pa.py_buffer(offsets), pa.py_buffer(b"".join(data))]
    return pa.Array.from_buffers(pa.string(), len(data), buffers)


_ARROW_OF_NUMPY = {
    np.dtype(np.uint32): pa.uint32(),
    np.dtype(np.uint8): pa.uint8(),
    np.dtype(np.int8): pa.int8(),
    np.dtype(np.float32): pa.float32(),
    np.dtype(np.float64): pa.float64(),
    np.dtype(np.int64): pa.int64(),
    np.dtype(np.int32): pa.int32(),
}


def arrow_of_numpy(values: np.ndarray[Any, Any]) -> pa.Array:
    # pa.array(ndarray) imports pandas (two seconds) to look for its types;
    # wrapping the buffer does not.
    values = np.ascontiguousarray(values)
    return pa.Array.from_buffers(_ARROW_OF_NUMPY[values.dtype], len(values), [None, pa.py_buffer(values)])


# Rows per batch: the dicts of one batch stay in the processor's cache while
# each of its columns is read from them in turn.
BATCH_ROWS = 1 << 15


def flat_table(kind: str, result: Any) -> pa.Table:
    """One row per child record (SOC component, Löwdin contribution) with its
    parent's fields repeated; a parent without children keeps one row whose
    child columns are null, so that no parent is lost."""
    return concat(list(flat_batches(kind, result)))


def concat(parts: Sequence[pa.Table]) -> pa.Table:
    """Tables of one schema as one table whose text columns each have one
    dictionary. Every batch encodes its texts on its own, and arrow groups
    (or joins) a dictionary column only when its chunks share a dictionary:
    a table of more than one batch would fail there."""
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
        indices = pa.array(index, pa.int64(), mask=mask)
        child_columns = [c.take(indices) for c in child_columns]
        counts = np.where(empty, 1, counts)
    repeat = arrow_of_numpy(np.repeat(np.arange(len(lists), dtype=np.int64), counts))
    parent_columns = [_column(parents, f).take(repeat) for f in parent.fields]
    names = [f.name for f in (*parent.fields, *child.fields)]
    return pa.table(parent_columns + child_columns, names=names)


# ---------------------------------------------------------------------------
# SOC.


def soc_table(result: SocInput) -> pa.Table:
    """One row per SOC component: n, energy (cm-1), weight, real, imag,
    root, spin, ms. Takes a `read_soc` result or a path."""
    return concat(list(soc_batches(result)))


def soc_batches(result: SocInput, rows: int = BATCH_ROWS) -> Iterator[pa.Table]:
    """The rows of `soc_table` as consecutive tables of about `rows` rows
    each (see `flat_batches`)."""
    return flat_batches("soc", read_soc(cast("PathArg", result)) if _is_path(result) else result, rows)


def soc_states(result: SocInput) -> pa.Table:
    """One row per SOC state:

    - n, energy in cm-1 (the module's float32) and eV;
    - weight_singlet, weight_triplet, weight_other: the summed weight of its
      spin 0, spin 1 and other components, and triplet_share, triplet /
      (singlet + triplet);
    - dominant (label such as S2 or T1), dominant_root, dominant_spin and
      dominant_weight: the spin-free state of largest weight summed over its
      Ms components (a triplet split 0.5 / 0.5 over Ms -1 and +1 weighs 1);
    - largest_component (label with its Ms, such as T1(Ms=-1)) and
      largest_component_weight, _root, _spin, _ms: the single component of
      largest weight, the module's values.

    Sums are exact sums of the weights as the file prints them; the first
    of equals wins, a NaN weight never does. A state without components has
    nulls in the dominant and largest-component columns."""
    soc = read_soc(cast("PathArg", result)) if _is_path(result) else cast("TDDFTOutput", result)
    states = soc["soc_matrix"]["eigenvectors"]
    singlet: list[float] = []
    triplet: list[float] = []
    other: list[float] = []
    dominant: list[tuple[int, int, float] | None] = []
    largest: list[Any] = []
    for state in states:
        weights: tuple[list[float], ...] = ([], [], [])
        for e in state["elements"]:
            weights[min(e["spin"], 2)].append(e["weight"])
        singlet.append(printed_sum(weights[0]))
        triplet.append(printed_sum(weights[1]))
        other.append(printed_sum(weights[2]))
        dominant.append(dominant_state(state))
        largest.append(dominant_component(state))
    s = np.array(singlet)
    t = np.array(triplet)
    total = s + t
    share = np.divide(t, total, out=np.zeros_like(t), where=total > 0)
    # The module's types for its own values.
    types = {f.name: arrow_type(f) for f in LAYOUTS["soc"][1].fields}
    root, spin = types["root"], types["spin"]

    def of_largest(name: str, type_: pa.DataType) -> pa.Array:
        return pa.array([c[name] if c else None for c in largest], type_)

    energy = pa.array(np.fromiter((st["energy"] for st in states), np.float32, count=len(states)))
    return pa.table(
        {
            "n": pa.array([st["n"] for st in states], pa.uint32()),
            "energy": energy,
            "energy_ev": pc.divide(energy.cast(pa.float64()), CM1_PER_EV),
            "weight_singlet": pa.array(s),
            "weight_triplet": pa.array(t),
            "weight_other": pa.array(other, pa.float64()),
            "triplet_share": pa.array(share, mask=~(total > 0)),
            "dominant": pa.array([state_label(d[0], d[1]) if d else None for d in dominant], pa.string()),
            "dominant_root": pa.array([d[0] if d else None for d in dominant], root),
            "dominant_spin": pa.array([d[1] if d else None for d in dominant], spin),
            "dominant_weight": pa.array([d[2] if d else None for d in dominant], pa.float64()),
            "largest_component": pa.array(
                [component_label(c["root"], c["spin"], c["ms"]) if c else None for c in largest], pa.string()
            ),
            "largest_component_weight": of_largest("weight", types["weight"]),
            "largest_component_root": of_largest("root", root),
            "largest_component_spin": of_largest("spin", spin),
            "largest_component_ms": of_largest("ms", types["ms"]),
        }
    )


# ---------------------------------------------------------------------------
# Löwdin.


def _loewdin_results(result: LoewdinInput) -> tuple[list[CASSCFOutput], bool]:
    if _is_path(result):
        return [read_loewdin(cast(str, result))], False
    if isinstance(result, dict):
        return [result], False
    return list(cast("Sequence[CASSCFOutput]", result)), True


def loewdin_table(result: LoewdinInput) -> pa.Table:
    """One row per contribution: orbital_nr, energy (Eh), occupation,
    atom_nr, element, orbital_type, contribution (%) and the shell letter
    (s, p, d, ...) of the orbital type. Takes a `read_loewdin` result, the
    list of `which="all"` (then a first column `table` numbers the tables
    from 0) or a path (its first table)."""
    return _loewdin_table(result)[0]


def _loewdin_table(result: LoewdinInput) -> tuple[pa.Table, np.ndarray[Any, Any]]:
    """The table and, per row, the position of its orbital among all
    orbitals (orbital numbers need not be unique)."""
    results, several = _loewdin_results(result)
    counts = [max(1, len(o["contributions"])) for one in results for o in one["orbital_contributions"]]
    positions = np.repeat(np.arange(len(counts)), counts)
    return concat(list(_loewdin_batches(results, several, BATCH_ROWS))), positions


def loewdin_batches(result: LoewdinInput, rows: int = BATCH_ROWS) -> Iterator[pa.Table]:
    """The rows of `loewdin_table` as consecutive tables of about `rows` rows
    each (see `flat_batches`)."""
    return _loewdin_batches(*_loewdin_results(result), rows)


def _loewdin_batches(results: list[CASSCFOutput], several: bool, rows: int) -> Iterator[pa.Table]:
    if not results:
        yield _empty_loewdin(several)
    for i, one in enumerate(results):
        for t in flat_batches("loewdin", one, rows):
            if several:
                t = t.add_column(0, TABLE.name, arrow_of_numpy(np.full(t.num_rows, i, np.uint32)))
            yield t.append_column(SHELL.name, _shells(t["orbital_type"]))


def _shells(types: pa.ChunkedArray) -> pa.ChunkedArray:
    # Computed on each chunk's few distinct texts, not on every row. Several
    # orbital types share a letter (px, py, pz): the letters are encoded again
    # so that each appears once in the dictionary, since pandas refuses
    # repeated categories and grouping would keep px and py apart.
    chunks = []
    for chunk in types.chunks:
        letters = pc.utf8_lower(pc.utf8_slice_codeunits(chunk.dictionary, 0, 1)).dictionary_encode()
        indices = letters.indices.take(chunk.indices)
        chunks.append(pa.DictionaryArray.from_arrays(indices, letters.dictionary))
    return pa.chunked_array(chunks, _TEXT)


def _empty_loewdin(several: bool) -> pa.Table:
    parent, child, _ = LAYOUTS["loewdin"]
    fields = ([TABLE] if several else []) + [*parent.fields, *child.fields, SHELL]
    return pa.table({f.name: pa.array([], _TYPES[f.kind]) for f in fields})


_GROUP_KEYS: dict[str, list[str]] = {
    "atom": ["atom_nr", "element"],
    "element": ["element"],
    "shell": [SHELL.name],
}


def loewdin_summary(result: LoewdinInput, by: Group = "atom") -> pa.Table:
    """Per orbital, the contributions summed by atom (atom_nr, element), by
    element or by shell (every orbital type of that letter, on every atom):
    the orbital's columns, the group columns and contribution (float64, %),
    the exact sum of the contributions as the file prints them (99.6, not
    the 99.60000038146973 that adding their binary32 values gives). Groups
    keep the order in which they first appear in the orbital (atoms in atom
    order for by="atom"); an orbital without contributions is left out."""
    if by not in GROUPS:
        raise ValueError(f"by must be one of {', '.join(GROUPS)}, not {by!r}")
    table, positions = _loewdin_table(result)
    parent = LAYOUTS["loewdin"][0]
    keys = ([TABLE.name] if TABLE.name in table.column_names else []) + [f.name for f in parent.fields]
    work = table.append_column("_orbital", pa.array(positions, pa.int64()))
    work = work.filter(pc.is_valid(work["contribution"]))
    values = work["contribution"].to_numpy()
    places, units = _decimal_units(values)
    work = work.append_column("_value", arrow_of_numpy(values.astype(np.float64)))
    work = work.append_column("_units", arrow_of_numpy(units))
    work = work.append_column("_row", arrow_of_numpy(np.arange(work.num_rows, dtype=np.int64)))
    # The order of the groups is made here, from the first row of each:
    # arrow's grouping does not keep the order of first appearance once it
    # groups by several columns, even on one thread.
    grouped = work.group_by(["_orbital", *keys, *_GROUP_KEYS[by]], use_threads=False).aggregate(
        [("_value", "sum"), ("_units", "sum"), ("_row", "min")]
    )
    order = [("_orbital", "ascending")] + ([("atom_nr", "ascending")] if by == "atom" else [])
    grouped = grouped.sort_by([*order, ("_row_min", "ascending")])
    sums = grouped["_value_sum"].to_numpy()
    if places is not None:
        # A group with a NaN or an infinity keeps the plain sum, which is one too.
        printed = grouped["_units_sum"].to_numpy() / 10.0**places
        sums = np.where(np.isfinite(sums), printed, sums)
    return grouped.select([*keys, *_GROUP_KEYS[by]]).append_column("contribution", arrow_of_numpy(sums))


def _decimal_units(values: np.ndarray[Any, Any]) -> tuple[int | None, np.ndarray[Any, Any]]:
    """The fewest decimals that write every finite binary32 value of
    `values` exactly as it reads back (1 for ORCA's percentages), and each
    value as a whole number of units of that decimal (0 for NaN and
    infinities). Added as integers, these give the exact sum of the
    values as the file prints them, which a sum of the binary32 values
    misses by a little (99.60000038146973 for 99.6). None, with zeros,
    when no nine decimals do or the sums could leave the exact integers."""
    finite = np.isfinite(values)
    wide = np.where(finite, values, 0).astype(np.float64)
    for places in range(10):
        units = np.rint(wide * 10.0**places)
        if np.abs(units).max(initial=0.0) * max(1, len(units)) >= 2.0**53:
            break
        if np.array_equal((units / 10.0**places).astype(np.float32)[finite], values[finite]):
            return places, units.astype(np.int64)
    return None, np.zeros(len(values), np.int64)


def with_file(table: pa.Table, file: str) -> pa.Table:
    """The table with a first column `file`, the same text in every row."""
    rows = arrow_of_numpy(np.zeros(table.num_rows, np.int64))
    return table.add_column(0, FILE.name, pa.array([file], pa.string()).take(rows))
