"""`kelvaro ... --plot OUT.png`: each picture is rendered into a real PNG, and
the heat map shows the window of orbitals it should."""

import subprocess
import sys
from pathlib import Path

import pytest

from support import DATA, LOEWDIN, SOC, SOC_EDGE, THREE_TABLES

CASES = {
    "soc": SOC,
    "loewdin": LOEWDIN,
    # Degenerate levels, a state without components, NaN and infinite values.
    "soc edge": SOC_EDGE,
    "loewdin window": LOEWDIN,
    "loewdin grouped": THREE_TABLES,
}
OPTIONS = {
    "loewdin window": ["--orbitals", "2:5", "--top", "2"],
    "loewdin grouped": ["--group", "shell", "--which", "last"],
}
PNG_MAGIC = b"\x89PNG\r\n\x1a\n"


def run(*args: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [sys.executable, "-m", "kelvaro_tools", *args], capture_output=True, text=True, timeout=300
    )


@pytest.mark.parametrize("case", CASES)
def test_plot_writes_a_png(case: str, tmp_path: Path) -> None:
    pytest.importorskip("matplotlib")
    out = tmp_path / "picture.png"
    r = run(case.split()[0], str(CASES[case]), "--plot", str(out), "--quiet", *OPTIONS.get(case, []))
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    data = out.read_bytes()
    assert data.startswith(PNG_MAGIC) and len(data) > 1000


# The label of each level of tddft_soc_spin_free_states.out (five states
# 100 cm-1 apart) is its dominant spin-free state, summed over Ms: state 0 is
# 0.40 S2 + 0.30 T1(Ms=-1) + 0.30 T1(Ms=+1), and its colour is 60 % triplet.
LEVELS = [("T1", 0.6), ("T1", 1.0), ("S1", 0.5), ("T3", 0.6 / 0.95), ("S4", None)]


def test_levels_are_labelled_with_the_dominant_spin_free_state() -> None:
    pytest.importorskip("matplotlib")
    from matplotlib import colormaps

    import kelvaro_tools
    from kelvaro_tools.plots import soc_figure

    figure = soc_figure(kelvaro_tools.read_soc(DATA / "tddft_soc_spin_free_states.out"))
    axes = figure.axes[0]
    assert [t.get_text() for t in axes.texts] == [label for label, _ in LEVELS]
    colours = [tuple(c) for c in axes.collections[0].get_colors()]
    grey = (0.5, 0.5, 0.5, 1.0)
    assert colours == [colormaps["coolwarm"](s) if s is not None else grey for _, s in LEVELS]


def test_unwritable_plot_is_one_line(tmp_path: Path) -> None:
    pytest.importorskip("matplotlib")
    out = tmp_path / "no such folder" / "picture.png"
    r = run("soc", str(CASES["soc"]), "--plot", str(out), "--quiet")
    assert r.returncode == 1
    assert r.stderr.startswith(f"kelvaro: {out}: ") and r.stderr.count("\n") == 1, r.stderr


def test_plot_without_matplotlib_says_what_to_install(tmp_path: Path) -> None:
    # Runs whether matplotlib is installed or not: the import is blocked.
    args = ["soc", str(CASES["soc"]), "--plot", str(tmp_path / "x.png")]
    code = (
        "import sys; sys.modules['matplotlib'] = None; import kelvaro_tools.cli as cli; "
        f"sys.exit(cli.main({args!r}))"
    )
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert r.returncode == 1
    assert r.stderr == "kelvaro: --plot: needs matplotlib: pip install 'kelvaro[plot]'\n"


# (orbital numbers and occupations of a table, window) -> orbital positions shown
ORBITALS = {
    # Fractional occupations at positions 10-12: three more on either side.
    "active space": ([2.0] * 10 + [1.6, 1.0, 0.4] + [0.0] * 20, (7, 16)),
    # None fractional: 40 around the last occupied one.
    "closed shell": ([2.0] * 100 + [0.0] * 100, (80, 120)),
    "small": ([2.0, 2.0, 0.0], (0, 3)),
    # A huge active space is cut to 40 around its middle.
    "wide": ([2.0] * 5 + [1.0] * 100 + [0.0] * 5, (35, 75)),
}


@pytest.mark.parametrize("case", ORBITALS)
def test_default_window(case: str) -> None:
    pytest.importorskip("matplotlib")
    from kelvaro_tools.plots import default_window

    occupations, window = ORBITALS[case]
    orbitals = [
        {"orbital_nr": i, "energy": 0.0, "occupation": o, "contributions": []}
        for i, o in enumerate(occupations)
    ]
    assert default_window(orbitals) == window


def test_orbital_window_that_matches_nothing_is_one_line(tmp_path: Path) -> None:
    pytest.importorskip("matplotlib")
    out = tmp_path / "map.png"
    r = run("loewdin", str(CASES["loewdin"]), "--plot", str(out), "--orbitals", "50:60", "--quiet")
    assert r.returncode == 1
    # The input lacks those orbitals: its name, not the picture's.
    assert r.stderr == f"kelvaro: {CASES['loewdin']}: no orbital numbered 50 to 60\n"
    assert not out.exists()


# --- absorption spectrum ---------------------------------------------------------------

SPECTRUM_PLOTS = {
    "SOC-corrected, ORCA 5": ("orca5.0_tddft_soc_dvb.out", ["--soc"]),
    "SOC-corrected, ORCA 6, in eV": ("orca6.0_tddft_soc.out", ["--soc", "--unit", "eV"]),
    "spin-free, lorentzian in cm-1": ("orca5.0_tddft_dvb.out", ["--shape", "lorentzian", "--unit", "cm-1"]),
    # No TD-DFT SOC states to colour by: one colour, and no warning.
    "ROCIS": ("orca6.0_rocis_dvb.out", ["--soc", "--unit", "eV"]),
}


@pytest.mark.parametrize("case", SPECTRUM_PLOTS)
def test_spectrum_plot_writes_a_png(case: str, real_dir: Path, tmp_path: Path) -> None:
    pytest.importorskip("matplotlib")
    name, options = SPECTRUM_PLOTS[case]
    out = tmp_path / "spectrum.png"
    r = run("spectrum", str(real_dir / name), "--plot", str(out), "--quiet", *options)
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    data = out.read_bytes()
    assert data.startswith(PNG_MAGIC) and len(data) > 1000


def spectrum_rows(path: Path, soc: bool) -> object:
    import pyarrow.compute as pc

    import kelvaro_tools

    table = kelvaro_tools.absorption_spectra(path)
    chosen = pc.and_(pc.equal(table["spectrum"], "electric"), pc.equal(table["soc"], int(soc)))
    return table.filter(pc.and_(chosen, pc.equal(table["complex"], 0)))


def test_spectrum_labels_the_strongest_bands_with_units_on_every_axis(real_dir: Path) -> None:
    pytest.importorskip("matplotlib")
    from kelvaro_tools.plots import spectrum_figure

    # orca5.0_tddft_dvb.out prints f = 0.005267213, 1.171011871, 0.000000000,
    # 0.218288556, 0.000000005 for states 1 to 5 at 231.7, 216.3, 199.1, 174.1
    # and 167.2 nm: states 1, 3 and 5 draw sticks too short to see (under
    # 2 % of the strongest) and go unlabelled. The table numbers its states
    # without a multiplicity: no "S" is made up.
    figure = spectrum_figure(spectrum_rows(real_dir / "orca5.0_tddft_dvb.out", soc=False))
    curve, sticks = figure.axes[0], figure.axes[1]
    assert [t.get_text() for t in sticks.texts] == ["4", "2"]
    assert curve.get_xlabel() == "wavelength (nm)"
    assert curve.get_ylabel().startswith("ε (") and "L mol$^{-1}$ cm$^{-1}$" in curve.get_ylabel()
    assert sticks.get_ylabel() == "oscillator strength f (dimensionless)"
    top = [a for a in figure.axes[0].child_axes if a.get_xlabel()]
    assert [a.get_xlabel() for a in top] == ["energy (eV)"]
    # One colour without triplet shares, and no colour bar.
    assert len({tuple(c) for c in sticks.collections[0].get_colors()}) == 1
    assert len(figure.axes) == 2


def test_spectrum_sticks_coloured_by_triplet_share(real_dir: Path) -> None:
    pytest.importorskip("matplotlib")
    from matplotlib import colormaps

    from kelvaro_tools.plots import spectrum_figure

    # SOC states 10, 11, 12, 19, 20 of orca6.0_tddft_soc.out have the largest
    # f (0.002961653, 0.000116285, 0.053636456, 0.000341870, 0.000015662):
    # only 10 and 12 draw sticks one can see, and only they are labelled;
    # of the nineteen with f > 0 only those given a share are coloured.
    shares = {10: (0.25, "S1"), 12: (0.0, "S3"), 18: (1.0, "T6")}
    figure = spectrum_figure(
        spectrum_rows(real_dir / "orca6.0_tddft_soc.out", soc=True), unit="eV", shares=shares
    )
    sticks = figure.axes[1]
    assert [t.get_text() for t in sticks.texts] == ["10 (S1)", "12 (S3)"]
    colours = [tuple(c) for c in sticks.collections[0].get_colors()]
    coolwarm = colormaps["coolwarm"]
    # Transitions to states 1 ... 20 but 2, 5 and 6 (f = 0): state 10 is the 7th stick.
    assert colours[6] == coolwarm(0.25) and colours[8] == coolwarm(0.0) and colours[14] == coolwarm(1.0)
    assert colours[0] == (0.5, 0.5, 0.5, 1.0)
    assert figure.axes[-1].get_ylabel() == "triplet share of the final state"


def test_spectrum_without_a_band_that_absorbs_is_refused(real_dir: Path) -> None:
    pytest.importorskip("matplotlib")
    import pyarrow.compute as pc

    from kelvaro_tools.plots import EmptySpectrumError, spectrum_figure

    # State 3 of orca5.0_tddft_dvb.out: "3   50213.6    199.1   0.000000000".
    rows = spectrum_rows(real_dir / "orca5.0_tddft_dvb.out", soc=False)
    with pytest.raises(EmptySpectrumError):
        spectrum_figure(rows.filter(pc.equal(rows["to_state"], 3)))
