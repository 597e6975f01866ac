"""The status table: one row per file and section, as `collect` and
`read(...).status` give it."""

from __future__ import annotations

from collections.abc import Sequence

import pyarrow as pa

from kelvaro_tools._arrow import column_of
from kelvaro_tools.fields import FILE
from kelvaro_tools.reading import StatusRow

__all__ = ["STATUS_SCHEMA", "status_table"]

# One row per file and section: which section of which kind, its status,
# the line that ends it or is malformed and the reason, and what the file
# tells of itself. A file that cannot be read has one row whose status is
# its error class and errno its error number.
STATUS_SCHEMA = pa.schema(
    [
        (FILE.name, pa.string()),
        ("kind", pa.string()),
        ("occurrence", pa.uint32()),
        ("status", pa.string()),
        ("line", pa.uint64()),
        ("line_text", pa.string()),
        ("reason", pa.string()),
        ("version", pa.string()),
        ("terminated_normally", pa.bool_()),
        ("errno", pa.int32()),
    ]
)


def status_table(rows: Sequence[StatusRow]) -> pa.Table:
    """The status rows as a table of `STATUS_SCHEMA`."""
    columns = [column_of([row[f.name] for row in rows], f.type) for f in STATUS_SCHEMA]
    return pa.Table.from_arrays(columns, schema=STATUS_SCHEMA)
