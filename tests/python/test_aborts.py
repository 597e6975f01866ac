"""Files that cannot be read or parsed: each way of aborting, seen from Python
as an AbortException with its message, and the class itself."""

import os
import sys

import pytest

import kelvaro

from support import (
    FUNCTIONS,
    IS_A_DIRECTORY,
    MISSING_VALUE,
    NOT_FOUND,
    NOT_UTF8,
    NUL_IN_PATH,
    PERMISSION_DENIED,
    integer_failure,
    real_failure,
)


def check_abort(exc, message, abort_class):
    assert type(exc) is abort_class
    assert exc.args == (message,)
    assert str(exc) == message


# --- reading the file ---------------------------------------------------------


@pytest.mark.parametrize("name", FUNCTIONS)
@pytest.mark.parametrize(
    "make_path, message",
    [
        (lambda tmp: str(tmp / "absent.out"), NOT_FOUND),
        (lambda tmp: str(tmp / "no-such-dir" / "absent.out"), NOT_FOUND),
        (lambda tmp: str(tmp), IS_A_DIRECTORY),
        (lambda tmp: "absent\0.out", NUL_IN_PATH),
        # The NUL is refused before opening, even behind the name of a readable file.
        (lambda tmp: str(tmp / "present.out") + "\0", NUL_IN_PATH),
    ],
    ids=["missing-file", "missing-directory", "directory", "nul", "nul-after-existing-file"],
)
def test_unreadable_file(name, make_path, message, tmp_path, abort_of, abort_class):
    (tmp_path / "present.out").write_text("LOEWDIN ORBITAL-COMPOSITIONS\n")
    check_abort(abort_of(getattr(kelvaro, name), make_path(tmp_path)), message, abort_class)


@pytest.mark.parametrize(
    "name, fixture",
    [
        ("parse_tddft", "tddft_soc_orca5_layout.out"),
        ("parse_casscf", "casscf_loewdin_narrow_last_block.out"),
        # A file that otherwise gives None is refused as well: the parser never runs.
        ("parse_casscf", "tddft_soc_orca5_layout.out"),
    ],
)
def test_one_latin1_byte_outside_the_sections(name, fixture, data_dir, write_file, abort_of, abort_class):
    text = (data_dir / fixture).read_bytes()
    path = write_file(b"Job run by Ren\xe9\n" + text)
    check_abort(abort_of(getattr(kelvaro, name), path), NOT_UTF8, abort_class)


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads files without read permission")
@pytest.mark.parametrize("name", FUNCTIONS)
def test_file_without_read_permission(name, write_file, abort_of, abort_class):
    path = write_file("LOEWDIN ORBITAL-COMPOSITIONS\n")
    os.chmod(path, 0)
    check_abort(abort_of(getattr(kelvaro, name), path), PERMISSION_DENIED, abort_class)


# --- parsing ------------------------------------------------------------------


def soc_block(*lines):
    return "\n".join(
        ["ORCA SPIN-ORBIT COUPLING CALCULATION", "Eigenvectors of the SOC matrix:", "", *lines, "", ""]
    )


TDDFT_ABORTS = [
    ("no-section", "nothing of interest\n", MISSING_VALUE),
    (
        "orca6-start-with-trailing-blank",
        "TD-DFT/TDA SPIN-ORBIT COUPLING \nEigenvectors of the SOC matrix:\n\n STATE 0: 0.0\n\n",
        MISSING_VALUE,
    ),
    ("blank-line-in-block", soc_block(" STATE 0: 0.0", "    "), MISSING_VALUE),
    ("state-without-colon", soc_block(" STATE 1"), MISSING_VALUE),
    ("component-with-two-values-before-colon", soc_block(" STATE 0: 0.0", " 0.5 0.1 : 1 2 3"), MISSING_VALUE),
    # The missing value is found while classifying, before any number is read.
    ("blank-line-after-bad-number", soc_block(" STATE x: 0.0", "    "), MISSING_VALUE),
    ("state-number-letter", soc_block(" STATE x: 0.0"), integer_failure("InvalidDigit")),
    ("state-number-empty", soc_block(" STATE : 1.0"), integer_failure("Empty")),
    ("state-energy-empty", soc_block(" STATE 1:"), real_failure("Empty")),
    ("state-energy-comma", soc_block(" STATE 1: 1,5"), real_failure("Invalid")),
    ("weight-with-d-exponent", soc_block(" STATE 1: 1.0", " 1.0d0 0.0 1.0 : 0 1 0"), real_failure("Invalid")),
    ("root-minus-zero", soc_block(" STATE 1: 1.0", " 1.0 0.0 1.0 : -0 1 0"), integer_failure("InvalidDigit")),
    ("spin-256", soc_block(" STATE 1: 1.0", " 1.0 0.0 1.0 : 0 256 0"), integer_failure("PosOverflow")),
    ("ms-minus-129", soc_block(" STATE 1: 1.0", " 1.0 0.0 1.0 : 0 1 -129"), integer_failure("NegOverflow")),
]

LOEWDIN_START = [
    "----------------------------",
    "LOEWDIN ORBITAL-COMPOSITIONS",
    "----------------------------",
    "",
]
NUMBERS = "        0         1         2         3         4         5"
ENERGIES = "   -1.0000   -0.5000    0.0000    0.5000    1.0000    1.5000"
OCCUPATIONS = "    2.0000    2.0000    2.0000    0.0000    0.0000    0.0000"
DIVIDER = "  --------  --------  --------  --------  --------  --------"
ROW = " 0 C  s        1.0       2.0       3.0       4.0       5.0       6.0"
HEAD = [NUMBERS, ENERGIES, OCCUPATIONS, DIVIDER]
END = ["", "-" * 78, ""]


def loewdin(*lines):
    return "\n".join([*LOEWDIN_START, *lines])


CASSCF_ABORTS = [
    ("two-header-lines", loewdin(NUMBERS, ENERGIES, DIVIDER, ROW, *END), "Table divider expected"),
    ("contribution-between-blocks", loewdin(*HEAD, ROW, "", ROW, *END), "Encountered Contribution"),
    ("divider-between-blocks", loewdin(*HEAD, ROW, "", DIVIDER, *END), "Encountered Divider"),
    (
        "two-values-in-six-column-block",
        loewdin(*HEAD, ROW, " 1 O  pz       1.0       2.0", *END),
        'Unexpected token Some(TableHeader(["1", "O", "pz", "1.0", "2.0"]))',
    ),
    ("block-at-end-of-text", loewdin(*HEAD, ROW), "Unexpected token None"),
    (
        "block-ended-by-section-divider",
        loewdin(*HEAD, ROW, "-" * 78),
        "Unexpected token Some(SectionDivider)",
    ),
    ("blank-line-in-section", loewdin(*HEAD, ROW, "   ", *END), MISSING_VALUE),
    # Found while classifying, so it wins over the assembly failure on an earlier line.
    ("blank-line-after-assembly-fault", loewdin(*HEAD, ROW, "-" * 8, "   ", *END), MISSING_VALUE),
    ("contribution-with-too-few-values", loewdin(*HEAD, " 0 C  s   1.0  2.0  3.0  4.0", *END), MISSING_VALUE),
    (
        "energy-line-too-short",
        loewdin(
            NUMBERS, "   -1.0000   -0.5000    0.0000    0.5000    1.0000", OCCUPATIONS, DIVIDER, ROW, *END
        ),
        MISSING_VALUE,
    ),
    (
        "orbital-number-negative",
        loewdin(NUMBERS.replace("        0", "       -1"), *HEAD[1:], ROW, *END),
        integer_failure("InvalidDigit"),
    ),
    (
        "orbital-number-above-u32",
        loewdin(NUMBERS.replace("        0", "4294967296"), *HEAD[1:], ROW, *END),
        integer_failure("PosOverflow"),
    ),
    (
        "energy-comma",
        loewdin(NUMBERS, ENERGIES.replace("-1.0000", "-1,0000"), *HEAD[2:], ROW, *END),
        real_failure("Invalid"),
    ),
    (
        "contribution-atom-letter",
        loewdin(*HEAD, ROW.replace(" 0 C", " a C"), *END),
        integer_failure("InvalidDigit"),
    ),
    ("contribution-value-letter", loewdin(*HEAD, ROW.replace("6.0", "x.0"), *END), real_failure("Invalid")),
    # Narrow-looking lines that are not the three header lines of a narrow block.
    (
        "four-numbers-not-followed-by-divider",
        loewdin("   6   7   8   9", "  1.0  2.0  3.0  4.0", "  2.0  2.0  2.0  2.0", ROW, *END),
        "Encountered Contribution",
    ),
    (
        "two-numbers-not-followed-by-divider",
        loewdin("   6   7", "  1.0  2.0", "  2.0  2.0", ROW, *END),
        MISSING_VALUE,
    ),
    (
        "narrow-block-with-short-contribution-line",
        loewdin("   6   7", "  1.0  2.0", "  2.0  2.0", "  --------  --------", " 0 C", *END),
        MISSING_VALUE,
    ),
    (
        "narrow-block-ended-by-section-divider",
        loewdin(
            "   6   7", "  1.0  2.0", "  2.0  2.0", "  --------  --------", " 0 C  s  1.0  2.0", "-" * 78
        ),
        "Unexpected token Some(SectionDivider)",
    ),
]

PARSER_ABORTS = [("parse_tddft", *case) for case in TDDFT_ABORTS] + [
    ("parse_casscf", *case) for case in CASSCF_ABORTS
]


@pytest.mark.parametrize(
    "name, text, message",
    [case[:1] + case[2:] for case in PARSER_ABORTS],
    ids=[f"{case[0]}-{case[1]}" for case in PARSER_ABORTS],
)
def test_parser_abort(name, text, message, write_file, abort_of, abort_class):
    check_abort(abort_of(getattr(kelvaro, name), write_file(text)), message, abort_class)


def test_casscf_text_to_tddft_is_missing_value(data_dir, abort_of, abort_class):
    path = str(data_dir / "casscf_loewdin_narrow_last_block.out")
    check_abort(abort_of(kelvaro.parse_tddft, path), MISSING_VALUE, abort_class)


# --- the exception class ------------------------------------------------------


def test_not_caught_by_except_exception(tmp_path):
    caught_by = None
    try:
        try:
            kelvaro.parse_tddft(str(tmp_path / "absent.out"))
        except Exception:  # the point of the test
            caught_by = "Exception"
    except BaseException:
        caught_by = "BaseException"
    assert caught_by == "BaseException"


def test_one_class_for_every_abort(tmp_path, write_file, abort_of, abort_class):
    first = abort_of(kelvaro.parse_tddft, str(tmp_path / "absent.out"))
    second = abort_of(kelvaro.parse_casscf, write_file(loewdin(*HEAD, ROW)))
    assert type(first) is type(second) is abort_class


def test_class_face(abort_class):
    cls = abort_class
    assert cls.__name__ == "AbortException"
    assert cls.__qualname__ == "AbortException"
    assert cls.__module__ == "kelvaro_runtime"
    assert cls.__bases__ == (BaseException,)
    assert cls.__mro__ == (cls, BaseException, object)
    assert not issubclass(cls, Exception)
    doc = cls.__doc__
    assert isinstance(doc, str)
    assert doc.startswith("\n") and doc.endswith("\n")
    assert "BaseException" in doc
    # Reachable only through raised instances.
    assert not hasattr(kelvaro, "AbortException")
    assert "kelvaro_runtime" not in sys.modules


class _RaisingName(str):
    """A keyword name whose str() raises the exception it was given."""

    exc: BaseException

    def __str__(self):
        raise self.exc


@pytest.mark.parametrize("name", FUNCTIONS)
@pytest.mark.parametrize(
    "args, message",
    [(("it went wrong",), "it went wrong"), (("",), ""), ((), "")],
    ids=["text", "empty-text", "no-argument"],
)
def test_abort_coming_back_from_python_keeps_its_message(name, args, message, abort_class):
    # An AbortException raised by Python code that the module calls is
    # resumed as a new abort with the same message, even an empty one.
    keyword = _RaisingName("unexpected")
    keyword.exc = abort_class(*args)
    with pytest.raises(BaseException) as info:
        getattr(kelvaro, name)(**{keyword: 1})
    assert type(info.value) is abort_class
    assert info.value is not keyword.exc
    assert info.value.args == (message,)
