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


# --- the dominant spin-free state's multiplicity and energy ---------------------------

WITH_CASSCF = DATA / "qdpt" / "with_casscf.out"


def spin_free(table: pa.Table) -> list[tuple]:
    return columns(table, "state", "dominant_multiplicity", "dominant_energy_eh")


# The energies of the CASSCF roots that dominate: ce_td STATE 0 is root 1 (0.303851 + 0.056655
# over its Ms), STATE 4 root 6 (0.398172); cerocene STATE 0 root 0 (0.001438 + 0.543917),
# STATE 4 root 1 (0.330627, tied with root 2, printed after it). Their ROOT lines under
# "CAS-SCF STATES FOR BLOCK  0 MULT= 2".
REAL_SPIN_FREE = {
    "orca6.1_casscf_qdpt_ce_td.out": {0: "-8853.1172256218", 4: "-8853.1160148495"},
    "orca6.1_casscf_qdpt_cerocene.out": {0: "-9468.4423269218", 4: "-9468.4398682715"},
}


@pytest.mark.parametrize("name", sorted(REAL_SPIN_FREE))
def test_dominant_energy_of_the_real_outputs(name: str, real_dir: Path) -> None:
    states = qdpt_states(real_dir / name)
    assert states["dominant_multiplicity"].to_pylist() == [2] * 14
    energy = states["dominant_energy_eh"].to_pylist()
    assert {i: energy[i] for i in REAL_SPIN_FREE[name]} == {
        i: float(e) for i, e in REAL_SPIN_FREE[name].items()
    }
    assert states.schema.field("dominant_multiplicity").type == pa.uint8()
    assert states.schema.field("dominant_energy_eh").type == pa.float64()


def test_dominant_energy_under_each_diagonal() -> None:
    # CASSCF diagonal energies: the ROOT lines of block 0 (MULT= 2) and block 1 (MULT= 4);
    # NEVPT2 diagonal energies: the NEVPT2 TOTAL ENERGIES of (MULT, ROOT): STATE 0 is
    # block 0 root 1 (0.700000), STATE 1 block 1 root 0 (0.550000 over 0.450000).
    assert spin_free(qdpt_states(WITH_CASSCF)) == [
        (0, 2, -1234.5),
        (1, 2, -1234.5),
        (2, 4, -1234.497),
        (0, 2, -1235.0995),
        (1, 4, -1235.097),
    ]
    assert spin_free(qdpt_states(WITH_CASSCF, "last")) == [(0, 2, -1235.0995), (1, 4, -1235.097)]
    assert kelvaro_tools.read(WITH_CASSCF).qdpt_states.equals(qdpt_states(WITH_CASSCF))


def test_without_the_tables_the_energy_is_null(write_file) -> None:
    # No CASSCF states and no NEVPT2 total energies: 2S + 1 alone, unchecked.
    assert spin_free(qdpt_states(TWO)) == [(0, 2, None), (1, 2, None), (2, 4, None), (0, None, None)]
    # Without the NEVPT2 total energies (their title made one no reader reads) the
    # NEVPT2 block alone has none.
    path = write_file(WITH_CASSCF.read_text().replace(" NEVPT2 TOTAL ENERGIES", " NEVPT2 TIMINGS"))
    assert spin_free(qdpt_states(path))[3:] == [(0, 2, None), (1, 4, None)]


@pytest.mark.parametrize(
    ("old", "new", "message"),
    [
        (
            "1.000000     1.000000     0.000000 :     1    0  3/2  3/2",
            "1.000000     1.000000     0.000000 :     2    0  3/2  3/2",
            "QDPT WITH CASSCF DIAGONAL ENERGIES (line 42) STATE 2: its dominant spin-free state, block 2 "
            "root 0 spin 3/2, has no CASSCF root: the CASSCF states printed before it (lines 8, 20) have "
            "blocks 0 to 1 in the order printed",
        ),
        (
            "0.600000     0.774597     0.000000 :     0    0  1/2  1/2",
            "0.600000     0.774597     0.000000 :     0    5  1/2  1/2",
            "QDPT WITH CASSCF DIAGONAL ENERGIES (line 42) STATE 0: its dominant spin-free state, block 0 "
            "root 5 spin 1/2, has no CASSCF root: the block of MULT 2 at line 8 has roots 0 to 1",
        ),
        (
            "CAS-SCF STATES FOR BLOCK  1 MULT= 4 NROOTS= 1",
            "CAS-SCF STATES FOR BLOCK  1 MULT= 6 NROOTS= 1",
            "QDPT WITH CASSCF DIAGONAL ENERGIES (line 42) STATE 2: its dominant spin-free state, block 1 "
            "root 0 spin 3/2, is of multiplicity 4, but its CASSCF block (line 20) has MULT= 6",
        ),
        (
            "   0:    0    4  -1235.097000",
            "   0:    1    4  -1235.097000",
            "QDPT WITH NEVPT2 DIAGONAL ENERGIES (line 80) STATE 1: its dominant spin-free state, block 1 "
            "root 0 spin 3/2, has no row (MULT 4, ROOT 0) in the NEVPT2 TOTAL ENERGIES (line 28) before it",
        ),
    ],
)
def test_a_dominant_state_without_its_spin_free_root(write_file, old: str, new: str, message: str) -> None:
    text = WITH_CASSCF.read_text()
    assert text.count(old) == 1
    path = write_file(text.replace(old, new))
    with pytest.raises(ParseError) as info:
        qdpt_states(path)
    assert str(info.value) == f"{path}: {message}"
    # The components alone join nothing, and read.
    assert qdpt_table(path).num_rows == 11


def test_casscf_states_printed_only_after_the_block(write_file) -> None:
    text = WITH_CASSCF.read_text()
    casscf = text[
        text.index("                              ORCA-CASSCF") : text.index(
            "-----------------------\n NEVPT2"
        )
    ]
    path = write_file(TWO.read_text() + casscf)
    with pytest.raises(ParseError) as info:
        qdpt_states(path)
    # two_blocks.out has 67 lines; the appended banner, a blank and a rule come before the title.
    assert info.value.reason == (
        "QDPT WITH CASSCF DIAGONAL ENERGIES (line 8) has no CASSCF states printed before it to join: "
        "the file prints them at line 71, after it"
    )


def test_qdpt_states_is_read_with_its_joins() -> None:
    with pytest.raises(
        kelvaro_tools.NotReadError, match="qdpt_states needs the kinds qdpt, casscf_states, nevpt2"
    ):
        _ = kelvaro_tools.read(WITH_CASSCF, kinds="qdpt").qdpt_states
    assert kelvaro_tools.read(WITH_CASSCF, kinds="qdpt").qdpt_table.equals(qdpt_table(WITH_CASSCF))
