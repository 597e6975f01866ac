"""Singlet and triplet weight of each SOC state: soc_states, as stacked bars labelled with the dominant state.

Usage: python soc_spin_character.py [OUT.png]
"""

import sys
import warnings

from matplotlib.figure import Figure

import kelvaro_tools as kt

out = sys.argv[1] if len(sys.argv) > 1 else "soc_spin_character.png"
# The bundled example is an excerpt without ORCA's closing line.
warnings.simplefilter("ignore", kt.IncompleteOutputWarning)

states = kt.soc_states("examples/tddft_soc.out").to_pandas()
labels = [f"{n}\n{ev:.3f} eV\n{dom}" for n, ev, dom in zip(states.n, states.energy_ev, states.dominant)]

fig = Figure(figsize=(7, 3.6), layout="constrained")
ax = fig.add_subplot()
ax.bar(labels, states.weight_singlet, width=0.7, color="tab:blue", label="singlet (spin 0)")
ax.bar(
    labels,
    states.weight_triplet,
    width=0.7,
    bottom=states.weight_singlet,
    color="tab:red",
    label="triplet (spin 1)",
)
ax.set_xlabel("SOC state: number, energy, dominant spin-free state")
ax.set_ylabel("summed weight")
ax.set_ylim(0, 1.05)
ax.legend(loc="center left", bbox_to_anchor=(1.0, 0.5))
ax.set_title("tddft_soc.out: spin character of the SOC states")
fig.savefig(out, dpi=130)
