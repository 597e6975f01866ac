"""The Löwdin orbital-composition tables of CASSCF runs, the module's
`parse_casscf` section."""

from __future__ import annotations

from kelvaro_tools.kinds.kind import Kind, Table

_TABLES = "kelvaro_tools.tables"

KIND = Kind(
    "loewdin",
    section="Löwdin table",
    absent="no Löwdin orbital-composition table",
    empty="the Löwdin table holds no orbitals",
    tables=(
        Table("loewdin_table", f"{_TABLES}:reading_table"),
        Table(
            "loewdin_summary",
            f"{_TABLES}:reading_table",
            variants=("atom", "element", "shell"),
        ),
    ),
    functions={
        "read_loewdin": "kelvaro_tools.reading",
        "loewdin_table": _TABLES,
        "loewdin_summary": _TABLES,
    },
    example="examples/casscf_loewdin.out",
    titles=("LOEWDIN ORBITAL-COMPOSITIONS",),
    example_which="all",
)
