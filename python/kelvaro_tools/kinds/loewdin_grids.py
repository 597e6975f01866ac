"""The per-MO Löwdin grids of CASSCF and SCF runs."""

from __future__ import annotations

from kelvaro_tools.kinds.kind import Kind, Table

KIND = Kind(
    "loewdin_grids",
    section="Löwdin grid",
    absent="no per-MO Löwdin grid",
    empty="the Löwdin grid holds no values",
    tables=(
        Table(
            "loewdin_grids",
            "kelvaro_tools.grids:grids_of",
            which="all",
            variants=("compositions", "active", "scf"),
            by_section=True,
        ),
    ),
    functions={"loewdin_grids": "kelvaro_tools.grids"},
    example="tests/data/loewdin_grids/scf_unrestricted.out",
    titles=(
        "LOEWDIN ORBITAL-COMPOSITIONS",
        "LOEWDIN REDUCED ORBITAL POPULATIONS PER MO",
        "LOEWDIN REDUCED ACTIVE MOs",
    ),
)
