"""Typical use of kelvaro, type-checked with mypy --strict against the
kelvaro-stubs package (tests/python/test_typing.py runs it)."""

from __future__ import annotations

import sys
from typing import TYPE_CHECKING

import kelvaro

if TYPE_CHECKING:
    # The record types exist only for type checkers.
    from kelvaro import CASSCFOutput, Contribution, SOCEigenvector


def main_component(state: SOCEigenvector) -> tuple[int, int, int] | None:
    if not state["elements"]:
        return None
    e = max(state["elements"], key=lambda e: e["weight"])
    return e["root"], e["spin"], e["ms"]


def largest(table: CASSCFOutput, orbital_nr: int) -> Contribution | None:
    for orbital in table["orbital_contributions"]:
        if orbital["orbital_nr"] == orbital_nr:
            return max(orbital["contributions"], key=lambda c: c["contribution"], default=None)
    return None


def summary(soc_file: str, casscf_file: str) -> list[str]:
    lines: list[str] = []
    for state in kelvaro.parse_tddft(soc_file)["soc_matrix"]["eigenvectors"]:
        energy: float = state["energy"]
        lines.append(f"{state['n']} {energy:.2f} {main_component(state)}")
    table = kelvaro.parse_casscf(casscf_file)
    if table is not None:  # None: no Löwdin table in the file
        c = largest(table, 0)
        if c is not None:
            share: float = c["contribution"]
            lines.append(f"{c['atom_nr']} {c['element'].strip()} {c['orbital_type']} {share:.1f}%")
    return lines


if __name__ == "__main__":
    print("\n".join(summary(sys.argv[1], sys.argv[2])))
