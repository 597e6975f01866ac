"""The `kelvaro` command: a thin front of kelvaro_tools (argument handling
only; reading, tables, batches and plots live in their own modules)."""

from __future__ import annotations

import argparse
import gc
import glob
import os
import sys
import warnings
from collections.abc import Sequence
from typing import IO, Any

from kelvaro_tools.errors import IncompleteOutputWarning, NoSectionError, shown
from kelvaro_tools.fields import GROUPS, flat_columns
from kelvaro_tools.reading import Which

__all__ = ["main", "script", "build_parser"]

PROG = "kelvaro"
DEFAULT_TOP = 3
EXIT_OK, EXIT_FAILED, EXIT_USAGE = 0, 1, 2

EPILOG = """\
examples:
  kelvaro soc run.out                       SOC states, components by weight
  kelvaro soc runs/*.out --csv > soc.csv    one row per component, a file column
  kelvaro soc 'runs/**/*.out.gz' --parquet soc.parquet --jobs 4
  kelvaro soc run.out --plot levels.png     level diagram, dominant state of each level
  kelvaro loewdin casscf.out --top 5        five largest contributions per orbital
  kelvaro loewdin opt.out --which last --group atom
  kelvaro loewdin casscf.out --plot map.png --orbitals 40:60

FILE may be a glob (quote it to let kelvaro expand it) and may be compressed
(.gz, .bz2, .xz; .zst with the zstandard package).

All reals are binary32 (single-precision) values as read from the file;
--json, --csv and the tables print each one as the shortest decimal that
reads back to the same binary32 value (0.1, not 0.10000000149011612).
Units are those of the file: cm-1 for SOC energies, Eh for orbital energies,
percent for contributions.

exit status:
  0  every file was read
  1  some file could not be read, is malformed or lacks the section (one line
     on standard error each); or the output could not be written
  2  usage error
"""


class CommandError(Exception):
    """Ends the command with one line on stderr."""

    def __init__(self, where: str, message: str) -> None:
        super().__init__(message)
        self.where = where
        self.message = message


def _positive(text: str) -> int:
    try:
        n = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
    if n < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1: {n}")
    return n


def _window(text: str) -> tuple[int, int]:
    first, colon, last = text.partition(":")
    try:
        if colon and first.strip().isdigit() and last.strip().isdigit() and int(first) <= int(last):
            return int(first), int(last)
    except ValueError:
        pass
    raise argparse.ArgumentTypeError(f"expected FIRST:LAST orbital numbers, FIRST <= LAST: {text!r}")


def _version() -> str:
    from importlib import metadata

    try:
        return metadata.version("kelvaro")
    except metadata.PackageNotFoundError:
        return "unknown"


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="Read ORCA output files: the eigenvectors of the spin-orbit-coupling "
        "matrix (soc) and the CASSCF Löwdin orbital-composition table (loewdin).",
        epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("--version", action="version", version=f"%(prog)s {_version()}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    def add(name: str, help_text: str, row: str) -> argparse.ArgumentParser:
        sub = commands.add_parser(
            name,
            help=help_text,
            description=help_text,
            epilog=EPILOG,
            formatter_class=argparse.RawDescriptionHelpFormatter,
        )
        sub.add_argument("files", nargs="+", metavar="FILE", help="ORCA output files or globs")
        output = sub.add_mutually_exclusive_group()
        output.add_argument("--json", action="store_true", help="print the whole result(s) as JSON")
        output.add_argument(
            "--csv",
            action="store_true",
            help=f"print CSV, one row per {row}, a file column when several files",
        )
        output.add_argument(
            "--parquet",
            metavar="OUT",
            help=f"write a Parquet file, one row per {row} (needs kelvaro[tables])",
        )
        output.add_argument(
            "--plot", metavar="OUT.png", help="draw a picture of one file into OUT.png (needs kelvaro[plot])"
        )
        sub.add_argument(
            "--jobs",
            type=_positive,
            metavar="N",
            help="worker processes for several files (default: one per core)",
        )
        sub.add_argument(
            "--scheduler",
            metavar="ADDRESS",
            help="read on this Dask distributed scheduler (needs kelvaro[dask])",
        )
        sub.add_argument(
            "--quiet",
            action="store_true",
            help="no progress bar and no warnings; failures are still reported",
        )
        sub.add_argument(
            "--show-report",
            action="store_true",
            help="let the module's own report of a refused file reach stderr",
        )
        return sub

    add("soc", "SOC states: number, energy (cm-1) and components sorted by weight", "component")
    loewdin = add(
        "loewdin",
        "Löwdin orbital compositions: number, energy, occupation and the "
        "largest contributions (atom, element, orbital type, percent) of each orbital",
        "contribution",
    )
    loewdin.add_argument(
        "--which",
        choices=["first", "last", "all"],
        default="first",
        help="which table of a file with several (geometry optimisation): default first",
    )
    loewdin.add_argument(
        "--group", choices=GROUPS, help="sum the contributions of each orbital by atom, element or shell"
    )
    loewdin.add_argument(
        "--top",
        type=_positive,
        metavar="N",
        help=f"contributions per orbital in the table and the plot (default {DEFAULT_TOP})",
    )
    loewdin.add_argument(
        "--orbitals",
        type=_window,
        metavar="FIRST:LAST",
        help="orbital numbers shown by --plot (default: the fractionally occupied "
        "ones and a few around them)",
    )
    return parser


# ---------------------------------------------------------------------------


def _expand(patterns: Sequence[str]) -> tuple[list[str], list[str]]:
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


class _Run:
    def __init__(self, args: argparse.Namespace, out: IO[str]) -> None:
        self.args = args
        self.out = out
        self.failed = False

    def fail(self, where: str, message: str) -> None:
        self.failed = True
        print(f"{PROG}: {where}: {message}", file=sys.stderr)

    def note(self, where: str, message: str) -> None:
        if not self.args.quiet:
            print(f"{PROG}: {where}: warning: {message}", file=sys.stderr)

    def read(self, path: str) -> Any:
        """The result of one file, or None after reporting its failure."""
        from kelvaro_tools.reading import read_loewdin, read_soc

        if _kept is not None:
            _kept.clear()  # the previous result goes before the next is read
        args = self.args
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", IncompleteOutputWarning)
            try:
                if args.command == "soc":
                    result: Any = read_soc(path, show_report=args.show_report)
                else:
                    result = read_loewdin(path, args.which, show_report=args.show_report)
            except NoSectionError as e:
                self.fail(shown(path), e.reason)
                return None
            except (OSError, ValueError, MemoryError) as e:
                self.fail(shown(path), _one_line(e))
                return None
        for w in caught:
            self.note(shown(path), _without_path(str(w.message), path))
        if _kept is not None:
            _kept.append(result)
        return result


def _one_line(e: BaseException) -> str:
    if isinstance(e, OSError) and e.strerror:
        return e.strerror
    text = getattr(e, "reason", None) or str(e) or type(e).__name__
    return "; ".join(part.strip() for part in str(text).splitlines() if part.strip())


def _without_path(message: str, path: str) -> str:
    return message.removeprefix(f"{shown(path)}: ")


def _needs(module: str, extra: str) -> None:
    try:
        __import__(module)
    except ImportError:
        raise CommandError(
            f"--{extra}" if extra != "tables" else module, f"needs {module}: pip install 'kelvaro[{extra}]'"
        ) from None


def run(args: argparse.Namespace, out: IO[str]) -> int:
    files, unmatched = _expand(args.files)
    state = _Run(args, out)
    for pattern in unmatched:
        state.fail(pattern, "no file matches")
    if args.plot is not None:
        _plot(state, files)
    elif (
        args.parquet is not None
        or (args.csv and (len(files) > 1 or args.scheduler))
        or getattr(args, "group", None)
    ):
        _tables(state, files)
    else:
        _each(state, files)
    return EXIT_FAILED if state.failed else EXIT_OK


def _each(state: _Run, files: list[str]) -> None:
    """Text, JSON or (one file) CSV: read one file after the other."""
    from kelvaro_tools import formats

    args = state.args
    kind = args.command
    results: list[tuple[str | None, Any]] = []
    for path in files:
        result = state.read(path)
        if result is None:
            continue
        if args.json:
            results.append((shown(path) if len(files) > 1 else None, result))
        elif args.csv:
            _csv_one(state, kind, result)
        else:
            tables = result if isinstance(result, list) else [result]
            for i, one in enumerate(tables):
                title = shown(path) + (f" (table {i})" if len(tables) > 1 else "")
                lines = (
                    formats.soc_text(title, one)
                    if kind == "soc"
                    else formats.loewdin_text(title, one, args.top or DEFAULT_TOP)
                )
                state.out.write("\n".join(lines) + "\n")
    if args.json and results:
        formats.write_json(kind, results, state.out)


def _csv_one(state: _Run, kind: str, result: Any) -> None:
    from kelvaro_tools import formats

    try:
        import pyarrow  # noqa: F401
    except ImportError:
        names = [f.name for f in flat_columns(kind)]
        for one in result if isinstance(result, list) else [result]:
            formats.write_csv_rows(names, formats.flat_rows(kind, one), state.out)
        return
    state.out.flush()
    formats.write_arrow_csv(_batches(kind, result), _binary(state.out))


def _batches(kind: str, result: Any) -> Any:
    # The table in batches, which the writer writes as the next is made.
    from kelvaro_tools import tables

    return tables.soc_batches(result) if kind == "soc" else tables.loewdin_batches(result)


def _binary(out: IO[str]) -> Any:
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


def _tables(state: _Run, files: list[str]) -> None:
    """CSV or Parquet of several files (a file column), or a --group summary."""
    _needs("pyarrow", "tables")
    if state.args.scheduler:
        _needs("distributed", "dask")
    from kelvaro_tools import formats
    from kelvaro_tools.collect import OK, collect

    args = state.args
    which: Which = getattr(args, "which", "first")
    group = getattr(args, "group", None)
    if len(files) == 1 and not args.scheduler:
        # One file: read here, no file column, no worker.
        from kelvaro_tools.collect import read_table_of

        result = state.read(files[0])
        if result is None:
            return
        try:
            table = read_table_of(args.command, result, group) if group else _batches(args.command, result)
        except Exception as e:  # as collect does: the file fails, with the reason
            state.fail(shown(files[0]), f"{type(e).__name__}: {_one_line(e)}")
            return
    else:
        done = collect(
            files,
            args.command,
            jobs=args.jobs,
            scheduler=args.scheduler,
            progress=None if not args.quiet else False,
            which=which,
            group=group,
        )
        for row in done.status.to_pylist():
            if row["status"] == "incomplete":
                for message in row["message"].splitlines():
                    state.note(row["file"], message)
            elif row["status"] != OK:
                state.fail(row["file"], row["message"] or row["status"])
        table = done.table
    if args.parquet is not None:
        try:
            formats.write_parquet(table, args.parquet)
        except OSError as e:
            raise CommandError(args.parquet, _one_line(e)) from None
    elif args.csv:
        state.out.flush()
        formats.write_arrow_csv(table, _binary(state.out))
    elif args.json:
        raise CommandError("--json", "--group gives a table: use --csv or --parquet")
    else:
        rows = table.to_pylist()
        if rows:
            state.out.write(
                "\n".join(
                    formats.rows_text(
                        f"contributions summed by {args.group}",
                        table.column_names,
                        [list(r.values()) for r in rows],
                    )
                )
                + "\n"
            )


def _plot(state: _Run, files: list[str]) -> None:
    args = state.args
    if len(files) != 1:
        raise CommandError("--plot", f"draws one file, {len(files)} given")
    _needs("matplotlib", "plot")
    from kelvaro_tools import plots

    result = state.read(files[0])
    if result is None:
        return
    title = os.path.basename(shown(files[0]))
    try:
        if args.command == "soc":
            plots.soc_levels(result, args.plot, title=title)
        else:
            tables = result if isinstance(result, list) else [result]
            plots.loewdin_map(
                tables[-1],
                args.plot,
                title=title,
                top=args.top or DEFAULT_TOP,
                window=args.orbitals,
                group=args.group,
            )
    except (OSError, ValueError) as e:
        raise CommandError(shown(args.plot), _one_line(e)) from None


# In the console script, the last result read stays here until the process
# ends, so that script() exits without freeing it.
_kept: list[Any] | None = None


def script() -> None:
    """The console script: main(), then an exit that skips freeing the last
    result (a second for millions of objects; the process ends anyway).

    The cyclic garbage collector stays off: its first pass after a large
    read would walk every list and dict of the result (half a second for
    7 million contributions), and results hold no cycles, so reference
    counting frees whatever the command lets go."""
    global _kept
    _kept = []
    gc.disable()
    status = main()
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.flush()
        except (OSError, ValueError):
            pass
    os._exit(status)


def main(argv: Sequence[str] | None = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    loewdin = args.command == "loewdin"
    if loewdin and args.top is not None and (args.json or args.csv or args.parquet):
        parser.error(
            "--top applies to the table and the plot; --json, --csv and --parquet give all contributions"
        )
    if loewdin and args.orbitals is not None and args.plot is None:
        parser.error("--orbitals applies to --plot")
    if loewdin and args.group is not None and args.json:
        parser.error("--group gives a table: use --csv, --parquet or the text table")
    try:
        status = run(args, sys.stdout)
        sys.stdout.flush()
    except CommandError as e:
        print(f"{PROG}: {e.where}: {e.message}", file=sys.stderr)
        return EXIT_FAILED
    except BrokenPipeError:
        # The reader went away (`kelvaro soc run.out | head`): stop quietly,
        # and keep the interpreter from complaining when it flushes stdout.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return EXIT_FAILED
    except KeyboardInterrupt:
        return 128 + 2  # as a shell reports SIGINT
    return status
