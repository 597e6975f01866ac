"""The SOC eigenvectors of TD-DFT runs ("Eigenvectors of the SOC matrix:"), the
module's `parse_tddft` section."""

from __future__ import annotations

from kelvaro_tools.kinds.kind import Kind, Table

_TABLES = "kelvaro_tools.tables"

KIND = Kind(
    "soc",
    section="SOC section",
    absent="no spin-orbit-coupling section",
    empty="the SOC section holds no eigenvectors",
    tables=(
        Table("soc_table", f"{_TABLES}:reading_table"),
        Table(
            "soc_states",
            f"{_TABLES}:soc_states_of",
            several=True,
            choose="kelvaro_tools.output:choose_soc_joined",
            joins=("states", "spectrum"),
        ),
    ),
    functions={"read_soc": "kelvaro_tools.reading", "soc_table": _TABLES, "soc_states": _TABLES},
    example="examples/tddft_soc.out",
    titles=(
        "ORCA SPIN-ORBIT COUPLING CALCULATION",
        "TD-DFT/TDA SPIN-ORBIT COUPLING",
    ),
)
