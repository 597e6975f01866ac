"""The subcommands of `kelvaro`, one entry each: its name, help, options,
the table it makes and how that is shown; and the dispatcher that runs
the entry a command line names."""

from __future__ import annotations

import argparse
import gc
import os
import sys
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import IO, Any

from kelvaro_tools.catalog import GRIDS
from kelvaro_tools.fields import GROUPS
from kelvaro_tools.reading import Reading

from . import casscf, records, session, tables
from .arguments import DEFAULT_FWHM, DEFAULT_TOP, DIPOLES, SHAPES, UNITS, positive, width, window
from .arguments import build_parser as _build_parser
from .rocis import soc_or_rocis
from .session import EXIT_FAILED, EXIT_OK, PROG, CommandError, Run, UsageError, expand


def _no_reader(path: str, args: argparse.Namespace) -> Reading:
    raise AssertionError("this command reads through collect")


def _fine(args: argparse.Namespace) -> str | None:
    return None


@dataclass(frozen=True)
class Command:
    """One subcommand."""

    name: str
    help: str  # its first sentence is the line of `kelvaro --help`
    row: str  # what one row of its CSV and Parquet tables is
    options: Callable[[argparse.ArgumentParser], None]
    # Shows what the files hold as the options ask (the table it makes, as text or written).
    run: Callable[[Run, list[str]], None]
    plot: str | None = "draw a picture of one file"  # the help of --plot, or None: no --plot
    # A usage error of options that cannot go together, found when parsed.
    check: Callable[[argparse.Namespace], str | None] = _fine
    # The module's records: the kind of section, how a file is read for it,
    # its text and its picture.
    kind: str = ""
    read: Callable[[str, argparse.Namespace], Reading] = _no_reader
    text: Callable[[str, Any, argparse.Namespace], list[str]] | None = None
    draw: Callable[[Any, str, argparse.Namespace], None] | None = None


def _no_options(sub: argparse.ArgumentParser) -> None:
    pass


# ---------------------------------------------------------------------------
# soc: the SOC eigenvectors, components by weight (or a ROCIS run's own).


def _soc_text(title: str, result: Any, args: argparse.Namespace) -> list[str]:
    from kelvaro_tools import formats

    return formats.soc_text(title, result)


def _soc_draw(result: Any, title: str, args: argparse.Namespace) -> None:
    from kelvaro_tools import plots

    plots.soc_levels(result, args.plot, title=title)


SOC = Command(
    name="soc",
    help="SOC states: number, energy (cm-1) and components sorted by weight. A ROCIS run, whose "
    "TD-DFT SOC section is absent or empty, gives its own SOC states (the last 'Eigenvectors "
    "of SOC calculation:' block, spins and Ms as texts such as 1/2); when any file does, "
    "the CSV and Parquet tables have a column calculation (tddft or rocis) after file, "
    "energies as float64 and spin and ms as texts",
    row="component",
    options=_no_options,
    run=records.show,
    kind="soc",
    read=lambda path, args: soc_or_rocis(path, args.partial),
    text=_soc_text,
    draw=_soc_draw,
)


# ---------------------------------------------------------------------------
# loewdin: the Löwdin orbital compositions, or with --grid a per-MO grid.


def _loewdin_options(sub: argparse.ArgumentParser) -> None:
    sub.add_argument(
        "--which",
        choices=["first", "last", "all"],
        default="first",
        help="which table of a file with several (geometry optimisation): default first",
    )
    sub.add_argument(
        "--group", choices=GROUPS, help="sum the contributions of each orbital by atom, element or shell"
    )
    sub.add_argument(
        "--top",
        type=positive,
        metavar="N",
        help=f"contributions per orbital in the table and the plot (default {DEFAULT_TOP})",
    )
    sub.add_argument(
        "--orbitals",
        type=window,
        metavar="FIRST:LAST",
        help="orbital numbers shown by --plot (default: the fractionally occupied "
        "ones and a few around them)",
    )
    sub.add_argument(
        "--grid",
        choices=GRIDS,
        help="instead, every value of one per-MO grid as printed: compositions (LOEWDIN "
        "ORBITAL-COMPOSITIONS), active (LOEWDIN REDUCED ACTIVE MOs, CASSCF) or scf (LOEWDIN "
        "REDUCED ORBITAL POPULATIONS PER MO, with its spin in unrestricted runs); "
        "--which chooses among the grids of that kind",
    )


def _loewdin_check(args: argparse.Namespace) -> str | None:
    if args.top is not None and (args.json or args.csv or args.parquet):
        return "--top applies to the table and the plot; --json, --csv and --parquet give all contributions"
    if args.orbitals is not None and args.plot is None:
        return "--orbitals applies to --plot"
    if args.group is not None and args.json:
        return "--group gives a table: use --csv, --parquet or the text table"
    if args.which == "all" and args.plot is not None:
        return "--plot draws one table, --which all gives every table: use --which first or last"
    return None


def _loewdin_read(path: str, args: argparse.Namespace) -> Reading:
    from kelvaro_tools.reading import read_sections

    return read_sections(path, "loewdin", args.which, partial=args.partial)


def _loewdin_run(state: Run, files: list[str]) -> None:
    if state.args.grid:
        tables.show(state, files, tables.GRID_TABLES)
    else:
        records.show(state, files)


def _loewdin_text(title: str, result: Any, args: argparse.Namespace) -> list[str]:
    from kelvaro_tools import formats

    return formats.loewdin_text(title, result, args.top or DEFAULT_TOP)


def _loewdin_draw(result: Any, title: str, args: argparse.Namespace) -> None:
    from kelvaro_tools import plots

    plots.loewdin_map(
        result,
        args.plot,
        title=title,
        top=args.top or DEFAULT_TOP,
        window=args.orbitals,
        group=args.group,
    )


LOEWDIN = Command(
    name="loewdin",
    help="Löwdin orbital compositions: number, energy, occupation and the "
    "largest contributions (atom, element, orbital type, percent) of each orbital",
    row="contribution",
    options=_loewdin_options,
    run=_loewdin_run,
    check=_loewdin_check,
    kind="loewdin",
    read=_loewdin_read,
    text=_loewdin_text,
    draw=_loewdin_draw,
)


# ---------------------------------------------------------------------------
# spectrum, states, couplings: tables of the catalog.


def _spectrum_options(sub: argparse.ArgumentParser) -> None:
    sub.add_argument(
        "--cd",
        action="store_true",
        help="the CD spectrum table instead of the absorption one (rotatory strengths R in "
        "1e-40 esu2 cm2; --envelope gives the molar circular dichroism delta_epsilon), chosen by "
        "the same options",
    )
    sub.add_argument(
        "--soc", action="store_true", help="the spin-orbit-coupling-corrected table (default: spin-free)"
    )
    sub.add_argument(
        "--complex",
        action="store_true",
        help="the complex '*' variant of the SOC-corrected table, which ORCA 5 prints after the "
        "plain one (implies --soc)",
    )
    sub.add_argument(
        "--dipole",
        choices=DIPOLES,
        default="electric",
        help="transition dipole moments of the table: electric (default) or velocity",
    )
    sub.add_argument(
        "--fwhm",
        type=width,
        default=DEFAULT_FWHM,
        metavar="EV",
        help=f"full width at half maximum of each band, in eV (default {DEFAULT_FWHM})",
    )
    sub.add_argument(
        "--which",
        # Not `which`: every table of a file is gathered, and this picks among them.
        dest="spectrum_table",
        choices=["first", "last"],
        default="first",
        help="which table of the kind asked for in a file with several (a geometry optimisation "
        "prints one per step): default first",
    )
    sub.add_argument("--shape", choices=SHAPES, default="gaussian", help="band shape (default gaussian)")
    sub.add_argument(
        "--unit",
        choices=UNITS,
        default="nm",
        help="unit of the x axis and of --envelope's x column (default nm)",
    )
    sub.add_argument(
        "--envelope",
        action="store_true",
        help="with --csv, --parquet or --json: the broadened curve (file, x in --unit, epsilon in "
        "L mol-1 cm-1, or with --cd delta_epsilon, signed) instead of the transitions",
    )


def _spectrum_check(args: argparse.Namespace) -> str | None:
    if args.complex:
        args.soc = True  # the complex tables are SOC-corrected ones
    return None


SPECTRUM = Command(
    name="spectrum",
    help="Absorption (or with --cd, CD) spectrum: the transitions of one table of each file, in the file's "
    "order (by energy), or with --envelope the bands broadened into a molar absorption "
    "coefficient. The table: spin-free (or SOC-corrected with --soc) transitions by "
    "electric (or velocity) dipole moments, the first (or with --which last, the last) such "
    "table of the file, not the "
    "complex '*' (unless --complex) or origin-adjusted variants where the plain one is "
    "printed; a ROCIS "
    "file without an electric-dipole table gives its combined ED+MD+EQ table instead, "
    "with a warning. With --cd the same for the CD spectrum tables: rotatory strengths, "
    "or with --envelope the molar circular dichroism",
    row="transition (or grid point with --envelope)",
    options=_spectrum_options,
    run=lambda state, files: tables.show(state, files, tables.SPECTRUM),
    plot="draw the broadened band (left axis) over the sticks of oscillator strength "
    "(right axis; with --cd signed delta_epsilon and rotatory strength, zero on one line), "
    "coloured by triplet share with --soc, of one file",
    check=_spectrum_check,
)


def _states_options(sub: argparse.ArgumentParser) -> None:
    what = sub.add_mutually_exclusive_group()
    what.add_argument("--soc", action="store_true", help="the SOC states instead of the spin-free ones")
    what.add_argument(
        "--excitations",
        action="store_true",
        help="one row per excitation of each spin-free state (from and to orbital with their "
        "spins, weight, coefficient) instead of one per state",
    )
    sub.add_argument(
        "--which",
        choices=["first", "last", "all"],
        help="which spin-free run of a file with several: default first (all: a first column "
        "`run` numbers them); not with --soc",
    )


def _states_check(args: argparse.Namespace) -> str | None:
    if args.soc and args.which is not None:
        return "--which chooses among spin-free runs; --soc reads the SOC section as `kelvaro soc` does"
    return None


STATES = Command(
    name="states",
    help="Excited states: the spin-free states of TD-DFT/TDA runs (method, multiplicity, state, "
    "energies in Eh, eV and cm-1, <S**2>, symmetry), or with --soc the SOC states with their "
    "triplet share and dominant spin-free state; a ROCIS run, whose TD-DFT SOC section is absent "
    "or empty, gives its own SOC states (the last 'Eigenvectors of SOC calculation:' block) with "
    "their dominant root and its spin, as kelvaro soc does; when any file does, the tables have "
    "a column calculation (tddft or rocis) after file, energy in cm-1 as float64 and spins as texts",
    row="state",
    options=_states_options,
    run=lambda state, files: tables.show(state, files, tables.STATES),
    plot=None,
    check=_states_check,
)


def _couplings_options(sub: argparse.ArgumentParser) -> None:
    sub.add_argument(
        "--elements",
        action="store_true",
        help="the SOC matrix elements as printed (real and imaginary parts per component) instead",
    )
    sub.add_argument(
        "--which",
        choices=["first", "last", "all"],
        default="first",
        help="which table of a file with several: default first",
    )


COUPLINGS = Command(
    name="couplings",
    help="Spin-orbit coupling between triplet and singlet states, per pair (cm-1): the total "
    "coupling and its magnitude per sublevel Ms -1, 0, +1; with --elements the matrix "
    "elements as printed",
    row="pair of states (or matrix element with --elements)",
    options=_couplings_options,
    run=lambda state, files: tables.show(state, files, tables.COUPLINGS),
    plot=None,
)


# ---------------------------------------------------------------------------
# casscf: CASSCF roots, configurations, NEVPT2 energies or QDPT SOC states.

CASSCF = Command(
    name="casscf",
    help="CASSCF results: the final CASSCF roots, their configurations, the NEVPT2 energies or "
    "the QDPT SOC states. By default one row per root (block, multiplicity, irrep, root, "
    "energy in Eh, energy above root 0 of its block in eV and cm-1), or with --configurations "
    "one per printed configuration of each root, with --nevpt2 one per state of the NEVPT2 "
    "energy tables, with --qdpt one per SOC state of the QDPT blocks (energy in cm-1 and eV, "
    "Boltzmann population, dominant spin-free state, Kramers partner) and with "
    "--qdpt-components one per printed component of their eigenvectors",
    row="root (configuration, NEVPT2 state, QDPT state or component with the options)",
    options=casscf.options,
    run=lambda state, files: tables.show(state, files, casscf.CASSCF),
    plot="with --qdpt: draw the level diagram of the SOC states of one QDPT block (the first, or "
    "--which last), coloured by the multiplicity of the dominant block, with Boltzmann populations,",
    check=casscf.check,
)

COMMANDS: dict[str, Command] = {c.name: c for c in (SOC, LOEWDIN, SPECTRUM, STATES, COUPLINGS, CASSCF)}


def build_parser() -> argparse.ArgumentParser:
    return _build_parser(list(COMMANDS.values()))


def run(args: argparse.Namespace, out: IO[str]) -> int:
    """Runs the entry that `args` names, its output to `out`: the exit status."""
    command = COMMANDS[args.command]
    files, unmatched = expand(args.files)
    if getattr(args, "plot", None) is not None and len(files) > 1:
        raise UsageError("--plot", f"--plot draws one file, {len(files)} given")
    if getattr(args, "plot", None) is not None:
        # A picture asked for and not drawn is a failure: a file without
        # the section fails as it does with --strict.
        args.strict = True
    state = Run(args, out, command)
    for pattern in unmatched:
        state.no_match(pattern)
    command.run(state, files)
    state.summary()
    return EXIT_FAILED if state.failed else EXIT_OK


def script() -> None:
    """The console script: main(), then an exit that skips freeing the last
    result (a second for millions of objects; the process ends anyway).

    The cyclic garbage collector stays off: its first pass after a large
    read would walk every list and dict of the result (half a second for
    7 million contributions), and results hold no cycles, so reference
    counting frees whatever the command lets go."""
    session.kept = []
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
    wrong = COMMANDS[args.command].check(args)
    if wrong is not None:
        parser.error(wrong)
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
