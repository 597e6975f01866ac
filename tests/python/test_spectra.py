"""Absorption spectra: the tables of real ORCA outputs as printed, the
choice of tables and their failures, and the broadened spectrum checked
against values worked out by hand."""

from __future__ import annotations

import math
import re
import warnings
from pathlib import Path

import numpy as np
import pyarrow as pa
import pyarrow.compute as pc
import pytest

from kelvaro_tools import (
    IncompleteOutputWarning,
    IncompleteSectionError,
    NoSectionError,
    ParseError,
    absorption_spectra,
    broaden,
)

from support import DATA

SPECTRA = DATA / "spectrum"


def _value(text: str | int | None) -> object:
    """A cell as the table must hold it: texts of numbers as the float they print."""
    if isinstance(text, str):
        try:
            return float(text)
        except ValueError:
            return text
    return text


# (file, table, row, cells copied from the file's text)
ROWS = [
    (
        "orca5.0_tddft_soc_dvb.out",
        0,
        0,
        # "   1   37207.2    268.8   0.410162235   3.62914  -1.90359  -0.07419   0.00000"
        {
            "start_line": 1919,
            "spectrum": "electric",
            "soc": 0,
            "moment": "T2",
            "moment_unit": "au**2",
            "from_block": None,
            "to_block": None,
            "unnamed_field": None,
            "from_state": None,
            "to_state": 1,
            "energy_cm": "37207.2",
            "wavelength_nm": "268.8",
            "fosc": "0.410162235",
            "moment2": "3.62914",
            "x": "-1.90359",
            "y": "-0.07419",
            "z": "0.00000",
            "energy_ev": None,
            "absolute": 0,
            "note": None,
        },
    ),
    (
        "orca5.0_tddft_soc_dvb.out",
        1,
        10,
        # "  11   21641.4    462.1   spin forbidden (mult=3)"
        {
            "spectrum": "velocity",
            "moment": "P2",
            "to_state": 11,
            "spin_forbidden": 1,
            "to_multiplicity": 3,
            "energy_cm": "21641.4",
            "fosc": None,
            "x": None,
        },
    ),
    (
        "orca5.0_tddft_soc_dvb.out",
        2,
        15,
        # "   0  16   37207.2    268.8   0.410162215   3.62914   1.90359   0.07419   0.00000"
        # ORCA 5 notes after the group of these tables (line 2218) that the
        # components are absolute values: S1's TX is -1.90359 spin-free.
        {
            "soc": 1,
            "complex": 0,
            "absolute": 1,
            "note": "*The X,Y and Z components are the absolute values of the complex numbers",
            "from_state": 0,
            "to_state": 16,
            "fosc": "0.410162215",
            "x": "1.90359",
        },
    ),
    (
        "orca6.0_eom_ccsd_dvb.out",
        2,
        1,
        # "  0-1A  ->  2-1A    7.625161   61501.1   162.6   0.997594919   5.34007   2.18554  -0.00043
        #   0.00000", the last row, then the note that closes the table.
        {
            "start_line": 1577,
            "to_label": "2-1A",
            "fosc": "0.997594919",
            "x": "2.18554",
            "note": "*The positivity of oscillator strengths is not guaranteed in non-Hermitian theories.",
        },
    ),
    (
        "orca5.0_tddft_soc_dvb.out",
        4,
        27,
        # "   0  28   48835.6    204.8   0.322705054   2.17543 ( -0.88821,  0.47586) ( -0.94940,
        #   0.50864) ( -0.00000,  0.00000)"
        {
            "start_line": 2221,
            "title": "SOC CORRECTED ABSORPTION SPECTRUM VIA TRANSITION ELECTRIC DIPOLE MOMENTS*",
            "complex": 1,
            "to_state": 28,
            "fosc": "0.322705054",
            "x": "-0.88821",
            "x_im": "0.47586",
            "y": "-0.94940",
            "y_im": "0.50864",
            "z": "-0.00000",
            "z_im": "0.00000",
        },
    ),
    (
        "orca6.0_tddft_soc.out",
        0,
        5,
        # "  0-1A  ->  3-1A    5.550304   44766.2   223.4   0.053643904   0.39450   0.00000  -0.62711
        #   0.03509"
        {
            "moment": "D2",
            "from_label": "0-1A",
            "to_label": "3-1A",
            "from_state": 0,
            "to_state": 3,
            "to_multiplicity": 1,
            "to_irrep": "A",
            "energy_ev": "5.550304",
            "energy_cm": "44766.2",
            "fosc": "0.053643904",
            "y": "-0.62711",
        },
    ),
    (
        "orca6.0_tddft_soc.out",
        3,
        17,
        # "  0-1.0A  -> 18-3.0A    6.224464   50203.7   199.2   0.000007038   0.00000   0.00000
        #   0.00155   0.00005"
        {
            "spectrum": "velocity",
            "soc": 1,
            "absolute": 1,
            "to_label": "18-3.0A",
            "to_state": 18,
            "to_multiplicity": 3,
            "from_multiplicity": 1,
            "energy_ev": "6.224464",
            "fosc": "0.000007038",
            "y": "0.00155",
        },
    ),
    (
        "orca6.0_rocis_dvb.out",
        1,
        1,
        # "  0-2A  ->  2-2A   296.175028 2388813.0     4.2     0.00000 465.20018 432.32039
        #   0.00089752069778   0.00000   0.51832   0.48168"
        {
            "spectrum": "combined",
            "moment": "D2+M2+Q2",
            "moment_unit": None,
            "from_multiplicity": 2,
            "energy_ev": "296.175028",
            "energy_cm": "2388813.0",
            "fosc_d2": "0.00000",
            "fosc_m2_1e6": "465.20018",
            "fosc_q2_1e6": "432.32039",
            "fosc": "0.00089752069778",
            "m2_share": "0.51832",
            "q2_share": "0.48168",
            "moment2": None,
        },
    ),
    (
        "orca6.0_rocis_dvb.out",
        2,
        1,
        # "  1-2.0A  ->  2-2.0A   291.659506 2352392.8     4.3   0.028362855   0.00794   0.02275
        #   0.08614   0.00000"
        {"population_weighted": 1, "from_state": 1, "to_state": 2, "fosc": "0.028362855"},
    ),
    (
        "orca4.2_rocis_dvb.out",
        3,
        1,
        # "   3 2375571.0      4.2   0.00000 405.11912 452.59582   0.00085833966716   0.00073   0.47198
        #   0.52729"
        {
            "title": "COMBINED ELECTRIC DIPOLE + MAGNETIC DIPOLE + ELECTRIC QUADRUPOLE SPECTRUM"
            " (origin adjusted)",
            "origin_adjusted": 1,
            "moment": "D2+m2+Q2",
            "to_state": 3,
            "fosc_m2_1e6": "405.11912",
            "fosc": "0.00085833966716",
            "d2_share": "0.00073",
        },
    ),
    (
        "orca4.2_rocis_dvb.out",
        6,
        56,
        # " 1 29 2464425.2    4.1   0.00000   0.00000   0.00000   0.00000000000006   0.01306   0.00000
        #   0.98693"
        {"soc": 1, "population_weighted": 1, "from_state": 1, "to_state": 29, "fosc": "0.00000000000006"},
    ),
    (
        "orca4.2_casscf.out",
        1,
        0,
        # "  0( 1)-> 1( 1) 1   28271.0    353.7   0.000000003   0.00000  -0.00000  -0.00000  -0.00045"
        # under "(cm-1)     (nm)                   (D**2)      (D)        (D)       (D)"
        {
            "start_line": 2946,
            "title": "ABSORPTION SPECTRUM",
            "spectrum": "electric",
            "soc": 0,
            "moment": "T2",
            "moment_unit": "D**2",
            "from_state": 0,
            "from_block": 1,
            "to_state": 1,
            "to_block": 1,
            "from_label": None,
            "energy_cm": "28271.0",
            "wavelength_nm": "353.7",
            "fosc": "0.000000003",
            "moment2": "0.00000",
            "z": "-0.00045",
        },
    ),
    (
        "orca6.1_casscf_qdpt_ce_td.out",
        1,
        0,
        # "  0-2.0A  ->  1-2.0A    0.000000       0.0     0.0   0.000000000   0.00000   0.00002
        #   0.00001   0.00002" under "(eV) (cm-1) (nm)  (*population)  (au**2) ..."
        {
            "start_line": 3780,
            "population_weighted": 1,
            "absolute": 1,
            "moment": "D2",
            "moment_unit": "au**2",
            "from_block": None,
            "unnamed_field": None,
            "from_label": "0-2.0A",
            "to_label": "1-2.0A",
            "fosc": "0.000000000",
            "x": "0.00002",
            "y": "0.00001",
        },
    ),
    (
        "orca5.0_tddft_dvb.out",
        1,
        1,
        # "   2   46230.3    216.3   0.088861441   0.02808  -0.16685   0.01546  -0.00000"
        {"spectrum": "velocity", "to_state": 2, "fosc": "0.088861441", "y": "0.01546"},
    ),
]


@pytest.mark.parametrize(("name", "table", "row", "cells"), ROWS)
def test_rows_hold_the_printed_values(real_dir: Path, name: str, table: int, row: int, cells: dict) -> None:
    spectra = absorption_spectra(real_dir / name)
    one = spectra.filter(pc.field("table") == table).slice(row, 1).to_pylist()[0]
    for column, text in cells.items():
        assert one[column] == _value(text), column
    # A printed "-0.00000" keeps its sign.
    if cells.get("z") == "-0.00000":
        assert math.copysign(1.0, one["z"]) == -1.0


# Rows per table, counted in the text.
TABLES = [
    ("orca4.2_rocis_dvb.out", [4, 4, 4, 4, 57, 57, 57, 57]),
    ("orca6.0_rocis_dvb.out", [4, 4, 57, 57]),
    ("orca6.0_tddft_soc.out", [10, 10, 20, 20]),
    ("orca5.0_tddft_soc_dvb.out", [20, 20, 40, 40, 40, 40]),
    ("orca5.0_tddft_dvb.out", [10, 10]),
    ("orca4.2_casscf.out", [1, 1]),
    ("orca6.1_casscf_qdpt_ce_td.out", [6, 25]),
]


@pytest.mark.parametrize(("name", "counts"), TABLES)
def test_every_table_and_the_choice_of_one(real_dir: Path, name: str, counts: list[int]) -> None:
    spectra = absorption_spectra(real_dir / name)
    assert pc.value_counts(spectra.column("table")).to_pylist() == [
        {"values": i, "counts": n} for i, n in enumerate(counts)
    ]
    assert absorption_spectra(real_dir / name, "first").num_rows == counts[0]
    last = absorption_spectra(real_dir / name, "last")
    assert last.num_rows == counts[-1]
    assert set(last.column("table").to_pylist()) == {len(counts) - 1}


def test_casscf_banners_open_no_table(real_dir: Path) -> None:
    # The bare title stands twice in ORCA 4.2's CASSCF output as a banner
    # (lines 2876, 2927) and twice over a table (2895, 2946); in ORCA 3.0's
    # only as a banner (line 951).
    spectra = absorption_spectra(real_dir / "orca4.2_casscf.out")
    assert spectra.column("start_line").to_pylist() == [2895, 2946]
    # "0( 1)-> 1( 1) 1": the field ORCA does not name, as printed.
    assert spectra.column("unnamed_field").to_pylist() == ["1", "1"]
    with pytest.raises(NoSectionError):
        absorption_spectra(real_dir / "orca3.0_casscf_be_atom_sym.out")


def test_fixture_layouts_and_an_empty_table() -> None:
    spectra = absorption_spectra(SPECTRA / "edges.out")
    # The empty table is counted among the tables but has no rows; the
    # CASSCF table after it has one.
    assert spectra.column("table").to_pylist() == [0, 0, 1, 3]
    assert spectra.column("to_irrep").to_pylist() == ["Bu", "Bu", None, None]
    assert spectra.column("to_block").to_pylist() == [None, None, None, 1]
    assert spectra.column("x").to_pylist()[2] == -10.12345
    assert spectra.column("x_im").to_pylist()[2] == -1.0


@pytest.mark.parametrize(
    ("which", "line", "reason"),
    [
        ("first", 10, "the oscillator strength '0.54O842405' is not a number"),
        ("all", 10, "the oscillator strength '0.54O842405' is not a number"),
    ],
)
def test_malformed_table_names_its_line(which: str, line: int, reason: str) -> None:
    with pytest.raises(ParseError) as info:
        absorption_spectra(SPECTRA / "malformed.out", which)  # type: ignore[arg-type]
    assert info.value.line == line
    assert reason in str(info.value)
    # The table after the spoilt ones reads.
    assert absorption_spectra(SPECTRA / "malformed.out", "last").column("to_state").to_pylist() == [4]


def test_cut_table_is_incomplete_unless_partial() -> None:
    with pytest.raises(IncompleteSectionError):
        absorption_spectra(SPECTRA / "cut.out")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        rows = absorption_spectra(SPECTRA / "cut.out", partial=True)
    assert rows.column("to_state").to_pylist() == [1, 2]
    assert any(issubclass(w.category, IncompleteOutputWarning) for w in caught)


# ---------------------------------------------------------------------------
# Broadening

EV = 8065.543937349212  # cm-1 per eV


def one_band(energy_cm: float = 30000.0, fosc: float = 0.5) -> pa.Table:
    return pa.table({"energy_cm": [energy_cm], "fosc": [fosc]})


@pytest.mark.parametrize("shape", ["gaussian", "lorentzian"])
def test_area_under_epsilon_is_f_over_4_319e_9(shape: str) -> None:
    # f = 4.319e-9 mol L-1 cm2 times the area under epsilon(nu~) in cm-1.
    fwhm = 0.3
    grid = np.linspace(30000 - 4e6, 30000 + 4e6, 2_000_001)  # 4 cm-1 steps, wide for the tails
    eps = broaden(one_band(), fwhm, shape, "cm-1", grid).column("epsilon").to_numpy()  # type: ignore[arg-type]
    area = float(np.trapezoid(eps, grid)) if hasattr(np, "trapezoid") else float(np.trapz(eps, grid))
    assert area == pytest.approx(0.5 / 4.319e-9, rel=2e-4)


@pytest.mark.parametrize(
    ("shape", "peak"),
    [
        # Gaussian: f / K * sqrt(4 ln 2 / pi) / fwhm = 1 * 2.31535e8 * 0.939437 / 2000 = 108757
        ("gaussian", 108757.0),
        # Lorentzian: f / K * 2 / (pi * fwhm) = 2.31535e8 * 2 / (pi * 2000) = 73700
        ("lorentzian", 73700.3),
    ],
)
def test_peak_and_half_maximum_worked_by_hand(shape: str, peak: float) -> None:
    fwhm_cm = 2000.0
    band = one_band(40000.0, 1.0)
    grid = [40000.0, 39000.0, 41000.0]
    eps = broaden(band, fwhm_cm / EV, shape, "cm-1", grid).column("epsilon").to_pylist()  # type: ignore[arg-type]
    assert eps[0] == pytest.approx(peak, rel=1e-4)
    assert eps[1] == pytest.approx(eps[0] / 2, rel=1e-9)
    assert eps[2] == pytest.approx(eps[0] / 2, rel=1e-9)
    # The same point on a wavelength grid (250 nm) and an energy grid.
    at_nm = broaden(band, fwhm_cm / EV, shape, "nm", [250.0]).column("epsilon").to_pylist()[0]  # type: ignore[arg-type]
    at_ev = broaden(band, fwhm_cm / EV, shape, "eV", [40000.0 / EV]).column("epsilon").to_pylist()[0]  # type: ignore[arg-type]
    assert at_nm == pytest.approx(peak, rel=1e-4)
    assert at_ev == pytest.approx(peak, rel=1e-4)


def test_default_grid_and_bands_that_add(real_dir: Path) -> None:
    spectra = absorption_spectra(real_dir / "orca5.0_tddft_dvb.out", "first")
    out = broaden(spectra)
    assert out.column_names == ["wavelength_nm", "epsilon"]
    nm = out.column("wavelength_nm").to_numpy()
    eps = out.column("epsilon").to_numpy()
    assert len(nm) == 1001
    assert np.all(np.diff(nm) > 0)
    # The strongest band, "2   46230.3    216.3   1.171011871", is where the maximum is.
    assert nm[np.argmax(eps)] == pytest.approx(216.3, abs=1.0)
    # Two bands far apart: each one's peak unchanged by the other.
    two = pa.table({"energy_cm": [20000.0, 60000.0], "fosc": [1.0, 1.0]})
    alone = broaden(one_band(20000.0, 1.0), unit="cm-1", grid=[20000.0]).column("epsilon")[0]
    both = broaden(two, unit="cm-1", grid=[20000.0]).column("epsilon")[0]
    assert both.as_py() == pytest.approx(alone.as_py(), rel=1e-12)


def test_spin_forbidden_rows_add_nothing(real_dir: Path) -> None:
    spectra = absorption_spectra(real_dir / "orca5.0_tddft_dvb.out", "first")
    allowed = spectra.filter(pc.field("spin_forbidden") == 0)
    grid = [200.0, 250.0, 300.0, 396.2]
    assert broaden(spectra, grid=grid).equals(broaden(allowed, grid=grid))


@pytest.mark.parametrize(
    ("kwargs", "message"),
    [
        ({"shape": "voigt"}, "shape must be"),
        ({"unit": "Hz"}, "unit must be"),
        ({"fwhm": 0.0}, "fwhm must be"),
        ({"fwhm": float("nan")}, "fwhm must be"),
    ],
)
def test_bad_arguments(kwargs: dict, message: str) -> None:
    with pytest.raises(ValueError, match=message):
        broaden(one_band(), **kwargs)


@pytest.mark.parametrize(
    ("energies", "strengths", "message"),
    [
        ([20000.0, float("inf")], [0.1, 0.2], "row 1 of the table: energy_cm is inf"),
        ([20000.0, float("-inf")], [0.1, 0.2], "row 1 of the table: energy_cm is -inf"),
        ([float("nan"), 20000.0], [0.1, 0.2], "row 0 of the table: energy_cm is nan"),
        ([20000.0, None], [0.1, 0.2], "row 1 of the table: energy_cm is missing"),
        ([20000.0, 30000.0], [float("nan"), 0.2], "row 0 of the table: fosc is nan"),
        # Counted among all the rows, the spin-forbidden ones (no fosc) too.
        ([20000.0, 25000.0, 30000.0], [None, 0.1, float("inf")], "row 2 of the table: fosc is inf"),
    ],
)
def test_bands_that_are_not_finite_are_refused(energies: list, strengths: list, message: str) -> None:
    table = pa.table(
        {"energy_cm": energies, "fosc": strengths},
        pa.schema([("energy_cm", pa.float64()), ("fosc", pa.float64())]),
    )
    for grid in (None, [20000.0]):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            with pytest.raises(ValueError, match=re.escape(message)):
                broaden(table, unit="cm-1", grid=grid)


def test_one_table_at_a_time(real_dir: Path) -> None:
    spectra = absorption_spectra(real_dir / "orca5.0_tddft_dvb.out")
    with pytest.raises(ValueError, match="several spectrum tables"):
        broaden(spectra)
    with pytest.raises(ValueError, match="no energy_cm"):
        broaden(pa.table({"fosc": [1.0]}))


# ---------------------------------------------------------------------------
# Broadening of CD tables: the same bands, each times nu~ R / K_R, where
# R = K_R * integral of delta_epsilon / nu~ d nu~ (R in 1e-40 esu2 cm2).

# 3 h c ln(10) 1000 / (32 pi^3 N_A) * 1e40 from CODATA 2018 (h, c, N_A exact):
# 22.96 in the textbooks.
K_R = 22.964827


def cd_table(energies: list, strengths: list, **more: list) -> pa.Table:
    columns = {"energy_cm": energies, "rotatory_strength": strengths, **more}
    return pa.table({k: pa.array(v, pa.float64()) for k, v in columns.items()})


def test_the_cd_constant_is_the_textbook_one() -> None:
    import kelvaro_tools

    assert kelvaro_tools.ROTATORY_STRENGTH_PER_INTEGRATED_DELTA_EPSILON == pytest.approx(K_R, rel=1e-7)


@pytest.mark.parametrize("shape", ["gaussian", "lorentzian"])
@pytest.mark.parametrize("strength", [7.5, -7.5, 0.00002])
def test_integral_of_delta_epsilon_over_wavenumber_gives_back_r(shape: str, strength: float) -> None:
    # 4 cm-1 steps, wide for the Lorentzian's tails; no point at nu~ = 0.
    grid = np.linspace(30001 - 4e6, 30001 + 4e6, 2_000_001)
    out = broaden(cd_table([30000.0], [strength]), 0.3, shape, "cm-1", grid)  # type: ignore[arg-type]
    assert out.column_names == ["energy_cm", "delta_epsilon"]
    reduced = out.column("delta_epsilon").to_numpy() / grid
    area = float(np.trapezoid(reduced, grid)) if hasattr(np, "trapezoid") else float(np.trapz(reduced, grid))
    assert area * K_R == pytest.approx(strength, rel=3e-4)


@pytest.mark.parametrize(
    ("shape", "peak"),
    [
        # Gaussian: nu~ R / K_R * sqrt(4 ln 2 / pi) / fwhm = 40000 / 22.9648 * 0.939437 / 2000 = 0.818152
        ("gaussian", 0.818152),
        # Lorentzian: nu~ R / K_R * 2 / (pi fwhm) = 40000 / 22.9648 * 2 / (pi 2000) = 0.554430
        ("lorentzian", 0.554430),
    ],
)
def test_cd_peak_worked_by_hand_and_the_sign_kept(shape: str, peak: float) -> None:
    fwhm = 2000.0 / EV
    grid = [40000.0, 39000.0, 41000.0]
    for sign in (1.0, -1.0):
        band = cd_table([40000.0], [sign])
        values = broaden(band, fwhm, shape, "cm-1", grid).column("delta_epsilon").to_pylist()  # type: ignore[arg-type]
        assert values[0] == pytest.approx(sign * peak, rel=1e-5)
        # At half the band's height either side, times nu~: not symmetric.
        assert values[1] == pytest.approx(values[0] / 2 * 39000 / 40000, rel=1e-9)
        assert values[2] == pytest.approx(values[0] / 2 * 41000 / 40000, rel=1e-9)
        at_nm = broaden(band, fwhm, shape, "nm", [250.0]).column("delta_epsilon")[0].as_py()  # type: ignore[arg-type]
        assert at_nm == pytest.approx(sign * peak, rel=1e-5)


def test_cd_bands_of_both_signs_and_spin_forbidden_rows() -> None:
    # A positive and a negative band far apart: each keeps its sign at its
    # centre; rows without R (spin forbidden) add nothing.
    table = cd_table([20000.0, 21641.4, 60000.0], [3.0, None, -3.0], table=[0.0, 0.0, 0.0])
    grid = [20000.0, 40000.0, 60000.0]
    values = broaden(table, unit="cm-1", grid=grid).column("delta_epsilon").to_numpy()
    assert values[0] > 0 > values[2] and abs(values[1]) < 1e-12 * values[0]
    allowed = table.filter(pc.is_valid(table["rotatory_strength"]))
    assert broaden(table, unit="cm-1", grid=grid).equals(broaden(allowed, unit="cm-1", grid=grid))
    # The default grid spans the bands with a strength, in increasing nm.
    nm = broaden(table).column("wavelength_nm").to_numpy()
    assert len(nm) == 1001 and np.all(np.diff(nm) > 0)
    assert nm[0] < 1e7 / 60000 < 1e7 / 20000 < nm[-1]


def test_quantity_chosen_by_the_columns_or_asked_for() -> None:
    both = pa.table({"energy_cm": [30000.0], "fosc": [0.5], "rotatory_strength": [-2.0]})
    grid = [30000.0]
    assert broaden(both, unit="cm-1", grid=grid).column_names == ["energy_cm", "epsilon"]
    absorption = broaden(both, unit="cm-1", grid=grid, quantity="absorption")
    assert absorption.equals(broaden(one_band(30000.0, 0.5), unit="cm-1", grid=grid))
    cd = broaden(both, unit="cm-1", grid=grid, quantity="cd")
    assert cd.equals(broaden(cd_table([30000.0], [-2.0]), unit="cm-1", grid=grid))
    assert cd.column("delta_epsilon")[0].as_py() < 0


@pytest.mark.parametrize(
    ("table", "kwargs", "message"),
    [
        (cd_table([20000.0, float("inf")], [0.1, 0.2]), {}, "row 1 of the table: energy_cm is inf"),
        (cd_table([20000.0, None], [0.1, 0.2]), {}, "row 1 of the table: energy_cm is missing"),
        (
            cd_table([20000.0, 30000.0], [float("nan"), 0.2]),
            {},
            "row 0 of the table: rotatory_strength is nan; every band needs a finite energy and "
            "rotatory strength",
        ),
        # Counted among all the rows, the spin-forbidden ones (no R) too.
        (
            cd_table([2e4, 2.5e4, 3e4], [None, 0.1, float("-inf")]),
            {},
            "row 2 of the table: rotatory_strength is -inf",
        ),
        (one_band(), {"quantity": "cd"}, "the table has no rotatory_strength column"),
        (pa.table({"rotatory_strength": [1.0]}), {}, "the table has no energy_cm column"),
        (cd_table([2e4, 3e4], [1.0, 2.0], table=[0.0, 1.0]), {}, "several spectrum tables"),
        (one_band(), {"quantity": "ecd"}, "quantity must be 'absorption' or 'cd', not 'ecd'"),
    ],
)
def test_cd_tables_that_cannot_be_broadened(table: pa.Table, kwargs: dict, message: str) -> None:
    for grid in (None, [20000.0]):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            with pytest.raises(ValueError, match=re.escape(message)):
                broaden(table, unit="cm-1", grid=grid, **kwargs)


def test_cd_default_grid_needs_a_band() -> None:
    with pytest.raises(ValueError, match="no transition with a rotatory strength to broaden"):
        broaden(cd_table([21641.4], [None]))
    # On a grid given, nothing to add is a curve of zeros.
    out = broaden(cd_table([21641.4], [None]), unit="cm-1", grid=[20000.0, 30000.0])
    assert out.column("delta_epsilon").to_pylist() == [0.0, 0.0]
    # At 0 nm and below (an infinite wavenumber) every band is 0, not NaN.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        out = broaden(cd_table([30000.0], [2.0]), unit="nm", grid=[0.0, -1.0, 333.3])
    values = out.column("delta_epsilon").to_pylist()
    assert values[:2] == [0.0, 0.0] and values[2] > 0


def test_cd_of_a_real_table_follows_the_printed_signs(real_dir: Path) -> None:
    import kelvaro_tools

    if not hasattr(kelvaro_tools, "cd_spectra"):
        pytest.skip("no cd_spectra in this build")
    cd = kelvaro_tools.cd_spectra(real_dir / "orca6.0_tddft_soc.out", "first")
    # "0-1A  ->  1-1A    2.709071   21850.1   457.7    0.00002 ..." and
    # "0-1A  ->  2-1A    3.096634   24976.0   400.4   -0.00001 ...", 0.39 eV apart.
    values = broaden(cd, 0.1, unit="nm", grid=[457.7, 400.4]).column("delta_epsilon").to_pylist()
    assert values[0] > 0 > values[1]
    grid = np.linspace(5000.0, 100000.0, 400_001)
    delta = broaden(cd, 0.1, unit="cm-1", grid=grid).column("delta_epsilon").to_numpy()
    area = (
        float(np.trapezoid(delta / grid, grid))
        if hasattr(np, "trapezoid")
        else float(np.trapz(delta / grid, grid))
    )
    printed = sum(r for r in cd.column("rotatory_strength").to_pylist() if r is not None)
    assert area * K_R == pytest.approx(printed, abs=1e-9)
