"""The SOC matrix elements between triplets and singlets."""

from __future__ import annotations

from kelvaro_tools.kinds.kind import Kind, Table

KIND = Kind(
    "socme",
    section="SOCME table",
    absent="no table of SOC matrix elements between triplets and singlets",
    empty="the SOCME table holds no matrix elements",
    tables=(
        Table("socme_table", "kelvaro_tools.couplings:socme_of"),
        Table(
            "soc_couplings",
            "kelvaro_tools.couplings:couplings_of",
            several=True,
            choose="kelvaro_tools.couplings:choose_couplings",
            joins=("states",),
        ),
    ),
    functions={"socme_table": "kelvaro_tools.couplings", "soc_couplings": "kelvaro_tools.couplings"},
    example="tests/data/socme/orca6_four_tables.out",
    titles=(
        "CALCULATED SOCME BETWEEN TRIPLETS AND SINGLETS",
        "CALCULATED REDUCED SOCME BETWEEN TRIPLETS AND SINGLETS",
    ),
)
