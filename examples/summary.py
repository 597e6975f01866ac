"""Parse ORCA outputs with kelvaro and print a short summary of each result.

Usage: python examples/summary.py SOC_OUTPUT CASSCF_OUTPUT
"""

import sys

import kelvaro


def summarise_soc(path: str) -> None:
    states = kelvaro.parse_tddft(path)["soc_matrix"]["eigenvectors"]
    print(f"{path}: {len(states)} SOC states")
    for state in states:
        main = max(state["elements"], key=lambda e: e["weight"], default=None)
        if main is None:
            print(f"  state {state['n']:4d}  {state['energy']:12.2f} cm-1  (no components)")
            continue
        print(
            f"  state {state['n']:4d}  {state['energy']:12.2f} cm-1  "
            f"{len(state['elements'])} component(s), largest: root {main['root']} "
            f"spin {main['spin']} ms {main['ms']:+d} weight {main['weight']:.5f}"
        )


def summarise_loewdin(path: str) -> None:
    result = kelvaro.parse_casscf(path)
    if result is None:
        print(f"{path}: no Loewdin orbital-composition table")
        return
    orbitals = result["orbital_contributions"]
    print(f"{path}: {len(orbitals)} orbitals")
    for orb in orbitals:
        top = sorted(orb["contributions"], key=lambda c: c["contribution"], reverse=True)[:2]
        parts = ", ".join(
            f"{c['atom_nr']}{c['element']} {c['orbital_type']} {c['contribution']:.1f}%" for c in top
        )
        print(
            f"  orbital {orb['orbital_nr']:4d}  E {orb['energy']:10.5f}  occ {orb['occupation']:.5f}  {parts}"
        )


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    summarise_soc(sys.argv[1])
    summarise_loewdin(sys.argv[2])
