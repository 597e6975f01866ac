"""Shared fixtures of the Python tests: fixture folders, temporary files and
the class of the module's abort exception."""

from pathlib import Path

import pytest

import kelvaro

from support import DATA, ROOT


@pytest.fixture(scope="session")
def data_dir() -> Path:
    """Our own small ORCA-like outputs."""
    return DATA


@pytest.fixture(scope="session")
def real_dir() -> Path:
    """Unmodified ORCA outputs kept beside the repository; not every checkout has them."""
    path = ROOT.parent / "shared" / "real"
    if not path.is_dir():
        pytest.skip(f"real ORCA outputs not available at {path}")
    return path


@pytest.fixture
def write_file(tmp_path):
    """Writes text (as UTF-8, line ends untouched) or bytes to a new file and
    returns its path as a str."""
    count = 0

    def write(content, name=None):
        nonlocal count
        count += 1
        path = tmp_path / (name or f"file{count}.out")
        if isinstance(content, str):
            content = content.encode("utf-8")
        path.write_bytes(content)
        return str(path)

    return write


def _abort_class_of(exc: BaseException) -> type:
    cls = type(exc)
    assert (cls.__module__, cls.__qualname__) == ("kelvaro_runtime", "AbortException"), (
        f"expected an AbortException, got {cls.__module__}.{cls.__qualname__}: {exc!r}"
    )
    return cls


@pytest.fixture(scope="session")
def abort_class_of():
    """Returns the AbortException class of a raised instance; the class is
    reachable no other way."""
    return _abort_class_of


@pytest.fixture
def abort_of(abort_class_of):
    """Calls fn(*args, **kwargs), which must abort; returns the raised instance."""

    def call(fn, *args, **kwargs) -> BaseException:
        with pytest.raises(BaseException) as info:
            fn(*args, **kwargs)
        abort_class_of(info.value)
        return info.value

    return call


@pytest.fixture(scope="session")
def abort_class(tmp_path_factory, abort_class_of) -> type:
    """The AbortException class, taken from the abort on a missing file."""
    missing = tmp_path_factory.mktemp("abort") / "missing.out"
    try:
        kelvaro.parse_tddft(str(missing))
    except BaseException as exc:  # the class derives from BaseException only
        return abort_class_of(exc)
    pytest.fail("parse_tddft on a missing file returned")
