"""nevpt2_energies: the NEVPT2 total, transition and correction energy
tables as one pyarrow table, from the real output that prints them and our
fixture. Expected values are copied from the text of the files."""

import gzip
from pathlib import Path

import pytest

from support import DATA

pa = pytest.importorskip("pyarrow")

import kelvaro_tools  # noqa: E402
from kelvaro_tools import (  # noqa: E402
    EmptySectionWarning,
    IncompleteOutputWarning,
    IncompleteSectionError,
    NoSectionError,
    ParseError,
    nevpt2_energies,
)

pytestmark = pytest.mark.filterwarnings("ignore::kelvaro_tools.IncompleteOutputWarning")

FIXTURE = DATA / "nevpt2" / "three_tables.out"
COLUMNS = [
    "section",
    "variant",
    "state",
    "root",
    "multiplicity",
    "energy_eh",
    "energy_cm",
    "delta_eh",
    "delta_ev",
    "delta_cm",
]


def total(section: int, state: int, root: int, mult: int, eh: str, cm: str) -> tuple[object, ...]:
    return (section, "total", state, root, mult, float(eh), float(cm), None, None, None)


def delta(section: int, variant: str, state: int, root: int, mult: int, eh: str, ev: str, cm: str):
    return (section, variant, state, root, mult, None, None, float(eh), float(ev), float(cm))


def rows(table: "pa.Table") -> list[tuple[object, ...]]:
    return [tuple(r[c] for c in COLUMNS) for r in table.to_pylist()]


# orca4.2_casscf.out, lines 2776-2837: SC-NEVPT2 over two triplet and two
# singlet roots; the transition energies are above MULT 1 ROOT 0 (state 2).
REAL = [
    total(0, 0, 0, 3, "-229.950657", "-50468335.756961"),
    total(0, 1, 1, 3, "-229.850585", "-50446372.406789"),
    total(0, 2, 0, 1, "-229.957925", "-50469930.772639"),
    total(0, 3, 1, 1, "-229.829113", "-50441659.749906"),
    delta(1, "transition", 1, 0, 3, "0.007267", "0.198", "1595.0"),
    delta(1, "transition", 2, 1, 3, "0.107340", "2.921", "23558.4"),
    delta(1, "transition", 3, 1, 1, "0.128812", "3.505", "28271.0"),
    delta(2, "correction", 1, 0, 3, "-0.000036", "-0.001", "-7.8"),
    delta(2, "correction", 2, 1, 3, "-0.023087", "-0.628", "-5067.1"),
    delta(2, "correction", 3, 1, 1, "-0.040650", "-1.106", "-8921.7"),
]


def test_real_output(real_dir: Path) -> None:
    path = real_dir / "orca4.2_casscf.out"
    table = nevpt2_energies(path)
    assert table.column_names == COLUMNS
    assert rows(table) == REAL
    # The same table through read() and the catalog.
    assert kelvaro_tools.read(path).nevpt2_energies.equals(table)


def test_types() -> None:
    table = nevpt2_energies(FIXTURE)
    types = {f.name: (str(f.type), f.nullable) for f in table.schema}
    assert types == {
        "section": ("uint32", False),
        "variant": ("dictionary<values=string, indices=int32, ordered=0>", False),
        "state": ("uint32", False),
        "root": ("uint32", False),
        "multiplicity": ("uint8", False),
        **{c: ("double", True) for c in COLUMNS[5:]},
    }


FIXTURE_ROWS = {
    "total": [
        total(0, 0, 0, 3, "-100.500000", "-22057144.500000"),
        total(0, 1, 0, 1, "-100.600000", "-22079091.870000"),
        total(0, 2, 1, 1, "-100.400125", "-22035224.566250"),
    ],
    "transition": [
        delta(0, "transition", 0, 0, 3, "0.100000", "2.721", "21947.5"),
        delta(0, "transition", 2, 1, 1, "0.199875", "5.439", "43867.6"),
    ],
    "correction": [
        delta(0, "correction", 0, 0, 3, "-0.000250", "-0.007", "-54.9"),
        delta(0, "correction", 2, 1, 1, "0.012000", "0.327", "2633.7"),
    ],
}


def renumbered(section: int, row: tuple[object, ...]) -> tuple[object, ...]:
    return (section, *row[1:])


@pytest.mark.parametrize(
    ("table", "which", "variants"),
    [
        ("all", "all", ["total", "transition", "correction"]),
        ("all", "first", ["total"]),
        ("all", "last", ["correction"]),
        ("transition", "all", ["transition"]),
        ("correction", "first", ["correction"]),
    ],
)
def test_table_and_which_choose_the_sections(table: str, which: str, variants: list[str]) -> None:
    got = rows(nevpt2_energies(FIXTURE, which, table=table))  # type: ignore[arg-type]
    assert got == [renumbered(i, r) for i, v in enumerate(variants) for r in FIXTURE_ROWS[v]]


def test_a_file_without_the_tables(real_dir: Path) -> None:
    with pytest.raises(NoSectionError):
        nevpt2_energies(real_dir / "orca6.1_casscf_qdpt_ce_td.out")
    with pytest.raises(ValueError, match="table must be one of"):
        nevpt2_energies(FIXTURE, table="qd")  # type: ignore[arg-type]


def test_a_table_the_file_does_not_print(write_file) -> None:
    text = FIXTURE.read_text()
    path = write_file(text[: text.index("-----------------------------\n NEVPT2 TRANSITION")])
    assert rows(nevpt2_energies(path)) == FIXTURE_ROWS["total"]
    with pytest.raises(NoSectionError):
        nevpt2_energies(path, table="correction")


def test_cut_off_inside_a_table(write_file) -> None:
    text = FIXTURE.read_text()
    # Cut inside the last state row of the transition table (line 22).
    path = write_file(text[: text.index("   2:   1    1   0.199875") + 12])
    with pytest.raises(IncompleteSectionError) as info:
        nevpt2_energies(path)
    assert info.value.line == 22
    with pytest.warns(IncompleteOutputWarning, match=":22: the file ends inside the NEVPT2 energy table"):
        table = nevpt2_energies(path, partial=True)
    # The whole total table, and the transition row read before the cut.
    assert rows(table) == FIXTURE_ROWS["total"] + [renumbered(1, FIXTURE_ROWS["transition"][0])]


@pytest.mark.parametrize(
    ("old", "new", "line", "reason"),
    [
        (
            "   1:    0    1  -100.600000    EDIAG[1]",
            "   1:    0    1  -100.600000    EDIAG[0]",
            11,
            "expected 'EDIAG[1]' before the energy in cm-1, found 'EDIAG[0]'",
        ),
        (
            "   V1_i     -0.000350     -0.010     -76.8  (140.00%)",
            "   V1_i     -0.000350     -0.010     -76.8",
            32,
            "expected a row 'class DE/a.u. DE/eV DE/cm**-1 (share%)'",
        ),
    ],
)
def test_malformed_table(write_file, old: str, new: str, line: int, reason: str) -> None:
    text = FIXTURE.read_text()
    assert old in text
    path = write_file(text.replace(old, new, 1))
    with pytest.raises(ParseError) as info:
        nevpt2_energies(path)
    assert (info.value.line, info.value.reason) == (line, reason)
    assert info.value.line_text.startswith(new)
    # The transition table, untouched, reads on its own.
    assert rows(nevpt2_energies(path, table="transition")) == FIXTURE_ROWS["transition"]


def test_a_table_without_states(write_file) -> None:
    text = FIXTURE.read_text()
    head = text[: text.index("   0:    0    3  -100.500000")]
    path = write_file(head + "\n")
    with pytest.warns(EmptySectionWarning):
        assert nevpt2_energies(path).num_rows == 0


def test_compressed_and_exported_lazily(tmp_path: Path) -> None:
    path = tmp_path / "nevpt2.out.gz"
    path.write_bytes(gzip.compress(FIXTURE.read_bytes()))
    assert nevpt2_energies(path).num_rows == 7
    assert "nevpt2_energies" in kelvaro_tools.__all__
    assert kelvaro_tools.nevpt2_energies is nevpt2_energies
