"""kelvaro_tools: the kelvaro module made comfortable for real analyses.

- `read_soc(path)`, `read_loewdin(path, which="first" | "last" | "all")`:
  any path (str, bytes, os.PathLike), plain or compressed, read in one pass
  by the package's reader; ordinary exceptions (`OSError` subclasses,
  `ParseError` with the offending line, `NoSectionError`,
  `IncompleteSectionError`; `partial=True` keeps the rows of a section cut
  off by the end of the file); `IncompleteOutputWarning` for unfinished
  outputs, `EmptySectionWarning` (a subclass) when an unfinished output's
  section holds no rows.
- `soc_table`, `soc_states`, `loewdin_table`, `loewdin_summary` (extra
  `[tables]`): pyarrow tables, `.to_pandas()` for DataFrames.
- `rocis_soc_table`, `rocis_soc_states` (extra `[tables]`): the SOC
  eigenvectors of a ROCIS run ("Eigenvectors of SOC calculation:"), spins
  and Ms kept exact as twice their value.
- `absorption_spectra(path, which="all")`, `broaden(table, fwhm, shape,
  unit, grid)` (extra `[tables]`): the absorption spectrum tables as one
  pyarrow table, and a band spectrum of molar absorption coefficients (or,
  of a CD table, of molar circular dichroism);
  `FOSC_PER_INTEGRATED_EPSILON` and
  `ROTATORY_STRENGTH_PER_INTEGRATED_DELTA_EPSILON`, the constants that
  relate the strengths and the bands.
- `socme_table`, `soc_couplings` (extra `[tables]`): the SOC matrix elements
  between triplets and singlets as printed, and per pair of states the total
  coupling and its sublevels' magnitudes (cm-1).
- `excited_states(path, which)`, `excited_state_list(path, which)` (extra
  `[tables]`): the spin-free excited states of TD-DFT/TDA runs, one row per
  excitation or per state.
- `loewdin_grids(path, grid, which)` (extra `[tables]`): the per-MO Löwdin
  grids (CASSCF orbital compositions and active MOs, SCF reduced orbital
  populations per MO), one row per printed percentage.
- `casscf_states(path, which)`, `casscf_configurations(path, which)`,
  `casscf_transitions(path, which)` (extra `[tables]`): the final states of
  CASSCF runs, one row per root or per printed configuration, and the
  SA-CASSCF transition energies, one row per state.
- `nevpt2_energies(path, which, table)`, `nevpt2_states(path, which, table)`
  (extra `[tables]`): the NEVPT2 total, transition and correction energies
  of CASSCF + NEVPT2 runs, one row per state of each table; the second
  beside each state's CASSCF root and CASSCF transition energy.
- `qdpt_table(path, which)`, `qdpt_states(path, which)` (extra `[tables]`): the
  quasi-degenerate SOC states of CASSCF runs (`QDPT WITH CASSCF DIAGONAL
  ENERGIES`), one row per printed component or per SOC state.
- `cd_spectra(path, which="all")` (extra `[tables]`): the CD spectrum tables
  (rotatory strengths, TD-DFT and CASSCF) as one pyarrow table.
- `read(path, kinds=None)`: one pass over a file for every kind of section
  (or those named), an `Output` with `version`, `terminated_normally`,
  `status` and one attribute per table above, each made on first use.
- `collect(paths, kind, jobs, scheduler, progress)`: many files in worker
  processes or on a Dask cluster, one table with a `file` column and a
  status table (one row per file and section).

Importing this package imports only the standard library and its reader; the
table, batch and plot functions load their dependencies when first used.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

from kelvaro_tools.errors import EmptySectionWarning as EmptySectionWarning
from kelvaro_tools.errors import IncompleteOutputWarning as IncompleteOutputWarning
from kelvaro_tools.errors import IncompleteSectionError as IncompleteSectionError
from kelvaro_tools.errors import NoSectionError as NoSectionError
from kelvaro_tools.errors import ParseError as ParseError
from kelvaro_tools.kinds import FUNCTIONS
from kelvaro_tools.reading import read_loewdin as read_loewdin
from kelvaro_tools.reading import read_soc as read_soc

if TYPE_CHECKING:
    from kelvaro_tools._collect import Collected as Collected
    from kelvaro_tools._collect import collect as collect

    # Every kind's public names (kinds.FUNCTIONS), which tools/kinds.py spells out.
    from kelvaro_tools._kinds import *  # noqa: F403
    from kelvaro_tools.output import NotReadError as NotReadError
    from kelvaro_tools.output import Output as Output
    from kelvaro_tools.output import read as read

# The public names: the errors, what every kind of section declares of its
# own (kinds.KINDS), then `read` and the batch functions.
_ERRORS = (
    "ParseError",
    "NoSectionError",
    "IncompleteSectionError",
    "IncompleteOutputWarning",
    "EmptySectionWarning",
)
_EAGER = frozenset({"read_soc", "read_loewdin", *_ERRORS})
# Loaded on first use, by the module that defines each.
_LAZY = {
    **{name: module for name, module in FUNCTIONS.items() if name not in _EAGER},
    "read": "kelvaro_tools.output",
    "Output": "kelvaro_tools.output",
    "NotReadError": "kelvaro_tools.output",
    "collect": "kelvaro_tools._collect",
    "Collected": "kelvaro_tools._collect",
}
__all__ = ["read_soc", "read_loewdin", *_ERRORS, *_LAZY]


# What the extra `[tables]` brings, which the lazy names need.
_TABLES_EXTRA = frozenset({"pyarrow", "numpy", "pandas"})


def __getattr__(name: str) -> Any:
    # pyarrow and pandas take a second to import; load them on first use.
    module = _LAZY.get(name)
    if module is None:
        raise AttributeError(f"module 'kelvaro_tools' has no attribute {name!r}")
    from importlib import import_module

    try:
        value = getattr(import_module(module), name)
    except ModuleNotFoundError as e:
        missing = (e.name or "").partition(".")[0]
        if missing not in _TABLES_EXTRA:
            raise
        raise ModuleNotFoundError(
            f"kelvaro_tools.{name} needs {missing}: pip install 'kelvaro[tables]'", name=e.name
        ) from e
    globals()[name] = value
    return value


# What the package offers, its submodules once imported and the module's own
# dunders; not the names its source imports for itself.
_OWN = frozenset({"Any", "TYPE_CHECKING", "annotations", "FUNCTIONS"})


def __dir__() -> list[str]:
    return sorted((set(globals()) - _OWN) | set(__all__))
