"""The soc and loewdin commands: the module's records of one kind of
section (SOC eigenvectors, Löwdin orbital compositions), shown as text or
JSON in the module's shape, or tables of them (CSV, Parquet, --group) made
by `collect`; without pyarrow, text, JSON and CSV still work."""

from __future__ import annotations

import os
from typing import TYPE_CHECKING, Any, cast

from kelvaro_tools.errors import shown
from kelvaro_tools.fields import flat_columns
from kelvaro_tools.reading import Which

if TYPE_CHECKING:
    from kelvaro_tools._collect import What

from .rocis import ROCIS, Rocis, rocis_result, rocis_text, soc_rows, with_rocis
from .session import (
    Beside,
    CommandError,
    Run,
    collected,
    has,
    needs,
    one_line,
    report_collected,
    write_csv,
    write_parquet,
    write_status,
)


def result(state: Run, path: str) -> Any:
    """The records of one file in the module's form, or None."""
    from kelvaro_tools.reading import records

    reading = state.read(path)
    if reading is None:
        return None
    if reading.kind == "rocis_soc":
        return rocis_result(state, path, reading)
    if reading.kind == "soc":
        return {"soc_matrix": {"eigenvectors": records(reading.sections[0])}}
    tables = [{"orbital_contributions": records(s)} for s in reading.sections]
    return tables if reading.which == "all" else tables[0]


def show(state: Run, files: list[str]) -> None:
    """The records as the options ask: a picture, a table or text and JSON."""
    args = state.args
    if args.plot is not None:
        _plot(state, files)
    elif args.parquet is not None or args.csv or getattr(args, "group", None):
        _tables(state, files)
    else:
        _each(state, files)


def _each(state: Run, files: list[str]) -> None:
    """Text or JSON: read one file after the other."""
    from kelvaro_tools import formats

    args = state.args
    kind, text = state.command.kind, state.command.text
    assert text is not None
    results: list[tuple[str | None, Any]] = []
    for path in files:
        one_file = result(state, path)
        if one_file is None:
            continue
        if args.json:
            results.append((shown(path) if len(files) > 1 else None, one_file))
        else:
            tables = one_file if isinstance(one_file, list) else [one_file]
            for i, one in enumerate(tables):
                title = shown(path) + (f" (table {i})" if len(tables) > 1 else "")
                if isinstance(one, Rocis):
                    lines = rocis_text(title, one.table)
                else:
                    lines = text(title, one, args)
                state.out.write("\n".join(lines) + "\n")
    if args.json and results:
        formats.write_json(kind, [(f, r.table if isinstance(r, Rocis) else r) for f, r in results], state.out)


def _csv_without_pyarrow(state: Run, files: list[str]) -> None:
    """The CSV of `tables`, written by the csv module, one file after the other."""
    from kelvaro_tools import formats
    from kelvaro_tools.fields import FILE, SHELL, TABLE

    kind = state.command.kind
    names = [f.name for f in flat_columns(kind)]
    shells = kind == "loewdin"  # as the arrow table: the letter of orbital_type, last
    header = True
    for path in files:
        one_file = result(state, path)
        if one_file is None:
            continue
        several = isinstance(one_file, list)
        head = [FILE.name, *([TABLE.name] if several else []), *names, *([SHELL.name] if shells else [])]
        for i, one in enumerate(one_file if several else [one_file]):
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


def _tables(state: Run, files: list[str]) -> None:
    """CSV, Parquet or a --group summary: one table, first column the file,
    however many files there are."""
    args = state.args
    group = getattr(args, "group", None)
    if args.csv and not group and not args.scheduler and not has("pyarrow"):
        _csv_without_pyarrow(state, files)  # `pip install kelvaro` without extras
        return
    alone = shown(files[0]) if len(files) == 1 and not args.scheduler else None
    beside = None
    if alone is not None and has("pyarrow"):
        # One file: read here, while pyarrow is imported (the reader lets
        # go of the interpreter lock; either takes a quarter of a second on
        # a large file), and written a slice at a time.
        beside = Beside(lambda: state.read(files[0]))
    try:
        needs("pyarrow", "tables")
        needs("numpy", "tables")
        if args.scheduler:
            needs("distributed", "dask")
        from kelvaro_tools.tables import imported, reading_table, with_file
    finally:
        reading = beside.result() if beside is not None else None

    kind = state.command.kind
    which: Which = getattr(args, "which", "first")
    table: Any = None
    if alone is not None:
        if reading is not None:
            try:
                whole = (
                    soc_rows(imported(reading.sections[0].rows), ROCIS)
                    if reading.kind == "rocis_soc"
                    else reading_table(reading, group)
                )
                table = with_file(whole, alone) if group else _batches(whole, alone)
            except Exception as e:  # as collect does: the file fails, with the reason
                state.refuse(alone, e)
    elif files:
        done = collected(state, files, kind, which, group=group)
        if kind == "soc":
            done = with_rocis(state, files, done)
        report_collected(state, done.status.to_pylist())
        table = done.table
    if table is None:
        # Nothing read: the columns all the same, for a reader of the output.
        from kelvaro_tools._collect import empty_table

        table = empty_table(cast("What", kind), which, group)
    try:
        if args.parquet is not None:
            write_parquet(table, args.parquet)
        elif args.csv:
            write_csv(state, table)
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
        write_status(state)


def _summary_text(state: Run, table: Any) -> None:
    """The --group table as text, one per file under its name."""
    from itertools import groupby

    from kelvaro_tools import formats

    names = [n for n in table.column_names if n != "file"]
    rows = table.to_pylist()
    for file, part in groupby(rows, key=lambda r: r["file"]):
        title = f"{file}: contributions summed by {state.args.group}"
        lines = formats.rows_text(title, names, [[r[n] for n in names] for r in part])
        state.out.write("\n".join(lines) + "\n")


def _plot(state: Run, files: list[str]) -> None:
    args = state.args
    if not files:
        return  # the pattern that matched nothing is reported
    needs("matplotlib", "plot")
    from kelvaro_tools import plots

    draw = state.command.draw
    assert draw is not None
    one_file = result(state, files[0])
    if one_file is None:
        return
    title = os.path.basename(shown(files[0]))
    if isinstance(one_file, Rocis):
        state.refuse(
            shown(files[0]), ValueError("--plot draws TD-DFT SOC levels; the file has ROCIS SOC states")
        )
        return
    try:
        draw(one_file, title, args)
    except plots.NothingToDrawError as e:
        state.refuse(shown(files[0]), e)  # about the file, not the picture
    except (OSError, ValueError) as e:
        raise CommandError(shown(args.plot), one_line(e)) from None
