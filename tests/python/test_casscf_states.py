"""casscf_states, casscf_configurations and casscf_transitions: the final
states of CASSCF runs block by block and the SA-CASSCF transition energies,
from the real outputs and our fixtures. Expected values are copied from the
text of the files (grep -n, awk)."""

from pathlib import Path

import pytest

from support import DATA

pa = pytest.importorskip("pyarrow")

import kelvaro_tools as kt  # noqa: E402
from kelvaro_tools import (  # noqa: E402
    IncompleteOutputWarning,
    IncompleteSectionError,
    NoSectionError,
    ParseError,
    casscf_configurations,
    casscf_states,
    casscf_transitions,
)

pytestmark = pytest.mark.filterwarnings("ignore::kelvaro_tools.IncompleteOutputWarning")

FIXTURES = DATA / "casscf_states"
TWO_BLOCKS = FIXTURES / "orca4_two_blocks.out"

ROOT = ["section", "block", "multiplicity", "irrep", "root", "energy_eh", "delta_ev", "delta_cm"]
CONFIGURATION = [*ROOT, "weight", "index", "occupation"]
TRANSITION = [
    "section",
    "lowest_root",
    "lowest_multiplicity",
    "lowest_energy_eh",
    "lowest_energy_ev",
    "state",
    "root",
    "multiplicity",
    "delta_eh",
    "delta_ev",
    "delta_cm",
]


def rows(table: "pa.Table") -> list[tuple[object, ...]]:
    return [tuple(r.values()) for r in table.to_pylist()]


# Per real output: its roots as printed (every one), its configuration lines
# (counted with awk between each title and the rule after its block) and
# the first and last of them.
REAL = [
    (
        "orca3.0_casscf_be_atom_sym.out",
        [(0, 1, 1, "Ag", 0, -14.6164970070, None, None)],
        4,
        (0.90187, 0, "2000"),
        (0.03271, 1, "0200"),
    ),
    (
        "orca4.2_casscf.out",
        [
            (0, 1, 3, None, 0, -229.2311746960, None, None),
            (0, 1, 3, None, 1, -229.1080504048, 3.350, 27022.7),
            (1, 2, 1, None, 0, -229.2384776874, None, None),
            (1, 2, 1, None, 1, -229.0690150289, 4.611, 37192.8),
        ],
        17,
        (0.96404, 3, "1210"),
        (0.00450, 17, "0112"),
    ),
    (
        "orca6.0_casscf_be_atom.out",
        [(0, 0, 1, None, 0, -14.6164970082, None, None)],
        4,
        (0.90188, 0, "2000"),
        (0.03271, 4, "0200"),
    ),
    (
        "orca6.1_casscf_qdpt_ce_td.out",
        [
            (0, 0, 2, None, 0, -8853.1172256222, None, None),
            (0, 0, 2, None, 1, -8853.1172256218, 0.000, 0.0),
            (0, 0, 2, None, 2, -8853.1172256214, 0.000, 0.0),
            (0, 0, 2, None, 3, -8853.1166982194, 0.014, 115.8),
            (0, 0, 2, None, 4, -8853.1166982188, 0.014, 115.8),
            (0, 0, 2, None, 5, -8853.1166982186, 0.014, 115.8),
            (0, 0, 2, None, 6, -8853.1160148495, 0.033, 265.7),
        ],
        49,
        (0.56677, 0, "1000000"),
        (0.00000, 2, "0010000"),
    ),
    (
        "orca6.1_casscf_qdpt_cerocene.out",
        [
            (0, 0, 2, None, 0, -9468.4423269218, None, None),
            (0, 0, 2, None, 1, -9468.4398682715, 0.067, 539.6),
            (0, 0, 2, None, 2, -9468.4398682655, 0.067, 539.6),
            (0, 0, 2, None, 3, -9468.4389931192, 0.091, 731.7),
            (0, 0, 2, None, 4, -9468.4389931190, 0.091, 731.7),
            (0, 0, 2, None, 5, -9468.4320751087, 0.279, 2250.0),
            (0, 0, 2, None, 6, -9468.4320751072, 0.279, 2250.0),
        ],
        49,
        (1.00000, 0, "1000000"),
        (0.00000, 6, "0000001"),
    ),
]


@pytest.mark.parametrize(("name", "roots", "configurations", "first", "last"), REAL, ids=[r[0] for r in REAL])
def test_real_outputs(name: str, roots, configurations: int, first, last, real_dir: Path) -> None:
    path = real_dir / name
    states = casscf_states(path)
    assert states.schema.names == ROOT
    assert rows(states) == roots
    table = casscf_configurations(path)
    assert table.schema.names == CONFIGURATION
    assert table.num_rows == configurations
    got = rows(table)
    # The first configuration is of the first root, the last of the last.
    assert got[0] == (*roots[0], *first)
    assert got[-1] == (*roots[-1], *last)


def test_transition_energies(real_dir: Path) -> None:
    table = casscf_transitions(real_dir / "orca4.2_casscf.out")
    assert table.schema.names == TRANSITION
    lowest = (0, 0, 1, -229.238477687, -6237.896)
    assert rows(table) == [
        (*lowest, 1, 0, 3, 0.007303, 0.199, 1602.8),
        (*lowest, 2, 1, 3, 0.130427, 3.549, 28625.5),
        (*lowest, 3, 1, 1, 0.169463, 4.611, 37192.8),
    ]
    # The other runs average over one block: no transition energies.
    with pytest.raises(NoSectionError):
        casscf_transitions(real_dir / "orca6.0_casscf_be_atom.out")


def test_types_and_nulls() -> None:
    states = casscf_states(TWO_BLOCKS)
    assert [str(t) for t in states.schema.types] == [
        "uint32",
        "uint32",
        "uint8",
        "dictionary<values=string, indices=int32, ordered=0>",
        "uint32",
        "double",
        "double",
        "double",
    ]
    # Root 0 of each block prints no energy above itself.
    assert states.column("delta_ev").to_pylist() == [None, 3.328, None, 4.602]
    assert states.column("delta_cm").to_pylist() == [None, 26847.6, None, 37118.6]
    table = casscf_configurations(TWO_BLOCKS)
    # Kept as text, leading zeros and all.
    assert table.column("occupation").to_pylist() == [
        "1210",
        "1012",
        "2110",
        "1021",
        "0112",
        "2200",
        "0220",
        "2110",
    ]
    assert table.column("index").to_pylist() == [3, 9, 0, 8, 12, 0, 13, 1]
    assert table.column("root").to_pylist() == [0, 0, 1, 1, 1, 0, 0, 1]


def test_irrep_and_which() -> None:
    # Each ORCA 3 title names its irrep; the iterations' BLOCK lines are not read.
    irrep = casscf_states(FIXTURES / "orca3_irrep.out")
    assert rows(irrep) == [
        (0, 1, 1, "Ag", 0, -15.1107654321, None, None),
        (0, 1, 1, "Ag", 1, -14.8899123456, 6.010, 48471.9),
    ]
    first = casscf_states(TWO_BLOCKS, "first")
    last = casscf_configurations(TWO_BLOCKS, "last")
    assert first.column("block").to_pylist() == [1, 1]
    assert last.column("block").to_pylist() == [2, 2, 2]
    assert set(first.column("section").to_pylist()) == set(last.column("section").to_pylist()) == {0}
    with pytest.raises(ValueError):
        casscf_states(TWO_BLOCKS, "second")  # type: ignore[arg-type]


def test_errors(write_file) -> None:
    text = TWO_BLOCKS.read_text()
    damaged = write_file(text.replace("      0.09415 [     8]: 1021", "      0.09415 [     8]: 1031"))
    with pytest.raises(ParseError) as info:
        casscf_configurations(damaged)
    assert (info.value.line, info.value.reason) == (
        40,
        "the occupation '1031' is not one of 0, 1 and 2 per active orbital",
    )
    assert info.value.line_text == "      0.09415 [     8]: 1031"
    # The other block and the transition energies read on their own.
    assert casscf_states(damaged, "last").num_rows == 2
    assert casscf_transitions(damaged).num_rows == 3

    # Cut off after the first transition row (line 62).
    cut = write_file("".join(text.splitlines(keepends=True)[:62]))
    with pytest.raises(IncompleteSectionError) as cut_info:
        casscf_transitions(cut)
    assert cut_info.value.line == 62
    with pytest.warns(IncompleteOutputWarning, match=":62: the file ends inside"):
        assert casscf_transitions(cut, partial=True).column("state").to_pylist() == [1]
    assert casscf_states(cut).num_rows == 4

    with pytest.raises(NoSectionError):
        casscf_states(write_file("no CASSCF here\n"))


def test_read_and_collect(real_dir: Path) -> None:
    output = kt.read(TWO_BLOCKS)
    assert output.casscf_states.num_rows == 4
    assert output.casscf_configurations.num_rows == 8
    assert output.casscf_transitions.num_rows == 3
    assert {"casscf_states", "casscf_configurations", "casscf_transitions"} <= set(kt.__all__)
    collected = kt.collect(
        [str(TWO_BLOCKS), str(real_dir / "orca6.0_casscf_be_atom.out")], "casscf_states", which="all", jobs=1
    )
    assert collected.table.column("block").to_pylist() == [1, 1, 2, 2, 0]
    assert collected.status.column("status").to_pylist() == ["ok", "ok", "ok"]
