"""The SOC eigenvectors of ROCIS runs ("Eigenvectors of SOC calculation:")."""

from __future__ import annotations

from kelvaro_tools.kinds.kind import Kind, Table

KIND = Kind(
    "rocis_soc",
    section="ROCIS SOC eigenvector block",
    absent="no ROCIS SOC eigenvector block ('Eigenvectors of SOC calculation:')",
    empty="the ROCIS SOC eigenvector block holds no states",
    tables=(
        Table("rocis_soc_table", "kelvaro_tools.rocis:rows_of"),
        Table("rocis_soc_states", "kelvaro_tools.rocis:states_of"),
    ),
    functions={"rocis_soc_table": "kelvaro_tools.rocis", "rocis_soc_states": "kelvaro_tools.rocis"},
    example="tests/data/rocis_soc/orca4.2_block.out",
    titles=("Eigenvectors of SOC calculation:",),
    example_which="all",
)
