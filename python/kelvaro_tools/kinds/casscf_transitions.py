"""The transition energies of state-averaged CASSCF runs."""

from __future__ import annotations

from kelvaro_tools.kinds.kind import Kind, Table

KIND = Kind(
    "casscf_transitions",
    section="SA-CASSCF transition energies",
    absent="no SA-CASSCF transition energies",
    empty="the SA-CASSCF transition energies hold no states",
    tables=(Table("casscf_transitions", "kelvaro_tools.casscf:transitions_of", which="all"),),
    functions={"casscf_transitions": "kelvaro_tools.casscf"},
    example="tests/data/casscf_states/orca4_two_blocks.out",
    titles=("SA-CASSCF TRANSITION ENERGIES",),
    example_which="all",
)
