"""`read`: one pass over an ORCA output for every kind of section (or the
kinds named), and every table of the catalog made of what it found.

A table is built when first asked for and kept; one that cannot be made
raises what its public function raises for that file (the same exception
and message), and warns as it does. Each public table function is
`read(path, kinds=<what it needs>)` and that table, so the two agree.
"""

from __future__ import annotations

import os
from typing import TYPE_CHECKING, Any, cast

from kelvaro_tools.kinds import BY_NAME, KINDS, TABLES, Table, resolve
from kelvaro_tools.reading import PathArg, Reading, StatusRow, Which, choose, read_file

if TYPE_CHECKING:
    from collections.abc import Iterable

    import pyarrow as pa

    from kelvaro_tools._reader import FileResult
    from kelvaro_tools.reading import Kind

__all__ = ["read", "Output", "NotReadError", "CATALOG"]

# Every table of the catalog: an attribute of `Output` each.
CATALOG: tuple[str, ...] = tuple(TABLES)
_WHICH = ("first", "last", "all")


class NotReadError(LookupError):
    """A table asked of an `Output` whose file was not read for its kinds."""


def _kinds(kinds: Iterable[str] | str | None) -> tuple[Kind, ...]:
    if kinds is None:
        return tuple(k.name for k in KINDS)  # type: ignore[misc]
    names = [kinds] if isinstance(kinds, str) else list(kinds)
    if not names:
        raise ValueError(f"kinds names no kind: one or more of {', '.join(BY_NAME)}, or None for all")
    for name in names:
        if name not in BY_NAME:
            raise ValueError(f"no kind {name!r}: the kinds are {', '.join(BY_NAME)}")
    # In the registry's order, each once.
    return tuple(k.name for k in KINDS if k.name in names)  # type: ignore[misc]


def _split(name: str) -> tuple[Table, str | None]:
    """The table of a catalog name ("loewdin_grids:scf" too) and its variant."""
    table, _, variant = name.partition(":")
    entry = TABLES.get(table)
    # A variant given to the builder is the builder's to refuse, as its
    # public function does ("by must be one of ...").
    strict = entry is not None and entry[1].by_section
    if entry is None or (
        variant and (not entry[1].variants or (strict and variant not in entry[1].variants))
    ):
        raise ValueError(f"no table {name!r}: one of {', '.join(CATALOG)}")
    return entry[1], variant or None


def needs(name: str) -> tuple[Kind, ...]:
    """The kinds a table of the catalog is made of."""
    table, _ = _split(name)
    kind = TABLES[table.name][0]
    return cast("tuple[Kind, ...]", (kind.name, *table.joins))


def check_which(which: str) -> None:
    if which not in _WHICH:
        raise ValueError(f"which must be 'first', 'last' or 'all', not {which!r}")


def read(path: PathArg, kinds: Iterable[str] | str | None = None) -> Output:
    """Reads an ORCA output (any path, plain or compressed) once, for every
    kind of section or the `kinds` named ("soc", "loewdin", "rocis_soc",
    "spectrum", "socme", "states", "loewdin_grids", "casscf_states",
    "casscf_transitions", "nevpt2", "qdpt", "cd_spectrum"), and returns an `Output`
    whose attributes are the tables of the catalog, each made on first use.

    Raises an OSError subclass when the file cannot be opened or read,
    ParseError for corrupt compressed data, ValueError for a kind that is
    none of those; what a section holds is told when a table is asked for.
    """
    names = _kinds(kinds)
    file = read_file(path, **{name: True for name in names})
    return Output(os.fspath(path), file, names)


class Output:
    """What one pass over a file found: `version`, `terminated_normally`,
    `status` (one row per section of every kind read, as `collect`'s status
    table), and one attribute per table of the catalog (`excited_states`,
    `soc_table`, ...): the table its function gives for the file with its
    defaults, made on first use and kept, or its exception. `table(name,
    which, partial=...)` makes the others. `path`: the path as given (str
    or bytes); `kinds`: the kinds read; `file`: the reader's FileResult.
    A table of a kind not read raises NotReadError."""

    if TYPE_CHECKING:
        # For type checkers: the attributes made of the catalog below (a
        # test holds the two lists equal).
        soc_table: pa.Table
        soc_states: pa.Table
        loewdin_table: pa.Table
        loewdin_summary: pa.Table
        rocis_soc_table: pa.Table
        rocis_soc_states: pa.Table
        absorption_spectra: pa.Table
        socme_table: pa.Table
        soc_couplings: pa.Table
        excited_states: pa.Table
        excited_state_list: pa.Table
        loewdin_grids: pa.Table
        casscf_states: pa.Table
        casscf_configurations: pa.Table
        casscf_transitions: pa.Table
        nevpt2_energies: pa.Table
        qdpt_table: pa.Table
        qdpt_states: pa.Table
        cd_spectra: pa.Table

    def __init__(self, path: str | bytes, file: FileResult, kinds: tuple[Kind, ...]) -> None:
        self.path = path
        self.file = file
        self.kinds = kinds
        self._tables: dict[tuple[str, Which, bool], pa.Table] = {}
        self._status: pa.Table | None = None

    def __repr__(self) -> str:
        return f"<kelvaro_tools.Output {os.fsdecode(self.path)!r}, kinds {', '.join(self.kinds)}>"

    @property
    def version(self) -> str | None:
        """ORCA's version as its header prints it, or None."""
        return self.file.version

    @property
    def terminated_normally(self) -> bool:
        """Whether the file has ORCA's termination line."""
        return self.file.terminated_normally

    def status_rows(self) -> list[StatusRow]:
        """Per kind read: one row per section of the file with its status,
        or one for a kind the file lacks."""
        rows: list[StatusRow] = []
        for kind in self.kinds:
            found = tuple(s for s in self.file.sections if s.kind == kind)
            if found:
                rows += Reading(self.path, kind, "all", self.file, found, None, None).status_rows()
            else:
                rows += choose(self.path, self.file, kind, "all", False).status_rows()
        return rows

    @property
    def status(self) -> pa.Table:
        """`status_rows` as a table of collect's `STATUS_SCHEMA`."""
        if self._status is None:
            from kelvaro_tools.status import status_table

            self._status = status_table(self.status_rows())
        return self._status

    def readings(self, name: str, which: Which | None = None, partial: bool = False) -> list[Reading]:
        """The readings table `name` is made of (the first is the one it is
        about); each may hold the error that stands for the file."""
        table, variant = _split(name)
        which = table.which if which is None else which
        check_which(which)
        missing = [k for k in needs(name) if k not in self.kinds]
        if missing:
            raise NotReadError(
                f"{os.fsdecode(self.path)}: {name} needs the kinds {', '.join(needs(name))}, and "
                f"{', '.join(missing)} {'was' if len(missing) == 1 else 'were'} not read "
                f"(this read took {', '.join(self.kinds)})"
            )
        if table.choose is not None:
            readings: list[Reading] = resolve(table.choose)(self.path, self.file, which, partial)
            return readings
        kind = TABLES[table.name][0].name
        keep = (lambda s: s.variant == variant) if variant and table.by_section else None
        return [choose(self.path, self.file, cast("Kind", kind), which, partial, keep)]

    def table(
        self, name: str, which: Which | None = None, *, partial: bool = False, stacklevel: int = 1
    ) -> pa.Table:
        """Table `name` of the catalog ("loewdin_grids:scf" for one kind of
        grid, "loewdin_summary:element" for one grouping) with `which`
        (default: its function's) and `partial` as its function takes
        them; made once, then kept. Raises and warns as that function does
        (the warnings point `stacklevel` calls above this one)."""
        table, _ = _split(name)
        key = (name, table.which if which is None else which, partial)
        made = self._tables.get(key)
        if made is not None:
            return made
        readings = self.readings(name, which, partial)
        for reading in readings:
            reading.check()
        for reading in readings:
            reading.warn(stacklevel=stacklevel + 1)
        made = build(name, readings)
        self._tables[key] = made
        return made


def build(name: str, readings: list[Reading]) -> pa.Table:
    """Table `name` of its readings, none of which has an error."""
    table, variant = _split(name)
    make = resolve(table.build)
    args: list[Any] = [readings if table.several else readings[0]]
    if table.variants and not table.by_section:
        args.append(variant or table.variants[0])
    made: pa.Table = make(*args)
    return made


def _attribute(name: str) -> property:
    def get(self: Output) -> pa.Table:
        return self.table(name, stacklevel=2)

    get.__name__ = name
    get.__doc__ = f"The table `kelvaro_tools.{name}` gives for the file with its defaults."
    return property(get)


for _name in CATALOG:
    setattr(Output, _name, _attribute(_name))


def table_of(
    path: PathArg, name: str, which: Which | None = None, partial: bool = False, stacklevel: int = 1
) -> pa.Table:
    """What the public function of table `name` returns: the file read for
    the kinds the table needs, and the table. `which` is refused before the
    file is opened, as the functions always did."""
    if which is not None:
        check_which(which)
    return read(path, needs(name)).table(name, which, partial=partial, stacklevel=stacklevel + 1)


def choose_soc_joined(path: str | bytes, file: FileResult, which: Which, partial: bool) -> list[Reading]:
    """The readings of `soc_states`: the SOC section `read_soc` chooses, the
    state run before it and its spin-orbit corrected spectrum (where the
    file has them)."""
    from kelvaro_tools.joins import soc_joined_of

    return soc_joined_of(path, file, partial).readings()
