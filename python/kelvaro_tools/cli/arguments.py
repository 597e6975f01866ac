"""The arguments of the `kelvaro` command: those every subcommand has, the
types of option values, and the parser made from the entries of
`commands.COMMANDS` (each entry adds its own options)."""

from __future__ import annotations

import argparse
import math
import textwrap
from collections.abc import Sequence
from typing import TYPE_CHECKING

from .session import PROG

if TYPE_CHECKING:
    from .commands import Command

DEFAULT_TOP = 3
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
  kelvaro spectrum run.out --cd --plot cd.png
                                            signed CD band over sticks of R
  kelvaro states run.out --soc              SOC states, triplet share, dominant state
  kelvaro couplings run.out --elements      SOC matrix elements as printed
  kelvaro casscf cas.out --nevpt2           NEVPT2 total and transition energies
  kelvaro casscf cas.out --qdpt --plot qdpt.png
                                            QDPT SOC levels, Boltzmann populations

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


def positive(text: str) -> int:
    try:
        n = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
    if n < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1: {n}")
    return n


def window(text: str) -> tuple[int, int]:
    first, colon, last = text.partition(":")
    try:
        if colon and first.strip().isdigit() and last.strip().isdigit() and int(first) <= int(last):
            return int(first), int(last)
    except ValueError:
        pass
    raise argparse.ArgumentTypeError(f"expected FIRST:LAST orbital numbers, FIRST <= LAST: {text!r}")


def width(text: str) -> float:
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


def build_parser(entries: Sequence[Command]) -> argparse.ArgumentParser:
    """The parser of the command and of every entry's subcommand."""
    parser = argparse.ArgumentParser(
        prog=PROG,
        description=textwrap.fill(
            "Read ORCA output files: the eigenvectors of the spin-orbit-coupling "
            "matrix (soc), the CASSCF Löwdin orbital-composition table (loewdin), the absorption "
            "spectra (spectrum), the excited states (states), the SOC couplings between "
            "triplets and singlets (couplings) and the CASSCF roots, NEVPT2 energies and QDPT "
            "SOC states (casscf).",
            79,
        ),
        epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument("--version", action="version", version=f"%(prog)s {_version()}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    for entry in entries:
        entry.options(_add(commands, entry.name, entry.help, entry.row, entry.plot))
    return parser


def _add(
    commands: argparse._SubParsersAction[argparse.ArgumentParser],
    name: str,
    help_text: str,
    row: str,
    plot: str | None,
) -> argparse.ArgumentParser:
    """A subcommand with the arguments and options every command has."""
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
        type=positive,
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
