"""kelvaro_tools.read_soc / read_loewdin: any path, compressed inputs, the
exception classes, the captured report, the last and every Löwdin table, and
the warnings about unfinished outputs."""

import bz2
import gzip
import lzma
import os
import struct
import subprocess
import sys
import warnings
from pathlib import Path

import pytest

import kelvaro
import kelvaro_tools
from kelvaro_tools import (
    EmptySectionWarning,
    IncompleteOutputWarning,
    NoSectionError,
    ParseError,
    read_loewdin,
    read_soc,
)
from kelvaro_tools.reading import LOEWDIN_TITLE, marker_lines

from support import DATA, LOEWDIN, SOC, THREE_TABLES, altered, f32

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
# White_Space, also after a CR), nothing after but the line end.
MARKERS = [
    (b"LOEWDIN ORBITAL-COMPOSITIONS\n", [0]),
    (b"x\n  \tLOEWDIN ORBITAL-COMPOSITIONS\r\nLOEWDIN ORBITAL-COMPOSITIONS", [2, 35]),
    ("\u00a0\u3000LOEWDIN ORBITAL-COMPOSITIONS\n".encode(), [0]),
    (b"LOEWDIN ORBITAL-COMPOSITIONS \n", []),
    (b"LOEWDIN ORBITAL-COMPOSITIONS\r\r\n", []),
    (b"LOEWDIN ORBITAL-COMPOSITIONS\r", []),
    (b"a LOEWDIN ORBITAL-COMPOSITIONS\n", []),
    ("\u200bLOEWDIN ORBITAL-COMPOSITIONS\n".encode(), []),
    (b"LOEWDIN ORBITAL-COMPOSITIONS:\n", []),
]


@pytest.mark.parametrize(("text", "starts"), MARKERS)
def test_title_lines(text: bytes, starts: list[int]) -> None:
    assert marker_lines(text, LOEWDIN_TITLE) == starts


def test_last_table_of_a_file_not_utf8_before_it(tmp_path: Path) -> None:
    # The module would refuse the whole file; so does "last", though the
    # bad byte stands before the table it reads.
    text = THREE_TABLES.read_bytes()
    path = tmp_path / "latin1.out"
    path.write_bytes(text.replace(b"CYCLE   2", b"CYCL\xc9   2"))
    with pytest.raises(ParseError, match="valid UTF-8"):
        read_loewdin(path, "last")


def test_a_bad_later_table_fails_all_but_not_first(tmp_path: Path) -> None:
    text = THREE_TABLES.read_bytes()
    path = tmp_path / "bad.out"
    path.write_bytes(text.replace(b"86.5", b"86.x"))
    assert summary(read_loewdin(path)) == expected(0)
    for which in ("last", "all"):
        with pytest.raises(ParseError, match="real"):
            read_loewdin(path, which)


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
    path = tmp_path / "latin1.out"
    path.write_bytes(SOC.read_bytes() + "Löwdin\n".encode("latin-1"))
    return path


# (reader, file maker, exception class, errno or None, text in the message)
FAILURES = {
    "missing": ("soc", lambda t: t / "absent.out", FileNotFoundError, 2, "No such file"),
    "directory": ("loewdin", lambda t: t, IsADirectoryError, 21, "Is a directory"),
    "not UTF-8": ("soc", latin1, ParseError, None, "valid UTF-8"),
    "no SOC section": ("soc", lambda t: LOEWDIN, NoSectionError, None, "spin-orbit"),
    "no Loewdin table": ("loewdin", lambda t: SOC, NoSectionError, None, "Löwdin"),
    "bad SOC number": ("soc", lambda t: altered(SOC, "0.41293", "0.4l293", t), ParseError, None, "real"),
    # An ORCA 6 section (no ORCA 5 banner) with a state line without its colon:
    # malformed, not missing.
    "malformed ORCA 6 section": (
        "soc",
        lambda t: altered(DATA / "tddft_soc_orca6_layout.out", "STATE  1:", "STATE  1", t),
        ParseError,
        None,
        "missing",
    ),
    "bad Loewdin number": (
        "loewdin",
        lambda t: altered(LOEWDIN, "99.2", "99.x", t),
        ParseError,
        None,
        "real",
    ),
    "corrupt gzip": ("soc", corrupt_gzip, ParseError, None, "gzip"),
    "truncated xz": ("soc", truncated_xz, ParseError, None, "xz"),
}


@pytest.mark.parametrize("case", FAILURES)
def test_failures_are_ordinary_exceptions(case: str, tmp_path: Path) -> None:
    reader, make, cls, errno, text = FAILURES[case]
    path = make(tmp_path)
    read = read_soc if reader == "soc" else read_loewdin
    with pytest.raises(Exception) as info:
        read(path)
    e = info.value
    assert type(e) is cls
    assert text in str(e)
    if errno is not None:
        assert (e.errno, e.filename) == (errno, os.fspath(path))
        assert e.strerror and "os error" not in e.strerror
    else:
        assert e.path == path if isinstance(path, (str, bytes)) else os.fspath(e.path) == str(path)
        assert text in e.reason


def test_no_section_is_the_same_for_both_readers() -> None:
    with pytest.raises(NoSectionError) as soc:
        read_soc(LOEWDIN)
    with pytest.raises(NoSectionError) as loewdin:
        read_loewdin(SOC)
    assert isinstance(soc.value, ValueError) and isinstance(loewdin.value, ValueError)


def test_the_report_goes_into_the_exception(capfd: pytest.CaptureFixture[str]) -> None:
    with pytest.raises(ParseError) as info:
        read_soc(LOEWDIN)
    report = info.value.report
    assert report is not None and "expected value is missing" in report
    assert "aborted at" in report
    assert capfd.readouterr().err == ""


def run_python(code: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)


def test_nothing_reaches_the_terminal_unless_asked(tmp_path: Path) -> None:
    code = (
        "import kelvaro_tools as k\n"
        f"for f in ({str(tmp_path / 'absent.out')!r}, {str(LOEWDIN)!r}):\n"
        "    try: k.read_soc(f)\n"
        "    except Exception as e: print(type(e).__name__)\n"
        f"try: k.read_soc({str(LOEWDIN)!r}, show_report=True)\n"
        "except Exception as e: print(type(e).__name__, e.report)\n"
    )
    r = run_python(code)
    assert r.stdout.split("\n")[:3] == ["FileNotFoundError", "NoSectionError", "NoSectionError None"]
    # Only the report asked for reached fd 2.
    assert r.stderr.count("aborted at") == 1 and "expected value is missing" in r.stderr


def test_fd2_is_restored_whatever_the_call_does() -> None:
    from kelvaro_tools.reading import _call_module

    before = os.fstat(2)

    def interrupted(_: str) -> None:
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        _call_module(interrupted, "x", capture=True)
    after = os.fstat(2)
    assert (after.st_ino, after.st_dev) == (before.st_ino, before.st_dev)


def test_keyboard_interrupt_passes_through(monkeypatch: pytest.MonkeyPatch) -> None:
    def interrupted(_: str) -> None:
        raise KeyboardInterrupt

    monkeypatch.setattr(kelvaro, "parse_tddft", interrupted)
    with pytest.raises(KeyboardInterrupt):
        read_soc(SOC)


def test_exceptions_pickle_with_their_attributes() -> None:
    import pickle

    e = pickle.loads(pickle.dumps(NoSectionError("a.out", "no section", "report")))
    assert (type(e), e.path, e.reason, e.report) == (NoSectionError, "a.out", "no section", "report")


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
    # Unfinished (no termination line) and an SOC section without eigenvectors.
    with pytest.warns(IncompleteOutputWarning, match="tddft_soc.out: no '\\*\\*\\*\\*ORCA TERMINATED"):
        read_soc(SOC)
    empty = with_termination(DATA / "tddft_soc_section_without_block.out", tmp_path)
    with pytest.warns(
        IncompleteOutputWarning, match="without_block.out: the SOC section holds no eigenvectors"
    ):
        assert read_soc(empty)["soc_matrix"]["eigenvectors"] == []
    with pytest.warns(IncompleteOutputWarning, match="casscf_loewdin.out"):
        read_loewdin(LOEWDIN)


# A section without rows: which reader, fixture, `which`, the warning's text.
EMPTY = [
    ("soc", "tddft_soc_section_without_block.out", "first", "the SOC section holds no eigenvectors"),
    ("loewdin", "casscf_loewdin_title_without_table.out", "first", "the Löwdin table holds no orbitals"),
    ("loewdin", "casscf_loewdin_title_without_table.out", "all", "the Löwdin table holds no orbitals"),
]


@pytest.mark.parametrize(("reader", "name", "which", "text"), EMPTY)
def test_a_section_without_rows_warns_empty(
    reader: str, name: str, which: str, text: str, tmp_path: Path
) -> None:
    path = with_termination(DATA / name, tmp_path)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        read_soc(path) if reader == "soc" else read_loewdin(path, which)  # type: ignore[call-overload]
    # Only the one warning, a kind of IncompleteOutputWarning, so that filters on that still work.
    assert [(w.category, str(w.message)) for w in caught] == [(EmptySectionWarning, f"{path}: {text}")]
    assert issubclass(EmptySectionWarning, IncompleteOutputWarning)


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
    with pytest.warns(IncompleteOutputWarning, match="no eigenvectors"):
        read_soc(real_dir / "orca4.2_rocis_dvb.out")


def test_importing_the_package_imports_nothing_heavy() -> None:
    heavy = ["pyarrow", "pandas", "numpy", "dask", "distributed", "matplotlib", "tqdm", "zstandard"]
    r = run_python(f"import sys, kelvaro_tools\nprint([m for m in {heavy!r} if m in sys.modules])")
    assert r.stdout.strip() == "[]", r.stderr
    assert kelvaro_tools.__all__ and all(hasattr(kelvaro_tools, n) for n in ("read_soc", "ParseError"))
