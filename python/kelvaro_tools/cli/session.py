"""One run of a command: where its output goes, the status of every file
and section, what the user is told on stderr, and the one-line summary."""

from __future__ import annotations

import argparse
import glob
import os
import sys
from collections.abc import Callable, Sequence
from typing import IO, TYPE_CHECKING, Any

from kelvaro_tools.catalog import GRIDS
from kelvaro_tools.errors import ABSENT, EMPTY, INCOMPLETE, MALFORMED, OK
from kelvaro_tools.reading import UNFINISHED, Reading, StatusRow, Which, empty_and_unfinished, failure_row

if TYPE_CHECKING:
    from .commands import Command

PROG = "kelvaro"
EXIT_OK, EXIT_FAILED, EXIT_USAGE = 0, 1, 2

# In the console script, the last reading stays here until the process
# ends, so that script() exits without freeing its records.
kept: list[Any] | None = None


class CommandError(Exception):
    """Ends the command with one line on stderr."""

    def __init__(self, where: str, message: str) -> None:
        super().__init__(message)
        self.where = where
        self.message = message


def expand(patterns: Sequence[str]) -> tuple[list[str], list[str]]:
    """Files named or matched; patterns that match nothing."""
    files: list[str] = []
    unmatched: list[str] = []
    for pattern in patterns:
        if glob.has_magic(pattern) and not os.path.lexists(pattern):
            matched = sorted(glob.glob(pattern, recursive=True))
            files += matched
            if not matched:
                unmatched.append(pattern)
        else:
            files.append(pattern)
    return files, unmatched


class UsageError(CommandError):
    """Options that cannot go together once the files are known: exit status 2."""


class Run:
    """One command: its arguments, where its output goes, and the status of
    every file and section (and of every pattern that matched none), in order."""

    def __init__(self, args: argparse.Namespace, out: IO[str], command: Command) -> None:
        self.args = args
        self.out = out
        self.command = command
        self.failed = False
        self.statuses: list[StatusRow] = []
        self.unmatched = 0

    def fail(self, where: str, message: str) -> None:
        self.failed = True
        print(f"{PROG}: {where}: {message}", file=sys.stderr)

    def note(self, where: str, message: str) -> None:
        if not self.args.quiet:
            print(f"{PROG}: {where}: warning: {message}", file=sys.stderr)

    def no_match(self, pattern: str) -> None:
        self.unmatched += 1
        row = failure_row(pattern, self.args.command, LookupError("no file matches"))
        self.statuses.append({**row, "status": NO_MATCH})
        self.fail(pattern, "no file matches")

    def report(self, rows: list[StatusRow]) -> None:
        """Records the status rows of one file and tells what the user needs
        to know: failures always, the rest as warnings; one line per section
        that is not simply read, or one for an unfinished output."""
        self.statuses += rows
        args = self.args
        for row in rows:
            status, name, reason = row["status"], row["file"], row["reason"] or row["status"]
            where = name if row["line"] is None else f"{name}:{row['line']}"
            if status == OK:
                continue
            if status == EMPTY:
                self.note(
                    name, empty_and_unfinished(reason) if row["terminated_normally"] is False else reason
                )
            elif status == ABSENT and not args.strict:
                self.note(name, reason + self._grid_hint(row))
            elif status == INCOMPLETE and args.partial:
                self.note(where, f"{reason}; its rows up to there are kept")
            else:
                self.fail(where, reason)
        if rows and all(r["status"] == OK for r in rows) and rows[0]["terminated_normally"] is False:
            self.note(rows[0]["file"], UNFINISHED)

    def _grid_hint(self, row: StatusRow) -> str:
        """For a file without the Löwdin orbital-composition table (or the
        grid asked for), which of its per-MO grids it has (an SCF run prints
        its reduced orbital populations per MO): read again for them, as
        absence is the rare case."""
        args = self.args
        if row["kind"] not in ("loewdin", "loewdin_grids"):
            return ""
        from kelvaro_tools.reading import read_file

        try:
            file = read_file(row["file"], loewdin_grids=True)
        except (OSError, ValueError, MemoryError):
            return ""  # told of already, or no matter: this is a hint
        grids = [g for g in GRIDS if g != args.grid and any(s.variant == g for s in file.sections)]
        if not grids:
            return ""
        options = " or ".join(f"--grid {g}" for g in grids)
        other = " of another kind" if args.grid is not None else ""
        return f"; the file has per-MO Löwdin grids{other}: {options} gives them"

    def refuse(self, name: str, e: BaseException) -> None:
        """The file was read, but what the command makes of it failed: the
        file counts as failed, with one row."""
        mine = [r for r in self.statuses if r["file"] == name]
        row = failure_row(name, self.args.command, e)
        if mine:  # what the file told of itself stays
            row.update(version=mine[0]["version"], terminated_normally=mine[0]["terminated_normally"])
        self.statuses = [r for r in self.statuses if r["file"] != name] + [row]
        self.fail(name, one_line(e))

    def read(self, path: str) -> Reading | None:
        """The reading of one file, or None after reporting why there is
        nothing to make of it."""
        if kept is not None:
            kept.clear()  # the previous result goes before the next is read
        args = self.args
        try:
            reading = self.command.read(path, args)
        except (OSError, ValueError, MemoryError) as e:
            self.report([failure_row(path, args.command, e)])
            return None
        self.report(reading.status_rows())
        if reading.error is not None:
            return None
        if kept is not None:
            kept.append(reading)
        return reading

    def summary(self) -> None:
        """One line: how many files ended how."""
        if self.args.quiet:
            return
        worst: dict[str, str] = {}
        unfinished: set[str] = set()
        for row in self.statuses:
            if row["status"] == NO_MATCH:
                continue
            name, status = row["file"], row["status"]
            kind = status if status in _RANK else FAILED
            if name not in worst or _RANK[kind] > _RANK[worst[name]]:
                worst[name] = kind
            if row["terminated_normally"] is False:
                unfinished.add(name)
        counts = dict.fromkeys(_SUMMARY, 0)
        for kind in worst.values():
            counts[kind] += 1
        files = len(worst)
        parts = [f"{counts[kind]} {label}" for kind, label in _SUMMARY.items() if counts[kind]]
        if self.unmatched:
            parts.append(f"{self.unmatched} pattern{'s' * (self.unmatched > 1)} matched nothing")
        line = f"{PROG}: {files} file{'s' * (files != 1)}: {', '.join(parts)}"
        late = sum(1 for name in unfinished if worst[name] in (OK, EMPTY))
        if late:
            line += f"; {late} unfinished"
        print(line, file=sys.stderr)

    def status_table(self) -> Any:
        from kelvaro_tools._collect import status_table

        return status_table(self.statuses)


NO_MATCH = "no-match"  # a pattern that matched no file, in the status table
FAILED = "failed"
# How the summary line names each status, in order; any other status (an
# error class) counts as failed.
_SUMMARY = {
    OK: "read",
    EMPTY: "empty",
    ABSENT: "absent",
    INCOMPLETE: "incomplete",
    MALFORMED: "malformed",
    FAILED: "failed",
}
# A file of several sections counts by the worst.
_RANK = {kind: rank for rank, kind in enumerate(_SUMMARY)}


def one_line(e: BaseException) -> str:
    if isinstance(e, OSError) and e.strerror:
        return e.strerror
    text = getattr(e, "reason", None) or str(e) or type(e).__name__
    return "; ".join(part.strip() for part in str(text).splitlines() if part.strip())


def needs(module: str, extra: str) -> None:
    try:
        __import__(module)
    except ImportError:
        raise CommandError(
            f"--{extra}" if extra != "tables" else module, f"needs {module}: pip install 'kelvaro[{extra}]'"
        ) from None


def has(module: str) -> bool:
    # Without importing it: the import may be better spent beside a read.
    if module in sys.modules:
        return sys.modules[module] is not None
    from importlib.util import find_spec

    return find_spec(module) is not None


class Beside:
    """Runs `work` in a thread; `result()` waits for it and gives what it
    returned or raises what it raised."""

    def __init__(self, work: Callable[[], Any]) -> None:
        import threading

        self.outcome: tuple[bool, Any] = (False, None)

        def run() -> None:
            try:
                self.outcome = (True, work())
            except BaseException as e:  # raised again in the caller's thread
                self.outcome = (False, e)

        self.thread = threading.Thread(target=run, name="kelvaro-read", daemon=True)
        self.thread.start()

    def result(self) -> Any:
        self.thread.join()
        done, value = self.outcome
        if not done:
            raise value
        return value


def status_path(out: str) -> str:
    """Where --parquet OUT puts the status table: OUT with ".status" before
    its suffix (soc.parquet: soc.status.parquet; soc: soc.status.parquet)."""
    root, suffix = os.path.splitext(out)
    return f"{root}.status{suffix or '.parquet'}"


def by_file(table: Any) -> dict[str, Any]:
    """The rows of each file of a table of several, in their order: a
    file's rows are consecutive, so its slices are found from where the
    dictionary index of the file column changes, in one pass."""
    from itertools import pairwise

    import numpy as np
    import pyarrow as pa

    pieces: dict[str, list[Any]] = {}
    start = 0
    for chunk in table.column("file").chunks:
        if not pa.types.is_dictionary(chunk.type):
            chunk = chunk.dictionary_encode()
        indices = np.asarray(chunk.indices.fill_null(0))
        names = chunk.dictionary.to_pylist()
        bounds = [0, *(np.flatnonzero(np.diff(indices)) + 1).tolist(), len(indices)]
        for first, end in pairwise(bounds):
            if end > first:
                pieces.setdefault(names[indices[first]], []).append(table.slice(start + first, end - first))
        start += len(chunk)
    return {name: pa.concat_tables(parts) for name, parts in pieces.items()}


def binary(out: IO[str]) -> Any:
    # Arrow writes bytes: straight into stdout's buffer, or through a text stream.
    buffer = getattr(out, "buffer", None)
    return buffer if buffer is not None else _Bytes(out)


class _Bytes:
    """Bytes written to a text stream (when main() writes elsewhere than stdout)."""

    def __init__(self, out: IO[str]) -> None:
        self.out = out

    def write(self, data: bytes) -> int:
        self.out.write(bytes(data).decode("utf-8"))
        return len(data)


def write_parquet(table: Any, target: str) -> None:
    """A Parquet file of the command; a fault writing it ends the command."""
    from kelvaro_tools import formats

    try:
        formats.write_parquet(table, target)
    except OSError as e:
        raise CommandError(target, one_line(e)) from None


def write_csv(state: Run, table: Any) -> None:
    """The command's CSV on its output, after what was written there."""
    from kelvaro_tools import formats

    state.out.flush()
    formats.write_arrow_csv(table, binary(state.out))


def write_status(state: Run) -> None:
    """The status table beside --parquet OUT."""
    write_parquet(state.status_table(), status_path(state.args.parquet))


def collected(state: Run, files: list[str], kind: str, which: Which, **options: Any) -> Any:
    """`collect` of the files for the command, nothing reported yet; a
    scheduler that cannot be reached ends the command."""
    from kelvaro_tools._collect import collect

    args = state.args
    try:
        return collect(
            files,
            kind,  # type: ignore[arg-type]
            jobs=args.jobs,
            scheduler=args.scheduler,
            progress=None if not args.quiet else False,
            which=which,
            partial=args.partial,
            **options,
        )
    except OSError as e:
        if not args.scheduler:
            raise
        raise CommandError(args.scheduler, one_line(e)) from None  # no scheduler there


def report_collected(state: Run, status: list[StatusRow]) -> None:
    """Tells of every file `collect` read, in order; the files a lost
    scheduler did not read are told of once for all."""
    from itertools import groupby

    from kelvaro_tools._collect import LostSchedulerError

    unread = 0
    for _, rows in groupby(status, key=lambda r: r["file"]):
        mine = list(rows)
        if mine[0]["status"] == LostSchedulerError.__name__:
            state.statuses += mine  # told once for all, below
            unread += 1
        else:
            state.report(mine)
    if unread:
        state.fail(
            state.args.scheduler, f"lost the Dask scheduler; {unread} file{'s' * (unread > 1)} not read"
        )
