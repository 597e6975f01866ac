"""The `kelvaro` command: a thin front of kelvaro_tools (argument handling
only; reading, tables, batches and plots live in their own modules)."""

from __future__ import annotations

import argparse
import gc
import glob
import math
import os
import sys
import textwrap
from collections.abc import Callable, Sequence
from typing import IO, Any, NamedTuple

from kelvaro_tools.catalog import GRIDS, TableName
from kelvaro_tools.errors import ABSENT, EMPTY, INCOMPLETE, MALFORMED, OK, shown
from kelvaro_tools.fields import GROUPS, flat_columns
from kelvaro_tools.reading import UNFINISHED, Reading, StatusRow, Which, empty_and_unfinished, failure_row

__all__ = ["main", "script", "build_parser", "status_path"]

PROG = "kelvaro"
DEFAULT_TOP = 3
EXIT_OK, EXIT_FAILED, EXIT_USAGE = 0, 1, 2
DEFAULT_FWHM = 0.3
DIPOLES = ("electric", "velocity")
SHAPES = ("gaussian", "lorentzian")
UNITS = ("nm", "eV", "cm-1")

EPILOG = """\
examples:
  kelvaro soc run.out                       SOC states, components by weight
  kelvaro soc runs/*.out --csv > soc.csv    one row per component, a file column
  kelvaro soc 'runs/**/*.out.gz' --parquet soc.parquet --jobs 4
  kelvaro soc run.out --plot levels.png     level diagram, dominant state of each level
  kelvaro loewdin casscf.out --top 5        five largest contributions per orbital
  kelvaro loewdin opt.out --which last --group atom
  kelvaro loewdin casscf.out --plot map.png --orbitals 40:60
  kelvaro spectrum run.out --soc --plot uv.png
                                            bands over sticks coloured by triplet share
  kelvaro spectrum 'runs/*.out' --envelope --unit eV --csv > bands.csv
  kelvaro states run.out --soc              SOC states, triplet share, dominant state
  kelvaro couplings run.out --elements      SOC matrix elements as printed

FILE may be a glob (quote it to let kelvaro expand it) and may be compressed
(.gz, .bz2, .xz; .zst with the zstandard package).

All reals are binary32 (single-precision) values as read from the file;
--json, --csv and the tables print each one as the shortest decimal that
reads back to the same binary32 value (0.1, not 0.10000000149011612).
Units are those of the file: cm-1 for SOC energies, Eh for orbital energies,
percent for contributions.

standard error:
  one line per file that could not be read, FILE:LINE: REASON for a
  malformed section or one cut off by the end of the file; unless --quiet,
  a warning per file that ORCA did not finish (no "****ORCA TERMINATED
  NORMALLY****" line), whose section holds no rows or that lacks the
  section; then, unless --quiet, one summary line: how many files were
  read, and how many are empty, absent, incomplete, malformed or failed,
  and how many of those read are unfinished.

statuses (the status table of --parquet; the summary counts a file by the
worst of its sections):
  ok          the section was read to its end
  empty       the section holds no rows (ROCIS 4.2 prints its TD-DFT SOC section so)
  absent      the file has no such section
  incomplete  the file ends inside the section (a crashed run): its rows
              are kept with --partial only
  malformed   the section cannot be read; line, line_text and reason say why
  no-match    a pattern that matched no file
  an error class (FileNotFoundError, ParseError, ...): the file could not
              be read

exit status:
  0  every file was read (some may be empty, unfinished, incomplete with
     --partial or, without --strict or --plot, lack the section)
  1  some file could not be read, is malformed or incomplete (without
     --partial), or lacks the section with --strict or --plot; or the
     output could not be written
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


def _width(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
    if not (value > 0 and math.isfinite(value)):
        raise argparse.ArgumentTypeError(f"must be a positive number of eV: {text!r}")
    return value


def _version() -> str:
    from importlib import metadata

    try:
        return metadata.version("kelvaro")
    except metadata.PackageNotFoundError:
        return "unknown"


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=PROG,
        description=textwrap.fill(
            "Read ORCA output files: the eigenvectors of the spin-orbit-coupling "
            "matrix (soc), the CASSCF Löwdin orbital-composition table (loewdin), the absorption "
            "spectra (spectrum), the excited states (states) and the SOC couplings between "
            "triplets and singlets (couplings).",
            79,
        ),
        epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("--version", action="version", version=f"%(prog)s {_version()}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    def add(
        name: str, help_text: str, row: str, plot: str | None = "draw a picture of one file"
    ) -> argparse.ArgumentParser:
        sub = commands.add_parser(
            name,
            help=help_text.split(". ")[0],
            description=textwrap.fill(help_text, 79),
            epilog=EPILOG,
            formatter_class=argparse.RawDescriptionHelpFormatter,
        )
        sub.add_argument("files", nargs="+", metavar="FILE", help="ORCA output files or globs")
        output = sub.add_mutually_exclusive_group()
        output.add_argument("--json", action="store_true", help="print the whole result(s) as JSON")
        output.add_argument(
            "--csv",
            action="store_true",
            help=f"print CSV, one row per {row}, first column the file",
        )
        output.add_argument(
            "--parquet",
            metavar="OUT",
            help=f"write a Parquet file, one row per {row}, first column the file, and "
            "the status of each file and section (file, kind, occurrence, status, line, "
            "line_text, reason, version, terminated_normally, errno; no-match for a pattern "
            "that matched nothing) beside it: OUT.parquet gives OUT.status.parquet "
            "(needs kelvaro[tables])",
        )
        if plot is not None:
            output.add_argument(
                "--plot",
                metavar="OUT.png",
                help=f"{plot} into OUT.png (needs kelvaro[plot]); a file without the section, "
                "or with nothing in it to draw, is a failure",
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
            help="no progress bar, no warnings and no summary; failures are still reported",
        )
        sub.add_argument(
            "--strict",
            action="store_true",
            help="a file without the section is a failure (exit status 1), not a warning",
        )
        sub.add_argument(
            "--partial",
            action="store_true",
            help="keep the rows of a section cut off by the end of the file (a warning, not a failure)",
        )
        # Accepted for scripts written for earlier versions: the reader
        # writes no report of its own.
        sub.add_argument("--show-report", action="store_true", help=argparse.SUPPRESS)
        return sub

    add(
        "soc",
        "SOC states: number, energy (cm-1) and components sorted by weight. A ROCIS run, whose "
        "TD-DFT SOC section is absent or empty, gives its own SOC states (the last 'Eigenvectors "
        "of SOC calculation:' block, spins and Ms as texts such as 1/2); when any file does, "
        "the CSV and Parquet tables have a column calculation (tddft or rocis) after file, "
        "energies as float64 and spin and ms as texts",
        "component",
    )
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
    loewdin.add_argument(
        "--grid",
        choices=GRIDS,
        help="instead, every value of one per-MO grid as printed: compositions (LOEWDIN "
        "ORBITAL-COMPOSITIONS), active (LOEWDIN REDUCED ACTIVE MOs, CASSCF) or scf (LOEWDIN "
        "REDUCED ORBITAL POPULATIONS PER MO, with its spin in unrestricted runs); "
        "--which chooses among the grids of that kind",
    )

    spectrum = add(
        "spectrum",
        "Absorption spectrum: the transitions of one table of each file, in the file's "
        "order (by energy), or with --envelope the bands broadened into a molar absorption "
        "coefficient. The table: spin-free (or SOC-corrected with --soc) transitions by "
        "electric (or velocity) dipole moments, the first (or with --which last, the last) such "
        "table of the file, not the "
        "complex '*' (unless --complex) or origin-adjusted variants where the plain one is "
        "printed; a ROCIS "
        "file without an electric-dipole table gives its combined ED+MD+EQ table instead, "
        "with a warning",
        "transition (or grid point with --envelope)",
        plot="draw the broadened band (left axis) over the sticks of oscillator strength "
        "(right axis), coloured by triplet share with --soc, of one file",
    )
    spectrum.add_argument(
        "--soc", action="store_true", help="the spin-orbit-coupling-corrected table (default: spin-free)"
    )
    spectrum.add_argument(
        "--complex",
        action="store_true",
        help="the complex '*' variant of the SOC-corrected table, which ORCA 5 prints after the "
        "plain one (implies --soc)",
    )
    spectrum.add_argument(
        "--dipole",
        choices=DIPOLES,
        default="electric",
        help="transition dipole moments of the table: electric (default) or velocity",
    )
    spectrum.add_argument(
        "--fwhm",
        type=_width,
        default=DEFAULT_FWHM,
        metavar="EV",
        help=f"full width at half maximum of each band, in eV (default {DEFAULT_FWHM})",
    )
    spectrum.add_argument(
        "--which",
        # Not `which`: every table of a file is gathered, and this picks among them.
        dest="spectrum_table",
        choices=["first", "last"],
        default="first",
        help="which table of the kind asked for in a file with several (a geometry optimisation "
        "prints one per step): default first",
    )
    spectrum.add_argument("--shape", choices=SHAPES, default="gaussian", help="band shape (default gaussian)")
    spectrum.add_argument(
        "--unit",
        choices=UNITS,
        default="nm",
        help="unit of the x axis and of --envelope's x column (default nm)",
    )
    spectrum.add_argument(
        "--envelope",
        action="store_true",
        help="with --csv, --parquet or --json: the broadened curve (file, x in --unit, epsilon in "
        "L mol-1 cm-1) instead of the transitions",
    )

    states = add(
        "states",
        "Excited states: the spin-free states of TD-DFT/TDA runs (method, multiplicity, state, "
        "energies in Eh, eV and cm-1, <S**2>, symmetry), or with --soc the SOC states with their "
        "triplet share and dominant spin-free state; a ROCIS run, whose TD-DFT SOC section is absent "
        "or empty, gives its own SOC states (the last 'Eigenvectors of SOC calculation:' block) with "
        "their dominant root and its spin, as kelvaro soc does; when any file does, the tables have "
        "a column calculation (tddft or rocis) after file, energy in cm-1 as float64 and spins as texts",
        "state",
        plot=None,
    )
    what = states.add_mutually_exclusive_group()
    what.add_argument("--soc", action="store_true", help="the SOC states instead of the spin-free ones")
    what.add_argument(
        "--excitations",
        action="store_true",
        help="one row per excitation of each spin-free state (from and to orbital with their "
        "spins, weight, coefficient) instead of one per state",
    )
    states.add_argument(
        "--which",
        choices=["first", "last", "all"],
        help="which spin-free run of a file with several: default first (all: a first column "
        "`run` numbers them); not with --soc",
    )

    couplings = add(
        "couplings",
        "Spin-orbit coupling between triplet and singlet states, per pair (cm-1): the total "
        "coupling and its magnitude per sublevel Ms -1, 0, +1; with --elements the matrix "
        "elements as printed",
        "pair of states (or matrix element with --elements)",
        plot=None,
    )
    couplings.add_argument(
        "--elements",
        action="store_true",
        help="the SOC matrix elements as printed (real and imaginary parts per component) instead",
    )
    couplings.add_argument(
        "--which",
        choices=["first", "last", "all"],
        default="first",
        help="which table of a file with several: default first",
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


class UsageError(CommandError):
    """Options that cannot go together once the files are known: exit status 2."""


class _Run:
    """One command: its arguments, where its output goes, and the status of
    every file and section (and of every pattern that matched none), in order."""

    def __init__(self, args: argparse.Namespace, out: IO[str]) -> None:
        self.args = args
        self.out = out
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
        if args.command != "loewdin" or row["kind"] not in ("loewdin", "loewdin_grids"):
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
        self.fail(name, _one_line(e))

    def read(self, path: str) -> Reading | None:
        """The reading of one file, or None after reporting why there is
        nothing to make of it."""
        from kelvaro_tools.reading import read_sections

        if _kept is not None:
            _kept.clear()  # the previous result goes before the next is read
        args = self.args
        try:
            if args.command == "soc":
                reading = _soc_or_rocis(path, args.partial)
            else:
                reading = read_sections(
                    path, args.command, getattr(args, "which", "first"), partial=args.partial
                )
        except (OSError, ValueError, MemoryError) as e:
            self.report([failure_row(path, args.command, e)])
            return None
        self.report(reading.status_rows())
        if reading.error is not None:
            return None
        if _kept is not None:
            _kept.append(reading)
        return reading

    def result(self, path: str) -> Any:
        """The records of one file in the module's form, or None."""
        from kelvaro_tools.reading import records

        reading = self.read(path)
        if reading is None:
            return None
        if reading.kind == "rocis_soc":
            try:
                return Rocis(_rocis_rows(reading))
            except ImportError as e:
                missing = (e.name or "pyarrow").partition(".")[0]
                self.refuse(
                    shown(path),
                    ImportError(f"its ROCIS SOC states need {missing}: pip install 'kelvaro[tables]'"),
                )
                return None
        if self.args.command == "soc":
            return {"soc_matrix": {"eigenvectors": records(reading.sections[0])}}
        tables = [{"orbital_contributions": records(s)} for s in reading.sections]
        return tables if reading.which == "all" else tables[0]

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


# ---------------------------------------------------------------------------
# `kelvaro soc` of a ROCIS run: ROCIS prints its SOC states in a block of its
# own ("Eigenvectors of SOC calculation:", half-integer spins), and its
# TD-DFT SOC section, if any, empty.

CALCULATION = "calculation"
TDDFT, ROCIS = "tddft", "rocis"


class Rocis(NamedTuple):
    """The ROCIS SOC eigenvectors of one file, as `_rocis_rows` gives them."""

    table: Any


def _soc_or_rocis(path: str, partial: bool) -> Reading:
    """The TD-DFT SOC section of a file, or its last ROCIS SOC block where
    the TD-DFT section is absent or holds no eigenvectors; read in one pass."""
    from kelvaro_tools.reading import choose, read_file

    name = os.fspath(path)
    file = read_file(path, soc=True, rocis_soc=True)
    soc = choose(name, file, "soc", "first", partial)
    lacking = (soc.error is not None and soc.failed is None) or (
        soc.error is None and all(s.status == EMPTY for s in soc.sections)
    )
    if not lacking:
        return soc
    rocis = choose(name, file, "rocis_soc", "last", partial)
    return soc if rocis.error is not None and rocis.failed is None else rocis


def _rocis_rows(reading: Reading) -> Any:
    """The ROCIS SOC rows in the columns of the TD-DFT table, after
    `calculation`: n, energy (cm-1, float64: the file prints nine digits),
    weight, real, imag, root, spin and ms (texts: "1/2", "-3/2")."""
    import pyarrow as pa

    from kelvaro_tools.tables import imported

    rows = imported(reading.sections[0].rows)
    return pa.table(
        {
            CALCULATION: _constant(ROCIS, rows.num_rows),
            "n": rows["n"],
            "energy": rows["energy_cm1"],
            "weight": rows["weight"],
            "real": rows["real"],
            "imag": rows["imag"],
            "root": rows["root"],
            "spin": rows["spin"].cast(pa.string()),
            "ms": rows["ms"].cast(pa.string()),
        }
    )


def _tddft_as_rocis(table: Any) -> Any:
    """TD-DFT SOC rows (`soc_table`, file first) in the columns of
    `_rocis_rows`, for a table that holds both: energies as the decimals
    the file prints, spins and Ms as texts."""
    import numpy as np
    import pyarrow as pa

    energy = np.asarray(table["energy"].to_numpy(), np.float32).astype(str).astype(np.float64)
    return pa.table(
        {
            "file": table["file"],
            CALCULATION: _constant(TDDFT, table.num_rows),
            "n": table["n"],
            "energy": pa.array(energy),
            "weight": table["weight"],
            "real": table["real"],
            "imag": table["imag"],
            "root": table["root"],
            "spin": table["spin"].cast(pa.string()),
            "ms": table["ms"].cast(pa.string()),
        }
    )


def _constant(text: str, count: int) -> Any:
    import numpy as np
    import pyarrow as pa

    return pa.DictionaryArray.from_arrays(pa.array(np.zeros(count, np.int32)), pa.array([text]))


def _with_rocis(state: _Run, files: list[str], done: Any) -> Any:
    """`collect`'s SOC tables of several files, with the ROCIS SOC
    eigenvectors of those without TD-DFT SOC eigenvectors (read again for
    that block only); the table in the columns of `_rocis_rows` when some
    file has them, as it was when none has."""
    from kelvaro_tools._collect import Collected, collect, status_table
    from kelvaro_tools.tables import concat

    args = state.args
    status = done.status.to_pylist()
    lacking = [r["file"] for r in status if r["kind"] == "soc" and r["status"] in (ABSENT, EMPTY)]
    if not lacking:
        return done
    more = collect(
        lacking,
        "rocis_soc_table",
        jobs=args.jobs,
        scheduler=args.scheduler,
        progress=False,
        which="last",
        partial=args.partial,
    )
    instead: dict[str, list[StatusRow]] = {}
    for row in more.status.to_pylist():
        if row["status"] != ABSENT:
            instead.setdefault(row["file"], []).append(row)
    if not instead:
        return done
    rows: list[StatusRow] = []
    parts = []
    tddft = _by_file(_tddft_as_rocis(done.table))
    rocis = _by_file(more.table)
    for name in dict.fromkeys(r["file"] for r in status):
        if name in instead:
            rows += instead[name]
            if name in rocis:
                parts.append(_rocis_with_file(rocis[name]))
        else:
            rows += [r for r in status if r["file"] == name]
            if name in tddft:
                parts.append(tddft[name])
    return Collected(concat(parts) if parts else _tddft_as_rocis(done.table), status_table(rows))


def _rocis_with_file(table: Any) -> Any:
    """`rocis_soc_table` rows with their file column in the columns of `_rocis_rows`."""
    import pyarrow as pa

    return pa.table(
        {
            "file": table["file"],
            CALCULATION: _constant(ROCIS, table.num_rows),
            "n": table["n"],
            "energy": table["energy_cm1"],
            "weight": table["weight"],
            "real": table["real"],
            "imag": table["imag"],
            "root": table["root"],
            "spin": table["spin"].cast(pa.string()),
            "ms": table["ms"].cast(pa.string()),
        }
    )


def _rocis_text(title: str, table: Any) -> list[str]:
    """The ROCIS SOC states of one file, components by weight."""
    from itertools import groupby

    from kelvaro_tools import formats

    rows: list[list[object]] = []
    states = 0
    for _, part in groupby(table.to_pylist(), key=lambda r: r["n"]):
        states += 1
        mine = sorted(
            part,
            key=lambda r: -math.inf if r["weight"] is None or math.isnan(r["weight"]) else r["weight"],
            reverse=True,
        )
        for i, r in enumerate(mine):
            head: list[object] = [r["n"], r["energy"]] if i == 0 else ["", None]
            rows.append(head + [r["weight"], r["root"], r["spin"], r["ms"], r["real"], r["imag"]])
    header = ["State", "E(cm-1)", "Weight", "Root", "Spin", "Ms", "Real", "Imag"]
    return formats.rows_text(f"{title}: {states} ROCIS SOC state(s), components by weight", header, rows)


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


def _one_line(e: BaseException) -> str:
    if isinstance(e, OSError) and e.strerror:
        return e.strerror
    text = getattr(e, "reason", None) or str(e) or type(e).__name__
    return "; ".join(part.strip() for part in str(text).splitlines() if part.strip())


def _needs(module: str, extra: str) -> None:
    try:
        __import__(module)
    except ImportError:
        raise CommandError(
            f"--{extra}" if extra != "tables" else module, f"needs {module}: pip install 'kelvaro[{extra}]'"
        ) from None


def _has(module: str) -> bool:
    # Without importing it: the import may be better spent beside a read.
    if module in sys.modules:
        return sys.modules[module] is not None
    from importlib.util import find_spec

    return find_spec(module) is not None


class _Beside:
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


def run(args: argparse.Namespace, out: IO[str]) -> int:
    files, unmatched = _expand(args.files)
    if getattr(args, "plot", None) is not None and len(files) > 1:
        raise UsageError("--plot", f"--plot draws one file, {len(files)} given")
    if getattr(args, "plot", None) is not None:
        # A picture asked for and not drawn is a failure: a file without
        # the section fails as it does with --strict.
        args.strict = True
    state = _Run(args, out)
    for pattern in unmatched:
        state.no_match(pattern)
    if args.command in _TABLE_COMMANDS or getattr(args, "grid", None):
        _table_command(state, files)
    elif args.plot is not None:
        _plot(state, files)
    elif args.parquet is not None or args.csv or getattr(args, "group", None):
        _tables(state, files)
    else:
        _each(state, files)
    state.summary()
    return EXIT_FAILED if state.failed else EXIT_OK


def _each(state: _Run, files: list[str]) -> None:
    """Text or JSON: read one file after the other."""
    from kelvaro_tools import formats

    args = state.args
    kind = args.command
    results: list[tuple[str | None, Any]] = []
    for path in files:
        result = state.result(path)
        if result is None:
            continue
        if args.json:
            results.append((shown(path) if len(files) > 1 else None, result))
        else:
            tables = result if isinstance(result, list) else [result]
            for i, one in enumerate(tables):
                title = shown(path) + (f" (table {i})" if len(tables) > 1 else "")
                if isinstance(one, Rocis):
                    lines = _rocis_text(title, one.table)
                elif kind == "soc":
                    lines = formats.soc_text(title, one)
                else:
                    lines = formats.loewdin_text(title, one, args.top or DEFAULT_TOP)
                state.out.write("\n".join(lines) + "\n")
    if args.json and results:
        if any(isinstance(r, Rocis) for _, r in results):
            _write_soc_json(results, state.out)
        else:
            formats.write_json(kind, results, state.out)


def _write_soc_json(results: list[tuple[str | None, Any]], out: IO[str]) -> None:
    """SOC results of which some are ROCIS: each in the module's shape, a
    ROCIS one with "calculation": "rocis" first and its spins as texts."""
    import io

    from kelvaro_tools import formats

    texts = []
    for file, result in results:
        if isinstance(result, Rocis):
            texts.append(_rocis_json(file, result.table))
        else:
            buffer = io.StringIO()
            formats.write_json("soc", [(file, result)], buffer)
            texts.append(buffer.getvalue().rstrip("\n"))
    if len(texts) == 1:
        out.write(texts[0] + "\n")
        return
    out.write("[\n  " + ",\n  ".join(t.replace("\n", "\n  ") for t in texts) + "\n]\n")


def _rocis_json(file: str | None, table: Any) -> str:
    from itertools import groupby

    lines = ["{"]
    if file is not None:
        lines.append(f'  "file": {_json_cell(file)},')
    lines.append(f'  "{CALCULATION}": "{ROCIS}",')
    lines.append('  "soc_matrix": {')
    states = []
    for _, part in groupby(table.to_pylist(), key=lambda r: r["n"]):
        mine = list(part)
        elements = [
            "{"
            + ", ".join(
                f'"{k}": {_json_cell(r[k])}' for k in ("weight", "real", "imag", "root", "spin", "ms")
            )
            + "}"
            for r in mine
            if r["weight"] is not None
        ]
        inner = ",\n        ".join(elements)
        states.append(
            f'      {{"n": {mine[0]["n"]}, "energy": {_json_cell(mine[0]["energy"])}, "elements": '
            + (f"[\n        {inner}\n      ]}}" if elements else "[]}")
        )
    lines.append('    "eigenvectors": [' + ("\n" + ",\n".join(states) + "\n    ]" if states else "]"))
    lines.append("  }")
    lines.append("}")
    return "\n".join(lines)


def _csv_without_pyarrow(state: _Run, files: list[str]) -> None:
    """The CSV of `tables`, written by the csv module, one file after the other."""
    from kelvaro_tools import formats
    from kelvaro_tools.fields import FILE, SHELL, TABLE

    kind = state.args.command
    names = [f.name for f in flat_columns(kind)]
    shells = kind == "loewdin"  # as the arrow table: the letter of orbital_type, last
    header = True
    for path in files:
        result = state.result(path)
        if result is None:
            continue
        several = isinstance(result, list)
        head = [FILE.name, *([TABLE.name] if several else []), *names, *([SHELL.name] if shells else [])]
        for i, one in enumerate(result if several else [result]):
            rows = (
                [shown(path), *([i] if several else []), *row, *([_shell(row[-2])] if shells else [])]
                for row in formats.flat_rows(kind, one)
            )
            formats.write_csv_rows(head if header else None, rows, state.out)
            header = False


def _shell(orbital_type: object) -> str | None:
    from kelvaro_tools.analysis import shell_of

    return shell_of(orbital_type) if isinstance(orbital_type, str) else None


# Rows of a slice that gets its file column at a time: the column is made
# for a slice only, not for the whole table at once.
_SLICE_ROWS = 1 << 18


def _batches(table: Any, file: str) -> Any:
    # The table in slices (no copy) with their file column, which the
    # writer writes as the next is made.
    from kelvaro_tools import tables

    for start in range(0, max(table.num_rows, 1), _SLICE_ROWS):
        yield tables.with_file(table.slice(start, _SLICE_ROWS), file)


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
    """CSV, Parquet or a --group summary: one table, first column the file,
    however many files there are."""
    args = state.args
    group = getattr(args, "group", None)
    if args.csv and not group and not args.scheduler and not _has("pyarrow"):
        _csv_without_pyarrow(state, files)  # `pip install kelvaro` without extras
        return
    alone = shown(files[0]) if len(files) == 1 and not args.scheduler else None
    beside = None
    if alone is not None and _has("pyarrow"):
        # One file: read here, while pyarrow is imported (the reader lets
        # go of the interpreter lock; either takes a quarter of a second on
        # a large file), and written a slice at a time.
        beside = _Beside(lambda: state.read(files[0]))
    try:
        _needs("pyarrow", "tables")
        _needs("numpy", "tables")
        if args.scheduler:
            _needs("distributed", "dask")
        from itertools import groupby

        from kelvaro_tools import formats
        from kelvaro_tools._collect import LostSchedulerError, collect
        from kelvaro_tools.tables import reading_table, with_file
    finally:
        reading = beside.result() if beside is not None else None

    which: Which = getattr(args, "which", "first")
    table: Any = None
    if alone is not None:
        if reading is not None:
            try:
                whole = _rocis_rows(reading) if reading.kind == "rocis_soc" else reading_table(reading, group)
                table = with_file(whole, alone) if group else _batches(whole, alone)
            except Exception as e:  # as collect does: the file fails, with the reason
                state.refuse(alone, e)
    elif files:
        try:
            done = collect(
                files,
                args.command,
                jobs=args.jobs,
                scheduler=args.scheduler,
                progress=None if not args.quiet else False,
                which=which,
                group=group,
                partial=args.partial,
            )
        except OSError as e:
            if not args.scheduler:
                raise
            raise CommandError(args.scheduler, _one_line(e)) from None  # no scheduler there
        if args.command == "soc":
            done = _with_rocis(state, files, done)
        unread = 0
        for _, rows in groupby(done.status.to_pylist(), key=lambda r: r["file"]):
            mine = list(rows)
            if mine[0]["status"] == LostSchedulerError.__name__:
                state.statuses += mine  # told once for all, below
                unread += 1
            else:
                state.report(mine)
        if unread:
            state.fail(args.scheduler, f"lost the Dask scheduler; {unread} file{'s' * (unread > 1)} not read")
        table = done.table
    if table is None:
        # Nothing read: the columns all the same, for a reader of the output.
        from kelvaro_tools._collect import empty_table

        table = empty_table(args.command, which, group)
    try:
        if args.parquet is not None:
            try:
                formats.write_parquet(table, args.parquet)
            except OSError as e:
                raise CommandError(args.parquet, _one_line(e)) from None
        elif args.csv:
            state.out.flush()
            formats.write_arrow_csv(table, _binary(state.out))
        else:
            _summary_text(state, table)
    except (OSError, CommandError):
        raise
    except Exception as e:
        if alone is None:
            raise
        # The batches of one file are made while they are written: a batch
        # that cannot be made fails that file, as it would in collect.
        state.refuse(alone, e)
    if args.parquet is not None:
        target = status_path(args.parquet)
        try:
            formats.write_parquet(state.status_table(), target)
        except OSError as e:
            raise CommandError(target, _one_line(e)) from None


def _summary_text(state: _Run, table: Any) -> None:
    """The --group table as text, one per file under its name."""
    from itertools import groupby

    from kelvaro_tools import formats

    names = [n for n in table.column_names if n != "file"]
    rows = table.to_pylist()
    for file, part in groupby(rows, key=lambda r: r["file"]):
        title = f"{file}: contributions summed by {state.args.group}"
        lines = formats.rows_text(title, names, [[r[n] for n in names] for r in part])
        state.out.write("\n".join(lines) + "\n")


def _plot(state: _Run, files: list[str]) -> None:
    args = state.args
    if not files:
        return  # the pattern that matched nothing is reported
    _needs("matplotlib", "plot")
    from kelvaro_tools import plots

    result = state.result(files[0])
    if result is None:
        return
    title = os.path.basename(shown(files[0]))
    if isinstance(result, Rocis):
        state.refuse(
            shown(files[0]), ValueError("--plot draws TD-DFT SOC levels; the file has ROCIS SOC states")
        )
        return
    try:
        if args.command == "soc":
            plots.soc_levels(result, args.plot, title=title)
        else:
            plots.loewdin_map(
                result,
                args.plot,
                title=title,
                top=args.top or DEFAULT_TOP,
                window=args.orbitals,
                group=args.group,
            )
    except plots.NothingToDrawError as e:
        state.refuse(shown(files[0]), e)  # about the file, not the picture
    except (OSError, ValueError) as e:
        raise CommandError(shown(args.plot), _one_line(e)) from None


# ---------------------------------------------------------------------------
# spectrum, states, couplings: tables of the package's table functions, one
# file or many through `collect`.

_TABLE_COMMANDS = ("spectrum", "states", "couplings")


def _table_kind(args: argparse.Namespace) -> TableName:
    """The table `collect` reads for a command and its options."""
    if args.command == "spectrum":
        return "absorption_spectra"
    if args.command == "states":
        if args.soc:
            return "soc_states"
        return "excited_states" if args.excitations else "excited_state_list"
    if args.command == "loewdin":
        return "loewdin_grids"
    return "socme_table" if args.elements else "soc_couplings"


# Per file: its name as shown, its status rows and its rows (file first), or None.
FileTable = tuple[str, list[StatusRow], Any]


def _gather(state: _Run, files: list[str], kind: TableName, which: Which) -> tuple[list[FileTable], Any]:
    """Every file read for `kind`, in the order given, nothing reported yet;
    and the table without rows, whose columns a table of no file has."""
    args = state.args
    _needs("pyarrow", "tables")
    _needs("numpy", "tables")
    if args.scheduler:
        _needs("distributed", "dask")
    from kelvaro_tools._collect import collect

    try:
        done = collect(
            files,
            kind,
            jobs=args.jobs,
            scheduler=args.scheduler,
            progress=None if not args.quiet else False,
            which=which,
            partial=args.partial,
            grid=getattr(args, "grid", None) or "all",
        )
    except OSError as e:
        if not args.scheduler:
            raise
        raise CommandError(args.scheduler, _one_line(e)) from None
    rows_of: dict[str, list[StatusRow]] = {}
    for row in done.status.to_pylist():
        rows_of.setdefault(row["file"], []).append(row)
    parts = _by_file(done.table)
    return [(name, rows, parts.get(name)) for name, rows in rows_of.items()], done.table.slice(0, 0)


def _by_file(table: Any) -> dict[str, Any]:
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


def _report_all(state: _Run, gathered: list[FileTable]) -> None:
    from kelvaro_tools._collect import LostSchedulerError

    unread = 0
    for _, rows, _ in gathered:
        if rows and rows[0]["status"] == LostSchedulerError.__name__:
            state.statuses += rows  # told once for all, below
            unread += 1
        else:
            state.report(rows)
    if unread:
        state.fail(
            state.args.scheduler, f"lost the Dask scheduler; {unread} file{'s' * (unread > 1)} not read"
        )


def _table_command(state: _Run, files: list[str]) -> None:
    args = state.args
    if args.command == "spectrum":
        if args.envelope and not (args.csv or args.parquet or args.json):
            raise UsageError("--envelope", "--envelope exports the curve: use --csv, --parquet or --json")
        if args.plot is not None:
            _needs("matplotlib", "plot")
    if args.command == "loewdin":
        # The options of the composition table mean nothing for a grid.
        for option, given in (("--group", args.group), ("--top", args.top), ("--orbitals", args.orbitals)):
            if given is not None:
                raise UsageError(option, f"{option} does not apply to --grid")
        if args.plot is not None:
            raise UsageError("--plot", "--plot draws the composition table, not a --grid")
    which: Which = getattr(args, "which", None) or ("all" if args.command == "spectrum" else "first")
    gathered, empty = _gather(state, files, _table_kind(args), which)
    if args.command == "spectrum":
        gathered = [_spectrum_of(state, one) for one in gathered]
    if args.command == "states" and args.soc:
        gathered = _with_rocis_states(state, gathered)
    _report_all(state, gathered)
    tables = [t for _, _, t in gathered if t is not None]
    if args.command == "states" and any(CALCULATION in t.column_names for t in tables):
        tables = _in_one_schema(tables)
    if args.command == "spectrum" and args.plot is not None:
        if tables:
            _plot_spectrum(state, gathered[0][0], tables[0])
        elif gathered and not state.failed:  # a table without rows
            state.refuse(gathered[0][0], ValueError("no transition to draw"))
        return
    if args.command == "spectrum" and args.envelope:
        curves = [_envelope(state, name, t) for name, _, t in gathered if t is not None]
        tables = [t for t in curves if t is not None]
        empty = _no_curve(args.unit)
    if args.parquet is not None or args.csv:
        _write_table(state, tables or [empty])
    elif args.json:
        _write_rows_json(tables, state.out)
    else:
        for table in tables:
            _table_text(state, table)


def _with_rocis_states(state: _Run, gathered: list[FileTable]) -> list[FileTable]:
    """`states --soc` as `kelvaro soc` reads: a file whose TD-DFT SOC
    section is absent or empty gives its last ROCIS SOC block's states
    instead, where it has one. When any file does, every file's table gets
    a column `calculation` after `file`, its energies (`energy`, cm-1) as
    float64 and its spins as texts, so that the tables go into one."""
    lacking = [
        name
        for name, rows, _ in gathered
        if any(r["kind"] == "soc" and r["status"] in (ABSENT, EMPTY) for r in rows)
    ]
    if not lacking:
        return gathered
    rocis, _ = _gather(state, lacking, "rocis_soc_states", "last")
    instead = {name: (rows, table) for name, rows, table in rocis if rows[0]["status"] != ABSENT}
    if not instead:
        return gathered
    out: list[FileTable] = []
    for name, rows, table in gathered:
        if name in instead:
            more, states = instead[name]
            out.append((name, more, None if states is None else _rocis_states(states)))
        else:
            out.append((name, rows, None if table is None else _tddft_states(table)))
    return out


def _in_one_schema(tables: list[Any]) -> list[Any]:
    """Tables of TD-DFT and ROCIS SOC states with the columns of both, in
    the order first seen; a column a table lacks is null there."""
    import pyarrow as pa

    schema = pa.unify_schemas([t.schema for t in tables])
    return [
        pa.table(
            [t[f.name] if f.name in t.column_names else pa.nulls(t.num_rows, f.type) for f in schema],
            schema=schema,
        )
        for t in tables
    ]


def _rocis_states(table: Any) -> Any:
    """`rocis_soc_states` rows with their file, in the shape of `_with_rocis_states`."""
    import pyarrow as pa

    table = table.rename_columns(["energy" if n == "energy_cm1" else n for n in table.column_names])
    table = table.set_column(
        table.column_names.index("dominant_spin"),
        "dominant_spin",
        table["dominant_spin"].cast(pa.string()),
    )
    return table.add_column(1, CALCULATION, _constant(ROCIS, table.num_rows))


def _tddft_states(table: Any) -> Any:
    """`soc_states` rows with their file, in the shape of `_with_rocis_states`:
    energies as the decimals the file prints, spins as texts."""
    import numpy as np
    import pyarrow as pa

    energy = np.asarray(table["energy"].to_numpy(), np.float32).astype(str).astype(np.float64)
    table = table.set_column(table.column_names.index("energy"), "energy", pa.array(energy))
    for name in ("dominant_spin", "largest_component_spin"):
        table = table.set_column(table.column_names.index(name), name, table[name].cast(pa.string()))
    return table.add_column(1, CALCULATION, _constant(TDDFT, table.num_rows))


def _spectrum_of(state: _Run, one: FileTable) -> FileTable:
    """The one spectrum table of a file that the options choose; a file
    without it is absent (a failure with --strict)."""
    import pyarrow.compute as pc

    name, rows, table = one
    if table is None:
        return one
    args = state.args
    tables = table.column("table").to_pylist()
    spectra = table.column("spectrum").to_pylist()
    socs = table.column("soc").to_pylist()
    complexes = table.column("complex").to_pylist()
    origins = table.column("origin_adjusted").to_pylist()
    wanted = int(args.soc)

    last = args.spectrum_table == "last"

    def pick(kind: str) -> int | None:
        # The plain table where one is printed, else a variant (with
        # --complex: a complex one, not origin-adjusted where one is
        # printed); then the first or the last of them.
        found: list[tuple[bool, int]] = [
            (o != 0 if args.complex else x != 0 or o != 0, t)
            for t, s, c, x, o in zip(tables, spectra, socs, complexes, origins)
            if s == kind and c == wanted and (x != 0 or not args.complex)
        ]
        if not found:
            return None
        return min(found, key=lambda f: (f[0], -f[1] if last else f[1]))[1]

    chosen = pick(args.dipole)
    corrected = "SOC-corrected" if args.soc else "spin-free"
    what = f"{'complex ' if args.complex else ''}{corrected} {args.dipole}-dipole"
    if chosen is None and args.dipole == "electric":
        chosen = pick("combined")
        if chosen is not None:
            state.note(name, f"no {what} spectrum; the combined ED+MD+EQ table is shown")
    if chosen is None:
        reason = f"no {what} absorption spectrum table"
        status = [
            {
                **rows[0],
                "status": ABSENT,
                "occurrence": None,
                "line": None,
                "line_text": None,
                "reason": reason,
            }
        ]
        return name, status, None
    picked = table.filter(pc.equal(table.column("table"), chosen))
    occurrence = [r for r in rows if r["occurrence"] == chosen] or rows[:1]
    return name, occurrence, picked


def _no_curve(unit: str) -> Any:
    """The table of `_envelope` without rows."""
    import pyarrow as pa

    from kelvaro_tools.spectra import broaden
    from kelvaro_tools.tables import with_file

    none = pa.table({"energy_cm": pa.array([], pa.float64()), "fosc": pa.array([], pa.float64())})
    return with_file(broaden(none, unit=unit, grid=[]), "")  # type: ignore[arg-type]


def _envelope(state: _Run, name: str, table: Any) -> Any:
    """The broadened curve of one file's transitions, file first."""
    from kelvaro_tools.spectra import broaden
    from kelvaro_tools.tables import with_file

    args = state.args
    try:
        curve = broaden(table.drop_columns(["file"]), args.fwhm, args.shape, args.unit)
    except ValueError as e:
        state.refuse(name, e)
        return None
    return with_file(curve, name)


def _write_table(state: _Run, tables: list[Any]) -> None:
    """CSV or Parquet of the files' tables, and with Parquet the status beside it."""
    from kelvaro_tools import formats
    from kelvaro_tools.tables import concat

    args = state.args
    table = concat(tables)
    if args.parquet is not None:
        try:
            formats.write_parquet(table, args.parquet)
        except OSError as e:
            raise CommandError(args.parquet, _one_line(e)) from None
        target = status_path(args.parquet)
        try:
            formats.write_parquet(state.status_table(), target)
        except OSError as e:
            raise CommandError(target, _one_line(e)) from None
    else:
        state.out.flush()
        formats.write_arrow_csv(table, _binary(state.out))


def _json_cell(value: object) -> str:
    import json

    from kelvaro_tools.formats import shortest

    if isinstance(value, float):
        if math.isnan(value):
            return "NaN"
        if math.isinf(value):
            return "Infinity" if value > 0 else "-Infinity"
        return shortest(value)
    return json.dumps(value, ensure_ascii=False)


def _write_rows_json(tables: list[Any], out: IO[str]) -> None:
    """One JSON list of objects, one per row, `file` the first key; reals in
    their shortest form (binary32 values as such)."""
    out.write("[")
    first = True
    for table in tables:
        names = table.column_names
        for row in table.to_pylist():
            cells = ", ".join(f"{_json_cell(n)}: {_json_cell(row[n])}" for n in names)
            out.write(("\n  " if first else ",\n  ") + "{" + cells + "}")
            first = False
    out.write("\n]\n" if not first else "]\n")


# The columns of a text table, per command and option, when the table has
# them (and they are not all empty); CSV, Parquet and JSON have them all.
_TEXT_COLUMNS = {
    "spectrum": [
        "from_state",
        "from_label",
        "to_state",
        "to_label",
        "to_multiplicity",
        "energy_ev",
        "energy_cm",
        "wavelength_nm",
        "fosc",
        "moment2",
        "fosc_d2",
        "fosc_m2_1e6",
        "fosc_q2_1e6",
    ],
    "states --soc": [
        "n",
        "energy",
        "energy_ev",
        "triplet_share",
        "dominant",
        "dominant_weight",
        "largest_component",
        "largest_component_weight",
        "spin_free_state",
        "spin_free_energy_ev",
        "fosc",
    ],
    "states --soc rocis": [
        "n",
        "energy",
        "energy_ev",
        "components",
        "dominant_root",
        "dominant_spin",
        "dominant_weight",
    ],
    "couplings": [
        "triplet_root",
        "singlet_root",
        "triplet_state",
        "triplet_energy_ev",
        "singlet_state",
        "singlet_energy_ev",
        "coupling",
        "ms_minus_1",
        "ms_0",
        "ms_plus_1",
    ],
}
# Values computed from the file's (energies in eV from cm-1, couplings from
# parts printed with two decimals) shown to a sensible number of decimals in
# text; the tables keep them whole.
_TEXT_DECIMALS = {
    "states --soc": {"energy_ev": 4, "triplet_share": 4},
    "couplings": {"coupling": 3, "ms_minus_1": 3, "ms_0": 3, "ms_plus_1": 3},
}


def _table_text(state: _Run, table: Any) -> None:
    """One file's table as aligned text under a title."""
    from kelvaro_tools import formats

    args = state.args
    name = table.column("file")[0].as_py()
    body = table.drop_columns(["file"])
    key = (
        f"{args.command} --soc" if getattr(args, "soc", False) and args.command == "states" else args.command
    )
    rocis = CALCULATION in body.column_names and body.column(CALCULATION)[0].as_py() == ROCIS
    if rocis:
        key += " rocis"
    keep = [] if getattr(args, "elements", False) else _TEXT_COLUMNS.get(key)
    if keep and key == "couplings" and len(body.column("occurrence").unique()) > 1:
        # Several tables (--which all): ORCA 6's Cartesian and per-sublevel
        # tables give the same couplings, which would read as repeated rows.
        keep = ["occurrence", "components", *keep]
    if keep:
        body = body.select(
            [c for c in keep if c in body.column_names and body.column(c).null_count < body.num_rows]
        )
    decimals = _TEXT_DECIMALS.get(key, {}) if keep else {}
    names = body.column_names
    rows = [
        [
            round(v, decimals[n]) if n in decimals and isinstance(v, float) and math.isfinite(v) else v
            for n, v in row.items()
        ]
        for row in body.to_pylist()
    ]
    if args.command == "spectrum":
        title = table.column("title")[0].as_py()
        head = f"{name}: {title.strip()}: {table.num_rows} transition(s) in the file's order"
    elif args.command == "states":
        if args.excitations:
            head = f"{name}: {table.num_rows} excitation(s) of the spin-free excited states"
        else:
            what = "ROCIS SOC" if rocis else "SOC" if args.soc else "spin-free excited"
            head = f"{name}: {table.num_rows} {what} state(s)"
    elif args.command == "loewdin":
        head = f"{name}: {table.num_rows} value(s) of the {args.grid} grid(s), percent per orbital"
    else:
        what = "SOC matrix element(s) (cm-1)" if args.elements else "pair(s) of states, couplings in cm-1"
        head = f"{name}: {table.num_rows} {what}"
    lines = formats.rows_text(head, names, rows)
    state.out.write("\n".join(lines) + "\n")


def _plot_spectrum(state: _Run, name: str, table: Any) -> None:
    from kelvaro_tools import plots

    args = state.args
    shares = None
    if args.soc:
        shares = _soc_shares(state, name)
    try:
        plots.spectrum_plot(
            table.drop_columns(["file"]),
            args.plot,
            title=os.path.basename(name),
            fwhm=args.fwhm,
            shape=args.shape,
            unit=args.unit,
            shares=shares,
        )
    except plots.NothingToDrawError as e:
        state.refuse(name, e)
    except (OSError, ValueError) as e:
        raise CommandError(shown(args.plot), _one_line(e)) from None


def _soc_shares(state: _Run, name: str) -> dict[int, tuple[float | None, str | None]] | None:
    """Per SOC state: its triplet share and dominant spin-free state, or
    None (with a warning) when the file's SOC states cannot be read."""
    import warnings

    import kelvaro_tools
    from kelvaro_tools.errors import NoSectionError

    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            states = kelvaro_tools.soc_states(name, partial=state.args.partial)
    except NoSectionError:
        return {}  # no TD-DFT SOC states (ROCIS): one colour, and the picture says so
    except (OSError, ValueError) as e:
        state.note(name, f"the sticks are not coloured by triplet share: {_one_line(e)}")
        return None
    numbers = states.column("state" if "state" in states.column_names else "n").to_pylist()
    shares = states.column("triplet_share").to_pylist()
    labels = _dominant_labels(states)
    return {n: (s, d) for n, s, d in zip(numbers, shares, labels)}


def _dominant_labels(states: Any) -> list[str | None]:
    from kelvaro_tools.analysis import state_label

    names = states.column_names
    if "dominant" in names:
        return list(states.column("dominant").to_pylist())
    roots = states.column("dominant_root").to_pylist()
    multiplicity = states.column("dominant_multiplicity").to_pylist()
    return [
        None if r is None or m is None else state_label(r, (m - 1) // 2) for r, m in zip(roots, multiplicity)
    ]


# In the console script, the last reading stays here until the process
# ends, so that script() exits without freeing its records.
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
    if args.command == "spectrum" and args.complex:
        args.soc = True  # the complex tables are SOC-corrected ones
    if args.command == "states" and args.soc and args.which is not None:
        parser.error(
            "--which chooses among spin-free runs; --soc reads the SOC section as `kelvaro soc` does"
        )
    if loewdin and args.which == "all" and args.plot is not None:
        parser.error("--plot draws one table, --which all gives every table: use --which first or last")
    try:
        status = run(args, sys.stdout)
        sys.stdout.flush()
    except UsageError as e:
        parser.error(e.message)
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
