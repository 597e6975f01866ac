"""`kelvaro casscf`: CASSCF roots, their configurations, NEVPT2 energies and
QDPT SOC states of real ORCA outputs and small fixtures, as text, CSV, JSON,
Parquet and the QDPT level diagram."""

import csv
import io
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

from support import DATA

pytest.importorskip("pyarrow")

_SCRIPT = Path(sys.executable).with_name("kelvaro")
COMMAND = [str(_SCRIPT)] if _SCRIPT.exists() else [sys.executable, "-m", "kelvaro_tools"]
TWO_QDPT_BLOCKS = DATA / "qdpt" / "two_blocks.out"
TWO_CASSCF_BLOCKS = DATA / "casscf_states" / "orca4_two_blocks.out"
PNG_MAGIC = b"\x89PNG\r\n\x1a\n"


def run(*args: str | Path) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [*COMMAND, "casscf", *map(os.fspath, args)],
        capture_output=True,
        text=True,
        encoding="utf-8",
        timeout=120,
    )


def ok(*args: str | Path) -> str:
    r = run(*args, "--quiet")
    assert (r.returncode, r.stderr) == (0, ""), r.stderr
    return r.stdout


def csv_rows(*args: str | Path) -> list[dict[str, str]]:
    return list(csv.DictReader(io.StringIO(ok(*args, "--csv"))))


# Per option, a real file, its number of rows and values of some of them,
# counted and copied from the file's text (a number as the file prints it).
ROWS = {
    "roots": (
        [],
        "orca4.2_casscf.out",
        4,  # BLOCK 1 MULT= 3 NROOTS= 2, BLOCK 2 MULT= 1 NROOTS= 2
        {1: {"multiplicity": "3", "root": "1", "energy_eh": "-229.1080504048", "delta_cm": "27022.7"}},
    ),
    "roots with irrep": (
        [],
        "orca3.0_casscf_be_atom_sym.out",
        1,
        {0: {"irrep": "Ag", "energy_eh": "-14.616497007", "delta_ev": ""}},
    ),
    "configurations": (
        ["--configurations"],
        "orca4.2_casscf.out",
        17,  # 4 + 4 + 5 + 4 printed under the four roots
        {8: {"multiplicity": "1", "root": "0", "weight": "0.60888", "index": "0", "occupation": "2200"}},
    ),
    "nevpt2": (
        ["--nevpt2"],
        "orca4.2_casscf.out",
        10,  # 4 total energies, 3 transition energies, 3 corrections
        {
            # Beside each NEVPT2 row, its CASSCF root (block 2 is MULT= 1) and
            # the SA-CASSCF transition energy of its state.
            2: {
                "variant": "total",
                "energy_eh": "-229.957925",
                "energy_cm": "-50469930.772639",
                "block": "2",
                "casscf_energy_eh": "-229.2384776874",
            },
            6: {
                "variant": "transition",
                "state": "3",
                "casscf_delta_eh": "0.169463",
                "casscf_delta_cm": "37192.8",
            },
        },
    ),
    "qdpt": (
        ["--qdpt"],
        "orca6.1_casscf_qdpt_cerocene.out",
        14,
        {
            2: {"energy_cm1": "591.3041", "population": "2.76e-02", "kramers_partner": "3"},
            13: {"energy_cm1": "4146.0452", "population": "1.09e-09", "temperature_k": "300.000"},
        },
    ),
    "qdpt components": (
        ["--qdpt-components"],
        "orca6.1_casscf_qdpt_ce_td.out",
        196,  # 14 states of 14 components each (the printing threshold is 0)
        {
            84: {"state": "6", "energy_cm1": "2332.6605", "weight": "0.085208", "real": "-0.102056"},
            85: {"state": "6", "imag": "0.091003", "root": "1", "spin": "1/2", "ms": "1/2"},
        },
    ),
}


@pytest.mark.parametrize("case", ROWS)
def test_each_option_gives_its_rows(case: str, real_dir: Path) -> None:
    options, name, count, values = ROWS[case]
    rows = csv_rows(real_dir / name, *options)
    assert len(rows) == count
    assert {r["file"] for r in rows} == {str(real_dir / name)}
    for i, expected in values.items():
        assert {k: as_printed(rows[i][k], v) for k, v in expected.items()} == expected


def as_printed(value: str, printed: str) -> str:
    """`value` spelt as the file prints it where the two are the same number."""
    try:
        return printed if float(value) == float(printed) else value
    except ValueError:
        return value


@pytest.mark.parametrize(
    ("options", "table"),
    [
        ([], "casscf_states"),
        (["--configurations"], "casscf_configurations"),
        (["--nevpt2"], "nevpt2_states"),
        (["--qdpt"], "qdpt_states"),
        (["--qdpt-components"], "qdpt_table"),
    ],
)
def test_every_column_of_the_table_is_given(options: list[str], table: str, real_dir: Path) -> None:
    # Whatever columns the library's table has, the command gives, in its order.
    import kelvaro_tools

    path = real_dir / ("orca6.1_casscf_qdpt_ce_td.out" if "qdpt" in table else "orca4.2_casscf.out")
    header = ok(path, *options, "--csv").splitlines()[0]
    assert next(csv.reader([header])) == ["file", *getattr(kelvaro_tools, table)(path).column_names]


def test_text_tables_carry_units_and_the_block_in_the_title(real_dir: Path) -> None:
    lines = ok(real_dir / "orca4.2_casscf.out").splitlines()
    assert lines[0] == f"{real_dir / 'orca4.2_casscf.out'}: 4 CASSCF root(s)"
    assert lines[2].split() == ["Section", "Block", "Mult", "Root", "E(Eh)", "dE(eV)", "dE(cm-1)"]
    assert lines[4].split() == ["0", "1", "3", "1", "-229.1080504048", "3.350", "27022.7"]

    # The QDPT block's values stand once in the title; populations as printed.
    lines = ok(real_dir / "orca6.1_casscf_qdpt_ce_td.out", "--qdpt").splitlines()
    for part in ("CASSCF diagonal energies", "-8853.12322152 Eh", "-1315.94807 cm-1", "300.0 K"):
        assert part in lines[0]
    heading = lines[2].split()
    assert {"E(cm-1)", "E(eV)", "Population"} <= set(heading) and "temperature_k" not in heading
    assert "2.75e-06" in lines[3 + 6].split() and "2332.6605" in lines[3 + 6].split()

    # A root's columns on its first configuration only, as ORCA prints them.
    lines = ok(real_dir / "orca4.2_casscf.out", "--configurations").splitlines()
    assert [line.split() for line in lines[3:6]] == [
        ["0", "1", "3", "0", "-229.231174696", "0.96404", "3", "1210"],
        ["0.02328", "9", "1012"],
        ["0.00731", "1", "2101"],
    ]

    # A text table per QDPT block, each titled with its own values.
    titles = [line for line in ok(TWO_QDPT_BLOCKS, "--qdpt").splitlines() if "QDPT SOC state(s)" in line]
    assert len(titles) == 2
    assert "3 QDPT SOC state(s) (CASSCF diagonal energies" in titles[0] and "300.0 K" in titles[0]
    assert "1 QDPT SOC state(s) (NEVPT2 diagonal energies" in titles[1] and "10.0 K" in titles[1]


WHICH = {
    # The QDPT blocks of CASSCF and of NEVPT2 diagonal energies.
    "qdpt first": (TWO_QDPT_BLOCKS, ["--qdpt", "--which", "first"], 3, {"CASSCF"}),
    "qdpt last": (TWO_QDPT_BLOCKS, ["--qdpt", "--which", "last"], 1, {"NEVPT2"}),
    "qdpt all": (TWO_QDPT_BLOCKS, ["--qdpt", "--which", "all"], 4, {"CASSCF", "NEVPT2"}),
    "qdpt default": (TWO_QDPT_BLOCKS, ["--qdpt"], 4, {"CASSCF", "NEVPT2"}),
    # The CASSCF blocks of multiplicity 3 and 1.
    "roots first": (TWO_CASSCF_BLOCKS, ["--which", "first"], 2, {"3"}),
    "roots last": (TWO_CASSCF_BLOCKS, ["--which", "last"], 2, {"1"}),
    "roots default": (TWO_CASSCF_BLOCKS, [], 4, {"3", "1"}),
}


@pytest.mark.parametrize("case", WHICH)
def test_which_chooses_among_the_sections(case: str) -> None:
    path, options, count, seen = WHICH[case]
    rows = csv_rows(path, *options)
    column = "diagonal" if "--qdpt" in options else "multiplicity"
    assert len(rows) == count and {r[column] for r in rows} == seen


def test_csv_json_and_parquet_hold_the_same_rows(real_dir: Path, tmp_path: Path) -> None:
    import pyarrow.parquet as pq

    path = real_dir / "orca6.1_casscf_qdpt_ce_td.out"
    out = tmp_path / "qdpt.parquet"
    assert ok(path, "--qdpt", "--parquet", out) == ""
    table = pq.read_table(out)
    records = json.loads(ok(path, "--qdpt", "--json"))
    rows = csv_rows(path, "--qdpt")
    assert table.num_rows == len(records) == len(rows) == 14
    assert list(records[0]) == table.column_names == list(rows[0])
    # Values of the file's text, the same in each form.
    assert (
        table.column("population").to_pylist()[4] == records[4]["population"] == float(rows[4]["population"])
    )
    assert records[4]["population"] == 0.103 and records[6]["energy_cm1"] == 2332.6605
    # The weights of each spin, a map in Parquet and JSON, a JSON object in CSV.
    assert table.column("weight_by_two_s").to_pylist()[0] == [(1, records[0]["weight_by_two_s"][0][1])]
    assert json.loads(rows[0]["weight_by_two_s"]) == {"1": records[0]["weight_by_two_s"][0][1]}
    assert table.column("kramers_partner").to_pylist()[:6] == [1, 0, 3, 2, 5, 4]
    status = pq.read_table(tmp_path / "qdpt.status.parquet").to_pylist()
    # The QDPT states are joined to the CASSCF roots: both kinds have their status.
    assert [(s["kind"], s["status"]) for s in status] == [("qdpt", "ok"), ("casscf_states", "ok")]


@pytest.mark.parametrize(
    ("options", "kind", "reason"),
    [
        ([], "casscf_states", "no final CASSCF states"),
        (["--configurations"], "casscf_states", "no final CASSCF states"),
        (["--nevpt2"], "nevpt2", "no NEVPT2 energy table"),
        (["--qdpt"], "qdpt", "no QDPT SOC block ('QDPT WITH ... DIAGONAL ENERGIES')"),
        (["--qdpt-components"], "qdpt", "no QDPT SOC block ('QDPT WITH ... DIAGONAL ENERGIES')"),
    ],
)
def test_a_file_without_the_section_is_absent(
    options: list[str], kind: str, reason: str, real_dir: Path, tmp_path: Path
) -> None:
    import pyarrow.parquet as pq

    path = real_dir / "orca5.0_tddft_dvb.out"
    r = run(path, *options)
    assert (r.returncode, r.stdout) == (0, "")
    assert r.stderr == f"kelvaro: {path}: warning: {reason}\nkelvaro: 1 file: 1 absent\n"
    r = run(path, *options, "--strict", "--quiet")
    assert (r.returncode, r.stdout, r.stderr) == (1, "", f"kelvaro: {path}: {reason}\n")
    assert ok(path, *options, "--csv").splitlines() == ['"file"']
    out = tmp_path / "none.parquet"
    ok(path, *options, "--parquet", out)
    assert pq.read_table(out).num_rows == 0
    status = pq.read_table(tmp_path / "none.status.parquet").to_pylist()
    assert [(s["file"], s["kind"], s["status"], s["reason"]) for s in status] == [
        (str(path), kind, "absent", reason)
    ]


def test_files_with_and_without_the_section_in_one_table(real_dir: Path) -> None:
    names = ["orca6.1_casscf_qdpt_ce_td.out", "orca4.2_casscf.out", "orca6.1_casscf_qdpt_cerocene.out"]
    r = run(*(real_dir / n for n in names), "--qdpt", "--csv")
    assert r.returncode == 0
    rows = list(csv.DictReader(io.StringIO(r.stdout)))
    assert [r["file"] for r in rows] == [str(real_dir / names[0])] * 14 + [str(real_dir / names[2])] * 14
    assert "orca4.2_casscf.out: warning: no QDPT SOC block" in r.stderr
    assert r.stderr.endswith("kelvaro: 3 files: 2 read, 1 absent\n")


@pytest.mark.parametrize("name", ["orca6.1_casscf_qdpt_ce_td.out", "orca6.1_casscf_qdpt_cerocene.out"])
def test_plot_writes_the_level_diagram(name: str, real_dir: Path, tmp_path: Path) -> None:
    pytest.importorskip("matplotlib")
    out = tmp_path / "levels.png"
    assert ok(real_dir / name, "--qdpt", "--plot", out) == ""
    data = out.read_bytes()
    assert data.startswith(PNG_MAGIC) and len(data) > 1000


@pytest.mark.parametrize("which", ["first", "last"])
def test_plot_draws_the_block_which_chooses(which: str, tmp_path: Path) -> None:
    pytest.importorskip("matplotlib")
    out = tmp_path / "levels.png"
    ok(TWO_QDPT_BLOCKS, "--qdpt", "--which", which, "--plot", out)
    assert out.read_bytes().startswith(PNG_MAGIC)


def test_plot_of_a_file_without_qdpt_fails(real_dir: Path, tmp_path: Path) -> None:
    pytest.importorskip("matplotlib")
    out = tmp_path / "levels.png"
    path = real_dir / "orca4.2_casscf.out"
    r = run(path, "--qdpt", "--plot", out, "--quiet")
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr == f"kelvaro: {path}: no QDPT SOC block ('QDPT WITH ... DIAGONAL ENERGIES')\n"
    assert not out.exists()


@pytest.mark.parametrize(
    ("args", "message"),
    [
        (["--plot", "OUT"], "--plot draws the QDPT level diagram: use it with --qdpt"),
        (["--configurations", "--plot", "OUT"], "use it with --qdpt"),
        (["--qdpt-components", "--plot", "OUT"], "use it with --qdpt"),
        (["--qdpt", "--which", "all", "--plot", "OUT"], "--plot draws one QDPT block"),
        (["SECOND", "--qdpt", "--plot", "OUT"], "--plot draws one file, 2 given"),
        (["--qdpt", "--nevpt2"], "not allowed with argument"),
        (["--qdpt", "--csv", "--json"], "not allowed with argument"),
        (["--which", "second"], "invalid choice: 'second'"),
    ],
)
def test_usage_errors(args: list[str], message: str, tmp_path: Path) -> None:
    places = {"OUT": str(tmp_path / "out.png"), "SECOND": str(TWO_CASSCF_BLOCKS)}
    args = [places.get(a, a) for a in args]
    r = run(TWO_QDPT_BLOCKS, *args)
    assert (r.returncode, r.stdout) == (2, "")
    assert "usage: kelvaro" in r.stderr and message in r.stderr
    assert not (tmp_path / "out.png").exists()


@pytest.mark.parametrize("options", [["--qdpt"], ["--qdpt-components"]])
def test_a_qdpt_block_cut_off_fails_unless_partial(
    options: list[str], real_dir: Path, tmp_path: Path
) -> None:
    # Cerocene's output cut on the title of state 6 of its eigenvectors.
    text = (real_dir / "orca6.1_casscf_qdpt_cerocene.out").read_bytes()
    at = text.index(b" STATE   6:")
    path = tmp_path / "cut.out"
    path.write_bytes(text[: at + len(b" STATE   6:")])
    line = text[:at].count(b"\n") + 1
    r = run(path, *options, "--csv")
    assert (r.returncode, r.stdout) == (1, '"file"\n')  # no row of it
    assert r.stderr.splitlines() == [
        f"kelvaro: {path}:{line}: the file ends inside the section",
        "kelvaro: 1 file: 1 incomplete",
    ]
    r = run(path, *options, "--csv", "--partial")
    assert r.returncode == 0
    assert "its rows up to there are kept" in r.stderr
    # States 0 to 5, whose eigenvectors are printed whole.
    assert {row["state"] for row in csv.DictReader(io.StringIO(r.stdout))} == {str(n) for n in range(6)}


def test_help_names_every_option() -> None:
    r = subprocess.run([*COMMAND, "casscf", "--help"], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0
    for option in ("--configurations", "--nevpt2", "--qdpt", "--qdpt-components", "--which", "--plot"):
        assert option in r.stdout
    top = subprocess.run([*COMMAND, "--help"], capture_output=True, text=True, timeout=60).stdout
    assert "casscf" in top and "kelvaro casscf cas.out --qdpt --plot qdpt.png" in top
