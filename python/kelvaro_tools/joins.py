"""What one section of an output says about another: the spin-free states
that SOC roots and SOCME roots name, and the oscillator strengths of the SOC
states, found in the same read of the file.

ORCA numbers the spin-free states of the SOC treatment and of the SOCME
table by their place in their block: singlet root 0 is the ground state,
singlet root k the k-th state of the singlets block, triplet root k the k-th
state of the triplets block. The state list prints its own numbers: ORCA 5
numbers the triplets from 1 again, ORCA 6 after the singlets (with 5
singlets, triplet root 1 is STATE 6). Roots are matched by place, so both
layouts map right, and each state keeps the number it is printed with.
"""

from __future__ import annotations

import os
from collections.abc import Callable
from typing import TYPE_CHECKING, Any, NamedTuple

import numpy as np
import pyarrow as pa

from kelvaro_tools._arrow import arrow_of_numpy, imported, numpy_of, valid_of
from kelvaro_tools.errors import EMPTY, MALFORMED
from kelvaro_tools.reading import PathArg, Reading, choose, read_file

if TYPE_CHECKING:
    from kelvaro_tools._reader import FileResult, Section

__all__ = [
    "SpinFree",
    "spin_free_states",
    "state_run_before",
    "soc_spectrum_after",
    "oscillator_strengths",
    "read_soc_joined",
    "soc_joined_of",
]


class SpinFree(NamedTuple):
    """The spin-free states of one run, by spin (0 singlets, 1 triplets):
    the printed state numbers and energies (eV, cm-1) in block order."""

    numbers: dict[int, np.ndarray[Any, Any]]
    energy_ev: dict[int, np.ndarray[Any, Any]]
    energy_cm: dict[int, np.ndarray[Any, Any]]

    def lookup(
        self, root: np.ndarray[Any, Any], spin: np.ndarray[Any, Any], valid: np.ndarray[Any, Any]
    ) -> tuple[pa.Array, pa.Array, pa.Array]:
        """For each (root, spin), the printed number and the energies in eV
        and cm-1 of the spin-free state it names; the ground state (singlet
        root 0) is number 0 at 0 eV. Null where not `valid` or where the run
        has no such state."""
        n = len(root)
        number = np.zeros(n, np.uint32)
        ev = np.zeros(n, np.float64)
        cm = np.zeros(n, np.float64)
        found = np.zeros(n, bool)
        ground = valid & (spin == 0) & (root == 0)
        found |= ground
        for s in (0, 1):
            numbers = self.numbers.get(s)
            if numbers is None:
                continue
            place = root.astype(np.int64) - 1
            hit = valid & (spin == s) & (place >= 0) & (place < len(numbers))
            at = place[hit]
            number[hit] = numbers[at]
            ev[hit] = self.energy_ev[s][at]
            cm[hit] = self.energy_cm[s][at]
            found |= hit
        if not self.numbers:
            found[:] = False  # without a state list nothing is known, the ground state neither
        return arrow_of_numpy(number, found), arrow_of_numpy(ev, found), arrow_of_numpy(cm, found)


NO_STATES = SpinFree({}, {}, {})


def spin_free_states(section: Section | None) -> SpinFree:
    """The states of one excited-state run (a `states` section)."""
    if section is None or section.status == EMPTY or section.parents is None:
        return NO_STATES
    parents = imported(section.parents)
    column = parents.column("multiplicity")
    # Null in the open-shell block where ORCA prints no Mult: no singlet or
    # triplet root names such a state.
    multiplicity = np.where(valid_of(column), numpy_of(column), 0)
    out = SpinFree({}, {}, {})
    for spin, mult in ((0, 1), (1, 3)):
        rows = np.flatnonzero(multiplicity == mult)
        if len(rows) == 0:
            continue
        out.numbers[spin] = numpy_of(parents.column("state"))[rows]
        out.energy_ev[spin] = numpy_of(parents.column("energy_ev"))[rows]
        out.energy_cm[spin] = numpy_of(parents.column("energy_cm"))[rows]
    return out


def _optional(reading: Reading) -> Reading | None:
    """A reading that may find nothing: None then. A section that is there
    but malformed, or cut off without `partial`, still fails the file."""
    if reading.error is not None and reading.failed is None:
        return None
    return reading


def state_run_before(path: str | bytes, file: FileResult, line: int, partial: bool) -> Reading | None:
    """The excited-state run printed last before `line` (where the SOC
    or SOCME section that names its states begins); None without one.
    The runs since the last SOC or SOCME section before it must be sound
    too: after a malformed singlets block the reader takes the triplets
    as a run of their own, which alone would name the wrong states."""
    runs = [s.start_line for s in file.sections if s.kind == "states" and s.start_line < line]
    if not runs:
        return None
    last = runs[-1]
    users = [s.start_line for s in file.sections if s.kind in ("soc", "socme") and s.start_line < last]
    since = max(users, default=0)
    reading = choose(path, file, "states", "all", partial, keep=lambda s: since < s.start_line <= last)
    if reading.error is not None:
        return reading
    return Reading(path, "states", "last", file, reading.sections[-1:], None, None)


def _spectrum_is(soc: bool, spectrum: str) -> Callable[[Section], bool]:
    def keep(section: Section) -> bool:
        # A malformed table may not say what it is: it stays a candidate
        # and fails the file rather than be passed over in silence.
        if section.status == MALFORMED:
            return True
        if section.parents is None:
            return False
        parents = imported(section.parents)
        if parents.num_rows == 0:
            return False
        head = {name: parents.column(name)[0].as_py() for name in ("soc", "spectrum", "complex")}
        return bool(head["soc"]) == soc and head["spectrum"] == spectrum and not head["complex"]

    return keep


def soc_spectrum_after(
    path: str | bytes, file: FileResult, line: int, until: int | None, partial: bool
) -> Reading | None:
    """The first SOC-corrected absorption spectrum via electric dipole
    moments (the real one, not the complex `*` one) printed after `line`
    and before `until`; None without one."""
    is_soc = _spectrum_is(True, "electric")

    def keep(section: Section) -> bool:
        after = section.start_line > line and (until is None or section.start_line < until)
        return after and is_soc(section)

    return _optional(choose(path, file, "spectrum", "first", partial, keep=keep))


def oscillator_strengths(reading: Reading | None, states: pa.Array) -> pa.Array:
    """For each SOC state number, the oscillator strength of the transition
    from state 0 to it in the spectrum of `reading`; null where the table
    has no such transition (state 0 itself, or a cut-off table)."""
    n = len(states)
    out = np.zeros(n, np.float64)
    found = np.zeros(n, bool)
    if reading is not None and reading.sections and reading.sections[0].num_rows:
        rows = imported(reading.sections[0].rows)
        known = [valid_of(rows.column(name)) for name in ("from_state", "to_state", "fosc")]
        start = numpy_of(rows.column("from_state"))
        to = numpy_of(rows.column("to_state"))
        fosc = numpy_of(rows.column("fosc"))
        ground = np.flatnonzero(known[0] & known[1] & known[2] & (start == 0))
        wanted = numpy_of(pa.chunked_array([states])).astype(np.int64)
        # A state printed twice keeps its first line.
        targets, first = np.unique(to[ground].astype(np.int64), return_index=True)
        at = np.searchsorted(targets, wanted)
        inside = at < len(targets)
        hit = np.zeros(n, bool)
        hit[inside] = targets[at[inside]] == wanted[inside]
        out[hit] = fosc[ground[first[at[hit]]]]
        found = hit
    return arrow_of_numpy(out, found)


class SocJoined(NamedTuple):
    """The SOC section of a file (as `read_soc` chooses it), the state run
    before it and its SOC-corrected spectrum (None where the file has none)."""

    soc: Reading
    states: Reading | None
    spectrum: Reading | None

    def readings(self) -> list[Reading]:
        return [r for r in self if r is not None]


def read_soc_joined(path: PathArg, partial: bool) -> SocJoined:
    """Reads the SOC states, the spin-free states and the spectra of `path`
    in one pass."""
    return soc_joined_of(os.fspath(path), read_file(path, soc=True, states=True, spectrum=True), partial)


def soc_joined_of(path: str | bytes, file: FileResult, partial: bool) -> SocJoined:
    """Of a pass that read the SOC sections, the state runs and the
    spectra: the SOC section `read_soc` chooses, the state run before it and
    its spin-orbit corrected spectrum (where the file has them)."""
    soc = choose(path, file, "soc", "first", partial)
    if soc.error is not None:
        return SocJoined(soc, None, None)
    line = soc.sections[0].start_line
    later = [s.start_line for s in file.sections if s.kind == "soc" and s.start_line > line]
    return SocJoined(
        soc,
        state_run_before(path, file, line, partial),
        soc_spectrum_after(path, file, line, min(later, default=None), partial),
    )
