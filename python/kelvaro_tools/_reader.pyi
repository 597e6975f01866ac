# Types of the extension module kelvaro_tools._reader, the package's reader.

from typing import Any, Final, final

from _typeshed import structseq

@final
class Table:
    """An Arrow table made by the reader: columns of one length, immutable."""

    @property
    def num_rows(self) -> int: ...
    @property
    def num_columns(self) -> int: ...
    @property
    def column_names(self) -> tuple[str, ...]: ...
    # The capsules are PyCapsule objects, which typing cannot name.
    def __arrow_c_schema__(self) -> Any: ...
    def __arrow_c_array__(self, requested_schema: Any = None) -> tuple[Any, Any]: ...
    def __arrow_c_stream__(self, requested_schema: Any = None) -> Any: ...

KINDS: tuple[str, ...]

def _example_table() -> Table: ...
def _live_allocations() -> tuple[int, int, int]: ...

@final
class Section(
    structseq[Any],
    tuple[
        str,
        int,
        str,
        int,
        int | None,
        str | None,
        str | None,
        int,
        Table,
        Table,
        list[dict[str, Any]] | None,
        Table,
        str | None,
    ],
):
    """One occurrence of a section and its outcome."""

    __match_args__: Final = (
        "kind",
        "occurrence",
        "status",
        "start_line",
        "line",
        "line_text",
        "reason",
        "num_rows",
        "rows",
        "parents",
        "records",
        "children",
        "variant",
    )

    @property
    def kind(self) -> str: ...
    @property
    def occurrence(self) -> int: ...
    @property
    def status(self) -> str: ...
    @property
    def start_line(self) -> int: ...
    @property
    def line(self) -> int | None: ...
    @property
    def line_text(self) -> str | None: ...
    @property
    def reason(self) -> str | None: ...
    @property
    def num_rows(self) -> int: ...
    @property
    def rows(self) -> Table: ...
    @property
    def parents(self) -> Table: ...
    @property
    def records(self) -> list[dict[str, Any]] | None: ...
    @property
    def children(self) -> Table: ...
    @property
    def variant(self) -> str | None: ...

@final
class FileResult(
    structseq[Any], tuple[str | None, bool, int | None, str | None, int, int | None, list[Section]]
):
    """What one pass over an ORCA output found."""

    __match_args__: Final = (
        "version",
        "terminated_normally",
        "errno",
        "error",
        "lines",
        "invalid_utf8_line",
        "sections",
    )

    @property
    def version(self) -> str | None: ...
    @property
    def terminated_normally(self) -> bool: ...
    @property
    def errno(self) -> int | None: ...
    @property
    def error(self) -> str | None: ...
    @property
    def lines(self) -> int: ...
    @property
    def invalid_utf8_line(self) -> int | None: ...
    @property
    def sections(self) -> list[Section]: ...

# Every kind of section is a keyword (its name, as in Section.kind).
def read(
    source: bytes | int,
    *,
    records: bool = False,
    soc: bool = False,
    loewdin: bool = False,
    rocis_soc: bool = False,
    spectrum: bool = False,
    socme: bool = False,
    states: bool = False,
    loewdin_grids: bool = False,
    casscf_states: bool = False,
    casscf_transitions: bool = False,
    nevpt2: bool = False,
    qdpt: bool = False,
    cd_spectrum: bool = False,
) -> FileResult: ...
def records(section: Section) -> list[dict[str, Any]] | None: ...
