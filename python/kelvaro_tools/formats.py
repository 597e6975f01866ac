"""Writing results: aligned text tables, JSON, CSV and Parquet.

JSON and CSV keep every real exact: each is printed as the shortest decimal
that reads back as the same binary32 value (0.1, not 0.10000000149011612).
Key and column order come from `kelvaro_tools.fields`.
"""

from __future__ import annotations

import collections
import contextlib
import csv
import json
import math
import os
import queue
import re
import stat
import tempfile
import threading
import time
from collections.abc import Iterable, Iterator, Sequence
from typing import IO, TYPE_CHECKING, Any, Union

from kelvaro_tools.fields import LAYOUTS, Record, parents_of
from kelvaro_tools.printing import binary32_repr, column_form, json_float, printed_sum, shortest

if TYPE_CHECKING:
    import pyarrow as pa

    from kelvaro import CASSCFOutput, Contribution, Orbital, TDDFTOutput

__all__ = [
    "binary32_repr",
    "shortest",
    "printed_sum",
    "write_json",
    "write_rows_json",
    "write_csv_rows",
    "write_arrow_csv",
    "write_parquet",
    "replaced",
    "soc_text",
    "loewdin_text",
    "rows_text",
    "largest",
]


# ---------------------------------------------------------------------------
# JSON: the result exactly as the module returns it, keys in field order
# (the module's own dict order is not fixed).


def _json_value(value: object) -> str:
    if isinstance(value, float):
        return json_float(value)
    return json.dumps(value, ensure_ascii=False)


def _json_record(record: dict[str, Any], layout: Record, child: Record | None, indent: str) -> Iterable[str]:
    inner = indent + "  "
    keys: list[str] = [f.name for f in layout.fields] + ([layout.children] if layout.children else [])
    keys += [k for k in record if k not in keys]
    yield "{"
    for i, key in enumerate(keys):
        yield ("\n" if i == 0 else ",\n") + inner + json.dumps(key, ensure_ascii=False) + ": "
        value = record[key]
        if key == layout.children and child is not None:
            yield from _json_list(value, child, None, inner)
        else:
            yield _json_value(value)
    yield "\n" + indent + "}"


def _json_list(
    items: Sequence[dict[str, Any]], layout: Record, child: Record | None, indent: str
) -> Iterable[str]:
    if not items:
        yield "[]"
        return
    inner = indent + "  "
    yield "["
    for i, item in enumerate(items):
        yield ("\n" if i == 0 else ",\n") + inner
        yield from _json_record(item, layout, child, inner)
    yield "\n" + indent + "]"


def _json_result(kind: str, result: Any, indent: str, file: str | None) -> Iterable[str]:
    parent, child, path = LAYOUTS[kind]
    inner = indent + "  "
    opened = 0
    yield "{"
    if file is not None:
        yield "\n" + inner + '"file": ' + json.dumps(file, ensure_ascii=False) + ","
    for key in path:
        yield "\n" + inner + json.dumps(key, ensure_ascii=False) + ": "
        result = result[key]
        if key != path[-1]:
            yield "{"
            inner += "  "
            opened += 1
    yield from _json_list(result, parent, child, inner)
    for _ in range(opened):
        inner = inner[:-2]
        yield "\n" + inner + "}"
    yield "\n" + indent + "}"


def write_json(kind: str, results: Sequence[tuple[str | None, Any]], out: IO[str] | PathLike) -> None:
    """One result as an object with the module's keys; several (or a list
    of Löwdin tables) as a list. `file` is added as the first key when given.
    A result of "soc" may instead be a ROCIS run's SOC eigenvector rows (a
    table of n, energy, weight, real, imag, root, spin, ms), written in the
    same shape with "calculation": "rocis" first.
    `out`: a text stream, or a path, whose file is replaced only once the
    JSON is complete (see `replaced`)."""
    if isinstance(out, (str, os.PathLike)):
        with replaced(out) as path, open(path, "w", encoding="utf-8") as f:
            _write_json(kind, results, f)
    else:
        _write_json(kind, results, out)


def _write_json(kind: str, results: Sequence[tuple[str | None, Any]], out: IO[str]) -> None:
    if any(not isinstance(result, (dict, list)) for _, result in results):
        _write_soc_json(results, out)
        return
    several = len(results) != 1 or isinstance(results[0][1], list)
    chunks: list[Iterable[str]] = []
    for file, result in results:
        for one in result if isinstance(result, list) else [result]:
            chunks.append(_json_result(kind, one, "  " if several else "", file))
    if several:
        out.write("[" if chunks else "[]")
        for i, chunk in enumerate(chunks):
            out.write("\n  " if i == 0 else ",\n  ")
            out.writelines(chunk)
        out.write("\n]\n" if chunks else "\n")
    else:
        out.writelines(chunks[0])
        out.write("\n")


# The key of a ROCIS run's SOC states, first in its JSON object.
CALCULATION = "calculation"


def _write_soc_json(results: Sequence[tuple[str | None, Any]], out: IO[str]) -> None:
    """SOC results of which some are ROCIS ones (a table of SOC eigenvector
    rows, one per component): each in the module's shape, a ROCIS one with
    "calculation": "rocis" first and its spins as texts."""
    import io

    texts = []
    for file, result in results:
        if isinstance(result, dict):
            buffer = io.StringIO()
            _write_json("soc", [(file, result)], buffer)
            texts.append(buffer.getvalue().rstrip("\n"))
        else:
            texts.append(_rocis_json(file, result))
    if len(texts) == 1:
        out.write(texts[0] + "\n")
        return
    out.write("[\n  " + ",\n  ".join(t.replace("\n", "\n  ") for t in texts) + "\n]\n")


def _rocis_json(file: str | None, table: pa.Table) -> str:
    from itertools import groupby

    lines = ["{"]
    if file is not None:
        lines.append(f'  "file": {_json_value(file)},')
    lines.append(f'  "{CALCULATION}": "rocis",')
    lines.append('  "soc_matrix": {')
    states = []
    for _, part in groupby(table.to_pylist(), key=lambda r: r["n"]):
        mine = list(part)
        elements = [
            "{"
            + ", ".join(
                f'"{k}": {_json_value(r[k])}' for k in ("weight", "real", "imag", "root", "spin", "ms")
            )
            + "}"
            for r in mine
            if r["weight"] is not None
        ]
        inner = ",\n        ".join(elements)
        states.append(
            f'      {{"n": {mine[0]["n"]}, "energy": {_json_value(mine[0]["energy"])}, "elements": '
            + (f"[\n        {inner}\n      ]}}" if elements else "[]}")
        )
    lines.append('    "eigenvectors": [' + ("\n" + ",\n".join(states) + "\n    ]" if states else "]"))
    lines.append("  }")
    lines.append("}")
    return "\n".join(lines)


def write_rows_json(tables: Iterable[pa.Table], out: IO[str]) -> None:
    """Tables as one JSON list of objects, one per row, in the order of the
    columns (`file` first); reals in their shortest form (binary32 values
    as such)."""
    out.write("[")
    first = True
    for table in tables:
        names = table.column_names
        for row in table.to_pylist():
            cells = ", ".join(f"{_json_value(n)}: {_json_value(row[n])}" for n in names)
            out.write(("\n  " if first else ",\n  ") + "{" + cells + "}")
            first = False
    out.write("\n]\n" if not first else "]\n")


# ---------------------------------------------------------------------------
# CSV and Parquet.


def write_csv_rows(names: Sequence[str] | None, rows: Iterable[Sequence[object]], out: IO[str]) -> None:
    """CSV without pyarrow: reals in their shortest binary32 form, None
    empty; a header of `names` unless None (rows that continue a CSV)."""
    writer = csv.writer(out, lineterminator="\n")
    if names is not None:
        writer.writerow(names)
    for row in rows:
        writer.writerow([binary32_repr(v) if isinstance(v, float) else ("" if v is None else v) for v in row])


def flat_rows(kind: str, result: Any) -> Iterable[list[object]]:
    """The rows of `tables.flat_table` as Python lists (for `write_csv_rows`)."""
    parent, child, _ = LAYOUTS[kind]
    assert parent.children is not None
    blank: list[object] = [None] * len(child.fields)
    for p in parents_of(kind, result):
        head = [p[f.name] for f in parent.fields]
        children = p[parent.children]
        if not children:
            yield head + blank
        for c in children:
            yield head + [c[f.name] for f in child.fields]


def write_arrow_csv(table: pa.Table | Iterable[pa.Table], out: IO[bytes] | PathLike) -> None:
    """A table, or the consecutive tables of one (such as `tables.soc_batches`
    gives), as one CSV with one header. Arrow prints float32 values in their
    shortest binary32 form too. `out`: a binary stream, or a path, whose file
    is replaced only once the CSV is complete (see `replaced`). Writing
    stops when making the tables fails or is interrupted (KeyboardInterrupt):
    what went to a stream stays there."""
    import pyarrow as pa

    tables = [table] if isinstance(table, pa.Table) else table
    # A large table in slices (no copy), which the encoders share.
    slices = (
        t.slice(start, _PIECE_ROWS) for t in tables for start in range(0, max(t.num_rows, 1), _PIECE_ROWS)
    )
    if not isinstance(out, (str, os.PathLike)):
        _write_tables(slices, _CsvSink(out), _PIECE_ROWS)
        return
    with replaced(out) as path, open(path, "wb") as f:
        _write_tables(slices, _CsvSink(f), _PIECE_ROWS)


def write_parquet(table: pa.Table | Iterable[pa.Table], out: PathLike) -> None:
    """A table, or the consecutive tables of one, as one Parquet file. It is
    written under a temporary name beside `out` and takes the place of `out`
    only once complete: when making or writing the tables fails or is
    interrupted, `out` is as it was before (or absent), and nothing is left
    beside it."""
    with replaced(out) as path:
        _write_tables(table, _ParquetSink(path), _PIECE_ROWS)


PathLike = Union[str, "os.PathLike[str]"]


@contextlib.contextmanager
def replaced(target: PathLike) -> Iterator[str]:
    """A new path beside `target` (same folder, a name of its own) that
    takes the place of `target` (os.replace) when the block ends without an
    exception; otherwise it is removed and `target` stays as it was. The new
    file gets the permissions of the file it replaces (or those a new file
    gets); a symbolic link keeps pointing at the file it names, which is
    replaced. A target that exists and is not a regular file (/dev/null, a
    pipe) is written in place."""
    real = os.path.realpath(os.fspath(target))
    try:
        mode: int | None = os.stat(real).st_mode
    except FileNotFoundError:
        mode = None
    if mode is not None and not stat.S_ISREG(mode):
        yield real
        return
    folder, name = os.path.split(real)
    fd, path = tempfile.mkstemp(prefix=f".{name}.", suffix=".part", dir=folder)
    try:
        os.fchmod(fd, stat.S_IMODE(mode) if mode is not None else 0o666 & ~_umask())
        os.close(fd)
        yield path
        os.replace(path, real)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(path)
        raise


def _umask() -> int:
    try:
        with open("/proc/self/status", encoding="ascii") as f:
            for line in f:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError):
        pass
    mask = os.umask(0o022)  # the only other way to learn it is to set it
    os.umask(mask)
    return mask


# Rows per piece handed to the writer when a table comes in batches: small
# enough that writing overlaps making the next, and the Parquet row group
# that Polars writes too (a whole table keeps arrow's own row groups).
_PIECE_ROWS = 1 << 18


class _CsvSink:
    """CSV encoded into arrow's own buffers, which needs no interpreter lock,
    each then handed to `out` in one write: an arrow writer on a Python file
    would take the lock for every thousand rows. Printing reals is most of
    the work, so pieces are encoded by two threads at once, and written in
    their order."""

    ENCODERS = 2

    def __init__(self, out: IO[bytes]) -> None:
        self.out = out
        self.header = True
        self.pool: Any = None
        self.pending: collections.deque[Any] = collections.deque()

    def open(self, schema: pa.Schema) -> None:
        from concurrent.futures import ThreadPoolExecutor

        self.pool = ThreadPoolExecutor(self.ENCODERS, thread_name_prefix="kelvaro-csv")

    @staticmethod
    def _encode(table: pa.Table, header: bool) -> Any:
        import pyarrow as pa
        import pyarrow.csv

        buffer = pa.BufferOutputStream()
        # Rows per batch of arrow's writer: its default, 1024, spends a third
        # of the time on each batch's setup (text columns decoded anew).
        options = pyarrow.csv.WriteOptions(include_header=header, batch_size=1 << 16)
        pyarrow.csv.write_csv(table, buffer, options)
        return buffer.getvalue()

    def _write_first(self) -> None:
        self.out.write(memoryview(self.pending.popleft().result()))

    def write(self, table: pa.Table) -> None:
        self.pending.append(self.pool.submit(self._encode, table, self.header))
        self.header = False
        # At most one piece waits for each encoder: the encoded text is
        # never held for more than a few pieces.
        while len(self.pending) > self.ENCODERS or (self.pending and self.pending[0].done()):
            self._write_first()

    def close(self, complete: bool) -> None:
        # What has been written to a stream stays written.
        if self.pool is None:
            return
        try:
            while complete and self.pending:
                self._write_first()
        finally:
            # Abandoned: the pieces being encoded are let go, not waited for.
            self.pool.shutdown(wait=complete, cancel_futures=True)


class _ParquetSink:
    """One Parquet file, opened with the schema of the first table (the
    caller removes it when it cannot be completed)."""

    def __init__(self, path: str) -> None:
        self.path = path
        self.writer: Any = None

    def open(self, schema: pa.Schema) -> None:
        import pyarrow as pa
        import pyarrow.parquet

        # No statistics for the texts of the rows (element, orbital type,
        # shell): every part of a table holds them all, so their minimum and
        # maximum prune nothing, and they cost a fifth of the writing.
        texts = {f.name for f in schema if pa.types.is_dictionary(f.type)}
        statistics = [f.name for f in schema if f.name not in texts]
        self.writer = pyarrow.parquet.ParquetWriter(self.path, schema, write_statistics=statistics)

    def write(self, table: pa.Table) -> None:
        self.writer.write_table(table)

    def close(self, complete: bool) -> None:
        if self.writer is not None:
            self.writer.close()


_DONE = object()  # all tables were made: write what is gathered and close
_ABANDON = object()  # making them failed: close without writing more


def _write_tables(tables: pa.Table | Iterable[pa.Table], sink: _CsvSink | _ParquetSink, gather: int) -> None:
    """Writes tables of one schema to `sink`, in a second thread: arrow
    encodes without the interpreter lock, so one piece is written while the
    next one is being made. Tables are gathered here into pieces of at least
    `gather` rows, so that the writer seldom needs the lock. A failure on
    either side stops both; the first one is raised here once the sink has
    closed. When this thread is interrupted (KeyboardInterrupt), the writer
    stops after the piece it is writing, closes the sink as incomplete, and
    is waited for half a second at most: it never completes the output."""
    import pyarrow as pa

    if isinstance(tables, pa.Table):
        tables = [tables]
    pending: queue.Queue[Any] = queue.Queue(maxsize=2)
    failed: list[BaseException] = []
    stop = threading.Event()

    def write() -> None:
        item = None
        opened = False
        try:
            while (item := pending.get()) is not _DONE and item is not _ABANDON and not stop.is_set():
                if not opened:
                    opened = True
                    sink.open(item.schema)
                sink.write(item)
        except BaseException as e:  # raised in the caller's thread
            failed.append(e)
            # So that the producer never blocks (it puts _ABANDON once it stops).
            while item is not _DONE and item is not _ABANDON and not stop.is_set():
                item = pending.get()
        finally:
            try:
                sink.close(complete=item is _DONE and not failed and not stop.is_set())
            except BaseException as e:
                failed.append(e)

    thread = threading.Thread(target=write, name="kelvaro-writer", daemon=True)
    thread.start()
    try:
        gathered: list[pa.Table] = []
        rows = 0
        for table in tables:
            if failed:
                break
            gathered.append(table)
            rows += table.num_rows
            if rows >= gather:
                pending.put(pa.concat_tables(gathered))
                gathered, rows = [], 0
        else:
            if gathered and not failed:
                pending.put(pa.concat_tables(gathered))
            pending.put(_DONE)
            thread.join()
            if failed:
                raise failed[0]
            return
    except BaseException:
        _abandon(thread, pending, stop)
        raise
    _abandon(thread, pending, stop)
    raise failed[0]


def _abandon(thread: threading.Thread, pending: queue.Queue[Any], stop: threading.Event) -> None:
    """Stops the writer of `_write_tables` without letting it finish, and
    waits a little for it; a second Ctrl-C meanwhile is raised after that."""
    stop.set()
    with contextlib.suppress(queue.Full):
        pending.put_nowait(_ABANDON)  # a full queue wakes it anyway
    interrupted = False
    deadline = time.monotonic() + 0.5
    while thread.is_alive() and time.monotonic() < deadline:
        try:
            thread.join(max(0.0, deadline - time.monotonic()))
        except KeyboardInterrupt:
            interrupted = True
    if interrupted:
        raise KeyboardInterrupt


# ---------------------------------------------------------------------------
# Text tables.


def _render(header: Sequence[str], rows: Sequence[Sequence[str]], left: set[int]) -> list[str]:
    """Aligned columns: right-aligned unless the column index is in `left`."""
    widths = [len(h) for h in header]
    for row in rows:
        for i, cell in enumerate(row):
            widths[i] = max(widths[i], len(cell))

    def line(cells: Sequence[str]) -> str:
        padded = (c.ljust(w) if i in left else c.rjust(w) for i, (c, w) in enumerate(zip(cells, widths)))
        return "  ".join(padded).rstrip()

    return [line(header)] + [line(row) for row in rows]


def _rank(v: float) -> float:
    # Sort key for "largest first": NaN ranks below everything.
    return -math.inf if math.isnan(v) else v


def soc_text(title: str, result: TDDFTOutput) -> list[str]:
    """Each state with its components, largest weight first."""
    states = result["soc_matrix"]["eigenvectors"]
    elements = [e for s in states for e in s["elements"]]
    energy = column_form(s["energy"] for s in states)
    weight = column_form(e["weight"] for e in elements)
    part = column_form([e["real"] for e in elements] + [e["imag"] for e in elements])
    rows: list[list[str]] = []
    for state in states:
        first = [str(state["n"]), energy(state["energy"])]
        components = sorted(state["elements"], key=lambda e: _rank(e["weight"]), reverse=True)
        if not components:
            rows.append(first + ["-"] + [""] * 5)
        for i, e in enumerate(components):
            rows.append(
                (["", ""] if i else first)
                + [
                    weight(e["weight"]),
                    str(e["root"]),
                    str(e["spin"]),
                    str(e["ms"]),
                    part(e["real"]),
                    part(e["imag"]),
                ]
            )
    header = ["State", "E(cm-1)", "Weight", "Root", "Spin", "Ms", "Real", "Imag"]
    return [f"{title}: {len(states)} SOC state(s), components by weight", ""] + _render(header, rows, set())


def largest(orbital: Orbital, top: int) -> list[Contribution]:
    """The `top` largest contributions of an orbital; ties keep table order."""
    by_size = sorted(orbital["contributions"], key=lambda c: _rank(c["contribution"]), reverse=True)
    return by_size[:top]


def loewdin_text(title: str, result: CASSCFOutput, top: int) -> list[str]:
    """Each orbital with its `top` largest contributions."""
    orbitals = result["orbital_contributions"]
    chosen = [(orb, largest(orb, top)) for orb in orbitals]
    energy = column_form(o["energy"] for o in orbitals)
    occupation = column_form(o["occupation"] for o in orbitals)
    percent = column_form(c["contribution"] for _, cs in chosen for c in cs)
    rows: list[list[str]] = []
    for orb, contributions in chosen:
        first = [str(orb["orbital_nr"]), energy(orb["energy"]), occupation(orb["occupation"])]
        if not contributions:
            rows.append(first + ["-", "", "", ""])
        for i, c in enumerate(contributions):
            rows.append(
                (["", "", ""] if i else first)
                + [str(c["atom_nr"]), c["element"], c["orbital_type"], percent(c["contribution"])]
            )
    header = ["Orbital", "E(Eh)", "Occ", "Atom", "Element", "Type", "%"]
    return [f"{title}: {len(orbitals)} orbital(s), largest {top} contribution(s) each", ""] + _render(
        header, rows, left={4, 5}
    )


# A text that is a number as ORCA prints spins and sublevels: "1/2", "-3/2", "+1".
_NUMBER_TEXT = re.compile(r"[+-]?[0-9]+(?:/[0-9]+)?")


def _numbers_as_text(column: Sequence[object]) -> bool:
    """Whether every text of a column is a whole or half-integer number, to
    be right-aligned as numbers are, their slashes under one another."""
    texts = [v for v in column if isinstance(v, str) and v]
    return bool(texts) and all(_NUMBER_TEXT.fullmatch(v) for v in texts)


def rows_text(title: str, names: Sequence[str], rows: Sequence[Sequence[object]]) -> list[str]:
    """Any table of rows: reals in their shortest form (binary32 values as
    such, sums as doubles) with the points of a column lined up, texts
    left-aligned but for numbers written as texts ("1/2", "-3/2"), which are
    right-aligned."""
    columns = list(zip(*rows))
    reals = [
        column_form((v for v in column if isinstance(v, float)), shortest)
        if any(isinstance(v, float) for v in column)
        else None
        for column in columns
    ]
    cells = [
        [
            form(v) if form is not None and isinstance(v, float) else ("" if v is None else str(v))
            for v, form in zip(row, reals)
        ]
        for row in rows
    ]
    left = (
        {i for i, v in enumerate(rows[0]) if isinstance(v, str) and not _numbers_as_text(columns[i])}
        if rows
        else set()
    )
    return [title, ""] + _render(list(names), cells, left)
