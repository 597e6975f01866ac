"""The spin-free excited states of TD-DFT/TDA runs."""

from __future__ import annotations

from kelvaro_tools.kinds.kind import Kind, Table

KIND = Kind(
    "states",
    section="excited states",
    absent="no TD-DFT/TDA excited states",
    empty="the excited-states block holds no states",
    tables=(
        Table("excited_states", "kelvaro_tools.states:rows_of"),
        Table("excited_state_list", "kelvaro_tools.states:states_of"),
    ),
    functions={"excited_states": "kelvaro_tools.states", "excited_state_list": "kelvaro_tools.states"},
    example="tests/data/states/orca6_mult.out",
    titles=(
        "TD-DFT/TDA EXCITED STATES (SINGLETS)",
        "TD-DFT/TDA EXCITED STATES (TRIPLETS)",
        "TD-DFT/TDA EXCITED STATES",
        "TD-DFT EXCITED STATES (SINGLETS)",
        "TD-DFT EXCITED STATES (TRIPLETS)",
        "TD-DFT EXCITED STATES",
    ),
)
