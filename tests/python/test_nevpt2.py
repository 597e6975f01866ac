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


# --- nevpt2_states: the same rows beside the CASSCF side of each state ----------------

from kelvaro_tools import nevpt2_states  # noqa: E402

RUNS = DATA / "nevpt2" / "two_runs.out"
CASSCF_COLUMNS = ["block", "casscf_energy_eh", "casscf_delta_eh", "casscf_delta_ev", "casscf_delta_cm"]


def casscf_side(table: "pa.Table") -> list[tuple[object, ...]]:
    return [tuple(r[c] for c in CASSCF_COLUMNS) for r in table.to_pylist()]


def side(block: int, eh: str, *delta: str | None) -> tuple[object, ...]:
    values = [None if d is None else float(d) for d in delta] or [None, None, None]
    return (block, float(eh), *values)


def test_nevpt2_states_of_the_real_output(real_dir: Path) -> None:
    path = real_dir / "orca4.2_casscf.out"
    table = nevpt2_states(path)
    assert table.column_names == COLUMNS + CASSCF_COLUMNS
    assert table.select(COLUMNS).equals(nevpt2_energies(path))
    # CAS-SCF STATES FOR BLOCK 1 MULT= 3 (line 719) and BLOCK 2 MULT= 1 (line 735);
    # SA-CASSCF TRANSITION ENERGIES (line 752) for the transition and correction rows.
    triplet0, triplet1 = side(1, "-229.2311746960"), side(1, "-229.1080504048")
    singlet0, singlet1 = side(2, "-229.2384776874"), side(2, "-229.0690150289")
    sa = [("0.007303", "0.199", "1602.8"), ("0.130427", "3.549", "28625.5"), ("0.169463", "4.611", "37192.8")]
    deltas = [
        side(1, "-229.2311746960", *sa[0]),
        side(1, "-229.1080504048", *sa[1]),
        side(2, "-229.0690150289", *sa[2]),
    ]
    assert casscf_side(table) == [triplet0, triplet1, singlet0, singlet1, *deltas, *deltas]
    assert kelvaro_tools.read(path).nevpt2_states.equals(table)
    assert casscf_side(nevpt2_states(path, "last", table="transition")) == deltas


# two_runs.out: run 1 (lines 8-40) with its tables (lines 43, 55, 66); run 2 (line 97), one
# block of singlets and no SA-CASSCF table, with its own (lines 108, 118).
RUN_1_DELTAS = [
    side(1, "-150.2000000000", "0.010000", "0.272", "2194.7"),
    side(1, "-150.1000000000", "0.110000", "2.993", "24142.2"),
    side(2, "-150.0500000000", "0.160000", "4.354", "35115.9"),
]
RUNS_SIDE = [
    side(1, "-150.2000000000"),
    side(1, "-150.1000000000"),
    side(2, "-150.2100000000"),
    side(2, "-150.0500000000"),
    *RUN_1_DELTAS,
    *RUN_1_DELTAS,
    side(1, "-150.2200000000"),
    side(1, "-150.0700000000"),
    # Its ROOT 1 line: "4.082 eV  32921.2 cm**-1" above root 0; no DE/a.u. printed.
    side(1, "-150.0700000000", None, "4.082", "32921.2"),
]


@pytest.mark.parametrize(
    ("which", "table", "rows"),
    [
        ("all", "all", slice(0, 13)),
        ("last", "all", slice(12, 13)),
        ("all", "total", [0, 1, 2, 3, 10, 11]),
        ("first", "correction", slice(7, 10)),
    ],
)
def test_each_table_joins_the_run_printed_before_it(which: str, table: str, rows: slice | list[int]) -> None:
    got = nevpt2_states(RUNS, which, table=table)  # type: ignore[arg-type]
    expected = RUNS_SIDE[rows] if isinstance(rows, slice) else [RUNS_SIDE[i] for i in rows]
    assert casscf_side(got) == expected
    assert got.select(COLUMNS).equals(nevpt2_energies(RUNS, which, table=table))  # type: ignore[arg-type]


def test_the_state_sa_casscf_counts_from_has_no_casscf_transition(write_file) -> None:
    # NEVPT2's state 3 made (ROOT 0, MULT 1): the SA-CASSCF LOWEST ROOT (line 34), no state of its
    # table; its CASSCF energy is still that of its ROOT 0 line.
    text = RUNS.read_text().replace("   3:   1    1   0.150000", "   3:   0    1   0.150000")
    got = nevpt2_states(write_file(text), "all", table="transition")
    assert casscf_side(got) == [*RUN_1_DELTAS[:2], side(2, "-150.2100000000"), RUNS_SIDE[12]]


def test_without_casscf_states_the_casscf_side_is_null() -> None:
    table = nevpt2_states(FIXTURE)
    assert table.select(COLUMNS).equals(nevpt2_energies(FIXTURE))
    assert casscf_side(table) == [(None,) * 5] * 7
    assert dict(zip(CASSCF_COLUMNS, (str(t) for t in table.schema.types[-5:]), strict=True)) == {
        "block": "uint32",
        **{c: "double" for c in CASSCF_COLUMNS[1:]},
    }


@pytest.mark.parametrize(
    ("edits", "message"),
    [
        (
            [("   3:    1    1  -150.370000", "   3:    2    1  -150.370000")],
            "NEVPT2 TOTAL ENERGIES (line 43) state 3 (ROOT 2, MULT 1) has no CASSCF root: "
            "the block of MULT 1 at line 20 has roots 0 to 1",
        ),
        (
            [("   2:   1    3   0.125000", "   2:   1    5   0.125000")],
            "NEVPT2 TRANSITION ENERGIES (line 55) state 2 (ROOT 1, MULT 5) has no CASSCF root: "
            "the CASSCF states printed before it (lines 8, 20) have no block of MULT 5 (only MULT 3, 1)",
        ),
        (
            # The SA-CASSCF table's state 2 made a quintet: no row for (MULT 3, ROOT 1).
            [
                (
                    "   2:    1    3   0.110000     2.993  24142.2",
                    "   2:    1    5   0.110000     2.993  24142.2",
                )
            ],
            "NEVPT2 TRANSITION ENERGIES (line 55) state 2 (ROOT 1, MULT 3) has no row in the "
            "SA-CASSCF TRANSITION ENERGIES (line 31) of its CASSCF run",
        ),
        (
            # Two blocks of singlets (a block per irrep): a MULT alone names neither.
            [
                ("BLOCK  1 MULT= 3 NROOTS= 2", "BLOCK  1 MULT= 1 NROOTS= 2"),
                ("   0:    0    3  -150.5", "   0:    0    1  -150.5"),
            ],
            "NEVPT2 TOTAL ENERGIES (line 43) state 0 (ROOT 0, MULT 1) names no one CASSCF root: "
            "the CASSCF states printed before it (lines 8, 20) have blocks of MULT 1 at lines 8, 20",
        ),
    ],
)
def test_a_row_without_its_casscf_root(write_file, edits: list[tuple[str, str]], message: str) -> None:
    text = RUNS.read_text()
    for old, new in edits:
        assert text.count(old) == 1, old
        text = text.replace(old, new)
    path = write_file(text)
    with pytest.raises(ParseError) as info:
        nevpt2_states(path)
    assert str(info.value) == f"{path}: {message}"
    assert info.value.line is None
    # The table of NEVPT2 energies alone does not join, and reads.
    assert nevpt2_energies(path).num_rows == 13


def test_casscf_states_printed_only_after_the_tables(write_file) -> None:
    # The fixture's 44 lines, then run 1's CASSCF states (its first title on line 48).
    text = RUNS.read_text()
    run = text[text.index("                              ORCA-CASSCF\n\n-----") :]
    path = write_file(FIXTURE.read_text() + run[: run.index("-----------------------\n NEVPT2")])
    with pytest.raises(ParseError) as info:
        nevpt2_states(path)
    assert info.value.reason == (
        "NEVPT2 TOTAL ENERGIES (line 4) has no CASSCF states printed before it to join: "
        "the file prints them at line 48, after it"
    )


def test_only_the_run_joined_must_be_sound(write_file) -> None:
    # Run 2's ROOT 1 line made unreadable (line 103).
    text = RUNS.read_text()
    old = "ROOT   1:  E=    -150.0700000000 Eh  4.082 eV  32921.2 cm**-1"
    path = write_file(text.replace(old, old.replace("E=", "E:")))
    assert casscf_side(nevpt2_states(path, "first")) == RUNS_SIDE[:4]
    with pytest.raises(ParseError) as info:
        nevpt2_states(path)
    assert (info.value.line, info.value.line_text) == (103, old.replace("E=", "E:"))


def test_nevpt2_states_is_read_with_its_joins(tmp_path: Path) -> None:
    with pytest.raises(
        kelvaro_tools.NotReadError,
        match="nevpt2_states needs the kinds nevpt2, casscf_states, casscf_transitions",
    ):
        _ = kelvaro_tools.read(RUNS, kinds="nevpt2").nevpt2_states
    assert kelvaro_tools.read(RUNS).nevpt2_states.equals(nevpt2_states(RUNS))
    packed = tmp_path / "runs.out.gz"
    packed.write_bytes(gzip.compress(RUNS.read_bytes()))
    assert nevpt2_states(packed).equals(nevpt2_states(RUNS))
    assert kelvaro_tools.nevpt2_states is nevpt2_states and "nevpt2_states" in kelvaro_tools.__all__
    with pytest.raises(ValueError, match="table must be one of"):
        nevpt2_states(RUNS, table="totals")  # type: ignore[arg-type]
