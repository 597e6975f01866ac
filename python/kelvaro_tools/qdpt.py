"""The SOC states of the QDPT step of a CASSCF run ("QDPT WITH CASSCF
DIAGONAL ENERGIES", or NEVPT2 diagonal energies) as pyarrow tables (extra
`[tables]`).

ORCA prints the lowest eigenvalue of the SOC matrix (Eh) and the energy
stabilization (cm-1); per SOC state its energy (cm-1, eV) and Boltzmann
population at the temperature it names; the printing threshold; and per
state the components of its eigenvector above that threshold: weight,
complex coefficient, and the spin-free state it comes from (block, root,
spin S, Ms). S and Ms are half-integers; the tables keep them exact as twice
their value (`two_s`, `two_ms`) beside their text (`spin`, `ms`). Every
QDPT block of a file is its own section, in file order.

The spin-free states are the roots of the CASSCF run before the block: a
component's Block is the place of a block of that run, and its Root a root
of it. `qdpt_states` reads them in the same pass for the multiplicity and
the energy of each state's dominant spin-free state.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

import numpy as np
import pyarrow as pa

from kelvaro_tools._arrow import dominant_groups, numpy_of, valid_of
from kelvaro_tools.casscf import Roots, run_before, starting_at
from kelvaro_tools.errors import ParseError
from kelvaro_tools.output import table_of
from kelvaro_tools.reading import PathArg, Reading, Which, choose
from kelvaro_tools.tables import arrow_of_numpy, concat, exact_sums, imported

if TYPE_CHECKING:
    from kelvaro_tools._reader import FileResult, Section
    from kelvaro_tools.reading import Kind

__all__ = ["qdpt_table", "qdpt_states", "SECTION"]

# The first column of a table of several blocks (which="all"): the block's
# position among the file's QDPT blocks, from 0.
SECTION = "section"

# The block-level columns, first in both tables.
_BLOCK_COLUMNS = ("diagonal", "lowest_eigenvalue_eh", "stabilization_cm1", "temperature_k", "threshold")


def _numbered(tables: list[pa.Table], blocks: list[int]) -> pa.Table:
    numbered = [
        t.add_column(0, SECTION, arrow_of_numpy(np.full(t.num_rows, b, np.uint32)))
        for t, b in zip(tables, blocks, strict=True)
    ]
    return concat(numbered)


def qdpt_table(path: PathArg, which: Which = "all", *, partial: bool = False) -> pa.Table:
    """One row per printed eigenvector component of the QDPT SOC states of
    `path` (any path, plain or compressed):

    - the block's diagonal ("CASSCF", "NEVPT2": the diagonal energies of its
      title), lowest_eigenvalue_eh, stabilization_cm1, temperature_k (of the
      populations) and threshold (for printing), all float64 as printed;
    - the state's number `state`, energy_cm1 (of its eigenvector's line),
      energy_ev and population (of the eigenvalue table), all float64, and
      components (how many it prints);
    - weight, real, imag (float32), block and root (uint32), two_s (uint8,
      2S), two_ms (int8, 2Ms), spin and ms (their texts: "1/2", "-3/2").

    A state without printed components has one row whose component columns
    are null. `which`: the file's first block, its last, or all of them in
    file order with a first column `section` (0, 1, ...). Raises an OSError
    subclass when the file cannot be read, NoSectionError without a block,
    ParseError (file, line and reason) for a malformed one among those
    chosen, IncompleteSectionError for one cut off by the end of the file
    unless `partial=True`.
    """
    return table_of(path, "qdpt_table", which, partial, stacklevel=2)


def rows_of(reading: Reading) -> pa.Table:
    """The table of `qdpt_table` from a reading without error."""
    tables = [imported(s.rows) for s in reading.sections]
    if reading.which == "all":
        return _numbered(tables, [s.occurrence for s in reading.sections])
    return tables[0]


def _states(rows: pa.Table, parents: pa.Table) -> pa.Table:
    """The per-state table of one block."""
    counts = numpy_of(parents["components"]).astype(np.int64)
    states = len(counts)
    state_of_row = np.repeat(np.arange(states), np.maximum(counts, 1))
    has = numpy_of(rows["components"]).astype(np.int64) > 0
    picked = np.flatnonzero(has)
    state = state_of_row[picked]
    block = numpy_of(rows["block"])[picked].astype(np.int64)
    root = numpy_of(rows["root"])[picked].astype(np.int64)
    two_s = numpy_of(rows["two_s"])[picked].astype(np.int64)
    weight = numpy_of(rows["weight"])[picked].astype(np.float32)

    # The spin-free state (block, root, S) that dominates each SOC state.
    row, found, weights = dominant_groups(state, [block, root, two_s], weight, states)

    components = rows.take(arrow_of_numpy(picked.astype(np.int64)))
    at = arrow_of_numpy(row.astype(np.int64), found)

    def dominant(name: str) -> pa.Array:
        return components[name].take(at).combine_chunks()

    columns: dict[str, pa.Array] = {name: parents[name].combine_chunks() for name in _BLOCK_COLUMNS}
    for name in ("state", "energy_cm1", "energy_ev", "population", "components"):
        columns[name] = parents[name].combine_chunks()
    columns["dominant_block"] = dominant("block")
    columns["dominant_root"] = dominant("root")
    columns["dominant_two_s"] = dominant("two_s")
    columns["dominant_spin"] = dominant("spin")
    columns["dominant_weight"] = arrow_of_numpy(weights.astype(np.float64), found)
    columns["weight_by_two_s"] = _by_spin(state, two_s, weight, states)
    columns["kramers_partner"] = _kramers_partners(
        numpy_of(parents["state"]).astype(np.int64),
        numpy_of(parents["energy_cm1"]).astype(np.float64),
        np.where(found, numpy_of(columns["dominant_two_s"]).astype(np.int64), 0),
    )
    return pa.Table.from_arrays(list(columns.values()), names=list(columns))


def _kramers_partners(
    number: np.ndarray[Any, Any], energy: np.ndarray[Any, Any], two_s: np.ndarray[Any, Any]
) -> pa.Array:
    """Per state, the other state of its Kramers pair: the one state of the
    same printed energy, both of a half-integer spin (2S odd); null where
    the energy is printed for one state alone, for more than two, or for a
    state of whole spin (or without printed components, 2S given as 0)."""
    order = np.lexsort((number, energy))
    partner = np.zeros(len(number), np.uint32)
    valid = np.zeros(len(number), bool)
    sorted_energy = energy[order]
    starts = np.flatnonzero(np.diff(sorted_energy, prepend=np.nan) != 0)
    sizes = np.diff(np.append(starts, len(order)))
    for start in starts[sizes == 2]:
        a, b = order[start], order[start + 1]
        if two_s[a] % 2 == 1 and two_s[b] % 2 == 1:
            partner[a], partner[b] = number[b], number[a]
            valid[a] = valid[b] = True
    return arrow_of_numpy(partner, valid)


def _by_spin(
    state: np.ndarray[Any, Any], two_s: np.ndarray[Any, Any], weight: np.ndarray[Any, Any], states: int
) -> pa.Array:
    """Per state, the exact sum of its printed weights per 2S, in rising 2S:
    a map from 2S to weight (empty for a state without printed components)."""
    m = len(state)
    order = np.lexsort((two_s, state))
    new = np.ones(m, bool)
    if m:
        new[1:] = (np.diff(state[order]) != 0) | (np.diff(two_s[order]) != 0)
    group = np.empty(m, np.int64)
    group[order] = np.cumsum(new) - 1
    groups = int(new.sum())
    sums = exact_sums(weight, group, groups)
    keys = np.zeros(groups, np.uint8)
    owner = np.zeros(groups, np.int64)
    keys[group] = two_s
    owner[group] = state
    offsets = np.concatenate([[0], np.cumsum(np.bincount(owner, minlength=states))]).astype(np.int32)
    return pa.MapArray.from_arrays(
        arrow_of_numpy(offsets), arrow_of_numpy(keys), arrow_of_numpy(sums.astype(np.float64))
    )


def qdpt_states(path: PathArg, which: Which = "all", *, partial: bool = False) -> pa.Table:
    """One row per QDPT SOC state of `path`: the block's columns of
    `qdpt_table` (diagonal, lowest_eigenvalue_eh, stabilization_cm1,
    temperature_k, threshold), the state's (state, energy_cm1, energy_ev,
    population, components), and the spin-free state that dominates it, a
    block and root with its spin, weighed by the sum of its printed
    components over Ms: dominant_block, dominant_root, dominant_two_s (2S),
    dominant_spin (its text) and dominant_weight (float64, the exact sum of
    the weights as the file prints them: 0.25 + 0.25 is 0.5). The first
    printed of equal sums wins; a state without printed components has
    nulls there. weight_by_two_s: per 2S, the exact sum of the state's
    printed weights of that spin (a map from uint8 to float64, in rising
    2S; empty without printed components). kramers_partner: the other
    state of its Kramers pair, the one state of the same printed energy, both
    of a half-integer dominant spin (uint32; null where there is none).

    With the CASSCF states of the run printed before the block (read in
    the same pass): dominant_multiplicity, 2S + 1 of the dominant state
    (uint8), checked against the MULT of its CASSCF block; and
    dominant_energy_eh, its spin-free energy (float64, Eh): under CASSCF
    diagonal energies the CASSCF energy of its root, under NEVPT2 diagonal
    energies the NEVPT2 total energy of its (MULT, ROOT), from the NEVPT2
    TOTAL ENERGIES printed after the run and before the block. Without
    such a table (a file that prints no CASSCF states, no NEVPT2 total
    energies before a NEVPT2 block) dominant_energy_eh is null, and
    dominant_multiplicity is 2S + 1 unchecked. A dominant block or root the
    CASSCF run does not have, a multiplicity that is not its block's MULT,
    a (MULT, ROOT) the NEVPT2 table lacks, or a block with no CASSCF states
    before it in a file that prints some raises ParseError naming the file,
    the block (its title and line) and the state.

    `which`, `partial` and the exceptions as in `qdpt_table`; a malformed
    block of the CASSCF run used (or NEVPT2 table) raises ParseError too.
    """
    return table_of(path, "qdpt_states", which, partial, stacklevel=2)


def _total_before(file: FileResult, run: list[Section], line: int) -> Section | None:
    """The NEVPT2 TOTAL ENERGIES printed after the run's blocks (after the
    file's start without a run) and before `line`, if any."""
    after = run[-1].start_line if run else 0
    found = [
        s
        for s in file.sections
        if s.kind == "nevpt2" and s.variant == "total" and after < s.start_line < line
    ]
    return found[-1] if found else None


def choose_states(path: str | bytes, file: FileResult, which: Which, partial: bool) -> list[Reading]:
    """The readings of `qdpt_states`: the QDPT blocks chosen, then the
    CASSCF blocks of the runs before them and the NEVPT2 total energies
    that blocks under NEVPT2 diagonal energies take (where the file has
    them)."""
    qdpt = choose(path, file, "qdpt", which, partial)
    if qdpt.error is not None:
        return [qdpt]
    blocks: set[int] = set()
    totals: set[int] = set()
    for section in qdpt.sections:
        run = run_before(file, section.start_line)
        blocks.update(s.start_line for s in run)
        total = _total_before(file, run, section.start_line) if section.variant == "NEVPT2" else None
        if total is not None:
            totals.add(total.start_line)
    readings = [qdpt]
    joined: tuple[tuple[Kind, set[int]], ...] = (("casscf_states", blocks), ("nevpt2", totals))
    for kind, lines in joined:
        if lines:
            readings.append(choose(path, file, kind, "all", partial, starting_at(lines)))
    return readings


def _spin_free(path: str | bytes, file: FileResult, section: Section, states: pa.Table) -> list[pa.Array]:
    """dominant_multiplicity and dominant_energy_eh of the states of one block."""
    valid = valid_of(states.column("dominant_block"))
    block = numpy_of(states.column("dominant_block")).astype(np.int64)
    root = numpy_of(states.column("dominant_root")).astype(np.int64)
    multiplicity = numpy_of(states.column("dominant_two_s")).astype(np.int64) + 1
    number = numpy_of(states.column("state")).astype(np.int64)
    spin = states.column("dominant_spin").to_pylist()
    n = states.num_rows
    diagonal = str(section.variant)
    title = f"QDPT WITH {diagonal} DIAGONAL ENERGIES (line {section.start_line})"
    run = run_before(file, section.start_line)
    if not run:
        printed = [s.start_line for s in file.sections if s.kind == "casscf_states"]
        if printed and valid.any():
            raise ParseError(
                path,
                f"{title} has no CASSCF states printed before it to join: the file prints them "
                f"at line {printed[0]}, after it",
            )
    roots = Roots(path, run) if run else None
    total = _total_before(file, run, section.start_line) if diagonal == "NEVPT2" else None
    nevpt2: dict[tuple[int, int], float] = {}
    if total is not None:
        rows = imported(total.rows)
        keys = zip(numpy_of(rows.column("multiplicity")), numpy_of(rows.column("root")), strict=True)
        nevpt2 = {
            (int(m), int(r)): float(e)
            for (m, r), e in zip(keys, numpy_of(rows.column("energy_eh")), strict=True)
        }
    energy = np.zeros(n, np.float64)
    known = np.zeros(n, bool)
    for i in np.flatnonzero(valid):
        what = (
            f"{title} STATE {number[i]}: its dominant spin-free state, block {block[i]} root {root[i]} "
            f"spin {spin[i]},"
        )
        if roots is not None:
            # The eigenvectors number the blocks of the run from 0 in the
            # order printed, not as the titles do: the 6.1 outputs print
            # their one block as "CAS-SCF STATES FOR BLOCK  0 MULT= 2" and
            # every component as Block 0, which numbering from 1 would print
            # as 1. ORCA 4's titles count from 1; the place, which both
            # share, is what is matched, and the MULT below checks it.
            place = int(block[i])
            roots.check_block(place, what)
            mult = roots.multiplicity[place]
            if mult != multiplicity[i]:
                raise ParseError(
                    path,
                    f"{what} is of multiplicity {multiplicity[i]}, but its CASSCF block (line "
                    f"{roots.lines[place]}) has MULT= {mult}",
                )
            casscf = roots.energy_of(place, int(root[i]), what)
            if diagonal == "CASSCF":
                energy[i], known[i] = casscf, True
        if total is not None:
            key = (int(multiplicity[i]), int(root[i]))
            if key not in nevpt2:
                raise ParseError(
                    path,
                    f"{what} has no row (MULT {key[0]}, ROOT {key[1]}) in the NEVPT2 TOTAL ENERGIES "
                    f"(line {total.start_line}) before it",
                )
            energy[i], known[i] = nevpt2[key], True
    return [arrow_of_numpy(multiplicity.astype(np.uint8), valid), arrow_of_numpy(energy, known)]


def states_of(readings: list[Reading]) -> pa.Table:
    """The table of `qdpt_states` from what `choose_states` chose (without
    error)."""
    reading = readings[0]
    tables = []
    for section in reading.sections:
        table = _states(imported(section.rows), imported(section.parents))
        extra = _spin_free(reading.path, reading.file, section, table)
        for name, column in zip(("dominant_multiplicity", "dominant_energy_eh"), extra, strict=True):
            table = table.append_column(name, column)
        tables.append(table)
    if reading.which == "all":
        return _numbered(tables, [s.occurrence for s in reading.sections])
    return tables[0]
