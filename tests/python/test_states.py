"""excited_states / excited_state_list: the spin-free excited states of
TD-DFT/TDA runs as pyarrow tables, from the real outputs and our fixtures.
Expected values are copied from the text of the files."""

import gzip
import re
import shutil
import warnings
from pathlib import Path

import pytest

from support import DATA, THREE_TABLES

pa = pytest.importorskip("pyarrow")

import kelvaro_tools  # noqa: E402
from kelvaro_tools import (  # noqa: E402
    EmptySectionWarning,
    IncompleteOutputWarning,
    IncompleteSectionError,
    NoSectionError,
    ParseError,
    excited_state_list,
    excited_states,
)
from kelvaro_tools.reading import read_file  # noqa: E402

pytestmark = pytest.mark.filterwarnings("ignore::kelvaro_tools.IncompleteOutputWarning")

STATES = DATA / "states"

STATE_COLUMNS = [
    "method",
    "multiplicity",
    "state",
    "energy_eh",
    "energy_ev",
    "energy_cm",
    "s_squared",
    "symmetry",
]
EXCITATION_COLUMNS = [
    "from_orbital",
    "from_spin",
    "direction",
    "to_orbital",
    "to_spin",
    "weight",
    "coefficient",
]

# Per real output: state 1 of the singlets with its first excitation, the
# last triplet state, and the numbers of states and excitation rows.
REAL = {
    "orca5.0_tddft_dvb.out": {
        "first": (
            "TD-DFT/TDA",
            1,
            1,
            0.196682,
            5.352,
            43166.7,
            0.0,
            "Bu",
            33,
            "a",
            "->",
            35,
            "a",
            0.563022,
            0.75034767,
        ),
        "last": ("TD-DFT/TDA", 3, 5, 0.194703, 5.298, 42732.3, 2.0, "Bu"),
        "states": 10,
        "rows": 35,
    },
    "orca5.0_tddft_soc_dvb.out": {
        "first": (
            "TD-DFT/TDA",
            1,
            1,
            0.169529,
            4.613,
            37207.2,
            0.0,
            None,
            33,
            "a",
            "->",
            35,
            "a",
            0.251106,
            0.50110436,
        ),
        "last": ("TD-DFT/TDA", 3, 10, 0.244054, 6.641, 53563.7, 2.0, None),
        "states": 20,
        "rows": 75,
    },
    "orca6.0_tddft_soc.out": {
        "first": (
            "TD-DFT/TDA",
            1,
            1,
            0.099557,
            2.709,
            21850.1,
            0.0,
            None,
            15,
            "a",
            "->",
            16,
            "a",
            0.989508,
            -0.99474011,
        ),
        "last": ("TD-DFT/TDA", 3, 10, 0.228725, 6.224, 50199.2, 2.0, None),
        "states": 10,
        "rows": 15,
    },
}


def row(table: "pa.Table", i: int, columns: list[str]) -> tuple[object, ...]:
    return tuple(table.column(c)[i].as_py() for c in columns)


@pytest.mark.parametrize("name", sorted(REAL))
def test_real_outputs(name: str, real_dir: Path) -> None:
    want = REAL[name]
    path = real_dir / name
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # the real outputs terminated normally
        rows = excited_states(path)
        states = excited_state_list(path)
    assert rows.column_names == STATE_COLUMNS + EXCITATION_COLUMNS
    assert states.column_names == STATE_COLUMNS
    assert (rows.num_rows, states.num_rows) == (want["rows"], want["states"])
    assert row(rows, 0, STATE_COLUMNS + EXCITATION_COLUMNS) == want["first"]
    assert row(states, 0, STATE_COLUMNS) == want["first"][:8]
    assert row(states, states.num_rows - 1, STATE_COLUMNS) == want["last"]
    # Each state's excitations follow it; the singlets come before the triplets.
    assert states.column("multiplicity").to_pylist() == sorted(states.column("multiplicity").to_pylist())


def test_orca6_numbers_the_triplets_after_the_singlets(real_dir: Path) -> None:
    states = excited_state_list(real_dir / "orca6.0_tddft_soc.out")
    assert states.column("state").to_pylist() == list(range(1, 11))
    assert states.column("multiplicity").to_pylist() == [1] * 5 + [3] * 5


def test_types() -> None:
    table = excited_states(STATES / "orca5_symmetry_lines.out")
    types = {f.name: f.type for f in table.schema}
    assert types["multiplicity"] == pa.uint8()
    # Null in the open-shell block where ORCA prints no Mult.
    assert table.schema.field("multiplicity").nullable
    assert types["state"] == types["from_orbital"] == types["to_orbital"] == pa.uint32()
    for name in ("energy_eh", "energy_ev", "energy_cm", "s_squared", "weight", "coefficient"):
        assert types[name] == pa.float64(), name
    for name in ("method", "symmetry", "from_spin", "direction", "to_spin"):
        assert pa.types.is_dictionary(types[name]), name
    # Six decimals in hartree, eight in the coefficient: binary64 keeps them.
    assert table.column("energy_eh")[0].as_py() == 0.196682
    assert table.column("coefficient")[1].as_py() == -0.65350693


def test_full_tddft_deexcitations_and_states_without_excitations() -> None:
    table = excited_states(STATES / "full_tddft.out")
    assert table.column("method").to_pylist() == ["TD-DFT"] * 5
    assert table.column("direction").to_pylist() == ["->", "<-", None, "->", None]
    assert table.column("from_spin").to_pylist() == ["b", "b", None, "a", None]
    assert table.column("s_squared").null_count == 5
    # State 2 has no excitations: one row, the excitation columns null.
    assert row(table, 2, STATE_COLUMNS) == ("TD-DFT", 1, 2, 0.2, 5.442, 43895.0, None, None)
    assert all(v is None for v in row(table, 2, EXCITATION_COLUMNS))
    assert row(table, 1, EXCITATION_COLUMNS) == (33, "b", "<-", 35, "b", 0.012, 0.10954451)


@pytest.mark.parametrize(
    ("which", "energies"),
    [("first", None), ("last", [0.196683]), ("all", None)],
)
def test_which_run_and_a_malformed_one(which: str, energies: list[float] | None) -> None:
    path = STATES / "malformed_then_good.out"
    if energies is None:
        with pytest.raises(ParseError) as info:
            excited_states(path, which)  # type: ignore[arg-type]
        assert (info.value.line, info.value.reason) == (8, "the energy in Eh '0.19x682' is not a number")
        assert info.value.line_text.startswith("STATE  1:  E=   0.19x682 au")
        assert str(info.value).startswith(f"{path}:8: ")
    else:
        assert excited_states(path, which).column("energy_eh").to_pylist() == energies  # type: ignore[arg-type]


def test_all_runs_are_numbered(tmp_path: Path) -> None:
    once = (STATES / "orca6_mult.out").read_text()
    path = tmp_path / "two_steps.out"
    path.write_text(once + once.replace("0.099557", "0.099558"))
    with pytest.warns(IncompleteOutputWarning):
        table = excited_state_list(path, "all")
    assert table.column_names == ["run", *STATE_COLUMNS]
    assert table.column("run").to_pylist() == [0, 0, 0, 1, 1, 1]
    assert table.column("energy_eh").to_pylist()[::3] == [0.099557, 0.099558]
    with pytest.warns(IncompleteOutputWarning):
        assert excited_state_list(path, "last").column("energy_eh")[0].as_py() == 0.099558


def test_cut_off_run() -> None:
    path = STATES / "cut_off.out"
    with pytest.raises(IncompleteSectionError) as info:
        excited_states(path)
    assert info.value.line == 34
    with pytest.warns(
        IncompleteOutputWarning, match=r"cut_off.out:34: the file ends inside the excited states"
    ):
        table = excited_states(path, partial=True)
    # Singlet 1 and triplet 1; triplet 2 was cut off.
    assert table.column("multiplicity").to_pylist() == [1, 3]
    assert table.column("coefficient").to_pylist() == [0.75034767, -0.94153326]


def test_orca6_symmetry_on_the_state_line() -> None:
    # "STATE  1:  E=   0.196688 au      5.352 eV    43168.0 cm**-1 <S**2> =   0.000000 Sym: Bu Mult 1"
    states = excited_state_list(STATES / "orca6_sym.out")
    assert row(states, 0, STATE_COLUMNS) == ("TD-DFT/TDA", 1, 1, 0.196688, 5.352, 43168.0, 0.0, "Bu")
    assert states.column("symmetry").to_pylist() == ["Bu", "Ag", "Bu"]
    assert states.column("multiplicity").to_pylist() == [1, 1, 3]


def test_open_shell_block_real(real_dir: Path) -> None:
    # ORCA 5.0.4 UKS: one "TD-DFT/TDA EXCITED STATES" block, no Mult.
    path = real_dir / "orca5.0_tddft_uks.out"
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        rows = excited_states(path)
        states = excited_state_list(path)
    assert states.num_rows == 4 and rows.num_rows == 8
    # "STATE  1:  E=   0.033866 au      0.922 eV     7432.7 cm**-1 <S**2> =   0.794735"
    assert row(states, 0, STATE_COLUMNS) == ("TD-DFT/TDA", None, 1, 0.033866, 0.922, 7432.7, 0.794735, None)
    assert states.column("multiplicity").null_count == 4
    assert states.column("s_squared").to_pylist() == [0.794735, 0.777135, 2.525836, 2.699007]
    # "14a ->  16a  :     0.020840 (c= -0.14436015)", "13b ->  16b ...", "14b ->  15b ..."
    first = [row(rows, i, EXCITATION_COLUMNS) for i in range(3)]
    assert first == [
        (14, "a", "->", 16, "a", 0.020840, -0.14436015),
        (13, "b", "->", 16, "b", 0.020483, -0.14311789),
        (14, "b", "->", 15, "b", 0.935381, 0.96715096),
    ]
    assert rows.column("state").to_pylist()[:4] == [1, 1, 1, 2]
    # No SOC section in an open-shell run: absent, not a crash.
    with pytest.raises(NoSectionError):
        kelvaro_tools.soc_states(path)


def test_open_shell_block_orca6() -> None:
    # ORCA 6 ends the open-shell STATE line with the multiplicity it estimates.
    states = excited_state_list(STATES / "open_shell_orca6.out")
    assert states.column("multiplicity").to_pylist() == [2, 4]
    assert states.column("symmetry").to_pylist() == [None, "B1"]
    rows = excited_states(STATES / "open_shell_orca6.out")
    assert rows.column("to_spin").to_pylist() == ["a", "b", "a", "b"]
    # A closed-shell file and an open-shell one make one table.
    table = kelvaro_tools.tables.concat([excited_state_list(STATES / "orca6_mult.out"), states])
    assert table.column("multiplicity").to_pylist() == [1, 1, 3, 2, 4]


def test_cut_after_the_triplets_banner() -> None:
    path = STATES / "cut_after_banner.out"
    with pytest.raises(IncompleteSectionError) as info:
        excited_state_list(path)
    assert (info.value.line, info.value.line_text) == (19, "   Lowest Energy          :     0.068436000000")
    with pytest.warns(IncompleteOutputWarning, match=r"cut_after_banner.out:19: the file ends inside"):
        table = excited_state_list(path, partial=True)
    assert table.column("energy_eh").to_pylist() == [0.099557]


@pytest.mark.parametrize(
    ("name", "lines", "singlets"),
    [
        ("orca6.0_tddft_soc.out", 1600, 5),
        ("orca5.0_tddft_soc_dvb.out", 1500, 10),
        ("orca5.0_tddft_dvb.out", 3800, 5),
    ],
)
def test_real_output_cut_before_its_triplets(
    real_dir: Path, tmp_path: Path, name: str, lines: int, singlets: int
) -> None:
    # Cut between "* Entering triplet calculation *" and the TRIPLETS title.
    text = (real_dir / name).read_bytes().split(b"\n")
    cut = tmp_path / name
    cut.write_bytes(b"\n".join(text[:lines]) + b"\n")
    with pytest.raises(IncompleteSectionError) as info:
        excited_state_list(cut)
    assert info.value.line == lines
    table = excited_state_list(cut, partial=True)
    assert table.column("multiplicity").to_pylist() == [1] * singlets


def test_a_header_without_states() -> None:
    with pytest.warns(EmptySectionWarning):
        table = excited_states(STATES / "title_without_states.out")
    assert table.num_rows == 0
    assert table.column_names == STATE_COLUMNS + EXCITATION_COLUMNS


def test_no_excited_states() -> None:
    with pytest.raises(NoSectionError, match="no TD-DFT/TDA excited states"):
        excited_states(THREE_TABLES)


def test_compressed_output(tmp_path: Path) -> None:
    plain = STATES / "orca5_plain.out"
    packed = tmp_path / "plain.out.gz"
    with plain.open("rb") as src, gzip.open(packed, "wb") as dst:
        shutil.copyfileobj(src, dst)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", IncompleteOutputWarning)
        assert excited_states(packed).equals(excited_states(plain))


def test_exported_lazily() -> None:
    assert {"excited_states", "excited_state_list"} <= set(kelvaro_tools.__all__)
    assert kelvaro_tools.excited_states is excited_states


# ---------------------------------------------------------------------------
# One damaged line: each run reads whole, or is malformed; never fewer
# states called ok.

SWEEP = STATES / "damage_sweep.out"
TITLE = re.compile(r"TD-DFT(/TDA)? EXCITED STATES( \((SINGLETS|TRIPLETS)\))?")
BLOCK_END = re.compile(r"\s*(-+|\*+)\s*")


def damages(line: str) -> dict[str, str]:
    """The line under each damage that changes it."""
    out: dict[str, str] = {}
    content = line.strip()
    if content:
        start = line.index(content[0])
        out["delete the first character"] = line[:start] + line[start + 1 :]
        end = len(line.rstrip())
        out["delete the last character"] = line[: end - 1] + line[end:]
    word = re.search(r"[A-Za-z]+", line)
    if word:
        swapped = word.group().swapcase()
        out["change the case of a keyword"] = line[: word.start()] + swapped + line[word.end() :]
    out["prefix a character"] = "x" + line
    number = re.search(r"\d\.\d\d", line)
    if number:
        out["split a number"] = line[: number.start() + 3] + " " + line[number.start() + 3 :]
    return {name: damaged for name, damaged in out.items() if damaged != line}


def section_lines(lines: list[str]) -> list[int]:
    """The indices of the lines of every run's blocks, from the line after
    the title of its first block (a title that the title search must see,
    or the run is not there to be called anything) to the line that ends its
    last block, the triplets' banner and title included."""
    out: list[int] = []
    for i, line in enumerate(lines):
        if not TITLE.fullmatch(line.strip()):
            continue
        if "TRIPLETS" in line:
            out.append(i)
        j = i + 1
        while j < len(lines):
            out.append(j)
            if j > i + 4 and (BLOCK_END.fullmatch(lines[j]) or TITLE.fullmatch(lines[j].strip())):
                break
            j += 1
        if j + 1 < len(lines) and lines[j + 1].strip() == "* Entering triplet calculation *":
            out += [j + 1, j + 2]
    return out


def outcome(path: Path) -> list[tuple[int, str, int, int]]:
    sections = read_file(path, states=True).sections
    return [(s.start_line, s.status, s.parents.num_rows, s.num_rows) for s in sections]


def check_damages(text: str, indices: list[int], tmp_path: Path) -> int:
    """Applies every damage to every line of `indices`; returns how many
    made a run malformed."""
    lines = text.split("\n")
    path = tmp_path / "damaged.out"
    path.write_text(text)
    whole = outcome(path)
    assert whole and all(status == "ok" for _, status, _, _ in whole)
    malformed = 0
    for i in indices:
        for name, damaged in damages(lines[i]).items():
            path.write_text("\n".join([*lines[:i], damaged, *lines[i + 1 :]]))
            got = outcome(path)
            where = f"{name} in line {i + 1}: {damaged!r}"
            if got == whole:
                continue
            bad = [s for s in got if s[1] == "malformed"]
            assert bad, f"{where}: {got}, whole {whole}"
            # The other runs are read as they are in the whole file.
            assert all(s in whole for s in got if s[1] != "malformed"), where
            malformed += 1
    return malformed


def test_damaged_lines_of_a_fixture(tmp_path: Path) -> None:
    text = SWEEP.read_text()
    lines = text.split("\n")
    # Every line but the first title, which the title search must see.
    indices = [i for i, line in enumerate(lines) if "(SINGLETS)" not in line]
    assert check_damages(text, indices, tmp_path) > 50


@pytest.mark.parametrize(
    "name",
    [
        "orca5.0_tddft_dvb.out",
        "orca5.0_tddft_soc_dvb.out",
        "orca5.0_tda_opt_benzene.out",
        "orca5.0_tddft_uks.out",
        "orca6.0_tddft_soc.out",
    ],
)
def test_damaged_lines_of_real_outputs(real_dir: Path, tmp_path: Path, name: str) -> None:
    text = (real_dir / name).read_text()
    indices = section_lines(text.split("\n"))
    assert len(indices) > 20
    assert check_damages(text, indices, tmp_path) > 0


DAMAGED_TRIPLETS = "a damaged title: 'TD-DFT/TDA EXCITED STATES (TRIPLETS)' was expected"


@pytest.mark.parametrize(
    ("old", "new", "reason"),
    [
        # The block of singlets ended at the damaged line: 6 of 10 states.
        (
            "STATE  2:",
            "STAT   2:",
            "a STATE line, a blank line or the end of the block (a line of dashes or stars, or "
            "the next title) was expected after a state",
        ),
        # The triplets were lost with the title that the search no longer saw.
        ("(TRIPLETS)", "(triplets)", DAMAGED_TRIPLETS),
        ("(TRIPLETS)", "(TRIPLETS)\u00a0", DAMAGED_TRIPLETS),
    ],
)
def test_damaged_line_of_orca6_is_named(
    real_dir: Path, tmp_path: Path, old: str, new: str, reason: str
) -> None:
    text = (real_dir / "orca6.0_tddft_soc.out").read_text()
    at = text.index(old)
    line = text.count("\n", 0, at) + 1
    path = tmp_path / "damaged.out"
    path.write_text(text[:at] + new + text[at + len(old) :])
    with pytest.raises(ParseError) as info:
        excited_state_list(path)
    assert info.value.line == line
    assert info.value.line_text == text.split("\n")[line - 1].replace(old, new)
    assert info.value.reason.startswith(reason)


def test_announced_triplets_that_never_came_before_the_end(tmp_path: Path) -> None:
    # Lines 31-49, the block of triplets and the title after it, gone: ORCA
    # terminates after the banner with no triplets.
    lines = SWEEP.read_text().split("\n")
    kept = [line for i, line in enumerate(lines) if not 30 <= i <= 48]
    path = tmp_path / "no_triplets.out"
    path.write_text("\n".join(kept))
    with pytest.raises(ParseError) as info:
        excited_state_list(path)
    banner = "                  * Entering triplet calculation *"
    assert (info.value.line, info.value.line_text) == (20, banner)
    assert "before ORCA's termination line" in info.value.reason
