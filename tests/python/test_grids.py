"""loewdin_grids: the per-MO Löwdin grids (CASSCF compositions and active
MOs, SCF populations per MO) as one pyarrow table, from the real outputs
and our fixtures. Expected values are copied from the text of the files."""

import gzip
import warnings
from collections.abc import Callable
from pathlib import Path

import pytest

from support import DATA

pa = pytest.importorskip("pyarrow")
np = pytest.importorskip("numpy")

import kelvaro_tools  # noqa: E402
from kelvaro_tools import (  # noqa: E402
    IncompleteOutputWarning,
    IncompleteSectionError,
    NoSectionError,
    ParseError,
    loewdin_grids,
)

pytestmark = pytest.mark.filterwarnings("ignore::kelvaro_tools.IncompleteOutputWarning")

GRIDS = DATA / "loewdin_grids"

COLUMNS = [
    "section",
    "grid",
    "spin",
    "orbital",
    "energy_eh",
    "occupation",
    "atom",
    "element",
    "shell",
    "percent",
    "threshold_percent",
]


def f32(text: str) -> float:
    """A percentage as the table holds it: the binary32 nearest the text."""
    return float(np.float32(text))


def row(table: "pa.Table", i: int) -> tuple[object, ...]:
    return tuple(table.column(c)[i].as_py() for c in COLUMNS)


# Per real output and grid asked: the grids found (their kind and number of
# values, the rows of the text times their percentages), and the first and
# last row as printed.
REAL = [
    (
        "orca4.2_casscf.out",
        "all",
        [("compositions", 6044), ("active", 204)],
        (0, "compositions", None, 0, -11.26446, 2.0, 0, "C", "s", f32("0.2"), None),
        (1, "active", None, 23, 0.19759, 0.0, 9, "H", "s", f32("16.7"), None),
    ),
    (
        "orca4.2_casscf.out",
        "compositions",
        [("compositions", 6044)],
        (0, "compositions", None, 0, -11.26446, 2.0, 0, "C", "s", f32("0.2"), None),
        (0, "compositions", None, 103, 3.88751, 0.0, 9, "H", "py", f32("1.3"), None),
    ),
    (
        "orca5.0_sp_un_dvb.out",
        "scf",
        [("scf", 4608)],
        (0, "scf", "up", 0, -10.25015, 1.0, 0, "C", "s", f32("49.9"), f32("0.1")),
        (0, "scf", "down", 59, 0.58865, 0.0, 19, "H", "s", f32("0.1"), f32("0.1")),
    ),
    (
        "orca5.0_tddft_dvb.out",
        "all",
        [("scf", 2316)],
        (0, "scf", None, 0, -10.01666, 2.0, 0, "C", "s", f32("49.8"), f32("0.1")),
        (0, "scf", None, 59, 0.79801, 0.0, 19, "H", "s", f32("0.1"), f32("0.1")),
    ),
    (
        # The first and the last step of an optimisation; ORCA 6 prints "0.1%%".
        "orca6.0_gopt_dvb.out",
        "scf",
        [("scf", 2316), ("scf", 2316)],
        (0, "scf", None, 0, -10.01665, 2.0, 0, "C", "s", f32("49.8"), f32("0.1")),
        (1, "scf", None, 59, 0.79789, 0.0, 19, "H", "s", f32("0.1"), f32("0.1")),
    ),
    (
        "orca6.0_casscf_be_atom.out",
        "active",
        [("active", 24)],
        (0, "active", None, 0, -4.71185, 2.0, 0, "Be", "s", f32("100.0"), None),
        (0, "active", None, 5, 0.12774, 0.0, 0, "Be", "py", f32("0.0"), None),
    ),
]


@pytest.mark.parametrize(("name", "grid", "grids", "first", "last"), REAL)
def test_real_outputs(
    name: str, grid: str, grids: list[tuple[str, int]], first: tuple, last: tuple, real_dir: Path
) -> None:
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # the real outputs terminated normally
        table = loewdin_grids(real_dir / name, grid)  # type: ignore[arg-type]
    assert table.column_names == COLUMNS
    sections = table.column("section").to_numpy()
    found = [
        (table.column("grid")[int(np.argmax(sections == i))].as_py(), int((sections == i).sum()))
        for i in range(len(grids))
    ]
    assert found == grids
    assert table.num_rows == sum(n for _, n in grids)
    assert row(table, 0) == first
    assert row(table, table.num_rows - 1) == last


def test_unrestricted_spins_share_one_section_and_come_orbital_by_orbital() -> None:
    table = loewdin_grids(GRIDS / "scf_unrestricted.out")
    assert table.column("section").to_pylist() == [0] * 36
    assert table.column("spin").to_pylist() == ["up"] * 24 + ["down"] * 12
    # The first block: orbital 0 (atoms 0 and 11), then orbital 1, ...
    assert table.column("orbital").to_pylist()[:4] == [0, 0, 1, 1]
    assert table.column("atom").to_pylist()[:4] == [0, 11, 0, 11]
    assert row(table, 23) == (0, "scf", "up", 35, -0.17391, 0.0, 0, "C", "pz", f32("16.8"), f32("0.1"))
    assert row(table, 35) == (0, "scf", "down", 5, -10.21496, 1.0, 11, "C", "s", f32("49.9"), f32("0.1"))


def test_orca6_thresholds_with_a_doubled_percent_sign() -> None:
    table = loewdin_grids(GRIDS / "scf_orca6_two_steps.out")
    assert table.column("section").to_pylist() == [0] * 7 + [1] * 4
    assert table.column("threshold_percent").to_pylist() == [f32("0.1")] * 7 + [f32("0.25")] * 4
    assert row(table, 6) == (0, "scf", None, 3, 0.79803, 0.0, 19, "H", "s", f32("0.1"), f32("0.1"))
    assert row(table, 9) == (1, "scf", None, 1, -10.01669, 2.0, 0, "C", "s", f32("49.7"), f32("0.25"))


@pytest.mark.parametrize(
    ("line", "printed", "bad"),
    [(8, "0.1%%", "O.1%%"), (8, "0.1%%", "0.1%%%"), (33, "0.25%%", "%%")],
)
def test_a_threshold_that_does_not_read_is_quoted_as_printed(write_file, line: int, printed: str, bad: str):
    text = (GRIDS / "scf_orca6_two_steps.out").read_text()
    path = write_file(text.replace(f"PRINTING IS {printed}\n", f"PRINTING IS {bad}\n"))
    with pytest.raises(ParseError) as info:
        loewdin_grids(path)
    assert (info.value.line, info.value.line_text) == (line, f"THRESHOLD FOR PRINTING IS {bad}")
    assert info.value.reason == (
        f"the threshold '{bad}' is not a percentage: the line reads "
        "'THRESHOLD FOR PRINTING IS x%' ('x%%' in ORCA 6)"
    )


def test_types() -> None:
    table = loewdin_grids(GRIDS / "casscf_be_atom.out")
    types = {f.name: f.type for f in table.schema}
    assert types["section"] == types["orbital"] == types["atom"] == pa.uint32()
    assert types["energy_eh"] == types["occupation"] == pa.float64()
    assert types["percent"] == types["threshold_percent"] == pa.float32()
    for name in ("grid", "spin", "element", "shell"):
        assert pa.types.is_dictionary(types[name]), name
    # Five decimals in hartree and in the occupation: binary64 keeps them as printed.
    assert table.column("energy_eh")[6].as_py() == -0.27780
    assert table.column("occupation")[6].as_py() == 1.80375


@pytest.mark.parametrize(
    ("grid", "which", "sections"),
    [
        ("all", "all", [("compositions", 258), ("active", 24)]),
        ("all", "first", [("compositions", 258)]),
        ("all", "last", [("active", 24)]),
        ("compositions", "all", [("compositions", 258)]),
        ("active", "first", [("active", 24)]),
    ],
)
def test_grid_and_which_choose_the_sections(grid: str, which: str, sections: list[tuple[str, int]]) -> None:
    table = loewdin_grids(GRIDS / "casscf_be_atom.out", grid, which)  # type: ignore[arg-type]
    counts = [
        (g, table.filter(pa.compute.equal(table.column("section"), i)).num_rows)
        for i, g in enumerate(dict.fromkeys(table.column("grid").to_pylist()))
    ]
    assert counts == sections


def test_a_grid_the_file_does_not_print(write_file) -> None:
    with pytest.raises(NoSectionError):
        loewdin_grids(GRIDS / "casscf_be_atom.out", "scf")
    with pytest.raises(NoSectionError):
        loewdin_grids(write_file("no grids here\n"))
    with pytest.raises(ValueError, match="grid must be one of"):
        loewdin_grids(GRIDS / "casscf_be_atom.out", "reduced")  # type: ignore[arg-type]


def test_cut_off_inside_a_block(write_file) -> None:
    text = (GRIDS / "scf_unrestricted.out").read_text()
    # Cut inside the first row of the SPIN DOWN block (line 27).
    cut = text[: text.index(" 0 C  s              49.9", text.index("SPIN DOWN")) + 12]
    path = write_file(cut)
    with pytest.raises(IncompleteSectionError) as info:
        loewdin_grids(path)
    assert info.value.line == 27
    with pytest.warns(IncompleteOutputWarning, match=":27: the file ends inside the Löwdin grid"):
        table = loewdin_grids(path, partial=True)
    # The SPIN UP blocks, whole; nothing of the block that was cut.
    assert table.column("spin").to_pylist() == ["up"] * 24


def test_malformed_grid(write_file) -> None:
    text = (
        (GRIDS / "casscf_be_atom.out")
        .read_text()
        .replace(" 0 Be pz              0.0      93.8", " 0 Be pz              0.0      9x.8")
    )
    path = write_file(text)
    with pytest.raises(ParseError) as info:
        loewdin_grids(path)
    assert (info.value.line, info.value.reason) == (75, "the percentage '9x.8' is not a number")
    assert info.value.line_text.startswith(" 0 Be pz              0.0      9x.8")
    # The active MOs that follow read on their own.
    assert loewdin_grids(path, "active").num_rows == 24


def test_compressed_and_exported_lazily(tmp_path: Path) -> None:
    path = tmp_path / "grid.out.gz"
    path.write_bytes(gzip.compress((GRIDS / "scf_unrestricted.out").read_bytes()))
    assert loewdin_grids(path).num_rows == 36
    assert "loewdin_grids" in kelvaro_tools.__all__
    assert kelvaro_tools.loewdin_grids is loewdin_grids


def test_grids_without_rows_are_told_apart_by_their_title(write_file) -> None:
    # An empty compositions table and a malformed active one: their rows
    # cannot tell their grid, their titles do.
    text = (
        "----------------------------\nLOEWDIN ORBITAL-COMPOSITIONS\n----------------------------\n\n"
        "------------------------------------------------------------------------------\n"
        "LOEWDIN REDUCED ACTIVE MOs  \n----------------------------\n\n"
        "      0      1\n  -4.7  -0.2\n  2.0\n"
    )
    path = write_file(text)
    with pytest.raises(NoSectionError):
        loewdin_grids(path, "scf")
    with pytest.warns(kelvaro_tools.EmptySectionWarning):
        assert loewdin_grids(path, "compositions").num_rows == 0
    with pytest.raises(ParseError) as info:
        loewdin_grids(path, "active")
    assert (info.value.line, info.value.reason) == (11, "the occupation line has 1 value for 2 orbitals")


@pytest.mark.parametrize("name", ["orca4.2_casscf.out", "orca6.0_casscf_be_atom.out"])
def test_compositions_agree_with_the_loewdin_table(name: str, real_dir: Path) -> None:
    # The module's parser reads the same table: the same values in the same
    # order, its energies and occupations the binary32 nearest ours.
    grids = loewdin_grids(real_dir / name, "compositions")
    table = kelvaro_tools.loewdin_table(real_dir / name)
    pairs = [
        ("orbital", "orbital_nr"),
        ("atom", "atom_nr"),
        ("element", "element"),
        ("shell", "orbital_type"),
        ("percent", "contribution"),
    ]
    for ours, theirs in pairs:
        assert grids.column(ours).to_pylist() == table.column(theirs).to_pylist(), ours
    for ours, theirs in [("energy_eh", "energy"), ("occupation", "occupation")]:
        narrowed = grids.column(ours).to_numpy().astype(np.float32)
        assert np.array_equal(narrowed, table.column(theirs).to_numpy()), ours


# --- one-line damages --------------------------------------------------------
# A damaged line inside a grid must make its section malformed, never end the
# grid early with the rows read so far called whole.


def _split_number(line: str) -> str:
    for i in range(len(line) - 1):
        if line[i].isdigit() and (line[i + 1].isdigit() or line[i + 1] == "."):
            return line[: i + 1] + " " + line[i + 1 :]
    return line


def _swap_word_case(line: str) -> str:
    start = next((i for i, c in enumerate(line) if c.isalpha()), None)
    if start is None:
        return line
    end = start
    while end < len(line) and line[end].isalpha():
        end += 1
    return line[:start] + line[start:end].swapcase() + line[end:]


def _delete_first(line: str) -> str:
    i = len(line) - len(line.lstrip())
    return line[:i] + line[i + 1 :]


DAMAGES = {
    "delete the first character": _delete_first,
    "delete the last character": lambda line: line[:-1],
    "change the case of a word": _swap_word_case,
    "prefix a character": lambda line: "#" + line,
    "split a number": _split_number,
}

TITLES = (
    "LOEWDIN ORBITAL-COMPOSITIONS",
    "LOEWDIN REDUCED ORBITAL POPULATIONS PER MO",
    "LOEWDIN REDUCED ACTIVE MOs",
)


def _sections(path: str | Path) -> list[tuple[int, str, int]]:
    from kelvaro_tools.reading import read_file

    result = read_file(path, loewdin_grids=True)
    return [(s.start_line, s.status, s.num_rows) for s in result.sections]


def _whole_or_malformed(path: str | Path, whole: list[tuple[int, str, int]], where: str) -> None:
    got = _sections(path)
    # Titles are not damaged: every grid is still found where it starts.
    assert [s[0] for s in got] == [s[0] for s in whole], where
    for (start, status, rows), (_, whole_status, whole_rows) in zip(got, whole, strict=True):
        if status != "malformed":
            assert (status, rows) == (whole_status, whole_rows), f"{where}: the grid at {start}"


def _damaged(lines: list[str], index: int, damage: Callable[[str], str]) -> str | None:
    """The text with line `index` (0-based) damaged, None if the damage leaves it as it is."""
    body = lines[index].rstrip("\n")
    changed = damage(body)
    if changed == body:
        return None
    return "".join(lines[:index] + [changed + "\n"] + lines[index + 1 :])


@pytest.mark.parametrize("damage", DAMAGES)
@pytest.mark.parametrize("name", ["scf_unrestricted.out", "scf_orca6_two_steps.out", "casscf_be_atom.out"])
def test_every_line_of_a_fixture_damaged(name: str, damage: str, tmp_path: Path) -> None:
    source = GRIDS / name
    whole = _sections(source)
    assert whole and all(status == "ok" for _, status, _ in whole)
    lines = source.read_text().splitlines(keepends=True)
    path = tmp_path / name
    for i, line in enumerate(lines):
        if line.strip() in TITLES:
            continue
        text = _damaged(lines, i, DAMAGES[damage])
        if text is None:
            continue
        path.write_text(text)
        _whole_or_malformed(path, whole, f"line {i + 1} {text.splitlines()[i]!r}")


def _real_lines(lines: list[str]) -> list[int]:
    """Lines of each grid of a real output: its head, a block head, the blank
    lines and SPIN lines between blocks, and the line that ends it."""
    picked = []
    for i, line in enumerate(lines):
        if line.strip() not in TITLES:
            continue
        j = i + 1
        picked += [j, j + 1]  # the underline; the blank or threshold line under it
        # The second block's head: orbital numbers after a blank line.
        heads = (
            k for k in range(j, len(lines)) if not lines[k - 1].strip() and lines[k].strip()[:1].isdigit()
        )
        next(heads)
        six = next(heads)
        picked += [six - 1, six, six + 1, six + 3]  # blank, orbitals, energies, dashes
        # The end: the first line after the grid's last block that is neither
        # blank nor a block's or SPIN line: dashes or stars.
        k = six
        while not (lines[k].strip() and set(lines[k].strip()) <= {"-", "*"} and not lines[k - 1].strip()):
            k += 1
        picked += [k - 1, k]
    if "SPIN DOWN\n" in lines:
        down = lines.index("SPIN DOWN\n")
        picked += [lines.index("SPIN UP\n"), down - 1, down, down + 1]
    return sorted(set(picked))


@pytest.mark.parametrize(
    "name",
    [
        "orca5.0_sp_un_dvb.out",
        "orca6.0_gopt_dvb.out",
        "orca4.2_casscf.out",
        "orca3.0_casscf_be_atom_sym.out",
        "orca6.1_casscf_qdpt_ce_td.out",
    ],
)
def test_lines_of_a_real_output_damaged(name: str, real_dir: Path, tmp_path: Path) -> None:
    source = real_dir / name
    whole = _sections(source)
    assert whole and all(status == "ok" for _, status, _ in whole)
    lines = source.read_text().splitlines(keepends=True)
    path = tmp_path / name
    for i in _real_lines(lines):
        for damage in DAMAGES.values():
            text = _damaged(lines, i, damage)
            if text is None:
                continue
            path.write_text(text)
            _whole_or_malformed(path, whole, f"line {i + 1} {text.splitlines()[i]!r}")


@pytest.mark.parametrize(
    ("line", "printed", "damaged", "reason"),
    [
        (
            4422,
            "SPIN DOWN",
            "spin DOWN",
            "a block's orbital numbers were expected, or 'SPIN DOWN', or the grid's end: "
            "a line of dashes or of stars",
        ),
        (
            4000,
            "                      6         7         8         9        10        11   ",
            "                      #6         7         8         9        10        11   ",
            "a block's orbital numbers were expected, or 'SPIN DOWN', or the grid's end: "
            "a line of dashes or of stars",
        ),
        # In the SPIN DOWN half, no other SPIN line may come.
        (
            4436,
            "                      6         7         8         9        10        11   ",
            "                      #6         7         8         9        10        11   ",
            "a block's orbital numbers were expected, or the grid's end: a line of dashes or of stars",
        ),
        (
            3986,
            "SPIN UP",
            "SPIN uP",
            "a block's orbital numbers were expected after the title, or 'THRESHOLD FOR PRINTING "
            "IS x%', 'SPIN UP', or the grid's end: a line of dashes or of stars",
        ),
    ],
)
def test_a_damaged_line_of_the_unrestricted_grid_is_named(
    line: int, printed: str, damaged: str, reason: str, real_dir: Path, write_file
) -> None:
    lines = (real_dir / "orca5.0_sp_un_dvb.out").read_text().splitlines(keepends=True)
    assert lines[line - 1] == printed + "\n"
    lines[line - 1] = damaged + "\n"
    with pytest.raises(ParseError) as info:
        loewdin_grids(write_file("".join(lines)))
    assert (info.value.line, info.value.line_text, info.value.reason) == (line, damaged, reason)


def test_spin_up_without_spin_down_is_not_whole(write_file) -> None:
    lines = (GRIDS / "scf_unrestricted.out").read_text().splitlines(keepends=True)
    # Lines 22-29: SPIN DOWN, its block and its blank line; the stars of line 33 follow.
    assert lines[21] == "SPIN DOWN\n" and lines[32].strip() == "*" * 29
    with pytest.raises(ParseError) as info:
        loewdin_grids(write_file("".join(lines[:21] + lines[29:])))
    assert (info.value.line, info.value.line_text.strip()) == (25, "*" * 29)
    assert info.value.reason == (
        "the grid ends before 'SPIN DOWN': a grid that begins with 'SPIN UP' prints "
        "'SPIN DOWN' and its blocks before its end"
    )
    # SPIN DOWN without a block of its own is no more whole.
    with pytest.raises(ParseError) as info:
        loewdin_grids(write_file("".join(lines[:22] + lines[29:])))
    assert (info.value.line, info.value.reason) == (26, "the grid ends before the blocks of 'SPIN DOWN'")
