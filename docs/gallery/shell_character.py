"""s, p, d ... character of each orbital of a CASSCF run: loewdin_summary by shell, as stacked bars.

Usage: python shell_character.py [OUT.png]
"""

import sys
import warnings

from matplotlib.figure import Figure

import kelvaro_tools as kt

out = sys.argv[1] if len(sys.argv) > 1 else "shell_character.png"
# The bundled example is an excerpt without ORCA's closing line.
warnings.simplefilter("ignore", kt.IncompleteOutputWarning)

shells = kt.loewdin_summary("examples/casscf_loewdin.out", by="shell").to_pandas()
wide = shells.pivot_table(
    index=["orbital_nr", "occupation"], columns="shell", values="contribution", observed=True, fill_value=0
)
wide.index = [f"{n}\n{occ:.3f}" for n, occ in wide.index]

fig = Figure(figsize=(7, 3.6), layout="constrained")
ax = fig.add_subplot()
wide.plot.bar(stacked=True, ax=ax, rot=0, width=0.7)
ax.set_xlabel("orbital number / occupation")
ax.set_ylabel("Löwdin contribution (%)")
ax.set_ylim(0, 100)
ax.legend(title="shell", loc="center left", bbox_to_anchor=(1.0, 0.5))
ax.set_title("casscf_loewdin.out: character of each orbital by shell")
fig.savefig(out, dpi=130)
