"""socme_table and soc_couplings: the SOC matrix-element tables of the real
ORCA 5 and ORCA 6 outputs and of our fixtures, with the values copied from
the files' text, and couplings worked out by hand from the printed numbers."""

import math
import os
import warnings

import pytest

pa = pytest.importorskip("pyarrow")

from kelvaro_tools import (  # noqa: E402
    IncompleteOutputWarning,
    IncompleteSectionError,
    NoSectionError,
    ParseError,
    _reader,
    soc_couplings,
    socme_table,
)
from kelvaro_tools.couplings import COUPLINGS_SCHEMA, REDUCED_SOCME_TITLE, SOCME_TITLE  # noqa: E402

from support import DATA, SOC, f32  # noqa: E402

SOCME = DATA / "socme"
ORCA5 = "orca5.0_tddft_soc_dvb.out"
ORCA6 = "orca6.0_tddft_soc.out"
ROOT2 = math.sqrt(2)


def rows_of(table, triplet, singlet, occurrence=None):
    """The rows of one pair, as dicts, in table order."""
    return [
        r
        for r in table.to_pylist()
        if r["triplet_root"] == triplet
        and r["singlet_root"] == singlet
        and (occurrence is None or r["occurrence"] == occurrence)
    ]


def printed(*pairs):
    """(real, imag) texts as binary32 values widened to floats."""
    return [(f32(re), None if im is None else f32(im)) for re, im in pairs]


def values(rows):
    return [(r["real"], r["imag"]) for r in rows]


def quiet(f, *args, **kwargs):
    """A call whose warnings (fixtures without ORCA's termination line) do not matter here."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", IncompleteOutputWarning)
        return f(*args, **kwargs)


# ---------------------------------------------------------------------------
# The real outputs


def test_orca5_cartesian_table(real_dir):
    table = socme_table(real_dir / ORCA5)
    assert table.column_names == [
        "occurrence",
        "table",
        "triplet_root",
        "printed_triplet",
        "singlet_root",
        "component",
        "ms",
        "real",
        "imag",
    ]
    assert table.num_rows == 10 * 11 * 3  # T 1..10, S 0..10
    assert set(table.column("table").to_pylist()) == {SOCME_TITLE}
    assert table.column("ms").null_count == table.num_rows
    assert table.column("printed_triplet").null_count == table.num_rows
    # "         9      9    (   0.00 ,   12.18 )    (   0.00 ,   -0.00 )    (  -0.00 ,    0.00 )"
    pair = rows_of(table, 9, 9)
    assert [r["component"] for r in pair] == ["Z", "X", "Y"]
    assert values(pair) == printed(("0.00", "12.18"), ("0.00", "-0.00"), ("-0.00", "0.00"))
    assert math.copysign(1, pair[1]["imag"]) == -1  # "-0.00" keeps its sign
    # "         3      7    (   0.00 ,   -0.00 )    (   0.00 ,   -0.56 )    (  -0.00 ,    0.82 )"
    assert values(rows_of(table, 3, 7)) == printed(("0.00", "-0.00"), ("0.00", "-0.56"), ("-0.00", "0.82"))


def test_orca6_tables_in_file_order(real_dir):
    table = socme_table(real_dir / ORCA6, "all")
    # The reduced table between triplets alone is not one of them.
    assert table.group_by("occurrence").aggregate([("table", "count")]).sort_by("occurrence").to_pylist() == [
        {"occurrence": 0, "table_count": 90},
        {"occurrence": 1, "table_count": 90},
        {"occurrence": 2, "table_count": 90},
    ]
    first = rows_of(table, 1, 0, 0)
    assert [r["component"] for r in first] == ["Z", "X", "Y"]
    assert values(first) == printed(("0.00", "-5.86"), ("0.00", "0.00"), ("-0.00", "-145.50"))
    # "         1      0    (   0.00 ,   -5.86)    (-102.88 ,    0.00)    (-102.88 ,   -0.00)"
    ms = rows_of(table, 1, 0, 1)
    assert [(r["table"], r["component"], r["ms"]) for r in ms] == [
        (SOCME_TITLE, "0", 0),
        (SOCME_TITLE, "-1", -1),
        (SOCME_TITLE, "+1", 1),
    ]
    assert values(ms) == printed(("0.00", "-5.86"), ("-102.88", "0.00"), ("-102.88", "-0.00"))
    # "            3        4        -0.00      116.41       -8.74": I = 3 is T = 4.
    reduced = rows_of(table, 4, 4, 2)
    assert {r["printed_triplet"] for r in reduced} == {3}
    assert [(r["table"], r["component"], r["ms"]) for r in reduced] == [
        (REDUCED_SOCME_TITLE, "Lx Sx", None),
        (REDUCED_SOCME_TITLE, "Ly Sy", None),
        (REDUCED_SOCME_TITLE, "Lz Sz", None),
    ]
    assert values(reduced) == printed(("-0.00", None), ("116.41", None), ("-8.74", None))


def _by_pair(table, occurrence):
    """{(T, S): (Lx Sx, Ly Sy, Lz Sz)} of a reduced table, or what a Cartesian
    table's row gives for them: ORCA prints <I|Lx Sx|J> as Im X, <I|Ly Sy|J>
    as -Im Y and <I|Lz Sz|J> as Im Z of the pair's row (signed zeros too)."""
    pairs = {}
    for r in table.to_pylist():
        if r["occurrence"] == occurrence:
            key = (r["triplet_root"], r["singlet_root"])
            if r["table"] == REDUCED_SOCME_TITLE:
                assert r["printed_triplet"] == r["triplet_root"] - 1
                pairs[key] = {**pairs.get(key, {}), r["component"]: r["real"]}
            else:
                assert r["printed_triplet"] is None
                value = -r["imag"] if r["component"] == "Y" else r["imag"]
                name = {"X": "Lx Sx", "Y": "Ly Sy", "Z": "Lz Sz"}[r["component"]]
                pairs[key] = {**pairs.get(key, {}), name: value}
    names = ("Lx Sx", "Ly Sy", "Lz Sz")
    return {k: tuple((v[c], math.copysign(1, v[c])) for c in names) for k, v in pairs.items()}


@pytest.mark.parametrize(
    ("where", "name", "reduced", "pairs"),
    [("data", "reduced_triplets_from_zero.out", 1, 4), ("real", ORCA6, 2, 30)],
)
def test_reduced_table_pairs_are_those_of_the_cartesian_table(request, where, name, reduced, pairs):
    """The reduced table counts its triplets from 0: its row "I J" is the
    Cartesian table's "I+1 J", and comes under the same triplet_root."""
    path = (SOCME if where == "data" else request.getfixturevalue("real_dir")) / name
    table = quiet(socme_table, path, "all")
    cartesian = _by_pair(table, 0)
    assert len(cartesian) == pairs
    assert _by_pair(table, reduced) == cartesian


def test_reduced_row_under_its_triplet_root(real_dir):
    # "            0        0         0.00      145.50       -5.86" is T1/S0, whose Cartesian row is
    # "         1      0    (   0.00 ,   -5.86 )    (   0.00 ,    0.00 )    (  -0.00 , -145.50 )"
    table = socme_table(real_dir / ORCA6, "all")
    reduced = rows_of(table, 1, 0, 2)
    assert [(r["printed_triplet"], r["component"]) for r in reduced] == [
        (0, "Lx Sx"),
        (0, "Ly Sy"),
        (0, "Lz Sz"),
    ]
    assert values(reduced) == printed(("0.00", None), ("145.50", None), ("-5.86", None))
    cartesian = rows_of(table, 1, 0, 0)
    assert values(cartesian) == printed(("0.00", "-5.86"), ("0.00", "0.00"), ("-0.00", "-145.50"))
    # The last printed triplet, I = 4, is T = 5; no reduced row is T = 0.
    of_reduced = table.filter(pa.compute.equal(table.column("occurrence"), 2))
    assert set(of_reduced.column("triplet_root").to_pylist()) == {1, 2, 3, 4, 5}


@pytest.mark.parametrize(("which", "occurrences"), [("first", {0}), ("last", {2}), ("all", {0, 1, 2})])
def test_which_table(real_dir, which, occurrences):
    assert set(socme_table(real_dir / ORCA6, which).column("occurrence").to_pylist()) == occurrences


def test_each_pair_names_the_form_of_its_table(real_dir):
    # ORCA 6 prints the Cartesian table ("Z X Y"), then the one per sublevel
    # ("MS= 0 -1 +1"), 30 pairs each; their couplings agree.
    table = soc_couplings(real_dir / ORCA6, "all")
    forms = list(zip(table.column("occurrence").to_pylist(), table.column("components").to_pylist()))
    assert forms == [(0, "Z X Y")] * 30 + [(1, "0 -1 +1")] * 30


def test_orca6_coupling_by_hand(real_dir):
    table = soc_couplings(real_dir / ORCA6)
    assert table.schema == COUPLINGS_SCHEMA
    assert table.num_rows == 30
    [pair] = [r for r in table.to_pylist() if (r["triplet_root"], r["singlet_root"]) == (1, 0)]
    # Z = (0.00, -5.86), X = (0.00, 0.00), Y = (-0.00, -145.50):
    # sqrt(5.86^2 + 145.50^2) = sqrt(34.3396 + 21170.25) = 145.6180...
    assert pair["coupling"] == pytest.approx(math.sqrt(f32("5.86") ** 2 + f32("145.50") ** 2), rel=1e-15)
    assert pair["coupling"] == pytest.approx(145.6180, abs=1e-4)
    # T(0) = Z; T(+1) = -(X + iY)/sqrt(2) = -(145.50)/sqrt(2); T(-1) = (X - iY)/sqrt(2) = -145.50/sqrt(2)
    assert pair["ms_0"] == pytest.approx(f32("5.86"), rel=1e-15)
    assert pair["ms_plus_1"] == pytest.approx(f32("145.50") / ROOT2, rel=1e-15)
    assert pair["ms_minus_1"] == pytest.approx(f32("145.50") / ROOT2, rel=1e-15)
    # ORCA's own table per sublevel prints -102.88 for both.
    assert pair["ms_plus_1"] == pytest.approx(102.88, abs=0.005)


def test_sublevel_table_coupling_by_hand(real_dir):
    table = soc_couplings(real_dir / ORCA6, "last")
    assert set(table.column("occurrence").to_pylist()) == {1}  # not the reduced table
    [pair] = [r for r in table.to_pylist() if (r["triplet_root"], r["singlet_root"]) == (2, 1)]
    # "  2  1  (   0.00 ,    5.35)    (  -4.96 ,    0.00)    (  -4.96 ,   -0.00)"
    # sqrt(5.35^2 + 4.96^2 + 4.96^2) = sqrt(28.6225 + 24.6016 + 24.6016) = 8.8219...
    assert pair["coupling"] == pytest.approx(math.sqrt(f32("5.35") ** 2 + 2 * f32("-4.96") ** 2), rel=1e-15)
    assert pair["coupling"] == pytest.approx(8.8219, abs=1e-4)
    assert (pair["ms_minus_1"], pair["ms_0"], pair["ms_plus_1"]) == pytest.approx(
        (f32("4.96"), f32("5.35"), f32("4.96")), rel=1e-15
    )


def test_cartesian_and_sublevel_tables_agree(real_dir):
    """The spherical components of ORCA 6's Cartesian table are its table per
    sublevel, to within the printed digits (each value is rounded to 0.005)."""
    cartesian = soc_couplings(real_dir / ORCA6, "first").to_pylist()
    sublevels = soc_couplings(real_dir / ORCA6, "last").to_pylist()
    assert len(cartesian) == len(sublevels) == 30
    for c, s in zip(cartesian, sublevels, strict=True):
        assert (c["triplet_root"], c["singlet_root"]) == (s["triplet_root"], s["singlet_root"])
        for column in ("coupling", "ms_minus_1", "ms_0", "ms_plus_1"):
            assert c[column] == pytest.approx(s[column], abs=0.02), (c, s, column)


def test_orca5_coupling_by_hand(real_dir):
    rows = {(r["triplet_root"], r["singlet_root"]): r for r in soc_couplings(real_dir / ORCA5).to_pylist()}
    assert len(rows) == 110
    # "  3  9  (   0.00 ,    0.00 )    (   0.00 ,    0.98 )    (  -0.00 ,    0.47 )"
    # sqrt(0.98^2 + 0.47^2) = sqrt(0.9604 + 0.2209) = 1.0869; both sublevels |0.98i -+ i 0.47 i|/sqrt(2)
    pair = rows[(3, 9)]
    assert pair["coupling"] == pytest.approx(math.sqrt(f32("0.98") ** 2 + f32("0.47") ** 2), rel=1e-15)
    assert pair["coupling"] == pytest.approx(1.0869, abs=1e-4)
    assert pair["ms_0"] == 0
    assert pair["ms_plus_1"] == pytest.approx(math.hypot(f32("0.47"), f32("0.98")) / ROOT2, rel=1e-15)
    # "  9  9  (   0.00 ,   12.18 ) ...": all of it in Ms = 0
    assert rows[(9, 9)]["coupling"] == pytest.approx(f32("12.18"), rel=1e-15)
    assert rows[(9, 9)]["ms_0"] == pytest.approx(f32("12.18"), rel=1e-15)


# ---------------------------------------------------------------------------
# Our fixtures: faults, cut-off tables, absent tables


def test_spherical_components_of_real_parts(write_file):
    """Cartesian components with real parts tell +1 from -1."""
    path = write_file(
        "   ----\n   CALCULATED SOCME BETWEEN TRIPLETS AND SINGLETS\n   ----\n"
        "   Root   <T|HSO|S>  (Re, Im) cm-1\n   T  S  Z  X  Y\n   ----\n"
        "   1  0  ( 0.00 , 0.00 )  ( 3.00 , 0.00 )  ( 0.00 , 4.00 )\n\n"
    )
    [pair] = quiet(soc_couplings, path).to_pylist()
    # X + iY = 3 - 4 = -1, X - iY = 3 + 4 = 7; |X|^2 + |Y|^2 = 25
    assert pair["coupling"] == 5
    assert pair["ms_plus_1"] == pytest.approx(1 / ROOT2, rel=1e-15)
    assert pair["ms_minus_1"] == pytest.approx(7 / ROOT2, rel=1e-15)
    assert pair["ms_0"] == 0


def test_reader_outcomes_of_every_table():
    """The reader tells each table's outcome as data: a bad table does not
    stop the next one."""
    file = _reader.read(os.fsencode(SOCME / "malformed_number.out"), socme=True)
    assert [(s.kind, s.occurrence, s.status, s.start_line, s.line) for s in file.sections] == [
        ("socme", 0, "malformed", 4, 10),
        ("socme", 1, "ok", 15, None),
    ]
    assert file.sections[0].reason == "'-2.4x5' is not a number"
    assert file.sections[1].num_rows == 6
    assert _reader.read(os.fsencode(SOCME / "malformed_number.out")).sections == []


@pytest.mark.parametrize("function", [socme_table, soc_couplings])
def test_malformed_number_fails_the_chosen_table(function):
    path = SOCME / "malformed_number.out"
    with pytest.raises(ParseError) as caught:
        quiet(function, path)
    assert caught.value.line == 10
    assert caught.value.reason == "'-2.4x5' is not a number"
    assert "(  -0.00 ,   -2.4x5)" in caught.value.line_text
    assert str(caught.value).startswith(f"{path}:10: ")
    # The table after it is read.
    assert quiet(function, path, "last").num_rows == (6 if function is socme_table else 2)


@pytest.mark.parametrize("function", [socme_table, soc_couplings])
def test_cut_off_table(function):
    path = SOCME / "cut_inside_a_row.out"
    with pytest.raises(IncompleteSectionError) as caught:
        function(path)
    assert caught.value.line == 9
    with pytest.warns(IncompleteOutputWarning, match="ends inside the SOCME table"):
        table = function(path, partial=True)
    assert table.num_rows == (6 if function is socme_table else 2)


def test_cut_off_rows_as_printed():
    with pytest.warns(IncompleteOutputWarning):
        table = socme_table(SOCME / "cut_inside_a_row.out", partial=True)
    assert values(rows_of(table, 1, 1)) == printed(("0.00", "0.00"), ("-0.00", "-2.45"), ("-0.00", "2.45"))


def test_empty_table_has_the_columns():
    table = quiet(socme_table, SOCME / "empty_table_and_title_without_table.out")
    assert table.num_rows == 0
    head = ["occurrence", "table", "triplet_root", "printed_triplet", "singlet_root"]
    assert table.column_names[:5] == head
    assert quiet(soc_couplings, SOCME / "empty_table_and_title_without_table.out").num_rows == 0


@pytest.mark.parametrize("function", [socme_table, soc_couplings])
def test_no_table(function):
    with pytest.raises(NoSectionError, match="no table of SOC matrix elements"):
        quiet(function, SOC)


def test_which_is_checked():
    with pytest.raises(ValueError, match="which must be"):
        socme_table(SOCME / "orca5_cartesian.out", "middle")  # type: ignore[arg-type]


# (file, which, T, S) -> (triplet_state, triplet_energy_ev, singlet_state, singlet_energy_ev),
# copied from the state list printed before the SOCME tables.
STATE_ENERGIES = [
    (ORCA5, "first", 1, 7, (1, 2.683, 7, 6.695)),
    (ORCA5, "first", 1, 0, (1, 2.683, 0, 0.0)),
    # ORCA 6 numbers the triplets after its five singlets, in both its tables.
    (ORCA6, "first", 2, 1, (7, 2.021, 1, 2.709)),
    (ORCA6, "last", 2, 1, (7, 2.021, 1, 2.709)),
]


@pytest.mark.parametrize(("name", "which", "triplet", "singlet", "expected"), STATE_ENERGIES)
def test_couplings_name_their_states(real_dir, name, which, triplet, singlet, expected):
    (row,) = [
        r
        for r in soc_couplings(real_dir / name, which).to_pylist()
        if (r["triplet_root"], r["singlet_root"]) == (triplet, singlet)
    ]
    got = (row["triplet_state"], row["triplet_energy_ev"], row["singlet_state"], row["singlet_energy_ev"])
    assert got == expected


def test_couplings_without_a_state_list_have_null_states():
    with pytest.warns(IncompleteOutputWarning):  # the fixture has no termination line
        table = soc_couplings(SOCME / "orca6_four_tables.out")
    for name in ("triplet_state", "triplet_energy_ev", "singlet_state", "singlet_energy_ev"):
        assert table.column(name).null_count == table.num_rows
