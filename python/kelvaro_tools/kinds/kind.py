"""What a kind of section declares: its name, its messages, its tables and
its public functions (see `kelvaro_tools.kinds`)."""

from __future__ import annotations

from dataclasses import dataclass
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from kelvaro_tools.reading import Which

__all__ = ["Kind", "Table"]


@dataclass(frozen=True)
class Table:
    """A table of the catalog.

    `name`: its catalog name, also that of its public function and of its
    attribute on `kelvaro_tools.Output`. `build`: "module:function" that
    makes it of the readings of a file without error, given the first
    (`several` False) or the list. `choose`: "module:function" taking
    (path, file, which, partial) to the readings it needs of one read
    file, or None for the sections of its kind alone. `joins`: the other
    kinds it needs read in the same pass. `which`: its public function's
    default. `variants`: the names "name:variant" may add, and whether a
    variant chooses the sections (`by_section`, their `Section.variant`)
    or is given to `build` as its second argument."""

    name: str
    build: str
    several: bool = False
    choose: str | None = None
    joins: tuple[str, ...] = ()
    which: Which = "first"
    variants: tuple[str, ...] = ()
    by_section: bool = False


@dataclass(frozen=True)
class Kind:
    """A kind of section: `name` as the reader names it; `section`,
    `absent`, `empty`: how the messages name the section, a file without
    one, and one without rows; `tables`: what is made of it; `functions`:
    the package's public names that belong to it, by the module that
    defines them (the guide's API page lists each); `example`: the file,
    relative to the repository, of which the guide checks that its column
    tables list the columns of each table, read with `example_which`;
    `titles`: the lines its sections begin with, as ORCA prints them
    without the blanks around them, or their start where the rest changes
    from run to run (a block's number), of which the fuzz seeds and
    dictionary are made (a test holds every section the reader finds in
    the fixtures to begin at one)."""

    name: str
    section: str
    absent: str
    empty: str
    tables: tuple[Table, ...]
    functions: dict[str, str]
    example: str
    titles: tuple[str, ...] = ()
    example_which: Which | None = None
