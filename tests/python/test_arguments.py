"""Binding of the one argument `filename` and extraction of the path text.

Every failing call here names a file that does not exist: binding and
extraction errors must be raised before any file is opened, so a call that
reached the reader would abort instead of raising the TypeError."""

import pathlib
import traceback

import pytest

import kelvaro

from support import FUNCTIONS

MISSING = "/nonexistent/kelvaro/missing.out"

# (id, positional args, keyword args, message with {f} for the function name)
BINDING_ERRORS = [
    ("two-positional", (MISSING, MISSING), {}, "{f}() takes 1 positional arguments but 2 were given"),
    (
        "two-positional-and-unexpected-keyword",
        (MISSING, MISSING),
        {"path": MISSING},
        "{f}() takes 1 positional arguments but 2 were given",
    ),
    (
        "three-positional-and-filename",
        (MISSING, MISSING, MISSING),
        {"filename": MISSING},
        "{f}() takes 1 positional arguments but 3 were given",
    ),
    (
        "positional-and-filename",
        (MISSING,),
        {"filename": MISSING},
        "{f}() got multiple values for argument 'filename'",
    ),
    ("positional-and-path", (MISSING,), {"path": MISSING}, "{f}() got an unexpected keyword argument 'path'"),
    (
        "filename-and-path",
        (),
        {"filename": MISSING, "path": MISSING},
        "{f}() got an unexpected keyword argument 'path'",
    ),
    # The first failing keyword decides.
    (
        "positional-then-path-then-filename",
        (MISSING,),
        {"path": 1, "filename": MISSING},
        "{f}() got an unexpected keyword argument 'path'",
    ),
    (
        "positional-then-filename-then-path",
        (MISSING,),
        {"filename": MISSING, "path": 1},
        "{f}() got multiple values for argument 'filename'",
    ),
    (
        "keyword-in-other-case",
        (),
        {"FILENAME": MISSING},
        "{f}() got an unexpected keyword argument 'FILENAME'",
    ),
    (
        "non-ascii-keyword",
        (),
        {"dateiname\u00e4": MISSING},
        "{f}() got an unexpected keyword argument 'dateiname\u00e4'",
    ),
    # A name without a UTF-8 form matches nothing; its text shows U+FFFD three times.
    (
        "lone-surrogate-keyword",
        (),
        {"\udc80": 1},
        "{f}() got an unexpected keyword argument '\ufffd\ufffd\ufffd'",
    ),
    (
        "lone-surrogate-keyword-after-positional",
        (MISSING,),
        {"a\udc80b": 1},
        "{f}() got an unexpected keyword argument 'a\ufffd\ufffd\ufffdb'",
    ),
    ("no-argument", (), {}, "{f}() missing 1 required positional argument: 'filename'"),
    (
        "bytes",
        (MISSING.encode(),),
        {},
        "argument 'filename': 'bytes' object cannot be converted to 'PyString'",
    ),
    (
        "bytes-by-keyword",
        (),
        {"filename": MISSING.encode()},
        "argument 'filename': 'bytes' object cannot be converted to 'PyString'",
    ),
    (
        "path-object",
        (pathlib.Path(MISSING),),
        {},
        "argument 'filename': 'PosixPath' object cannot be converted to 'PyString'",
    ),
    ("none", (None,), {}, "argument 'filename': 'NoneType' object cannot be converted to 'PyString'"),
    ("int", (3,), {}, "argument 'filename': 'int' object cannot be converted to 'PyString'"),
]


class _Outer:
    class Inner:
        pass


@pytest.mark.parametrize("name", FUNCTIONS)
@pytest.mark.parametrize(
    "args, kwargs, message",
    [case[1:] for case in BINDING_ERRORS],
    ids=[case[0] for case in BINDING_ERRORS],
)
def test_binding_and_extraction_errors(name, args, kwargs, message):
    fn = getattr(kelvaro, name)
    with pytest.raises(TypeError) as info:
        fn(*args, **kwargs)
    assert type(info.value) is TypeError
    assert info.value.args == (message.format(f=name),)


@pytest.mark.parametrize("name", FUNCTIONS)
def test_type_name_is_the_qualified_name(name):
    with pytest.raises(TypeError) as info:
        getattr(kelvaro, name)(_Outer.Inner())
    assert str(info.value) == "argument 'filename': '_Outer.Inner' object cannot be converted to 'PyString'"


@pytest.mark.parametrize("name", FUNCTIONS)
def test_wrapped_type_error_shows_no_cause_or_context(name):
    fn = getattr(kelvaro, name)
    try:
        raise KeyError("handled before the call")
    except KeyError:
        with pytest.raises(TypeError) as info:
            fn(b"x.out")
    exc = info.value
    assert exc.__cause__ is None
    assert exc.__suppress_context__ is True
    shown = "".join(traceback.format_exception(exc))
    assert "KeyError" not in shown
    assert "direct cause" not in shown


@pytest.mark.parametrize("name", FUNCTIONS)
def test_lone_surrogate_in_path_is_unicode_encode_error(name):
    with pytest.raises(UnicodeEncodeError) as info:
        getattr(kelvaro, name)("/nonexistent/\udc80.out")
    exc = info.value
    assert type(exc) is UnicodeEncodeError
    assert exc.encoding == "utf-8"
    assert exc.object == "/nonexistent/\udc80.out"
    assert (exc.start, exc.end) == (13, 14)
    assert not str(exc).startswith("argument")


class _PathStr(str):
    """A str subclass whose other faces all point elsewhere: only its characters count."""

    def __str__(self):
        return MISSING

    def __fspath__(self):
        return MISSING

    def encode(self, *args, **kwargs):
        return MISSING.encode()


@pytest.mark.parametrize(
    "name, fixture",
    [("parse_tddft", "tddft_soc_orca5_layout.out"), ("parse_casscf", "casscf_loewdin_narrow_last_block.out")],
)
def test_accepted_forms_of_the_path(name, fixture, data_dir):
    fn = getattr(kelvaro, name)
    path = str(data_dir / fixture)
    expected = fn(path)
    assert expected is not None
    assert fn(filename=path) == expected
    assert fn(_PathStr(path)) == expected
    assert fn(filename=_PathStr(path)) == expected
