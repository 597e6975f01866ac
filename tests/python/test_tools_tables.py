"""Arrow tables of the results, one table of field names behind them, and
collect() over many files in processes and on a Dask LocalCluster."""

import errno
import gzip
import importlib
import itertools
import os
import struct
import warnings
from pathlib import Path
from typing import Any

import pytest

from support import (
    DATA,
    LARGE_ELEMENTS,
    LOEWDIN,
    SOC,
    SOC_EDGE,
    STATUS_COLUMNS,
    THREE_TABLES,
    f32,
    large_loewdin,
    stub_fields,
    unfinished,
)

pa = pytest.importorskip("pyarrow")

import kelvaro_tools  # noqa: E402
from kelvaro_tools import (  # noqa: E402
    ParseError,
    collect,
    loewdin_summary,
    loewdin_table,
    read_loewdin,
    read_soc,
    soc_states,
    soc_table,
)
from kelvaro_tools.fields import LAYOUTS, flat_columns  # noqa: E402

pytestmark = pytest.mark.filterwarnings("ignore::kelvaro_tools.IncompleteOutputWarning")


def same(a: "pa.Table", b: "pa.Table") -> bool:
    """Equal schemas and values, NaN equal to NaN (Table.equals says NaN != NaN)."""

    def key(v: object) -> object:
        return ("nan", struct.pack("<d", v)) if isinstance(v, float) and v != v else v

    return a.schema == b.schema and [list(map(key, r.values())) for r in a.to_pylist()] == [
        list(map(key, r.values())) for r in b.to_pylist()
    ]


# --- one table of names ------------------------------------------------------------

PYTHON_TYPE = {"u32": "int", "u8": "int", "i8": "int", "f32": "float", "str": "str"}


def test_field_names_match_the_stubs() -> None:
    stubs = stub_fields()
    for parent, child, _path in LAYOUTS.values():
        for record in (parent, child):
            expected = {f.name: PYTHON_TYPE[f.kind] for f in record.fields}
            if record.children:
                expected[record.children] = f"list[{child.name}]"
            assert stubs[record.name] == expected, record.name
    assert "soc_matrix" in stubs["TDDFTOutput"] and "eigenvectors" in stubs["SOCMatrix"]
    assert list(stubs["CASSCFOutput"]) == list(LAYOUTS["loewdin"][2])


# --- SOC -----------------------------------------------------------------------------

# examples/tddft_soc.out, one row per component line, as the file prints them.
SOC_ROWS = [
    ("0", "0.00", "1.00000", "0.41293", "-0.91076", 0, 0, 0),
    ("1", "21641.44", "0.50000", "-0.68710", "-0.16701", 1, 1, -1),
    ("1", "21641.44", "0.50000", "0.00048", "0.70711", 1, 1, 1),
    ("2", "21641.44", "0.50000", "0.68700", "0.16740", 1, 1, -1),
    ("2", "21641.44", "0.50000", "0.00008", "0.70711", 1, 1, 1),
    ("3", "21641.44", "1.00000", "-0.78406", "-0.62068", 1, 1, 0),
    ("4", "30301.60", "0.98211", "-0.13951", "0.97920", 2, 0, 0),
    ("4", "30301.60", "0.01789", "0.10011", "-0.08901", 2, 1, 1),
]


def test_soc_table_holds_the_exact_values() -> None:
    table = soc_table(SOC)  # a path in place of a result
    assert table.column_names == [f.name for f in flat_columns("soc")]
    # Roots are wide: large runs print roots beyond 255.
    assert [str(t) for t in table.schema.types] == [
        "uint32",
        "float",
        "float",
        "float",
        "float",
        "uint32",
        "uint8",
        "int8",
    ]
    # A state's own fields are never null.
    assert [f.nullable for f in table.schema] == [False, False, True, True, True, True, True, True]
    expected = [
        (int(n), f32(e), f32(w), f32(r), f32(i), root, spin, ms) for n, e, w, r, i, root, spin, ms in SOC_ROWS
    ]
    assert [tuple(row.values()) for row in table.to_pylist()] == expected
    # The same table from a result, and in pandas.
    assert table.equals(soc_table(kelvaro_tools.read_soc(SOC)), check_metadata=True)
    assert table.schema == soc_table(kelvaro_tools.read_soc(SOC)).schema
    frame = table.to_pandas()
    assert str(frame["energy"].dtype) == "float32" and len(frame) == 8


def test_state_without_components_keeps_a_row() -> None:
    rows = soc_table(SOC_EDGE).to_pylist()
    state_2 = [r for r in rows if r["n"] == 2]
    assert len(state_2) == 1 and state_2[0]["weight"] is None and state_2[0]["ms"] is None
    assert state_2[0]["energy"] == f32("3.4028235e38")


def test_soc_states() -> None:
    states = soc_states(SOC).to_pylist()
    assert [s["dominant"] for s in states] == ["S0", "T1", "T1", "T1", "S2"]
    assert [s["triplet_share"] for s in states[:4]] == [0.0, 1.0, 1.0, 1.0]
    last = states[4]
    # Sums of the weights as the file prints them.
    assert last["weight_singlet"] == 0.98211 and last["weight_triplet"] == 0.01789
    assert last["triplet_share"] == pytest.approx(0.01789 / (0.98211 + 0.01789), rel=1e-6)
    assert last["energy"] == f32("30301.60")
    assert last["energy_ev"] == pytest.approx(30301.6 / 8065.543937, rel=1e-6)
    assert (last["dominant_weight"], last["dominant_root"], last["dominant_spin"]) == (0.98211, 2, 0)
    edge = soc_states(SOC_EDGE).to_pylist()
    without = next(s for s in edge if s["n"] == 2)
    assert without["dominant"] is None and without["triplet_share"] is None


# Per file and SOC state: the dominant spin-free state with the weights of
# its Ms components as printed, then the largest single component and its
# weight. tddft_soc_spin_free_states.out: state 0 is 0.40 S2 + 0.30 T1(Ms=-1)
# + 0.30 T1(Ms=+1); 2 ties S1 with T2 (the first wins); 3 spreads T3 over
# three Ms; 4 has a NaN weight, which never wins.
DOMINANT = [
    ("data", "tddft_soc_spin_free_states.out", 0, "T1", "0.30000 0.30000", "S2(Ms=0)", "0.40000"),
    ("data", "tddft_soc_spin_free_states.out", 1, "T1", "0.50000 0.50000", "T1(Ms=-1)", "0.50000"),
    ("data", "tddft_soc_spin_free_states.out", 2, "S1", "0.50000", "S1(Ms=0)", "0.50000"),
    ("data", "tddft_soc_spin_free_states.out", 3, "T3", "0.20000 0.20000 0.20000", "S0(Ms=0)", "0.35000"),
    ("data", "tddft_soc_spin_free_states.out", 4, "S4", "0.20000", "S4(Ms=0)", "0.20000"),
    ("real", "orca5.0_tddft_soc_dvb.out", 30, "T9", "0.50000 0.50000", "T9(Ms=-1)", "0.50000"),
    ("real", "orca5.0_tddft_soc_dvb.out", 33, "T10", "0.99998", "T10(Ms=+1)", "0.99998"),
    ("real", "orca6.0_tddft_soc.out", 2, "T1", "0.49998 0.49998", "T1(Ms=-1)", "0.49998"),
    ("real", "orca6.0_tddft_soc.out", 4, "T2", "0.96711 0.01638 0.01638", "T2(Ms=0)", "0.96711"),
    ("real", "orca6.0_tddft_soc.out", 6, "T2", "0.03275 0.48361 0.48361", "T2(Ms=-1)", "0.48361"),
    ("real", "orca6.0_tddft_soc.out", 13, "T4", "0.08494 0.45596 0.45596", "T4(Ms=-1)", "0.45596"),
]


@pytest.mark.parametrize(("where", "name", "n", "dominant", "weights", "largest", "weight"), DOMINANT)
def test_dominant_state_is_summed_over_ms(
    request: pytest.FixtureRequest,
    where: str,
    name: str,
    n: int,
    dominant: str,
    weights: str,
    largest: str,
    weight: str,
) -> None:
    path = (request.getfixturevalue("real_dir") if where == "real" else DATA) / name
    state = next(s for s in soc_states(path).to_pylist() if s["n"] == n)
    root = int(dominant[1:])
    assert (state["dominant"], state["dominant_root"], state["dominant_spin"]) == (
        dominant,
        root,
        "ST".index(dominant[0]),
    )
    assert state["dominant_weight"] == decimal_sum(weights)
    assert (state["largest_component"], state["largest_component_weight"]) == (largest, f32(weight))
    ms = largest.split("Ms=")[1].rstrip(")")
    assert state["largest_component_ms"] == int(ms)


def test_soc_states_columns() -> None:
    table = soc_states(DATA / "tddft_soc_spin_free_states.out")
    assert table.column_names == [
        "n",
        "energy",
        "energy_ev",
        "weight_singlet",
        "weight_triplet",
        "weight_other",
        "triplet_share",
        "dominant",
        "dominant_root",
        "dominant_spin",
        "dominant_weight",
        "largest_component",
        "largest_component_weight",
        "largest_component_root",
        "largest_component_spin",
        "largest_component_ms",
        "spin_free_state",
        "spin_free_energy_ev",
        "spin_free_energy_cm",
        "fosc",
    ]
    first = table.slice(0, 1).to_pylist()[0]
    # 0.40 S2 + 0.30 T1(Ms=-1) + 0.30 T1(Ms=+1): 60 % triplet, and T1 is what it is.
    assert (first["weight_singlet"], first["weight_triplet"], first["triplet_share"]) == (0.4, 0.6, 0.6)
    assert first["dominant"] == "T1"


# --- soc_states joined with the state list and the SOC-corrected spectrum -------------

# (file, SOC state n) -> (dominant, number in the state list, its eV, its cm-1, fosc of 0 -> n),
# copied from the eigenvectors, the TD-DFT/TDA EXCITED STATES blocks and the first SOC
# corrected absorption spectrum via electric dipole moments of each file.
JOINED = [
    ("orca5.0_tddft_soc_dvb.out", 0, "S0", 0, 0.0, 0.0, None),
    # ORCA 5 numbers the triplets from 1 again: T5 is the triplets block's STATE 5.
    ("orca5.0_tddft_soc_dvb.out", 13, "T5", 5, 4.518, 36436.2, 0.000000001),
    ("orca5.0_tddft_soc_dvb.out", 16, "S1", 1, 4.613, 37207.2, 0.410162215),
    # ORCA 6 numbers them after its five singlets: T1 is STATE 6, T4 STATE 9.
    ("orca6.0_tddft_soc.out", 1, "T1", 6, 1.862, 15020.0, 0.000000018),
    ("orca6.0_tddft_soc.out", 10, "S1", 1, 2.709, 21850.1, 0.002961653),
    ("orca6.0_tddft_soc.out", 13, "T4", 9, 6.052, 48809.1, 0.000000919),
]


@pytest.mark.parametrize(("name", "n", "dominant", "number", "ev", "cm", "fosc"), JOINED)
def test_soc_states_join_the_state_list_and_the_spectrum(
    real_dir: Path, name: str, n: int, dominant: str, number: int, ev: float, cm: float, fosc: float | None
) -> None:
    state = soc_states(real_dir / name).to_pylist()[n]
    assert (state["n"], state["dominant"]) == (n, dominant)
    got = (
        state["spin_free_state"],
        state["spin_free_energy_ev"],
        state["spin_free_energy_cm"],
        state["fosc"],
    )
    assert got == (number, ev, cm, fosc)


def _cut(text: str, start: str, end: str) -> str:
    """`text` without the lines from the one holding `start` up to (not
    including) the next one holding `end`."""
    lines = text.splitlines(keepends=True)
    i = next(k for k, line in enumerate(lines) if start in line)
    j = next(k for k in range(i + 1, len(lines)) if end in lines[k])
    return "".join(lines[:i] + lines[j:])


def test_soc_states_without_the_other_sections_have_nulls(real_dir: Path, tmp_path: Path) -> None:
    text = (real_dir / "orca6.0_tddft_soc.out").read_text()
    text = _cut(text, "TD-DFT/TDA EXCITED STATES (SINGLETS)", "TD-DFT/TDA SPIN-ORBIT COUPLING")
    text = _cut(text, "SOC CORRECTED ABSORPTION SPECTRUM VIA TRANSITION ELECTRIC", "VELOCITY DIPOLE")
    path = tmp_path / "bare.out"
    path.write_text(text)
    table = soc_states(path)
    assert table.num_rows == 21
    for name in ("spin_free_state", "spin_free_energy_ev", "spin_free_energy_cm", "fosc"):
        assert table.column(name).null_count == 21, name
    # The velocity table is not taken for the electric one.
    assert soc_states(real_dir / "orca6.0_tddft_soc.out").column("fosc").null_count == 1


def test_soc_states_of_a_result_have_null_joins_and_say_so(real_dir: Path) -> None:
    # The file has the state list and the spectrum; the dicts hold neither.
    path = real_dir / "orca5.0_tddft_soc_dvb.out"
    with pytest.warns(UserWarning, match="pass the file's path") as caught:
        table = soc_states(read_soc(path))
    assert [Path(w.filename).name for w in caught] == [Path(__file__).name]
    for name in ("spin_free_state", "spin_free_energy_ev", "spin_free_energy_cm", "fosc"):
        assert table.column(name).null_count == table.num_rows, name
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert soc_states(path).column("spin_free_state").null_count == 0


def test_a_malformed_state_list_fails_soc_states(real_dir: Path, tmp_path: Path) -> None:
    text = (real_dir / "orca6.0_tddft_soc.out").read_text()
    bad = "STATE  2:  E=   0.113799 au      3.097 eV    24976.0 cm**-1 <S**2> =   0.000000 Mult 1"
    assert bad in text
    path = tmp_path / "bad.out"
    path.write_text(text.replace(bad, bad.replace("3.097", "3.0x7")))
    with pytest.raises(ParseError) as raised:
        soc_states(path)
    assert raised.value.line_text is not None and "3.0x7" in raised.value.line_text


# --- in batches, and written as they are made ----------------------------------------


@pytest.mark.parametrize("rows", [1, 2, 3, 4, 100])
def test_batches_are_the_table_cut_between_parents(rows: int) -> None:
    from kelvaro_tools.tables import loewdin_batches, soc_batches

    every = read_loewdin(THREE_TABLES, "all")
    edge = kelvaro_tools.read_soc(SOC_EDGE)
    for parts, whole, parent in (
        (list(soc_batches(SOC_EDGE, rows)), soc_table(SOC_EDGE), ["n"]),
        (list(soc_batches(edge, rows)), soc_table(SOC_EDGE), ["n"]),
        (list(loewdin_batches(every, rows)), loewdin_table(every), ["table", "orbital_nr"]),
        (list(loewdin_batches(THREE_TABLES, rows, "all")), loewdin_table(every), ["table", "orbital_nr"]),
    ):
        assert same(pa.concat_tables(parts), whole)
        for part in parts:
            keys = [tuple(r[k] for k in parent) for r in part.select(parent).to_pylist()]
            # More rows than asked for only when one parent holds them all.
            assert part.num_rows <= rows or len(set(keys)) == 1
        # A parent never straddles two batches.
        for before, after in itertools.pairwise(parts):
            last = before.select(parent).slice(before.num_rows - 1).to_pylist()
            assert last != after.select(parent).slice(0, 1).to_pylist()
    # cli_soc_edge.out: states of 3, 2, 0 and 1 components; the empty state keeps a row.
    assert [p.num_rows for p in soc_batches(SOC_EDGE, 3)] == [3, 2 + 1, 1]
    assert [p.num_rows for p in soc_batches(edge, 3)] == [3, 2 + 1, 1]


@pytest.mark.parametrize("given", ["whole", "batches"])
def test_csv_of_many_pieces_keeps_their_order(given: str, tmp_path: Path) -> None:
    # More pieces than the writer encodes at once, cut from one table or
    # gathered from batches of another size: one header, every row once, in order.
    import numpy as np

    from kelvaro_tools import formats

    rows = 3 * (1 << 18) + 5
    table = pa.table({"n": np.arange(rows, dtype=np.uint32)})
    batches = (table.slice(start, 100_000) for start in range(0, rows, 100_000))
    with (tmp_path / "n.csv").open("wb") as f:
        formats.write_arrow_csv(table if given == "whole" else batches, f)
    lines = (tmp_path / "n.csv").read_text().splitlines()
    assert lines[0] == '"n"' and lines[1:] == [str(i) for i in range(rows)]


def test_parquet_and_csv_written_from_batches(tmp_path: Path) -> None:
    import pyarrow.parquet as pq

    from kelvaro_tools import formats
    from kelvaro_tools.tables import soc_batches

    whole = soc_table(SOC_EDGE)
    out = tmp_path / "soc.parquet"
    formats.write_parquet(soc_batches(SOC_EDGE, 1), str(out))
    assert same(pq.read_table(out), whole)
    assert pq.ParquetFile(out).metadata.num_row_groups == 1  # batches gathered into a row group
    with (tmp_path / "whole.csv").open("wb") as f:
        formats.write_arrow_csv(whole, f)
    with (tmp_path / "batches.csv").open("wb") as f:
        formats.write_arrow_csv(soc_batches(SOC_EDGE, 1), f)
    text = (tmp_path / "batches.csv").read_text()
    assert text == (tmp_path / "whole.csv").read_text() and text.count('"n"') == 1


def test_a_failure_while_writing_leaves_no_parquet_file(tmp_path: Path) -> None:
    import numpy as np

    from kelvaro_tools import formats
    from kelvaro_tools.tables import soc_batches

    out = tmp_path / "soc.parquet"
    # More rows than a piece for the writer: the file is open once this has been made.
    large = pa.table({"n": np.arange((1 << 18) + 1, dtype=np.uint32)})

    def failing(first: list["pa.Table"]) -> "object":
        yield from first
        raise MemoryError("made up")

    # Failing once the file is open, or before: no file, or an older one as
    # it was, and nothing beside it.
    for existing in (False, True):
        if existing:
            out.write_bytes(b"an older file")
        for first in ([large], list(soc_batches(SOC_EDGE, 1))):
            with pytest.raises(MemoryError, match="made up"):
                formats.write_parquet(failing(first), str(out))  # type: ignore[arg-type]
            assert os.listdir(tmp_path) == (["soc.parquet"] if existing else [])
            assert not existing or out.read_bytes() == b"an older file"
    # The writer's own failure comes back to the caller; nothing hangs.
    with pytest.raises(FileNotFoundError):
        formats.write_parquet(soc_batches(SOC_EDGE, 1), str(tmp_path / "no such folder" / "t.parquet"))


# --- Löwdin --------------------------------------------------------------------------


def test_loewdin_table() -> None:
    table = loewdin_table(LOEWDIN)
    assert table.column_names == [f.name for f in flat_columns("loewdin")] + ["shell"]
    assert table.num_rows == 8 * 4
    assert table.schema.field("contribution").type == pa.float32()
    # Orbital 3 of examples/casscf_loewdin.out, in the file's line order.
    rows = [r for r in table.to_pylist() if r["orbital_nr"] == 3]
    assert [(r["element"], r["orbital_type"], r["shell"], r["contribution"]) for r in rows] == [
        ("C", "s", "s", 0.0),
        ("C", "pz", "p", 0.0),
        ("O", "s", "s", f32("11.6")),
        ("O", "pz", "p", f32("88.4")),
    ]
    assert {r["occupation"] for r in rows} == {f32("1.98211")}


def test_texts_beyond_ascii_keep_their_characters() -> None:
    # casscf_loewdin_extreme_values.out: five orbitals, each with the lines "0 Ü  dσ" and "4294967295 Fe dxy".
    table = loewdin_table(DATA / "casscf_loewdin_extreme_values.out")
    assert table.column("element").to_pylist() == ["Ü", "Fe"] * 5
    assert table.column("orbital_type").to_pylist() == ["dσ", "dxy"] * 5
    assert table.column("shell").to_pylist() == ["d"] * 10
    assert table.column("atom_nr").to_pylist() == [0, 4294967295] * 5


def test_every_table_numbered() -> None:
    table = loewdin_table(read_loewdin(THREE_TABLES, "all"))
    assert same(loewdin_table(THREE_TABLES, "all"), table)
    assert table.column_names[0] == "table"
    assert table.num_rows == 3 * 5 * 4
    last = table.filter(pa.compute.equal(table["table"], 2)).to_pylist()
    assert last[0]["energy"] == f32("-11.25000") and last[0]["contribution"] == f32("97.0")


# From the text of examples/casscf_loewdin.out, orbital 2 and orbital 4.
SUMMARIES = {
    "atom": [
        (2, (0, "C"), "3.1+40.2"),
        (2, (1, "O"), "0.0+56.7"),
        (4, (0, "C"), "12.0+0.0"),
        (4, (1, "O"), "3.1+84.9"),
    ],
    "element": [(2, ("C",), "3.1+40.2"), (2, ("O",), "0.0+56.7")],
    "shell": [
        (2, ("s",), "3.1+0.0"),
        (2, ("p",), "40.2+56.7"),
        (4, ("s",), "12.0+3.1"),
        (4, ("p",), "0.0+84.9"),
    ],
}
KEYS = {"atom": ("atom_nr", "element"), "element": ("element",), "shell": ("shell",)}


@pytest.mark.parametrize("by", SUMMARIES)
def test_loewdin_summary(by: str) -> None:
    table = loewdin_summary(LOEWDIN, by)
    assert table.column_names == ["orbital_nr", "energy", "occupation", *KEYS[by], "contribution"]
    rows = table.to_pylist()
    got = {(r["orbital_nr"], tuple(r[k] for k in KEYS[by])): r["contribution"] for r in rows}
    for orbital, key, terms in SUMMARIES[by]:
        # The sum of the numbers as the file prints them, not of their binary32 values.
        assert got[(orbital, key)] == decimal_sum(terms.replace("+", " "))
    # Groups in order of first appearance within each orbital, orbitals in file order.
    assert [r["orbital_nr"] for r in rows] == sorted(r["orbital_nr"] for r in rows)
    assert len(rows) == 8 * {"atom": 2, "element": 2, "shell": 2}[by]


SHELLS = DATA / "casscf_loewdin_shells.out"

# Per file and orbital, the contributions of each shell as the file prints
# them, from every atom and every orbital type of that shell. The fixture and
# orca4.2_casscf.out have several p and d types per atom (px, py, pz; dz2,
# dx2y2, dxy), so a shell is the sum over orbital types, not one of them.
SHELL_SUMS = [
    (
        "fixture",
        "casscf_loewdin_shells.out",
        0,
        {"s": "10.1 25.0", "p": "20.2 30.3 0.0 10.1", "d": "4.1 0.2"},
    ),
    ("fixture", "casscf_loewdin_shells.out", 1, {"s": "0.0 40.0", "p": "5.5 5.5 44.4 4.0", "d": "0.3 0.3"}),
    (
        "real",
        "orca4.2_casscf.out",
        6,
        {
            "s": "12.1 12.2 12.2 12.1 12.2 12.2 1.6 1.6 1.6 1.6",
            "p": "3.2 0.0 0.8 2.3 0.8 2.3 3.2 0.0 0.8 2.3 0.8 2.3 0.0 0.1 0.0 0.1 0.0 0.1 0.0 0.1",
            "d": "0.2 0.1 0.0 0.1 0.0 0.0 0.1 0.0 0.0 0.2 0.1 0.0 0.1 0.0 0.0 0.1 0.0 0.0",
        },
    ),
    (
        "real",
        "orca4.2_casscf.out",
        7,
        {
            "s": "0.0 13.7 13.7 0.0 13.7 13.7 3.1 3.1 3.1 3.1",
            "p": "0.0 10.5 2.0 0.3 2.0 0.3 0.0 10.5 2.0 0.3 2.0 0.3 0.1 0.2 0.1 0.2 0.1 0.2 0.1 0.2",
            "d": "0.0 0.0 0.4 0.1 0.1 0.0 0.1 0.1 0.0 0.0 0.0 0.4 0.1 0.1 0.0 0.1 0.1 0.0",
        },
    ),
]


def shell_file(request: pytest.FixtureRequest, where: str, name: str) -> Path:
    return (request.getfixturevalue("real_dir") if where == "real" else DATA) / name


def decimal_sum(terms: str) -> float:
    """The sum of the numbers as the file prints them."""
    from decimal import Decimal

    return float(sum(Decimal(t) for t in terms.split()))


@pytest.mark.parametrize(("where", "name", "orbital", "sums"), SHELL_SUMS)
def test_shell_is_the_sum_over_its_orbital_types(
    request: pytest.FixtureRequest, where: str, name: str, orbital: int, sums: dict[str, str]
) -> None:
    path = shell_file(request, where, name)
    summary = loewdin_summary(path, "shell")
    collected, status = collect([str(path)], "loewdin", jobs=1, progress=False, group="shell")
    assert status["status"].to_pylist() == ["ok"]
    for table in (summary, collected.drop_columns(["file"])):
        rows = [r for r in table.to_pylist() if r["orbital_nr"] == orbital]
        # One row per shell, in order of first appearance in the orbital.
        assert [r["shell"] for r in rows] == list(sums)
        for row in rows:
            assert row["contribution"] == decimal_sum(sums[row["shell"]])
        # Each (orbital, shell) once over the whole table.
        keys = [(r["orbital_nr"], r["shell"]) for r in table.to_pylist()]
        assert len(keys) == len(set(keys))


@pytest.mark.parametrize(("where", "name"), [("fixture", SHELLS.name), ("real", "orca4.2_casscf.out")])
def test_shell_column_converts_to_pandas(request: pytest.FixtureRequest, where: str, name: str) -> None:
    path = shell_file(request, where, name)
    table = loewdin_table(path)
    # One dictionary entry per letter, in order of first appearance in the file.
    assert [c.dictionary.to_pylist() for c in table["shell"].chunks] == [["s", "p", "d"]]
    frame = table.to_pandas()
    assert list(frame["shell"].cat.categories) == ["s", "p", "d"]
    assert (frame["shell"].astype(str) == frame["orbital_type"].astype(str).str[0]).all()
    for by in ("atom", "element", "shell"):
        assert len(loewdin_summary(path, by).to_pandas()) > 0


# large_loewdin(): 600 orbitals of 30 atoms, an s and a pz line of 1.0 each.
LARGE_SUMS = {"atom": (30, 2.0), "element": (5, 12.0), "shell": (2, 30.0)}


@pytest.fixture(scope="module")
def large(tmp_path_factory: pytest.TempPathFactory) -> Path:
    return large_loewdin(tmp_path_factory.mktemp("large") / "large.out")


@pytest.mark.parametrize("form", ["path", "result"])
@pytest.mark.parametrize("by", LARGE_SUMS)
def test_summary_of_a_table_of_several_batches(large: Path, by: str, form: str) -> None:
    from kelvaro_tools.tables import BATCH_ROWS

    # A result is made into arrow columns a batch at a time.
    source = large if form == "path" else read_loewdin(large)
    table = loewdin_table(source)
    assert table.num_rows == 600 * 30 * 2 > BATCH_ROWS
    # One dictionary per text column, whatever order each part met the texts in.
    for name in ("element", "orbital_type", "shell"):
        assert len({tuple(c.dictionary.to_pylist()) for c in table[name].chunks}) == 1, name
    groups, value = LARGE_SUMS[by]
    rows = loewdin_summary(source, by).to_pylist()
    assert len(rows) == 600 * groups
    assert {r["contribution"] for r in rows} == {value}
    assert len(loewdin_summary(source, by).to_pandas()) == 600 * groups


def test_groups_keep_the_order_of_the_file(request: pytest.FixtureRequest, large: Path) -> None:
    # large_loewdin(): block b (orbitals 6b to 6b + 5) lists atom b first.
    got = [r["element"] for r in loewdin_summary(large, "element").to_pylist() if r["orbital_nr"] == 7]
    assert got == ["H", "N", "O", "S", "C"]
    # orca4.2_casscf.out, orbitals 6 to 11: the lines of atom 0 (C) come
    # first, those of the H atoms last; s, then p, then d lines.
    real = request.getfixturevalue("real_dir") / "orca4.2_casscf.out"
    for by, expected in (("element", ["C", "H"]), ("shell", ["s", "p", "d"])):
        rows = loewdin_summary(real, by).to_pylist()
        for orbital in range(6, 12):
            assert [r[by] for r in rows if r["orbital_nr"] == orbital] == expected, (by, orbital)


def test_collect_groups_a_table_of_several_batches(large: Path, tmp_path: Path) -> None:
    files = [str(LOEWDIN), str(large), str(tmp_path / "absent.out")]
    table, status = collect(files, "loewdin", jobs=1, progress=False, group="atom")
    assert status["status"].to_pylist() == ["ok", "ok", "FileNotFoundError"]
    # One dictionary of the names, each once.
    assert {tuple(c.dictionary.to_pylist()) for c in table["file"].chunks} == {tuple(files[:2])}
    # examples/casscf_loewdin.out lacks ORCA's termination line; nothing is known of a missing file.
    assert status["terminated_normally"].to_pylist() == [False, True, None]
    # examples/casscf_loewdin.out: 8 orbitals of 2 atoms.
    assert table["file"].to_pylist() == [files[0]] * 8 * 2 + [files[1]] * 600 * 30
    elements = table.group_by("element").aggregate([("contribution", "sum")])["element"]
    assert sorted(elements.to_pylist()) == sorted({"C", "O", *LARGE_ELEMENTS})


# (which, group): the one-table path of collect, per-file summaries, every table.
BUILDS = [("first", None), ("first", "atom"), ("all", "shell"), ("last", None)]


@pytest.mark.parametrize(("which", "group"), BUILDS)
def test_a_table_that_cannot_be_built_fails_only_its_file(
    which: str, group: str | None, monkeypatch: pytest.MonkeyPatch
) -> None:
    # The package's attribute `collect` is the function; the module is this.
    collecting = importlib.import_module("kelvaro_tools._collect")
    build = collecting.build

    def failing(name: str, readings: list[Any]) -> "pa.Table":
        if str(readings[0].path).endswith(SHELLS.name):
            raise ArithmeticError("made up")
        return build(name, readings)

    monkeypatch.setattr(collecting, "build", failing)
    files = [str(LOEWDIN), str(SHELLS), str(THREE_TABLES)]
    table, status = collect(files, "loewdin", jobs=1, progress=False, which=which, group=group)  # type: ignore[arg-type]
    # casscf_three_loewdin_tables.out has three tables.
    tables = 3 if which == "all" else 1
    assert status["status"].to_pylist() == ["ok", "ArithmeticError", *["ok"] * tables]
    assert status["reason"].to_pylist()[1] == "made up"
    assert status["file"].to_pylist() == [*files[:2], *[files[2]] * tables]
    assert set(table["file"].to_pylist()) == {files[0], files[2]}


_WORK = importlib.import_module("kelvaro_tools._collect")._work


def _work_failing_on_shells(paths: list[str], *args: object) -> object:
    # Sent to the workers by name, as the pool sends collect's own.
    if str(SHELLS) in paths:
        raise ArithmeticError("made up")
    return _WORK(paths, *args)


def test_a_worker_that_fails_fails_only_its_files(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr(importlib.import_module("kelvaro_tools._collect"), "_work", _work_failing_on_shells)
    files = [str(LOEWDIN), str(SHELLS), str(THREE_TABLES)]
    table, status = collect(files, "loewdin", jobs=2, progress=False)
    assert status["status"].to_pylist() == ["ok", "ArithmeticError", "ok"]
    assert set(table["file"].to_pylist()) == {files[0], files[2]}


def test_summary_rejects_an_unknown_group() -> None:
    with pytest.raises(ValueError, match="by must be"):
        loewdin_summary(LOEWDIN, "orbital")  # type: ignore[arg-type]


# --- the exact sums, and the parents of the rows ----------------------------------------

# Values as the file prints them, their groups, and each group's sum as
# decimal text (None: NaN). 123456789 reads as the binary32 123456792, whose
# shortest form is 123456790; 1e-45 has no short decimal of nine places.
SUMS = [
    (["12.1", "87.5"], [0, 0], ["99.6"]),
    (["0.1"] * 10, [0] * 10, ["1.0"]),
    (["0.30000", "0.30000", "0.40000"], [1, 1, 0], ["0.4", "0.6"]),
    (["30301.6", "0.01789"], [0, 0], ["30301.61789"]),
    (["123456789", "1"], [0, 0], ["123456791"]),
    (["1e-45", "1e-45", "0.5"], [0, 0, 1], ["2e-45", "0.5"]),
    (["nan", "1.0"], [0, 0], [None]),
    (["inf", "1.0", "2.5"], [0, 0, 1], ["inf", "2.5"]),
    (["inf", "-inf"], [0, 0], [None]),
    (["-0.0"], [0], ["0.0"]),
    ([], [], ["0.0", "0.0"]),
]


@pytest.mark.parametrize(("values", "groups", "sums"), SUMS)
def test_exact_sums(values: list[str], groups: list[int], sums: list[str | None]) -> None:
    import math

    import numpy as np

    from kelvaro_tools.formats import printed_sum
    from kelvaro_tools.tables import exact_sums

    got = exact_sums(np.array([f32(v) for v in values], np.float32), np.array(groups, np.int64), len(sums))
    assert [None if math.isnan(g) else g for g in got] == [None if s is None else float(s) for s in sums]
    # As printed_sum adds one group at a time.
    for group, total in enumerate(got):
        alone = printed_sum([f32(v) for v, g in zip(values, groups) if g == group])
        assert (math.isnan(alone) and math.isnan(total)) or alone == total


def test_states_without_components(tmp_path: Path) -> None:
    # examples/tddft_soc.out with its block replaced by two states that list
    # no component.
    text = SOC.read_text()
    path = tmp_path / "bare.out"
    block = " STATE  0:      0.00\n STATE  1:      5.00\n"
    path.write_text(text[: text.index(" STATE  0:")] + block + text[text.index("\nTOTAL RUN") :])
    for source in (path, kelvaro_tools.read_soc(path)):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", UserWarning)  # the dicts' null joins
            states = soc_states(source).to_pylist()
        assert [(s["n"], s["energy"]) for s in states] == [(0, 0.0), (1, 5.0)]
        for state in states:
            assert (state["weight_singlet"], state["weight_triplet"], state["weight_other"]) == (
                0.0,
                0.0,
                0.0,
            )
            assert {k: v for k, v in state.items() if k.startswith(("dominant", "largest", "triplet"))} == {
                k: None for k in state if k.startswith(("dominant", "largest", "triplet"))
            }


def test_tables_and_the_command_import_no_pandas() -> None:
    # pandas takes a quarter of a second to import, more than reading a
    # file of ten thousand lines; arrow's own ways to numpy and to tables
    # of Python values import it.
    import subprocess
    import sys

    code = f"""
import io, contextlib, sys, warnings
warnings.simplefilter("ignore")
import kelvaro_tools as kt
from kelvaro_tools.cli import main
kt.soc_table({str(SOC_EDGE)!r}); kt.soc_states({str(SOC_EDGE)!r})
kt.soc_states(kt.read_soc({str(SOC_EDGE)!r}))
kt.loewdin_table({str(THREE_TABLES)!r}, "all"); kt.loewdin_summary({str(THREE_TABLES)!r}, "shell", "all")
kt.loewdin_summary(kt.read_loewdin({str(LOEWDIN)!r}), "atom")
kt.collect([{str(SOC)!r}, "absent.out"], "soc", jobs=1, progress=False)
with contextlib.redirect_stdout(io.StringIO()):
    main(["loewdin", {str(LOEWDIN)!r}, "--csv", "--quiet"])
    main(["soc", {str(SOC)!r}, {str(SOC_EDGE)!r}, "--csv", "--jobs", "1", "--quiet"])
    main(["loewdin", {str(LOEWDIN)!r}, "--group", "shell", "--quiet"])
print("pandas" in sys.modules)
"""
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert r.stdout == "False\n", r.stderr


def test_neighbouring_states_with_equal_fields(tmp_path: Path) -> None:
    # examples/tddft_soc.out with STATE 2 renamed STATE 1: states 1 and 2
    # then print the same number and energy, 21641.44; each keeps its own
    # two components (weights 0.5 and 0.5, Ms -1 and +1).
    path = tmp_path / "twins.out"
    path.write_text(SOC.read_text().replace(" STATE  2:", " STATE  1:"))
    states = soc_states(path).to_pylist()
    assert [s["n"] for s in states] == [0, 1, 1, 3, 4]
    assert [s["weight_triplet"] for s in states[1:3]] == [1.0, 1.0]
    assert [s["largest_component_ms"] for s in states[1:3]] == [-1, -1]
    from kelvaro_tools.tables import soc_batches

    assert [p.num_rows for p in soc_batches(path, 2)] == [1, 2, 2, 1, 2]


def test_table_warnings_point_at_the_caller() -> None:
    import warnings

    from kelvaro_tools._collect import read_table
    from kelvaro_tools.tables import loewdin_batches, soc_batches

    calls = [
        lambda: soc_table(SOC),
        lambda: soc_states(SOC),
        lambda: soc_batches(SOC),
        lambda: loewdin_table(LOEWDIN),
        lambda: loewdin_summary(LOEWDIN, "shell"),
        lambda: loewdin_batches(LOEWDIN),
        lambda: read_table(SOC, "soc"),
    ]
    for call in calls:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            call()
        # The outputs lack ORCA's termination line.
        assert [Path(w.filename).name for w in caught] == [Path(__file__).name]


def test_tables_of_a_section_cut_off(real_dir: Path, tmp_path: Path) -> None:
    from kelvaro_tools import IncompleteSectionError

    text = (real_dir / "orca5.0_tddft_soc_dvb.out").read_bytes()
    at = text.index(b" STATE 20:  39588.35") + len(b" STATE 20:  395")
    path = tmp_path / "cut.out"
    path.write_bytes(text[:at])
    last_line = text[:at].count(b"\n") + 1
    for table in (soc_table, soc_states):
        with pytest.raises(IncompleteSectionError, match=f"cut.out:{last_line}: "):
            table(path)
    with pytest.warns(kelvaro_tools.IncompleteOutputWarning, match="ends inside the SOC section"):
        states = soc_states(path, partial=True)
    assert states["n"].to_pylist() == list(range(20))
    whole = soc_states(real_dir / "orca5.0_tddft_soc_dvb.out")
    # The spectrum after the eigenvectors was never written.
    assert states.drop_columns(["fosc"]).equals(whole.slice(0, 20).drop_columns(["fosc"]))
    assert states["fosc"].null_count == 20


# --- collect ---------------------------------------------------------------------


@pytest.fixture
def batch(tmp_path: Path) -> list[str]:
    """Good, compressed, missing, foreign and malformed files, in this order."""
    gz = tmp_path / "soc.out.gz"
    gz.write_bytes(gzip.compress(SOC.read_bytes()))
    bad = tmp_path / "bad.out"
    bad.write_text(SOC.read_text().replace("0.41293", "0.4l293"))
    return [str(SOC), str(gz), str(tmp_path / "absent.out"), str(LOEWDIN), str(bad), str(SOC_EDGE)]


EXPECTED_STATUS = ["ok", "ok", "FileNotFoundError", "absent", "malformed", "ok"]


# Per table of the catalog: a file that has its sections and one that has
# none, the rows of the first as its own function gives them.
CATALOG = [
    ("excited_states", "orca5.0_tddft_dvb.out", "orca4.2_casscf.out"),
    ("excited_state_list", "orca6.0_tddft_soc.out", "orca4.2_casscf.out"),
    ("soc_states", "orca6.0_tddft_soc.out", "orca5.0_tddft_dvb.out"),
    ("socme_table", "orca6.0_tddft_soc.out", "orca4.2_casscf.out"),
    ("soc_couplings", "orca5.0_tddft_soc_dvb.out", "orca4.2_casscf.out"),
    ("absorption_spectra", "orca6.0_rocis_dvb.out", "orca6.0_casscf_be_atom.out"),
    ("rocis_soc_table", "orca4.2_rocis_dvb.out", "orca5.0_tddft_dvb.out"),
    ("rocis_soc_states", "orca6.0_rocis_dvb.out", "orca5.0_tddft_dvb.out"),
    ("loewdin_grids", "orca5.0_sp_un_dvb.out", "orca6.0_tddft_soc.out"),
    ("casscf_states", "orca4.2_casscf.out", "orca5.0_tddft_dvb.out"),
    ("casscf_configurations", "orca6.1_casscf_qdpt_ce_td.out", "orca5.0_tddft_dvb.out"),
    ("casscf_transitions", "orca4.2_casscf.out", "orca6.0_casscf_be_atom.out"),
    ("nevpt2_energies", "orca4.2_casscf.out", "orca6.1_casscf_qdpt_ce_td.out"),
    ("cd_spectra", "orca5.0_tddft_soc_dvb.out", "orca6.0_rocis_dvb.out"),
]


@pytest.mark.parametrize(("name", "has", "lacks"), CATALOG)
@pytest.mark.parametrize("jobs", [1, 2])
def test_collect_the_other_tables(
    real_dir: Path, tmp_path: Path, name: str, has: str, lacks: str, jobs: int
) -> None:
    from kelvaro_tools import catalog

    function = getattr(kelvaro_tools, name)
    paths = [str(real_dir / has), str(real_dir / lacks), str(tmp_path / "absent.out")]
    table, status = collect(paths, name, jobs=jobs, progress=False)
    # collect's which is "first", as for the Löwdin tables; soc_states reads the SOC section read_soc reads.
    alone = function(real_dir / has) if name == "soc_states" else function(real_dir / has, which="first")
    assert table.column_names == ["file", *alone.column_names]
    assert table.drop_columns(["file"]).equals(alone.cast(table.schema.remove(0)))
    assert set(table["file"].to_pylist()) == {paths[0]}
    rows = status.to_pylist()
    assert {r["status"] for r in rows if r["file"] == paths[0]} == {"ok"}
    assert [r["status"] for r in rows if r["file"] != paths[0]] == ["absent", "FileNotFoundError"]
    assert name in catalog.TABLE_NAMES


def test_collect_refuses_an_unknown_table() -> None:
    with pytest.raises(ValueError, match="excited_states"):
        collect([str(SOC)], "spectra", progress=False)


@pytest.mark.parametrize("jobs", [1, 2])
def test_collect_soc(batch: list[str], jobs: int, capfd: pytest.CaptureFixture[str]) -> None:
    table, status = collect(batch, "soc", jobs=jobs, progress=False)
    assert status.column_names == STATUS_COLUMNS
    assert status["file"].to_pylist() == batch
    assert status["status"].to_pylist() == EXPECTED_STATUS
    assert status["kind"].to_pylist() == ["soc"] * 6
    assert status["occurrence"].to_pylist() == [0, 0, None, None, 0, 0]
    reasons = status["reason"].to_pylist()
    assert (
        reasons[2] == "No such file or directory"
        and status["errno"].to_pylist() == [None] * 2 + [2] + [None] * 3
    )
    assert reasons[3] == "no spin-orbit-coupling section"
    # The malformed line of bad.out, as the file has it.
    bad_lines = Path(batch[4]).read_text().splitlines()
    number = next(i for i, line in enumerate(bad_lines, 1) if "0.4l293" in line)
    assert status.slice(4, 1).select(["line", "line_text"]).to_pylist() == [
        {"line": number, "line_text": bad_lines[number - 1]}
    ]
    assert "real" in reasons[4] and reasons[0] is None
    # None of the fixtures ends as a finished ORCA run.
    assert status["terminated_normally"].to_pylist() == [False, False, None, False, False, False]
    # The rows of each file read, in order, with a file column first.
    assert table.column_names == ["file", *(f.name for f in flat_columns("soc"))]
    for file in (batch[0], batch[1], batch[5]):
        part = table.filter(pa.compute.equal(table["file"], file)).drop_columns(["file"])
        assert same(part, soc_table(SOC_EDGE if file == batch[5] else SOC))
    assert table["file"].to_pylist() == [batch[0]] * 8 + [batch[1]] * 8 + [batch[5]] * 7
    assert capfd.readouterr().err == ""  # no report, no bar


def test_collect_loewdin_every_table_summed(tmp_path: Path) -> None:
    files = [str(THREE_TABLES), str(SOC), str(LOEWDIN)]
    table, status = collect(files, "loewdin", jobs=2, progress=False, which="all", group="element")
    # One row per table of casscf_three_loewdin_tables.out.
    assert status["status"].to_pylist() == ["ok", "ok", "ok", "absent", "ok"]
    assert status["occurrence"].to_pylist() == [0, 1, 2, None, 0]
    assert table.column_names[:2] == ["file", "table"]
    alone = loewdin_summary(read_loewdin(THREE_TABLES, "all"), "element")
    assert table.filter(pa.compute.equal(table["file"], files[0])).drop_columns(["file"]).equals(alone)


def test_collect_of_nothing_read_has_the_columns(tmp_path: Path) -> None:
    table, status = collect([str(tmp_path / "absent.out")], "loewdin", jobs=1, progress=False)
    assert table.num_rows == 0 and table.column_names[0] == "file" and "contribution" in table.column_names
    assert status["status"].to_pylist() == ["FileNotFoundError"]


def test_a_nul_byte_in_a_path_is_an_os_error(tmp_path: Path) -> None:
    bad = f"{tmp_path}/run\0.out"
    for table in (soc_table, loewdin_table):
        with pytest.raises(OSError) as info:
            table(bad)
        assert (type(info.value), info.value.errno, info.value.filename) == (OSError, errno.EINVAL, bad)
    _, status = collect([bad, str(SOC)], "soc", jobs=1, progress=False)
    assert status.select(["status", "errno"]).to_pylist()[0] == {"status": "OSError", "errno": errno.EINVAL}


def test_progress_bar_when_asked(batch: list[str], capfd: pytest.CaptureFixture[str]) -> None:
    collect(batch, "soc", jobs=2, progress=True)
    err = capfd.readouterr().err
    assert "6/6 files" in err and "aborted" not in err


def test_collect_on_a_dask_cluster_gives_the_local_result(batch: list[str]) -> None:
    pytest.importorskip("distributed")
    import faulthandler

    from distributed import Client, LocalCluster

    local = collect(batch, "soc", jobs=2, progress=False)
    # Bounded: a hung cluster dumps the stacks and ends the test run.
    faulthandler.dump_traceback_later(240, exit=True)
    try:
        with (
            LocalCluster(
                n_workers=2,
                threads_per_worker=1,
                processes=True,
                host="127.0.0.1",
                dashboard_address=None,
                silence_logs=40,
            ) as cluster,
            Client(cluster, timeout="60s") as client,
        ):
            assert all(w.startswith("tcp://127.0.0.1:") for w in client.scheduler_info()["workers"])
            remote = collect(batch, "soc", scheduler=client, progress=False)
            by_address = collect(batch, "soc", scheduler=cluster.scheduler_address, progress=False)
    finally:
        faulthandler.cancel_dump_traceback_later()
    for result in (remote, by_address):
        assert same(result.table, local.table)
        assert same(result.status, local.status)


def test_collect_rejects_bad_arguments() -> None:
    with pytest.raises(ValueError, match="kind"):
        collect([str(SOC)], "dipole")  # type: ignore[arg-type]
    with pytest.raises(ValueError, match="jobs"):
        collect([str(SOC)], jobs=0)


# Per real output: its version, and per kind the status of the section it
# gives (the README of the folder says what each holds). Only the CASSCF
# outputs have a Löwdin orbital-composition table; the others print other
# Löwdin analyses (reduced populations) or none. ROCIS 4.2 prints the SOC
# section's banner without eigenvectors; ROCIS 6.0 prints no SOC section of
# the TD-DFT kind at all.
REAL = {
    "orca3.0_casscf_be_atom_sym.out": ("3.0.3", "absent", "ok"),
    "orca4.2_casscf.out": ("4.2.1", "absent", "ok"),
    "orca4.2_rocis_dvb.out": ("4.2.0", "empty", "absent"),
    "orca5.0_sp_un_dvb.out": ("5.0.0", "absent", "absent"),
    "orca5.0_tda_opt_benzene.out": ("5.0.3", "absent", "absent"),
    "orca5.0_tddft_dvb.out": ("5.0.0", "absent", "absent"),
    "orca5.0_tddft_soc_dvb.out": ("5.0.3", "ok", "absent"),
    "orca5.0_tddft_uks.out": ("5.0.4", "absent", "absent"),
    "orca6.0_casscf_be_atom.out": ("6.0.0", "absent", "ok"),
    "orca6.0_eom_ccsd_dvb.out": ("6.0.1", "absent", "absent"),
    "orca6.0_gopt_dvb.out": ("6.0.0", "absent", "absent"),
    "orca6.0_rocis_dvb.out": ("6.0.1", "absent", "absent"),
    "orca6.0_tddft_soc.out": ("6.0.0", "ok", "absent"),
    "orca6.1_casscf_qdpt_ce_td.out": ("6.1.0", "absent", "ok"),
    "orca6.1_casscf_qdpt_cerocene.out": ("6.1.0", "absent", "ok"),
    "orca6.1_uks_opt_fe2.out": ("6.1.0", "absent", "absent"),
}


@pytest.mark.parametrize("kind", ["soc", "loewdin"])
def test_real_outputs_in_one_table(real_dir: Path, kind: str) -> None:
    files = sorted(str(p) for p in real_dir.glob("*.out"))
    assert {Path(f).name for f in files} == set(REAL)
    table, status = collect(files, kind, jobs=2, progress=False)  # type: ignore[arg-type]
    rows = {Path(r["file"]).name: r for r in status.to_pylist()}
    for name, (version, soc, loewdin) in REAL.items():
        row = rows[name]
        expected = soc if kind == "soc" else loewdin
        assert (row["kind"], row["status"], row["version"], row["terminated_normally"]) == (
            kind,
            expected,
            version,
            True,
        ), name
        assert row["occurrence"] == (None if expected == "absent" else 0)
        assert (row["line"], row["line_text"], row["errno"]) == (None, None, None)
    # One row per file, whatever else the folder holds.
    assert len(status) == len(files)
    read = {Path(f).name for f in table["file"].to_pylist()}
    assert read == {n for n, (_, soc, loewdin) in REAL.items() if (soc if kind == "soc" else loewdin) == "ok"}


def test_a_section_cut_off_is_kept_only_on_request(real_dir: Path, tmp_path: Path) -> None:
    text = (real_dir / "orca5.0_tddft_soc_dvb.out").read_bytes()
    at = text.index(b" STATE 20:  39588.35") + len(b" STATE 20:  395")
    cut = tmp_path / "cut.out"
    cut.write_bytes(text[:at])
    files = [str(cut), str(SOC)]
    table, status = collect(files, "soc", jobs=1, progress=False)
    assert status.select(["status", "line", "line_text", "reason"]).to_pylist()[0] == {
        "status": "incomplete",
        "line": text[:at].count(b"\n") + 1,
        "line_text": " STATE 20:  395",
        "reason": "the file ends inside the section",
    }
    assert set(table["file"].to_pylist()) == {str(SOC)}
    table, status = collect(files, "soc", jobs=1, progress=False, partial=True)
    assert status["status"].to_pylist() == ["incomplete", "ok"]
    mine = table.filter(pa.compute.equal(table["file"], str(cut)))
    # STATE 0 to STATE 19, whose lines are all complete.
    assert sorted(set(mine["n"].to_pylist())) == list(range(20))


# --- a section without rows --------------------------------------------------------


def finished(source: Path, folder: Path) -> Path:
    """A copy of source that ends as a finished ORCA run ends."""
    path = folder / source.name
    path.write_bytes(source.read_bytes() + b"\n                 ****ORCA TERMINATED NORMALLY****\n")
    return path


# (kind, fixture, finished, status, reason): a section that holds no rows
# is empty, whether ORCA finished or not (terminated_normally tells); a
# Löwdin title that the file ends after is a table cut off.
WITHOUT_ROWS = [
    ("soc", "tddft_soc_section_without_block.out", True, "empty", "the SOC section holds no eigenvectors"),
    # Without the termination line nothing closes the SOC banner: the run may
    # have been cut off before its block.
    ("soc", "tddft_soc_section_without_block.out", False, "incomplete", "the file ends inside the section"),
    (
        "loewdin",
        "casscf_loewdin_table_without_orbitals.out",
        True,
        "empty",
        "the Löwdin table holds no orbitals",
    ),
    (
        "loewdin",
        "casscf_loewdin_title_without_table.out",
        False,
        "incomplete",
        "the file ends inside the section",
    ),
]


@pytest.mark.parametrize(("kind", "name", "done", "expected", "reason"), WITHOUT_ROWS)
def test_a_section_without_rows(
    kind: str, name: str, done: bool, expected: str, reason: str, tmp_path: Path
) -> None:
    path = DATA / name
    if done and b"TERMINATED NORMALLY" not in path.read_bytes():
        path = finished(path, tmp_path)
    if not done and b"TERMINATED NORMALLY" in path.read_bytes():
        path = unfinished(path, tmp_path)
    table, status = collect([str(path), str(SOC)], kind, jobs=1, progress=False)  # type: ignore[arg-type]
    row = status.to_pylist()[0]
    assert (row["status"], row["reason"], row["terminated_normally"]) == (expected, reason, done)
    assert str(path) not in table["file"].to_pylist()  # no rows


def test_rocis_is_empty(real_dir: Path) -> None:
    # ROCIS prints the SOC section's banner but no eigenvector block, and finishes.
    path = real_dir / "orca4.2_rocis_dvb.out"
    _, status = collect([str(path)], "soc", jobs=1, progress=False)
    assert status.to_pylist() == [
        {
            "file": str(path),
            "kind": "soc",
            "occurrence": 0,
            "status": "empty",
            "line": None,
            "line_text": None,
            "reason": "the SOC section holds no eigenvectors",
            "version": "4.2.0",
            "terminated_normally": True,
            "errno": None,
        }
    ]
