"""The SOC states as pyarrow tables: one row per component (`soc_table`,
`soc_batches`) and one per state with its spin shares, dominant spin-free
state and the file's other sections joined in (`soc_states`).
"""

from __future__ import annotations

import os
import warnings
from collections.abc import Iterator
from typing import TYPE_CHECKING, Any, Union, cast

import numpy as np
import pyarrow as pa

from kelvaro_tools._arrow import (
    arrow_of_numpy,
    exact_sums,
    first_per,
    labels,
    numpy_of,
    pick,
    slices,
    valid_of,
    values_of,
)
from kelvaro_tools._flat import (
    BATCH_ROWS,
    Part,
    dict_counts,
    flat_batches,
    flat_table,
    is_path,
    read,
    section_tables,
)
from kelvaro_tools.analysis import CM1_PER_EV, component_label, state_label
from kelvaro_tools.fields import parents_of
from kelvaro_tools.joins import SocJoined, oscillator_strengths, read_soc_joined, spin_free_states
from kelvaro_tools.reading import PathArg, Reading

if TYPE_CHECKING:
    from kelvaro import TDDFTOutput

__all__ = ["soc_table", "soc_batches", "soc_states", "soc_states_of", "DICT_JOINS", "SocInput"]

SocInput = Union["TDDFTOutput", str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def _soc_part(result: SocInput, partial: bool) -> Part:
    # Called by the public functions themselves.
    if is_path(result):
        return section_tables(read(cast("PathArg", result), "soc", "first", partial, 2))[0]
    return Part("soc", flat_table("soc", result), len(parents_of("soc", result)), dict_counts("soc", result))


def soc_table(result: SocInput, *, partial: bool = False) -> pa.Table:
    """One row per SOC component: n, energy (cm-1), weight, real, imag,
    root, spin, ms; a state without components has one row with nulls.
    Takes a `read_soc` result or a path (read as `read_soc` reads it; its
    exceptions and `partial`)."""
    if is_path(result):
        return section_tables(read(cast("PathArg", result), "soc", "first", partial, 1))[0].table
    return flat_table("soc", result)


def soc_batches(result: SocInput, rows: int = BATCH_ROWS, *, partial: bool = False) -> Iterator[pa.Table]:
    """The rows of `soc_table` as consecutive tables of about `rows` rows
    each, cut between states: at least one, empty when there are none."""
    if is_path(result):
        part = _soc_part(result, partial)
        return slices(part.table, part.rows_per_parent(), rows)
    return flat_batches("soc", result, rows)


def soc_states(result: SocInput, *, partial: bool = False) -> pa.Table:
    """One row per SOC state:

    - n, energy in cm-1 (the file's binary32 value) and eV;
    - weight_singlet, weight_triplet, weight_other: the summed weight of its
      spin 0, spin 1 and other components, and triplet_share, triplet /
      (singlet + triplet);
    - dominant (label such as S2 or T1), dominant_root, dominant_spin and
      dominant_weight: the spin-free state of largest weight summed over its
      Ms components (a triplet split 0.5 / 0.5 over Ms -1 and +1 weighs 1);
    - largest_component (label with its Ms, such as T1(Ms=-1)) and
      largest_component_weight, _root, _spin, _ms: the single component of
      largest weight, the file's values.

    Sums are exact sums of the weights as the file prints them; the first
    of equals wins, a NaN weight never does. A state without components has
    nulls in the dominant and largest-component columns.

    Given a path, the file's other sections join in (read in the same pass):

    - spin_free_state, spin_free_energy_ev, spin_free_energy_cm: the
      dominant spin-free state as the excited-state list before the SOC
      section prints it (its number there, and its energy in eV and cm-1);
      the ground state is number 0 at 0 eV. Roots are matched to the list
      by their place in the singlets or triplets block, so ORCA 5's
      triplets (numbered from 1 again) and ORCA 6's (numbered after the
      singlets) both come out right;
    - fosc: the oscillator strength of the transition from SOC state 0 to
      this state in the SOC-corrected absorption spectrum via electric
      dipole moments (the real table, not the complex `*` one).

    A `read_soc` result holds the SOC section only: these columns are then
    null, with a UserWarning that says so (pass the path to fill them).
    From a path they are null where the file lacks the state list, the
    spectrum or the state in it. A state list or spectrum that is
    malformed, or cut off by the end of the file without `partial`, raises
    as the SOC section would."""
    joined = None
    if is_path(result):
        joined = read_soc_joined(cast("PathArg", result), partial)
        for reading in joined.readings():
            reading.check()
        for reading in joined.readings():
            reading.warn(stacklevel=2)
        part = section_tables(joined.soc)[0]
    else:
        part = _soc_part(result, partial)
        warnings.warn(DICT_JOINS, UserWarning, stacklevel=2)
    return _soc_states(part, joined)


# Why the joined columns of `soc_states` are null for a `read_soc` result.
DICT_JOINS = (
    "soc_states of a read_soc result: spin_free_state, spin_free_energy_ev, spin_free_energy_cm "
    "and fosc are null, as the result holds the SOC section only; pass the file's path to fill "
    "them from its state list and spectrum"
)


def soc_states_of(readings: list[Reading]) -> pa.Table:
    """The table of `soc_states` of a path from its readings (the SOC
    section, and the state run and spectrum where found), without error."""
    by_kind = {r.kind: r for r in readings}
    joined = SocJoined(by_kind["soc"], by_kind.get("states"), by_kind.get("spectrum"))
    return _soc_states(section_tables(joined.soc)[0], joined)


def _soc_states(part: Part, joined: SocJoined | None) -> pa.Table:
    table = part.table
    counts = part.rows_per_parent()
    states = len(counts)
    state = np.repeat(np.arange(states), counts)
    has = valid_of(table["weight"])
    rows = np.flatnonzero(has)
    weight = numpy_of(table["weight"])[has]
    root = numpy_of(table["root"])[has].astype(np.int64)
    spin = numpy_of(table["spin"])[has].astype(np.int64)
    ms_of = numpy_of(table["ms"])[has].astype(np.int64)
    of = state[rows]

    by_spin = exact_sums(weight, of * 3 + np.minimum(spin, 2), states * 3).reshape(states, 3)
    singlet, triplet, other = by_spin[:, 0], by_spin[:, 1], by_spin[:, 2]
    total = singlet + triplet
    some = total > 0
    share = np.divide(triplet, total, out=np.zeros_like(triplet), where=some)

    # The spin-free states (root, spin) of each SOC state, in order of first appearance.
    order = np.lexsort((np.arange(len(rows)), spin, root, of))
    new = np.ones(len(order), bool)
    new[1:] = (np.diff(of[order]) != 0) | (np.diff(root[order]) != 0) | (np.diff(spin[order]) != 0)
    group = np.empty(len(order), np.int64)
    group[order] = np.cumsum(new) - 1
    groups = int(new.sum())
    first_row = np.full(groups, len(rows), np.int64)
    np.minimum.at(first_row, group, np.arange(len(rows)))
    sums = exact_sums(weight, group, groups)
    group_state = np.zeros(groups, np.int64)
    group_state[group] = of
    # The order of the groups within a state is that of their first rows.
    by_first = np.argsort(first_row, kind="stable")
    chosen = first_per(group_state[by_first], np.where(np.isnan(sums), -np.inf, sums)[by_first], states)
    found = chosen >= 0
    dominant = pick(by_first, chosen, found)  # the group of each state
    dominant_row = pick(first_row, dominant, found)

    largest = first_per(of, np.where(np.isnan(weight), -np.inf, weight), states)
    has_largest = largest >= 0
    largest = np.maximum(largest, 0)

    components = table.take(arrow_of_numpy(rows))
    parents = table.take(arrow_of_numpy(np.cumsum(counts) - counts))

    def per_state(name: str, row: np.ndarray[Any, Any], valid: np.ndarray[Any, Any]) -> pa.Array:
        # The component `row` of each state, null where `valid` is not.
        return components[name].take(arrow_of_numpy(row.astype(np.int64), valid)).combine_chunks()

    d_root, d_spin = (per_state(name, dominant_row, found) for name in ("root", "spin"))
    l_root, l_spin, l_ms = (per_state(name, largest, has_largest) for name in ("root", "spin", "ms"))
    dominant_label = labels(found, *(pick(v, dominant_row, found) for v in (root, spin)), label=state_label)
    largest_label = labels(
        has_largest, *(pick(v, largest, has_largest) for v in (root, spin, ms_of)), label=component_label
    )
    energy = parents["energy"].combine_chunks()
    columns = {
        "n": parents["n"].combine_chunks(),
        "energy": energy,
        "energy_ev": arrow_of_numpy(values_of(energy).astype(np.float64) / CM1_PER_EV),
        "weight_singlet": arrow_of_numpy(singlet),
        "weight_triplet": arrow_of_numpy(triplet),
        "weight_other": arrow_of_numpy(other),
        "triplet_share": arrow_of_numpy(share, some),
        "dominant": dominant_label,
        "dominant_root": d_root,
        "dominant_spin": d_spin,
        "dominant_weight": arrow_of_numpy(pick(sums, dominant, found), found),
        "largest_component": largest_label,
        "largest_component_weight": per_state("weight", largest, has_largest),
        "largest_component_root": l_root,
        "largest_component_spin": l_spin,
        "largest_component_ms": l_ms,
    }
    columns.update(
        _joined(
            joined,
            parents["n"].combine_chunks(),
            pick(root, dominant_row, found),
            pick(spin, dominant_row, found),
            found,
        )
    )
    return pa.Table.from_arrays(list(columns.values()), names=list(columns))


def _joined(
    joined: SocJoined | None,
    n: pa.Array,
    root: np.ndarray[Any, Any],
    spin: np.ndarray[Any, Any],
    found: np.ndarray[Any, Any],
) -> dict[str, pa.Array]:
    """The columns of `soc_states` that other sections of the file give."""
    run = None if joined is None or joined.states is None else joined.states.sections[0]
    number, ev, cm = spin_free_states(run).lookup(root, spin, found if joined is not None else found & False)
    fosc = oscillator_strengths(None if joined is None else joined.spectrum, n)
    return {"spin_free_state": number, "spin_free_energy_ev": ev, "spin_free_energy_cm": cm, "fosc": fosc}
