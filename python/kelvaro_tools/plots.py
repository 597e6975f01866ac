"""Pictures (extra `[plot]`: matplotlib): the SOC level diagram, the
Löwdin heat map, the absorption and the CD spectrum. Drawn on an Agg
canvas, never through pyplot, so no display or global figure state is
involved."""

from __future__ import annotations

import math
import textwrap
from collections.abc import Sequence
from typing import TYPE_CHECKING, Any

from matplotlib import colormaps
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.cm import ScalarMappable
from matplotlib.collections import LineCollection
from matplotlib.colors import Normalize
from matplotlib.figure import Figure
from matplotlib.lines import Line2D
from matplotlib.ticker import FuncFormatter

from kelvaro_tools.analysis import (
    CM1_PER_EV,
    dominant_state,
    group_key,
    state_label,
    triplet_share,
)
from kelvaro_tools.printing import printed_sum

if TYPE_CHECKING:
    from kelvaro import CASSCFOutput, Orbital, TDDFTOutput

__all__ = [
    "soc_levels",
    "soc_figure",
    "qdpt_levels",
    "qdpt_figure",
    "loewdin_map",
    "loewdin_figure",
    "default_window",
    "NothingToDrawError",
    "EmptyWindowError",
    "spectrum_figure",
    "spectrum_plot",
    "EmptySpectrumError",
    "cd_figure",
    "cd_plot",
]

MAX_LABELLED_LEVELS = 80


class NothingToDrawError(ValueError):
    """The input holds nothing the picture could show: a fault of the
    input, not of the picture, which is not written."""


class EmptyWindowError(NothingToDrawError):
    """The window of orbitals asked for holds none of the table's: a fault of
    the input (or the window), not of the picture."""


MAX_WINDOW = 40
FRACTIONAL = (0.02, 1.98)  # occupations counted as neither empty nor full


# Acronyms that stay in capitals when a title printed in capitals is set in
# lower case.
_ACRONYMS = {"SOC", "CD", "ROCIS"}


def _sentence_case(title: str) -> str:
    """ORCA's title in capitals, in lower case but for its acronyms."""
    return " ".join(w if w.strip("*") in _ACRONYMS else w.lower() for w in title.split())


def _figure(width: float, height: float) -> Figure:
    fig = Figure(figsize=(width, height), layout="constrained")
    FigureCanvasAgg(fig)
    return fig


def _middle_cut(word: str, width: int) -> str:
    """`word` in at most `width` characters, its middle left out: a file
    name keeps its start and its suffix."""
    if len(word) <= width:
        return word
    head = width // 2
    return word[:head] + "…" + word[len(word) - (width - 1 - head) :]


def _fit_title(ax: Any, text: str, fontsize: float) -> None:
    """`text` as the title of `ax`, wrapped at spaces (and a word too long
    for a line, such as a file name, cut in its middle) until it lies
    inside the figure. Titles are not parsed as mathematics: a file name
    may hold dollar signs."""
    fig = ax.get_figure()
    lines = text.split("\n")
    for _ in range(12):
        title = ax.set_title("\n".join(lines), fontsize=fontsize, parse_math=False)
        fig.draw_without_rendering()
        box = title.get_window_extent()
        inside = fig.bbox
        # Centred over the axes, which need not be centred in the figure.
        centre = (box.x0 + box.x1) / 2
        room = 2 * min(centre - inside.x0, inside.x1 - centre) - 4
        if box.width <= room:
            return
        longest = max(len(line) for line in lines)
        width = max(8, min(longest - 1, int(longest * room / box.width)))
        lines = [
            _middle_cut(piece, width)
            for line in lines
            for piece in textwrap.wrap(line, width, break_long_words=False, break_on_hyphens=False) or [""]
        ]


# ---------------------------------------------------------------------------
# SOC levels.


def _degenerate_groups(energies: Sequence[float], tolerance: float) -> list[list[int]]:
    """Indices of the states, sorted by energy, in runs that lie within
    `tolerance` of the run's lowest energy."""
    order = sorted(range(len(energies)), key=lambda i: energies[i])
    groups: list[list[int]] = []
    for i in order:
        if groups and energies[i] - energies[groups[-1][0]] <= tolerance:
            groups[-1].append(i)
        else:
            groups.append([i])
    return groups


def _to_ev(e: Any) -> Any:
    return e / CM1_PER_EV


def _to_cm1(v: Any) -> Any:
    return v * CM1_PER_EV


def _label_levels(
    ax: Any,
    labels: Sequence[tuple[float, str]],
    low: float,
    high: float,
    pad: float,
    *,
    rows: int,
    x_text: float,
    crowded: tuple[float, str],
) -> None:
    """Each level's label (its height, its text) at `x_text` right of the
    levels, moved up just enough to clear the one below (`rows` of them fit
    the axes' height), the axes raised to hold the last; past
    MAX_LABELLED_LEVELS, one line instead says they are too many, at
    `crowded` (x in the axes' width, alignment)."""
    if len(labels) <= MAX_LABELLED_LEVELS:
        gap = (high - low + 2 * pad) / rows
        placed = [y for y, _ in labels[:1]]
        for y, _ in labels[1:]:
            placed.append(max(y, placed[-1] + gap))
        for (y, text), y_text in zip(labels, placed):
            ax.annotate(
                text,
                (1.0, y),
                xytext=(x_text, y_text),
                textcoords="data",
                va="center",
                fontsize=8,
                arrowprops={"arrowstyle": "-", "color": "0.6", "lw": 0.6},
            )
        if placed and placed[-1] > high + pad:
            ax.set_ylim(low - pad, placed[-1] + gap)
    else:
        x, ha = crowded
        ax.text(
            x,
            0.98,
            f"{len(labels)} levels: too many to label",
            transform=ax.transAxes,
            ha=ha,
            va="top",
            fontsize=8,
        )


def _energy_axes(ax: Any, label: str) -> None:
    """A level diagram's axes: no x ticks, the energy in cm-1 on the left
    (`label`) and in eV on the right."""
    ax.set_xticks([])
    ax.set_ylabel(label)
    second = ax.secondary_yaxis("right", functions=(_to_ev, _to_cm1))
    second.set_ylabel("E (eV)")


def soc_levels(result: TDDFTOutput, out: str, title: str = "") -> None:
    """The level diagram of `soc_figure`, written to `out`."""
    soc_figure(result, title).savefig(out, dpi=130)


def soc_figure(result: TDDFTOutput, title: str = "") -> Figure:
    """Each SOC state as a level at its energy (cm-1 on the left, eV on the
    right), coloured by triplet share. Levels within a small tolerance
    (0.05 % of the energy range, at least 1 cm-1) form one group drawn side by
    side, up to four, or as one level marked with how many are stacked. Each
    group is labelled with the dominant spin-free state of its lowest level
    (T1, S2, ...: the largest weight summed over Ms, as in `soc_states`);
    labels are moved apart so they never overlap."""
    states = [s for s in result["soc_matrix"]["eigenvectors"] if math.isfinite(s["energy"])]
    if not states:
        raise NothingToDrawError("no SOC state with a finite energy to draw")
    energies = [s["energy"] for s in states]
    span = (max(energies) - min(energies)) if energies else 0.0
    tolerance = max(1.0, 0.0005 * span)
    groups = _degenerate_groups(energies, tolerance)
    fig = _figure(6.5, 7.0)
    ax = fig.add_subplot()
    cmap = colormaps["coolwarm"]
    norm = Normalize(0.0, 1.0)
    segments: list[list[tuple[float, float]]] = []
    colours: list[Any] = []
    labels: list[tuple[float, str]] = []
    for group in groups:
        side_by_side = len(group) <= 4
        width = 1.0 / len(group) if side_by_side else 1.0
        for k, i in enumerate(group if side_by_side else group[:1]):
            x0 = k * width
            segments.append([(x0 + 0.04, energies[i]), (x0 + width - 0.04, energies[i])])
            share = triplet_share(states[i])
            colours.append("0.5" if share is None else cmap(norm(share)))
        best = dominant_state(states[group[0]])
        text = state_label(best[0], best[1]) if best else "-"
        if len(group) > 1:
            text += f" ×{len(group)}"
        labels.append((energies[group[0]], text))
    ax.add_collection(LineCollection(segments, colors=colours, linewidths=2.2))
    low, high = (min(energies), max(energies)) if energies else (0.0, 1.0)
    pad = max(span * 0.05, 1.0)
    ax.set_ylim(low - pad, high + pad)
    ax.set_xlim(-0.05, 1.9)
    _label_levels(ax, labels, low, high, pad, rows=45, x_text=1.12, crowded=(1.05, "left"))
    _energy_axes(ax, "E (cm$^{-1}$)")
    bar = fig.colorbar(
        ScalarMappable(norm=norm, cmap=cmap), ax=ax, location="left", pad=0.12, fraction=0.05, aspect=40
    )
    bar.set_label("triplet share: spin 1 / (spin 0 + spin 1)")
    _fit_title(
        ax,
        f"SOC states{': ' + title if title else ''}\n{len(states)} states; levels within "
        f"{tolerance:.3g} cm⁻¹ drawn side by side",
        9,
    )
    return fig


# ---------------------------------------------------------------------------
# QDPT SOC levels.

# The names of the multiplicities 2S + 1 ORCA's CASSCF blocks have.
_MULTIPLICITY_NAME = {
    1: "singlet",
    2: "doublet",
    3: "triplet",
    4: "quartet",
    5: "quintet",
    6: "sextet",
    7: "septet",
    8: "octet",
}
# At most this many levels of one energy are drawn side by side; more are
# drawn as one level marked with their number.
MAX_SIDE_BY_SIDE = 8


def qdpt_levels(table: Any, out: str, title: str = "") -> None:
    """The level diagram of `qdpt_figure`, written to `out`."""
    qdpt_figure(table, title).savefig(out, dpi=130)


def _numbers(first: int, numbers: Sequence[int]) -> str:
    """State numbers as a reader takes them in: "0–3", "6, 9" or "7"."""
    if len(numbers) > 2 and list(numbers) == list(range(first, first + len(numbers))):
        return f"{first}–{numbers[-1]}"
    return ", ".join(map(str, numbers))


def _population(values: Sequence[float | None]) -> str:
    """The Boltzmann population of a level (or of each of a group of levels)
    to the three digits ORCA prints."""
    known = sorted(v for v in values if v is not None and math.isfinite(v))
    if not known:
        return "p not printed"
    low, high = known[0], known[-1]
    if low == high:
        return f"p = {low:#.3g}" + (" each" if len(values) > 1 else "")
    return f"p = {low:#.3g} to {high:#.3g}"


def _kramers_order(
    group: Sequence[int], numbers: Sequence[int], partners: Sequence[int | None]
) -> list[list[int]]:
    """The states of one group of levels in runs drawn together: each
    Kramers pair as one run of two, every other state alone, in the order
    of their numbers."""
    at = {numbers[i]: i for i in group}
    runs: list[list[int]] = []
    placed: set[int] = set()
    for i in sorted(group, key=lambda i: numbers[i]):
        if i in placed:
            continue
        run = [i]
        partner = partners[i]
        j = at.get(partner) if partner is not None else None
        if j is not None and j not in placed and j != i:
            run.append(j)
        placed.update(run)
        runs.append(run)
    return runs


def qdpt_figure(table: Any, title: str = "") -> Figure:
    """The SOC states of one QDPT block (a `qdpt_states` table: of a table
    of several blocks, the first) as levels at their energy above the lowest
    (cm-1 on the left, eV on the right), coloured by the multiplicity 2S + 1
    of the spin-free state that dominates each. States within a small
    tolerance (0.05 % of the energy range, at least 1 cm-1) form one group
    drawn side by side, the two states of a Kramers pair next to each other
    and apart from the rest of the group (more than MAX_SIDE_BY_SIDE: one
    level marked with how many). Each group is labelled with its state
    numbers and Boltzmann population, at the temperature the title names;
    labels are moved apart so that they never overlap."""
    names = table.column_names
    if "section" in names and table.num_rows:
        sections = table.column("section").to_pylist()
        first = sections[0]
        keep = [i for i, s in enumerate(sections) if s == first]
        table = table.take(keep) if len(keep) < table.num_rows else table

    def column(name: str) -> list[Any]:
        return table.column(name).to_pylist() if name in names else [None] * table.num_rows

    rows = [i for i, e in enumerate(column("energy_cm1")) if e is not None and math.isfinite(e)]
    if not rows:
        raise NothingToDrawError("no QDPT SOC state with a finite energy to draw")
    numbers = [column("state")[i] for i in rows]
    lowest = min(column("energy_cm1")[i] for i in rows)
    energies = [column("energy_cm1")[i] - lowest for i in rows]
    populations = [column("population")[i] for i in rows]
    spins = [column("dominant_two_s")[i] for i in rows]
    partners = [column("kramers_partner")[i] for i in rows]
    temperatures = {
        t for t in (column("temperature_k")[i] for i in rows) if t is not None and math.isfinite(t)
    }
    diagonal = next((d for d in column("diagonal") if d), None)

    span = max(energies) - min(energies)
    tolerance = max(1.0, 0.0005 * span)
    groups = _degenerate_groups(energies, tolerance)
    multiplicities = sorted({s + 1 for s in spins if s is not None})
    palette = colormaps["tab10"]

    def colour(two_s: int | None) -> Any:
        # By multiplicity, not by rank: a doublet has the same colour in every picture.
        return "0.55" if two_s is None else palette(two_s % 10)

    fig = _figure(7.0, 7.0)
    ax = fig.add_subplot()
    segments: list[list[tuple[float, float]]] = []
    colours: list[Any] = []
    labels: list[tuple[float, str]] = []
    for group in groups:
        runs = _kramers_order(group, numbers, partners)
        drawn = sum(len(r) for r in runs)
        if drawn > MAX_SIDE_BY_SIDE:
            runs = [[runs[0][0]]]
        # A level is 1 wide, the gap within a Kramers pair 0.08, between runs 0.6.
        units = sum(len(r) + 0.08 * (len(r) - 1) for r in runs) + 0.6 * (len(runs) - 1)
        scale = 1.0 / units
        x = 0.0
        for run in runs:
            for k, i in enumerate(run):
                if k:
                    x += 0.08 * scale
                segments.append([(x, energies[i]), (x + scale, energies[i])])
                colours.append(colour(spins[i]))
                x += scale
            x += 0.6 * scale
        members = sorted(numbers[i] for i in group)
        text = (
            f"{_numbers(members[0], members)}: {energies[group[0]]:.1f} cm⁻¹, "
            f"{_population([populations[i] for i in group])}"
        )
        if drawn > MAX_SIDE_BY_SIDE:
            text += f" (×{drawn})"
        labels.append((energies[group[0]], text))
    ax.add_collection(LineCollection(segments, colors=colours, linewidths=2.4))
    low, high = min(energies), max(energies)
    pad = max(span * 0.05, 1.0)
    ax.set_ylim(low - pad, high + pad)
    ax.set_xlim(-0.05, 2.3)
    # Past MAX_LABELLED_LEVELS: inside the axes, right of the levels, where
    # the labels would be.
    _label_levels(ax, labels, low, high, pad, rows=40, x_text=1.1, crowded=(0.98, "right"))
    _energy_axes(ax, "E above the lowest state (cm$^{-1}$)")
    handles = [
        Line2D(
            [],
            [],
            color=colour(m - 1),
            linewidth=2.4,
            label=f"{_MULTIPLICITY_NAME.get(m, 'spin')} (2S+1 = {m})",
        )
        for m in multiplicities
    ]
    if any(s is None for s in spins):
        handles.append(Line2D([], [], color=colour(None), linewidth=2.4, label="no printed component"))
    ax.legend(
        handles=handles,
        title="dominant spin-free block",
        loc="upper center",
        bbox_to_anchor=(0.5, -0.01),
        ncol=min(3, len(handles)),
        fontsize=8,
        title_fontsize=8,
        frameon=False,
    )
    at = (
        f"Boltzmann populations p at {', '.join(f'{t:g}' for t in sorted(temperatures))} K"
        if temperatures
        else "no temperature printed"
    )
    what = f"{diagonal} diagonal energies, " if diagonal else ""
    _fit_title(
        ax,
        f"QDPT SOC states{': ' + title if title else ''}\n{len(rows)} state{'s' * (len(rows) != 1)} "
        f"({what}levels within "
        f"{tolerance:.3g} cm⁻¹ side by side, Kramers pairs together); {at}",
        9,
    )
    return fig


# ---------------------------------------------------------------------------
# Löwdin heat map.


def default_window(orbitals: Sequence[Orbital]) -> tuple[int, int]:
    """Positions [first, last) of the orbitals shown by default: those with a
    fractional occupation and three on either side, or, when there are none,
    the orbitals around the last one occupied by one electron or more; never
    more than MAX_WINDOW."""
    fractional = [i for i, o in enumerate(orbitals) if FRACTIONAL[0] < o["occupation"] < FRACTIONAL[1]]
    if fractional:
        first, last = max(0, fractional[0] - 3), min(len(orbitals), fractional[-1] + 4)
        centre = (fractional[0] + fractional[-1] + 1) // 2
    else:
        occupied = [i for i, o in enumerate(orbitals) if o["occupation"] >= 1.0]
        centre = occupied[-1] + 1 if occupied else 0
        first, last = centre - MAX_WINDOW // 2, centre + MAX_WINDOW // 2
    if last - first > MAX_WINDOW:
        first, last = centre - MAX_WINDOW // 2, centre + MAX_WINDOW // 2
    first = max(0, first)
    return first, min(len(orbitals), max(last, first + 1))


def loewdin_map(
    result: CASSCFOutput,
    out: str,
    title: str = "",
    top: int = 3,
    window: tuple[int, int] | None = None,
    group: str | None = None,
) -> None:
    """The heat map of `loewdin_figure`, written to `out`."""
    loewdin_figure(result, title, top, window, group).savefig(out, dpi=130)


def loewdin_figure(
    result: CASSCFOutput,
    title: str = "",
    top: int = 3,
    window: tuple[int, int] | None = None,
    group: str | None = None,
) -> Figure:
    """A heat map of a window of orbitals (orbital numbers FIRST..LAST, both
    included, or `default_window`): one column per orbital labelled with its
    number, energy and occupation; one row per atom and orbital type (or per
    atom, element or shell with `group`) that is among the `top` largest
    contributions of some orbital shown (with every row tied with the last of
    those), rows in atom order. Cells that ORCA
    did not print (below its print threshold) are grey. Only the window is
    looked at, so the time does not grow with the size of the table."""
    orbitals = result["orbital_contributions"]
    if not orbitals:
        raise NothingToDrawError("no orbital to draw")
    if window is not None:
        shown = [o for o in orbitals if window[0] <= o["orbital_nr"] <= window[1]]
        if not shown:
            raise EmptyWindowError(f"no orbital numbered {window[0]} to {window[1]}")
    else:
        first, last = default_window(orbitals)
        shown = list(orbitals[first:last])

    def key(c: Any) -> tuple[Any, ...]:
        return group_key(c, group)

    # Summed contributions per orbital and row key, in first-seen order.
    cells: list[dict[tuple[Any, ...], float]] = []
    for o in shown:
        parts: dict[tuple[Any, ...], list[float]] = {}
        for c in o["contributions"]:
            parts.setdefault(key(c), []).append(c["contribution"])
        cells.append({k: printed_sum(v) for k, v in parts.items()})
    chosen: dict[tuple[Any, ...], None] = {}
    for sums in cells:
        ranked = sorted(sums.items(), key=lambda kv: -kv[1] if not math.isnan(kv[1]) else math.inf)
        kept = ranked[:top]
        # Rows tied with the last one kept stay too: atoms alike by symmetry
        # print the same values, and keeping only the first of them would
        # make the molecule look smaller than it is.
        if len(ranked) > top and not math.isnan(cut := ranked[top - 1][1]):
            kept += [kv for kv in ranked[top:] if kv[1] == cut]
        for k, _ in kept:
            chosen.setdefault(k)
    rows = sorted(chosen, key=lambda k: (k[0] if isinstance(k[0], int) else 0, list(chosen).index(k)))
    index = {k: i for i, k in enumerate(rows)}
    grid = [[math.nan] * len(shown) for _ in rows]
    for j, sums in enumerate(cells):
        for k, v in sums.items():
            i = index.get(k)
            if i is not None:
                grid[i][j] = v

    ncols, nrows = max(len(shown), 1), max(len(rows), 1)
    fig = _figure(min(40.0, 3.0 + 0.62 * ncols), min(40.0, 2.6 + 0.3 * nrows))
    ax = fig.add_subplot()
    cmap = colormaps["viridis"].with_extremes(bad="0.85")
    image = ax.imshow(
        grid if rows else [[math.nan]],
        cmap=cmap,
        vmin=0.0,
        vmax=100.0,
        aspect="auto",
        interpolation="nearest",
    )
    ax.set_xticks(
        range(len(shown)),
        [f"{o['orbital_nr']}\n{o['energy']:.3f}\n{o['occupation']:.3f}" for o in shown],
        fontsize=7,
    )
    ax.set_yticks(range(len(rows)), [" ".join(str(p) for p in k) for k in rows], fontsize=7)
    # A line between atoms shows where the rows of one atom end.
    for i in range(1, len(rows)):
        if group in (None, "atom") and rows[i][0] != rows[i - 1][0]:
            ax.axhline(i - 0.5, color="white", linewidth=1.2)
    if len(rows) * len(shown) <= 900:
        for i, row in enumerate(grid):
            for j, v in enumerate(row):
                if not math.isnan(v):
                    ax.text(
                        j,
                        i,
                        "%.0f" % v,
                        ha="center",
                        va="center",
                        fontsize=6,
                        color="white" if v < 50 else "black",
                    )
    what = {None: "atom and orbital type", "atom": "atom", "element": "element", "shell": "shell"}[group]
    # Under the axis label, where the constrained layout keeps room for it.
    ax.set_xlabel(
        "orbital number / energy (Eh) / occupation\ngrey: not printed by ORCA (below its print threshold)",
        fontsize=8,
    )
    fig.colorbar(image, ax=ax).set_label("contribution (%)")
    _fit_title(
        ax,
        f"Löwdin compositions{': ' + title if title else ''}: rows by {what}, "
        f"the {top} largest of each orbital shown, ties kept",
        9,
    )
    return fig


# ---------------------------------------------------------------------------
# Absorption spectrum.

LABELLED_BANDS = 5
# Bands weaker than this fraction of the strongest are not labelled: their
# sticks are too short to see.
LABEL_FRACTION = 0.02
# Bands weaker than this fraction of the strongest do not set the axis range.
SEEN_FRACTION = 1e-3
NM_EV = 1239.8419843320026  # h c / e in eV nm
_AXIS_LABEL = {"nm": "wavelength (nm)", "eV": "energy (eV)", "cm-1": "wavenumber (cm$^{-1}$)"}
_GRID_COLUMN = {"nm": "wavelength_nm", "eV": "energy_ev", "cm-1": "energy_cm"}


class EmptySpectrumError(NothingToDrawError):
    """The table holds no transition with an oscillator strength: nothing to draw."""


def _nm_ev(x: Any) -> Any:
    # nm <-> eV both ways; the axis may ask at 0 or below, where neither exists.
    import numpy as np

    x = np.asarray(x, dtype=float)
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.where(x > 0, NM_EV / np.where(x > 0, x, 1.0), np.inf)


def _cm1_nm(x: Any) -> Any:
    import numpy as np

    x = np.asarray(x, dtype=float)
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.where(x > 0, 1e7 / np.where(x > 0, x, 1.0), np.inf)


def _even_ticks(low: float, high: float, convert: Any) -> list[float]:
    """Round values of the other unit whose places on the axis [low, high]
    lie at least a tenth of its width apart: between nm and eV, evenly
    spaced values in one crowd together at one end of the other."""
    ends = sorted(float(v) for v in convert([low, high]))
    if not all(math.isfinite(v) and v > 0 for v in ends):
        return []
    candidates: list[float] = []
    for power in range(math.floor(math.log10(ends[0])) - 1, math.ceil(math.log10(ends[1])) + 1):
        for mantissa in (1, 1.5, 2, 2.5, 3, 4, 5, 6, 7, 8):
            value = mantissa * 10.0**power
            if ends[0] <= value <= ends[1]:
                candidates.append(value)
    from matplotlib.ticker import MaxNLocator

    # A narrow range (a few nm of X-ray edge) holds none of those.
    candidates += [float(v) for v in MaxNLocator(5).tick_values(ends[0], ends[1]) if ends[0] <= v <= ends[1]]
    span = high - low

    # The coarsest steps first: values of few digits win a crowded stretch.
    def roundness(v: float) -> tuple[int, float]:
        digits = len(f"{v:.6g}".replace(".", "").replace("-", "").strip("0"))
        return digits, v

    chosen: list[float] = []
    for value in sorted(candidates, key=roundness):
        place = float(convert([value])[0])
        if all(abs(place - float(convert([c])[0])) >= 0.1 * span for c in chosen):
            chosen.append(value)
    return sorted(chosen)


_MULTIPLICITY_LETTER = {1: "S", 2: "D", 3: "T", 4: "Q"}


def _band_label(
    row: dict[str, Any], shares: dict[int, tuple[float | None, str | None]] | None, several: bool
) -> str:
    """The final state of a transition as the file names it (its label, or
    its number with the multiplicity the table gives; no letter where the
    table gives none: ROCIS's states are doublets and more); a SOC state
    with the spin-free state it mostly is. With `several` initial states
    in the table, the initial state too."""
    state = row.get("to_state")
    multiplicity = row.get("to_multiplicity")
    if shares and state is not None:
        dominant = shares.get(state, (None, None))[1]
        final = f"{state} ({dominant})" if dominant else str(state)
    elif row.get("to_label"):
        final = str(row["to_label"])
    elif state is None:
        final = "?"
    else:
        letter = _MULTIPLICITY_LETTER.get(multiplicity, "") if isinstance(multiplicity, int) else ""
        final = letter + str(state)
    if not several:
        return final
    start = row.get("from_label") or row.get("from_state")
    return f"{'?' if start is None else start}→{final}"


def _keep_inside(ax: Any, texts: Sequence[Any]) -> float:
    """Moves each text sideways into `ax` where it sticks out at the left
    or the right; gives by how much (a fraction of the axes' height) the
    highest text sticks out at the top, or 0."""
    fig = ax.get_figure()
    fig.draw_without_rendering()
    inside = ax.get_window_extent()
    to_data = ax.transData.inverted()
    over = 0.0
    for text in texts:
        box = text.get_window_extent()
        shift = max(0.0, inside.x0 + 2 - box.x0) - max(0.0, box.x1 - (inside.x1 - 2))
        if shift:
            x, y = text.get_position()
            px, py = ax.transData.transform((x, y))
            text.set_x(float(to_data.transform((px + shift, py))[0]))
        over = max(over, (box.y1 - (inside.y1 - 2)) / inside.height)
    return over


def spectrum_figure(
    table: Any,
    title: str = "",
    fwhm: float = 0.3,
    shape: str = "gaussian",
    unit: str = "nm",
    shares: dict[int, tuple[float | None, str | None]] | None = None,
) -> Figure:
    """The transitions of one spectrum table (rows of `absorption_spectra`)
    as sticks of oscillator strength (right axis) under their broadened band
    (molar absorption coefficient, left axis), x in `unit` with the other of
    nm and eV on top. With `shares` (per SOC state: triplet share and
    dominant spin-free state) the sticks are coloured by triplet share and
    the strongest bands name the spin-free state; else (or with `shares`
    empty: a file without TD-DFT SOC states) one colour."""
    import numpy as np

    from kelvaro_tools.spectra import broaden

    # Only bands that absorb: a stick of f = 0 (spin forbidden, or ROCIS's
    # transition within the ground multiplet at 0 cm-1) would stretch the
    # axis over nothing.
    rows = [
        r
        for r in table.to_pylist()
        if r["fosc"] is not None and r["fosc"] > 0 and r["energy_cm"] is not None and r["energy_cm"] > 0
    ]
    if not rows:
        raise EmptySpectrumError("no transition with an oscillator strength to draw")
    wavenumber = np.array([r["energy_cm"] for r in rows], float)
    f = np.array([r["fosc"] for r in rows], float)
    width = fwhm * CM1_PER_EV
    # The axis spans the bands one can see: a spin-forbidden band a
    # millionth as strong as the strongest would draw nothing where it
    # widens the axis (in nm, three widths below 2 eV reach far into the
    # infrared).
    seen = wavenumber[f >= f.max() * SEEN_FRACTION]
    low = max(float(seen.min()) - 3 * width, width / 10)
    high = float(seen.max()) + 3 * width
    ends = {"nm": (1e7 / high, 1e7 / low), "eV": (low / CM1_PER_EV, high / CM1_PER_EV), "cm-1": (low, high)}[
        unit
    ]
    grid = np.linspace(ends[0], ends[1], 1001)
    curve = broaden(table, fwhm, shape, unit, grid)  # type: ignore[arg-type]
    epsilon = curve.column("epsilon").to_numpy()
    x = {"nm": 1e7 / wavenumber, "eV": wavenumber / CM1_PER_EV, "cm-1": wavenumber}[unit]

    fig = _figure(8.0, 5.0)
    ax = fig.add_subplot()
    # The power of ten goes into the label: matplotlib's offset text would
    # sit where the top axis puts its tick labels.
    peak = float(epsilon.max())
    power = math.floor(math.log10(peak)) if peak > 0 else 0
    power = power if abs(power) >= 4 else 0
    scaled = epsilon / 10.0**power
    ax.fill_between(grid, scaled, color="0.85", linewidth=0)
    ax.plot(grid, scaled, color="0.25", linewidth=1.2)
    ax.set_xlabel(_AXIS_LABEL[unit])
    scale = f"10$^{{{power}}}$ " if power else ""
    ax.set_ylabel(f"ε ({scale}L mol$^{{-1}}$ cm$^{{-1}}$)")
    ax.set_ylim(0, float(scaled.max()) * 1.3 if peak > 0 else 1.0)
    ax.set_xlim(float(grid.min()), float(grid.max()))

    sticks = ax.twinx()
    cmap = colormaps["coolwarm"]
    norm = Normalize(0.0, 1.0)
    if shares:
        colours: list[Any] = []
        for r in rows:
            share = shares.get(r["to_state"], (None, None))[0]
            colours.append("0.5" if share is None else cmap(norm(share)))
    else:
        colours = ["tab:blue"] * len(rows)
    sticks.vlines(x, 0, f, colors=colours, linewidth=1.6)
    top = float(f.max())
    # As for ε, the power of ten of f in the label: the offset text would
    # sit among the top axis's tick labels (and, as wide as a title is,
    # matplotlib would set the title down onto them).
    f_power = math.floor(math.log10(top)) if top > 0 else 0
    f_power = f_power if abs(f_power) >= 4 else 0
    if f_power:
        unit_f = 10.0**f_power
        sticks.yaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v / unit_f:g}"))
        sticks.set_ylabel(f"oscillator strength f (10$^{{{f_power}}}$, dimensionless)")
    else:
        sticks.set_ylabel("oscillator strength f (dimensionless)")

    # The strongest bands one can see, labelled: a stick of a fiftieth of
    # the strongest is a few pixels tall, and a label (or a line) over one
    # lower than that would point at nothing. Bands that draw one stick
    # (ROCIS's transitions from both components of a doublet) share one
    # label. A label too close to one already placed goes up a step instead
    # of over it, with a dotted line up from its stick, which does not read
    # as a stick itself.
    seen_bands = [i for i in range(len(rows)) if f[i] >= LABEL_FRACTION * top]
    strongest = sorted(sorted(seen_bands, key=lambda i: -f[i])[:LABELLED_BANDS], key=lambda i: x[i])
    several = len({(r.get("from_state"), r.get("from_label")) for r in rows}) > 1
    span = float(grid.max() - grid.min()) or 1.0
    bands: list[list[int]] = []
    for i in strongest:
        if bands and abs(x[i] - x[bands[-1][0]]) < 0.003 * span:
            bands[-1].append(i)
        else:
            bands.append([i])
    placed: list[tuple[float, float]] = []
    step = 0.075 * top
    highest = top
    texts = []
    leaders: list[tuple[float, float, float]] = []
    for band in bands:
        i = max(band, key=lambda j: f[j])
        # Above every stick under the text, not through one.
        y = max(f[j] for j in range(len(rows)) if abs(x[j] - x[i]) < 0.05 * span) + 0.03 * top
        while any(abs(x[i] - px) < 0.1 * span and abs(y - py) < step for px, py in placed):
            y += step
        placed.append((float(x[i]), y))
        highest = max(highest, y)
        if y > f[i] + 0.031 * top:
            leaders.append((float(x[i]), float(f[i]), y))
        text = sticks.text(
            x[i],
            y,
            ", ".join(_band_label(rows[j], shares, several) for j in band),
            ha="center",
            va="bottom",
            fontsize=8,
            parse_math=False,
        )
        # Kept inside the axes below rather than given room by the layout.
        text.set_in_layout(False)
        texts.append(text)
    ceiling = highest + 0.15 * top
    sticks.set_ylim(0, ceiling)

    other = "eV" if unit == "nm" else "nm"
    convert = _nm_ev if unit in ("nm", "eV") else _cm1_nm
    second = ax.secondary_xaxis("top", functions=(convert, convert))
    second.set_xticks(_even_ticks(float(grid.min()), float(grid.max()), convert))
    second.set_xlabel(_AXIS_LABEL[other])
    what = str(table.column("title")[0].as_py()).strip() if "title" in table.column_names else "spectrum"
    if shares:
        bar = fig.colorbar(ScalarMappable(norm=norm, cmap=cmap), ax=[ax, sticks], location="right", pad=0.02)
        bar.set_label("triplet share of the final state")
    _fit_title(
        ax,
        f"{title + ': ' if title else ''}{_sentence_case(what)}\n{shape} bands, FWHM {fwhm:g} eV"
        + ("; no TD-DFT SOC states, so no triplet shares" if shares == {} else ""),
        9,
    )
    # Last: the title's lines set the height of the axes. A label moved
    # sideways still spans its stick, so its line stays upright.
    over = _keep_inside(sticks, texts)
    if over > 0:
        ceiling *= 1 + over * 1.1
        sticks.set_ylim(0, ceiling)
    if leaders:
        xs, bottoms, tops = zip(*leaders)
        sticks.vlines(xs, bottoms, tops, colors="0.6", linewidth=0.6, linestyles=":")
    # The band's peak a little below the strongest stick, so that the
    # labels above the sticks stay clear of the curve.
    if peak > 0:
        ax.set_ylim(0, float(scaled.max()) / (0.85 * top / ceiling))
    return fig


def spectrum_plot(
    table: Any,
    out: str,
    title: str = "",
    fwhm: float = 0.3,
    shape: str = "gaussian",
    unit: str = "nm",
    shares: dict[int, tuple[float | None, str | None]] | None = None,
) -> None:
    """The picture of `spectrum_figure`, written to `out`."""
    spectrum_figure(table, title, fwhm, shape, unit, shares).savefig(out, dpi=130)


# ---------------------------------------------------------------------------
# CD spectrum.

# Where the band's largest |delta epsilon| is drawn, as a fraction of the
# longest stick: the labels beyond the sticks stay clear of the curve.
CD_BAND_HEIGHT = 0.85


def _ten_to(value: float) -> int:
    """The power of ten to set into an axis label, or 0 when the ticks
    read well without one: matplotlib's offset text would sit where the
    top axis puts its tick labels."""
    power = math.floor(math.log10(value)) if value > 0 else 0
    return power if abs(power) >= 4 else 0


def cd_figure(
    table: Any,
    title: str = "",
    fwhm: float = 0.3,
    shape: str = "gaussian",
    unit: str = "nm",
    shares: dict[int, tuple[float | None, str | None]] | None = None,
) -> Figure:
    """The transitions of one CD table (rows of `cd_spectra`) as signed
    sticks of rotatory strength R (right axis, 1e-40 esu2 cm2) under their
    broadened band, the molar circular dichroism delta epsilon (left axis,
    L mol-1 cm-1, from `broaden`), both axes with their zero on one line;
    x in `unit` with the other of nm and eV on top. The strongest bands
    (by |R|) are labelled beyond the tips of their sticks. `shares`
    colours the sticks by triplet share as in `spectrum_figure`. Rows
    without R (spin forbidden), with R printed as zero or at 0 cm-1 are
    not drawn; a table of only those is refused (EmptySpectrumError)."""
    import numpy as np

    from kelvaro_tools.spectra import ROTATORY_STRENGTH_PER_INTEGRATED_DELTA_EPSILON, broaden

    rows = [
        r
        for r in table.to_pylist()
        if r["rotatory_strength"] is not None
        and r["rotatory_strength"] != 0
        and r["energy_cm"] is not None
        and r["energy_cm"] > 0
    ]
    if not rows:
        raise EmptySpectrumError("no transition with a rotatory strength other than zero to draw")
    wavenumber = np.array([r["energy_cm"] for r in rows], float)
    strength = np.array([r["rotatory_strength"] for r in rows], float)
    size = np.abs(strength)
    top = float(size.max())
    width = fwhm * CM1_PER_EV
    # As for the absorption spectrum, the axis spans the bands one can see;
    # it stops short of 0 cm-1 (an infinite wavelength), but never above a
    # band: CASSCF's CD tables print bands of a hundred cm-1.
    seen = wavenumber[size >= top * SEEN_FRACTION]
    low = max(float(seen.min()) - 3 * width, min(width / 10, float(seen.min()) / 2))
    high = float(seen.max()) + 3 * width
    ends = {"nm": (1e7 / high, 1e7 / low), "eV": (low / CM1_PER_EV, high / CM1_PER_EV), "cm-1": (low, high)}[
        unit
    ]
    grid = np.linspace(ends[0], ends[1], 1001)
    curve = broaden(table, fwhm, shape, unit, grid, quantity="cd")  # type: ignore[arg-type]
    delta = curve.column("delta_epsilon").to_numpy()
    x = {"nm": 1e7 / wavenumber, "eV": wavenumber / CM1_PER_EV, "cm-1": wavenumber}[unit]

    fig = _figure(8.0, 5.0)
    ax = fig.add_subplot()
    # Bands of opposite R at one energy (a Kramers pair) cancel but for
    # rounding: a curve a billionth of the height of the strongest band
    # alone is drawn as the zero it is.
    alone = top * float(wavenumber.max()) / ROTATORY_STRENGTH_PER_INTEGRATED_DELTA_EPSILON / width
    if float(np.abs(delta).max()) <= 1e-9 * alone:
        delta = np.zeros_like(delta)
    peak = float(np.abs(delta).max())
    power = _ten_to(peak)
    scaled = delta / 10.0**power
    ax.fill_between(grid, scaled, color="0.85", linewidth=0)
    ax.plot(grid, scaled, color="0.25", linewidth=1.2)
    ax.axhline(0.0, color="0.45", linewidth=0.8)
    ax.set_xlabel(_AXIS_LABEL[unit])
    scale = f"10$^{{{power}}}$ " if power else ""
    ax.set_ylabel(f"Δε ({scale}L mol$^{{-1}}$ cm$^{{-1}}$)")
    ax.set_xlim(float(grid.min()), float(grid.max()))

    sticks = ax.twinx()
    cmap = colormaps["coolwarm"]
    norm = Normalize(0.0, 1.0)
    if shares:
        colours: list[Any] = []
        for r in rows:
            share = shares.get(r["to_state"], (None, None))[0]
            colours.append("0.5" if share is None else cmap(norm(share)))
    else:
        colours = ["tab:blue"] * len(rows)
    sticks.vlines(x, 0, strength, colors=colours, linewidth=1.6)
    # R is printed in units of 1e-40 esu2 cm2: a power of ten of the ticks
    # goes into that of the unit.
    r_power = _ten_to(top)
    if r_power:
        unit_r = 10.0**r_power
        sticks.yaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v / unit_r:g}"))
    sticks.set_ylabel(f"rotatory strength R (10$^{{{r_power - 40}}}$ esu$^2$ cm$^2$)")

    # The strongest bands by |R| one can see, labelled beyond the tips of
    # their sticks (above a positive one, below a negative one); a label
    # too close to one already placed on its side moves a step further out,
    # with a dotted line from its stick.
    seen_bands = [i for i in range(len(rows)) if size[i] >= LABEL_FRACTION * top]
    strongest = sorted(sorted(seen_bands, key=lambda i: -size[i])[:LABELLED_BANDS], key=lambda i: x[i])
    several = len({(r.get("from_state"), r.get("from_label")) for r in rows}) > 1
    span = float(grid.max() - grid.min()) or 1.0
    bands: list[list[int]] = []
    for i in strongest:
        if bands and abs(x[i] - x[bands[-1][0]]) < 0.003 * span and strength[i] * strength[bands[-1][0]] > 0:
            bands[-1].append(i)
        else:
            bands.append([i])
    placed: list[tuple[float, float, float]] = []  # x, side, distance from zero
    step = 0.075 * top
    # The curve in units of R, as it is drawn (see set_limits below).
    curve_r = delta * (CD_BAND_HEIGHT * top / peak) if peak > 0 else np.zeros_like(delta)
    reach = {1.0: top * float(strength.max() > 0), -1.0: top * float(strength.min() < 0)}
    texts = []
    leaders: list[tuple[float, float, float]] = []
    for band in bands:
        i = max(band, key=lambda j: size[j])
        sign = 1.0 if strength[i] > 0 else -1.0
        # Beyond every stick of its side and the curve under the text, not
        # through them.
        near = [sign * strength[j] for j in range(len(rows)) if abs(x[j] - x[i]) < 0.05 * span]
        under_text = sign * curve_r[np.abs(grid - x[i]) < 0.03 * span]
        y = max(max(near), float(under_text.max()) if len(under_text) else 0.0) + 0.03 * top
        while any(
            abs(x[i] - px) < 0.1 * span and side == sign and abs(y - py) < step for px, side, py in placed
        ):
            y += step
        placed.append((float(x[i]), sign, y))
        reach[sign] = max(reach[sign], y)
        if y > size[i] + 0.031 * top:
            leaders.append((float(x[i]), float(strength[i]), sign * y))
        text = sticks.text(
            x[i],
            sign * y,
            ", ".join(_band_label(rows[j], shares, several) for j in band),
            ha="center",
            va="bottom" if sign > 0 else "top",
            fontsize=8,
            parse_math=False,
        )
        text.set_in_layout(False)
        texts.append(text)
    # Room beyond the sticks and labels on each side; a side without any
    # keeps a little, so that the zero line is not the axes' edge.
    above, below = (reach[side] + 0.15 * top if reach[side] else 0.08 * top for side in (1.0, -1.0))

    def set_limits() -> None:
        sticks.set_ylim(-below, above)
        # The two axes in proportion, so that their zeros are one line.
        if peak > 0:
            ratio = float(np.abs(scaled).max()) / (CD_BAND_HEIGHT * top)
            ax.set_ylim(-below * ratio, above * ratio)
        else:
            ax.set_ylim(-below / top, above / top)

    set_limits()
    other = "eV" if unit == "nm" else "nm"
    convert = _nm_ev if unit in ("nm", "eV") else _cm1_nm
    second = ax.secondary_xaxis("top", functions=(convert, convert))
    second.set_xticks(_even_ticks(float(grid.min()), float(grid.max()), convert))
    second.set_xlabel(_AXIS_LABEL[other])
    what = str(table.column("title")[0].as_py()).strip() if "title" in table.column_names else "CD spectrum"
    if shares:
        bar = fig.colorbar(ScalarMappable(norm=norm, cmap=cmap), ax=[ax, sticks], location="right", pad=0.02)
        bar.set_label("triplet share of the final state")
    _fit_title(
        ax,
        f"{title + ': ' if title else ''}{_sentence_case(what)}\n{shape} bands, FWHM {fwhm:g} eV"
        + ("; no TD-DFT SOC states, so no triplet shares" if shares == {} else "")
        # The left axis then has no scale of its own to show.
        + ("; the bands cancel: Δε = 0 everywhere" if peak == 0 else ""),
        9,
    )
    # Last: the title's lines set the height of the axes. Labels that stick
    # out at the top or the bottom get the room they need.
    over = _keep_inside(sticks, texts)
    under = _below_axes(sticks, texts)
    if over > 0 or under > 0:
        total = above + below
        above += over * total * 1.1
        below += under * total * 1.1
        set_limits()
    if leaders:
        xs, tips, ends_y = zip(*leaders)
        sticks.vlines(xs, tips, ends_y, colors="0.6", linewidth=0.6, linestyles=":")
    return fig


def _below_axes(ax: Any, texts: Sequence[Any]) -> float:
    """By how much (a fraction of the axes' height) the lowest text sticks
    out at the bottom of `ax`, or 0."""
    fig = ax.get_figure()
    fig.draw_without_rendering()
    inside = ax.get_window_extent()
    under = 0.0
    for text in texts:
        box = text.get_window_extent()
        under = max(under, (inside.y0 + 2 - box.y0) / inside.height)
    return under


def cd_plot(
    table: Any,
    out: str,
    title: str = "",
    fwhm: float = 0.3,
    shape: str = "gaussian",
    unit: str = "nm",
    shares: dict[int, tuple[float | None, str | None]] | None = None,
) -> None:
    """The picture of `cd_figure`, written to `out`."""
    cd_figure(table, title, fwhm, shape, unit, shares).savefig(out, dpi=130)
