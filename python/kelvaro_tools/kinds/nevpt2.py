"""The NEVPT2 energy tables of CASSCF + NEVPT2 runs."""

from __future__ import annotations

from kelvaro_tools.kinds.kind import Kind, Table

KIND = Kind(
    "nevpt2",
    section="NEVPT2 energy table",
    absent="no NEVPT2 energy table",
    empty="the NEVPT2 energy table holds no states",
    tables=(
        Table(
            "nevpt2_energies",
            "kelvaro_tools.nevpt2:energies_of",
            which="all",
            variants=("total", "transition", "correction"),
            by_section=True,
        ),
        Table(
            "nevpt2_states",
            "kelvaro_tools.nevpt2:states_of",
            several=True,
            choose="kelvaro_tools.nevpt2:choose_states",
            joins=("casscf_states", "casscf_transitions"),
            which="all",
            variants=("total", "transition", "correction"),
            by_section=True,
        ),
    ),
    functions={"nevpt2_energies": "kelvaro_tools.nevpt2", "nevpt2_states": "kelvaro_tools.nevpt2"},
    example="tests/data/nevpt2/three_tables.out",
    titles=(
        "NEVPT2 TOTAL ENERGIES",
        "NEVPT2 TRANSITION ENERGIES",
        "NEVPT2 CORRECTION TO THE TRANSITION ENERGY",
    ),
)
