"""The CD spectrum tables of ORCA outputs as one Arrow table (needs pyarrow,
the `[tables]` extra)."""

from __future__ import annotations

from typing import TYPE_CHECKING

from kelvaro_tools.output import table_of

if TYPE_CHECKING:
    import pyarrow as pa

    from kelvaro_tools.reading import PathArg, Reading, Which

__all__ = ["cd_spectra"]


def cd_spectra(path: PathArg, which: Which = "all", *, partial: bool = False) -> pa.Table:
    """The CD spectrum tables of an ORCA output (plain or compressed) as one
    table, one row per transition.

    `which`: every table of the file ("all"), or the first or the last one.
    Columns: `table` (the table's place among the file's CD tables, from 0)
    and `start_line` (its title's line), then what says which table it is:
    `title` as printed, `spectrum` ("electric" or "velocity": through the
    transition electric or velocity dipole moments), `soc` (spin-orbit
    corrected), `complex` (components printed as (re, im), as ORCA 5 prints
    its "SOC CORRECTED" tables), `absolute` (components that are absolute
    values: headed |MX|, or so noted by ORCA 5 after its spin-orbit corrected
    tables), `note` (the "*..." line that closes the table or its group, as
    printed, or null); then per transition: `from_state` (null where only the
    final state is printed; ORCA 4.2's CASSCF tables: the root), `to_state`,
    the ORCA 6 labels `from_label` / `to_label` ("0-1A", "1-2.0A") with their
    `from_multiplicity` / `to_multiplicity` and `from_irrep` / `to_irrep`,
    ORCA 4.2's CASSCF `from_block` / `to_block` (the block of each root, as
    "0( 1)-> 1( 1)" prints them) and `unnamed_field` (the field after them,
    which ORCA does not name, as printed), `energy_ev` (ORCA 6 only),
    `energy_cm`, `wavelength_nm`, `spin_forbidden` (a "spin forbidden" row,
    without values), `rotatory_strength` (R, or ORCA 4.2's R*T, in 1e-40
    cgs), `mx`, `my`, `mz` (the transition magnetic dipole moment's
    components in au, ORCA 4.2's RX RY RZ; the real parts of complex ones)
    and `mx_im`, `my_im`, `mz_im`. Every number is the float64 nearest to
    its text.

    Raises an OSError subclass when the file cannot be read, NoSectionError
    when it holds no such table, ParseError (naming file:line) when a table
    chosen is malformed, IncompleteSectionError when the file ends inside
    one (with `partial=True` its complete rows are given, with an
    IncompleteOutputWarning).
    """
    return table_of(path, "cd_spectra", which, partial, stacklevel=2)


def cd_spectra_of(reading: Reading) -> pa.Table:
    """The table of `cd_spectra` from a reading without error: each table's
    rows numbered as `absorption_spectra` numbers its own."""
    from kelvaro_tools.spectra import spectra_of

    return spectra_of(reading)
