"""The results as pyarrow tables (extra `[tables]`: pyarrow, numpy, pandas).

A path is read by the package's reader, whose rows come as Arrow columns:
the tables are those columns, imported without copying. A result of
`read_soc` / `read_loewdin` (dicts) is turned into the same columns. Columns
follow `kelvaro_tools.fields`: the file's values keep their type (binary32
reals as float32, so every value is exactly the module's; integers at the
width they are read at), and `.to_pandas()` gives a DataFrame. Derived
values (sums, shares, eV) are float64. Whatever is computed over the rows is
computed by arrow and numpy, never by a Python loop over them.
"""

from __future__ import annotations

import pyarrow as pa

from kelvaro_tools._arrow import arrow_of_numpy, arrow_type, concat, exact_sums, with_file

# Also imported from here by the package's other modules.
from kelvaro_tools._arrow import column_of as column_of
from kelvaro_tools._arrow import imported as imported
from kelvaro_tools._flat import BATCH_ROWS, flat_batches, flat_table, schema, section_tables
from kelvaro_tools._flat import Part as Part
from kelvaro_tools.analysis import CM1_PER_EV, state_label
from kelvaro_tools.loewdin import Group as Group
from kelvaro_tools.loewdin import LoewdinInput as LoewdinInput
from kelvaro_tools.loewdin import (
    loewdin_batches,
    loewdin_summary,
    loewdin_table,
    loewdin_tables,
    summary,
)
from kelvaro_tools.reading import Reading
from kelvaro_tools.soc import DICT_JOINS as DICT_JOINS
from kelvaro_tools.soc import SocInput as SocInput
from kelvaro_tools.soc import soc_batches, soc_states, soc_table
from kelvaro_tools.soc import soc_states_of as soc_states_of

# The public home of the table functions and of the helpers that callers
# build their own tables with; the features live in `soc` and `loewdin`,
# the Arrow toolkit in `_arrow`.
__all__ = [
    "soc_table",
    "soc_states",
    "loewdin_table",
    "loewdin_summary",
    "flat_table",
    "flat_batches",
    "soc_batches",
    "loewdin_batches",
    "section_tables",
    "reading_table",
    "BATCH_ROWS",
    "concat",
    "schema",
    "arrow_type",
    "arrow_of_numpy",
    "exact_sums",
    "with_file",
    "CM1_PER_EV",
    "state_label",
]


def reading_table(reading: Reading, group: Group | None = None) -> pa.Table:
    """The table of a reading without error: its section's rows (several
    Löwdin tables, which="all", with a first column `table`: 0, 1, ...), or
    with `group` their `loewdin_summary`."""
    parts = section_tables(reading)
    several = reading.kind == "loewdin" and reading.which == "all"
    if group is not None:
        return summary(parts, several, group)
    if reading.kind == "soc":
        return parts[0].table
    return loewdin_tables(parts, several)
