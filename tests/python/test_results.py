"""Both parsers end to end: the exact Python form of their results.

Expected numbers are written as the decimal text of the file (see
support.f32)."""

import math
import struct

import pytest

import kelvaro

from support import block, element, f32, loewdin, soc, state


def assert_same(got, expected, where="result"):
    """Equal values of exactly the same types; floats compared bit for bit
    (so -0.0 differs from 0.0 and no rounding slips through)."""
    assert type(got) is type(expected), f"{where}: {type(got).__name__} {got!r}, expected {expected!r}"
    if isinstance(expected, dict):
        assert set(got) == set(expected), f"{where}: keys {sorted(got)}"
        for key in expected:
            assert_same(got[key], expected[key], f"{where}[{key!r}]")
    elif isinstance(expected, list):
        assert len(got) == len(expected), f"{where}: {len(got)} items, expected {len(expected)}"
        for i, (g, e) in enumerate(zip(got, expected)):
            assert_same(g, e, f"{where}[{i}]")
    elif isinstance(expected, float):
        assert struct.pack("<d", got) == struct.pack("<d", expected), (
            f"{where}: {got!r}, expected {expected!r}"
        )
    else:
        assert got == expected, f"{where}: {got!r}, expected {expected!r}"


def containers(obj):
    found, stack = [], [obj]
    while stack:
        item = stack.pop()
        if isinstance(item, dict):
            found.append(item)
            stack.extend(item.values())
        elif isinstance(item, list):
            found.append(item)
            stack.extend(item)
    return found


# --- expected results, written from the fixture texts -----------------------

SOC_TWO_STATES = soc(
    state(
        0,
        "0.00",
        element("0.91000", "-0.27000", "0.90000", 0, 1, 0),
        element("0.09000", "0.05000", "-0.29000", 1, 1, -1),
    ),
    state(1, "12.50", element("1.00000", "0.70000", "0.71000", 2, 0, 0)),
)

SOC_EXTREMES = soc(
    state(
        4294967295,
        "-20.123456",
        element("0.1", "-0.0", "0.999999", 255, 255, -128),
        element("0.5", "0.25", "-0.125", 0, 0, -1),
    ),
    state(7, "3.0"),
    state(0, "-0"),
)

LOEWDIN_SIX_THEN_TWO = loewdin(
    block(
        [0, 1, 2, 3, 4, 5],
        ["-11.26446", "-11.26444", "-11.26350", "-1.15986", "-0.65584", "0.10000"],
        ["2.00000", "2.00000", "2.00000", "1.98211", "1.01772", "0.01790"],
        [
            (0, "C", "s", ["0.2", "0.0", "0.2", "0.0", "0.8", "98.4"]),
            (1, "H", "py", ["23.4", "23.6", "26.2", "26.2", "0.0", "0.2"]),
        ],
    ),
    block(
        [6, 7],
        ["3.52872", "3.88751"],
        ["0.00000", "0.00000"],
        [(0, "C", "s", ["0.0", "0.8"]), (1, "H", "py", ["1.6", "0.0"])],
    ),
)

LOEWDIN_EXTREMES = loewdin(
    block(
        [4294967295, 0, 7, 8, 9],
        ["0.1", "-20.123456", "0.999999", "-0.0", "1e3"],
        ["2.00000", "1.00000", "0.00000", "0.50000", "2"],
        [
            (0, "\u00dc", "d\u03c3", ["-0.0", "0.1", "100.0", "12.5", "0.999999"]),
            (4294967295, "Fe", "dxy", ["1.0", "2.0", "3.0", "4.0", "5.0"]),
        ],
    ),
)

LOEWDIN_NO_CONTRIBUTIONS = loewdin(
    block(
        [10, 11, 12, 13, 14, 15],
        ["-0.50000", "-0.25000", "0.25000", "0.50000", "0.75000", "1.00000"],
        ["2.00000", "2.00000", "1.00000", "1.00000", "0.00000", "0.00000"],
        [],
    ),
)

FIXTURES = [
    ("parse_tddft", "tddft_soc_orca5_layout.out", SOC_TWO_STATES),
    ("parse_tddft", "tddft_soc_orca6_layout.out", SOC_TWO_STATES),
    ("parse_tddft", "tddft_soc_extreme_values.out", SOC_EXTREMES),
    ("parse_tddft", "tddft_soc_section_without_block.out", soc()),
    ("parse_casscf", "casscf_loewdin_narrow_last_block.out", LOEWDIN_SIX_THEN_TWO),
    ("parse_casscf", "casscf_loewdin_extreme_values.out", LOEWDIN_EXTREMES),
    ("parse_casscf", "casscf_loewdin_block_without_contributions.out", LOEWDIN_NO_CONTRIBUTIONS),
    ("parse_casscf", "casscf_loewdin_title_without_table.out", loewdin()),
    ("parse_casscf", "tddft_soc_orca5_layout.out", None),
]


@pytest.mark.parametrize("name, fixture, expected", FIXTURES, ids=[f[1] + "-" + f[0] for f in FIXTURES])
def test_fixture(name, fixture, expected, data_dir):
    assert_same(getattr(kelvaro, name)(str(data_dir / fixture)), expected)


@pytest.mark.parametrize("name, fixture, expected", FIXTURES, ids=[f[1] + "-" + f[0] for f in FIXTURES])
def test_crlf_line_ends(name, fixture, expected, data_dir, write_file):
    text = (data_dir / fixture).read_bytes()
    assert b"\r" not in text
    assert_same(getattr(kelvaro, name)(write_file(text.replace(b"\n", b"\r\n"))), expected)


def test_binary32_values_widen_exactly(data_dir):
    soc_result = kelvaro.parse_tddft(str(data_dir / "tddft_soc_extreme_values.out"))
    first = soc_result["soc_matrix"]["eigenvectors"][0]
    assert first["energy"] == -20.123455047607422
    assert first["elements"][0]["weight"] == 0.10000000149011612
    assert first["elements"][0]["imag"] == 0.9999989867210388
    assert math.copysign(1.0, first["elements"][0]["real"]) == -1.0
    assert math.copysign(1.0, soc_result["soc_matrix"]["eigenvectors"][2]["energy"]) == -1.0

    table = kelvaro.parse_casscf(str(data_dir / "casscf_loewdin_extreme_values.out"))
    orbitals = table["orbital_contributions"]
    assert orbitals[0]["energy"] == 0.10000000149011612
    assert orbitals[1]["energy"] == -20.123455047607422
    assert orbitals[2]["energy"] == 0.9999989867210388
    assert math.copysign(1.0, orbitals[3]["energy"]) == -1.0
    assert math.copysign(1.0, orbitals[0]["contributions"][0]["contribution"]) == -1.0


def test_empty_file(write_file, abort_of):
    path = write_file(b"")
    assert kelvaro.parse_casscf(path) is None
    assert abort_of(kelvaro.parse_tddft, path).args == ("expected value is missing",)


def _narrow_block_text(columns):
    """A 6-column block, a block of `columns` columns (1 to 4) and a 5-column block."""

    def row(cells):
        return "".join(f"{cell:>10}" for cell in cells)

    def body(values):
        return [f" 0 C  s     {row(values)}", f" 1 O  pz    {row(reversed(values))}"]

    six, narrow, five = list(range(6)), list(range(6, 6 + columns)), list(range(20, 25))
    lines = [
        "----------------------------",
        "LOEWDIN ORBITAL-COMPOSITIONS",
        "----------------------------",
        "",
    ]
    for numbers in (six, narrow, five):
        lines += [
            "         " + row(numbers) + "   ",
            "         " + row(f"{-1 + n / 8:.5f}" for n in numbers),
            "         " + row(f"{2 - n / 16:.5f}" for n in numbers),
            "         " + row(["--------"] * len(numbers)),
            *body([f"{n + 0.5:.1f}" for n in numbers]),
            "",
        ]
    lines += ["-" * 78, ""]
    return "\n".join(lines)


def _narrow_block_expected(columns):
    def one(numbers):
        values = [f"{n + 0.5:.1f}" for n in numbers]
        return block(
            numbers,
            [f"{-1 + n / 8:.5f}" for n in numbers],
            [f"{2 - n / 16:.5f}" for n in numbers],
            [(0, "C", "s", values), (1, "O", "pz", values[::-1])],
        )

    return loewdin(one(list(range(6))), one(list(range(6, 6 + columns))), one(list(range(20, 25))))


@pytest.mark.parametrize("columns", [1, 2, 3, 4])
def test_narrow_block_between_full_blocks(columns, write_file):
    path = write_file(_narrow_block_text(columns))
    assert_same(kelvaro.parse_casscf(path), _narrow_block_expected(columns))


def test_element_and_orbital_type_texts_of_every_length(write_file):
    # Texts around the short-string limits (8 and 15 bytes) and beyond, each
    # shared by every orbital of a block, in enough blocks that memory freed
    # during the conversion gets reused: every orbital keeps its own texts.
    letters = "abcdefghijklmnopqrstuvwxyz"
    rows = [(k, "E" + letters[: k - 1], "t" + letters[::-1][: 25 - k]) for k in range(1, 25)]
    lines = ["LOEWDIN ORBITAL-COMPOSITIONS", "-" * 28, ""]
    expected = []
    for b in range(40):
        numbers = list(range(6 * b, 6 * b + 6))
        lines += ["   " + " ".join(map(str, numbers)), "   " + " -1.5" * 6, "   " + " 2.0" * 6, "   --------"]
        values = {k: [f"{k}.{n % 10}" for n in numbers] for k, _, _ in rows}
        lines += [f" {k} {el}  {kind}  " + " ".join(values[k]) for k, el, kind in rows]
        lines.append("")
        expected += block(
            numbers, ["-1.5"] * 6, ["2.0"] * 6, [(k, el, kind, values[k]) for k, el, kind in rows]
        )
    assert_same(kelvaro.parse_casscf(write_file("\n".join(lines) + "\n")), loewdin(expected))


@pytest.mark.parametrize(
    "name, fixture",
    [
        ("parse_tddft", "tddft_soc_extreme_values.out"),
        ("parse_casscf", "casscf_loewdin_narrow_last_block.out"),
    ],
)
def test_calls_share_no_object(name, fixture, data_dir):
    fn = getattr(kelvaro, name)
    path = str(data_dir / fixture)
    first, second = fn(path), fn(path)
    assert first == second
    first_ids = [id(c) for c in containers(first)]
    second_ids = [id(c) for c in containers(second)]
    assert len(set(first_ids)) == len(first_ids), "a dict or list occurs twice in one result"
    assert not set(first_ids) & set(second_ids), "two calls returned a shared dict or list"

    expected = fn(path)
    for c in containers(first):
        if isinstance(c, dict):
            for key in list(c):
                c[key] = "changed"
        else:
            c.append("added")
    assert second == expected


# --- unmodified ORCA outputs --------------------------------------------------


def test_real_orca5_tddft_soc(real_dir):
    eigenvectors = kelvaro.parse_tddft(str(real_dir / "orca5.0_tddft_soc_dvb.out"))["soc_matrix"][
        "eigenvectors"
    ]
    assert [s["n"] for s in eigenvectors] == list(range(41))
    assert sum(len(s["elements"]) for s in eigenvectors) == 53
    assert_same(eigenvectors[0], state(0, "0.00", element("1.00000", "0.41293", "-0.91076", 0, 0, 0)))
    assert_same(
        eigenvectors[1],
        state(
            1,
            "21641.44",
            element("0.50000", "-0.68710", "-0.16701", 1, 1, -1),
            element("0.50000", "0.00048", "0.70711", 1, 1, 1),
        ),
    )
    assert_same(eigenvectors[33], state(33, "53563.74", element("0.99998", "-0.99999", "0.00000", 10, 1, 1)))
    assert_same(eigenvectors[40], state(40, "56193.24", element("1.00000", "-0.28026", "0.95992", 10, 0, 0)))


def test_real_orca42_casscf(real_dir):
    orbitals = kelvaro.parse_casscf(str(real_dir / "orca4.2_casscf.out"))["orbital_contributions"]
    assert len(orbitals) == 104
    assert [o["orbital_nr"] for o in orbitals] == list(range(104))
    assert_same(orbitals[0]["energy"], f32("-11.26446"))
    assert len(orbitals[0]["contributions"]) == 12
    last_two = orbitals[102:]
    assert [o["orbital_nr"] for o in last_two] == [102, 103]
    assert [o["energy"] for o in last_two] == [f32("3.52872"), f32("3.88751")]
    assert [o["occupation"] for o in last_two] == [0.0, 0.0]
    for orbital, first_value, last_value in zip(last_two, ["0.0", "0.8"], ["0.1", "1.3"]):
        contributions = orbital["contributions"]
        assert len(contributions) == 46
        assert_same(
            contributions[0],
            {"atom_nr": 0, "element": "C", "orbital_type": "s", "contribution": f32(first_value)},
        )
        assert_same(
            contributions[-1],
            {"atom_nr": 9, "element": "H", "orbital_type": "py", "contribution": f32(last_value)},
        )


def test_real_orca6_casscf(real_dir):
    orbitals = kelvaro.parse_casscf(str(real_dir / "orca6.0_casscf_be_atom.out"))["orbital_contributions"]
    assert [o["orbital_nr"] for o in orbitals] == list(range(36))
    spd = [(0, "Be", "s"), (0, "Be", "pz"), (0, "Be", "px"), (0, "Be", "py")]
    assert_same(
        orbitals[0],
        block(
            [0], ["-4.71185"], ["2.00000"], [(*k, [v]) for k, v in zip(spd, ["100.0", "0.0", "0.0", "0.0"])]
        )[0],
    )
    assert_same(
        orbitals[35],
        block(
            [35], ["65.24445"], ["0.00000"], [(*k, [v]) for k, v in zip(spd, ["100.0", "0.0", "0.0", "0.0"])]
        )[0],
    )


def test_real_orca42_rocis(real_dir):
    path = str(real_dir / "orca4.2_rocis_dvb.out")
    assert_same(kelvaro.parse_tddft(path), soc())
    assert kelvaro.parse_casscf(path) is None
