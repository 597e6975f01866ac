"""The absorption spectrum tables of TD-DFT, ROCIS and CASSCF runs."""

from __future__ import annotations

from kelvaro_tools.kinds.kind import Kind, Table

KIND = Kind(
    "spectrum",
    section="absorption spectrum table",
    absent="no absorption spectrum table",
    empty="the absorption spectrum tables hold no transitions",
    tables=(Table("absorption_spectra", "kelvaro_tools.spectra:spectra_of", which="all"),),
    functions={
        "absorption_spectra": "kelvaro_tools.spectra",
        "broaden": "kelvaro_tools.spectra",
        "FOSC_PER_INTEGRATED_EPSILON": "kelvaro_tools.spectra",
        "ROTATORY_STRENGTH_PER_INTEGRATED_DELTA_EPSILON": "kelvaro_tools.spectra",
    },
    example="tests/data/spectrum/labelled.out",
    titles=(
        # ORCA 3 and 4's CASSCF/NEVPT2 tables: the bare title.
        "ABSORPTION SPECTRUM",
        "ABSORPTION SPECTRUM VIA TRANSITION",
        "ABSORPTION SPECTRUM COMBINED",
        "SPIN ORBIT CORRECTED ABSORPTION SPECTRUM",
        "SOC CORRECTED ABSORPTION SPECTRUM",
        "COMBINED ELECTRIC DIPOLE + MAGNETIC DIPOLE + ELECTRIC QUADRUPOLE SPECTRUM",
        "SOC CORRECTED COMBINED ELECTRIC DIPOLE + MAGNETIC DIPOLE + ELECTRIC QUADRUPOLE SPECTRUM",
    ),
)
