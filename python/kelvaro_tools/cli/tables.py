"""The commands whose tables come from the catalog (`kelvaro_tools.catalog`)
through `collect`: spectrum, states, couplings and loewdin --grid. Each
command's view says which table its options ask for and how it is shown;
the pipeline here is the same for all: read every file, let the view
choose among the rows, report, then write the tables or show them as text."""

from __future__ import annotations

import argparse
import math
import os
from collections.abc import Callable
from typing import Any, NamedTuple, cast

from kelvaro_tools.catalog import TableName
from kelvaro_tools.errors import ABSENT, shown
from kelvaro_tools.reading import Which

from .rocis import CALCULATION, ROCIS, FileTable, in_one_schema, with_rocis_states
from .session import (
    CommandError,
    Run,
    UsageError,
    by_file,
    collected,
    needs,
    one_line,
    report_collected,
    write_csv,
    write_parquet,
    write_status,
)


def _as_read(state: Run, gathered: list[FileTable]) -> list[FileTable]:
    return gathered


def _nothing(args: argparse.Namespace) -> None:
    pass


class TableView(NamedTuple):
    """How a command makes its table and shows it."""

    # The catalog table the options ask for.
    table: Callable[[argparse.Namespace], TableName]
    # The title of one file's text table: (args, its table, whether it holds ROCIS rows).
    title: Callable[[argparse.Namespace, Any, bool], str]
    # The columns of the text table, when not all (none: all), and the
    # decimals to round some to: (args, the table without file, ROCIS rows).
    columns: Callable[[argparse.Namespace, Any, bool], tuple[list[str] | None, dict[str, int]]] = (
        lambda args, body, rocis: (None, {})
    )
    # --which when not given.
    which: Which = "first"
    # Options that do not go together, told once the files are known (UsageError).
    check: Callable[[argparse.Namespace], None] = _nothing
    # The rows shown of each file, chosen among those read (reports nothing).
    choose: Callable[[Run, list[FileTable]], list[FileTable]] = _as_read
    # The picture of one file (--plot), given its rows.
    draw: Callable[[Run, list[FileTable], list[Any]], None] | None = None
    # The exported tables instead of the rows (--envelope): (tables, the table without rows) or None.
    exported: Callable[[Run, list[FileTable]], tuple[list[Any], Any] | None] = lambda state, gathered: None


def gather(state: Run, files: list[str], kind: TableName, which: Which) -> tuple[list[FileTable], Any]:
    """Every file read for `kind`, in the order given, nothing reported yet;
    and the table without rows, whose columns a table of no file has."""
    args = state.args
    needs("pyarrow", "tables")
    needs("numpy", "tables")
    if args.scheduler:
        needs("distributed", "dask")
    done = collected(state, files, kind, which, grid=getattr(args, "grid", None) or "all")
    rows_of: dict[str, list[Any]] = {}
    for row in done.status.to_pylist():
        rows_of.setdefault(row["file"], []).append(row)
    parts = by_file(done.table)
    return [(name, rows, parts.get(name)) for name, rows in rows_of.items()], done.table.slice(0, 0)


def show(state: Run, files: list[str], view: TableView) -> None:
    args = state.args
    view.check(args)
    which: Which = getattr(args, "which", None) or view.which
    gathered, empty = gather(state, files, view.table(args), which)
    gathered = view.choose(state, gathered)
    report_collected(state, [row for _, rows, _ in gathered for row in rows])
    tables = [t for _, _, t in gathered if t is not None]
    if view.draw is not None and args.plot is not None:
        view.draw(state, gathered, tables)
        return
    exported = view.exported(state, gathered)
    if exported is not None:
        tables, empty = exported
    if args.parquet is not None or args.csv:
        from kelvaro_tools.tables import concat

        table = concat(tables or [empty])
        if args.parquet is not None:
            write_parquet(table, args.parquet)
            write_status(state)
        else:
            write_csv(state, table)
    elif args.json:
        from kelvaro_tools import formats

        formats.write_rows_json(tables, state.out)
    else:
        for table in tables:
            _table_text(state, view, table)


def _table_text(state: Run, view: TableView, table: Any) -> None:
    """One file's table as aligned text under a title."""
    from kelvaro_tools import formats

    args = state.args
    name = table.column("file")[0].as_py()
    body = table.drop_columns(["file"])
    rocis = CALCULATION in body.column_names and body.column(CALCULATION)[0].as_py() == ROCIS
    keep, decimals = view.columns(args, body, rocis)
    if keep:
        body = body.select(
            [c for c in keep if c in body.column_names and body.column(c).null_count < body.num_rows]
        )
    else:
        decimals = {}
    names = body.column_names
    rows = [
        [
            round(v, decimals[n]) if n in decimals and isinstance(v, float) and math.isfinite(v) else v
            for n, v in row.items()
        ]
        for row in body.to_pylist()
    ]
    head = f"{name}: {view.title(args, table, rocis)}"
    lines = formats.rows_text(head, names, rows)
    state.out.write("\n".join(lines) + "\n")


# ---------------------------------------------------------------------------
# spectrum: one of the file's absorption (or, with --cd, CD) spectrum tables,
# its envelope, its picture.


def _spectrum_of(state: Run, one: FileTable) -> FileTable:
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
    # CD tables are never origin-adjusted (ROCIS prints none).
    origins = (
        table.column("origin_adjusted").to_pylist()
        if "origin_adjusted" in table.column_names
        else [0] * table.num_rows
    )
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
    if chosen is None and args.dipole == "electric" and not args.cd:
        chosen = pick("combined")
        if chosen is not None:
            state.note(name, f"no {what} spectrum; the combined ED+MD+EQ table is shown")
    if chosen is None:
        reason = f"no {what} {'CD' if args.cd else 'absorption'} spectrum table"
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


def _no_curve(unit: str, cd: bool) -> Any:
    """The table of `_envelope` without rows."""
    import pyarrow as pa

    from kelvaro_tools.spectra import broaden
    from kelvaro_tools.tables import with_file

    strength = "rotatory_strength" if cd else "fosc"
    none = pa.table({"energy_cm": pa.array([], pa.float64()), strength: pa.array([], pa.float64())})
    return with_file(broaden(none, unit=unit, grid=[]), "")  # type: ignore[arg-type]


def _quantity(args: argparse.Namespace) -> Any:
    """What `broaden` makes of the table chosen."""
    return "cd" if args.cd else "absorption"


def _envelope(state: Run, name: str, table: Any) -> Any:
    """The broadened curve of one file's transitions, file first."""
    from kelvaro_tools.spectra import broaden
    from kelvaro_tools.tables import with_file

    args = state.args
    try:
        curve = broaden(
            table.drop_columns(["file"]), args.fwhm, args.shape, args.unit, quantity=_quantity(args)
        )
    except ValueError as e:
        state.refuse(name, e)
        return None
    return with_file(curve, name)


def _plot_spectrum(state: Run, name: str, table: Any) -> None:
    from kelvaro_tools import plots

    args = state.args
    shares = None
    if args.soc:
        shares = _soc_shares(state, name)
    draw = plots.cd_plot if args.cd else plots.spectrum_plot
    try:
        draw(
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
        raise CommandError(shown(args.plot), one_line(e)) from None


def _soc_shares(state: Run, name: str) -> dict[int, tuple[float | None, str | None]] | None:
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
        state.note(name, f"the sticks are not coloured by triplet share: {one_line(e)}")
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


# The CD kind's table, by its name in the catalog.
_CD_TABLE: str = "cd_spectra"


def _spectrum_table(args: argparse.Namespace) -> TableName:
    return cast(TableName, _CD_TABLE) if args.cd else "absorption_spectra"


def _spectrum_check(args: argparse.Namespace) -> None:
    if args.envelope and not (args.csv or args.parquet or args.json):
        raise UsageError("--envelope", "--envelope exports the curve: use --csv, --parquet or --json")
    if args.plot is not None:
        needs("matplotlib", "plot")


def _spectrum_choose(state: Run, gathered: list[FileTable]) -> list[FileTable]:
    return [_spectrum_of(state, one) for one in gathered]


def _spectrum_draw(state: Run, gathered: list[FileTable], tables: list[Any]) -> None:
    if tables:
        _plot_spectrum(state, gathered[0][0], tables[0])
    elif gathered and not state.failed:  # a table without rows
        state.refuse(gathered[0][0], ValueError("no transition to draw"))


def _spectrum_exported(state: Run, gathered: list[FileTable]) -> tuple[list[Any], Any] | None:
    if not state.args.envelope:
        return None
    curves = [_envelope(state, name, t) for name, _, t in gathered if t is not None]
    return [t for t in curves if t is not None], _no_curve(state.args.unit, state.args.cd)


def _spectrum_title(args: argparse.Namespace, table: Any, rocis: bool) -> str:
    title = table.column("title")[0].as_py()
    return f"{title.strip()}: {table.num_rows} transition(s) in the file's order"


# ---------------------------------------------------------------------------
# Text tables: the columns shown, per command and option, when the table
# has them (and they are not all empty); CSV, Parquet and JSON have them all.

_TEXT_COLUMNS = {
    "spectrum": [
        "from_state",
        "from_block",
        "from_label",
        "to_state",
        "to_block",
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
    "spectrum --cd": [
        "from_state",
        "from_block",
        "from_label",
        "to_state",
        "to_block",
        "to_label",
        "to_multiplicity",
        "energy_ev",
        "energy_cm",
        "wavelength_nm",
        "rotatory_strength",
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


def _spectrum_columns(
    args: argparse.Namespace, body: Any, rocis: bool
) -> tuple[list[str] | None, dict[str, int]]:
    return _TEXT_COLUMNS["spectrum --cd" if args.cd else "spectrum"], {}


SPECTRUM = TableView(
    _spectrum_table,
    _spectrum_title,
    _spectrum_columns,
    which="all",  # every table of a file is gathered, and --which picks among them
    check=_spectrum_check,
    choose=_spectrum_choose,
    draw=_spectrum_draw,
    exported=_spectrum_exported,
)


# ---------------------------------------------------------------------------
# states: spin-free states or their excitations, or SOC states (TD-DFT or ROCIS).


def _states_table(args: argparse.Namespace) -> TableName:
    if args.soc:
        return "soc_states"
    return "excited_states" if args.excitations else "excited_state_list"


def _states_choose(state: Run, gathered: list[FileTable]) -> list[FileTable]:
    if not state.args.soc:
        return gathered
    gathered = with_rocis_states(gathered, lambda files, kind, which: gather(state, files, kind, which)[0])
    tables = [t for _, _, t in gathered if t is not None]
    if not any(CALCULATION in t.column_names for t in tables):
        return gathered
    unified = iter(in_one_schema(tables))
    return [(name, rows, None if t is None else next(unified)) for name, rows, t in gathered]


def _states_title(args: argparse.Namespace, table: Any, rocis: bool) -> str:
    if args.excitations:
        return f"{table.num_rows} excitation(s) of the spin-free excited states"
    what = "ROCIS SOC" if rocis else "SOC" if args.soc else "spin-free excited"
    return f"{table.num_rows} {what} state(s)"


def _states_columns(
    args: argparse.Namespace, body: Any, rocis: bool
) -> tuple[list[str] | None, dict[str, int]]:
    if not args.soc:
        return None, {}
    key = "states --soc rocis" if rocis else "states --soc"
    return _TEXT_COLUMNS[key], _TEXT_DECIMALS.get(key, {})


STATES = TableView(_states_table, _states_title, _states_columns, choose=_states_choose)


# ---------------------------------------------------------------------------
# couplings: per pair of states, or the matrix elements as printed.


def _couplings_table(args: argparse.Namespace) -> TableName:
    return "socme_table" if args.elements else "soc_couplings"


def _couplings_title(args: argparse.Namespace, table: Any, rocis: bool) -> str:
    what = "SOC matrix element(s) (cm-1)" if args.elements else "pair(s) of states, couplings in cm-1"
    return f"{table.num_rows} {what}"


def _couplings_columns(
    args: argparse.Namespace, body: Any, rocis: bool
) -> tuple[list[str] | None, dict[str, int]]:
    if args.elements:
        return None, {}
    keep = _TEXT_COLUMNS["couplings"]
    if len(body.column("occurrence").unique()) > 1:
        # Several tables (--which all): ORCA 6's Cartesian and per-sublevel
        # tables give the same couplings, which would read as repeated rows.
        keep = ["occurrence", "components", *keep]
    return keep, _TEXT_DECIMALS["couplings"]


COUPLINGS = TableView(_couplings_table, _couplings_title, _couplings_columns)


# ---------------------------------------------------------------------------
# loewdin --grid: every value of one kind of per-MO Löwdin grid.


def _grids_table(args: argparse.Namespace) -> TableName:
    return "loewdin_grids"


def _grids_check(args: argparse.Namespace) -> None:
    # The options of the composition table mean nothing for a grid.
    for option, given in (("--group", args.group), ("--top", args.top), ("--orbitals", args.orbitals)):
        if given is not None:
            raise UsageError(option, f"{option} does not apply to --grid")
    if args.plot is not None:
        raise UsageError("--plot", "--plot draws the composition table, not a --grid")


def _grids_title(args: argparse.Namespace, table: Any, rocis: bool) -> str:
    return f"{table.num_rows} value(s) of the {args.grid} grid(s), percent per orbital"


GRID_TABLES = TableView(_grids_table, _grids_title, check=_grids_check)
