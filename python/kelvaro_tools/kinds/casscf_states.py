"""The final states of CASSCF runs, block by block."""

from __future__ import annotations

from kelvaro_tools.kinds.kind import Kind, Table

KIND = Kind(
    "casscf_states",
    section="CASSCF states",
    absent="no final CASSCF states",
    empty="the block of CASSCF states holds no roots",
    tables=(
        Table("casscf_states", "kelvaro_tools.casscf:states_of", which="all"),
        Table("casscf_configurations", "kelvaro_tools.casscf:configurations_of", which="all"),
    ),
    functions={"casscf_states": "kelvaro_tools.casscf", "casscf_configurations": "kelvaro_tools.casscf"},
    example="tests/data/casscf_states/orca4_two_blocks.out",
    titles=("CAS-SCF STATES FOR BLOCK",),
    example_which="all",
)
