"""ROCIS runs: ROCIS prints its SOC states in a block of its own
("Eigenvectors of SOC calculation:", half-integer spins), and its TD-DFT SOC
section, if any, empty. `kelvaro soc` and `kelvaro states --soc` give those
states where a file has no TD-DFT ones, in the columns of both kinds."""

from __future__ import annotations

import math
import os
from collections.abc import Callable
from typing import Any, NamedTuple

from kelvaro_tools.catalog import TableName
from kelvaro_tools.errors import ABSENT, EMPTY
from kelvaro_tools.reading import Reading, StatusRow, Which

from .session import Run, by_file

CALCULATION = "calculation"
TDDFT, ROCIS = "tddft", "rocis"

# Per file: its name as shown, its status rows and its rows (file first), or None.
FileTable = tuple[str, list[StatusRow], Any]


class Rocis(NamedTuple):
    """The ROCIS SOC eigenvectors of one file, as `soc_rows` gives them."""

    table: Any


def soc_or_rocis(path: str, partial: bool) -> Reading:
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


def constant(text: str, count: int) -> Any:
    import numpy as np
    import pyarrow as pa

    return pa.DictionaryArray.from_arrays(pa.array(np.zeros(count, np.int32)), pa.array([text]))


def as_printed(column: Any) -> Any:
    """binary32 energies as the float64 values of the decimals the file
    prints, to stand beside ROCIS energies (float64: nine digits)."""
    import numpy as np
    import pyarrow as pa

    return pa.array(np.asarray(column.to_numpy(), np.float32).astype(str).astype(np.float64))


def soc_rows(table: Any, calculation: str) -> Any:
    """SOC eigenvector rows of either calculation (`file` first, if the table
    has one) in the columns both share, after `calculation`: n, energy
    (cm-1, float64), weight, real, imag, root, spin and ms (texts: "1/2",
    "-3/2"). ROCIS rows come from the reader's `rocis_soc` section or the
    `rocis_soc_table` of `collect`, TD-DFT ones from `soc_table`."""
    import pyarrow as pa

    columns: dict[str, Any] = {}
    if "file" in table.column_names:
        columns["file"] = table["file"]
    columns[CALCULATION] = constant(calculation, table.num_rows)
    columns["n"] = table["n"]
    columns["energy"] = table["energy_cm1"] if calculation == ROCIS else as_printed(table["energy"])
    for name in ("weight", "real", "imag", "root"):
        columns[name] = table[name]
    for name in ("spin", "ms"):
        columns[name] = table[name].cast(pa.string())
    return pa.table(columns)


def rocis_result(state: Run, path: str, reading: Reading) -> Rocis | None:
    """The ROCIS SOC rows of one file's reading, or None when they cannot be
    made here (the file then fails, saying what to install)."""
    from kelvaro_tools.errors import shown

    try:
        from kelvaro_tools.tables import imported

        return Rocis(soc_rows(imported(reading.sections[0].rows), ROCIS))
    except ImportError as e:
        missing = (e.name or "pyarrow").partition(".")[0]
        state.refuse(
            shown(path),
            ImportError(f"its ROCIS SOC states need {missing}: pip install 'kelvaro[tables]'"),
        )
        return None


def with_rocis(state: Run, files: list[str], done: Any) -> Any:
    """`collect`'s SOC tables of several files, with the ROCIS SOC
    eigenvectors of those without TD-DFT SOC eigenvectors (read again for
    that block only); the table in the columns of `soc_rows` when some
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
    tddft = by_file(soc_rows(done.table, TDDFT))
    rocis = by_file(more.table)
    for name in dict.fromkeys(r["file"] for r in status):
        if name in instead:
            rows += instead[name]
            if name in rocis:
                parts.append(soc_rows(rocis[name], ROCIS))
        else:
            rows += [r for r in status if r["file"] == name]
            if name in tddft:
                parts.append(tddft[name])
    return Collected(concat(parts) if parts else soc_rows(done.table, TDDFT), status_table(rows))


def rocis_text(title: str, table: Any) -> list[str]:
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


def with_rocis_states(
    gathered: list[FileTable], gather: Callable[[list[str], TableName, Which], list[FileTable]]
) -> list[FileTable]:
    """`states --soc` as `kelvaro soc` reads: a file whose TD-DFT SOC
    section is absent or empty gives its last ROCIS SOC block's states
    instead, where it has one (read by `gather`). When any file does, every
    file's table gets a column `calculation` after `file`, its energies
    (`energy`, cm-1) as float64 and its spins as texts, so that the tables
    go into one."""
    lacking = [
        name
        for name, rows, _ in gathered
        if any(r["kind"] == "soc" and r["status"] in (ABSENT, EMPTY) for r in rows)
    ]
    if not lacking:
        return gathered
    rocis = gather(lacking, "rocis_soc_states", "last")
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


def in_one_schema(tables: list[Any]) -> list[Any]:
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
    """`rocis_soc_states` rows with their file, in the shape of `with_rocis_states`."""
    import pyarrow as pa

    table = table.rename_columns(["energy" if n == "energy_cm1" else n for n in table.column_names])
    table = table.set_column(
        table.column_names.index("dominant_spin"),
        "dominant_spin",
        table["dominant_spin"].cast(pa.string()),
    )
    return table.add_column(1, CALCULATION, constant(ROCIS, table.num_rows))


def _tddft_states(table: Any) -> Any:
    """`soc_states` rows with their file, in the shape of `with_rocis_states`:
    energies as the decimals the file prints, spins as texts."""
    import pyarrow as pa

    table = table.set_column(table.column_names.index("energy"), "energy", as_printed(table["energy"]))
    for name in ("dominant_spin", "largest_component_spin"):
        table = table.set_column(table.column_names.index(name), name, table[name].cast(pa.string()))
    return table.add_column(1, CALCULATION, constant(TDDFT, table.num_rows))
