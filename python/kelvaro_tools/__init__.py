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
    from kelvaro_tools.collect import Collected, collect
    from kelvaro_tools.rocis import rocis_soc_states, rocis_soc_table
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
    "collect",
    "Collected",
]

_LAZY = {
    "soc_table": "kelvaro_tools.tables",
    "soc_states": "kelvaro_tools.tables",
    "loewdin_table": "kelvaro_tools.tables",
    "loewdin_summary": "kelvaro_tools.tables",
    "rocis_soc_table": "kelvaro_tools.rocis",
    "rocis_soc_states": "kelvaro_tools.rocis",
    "collect": "kelvaro_tools.collect",
    "Collected": "kelvaro_tools.collect",
}


def __getattr__(name: str) -> Any:
    # pyarrow and pandas take a second to import; load them on first use.
    module = _LAZY.get(name)
    if module is None:
        raise AttributeError(f"module 'kelvaro_tools' has no attribute {name!r}")
    from importlib import import_module

    value = getattr(import_module(module), name)
    globals()[name] = value
    return value


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(__all__))
