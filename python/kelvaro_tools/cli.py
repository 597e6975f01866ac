"""The `kelvaro` command: ORCA SOC states and Löwdin orbital compositions as
tables, JSON, CSV or a picture, read by the kelvaro extension module."""

from __future__ import annotations

import argparse
import csv
import json
import math
import os
import struct
import sys
from collections.abc import Callable, Iterable, Sequence
from decimal import Decimal
from typing import IO, TYPE_CHECKING, Any

import kelvaro

if TYPE_CHECKING:
    from kelvaro import CASSCFOutput, Contribution, Orbital, SOCEigenvector, TDDFTOutput

__all__ = ["main", "binary32_repr"]

PROG = "kelvaro"
DEFAULT_TOP = 3

# Exit statuses.
EXIT_OK = 0
EXIT_FAILED = 1  # unreadable or malformed file, section missing, plot not written
EXIT_NO_TABLE = 2  # parse_casscf found no Löwdin table (argparse also uses 2 for usage errors)


class CommandError(Exception):
    """Ends the command with one line on stderr and the given exit status."""

    def __init__(self, where: str, message: str, status: int = EXIT_FAILED) -> None:
        super().__init__(message)
        self.where = where
        self.message = message
        self.status = status


# ---------------------------------------------------------------------------
# Numbers. Every real the module returns is a binary32 value widened to a
# Python float; printing the widened value in full (0.10000000149011612) only
# shows noise, so we print the shortest decimal that reads back as the same
# binary32 value (0.1).


def _as_binary32(x: float) -> float | None:
    try:
        back: float = struct.unpack("f", struct.pack("f", x))[0]
        return back
    except OverflowError:  # rounds beyond the binary32 range
        return None


def binary32_repr(v: float) -> str:
    """Shortest decimal text that reads back as the binary32 value `v`.

    `v` must be a binary32 value (as every float from the module is). The
    text always looks like a float (0.1, 1.0, -0.0, 1e-10, inf, nan), so a
    JSON reader gives a float back, not an int.
    """
    if math.isnan(v):
        return "nan"
    if math.isinf(v):
        return "inf" if v > 0 else "-inf"
    for precision in range(1, 10):
        text = "%.*g" % (precision, v)
        if _as_binary32(float(text)) == v:
            break
    else:  # not a binary32 value: fall back to the double's own repr
        return repr(v)
    if not any(c in text for c in ".en"):
        text += ".0"
    return text


def _json_float(v: float) -> str:
    # The spellings of json.dumps for the values that JSON itself lacks.
    if math.isnan(v):
        return "NaN"
    if math.isinf(v):
        return "Infinity" if v > 0 else "-Infinity"
    return binary32_repr(v)


def _column(values: Iterable[float]) -> Callable[[float], str]:
    """A formatter for one table column of reals.

    Fixed-point with a common number of decimals (as many as the most
    precise value needs) lines the points up. It is used when it shows every
    value as its shortest binary32 decimal padded with zeros and stays
    narrow; otherwise (a huge or tiny value, or one that would show binary32
    noise at the common number of decimals) each value is printed in its
    shortest form.
    """
    shortest = {v: Decimal(binary32_repr(v)) for v in values if math.isfinite(v)}
    places = max((-int(d.as_tuple().exponent) for d in shortest.values()), default=0)
    if places > 9 or any(abs(v) >= 1e12 for v in shortest):
        return binary32_repr
    for v, d in shortest.items():
        if Decimal("%.*f" % (places, v)) != d:
            return binary32_repr

    def fixed(v: float) -> str:
        return "%.*f" % (places, v) if math.isfinite(v) else binary32_repr(v)

    return fixed


# ---------------------------------------------------------------------------
# JSON: the result exactly as the module returns it, keys in the order of the
# record fields (the module's own dict order changes from run to run). One
# ranking serves every record: each record's fields are in it in their order.

_FIELD_ORDER = {
    name: rank
    for rank, name in enumerate(
        [
            "soc_matrix", "eigenvectors", "orbital_contributions",
            "n", "orbital_nr", "energy", "occupation", "elements", "contributions",
            "weight", "real", "imag", "root", "spin", "ms",
            "atom_nr", "element", "orbital_type", "contribution",
        ]
    )
}


def _json_chunks(value: object, indent: str) -> Iterable[str]:
    inner = indent + "  "
    if isinstance(value, dict):
        if not value:
            yield "{}"
            return
        keys = sorted(value, key=lambda k: _FIELD_ORDER.get(k, len(_FIELD_ORDER)))
        yield "{"
        for i, key in enumerate(keys):
            yield ("\n" if i == 0 else ",\n") + inner + json.dumps(key, ensure_ascii=False) + ": "
            yield from _json_chunks(value[key], inner)
        yield "\n" + indent + "}"
    elif isinstance(value, list):
        if not value:
            yield "[]"
            return
        yield "["
        for i, item in enumerate(value):
            yield ("\n" if i == 0 else ",\n") + inner
            yield from _json_chunks(item, inner)
        yield "\n" + indent + "]"
    elif isinstance(value, float):
        yield _json_float(value)
    else:  # str, int, None
        yield json.dumps(value, ensure_ascii=False)


def write_json(result: object, out: IO[str]) -> None:
    out.writelines(_json_chunks(result, ""))
    out.write("\n")


# ---------------------------------------------------------------------------
# Tables.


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


def soc_table(path: str, result: TDDFTOutput) -> list[str]:
    states = result["soc_matrix"]["eigenvectors"]
    elements = [e for s in states for e in s["elements"]]
    energy = _column(s["energy"] for s in states)
    weight = _column(e["weight"] for e in elements)
    part = _column([e["real"] for e in elements] + [e["imag"] for e in elements])
    rows: list[list[str]] = []
    for state in states:
        first = [str(state["n"]), energy(state["energy"])]
        blank = ["", ""]
        components = sorted(state["elements"], key=lambda e: _rank(e["weight"]), reverse=True)
        if not components:
            rows.append(first + ["-"] + [""] * 5)
        for i, e in enumerate(components):
            rows.append(
                (blank if i else first)
                + [weight(e["weight"]), str(e["root"]), str(e["spin"]), str(e["ms"]),
                   part(e["real"]), part(e["imag"])]
            )
    header = ["State", "E(cm-1)", "Weight", "Root", "Spin", "Ms", "Real", "Imag"]
    title = f"{shown(path)}: {len(states)} SOC state(s), components by weight"
    return [title, ""] + _render(header, rows, left=set())


def loewdin_table(path: str, result: CASSCFOutput, top: int) -> list[str]:
    orbitals = result["orbital_contributions"]
    chosen = [(orb, largest(orb, top)) for orb in orbitals]
    energy = _column(o["energy"] for o in orbitals)
    occupation = _column(o["occupation"] for o in orbitals)
    percent = _column(c["contribution"] for _, cs in chosen for c in cs)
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
    title = f"{shown(path)}: {len(orbitals)} orbital(s), largest {top} contribution(s) each"
    return [title, ""] + _render(header, rows, left={4, 5})


def _rank(v: float) -> float:
    # Sort key for "largest first": NaN ranks below everything.
    return -math.inf if math.isnan(v) else v


def largest(orbital: Orbital, top: int) -> list[Contribution]:
    """The `top` largest contributions of an orbital; ties keep table order."""
    by_size = sorted(orbital["contributions"], key=lambda c: _rank(c["contribution"]), reverse=True)
    return by_size[:top]


# ---------------------------------------------------------------------------
# CSV: one row per component or contribution, the parent's fields repeated.
# A state without components (an orbital without contributions) still gets
# one row, with the child columns empty, so that no parent is lost.

SOC_CSV_HEADER = ["n", "energy", "weight", "real", "imag", "root", "spin", "ms"]
LOEWDIN_CSV_HEADER = [
    "orbital_nr", "energy", "occupation", "atom_nr", "element", "orbital_type", "contribution",
]


def _csv_cell(v: object) -> object:
    return binary32_repr(v) if isinstance(v, float) else v


def write_soc_csv(result: TDDFTOutput, out: IO[str]) -> None:
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(SOC_CSV_HEADER)
    for s in result["soc_matrix"]["eigenvectors"]:
        parent: list[object] = [s["n"], s["energy"]]
        children: list[list[object]] = [
            [e["weight"], e["real"], e["imag"], e["root"], e["spin"], e["ms"]] for e in s["elements"]
        ]
        for child in children or [[""] * 6]:
            writer.writerow([_csv_cell(v) for v in parent + child])


def write_loewdin_csv(result: CASSCFOutput, out: IO[str]) -> None:
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(LOEWDIN_CSV_HEADER)
    for o in result["orbital_contributions"]:
        parent: list[object] = [o["orbital_nr"], o["energy"], o["occupation"]]
        children: list[list[object]] = [
            [c["atom_nr"], c["element"], c["orbital_type"], c["contribution"]]
            for c in o["contributions"]
        ]
        for child in children or [[""] * 4]:
            writer.writerow([_csv_cell(v) for v in parent + child])


# ---------------------------------------------------------------------------
# Plots (optional extra: matplotlib). Drawn on an Agg canvas, never through
# pyplot, so no display or global figure state is involved.


def _figure(width: float, height: float) -> Any:
    try:
        from matplotlib.backends.backend_agg import FigureCanvasAgg
        from matplotlib.figure import Figure
    except ImportError:
        raise CommandError("--plot", "needs matplotlib: pip install 'kelvaro[plot]'") from None
    fig = Figure(figsize=(width, height), layout="constrained")
    FigureCanvasAgg(fig)
    return fig


def _save(fig: Any, out: str) -> None:
    try:
        fig.savefig(out, dpi=120)
    except (OSError, ValueError) as e:
        raise CommandError(shown(out), _one_line(e)) from None


def triplet_share(state: SOCEigenvector) -> float | None:
    """Weight share of spin 1 among the spin 0 and spin 1 components of a
    state; None when it has neither."""
    singlet = sum(e["weight"] for e in state["elements"] if e["spin"] == 0)
    triplet = sum(e["weight"] for e in state["elements"] if e["spin"] == 1)
    total = singlet + triplet
    return triplet / total if total > 0 else None


def plot_soc(path: str, result: TDDFTOutput, out: str) -> None:
    states = result["soc_matrix"]["eigenvectors"]
    # Degenerate states (equal energies) are drawn side by side; a state
    # whose energy is infinite or NaN has no place on the axis and is left out.
    slot: dict[float, int] = {}
    positions = []
    states = [s for s in states if math.isfinite(s["energy"])]
    for s in states:
        k = slot.get(s["energy"], 0)
        slot[s["energy"]] = k + 1
        positions.append(k)
    columns = max(slot.values(), default=1)
    fig = _figure(max(4.0, 1.2 + 1.1 * columns), 6.0)
    ax = fig.add_subplot()
    from matplotlib import colormaps
    from matplotlib.cm import ScalarMappable
    from matplotlib.colors import Normalize

    cmap = colormaps["coolwarm"]
    norm = Normalize(0.0, 1.0)
    for s, k in zip(states, positions):
        share = triplet_share(s)
        colour = "0.5" if share is None else cmap(norm(share))
        x0 = k * 1.2
        ax.hlines(s["energy"], x0, x0 + 1.0, colors=[colour], linewidth=2.5)
        if len(states) <= 60:
            ax.annotate(str(s["n"]), (x0 + 1.0, s["energy"]), xytext=(2, 0),
                        textcoords="offset points", va="center", fontsize=7)
    ax.set_xlim(-0.2, columns * 1.2 + 0.2)
    ax.set_xticks([])
    ax.set_ylabel("E (cm$^{-1}$)")
    ax.set_title(f"SOC states: {os.path.basename(path)}", fontsize=10)
    bar = fig.colorbar(ScalarMappable(norm=norm, cmap=cmap), ax=ax)
    bar.set_label("triplet weight share (spin 1 / (spin 0 + spin 1))")
    _save(fig, out)


def plot_loewdin(path: str, result: CASSCFOutput, top: int, out: str) -> None:
    orbitals = result["orbital_contributions"]
    # Rows: every (atom, element, type) that is among the `top` largest of
    # some orbital, in the order of the file's table; cells hold its
    # contribution to each orbital, empty where the file lists none.
    def label(c: Contribution) -> tuple[int, str, str]:
        return c["atom_nr"], c["element"], c["orbital_type"]

    chosen = {label(c) for orb in orbitals for c in largest(orb, top)}
    index: dict[tuple[int, str, str], int] = {}
    for orb in orbitals:
        for c in orb["contributions"]:
            if label(c) in chosen and label(c) not in index:
                index[label(c)] = len(index)
    labels = list(index)
    grid = [[math.nan] * len(orbitals) for _ in labels]
    for j, orb in enumerate(orbitals):
        for c in orb["contributions"]:
            i = index.get(label(c))
            if i is not None:
                grid[i][j] = c["contribution"]

    ncols, nrows = max(len(orbitals), 1), max(len(labels), 1)
    fig = _figure(min(60.0, 2.5 + 0.35 * ncols), min(60.0, 1.8 + 0.3 * nrows))
    ax = fig.add_subplot()
    from matplotlib import colormaps

    cmap = colormaps["viridis"].with_extremes(bad="0.88")
    image = ax.imshow(grid if labels and orbitals else [[math.nan]], cmap=cmap,
                      vmin=0.0, vmax=100.0, aspect="auto", interpolation="nearest")
    ax.set_xticks(range(len(orbitals)), [str(o["orbital_nr"]) for o in orbitals],
                  fontsize=7, rotation=90 if len(orbitals) > 20 else 0)
    ax.set_yticks(range(len(labels)), [f"{a} {e} {t}" for a, e, t in labels], fontsize=7)
    ax.set_xlabel("orbital")
    ax.set_title(f"Löwdin compositions, largest {top} per orbital: {os.path.basename(path)}",
                 fontsize=10)
    if len(labels) * len(orbitals) <= 400:
        for i, row in enumerate(grid):
            for j, v in enumerate(row):
                if not math.isnan(v):
                    ax.text(j, i, "%.1f" % v, ha="center", va="center", fontsize=6,
                            color="white" if v < 50 else "black")
    fig.colorbar(image, ax=ax).set_label("contribution (%)")
    _save(fig, out)


# ---------------------------------------------------------------------------
# Calling the module.


def _one_line(e: BaseException) -> str:
    text = str(e) or type(e).__name__
    return "; ".join(part.strip() for part in text.splitlines() if part.strip())


def _is_abort(e: BaseException) -> bool:
    # The module's AbortException is not reachable as an attribute; it is
    # told apart by its class name and module.
    t = type(e)
    return t.__name__ == "AbortException" and t.__module__ == "kelvaro_runtime"


def shown(path: str) -> str:
    """The path as the user typed it, undecodable bytes as \\xNN."""
    return os.fsencode(path).decode("utf-8", "backslashreplace")


SOC_SECTION_START = b"ORCA SPIN-ORBIT COUPLING CALCULATION"


def _lacks_soc_section(path: str) -> bool:
    # Only to word an error better: the module reports a file without the
    # section like any other missing value. Without the marker text anywhere
    # in the file there is certainly no section.
    keep = len(SOC_SECTION_START) - 1
    tail = b""
    try:
        with open(path, "rb") as f:
            while chunk := f.read(1 << 20):
                if SOC_SECTION_START in tail + chunk:
                    return False
                tail = chunk[-keep:]
    except OSError:
        return False
    return True


def _parse(function: Callable[[str], Any], path: str) -> Any:
    try:
        return function(path)
    except UnicodeEncodeError:
        raise CommandError(shown(path), "file name is not valid UTF-8") from None
    except OSError as e:
        raise CommandError(shown(path), e.strerror or _one_line(e)) from None
    except BaseException as e:
        if not _is_abort(e):
            raise
        message = _one_line(e)
        if function is kelvaro.parse_tddft and _lacks_soc_section(path):
            message = f"no spin-orbit-coupling section ({SOC_SECTION_START.decode()}): {message}"
        raise CommandError(shown(path), message) from None


# ---------------------------------------------------------------------------
# Command line.

EPILOG = """\
examples:
  kelvaro soc run.out                     SOC states, components by weight
  kelvaro soc run.out --csv > soc.csv     one row per component
  kelvaro soc run.out --plot levels.png   state levels coloured by triplet share
  kelvaro loewdin casscf.out --top 5      five largest contributions per orbital
  kelvaro loewdin casscf.out --json       the whole table as JSON
  kelvaro loewdin casscf.out --plot map.png

--plot OUT.png draws instead of printing. soc: each state as a level at its
energy, coloured from blue (all weight on spin 0, singlet) to red (all on
spin 1, triplet); grey when it has no spin 0 or 1 component. loewdin: a heat
map of the contributions (%) of every atom and orbital type that is among
the --top largest of some orbital, one column per orbital.

All reals are binary32 (single-precision) values as read from the file;
--json, --csv and the tables print each one as the shortest decimal that
reads back to the same binary32 value (0.1, not 0.10000000149011612).
Units are those of the file: cm-1 for SOC energies, Eh for orbital energies,
percent for contributions.

exit status:
  0  success
  1  the file cannot be read, is malformed or lacks the section; the plot
     cannot be written
  2  (loewdin) the file has no Löwdin orbital-composition table; or a usage
     error
"""


def _top(text: str) -> int:
    try:
        n = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
    if n < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1: {n}")
    return n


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

    def add(name: str, help_text: str) -> argparse.ArgumentParser:
        sub = commands.add_parser(name, help=help_text, description=help_text, epilog=EPILOG,
                                  formatter_class=argparse.RawDescriptionHelpFormatter)
        sub.add_argument("file", metavar="FILE", help="ORCA output file")
        output = sub.add_mutually_exclusive_group()
        output.add_argument("--json", action="store_true",
                            help="print the whole result as JSON")
        output.add_argument("--csv", action="store_true",
                            help="print CSV, one row per %s with the parent's fields repeated"
                            % ("component" if name == "soc" else "contribution"))
        output.add_argument("--plot", metavar="OUT.png",
                            help="draw a picture into OUT.png instead of printing "
                            "(needs kelvaro[plot])")
        return sub

    add("soc", "SOC states: number, energy (cm-1) and components sorted by weight")
    loewdin = add("loewdin", "Löwdin orbital compositions: number, energy, occupation and "
                  "the largest contributions (atom, element, orbital type, percent) of each orbital")
    loewdin.add_argument("--top", type=_top, metavar="N",
                         help=f"how many contributions per orbital the table and the plot show "
                         f"(default {DEFAULT_TOP})")
    return parser


def run(args: argparse.Namespace, out: IO[str]) -> int:
    path: str = args.file
    if args.command == "soc":
        soc: TDDFTOutput = _parse(kelvaro.parse_tddft, path)
        if args.json:
            write_json(soc, out)
        elif args.csv:
            write_soc_csv(soc, out)
        elif args.plot:
            plot_soc(path, soc, args.plot)
        else:
            out.write("\n".join(soc_table(path, soc)) + "\n")
        return EXIT_OK

    table: CASSCFOutput | None = _parse(kelvaro.parse_casscf, path)
    if table is None:
        raise CommandError(shown(path), "no Löwdin orbital-composition table", EXIT_NO_TABLE)
    top = DEFAULT_TOP if args.top is None else args.top
    if args.json:
        write_json(table, out)
    elif args.csv:
        write_loewdin_csv(table, out)
    elif args.plot:
        plot_loewdin(path, table, top, args.plot)
    else:
        out.write("\n".join(loewdin_table(path, table, top)) + "\n")
    return EXIT_OK


def main(argv: Sequence[str] | None = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    if args.command == "loewdin" and args.top is not None and (args.json or args.csv):
        parser.error("--top applies to the table and the plot; --json and --csv give all contributions")
    try:
        status = run(args, sys.stdout)
        sys.stdout.flush()
    except CommandError as e:
        print(f"{PROG}: {e.where}: {e.message}", file=sys.stderr)
        return e.status
    except BrokenPipeError:
        # The reader went away (`kelvaro soc run.out | head`): stop quietly,
        # and keep the interpreter from complaining when it flushes stdout.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return EXIT_FAILED
    except KeyboardInterrupt:
        return 128 + 2  # as a shell reports SIGINT
    return status
