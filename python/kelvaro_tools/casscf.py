"""The final states of CASSCF runs as pyarrow tables.

After its last iteration a CASSCF run prints its roots block by block, a
block per multiplicity (and per irrep in a run with symmetry) under the
title "CAS-SCF STATES FOR BLOCK n MULT= m NROOTS= k": each root's energy,
for every root but the lowest of its block its energy above that one, and
the configurations of the active space that weigh most in it. A
state-averaged run over several blocks then prints "SA-CASSCF TRANSITION
ENERGIES": each state above the lowest root of all. Each block and each
table of transition energies is a section; a file holds them in the order
printed (a run per geometry step, say), and `which` chooses among them.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

import numpy as np
import pyarrow as pa

from kelvaro_tools._arrow import arrow_of_numpy, concat, imported, numpy_of
from kelvaro_tools.errors import MALFORMED, ParseError
from kelvaro_tools.output import table_of
from kelvaro_tools.reading import Reading, Which

if TYPE_CHECKING:
    from collections.abc import Callable

    from kelvaro_tools._reader import FileResult, Section
    from kelvaro_tools.reading import PathArg

__all__ = [
    "casscf_states",
    "casscf_configurations",
    "casscf_transitions",
    "CASSCF_STATES_SCHEMA",
    "CASSCF_CONFIGURATIONS_SCHEMA",
    "CASSCF_TRANSITIONS_SCHEMA",
]

_TEXT = pa.dictionary(pa.int32(), pa.utf8())
_SECTION = pa.field("section", pa.uint32(), nullable=False)
_ROOT = [
    _SECTION,
    pa.field("block", pa.uint32(), nullable=False),
    pa.field("multiplicity", pa.uint8(), nullable=False),
    pa.field("irrep", _TEXT),
    pa.field("root", pa.uint32(), nullable=False),
    pa.field("energy_eh", pa.float64(), nullable=False),
    pa.field("delta_ev", pa.float64()),
    pa.field("delta_cm", pa.float64()),
]
CASSCF_STATES_SCHEMA = pa.schema(_ROOT)
CASSCF_CONFIGURATIONS_SCHEMA = pa.schema(
    [*_ROOT, pa.field("weight", pa.float64()), pa.field("index", pa.uint32()), pa.field("occupation", _TEXT)]
)
CASSCF_TRANSITIONS_SCHEMA = pa.schema(
    [
        _SECTION,
        pa.field("lowest_root", pa.uint32(), nullable=False),
        pa.field("lowest_multiplicity", pa.uint8(), nullable=False),
        pa.field("lowest_energy_eh", pa.float64(), nullable=False),
        pa.field("lowest_energy_ev", pa.float64(), nullable=False),
        pa.field("state", pa.uint32(), nullable=False),
        pa.field("root", pa.uint32(), nullable=False),
        pa.field("multiplicity", pa.uint8(), nullable=False),
        pa.field("delta_eh", pa.float64(), nullable=False),
        pa.field("delta_ev", pa.float64(), nullable=False),
        pa.field("delta_cm", pa.float64(), nullable=False),
    ]
)


def _numbered(reading: Reading, part: str, schema: pa.Schema) -> pa.Table:
    """The `part` tables ("rows", "parents") of the sections read, each
    with its index among them in a first column `section`."""
    tables = []
    for i, section in enumerate(reading.sections):
        table = imported(getattr(section, part)).select(schema.names[1:])
        number = arrow_of_numpy(np.full(table.num_rows, i, np.uint32))
        tables.append(table.add_column(0, _SECTION, number))
    if not tables:
        return schema.empty_table()
    return concat(tables).cast(schema)


def states_of(reading: Reading) -> pa.Table:
    """The table of `casscf_states` from a reading without error."""
    return _numbered(reading, "parents", CASSCF_STATES_SCHEMA)


def configurations_of(reading: Reading) -> pa.Table:
    """The table of `casscf_configurations` from a reading without error."""
    return _numbered(reading, "rows", CASSCF_CONFIGURATIONS_SCHEMA)


def transitions_of(reading: Reading) -> pa.Table:
    """The table of `casscf_transitions` from a reading without error."""
    return _numbered(reading, "rows", CASSCF_TRANSITIONS_SCHEMA)


def casscf_states(path: PathArg, which: Which = "all", *, partial: bool = False) -> pa.Table:
    """One row per root of the final CASSCF states of `path`:

    - `section`: the block's index among those returned, from 0 in file order;
    - `block`: the block's number as its title prints it (from 1 up to ORCA
      4, from 0 in ORCA 6); `multiplicity` (`MULT=`); `irrep` (`IRREP=`, in a
      run with symmetry; else null);
    - `root`: the root's number within its block, from 0;
    - `energy_eh`: its energy (hartree);
    - `delta_ev` (eV) and `delta_cm` (cm⁻¹): its energy above root 0 of its
      block, as printed on its line; null for root 0, which prints none.

    All numbers are float64, as printed. `which` chooses among the blocks of
    the file: the first, the last or all.

    Raises an OSError subclass when the file cannot be read, NoSectionError
    when it holds no "CAS-SCF STATES FOR BLOCK" title, ParseError when a
    chosen block has a line that cannot be read or is not one of its lines,
    or fewer roots than its NROOTS (`line`, `line_text` and `reason` tell
    where and why), and IncompleteSectionError when the file ends inside a
    chosen block; with `partial=True` the roots read up to there are given
    instead, with an IncompleteOutputWarning.
    """
    return table_of(path, "casscf_states", which, partial, stacklevel=2)


def casscf_configurations(path: PathArg, which: Which = "all", *, partial: bool = False) -> pa.Table:
    """One row per printed configuration of each root of the final CASSCF
    states, with its root's columns of `casscf_states` (`section`, `block`,
    `multiplicity`, `irrep`, `root`, `energy_eh`, `delta_ev`, `delta_cm`):

    - `weight`: the configuration's weight in the root, float64;
    - `index`: its number as printed in brackets (`[     3]`);
    - `occupation`: its occupation of the active orbitals, one of 0, 1 and 2
      per orbital, as the text prints it ("1210").

    ORCA prints the configurations above its threshold of weight, in its
    order; a root that printed none would have one row with these three
    null. `which`, `partial` and the exceptions as in `casscf_states`.
    """
    return table_of(path, "casscf_configurations", which, partial, stacklevel=2)


def casscf_transitions(path: PathArg, which: Which = "all", *, partial: bool = False) -> pa.Table:
    """One row per state of the SA-CASSCF transition energies of `path`:

    - `section`: the table's index among those returned, from 0 in file order;
    - `lowest_root`, `lowest_multiplicity`, `lowest_energy_eh` (hartree),
      `lowest_energy_ev` (eV): the LOWEST ROOT line, the state the energies
      are counted from, repeated on each row;
    - `state`: the state's number as printed, from 1; `root` and
      `multiplicity`: its root within the block of that multiplicity;
    - `delta_eh` (hartree, `DE/a.u.`), `delta_ev` (eV), `delta_cm` (cm⁻¹):
      its energy above the lowest root.

    All numbers are float64, as printed. `which` chooses among the tables of
    the file: the first, the last or all.

    Raises an OSError subclass when the file cannot be read, NoSectionError
    when it holds no "SA-CASSCF TRANSITION ENERGIES", ParseError when a
    chosen table has a line that cannot be read or is not one of its lines
    (`line`, `line_text` and `reason` tell where and why), and
    IncompleteSectionError when the file ends inside a chosen table; with
    `partial=True` the states read up to there are given instead, with an
    IncompleteOutputWarning.
    """
    return table_of(path, "casscf_transitions", which, partial, stacklevel=2)


def _block_number(section: Section) -> int | None:
    """The block number a sound block prints in its title; None for one
    that cannot tell (malformed, or without roots)."""
    if section.status == MALFORMED or section.parents is None or section.num_rows == 0:
        return None
    number: int = imported(section.parents).column("block")[0].as_py()
    return number


def run_before(file: FileResult, line: int) -> list[Section]:
    """The blocks of the last CASSCF run whose states are printed before
    `line`, in file order; none when the file prints no states before it.

    A run prints its blocks one after another, numbered upwards from its
    first (1 up to ORCA 4, 0 in ORCA 6); a block whose number is not above
    the one before it opens a new run (the next geometry step, a second
    CASSCF). A block that cannot tell its number is taken into the run, to
    fail the reading there rather than be passed over."""
    blocks = [s for s in file.sections if s.kind == "casscf_states" and s.start_line < line]
    if not blocks:
        return []
    run = [blocks[-1]]
    for section in reversed(blocks[:-1]):
        later, earlier = _block_number(run[0]), _block_number(section)
        if later is None:
            break
        if earlier is not None and earlier >= later:
            break
        run.insert(0, section)
        if earlier is None:
            break
    return run


def starting_at(lines: set[int]) -> Callable[[Section], bool]:
    """Keeps the sections that start at one of `lines`."""
    return lambda section: section.start_line in lines


class Roots:
    """The roots of one CASSCF run (`run_before`), for the tables that name
    them: per block, in the order printed, its title's number and MULT, its
    title line and its roots' energies (Eh). The lookups raise ParseError
    naming `what`, the row that asks, when the run has no such root."""

    def __init__(self, path: str | bytes, run: list[Section]) -> None:
        self.path = path
        self.lines = [s.start_line for s in run]
        self.number: list[int] = []
        self.multiplicity: list[int] = []
        self.energy: list[np.ndarray[Any, Any]] = []
        for section in run:
            parents = imported(section.parents)
            if parents.num_rows == 0:
                raise ParseError(
                    path, f"the CASSCF block at line {section.start_line} holds no roots to join"
                )
            self.number.append(int(parents.column("block")[0].as_py()))
            self.multiplicity.append(int(parents.column("multiplicity")[0].as_py()))
            self.energy.append(numpy_of(parents.column("energy_eh")).astype(np.float64))

    def _printed(self) -> str:
        lines = ", ".join(map(str, self.lines))
        return f"the CASSCF states printed before it (line{'s' if len(self.lines) > 1 else ''} {lines})"

    def place_of(self, multiplicity: int, what: str) -> int:
        """The place in the run of its one block of `multiplicity`. More
        than one (a block per irrep) is refused too: a multiplicity alone
        does not choose among them."""
        places = [i for i, m in enumerate(self.multiplicity) if m == multiplicity]
        if len(places) == 1:
            return places[0]
        if not places:
            found = ", ".join(map(str, self.multiplicity))
            raise ParseError(
                self.path,
                f"{what} has no CASSCF root: {self._printed()} have no block of MULT {multiplicity} "
                f"(only MULT {found})",
            )
        at = ", ".join(str(self.lines[i]) for i in places)
        raise ParseError(
            self.path,
            f"{what} names no one CASSCF root: {self._printed()} have blocks of MULT {multiplicity} "
            f"at lines {at}",
        )

    def check_block(self, place: int, what: str) -> None:
        if not 0 <= place < len(self.lines):
            raise ParseError(
                self.path,
                f"{what} has no CASSCF root: {self._printed()} have blocks 0 to {len(self.lines) - 1} "
                "in the order printed",
            )

    def energy_of(self, place: int, root: int, what: str) -> float:
        """The energy of `root` of the block at `place`."""
        energies = self.energy[place]
        if not 0 <= root < len(energies):
            raise ParseError(
                self.path,
                f"{what} has no CASSCF root: the block of MULT {self.multiplicity[place]} at line "
                f"{self.lines[place]} has roots 0 to {len(energies) - 1}",
            )
        return float(energies[root])
