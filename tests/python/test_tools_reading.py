"""kelvaro_tools.read_soc / read_loewdin: any path, compressed inputs, the
exception classes with the offending line, sections cut off by the end of
the file, the last and every Löwdin table, and the warnings about unfinished
outputs."""

import bz2
import gzip
import lzma
import os
import struct
import subprocess
import sys
import warnings
from collections.abc import Callable
from pathlib import Path

import pytest

import kelvaro
import kelvaro_tools
from kelvaro_tools import (
    EmptySectionWarning,
    IncompleteOutputWarning,
    IncompleteSectionError,
    NoSectionError,
    ParseError,
    read_loewdin,
    read_soc,
)

from support import DATA, LOEWDIN, SOC, THREE_TABLES, altered, f32, unfinished

# Every output that lacks ORCA's termination line warns; these tests look at
# other things.
pytestmark = pytest.mark.filterwarnings("ignore::kelvaro_tools.IncompleteOutputWarning")


def bits(tree: object) -> object:
    """The tree with floats as binary32 bit patterns (NaN compares equal)."""
    if isinstance(tree, dict):
        return {k: bits(v) for k, v in tree.items()}
    if isinstance(tree, list):
        return [bits(v) for v in tree]
    if isinstance(tree, float):
        return struct.unpack("<I", struct.pack("<f", tree))[0]
    return tree


def compressed(source: Path, suffix: str, folder: Path) -> Path:
    data = source.read_bytes()
    if suffix == ".gz":
        packed = gzip.compress(data)
    elif suffix == ".bz2":
        packed = bz2.compress(data)
    elif suffix == ".xz":
        packed = lzma.compress(data)
    else:
        zstandard = pytest.importorskip("zstandard")
        packed = zstandard.ZstdCompressor().compress(data)
    path = folder / (source.name + suffix)
    path.write_bytes(packed)
    return path


# --- results are the module's ------------------------------------------------

PATH_FORMS = {
    "str": str,
    "bytes": os.fsencode,
    "Path": Path,
}


@pytest.mark.parametrize("form", PATH_FORMS)
def test_any_path_form_gives_the_module_result(form: str) -> None:
    as_path = PATH_FORMS[form]
    assert bits(read_soc(as_path(SOC))) == bits(kelvaro.parse_tddft(str(SOC)))
    assert bits(read_loewdin(as_path(LOEWDIN))) == bits(kelvaro.parse_casscf(str(LOEWDIN)))


@pytest.mark.parametrize("suffix", [".gz", ".bz2", ".xz", ".zst"])
def test_compressed_outputs_read_like_the_plain_file(suffix: str, tmp_path: Path) -> None:
    soc = compressed(SOC, suffix, tmp_path)
    tables = compressed(THREE_TABLES, suffix, tmp_path)
    assert bits(read_soc(soc)) == bits(kelvaro.parse_tddft(str(SOC)))
    assert bits(read_loewdin(tables, "all")) == bits(read_loewdin(THREE_TABLES, "all"))
    # No temporary file: the folder holds only what the test wrote.
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted([soc.name, tables.name])


def test_file_name_that_is_not_utf8(tmp_path: Path) -> None:
    path = os.fsencode(tmp_path) + b"/caf\xe9.out"
    with open(path, "wb") as f:
        f.write(SOC.read_bytes())
    assert bits(read_soc(path)) == bits(kelvaro.parse_tddft(str(SOC)))


# --- every Löwdin table ----------------------------------------------------------

# From the text of casscf_three_loewdin_tables.out: per table, orbital 0's
# energy, orbital 2's occupation and orbital 4's contributions.
TABLES = [
    ("-11.26446", "1.98211", ["0.8", "51.2", "0.0", "48.0"]),
    ("-11.26001", "1.97000", ["0.5", "52.5", "0.0", "47.0"]),
    ("-11.25000", "1.96000", ["0.3", "53.0", "0.2", "46.5"]),
]


def summary(table: dict) -> tuple:
    orbitals = table["orbital_contributions"]
    return (
        orbitals[0]["energy"],
        orbitals[2]["occupation"],
        [c["contribution"] for c in orbitals[4]["contributions"]],
        len(orbitals),
    )


def expected(i: int) -> tuple:
    energy, occupation, contributions = TABLES[i]
    return f32(energy), f32(occupation), [f32(c) for c in contributions], 5


@pytest.mark.parametrize("which", ["first", "last", "all"])
def test_which_table(which: str) -> None:
    result = read_loewdin(THREE_TABLES, which)
    if which == "all":
        assert [summary(t) for t in result] == [expected(i) for i in range(3)]
    else:
        assert summary(result) == expected(0 if which == "first" else 2)
    # The first is what the module itself gives.
    first = result[0] if which == "all" else result
    if which != "last":
        assert bits(first) == bits(kelvaro.parse_casscf(str(THREE_TABLES)))


def test_which_must_be_known() -> None:
    with pytest.raises(ValueError, match="which"):
        read_loewdin(THREE_TABLES, "second")  # type: ignore[call-overload]


# Title lines as the module sees them: leading whitespace (any Unicode
# White_Space, also after a CR), nothing after but the line end. Each stands
# in the place of the title of examples/casscf_loewdin.out.
TITLES = [
    (b"LOEWDIN ORBITAL-COMPOSITIONS\n", True),
    (b"  \tLOEWDIN ORBITAL-COMPOSITIONS\r\n", True),
    ("\u00a0\u3000LOEWDIN ORBITAL-COMPOSITIONS\n".encode(), True),
    (b"\rLOEWDIN ORBITAL-COMPOSITIONS\n", True),
    (b"LOEWDIN ORBITAL-COMPOSITIONS \n", False),
    (b"LOEWDIN ORBITAL-COMPOSITIONS\r\r\n", False),
    (b"a LOEWDIN ORBITAL-COMPOSITIONS\n", False),
    ("\u200bLOEWDIN ORBITAL-COMPOSITIONS\n".encode(), False),
    (b"LOEWDIN ORBITAL-COMPOSITIONS:\n", False),
]


@pytest.mark.parametrize(("title", "is_title"), TITLES)
def test_title_lines(title: bytes, is_title: bool, tmp_path: Path) -> None:
    text = LOEWDIN.read_bytes()
    path = tmp_path / "title.out"
    path.write_bytes(text.replace(b"LOEWDIN ORBITAL-COMPOSITIONS\n", title, 1))
    if is_title:
        assert bits(read_loewdin(path)) == bits(kelvaro.parse_casscf(str(LOEWDIN)))
    else:
        with pytest.raises(NoSectionError):
            read_loewdin(path)


# --- bytes that are not UTF-8 -----------------------------------------------------

# In a folder of its own: the C++ tests read every fixture of tests/data
# from its file, which the module refuses unless it is UTF-8, and compare
# that with a parse of its whole text.
LATIN1 = DATA / "not-utf8" / "latin1_input_echo.out"


@pytest.mark.filterwarnings("error")
def test_latin1_outside_the_sections_reads_fine() -> None:
    # The input echo of latin1_input_echo.out names "café" in Latin-1 (line
    # 10 on); its SOC section and Löwdin table are those of the examples.
    assert b"caf\xe9" in LATIN1.read_bytes()
    states = read_soc(LATIN1)["soc_matrix"]["eigenvectors"]
    assert [(s["n"], s["energy"], len(s["elements"])) for s in states] == [
        (0, 0.0, 1),
        (1, f32("21641.44"), 2),
    ]
    assert states[1]["elements"][1]["real"] == f32("0.00048")
    expected = kelvaro.parse_casscf(str(LOEWDIN))
    assert bits(read_loewdin(LATIN1)) == bits(expected)
    assert bits(read_loewdin(LATIN1, "all")) == bits([expected])


# A Latin-1 byte inside a section: the section is malformed at that line.
NOT_UTF8_IN_A_SECTION = [
    ("soc", "STATE  1:  21641.44", "STATE  1:  21641.44 \xe9"),
    ("loewdin", " 0 C  s              99.2", " 0 C\xe9 s              99.2"),
]


@pytest.mark.parametrize(("reader", "old", "new"), NOT_UTF8_IN_A_SECTION)
def test_latin1_inside_a_section_is_malformed(reader: str, old: str, new: str, tmp_path: Path) -> None:
    text = LATIN1.read_bytes().replace(old.encode(), new.encode("latin-1"), 1)
    path = tmp_path / "bad.out"
    path.write_bytes(text)
    line = text[: text.index(new.encode("latin-1"))].count(b"\n") + 1
    with pytest.raises(ParseError) as info:
        read_soc(path) if reader == "soc" else read_loewdin(path)
    e = info.value
    assert type(e) is ParseError and "valid UTF-8" in e.reason
    assert (e.line, e.line_text) == (line, text.splitlines()[line - 1].decode("utf-8", "replace"))
    assert e.line_text.endswith(new.replace("\xe9", "\ufffd")) or new.replace("\xe9", "\ufffd") in e.line_text
    assert str(e) == f"{path}:{line}: {e.reason}"


# Lines the module reads by passing over what it does not use, each of which
# would give a wrong table: the reader refuses the section at that line.
# (reader, fixture, old text, new text, the reason's start)
NOT_AS_PRINTED = [
    # The module would read -0.0 and 0.13951 for -0.13951 and 0.97920.
    ("soc", SOC, "-0.13951", "-0 .13951", "a component line reads "),
    # Orbital 0 would get 9.0, orbital 1 9.2, and so on along the row.
    ("loewdin", LOEWDIN, " 99.2 ", " 9 9.2 ", "a contribution line reads 'atom element type'"),
    # The block's six orbitals would vanish.
    (
        "loewdin",
        LOEWDIN,
        "1.01772   0.01790\n",
        "1.01772   0.01790   0.5\n",
        "expected the occupations of the block's 6 orbitals",
    ),
]


@pytest.mark.parametrize(("reader", "source", "old", "new", "reason"), NOT_AS_PRINTED)
def test_a_line_not_as_printed_is_malformed(
    reader: str, source: Path, old: str, new: str, reason: str, tmp_path: Path
) -> None:
    text = source.read_bytes()
    assert old.encode() in text
    damaged = text.replace(old.encode(), new.encode(), 1)
    path = tmp_path / "damaged.out"
    path.write_bytes(damaged)
    line = damaged[: damaged.index(new.encode())].count(b"\n") + 1
    with pytest.raises(ParseError) as info:
        read_soc(path) if reader == "soc" else read_loewdin(path)
    e = info.value
    assert type(e) is ParseError and e.reason.startswith(reason), e.reason
    assert (e.line, e.line_text) == (line, damaged.splitlines()[line - 1].decode())
    # The module keeps its reading.
    parse = kelvaro.parse_tddft if reader == "soc" else kelvaro.parse_casscf
    assert parse(str(path))


# Bytes that are no text: every byte value in turn, so that the first line
# that is not UTF-8 is known (0x80, after the line feed 0x0a).
NOT_TEXT = bytes(range(256)) * 16


@pytest.mark.parametrize("compress", [None, gzip.compress])
@pytest.mark.parametrize("reader", [read_soc, read_loewdin])
def test_a_binary_file_is_not_an_orca_text_output(
    tmp_path: Path, compress: Callable[[bytes], bytes] | None, reader: Callable[[Path], object]
) -> None:
    path = tmp_path / ("garbage.bin.gz" if compress else "garbage.bin")
    path.write_bytes(compress(NOT_TEXT) if compress else NOT_TEXT)
    line = NOT_TEXT[: NOT_TEXT.index(b"\x80")].count(b"\n") + 1
    with pytest.raises(ParseError) as info:
        reader(path)
    e = info.value
    assert type(e) is ParseError  # not NoSectionError: the file is no output at all
    assert e.reason == (
        f"not an ORCA text output: no ORCA version line in a header, and line {line} holds bytes "
        "that are not UTF-8"
    )
    assert (e.line, e.line_text) == (None, None)


def test_text_without_a_header_or_with_a_latin1_byte_only_lacks_the_section(tmp_path: Path) -> None:
    # Either alone is no proof of a stranger: an excerpt has no header; the
    # input echo of a real output may hold a Latin-1 byte (the header and
    # echo of latin1_input_echo.out, without its SOC section).
    without_header = tmp_path / "excerpt.out"
    without_header.write_text("some text\n")
    latin1_echo = tmp_path / "latin1.out"
    text = LATIN1.read_bytes()
    latin1_echo.write_bytes(text[: text.index(b"TD-DFT/TDA SPIN-ORBIT COUPLING")])
    for path in (without_header, latin1_echo):
        with pytest.raises(NoSectionError):
            read_soc(path)


def test_a_bad_later_table_fails_all_and_last_but_not_first(tmp_path: Path) -> None:
    text = THREE_TABLES.read_bytes()
    path = tmp_path / "bad.out"
    path.write_bytes(text.replace(b"86.5", b"86.x"))
    bad_line = next(i for i, line in enumerate(text.splitlines(), 1) if b"86.5" in line)
    assert summary(read_loewdin(path)) == expected(0)
    for which in ("last", "all"):
        with pytest.raises(ParseError, match="real") as info:
            read_loewdin(path, which)
        assert info.value.line == bad_line and "86.x" in info.value.line_text


# --- failures ------------------------------------------------------------------


def corrupt_gzip(tmp_path: Path) -> Path:
    data = bytearray(gzip.compress(SOC.read_bytes()))
    data[len(data) // 2] ^= 0xFF
    path = tmp_path / "corrupt.out.gz"
    path.write_bytes(bytes(data))
    return path


def truncated_xz(tmp_path: Path) -> Path:
    path = tmp_path / "cut.out.xz"
    path.write_bytes(lzma.compress(SOC.read_bytes())[:-40])
    return path


def latin1(tmp_path: Path) -> Path:
    # The byte stands in a component line of the SOC block.
    path = tmp_path / "latin1.out"
    path.write_bytes(SOC.read_bytes().replace(b"0.41293", "0.41293 é".encode("latin-1")))
    return path


# (reader, file maker, exception class, errno or None, text in the message,
# the offending text of the line it names or None when no line is to blame)
FAILURES = {
    "missing": ("soc", lambda t: t / "absent.out", FileNotFoundError, 2, "No such file", None),
    "directory": ("loewdin", lambda t: t, IsADirectoryError, 21, "Is a directory", None),
    # No file can be named so: refused as the reader refuses it, EINVAL.
    "NUL in the path": ("soc", lambda t: f"{t}/run\0.out", OSError, 22, "Invalid argument", None),
    "NUL in a bytes path": ("loewdin", lambda t: b"run.out\0", OSError, 22, "Invalid argument", None),
    "not UTF-8": ("soc", latin1, ParseError, None, "valid UTF-8", "0.41293 \ufffd"),
    "no SOC section": ("soc", lambda t: LOEWDIN, NoSectionError, None, "spin-orbit", None),
    "no Loewdin table": ("loewdin", lambda t: SOC, NoSectionError, None, "Löwdin", None),
    "bad SOC number": (
        "soc",
        lambda t: altered(SOC, "0.41293", "0.4l293", t),
        ParseError,
        None,
        "real",
        "0.4l293",
    ),
    # An ORCA 6 section (no ORCA 5 banner) with a state line without its colon:
    # malformed, not missing.
    "malformed ORCA 6 section": (
        "soc",
        lambda t: altered(DATA / "tddft_soc_orca6_layout.out", "STATE  1:", "STATE  1", t),
        ParseError,
        None,
        "missing",
        "STATE  1 ",
    ),
    "bad Loewdin number": (
        "loewdin",
        lambda t: altered(LOEWDIN, "99.2", "99.x", t),
        ParseError,
        None,
        "real",
        "99.x",
    ),
    "corrupt gzip": ("soc", corrupt_gzip, ParseError, None, "gzip", None),
    "truncated xz": ("soc", truncated_xz, ParseError, None, "xz", None),
}


@pytest.mark.parametrize("case", FAILURES)
def test_failures_are_ordinary_exceptions(case: str, tmp_path: Path) -> None:
    reader, make, cls, errno, text, culprit = FAILURES[case]
    path = make(tmp_path)
    read = read_soc if reader == "soc" else read_loewdin
    with pytest.raises(Exception) as info:
        read(path)
    e = info.value
    assert type(e) is cls
    assert text in str(e)
    if errno is not None:
        assert (e.errno, e.filename) == (errno, os.fspath(path))
        assert e.strerror and "os error" not in e.strerror and e.report is None
        return
    assert e.path == path if isinstance(path, (str, bytes)) else os.fspath(e.path) == str(path)
    assert text in e.reason and e.report is None
    if culprit is None:
        assert (e.line, e.line_text) == (None, None)
        assert str(e) == f"{os.fspath(path)}: {e.reason}"
        return
    # The line that holds the culprit, counted in the text of the file.
    lines = Path(path).read_bytes().decode("utf-8", "replace").splitlines()
    number = next(i for i, line in enumerate(lines, 1) if culprit in line)
    assert (e.line, e.line_text) == (number, lines[number - 1])
    assert str(e) == f"{os.fspath(path)}:{number}: {e.reason}"


def test_no_section_is_the_same_for_both_readers() -> None:
    with pytest.raises(NoSectionError) as soc:
        read_soc(LOEWDIN)
    with pytest.raises(NoSectionError) as loewdin:
        read_loewdin(SOC)
    assert isinstance(soc.value, ValueError) and isinstance(loewdin.value, ValueError)


def test_nothing_reaches_fd2(capfd: pytest.CaptureFixture[str]) -> None:
    # The reader writes no report: the exception carries what there is to know.
    for show_report in (False, True):
        with pytest.raises(NoSectionError) as info:
            read_soc(LOEWDIN, show_report=show_report)
        assert info.value.report is None
    assert capfd.readouterr().err == ""


def run_python(code: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)


def test_reading_with_fd2_closed(tmp_path: Path) -> None:
    # A daemon may run without fd 2: reading neither needs nor touches it.
    code = (
        "import os, kelvaro_tools as k\n"
        "os.close(2)\n"
        f"for f in ({str(tmp_path / 'absent.out')!r}, {str(LOEWDIN)!r}, {str(SOC)!r}):\n"
        "    try: print(len(k.read_soc(f)['soc_matrix']['eigenvectors']))\n"
        "    except Exception as e: print(type(e).__name__, e.report)\n"
    )
    r = run_python(code)
    assert r.stdout.splitlines() == ["FileNotFoundError None", "NoSectionError None", "5"]


def test_keyboard_interrupt_passes_through(monkeypatch: pytest.MonkeyPatch, tmp_path: Path) -> None:
    from kelvaro_tools import reading

    class Interrupted:
        @staticmethod
        def read(*args: object, **kwargs: object) -> None:
            raise KeyboardInterrupt

    open_before = sorted(os.listdir("/proc/self/fd"))
    monkeypatch.setattr(reading, "_reader", Interrupted)
    for path in (SOC, compressed(SOC, ".gz", tmp_path)):
        with pytest.raises(KeyboardInterrupt):
            read_soc(path)
    # The file and the memory file of the decompressed input are closed again.
    assert sorted(os.listdir("/proc/self/fd")) == open_before


def test_exceptions_pickle_with_their_attributes() -> None:
    import pickle

    e = pickle.loads(pickle.dumps(NoSectionError("a.out", "no section", "report")))
    assert (type(e), e.path, e.reason, e.report) == (NoSectionError, "a.out", "no section", "report")
    assert (e.line, e.line_text, str(e)) == (None, None, "a.out: no section")
    cut = IncompleteSectionError(b"b.out", "the file ends inside the section", None, 7, " STATE 2: 1")
    e = pickle.loads(pickle.dumps(cut))
    assert (type(e), e.path, e.line, e.line_text) == (IncompleteSectionError, b"b.out", 7, " STATE 2: 1")
    assert str(e) == "b.out:7: the file ends inside the section" and isinstance(e, ParseError)


# --- warnings ------------------------------------------------------------------


def with_termination(source: Path, tmp_path: Path) -> Path:
    path = tmp_path / source.name
    path.write_bytes(
        source.read_bytes() + b"\n                 ****ORCA TERMINATED NORMALLY****\n"
        b"TOTAL RUN TIME: 0 days 0 hours 0 minutes 1 seconds 0 msec\n"
    )
    return path


@pytest.mark.filterwarnings("error")
def test_warnings(tmp_path: Path) -> None:
    # Finished outputs: no warning.
    read_soc(with_termination(SOC, tmp_path))
    read_loewdin(THREE_TABLES, "all")
    # Unfinished (no termination line): one line naming the file.
    with pytest.warns(IncompleteOutputWarning) as caught:
        read_soc(SOC)
    assert [str(w.message) for w in caught] == [
        f"{SOC}: no '****ORCA TERMINATED NORMALLY****' line; "
        "ORCA may not have finished and the output may be incomplete"
    ]
    with pytest.warns(IncompleteOutputWarning, match="casscf_loewdin.out"):
        read_loewdin(LOEWDIN)


# A section without rows (ROCIS prints its SOC section so): which reader,
# fixture, `which`, whether ORCA finished, the warning's text (None: none).
WITHOUT_ROWS = [
    ("soc", "tddft_soc_section_without_block.out", "first", True, None),
    ("loewdin", "casscf_loewdin_table_without_orbitals.out", "first", True, None),
    ("loewdin", "casscf_loewdin_table_without_orbitals.out", "all", True, None),
    (
        "loewdin",
        "casscf_loewdin_table_without_orbitals.out",
        "first",
        False,
        "the Löwdin table holds no orbitals, and there is no '****ORCA TERMINATED NORMALLY****' "
        "line; ORCA may have stopped before printing them",
    ),
]


@pytest.mark.parametrize(("reader", "name", "which", "done", "text"), WITHOUT_ROWS)
def test_a_section_without_rows_is_empty(
    reader: str, name: str, which: str, done: bool, text: str | None, tmp_path: Path
) -> None:
    path = DATA / name
    if done and b"ORCA TERMINATED NORMALLY" not in path.read_bytes():
        path = with_termination(path, tmp_path)
    if not done:
        path = unfinished(path, tmp_path)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = read_soc(path) if reader == "soc" else read_loewdin(path, which)  # type: ignore[call-overload]
    if reader == "soc":
        assert result == {"soc_matrix": {"eigenvectors": []}}
    else:
        assert result == (
            [{"orbital_contributions": []}] if which == "all" else {"orbital_contributions": []}
        )
    if text is None:
        assert caught == []
    else:
        # One warning, a kind of IncompleteOutputWarning, so that filters on that still work.
        assert [(w.category, str(w.message)) for w in caught] == [(EmptySectionWarning, f"{path}: {text}")]
        assert issubclass(EmptySectionWarning, IncompleteOutputWarning)


def test_soc_banner_cut_off_before_its_block_is_incomplete(tmp_path: Path) -> None:
    # Without the termination line nothing closes the banner: the run may have
    # stopped before the eigenvectors, so the section is not called empty.
    path = unfinished(DATA / "tddft_soc_section_without_block.out", tmp_path)
    with pytest.raises(IncompleteSectionError) as info:
        read_soc(path)
    lines = path.read_bytes().splitlines()
    assert (info.value.line, info.value.line_text) == (len(lines), lines[-1].decode())


def test_soc_banner_after_the_eigenvectors_keeps_them(tmp_path: Path) -> None:
    # The module gives the last SOC section, here one without eigenvectors;
    # the package gives the last one that holds some.
    path = tmp_path / "two.out"
    path.write_bytes(SOC.read_bytes() + (DATA / "tddft_soc_section_without_block.out").read_bytes())
    assert kelvaro.parse_tddft(str(path)) == {"soc_matrix": {"eigenvectors": []}}
    assert bits(read_soc(path)) == bits(kelvaro.parse_tddft(str(SOC)))


# --- a section cut off by the end of the file -------------------------------------


def cut_soc(real_dir: Path, tmp_path: Path) -> tuple[Path, int]:
    """orca5.0_tddft_soc_dvb.out cut inside the line "STATE 20:  39588.35",
    after "395"; the path and the number of that line."""
    text = (real_dir / "orca5.0_tddft_soc_dvb.out").read_bytes()
    at = text.index(b" STATE 20:  39588.35")
    path = tmp_path / "cut.out"
    path.write_bytes(text[: at + len(b" STATE 20:  395")])
    return path, text[:at].count(b"\n") + 1


def test_a_soc_block_cut_off_by_the_end_of_the_file(real_dir: Path, tmp_path: Path) -> None:
    path, line = cut_soc(real_dir, tmp_path)
    with pytest.raises(IncompleteSectionError) as info:
        read_soc(path)
    e = info.value
    assert (e.line, e.line_text) == (line, " STATE 20:  395")
    assert str(e) == f"{path}:{line}: the file ends inside the section"
    # partial=True: the states up to STATE 19, whose lines are complete.
    with pytest.warns(IncompleteOutputWarning) as caught:
        states = read_soc(path, partial=True)["soc_matrix"]["eigenvectors"]
    assert [str(w.message) for w in caught] == [
        f"{path}:{line}: the file ends inside the SOC section; "
        "the rows up to its last complete line are given"
    ]
    whole = read_soc(real_dir / "orca5.0_tddft_soc_dvb.out")["soc_matrix"]["eigenvectors"]
    assert [s["n"] for s in states] == list(range(20))
    assert bits(states) == bits(whole[:20])
    # STATE 19: 0.50000 0.63587 -0.30930 : 6 1 -1 and 0.50000 -0.00091 -0.70711 : 6 1 1.
    assert [(c["real"], c["ms"]) for c in states[19]["elements"]] == [
        (f32("0.63587"), -1),
        (f32("-0.00091"), 1),
    ]


# Löwdin tables cut off by the end of the file: fixture, `which`, the number
# of orbitals whose blocks are complete (from the text).
CUT_TABLES = [
    ("title", "first", 0),
    ("second block", "first", 6),
    ("second block", "all", 6),
    ("third table", "last", 0),
]


@pytest.mark.parametrize(("where", "which", "orbitals"), CUT_TABLES)
def test_a_loewdin_table_cut_off(where: str, which: str, orbitals: int, tmp_path: Path) -> None:
    if where == "title":
        path = DATA / "casscf_loewdin_title_without_table.out"
    else:
        text = (LOEWDIN if where == "second block" else THREE_TABLES).read_bytes()
        # Cut after the orbital-number line of the block of orbitals 6 and 7,
        # or inside the title of the third table.
        mark = (
            b"  0.25013" if where == "second block" else b"COMPOSITIONS\n----------------------------\n\n   "
        )
        at = text.index(mark) if where == "second block" else text.rindex(mark) + len(mark)
        path = tmp_path / "cut.out"
        path.write_bytes(text[:at])
    lines = path.read_bytes().splitlines()
    with pytest.raises(IncompleteSectionError) as info:
        read_loewdin(path, which)  # type: ignore[call-overload]
    assert (info.value.line, info.value.line_text) == (len(lines), lines[-1].decode())
    with pytest.warns(IncompleteOutputWarning, match="the file ends inside the Löwdin table"):
        result = read_loewdin(path, which, partial=True)  # type: ignore[call-overload]
    last = result[-1] if which == "all" else result
    assert len(last["orbital_contributions"]) == orbitals
    if which == "all":
        assert len(result) == 1
    if orbitals:
        assert bits(last["orbital_contributions"]) == bits(
            kelvaro.parse_casscf(str(LOEWDIN))["orbital_contributions"][:orbitals]
        )


def test_a_cut_table_after_complete_ones(tmp_path: Path) -> None:
    # The first tables of a file whose last one is cut off read alone.
    text = THREE_TABLES.read_bytes()
    path = tmp_path / "cut.out"
    path.write_bytes(text[: text.rindex(b"  97.0")])
    assert summary(read_loewdin(path)) == expected(0)
    with pytest.raises(IncompleteSectionError):
        read_loewdin(path, "all")
    with pytest.warns(IncompleteOutputWarning):
        tables = read_loewdin(path, "all", partial=True)
    assert [summary(t) for t in tables[:2]] == [expected(0), expected(1)]


def test_warnings_point_at_the_caller() -> None:
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        read_soc(SOC)
    assert [Path(w.filename).name for w in caught] == [Path(__file__).name]


def test_real_outputs(real_dir: Path, tmp_path: Path) -> None:
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        soc = read_soc(real_dir / "orca5.0_tddft_soc_dvb.out")
        assert len(soc["soc_matrix"]["eigenvectors"]) == 41
        table = read_loewdin(compressed(real_dir / "orca4.2_casscf.out", ".gz", tmp_path), "last")
        assert len(table["orbital_contributions"]) == 104
        # ROCIS prints the SOC section's banner without the block, and finishes.
        assert read_soc(real_dir / "orca4.2_rocis_dvb.out") == {"soc_matrix": {"eigenvectors": []}}


def test_importing_the_package_imports_nothing_heavy() -> None:
    heavy = ["pyarrow", "pandas", "numpy", "dask", "distributed", "matplotlib", "tqdm", "zstandard"]
    r = run_python(f"import sys, kelvaro_tools\nprint([m for m in {heavy!r} if m in sys.modules])")
    assert r.stdout.strip() == "[]", r.stderr
    assert kelvaro_tools.__all__ and all(hasattr(kelvaro_tools, n) for n in ("read_soc", "ParseError"))


def test_the_package_namespace_holds_what_it_offers() -> None:
    names = dir(kelvaro_tools)
    assert not {"Any", "TYPE_CHECKING", "annotations"} & set(names)
    assert set(kelvaro_tools.__all__) <= set(names)
    # Every documented name is reachable, the lazy ones included.
    assert all(hasattr(kelvaro_tools, n) for n in kelvaro_tools.__all__)
    from kelvaro_tools import spectra

    assert kelvaro_tools.FOSC_PER_INTEGRATED_EPSILON == spectra.FOSC_PER_INTEGRATED_EPSILON


@pytest.mark.parametrize("missing", ["numpy", "pyarrow"])
@pytest.mark.parametrize("name", ["soc_table", "absorption_spectra", "excited_states"])
def test_a_table_function_without_its_extra_names_the_extra(missing: str, name: str) -> None:
    # pyarrow no longer brings numpy: either may be what is missing.
    script = (
        f"import sys; sys.modules[{missing!r}] = None\n"
        "import kelvaro_tools\n"
        "try:\n"
        f"    kelvaro_tools.{name}\n"
        "except ModuleNotFoundError as e:\n"
        "    print(e.name); print(e)\n"
    )
    r = run_python(script)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == [
        missing,
        f"kelvaro_tools.{name} needs {missing}: pip install 'kelvaro[tables]'",
    ]


LAZY_NAMES_AFTER_IMPORTS = """
import importlib, inspect, pkgutil, sys, types
import kelvaro_tools as kt

getattr(kt, FIRST)
# Importing a submodule binds it as an attribute of the package: no public
# name may be shadowed by one, whatever was imported first.
for m in pkgutil.iter_modules(kt.__path__):
    if m.name != "__main__":
        importlib.import_module("kelvaro_tools." + m.name)
wrong = [n for n in kt.__all__ if isinstance(getattr(kt, n), types.ModuleType)]
print(wrong, inspect.isfunction(kt.collect), kt.collect.__name__)
"""


@pytest.mark.parametrize("first", ["Collected", "collect", "soc_table"])
def test_public_names_stay_what_they_are_whatever_was_imported(first: str) -> None:
    pytest.importorskip("pyarrow")
    r = run_python(LAZY_NAMES_AFTER_IMPORTS.replace("FIRST", repr(first)))
    assert r.stdout.split() == ["[]", "True", "collect"], r.stderr
