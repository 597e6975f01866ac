"""The SOC eigenvectors of ROCIS runs ("Eigenvectors of SOC calculation:")
as pyarrow tables: the real outputs of ORCA 4.2 and 6.0, the choice of
block, cut-off and malformed blocks, the dominant spin-free state of each
SOC state. Expected values are copied from the files' text."""

from __future__ import annotations

import gzip
import os
import warnings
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
    _reader,
    rocis_soc_states,
    rocis_soc_table,
)

ROCIS = DATA / "rocis_soc"

# None of the fixtures ends with ORCA's termination line.
pytestmark = pytest.mark.filterwarnings(
    "ignore:.*ORCA may not have finished:kelvaro_tools.IncompleteOutputWarning"
)

TEXT = pa.dictionary(pa.int32(), pa.string())
ROW_SCHEMA = pa.schema(
    [
        pa.field("n", pa.uint32(), nullable=False),
        pa.field("energy_cm1", pa.float64(), nullable=False),
        pa.field("energy_ev", pa.float64(), nullable=False),
        pa.field("components", pa.uint32(), nullable=False),
        pa.field("weight", pa.float32()),
        pa.field("real", pa.float32()),
        pa.field("imag", pa.float32()),
        pa.field("root", pa.uint32()),
        pa.field("two_s", pa.uint8()),
        pa.field("two_ms", pa.int8()),
        pa.field("spin", TEXT),
        pa.field("ms", TEXT),
    ]
)


def component(n, cm1, ev, count, weight, real, imag, root, spin, ms) -> dict:
    """A row as the text prints it; 2S and 2Ms worked out from the fractions."""

    def twice(t: str) -> int:
        top, _, bottom = t.partition("/")
        return int(top) if bottom else 2 * int(top)

    return {
        "n": n,
        "energy_cm1": float(cm1),
        "energy_ev": float(ev),
        "components": count,
        "weight": f32(weight),
        "real": f32(real),
        "imag": f32(imag),
        "root": root,
        "two_s": twice(spin),
        "two_ms": twice(ms),
        "spin": spin,
        "ms": ms,
    }


def rows_of(table: pa.Table, n: int) -> list[dict]:
    return [r for r in table.to_pylist() if r["n"] == n]


# ---------------------------------------------------------------------------
# The real outputs

# Per file: its states and components, and the rows of a few states, copied
# from the block's text.
REAL = {
    "orca4.2_rocis_dvb.out": (
        30,
        41,
        {
            6: [
                ("2371429.42", "294.01975", 2, "0.036058", "-0.187903", "-0.027399", 2, "3/2", "3/2"),
                ("2371429.42", "294.01975", 2, "0.963942", "0.947808", "-0.256128", 2, "3/2", "-1/2"),
            ],
            26: [
                ("2464425.22", "305.54975", 4, "0.714733", "0.219641", "-0.816389", 9, "3/2", "3/2"),
                ("2464425.22", "305.54975", 4, "0.224525", "-0.194980", "0.431865", 9, "3/2", "1/2"),
                ("2464425.22", "305.54975", 4, "0.049920", "-0.127144", "0.183724", 9, "3/2", "-1/2"),
                ("2464425.22", "305.54975", 4, "0.010822", "0.104030", "0.000000", 9, "3/2", "-3/2"),
            ],
        },
    ),
    "orca6.0_rocis_dvb.out": (
        30,
        41,
        {
            0: [("0.00", "0.00000", 1, "1.000000", "0.760389", "-0.649467", 0, "1/2", "1/2")],
            25: [
                ("2467560.27", "305.93845", 3, "0.018299", "0.081269", "0.108138", 8, "3/2", "3/2"),
                ("2467560.27", "305.93845", 3, "0.527960", "-0.604856", "0.402627", 8, "3/2", "1/2"),
                ("2467560.27", "305.93845", 3, "0.450598", "0.369579", "-0.560366", 8, "3/2", "-1/2"),
            ],
        },
    ),
}


@pytest.mark.parametrize("name", sorted(REAL))
def test_real_outputs(name: str, real_dir: Path) -> None:
    states, components, samples = REAL[name]
    table = rocis_soc_table(real_dir / name)
    assert table.schema == ROW_SCHEMA
    assert table.num_rows == components
    assert len(set(table["n"].to_pylist())) == states
    for n, rows in samples.items():
        assert rows_of(table, n) == [component(n, *r) for r in rows], n
    # One block per file: first, last and all are the same one.
    assert rocis_soc_table(real_dir / name, "last").equals(table)
    assert rocis_soc_table(real_dir / name, "all").drop_columns(["block"]).equals(table)


# Per file: states whose dominant spin-free state is read off the text: root,
# 2S, its text and the exact sum of its weights.
REAL_STATES = {
    "orca4.2_rocis_dvb.out": {
        0: (0, 1, "1/2", 1.0),
        6: (2, 3, "3/2", 1.0),  # 0.036058 + 0.963942
        26: (9, 3, "3/2", 1.0),  # 0.714733 + 0.224525 + 0.049920 + 0.010822
        29: (9, 3, "3/2", 1.0),  # 0.098537 + 0.013497 + 0.887966
    },
    "orca6.0_rocis_dvb.out": {
        12: (5, 3, "3/2", 1.0),
        22: (8, 3, "3/2", 0.996062),  # 0.462076 + 0.533986
        25: (8, 3, "3/2", 0.996857),  # 0.018299 + 0.527960 + 0.450598
    },
}


@pytest.mark.parametrize("name", sorted(REAL_STATES))
def test_real_output_states(name: str, real_dir: Path) -> None:
    table = rocis_soc_states(real_dir / name)
    assert table.num_rows == 30
    assert table["n"].to_pylist() == list(range(30))
    rows = {r["n"]: r for r in table.to_pylist()}
    for n, (root, two_s, spin, weight) in REAL_STATES[name].items():
        r = rows[n]
        got = (r["dominant_root"], r["dominant_two_s"], r["dominant_spin"], r["dominant_weight"])
        assert got == (root, two_s, spin, weight), n


def test_the_tddft_soc_reading_of_a_rocis_output_is_unchanged(real_dir: Path) -> None:
    # The TD-DFT "soc" kind finds the SOC banner of a ROCIS run and no block of its own.
    result = _reader.read(os.fsencode(real_dir / "orca4.2_rocis_dvb.out"), soc=True, rocis_soc=True)
    assert [(s.kind, s.status) for s in result.sections] == [("soc", "empty"), ("rocis_soc", "ok")]


def test_the_reader_section() -> None:
    # One row per state among the parents; records are the kelvaro module's
    # form, which has none for this kind.
    (section,) = _reader.read(os.fsencode(ROCIS / "orca6.0_block.out"), rocis_soc=True, records=True).sections
    assert (section.kind, section.occurrence, section.status, section.start_line) == ("rocis_soc", 0, "ok", 6)
    assert section.records is None
    parents = pa.table(section.parents)
    assert parents.column_names == ["n", "energy_cm1", "energy_ev", "components"]
    assert parents["components"].to_pylist() == [1, 1, 1, 1, 2, 3, 2, 1]
    assert section.num_rows == 12


# ---------------------------------------------------------------------------
# Fixtures: two printings, integer spins, states without components


def test_orca6_block_from_its_fixture() -> None:
    table = rocis_soc_table(ROCIS / "orca6.0_block.out")
    assert table.schema == ROW_SCHEMA
    assert table["n"].to_pylist() == [0, 1, 2, 3, 4, 4, 25, 25, 25, 26, 26, 27]
    assert rows_of(table, 26) == [
        component(26, "2469805.57", "306.21683", 2, "0.986284", "0.860145", "0.496421", 9, "3/2", "3/2"),
        component(26, "2469805.57", "306.21683", 2, "0.013716", "-0.084760", "-0.080820", 9, "3/2", "-1/2"),
    ]


def test_integer_spins_and_a_state_without_components() -> None:
    table = rocis_soc_table(ROCIS / "integer_spins.out")
    assert rows_of(table, 1) == [
        component(1, "12345.67", "1.53065", 2, "0.500000", "0.707107", "0.000000", 1, "1", "-1"),
        component(1, "12345.67", "1.53065", 2, "0.500000", "0.000000", "-0.707107", 1, "1", "1"),
    ]
    empty = {"weight": None, "real": None, "imag": None, "root": None, "two_s": None, "two_ms": None}
    assert rows_of(table, 2) == [
        {
            "n": 2,
            "energy_cm1": 12345.67,
            "energy_ev": 1.53065,
            "components": 0,
            **empty,
            "spin": None,
            "ms": None,
        }
    ]
    assert [(r["root"], r["spin"], r["ms"], r["two_s"], r["two_ms"]) for r in rows_of(table, 3)] == [
        (300, "5/2", "-5/2", 5, -5),
        (300, "5/2", "3/2", 5, 3),
        (4, "2", "-2", 4, -4),
    ]
    # pandas sees the texts as categories.
    assert str(table.to_pandas()["spin"].dtype) == "category"


# The dominant spin-free state sums its components over Ms: 0.30 + 0.30 of
# root 5 beat root 3's single 0.40; of equal sums the first printed wins.
MIXED = [
    (0, 3, 5, 3, "3/2", 0.6),
    (1, 3, 1, 1, "1/2", 0.5),
    (2, 0, None, None, None, None),
    (3, 6, 6, 1, "1/2", 0.6),  # 0.2 + 0.4 of root 6; 0.1 * 4 of root 7
]


def test_dominant_spin_free_state() -> None:
    table = rocis_soc_states(ROCIS / "mixed_roots.out")
    got = [
        (
            r["n"],
            r["components"],
            r["dominant_root"],
            r["dominant_two_s"],
            r["dominant_spin"],
            r["dominant_weight"],
        )
        for r in table.to_pylist()
    ]
    assert got == MIXED
    assert table.schema.field("dominant_weight").type == pa.float64()
    assert table.schema.field("energy_cm1").type == pa.float64()


# ---------------------------------------------------------------------------
# Which block, and blocks that cannot be read

THREE = ROCIS / "three_blocks.out"
MALFORMED_LINE = "        1.000000       0.542427       0.840103   :      0        1/3   -1/2"


def test_first_and_last_block_around_a_malformed_one() -> None:
    first = rocis_soc_table(THREE)
    assert first["n"].to_pylist() == [0, 1]
    assert first["imag"].to_pylist() == [f32("0.840103"), f32("-0.788103")]
    last = rocis_soc_table(THREE, "last")
    assert last["n"].to_pylist() == [0, 1, 2]
    assert last["weight"].to_pylist() == [1.0, 1.0, None]
    assert rocis_soc_states(THREE, "last")["dominant_root"].to_pylist() == [0, 0, None]


@pytest.mark.parametrize("function", [rocis_soc_table, rocis_soc_states])
def test_all_blocks_fail_on_the_malformed_one(function) -> None:
    with pytest.raises(ParseError) as info:
        function(THREE, "all")
    e = info.value
    assert type(e) is ParseError
    assert (e.line, e.line_text) == (17, MALFORMED_LINE)
    assert e.reason == "the spin '1/3' is a fraction over something other than 2"
    assert str(e) == f"{THREE}:17: {e.reason}"


def test_all_blocks_are_numbered(tmp_path: Path) -> None:
    # The malformed block mended: three blocks, numbered in file order.
    mended = tmp_path / "three.out"
    mended.write_text(THREE.read_text().replace(MALFORMED_LINE, MALFORMED_LINE.replace("1/3", "1/2")))
    table = rocis_soc_table(mended, "all")
    assert table.column_names[0] == "block"
    assert list(zip(table["block"].to_pylist(), table["n"].to_pylist(), strict=True)) == [
        (0, 0),
        (0, 1),
        (1, 0),
        (2, 0),
        (2, 1),
        (2, 2),
    ]
    states = rocis_soc_states(mended, "all")
    assert states["block"].to_pylist() == [0, 0, 1, 2, 2, 2]
    assert states["dominant_spin"].to_pylist() == ["1/2"] * 5 + [None]


def test_a_cut_off_block(tmp_path: Path) -> None:
    cut = ROCIS / "cut_inside_state.out"
    last = "        0.036058      -0.187903      -0.027399   :      2        3/2    3/2"
    for function in (rocis_soc_table, rocis_soc_states):
        with pytest.raises(IncompleteSectionError) as info:
            function(cut)
        assert (info.value.line, info.value.line_text) == (29, last)
    with pytest.warns(IncompleteOutputWarning, match=r"cut_inside_state.out:29: the file ends inside"):
        table = rocis_soc_table(cut, partial=True)
    assert table["n"].to_pylist() == [0, 1, 2, 3, 4, 5, 6]
    assert rows_of(table, 6) == [
        component(6, "2371429.42", "294.01975", 1, "0.036058", "-0.187903", "-0.027399", 2, "3/2", "3/2")
    ]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", IncompleteOutputWarning)
        states = rocis_soc_states(cut, partial=True)
    assert states["dominant_weight"].to_pylist()[-1] == 0.036058  # the printed decimal


def test_no_block(tmp_path: Path) -> None:
    with pytest.raises(NoSectionError, match="no ROCIS SOC eigenvector block"):
        rocis_soc_table(SOC)  # a TD-DFT output: its block is the other kind's


def test_an_empty_block(tmp_path: Path) -> None:
    path = tmp_path / "empty.out"
    path.write_text(
        "Eigenvectors of SOC calculation:\n"
        "the threshold for printing is: 0.010000\n"
        "          weight         real           image    :   Root   Spin    Ms\n"
        "\n\n****ORCA TERMINATED NORMALLY****\n"
    )
    assert rocis_soc_table(path).schema == ROW_SCHEMA
    assert rocis_soc_table(path).num_rows == 0
    assert rocis_soc_states(path).num_rows == 0


def test_compressed_and_any_path_form(tmp_path: Path) -> None:
    plain = ROCIS / "orca4.2_block.out"
    packed = tmp_path / "block.out.gz"
    packed.write_bytes(gzip.compress(plain.read_bytes()))
    expected = rocis_soc_table(plain)
    assert expected.num_rows == 13
    for form in (packed, str(packed), os.fsencode(packed)):
        assert rocis_soc_table(form).equals(expected)


def test_which_must_be_known() -> None:
    with pytest.raises(ValueError, match="which must be"):
        rocis_soc_table(THREE, "second")  # type: ignore[arg-type]


def test_exported_lazily() -> None:
    assert {"rocis_soc_table", "rocis_soc_states"} <= set(kelvaro_tools.__all__)
    assert kelvaro_tools.rocis_soc_table is rocis_soc_table
