"""The SOC states of the QDPT step of CASSCF runs as pyarrow tables: the two
real ORCA 6.1 outputs, a fixture of two blocks (CASSCF and NEVPT2 diagonal
energies), the choice of block, malformed, cut-off and empty blocks, the
dominant spin-free state of each SOC state. Expected values are copied from
the files' text."""

from __future__ import annotations

import gzip
import os
from pathlib import Path

import pytest

from support import DATA, SOC, f32

pa = pytest.importorskip("pyarrow")

import kelvaro_tools  # noqa: E402
from kelvaro_tools import (  # noqa: E402
    IncompleteOutputWarning,
    IncompleteSectionError,
    NoSectionError,
    ParseError,
    qdpt_states,
    qdpt_table,
)

TWO = DATA / "qdpt" / "two_blocks.out"
TEXT = pa.dictionary(pa.int32(), pa.string())
BLOCK_FIELDS = [
    pa.field("diagonal", TEXT, nullable=False),
    pa.field("lowest_eigenvalue_eh", pa.float64(), nullable=False),
    pa.field("stabilization_cm1", pa.float64(), nullable=False),
    pa.field("temperature_k", pa.float64(), nullable=False),
    pa.field("threshold", pa.float64(), nullable=False),
    pa.field("state", pa.uint32(), nullable=False),
    pa.field("energy_cm1", pa.float64(), nullable=False),
    pa.field("energy_ev", pa.float64(), nullable=False),
    pa.field("population", pa.float64(), nullable=False),
    pa.field("components", pa.uint32(), nullable=False),
]
ROW_SCHEMA = pa.schema(
    [
        *BLOCK_FIELDS,
        pa.field("weight", pa.float32()),
        pa.field("real", pa.float32()),
        pa.field("imag", pa.float32()),
        pa.field("block", pa.uint32()),
        pa.field("root", pa.uint32()),
        pa.field("two_s", pa.uint8()),
        pa.field("two_ms", pa.int8()),
        pa.field("spin", TEXT),
        pa.field("ms", TEXT),
    ]
)


def columns(table: pa.Table, *names: str) -> list[tuple]:
    return list(zip(*(table[n].to_pylist() for n in names), strict=True))


# Per real output: its block's header values, and per state (energy of its
# STATE line, eV and population of the eigenvalue table, components).
REAL = {
    "orca6.1_casscf_qdpt_ce_td.out": (
        (-8853.12322152, -1315.94807, 300.0, 0.0),
        [
            ("0.0000", "0.0000", "1.98e-01", 14),
            ("135.6469", "0.0168", "1.03e-01", 14),  # STATE 4
            ("2538.3864", "0.3147", "1.02e-06", 14),  # STATE 13
        ],
        (0, 4, 13),
    ),
    "orca6.1_casscf_qdpt_cerocene.out": (
        (-9468.44705163, -1036.95397, 300.0, 0.0),
        [
            ("0.0000", "0.0000", "4.71e-01", 6),
            ("1160.3766", "0.1439", "1.80e-03", 4),  # STATE 4
            ("4146.0452", "0.5140", "1.09e-09", 8),  # STATE 13
        ],
        (0, 4, 13),
    ),
}


@pytest.mark.parametrize("name", sorted(REAL))
def test_real_outputs(name: str, real_dir: Path) -> None:
    header, states, numbers = REAL[name]
    table = qdpt_table(real_dir / name)
    assert table.column_names == ["section", *ROW_SCHEMA.names]
    assert set(table["diagonal"].to_pylist()) == {"CASSCF"}
    assert set(columns(table, "lowest_eigenvalue_eh", "stabilization_cm1", "temperature_k", "threshold")) == {
        header
    }
    per_state = qdpt_states(real_dir / name)
    assert per_state.num_rows == 14
    assert per_state["state"].to_pylist() == list(range(14))
    got = columns(per_state.take(list(numbers)), "energy_cm1", "energy_ev", "population", "components")
    assert got == [(float(e), float(ev), float(p), n) for e, ev, p, n in states]
    assert table.num_rows == sum(per_state["components"].to_pylist())


def test_real_components(real_dir: Path) -> None:
    table = qdpt_table(real_dir / "orca6.1_casscf_qdpt_ce_td.out")
    # STATE 5's last component: "0.398172  0.631009  0.000000 :  0  6  1/2 -1/2"
    row = table.filter(pa.compute.equal(table["state"], 5)).to_pylist()[-1]
    assert (row["weight"], row["real"], row["imag"]) == (f32("0.398172"), f32("0.631009"), 0.0)
    assert (row["block"], row["root"], row["two_s"], row["two_ms"], row["spin"], row["ms"]) == (
        0,
        6,
        1,
        -1,
        "1/2",
        "-1/2",
    )
    # STATE 2: the root 2 summed over Ms, 0.407354 + 0.023653, is its largest.
    states = qdpt_states(real_dir / "orca6.1_casscf_qdpt_ce_td.out")
    assert columns(
        states.slice(2, 1), "dominant_block", "dominant_root", "dominant_two_s", "dominant_spin"
    ) == [(0, 2, 1, "1/2")]
    assert states["dominant_weight"][2].as_py() == 0.431007
    cerocene = qdpt_states(real_dir / "orca6.1_casscf_qdpt_cerocene.out")
    # STATE 8 and 9: roots 3 and 4 (0.487334 + 0.012666 each) tie; the first printed wins.
    assert cerocene["dominant_root"].to_pylist()[8:10] == [3, 3]
    assert cerocene["dominant_weight"].to_pylist()[8:10] == [0.5, 0.5]
    # STATE 0: all doublets, 0.001438 + 0.226724 + 0.226723 + 0.543917 + 0.000599 + 0.000599.
    assert cerocene["weight_by_two_s"][0].as_py() == [(1, 1.0)]


def test_two_blocks_of_a_fixture() -> None:
    table = qdpt_table(TWO)
    assert table.schema == pa.schema([pa.field("section", pa.uint32()), *ROW_SCHEMA])
    assert columns(table, "section", "diagonal", "state", "block", "root", "spin", "ms") == [
        (0, "CASSCF", 0, 0, 0, "1/2", "1/2"),
        (0, "CASSCF", 0, 1, 0, "3/2", "-1/2"),
        (0, "CASSCF", 1, 0, 0, "1/2", "1/2"),
        (0, "CASSCF", 1, 1, 0, "3/2", "1/2"),
        (0, "CASSCF", 1, 0, 0, "1/2", "-1/2"),
        (0, "CASSCF", 1, 0, 1, "1/2", "-1/2"),
        (0, "CASSCF", 2, 1, 0, "3/2", "3/2"),
        (1, "NEVPT2", 0, None, None, None, None),  # no component above 1.0000
    ]
    assert columns(table, "temperature_k", "threshold")[-2:] == [(300.0, 0.01), (10.0, 1.0)]
    assert table["imag"].to_pylist()[3] == 0.0 and str(table["imag"].to_pylist()[3]) == "-0.0"
    states = qdpt_states(TWO)
    assert states.column_names == [
        "section",
        *[f.name for f in BLOCK_FIELDS],
        "dominant_block",
        "dominant_root",
        "dominant_two_s",
        "dominant_spin",
        "dominant_weight",
        "weight_by_two_s",
        "kramers_partner",
        "dominant_multiplicity",
        "dominant_energy_eh",
    ]
    # STATE 1: block 0 root 0 (0.25 + 0.25 over its two Ms) outweighs the quartet's 0.40.
    assert columns(
        states, "state", "dominant_block", "dominant_root", "dominant_two_s", "dominant_weight"
    ) == [
        (0, 0, 0, 1, 0.6),
        (1, 0, 0, 1, 0.5),
        (2, 1, 0, 3, 1.0),
        (0, None, None, None, None),
    ]
    # Doublet and quartet: 0.6 and 0.4 in STATE 0 and in STATE 1 (0.25 + 0.25 + 0.10).
    assert states["weight_by_two_s"].to_pylist() == [
        [(1, 0.6), (3, 0.4)],
        [(1, 0.6), (3, 0.4)],
        [(3, 1.0)],
        [],
    ]
    assert states.schema.field("weight_by_two_s").type == pa.map_(pa.uint8(), pa.float64())
    assert qdpt_table(TWO, "first").column_names == ROW_SCHEMA.names
    assert qdpt_states(TWO, "last")["population"].to_pylist() == [1.0]


def test_a_malformed_block(tmp_path: Path) -> None:
    line = "                         0.400000     0.000000    -0.632456 :     1    0  3/2 -5/2"
    path = tmp_path / "bad.out"
    path.write_text(TWO.read_text().replace(line.replace("-5/2", "-1/2"), line))
    for function in (qdpt_table, qdpt_states):
        with pytest.raises(ParseError) as info:
            function(path)
        assert (info.value.line, info.value.line_text) == (32, line)
        assert info.value.reason == "Ms '-5/2' is not one of the values of spin '3/2' (-S, -S+1, ..., S)"
    # The other block stands alone.
    assert qdpt_table(path, "last")["diagonal"].to_pylist() == ["NEVPT2"]


def test_a_cut_off_block(tmp_path: Path) -> None:
    lines = TWO.read_text().splitlines(keepends=True)
    path = tmp_path / "cut.out"
    path.write_text("".join(lines[:36]))
    with pytest.raises(IncompleteSectionError) as info:
        qdpt_table(path)
    assert info.value.line == 36
    with pytest.warns(IncompleteOutputWarning, match=r"cut.out:36: the file ends inside"):
        table = qdpt_table(path, partial=True)
    # STATE 1 cut after its third component (lines 34 to 36): its count is
    # of the components read.
    assert table["state"].to_pylist() == [0, 0, 1, 1, 1]
    assert table["components"].to_pylist()[-1] == 3


def test_no_block_and_an_empty_one(tmp_path: Path) -> None:
    with pytest.raises(NoSectionError, match="no QDPT SOC block"):
        qdpt_table(SOC)
    path = tmp_path / "empty.out"
    path.write_text(
        "QDPT WITH NEVPT2 DIAGONAL ENERGIES\n----------------------------------\n\n"
        "Lowest eigenvalue of the SOC matrix:   -1.0 Eh\nEnergy stabilization: 0.0 cm-1\n"
        "Eigenvalues:     cm-1         eV      Boltzmann populations at T =  300.000 K\n\n"
        "The threshold for printing is 0.0000\nEigenvectors:\n"
        "                         Weight      Real          Image    : Block Root    Spin   Ms\n"
        "\n*************************************\n****ORCA TERMINATED NORMALLY****\n"
    )
    assert qdpt_table(path, "first").schema == ROW_SCHEMA
    assert qdpt_table(path).num_rows == 0
    assert qdpt_states(path).num_rows == 0


def test_compressed_any_path_and_read() -> None:
    expected = qdpt_table(TWO)
    assert expected.num_rows == 8
    out = kelvaro_tools.read(TWO)
    assert out.qdpt_table.equals(expected)
    assert out.qdpt_states.equals(qdpt_states(TWO))


def test_compressed_and_path_forms(tmp_path: Path) -> None:
    packed = tmp_path / "two.out.gz"
    packed.write_bytes(gzip.compress(TWO.read_bytes()))
    expected = qdpt_table(TWO)
    for form in (packed, str(packed), os.fsencode(packed)):
        assert qdpt_table(form).equals(expected)


def test_which_must_be_known() -> None:
    with pytest.raises(ValueError, match="which must be"):
        qdpt_table(TWO, "second")  # type: ignore[arg-type]


def test_exported_lazily() -> None:
    assert {"qdpt_table", "qdpt_states"} <= set(kelvaro_tools.__all__)


# The STATE lines' energies: pairs of equal ones, every state a doublet (2S = 1). In ce_td,
# states 8 to 11 print 2408.9658, 2408.9658, 2408.9659, 2408.9659: two pairs, not four.
KRAMERS = {
    "orca6.1_casscf_qdpt_ce_td.out": [1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12],
    "orca6.1_casscf_qdpt_cerocene.out": [1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12],
}


@pytest.mark.parametrize("name", sorted(KRAMERS))
def test_kramers_partners_of_the_real_outputs(name: str, real_dir: Path) -> None:
    assert qdpt_states(real_dir / name)["kramers_partner"].to_pylist() == KRAMERS[name]


def test_kramers_partner_needs_a_pair_of_half_integer_spins() -> None:
    import numpy as np

    from kelvaro_tools.qdpt import _kramers_partners

    energy = np.array([0.0, 0.0, 5.0, 5.0, 5.0, 7.0, 7.0, 9.0, 9.0, 11.0])
    two_s = np.array([1, 1, 1, 1, 1, 2, 2, 1, 2, 3])
    got = _kramers_partners(np.arange(10), energy, two_s).to_pylist()
    # A pair; three alike; whole spins; one half, one whole; alone.
    assert got == [1, 0, None, None, None, None, None, None, None, None]
