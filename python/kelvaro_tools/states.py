"""The spin-free excited states of TD-DFT and TDA runs as pyarrow tables.

ORCA prints a block of singlets ("TD-DFT/TDA EXCITED STATES (SINGLETS)")
and, when triplets are asked for, a block of triplets after it; the reader
takes the two as one run, and a file holds one run per excited-state
calculation (one per geometry step of an optimisation, say). An open-shell
(UKS/UHF) calculation prints one block of its own ("TD-DFT/TDA EXCITED
STATES"), a run alone. `which` chooses among the runs of a file: the first,
the last, or all of them.
"""

from __future__ import annotations

from typing import TYPE_CHECKING

import numpy as np
import pyarrow as pa

from kelvaro_tools.output import table_of
from kelvaro_tools.reading import Reading, Which
from kelvaro_tools.tables import arrow_of_numpy, concat, imported

if TYPE_CHECKING:
    from kelvaro_tools._reader import Section
    from kelvaro_tools.reading import PathArg

__all__ = ["excited_states", "excited_state_list"]

RUN = "run"


def rows_of(reading: Reading) -> pa.Table:
    """The table of `excited_states` from a reading without error."""
    return _tables(list(reading.sections), reading.which, "rows")


def states_of(reading: Reading) -> pa.Table:
    """The table of `excited_state_list` from a reading without error."""
    return _tables(list(reading.sections), reading.which, "parents")


def _tables(sections: list[Section], which: Which, part: str) -> pa.Table:
    tables = [imported(getattr(s, part)) for s in sections]
    if which != "all":
        return tables[0]
    numbered = [
        t.add_column(
            0, pa.field(RUN, pa.uint32(), nullable=False), arrow_of_numpy(np.full(t.num_rows, i, np.uint32))
        )
        for i, t in enumerate(tables)
    ]
    return concat(numbered)


def excited_states(path: PathArg, which: Which = "first", *, partial: bool = False) -> pa.Table:
    """One row per excitation of each excited state of a TD-DFT/TDA run:

    - `method`: "TD-DFT/TDA" or "TD-DFT" (full TD-DFT), from the block's title;
    - `multiplicity`: 1 (the block of singlets) or 3 (triplets); in the
      open-shell block, whose states are of no one spin, the multiplicity
      ORCA estimates from <S**2> and prints as `Mult` (ORCA 6), null where
      it prints none (ORCA 5);
    - `state`: the state's number as printed (ORCA 6 numbers the triplets
      after the singlets, ORCA 5 from 1 in each block);
    - `energy_eh` (hartree), `energy_ev` (eV), `energy_cm` (cm⁻¹): the
      excitation energy as printed on the STATE line;
    - `s_squared`: <S**2> (null where not printed), `symmetry`: the
      irreducible representation, from ORCA 5's `Symmetry:` line or ORCA
      6's `Sym:` on the STATE line (null where not printed);
    - `from_orbital`, `from_spin`, `to_orbital`, `to_spin`: the orbitals as
      numbered and lettered ("a"/"b") in the output, `29a -> 31a`;
    - `direction`: "->" for an excitation, "<-" for a de-excitation (full
      TD-DFT);
    - `weight` and `coefficient` (the `c=` value).

    A state without excitations has one row whose excitation columns are
    null. `which`: the first run of the file, the last, or all of them
    (then a first column `run` numbers them from 0).

    Raises an OSError subclass when the file cannot be read, ParseError when
    a chosen run is malformed (`line`, `line_text` and `reason` tell where
    and why: a line among the states that is none of theirs, nor the line
    of dashes or stars that ends a block; announced triplets that never
    came before ORCA's termination line), NoSectionError when the file holds no excited states, and
    IncompleteSectionError when the file ends inside the run (after the
    singlets too, once ORCA has announced its triplet calculation); with
    `partial=True` the states up to the last complete one are given instead,
    with an IncompleteOutputWarning.
    """
    return table_of(path, "excited_states", which, partial, stacklevel=2)


def excited_state_list(path: PathArg, which: Which = "first", *, partial: bool = False) -> pa.Table:
    """One row per excited state: `method`, `multiplicity`, `state`,
    `energy_eh` (hartree), `energy_ev` (eV), `energy_cm` (cm⁻¹),
    `s_squared` and `symmetry`, as in `excited_states`; `which`, `partial`
    and the exceptions as there."""
    return table_of(path, "excited_state_list", which, partial, stacklevel=2)
