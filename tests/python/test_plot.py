"""`kelvaro ... --plot OUT.png`: each picture is rendered into a real PNG, and
the heat map shows the window of orbitals it should."""

import subprocess
import sys
from pathlib import Path
from typing import Any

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


# --- what each picture shows, and that it fits ---------------------------------------


def _orbital(contributions: list[tuple[int, str, str, float]]) -> dict[str, Any]:
    return {
        "orbital_nr": 0,
        "energy": -0.5,
        "occupation": 2.0,
        "contributions": [
            {"atom_nr": a, "element": e, "orbital_type": t, "contribution": c} for a, e, t, c in contributions
        ],
    }


# Atoms 1 and 2 are alike (as by symmetry): 12 + 8 and 10 + 10 percent.
TIED = _orbital(
    [
        (0, "C", "s", 50.0),
        (1, "C", "s", 12.0),
        (1, "C", "pz", 8.0),
        (2, "C", "s", 10.0),
        (2, "C", "pz", 10.0),
        (3, "H", "s", 10.0),
    ]
)
# (top, group) -> the rows of the heat map
TIE_ROWS = {
    # 0 C 50, then 1 C and 2 C 20 each: a tie at the cut keeps both.
    (2, "atom"): ["0 C", "1 C", "2 C"],
    (1, "atom"): ["0 C"],
    # 50, 12, then 10 for 2 C s, 2 C pz and 3 H s alike.
    (3, None): ["0 C s", "1 C s", "2 C s", "2 C pz", "3 H s"],
}


@pytest.mark.parametrize(("top", "group"), TIE_ROWS)
def test_heat_map_keeps_every_row_tied_at_the_cut(top: int, group: str | None) -> None:
    pytest.importorskip("matplotlib")
    from kelvaro_tools.plots import loewdin_figure

    figure = loewdin_figure({"orbital_contributions": [TIED]}, top=top, group=group)
    labels = [t.get_text() for t in figure.axes[0].get_yticklabels()]
    assert labels == TIE_ROWS[top, group]


# A long file name, and one that matplotlib would read as broken mathematics.
LONG_NAMES = ["geometry_optimisation_of_the_ruthenium_complex_" * 5 + "final.out", "run_$_$^.out"]


def _figures(name: str) -> dict[str, Any]:
    import pyarrow.compute as pc

    import kelvaro_tools
    from kelvaro_tools.plots import loewdin_figure, soc_figure, spectrum_figure

    spectra = kelvaro_tools.absorption_spectra(DATA / "spectrum" / "labelled.out")
    from kelvaro_tools.plots import cd_figure

    return {
        "soc": soc_figure(kelvaro_tools.read_soc(SOC), name),
        "loewdin": loewdin_figure(kelvaro_tools.read_loewdin(LOEWDIN), name),
        "spectrum": spectrum_figure(spectra.filter(pc.equal(spectra["soc"], 0)), name),
        "cd": cd_figure(
            _spectrum(to_state=[1, 2], energy_cm=[30000.0, 40000.0], rotatory_strength=[2.0, -1.0]), name
        ),
    }


@pytest.mark.parametrize("name", LONG_NAMES)
@pytest.mark.filterwarnings("ignore::kelvaro_tools.IncompleteOutputWarning")
def test_title_fits_in_the_figure(name: str) -> None:
    pytest.importorskip("matplotlib")
    pytest.importorskip("pyarrow")
    for kind, figure in _figures(name).items():
        figure.draw_without_rendering()
        title = figure.axes[0].title
        box, inside = title.get_window_extent(), figure.bbox
        assert inside.x0 <= box.x0 and box.x1 <= inside.x1 and box.y1 <= inside.y1, (kind, box)
        # Shortened in its middle: the start and the end of the name stay.
        text = title.get_text()
        assert name[:10] in text and name[-9:] in text, (kind, text)


@pytest.mark.parametrize(
    ("fosc", "label"), [([3e-8, 6e-8], "10$^{-8}$, dimensionless"), ([0.3, 0.6], "dimensionless")]
)
def test_spectrum_title_clears_the_top_axis_and_f_has_no_offset_text(fosc: list[float], label: str) -> None:
    pytest.importorskip("matplotlib")
    pytest.importorskip("pyarrow")
    from kelvaro_tools.plots import spectrum_figure

    # A title as wide as the axes: matplotlib sets a title down to the
    # offset text ("1e-8") of a twin axis that it overlaps, onto the
    # labels of the top axis.
    figure = spectrum_figure(
        _spectrum(to_state=[1, 2], energy_cm=[2400.0, 2500.0], fosc=fosc),
        title="orca6.1_casscf_qdpt_ce_td.out",
        shares={},
    )
    figure.draw_without_rendering()
    curve, sticks = figure.axes[0], figure.axes[1]
    assert sticks.yaxis.offsetText.get_text() == ""
    assert sticks.get_ylabel() == f"oscillator strength f ({label})"
    top = next(a for a in curve.child_axes if a.get_xlabel())
    assert curve.title.get_window_extent().y0 >= top.get_tightbbox().y1


def _spectrum(**columns: list[Any]) -> Any:
    import pyarrow as pa

    return pa.table({k: pa.array(v) for k, v in columns.items()})


# Spectrum tables (energies in cm-1), with the labels of the bands one can
# see, left to right in nm (the highest energy first).
LABELS = {
    "numbered without multiplicity": (
        {"to_state": [1, 2, 3], "energy_cm": [30000.0, 35000.0, 40000.0], "fosc": [0.5, 1e-5, 0.2]},
        ["3", "1"],
    ),
    "doublets": (
        {
            "to_state": [1, 3],
            "to_multiplicity": [2, 2],
            "energy_cm": [30000.0, 40000.0],
            "fosc": [0.5, 0.2],
        },
        ["D3", "D1"],
    ),
    # ROCIS: transitions from both components of the ground doublet, two
    # bands that draw one stick.
    "several initial states": (
        {
            "from_state": [0, 1, 0, 0],
            "to_state": [3, 2, 4, 5],
            "energy_cm": [30000.0, 30000.0, 40000.0, 45000.0],
            "fosc": [0.3, 0.3, 1e-7, 0.2],
        },
        ["0→5", "0→3, 1→2"],
    ),
    # Bands of f 1e-5 to 1e-8 draw no stick one can see: no label, no line.
    "invisible bands": (
        {
            "to_state": [1, 2, 3, 4],
            "energy_cm": [20000.0, 25000.0, 30000.0, 32000.0],
            "fosc": [1e-5, 1e-6, 1.0, 1e-8],
        },
        ["3"],
    ),
    # Long labels at the left edge of the axis, stacked over three bands
    # close together.
    "crowded edge": (
        {
            "to_state": [1, 2, 3, 4],
            "to_label": ["a-state-with-a-very-long-label-" + c for c in "abcd"],
            "energy_cm": [15000.0, 60000.0, 62000.0, 64000.0],
            "fosc": [0.5, 1.0, 0.9, 0.8],
        },
        ["a-state-with-a-very-long-label-" + c for c in "dcba"],
    ),
}


@pytest.mark.parametrize("case", LABELS)
def test_spectrum_labels_only_bands_one_can_see_inside_the_axes(case: str) -> None:
    pytest.importorskip("matplotlib")
    pytest.importorskip("pyarrow")
    from kelvaro_tools.plots import spectrum_figure

    columns, labels = LABELS[case]
    figure = spectrum_figure(_spectrum(**columns))
    _assert_labels(figure, labels)


def _assert_labels(figure: Any, labels: list[str]) -> None:
    sticks = figure.axes[1]
    assert [t.get_text() for t in sticks.texts] == labels
    figure.draw_without_rendering()
    inside = sticks.get_window_extent()
    for text in sticks.texts:
        box = text.get_window_extent()
        assert inside.x0 <= box.x0 and box.x1 <= inside.x1 and box.y1 <= inside.y1, (text.get_text(), box)


# file, SOC-corrected -> the labels: from the tables as printed.
REAL_LABELS = {
    # "0   3   2316970.8 ... 0.015320799" and "1   2   2316970.8 ...
    # 0.015320799": one stick; ROCIS states are no singlets, and the table
    # gives no multiplicity.
    ("orca4.2_rocis_dvb.out", True): ["0→3, 1→2"],
    # f = 0.030641599 to state 1; states 3, 4 and 6 print 6.25e-7 and less.
    ("orca4.2_rocis_dvb.out", False): ["1"],
    # "0-1.0A  ->  12-1.0A ... 0.053636456" at 223.4 nm and 10-1.0A
    # (0.002961653) at 457.6 nm; the rest are 0.000341870 and less.
    ("orca6.0_tddft_soc.out", True): ["12-1.0A", "10-1.0A"],
    # f of states 38, 28, 17, 16 at 181.5, 204.8, 260.8, 268.8 nm: 0.051117005,
    # 0.322705054, 0.540842419, 0.410162215; state 39 (0.000142635) unseen.
    ("orca5.0_tddft_soc_dvb.out", True): ["38", "28", "17", "16"],
}


@pytest.mark.parametrize(("name", "soc"), REAL_LABELS)
def test_real_spectrum_labels(name: str, soc: bool, real_dir: Path) -> None:
    pytest.importorskip("matplotlib")
    from kelvaro_tools.plots import spectrum_figure

    figure = spectrum_figure(spectrum_rows(real_dir / name, soc=soc))
    _assert_labels(figure, REAL_LABELS[name, soc])


# --- CD spectrum ------------------------------------------------------------------------


def _assert_cd_labels(figure: Any, labels: list[str]) -> None:
    """The labels, left to right, each inside the axes, above a positive
    stick and below a negative one."""
    sticks = figure.axes[1]
    assert [t.get_text() for t in sticks.texts] == labels
    figure.draw_without_rendering()
    inside = sticks.get_window_extent()
    for text in sticks.texts:
        box = text.get_window_extent()
        assert inside.x0 <= box.x0 and box.x1 <= inside.x1, (text.get_text(), box)
        assert inside.y0 <= box.y0 and box.y1 <= inside.y1, (text.get_text(), box)


# CD tables (energies in cm-1, R in 1e-40 esu2 cm2), with the labels of the
# bands one can see, left to right in nm, and the signs of the sticks drawn.
CD_LABELS = {
    "both signs, a spin-forbidden row and an R of zero": (
        {
            "to_state": [1, 2, 3, 4, 5],
            "energy_cm": [21000.0, 25000.0, 30000.0, 44000.0, 50000.0],
            "rotatory_strength": [4.0, None, -6.0, 0.0, 2.5],
        },
        ["5", "3", "1"],
        [1, -1, 1],
    ),
    # Nothing above zero: the labels go below, inside the axes.
    "all negative": (
        {"to_state": [1, 2], "energy_cm": [30000.0, 40000.0], "rotatory_strength": [-2.0, -3.0]},
        ["2", "1"],
        [-1, -1],
    ),
    # Three bands close together, of one sign, and long labels at the edge.
    "crowded edge": (
        {
            "to_state": [1, 2, 3, 4],
            "to_label": ["a-state-with-a-very-long-label-" + c for c in "abcd"],
            "energy_cm": [15000.0, 60000.0, 62000.0, 64000.0],
            "rotatory_strength": [0.5, -1.0, -0.9, -0.8],
        },
        ["a-state-with-a-very-long-label-" + c for c in "dcba"],
        [1, -1, -1, -1],
    ),
    # Bands of a hundred cm-1 (CASSCF of a lanthanide), below a tenth of the
    # band width: the axis still reaches them.
    "far infrared": (
        {"to_state": [3, 6], "energy_cm": [115.8, 265.7], "rotatory_strength": [1.5, -1.0]},
        ["6", "3"],
        [1, -1],
    ),
    # Bands a thousandth of the strongest draw no stick one can see: no label.
    "invisible bands": (
        {
            "to_state": [1, 2, 3],
            "energy_cm": [20000.0, 25000.0, 30000.0],
            "rotatory_strength": [1e-5, -1.0, 1e-6],
        },
        ["2"],
        [1, -1, 1],
    ),
}


@pytest.mark.parametrize("case", CD_LABELS)
def test_cd_labels_beyond_the_tips_of_signed_sticks(case: str) -> None:
    pytest.importorskip("matplotlib")
    pytest.importorskip("pyarrow")
    import numpy as np

    from kelvaro_tools.plots import cd_figure

    columns, labels, signs = CD_LABELS[case]
    figure = cd_figure(_spectrum(**columns))
    _assert_cd_labels(figure, labels)
    sticks = figure.axes[1]
    ends = [segment[1] for segment in sticks.collections[0].get_segments()]
    assert [int(np.sign(y)) for _, y in ends] == signs
    left, right = sorted(sticks.get_xlim())
    assert all(left < x < right for x, _ in ends)
    for text in sticks.texts:
        x, y = text.get_position()
        tip = min(ends, key=lambda end: abs(end[0] - x))[1]
        assert y * tip > 0 and abs(y) > abs(tip), text.get_text()


def test_cd_axes_share_their_zero_and_name_their_units() -> None:
    pytest.importorskip("matplotlib")
    pytest.importorskip("pyarrow")
    from kelvaro_tools.plots import cd_figure

    table = _spectrum(
        title=["CD SPECTRUM VIA TRANSITION ELECTRIC DIPOLE MOMENTS"] * 2,
        to_state=[1, 2],
        energy_cm=[30000.0, 40000.0],
        rotatory_strength=[3e-5, -1e-5],
    )
    for unit, label, other in [
        ("nm", "wavelength (nm)", "energy (eV)"),
        ("eV", "energy (eV)", "wavelength (nm)"),
        ("cm-1", "wavenumber (cm$^{-1}$)", "wavelength (nm)"),
    ]:
        figure = cd_figure(table, unit=unit)
        figure.draw_without_rendering()
        curve, sticks = figure.axes[0], figure.axes[1]
        assert curve.get_xlabel() == label
        assert [a.get_xlabel() for a in curve.child_axes if a.get_xlabel()] == [other]
        assert curve.get_ylabel().startswith("Δε (") and "L mol$^{-1}$ cm$^{-1}$" in curve.get_ylabel()
        # R of 3e-5 in 1e-40 esu2 cm2: the power goes into the unit, no offset text.
        assert sticks.get_ylabel() == "rotatory strength R (10$^{-45}$ esu$^2$ cm$^2$)"
        assert sticks.yaxis.offsetText.get_text() == ""
        zero_curve = curve.transData.transform((0.0, 0.0))[1]
        zero_sticks = sticks.transData.transform((0.0, 0.0))[1]
        assert zero_curve == pytest.approx(zero_sticks, abs=0.5)
        assert curve.get_ylim()[0] < 0 < curve.get_ylim()[1]
        assert curve.title.get_text().endswith(
            "CD spectrum via transition electric dipole moments\ngaussian bands, FWHM 0.3 eV"
        )
    big = cd_figure(_spectrum(to_state=[1], energy_cm=[30000.0], rotatory_strength=[25.0]))
    assert big.axes[1].get_ylabel() == "rotatory strength R (10$^{-40}$ esu$^2$ cm$^2$)"
    # Two bands of opposite R at one energy: sticks, and a curve of zeros said so.
    pair = cd_figure(_spectrum(to_state=[1, 2], energy_cm=[539.6, 539.6], rotatory_strength=[-1e-5, 1e-5]))
    assert pair.axes[0].title.get_text().endswith("; the bands cancel: Δε = 0 everywhere")
    assert [(t.get_text(), t.get_position()[1] > 0) for t in pair.axes[1].texts] == [
        ("1", False),
        ("2", True),
    ]


def test_cd_sticks_coloured_by_triplet_share() -> None:
    pytest.importorskip("matplotlib")
    pytest.importorskip("pyarrow")
    from matplotlib import colormaps

    from kelvaro_tools.plots import cd_figure

    table = _spectrum(
        to_state=[1, 2, 3], energy_cm=[20000.0, 30000.0, 40000.0], rotatory_strength=[1.0, -2.0, 0.5]
    )
    figure = cd_figure(table, shares={1: (1.0, "T1"), 2: (0.0, "S1")})
    sticks = figure.axes[1]
    assert [t.get_text() for t in sticks.texts] == ["3", "2 (S1)", "1 (T1)"]
    coolwarm = colormaps["coolwarm"]
    assert [tuple(c) for c in sticks.collections[0].get_colors()] == [
        coolwarm(1.0),
        coolwarm(0.0),
        (0.5, 0.5, 0.5, 1.0),
    ]
    assert figure.axes[-1].get_ylabel() == "triplet share of the final state"


@pytest.mark.parametrize(
    "strengths",
    [[None, None], [0.0, -0.0], [None, 0.0]],
    ids=["spin forbidden", "printed as zero", "both"],
)
def test_cd_without_a_band_is_refused(strengths: list[Any]) -> None:
    pytest.importorskip("matplotlib")
    pytest.importorskip("pyarrow")
    import pyarrow as pa

    from kelvaro_tools.plots import EmptySpectrumError, cd_figure

    table = pa.table(
        {"energy_cm": [21641.4, 30301.6], "rotatory_strength": pa.array(strengths, pa.float64())}
    )
    with pytest.raises(EmptySpectrumError, match="no transition with a rotatory strength other than zero"):
        cd_figure(table)


CD_PLOTS = {
    "spin-free, ORCA 6": ("orca6.0_tddft_soc.out", []),
    "SOC-corrected, ORCA 6, in eV": ("orca6.0_tddft_soc.out", ["--soc", "--unit", "eV"]),
    "CASSCF, ORCA 6.1, bands at 0 cm-1": ("orca6.1_casscf_qdpt_ce_td.out", ["--unit", "cm-1"]),
    "last step of an optimisation": ("orca5.0_tda_opt_benzene.out", ["--which", "last"]),
}


@pytest.mark.parametrize("case", CD_PLOTS)
def test_cd_plot_of_a_real_file_writes_a_png(case: str, real_dir: Path, tmp_path: Path) -> None:
    pytest.importorskip("matplotlib")
    import kelvaro_tools

    if not hasattr(kelvaro_tools, "cd_spectra"):
        pytest.skip("no cd_spectra in this build")
    name, options = CD_PLOTS[case]
    out = tmp_path / "cd.png"
    r = run("spectrum", str(real_dir / name), "--cd", "--plot", str(out), "--quiet", *options)
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    data = out.read_bytes()
    assert data.startswith(PNG_MAGIC) and len(data) > 1000


def test_cd_plot_of_a_real_table_of_zeros_fails(real_dir: Path, tmp_path: Path) -> None:
    pytest.importorskip("matplotlib")
    import kelvaro_tools

    if not hasattr(kelvaro_tools, "cd_spectra"):
        pytest.skip("no cd_spectra in this build")
    # orca4.2_casscf.out's one CASSCF transition: "0( 1)-> 1( 1) 1   37192.8    268.9     0.00000".
    path, out = real_dir / "orca4.2_casscf.out", tmp_path / "cd.png"
    r = run("spectrum", str(path), "--cd", "--plot", str(out), "--quiet")
    assert r.returncode == 1
    assert r.stderr == f"kelvaro: {path}: no transition with a rotatory strength other than zero to draw\n"
    assert not out.exists()
