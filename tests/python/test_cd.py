"""CD spectra: the tables of real ORCA outputs as printed, each layout of
our fixtures, the choice of tables and their failures."""

from __future__ import annotations

import math
import warnings
from pathlib import Path

import pyarrow.compute as pc
import pytest

from kelvaro_tools import (
    IncompleteOutputWarning,
    IncompleteSectionError,
    NoSectionError,
    ParseError,
    absorption_spectra,
    cd_spectra,
)

from support import DATA

CD = DATA / "cd_spectrum"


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
        4,
        # "   5   52510.9    190.4      0.00000  -0.00000   0.00000   0.58093"
        {
            "start_line": 1973,
            "title": "CD SPECTRUM",
            "spectrum": "electric",
            "soc": 0,
            "complex": 0,
            "absolute": 0,
            "note": None,
            "from_state": None,
            "to_state": 5,
            "energy_cm": "52510.9",
            "wavelength_nm": "190.4",
            "rotatory_strength": "0.00000",
            "mx": "-0.00000",
            "my": "0.00000",
            "mz": "0.58093",
            "mx_im": None,
            "energy_ev": None,
            "spin_forbidden": 0,
        },
    ),
    (
        "orca5.0_tddft_soc_dvb.out",
        1,
        10,
        # "  11   21641.4    462.1 spin forbidden"
        {
            "spectrum": "velocity",
            "to_state": 11,
            "spin_forbidden": 1,
            "to_multiplicity": None,
            "energy_cm": "21641.4",
            "rotatory_strength": None,
            "mx": None,
        },
    ),
    (
        "orca5.0_tddft_soc_dvb.out",
        2,
        35,
        # "   0  36   53783.9    185.9     -0.00000   0.00000   0.00000   0.15611", then the
        # note after the velocity table: the components are absolute values.
        {
            "start_line": 2125,
            "title": "SPIN ORBIT CORRECTED CD SPECTRUM",
            "soc": 1,
            "absolute": 1,
            "note": "*The X,Y and Z components are the absolute values of the complex numbers",
            "from_state": 0,
            "to_state": 36,
            "rotatory_strength": "-0.00000",
            "mz": "0.15611",
        },
    ),
    (
        "orca5.0_tddft_soc_dvb.out",
        4,
        31,
        # "   0  32   52510.9    190.4      0.00000 (  0.00000, -0.00000) ( -0.00000,  0.00000)
        #   ( -0.28948,  0.50367)"
        {
            "title": "SOC CORRECTED CD SPECTRUM*",
            "complex": 1,
            "absolute": 0,
            "note": "*The complex numbers are printed as (real, imaginary)",
            "to_state": 32,
            "mx": "0.00000",
            "mx_im": "-0.00000",
            "my": "-0.00000",
            "mz": "-0.28948",
            "mz_im": "0.50367",
        },
    ),
    (
        "orca5.0_tddft_soc_dvb.out",
        5,
        39,
        # Under a title without "*" and a header "Wavelengt", complex all the same:
        # "   0  40   56193.2    178.0      0.00000 (  0.00000,  0.00000) ( -0.00000, -0.00000)
        #   (  0.01790,  0.12560)"
        {
            "start_line": 2362,
            "spectrum": "velocity",
            "complex": 1,
            "to_state": 40,
            "energy_cm": "56193.2",
            "mz": "0.01790",
            "mz_im": "0.12560",
        },
    ),
    (
        "orca6.0_tddft_soc.out",
        0,
        3,
        # "  0-1A  ->  1-1A    2.709071   21850.1   457.7    0.00002   0.00000  -0.62386   0.05123"
        {
            "title": "CD SPECTRUM VIA TRANSITION ELECTRIC DIPOLE MOMENTS",
            "from_label": "0-1A",
            "to_label": "1-1A",
            "from_state": 0,
            "to_state": 1,
            "from_multiplicity": 1,
            "to_multiplicity": 1,
            "to_irrep": "A",
            "energy_ev": "2.709071",
            "energy_cm": "21850.1",
            "rotatory_strength": "0.00002",
            "my": "-0.62386",
            "mz": "0.05123",
        },
    ),
    (
        "orca6.0_tddft_soc.out",
        3,
        9,
        # "  0-1.0A  -> 10-1.0A    2.709206   21851.2   457.6   -0.00002   0.00000   0.62361   0.05120"
        {
            "spectrum": "velocity",
            "soc": 1,
            "absolute": 1,
            "complex": 0,
            "to_label": "10-1.0A",
            "to_state": 10,
            "to_multiplicity": 1,
            "rotatory_strength": "-0.00002",
            "my": "0.62361",
        },
    ),
    (
        "orca6.1_casscf_qdpt_ce_td.out",
        1,
        1,
        # "  1-2.0A  ->  2-2.0A    0.000000       0.0     0.0    0.04639   0.32792   0.10631   0.06772"
        {
            "start_line": 3812,
            "from_state": 1,
            "to_state": 2,
            "from_multiplicity": 2,
            "rotatory_strength": "0.04639",
            "mx": "0.32792",
            "mz": "0.06772",
        },
    ),
    (
        "orca4.2_casscf.out",
        0,
        0,
        # "  0( 1)-> 1( 1) 1   37192.8    268.9     0.00000  -0.00000  -0.34085   0.00000"
        {
            "start_line": 2906,
            "title": "CD SPECTRUM",
            "from_state": 0,
            "from_block": 1,
            "to_state": 1,
            "to_block": 1,
            "energy_cm": "37192.8",
            "wavelength_nm": "268.9",
            "rotatory_strength": "0.00000",
            "mx": "-0.00000",
            "my": "-0.34085",
            "mz": "0.00000",
            "from_label": None,
        },
    ),
]


@pytest.mark.parametrize(("name", "table", "row", "cells"), ROWS)
def test_rows_hold_the_printed_values(real_dir: Path, name: str, table: int, row: int, cells: dict) -> None:
    spectra = cd_spectra(real_dir / name)
    one = spectra.filter(pc.field("table") == table).slice(row, 1).to_pylist()[0]
    for column, text in cells.items():
        assert one[column] == _value(text), column
    if name == "orca4.2_casscf.out":
        assert one["unnamed_field"] == "1"  # text, as printed
    # A printed "-0.00000" keeps its sign.
    for column in ("mx", "rotatory_strength"):
        if cells.get(column) == "-0.00000":
            assert math.copysign(1.0, one[column]) == -1.0, column


# Rows per table, counted in the text up to the blank line or rule after each.
TABLES = [
    ("orca4.2_casscf.out", [1, 1]),
    ("orca5.0_tda_opt_benzene.out", [10] * 8),
    ("orca5.0_tddft_dvb.out", [10, 10]),
    ("orca5.0_tddft_soc_dvb.out", [20, 20, 40, 40, 40, 40]),
    ("orca5.0_tddft_uks.out", [4, 4]),
    ("orca6.0_tddft_soc.out", [10, 10, 20, 20]),
    ("orca6.1_casscf_qdpt_ce_td.out", [6, 25]),
    # The last ends at "--- Storing electron density after QD-SOC(CASSCF) ...".
    ("orca6.1_casscf_qdpt_cerocene.out", [6, 25]),
]


@pytest.mark.parametrize(("name", "counts"), TABLES)
def test_every_table_and_the_choice_of_one(real_dir: Path, name: str, counts: list[int]) -> None:
    spectra = cd_spectra(real_dir / name)
    assert spectra.column_names[:3] == ["table", "start_line", "title"]
    assert pc.value_counts(spectra.column("table")).to_pylist() == [
        {"values": i, "counts": n} for i, n in enumerate(counts)
    ]
    assert cd_spectra(real_dir / name, "first").num_rows == counts[0]
    last = cd_spectra(real_dir / name, "last")
    assert last.num_rows == counts[-1]
    assert set(last.column("table").to_pylist()) == {len(counts) - 1}


@pytest.mark.parametrize(
    "name", ["orca6.0_rocis_dvb.out", "orca6.0_eom_ccsd_dvb.out", "orca6.1_uks_opt_fe2.out"]
)
def test_files_without_cd_tables(real_dir: Path, name: str) -> None:
    with pytest.raises(NoSectionError, match="no CD spectrum table"):
        cd_spectra(real_dir / name)


def test_absorption_tables_hold_no_cd_rows(real_dir: Path) -> None:
    # The two kinds share the reading of a table, never their titles.
    spectra = absorption_spectra(real_dir / "orca6.0_tddft_soc.out")
    assert not any("CD" in title for title in spectra.column("title").to_pylist())
    cd = cd_spectra(real_dir / "orca6.0_tddft_soc.out")
    assert all("CD SPECTRUM" in title for title in cd.column("title").to_pylist())


def test_fixture_layouts() -> None:
    soc = cd_spectra(CD / "soc.out")
    assert soc.column("table").to_pylist() == [0, 0, 1, 2, 2, 3]
    assert soc.column("absolute").to_pylist() == [1, 1, 1, 0, 0, 0]
    assert soc.column("complex").to_pylist() == [0, 0, 0, 1, 1, 1]
    assert soc.column("mz_im").to_pylist()[4:] == [0.50367, -0.13702]
    casscf = cd_spectra(CD / "casscf.out")
    assert casscf.column("to_block").to_pylist() == [1, 2]
    assert casscf.column("unnamed_field").to_pylist() == ["1", "3"]
    assert casscf.column("rotatory_strength").to_pylist() == [0.0, -1.5]


@pytest.mark.parametrize(
    ("which", "line", "reason"),
    [
        ("first", 9, "expected 7 fields, found 6"),
        ("all", 9, "expected 7 fields, found 6"),
    ],
)
def test_malformed_table_names_its_line(which: str, line: int, reason: str) -> None:
    with pytest.raises(ParseError) as info:
        cd_spectra(CD / "malformed.out", which)  # type: ignore[arg-type]
    assert info.value.line == line
    assert reason in str(info.value)
    assert "malformed.out" in str(info.value)
    # The table after the spoilt ones reads.
    assert cd_spectra(CD / "malformed.out", "last").column("to_state").to_pylist() == [4]


def test_cut_table_is_incomplete_unless_partial() -> None:
    with pytest.raises(IncompleteSectionError):
        cd_spectra(CD / "cut.out")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        rows = cd_spectra(CD / "cut.out", partial=True)
    assert rows.column("to_state").to_pylist() == [1, 2]
    assert any(issubclass(w.category, IncompleteOutputWarning) for w in caught)
