"""The `kelvaro` command, run as a subprocess on fixture files."""

import csv
import gzip
import io
import json
import math
import os
import re
import struct
import subprocess
import sys
from decimal import Decimal
from pathlib import Path

import pytest

import kelvaro

from support import DATA, LOEWDIN, SOC, SOC_EDGE, STATUS_COLUMNS, THREE_TABLES, altered, f32, large_loewdin

_SCRIPT = Path(sys.executable).with_name("kelvaro")
COMMAND = [str(_SCRIPT)] if _SCRIPT.exists() else [sys.executable, "-m", "kelvaro_tools"]


def run(*args: str | bytes | Path) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [*COMMAND, *map(os.fsencode, args)],
        capture_output=True,
        text=True,
        encoding="utf-8",
        errors="backslashreplace",
        timeout=120,
    )


def ok(*args: str | Path) -> str:
    r = run(*args)
    assert r.returncode == 0, r.stderr
    return r.stdout


def b32(x: float) -> int:
    """Bit pattern of the binary32 value nearest to x (NaN compares equal)."""
    return struct.unpack("<I", struct.pack("<f", x))[0]


def as_bits(tree: object) -> object:
    """The tree with every float replaced by its binary32 bit pattern."""
    if isinstance(tree, dict):
        return {k: as_bits(v) for k, v in tree.items()}
    if isinstance(tree, list):
        return [as_bits(v) for v in tree]
    if isinstance(tree, float):
        return ("f32", b32(tree))
    return tree


# --- tables ---------------------------------------------------------------

# The rows of examples/tddft_soc.out, components sorted by weight (equal
# weights keep the file's order), values as the file prints them.
SOC_ROWS = [
    "0 0.00 1.00000 0 0 0 0.41293 -0.91076",
    "1 21641.44 0.50000 1 1 -1 -0.68710 -0.16701",
    "0.50000 1 1 1 0.00048 0.70711",
    "2 21641.44 0.50000 1 1 -1 0.68700 0.16740",
    "0.50000 1 1 1 0.00008 0.70711",
    "3 21641.44 1.00000 1 1 0 -0.78406 -0.62068",
    "4 30301.60 0.98211 2 0 0 -0.13951 0.97920",
    "0.01789 2 1 1 0.10011 -0.08901",
]
SOC_HEADER = "State E(cm-1) Weight Root Spin Ms Real Imag"


def table_body(out: str, header: str) -> list[str]:
    lines = out.splitlines()
    start = next(i for i, line in enumerate(lines) if line.split() == header.split())
    return lines[start:]


def test_soc_table_rows_and_alignment() -> None:
    lines = table_body(ok("soc", SOC), SOC_HEADER)
    assert [line.split() for line in lines[1:]] == [row.split() for row in SOC_ROWS]

    # Every column is right-aligned under its heading; rows that continue a
    # state leave the first two columns blank.
    def ends(line: str) -> list[int]:
        return [m.end() for m in re.finditer(r"\S+", line)]

    header_ends = ends(lines[0])
    for line in lines[1:]:
        e = ends(line)
        assert e == header_ends[-len(e) :], line


def test_soc_table_sorts_components_by_weight() -> None:
    # cli_soc_edge.out lists state 0's components in ascending weight, and
    # state 1's NaN weight before a number: NaN goes last.
    lines = table_body(ok("soc", SOC_EDGE), SOC_HEADER)
    weights_roots = [line.split()[-6:-4] for line in lines[1:6]]
    assert weights_roots == [["0.75", "0"], ["0.24", "1"], ["0.01", "2"], ["0.1", "4"], ["nan", "3"]]


LOEWDIN_HEADER = "Orbital E(Eh) Occ Atom Element Type %"


def loewdin_rows(out: str) -> list[list[str]]:
    return [line.split() for line in table_body(out, LOEWDIN_HEADER)[1:]]


# Per orbital of examples/casscf_loewdin.out: number, energy, occupation and
# its contributions, largest first (equal values keep the file's order).
LOEWDIN_ORBITALS = [
    ("0", "-11.26446", "2.00000", ["0 C s 99.2", "1 O pz 0.8", "0 C pz 0.0", "1 O s 0.0"]),
    ("1", "-11.26444", "2.00000", ["1 O s 98.4", "1 O pz 1.5", "0 C pz 0.1", "0 C s 0.0"]),
    ("2", "-0.71234", "2.00000", ["1 O pz 56.7", "0 C pz 40.2", "0 C s 3.1", "1 O s 0.0"]),
    ("3", "-0.50012", "1.98211", ["1 O pz 88.4", "1 O s 11.6", "0 C s 0.0", "0 C pz 0.0"]),
    ("4", "-0.43501", "1.01772", ["1 O pz 84.9", "0 C s 12.0", "1 O s 3.1", "0 C pz 0.0"]),
    ("5", "0.11020", "0.01790", ["0 C pz 51.2", "1 O pz 48.0", "0 C s 0.8", "1 O s 0.0"]),
    ("6", "0.25013", "0.00000", ["0 C pz 61.0", "1 O pz 26.6", "1 O s 12.4", "0 C s 0.0"]),
    ("7", "0.61880", "0.00000", ["0 C s 55.1", "1 O s 44.9", "0 C pz 0.0", "1 O pz 0.0"]),
]


@pytest.mark.parametrize(("options", "top"), [((), 3), (("--top", "1"), 1), (("--top", "9"), 4)])
def test_loewdin_table_shows_the_top_contributions(options: tuple[str, ...], top: int) -> None:
    expected = []
    for number, energy, occupation, contributions in LOEWDIN_ORBITALS:
        for i, c in enumerate(contributions[:top]):
            expected.append(([number, energy, occupation] if i == 0 else []) + c.split())
    assert loewdin_rows(ok("loewdin", LOEWDIN, *options)) == expected


# --- JSON -----------------------------------------------------------------


@pytest.mark.parametrize(("command", "path"), [("soc", SOC), ("soc", SOC_EDGE), ("loewdin", LOEWDIN)])
def test_json_is_the_module_result(command: str, path: Path) -> None:
    parse = kelvaro.parse_tddft if command == "soc" else kelvaro.parse_casscf
    assert as_bits(json.loads(ok(command, path, "--json"))) == as_bits(parse(str(path)))


def test_json_prints_the_shortest_binary32_decimals() -> None:
    # Read as doubles, the numbers are exactly the file's decimal texts.
    soc = json.loads(ok("soc", SOC, "--json"))["soc_matrix"]["eigenvectors"]
    assert [s["energy"] for s in soc] == [0.0, 21641.44, 21641.44, 21641.44, 30301.6]
    assert [e["real"] for e in soc[4]["elements"]] == [-0.13951, 0.10011]
    table = json.loads(ok("loewdin", LOEWDIN, "--json"))["orbital_contributions"]
    assert [o["occupation"] for o in table[:6]] == [2.0, 2.0, 2.0, 1.98211, 1.01772, 0.0179]
    assert [c["contribution"] for c in table[2]["contributions"]] == [3.1, 40.2, 0.0, 56.7]


@pytest.mark.parametrize(
    ("command", "path"),
    [("loewdin", DATA / "casscf_loewdin_shells.out"), ("soc", SOC_EDGE)],
)
def test_json_numbers_are_spelt_as_python_spells_them(command: str, path: Path) -> None:
    # casscf_loewdin_shells.out prints 40.0 and 25.0 (once spelt 4e+01 and 2e+01);
    # cli_soc_edge.out 3.4028235e38 and 7.1e-46.
    text = ok(command, path, "--json")
    reals = re.findall(r": (-?[0-9][0-9.e+-]*)(?=,?\n)", text)
    reals = [r for r in reals if not r.lstrip("-").isdigit()]  # integers are not reals
    assert reals and all(r == repr(float(r)) for r in reals), [r for r in reals if r != repr(float(r))]
    assert "40.0" in reals if command == "loewdin" else "3.4028235e+38" in reals


def test_json_keys_in_field_order() -> None:
    # The module's dict key order varies between runs; the JSON's does not.
    state = json.loads(ok("soc", SOC, "--json"))["soc_matrix"]["eigenvectors"][0]
    assert list(state) == ["n", "energy", "elements"]
    assert list(state["elements"][0]) == ["weight", "real", "imag", "root", "spin", "ms"]
    orbital = json.loads(ok("loewdin", LOEWDIN, "--json"))["orbital_contributions"][0]
    assert list(orbital) == ["orbital_nr", "energy", "occupation", "contributions"]
    assert list(orbital["contributions"][0]) == ["atom_nr", "element", "orbital_type", "contribution"]


def test_json_special_values() -> None:
    text = ok("soc", SOC_EDGE, "--json")
    states = json.loads(text)["soc_matrix"]["eigenvectors"]
    assert math.copysign(1.0, states[0]["energy"]) == -1.0  # "-0.00"
    assert math.isnan(states[1]["energy"])
    assert states[2]["energy"] == 3.4028235e38 and states[2]["elements"] == []
    assert states[3]["energy"] == 16777216.0  # "16777217" rounds to even
    last = states[3]["elements"][0]
    assert (last["weight"], last["real"], last["imag"]) == (1e-45, math.inf, -math.inf)
    assert (last["root"], last["spin"], last["ms"]) == (255, 3, -128)
    # Reals always read back as floats, never as ints.
    assert all(type(s["energy"]) is float for s in states)


# --- CSV ------------------------------------------------------------------


def read_csv(text: str) -> list[list[str]]:
    return list(csv.reader(io.StringIO(text)))


def numbers(row: list[str]) -> list[object]:
    """CSV cells as binary32 bit patterns where they are reals, else as text."""
    out: list[object] = []
    for cell in row:
        try:
            out.append(
                b32(float(cell)) if any(c in cell for c in ".eEan") or cell.lstrip("-").isdigit() else cell
            )
        except ValueError:
            out.append(cell)
    return out


def without_file(rows: list[list[str]], path: Path) -> list[list[str]]:
    """The CSV rows without their first column, which is the file's name."""
    assert rows[0][0] == "file" and {r[0] for r in rows[1:]} == {str(path)}
    return [r[1:] for r in rows]


def test_soc_csv() -> None:
    rows = without_file(read_csv(ok("soc", SOC, "--csv")), SOC)
    assert rows[0] == ["n", "energy", "weight", "real", "imag", "root", "spin", "ms"]
    assert len(rows) == 1 + 8  # one per component line of the file
    assert numbers(rows[1]) == numbers(["0", "0.00", "1.00000", "0.41293", "-0.91076", "0", "0", "0"])
    assert numbers(rows[-1]) == numbers(["4", "30301.60", "0.01789", "0.10011", "-0.08901", "2", "1", "1"])
    # Shortest binary32 decimals: the file's own digits, no float noise.
    assert rows[-1][1:5] == ["30301.6", "0.01789", "0.10011", "-0.08901"]
    # A state without components keeps one row with the component columns empty.
    edge = without_file(read_csv(ok("soc", SOC_EDGE, "--csv")), SOC_EDGE)
    assert [r for r in edge if r[0] == "2"] == [["2", "3.4028235e+38", "", "", "", "", "", ""]]


def test_loewdin_csv() -> None:
    rows = without_file(read_csv(ok("loewdin", LOEWDIN, "--csv")), LOEWDIN)
    assert rows[0] == [
        "orbital_nr",
        "energy",
        "occupation",
        "atom_nr",
        "element",
        "orbital_type",
        "contribution",
        "shell",
    ]
    assert len(rows) == 1 + 8 * 4  # 8 orbitals, 4 contribution lines each
    # Orbital 3, in the file's order of contribution lines.
    assert [numbers(r) for r in rows[13:17]] == [
        numbers(r)
        for r in [
            ["3", "-0.50012", "1.98211", "0", "C", "s", "0.0", "s"],
            ["3", "-0.50012", "1.98211", "0", "C", "pz", "0.0", "p"],
            ["3", "-0.50012", "1.98211", "1", "O", "s", "11.6", "s"],
            ["3", "-0.50012", "1.98211", "1", "O", "pz", "88.4", "p"],
        ]
    ]


def test_csv_without_pyarrow_is_the_same_table() -> None:
    # `pip install .` without extras: the pure-Python writer takes over.
    code = (
        "import sys; sys.modules['pyarrow'] = None; from kelvaro_tools.cli import main; "
        f"sys.exit(main(['soc', {str(SOC_EDGE)!r}, '--csv']))"
    )
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    plain, arrow = read_csv(r.stdout), read_csv(ok("soc", SOC_EDGE, "--csv"))
    assert [numbers(row) for row in plain] == [numbers(row) for row in arrow]


# --- failures -------------------------------------------------------------


def latin1_file(tmp_path: Path) -> Path:
    # A Latin-1 byte in a component line of the SOC block.
    path = tmp_path / "latin1.out"
    path.write_bytes(SOC.read_bytes().replace(b"0.41293", "0.41293 é".encode("latin-1")))
    return path


def undecodable_name(tmp_path: Path) -> bytes:
    path = os.fsencode(tmp_path) + b"/caf\xe9.out"
    with open(path, "wb"):  # the file exists: only its name is at fault
        pass
    return path


def binary_file(tmp_path: Path, suffix: str = "") -> Path:
    # Every byte value in turn: no ORCA header, and line 2 (after the line
    # feed 0x0a) holds 0x80, which is not UTF-8.
    path = tmp_path / f"data.bin{suffix}"
    data = bytes(range(256)) * 16
    path.write_bytes(gzip.compress(data) if suffix else data)
    return path


NOT_ORCA = (
    "not an ORCA text output: no ORCA version line in a header, and line 2 holds bytes that are not UTF-8"
)

FAILED = "kelvaro: 1 file: 1 failed"
MALFORMED = "kelvaro: 1 file: 1 malformed"
NO_SECTION = "kelvaro: 1 file: 1 absent"

# (command, file maker, the reason, the summary line, the text the named
# line holds or None when no line is to blame). A malformed section is named
# FILE:LINE: reason, the reason being the kelvaro module's message for the
# fault; a file without the section fails only with --strict.
FAILURES = {
    "missing file": ("soc", lambda t: t / "absent.out", "No such file or directory", FAILED, None),
    "directory": ("loewdin", lambda t: t, "Is a directory", FAILED, None),
    "not UTF-8": ("soc", latin1_file, "stream did not contain valid UTF-8", MALFORMED, "0.41293 \ufffd"),
    "no SOC section": ("soc", lambda t: LOEWDIN, "no spin-orbit-coupling section", NO_SECTION, None),
    "bad SOC number": (
        "soc",
        lambda t: altered(SOC, "0.41293", "0.4l293", t),
        "value is unusable: invalid real number: Invalid",
        MALFORMED,
        "0.4l293",
    ),
    "bad Loewdin number": (
        "loewdin",
        lambda t: altered(LOEWDIN, "99.2", "99.x", t),
        "value is unusable: invalid real number: Invalid",
        MALFORMED,
        "99.x",
    ),
    "no Loewdin table": ("loewdin", lambda t: SOC, "no Löwdin orbital-composition table", NO_SECTION, None),
    # Not an output that lacks the section: not an output.
    "binary file": ("soc", binary_file, NOT_ORCA, FAILED, None),
    "gzip of a binary file": ("loewdin", lambda t: binary_file(t, ".gz"), NOT_ORCA, FAILED, None),
    "binary file, spectrum": ("spectrum", binary_file, NOT_ORCA, FAILED, None),
    # The name is no obstacle: the empty file it names has no section.
    "name not UTF-8": ("soc", undecodable_name, "no spin-orbit-coupling section", NO_SECTION, None),
}


@pytest.mark.parametrize("case", FAILURES)
def test_failure_is_one_line_and_an_exit_status(case: str, tmp_path: Path) -> None:
    command, make, message, summary, culprit = FAILURES[case]
    path = make(tmp_path)
    r = run(command, path, "--strict")
    assert r.returncode == 1
    assert r.stdout == ""
    # One line, then the summary.
    shown = os.fsencode(path).decode("utf-8", "backslashreplace")
    where = shown
    if culprit is not None:
        lines = Path(os.fsdecode(path)).read_bytes().decode("utf-8", "replace").splitlines()
        where += f":{next(i for i, line in enumerate(lines, 1) if culprit in line)}"
    failure, last = r.stderr.splitlines()
    assert r.stderr.endswith("\n") and last == summary
    assert failure == f"kelvaro: {where}: {message}"
    # --quiet leaves the failure alone.
    assert run(command, path, "--strict", "--quiet").stderr == failure + "\n"


@pytest.mark.parametrize("case", [c for c in FAILURES if FAILURES[c][3] == NO_SECTION])
def test_a_file_without_the_section_is_a_warning_unless_strict(case: str, tmp_path: Path) -> None:
    command, make, message, summary, _ = FAILURES[case]
    path = make(tmp_path)
    shown = os.fsencode(path).decode("utf-8", "backslashreplace")
    r = run(command, path)
    assert (r.returncode, r.stdout) == (0, "")
    assert r.stderr.splitlines() == [f"kelvaro: {shown}: warning: {message}", summary]
    assert run(command, path, "--quiet").stderr == ""


def test_only_a_missing_soc_section_is_named_so(tmp_path: Path) -> None:
    assert "no spin-orbit-coupling section" in run("soc", LOEWDIN).stderr
    malformed = altered(SOC, "0.41293", "0.4l293", tmp_path)
    assert "no spin-orbit-coupling section" not in run("soc", malformed).stderr


@pytest.mark.parametrize(
    "args",
    [
        ("loewdin", str(LOEWDIN), "--top", "0"),
        ("loewdin", str(LOEWDIN), "--top", "2", "--json"),
        ("soc", str(SOC), "--json", "--csv"),
        ("soc", str(SOC), "--top", "2"),
        ("dipole", str(SOC)),
        (),
        ("spectrum", str(SOC), "--envelope"),
        ("spectrum", str(SOC), "--fwhm", "0"),
        ("spectrum", str(SOC), "--fwhm", "nan"),
        ("spectrum", str(SOC), "--unit", "Hz"),
        ("spectrum", str(SOC), str(SOC), "--plot", "x.png"),
        ("states", str(SOC), "--soc", "--which", "last"),
        ("couplings", str(SOC), "--plot", "x.png"),
        ("states", str(SOC), "--plot", "x.png"),
    ],
)
def test_usage_errors(args: tuple[str, ...]) -> None:
    r = run(*args)
    assert r.returncode == 2 and r.stdout == "" and "usage: kelvaro" in r.stderr


@pytest.mark.parametrize(
    "args",
    [
        ("--help",),
        *((command, "--help") for command in ("soc", "loewdin", "spectrum", "states", "couplings")),
    ],
)
def test_help(args: tuple[str, ...]) -> None:
    out = ok(*args)
    for text in (
        "usage: kelvaro",
        "examples:",
        "kelvaro soc run.out",
        "kelvaro loewdin",
        "binary32",
        "exit status",
    ):
        assert text in out


# --- several files ------------------------------------------------------------------


def test_several_files_and_globs_one_table_with_a_file_column(tmp_path: Path) -> None:
    for name in ("a.out", "b.out"):
        (tmp_path / name).write_bytes(SOC.read_bytes())
    r = run(
        "soc",
        str(tmp_path / "*.out"),
        str(tmp_path / "absent.out"),
        str(tmp_path / "none*.out"),
        "--csv",
        "--jobs",
        "2",
        "--quiet",
    )
    assert r.returncode == 1
    rows = read_csv(r.stdout)
    assert rows[0][0] == "file" and len(rows) == 1 + 2 * 8
    assert [row[0] for row in rows[1:]] == [str(tmp_path / "a.out")] * 8 + [str(tmp_path / "b.out")] * 8
    # One line per failure, no warnings with --quiet.
    assert sorted(r.stderr.splitlines()) == sorted(
        [
            f"kelvaro: {tmp_path / 'absent.out'}: No such file or directory",
            f"kelvaro: {tmp_path / 'none*.out'}: no file matches",
        ]
    )


def test_warnings_unless_quiet() -> None:
    r = run("soc", SOC)
    assert r.returncode == 0
    assert (
        r.stderr == f"kelvaro: {SOC}: warning: no '****ORCA TERMINATED NORMALLY****' line; "
        "ORCA may not have finished and the output may be incomplete\n"
        "kelvaro: 1 file: 1 read; 1 unfinished\n"
    )
    assert run("soc", SOC, "--quiet").stderr == ""


def test_show_report_is_accepted_and_shows_nothing_more() -> None:
    # Kept for scripts of earlier versions; the reader writes no report.
    r = run("soc", LOEWDIN, "--show-report", "--strict", "--quiet")
    assert r.returncode == 1
    assert r.stderr == f"kelvaro: {LOEWDIN}: no spin-orbit-coupling section\n"
    assert "--show-report" not in ok("soc", "--help")


def test_parquet_which_and_group(tmp_path: Path) -> None:
    pq = pytest.importorskip("pyarrow.parquet")
    out = tmp_path / "t.parquet"
    ok("loewdin", THREE_TABLES, LOEWDIN, "--which", "last", "--parquet", str(out), "--quiet")
    table = pq.read_table(out)
    assert table.column_names[0] == "file"
    first = table.slice(0, 1).to_pylist()[0]
    # Orbital 0 of the last table of the file, first contribution line.
    assert (first["file"], first["energy"], first["contribution"]) == (str(THREE_TABLES), f32("-11.25"), 97.0)
    rows = without_file(
        read_csv(ok("loewdin", THREE_TABLES, "--which", "all", "--group", "element", "--csv")), THREE_TABLES
    )
    assert rows[0] == ["table", "orbital_nr", "energy", "occupation", "element", "contribution"]
    assert len(rows) == 1 + 3 * 5 * 2
    assert numbers(rows[1])[:5] == numbers(["0", "0", "-11.26446", "2.00000", "C"])
    assert abs(float(rows[1][5]) - (99.2 + 0.0)) < 1e-4


def test_unwritable_parquet_is_one_line(tmp_path: Path) -> None:
    pytest.importorskip("pyarrow")
    out = tmp_path / "no such folder" / "t.parquet"
    r = run("soc", SOC, "--parquet", str(out), "--quiet")
    assert r.returncode == 1 and r.stderr.startswith(f"kelvaro: {out}: ") and r.stderr.count("\n") == 1


@pytest.mark.parametrize("output", [(), ("--csv",)])
def test_group_of_a_table_of_several_batches(output: tuple[str, ...], tmp_path: Path) -> None:
    pytest.importorskip("pyarrow")
    large = large_loewdin(tmp_path / "large.out")
    r = run("loewdin", large, "--group", "element", *output)
    assert (r.returncode, r.stderr) == (0, "kelvaro: 1 file: 1 read\n")
    # large_loewdin(): 600 orbitals, five elements of 6 atoms with 2 lines of 1.0 each.
    lines = r.stdout.splitlines()
    body = [line for line in lines if line.split()[-1:] == ["12.0"] or line.endswith(",12")]
    assert len(body) == 600 * 5, r.stdout[:300]


# casscf_loewdin_shells.out summed by shell: orbital, shell and the sum of
# its lines as the file prints them (p of orbital 0: 20.2 + 30.3 + 0.0 + 10.1).
SHELL_SUMS = [
    ("0", "s", "35.1"),
    ("0", "p", "60.6"),
    ("0", "d", "4.3"),
    ("1", "s", "40.0"),
    ("1", "p", "59.4"),
    ("1", "d", "0.6"),
]


@pytest.mark.parametrize("output", ["text", "csv"])
def test_sums_by_shell_print_the_decimals_of_the_file(output: str) -> None:
    pytest.importorskip("pyarrow")
    shells = DATA / "casscf_loewdin_shells.out"
    out = ok("loewdin", shells, "--group", "shell", *(["--csv"] if output == "csv" else []))
    if output == "text":
        lines = table_body(out, "orbital_nr energy occupation shell contribution")[1:]
        got = [(cells[0], cells[3], cells[4]) for cells in map(str.split, lines)]
        # Text keeps the file's one decimal: 40.0, not 40 or 39.99999...
        assert got == SHELL_SUMS
    else:
        rows = list(csv.DictReader(io.StringIO(out)))
        got = [(r["orbital_nr"], r["shell"], Decimal(r["contribution"])) for r in rows]
        assert got == [(n, shell, Decimal(value)) for n, shell, value in SHELL_SUMS]


# --- the summary, --strict and the status table ----------------------------------------


def finished(source: Path, folder: Path) -> Path:
    """A copy of source that ends as a finished ORCA run ends."""
    path = folder / f"finished_{source.name}"
    path.write_bytes(source.read_bytes() + b"\n                 ****ORCA TERMINATED NORMALLY****\n")
    return path


def cut(source: Path, folder: Path) -> Path:
    """A copy of source cut off inside the line of its last SOC state."""
    text = source.read_bytes()
    path = folder / f"cut_{source.name}"
    path.write_bytes(text[: text.rindex(b" STATE") + len(b" STATE  4:  303")])
    return path


def mixed(tmp_path: Path) -> dict[str, str]:
    """SOC outputs of every status, by status; "unfinished" is read, and
    lacks ORCA's termination line."""
    bad = tmp_path / "bad"
    bad.mkdir(exist_ok=True)
    return {
        "ok": str(finished(SOC, tmp_path)),
        "unfinished": str(SOC),
        "empty": str(finished(DATA / "tddft_soc_section_without_block.out", tmp_path)),
        "absent": str(LOEWDIN),
        "incomplete": str(cut(SOC, tmp_path)),
        "malformed": str(altered(finished(SOC, bad), "0.41293", "0.4l293", bad)),
        "failed": str(tmp_path / "absent.out"),
        "no-match": str(tmp_path / "none*.out"),
    }


# (statuses of the files given, options, exit status, summary line)
SUMMARY_LINES = [
    (
        ["ok", "unfinished", "empty", "absent"],
        [],
        0,
        "kelvaro: 4 files: 2 read, 1 empty, 1 absent; 1 unfinished",
    ),
    (
        ["ok", "unfinished", "empty", "absent"],
        ["--csv"],
        0,
        "kelvaro: 4 files: 2 read, 1 empty, 1 absent; 1 unfinished",
    ),
    (
        ["ok", "absent"],
        ["--strict"],
        1,
        "kelvaro: 2 files: 1 read, 1 absent",
    ),
    (
        ["ok", "failed", "no-match"],
        ["--csv", "--jobs", "2"],
        1,
        "kelvaro: 2 files: 1 read, 1 failed, 1 pattern matched nothing",
    ),
    (
        ["incomplete", "malformed", "ok"],
        [],
        1,
        "kelvaro: 3 files: 1 read, 1 incomplete, 1 malformed",
    ),
    (
        ["incomplete", "malformed", "ok"],
        ["--parquet", "OUT", "--jobs", "2"],
        1,
        "kelvaro: 3 files: 1 read, 1 incomplete, 1 malformed",
    ),
    (["incomplete"], ["--partial"], 0, "kelvaro: 1 file: 1 incomplete"),
    (["incomplete", "ok"], ["--partial", "--csv"], 0, "kelvaro: 2 files: 1 read, 1 incomplete"),
    (["empty"], ["--json"], 0, "kelvaro: 1 file: 1 empty"),
    (["ok"], [], 0, "kelvaro: 1 file: 1 read"),
]


@pytest.mark.parametrize(("statuses", "options", "status", "summary"), SUMMARY_LINES)
def test_summary_line(
    statuses: list[str], options: list[str], status: int, summary: str, tmp_path: Path
) -> None:
    if "--csv" in options or "--parquet" in options:
        pytest.importorskip("pyarrow")
    options = [str(tmp_path / "t.parquet") if o == "OUT" else o for o in options]
    files = mixed(tmp_path)
    r = run("soc", *(files[s] for s in statuses), *options)
    assert r.returncode == status
    lines = r.stderr.splitlines()
    # One summary, last; before it a line per file that is not simply read.
    assert lines[-1] == summary and sum(line.startswith("kelvaro: ") for line in lines) == len(lines)
    assert len(lines) - 1 == sum(s != "ok" for s in statuses)
    quiet = run("soc", *(files[s] for s in statuses), *options, "--quiet")
    assert quiet.returncode == status
    assert summary not in quiet.stderr and "warning" not in quiet.stderr


# --- ROCIS: its SOC section is empty, its SOC states in a block of their own ---------


def test_rocis_soc_states_stand_in_for_the_empty_section(real_dir: Path) -> None:
    path = real_dir / "orca4.2_rocis_dvb.out"
    r = run("soc", path)
    assert (r.returncode, r.stderr) == (0, "kelvaro: 1 file: 1 read\n")
    assert f"{path}: 30 ROCIS SOC state(s), components by weight" in r.stdout
    rows = [line.split() for line in table_body(r.stdout, SOC_HEADER)[1:]]
    # "State 2:     2316970.76 cm**-1" and its one component, spins as printed.
    assert rows[2] == ["2", "2316970.76", "1.000000", "1", "1/2", "1/2", "-0.361912", "0.932212"]

    table = read_csv(ok("soc", path, "--csv", "--quiet"))
    assert table[0] == ["file", "calculation", "n", "energy", "weight", "real", "imag", "root", "spin", "ms"]
    assert table[3] == [
        str(path),
        "rocis",
        "2",
        "2316970.76",
        "1",
        "-0.361912",
        "0.932212",
        "1",
        "1/2",
        "1/2",
    ]

    doc = json.loads(ok("soc", path, "--json"))
    assert doc["calculation"] == "rocis"
    assert doc["soc_matrix"]["eigenvectors"][3] == {
        "n": 3,
        "energy": 2316970.76,
        "elements": [
            {"weight": 1.0, "real": 0.954116, "imag": -0.299438, "root": 1, "spin": "1/2", "ms": "-1/2"}
        ],
    }


@pytest.mark.parametrize("name", ["orca4.2_rocis_dvb.out", "orca6.0_rocis_dvb.out"])
def test_rocis_text_columns_line_up(real_dir: Path, name: str) -> None:
    lines = table_body(ok("soc", real_dir / name, "--quiet"), SOC_HEADER)
    header = lines[0]
    ms = [line.split()[-3] for line in lines[1:]]
    assert {"1/2", "-1/2"} <= set(ms)  # both signs, so that the widths differ
    # Every cell, the spins and the sublevels too, ends under the end of its
    # heading; rows that continue a state leave the first two columns blank.
    header_ends = [m.end() for m in re.finditer(r"\S+", header)]
    for line in lines[1:]:
        ends = [m.end() for m in re.finditer(r"\S+", line)]
        assert ends == header_ends[-len(ends) :], line
    # The slashes of the spins and of the sublevels each in one column.
    assert len({line.rindex("/") for line in lines[1:]}) == 1
    assert len({line.index("/") for line in lines[1:]}) == 1


def test_rocis_and_tddft_files_in_one_table(real_dir: Path, tmp_path: Path) -> None:
    pq = pytest.importorskip("pyarrow.parquet")
    rocis = real_dir / "orca4.2_rocis_dvb.out"
    out = tmp_path / "soc.parquet"
    r = run("soc", SOC, rocis, LOEWDIN, "--parquet", out, "--quiet")
    assert r.returncode == 0, r.stderr
    table = pq.read_table(out).to_pylist()
    assert list(dict.fromkeys((row["file"], row["calculation"]) for row in table)) == [
        (str(SOC), "tddft"),
        (str(rocis), "rocis"),
    ]
    # A TD-DFT energy as the file prints it, in the texts of the spins.
    tddft = [row for row in table if row["calculation"] == "tddft"]
    assert (tddft[-1]["energy"], tddft[-1]["spin"], tddft[-1]["ms"]) == (30301.6, "1", "1")
    status = pq.read_table(tmp_path / "soc.status.parquet").to_pylist()
    assert [(row["file"], row["kind"], row["status"]) for row in status] == [
        (str(SOC), "soc", "ok"),
        (str(rocis), "rocis_soc", "ok"),
        (str(LOEWDIN), "soc", "absent"),
    ]


def test_tddft_table_has_no_calculation_column_without_rocis(real_dir: Path) -> None:
    header = read_csv(ok("soc", SOC, real_dir / "orca5.0_tddft_soc_dvb.out", "--csv", "--quiet"))[0]
    assert header == ["file", "n", "energy", "weight", "real", "imag", "root", "spin", "ms"]


@pytest.mark.parametrize(
    ("out", "status"),
    [("soc.parquet", "soc.status.parquet"), ("soc", "soc.status.parquet"), ("a.d/t.pq", "a.d/t.status.pq")],
)
def test_status_path(out: str, status: str) -> None:
    from kelvaro_tools.cli import status_path

    assert status_path(out) == status


def test_parquet_writes_the_status_beside_it(tmp_path: Path) -> None:
    pq = pytest.importorskip("pyarrow.parquet")
    files = mixed(tmp_path)
    order = ["no-match", "ok", "empty", "failed", "absent", "malformed", "unfinished"]
    out = tmp_path / "soc.parquet"
    r = run("soc", *(files[s] for s in order), "--parquet", out, "--quiet")
    assert r.returncode == 1
    table = pq.read_table(tmp_path / "soc.status.parquet")
    assert table.column_names == STATUS_COLUMNS
    status = table.to_pylist()
    # Patterns are expanded first: the pattern that matched nothing comes first.
    assert [(row["file"], row["status"], row["terminated_normally"]) for row in status] == [
        (files["no-match"], "no-match", None),
        (files["ok"], "ok", True),
        (files["empty"], "empty", True),
        (files["failed"], "FileNotFoundError", None),
        (files["absent"], "absent", False),
        (files["malformed"], "malformed", True),
        (files["unfinished"], "ok", False),
    ]
    reasons = [row["reason"] for row in status]
    assert reasons[1] is None and "no eigenvectors" in reasons[2] and "spin-orbit" in reasons[4]
    assert status[3]["errno"] == 2 and reasons[3] == "No such file or directory"
    # The line of the malformed number, as the file holds it.
    lines = Path(files["malformed"]).read_text().splitlines()
    number = next(i for i, line in enumerate(lines, 1) if "0.4l293" in line)
    assert (status[5]["line"], status[5]["line_text"], status[5]["occurrence"]) == (
        number,
        lines[number - 1],
        0,
    )
    assert set(pq.read_table(out)["file"].to_pylist()) == {files["ok"], files["unfinished"]}
    assert "OUT.status.parquet" in ok("soc", "--help")


def cut_real(real_dir: Path, tmp_path: Path) -> tuple[Path, int]:
    """orca5.0_tddft_soc_dvb.out cut inside "STATE 20:  39588.35" after
    "395"; the path and the number of that last line."""
    text = (real_dir / "orca5.0_tddft_soc_dvb.out").read_bytes()
    at = text.index(b" STATE 20:  39588.35")
    path = tmp_path / "cut.out"
    path.write_bytes(text[: at + len(b" STATE 20:  395")])
    return path, text[:at].count(b"\n") + 1


@pytest.mark.parametrize("output", [[], ["--json"], ["--csv"]])
def test_a_soc_block_cut_off_fails_unless_partial(output: list[str], real_dir: Path, tmp_path: Path) -> None:
    path, line = cut_real(real_dir, tmp_path)
    r = run("soc", path, *output)
    assert (r.returncode, r.stdout if not output or output != ["--csv"] else "") == (1, "")
    assert r.stderr.splitlines() == [
        f"kelvaro: {path}:{line}: the file ends inside the section",
        "kelvaro: 1 file: 1 incomplete",
    ]
    r = run("soc", path, *output, "--partial")
    assert r.returncode == 0
    assert r.stderr.splitlines() == [
        f"kelvaro: {path}:{line}: warning: the file ends inside the section; its rows up to there are kept",
        "kelvaro: 1 file: 1 incomplete",
    ]
    # The states before STATE 20, whose lines are complete: 0 to 19.
    if output == ["--json"]:
        states = json.loads(r.stdout)["soc_matrix"]["eigenvectors"]
        assert [s["n"] for s in states] == list(range(20))
    elif output == ["--csv"]:
        assert {row[1] for row in read_csv(r.stdout)[1:]} == {str(n) for n in range(20)}
    else:
        assert "20 SOC state(s)" in r.stdout


# --- the file column, however many files ----------------------------------------------


def csv_files(args: list[str | Path]) -> tuple[list[str], set[str]]:
    rows = read_csv(ok(*args, "--csv", "--quiet"))
    return rows[0], {r[0] for r in rows[1:]}


def parquet_files(args: list[str | Path], tmp_path: Path) -> tuple[list[str], set[str]]:
    pq = pytest.importorskip("pyarrow.parquet")
    out = tmp_path / "t.parquet"
    ok(*args, "--parquet", out, "--quiet")
    table = pq.read_table(out)
    # Dictionary-encoded, as the other texts: each name once, however many rows.
    assert str(table.schema.field("file").type) == "dictionary<values=string, indices=int32, ordered=0>"
    return table.column_names, set(table["file"].to_pylist())


# (command and options, files given: one path, a glob of one file, or two)
FILE_COLUMN = {
    "one soc": (["soc"], "one"),
    "glob of one": (["soc"], "glob"),
    "two": (["soc"], "two"),
    "one, by element": (["loewdin", "--group", "element"], "one"),
    "two, by shell": (["loewdin", "--group", "shell"], "two"),
    "one, every table": (["loewdin", "--which", "all"], "one"),
}


@pytest.mark.parametrize("output", ["csv", "parquet"])
@pytest.mark.parametrize("case", FILE_COLUMN)
def test_file_column_whatever_the_number_of_files(case: str, output: str, tmp_path: Path) -> None:
    pytest.importorskip("pyarrow")
    command, given = FILE_COLUMN[case]
    source = SOC if command[0] == "soc" else THREE_TABLES
    (tmp_path / "a.out").write_bytes(source.read_bytes())
    (tmp_path / "b.out").write_bytes(source.read_bytes())
    files = {"one": ["a.out"], "glob": ["a*.out"], "two": ["a.out", "b.out"]}[given]
    args: list[str | Path] = [command[0], *(tmp_path / f for f in files), *command[1:]]
    names, seen = csv_files(args) if output == "csv" else parquet_files(args, tmp_path)
    assert names[0] == "file"
    assert seen == {str(tmp_path / f) for f in (["a.out", "b.out"] if given == "two" else ["a.out"])}


# --- without pyarrow ------------------------------------------------------------------


@pytest.mark.parametrize(
    "args",
    [
        ["soc", str(SOC_EDGE)],
        ["soc", str(SOC), str(SOC_EDGE)],
        ["loewdin", str(LOEWDIN)],
        ["loewdin", str(THREE_TABLES), "--which", "all"],
    ],
)
def test_csv_without_pyarrow_has_the_columns_of_the_arrow_csv(args: list[str]) -> None:
    pytest.importorskip("pyarrow")
    code = (
        "import sys; sys.modules['pyarrow'] = None; from kelvaro_tools.cli import main; "
        f"sys.exit(main({[*args, '--csv', '--quiet']!r}))"
    )
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    plain, arrow = read_csv(r.stdout), read_csv(ok(*args, "--csv", "--quiet"))
    assert plain[0] == arrow[0] and plain[0][0] == "file"
    assert [numbers(row) for row in plain] == [numbers(row) for row in arrow]


# --- --plot draws one table of one file -------------------------------------------------


@pytest.mark.parametrize(
    ("args", "message"),
    [
        (["loewdin", str(THREE_TABLES), "--which", "all"], "--plot draws one table, --which all"),
        (["soc", str(SOC), str(SOC_EDGE)], "--plot draws one file, 2 given"),
        (["soc", str(DATA / "cli_soc_*.out"), str(SOC)], "--plot draws one file, 2 given"),
    ],
)
def test_plot_of_more_than_one_table_is_a_usage_error(args: list[str], message: str, tmp_path: Path) -> None:
    out = tmp_path / "picture.png"
    r = run(*args, "--plot", out)
    assert (r.returncode, r.stdout) == (2, "")
    assert "usage: kelvaro" in r.stderr and message in r.stderr
    assert not out.exists()


# A picture asked for and not drawn fails as a file without the section
# does with --strict: one line naming the file, exit status 1.
NOTHING_TO_PLOT = [
    (["soc", LOEWDIN], "no spin-orbit-coupling section"),
    (["loewdin", SOC], "no Löwdin orbital-composition table"),
    (["spectrum", SOC], "no absorption spectrum table"),
    (
        ["spectrum", DATA / "spectrum" / "numbered.out", "--soc"],
        "no SOC-corrected electric-dipole absorption spectrum table",
    ),
    # Sections without rows: read, but nothing to draw.
    (["soc", DATA / "tddft_soc_section_without_block.out"], "no SOC state with a finite energy to draw"),
    (["loewdin", DATA / "casscf_loewdin_table_without_orbitals.out"], "no orbital to draw"),
]


@pytest.mark.parametrize(("args", "reason"), NOTHING_TO_PLOT)
def test_plot_of_a_file_without_the_section_fails(
    args: list[str | Path], reason: str, tmp_path: Path
) -> None:
    pytest.importorskip("matplotlib")
    pytest.importorskip("pyarrow")
    out = tmp_path / "picture.png"
    r = run(*args, "--plot", out, "--quiet")
    assert (r.returncode, r.stdout, r.stderr) == (1, "", f"kelvaro: {args[1]}: {reason}\n")
    assert not out.exists()


@pytest.mark.parametrize("options", [["--csv"], ["--parquet", "OUT"], ["--group", "atom"]])
def test_a_table_that_cannot_be_made_fails_its_file(options: list[str], tmp_path: Path) -> None:
    # Making the rows fails (the slices of one file get their file column
    # while they are written): one line and the file's status, never a traceback.
    pytest.importorskip("pyarrow")
    out = tmp_path / "t.parquet"
    args = ["loewdin", str(LOEWDIN), *(str(out) if o == "OUT" else o for o in options)]
    code = (
        "import sys, kelvaro_tools.tables as t\n"
        "with_file = t.with_file\n"
        "def broken(table, file):\n"
        "    if table.num_rows: raise ArithmeticError('made up')\n"
        "    return with_file(table, file)\n"
        "t.with_file = broken\n"
        "from kelvaro_tools.cli import main\n"
        f"sys.exit(main({args!r}))"
    )
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert r.returncode == 1
    assert r.stderr.splitlines()[-2:] == [f"kelvaro: {LOEWDIN}: made up", "kelvaro: 1 file: 1 failed"], (
        r.stderr
    )
    if "--parquet" in options:
        pq = pytest.importorskip("pyarrow.parquet")
        assert not out.exists()
        status = pq.read_table(tmp_path / "t.status.parquet").to_pylist()
        assert status == [
            {
                "file": str(LOEWDIN),
                "kind": "loewdin",
                "occurrence": None,
                "status": "ArithmeticError",
                "line": None,
                "line_text": None,
                "reason": "made up",
                "version": None,
                "terminated_normally": False,
                "errno": None,
            }
        ]


# --- spectrum, states, couplings -----------------------------------------------------

SPECTRUM_DATA = DATA / "spectrum"

# (real file, options) -> (the title of the table chosen, how many
# transitions it prints, its first row's to_state, energy_cm and fosc as
# printed). The plain table, never the complex "*" one printed after it,
# unless --complex asks for that.
SPECTRA = {
    "spin-free, ORCA 5": (
        "orca5.0_tddft_dvb.out",
        [],
        ("ABSORPTION SPECTRUM VIA TRANSITION ELECTRIC DIPOLE MOMENTS", 10, "1", "43166.7", "0.005267213"),
    ),
    "SOC-corrected, ORCA 5": (
        "orca5.0_tddft_soc_dvb.out",
        ["--soc"],
        (
            "SPIN ORBIT CORRECTED ABSORPTION SPECTRUM VIA TRANSITION ELECTRIC DIPOLE MOMENTS",
            40,
            "1",
            "21641.4",
            "0.000000000",
        ),
    ),
    "complex, ORCA 5": (
        "orca5.0_tddft_soc_dvb.out",
        ["--complex"],
        (
            "SOC CORRECTED ABSORPTION SPECTRUM VIA TRANSITION ELECTRIC DIPOLE MOMENTS*",
            40,
            "1",
            "21641.4",
            "0.000000000",
        ),
    ),
    "complex velocity, ORCA 5": (
        "orca5.0_tddft_soc_dvb.out",
        ["--soc", "--complex", "--dipole", "velocity", "--which", "last"],
        (
            "SOC CORRECTED ABSORPTION SPECTRUM VIA TRANSITION VELOCITY DIPOLE MOMENTS*",
            40,
            "1",
            "21641.4",
            "0.000000000",
        ),
    ),
    "velocity, ORCA 6": (
        "orca6.0_tddft_soc.out",
        ["--dipole", "velocity"],
        ("ABSORPTION SPECTRUM VIA TRANSITION VELOCITY DIPOLE MOMENTS", 10, "1", "15020.0", "0.000000000"),
    ),
    "SOC-corrected, ORCA 6": (
        "orca6.0_tddft_soc.out",
        ["--soc"],
        (
            "SOC CORRECTED ABSORPTION SPECTRUM VIA TRANSITION ELECTRIC DIPOLE MOMENTS",
            20,
            "1",
            "15019.3",
            "0.000000018",
        ),
    ),
}


@pytest.mark.parametrize("case", SPECTRA)
def test_spectrum_chooses_its_table(case: str, real_dir: Path) -> None:
    name, options, (title, count, to_state, energy, fosc) = SPECTRA[case]
    path = real_dir / name
    r = run("spectrum", path, *options)
    assert (r.returncode, r.stderr) == (0, "kelvaro: 1 file: 1 read\n")
    assert r.stdout.splitlines()[0] == f"{path}: {title}: {count} transition(s) in the file's order"
    rows = read_csv(ok("spectrum", path, *options, "--csv", "--quiet"))
    head = rows[0]
    assert head[0] == "file" and len(rows) == 1 + count
    assert {r[head.index("title")] for r in rows[1:]} == {title}
    first = rows[1]
    assert (first[head.index("to_state")], float(first[head.index("energy_cm")])) == (to_state, float(energy))
    assert float(first[head.index("fosc")]) == float(fosc)


def test_spectrum_which_takes_the_first_or_the_last_table_of_an_optimisation(tmp_path: Path) -> None:
    # Two steps of an optimisation, each with its spectra: the second's first
    # transition has other numbers.
    first = (SPECTRUM_DATA / "numbered.out").read_text()
    second = first.replace(
        "   1   37207.2    268.8   0.410162235   3.62914  -1.90359  -0.07419   0.00000",
        "   1   36101.5    277.0   0.398000001   3.52914  -1.88000  -0.07000   0.00000",
    ).replace("0.059955624", "0.058000002")
    assert second != first
    path = tmp_path / "opt.out"
    path.write_text(first + second)

    def first_row(*options: str) -> tuple[str, str, str]:
        rows = read_csv(ok("spectrum", path, *options, "--csv", "--quiet"))
        head, row = rows[0], rows[1]
        return row[head.index("to_state")], row[head.index("energy_cm")], row[head.index("fosc")]

    assert first_row() == ("1", "37207.2", "0.410162235")
    assert first_row("--which", "first") == ("1", "37207.2", "0.410162235")
    assert first_row("--which", "last") == ("1", "36101.5", "0.398000001")
    assert first_row("--which", "last", "--dipole", "velocity")[2] == "0.058000002"
    assert first_row("--dipole", "velocity")[2] == "0.059955624"


def test_spectrum_of_rocis_falls_back_to_the_combined_table() -> None:
    path = SPECTRUM_DATA / "combined.out"
    r = run("spectrum", path)
    assert r.returncode == 0
    assert r.stderr.splitlines() == [
        f"kelvaro: {path}: warning: no spin-free electric-dipole spectrum; "
        "the combined ED+MD+EQ table is shown",
        "kelvaro: 1 file: 1 read",
    ]
    lines = table_body(r.stdout, "to_state energy_cm wavelength_nm fosc fosc_d2 fosc_m2_1e6 fosc_q2_1e6")
    assert [line.split() for line in lines[1:]] == [
        ["1", "2316970.8", "4.3", "0.03064160394932", "0.03064", "0.00253", "0.00226"],
        ["3", "2375571.0", "4.2", "0.00086027901431", "0.00000", "446.86131", "412.79298"],
    ]
    # The velocity table asked for is not there: no stand-in for that.
    r = run("spectrum", path, "--dipole", "velocity", "--strict")
    assert r.returncode == 1
    assert (
        r.stderr.splitlines()[0] == f"kelvaro: {path}: no spin-free velocity-dipole absorption spectrum table"
    )


@pytest.mark.parametrize(
    ("name", "option", "what"),
    [
        ("orca5.0_tddft_dvb.out", "--soc", "SOC-corrected"),  # no SOC-corrected spectrum
        ("orca6.0_tddft_soc.out", "--complex", "complex SOC-corrected"),  # ORCA 6 prints no '*' table
    ],
)
def test_spectrum_without_the_table_is_absent_unless_strict(
    real_dir: Path, name: str, option: str, what: str
) -> None:
    path = real_dir / name
    r = run("spectrum", path, option)
    assert (r.returncode, r.stdout) == (0, "")
    warning = f"kelvaro: {path}: warning: no {what} electric-dipole absorption spectrum table"
    assert r.stderr.splitlines() == [warning, "kelvaro: 1 file: 1 absent"]
    assert run("spectrum", path, option, "--strict").returncode == 1


# (--unit, the grid column); the band with fosc 1.171011871 at 216.3 nm
# (46230.3 cm-1) of orca5.0_tddft_dvb.out dominates the curve.
ENVELOPE_UNITS = [
    ("nm", "wavelength_nm", 216.3),
    ("eV", "energy_ev", 46230.3 / 8065.544),
    ("cm-1", "energy_cm", 46230.3),
]


@pytest.mark.parametrize(("unit", "column", "peak"), ENVELOPE_UNITS)
def test_spectrum_envelope_peaks_at_the_strongest_band(
    unit: str, column: str, peak: float, real_dir: Path
) -> None:
    path = real_dir / "orca5.0_tddft_dvb.out"
    rows = read_csv(ok("spectrum", path, "--envelope", "--unit", unit, "--fwhm", "0.1", "--csv", "--quiet"))
    assert rows[0] == ["file", column, "epsilon"]
    assert {r[0] for r in rows[1:]} == {str(path)}
    x, epsilon = max(((float(r[1]), float(r[2])) for r in rows[1:]), key=lambda p: p[1])
    assert x == pytest.approx(peak, rel=2e-3)
    # A Gaussian of area f / K in cm-1 (K = 4.319e-9 mol L-1 cm2), FWHM 0.1 eV:
    # its height, nearly all of the curve there.
    sigma = 0.1 * 8065.544 / (2 * math.sqrt(2 * math.log(2)))
    assert epsilon == pytest.approx(1.171011871 / 4.319e-9 / (sigma * math.sqrt(2 * math.pi)), rel=5e-3)


def test_spectrum_parquet_of_several_files_and_their_status(real_dir: Path, tmp_path: Path) -> None:
    pq = pytest.importorskip("pyarrow.parquet")
    files = [
        real_dir / "orca6.0_tddft_soc.out",
        LOEWDIN,
        tmp_path / "missing.out",
        real_dir / "orca5.0_tddft_soc_dvb.out",
    ]
    out = tmp_path / "spectra.parquet"
    r = run("spectrum", *files, "--soc", "--parquet", out, "--quiet")
    assert r.returncode == 1
    assert r.stderr == f"kelvaro: {files[2]}: No such file or directory\n"
    table = pq.read_table(out)
    assert table.column_names[0] == "file"
    counts = {name: table["file"].to_pylist().count(name) for name in map(str, files)}
    assert counts == {str(files[0]): 20, str(files[1]): 0, str(files[2]): 0, str(files[3]): 40}
    status = pq.read_table(tmp_path / "spectra.status.parquet")
    assert status.column_names == STATUS_COLUMNS
    assert [(row["file"], row["status"]) for row in status.to_pylist()] == [
        (str(files[0]), "ok"),
        (str(files[1]), "absent"),
        (str(files[2]), "FileNotFoundError"),
        (str(files[3]), "ok"),
    ]


def test_spectrum_json_rows_name_their_file(real_dir: Path) -> None:
    path = real_dir / "orca6.0_tddft_soc.out"
    rows = json.loads(ok("spectrum", path, "--soc", "--json", "--quiet"))
    assert len(rows) == 20 and next(iter(rows[0])) == "file"
    # "0-1.0A  -> 12-1.0A    5.550332   44766.4   223.4   0.053636456"
    twelve = rows[11]
    assert (twelve["to_label"], twelve["energy_ev"], twelve["energy_cm"], twelve["fosc"]) == (
        "12-1.0A",
        5.550332,
        44766.4,
        0.053636456,
    )


def test_states_spin_free_and_soc(real_dir: Path) -> None:
    path = real_dir / "orca5.0_tddft_dvb.out"
    lines = table_body(
        ok("states", path), "method multiplicity state energy_eh energy_ev energy_cm s_squared symmetry"
    )
    # "STATE  1:  E=   0.196682 au      5.352 eV    43166.7 cm**-1 <S**2> =   0.000000", symmetry Bu
    assert lines[1].split() == ["TD-DFT/TDA", "1", "1", "0.196682", "5.352", "43166.7", "0.0", "Bu"]
    # The triplets follow: "STATE  1:  E=   0.115007 au      3.129 eV    25241.0 cm**-1"
    assert lines[6].split()[:6] == ["TD-DFT/TDA", "3", "1", "0.115007", "3.129", "25241.0"]

    rows = read_csv(ok("states", real_dir / "orca5.0_tddft_soc_dvb.out", "--soc", "--csv", "--quiet"))
    head = rows[0]
    assert head[0] == "file" and {"n", "triplet_share", "dominant", "spin_free_state"} <= set(head)
    # SOC state 1 at 21641.44 cm-1 is all T1 (ms -1 and +1, 0.5 each).
    one = dict(zip(head, rows[2]))
    assert (one["n"], float(one["energy"]), float(one["triplet_share"]), one["dominant"]) == (
        "1",
        21641.44,
        1.0,
        "T1",
    )


# A ROCIS run's SOC states ("Eigenvectors of SOC calculation:", 30 states in
# both files; ROCIS 4.2 prints the TD-DFT SOC section empty, 6.0 not at all),
# as `kelvaro soc` gives them: state 2 of the last block, and its 30th.
ROCIS_STATES = {
    "orca4.2_rocis_dvb.out": (["2", "2316970.76", "287.26773", "1", "1", "1/2", "1.000000"], ["9", "3/2"]),
    "orca6.0_rocis_dvb.out": (["2", "2352392.80", "291.65951", "1", "1", "1/2", "1.000000"], ["9", "3/2"]),
}


@pytest.mark.parametrize("name", ROCIS_STATES)
def test_states_soc_of_rocis_gives_its_soc_states(real_dir: Path, name: str) -> None:
    path = real_dir / name
    state_2, last = ROCIS_STATES[name]
    r = run("states", path, "--soc")
    assert (r.returncode, r.stderr) == (0, "kelvaro: 1 file: 1 read\n")
    assert r.stdout.splitlines()[0] == f"{path}: 30 ROCIS SOC state(s)"
    header = "n energy energy_ev components dominant_root dominant_spin dominant_weight"
    lines = table_body(r.stdout, header)[1:]
    assert len(lines) == 30 and lines[2].split() == state_2
    assert lines[29].split()[4:6] == last
    assert ok("soc", path).splitlines()[0] == f"{path}: 30 ROCIS SOC state(s), components by weight"


def test_states_soc_of_rocis_and_tddft_in_one_table(real_dir: Path) -> None:
    rocis, tddft = real_dir / "orca6.0_rocis_dvb.out", real_dir / "orca5.0_tddft_soc_dvb.out"
    rows = list(csv.DictReader(io.StringIO(ok("states", rocis, tddft, "--soc", "--csv", "--quiet"))))
    by = {(r["calculation"], r["n"]): r for r in rows}
    assert [r["file"] for r in rows] == [str(rocis)] * 30 + [str(tddft)] * 41
    # "State 29:     2469805.57 cm**-1": 0.013716 + 0.986284 of root 9, spin 3/2.
    assert (by["rocis", "29"]["energy"], by["rocis", "29"]["dominant_spin"]) == ("2469805.57", "3/2")
    assert by["rocis", "29"]["triplet_share"] == ""
    # TD-DFT: SOC state 1 at 21641.44 cm-1, the first triplet.
    one = by["tddft", "1"]
    assert (one["energy"], one["dominant"], one["dominant_spin"], one["components"]) == (
        "21641.44",
        "T1",
        "1",
        "",
    )


def test_couplings_of_several_tables_tell_the_table_of_each_row(real_dir: Path) -> None:
    path = real_dir / "orca6.0_tddft_soc.out"
    header = (
        "occurrence components triplet_root singlet_root triplet_state triplet_energy_ev singlet_state "
        "singlet_energy_ev coupling ms_minus_1 ms_0 ms_plus_1"
    )
    lines = table_body(ok("couplings", path, "--which", "all"), header)[1:]
    # The first pair of each table: the Cartesian one ("Z X Y" in its
    # header), then the one per sublevel ("MS= 0 -1 +1"), 30 pairs each.
    assert [line.split()[:4] for line in (lines[0], lines[30])] == [
        ["0", "Z", "X", "Y"],
        ["1", "0", "-1", "+1"],
    ]
    assert len(lines) == 60
    # One table: no such columns.
    assert ok("couplings", path).splitlines()[2].split()[:2] == ["triplet_root", "singlet_root"]


def test_couplings_per_pair_and_elements(real_dir: Path) -> None:
    path = real_dir / "orca6.0_tddft_soc.out"
    # "1      0    (   0.00 ,   -5.86 )    (   0.00 ,    0.00 )    (  -0.00 , -145.50 )"
    lines = table_body(
        ok("couplings", path),
        "triplet_root singlet_root triplet_state triplet_energy_ev singlet_state singlet_energy_ev "
        "coupling ms_minus_1 ms_0 ms_plus_1",
    )
    first = lines[1].split()
    assert first[:2] == ["1", "0"]
    assert float(first[6]) == pytest.approx(math.hypot(5.86, 145.50), abs=1e-3)
    assert float(first[8]) == 5.86  # Ms = 0 is Z

    rows = read_csv(ok("couplings", path, "--elements", "--csv", "--quiet"))
    head = rows[0]
    assert head[:2] == ["file", "occurrence"]
    z, x, y = (dict(zip(head, r)) for r in rows[1:4])
    assert [(e["triplet_root"], e["singlet_root"], e["component"]) for e in (z, x, y)] == [
        ("1", "0", "Z"),
        ("1", "0", "X"),
        ("1", "0", "Y"),
    ]
    assert (float(z["imag"]), float(y["imag"])) == (-5.86, -145.5)


# (command and options) -> the reason a file without the table is absent
ABSENT_TABLES = {
    ("states",): "no TD-DFT/TDA excited states",
    ("couplings",): "no table of SOC matrix elements between triplets and singlets",
    ("couplings", "--elements"): "no table of SOC matrix elements between triplets and singlets",
    ("spectrum",): "no absorption spectrum table",
}


@pytest.mark.parametrize("command", ABSENT_TABLES)
def test_new_tables_report_a_file_as_soc_does(command: tuple[str, ...], tmp_path: Path) -> None:
    missing = tmp_path / "missing.out"
    r = run(*command, LOEWDIN, missing)
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr.splitlines() == [
        f"kelvaro: {LOEWDIN}: warning: {ABSENT_TABLES[command]}",
        f"kelvaro: {missing}: No such file or directory",
        "kelvaro: 2 files: 1 absent, 1 failed",
    ]
    assert run(*command, LOEWDIN).returncode == 0
    assert run(*command, LOEWDIN, "--strict").returncode == 1


# (command and options, fixture, the text of the line to blame)
MALFORMED_TABLES = {
    "spectrum": (["spectrum"], DATA / "spectrum" / "malformed.out", "0.54O842405"),
    "states": (["states"], DATA / "states" / "malformed_then_good.out", "0.19x682"),
    "couplings": (["couplings"], DATA / "socme" / "malformed_number.out", "-2.4x5"),
    "elements": (["couplings", "--elements"], DATA / "socme" / "malformed_number.out", "-2.4x5"),
}


@pytest.mark.parametrize("case", MALFORMED_TABLES)
@pytest.mark.parametrize("output", [[], ["--csv"], ["--json"]])
def test_malformed_table_is_file_line_and_reason(case: str, output: list[str]) -> None:
    command, path, culprit = MALFORMED_TABLES[case]
    r = run(*command, path, *output)
    assert r.returncode == 1
    lines = path.read_text().splitlines()
    number = next(i for i, line in enumerate(lines, 1) if culprit in line)
    failure, summary = r.stderr.splitlines()
    assert failure.startswith(f"kelvaro: {path}:{number}: ") and repr(culprit) in failure
    assert summary == "kelvaro: 1 file: 1 malformed"


# (command and options, fixture cut off inside its table, rows kept with --partial)
CUT_TABLES = {
    "SOC spectrum": (["spectrum", "--soc"], DATA / "spectrum" / "cut.out"),
    "states": (["states"], DATA / "states" / "cut_off.out"),
    "states cut after the triplets' banner": (["states"], DATA / "states" / "cut_after_banner.out"),
    # ROCIS SOC states, where the TD-DFT SOC section is absent.
    "ROCIS SOC states": (["soc"], DATA / "rocis_soc" / "cut_inside_state.out"),
}


@pytest.mark.parametrize("case", CUT_TABLES)
def test_a_table_cut_off_fails_unless_partial(case: str) -> None:
    command, path = CUT_TABLES[case]
    r = run(*command, path, "--csv")
    assert r.returncode == 1 and r.stderr.splitlines()[-1] == "kelvaro: 1 file: 1 incomplete"
    assert r.stderr.splitlines()[0].endswith(": the file ends inside the section")
    r = run(*command, path, "--csv", "--partial")
    assert r.returncode == 0 and "its rows up to there are kept" in r.stderr
    rows = read_csv(r.stdout)
    assert rows[0][0] == "file" and len(rows) > 1


# (command and options, real file) for the file column and the status beside
# the Parquet file, one file or two.
NEW_TABLES = {
    "spectrum": (["spectrum"], "orca5.0_tddft_dvb.out"),
    "envelope": (["spectrum", "--envelope"], "orca5.0_tddft_dvb.out"),
    "states": (["states", "--which", "all"], "orca5.0_tddft_dvb.out"),
    "SOC states": (["states", "--soc"], "orca5.0_tddft_soc_dvb.out"),
    "couplings": (["couplings"], "orca6.0_tddft_soc.out"),
    "elements": (["couplings", "--elements", "--which", "last"], "orca6.0_tddft_soc.out"),
}


@pytest.mark.parametrize("files", [1, 2])
@pytest.mark.parametrize("case", NEW_TABLES)
def test_new_tables_have_the_file_column_first(case: str, files: int, real_dir: Path, tmp_path: Path) -> None:
    pq = pytest.importorskip("pyarrow.parquet")
    command, name = NEW_TABLES[case]
    paths = [tmp_path / f"{i}.out" for i in range(files)]
    for path in paths:
        path.write_bytes((real_dir / name).read_bytes())
    args: list[str | Path] = [command[0], *paths, *command[1:]]
    names, seen = csv_files(args)
    assert names[0] == "file" and seen == set(map(str, paths))
    out = tmp_path / "t.parquet"
    ok(*args, "--parquet", out, "--quiet")
    assert pq.read_table(out).column_names == names
    status = pq.read_table(tmp_path / "t.status.parquet")
    assert status.column_names == STATUS_COLUMNS
    assert {(row["file"], row["status"]) for row in status.to_pylist()} == {(str(p), "ok") for p in paths}


def test_new_tables_of_no_file_read_still_write_their_outputs(tmp_path: Path) -> None:
    pq = pytest.importorskip("pyarrow.parquet")
    missing = tmp_path / "missing.out"
    out = tmp_path / "none.parquet"
    r = run("states", missing, "--parquet", out, "--quiet")
    assert r.returncode == 1
    assert pq.read_table(out).column_names[0] == "file" and pq.read_table(out).num_rows == 0
    status = pq.read_table(tmp_path / "none.status.parquet").to_pylist()
    assert [(row["file"], row["status"], row["errno"]) for row in status] == [
        (str(missing), "FileNotFoundError", 2)
    ]
    # The curve's columns, whatever the unit, though no file has a spectrum.
    r = run("spectrum", LOEWDIN, "--envelope", "--unit", "eV", "--csv", "--quiet")
    assert (r.returncode, r.stdout) == (0, '"file","energy_ev","epsilon"\n')


# --- loewdin --grid -----------------------------------------------------------

# (file, grid) -> the first row of the grid, as printed: spin, orbital, energy, occupation,
# atom, element, shell, percent, threshold.
GRID_FIRST_ROWS = [
    ("orca5.0_sp_un_dvb.out", "scf", ["up", "0", "-10.25015", "1", "0", "C", "s", "49.9", "0.1"]),
    ("orca5.0_tddft_dvb.out", "scf", ["", "0", "-10.01666", "2", "0", "C", "s", "49.8", "0.1"]),
    ("orca6.0_gopt_dvb.out", "scf", ["", "0", "-10.01665", "2", "0", "C", "s", "49.8", "0.1"]),
    ("orca4.2_casscf.out", "active", ["", "12", "-0.64687", "2", "0", "C", "pz", "0", ""]),
    ("orca6.0_casscf_be_atom.out", "compositions", ["", "0", "-4.71185", "2", "0", "Be", "s", "100", ""]),
]


@pytest.mark.parametrize(("name", "grid", "first"), GRID_FIRST_ROWS)
def test_loewdin_grid_as_csv(real_dir: Path, name: str, grid: str, first: list[str]) -> None:
    rows = list(csv.reader(io.StringIO(ok("loewdin", real_dir / name, "--grid", grid, "--csv", "--quiet"))))
    assert rows[0] == [
        "file", "section", "grid", "spin", "orbital", "energy_eh", "occupation",
        "atom", "element", "shell", "percent", "threshold_percent",
    ]  # fmt: skip
    assert rows[1][0] == str(real_dir / name) and rows[1][1:3] == ["0", grid]
    assert rows[1][3:] == first
    assert {r[2] for r in rows[1:]} == {grid}


def test_loewdin_grid_refuses_the_options_of_the_composition_table(real_dir: Path) -> None:
    path = real_dir / "orca4.2_casscf.out"
    for extra in (["--top", "3"], ["--group", "atom"], ["--plot", "x.png"]):
        r = run("loewdin", path, "--grid", "active", *extra)
        assert r.returncode == 2 and f"{extra[0]} " in r.stderr, r.stderr


def test_loewdin_grid_missing_is_absent(real_dir: Path) -> None:
    r = run("loewdin", real_dir / "orca5.0_tddft_dvb.out", "--grid", "active")
    assert r.returncode == 0 and "no per-MO Löwdin grid" in r.stderr
    assert run("loewdin", real_dir / "orca5.0_tddft_dvb.out", "--grid", "active", "--strict").returncode == 1


# A file without the table asked for, and what the warning says: where a
# per-MO Löwdin grid of another kind is printed ("LOEWDIN REDUCED ORBITAL
# POPULATIONS PER MO" in the SCF part of these two), which --grid gives it.
LOEWDIN_HINTS = [
    (
        "orca5.0_sp_un_dvb.out",
        [],
        "no Löwdin orbital-composition table; the file has per-MO Löwdin grids: --grid scf gives them",
    ),
    (
        "orca5.0_tddft_dvb.out",
        ["--grid", "active"],
        "no per-MO Löwdin grid; the file has per-MO Löwdin grids of another kind: --grid scf gives them",
    ),
    ("orca6.0_tddft_soc.out", [], "no Löwdin orbital-composition table"),  # no Löwdin grid at all
]


@pytest.mark.parametrize(("name", "options", "warning"), LOEWDIN_HINTS)
@pytest.mark.parametrize("output", [[], ["--csv"]])
def test_loewdin_without_the_table_names_the_grids_there(
    real_dir: Path, name: str, options: list[str], warning: str, output: list[str]
) -> None:
    path = real_dir / name
    r = run("loewdin", path, *options, *output)
    assert r.returncode == 0
    assert r.stderr.splitlines() == [f"kelvaro: {path}: warning: {warning}", "kelvaro: 1 file: 1 absent"]


def test_states_excitations_as_csv(real_dir: Path) -> None:
    # STATE 1 of orca6.0_tddft_soc.out: "15a ->  16a  :     0.989508 (c= -0.99474011)".
    path = real_dir / "orca6.0_tddft_soc.out"
    rows = list(csv.DictReader(io.StringIO(ok("states", path, "--excitations", "--csv", "--quiet"))))
    first = rows[0]
    assert (first["file"], first["multiplicity"], first["state"], first["energy_ev"]) == (
        str(path),
        "1",
        "1",
        "2.709",
    )
    got = [first[k] for k in ("from_orbital", "from_spin", "direction", "to_orbital", "to_spin")]
    assert got == ["15", "a", "->", "16", "a"]
    assert (first["weight"], first["coefficient"]) == ("0.989508", "-0.99474011")
    assert run("states", path, "--excitations", "--soc").returncode == 2


def test_states_of_an_open_shell_run(real_dir: Path) -> None:
    # ORCA 5 prints no Mult in the open-shell block: the multiplicity is empty.
    path = real_dir / "orca5.0_tddft_uks.out"
    rows = list(csv.DictReader(io.StringIO(ok("states", path, "--excitations", "--csv", "--quiet"))))
    assert len(rows) == 8
    # "STATE  3:  E=   0.085859 au ...", its second excitation "14b ->  16b  :     0.522520 (c= -0.72285569)"
    got = [rows[5][k] for k in ("multiplicity", "state", "s_squared", "from_orbital", "from_spin", "to_spin")]
    assert got == ["", "3", "2.525836", "14", "b", "b"]
    text = ok("states", DATA / "states" / "open_shell_orca6.out", "--quiet")
    lines = table_body(text, "method multiplicity state energy_eh energy_ev energy_cm s_squared symmetry")
    assert lines[2].split() == ["TD-DFT/TDA", "4", "2", "0.085859", "2.336", "18843.8", "2.525836", "B1"]
    # No SOC section in such a run.
    r = run("states", path, "--soc")
    assert r.returncode == 0 and "no spin-orbit-coupling section" in r.stderr
