"""Absorption spectra: ORCA's tables of transitions as one pyarrow table, and
their oscillator strengths broadened into a molar absorption coefficient, or
their rotatory strengths (CD tables) into a molar circular dichroism
(extra `[tables]`).

The tables read are those ORCA titles "ABSORPTION SPECTRUM VIA TRANSITION
ELECTRIC / VELOCITY DIPOLE MOMENTS", their spin-orbit corrected versions
("SPIN ORBIT CORRECTED ..." in ORCA 4 and 5, "SOC CORRECTED ..." in ORCA 6),
the complex ones whose titles end in "*", ORCA 4.2's CASSCF and NEVPT2
tables titled only "ABSORPTION SPECTRUM" and the ROCIS "COMBINED ELECTRIC
DIPOLE + MAGNETIC DIPOLE + ELECTRIC QUADRUPOLE" tables, plain and spin-orbit
corrected.
"""

from __future__ import annotations

import math
from typing import TYPE_CHECKING, Literal

import numpy as np
import pyarrow as pa
import pyarrow.compute as pc

from kelvaro_tools.analysis import CM1_PER_EV
from kelvaro_tools.output import table_of
from kelvaro_tools.reading import PathArg, Reading, Which

if TYPE_CHECKING:
    from numpy.typing import ArrayLike, NDArray

__all__ = [
    "absorption_spectra",
    "broaden",
    "FOSC_PER_INTEGRATED_EPSILON",
    "ROTATORY_STRENGTH_PER_INTEGRATED_DELTA_EPSILON",
]

Shape = Literal["gaussian", "lorentzian"]
Unit = Literal["nm", "eV", "cm-1"]
Quantity = Literal["absorption", "cd"]

# f = K * integral of epsilon(nu~) d nu~ (epsilon in L mol-1 cm-1, nu~ in
# cm-1), K = 4 ln(10) eps0 m_e c^2 / (N_A e^2), with CODATA 2018 constants
# and the change of units (1 L mol-1 cm-1 = 0.1 m2 mol-1, 1 cm-1 = 100 m-1).
FOSC_PER_INTEGRATED_EPSILON = (
    4
    * math.log(10)
    * 8.8541878128e-12
    * 9.1093837015e-31
    * 299792458.0**2
    / (6.02214076e23 * 1.602176634e-19**2)
    * 10.0
)  # 4.319e-9 mol L-1 cm2

# R = K_R * integral of delta_epsilon(nu~) / nu~ d nu~, R in the 1e-40 esu2
# cm2 (erg cm3) of ORCA's CD tables, delta_epsilon in L mol-1 cm-1, nu~ in
# cm-1: K_R = 3 h c ln(10) * 1000 / (32 pi^3 N_A) in Gaussian units (h in
# erg s, c in cm s-1, 1000 cm3 per L), with CODATA 2018 constants, times
# 1e40 for ORCA's unit.
ROTATORY_STRENGTH_PER_INTEGRATED_DELTA_EPSILON = (
    3 * 6.62607015e-27 * 2.99792458e10 * math.log(10) * 1000 / (32 * math.pi**3 * 6.02214076e23) * 1e40
)  # 22.96 (1e-40 esu2 cm2) per (L mol-1 cm-1)

_GRID_COLUMN = {"nm": "wavelength_nm", "eV": "energy_ev", "cm-1": "energy_cm"}
_GRID_POINTS = 1001
_NM_CM1 = 1e7  # wavelength in nm times wavenumber in cm-1


def absorption_spectra(path: PathArg, which: Which = "all", *, partial: bool = False) -> pa.Table:
    """The absorption spectrum tables of an ORCA output (plain or compressed)
    as one table, one row per transition.

    `which`: every table of the file ("all"), or the first or the last one.
    Columns: `table` (the table's place among the file's spectrum tables,
    from 0) and `start_line` (its title's line), then what says which table
    it is: `title` as printed, `spectrum` ("electric", "velocity" or
    "combined"), `soc` (spin-orbit corrected), `complex` (components printed
    as (re, im)), `origin_adjusted` (ROCIS), `absolute` (components that are
    absolute values: headed |DX|, or so noted by ORCA 5 after its spin-orbit
    corrected tables), `population_weighted` (intensities times the initial
    state's Boltzmann population, as ORCA's ROCIS prints them), `moment` (the
    squared moment's name as headed: "T2", "P2", "D2", "D2+m2+Q2"),
    `moment_unit` (its unit as headed, without the parentheses: "au**2", or
    "D**2" in ORCA 4.2's CASSCF tables; null where none is printed), `note`
    (the "*..." line that closes the table or its group, as printed, or
    null); then per
    transition: `from_state` (null where only the final state is printed),
    `to_state`, the ORCA 6 labels `from_label` / `to_label` ("0-1Ag",
    "1-3.0A") with their `from_multiplicity` / `to_multiplicity` and
    `from_irrep` / `to_irrep` (`to_multiplicity` also for a "spin forbidden
    (mult=3)" row), ORCA 4.2's CASSCF `from_block` / `to_block` (the block
    of each root, as "0( 1)-> 1( 1)" prints them; the roots are `from_state`
    / `to_state`) and `unnamed_field` (the field after them, which ORCA does
    not name, as printed), `energy_ev` (ORCA 6 only), `energy_cm`, `wavelength_nm`,
    `spin_forbidden`, `fosc` (for the combined tables the total, D2+m2+Q2),
    `moment2` (T2, P2 or D2 in `moment_unit`), `x`, `y`, `z` (au, or D; the real parts of
    complex components) and `x_im`, `y_im`, `z_im`, and for the combined
    tables `fosc_d2`, `fosc_m2_1e6`, `fosc_q2_1e6` (the magnetic dipole and
    electric quadrupole terms times 1e6, as printed), `d2_share`,
    `m2_share`, `q2_share`. Every number is the float64 nearest to its text.

    Raises an OSError subclass when the file cannot be read, NoSectionError
    when it holds no such table, ParseError (naming file:line) when a table
    chosen is malformed, IncompleteSectionError when the file ends inside
    one (with `partial=True` its complete rows are given, with an
    IncompleteOutputWarning).
    """
    return table_of(path, "absorption_spectra", which, partial, stacklevel=2)


def spectra_of(reading: Reading) -> pa.Table:
    """The table of `absorption_spectra` from a reading without error."""
    parts = []
    for section in reading.sections:
        rows = pa.table(section.rows)
        n = rows.num_rows
        rows = rows.add_column(0, "start_line", pa.array([section.start_line] * n, pa.uint64()))
        rows = rows.add_column(0, "table", pa.array([section.occurrence] * n, pa.uint32()))
        parts.append(rows)
    return pa.concat_tables(parts).unify_dictionaries()


def broaden(
    table: pa.Table,
    fwhm: float = 0.3,
    shape: Shape = "gaussian",
    unit: Unit = "nm",
    grid: ArrayLike | None = None,
    *,
    quantity: Quantity | None = None,
) -> pa.Table:
    """The molar absorption coefficient epsilon (L mol-1 cm-1) of the
    transitions of one spectrum table, each band centred at its energy; or,
    for a CD table, the molar circular dichroism delta_epsilon (L mol-1
    cm-1, signed: epsilon_left - epsilon_right).

    `table`: rows of `absorption_spectra` (or any table with `energy_cm` and
    `fosc` columns), or of `cd_spectra` (`energy_cm` and
    `rotatory_strength`), from ONE spectrum table: filter on `table` first;
    rows without a strength (spin forbidden) add nothing. `quantity`:
    "absorption" (from `fosc`) or "cd" (from `rotatory_strength`); None
    chooses by the columns: "cd" for a table with `rotatory_strength` and
    no `fosc`, else "absorption" (so a table with both columns gives the
    absorption unless "cd" is asked for). `fwhm`: the
    full width at half maximum of every band, in eV, whatever `unit` is: the
    bands are shaped in wavenumber (energy), where they are symmetric.
    `unit`: that of the grid, "nm", "eV" or "cm-1"; `grid`: its points, or
    None for 1001 points evenly spaced in `unit` over the bands (five widths
    beyond the outermost centres). Returns the grid (column `wavelength_nm`,
    `energy_ev` or `energy_cm`) and `epsilon` (or `delta_epsilon`). A band
    (a row with a strength) whose energy or strength is missing, infinite or
    NaN is refused with a ValueError naming its row.

    With K = 4 ln(10) eps0 m_e c^2 / (N_A e^2) = 4.319e-9 mol L-1 cm2
    (`FOSC_PER_INTEGRATED_EPSILON`), a band of oscillator strength f at
    nu_i (cm-1) has area f / K under epsilon(nu~) over nu~ (cm-1):

        epsilon(nu~) = sum_i (f_i / K) g(nu~ - nu_i)

    with g of unit area in cm-1:

        gaussian:   g(x) = exp(-x^2 / (2 sigma^2)) / (sigma sqrt(2 pi)),
                    sigma = fwhm / (2 sqrt(2 ln 2))          (2.315e8 = 1 / K)
        lorentzian: g(x) = gamma / (pi (x^2 + gamma^2)),  gamma = fwhm / 2

    with fwhm in cm-1 (fwhm in eV times 8065.544). A band of rotatory
    strength R (1e-40 esu2 cm2, as ORCA prints it) follows from
    R = K_R * integral of delta_epsilon(nu~) / nu~ d nu~, with
    K_R = 3 h c ln(10) * 1000 / (32 pi^3 N_A) = 22.96 (1e-40 esu2 cm2 per
    L mol-1 cm-1; `ROTATORY_STRENGTH_PER_INTEGRATED_DELTA_EPSILON`):

        delta_epsilon(nu~) = nu~ * sum_i (R_i / K_R) g(nu~ - nu_i)

    so each band keeps the sign of its R. On a grid in nm or eV, epsilon
    and delta_epsilon are the values at nu~ = 1e7 / lambda or
    nu~ = E * 8065.544: coefficients, not densities, so no Jacobian enters.
    """
    if shape not in ("gaussian", "lorentzian"):
        raise ValueError(f"shape must be 'gaussian' or 'lorentzian', not {shape!r}")
    if unit not in _GRID_COLUMN:
        raise ValueError(f"unit must be 'nm', 'eV' or 'cm-1', not {unit!r}")
    if not fwhm > 0 or not math.isfinite(fwhm):
        raise ValueError(f"fwhm must be a positive number of eV, not {fwhm!r}")
    if quantity is None:
        names = table.column_names
        quantity = "cd" if "rotatory_strength" in names and "fosc" not in names else "absorption"
    elif quantity not in _STRENGTH:
        raise ValueError(f"quantity must be 'absorption' or 'cd', not {quantity!r}")
    strength, what, output = _STRENGTH[quantity]
    missing = [c for c in ("energy_cm", strength) if c not in table.column_names]
    if missing:
        raise ValueError(f"the table has no {' or '.join(missing)} column")
    if "table" in table.column_names and len(pc.unique(table.column("table"))) > 1:
        raise ValueError(
            "the rows come from several spectrum tables; broaden one at a time, "
            "e.g. table.filter(pyarrow.compute.field('table') == 0)"
        )
    present = pc.is_valid(table.column(strength))
    centres = table.column("energy_cm").filter(present).to_numpy().astype(np.float64)
    strengths = table.column(strength).filter(present).to_numpy().astype(np.float64)
    _check_finite(table, present, centres, strengths, strength, what)
    width = fwhm * CM1_PER_EV

    if grid is None:
        points = _default_grid(centres, width, unit, what)
    else:
        points = np.asarray(grid, dtype=np.float64).ravel()
    nu = _to_wavenumber(points, unit)
    if quantity == "cd":
        areas = strengths / ROTATORY_STRENGTH_PER_INTEGRATED_DELTA_EPSILON
    else:
        areas = strengths / FOSC_PER_INTEGRATED_EPSILON
    offsets = nu[:, None] - centres[None, :]
    if shape == "gaussian":
        sigma = width / (2 * math.sqrt(2 * math.log(2)))
        bands = np.exp(-(offsets**2) / (2 * sigma**2)) / (sigma * math.sqrt(2 * math.pi))
    else:
        gamma = width / 2
        bands = gamma / (math.pi * (offsets**2 + gamma**2))
    values = bands @ areas if len(areas) else np.zeros_like(nu)
    if quantity == "cd":
        # At a grid point of 0 nm (an infinite wavenumber) every band's
        # value is 0 and the product NaN: the limit is 0.
        with np.errstate(invalid="ignore"):
            values = np.where(np.isfinite(nu), nu * values, 0.0)
    return pa.table({_GRID_COLUMN[unit]: pa.array(points), output: pa.array(values)})


# Per quantity: the column of the strengths, how a message names them, the column of the curve.
_STRENGTH = {
    "absorption": ("fosc", "an oscillator strength", "epsilon"),
    "cd": ("rotatory_strength", "a rotatory strength", "delta_epsilon"),
}


def _check_finite(
    table: pa.Table,
    present: pa.ChunkedArray,
    centres: NDArray[np.float64],
    strengths: NDArray[np.float64],
    strength: str,
    what: str,
) -> None:
    """ValueError naming the first row whose band has an energy or a
    strength that is not a finite number: an infinite centre would make
    the whole spectrum NaN."""
    rows = np.flatnonzero(present.to_numpy(zero_copy_only=False))
    for column, values in (("energy_cm", centres), (strength, strengths)):
        bad = np.flatnonzero(~np.isfinite(values))
        if len(bad):
            row = int(rows[bad[0]])
            given = table.column(column)[row].as_py()
            shown = "missing" if given is None else repr(given)
            raise ValueError(
                f"row {row} of the table: {column} is {shown}; every band needs a finite energy "
                f"and {what.partition(' ')[2]}"
            )


def _to_wavenumber(points: NDArray[np.float64], unit: Unit) -> NDArray[np.float64]:
    if unit == "cm-1":
        return points
    if unit == "eV":
        return points * CM1_PER_EV
    with np.errstate(divide="ignore"):
        return np.where(points > 0, _NM_CM1 / np.where(points > 0, points, 1.0), np.inf)


def _default_grid(centres: NDArray[np.float64], width: float, unit: Unit, what: str) -> NDArray[np.float64]:
    if len(centres) == 0:
        raise ValueError(f"no transition with {what} to broaden")
    low = max(float(centres.min()) - 5 * width, width / 10)
    high = float(centres.max()) + 5 * width
    if unit == "cm-1":
        return np.linspace(low, high, _GRID_POINTS)
    if unit == "eV":
        return np.linspace(low / CM1_PER_EV, high / CM1_PER_EV, _GRID_POINTS)
    return np.linspace(_NM_CM1 / high, _NM_CM1 / low, _GRID_POINTS)
