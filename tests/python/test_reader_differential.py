"""The reader against the kelvaro module, file by file: the same records value
for value (reals bit for bit), the Arrow rows and parents holding those
records, and for a file the module refuses as malformed the corresponding
section malformed with the module's exact reason. Where the two differ by
design (see reader_relation.py: not UTF-8, cut off by the end, wide roots,
every section against the last or first, no section), each file says which
of those relations it shows.

Files: our fixtures, the examples, the real outputs (skipped when absent),
small generated outputs, variants of the fixtures that show each designed
difference, and a sweep of cut and mutated fixtures."""

from __future__ import annotations

import random
import sys
from collections.abc import Callable, Iterator
from pathlib import Path

import pytest

import kelvaro
from kelvaro_tools import _reader

from reader_relation import (
    CUT_BLOCK,
    ENDS_INSIDE_TAG,
    NO_SECTION,
    NOT_UTF8_INSIDE,
    NOT_UTF8_OUTSIDE,
    SAME,
    SEVERAL,
    STRICT,
    WIDE_ROOT,
    Files,
    relate,
)
from support import DATA, EXAMPLES, ROOT

pa = pytest.importorskip("pyarrow")


@pytest.fixture(scope="module")
def files() -> Iterator[Files]:
    f = Files()
    yield f
    f.close()


def check(data: bytes, files: Files) -> dict[str, set[str]]:
    return relate(data, files, _reader, kelvaro, pa)


# ---------------------------------------------------------------------------
# Files as they are, with the relation each shows: (SOC tags, Loewdin tags)

NONE = {NO_SECTION}

FIXTURES = {
    "examples/tddft_soc.out": ({SAME}, NONE),
    "examples/casscf_loewdin.out": (NONE, {SAME}),
    "examples/tddft_soc_spectrum.out": ({SAME}, NONE),
    "tests/data/tddft_soc_orca5_layout.out": ({SAME}, NONE),
    "tests/data/tddft_soc_orca6_layout.out": ({SAME}, NONE),
    "tests/data/tddft_soc_extreme_values.out": ({SAME}, NONE),
    "tests/data/tddft_soc_section_without_block.out": ({SAME}, NONE),
    "tests/data/cli_soc_edge.out": ({SAME}, NONE),
    "tests/data/tddft_soc_spin_free_states.out": ({SAME}, NONE),
    "tests/data/casscf_loewdin_shells.out": (NONE, {SAME}),
    "tests/data/casscf_loewdin_block_without_contributions.out": (NONE, {SAME}),
    "tests/data/casscf_loewdin_extreme_values.out": (NONE, {SAME}),
    "tests/data/casscf_loewdin_table_without_orbitals.out": (NONE, {SAME}),
    "tests/data/casscf_loewdin_narrow_last_block.out": (NONE, {SAME}),
    # The module returns the first of the three tables.
    "tests/data/casscf_three_loewdin_tables.out": (NONE, {SAME, SEVERAL}),
    # The file ends after the title: the module returns an empty table.
    "tests/data/casscf_loewdin_title_without_table.out": (NONE, {ENDS_INSIDE_TAG}),
    "tests/data/fuzz-regressions/tddft_state_line_shorter_than_STATE.out": ({SAME}, NONE),
    # A Latin-1 name in the input echo: the module refuses the file.
    "tests/data/not-utf8/latin1_input_echo.out": ({SAME, NOT_UTF8_OUTSIDE}, {SAME, NOT_UTF8_OUTSIDE}),
}

# Only the CASSCF outputs print a Löwdin orbital-composition table, one each;
# the others print other Löwdin analyses or none.
REAL = {
    "orca3.0_casscf_be_atom_sym.out": (NONE, {SAME}),
    "orca4.2_casscf.out": (NONE, {SAME}),
    "orca4.2_rocis_dvb.out": ({SAME}, NONE),  # a section start without a block
    "orca5.0_sp_un_dvb.out": (NONE, NONE),
    "orca5.0_tda_opt_benzene.out": (NONE, NONE),
    "orca5.0_tddft_dvb.out": (NONE, NONE),
    "orca5.0_tddft_soc_dvb.out": ({SAME}, NONE),
    "orca5.0_tddft_uks.out": (NONE, NONE),
    "orca6.0_casscf_be_atom.out": (NONE, {SAME}),
    "orca6.0_eom_ccsd_dvb.out": (NONE, NONE),
    "orca6.0_gopt_dvb.out": (NONE, NONE),
    "orca6.0_rocis_dvb.out": (NONE, NONE),  # "ROCIS SPIN-ORBIT COUPLING CALCULATION" starts none
    "orca6.0_tddft_soc.out": ({SAME}, NONE),
    # The QDPT SOC of CASSCF prints "Eigenvectors:", not the TD-DFT block.
    "orca6.1_casscf_qdpt_ce_td.out": (NONE, {SAME}),
    "orca6.1_casscf_qdpt_cerocene.out": (NONE, {SAME}),
    "orca6.1_uks_opt_fe2.out": (NONE, NONE),
}


def test_every_fixture_is_listed() -> None:
    on_disk = {
        str(p.relative_to(ROOT))
        for p in [
            *DATA.glob("*.out"),
            *DATA.glob("fuzz-regressions/*"),
            *DATA.glob("not-utf8/*"),
            *EXAMPLES.glob("*.out"),
        ]
    }
    assert on_disk == set(FIXTURES)


@pytest.mark.parametrize("name", FIXTURES)
def test_fixture(name: str, files: Files) -> None:
    soc, loewdin = FIXTURES[name]
    assert check((ROOT / name).read_bytes(), files) == {"soc": soc, "loewdin": loewdin}


@pytest.mark.parametrize("name", REAL)
def test_real_output(name: str, real_dir: Path, files: Files) -> None:
    soc, loewdin = REAL[name]
    assert check((real_dir / name).read_bytes(), files) == {"soc": soc, "loewdin": loewdin}


def test_every_real_output_is_listed(real_dir: Path) -> None:
    assert {p.name for p in real_dir.glob("*.out")} == set(REAL)


# ---------------------------------------------------------------------------
# Generated outputs (bench/generate.py), a few MB at most


@pytest.fixture(scope="module")
def generate() -> Callable[..., dict]:
    sys.path.insert(0, str(ROOT / "bench"))
    try:
        import generate as module
    finally:
        sys.path.pop(0)
    return module.generate


GENERATED = {
    "realistic SOC": (("realistic-soc",), {"count": 1500, "filler": 1 << 20}, ({SAME}, NONE)),
    "realistic Loewdin": (
        ("realistic-loewdin",),
        {"count": 200, "atoms": 12, "filler": 1 << 20},
        (NONE, {SAME}),
    ),
    "SOC block alone": (("soc",), {"count": 3000}, ({SAME}, NONE)),
    "Loewdin table with a narrow last block": (("loewdin",), {"count": 305, "atoms": 6}, (NONE, {SAME})),
    "filler": (("filler",), {"size": 2 << 20}, (NONE, NONE)),
}


@pytest.mark.parametrize("name", GENERATED)
def test_generated(name: str, generate, tmp_path: Path, files: Files) -> None:
    args, kwargs, (soc, loewdin) = GENERATED[name]
    path = tmp_path / "generated.out"
    generate(*args, str(path), **kwargs)
    data = path.read_bytes()
    assert check(data, files) == {"soc": soc, "loewdin": loewdin}


# ---------------------------------------------------------------------------
# Variants that show each designed difference


def text(name: str) -> bytes:
    return (ROOT / name).read_bytes()


SOC = "examples/tddft_soc.out"
LOEWDIN = "examples/casscf_loewdin.out"
THREE = "tests/data/casscf_three_loewdin_tables.out"


def line_of(data: bytes, needle: bytes) -> tuple[int, int]:
    """Start and end (after its line feed) of the first line holding needle."""
    at = data.index(needle)
    start = data.rfind(b"\n", 0, at) + 1
    return start, data.index(b"\n", at) + 1


def cut_after(data: bytes, needle: bytes, keep: int = 0) -> bytes:
    """The text up to the line holding needle, and `keep` bytes of that line."""
    start, _ = line_of(data, needle)
    return data[: start + keep]


def replace(data: bytes, old: bytes, new: bytes) -> bytes:
    assert old in data
    return data.replace(old, new, 1)


VARIANTS: dict[str, tuple[Callable[[], bytes], tuple[set[str], set[str]]]] = {
    # (b) cut off by the end: the rows of the lines read whole
    "SOC block cut at a line end": (
        lambda: cut_after(text(SOC), b"STATE  2:"),
        ({ENDS_INSIDE_TAG}, NONE),
    ),
    "SOC block cut inside a component line": (
        lambda: cut_after(text(SOC), b"STATE  2:") + b"                      0.40000     -0.0",
        ({ENDS_INSIDE_TAG}, NONE),
    ),
    "SOC block cut after a whole component line without its line end": (
        lambda: cut_after(text(SOC), b"STATE  2:")[:-1],
        ({ENDS_INSIDE_TAG}, NONE),
    ),
    "Loewdin table cut after a block": (
        lambda: cut_after(text(LOEWDIN), b"--------------------------------------------------"),
        (NONE, {ENDS_INSIDE_TAG}),
    ),
    "Loewdin table cut inside a block": (
        lambda: cut_after(text(LOEWDIN), b"1 O  s"),
        (NONE, {CUT_BLOCK}),
    ),
    "Loewdin table cut inside a line of a block": (
        lambda: cut_after(text(LOEWDIN), b"1 O  s", keep=12),
        (NONE, {CUT_BLOCK}),
    ),
    # (c) wide roots
    "SOC root of 256": (
        lambda: replace(text(SOC), b": 0     0     0", b": 256   0     0"),
        ({WIDE_ROOT}, NONE),
    ),
    "SOC root of 300 before a number that does not read": (
        lambda: replace(replace(text(SOC), b": 0     0     0", b": 300   0     0"), b"0.68710", b"0.6x710"),
        ({WIDE_ROOT}, NONE),
    ),
    # (d) several sections: the module takes the last SOC block, the first table
    "two SOC sections": (
        lambda: text(SOC) + text("tests/data/tddft_soc_orca6_layout.out"),
        ({SAME, SEVERAL}, NONE),
    ),
    "a malformed SOC section, then a good one": (
        lambda: replace(text(SOC), b"0.41293", b"0.4x293") + text(SOC),
        ({SAME, SEVERAL}, NONE),
    ),
    "a good SOC section, then a malformed one": (
        lambda: text(SOC) + replace(text(SOC), b"0.41293", b"0.4x293"),
        ({SAME, SEVERAL}, NONE),
    ),
    "a malformed Loewdin table, then good ones": (
        lambda: replace(text(THREE), b"-0.71234", b"-0.7x234"),
        (NONE, {SAME, SEVERAL}),
    ),
    "both kinds": (lambda: text(LOEWDIN) + text(SOC) + text(THREE), ({SAME}, {SAME, SEVERAL})),
    # (a) bytes that are not UTF-8
    "not UTF-8 before the sections": (
        lambda: b"caf\xe9\n" + text(SOC) + text(LOEWDIN),
        ({SAME, NOT_UTF8_OUTSIDE}, {SAME, NOT_UTF8_OUTSIDE}),
    ),
    "not UTF-8 in the SOC block": (
        lambda: replace(text(SOC), b"0.41293", b"0.41\xff93") + text(LOEWDIN),
        ({SAME, NOT_UTF8_INSIDE}, {SAME, NOT_UTF8_OUTSIDE}),
    ),
    "not UTF-8 in a Loewdin table": (
        lambda: text(SOC) + replace(text(LOEWDIN), b"1 O  s", b"1 \xc3  s"),
        ({SAME, NOT_UTF8_OUTSIDE}, {SAME, NOT_UTF8_INSIDE}),
    ),
    "a character cut by the end of the file": (
        lambda: text(SOC) + b"\xe2\x82",
        ({SAME, NOT_UTF8_OUTSIDE}, {NO_SECTION, NOT_UTF8_OUTSIDE}),
    ),
    # (f) the reader refuses what the module passes over
    "SOC number split in two": (
        lambda: replace(text(SOC), b"-0.13951", b"-0 .13951"),
        ({STRICT}, NONE),
    ),
    "SOC STATE line with a second colon": (
        lambda: replace(text(SOC), b"STATE  1:  21641.44", b"STATE  1:  21641.44 :"),
        ({STRICT}, NONE),
    ),
    "Loewdin value split in two": (
        lambda: replace(text(LOEWDIN), b" 99.2 ", b" 9 9.2 "),
        (NONE, {STRICT}),
    ),
    "Loewdin occupation line with a seventh field": (
        lambda: replace(text(LOEWDIN), b"1.01772   0.01790\n", b"1.01772   0.01790   0.5\n"),
        (NONE, {STRICT}),
    ),
    "a strict fault, then a fault of the module's in the same table": (
        lambda: replace(replace(text(LOEWDIN), b" 99.2 ", b" 9 9.2 "), b"1 O  s", b"1 O"),
        (NONE, {SAME}),
    ),
    # malformed alike
    "SOC line without its colon": (
        lambda: replace(text(SOC), b"0.41293", b"0.41293 :"),
        ({SAME}, NONE),
    ),
    "Loewdin divider missing": (
        lambda: replace(
            text(LOEWDIN),
            b"  --------  --------  --------  --------  --------  --------\n",
            b"  9 H s 1 2 3 4 5 6\n",
        ),
        (NONE, {SAME}),
    ),
}


@pytest.mark.parametrize("name", VARIANTS)
def test_variant(name: str, files: Files) -> None:
    make, (soc, loewdin) = VARIANTS[name]
    assert check(make(), files) == {"soc": soc, "loewdin": loewdin}


# ---------------------------------------------------------------------------
# The relation holds for every cut and a few edits of every small fixture

SMALL = [name for name in FIXTURES if (ROOT / name).stat().st_size < 4096]
INSERTS = [
    b" ",
    b"\n",
    b"\r\n",
    b":",
    b"x",
    b"-",
    b"0",
    b"300",
    b"9" * 12,
    b"\xff",
    b"\xc3",
    b"\t",
    b"\n\n",
    b"STATE",
]


def variants_of(data: bytes, rng: random.Random, count: int) -> Iterator[bytes]:
    # Cut at the ends and at offsets drawn anywhere, inside lines too.
    for at in sorted({0, len(data), *rng.sample(range(len(data)), min(len(data), count // 2))}):
        yield data[:at]
    for _ in range(count // 2):
        edited = bytearray(data)
        for _ in range(rng.randint(1, 3)):
            at = rng.randrange(len(edited) + 1)
            what = rng.randrange(3)
            if what == 0 and at < len(edited):  # flip a byte to another
                edited[at] = rng.choice(b" 0123456789.:-xE\n\xff")
            elif what == 1:
                edited[at:at] = rng.choice(INSERTS)
            else:
                del edited[at : at + rng.randint(1, 8)]
        yield bytes(edited)


@pytest.mark.parametrize("name", SMALL)
def test_mutation_sweep(name: str, files: Files) -> None:
    rng = random.Random(name)
    data = (ROOT / name).read_bytes()
    seen: set[str] = set()
    for variant in variants_of(data, rng, 300):
        try:
            tags = check(variant, files)
        except AssertionError as e:
            raise AssertionError(f"variant {variant!r}:\n{e}") from None
        seen |= tags["soc"] | tags["loewdin"]
    # The sweep reaches past plain agreement.
    assert seen - {SAME, NO_SECTION}
