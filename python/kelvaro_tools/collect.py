"""Many outputs into one table, in worker processes or on a Dask cluster.

Every worker opens and reads its files itself: only paths go out and arrow
tables come back, so no file's bytes pass through this process or a Dask
scheduler. A file that fails becomes a row of the status table; it never
stops the run.
"""

from __future__ import annotations

import math
import multiprocessing
import os
import sys
import time
import warnings
from collections.abc import Callable, Iterable, Sequence
from concurrent.futures import FIRST_COMPLETED, Future, ProcessPoolExecutor, wait
from itertools import islice
from typing import TYPE_CHECKING, Any, NamedTuple

import pyarrow as pa

from kelvaro_tools.errors import ABSENT, EMPTY, INCOMPLETE, MALFORMED, OK, shown
from kelvaro_tools.fields import FILE
from kelvaro_tools.reading import Kind, PathArg, Reading, StatusRow, Which, failure_row, read_sections
from kelvaro_tools.tables import (
    Group,
    column_of,
    concat,
    loewdin_summary,
    loewdin_table,
    reading_table,
    soc_table,
    with_file,
)

if TYPE_CHECKING:
    from distributed import Client

__all__ = [
    "collect",
    "Collected",
    "STATUS_SCHEMA",
    "read_table",
    "read_table_of",
    "empty_table",
    "OK",
    "EMPTY",
    "ABSENT",
    "INCOMPLETE",
    "MALFORMED",
]

# One row per file and section: which section of which kind, its status,
# the line that ends it or is malformed and the reason, and what the file
# tells of itself. A file that cannot be read has one row whose status is
# its error class and errno its error number.
STATUS_SCHEMA = pa.schema(
    [
        (FILE.name, pa.string()),
        ("kind", pa.string()),
        ("occurrence", pa.uint32()),
        ("status", pa.string()),
        ("line", pa.uint64()),
        ("line_text", pa.string()),
        ("reason", pa.string()),
        ("version", pa.string()),
        ("terminated_normally", pa.bool_()),
        ("errno", pa.int32()),
    ]
)


def status_table(rows: Sequence[StatusRow]) -> pa.Table:
    """The status rows as a table of `STATUS_SCHEMA`."""
    columns = [column_of([row[f.name] for row in rows], f.type) for f in STATUS_SCHEMA]
    return pa.Table.from_arrays(columns, schema=STATUS_SCHEMA)


class Collected(NamedTuple):
    """`table`: the rows of every file read, first column `file`, in the
    order of the paths given. `status` (`STATUS_SCHEMA`): per path, in that
    order, one row per section used (one per table for which="all"), or one
    for what stands in the way: its status is ok, empty (the section holds
    no rows, as ROCIS prints its SOC section), absent (no such section),
    incomplete (cut off by the end of the file: its rows are in `table` only
    with partial=True), malformed (`line`, `line_text` and `reason` tell
    where and why), or the error class (FileNotFoundError, ParseError for a
    corrupt compressed file, ...) when the file could not be read or its
    table not be built. `terminated_normally` is False for an output that
    ORCA did not finish."""

    table: pa.Table
    status: pa.Table


def read_table(
    path: PathArg, kind: Kind, which: Which = "first", group: Group | None = None, *, partial: bool = False
) -> pa.Table:
    """The table of one file as `collect` puts it together (without `file`);
    the exceptions and warnings of the readers."""
    reading = read_sections(path, kind, which, partial=partial)
    reading.check()
    reading.warn(stacklevel=2)
    return _table(kind, reading, group)


def read_table_of(kind: Kind, result: Any, group: Group | None = None) -> pa.Table:
    """The table of one result of `read_soc` / `read_loewdin` as `collect`
    puts it together (without `file`)."""
    if kind == "soc":
        return soc_table(result)
    return loewdin_table(result) if group is None else loewdin_summary(result, group)


def _table(kind: Kind, reading: Reading, group: Group | None) -> pa.Table:
    return reading_table(reading, group)


def empty_table(kind: Kind, which: Which, group: Group | None) -> pa.Table:
    """The table of no file at all: no rows, the columns of `collect`."""
    empty: Any = (
        {"soc_matrix": {"eigenvectors": []}}
        if kind == "soc"
        else ([] if which == "all" else {"orbital_contributions": []})
    )
    return with_file(read_table_of(kind, empty, group), "")


def _work(
    paths: Sequence[PathArg], kind: Kind, which: Which, group: Group | None, partial: bool = False
) -> tuple[list[StatusRow], pa.Table | None]:
    """Reads `paths` in this process: their status rows and their rows."""
    statuses: list[StatusRow] = []
    tables: list[pa.Table] = []
    for path in paths:
        try:
            reading = read_sections(path, kind, which, partial=partial)
        except Exception as e:
            statuses.append(failure_row(path, kind, e))
            continue
        rows = reading.status_rows()
        if reading.error is None:
            try:
                tables.append(with_file(_table(kind, reading, group), shown(reading.path)))
            except Exception as e:
                # Its rows are lost, not the run: the file fails like one that could not be read.
                rows = [failure_row(path, kind, e, reading.file)]
        statuses += rows
    # One chunk per column: a table of many small chunks travels back from
    # a worker twenty times slower.
    return statuses, concat(tables).combine_chunks() if tables else None


def _chunk_failed(
    chunk: list[PathArg], kind: Kind, e: BaseException
) -> tuple[list[StatusRow], pa.Table | None]:
    return [failure_row(p, kind, e) for p in chunk], None


def _chunks(paths: list[PathArg], workers: int) -> list[list[PathArg]]:
    # Several files per task keep the cost of a task small beside small
    # files; enough tasks per worker keep the last ones from running alone.
    size = max(1, min(32, math.ceil(len(paths) / (4 * workers))))
    return [paths[i : i + size] for i in range(0, len(paths), size)]


def collect(
    paths: Iterable[PathArg],
    kind: Kind = "soc",
    jobs: int | None = None,
    scheduler: str | Client | None = None,
    progress: bool | None = None,
    *,
    which: Which = "first",
    group: Group | None = None,
    partial: bool = False,
) -> Collected:
    """Reads every path (`kind` "soc" or "loewdin") and returns the
    concatenated table with a `file` column, and the status table. One bad
    file never stops the run: it has its status.

    `jobs` worker processes (default: one per core; 1 reads in this process).
    `scheduler`, a Dask distributed scheduler address or Client, runs the same
    work on that cluster instead. `which` and `group` choose the Löwdin
    table(s) and an optional per-orbital summary (see `loewdin_summary`).
    `partial`: keep the rows of a section cut off by the end of the file.
    `progress`: a bar on stderr (files and MB done, rate, time left); by
    default only when stderr is a terminal.
    """
    if kind not in ("soc", "loewdin"):
        raise ValueError(f"kind must be 'soc' or 'loewdin', not {kind!r}")
    todo = list(paths)
    workers = jobs if jobs is not None else (os.cpu_count() or 1)
    if workers < 1:
        raise ValueError(f"jobs must be at least 1, not {jobs}")
    sizes = [_size(p) for p in todo]
    bar = _Progress(len(todo), sum(sizes), sys.stderr.isatty() if progress is None else progress)
    if scheduler is not None:
        chunks = _chunks(todo, _dask_workers(scheduler, workers))
    elif workers == 1 or len(todo) <= 1:
        chunks = [[p] for p in todo]
    else:
        chunks = _chunks(todo, workers)
    rest = iter(sizes)  # chunks are consecutive runs of the paths
    chunk_bytes = [sum(islice(rest, len(chunk))) for chunk in chunks]

    def finished(i: int) -> None:
        bar.advance(len(chunks[i]), chunk_bytes[i])

    try:
        if scheduler is not None:
            done = _on_dask(scheduler, chunks, kind, which, group, partial, finished)
        elif workers == 1 or len(todo) <= 1:
            done = []
            for i, chunk in enumerate(chunks):
                done.append(_work(chunk, kind, which, group, partial))
                finished(i)
        else:
            done = _in_processes(workers, chunks, kind, which, group, partial, finished)
    finally:
        bar.close()
    statuses = [row for rows, _ in done for row in rows]
    tables = [t for _, t in done if t is not None]
    table = concat(tables) if tables else empty_table(kind, which, group)
    return Collected(table, status_table(statuses))


def _size(path: PathArg) -> int:
    try:
        return os.stat(path).st_size
    except (OSError, ValueError):
        return 0


def _in_processes(
    workers: int,
    chunks: list[list[PathArg]],
    kind: Kind,
    which: Which,
    group: Group | None,
    partial: bool,
    finished: Callable[[int], None],
) -> list[tuple[list[StatusRow], pa.Table | None]]:
    with warnings.catch_warnings():
        # The pool forks, as concurrent.futures does by default on Linux: a
        # worker then starts at once with kelvaro and pyarrow loaded, which a
        # batch of small files needs to keep up with plain parse calls. Python
        # warns because pyarrow runs threads; Arrow's pools and its allocator
        # prepare for fork (at-fork handlers), and our workers start no thread.
        warnings.filterwarnings("ignore", "This process .* is multi-threaded", DeprecationWarning)
        done: list[tuple[list[StatusRow], pa.Table | None] | None] = [None] * len(chunks)
        context = multiprocessing.get_context("fork")
        with ProcessPoolExecutor(min(workers, len(chunks)), mp_context=context) as pool:
            pending: dict[Future[Any], int] = {
                pool.submit(_work, chunk, kind, which, group, partial): i for i, chunk in enumerate(chunks)
            }
            while pending:
                ready, _ = wait(pending, return_when=FIRST_COMPLETED)
                for future in ready:
                    i = pending.pop(future)
                    try:
                        done[i] = future.result()
                    except Exception as e:
                        # A worker died (killed, out of memory) or its result did not
                        # come back: its files fail, the rest goes on.
                        done[i] = _chunk_failed(chunks[i], kind, e)
                    finished(i)
        return [d for d in done if d is not None]


def _dask_workers(scheduler: str | Client, fallback: int) -> int:
    try:
        if not isinstance(scheduler, str):
            return max(1, len(scheduler.scheduler_info().get("workers", {})))
    except Exception:
        pass
    return fallback


def _on_dask(
    scheduler: str | Client,
    chunks: list[list[PathArg]],
    kind: Kind,
    which: Which,
    group: Group | None,
    partial: bool,
    finished: Callable[[int], None],
) -> list[tuple[list[StatusRow], pa.Table | None]]:
    from distributed import Client, as_completed

    client = Client(scheduler, timeout="30s") if isinstance(scheduler, str) else scheduler
    try:
        futures = client.map(_work, chunks, kind=kind, which=which, group=group, partial=partial, pure=False)
        index = {f.key: i for i, f in enumerate(futures)}
        done: list[Any] = [None] * len(chunks)
        for future in as_completed(futures):
            i = index[future.key]
            try:
                done[i] = future.result()
            except Exception as e:
                done[i] = _chunk_failed(chunks[i], kind, e)
            finished(i)
        return done
    finally:
        if isinstance(scheduler, str):
            client.close()


class _Progress:
    """Files and bytes done, rate and time left, on stderr; tqdm when it is
    installed, a plain line otherwise."""

    def __init__(self, files: int, total: int, enabled: bool) -> None:
        self.files, self.total, self.enabled = files, total, enabled
        self.done_files = 0
        self.done_bytes = 0
        self.start = time.monotonic()
        self.bar: Any = None
        if not enabled:
            return
        try:
            from tqdm import tqdm
        except ImportError:
            return
        self.bar = tqdm(
            total=total, unit="B", unit_scale=True, file=sys.stderr, desc=self._files(), dynamic_ncols=True
        )

    def _files(self) -> str:
        return f"{self.done_files}/{self.files} files"

    def advance(self, files: int, nbytes: int) -> None:
        self.done_files += files
        self.done_bytes += nbytes
        if not self.enabled:
            return
        if self.bar is not None:
            self.bar.set_description(self._files(), refresh=False)
            self.bar.update(nbytes)
            return
        elapsed = max(time.monotonic() - self.start, 1e-9)
        rate = self.done_bytes / elapsed
        left = (self.total - self.done_bytes) / rate if rate > 0 else 0.0
        sys.stderr.write(
            f"\r{self._files()}, {self.done_bytes / 1e6:.1f}/{self.total / 1e6:.1f} MB, "
            f"{rate / 1e6:.1f} MB/s, {left:.0f} s left "
        )
        sys.stderr.flush()

    def close(self) -> None:
        if self.bar is not None:
            self.bar.close()
        elif self.enabled:
            sys.stderr.write("\n")
