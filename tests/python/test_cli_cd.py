"""`kelvaro spectrum --cd`: which CD table of a file is shown, as text, CSV,
Parquet, JSON, a broadened curve or a picture. The command runs in this
process over CD tables made here (a stand-in for reading: the tables are
those `cd_spectra` gives), and as a subprocess on the real outputs once the
reader reads CD tables."""

from __future__ import annotations

import csv
import io
import json
import math
import os
import subprocess
import sys
from pathlib import Path
from typing import Any

import pytest

pa = pytest.importorskip("pyarrow")

from kelvaro_tools._collect import Collected  # noqa: E402
from kelvaro_tools.cli import main, tables  # noqa: E402
from kelvaro_tools.status import status_table  # noqa: E402
from kelvaro_tools.tables import concat, with_file  # noqa: E402

from support import STATUS_COLUMNS  # noqa: E402

K_R = 22.964827  # (1e-40 esu2 cm2) per (L mol-1 cm-1): R = K_R * integral of delta_epsilon / nu~ d nu~
EV = 8065.543937349212  # cm-1 per eV

# The columns of `cd_spectra`, in order, with their types.
CD_SCHEMA = pa.schema(
    [
        ("table", pa.uint32()),
        ("start_line", pa.uint64()),
        ("title", pa.string()),
        ("spectrum", pa.string()),
        ("soc", pa.uint8()),
        ("complex", pa.uint8()),
        ("absolute", pa.uint8()),
        ("note", pa.string()),
        ("from_state", pa.uint32()),
        ("to_state", pa.uint32()),
        ("from_label", pa.string()),
        ("to_label", pa.string()),
        ("from_multiplicity", pa.uint8()),
        ("to_multiplicity", pa.uint8()),
        ("from_irrep", pa.string()),
        ("to_irrep", pa.string()),
        ("from_block", pa.uint32()),
        ("to_block", pa.uint32()),
        ("unnamed_field", pa.string()),
        ("energy_ev", pa.float64()),
        ("energy_cm", pa.float64()),
        ("wavelength_nm", pa.float64()),
        ("spin_forbidden", pa.uint8()),
        ("rotatory_strength", pa.float64()),
        ("mx", pa.float64()),
        ("my", pa.float64()),
        ("mz", pa.float64()),
        ("mx_im", pa.float64()),
        ("my_im", pa.float64()),
        ("mz_im", pa.float64()),
    ]
)


def cd_table(*parts: tuple[str, str, int, int, list[tuple[Any, ...]]]) -> Any:
    """CD tables one after the other, numbered from 0: (title, spectrum,
    soc, complex, rows of (from_state, to_state, energy_cm, wavelength_nm, R));
    an R of None is a spin-forbidden row."""
    rows = []
    for number, (title, spectrum, soc, complex_, transitions) in enumerate(parts):
        for from_state, to_state, energy, wavelength, strength in transitions:
            rows.append(
                {
                    "table": number,
                    "start_line": 100 * (number + 1),
                    "title": title,
                    "spectrum": spectrum,
                    "soc": soc,
                    "complex": complex_,
                    "absolute": 0,
                    "from_state": from_state,
                    "to_state": to_state,
                    "energy_cm": energy,
                    "wavelength_nm": wavelength,
                    "spin_forbidden": int(strength is None),
                    "rotatory_strength": strength,
                    "mx": None if strength is None else 0.125,
                    "mx_im": 0.5 if complex_ else None,
                }
            )
    return pa.Table.from_pylist(rows, CD_SCHEMA)


# A file of two optimisation steps made up for these tests: the spin-free
# tables (electric, velocity), the SOC-corrected one, the complex '*' ones
# (electric, velocity), then the next step's spin-free electric table.
SPIN_FREE = [
    (None, 1, 37000.0, 270.3, 0.5),
    (None, 2, 40000.0, 250.0, -1.25),
    (None, 3, 21641.4, 462.1, None),
]
STEPS = cd_table(
    ("CD SPECTRUM", "electric", 0, 0, SPIN_FREE),
    (
        "CD SPECTRUM VIA TRANSITION VELOCITY DIPOLE MOMENTS",
        "velocity",
        0,
        0,
        [(None, 1, 37000.0, 270.3, 0.25), (None, 2, 40000.0, 250.0, -1.0)],
    ),
    (
        "SPIN ORBIT CORRECTED CD SPECTRUM",
        "electric",
        1,
        0,
        [(0, 1, 21641.4, 462.1, 0.001), (0, 2, 37000.0, 270.3, 0.5)],
    ),
    ("SOC CORRECTED CD SPECTRUM*", "electric", 1, 1, [(0, 1, 21641.4, 462.1, 0.002)]),
    (
        "SOC CORRECTED CD SPECTRUM VIA TRANSITION VELOCITY DIPOLE MOMENTS",
        "velocity",
        1,
        1,
        [(0, 1, 21641.4, 462.1, -0.003)],
    ),
    ("CD SPECTRUM", "electric", 0, 0, [(None, 1, 36000.0, 277.8, 0.75)]),
)
SPIN_FREE_ONLY = cd_table(("CD SPECTRUM", "electric", 0, 0, SPIN_FREE))
# Every R printed as zero: nothing to draw.
ZEROS = cd_table(
    ("CD SPECTRUM", "electric", 0, 0, [(None, 1, 37000.0, 270.3, 0.0), (None, 2, 40000.0, 250.0, -0.0)])
)


@pytest.fixture
def files(monkeypatch: pytest.MonkeyPatch) -> dict[str, Any]:
    """The files the command reads, by name: their CD tables, or None for a
    file that has none. Reading is stood in for: the rows are these, and
    each table read is ok."""
    made: dict[str, Any] = {}

    def collected(state: Any, names: list[str], kind: str, which: str, **options: Any) -> Any:
        assert (kind, which) == ("cd_spectra", "all")
        status, parts = [], []
        for name in names:
            table = made[name]
            base = {"file": name, "kind": "cd_spectrum", "line": None, "line_text": None, "reason": None}
            base.update(version="5.0.3", terminated_normally=True, errno=None)
            if table is None:
                status.append(
                    {**base, "occurrence": None, "status": "absent", "reason": "no CD spectrum table"}
                )
                continue
            for number in sorted(set(table.column("table").to_pylist())):
                status.append({**base, "occurrence": number, "status": "ok"})
            parts.append(with_file(table, name))
        empty = with_file(CD_SCHEMA.empty_table(), "")
        return Collected(concat(parts or [empty]), status_table(status))

    monkeypatch.setattr(tables, "collected", collected)
    return made


def kelvaro(capsys: pytest.CaptureFixture[str], *args: str) -> tuple[int, str, str]:
    status = main(["spectrum", *args, "--cd"])
    out, err = capsys.readouterr()
    return status, out, err


def read_csv(text: str) -> list[list[str]]:
    return list(csv.reader(io.StringIO(text)))


# options -> (the title of the table chosen, its first row's R): the plain
# table where one is printed, the complex '*' one with --complex (or where it
# is the only one), the first or the last of a file with several.
CHOICES = {
    "spin-free": ([], ("CD SPECTRUM", "0.5")),
    "velocity": (["--dipole", "velocity"], ("CD SPECTRUM VIA TRANSITION VELOCITY DIPOLE MOMENTS", "0.25")),
    "SOC-corrected": (["--soc"], ("SPIN ORBIT CORRECTED CD SPECTRUM", "0.001")),
    "complex": (["--complex"], ("SOC CORRECTED CD SPECTRUM*", "0.002")),
    "complex velocity": (
        ["--complex", "--dipole", "velocity"],
        ("SOC CORRECTED CD SPECTRUM VIA TRANSITION VELOCITY DIPOLE MOMENTS", "-0.003"),
    ),
    # No plain SOC-corrected velocity table: the complex one stands in.
    "SOC-corrected velocity": (
        ["--soc", "--dipole", "velocity"],
        ("SOC CORRECTED CD SPECTRUM VIA TRANSITION VELOCITY DIPOLE MOMENTS", "-0.003"),
    ),
    "last": (["--which", "last"], ("CD SPECTRUM", "0.75")),
}


@pytest.mark.parametrize("case", CHOICES)
def test_cd_chooses_its_table(case: str, files: dict[str, Any], capsys: pytest.CaptureFixture[str]) -> None:
    files["run.out"] = STEPS
    options, (title, strength) = CHOICES[case]
    status, out, err = kelvaro(capsys, "run.out", *options, "--csv")
    assert (status, err) == (0, "kelvaro: 1 file: 1 read\n")
    rows = read_csv(out)
    head = rows[0]
    assert head[:4] == ["file", "table", "start_line", "title"]
    assert {r[head.index("title")] for r in rows[1:]} == {title}
    assert float(rows[1][head.index("rotatory_strength")]) == float(strength)


def test_cd_text_table_shows_the_rotatory_strengths(
    files: dict[str, Any], capsys: pytest.CaptureFixture[str]
) -> None:
    files["run.out"] = STEPS
    status, out, _ = kelvaro(capsys, "run.out")
    lines = out.splitlines()
    assert status == 0
    assert lines[0] == "run.out: CD SPECTRUM: 3 transition(s) in the file's order"
    # Columns all null (no initial state, label or eV in this table) are left out.
    body = [line.split() for line in lines[1:] if line.strip()]
    head = next(i for i, row in enumerate(body) if row[0] == "to_state")
    assert body[head] == ["to_state", "energy_cm", "wavelength_nm", "rotatory_strength"]
    values = [row for row in body[head + 1 :] if row[0][0].isdigit()]
    assert [(row[0], float(row[-1])) for row in values[:2]] == [("1", 0.5), ("2", -1.25)]
    assert len(values) == 3


def test_cd_without_the_table_is_absent_unless_strict(
    files: dict[str, Any], capsys: pytest.CaptureFixture[str]
) -> None:
    files["run.out"] = SPIN_FREE_ONLY
    status, out, err = kelvaro(capsys, "run.out", "--soc")
    assert (status, out) == (0, "")
    assert err.splitlines() == [
        "kelvaro: run.out: warning: no SOC-corrected electric-dipole CD spectrum table",
        "kelvaro: 1 file: 1 absent",
    ]
    assert kelvaro(capsys, "run.out", "--soc", "--strict")[0] == 1
    # A file without any CD table is told of as the reading says.
    files["other.out"] = None
    status, _, err = kelvaro(capsys, "other.out", "--strict")
    assert (status, err.splitlines()[0]) == (1, "kelvaro: other.out: no CD spectrum table")


@pytest.mark.parametrize(
    ("unit", "column"), [("nm", "wavelength_nm"), ("eV", "energy_ev"), ("cm-1", "energy_cm")]
)
def test_cd_envelope_is_signed_delta_epsilon(
    unit: str, column: str, files: dict[str, Any], capsys: pytest.CaptureFixture[str]
) -> None:
    files["run.out"] = SPIN_FREE_ONLY
    status, out, _ = kelvaro(
        capsys, "run.out", "--envelope", "--unit", unit, "--fwhm", "0.1", "--csv", "--quiet"
    )
    rows = read_csv(out)
    assert status == 0 and rows[0] == ["file", column, "delta_epsilon"]
    points = [(float(r[1]), float(r[2])) for r in rows[1:]]
    to_cm = {"nm": lambda v: 1e7 / v, "eV": lambda v: v * EV, "cm-1": lambda v: v}[unit]
    low = min(points, key=lambda p: p[1])
    high = max(points, key=lambda p: p[1])
    # R = -1.25 at 40000 cm-1 and +0.5 at 37000 cm-1, 8.8 band widths apart:
    # each one's extremum is nearly its band alone, of height
    # nu~ R / K_R / (sigma sqrt(2 pi)).
    sigma = 0.1 * EV / (2 * math.sqrt(2 * math.log(2)))
    assert to_cm(low[0]) == pytest.approx(40000.0, rel=2e-3)
    assert low[1] == pytest.approx(40000.0 * -1.25 / K_R / (sigma * math.sqrt(2 * math.pi)), rel=5e-3)
    assert to_cm(high[0]) == pytest.approx(37000.0, rel=2e-3)
    assert high[1] == pytest.approx(37000.0 * 0.5 / K_R / (sigma * math.sqrt(2 * math.pi)), rel=5e-3)


def test_cd_envelope_of_no_table_keeps_its_columns(
    files: dict[str, Any], capsys: pytest.CaptureFixture[str]
) -> None:
    files["other.out"] = None
    status, out, _ = kelvaro(capsys, "other.out", "--envelope", "--unit", "eV", "--csv", "--quiet")
    assert (status, read_csv(out)) == (0, [["file", "energy_ev", "delta_epsilon"]])


def test_cd_parquet_json_and_status(
    files: dict[str, Any], capsys: pytest.CaptureFixture[str], tmp_path: Path
) -> None:
    pq = pytest.importorskip("pyarrow.parquet")
    files.update({"a.out": STEPS, "b.out": None, "c.out": SPIN_FREE_ONLY})
    out = tmp_path / "cd.parquet"
    status, _, _ = kelvaro(capsys, "a.out", "b.out", "c.out", "--parquet", str(out), "--quiet")
    assert status == 0
    written = pq.read_table(out)
    assert written.column_names == ["file", *CD_SCHEMA.names]
    assert written.column("file").to_pylist() == ["a.out"] * 3 + ["c.out"] * 3
    assert written.column("rotatory_strength").to_pylist() == [0.5, -1.25, None] * 2
    state = pq.read_table(tmp_path / "cd.status.parquet")
    assert state.column_names == STATUS_COLUMNS
    assert [(r["file"], r["status"]) for r in state.to_pylist()] == [
        ("a.out", "ok"),
        ("b.out", "absent"),
        ("c.out", "ok"),
    ]
    status, text, _ = kelvaro(capsys, "a.out", "--soc", "--json", "--quiet")
    rows = json.loads(text)
    assert [(r["file"], r["to_state"], r["rotatory_strength"]) for r in rows] == [
        ("a.out", 1, 0.001),
        ("a.out", 2, 0.5),
    ]


def test_cd_plot(files: dict[str, Any], capsys: pytest.CaptureFixture[str], tmp_path: Path) -> None:
    pytest.importorskip("matplotlib")
    files.update({"run.out": STEPS, "flat.out": ZEROS})
    out = tmp_path / "cd.png"
    status, text, err = kelvaro(capsys, "run.out", "--plot", str(out), "--unit", "eV", "--quiet")
    assert (status, text, err) == (0, "", "")
    assert out.read_bytes().startswith(b"\x89PNG\r\n\x1a\n")
    # A table whose every R is printed as zero draws nothing: the file fails.
    status, _, err = kelvaro(capsys, "flat.out", "--plot", str(tmp_path / "flat.png"), "--quiet")
    assert status == 1
    assert err == "kelvaro: flat.out: no transition with a rotatory strength other than zero to draw\n"
    assert not (tmp_path / "flat.png").exists()


# --- the real outputs, once the reader reads CD tables ----------------------------------

_SCRIPT = Path(sys.executable).with_name("kelvaro")
COMMAND = [str(_SCRIPT)] if _SCRIPT.exists() else [sys.executable, "-m", "kelvaro_tools"]


def run(*args: str | Path) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [*COMMAND, *map(os.fspath, args)], capture_output=True, text=True, encoding="utf-8", timeout=120
    )


@pytest.fixture
def real_cd(real_dir: Path) -> Path:
    import kelvaro_tools

    if not hasattr(kelvaro_tools, "cd_spectra"):
        pytest.skip("this build reads no CD tables")
    return real_dir


# (file, options) -> (the title of the table chosen, its transitions, its
# first row's energy_cm and R as printed).
REAL = {
    "spin-free, ORCA 5": ("orca5.0_tddft_soc_dvb.out", [], ("CD SPECTRUM", 20, "37207.2", "-0.00000")),
    "SOC-corrected, ORCA 5": (
        "orca5.0_tddft_soc_dvb.out",
        ["--soc"],
        ("SPIN ORBIT CORRECTED CD SPECTRUM", 40, "21641.4", "0.00000"),
    ),
    "complex, ORCA 5": (
        "orca5.0_tddft_soc_dvb.out",
        ["--complex"],
        ("SOC CORRECTED CD SPECTRUM*", 40, "21641.4", "0.00000"),
    ),
    "SOC-corrected velocity, ORCA 5": (
        "orca5.0_tddft_soc_dvb.out",
        ["--soc", "--dipole", "velocity"],
        ("SPIN ORBIT CORRECTED CD SPECTRUM VIA TRANSITION VELOCITY DIPOLE MOMENTS", 40, "21641.4", "0.00000"),
    ),
    "spin-free, ORCA 6": (
        "orca6.0_tddft_soc.out",
        [],
        ("CD SPECTRUM VIA TRANSITION ELECTRIC DIPOLE MOMENTS", 10, "15020.0", "-0.00000"),
    ),
    "SOC-corrected velocity, ORCA 6": (
        "orca6.0_tddft_soc.out",
        ["--soc", "--dipole", "velocity"],
        ("SOC CORRECTED CD SPECTRUM VIA TRANSITION VELOCITY DIPOLE MOMENTS", 20, "15019.3", "0.00000"),
    ),
    "last step of an optimisation": (
        "orca5.0_tda_opt_benzene.out",
        ["--which", "last"],
        ("CD SPECTRUM", 10, "43534.6", "-0.00000"),
    ),
    "CASSCF": ("orca4.2_casscf.out", [], ("CD SPECTRUM", 1, "37192.8", "0.00000")),
    "NEVPT2": ("orca4.2_casscf.out", ["--which", "last"], ("CD SPECTRUM", 1, "28271.0", "0.00000")),
}


@pytest.mark.parametrize("case", REAL)
def test_cd_of_real_files(case: str, real_cd: Path) -> None:
    name, options, (title, count, energy, strength) = REAL[case]
    path = real_cd / name
    r = run("spectrum", path, "--cd", *options)
    assert (r.returncode, r.stderr) == (0, "kelvaro: 1 file: 1 read\n")
    assert r.stdout.splitlines()[0] == f"{path}: {title}: {count} transition(s) in the file's order"
    r = run("spectrum", path, "--cd", *options, "--csv", "--quiet")
    rows = read_csv(r.stdout)
    head = rows[0]
    assert len(rows) == 1 + count and {row[head.index("title")] for row in rows[1:]} == {title}
    first = rows[1]
    assert float(first[head.index("energy_cm")]) == float(energy)
    assert float(first[head.index("rotatory_strength")]) == float(strength)
    assert math.copysign(1.0, float(first[head.index("rotatory_strength")])) == math.copysign(
        1.0, float(strength)
    )


def test_cd_of_a_real_file_without_cd_tables_has_no_stand_in(real_cd: Path) -> None:
    # ROCIS prints no CD table; its combined ED+MD+EQ table is no stand-in for one.
    path = real_cd / "orca6.0_rocis_dvb.out"
    r = run("spectrum", path, "--cd", "--soc")
    assert (r.returncode, r.stdout) == (0, "")
    assert "combined" not in r.stderr and r.stderr.splitlines()[-1] == "kelvaro: 1 file: 1 absent"


def test_cd_envelope_of_a_real_file_keeps_the_printed_signs(real_cd: Path) -> None:
    # "0-1A  ->  1-1A    2.709071   21850.1   457.7    0.00002" and
    # "0-1A  ->  2-1A    3.096634   24976.0   400.4   -0.00001": 0.39 eV apart.
    path = real_cd / "orca6.0_tddft_soc.out"
    r = run("spectrum", path, "--cd", "--envelope", "--unit", "eV", "--fwhm", "0.1", "--csv", "--quiet")
    rows = [(float(x), float(d)) for _, x, d in read_csv(r.stdout)[1:]]
    at = {e: min(rows, key=lambda p: abs(p[0] - e))[1] for e in (2.709071, 3.096634)}
    assert at[2.709071] > 0 > at[3.096634]
