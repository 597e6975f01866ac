"""Every real output read with every kind of section at once, against what
its text holds: which sections it has (title line, kind), how many rows
each gives in the unit of its Arrow table, and the first and last rows'
values as printed. Every file of the folder must be described here, and
none of them (all finished normally) may give a section that is malformed
or cut off.

The counts were made from the text alone (grep -n for the title lines,
awk over each block), never by running the reader; a comment says how
where the unit is not a plain line count. Numbers are written as the text
prints them and compared with the nearest binary32 (float32 columns) or
binary64 (float64 columns) to that text, sign of zero included."""

from __future__ import annotations

import math
import os
from collections.abc import Mapping
from pathlib import Path
from types import MappingProxyType
from typing import Any, NamedTuple

import pytest

from kelvaro_tools import _reader

from support import f32

pa = pytest.importorskip("pyarrow")

# Every kind the reader knows: each file is read for all of them, so that a
# section of a new kind in a real output fails until its rows are described
# in FILES below.
KINDS = _reader.KINDS


class Sec(NamedTuple):
    """One section as the text shows it."""

    kind: str
    start: int  # the line that opens it (its title, or for SOC its start line)
    rows: int  # rows of Section.rows
    parents: int  # rows of Section.parents
    first: Mapping[str, Any] = MappingProxyType({})  # cells of the first row of Section.rows
    last: Mapping[str, Any] = MappingProxyType({})  # cells of its last row
    variant: str | None = None  # the grid of a loewdin_grids section, the table of a nevpt2 one


def grids(start: int, rows: int, orbitals: int, first: dict, last: dict, grid: str) -> list[Sec]:
    """An orbital-composition table is read twice: as the module's Löwdin
    table (one parent per orbital) and as a grid (one parent per table)."""
    renamed = {"orbital_nr": "orbital", "atom_nr": "atom", "orbital_type": "shell", "contribution": "percent"}

    def as_grid(cells: dict) -> dict:
        out = {renamed.get(k, k): v for k, v in cells.items() if k not in ("energy", "shell")}
        out["energy_eh"] = cells["energy"]
        return out

    return [
        Sec("loewdin", start, rows, orbitals, first, last),
        Sec("loewdin_grids", start, rows, 1, as_grid(first), as_grid(last), grid),
    ]


# Rows per kind, as the tables count them:
#   soc, rocis_soc  one per component line of the eigenvector block (a state without components
#                   would be one row; none here has one); parents: the STATE lines;
#   loewdin, grids  one per value of a block: its body lines times its orbital columns, summed
#                   over the blocks (awk over the blocks between the title and the line that is
#                   neither a block nor blank); loewdin parents: the orbitals, grid parents: 1;
#   spectrum        one per line between the header's rule and the blank line that ends it;
#   socme           one per value: the table's lines times its three components; parents: lines;
#   states          one per excitation line ("->"), singlets and the triplets that follow them
#                   together (one run); parents: the STATE lines of the run;
#   casscf_states   one per configuration line ("weight [index]: occupation") of the block; parents:
#                   its ROOT lines (awk from the title to the rule after the block);
#   casscf_transitions  one per row between the DE/a.u. header and the blank line; parents: 1.
#   nevpt2          one per state line ("N:") of the table, each its own parent (the class lines
#                   under each state of the correction table are not rows).
#   qdpt            one per component line under "Eigenvectors:" (awk between the STATE lines);
#                   parents: the STATE lines.
#   cd_spectrum     one per line between the header's rule and the blank line, rule or "--- Storing
#                   electron density" line that ends it; the first and last row's cells by awk.
# fmt: off
FILES: dict[str, tuple[str, list[Sec]]] = {
    "orca3.0_casscf_be_atom_sym.out": (
        "3.0.3",
        [
        # One root, 4 configurations (lines 699 to 702).
        Sec("casscf_states", 695, 4, 1,
            {"block": 1, "multiplicity": 1, "irrep": "Ag", "root": 0, "energy_eh": "-14.6164970070",
             "delta_ev": None, "delta_cm": None, "weight": "0.90187", "index": 0, "occupation": "2000"},
            {"root": 0, "weight": "0.03271", "index": 1, "occupation": "0200"},
        ),
        # 6 blocks of 6 orbitals; 204 values. The CASSCF "ABSORPTION SPECTRUM" (line 951) is a
        # banner: no table.
        *grids(736, 204, 36,
            # line 739 orbital 0, -4.71184, 2.00000; line 743 " 0 Be s  100.0 ..."
            {"orbital_nr": 0, "energy": "-4.71184", "occupation": "2.00000", "atom_nr": 0,
             "element": "Be", "orbital_type": "s", "shell": "s", "contribution": "100.0"},
            # line 794 orbital 35, 65.24445, 0.00000; line 801 " 0 Be py ... 0.0"
            {"orbital_nr": 35, "energy": "65.24445", "occupation": "0.00000", "atom_nr": 0,
             "element": "Be", "orbital_type": "py", "shell": "p", "contribution": "0.0"},
            "compositions",
        ),
        ],
    ),
    "orca4.2_casscf.out": (
        "4.2.1",
        [
            # Triplets: 2 roots, 4 + 4 configurations (lines 723 to 731).
            Sec("casscf_states", 719, 8, 2,
                {"block": 1, "multiplicity": 3, "irrep": None, "root": 0, "energy_eh": "-229.2311746960",
                 "delta_ev": None, "weight": "0.96404", "index": 3, "occupation": "1210"},
                {"root": 1, "energy_eh": "-229.1080504048", "delta_ev": "3.350", "delta_cm": "27022.7",
                 "weight": "0.00647", "index": 12, "occupation": "0112"},
            ),
            # Singlets: 2 roots, 5 + 4 configurations (lines 739 to 748).
            Sec("casscf_states", 735, 9, 2,
                {"block": 2, "multiplicity": 1, "root": 0, "weight": "0.60888", "index": 0,
                 "occupation": "2200"},
                {"root": 1, "energy_eh": "-229.0690150289", "delta_ev": "4.611", "delta_cm": "37192.8",
                 "weight": "0.00450", "index": 17, "occupation": "0112"},
            ),
            # Lines 758 to 760.
            Sec("casscf_transitions", 752, 3, 1,
                {"lowest_root": 0, "lowest_multiplicity": 1, "lowest_energy_eh": "-229.238477687",
                 "lowest_energy_ev": "-6237.896", "state": 1, "root": 0, "multiplicity": 3,
                 "delta_eh": "0.007303", "delta_ev": "0.199", "delta_cm": "1602.8"},
                {"state": 3, "root": 1, "multiplicity": 1, "delta_eh": "0.169463", "delta_ev": "4.611",
                 "delta_cm": "37192.8"},
            ),
            # 17 blocks of 6 orbitals and one of 2 (104 orbitals), 6044 values.
            *grids(807, 6044, 104,
                # line 810 orbital 0, -11.26446, 2.00000; line 814 " 0 C  s  0.2 ..."
                {"orbital_nr": 0, "energy": "-11.26446", "occupation": "2.00000", "atom_nr": 0,
                 "element": "C", "orbital_type": "s", "shell": "s", "contribution": "0.2"},
                # line 1887 orbitals 102 103, 103 at 3.88751, 0.00000; line 1936 " 9 H  py  0.1  1.3"
                {"orbital_nr": 103, "energy": "3.88751", "occupation": "0.00000", "atom_nr": 9,
                 "element": "H", "orbital_type": "py", "shell": "p", "contribution": "1.3"},
                "compositions",
            ),
            # LOEWDIN REDUCED ACTIVE MOs: 2 blocks of 6 orbitals (12 to 23), 204 values.
            Sec("loewdin_grids", 1939, 204, 1,
                {"grid": "active", "threshold_percent": None, "spin": None, "orbital": 12,
                 "energy_eh": "-0.64687", "occupation": "2.00000", "atom": 0, "element": "C",
                 "shell": "pz", "percent": "0.0"},
                # line 1967 orbital 23 at 0.19759, 0.00000; line 1984 " 9 H  s ... 16.7"
                {"orbital": 23, "energy_eh": "0.19759", "occupation": "0.00000", "atom": 9,
                 "element": "H", "shell": "s", "percent": "16.7"},
                "active",
            ),
            # SC-NEVPT2 over MULT 3 and MULT 1, two roots each.
            Sec("nevpt2", 2776, 4, 4,
                # line 2783
                {"variant": "total", "state": 0, "root": 0, "multiplicity": 3,
                 "energy_eh": "-229.950657", "energy_cm": "-50468335.756961", "delta_eh": None,
                 "delta_ev": None, "delta_cm": None},
                # line 2786
                {"state": 3, "root": 1, "multiplicity": 1, "energy_eh": "-229.829113",
                 "energy_cm": "-50441659.749906"},
                "total",
            ),
            Sec("nevpt2", 2789, 3, 3,
                # line 2795
                {"variant": "transition", "state": 1, "root": 0, "multiplicity": 3,
                 "energy_eh": None, "energy_cm": None, "delta_eh": "0.007267", "delta_ev": "0.198",
                 "delta_cm": "1595.0"},
                # line 2797
                {"state": 3, "root": 1, "multiplicity": 1, "delta_eh": "0.128812",
                 "delta_ev": "3.505", "delta_cm": "28271.0"},
                "transition",
            ),
            Sec("nevpt2", 2800, 3, 3,
                # line 2803
                {"variant": "correction", "state": 1, "root": 0, "multiplicity": 3,
                 "energy_eh": None, "delta_eh": "-0.000036", "delta_ev": "-0.001",
                 "delta_cm": "-7.8"},
                # line 2829
                {"state": 3, "root": 1, "multiplicity": 1, "delta_eh": "-0.040650",
                 "delta_ev": "-1.106", "delta_cm": "-8921.7"},
                "correction",
            ),
            # The CASSCF and NEVPT2 "ABSORPTION SPECTRUM" tables; the banners of the same title
            # (lines 2876, 2927) open none.
            # "  0( 1)-> 1( 1) 1   37192.8    268.9   0.000000004   0.00000  -0.00000  -0.00000  -0.00045"
            Sec("spectrum", 2895, 1, 1,
                {"title": "ABSORPTION SPECTRUM", "moment": "T2", "moment_unit": "D**2", "from_state": 0,
                 "from_block": 1, "to_state": 1, "to_block": 1, "unnamed_field": "1",
                 "energy_cm": "37192.8", "wavelength_nm": "268.9", "fosc": "0.000000004",
                 "moment2": "0.00000", "x": "-0.00000", "y": "-0.00000", "z": "-0.00045"},
                {"to_state": 1, "z": "-0.00045"}),
            # The row at line 2911.
            Sec("cd_spectrum", 2906, 1, 1,
                {"from_state": 0, "from_block": 1, "to_state": 1, "to_block": 1, "unnamed_field": "1",
                 "energy_cm": "37192.8", "wavelength_nm": "268.9", "rotatory_strength": "0.00000",
                 "mx": "-0.00000", "my": "-0.34085", "mz": "0.00000"},
                {"from_state": 0, "from_block": 1, "to_state": 1, "to_block": 1, "unnamed_field": "1",
                 "energy_cm": "37192.8", "wavelength_nm": "268.9", "rotatory_strength": "0.00000",
                 "mx": "-0.00000", "my": "-0.34085", "mz": "0.00000"}),
            # "  0( 1)-> 1( 1) 1   28271.0    353.7   0.000000003   0.00000  -0.00000  -0.00000  -0.00045"
            Sec("spectrum", 2946, 1, 1,
                {"moment_unit": "D**2", "from_block": 1, "to_block": 1, "unnamed_field": "1",
                 "energy_cm": "28271.0", "wavelength_nm": "353.7", "fosc": "0.000000003"},
                {"z": "-0.00045"}),
            # The row at line 2962.
            Sec("cd_spectrum", 2957, 1, 1,
                {"from_state": 0, "from_block": 1, "to_state": 1, "to_block": 1, "unnamed_field": "1",
                 "energy_cm": "28271.0", "wavelength_nm": "353.7", "rotatory_strength": "0.00000",
                 "mx": "-0.00000", "my": "-0.34085", "mz": "0.00000"},
                {"from_state": 0, "from_block": 1, "to_state": 1, "to_block": 1, "unnamed_field": "1",
                 "energy_cm": "28271.0", "wavelength_nm": "353.7", "rotatory_strength": "0.00000",
                 "mx": "-0.00000", "my": "-0.34085", "mz": "0.00000"}),
        ],
    ),
    "orca4.2_rocis_dvb.out": (
        "4.2.0",
        [
            # Spin-free: states 1 3 4 6, four lines each.
            Sec("spectrum", 1759, 4, 1,
                # "   1 2316970.8      4.3   0.030641599   0.00435   0.00000   0.00000  -0.06598"
                {"spectrum": "electric", "soc": 0, "complex": 0, "absolute": 0,
                 "population_weighted": 0, "moment": "T2", "from_state": None, "to_state": 1,
                 "energy_cm": "2316970.8", "wavelength_nm": "4.3", "fosc": "0.030641599",
                 "moment2": "0.00435", "z": "-0.06598"},
                # "   6 2427972.0      4.1   0.000000022   0.00000   0.00000  -0.00000  -0.00005"
                {"to_state": 6, "energy_cm": "2427972.0", "fosc": "0.000000022", "y": "-0.00000",
                 "z": "-0.00005"},
            ),
            Sec("spectrum", 1770, 4, 1,
                {"spectrum": "velocity", "moment": "P2", "to_state": 1, "fosc": "0.019727447",
                 "z": "0.55892"},
                {"to_state": 6, "fosc": "0.000000015", "z": "0.00049"},
            ),
            Sec("spectrum", 1781, 4, 1,
                # "   1 2316970.8      4.3   0.03064   0.00253   0.00226   0.03064160394932   1.00000 ..."
                {"spectrum": "combined", "origin_adjusted": 0, "moment": "D2+m2+Q2", "to_state": 1,
                 "fosc_d2": "0.03064", "fosc_m2_1e6": "0.00253", "fosc_q2_1e6": "0.00226",
                 "fosc": "0.03064160394932", "d2_share": "1.00000", "moment2": None},
                # "   6 2427972.0      4.1   0.00000   7.46974   7.40923   0.00001490116347   0.00149 ..."
                {"to_state": 6, "fosc_m2_1e6": "7.46974", "fosc": "0.00001490116347",
                 "d2_share": "0.00149", "m2_share": "0.50129", "q2_share": "0.49722"},
            ),
            Sec("spectrum", 1793, 4, 1,
                {"origin_adjusted": 1, "to_state": 1, "fosc_m2_1e6": "0.00231", "fosc": "0.03064160393931"},
                {"to_state": 6, "fosc_q2_1e6": "7.74071", "fosc": "0.00001485162333", "q2_share": "0.52120"},
            ),
            # "ORCA SPIN-ORBIT COUPLING CALCULATION" without an "Eigenvectors of the SOC matrix:" block.
            Sec("soc", 1823, 0, 0),
            # 30 states (0 to 29), 41 component lines.
            Sec("rocis_soc", 1854, 41, 30,
                # "State 0:  0.00 cm**-1  0.00000 eV" / "1.000000  0.542427  0.840103  :  0  1/2  -1/2"
                {"n": 0, "energy_cm1": "0.00", "energy_ev": "0.00000", "weight": "1.000000",
                 "real": "0.542427", "imag": "0.840103", "root": 0, "two_s": 1, "two_ms": -1,
                 "spin": "1/2", "ms": "-1/2"},
                # "State 29:  2464425.22 cm**-1  305.54975 eV", its last line (1956)
                # "0.887966  -0.608880  0.719189  :  9  3/2  -1/2"
                {"n": 29, "energy_cm1": "2464425.22", "energy_ev": "305.54975", "weight": "0.887966",
                 "real": "-0.608880", "imag": "0.719189", "root": 9, "two_s": 3, "two_ms": -1,
                 "spin": "3/2", "ms": "-1/2"},
            ),
            # Spin-orbit corrected: from states 0 and 1, 57 lines each.
            Sec("spectrum", 2023, 57, 1,
                # "   0  1       0.0    0.0   0.000000000   0.00000 ..."; no note calls TX absolute values
                {"soc": 1, "absolute": 0, "population_weighted": 0, "from_state": 0, "to_state": 1,
                 "energy_cm": "0.0", "fosc": "0.000000000"},
                # "   1 29 2464425.2    4.1   0.000000000 ..."
                {"from_state": 1, "to_state": 29, "energy_cm": "2464425.2", "wavelength_nm": "4.1"},
            ),
            Sec("spectrum", 2087, 57, 1,
                {"spectrum": "velocity", "soc": 1, "from_state": 0, "to_state": 1, "fosc": "0.000000008"},
                {"from_state": 1, "to_state": 29},
            ),
            Sec("spectrum", 2151, 57, 1,
                # its units line ends "(*population)"
                {"spectrum": "combined", "soc": 1, "population_weighted": 1, "origin_adjusted": 0,
                 "from_state": 0, "to_state": 1},
                # "   1 29 2464425.2    4.1   0.00000   0.00000   0.00000   0.00000000000006   0.01306 ..."
                {"from_state": 1, "to_state": 29, "fosc": "0.00000000000006", "d2_share": "0.01306",
                 "q2_share": "0.98693"},
            ),
            Sec("spectrum", 2216, 57, 1,
                {"origin_adjusted": 1, "population_weighted": 1, "from_state": 0, "to_state": 1},
                {"from_state": 1, "to_state": 29, "d2_share": "0.01307", "q2_share": "0.98693"},
            ),
        ],
    ),
    "orca5.0_sp_un_dvb.out": (
        "5.0.0",
        [
            # SPIN UP (line 3986) then SPIN DOWN (line 4422): 10 blocks of 6 orbitals each, 4608 values.
            Sec("loewdin_grids", 3983, 4608, 1,
                # line 3987 orbital 0 at -10.25015, 1.00000; line 3991 " 0 C  s  49.9 ..."
                {"grid": "scf", "threshold_percent": "0.1", "spin": "up", "orbital": 0,
                 "energy_eh": "-10.25015", "occupation": "1.00000", "atom": 0, "element": "C",
                 "shell": "s", "percent": "49.9"},
                # line 4812 orbital 59 at 0.58865, 0.00000; line 4855 "19 H  s ... 0.1"
                {"spin": "down", "orbital": 59, "energy_eh": "0.58865", "occupation": "0.00000",
                 "atom": 19, "element": "H", "shell": "s", "percent": "0.1"},
                "scf",
            )
        ],
    ),
    "orca5.0_tda_opt_benzene.out": (
        "5.0.3",
        [
            # One run per optimisation cycle: singlets only, 10 states each; its electric and
            # velocity spectra of 10 lines each (the CD tables are not read).
            Sec("states", 1278, 22, 10,
                # "STATE  1:  E=   0.208146 au      5.664 eV    45682.8 cm**-1 <S**2> =   0.000000"
                # "    19a ->  22a  :     0.498766 (c= -0.70623383)"
                {"method": "TD-DFT/TDA", "multiplicity": 1, "state": 1, "energy_eh": "0.208146",
                 "energy_ev": "5.664", "energy_cm": "45682.8", "s_squared": "0.000000",
                 "symmetry": None, "from_orbital": 19, "from_spin": "a", "direction": "->",
                 "to_orbital": 22, "to_spin": "a", "weight": "0.498766", "coefficient": "-0.70623383"},
                # "STATE 10: ... 68911.3 cm**-1" / "    20a ->  23a  :     0.986338 (c=  0.99314552)"
                {"state": 10, "energy_eh": "0.313983", "energy_cm": "68911.3", "from_orbital": 20,
                 "to_orbital": 23, "weight": "0.986338", "coefficient": "0.99314552"},
            ),
            Sec("spectrum", 1528, 10, 1,
                {"to_state": 1, "energy_cm": "45682.8", "fosc": "0.000000061", "x": "0.00056"},
                {"to_state": 10, "energy_cm": "68911.3", "fosc": "0.000000039", "z": "-0.00000"},
            ),
            Sec("spectrum", 1545, 10, 1,
                {"spectrum": "velocity", "to_state": 1, "fosc": "0.000000106"},
                {"to_state": 10, "fosc": "0.000000013"},
            ),
            # Rows at lines 1567 to 1576.
            Sec("cd_spectrum", 1562, 10, 1,
                {"to_state": 1, "energy_cm": "45682.8", "rotatory_strength": "-0.00000", "mz": "-0.00001"},
                {"to_state": 10, "energy_cm": "68911.3", "rotatory_strength": "0.00136", "mz": "0.00092"}),
            # Rows at lines 1584 to 1593.
            Sec("cd_spectrum", 1579, 10, 1,
                {"to_state": 1, "energy_cm": "45682.8", "rotatory_strength": "0.00000", "mz": "-0.00001"},
                {"to_state": 10, "energy_cm": "68911.3", "rotatory_strength": "-0.00077", "mz": "0.00092"}),
            Sec("states", 2515, 32, 10,
                {"state": 1, "energy_eh": "0.200085", "from_orbital": 19, "to_orbital": 21,
                 "weight": "0.014940", "coefficient": "-0.12223027"},
                {"state": 10, "energy_cm": "68749.5", "weight": "0.915161", "coefficient": "-0.95664056"},
            ),
            Sec("spectrum", 2774, 10, 1, {"to_state": 1, "fosc": "0.000000032"}, {"fosc": "0.000000017"}),
            Sec("spectrum", 2791, 10, 1, {"to_state": 1, "fosc": "0.000000084"}, {"fosc": "0.000000006"}),
            # Rows at lines 2813 to 2822.
            Sec("cd_spectrum", 2808, 10, 1,
                {"to_state": 1, "energy_cm": "43913.6", "rotatory_strength": "-0.00000", "mz": "-0.00001"},
                {"to_state": 10, "energy_cm": "68749.5", "rotatory_strength": "0.00363", "mz": "-0.00086"}),
            # Rows at lines 2830 to 2839.
            Sec("cd_spectrum", 2825, 10, 1,
                {"to_state": 1, "energy_cm": "43913.6", "rotatory_strength": "0.00000", "mz": "-0.00001"},
                {"to_state": 10, "energy_cm": "68749.5", "rotatory_strength": "-0.00210", "mz": "-0.00086"}),
            Sec("states", 3518, 28, 10,
                {"state": 1, "energy_eh": "0.198487", "weight": "0.489452", "coefficient": "-0.69960840"},
                {"state": 10, "energy_cm": "68738.8", "weight": "0.816353", "coefficient": "-0.90352231"},
            ),
            Sec("spectrum", 3773, 10, 1, {"fosc": "0.000000021"}, {"to_state": 10, "fosc": "0.000000008"}),
            Sec("spectrum", 3790, 10, 1, {"fosc": "0.000000076"}, {"to_state": 10, "fosc": "0.000000003"}),
            # Rows at lines 3812 to 3821.
            Sec("cd_spectrum", 3807, 10, 1,
                {"to_state": 1, "energy_cm": "43562.9", "rotatory_strength": "-0.00000", "mz": "0.00000"},
                {"to_state": 10, "energy_cm": "68738.8", "rotatory_strength": "0.00307", "mz": "-0.00084"}),
            # Rows at lines 3829 to 3838.
            Sec("cd_spectrum", 3824, 10, 1,
                {"to_state": 1, "energy_cm": "43562.9", "rotatory_strength": "0.00000", "mz": "0.00000"},
                {"to_state": 10, "energy_cm": "68738.8", "rotatory_strength": "-0.00179", "mz": "-0.00084"}),
            Sec("states", 5061, 31, 10,
                {"state": 1, "energy_eh": "0.198358", "weight": "0.010254", "coefficient": "0.10126011"},
                {"state": 10, "energy_cm": "68734.0", "weight": "0.717358", "coefficient": "0.84696987"},
            ),
            Sec("spectrum", 5319, 10, 1,
                {"energy_cm": "43534.6", "fosc": "0.000000017"},
                {"fosc": "0.000000004"},
            ),
            Sec("spectrum", 5336, 10, 1, {"fosc": "0.000000073"}, {"to_state": 10, "fosc": "0.000000001"}),
            # Rows at lines 5358 to 5367.
            Sec("cd_spectrum", 5353, 10, 1,
                {"to_state": 1, "energy_cm": "43534.6", "rotatory_strength": "-0.00000", "mz": "0.00000"},
                {"to_state": 10, "energy_cm": "68734.0", "rotatory_strength": "0.00232", "mz": "-0.00084"}),
            # Rows at lines 5375 to 5384.
            Sec("cd_spectrum", 5370, 10, 1,
                {"to_state": 1, "energy_cm": "43534.6", "rotatory_strength": "0.00000", "mz": "0.00000"},
                {"to_state": 10, "energy_cm": "68734.0", "rotatory_strength": "-0.00136", "mz": "-0.00084"}),
        ],
    ),
    "orca5.0_tddft_dvb.out": (
        "5.0.0",
        [
            # 10 blocks of 6 orbitals, 2316 values.
            Sec("loewdin_grids", 2987, 2316, 1,
                {"grid": "scf", "threshold_percent": "0.1", "spin": None, "orbital": 0,
                 "energy_eh": "-10.01666", "occupation": "2.00000", "atom": 0, "element": "C",
                 "shell": "s", "percent": "49.8"},
                # line 3381 orbital 59 at 0.79801; line 3424 "19 H  s ... 0.1"
                {"orbital": 59, "energy_eh": "0.79801", "occupation": "0.00000", "atom": 19,
                 "shell": "s", "percent": "0.1"},
                "scf",
            ),
            # Singlets (line 3752: 5 states, 13 excitations) and triplets (line 3862: 5 states,
            # 22 excitations), with "Symmetry:" lines.
            Sec("states", 3752, 35, 10,
                {"multiplicity": 1, "state": 1, "energy_eh": "0.196682", "energy_ev": "5.352",
                 "energy_cm": "43166.7", "s_squared": "0.000000", "symmetry": "Bu", "from_orbital": 33,
                 "to_orbital": 35, "weight": "0.563022", "coefficient": "0.75034767"},
                # triplet "STATE  5:  E=   0.194703 au ... <S**2> =   2.000000", "34a ->  36a : 0.697540
                # (c=  0.83518839)", "Symmetry: Bu"
                {"multiplicity": 3, "state": 5, "energy_eh": "0.194703", "s_squared": "2.000000",
                 "symmetry": "Bu", "from_orbital": 34, "to_orbital": 36, "weight": "0.697540",
                 "coefficient": "0.83518839"},
            ),
            Sec("spectrum", 3918, 10, 1,
                {"to_state": 1, "energy_cm": "43166.7", "fosc": "0.005267213", "x": "-0.16816",
                 "spin_forbidden": 0},
                # "  10   42732.3    234.0   spin forbidden (mult=3)"
                {"to_state": 10, "energy_cm": "42732.3", "wavelength_nm": "234.0", "spin_forbidden": 1,
                 "to_multiplicity": 3, "fosc": None, "x": None},
            ),
            Sec("spectrum", 3935, 10, 1,
                {"spectrum": "velocity", "to_state": 1, "fosc": "0.000148322", "x": "0.00652"},
                {"to_state": 10, "spin_forbidden": 1, "to_multiplicity": 3, "fosc": None},
            ),
            # Rows at lines 3957 to 3966.
            Sec("cd_spectrum", 3952, 10, 1,
                {"to_state": 1, "energy_cm": "43166.7", "rotatory_strength": "0.00000", "mz": "0.00002"},
                {"to_state": 10, "energy_cm": "42732.3", "spin_forbidden": 1, "rotatory_strength": None}),
            # Rows at lines 3974 to 3983.
            Sec("cd_spectrum", 3969, 10, 1,
                {"to_state": 1, "energy_cm": "43166.7", "rotatory_strength": "-0.00000", "mz": "0.00002"},
                {"to_state": 10, "energy_cm": "42732.3", "spin_forbidden": 1, "rotatory_strength": None}),
        ],
    ),
    "orca5.0_tddft_soc_dvb.out": (
        "5.0.3",
        [
            # Singlets (10 states, 35 excitations) and triplets (10 states, 40 excitations).
            Sec("states", 1399, 75, 20,
                {"multiplicity": 1, "state": 1, "energy_eh": "0.169529", "energy_cm": "37207.2",
                 "from_orbital": 33, "to_orbital": 35, "weight": "0.251106",
                 "coefficient": "0.50110436"},
                {"multiplicity": 3, "state": 10, "energy_eh": "0.244054", "from_orbital": 33,
                 "to_orbital": 37, "weight": "0.562011", "coefficient": "0.74967407"},
            ),
            # From "TD-DFT/TDA SPIN-ORBIT COUPLING" (line 1617; "ORCA SPIN-ORBIT COUPLING
            # CALCULATION" follows at 1625); the block (line 1808): 41 states, 53 component lines.
            Sec("soc", 1617, 53, 41,
                {"n": 0, "energy": "0.00", "weight": "1.00000", "real": "0.41293", "imag": "-0.91076",
                 "root": 0, "spin": 0, "ms": 0},
                # " STATE 40:  56193.24" / "1.00000  -0.28026  0.95992 : 10  0  0"
                {"n": 40, "energy": "56193.24", "weight": "1.00000", "real": "-0.28026",
                 "imag": "0.95992", "root": 10, "spin": 0, "ms": 0},
            ),
            # T 1..10 against S 0..10: 110 lines of Z X Y.
            Sec("socme", 1645, 330, 110,
                # "  1  0  (   0.00 ,   -0.00 ) ..."
                {"table": "CALCULATED SOCME BETWEEN TRIPLETS AND SINGLETS", "triplet_root": 1,
                 "singlet_root": 0, "component": "Z", "ms": None, "real": "0.00", "imag": "-0.00"},
                # " 10  10  (   0.00 ,   -0.01 )    (   0.00 ,   -0.00 )    (  -0.00 ,    0.00 )"
                {"triplet_root": 10, "singlet_root": 10, "component": "Y", "real": "-0.00", "imag": "0.00"},
            ),
            # 10 singlet lines, then 10 "spin forbidden (mult=3)" lines.
            Sec("spectrum", 1919, 20, 1,
                {"soc": 0, "absolute": 0, "moment": "T2", "to_state": 1, "energy_cm": "37207.2",
                 "fosc": "0.410162235", "x": "-1.90359"},
                {"to_state": 20, "energy_cm": "53563.7", "spin_forbidden": 1, "to_multiplicity": 3},
            ),
            Sec("spectrum", 1946, 20, 1,
                {"spectrum": "velocity", "moment": "P2", "to_state": 1, "fosc": "0.059955624"},
                {"to_state": 20, "spin_forbidden": 1},
            ),
            # Rows at lines 1978 to 1997.
            Sec("cd_spectrum", 1973, 20, 1,
                {"to_state": 1, "energy_cm": "37207.2", "rotatory_strength": "-0.00000", "mz": "0.00000"},
                {"to_state": 20, "energy_cm": "53563.7", "spin_forbidden": 1, "rotatory_strength": None}),
            # Rows at lines 2005 to 2024.
            Sec("cd_spectrum", 2000, 20, 1,
                {"to_state": 1, "energy_cm": "37207.2", "rotatory_strength": "0.00000", "mz": "0.00000"},
                {"to_state": 20, "energy_cm": "53563.7", "spin_forbidden": 1, "rotatory_strength": None}),
            # From SOC state 0 to 1..40. The note at line 2218 says that the X, Y and Z of these
            # tables are absolute values.
            Sec("spectrum", 2031, 40, 1,
                {"soc": 1, "complex": 0, "absolute": 1, "from_state": 0, "to_state": 1,
                 "energy_cm": "21641.4", "fosc": "0.000000000"},
                {"from_state": 0, "to_state": 40, "energy_cm": "56193.2", "wavelength_nm": "178.0"},
            ),
            Sec("spectrum", 2078, 40, 1,
                {"spectrum": "velocity", "soc": 1, "absolute": 1, "to_state": 1},
                {"to_state": 40, "energy_cm": "56193.2"},
            ),
            # Rows at lines 2130 to 2169.
            Sec("cd_spectrum", 2125, 40, 1,
                {"from_state": 0, "to_state": 1, "energy_cm": "21641.4", "rotatory_strength": "0.00000",
                 "mz": "0.00000"},
                {"from_state": 0, "to_state": 40, "energy_cm": "56193.2", "rotatory_strength": "0.00000",
                 "mz": "0.12687"}),
            # Rows at lines 2177 to 2216.
            Sec("cd_spectrum", 2172, 40, 1,
                {"from_state": 0, "to_state": 1, "energy_cm": "21641.4", "rotatory_strength": "0.00000",
                 "mz": "0.00000"},
                {"from_state": 0, "to_state": 40, "energy_cm": "56193.2", "rotatory_strength": "0.00000",
                 "mz": "0.12687"}),
            # The "*" tables print each component as (re, im).
            Sec("spectrum", 2221, 40, 1,
                # "   0   1   21641.4    462.1   0.000000000   0.00000 ( -0.00000, -0.00000) ..."
                {"soc": 1, "complex": 1, "absolute": 0, "from_state": 0, "to_state": 1,
                 "x": "-0.00000", "x_im": "-0.00000"},
                # "   0  40   56193.2    178.0   0.000000000   0.00000 (  0.00000, -0.00000) ( 0.00000,
                #   -0.00000) ( -0.00000,  0.00000)"
                {"to_state": 40, "x": "0.00000", "x_im": "-0.00000", "z": "-0.00000", "z_im": "0.00000"},
            ),
            Sec("spectrum", 2268, 40, 1,
                {"spectrum": "velocity", "complex": 1, "to_state": 1, "x": "-0.00000", "x_im": "0.00000"},
                {"to_state": 40, "x": "-0.00000", "y": "0.00000", "z_im": "-0.00000"},
            ),
            # Rows at lines 2320 to 2359.
            Sec("cd_spectrum", 2315, 40, 1,
                {"from_state": 0, "to_state": 1, "energy_cm": "21641.4", "rotatory_strength": "0.00000",
                 "mz": "-0.00000", "mz_im": "0.00000"},
                {"from_state": 0, "to_state": 40, "energy_cm": "56193.2", "rotatory_strength": "0.00000",
                 "mz": "0.01790", "mz_im": "0.12560"}),
            # Rows at lines 2367 to 2406.
            Sec("cd_spectrum", 2362, 40, 1,
                {"from_state": 0, "to_state": 1, "energy_cm": "21641.4", "rotatory_strength": "0.00000",
                 "mz": "-0.00000", "mz_im": "0.00000"},
                {"from_state": 0, "to_state": 40, "energy_cm": "56193.2", "rotatory_strength": "0.00000",
                 "mz": "0.01790", "mz_im": "0.12560"}),
        ],
    ),
    "orca5.0_tddft_uks.out": (
        "5.0.4",
        [
            # One open-shell block "TD-DFT/TDA EXCITED STATES": 4 states, 8 excitations.
            Sec("states", 1646, 8, 4,
                # "STATE  1:  E=   0.033866 au      0.922 eV     7432.7 cm**-1 <S**2> =   0.794735"
                # "    14a ->  16a  :     0.020840 (c= -0.14436015)"
                {"method": "TD-DFT/TDA", "state": 1, "energy_eh": "0.033866", "energy_ev": "0.922",
                 "energy_cm": "7432.7", "s_squared": "0.794735", "from_orbital": 14, "from_spin": "a",
                 "to_orbital": 16, "to_spin": "a", "weight": "0.020840", "coefficient": "-0.14436015"},
                # "STATE  4: ... <S**2> =   2.699007" / "    13b ->  16b  :     0.508238 (c= -0.71290778)"
                {"state": 4, "energy_cm": "20666.1", "s_squared": "2.699007", "from_orbital": 13,
                 "from_spin": "b", "to_orbital": 16, "to_spin": "b", "weight": "0.508238",
                 "coefficient": "-0.71290778"},
            ),
            Sec("spectrum", 1681, 4, 1,
                {"to_state": 1, "energy_cm": "7432.7", "wavelength_nm": "1345.4", "fosc": "0.001619135"},
                {"to_state": 4, "energy_cm": "20666.1", "fosc": "0.000458522", "z": "0.06795"},
            ),
            Sec("spectrum", 1692, 4, 1,
                {"spectrum": "velocity", "to_state": 1, "fosc": "0.043593174"},
                {"to_state": 4, "fosc": "0.001302890", "z": "0.00838"},
            ),
            # Rows at lines 1708 to 1711.
            Sec("cd_spectrum", 1703, 4, 1,
                {"to_state": 1, "energy_cm": "7432.7", "rotatory_strength": "0.00015", "mz": "-0.00000"},
                {"to_state": 4, "energy_cm": "20666.1", "rotatory_strength": "-0.00000", "mz": "0.00000"}),
            # Rows at lines 1719 to 1722.
            Sec("cd_spectrum", 1714, 4, 1,
                {"to_state": 1, "energy_cm": "7432.7", "rotatory_strength": "-0.00060", "mz": "-0.00000"},
                {"to_state": 4, "energy_cm": "20666.1", "rotatory_strength": "0.00000", "mz": "0.00000"}),
        ],
    ),
    "orca6.0_casscf_be_atom.out": (
        "6.0.0",
        [
            # One root, 4 configurations (lines 609 to 612); blocks from 0.
            Sec("casscf_states", 605, 4, 1,
                {"block": 0, "multiplicity": 1, "root": 0, "energy_eh": "-14.6164970082",
                 "weight": "0.90188", "index": 0, "occupation": "2000"},
                {"weight": "0.03271", "index": 4, "occupation": "0200"},
            ),
            # 6 blocks of 6 orbitals, 258 values.
            *grids(646, 258, 36,
                {"orbital_nr": 0, "energy": "-4.71185", "occupation": "2.00000", "atom_nr": 0,
                 "element": "Be", "orbital_type": "s", "shell": "s", "contribution": "100.0"},
                # line 713 orbital 35 at 65.24445; line 720 " 0 Be py ... 0.0"
                {"orbital_nr": 35, "energy": "65.24445", "occupation": "0.00000", "atom_nr": 0,
                 "element": "Be", "orbital_type": "py", "shell": "p", "contribution": "0.0"},
                "compositions",
            ),
            # One block of 6 orbitals (0 to 5), 4 lines: 24 values.
            Sec("loewdin_grids", 724, 24, 1,
                {"grid": "active", "orbital": 0, "energy_eh": "-4.71185", "shell": "s", "percent": "100.0"},
                # orbital 5 at 0.12774; line 734 " 0 Be py  0.0  0.0  70.2  29.2  0.6  0.0"
                {"orbital": 5, "energy_eh": "0.12774", "occupation": "0.00000", "shell": "py",
                 "percent": "0.0"},
                "active",
            ),
        ],
    ),
    "orca6.0_eom_ccsd_dvb.out": (
        "6.0.1",
        [
            # Right, left and left-right transition moments: 2 lines each; the third table is closed
            # by the note line "*The positivity of oscillator strengths ...".
            Sec("spectrum", 1547, 2, 1,
                # "  0-1A  ->  1-1A    5.471765   44132.8   226.6   0.000480568   0.00358  -0.04438 ..."
                {"moment": "D2", "from_label": "0-1A", "to_label": "1-1A", "from_state": 0,
                 "to_state": 1, "from_multiplicity": 1, "to_multiplicity": 1, "to_irrep": "A",
                 "energy_ev": "5.471765", "energy_cm": "44132.8", "wavelength_nm": "226.6",
                 "fosc": "0.000480568", "x": "-0.04438"},
                {"to_label": "2-1A", "to_state": 2, "energy_ev": "7.625161", "fosc": "0.892325812",
                 "x": "2.18554"},
            ),
            Sec("spectrum", 1562, 2, 1,
                {"to_state": 1, "fosc": "0.000580711"},
                # "  0-1A  ->  2-1A ... 1.115283104   5.97005   2.44337  -0.00177  -0.00000"
                {"to_state": 2, "fosc": "1.115283104", "z": "-0.00000"},
            ),
            Sec("spectrum", 1577, 2, 1,
                {"to_state": 1, "fosc": "0.000528270", "moment2": "0.00394"},
                {"to_state": 2, "fosc": "0.997594919", "moment2": "5.34007"},
            ),
        ],
    ),
    "orca6.0_gopt_dvb.out": (
        "6.0.0",
        [
            # At the first and the last step, each under "THRESHOLD FOR PRINTING IS 0.1%%":
            # 10 blocks of 6 orbitals, 2316 values each.
            Sec("loewdin_grids", 2495, 2316, 1,
                {"grid": "scf", "threshold_percent": "0.1", "spin": None, "orbital": 0,
                 "energy_eh": "-10.01665", "occupation": "2.00000", "atom": 0, "element": "C",
                 "percent": "49.8"},
                # line 2889 orbital 59 at 0.79803; line 2932 "19 H  s ... 0.1"
                {"orbital": 59, "energy_eh": "0.79803", "atom": 19, "element": "H", "percent": "0.1"},
                "scf",
            ),
            Sec("loewdin_grids", 6627, 2316, 1,
                {"threshold_percent": "0.1", "orbital": 0, "energy_eh": "-10.01674", "percent": "49.8"},
                {"orbital": 59, "energy_eh": "0.79789", "atom": 19, "percent": "0.1"},
                "scf",
            ),
        ],
    ),
    "orca6.0_rocis_dvb.out": (
        "6.0.1",
        [
            Sec("spectrum", 1975, 4, 1,
                # "  0-2A  ->  1-2A   291.659506 2352392.8     4.3   0.030923917   0.00433 ..."
                {"from_label": "0-2A", "to_label": "1-2A", "from_multiplicity": 2,
                 "energy_ev": "291.659506", "energy_cm": "2352392.8", "fosc": "0.030923917",
                 "z": "-0.06579"},
                {"to_label": "4-2A", "to_state": 4, "energy_ev": "301.224102", "fosc": "0.000000000"},
            ),
            Sec("spectrum", 1986, 4, 1,
                {"spectrum": "combined", "moment": "D2+M2+Q2", "to_state": 1, "fosc_d2": "0.03092",
                 "fosc": "0.03092391674618", "d2_share": "1.00000"},
                # "  0-2A  ->  4-2A ... 0.00000   0.85391   0.96780   0.00000182171064   0.00000   0.46874
                #   0.53126"
                {"to_state": 4, "fosc_m2_1e6": "0.85391", "fosc_q2_1e6": "0.96780",
                 "fosc": "0.00000182171064", "m2_share": "0.46874", "q2_share": "0.53126"},
            ),
            # "ROCIS SPIN-ORBIT COUPLING CALCULATION" is no SOC section of the TD-DFT kind; its block
            # (line 2051): 30 states, 41 component lines.
            Sec("rocis_soc", 2051, 41, 30,
                {"n": 0, "energy_cm1": "0.00", "weight": "1.000000", "real": "0.760389",
                 "imag": "-0.649467", "root": 0, "two_s": 1, "two_ms": 1, "spin": "1/2", "ms": "1/2"},
                # "State 29:     2469805.57 cm**-1       306.21683 eV",
                # "0.986284  0.479144  -0.869888 : 9 3/2 -1/2"
                {"n": 29, "energy_cm1": "2469805.57", "energy_ev": "306.21683", "weight": "0.986284",
                 "real": "0.479144", "imag": "-0.869888", "root": 9, "two_s": 3, "two_ms": -1},
            ),
            Sec("spectrum", 2242, 57, 1,
                # headed |DX| |DY| |DZ|, units "(*population)"
                {"soc": 1, "absolute": 1, "population_weighted": 1, "from_label": "0-2.0A",
                 "to_label": "1-2.0A", "from_multiplicity": 2, "to_multiplicity": 2,
                 "energy_ev": "0.000000", "moment2": "0.00433", "z": "0.06579"},
                # "  1-2.0A  -> 29-4.0A   306.216832 2469805.6     4.0   0.000000000 ..."
                {"from_state": 1, "to_state": 29, "to_label": "29-4.0A", "to_multiplicity": 4,
                 "energy_ev": "306.216832", "energy_cm": "2469805.6"},
            ),
            Sec("spectrum", 2306, 57, 1,
                {"spectrum": "combined", "soc": 1, "population_weighted": 1, "to_state": 1,
                 "fosc": "0.00000000000000"},
                {"to_label": "29-4.0A", "fosc": "0.00000000000005", "d2_share": "0.99936",
                 "q2_share": "0.00064"},
            ),
        ],
    ),
    "orca6.0_tddft_soc.out": (
        "6.0.0",
        [
            # Singlets 1..5 (9 excitations), triplets numbered 6..10 (6 excitations), with "Mult".
            Sec("states", 1512, 15, 10,
                # "STATE  1:  E=   0.099557 au      2.709 eV    21850.1 cm**-1 <S**2> =   0.000000 Mult 1"
                {"multiplicity": 1, "state": 1, "energy_eh": "0.099557", "energy_ev": "2.709",
                 "energy_cm": "21850.1", "from_orbital": 15, "to_orbital": 16, "weight": "0.989508",
                 "coefficient": "-0.99474011"},
                # "STATE 10:  E=   0.228725 au ... Mult 3" / "12a ->  16a  :     0.775055 (c=  0.88037223)"
                {"multiplicity": 3, "state": 10, "energy_eh": "0.228725", "s_squared": "2.000000",
                 "from_orbital": 12, "to_orbital": 16, "weight": "0.775055",
                 "coefficient": "0.88037223"},
            ),
            # The block (line 2021): 21 states, 41 component lines.
            Sec("soc", 1671, 41, 21,
                # " STATE  0:      0.00" / "0.99989      0.99994     -0.00000 : 0     0     0"
                {"n": 0, "energy": "0.00", "weight": "0.99989", "real": "0.99994", "imag": "-0.00000",
                 "root": 0},
                # " STATE 20:  58813.65" / "0.99993      0.00000     -0.99996 : 5     0     0"
                {"n": 20, "energy": "58813.65", "weight": "0.99993", "real": "0.00000",
                 "imag": "-0.99996", "root": 5, "spin": 0, "ms": 0},
            ),
            # T 1..5 against S 0..5: 30 lines each.
            Sec("socme", 1863, 90, 30,
                # "  1  0  (   0.00 ,   -5.86 )    (   0.00 ,    0.00 )    (  -0.00 , -145.50 )"
                {"triplet_root": 1, "singlet_root": 0, "component": "Z", "ms": None, "real": "0.00",
                 "imag": "-5.86"},
                # "  5  5  (   0.00 ,    0.00 )    (   0.00 ,   24.84 )    (  -0.00 ,   -0.00 )"
                {"triplet_root": 5, "singlet_root": 5, "component": "Y", "real": "-0.00", "imag": "-0.00"},
            ),
            Sec("socme", 1899, 90, 30,
                # "MS= 0  -1  +1": "  1  0  (   0.00 ,   -5.86)    (-102.88 ,    0.00) ..."
                {"triplet_root": 1, "singlet_root": 0, "component": "0", "ms": 0, "real": "0.00",
                 "imag": "-5.86"},
                # "  5  5  (   0.00 ,    0.00)    (  -0.00 ,   17.57)    (  -0.00 ,  -17.57)"
                {"triplet_root": 5, "singlet_root": 5, "component": "+1", "ms": 1, "real": "-0.00",
                 "imag": "-17.57"},
            ),
            # I (the triplet, from 0 here) and J: 30 lines of three real values. The table of
            # triplets against triplets (line 1973) is not read.
            Sec("socme", 1936, 90, 30,
                # "  0  0  0.00  145.50  -5.86": T1 against S0, as in the tables above
                {"table": "CALCULATED REDUCED SOCME BETWEEN TRIPLETS AND SINGLETS", "triplet_root": 1,
                 "singlet_root": 0, "component": "Lx Sx", "ms": None, "real": "0.00", "imag": None},
                # "  4  5  24.84  0.00  0.00"
                {"triplet_root": 5, "singlet_root": 5, "component": "Lz Sz", "real": "0.00", "imag": None},
            ),
            Sec("spectrum", 2110, 10, 1,
                # "  0-1A  ->  1-3A    1.862241   15020.0   665.8   0.000000000 ..."
                {"soc": 0, "absolute": 0, "from_label": "0-1A", "to_label": "1-3A",
                 "to_multiplicity": 3, "energy_ev": "1.862241", "energy_cm": "15020.0"},
                {"to_label": "5-1A", "to_state": 5, "energy_ev": "7.291601", "fosc": "0.000015718",
                 "x": "0.00938"},
            ),
            Sec("spectrum", 2127, 10, 1,
                {"spectrum": "velocity", "moment": "P2", "to_label": "1-3A"},
                {"to_label": "5-1A", "fosc": "0.000055182", "x": "-0.00471"},
            ),
            # Rows at lines 2149 to 2158.
            Sec("cd_spectrum", 2144, 10, 1,
                {"from_label": "0-1A", "to_label": "1-3A", "energy_ev": "1.862241", "energy_cm": "15020.0",
                 "rotatory_strength": "-0.00000", "mz": "0.00000"},
                {"from_label": "0-1A", "to_label": "5-1A", "energy_ev": "7.291601", "energy_cm": "58810.7",
                 "rotatory_strength": "-0.00001", "mz": "-0.76336"}),
            # Rows at lines 2166 to 2175.
            Sec("cd_spectrum", 2161, 10, 1,
                {"from_label": "0-1A", "to_label": "1-3A", "energy_ev": "1.862241", "energy_cm": "15020.0",
                 "rotatory_strength": "0.00000", "mz": "0.00000"},
                {"from_label": "0-1A", "to_label": "5-1A", "energy_ev": "7.291601", "energy_cm": "58810.7",
                 "rotatory_strength": "-0.00002", "mz": "-0.76336"}),
            Sec("spectrum", 2197, 20, 1,
                # "  0-1.0A  ->  1-3.0A    1.862156   15019.3   665.8   0.000000018   0.00000   0.00000
                #   0.00057 ..."
                {"soc": 1, "absolute": 1, "from_label": "0-1.0A", "to_label": "1-3.0A",
                 "to_multiplicity": 3, "energy_ev": "1.862156", "fosc": "0.000000018", "y": "0.00057"},
                {"to_label": "20-1.0A", "to_state": 20, "energy_cm": "58811.6", "fosc": "0.000015662"},
            ),
            Sec("spectrum", 2224, 20, 1,
                {"spectrum": "velocity", "soc": 1, "fosc": "0.000000135"},
                {"to_state": 20, "fosc": "0.000055360", "x": "0.00472"},
            ),
            # Rows at lines 2256 to 2275.
            Sec("cd_spectrum", 2251, 20, 1,
                {"from_label": "0-1.0A", "to_label": "1-3.0A", "energy_ev": "1.862156",
                 "energy_cm": "15019.3", "rotatory_strength": "-0.00000", "mz": "0.00000"},
                {"from_label": "0-1.0A", "to_label": "20-1.0A", "energy_ev": "7.291705",
                 "energy_cm": "58811.6", "rotatory_strength": "-0.00001", "mz": "0.76326"}),
            # Rows at lines 2283 to 2302.
            Sec("cd_spectrum", 2278, 20, 1,
                {"from_label": "0-1.0A", "to_label": "1-3.0A", "energy_ev": "1.862156",
                 "energy_cm": "15019.3", "rotatory_strength": "0.00000", "mz": "0.00000"},
                {"from_label": "0-1.0A", "to_label": "20-1.0A", "energy_ev": "7.291705",
                 "energy_cm": "58811.6", "rotatory_strength": "-0.00002", "mz": "0.76326"}),
        ],
    ),
    "orca6.1_casscf_qdpt_ce_td.out": (
        "6.1.0",
        [
            # 7 doublet roots of 7 configurations each (lines 2455 to 2509).
            Sec("casscf_states", 2451, 49, 7,
                {"block": 0, "multiplicity": 2, "root": 0, "energy_eh": "-8853.1172256222",
                 "weight": "0.56677", "index": 0, "occupation": "1000000"},
                {"root": 6, "energy_eh": "-8853.1160148495", "delta_ev": "0.033", "delta_cm": "265.7",
                 "weight": "0.00000", "index": 2, "occupation": "0010000"},
            ),
            # 29 blocks of 6 orbitals and one of 2 (176 orbitals), 1634 values.
            *grids(2651, 1634, 176,
                {"orbital_nr": 0, "energy": "-1491.63705", "occupation": "2.00000", "atom_nr": 0,
                 "element": "Ce", "orbital_type": "s", "shell": "s", "contribution": "100.0"},
                # line 3071 orbitals 174 175, 175 at 66330.30302; its one line 3075 " 0 Ce s  100.0  100.0"
                {"orbital_nr": 175, "energy": "66330.30302", "occupation": "0.00000", "atom_nr": 0,
                 "element": "Ce", "orbital_type": "s", "shell": "s", "contribution": "100.0"},
                "compositions",
            ),
            # 2 blocks of 6 orbitals (24 to 35), 78 values.
            Sec("loewdin_grids", 3078, 78, 1,
                {"grid": "active", "orbital": 24, "energy_eh": "-0.49036", "element": "Ce",
                 "shell": "pz", "percent": "16.1"},
                # line 3102 " 0 Ce f-3  0.0  0.0  0.0  100.0  0.0  0.0"
                {"orbital": 35, "energy_eh": "0.55924", "shell": "f-3", "percent": "0.0"},
                "active",
            ),
            # CASSCF: from 0-2A to 1-2A .. 6-2A.
            Sec("spectrum", 3459, 6, 1,
                {"soc": 0, "from_label": "0-2A", "to_label": "1-2A", "from_multiplicity": 2,
                 "energy_ev": "0.000000", "fosc": "0.000000000", "moment2": "0.00013", "x": "-0.00864"},
                # "  0-2A  ->  6-2A    0.032947     265.7  37631.6   0.000000049 ..."
                {"to_label": "6-2A", "energy_ev": "0.032947", "energy_cm": "265.7",
                 "wavelength_nm": "37631.6", "fosc": "0.000000049", "z": "-0.00585"},
            ),
            # Rows at lines 3477 to 3482.
            Sec("cd_spectrum", 3472, 6, 1,
                {"from_label": "0-2A", "to_label": "1-2A", "energy_ev": "0.000000", "energy_cm": "0.0",
                 "rotatory_strength": "0.53955", "mz": "0.49320"},
                {"from_label": "0-2A", "to_label": "6-2A", "energy_ev": "0.032947", "energy_cm": "265.7",
                 "rotatory_strength": "0.00001", "mz": "0.00000"}),
            # QDPT WITH CASSCF DIAGONAL ENERGIES: 14 states of 14 components each.
            Sec("qdpt", 3496, 196, 14,
                # line 3530 "0.260155  0.236492  0.451914 :  0  0  1/2  1/2" of STATE 0 (0.00 cm-1, 1.98e-01)
                {"diagonal": "CASSCF", "lowest_eigenvalue_eh": "-8853.12322152",
                 "stabilization_cm1": "-1315.94807", "temperature_k": "300.000", "threshold": "0.0000",
                 "state": 0, "energy_cm1": "0.0000", "energy_ev": "0.0000", "population": "1.98e-01",
                 "components": 14, "weight": "0.260155", "real": "0.236492", "imag": "0.451914",
                 "block": 0, "root": 0, "two_s": 1, "two_ms": 1, "spin": "1/2", "ms": "1/2"},
                # line 3738 "0.001702  -0.041260  0.000000 :  0  6  1/2 -1/2" of STATE 13
                {"state": 13, "energy_cm1": "2538.3864", "energy_ev": "0.3147", "population": "1.02e-06",
                 "weight": "0.001702", "real": "-0.041260", "imag": "0.000000", "root": 6,
                 "two_ms": -1, "ms": "-1/2"},
                "CASSCF",
            ),
            # After the QDPT SOC step (whose states are not read): from 0 and 1, 25 lines.
            Sec("spectrum", 3780, 25, 1,
                {"soc": 1, "absolute": 1, "population_weighted": 1, "from_label": "0-2.0A",
                 "to_label": "1-2.0A", "x": "0.00002"},
                # "  0-2.0A  -> 13-2.0A    0.314720    2538.4  3939.5   0.000000008   0.00001   0.00127 ..."
                {"from_state": 0, "to_state": 13, "energy_ev": "0.314720", "energy_cm": "2538.4",
                 "fosc": "0.000000008", "x": "0.00127", "z": "0.00094"},
            ),
            # Rows at lines 3817 to 3841.
            Sec("cd_spectrum", 3812, 25, 1,
                {"from_label": "0-2.0A", "to_label": "1-2.0A", "energy_ev": "0.000000", "energy_cm": "0.0",
                 "rotatory_strength": "-0.00043", "mz": "0.32889"},
                {"from_label": "0-2.0A", "to_label": "13-2.0A", "energy_ev": "0.314720",
                 "energy_cm": "2538.4", "rotatory_strength": "-0.00221", "mz": "0.01191"}),
        ],
    ),
    "orca6.1_casscf_qdpt_cerocene.out": (
        "6.1.0",
        [
            # 7 doublet roots of 7 configurations each (lines 1989 to 2043).
            Sec("casscf_states", 1985, 49, 7,
                {"block": 0, "multiplicity": 2, "root": 0, "energy_eh": "-9468.4423269218",
                 "weight": "1.00000", "index": 0, "occupation": "1000000"},
                {"root": 6, "energy_eh": "-9468.4320751072", "delta_ev": "0.279", "delta_cm": "2250.0",
                 "weight": "0.00000", "index": 6, "occupation": "0000001"},
            ),
            # 130 blocks of 6 orbitals and one of 4 (784 orbitals), 160420 values.
            *grids(2185, 160420, 784,
                {"orbital_nr": 0, "energy": "-1491.96747", "occupation": "2.00000", "atom_nr": 0,
                 "element": "Ce", "orbital_type": "s", "shell": "s", "contribution": "100.0"},
                # line 29574 orbitals 780..783, 783 at 66330.01197; line 29578 " 0 Ce s  100.0 x4"
                {"orbital_nr": 783, "energy": "66330.01197", "occupation": "0.00000", "atom_nr": 0,
                 "element": "Ce", "orbital_type": "s", "contribution": "100.0"},
                "compositions",
            ),
            # 2 blocks of 6 orbitals (84 to 95), 114 values.
            Sec("loewdin_grids", 29581, 114, 1,
                {"grid": "active", "orbital": 84, "energy_eh": "-0.08846", "shell": "f0", "percent": "0.0"},
                # line 29611 " 0 Ce f-3  0.0  99.6  0.0  0.0  0.0  0.0"
                {"orbital": 95, "energy_eh": "0.15414", "shell": "f-3", "percent": "0.0"},
                "active",
            ),
            Sec("spectrum", 31336, 6, 1,
                # "  0-2A  ->  1-2A    0.066903     539.6  18531.9   0.000000000 ..."
                {"to_label": "1-2A", "energy_ev": "0.066903", "energy_cm": "539.6",
                 "wavelength_nm": "18531.9"},
                # "  0-2A  ->  6-2A    0.278966    2250.0  4444.4   0.000000000   0.00000   0.00000  -0.00000
                #   0.00000"
                {"to_label": "6-2A", "energy_ev": "0.278966", "energy_cm": "2250.0", "y": "-0.00000"},
            ),
            # Rows at lines 31354 to 31359.
            Sec("cd_spectrum", 31349, 6, 1,
                {"from_label": "0-2A", "to_label": "1-2A", "energy_ev": "0.066903", "energy_cm": "539.6",
                 "rotatory_strength": "-0.00001", "mz": "0.00000"},
                {"from_label": "0-2A", "to_label": "6-2A", "energy_ev": "0.278966", "energy_cm": "2250.0",
                 "rotatory_strength": "-0.00000", "mz": "0.00000"}),
            # QDPT WITH CASSCF DIAGONAL ENERGIES: 14 states, 6 6 8 8 4 4 6 6 4 4 4 4 8 8 components.
            Sec("qdpt", 31373, 80, 14,
                # line 31407 "0.001438  -0.036026  -0.011825 :  0  0  1/2  1/2" of STATE 0
                {"lowest_eigenvalue_eh": "-9468.44705163", "stabilization_cm1": "-1036.95397",
                 "population": "4.71e-01", "components": 6, "weight": "0.001438", "real": "-0.036026",
                 "imag": "-0.011825", "root": 0, "ms": "1/2"},
                # line 31499 "0.472528  0.687407  0.000000 :  0  6  1/2 -1/2" of STATE 13
                {"state": 13, "energy_cm1": "4146.0452", "energy_ev": "0.5140", "population": "1.09e-09",
                 "components": 8, "weight": "0.472528", "real": "0.687407", "imag": "0.000000",
                 "root": 6, "two_s": 1, "two_ms": -1},
                "CASSCF",
            ),
            Sec("spectrum", 33845, 25, 1,
                {"soc": 1, "absolute": 1, "population_weighted": 1, "from_label": "0-2.0A",
                 "to_label": "1-2.0A"},
                {"to_label": "13-2.0A", "energy_ev": "0.514044", "energy_cm": "4146.0",
                 "wavelength_nm": "2411.9"},
            ),
            # Rows at lines 33882 to 33906.
            Sec("cd_spectrum", 33877, 25, 1,
                {"from_label": "0-2.0A", "to_label": "1-2.0A", "energy_ev": "0.000000", "energy_cm": "0.0",
                 "rotatory_strength": "-0.00000", "mz": "0.02322"},
                {"from_label": "0-2.0A", "to_label": "13-2.0A", "energy_ev": "0.514044",
                 "energy_cm": "4146.0", "rotatory_strength": "0.00000", "mz": "0.00000"}),
        ],
    ),
    # A UKS optimisation: Löwdin charges and spin populations, an IR spectrum, none of the sections read.
    "orca6.1_uks_opt_fe2.out": ("6.1.0", []),
}
# fmt: on


def test_every_real_output_and_every_kind_is_described(real_dir: Path) -> None:
    assert {p.name for p in real_dir.iterdir() if p.name != "README.md"} == set(FILES)
    # Each file is read for every kind (KINDS is the reader's), and each
    # section described is of a kind the reader knows.
    assert {e.kind for _, sections in FILES.values() for e in sections} <= set(KINDS)


def printed(field: Any, text: Any) -> Any:
    """A cell as the column must hold it: the text of a real as the nearest
    value of the column's width."""
    if isinstance(text, str) and pa.types.is_floating(field.type):
        return f32(text) if pa.types.is_float32(field.type) else float(text)
    return text


def same_cell(got: Any, want: Any) -> bool:
    if isinstance(want, float):
        return isinstance(got, float) and got == want and math.copysign(1, got) == math.copysign(1, want)
    return bool(got == want) and type(got) is type(want)


@pytest.mark.parametrize("name", FILES)
def test_real_output_as_printed(real_dir: Path, name: str) -> None:
    version, expected = FILES[name]
    r = _reader.read(os.fsencode(real_dir / name), **dict.fromkeys(KINDS, True))
    assert (r.version, r.terminated_normally, r.errno, r.error, r.invalid_utf8_line) == (
        version,
        True,
        None,
        None,
        None,
    )
    faults = [
        (s.kind, s.start_line, s.status, s.line, s.reason)
        for s in r.sections
        if s.status not in ("ok", "empty")
    ]
    assert faults == []
    got = [
        (s.kind, s.variant, s.start_line, s.status, s.num_rows, pa.table(s.parents).num_rows)
        for s in r.sections
    ]
    want = [(e.kind, e.variant, e.start, "ok" if e.rows else "empty", e.rows, e.parents) for e in expected]
    assert got == want
    seen: dict[str, int] = {}
    for s, e in zip(r.sections, expected):
        assert s.occurrence == seen.get(s.kind, 0), (s.kind, s.start_line)
        seen[s.kind] = s.occurrence + 1
        rows = pa.table(s.rows)
        assert rows.num_rows == s.num_rows
        for at, cells in ((0, e.first), (rows.num_rows - 1, e.last)):
            if not cells:
                continue
            row = rows.slice(at, 1).to_pylist()[0]
            for column, text in cells.items():
                want_cell = printed(rows.schema.field(column), text)
                assert same_cell(row[column], want_cell), (
                    s.kind,
                    s.start_line,
                    at,
                    column,
                    row[column],
                    text,
                )
