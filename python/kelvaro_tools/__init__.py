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
  pyarrow table, and a band spectrum of molar absorption coefficients;
  `FOSC_PER_INTEGRATED_EPSILON`, the constant that relates the two.
- `socme_table`, `soc_couplings` (extra `[tables]`): the SOC matrix elements
  between triplets and singlets as printed, and per pair of states the total
  coupling and its sublevels' magnitudes (cm-1).
- `excited_states(path, which)`, `excited_state_list(path, which)` (extra
  `[tables]`): the spin-free excited states of TD-DFT/TDA runs, one row per
  excitation or per state.
- `loewdin_grids(path, grid, which)` (extra `[tables]`): the per-MO Löwdin
  grids (CASSCF orbital compositions and active MOs, SCF reduced orbital
  populations per MO), one row per printed percentage.
- `collect(paths, kind, jobs, scheduler, progress)`: many files in worker
  processes or on a Dask cluster, one table with a `file` column and a
  status table (one row per file and section).

Importing this package imports only the standard library and its reader; the
table, batch and plot functions load their dependencies when first used.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

from kelvaro_tools.errors import (
    EmptySectionWarning,
    IncompleteOutputWarning,
    IncompleteSectionError,
    NoSectionError,
    ParseError,
)
from kelvaro_tools.reading import read_loewdin, read_soc

if TYPE_CHECKING:
    from kelvaro_tools._collect import Collected, collect
    from kelvaro_tools.couplings import soc_couplings, socme_table
    from kelvaro_tools.grids import loewdin_grids
    from kelvaro_tools.rocis import rocis_soc_states, rocis_soc_table
    from kelvaro_tools.spectra import FOSC_PER_INTEGRATED_EPSILON, absorption_spectra, broaden
    from kelvaro_tools.states import excited_state_list, excited_states
    from kelvaro_tools.tables import loewdin_summary, loewdin_table, soc_states, soc_table

__all__ = [
    "read_soc",
    "read_loewdin",
    "ParseError",
    "NoSectionError",
    "IncompleteSectionError",
    "IncompleteOutputWarning",
    "EmptySectionWarning",
    "soc_table",
    "soc_states",
    "loewdin_table",
    "loewdin_summary",
    "rocis_soc_table",
    "rocis_soc_states",
    "absorption_spectra",
    "broaden",
    "FOSC_PER_INTEGRATED_EPSILON",
    "socme_table",
    "soc_couplings",
    "collect",
    "Collected",
    "excited_states",
    "excited_state_list",
    "loewdin_grids",
]

_LAZY = {
    "soc_table": "kelvaro_tools.tables",
    "soc_states": "kelvaro_tools.tables",
    "loewdin_table": "kelvaro_tools.tables",
    "loewdin_summary": "kelvaro_tools.tables",
    "rocis_soc_table": "kelvaro_tools.rocis",
    "rocis_soc_states": "kelvaro_tools.rocis",
    "absorption_spectra": "kelvaro_tools.spectra",
    "broaden": "kelvaro_tools.spectra",
    "FOSC_PER_INTEGRATED_EPSILON": "kelvaro_tools.spectra",
    "socme_table": "kelvaro_tools.couplings",
    "soc_couplings": "kelvaro_tools.couplings",
    "collect": "kelvaro_tools._collect",
    "Collected": "kelvaro_tools._collect",
    "excited_states": "kelvaro_tools.states",
    "excited_state_list": "kelvaro_tools.states",
    "loewdin_grids": "kelvaro_tools.grids",
}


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
_OWN = frozenset({"Any", "TYPE_CHECKING", "annotations"})


def __dir__() -> list[str]:
    return sorted((set(globals()) - _OWN) | set(__all__))
