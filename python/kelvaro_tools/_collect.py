"""Many outputs into one table, in worker processes or on a Dask cluster.

Every worker opens and reads its files itself: only paths go out and arrow
tables come back, so no file's bytes pass through this process or a Dask
scheduler. A file that fails becomes a row of the status table; it never
stops the run.
"""

from __future__ import annotations

import collections
import contextlib
import math
import multiprocessing
import os
import queue
import signal
import sys
import threading
import time
import warnings
from collections.abc import Callable, Generator, Iterable, Sequence
from multiprocessing import connection
from multiprocessing.connection import Connection
from typing import TYPE_CHECKING, Any, NamedTuple, Protocol, cast

import pyarrow as pa

from kelvaro_tools.catalog import GRIDS, TABLE_NAMES, TableName, in_catalog
from kelvaro_tools.errors import ABSENT, EMPTY, INCOMPLETE, MALFORMED, OK, shown
from kelvaro_tools.fields import FILE
from kelvaro_tools.output import build, check_which, needs, read
from kelvaro_tools.reading import Kind, PathArg, StatusRow, Which, failure_row
from kelvaro_tools.status import STATUS_SCHEMA, status_table
from kelvaro_tools.tables import (
    Group,
    concat,
    loewdin_summary,
    loewdin_table,
    soc_table,
    with_file,
)

if TYPE_CHECKING:
    from distributed import Client

    from kelvaro_tools.grids import Grid

__all__ = [
    "collect",
    "Collected",
    "STATUS_SCHEMA",
    "status_table",
    "read_table",
    "read_table_of",
    "empty_table",
    "OK",
    "EMPTY",
    "ABSENT",
    "INCOMPLETE",
    "MALFORMED",
    "LostSchedulerError",
]

# What collect reads: the module's two kinds or a table of the catalog.
What = Kind | TableName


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
    path: PathArg, kind: What, which: Which = "first", group: Group | None = None, *, partial: bool = False
) -> pa.Table:
    """The table of one file as `collect` puts it together (without `file`);
    the exceptions and warnings of the readers."""
    name = _catalog_name(kind, group)
    check_which(which)
    return read(path, needs(name)).table(name, which, partial=partial, stacklevel=2)


def _catalog_name(kind: What, group: Group | None) -> str:
    """The table of the catalog that `collect` makes for `kind`: for the
    module's two kinds, their tables (the Löwdin summary by `group`)."""
    if kind == "soc":
        return "soc_table"
    if kind == "loewdin":
        return "loewdin_table" if group is None else f"loewdin_summary:{group}"
    return kind


def read_table_of(kind: What, result: Any, group: Group | None = None) -> pa.Table:
    """The table of one result of `read_soc` / `read_loewdin` as `collect`
    puts it together (without `file`)."""
    if kind == "soc":
        return soc_table(result)
    return loewdin_table(result) if group is None else loewdin_summary(result, group)


def empty_table(kind: What, which: Which, group: Group | None) -> pa.Table:
    """The table of no file at all: no rows, the columns of `collect` (for
    a table of the catalog, only `file`: its columns come from the files)."""
    if in_catalog(kind):
        return pa.table({FILE.name: pa.array([], pa.string())})
    empty: Any = (
        {"soc_matrix": {"eigenvectors": []}}
        if kind == "soc"
        else ([] if which == "all" else {"orbital_contributions": []})
    )
    return with_file(read_table_of(kind, empty, group), "")


# ---------------------------------------------------------------------------
# Reading files. Wherever it happens (here, in a worker process, on a Dask
# worker), the outcome of a file is its status rows and its table; files
# travel back a few at a time, as `Packed`.

# Some files by their position in their task (as a task's reader packs
# them) or by their index in the paths (as a runner hands them on): per
# file, its status rows and its number of rows; then the rows of all of
# them, in that order.
Packed = tuple[list[tuple[int, list[StatusRow], int]], "pa.Table | None"]
Outcome = tuple[list[StatusRow], "pa.Table | None"]


def _read_one(path: PathArg, kind: What, which: Which, group: Group | None, partial: bool) -> Outcome:
    """The status rows of one file and its rows with their `file` column:
    the file read once for every kind its table needs."""
    name = _catalog_name(kind, group)
    try:
        check_which(which)
        readings = read(path, needs(name)).readings(name, which, partial)
    except Exception as e:
        return [failure_row(path, kind, e)], None
    rows = [row for reading in readings for row in reading.status_rows()]
    if any(reading.error is not None for reading in readings):
        return rows, None
    try:
        return rows, with_file(build(name, readings), shown(readings[0].path))
    except Exception as e:
        # Its rows are lost, not the run: the file fails like one that could not be read.
        return [failure_row(path, kind, e, readings[0].file)], None


def _work(
    paths: Sequence[PathArg], kind: What, which: Which, group: Group | None, partial: bool
) -> list[Outcome]:
    """Reads `paths` in this process, one outcome per path."""
    done: list[Outcome] = []
    for path in paths:
        try:
            done.append(_read_one(path, kind, which, group, partial))
        except Exception as e:  # beyond what the file itself can cause: it fails alone all the same
            done.append(([failure_row(path, kind, e)], None))
    return done


def _combined(tables: Sequence[pa.Table]) -> pa.Table:
    # One chunk per column: a table of many small chunks travels back from
    # a worker twenty times slower.
    return concat(tables).combine_chunks()


def _packed(paths: Sequence[PathArg], kind: What, done: Sequence[Outcome]) -> list[Packed]:
    """The outcomes of a task as they travel back: as one table, or, when
    there is not memory enough to copy them into one, file by file, a file
    whose table cannot be copied failing with MemoryError."""
    tables = [t for _, t in done if t is not None]
    entries = [(p, rows, 0 if t is None else t.num_rows) for p, (rows, t) in enumerate(done)]
    try:
        return [(entries, _combined(tables) if tables else None)]
    except MemoryError:
        pass
    packs: list[Packed] = []
    for p, (rows, table) in enumerate(done):
        if table is not None:
            try:
                table = _combined([table])
            except MemoryError as e:
                rows, table = [_failed(paths[p], kind, e, rows)], None
        packs.append(([(p, rows, 0 if table is None else table.num_rows)], table))
    return packs


def _failed(path: PathArg, kind: What, e: BaseException, rows: Sequence[StatusRow] = ()) -> StatusRow:
    """The one status row of a file whose outcome was lost to `e`; what the
    file told of itself (`rows`) stays."""
    row = failure_row(path, kind, e)
    if rows:
        row.update(version=rows[0]["version"], terminated_normally=rows[0]["terminated_normally"])
    return row


def _failures(rows: Sequence[tuple[int, StatusRow]]) -> Packed:
    """Files that failed, by their index in the paths, with their one status row each."""
    return [(i, [row], 0) for i, row in rows], None


class _Gathered:
    """The outcome of every file by its position in the paths, as files come
    back in any order and any grouping."""

    def __init__(self, count: int) -> None:
        self.rows: list[list[StatusRow]] = [[] for _ in range(count)]
        self.parts: list[tuple[pa.Table, int, int] | None] = [None] * count

    def add(self, packed: Packed) -> list[int]:
        """Records `packed`, the outcome of some files by their index in the
        paths (a file that failed has no rows); returns the indices it held."""
        entries, table = packed
        offset = 0
        held = []
        for i, rows, count in entries:
            self.rows[i] = rows
            self.parts[i] = (table, offset, count) if count and table is not None else None
            offset += count
            held.append(i)
        return held

    def status(self) -> list[StatusRow]:
        return [row for rows in self.rows for row in rows]

    def tables(self) -> list[pa.Table]:
        # Neighbours that came back in one table stay one slice of it, so
        # that the table has as few chunks as the tasks.
        runs: list[list[Any]] = []
        for part in self.parts:
            if part is None:
                continue
            table, offset, count = part
            if runs and runs[-1][0] is table and runs[-1][1] + runs[-1][2] == offset:
                runs[-1][2] += count
            else:
                runs.append([table, offset, count])
        return [t if (start, count) == (0, t.num_rows) else t.slice(start, count) for t, start, count in runs]


def _chunks(count: int, workers: int) -> list[list[int]]:
    # Several files per task keep the cost of a task small beside small
    # files; enough tasks per worker keep the last ones from running alone.
    size = max(1, min(32, math.ceil(count / (4 * workers))))
    return [list(range(i, min(i + size, count))) for i in range(0, count, size)]


def collect(
    paths: Iterable[PathArg],
    kind: What = "soc",
    jobs: int | None = None,
    scheduler: str | Client | None = None,
    progress: bool | None = None,
    *,
    which: Which = "first",
    group: Group | None = None,
    partial: bool = False,
    grid: Grid = "all",
) -> Collected:
    """Reads every path (`kind` "soc" or "loewdin", or the name of any
    table function of the package: every name of
    `kelvaro_tools.catalog.TABLE_NAMES`, such as "absorption_spectra",
    "casscf_states" or "qdpt_states") and returns the concatenated table
    with a `file` column, and the status table. One bad file never stops
    the run: it has its status.

    `jobs` worker processes (default: one per core; 1 reads in this process).
    A worker that dies costs only the file it was reading: the files it had
    not sent back are read again by a new one, the one it was reading alone,
    and that one fails with the status "crashed: SIGKILL" (the signal or exit
    status that ended its worker) when it ends its worker again. Ctrl-C
    (KeyboardInterrupt) ends the workers at once and is raised here; no
    worker outlives this process.

    `scheduler`, a Dask distributed scheduler address or Client, runs the same
    work on that cluster instead; the files of a task that fails there are
    read again one per task, and when the scheduler is lost, the files read
    until then are kept and the others have the status `LostSchedulerError`.
    `which` and `group` choose the Löwdin table(s) and an optional
    per-orbital summary (see `loewdin_summary`). `partial`: keep the rows of
    a section cut off by the end of the file. `grid`: for "loewdin_grids",
    the one kind of grid to read ("compositions", "active" or "scf"), as in
    `loewdin_grids`. `progress`: a bar on stderr
    (files and MB done, rate, time left); by default only when stderr is a
    terminal.
    """
    if kind not in ("soc", "loewdin", *TABLE_NAMES):
        raise ValueError(f"kind must be 'soc', 'loewdin' or one of {', '.join(TABLE_NAMES)}, not {kind!r}")
    if grid != "all":
        if kind != "loewdin_grids" or grid not in GRIDS:
            raise ValueError(
                f"grid must be one of {', '.join(GRIDS)} with kind 'loewdin_grids', not {grid!r}"
            )
        # The grid travels to the workers in the name of the table.
        kind = cast("What", f"{kind}:{grid}")
    todo = list(paths)
    workers = jobs if jobs is not None else (os.cpu_count() or 1)
    if workers < 1:
        raise ValueError(f"jobs must be at least 1, not {jobs}")
    sizes = [_size(p) for p in todo]
    bar = _Progress(len(todo), sum(sizes), sys.stderr.isatty() if progress is None else progress)
    gathered = _Gathered(len(todo))
    job = Job(kind, which, group, partial)
    try:
        runner: Runner
        if scheduler is not None:
            tasks = _chunks(len(todo), _dask_workers(scheduler, workers))
            runner = DaskRunner(scheduler, todo, job)
        elif workers == 1 or len(todo) <= 1:
            tasks = [[i] for i in range(len(todo))]
            runner = InlineRunner(todo, job)
        else:
            tasks = _chunks(len(todo), workers)
            runner = ProcessRunner(min(workers, len(tasks)), todo, job)
        # Closed on the way out, whatever ends the loop (Ctrl-C in the
        # middle of a file's bookkeeping too): no worker outlives it.
        with contextlib.closing(runner.run(tasks)) as outcomes:
            for packed in outcomes:
                done = gathered.add(packed)
                bar.advance(len(done), sum(sizes[i] for i in done))
    finally:
        bar.close()
    tables = gathered.tables()
    table = concat(tables) if tables else empty_table(kind, which, group)
    return Collected(table, status_table(gathered.status()))


def _size(path: PathArg) -> int:
    try:
        return os.stat(path).st_size
    except (OSError, ValueError):
        return 0


# ---------------------------------------------------------------------------
# Where the files are read: in this process, in worker processes, or on a
# Dask cluster. collect gathers what every runner hands back, keeps the
# progress and builds the tables; a runner only gets each file read once
# (or gives it its failure row) and says so as soon as it knows.


class Job(NamedTuple):
    """What each file of a run is read for."""

    kind: What
    which: Which
    group: Group | None
    partial: bool


class Runner(Protocol):
    def run(self, tasks: list[list[int]]) -> Generator[Packed, None, None]:
        """Reads the files of `tasks` (each a few indices in the paths) and
        yields their outcomes by index, as they come back, in any order and
        grouping, until every file has one. Closing it before the end stops
        whatever still reads."""
        ...


class InlineRunner:
    """Every file read here, one after the other."""

    def __init__(self, paths: list[PathArg], job: Job) -> None:
        self.paths, self.job = paths, job

    def run(self, tasks: list[list[int]]) -> Generator[Packed, None, None]:
        for task in tasks:
            for i in task:
                rows, table = _work([self.paths[i]], *self.job)[0]
                yield [(i, rows, 0 if table is None else table.num_rows)], table


# ---------------------------------------------------------------------------
# Worker processes.

_NOTHING = -1  # what a worker reads while it reads no file
PR_SET_PDEATHSIG = 1


def _death_signal() -> Callable[[], None] | None:
    """A call that has the kernel kill this process when the thread that
    forked it ends (Linux), or None where there is no such thing."""
    if not sys.platform.startswith("linux"):
        return None
    import ctypes

    try:
        prctl = ctypes.CDLL(None, use_errno=True).prctl
    except (OSError, AttributeError):
        return None
    args = [ctypes.c_ulong(v) for v in (PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)]
    return lambda: prctl(*args)


class _Worker(NamedTuple):
    process: Any  # multiprocessing's Process of the fork context
    conn: Connection  # this end of its pipe
    tasks: collections.deque[list[int]]  # the tasks it holds, files by index in the paths
    pending: set[int]  # the files of those it has not sent back


# Tasks a worker holds: the next is there as soon as one is read, while the
# worker sends that one back.
_HELD = 2


class ProcessRunner:
    """Worker processes forked from this one, each given a task of a few
    files at a time. Each worker writes the index of the file it is reading
    into shared memory, so that when one dies the file to blame is known:
    the others it held are read again, that one alone once more, and it
    fails only if it ends its worker again. A dead worker is replaced; the
    others go on undisturbed."""

    def __init__(self, size: int, paths: list[PathArg], job: Job) -> None:
        self.context = multiprocessing.get_context("fork")
        self.paths, self.job = paths, job
        self.back: collections.deque[Packed] = collections.deque()  # outcomes not yet handed on
        self.workers: list[_Worker | None] = [None] * size
        self.reading = self.context.RawArray("q", size)  # per slot: the file its worker is reading
        self.todo: collections.deque[list[int]] = collections.deque()
        self.retried: set[int] = set()
        self.left = 0
        self.death_signal = _death_signal()

    def run(self, tasks: list[list[int]]) -> Generator[Packed, None, None]:
        self.todo.extend(tasks)
        self.left = sum(map(len, tasks))
        complete = False
        try:
            while self.left:
                with warnings.catch_warnings():
                    # A worker is forked: it starts at once with kelvaro and
                    # pyarrow loaded, which a batch of small files needs to keep
                    # up with plain parse calls. Python warns because pyarrow runs
                    # threads here; Arrow's pools and its allocator prepare for
                    # fork (at-fork handlers), and a worker uses nothing else that
                    # those threads could hold locked.
                    warnings.filterwarnings("ignore", "This process .* is multi-threaded", DeprecationWarning)
                    self._dispatch()
                self._wait()
                while self.back:
                    yield self.back.popleft()
            complete = True
        finally:
            self._end(complete)

    def _dispatch(self) -> None:
        for slot, worker in enumerate(self.workers):
            if not self.todo:
                return
            if worker is None:
                worker = self._start(slot)
            # A file read again because its worker died is read by a worker
            # that holds nothing else: if it dies again, it costs no other file.
            while self.todo and len(worker.tasks) < _HELD and not any(map(self._retry, worker.tasks)):
                if worker.tasks and self._retry(self.todo[0]):
                    break
                task = self.todo.popleft()
                worker.tasks.append(task)
                worker.pending.update(task)
                try:
                    worker.conn.send((task, [self.paths[i] for i in task]))
                except OSError:
                    break  # it died: its end is seen by _wait

    def _retry(self, task: list[int]) -> bool:
        return len(task) == 1 and task[0] in self.retried

    def _start(self, slot: int) -> _Worker:
        here, there = self.context.Pipe()
        others = [w.conn for w in self.workers if w is not None]
        process = self.context.Process(
            target=_serve,
            args=(there, [here, *others], self.reading, slot, os.getpid(), self.death_signal, *self.job),
            name=f"kelvaro-worker-{slot}",
            daemon=True,
        )
        self.reading[slot] = _NOTHING
        # Ctrl-C waits until the worker is known here, so that it is ended
        # with the rest; the worker starts with SIGINT blocked, as its parent.
        old = signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGINT])
        try:
            process.start()
            worker = self.workers[slot] = _Worker(process, here, collections.deque(), set())
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, old)
            there.close()
        return worker

    def _wait(self) -> None:
        live = {slot: w for slot, w in enumerate(self.workers) if w is not None}
        if not live:
            return
        ends: dict[Any, int] = {w.conn: slot for slot, w in live.items()}
        ends.update({w.process.sentinel: slot for slot, w in live.items()})
        for ready in connection.wait(list(ends)):
            slot = ends[ready]
            worker = self.workers[slot]
            if worker is None:
                continue  # ended by the other of its two ends
            if ready is worker.conn:
                if not self._receive(slot, worker):
                    self._lost(slot, worker)
            else:
                while worker.conn.poll() and self._receive(slot, worker):
                    pass  # what it sent before it ended counts
                self._lost(slot, worker)

    def _receive(self, slot: int, worker: _Worker) -> bool:
        """Takes one message of a worker; False when its pipe has ended."""
        try:
            packed = worker.conn.recv()
        except (EOFError, OSError):
            return False
        except MemoryError as e:
            # What it sent is lost, and its pipe out of step: its files fail, and it goes.
            kind = self.job.kind
            for i in list(worker.pending):
                self._fail(worker, i, _failed(self.paths[i], kind, e))
            worker.process.kill()
            return False
        self._done(worker, [i for i, _, _ in packed[0]])
        self.back.append(packed)
        return True

    def _done(self, worker: _Worker, files: Sequence[int]) -> None:
        worker.pending.difference_update(files)
        self.left -= len(files)
        while worker.tasks and not worker.pending.intersection(worker.tasks[0]):
            worker.tasks.popleft()

    def _fail(self, worker: _Worker, i: int, row: StatusRow) -> None:
        self._done(worker, [i])
        self.back.append(_failures([(i, row)]))

    def _lost(self, slot: int, worker: _Worker) -> None:
        """A worker has ended: its files go back, but the one it was reading."""
        self.workers[slot] = None
        worker.conn.close()
        worker.process.join(1.0)
        if worker.process.exitcode is None:  # its pipe ended first
            worker.process.kill()
            worker.process.join()
        code = worker.process.exitcode
        worker.process.close()
        pending = [i for task in worker.tasks for i in task if i in worker.pending]
        if not pending:
            return
        culprit: int | None = self.reading[slot]
        if culprit not in pending:
            # It ended between files (sending them back, say): one alone is
            # to blame, several are read again one per task to find out.
            culprit = pending[0] if len(pending) == 1 else None
        if culprit is None:
            self.todo.extendleft([i] for i in reversed(pending))
            return
        if culprit in self.retried:
            self._fail(worker, culprit, _crashed(self.paths[culprit], self.job.kind, code))
        else:
            self.retried.add(culprit)
            self.todo.appendleft([culprit])
        rest = [i for i in pending if i != culprit]
        if rest:
            self.todo.appendleft(rest)

    def _end(self, complete: bool) -> None:
        """Ends every worker, however often Ctrl-C is pressed meanwhile: it
        is raised once they are gone."""
        interrupted = False
        while True:
            old = signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGINT])
            try:
                self._stop(complete)
                break
            except KeyboardInterrupt:
                interrupted = complete = True
            finally:
                signal.pthread_sigmask(signal.SIG_SETMASK, old)
        if interrupted:
            raise KeyboardInterrupt

    def _stop(self, complete: bool) -> None:
        live = [w for w in self.workers if w is not None]
        if complete:
            # Idle workers end when their pipe does.
            for w in live:
                w.conn.close()
            connection.wait([w.process.sentinel for w in live], timeout=1.0)
        for w in live:
            if w.process.exitcode is None:
                w.process.terminate()  # SIGTERM's default action: even a write blocked on a full pipe ends
        deadline = time.monotonic() + 0.5
        while any(w.process.exitcode is None for w in live) and time.monotonic() < deadline:
            connection.wait([w.process.sentinel for w in live if w.process.exitcode is None], timeout=0.05)
        for w in live:
            if w.process.exitcode is None:
                w.process.kill()
            w.process.join()
            w.conn.close()
        for slot, ended in enumerate(self.workers):
            if ended is not None:
                ended.process.close()
                self.workers[slot] = None


def _crashed(path: PathArg, kind: What, code: int | None) -> StatusRow:
    """The status of a file whose worker ended while reading it, twice."""
    if code is not None and code < 0:
        try:
            how = signal.Signals(-code).name
        except ValueError:
            how = f"signal {-code}"
    else:
        how = f"exit status {code}"
    row = failure_row(path, kind, ChildProcessError())
    row.update(
        status=f"crashed: {how}",
        reason=f"the worker process reading the file ended ({how}), and again when it read the file alone",
    )
    return row


def _serve(
    conn: Connection,
    inherited: list[Connection],
    reading: Any,
    slot: int,
    parent: int,
    death_signal: Callable[[], None] | None,
    kind: What,
    which: Which,
    group: Group | None,
    partial: bool,
) -> None:
    """A worker: reads the tasks its parent sends until its pipe ends, each
    file's index in `reading[slot]` while it reads the file."""
    # Ctrl-C at a terminal reaches the whole process group: the parent
    # alone decides, and ends its workers (SIGTERM, then SIGKILL). The kernel
    # ends a worker whose parent died, however it died.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, [signal.SIGINT])
    if death_signal is not None:
        death_signal()
    if os.getppid() != parent:  # the parent died before that
        os._exit(1)
    for other in inherited:  # pipes of the parent and of other workers: their ends must be theirs alone
        other.close()
    # Tasks read go back from a thread of their own, while the next is read.
    outbox: queue.Queue[tuple[list[int], list[PathArg], list[Outcome]] | None] = queue.Queue(maxsize=1)
    sender = threading.Thread(target=_send_back, args=(conn, outbox, kind), daemon=True)
    sender.start()
    while True:
        try:
            indices, paths = conn.recv()
        except (EOFError, OSError):
            break
        done = []
        for i, path in zip(indices, paths):
            reading[slot] = i
            try:
                done.append(_work([path], kind, which, group, partial)[0])
            except Exception as e:
                done.append(([failure_row(path, kind, e)], None))
        reading[slot] = _NOTHING
        outbox.put((indices, paths, done))
    outbox.put(None)
    sender.join()


def _send_back(
    conn: Connection, outbox: queue.Queue[tuple[list[int], list[PathArg], list[Outcome]] | None], kind: What
) -> None:
    try:
        while (item := outbox.get()) is not None:
            indices, paths, done = item
            for entries, table in _packed(paths, kind, done):
                found = [(indices[p], rows, count) for p, rows, count in entries]
                try:
                    conn.send((found, table))
                except MemoryError as e:  # too little to send them: they fail, each alone
                    conn.send(
                        (
                            [(indices[p], [_failed(paths[p], kind, e, rows)], 0) for p, rows, _ in entries],
                            None,
                        )
                    )
    except (BrokenPipeError, ConnectionResetError):
        os._exit(0)  # the parent is gone or ending this worker
    except BaseException:
        os._exit(70)  # what this worker was given goes to another


# ---------------------------------------------------------------------------
# Dask.


class LostSchedulerError(ConnectionError):
    """The Dask scheduler went away before the file was read."""


def _dask_workers(scheduler: str | Client, fallback: int) -> int:
    try:
        if not isinstance(scheduler, str):
            return max(1, len(scheduler.scheduler_info().get("workers", {})))
    except Exception:
        pass
    return fallback


def _on_dask_task(
    paths: Sequence[PathArg], kind: What, which: Which, group: Group | None, partial: bool
) -> list[Packed]:
    return _packed(paths, kind, _work(paths, kind, which, group, partial))


class DaskRunner:
    """Tasks on a Dask cluster: its workers read the files. The files of a
    task that failed as a whole are read again one at a time, each in a
    task of its own. A worker that dies fails every task it holds, so one
    that was merely beside the culprit is read again; a file fails only
    when its task fails while it is read alone, twice. When the scheduler
    is lost, what has come back stays, and the rest fails with
    LostSchedulerError."""

    def __init__(self, scheduler: str | Client, paths: list[PathArg], job: Job) -> None:
        self.scheduler, self.paths, self.job = scheduler, paths, job

    def run(self, tasks: list[list[int]]) -> Generator[Packed, None, None]:
        from distributed import Client, as_completed

        scheduler, paths, kind = self.scheduler, self.paths, self.job.kind
        client = Client(scheduler, timeout="30s") if isinstance(scheduler, str) else scheduler
        running: dict[Any, list[int]] = {}
        suspects: collections.deque[int] = collections.deque()
        alone: collections.Counter[int] = collections.Counter()
        try:

            def submit(task: list[int]) -> Any:
                future = client.submit(_on_dask_task, [paths[i] for i in task], *self.job, pure=False)
                running[future] = task
                return future

            def next_suspect() -> None:
                if suspects and not any(len(t) == 1 and alone[t[0]] for t in running.values()):
                    i = suspects.popleft()
                    alone[i] += 1
                    arriving.add(submit([i]))

            # Handed on as they finish: what has come back stays whatever happens to the rest.
            arriving = as_completed([submit(task) for task in tasks])
            try:
                for future in arriving:
                    task = running.pop(future)
                    try:
                        packs = future.result()
                    except Exception as e:
                        if _scheduler_lost(client):
                            running[future] = task
                            raise
                        if len(task) == 1 and alone[task[0]] >= 2:
                            yield _failures([(task[0], _failed(paths[task[0]], kind, e))])
                        else:
                            suspects.extend(task)
                    else:
                        for entries, table in packs:
                            yield [(task[p], rows, count) for p, rows, count in entries], table
                    next_suspect()
            except Exception as e:
                if not _scheduler_lost(client):
                    raise
                # What has come back stays; the rest tells why it is missing.
                why = _one_line(e)
                lost = LostSchedulerError(f"lost the Dask scheduler before the file was read ({why})")
                unread = [i for task in running.values() for i in task] + list(suspects)
                yield _failures([(i, _failed(paths[i], kind, lost)) for i in unread])
        finally:
            if isinstance(scheduler, str):
                # Closing a client that lost its scheduler logs the failed
                # reconnection (a page of tracebacks): what matters is told above.
                import logging

                logs = [logging.getLogger(name) for name in ("distributed", "distributed.client")]
                levels = [log.level for log in logs]
                for log in logs:
                    log.setLevel(logging.CRITICAL + 1)
                try:
                    with contextlib.suppress(Exception):
                        client.close(timeout=2)
                finally:
                    for log, level in zip(logs, levels):
                        log.setLevel(level)


def _scheduler_lost(client: Any) -> bool:
    return client.status not in ("running", "newly-created")


def _one_line(e: BaseException) -> str:
    text = str(e) or type(e).__name__
    return "; ".join(part.strip() for part in text.splitlines() if part.strip())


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
