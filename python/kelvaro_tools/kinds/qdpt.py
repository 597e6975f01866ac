"""The SOC states of the QDPT step of CASSCF runs ("QDPT WITH CASSCF
DIAGONAL ENERGIES", and the same under NEVPT2 diagonal energies)."""

from __future__ import annotations

from kelvaro_tools.kinds.kind import Kind, Table

KIND = Kind(
    "qdpt",
    section="QDPT SOC block",
    absent="no QDPT SOC block ('QDPT WITH ... DIAGONAL ENERGIES')",
    empty="the QDPT SOC block holds no states",
    tables=(
        Table("qdpt_table", "kelvaro_tools.qdpt:rows_of", which="all"),
        Table(
            "qdpt_states",
            "kelvaro_tools.qdpt:states_of",
            several=True,
            choose="kelvaro_tools.qdpt:choose_states",
            joins=("casscf_states", "nevpt2"),
            which="all",
        ),
    ),
    functions={"qdpt_table": "kelvaro_tools.qdpt", "qdpt_states": "kelvaro_tools.qdpt"},
    example="tests/data/qdpt/two_blocks.out",
    titles=(
        "QDPT WITH CASSCF DIAGONAL ENERGIES",
        "QDPT WITH NEVPT2 DIAGONAL ENERGIES",
    ),
    example_which="all",
)
