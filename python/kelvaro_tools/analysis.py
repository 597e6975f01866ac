"""Small per-record analyses shared by the tables and the plots (pure
Python: no pyarrow needed)."""

from __future__ import annotations

import math
from typing import TYPE_CHECKING, Any

from kelvaro_tools.printing import printed_sum

if TYPE_CHECKING:
    from kelvaro import Contribution, SOCEigenvector, SOCElement

__all__ = [
    "CM1_PER_EV",
    "state_label",
    "component_label",
    "dominant_component",
    "spin_free_weights",
    "dominant_state",
    "triplet_share",
    "shell_of",
    "group_key",
]

# CODATA 2018: 1 eV = 8065.543937... cm-1 (exact from h, c and e).
CM1_PER_EV = 8065.543937349212


def state_label(root: int, spin: int) -> str:
    """S2 for root 2 of spin 0, T1 for root 1 of spin 1, Q1 for spin 2."""
    letter = {0: "S", 1: "T", 2: "Q"}.get(spin)
    return f"{letter}{root}" if letter else f"{root}(spin {spin})"


def component_label(root: int, spin: int, ms: int) -> str:
    """T1(Ms=-1), S0(Ms=0): one Ms component of a spin-free state."""
    return f"{state_label(root, spin)}(Ms={ms:+d})" if ms else f"{state_label(root, spin)}(Ms=0)"


def _rank(weight: float) -> float:
    # A NaN weight ranks below every number.
    return -math.inf if math.isnan(weight) else weight


def dominant_component(state: SOCEigenvector) -> SOCElement | None:
    """The single component (one Ms of one spin-free state) of largest
    weight, the first of equals; None without any."""
    best: SOCElement | None = None
    for e in state["elements"]:
        if best is None or _rank(e["weight"]) > _rank(best["weight"]):
            best = e
    return best


def spin_free_weights(state: SOCEigenvector) -> dict[tuple[int, int], float]:
    """The weight of each spin-free state (root, spin) in an SOC state: its
    components summed over Ms, in order of first appearance. A triplet
    spread over Ms -1 and +1 (0.5 each) has weight 1."""
    parts: dict[tuple[int, int], list[float]] = {}
    for e in state["elements"]:
        parts.setdefault((e["root"], e["spin"]), []).append(e["weight"])
    return {key: printed_sum(weights) for key, weights in parts.items()}


def dominant_state(state: SOCEigenvector) -> tuple[int, int, float] | None:
    """The spin-free state (root, spin) of largest weight summed over Ms,
    with that weight; the first of equals; None without components. 0.40 S2
    + 0.30 T1(Ms=-1) + 0.30 T1(Ms=+1) is T1 with 0.6, though its largest
    single component is S2's."""
    best: tuple[int, int, float] | None = None
    for (root, spin), weight in spin_free_weights(state).items():
        if best is None or _rank(weight) > _rank(best[2]):
            best = (root, spin, weight)
    return best


def triplet_share(state: SOCEigenvector) -> float | None:
    """Weight of spin 1 over the weight of spin 0 and spin 1; None when a
    state has neither."""
    singlet = printed_sum(e["weight"] for e in state["elements"] if e["spin"] == 0)
    triplet = printed_sum(e["weight"] for e in state["elements"] if e["spin"] == 1)
    total = singlet + triplet
    return triplet / total if total > 0 else None


def shell_of(orbital_type: str) -> str:
    """The angular-momentum letter of an orbital type: "p" for "pz", "d" for "dxy"."""
    return orbital_type[:1].lower()


def group_key(c: Contribution, by: str | None) -> tuple[Any, ...]:
    """The row a contribution belongs to when summed by atom, element or shell
    (None: its own atom and orbital type)."""
    if by == "atom":
        return (c["atom_nr"], c["element"])
    if by == "element":
        return (c["element"],)
    if by == "shell":
        return (shell_of(c["orbital_type"]),)
    return (c["atom_nr"], c["element"], c["orbital_type"])
