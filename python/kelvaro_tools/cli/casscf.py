"""`kelvaro casscf`: the CASSCF roots, their configurations, the NEVPT2
energies or the QDPT SOC states of each file, as tables of the catalog;
and the QDPT level diagram of one file."""

from __future__ import annotations

import argparse
import json
import os
from typing import Any

from kelvaro_tools.catalog import TableName
from kelvaro_tools.errors import shown

from .rocis import FileTable
from .session import CommandError, Run, needs, one_line
from .tables import TableView

# The table of each option, and what one of its rows is.
_TABLES: dict[str, tuple[TableName, str]] = {
    "configurations": ("casscf_configurations", "configuration(s) of the CASSCF roots"),
    "nevpt2": ("nevpt2_states", "row(s) of the NEVPT2 energy tables, beside their CASSCF roots"),
    "qdpt": ("qdpt_states", "QDPT SOC state(s)"),
    "qdpt_components": ("qdpt_table", "eigenvector component(s) of the QDPT SOC states"),
}
_STATES: tuple[TableName, str] = ("casscf_states", "CASSCF root(s)")

# The columns of a QDPT block, the same on each of its rows: in the title
# of the text table, where a file's rows hold one value of each.
_BLOCK = {
    "diagonal": "{} diagonal energies",
    "lowest_eigenvalue_eh": "lowest eigenvalue {} Eh",
    "stabilization_cm1": "stabilization {} cm-1",
    "temperature_k": "populations at {} K",
    "threshold": "printing threshold {}",
}
# Twice a spin as a number, and the column of its text ("1/2"), which says it.
_TWICE = {"two_s": "spin", "two_ms": "ms", "dominant_two_s": "dominant_spin"}

# The heading of a column in the text table: its unit in brackets. A
# column not named here keeps its name, with the unit its suffix says.
_HEADINGS = {
    "section": "Section",
    "block": "Block",
    "multiplicity": "Mult",
    "irrep": "Irrep",
    "root": "Root",
    "state": "State",
    "variant": "Table",
    "energy_eh": "E(Eh)",
    "energy_cm": "E(cm-1)",
    "energy_cm1": "E(cm-1)",
    "energy_ev": "E(eV)",
    "delta_eh": "dE(Eh)",
    "delta_ev": "dE(eV)",
    "delta_cm": "dE(cm-1)",
    "weight": "Weight",
    "index": "Index",
    "occupation": "Occupation",
    "population": "Population",
    "components": "Components",
    "real": "Real",
    "imag": "Imag",
    "spin": "Spin",
    "ms": "Ms",
    "dominant_block": "Dom.block",
    "dominant_root": "Dom.root",
    "dominant_spin": "Dom.spin",
    "dominant_weight": "Dom.weight",
    "dominant_multiplicity": "Dom.mult",
    "dominant_energy_eh": "Dom.E(Eh)",
    "casscf_energy_eh": "CASSCF E(Eh)",
    "casscf_delta_eh": "CASSCF dE(Eh)",
    "casscf_delta_ev": "CASSCF dE(eV)",
    "casscf_delta_cm": "CASSCF dE(cm-1)",
    "weight_by_two_s": "Weight by 2S",
    "kramers_partner": "Kramers partner",
    "diagonal": "Diagonal",
    "threshold": "Threshold",
    "temperature_k": "T(K)",
}
_UNITS = {"_eh": "Eh", "_ev": "eV", "_cm1": "cm-1", "_cm": "cm-1", "_nm": "nm", "_k": "K"}

# Tables of several rows per root or state: the columns that say which, and
# the columns of that root or state, shown on its first row only in text
# (as ORCA prints them, above their configurations or components).
_OWNERS: dict[str, tuple[tuple[str, ...], tuple[str, ...]]] = {
    "casscf_configurations": (
        ("section", "block", "root"),
        ("section", "block", "multiplicity", "irrep", "root", "energy_eh", "delta_ev", "delta_cm"),
    ),
    "qdpt_table": (
        ("section", "state"),
        ("section", "state", "energy_cm1", "energy_ev", "population", "components"),
    ),
}


def options(sub: argparse.ArgumentParser) -> None:
    what = sub.add_mutually_exclusive_group()
    what.add_argument(
        "--configurations",
        action="store_true",
        help="one row per printed configuration of each root (weight, index, occupation) instead",
    )
    what.add_argument(
        "--nevpt2",
        action="store_true",
        help="the NEVPT2 energy tables (total, transition, correction) instead, one row per state, "
        "beside its CASSCF root's block and energies",
    )
    what.add_argument(
        "--qdpt",
        action="store_true",
        help="the SOC states of the QDPT blocks instead (energy, Boltzmann population, dominant "
        "spin-free state, Kramers partner), one row per state",
    )
    what.add_argument(
        "--qdpt-components",
        action="store_true",
        help="one row per printed eigenvector component of the QDPT SOC states instead",
    )
    sub.add_argument(
        "--which",
        choices=["first", "last", "all"],
        help="which section of a file with several (a CASSCF block per multiplicity, a NEVPT2 table "
        "per kind, a QDPT block per diagonal): default all, with --plot first",
    )


def check(args: argparse.Namespace) -> str | None:
    if args.plot is not None:
        if not args.qdpt:
            return "--plot draws the QDPT level diagram: use it with --qdpt"
        if args.which == "all":
            return "--plot draws one QDPT block, --which all gives every block: use --which first or last"
    return None


def _chosen(args: argparse.Namespace) -> tuple[TableName, str]:
    for option, table in _TABLES.items():
        if getattr(args, option):
            return table
    return _STATES


def _table(args: argparse.Namespace) -> TableName:
    return _chosen(args)[0]


def _check(args: argparse.Namespace) -> None:
    if args.plot is not None:
        needs("matplotlib", "plot")
        args.which = args.which or "first"


def _text_of(value: Any) -> str | None:
    """A map (or list) value as one text: JSON, its keys as texts."""
    if value is None:
        return None
    if isinstance(value, list) and all(isinstance(v, tuple) and len(v) == 2 for v in value):
        return json.dumps({str(k): v for k, v in value}, ensure_ascii=False)
    return json.dumps(value, ensure_ascii=False)


def _flat(table: Any) -> Any:
    """`table` with each nested column (a map of weights per 2S, say) as
    texts, which a CSV cell and a text table hold."""
    import pyarrow as pa

    for i, field in enumerate(table.schema):
        if pa.types.is_nested(field.type):
            texts = pa.array([_text_of(v) for v in table.column(i).to_pylist()], pa.string())
            table = table.set_column(i, field.name, texts)
    return table


def _heading(name: str) -> str:
    if name in _HEADINGS:
        return _HEADINGS[name]
    for suffix, unit in _UNITS.items():
        if name.endswith(suffix):
            return f"{name[: -len(suffix)]}({unit})"
    return name


def _once(table: Any, name: TableName) -> Any:
    """`table` with the columns of each root or state (`_OWNERS`) null on
    all but its first row."""
    import pyarrow as pa
    import pyarrow.compute as pc

    if name not in _OWNERS or table.num_rows == 0:
        return table
    keys, owned = _OWNERS[name]
    present = [k for k in keys if k in table.column_names]
    rows = list(zip(*(table.column(k).to_pylist() for k in present)))
    again = pa.array([i > 0 and rows[i] == rows[i - 1] for i in range(len(rows))])
    for column in owned:
        if column in table.column_names:
            values = table.column(column)
            blank = pa.nulls(table.num_rows, values.type)
            table = table.set_column(
                table.column_names.index(column), column, pc.if_else(again, blank, values)
            )
    return table


def _as_text(table: Any, name: TableName) -> Any:
    """`table` as the text table shows it: headings with units, nested
    columns as texts, populations as ORCA prints them (1.98e-01), the
    columns of a root or state on its first row."""
    import pyarrow as pa

    table = _once(_flat(table), name)
    if "population" in table.column_names:
        texts = [None if p is None else format(p, ".2e") for p in table.column("population").to_pylist()]
        table = table.set_column(
            table.column_names.index("population"), "population", pa.array(texts, pa.string())
        )
    return table.rename_columns([n if n == "file" else _heading(n) for n in table.column_names])


def _choose(state: Run, gathered: list[FileTable]) -> list[FileTable]:
    args = state.args
    if args.json or args.parquet is not None or args.plot is not None:
        return gathered
    if args.csv:
        return [(name, rows, None if t is None else _flat(t)) for name, rows, t in gathered]
    kind = _table(args)
    parts: list[FileTable] = []
    for name, rows, table in gathered:
        for i, part in enumerate(_blocks(table)):
            # A file's status rows go with its first table only: they are told once.
            parts.append((name, rows if i == 0 else [], None if part is None else _as_text(part, kind)))
    return parts


def _blocks(table: Any) -> list[Any]:
    """The text tables of one file's rows: a table per QDPT block, whose
    own values (diagonal, temperature, ...) its title then gives; else one."""
    import pyarrow.compute as pc

    if table is None or "section" not in table.column_names or "diagonal" not in table.column_names:
        return [table]
    sections = table.column("section")
    return [table.filter(pc.equal(sections, s)) for s in pc.unique(sections).to_pylist()]


def _constant(body: Any, name: str) -> bool:
    return name in body.column_names and body.num_rows > 0 and len(body.column(name).unique()) == 1


def _title(args: argparse.Namespace, table: Any, rocis: bool) -> str:
    what = _chosen(args)[1]
    title = f"{table.num_rows} {what}"
    block = [
        text.format(table.column(heading)[0].as_py())
        for heading, text in ((_heading(name), text) for name, text in _BLOCK.items())
        if _constant(table, heading) and table.column(heading)[0].is_valid
    ]
    return title + (f" ({', '.join(block)})" if block else "")


def _columns(args: argparse.Namespace, body: Any, rocis: bool) -> tuple[list[str] | None, dict[str, int]]:
    names = body.column_names
    block = {_heading(name) for name in _BLOCK}
    twice = {_heading(number): _heading(text) for number, text in _TWICE.items()}
    keep = [
        name
        for name in names
        if not (name in block and _constant(body, name)) and not (name in twice and twice[name] in names)
    ]
    return keep, {}


def _draw(state: Run, gathered: list[FileTable], tables: list[Any]) -> None:
    from kelvaro_tools import plots

    args = state.args
    if not tables:
        if gathered and not state.failed:  # a block without states
            state.refuse(gathered[0][0], ValueError("no QDPT SOC state to draw"))
        return
    name = gathered[0][0]
    try:
        plots.qdpt_levels(tables[0].drop_columns(["file"]), args.plot, title=os.path.basename(name))
    except plots.NothingToDrawError as e:
        state.refuse(name, e)
    except (OSError, ValueError) as e:
        raise CommandError(shown(args.plot), one_line(e)) from None


CASSCF = TableView(
    _table,
    _title,
    _columns,
    which="all",
    check=_check,
    choose=_choose,
    draw=_draw,
)
