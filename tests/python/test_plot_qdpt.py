"""The QDPT level diagram (`plots.qdpt_figure`): one level per SOC state at
its height, coloured by the multiplicity of its dominant block, Kramers
pairs side by side, labels of population that do not overlap."""

from itertools import combinations, pairwise
from pathlib import Path
from typing import Any

import pytest

from support import DATA

pytest.importorskip("matplotlib")
pytest.importorskip("pyarrow")

TWO_BLOCKS = DATA / "qdpt" / "two_blocks.out"


def levels(figure: Any) -> list[tuple[float, float, float]]:
    """(height, left, right) of each level drawn, in the order drawn."""
    segments = figure.axes[0].collections[0].get_segments()
    return [(float(s[0][1]), float(s[0][0]), float(s[1][0])) for s in segments]


def labels(figure: Any) -> list[str]:
    return [t.get_text() for t in figure.axes[0].texts]


def test_levels_colours_labels_and_legend_of_a_block() -> None:
    from matplotlib import colormaps

    import kelvaro_tools
    from kelvaro_tools.plots import qdpt_figure

    # The first block of two_blocks.out: states 0 and 1 (0.0000 and 0.0001
    # cm-1) dominated by the doublet of block 0, state 2 (512.2503) by the
    # quartet of block 1; populations 5.00e-01, 5.00e-01, 4.30e-02 at 300 K.
    figure = qdpt_figure(kelvaro_tools.qdpt_states(TWO_BLOCKS), title="two_blocks.out")
    assert [round(y, 4) for y, _, _ in levels(figure)] == [0.0, 0.0001, 512.2503]
    assert labels(figure) == ["0, 1: 0.0 cm⁻¹, p = 0.500 each", "2: 512.3 cm⁻¹, p = 0.0430"]
    palette = colormaps["tab10"]
    colours = [tuple(c) for c in figure.axes[0].collections[0].get_colors()]
    assert colours == [palette(1), palette(1), palette(3)]
    legend = figure.axes[0].get_legend()
    assert [t.get_text() for t in legend.get_texts()] == ["doublet (2S+1 = 2)", "quartet (2S+1 = 4)"]
    title = figure.axes[0].get_title()
    assert "two_blocks.out" in title and "CASSCF diagonal energies" in title and "300 K" in title


def test_a_state_without_components_is_grey_and_said_so() -> None:
    import kelvaro_tools
    from kelvaro_tools.plots import qdpt_figure

    # The NEVPT2 block: one state, no component printed above the threshold 1.0.
    figure = qdpt_figure(kelvaro_tools.qdpt_states(TWO_BLOCKS, "last"))
    assert [tuple(c) for c in figure.axes[0].collections[0].get_colors()] == [(0.55, 0.55, 0.55, 1.0)]
    assert [t.get_text() for t in figure.axes[0].get_legend().get_texts()] == ["no printed component"]
    assert "10 K" in figure.axes[0].get_title()


def test_a_table_of_several_blocks_draws_the_first() -> None:
    import kelvaro_tools
    from kelvaro_tools.plots import qdpt_figure

    figure = qdpt_figure(kelvaro_tools.qdpt_states(TWO_BLOCKS, "all"))
    assert len(levels(figure)) == 3


def test_nothing_to_draw_is_refused() -> None:
    import kelvaro_tools
    from kelvaro_tools.plots import NothingToDrawError, qdpt_figure

    with pytest.raises(NothingToDrawError, match="no QDPT SOC state"):
        qdpt_figure(kelvaro_tools.qdpt_states(TWO_BLOCKS).slice(0, 0))


# Per real file: the heights of its levels (cm-1, as its eigenvalue table
# prints them, rounded) and how many states share each.
REAL = {
    "orca6.1_casscf_qdpt_ce_td.out": [(0, 4), (136, 2), (2333, 2), (2409, 4), (2538, 2)],
    "orca6.1_casscf_qdpt_cerocene.out": [
        (0, 2),
        (591, 2),
        (1160, 2),
        (2281, 2),
        (2752, 2),
        (3371, 2),
        (4146, 2),
    ],
}
# The label of the highest level: its states, energy and population as printed.
HIGHEST = {
    "orca6.1_casscf_qdpt_ce_td.out": "12, 13: 2538.4 cm⁻¹, p = 1.02e-06 each",
    "orca6.1_casscf_qdpt_cerocene.out": "12, 13: 4146.0 cm⁻¹, p = 1.09e-09 each",
}


@pytest.mark.parametrize("name", REAL)
def test_real_blocks_pairs_side_by_side_and_labels_apart(name: str, real_dir: Path) -> None:
    import kelvaro_tools
    from kelvaro_tools.plots import qdpt_figure

    figure = qdpt_figure(kelvaro_tools.qdpt_states(real_dir / name), title=name)
    drawn = levels(figure)
    heights: dict[int, list[tuple[float, float]]] = {}
    for y, left, right in drawn:
        heights.setdefault(round(y), []).append((left, right))
    assert [(y, len(xs)) for y, xs in heights.items()] == REAL[name]
    for xs in heights.values():
        xs.sort()
        assert all(a[1] <= b[0] for a, b in pairwise(xs))  # side by side, not on top
        if len(xs) == 4:
            # Two Kramers pairs (0 with 1, 2 with 3 in ce_td): each pair
            # closer together than the pairs are to each other.
            gaps = [b[0] - a[1] for a, b in pairwise(xs)]
            assert gaps[0] == pytest.approx(gaps[2]) and gaps[0] < gaps[1]
    assert len(labels(figure)) == len(REAL[name]) and labels(figure)[-1] == HIGHEST[name]
    figure.draw_without_rendering()
    boxes = [t.get_window_extent() for t in figure.axes[0].texts]
    assert not any(a.overlaps(b) for a, b in combinations(boxes, 2))
    inside = figure.bbox
    assert all(
        inside.x0 <= b.x0 and b.x1 <= inside.x1 and inside.y0 <= b.y0 and b.y1 <= inside.y1 for b in boxes
    )
