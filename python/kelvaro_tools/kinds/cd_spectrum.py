"""The CD spectrum tables of TD-DFT and CASSCF runs."""

from __future__ import annotations

from kelvaro_tools.kinds.kind import Kind, Table

KIND = Kind(
    "cd_spectrum",
    section="CD spectrum table",
    absent="no CD spectrum table",
    empty="the CD spectrum tables hold no transitions",
    tables=(Table("cd_spectra", "kelvaro_tools.cd:cd_spectra_of", which="all"),),
    functions={"cd_spectra": "kelvaro_tools.cd"},
    example="tests/data/cd_spectrum/soc.out",
    titles=("CD SPECTRUM", "SPIN ORBIT CORRECTED CD SPECTRUM", "SOC CORRECTED CD SPECTRUM"),
)
