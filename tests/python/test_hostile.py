"""Hostile files, scaled down: huge lines, floods of empty or blank lines,
endless digit strings, very wide lines, NUL bytes, a bad last byte, files
cut short in a number, a very long table, unreachable paths.

Every file is parsed in a child process, so that a crash shows up as the
signal that ended the child and a hang as a timeout, never as a lost test
session. Each call must end in its exact result or its exact abort message.
`bench/stress.py` runs the full-size versions and measures them."""

import errno
import marshal
import os
import signal
import subprocess
import sys

import pytest

from support import (
    MISSING_VALUE,
    NOT_UTF8,
    block,
    element,
    integer_failure,
    loewdin,
    os_error,
    soc,
    state,
)

MB = 1 << 20
TIMEOUT = 120  # seconds per child; only there to turn a hang into a failure


class Abort(str):
    """The message of an expected AbortException."""


# --- running a call in a child ------------------------------------------------

RUNNER = r"""
import marshal, sys
import kelvaro
outcomes = []
for name in sys.argv[2:]:
    try:
        outcomes.append(("result", getattr(kelvaro, name)(sys.argv[1])))
    except BaseException as exc:
        cls = type(exc)
        outcomes.append((cls.__module__ + "." + cls.__qualname__, exc.args))
sys.stdout.buffer.write(marshal.dumps(outcomes))
"""


def run_isolated(path, names):
    """Calls each named function on path in one fresh interpreter; returns
    the outcomes as ("result", value) or (exception class, args)."""
    child = subprocess.run(
        [sys.executable, "-c", RUNNER, str(path), *names], capture_output=True, timeout=TIMEOUT
    )
    tail = child.stderr[-2000:].decode(errors="replace")
    if child.returncode < 0:
        pytest.fail(f"child killed by {signal.Signals(-child.returncode).name}\n{tail}")
    assert child.returncode == 0, tail
    return marshal.loads(child.stdout)


def check(path, expected):
    """expected maps function names to a result, None or an Abort message."""
    names = list(expected)
    for name, outcome in zip(names, run_isolated(path, names), strict=True):
        want = expected[name]
        if isinstance(want, Abort):
            assert outcome == ("kelvaro_runtime.AbortException", (str(want),)), name
        else:
            assert outcome[0] == "result", f"{name}: {outcome!r}"
            assert outcome[1] == want, name


# --- expected results, written from the texts below ----------------------------


def columns(cells):
    return "".join(f"{cell:>10}" for cell in cells)


SOC_START = "                         ORCA SPIN-ORBIT COUPLING CALCULATION\n"
SOC_HEADER = (
    "Eigenvectors of the SOC matrix:\n\n"
    "             E(cm-1)  Weight      Real         Imag     : Root  Spin  Ms\n"
)
STATE_0 = " STATE  0:      0.50\n"
COMPONENT_0 = "                      0.25000      0.50000     -0.50000 : 1     1    -1\n"
STATE_1 = " STATE  1:     12.25\n                      1.00000      0.75000      0.12500 : 0     0     0\n"
SOC_BLOCK = SOC_HEADER + STATE_0 + COMPONENT_0 + STATE_1 + "\n"
ELEMENT_0 = element("0.25000", "0.50000", "-0.50000", 1, 1, -1)
STATE_1_RESULT = state(1, "12.25", element("1.00000", "0.75000", "0.12500", 0, 0, 0))
SOC_RESULT = soc(state(0, "0.50", ELEMENT_0), STATE_1_RESULT)

TITLE = "----------------------------\nLOEWDIN ORBITAL-COMPOSITIONS\n"
UNDERLINE = "----------------------------\n\n"  # and the line after it, discarded
SECTION_END = "------------------------------------------------------------------------------\n"
NUMBERS = [0, 1, 2, 3, 4, 5]
ENERGIES = ["-1.50000", "-0.50000", "0.25000", "0.50000", "1.00000", "1.50000"]
OCCUPATIONS = ["2.00000", "2.00000", "1.50000", "0.50000", "0.00000", "0.00000"]
ROW_0 = ["10.0", "20.0", "30.0", "40.0", "50.0", "60.0"]
ROW_1 = ["90.0", "80.0", "70.0", "60.0", "50.0", "40.0"]
BLOCK_HEAD = (
    "         " + columns(NUMBERS) + "   \n"
    "         " + columns(ENERGIES) + "\n"
    "         " + columns(OCCUPATIONS) + "\n"
    "         " + columns(["--------"] * 6) + "\n"
)
ROW_0_PREFIX = " 0 C  s   "
ROW_1_LINE = " 1 H  py  " + columns(ROW_1) + "\n"
BLOCK = BLOCK_HEAD + ROW_0_PREFIX + columns(ROW_0) + "\n" + ROW_1_LINE + "\n"
LOEWDIN_RESULT = loewdin(block(NUMBERS, ENERGIES, OCCUPATIONS, [(0, "C", "s", ROW_0), (1, "H", "py", ROW_1)]))

BOTH_SECTIONS = SOC_START + SOC_BLOCK + TITLE + UNDERLINE + BLOCK + SECTION_END

# Blanks of several widths and encodings: space, tab, no-break space, ideographic space.
BLANKS = " \t\u00a0\u3000"
# 1 + 2**-24, the exact midpoint between 1 and the next binary32 number.
MIDPOINT = "1.000000059604644775390625"


def wide_component(count):
    """A component line with `count` extra fields before its colon, after it and
    after a second colon; none of them is ever read."""
    return (
        COMPONENT_0.rstrip("\n").replace(" :", " x" * count + " :")
        + " y" * count
        + " : "
        + "z " * count
        + "\n"
    )


def digit_strings(digits):
    zeros = "0" * digits
    text = (
        SOC_START
        + SOC_HEADER
        # n: leading zeros are allowed; energy: just above the midpoint, so it rounds up.
        + f" STATE {zeros}3: {MIDPOINT}{zeros}1\n"
        + COMPONENT_0
        + "\n"
        # exactly the midpoint: the tie goes to the even significand, 1.0.
        + TITLE
        + UNDERLINE
        + BLOCK_HEAD
        + ROW_0_PREFIX
        + MIDPOINT
        + zeros
        + columns(ROW_0[1:])
        + "\n"
        + ROW_1_LINE
        + "\n"
        + SECTION_END
    )
    first_orbital_row = {"atom_nr": 0, "element": "C", "orbital_type": "s", "contribution": 1.0}
    table = loewdin(block(NUMBERS, ENERGIES, OCCUPATIONS, [(0, "C", "s", ROW_0), (1, "H", "py", ROW_1)]))
    table["orbital_contributions"][0]["contributions"][0] = first_orbital_row
    return text, {
        "parse_tddft": soc({"n": 3, "energy": 1.0 + 2.0**-23, "elements": [ELEMENT_0]}),
        "parse_casscf": table,
    }


def many_contribution_lines(count):
    """A one-column block (ORCA's narrow last block) with `count` contribution lines."""
    kinds, elements = ["s", "px", "py", "pz"], ["C", "H", "O"]
    rows = [(k, elements[k % 3], kinds[k % 4], [f"{k % 1000}.5"]) for k in range(count)]
    text = (
        TITLE
        + UNDERLINE
        + "                     42\n                  -0.25000\n                   1.00000\n"
        + "                  --------\n"
        + "".join(f" {atom} {el}  {kind}  {values[0]:>12}\n" for atom, el, kind, values in rows)
        + "\n"
        + SECTION_END
    )
    return text, {
        "parse_tddft": Abort(MISSING_VALUE),
        "parse_casscf": loewdin(block([42], ["-0.25000"], ["1.00000"], rows)),
    }


def blanks(size):
    return BLANKS * (size // len(BLANKS.encode()))


LINES = 500_000
EMPTY = "\n" * LINES
BLANK_LINES = (BLANKS + "\n") * (LINES // 4)
FIELDS = 100_000

# name: () -> (content, {function: expected})
CASES = {
    "single-line-soc-start": lambda: (
        blanks(8 * MB) + "ORCA SPIN-ORBIT COUPLING CALCULATION",
        {"parse_tddft": soc(), "parse_casscf": None},
    ),
    "single-line-loewdin-title": lambda: (
        blanks(8 * MB) + "LOEWDIN ORBITAL-COMPOSITIONS",
        {"parse_tddft": Abort(MISSING_VALUE), "parse_casscf": loewdin()},
    ),
    "single-line-of-near-misses": lambda: (
        "LOEWDIN ORBITAL-COMPOSITION ORCA SPIN-ORBIT " * (8 * MB // 44),
        {"parse_tddft": Abort(MISSING_VALUE), "parse_casscf": None},
    ),
    # Passed over before the SOC block, skipped between table blocks.
    "empty-lines": lambda: (
        EMPTY
        + SOC_START
        + EMPTY
        + SOC_BLOCK
        + EMPTY
        + TITLE
        + UNDERLINE
        + EMPTY
        + BLOCK
        + EMPTY
        + SECTION_END
        + EMPTY,
        {"parse_tddft": SOC_RESULT, "parse_casscf": LOEWDIN_RESULT},
    ),
    # Harmless before a section, before the SOC block and between the
    # table's title and its underline.
    "blank-lines": lambda: (
        BLANK_LINES
        + SOC_START
        + BLANK_LINES
        + SOC_BLOCK
        + BLANK_LINES
        + TITLE
        + BLANK_LINES
        + UNDERLINE
        + BLOCK
        + SECTION_END,
        {"parse_tddft": SOC_RESULT, "parse_casscf": LOEWDIN_RESULT},
    ),
    "digit-strings": lambda: digit_strings(MB),
    "wide-lines": lambda: (
        SOC_START
        + SOC_HEADER
        + STATE_0
        + wide_component(FIELDS)
        + STATE_1
        + "\n"
        + TITLE
        + UNDERLINE
        + BLOCK_HEAD
        + ROW_0_PREFIX
        + columns(ROW_0)
        + " x" * FIELDS
        + "\n"
        + ROW_1_LINE
        + "\n"
        + SECTION_END,
        {"parse_tddft": SOC_RESULT, "parse_casscf": LOEWDIN_RESULT},
    ),
    # NUL is valid UTF-8 and no blank: one line of one field.
    "nul-bytes": lambda: ("\0" * (4 * MB), {"parse_tddft": Abort(MISSING_VALUE), "parse_casscf": None}),
    "many-contribution-lines": lambda: many_contribution_lines(100_000),
}


@pytest.mark.parametrize("name", list(CASES))
def test_hostile_file(name, write_file):
    content, expected = CASES[name]()
    check(write_file(content), expected)


# --- a bad last byte ------------------------------------------------------------

FILLER = "Énergie totale – ∑ 😀 naïve\n"


def padded(size, tail):
    """Both sections, then multi-byte filler up to `size` bytes ending in `tail`."""
    head = BOTH_SECTIONS.encode()
    room = size - len(head) - len(tail)
    filler = (FILLER * (room // len(FILLER.encode()) + 1)).encode()[:room].decode("utf-8", "ignore").encode()
    return head + filler + b"x" * (room - len(filler)) + tail


@pytest.mark.parametrize("size", [64 * 1024, MB + 1, 2 * MB], ids=["64KiB", "1MiB+1", "2MiB"])
@pytest.mark.parametrize(
    "tail",
    [b"", b"\xff", b"\x80", b"\xc3", b"\xe2\x82", b"\xf0\x9f\x98"],
    ids=["valid", "ff", "continuation", "lead-of-2", "2-of-3", "3-of-4"],
)
def test_last_byte(size, tail, write_file):
    content = padded(size, tail)
    assert len(content) == size
    if tail:
        check(write_file(content), {"parse_tddft": Abort(NOT_UTF8), "parse_casscf": Abort(NOT_UTF8)})
    else:
        check(write_file(content), {"parse_tddft": SOC_RESULT, "parse_casscf": LOEWDIN_RESULT})


# --- files cut short inside a number -------------------------------------------

SOC_FIRST_STATE = state(
    0,
    "0.00",
    element("0.91000", "-0.27000", "0.90000", 0, 1, 0),
    element("0.09000", "0.05000", "-0.29000", 1, 1, -1),
)

# (fixture, the text is cut right after the first occurrence of this, function, expected)
TRUNCATIONS = {
    # The block ends with the text: the shortened energy is read.
    "soc-energy": (
        "tddft_soc_orca5_layout.out",
        "STATE  1:     12.5",
        "parse_tddft",
        soc(SOC_FIRST_STATE, state(1, "12.5")),
    ),
    "soc-component-before-colon": (
        "tddft_soc_orca5_layout.out",
        "0.70000      0.7",
        "parse_tddft",
        Abort(MISSING_VALUE),
    ),
    "soc-component-without-ms": (
        "tddft_soc_orca5_layout.out",
        "0.71000 : 2     0",
        "parse_tddft",
        Abort(MISSING_VALUE),
    ),
    "soc-ms-cut-to-its-sign": (
        "tddft_soc_orca5_layout.out",
        "1     1    -",
        "parse_tddft",
        Abort(integer_failure("InvalidDigit")),
    ),
    # The shortened value reads ("98."), then the block lacks its empty line.
    "loewdin-last-value": (
        "casscf_loewdin_narrow_last_block.out",
        "0.8      98.",
        "parse_casscf",
        Abort("Unexpected token None"),
    ),
    "loewdin-row-down-to-five-fields": (
        "casscf_loewdin_narrow_last_block.out",
        " 0 C  s               0.2       0.",
        "parse_casscf",
        Abort('Unexpected token Some(TableHeader(["0", "C", "s", "0.2", "0."]))'),
    ),
    "loewdin-row-down-to-one-value": (
        "casscf_loewdin_narrow_last_block.out",
        " 0 C  s               0.",
        "parse_casscf",
        Abort(MISSING_VALUE),
    ),
    "loewdin-orbital-numbers": (
        "casscf_loewdin_narrow_last_block.out",
        "3         4",
        "parse_casscf",
        Abort("Table divider expected"),
    ),
    # In a narrow block a line of five fields is a contribution line.
    "loewdin-narrow-last-value": (
        "casscf_loewdin_narrow_last_block.out",
        " 1 H  py              1.6       0.",
        "parse_casscf",
        Abort("Unexpected token None"),
    ),
    "loewdin-narrow-energies": (
        "casscf_loewdin_narrow_last_block.out",
        "3.52872   3.8",
        "parse_casscf",
        Abort(MISSING_VALUE),
    ),
}


@pytest.mark.parametrize("name", list(TRUNCATIONS))
def test_truncated_in_a_number(name, data_dir, write_file):
    fixture, anchor, function, expected = TRUNCATIONS[name]
    text = (data_dir / fixture).read_text()
    assert text.count(anchor) >= 1
    check(write_file(text[: text.index(anchor) + len(anchor)]), {function: expected})


# --- paths that cannot be opened -------------------------------------------------


def symlink_loop(tmp_path):
    os.symlink(tmp_path / "b.out", tmp_path / "a.out")
    os.symlink(tmp_path / "a.out", tmp_path / "b.out")
    return str(tmp_path / "a.out")


def long_path(tmp_path):
    path = f"{tmp_path}/" + "x" * 5000
    return path[:5000]


@pytest.mark.parametrize(
    "make_path, message",
    [
        (symlink_loop, os_error("FilesystemLoop", errno.ELOOP)),
        (long_path, os_error("InvalidFilename", errno.ENAMETOOLONG)),
    ],
    ids=["symlink-loop", "5000-character-path"],
)
def test_unreachable_path(make_path, message, tmp_path):
    path = make_path(tmp_path)
    check(path, {"parse_tddft": Abort(message), "parse_casscf": Abort(message)})
