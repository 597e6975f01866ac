"""Ordinary exceptions in place of the module's AbortException.

The module ends every failure with an `AbortException` that derives from
`BaseException` and cannot be imported, so `except Exception` never sees it.
Here its message is turned into the exception a Python user expects: an
`OSError` subclass for I/O failures, `ParseError` for a file the module
refuses, `NoSectionError` for a file without the section asked for.
"""

from __future__ import annotations

import errno as errno_names
import os
import re
import warnings
from collections.abc import Iterable

__all__ = [
    "ParseError",
    "NoSectionError",
    "IncompleteOutputWarning",
    "EmptySectionWarning",
    "OK",
    "INCOMPLETE",
    "EMPTY",
    "NO_SECTION",
    "read_status",
    "is_abort",
    "from_abort",
    "shown",
]

# The forms of the module's messages (src/core/io/read_file.cpp, src/core/runtime/abort.hpp).
_FAILED_PREFIX = "value is unusable: "
MISSING_VALUE = "expected value is missing"
_OS_ERROR = re.compile(r"I/O error \((\w+)\): (.*) \(os error (\d+)\)", re.S)
_SIMPLE_IO_ERROR = re.compile(r'I/O error \((\w+)\): "(.*)"', re.S)


class ParseError(ValueError):
    """The module refused the file: it is malformed or not UTF-8.

    `path` is the file as the caller named it, `reason` the module's message
    and `report` the text the module wrote for it (None when it was shown on
    the terminal instead of being captured, or when the module wrote none).
    """

    def __init__(self, path: str | bytes, reason: str, report: str | None = None) -> None:
        super().__init__(path, reason)
        self.path = path
        self.reason = reason
        self.report = report

    def __str__(self) -> str:
        return f"{shown(self.path)}: {self.reason}"

    def __reduce__(self) -> tuple[object, ...]:
        # Travels between worker processes with all three attributes.
        return (type(self), (self.path, self.reason, self.report))


class NoSectionError(ParseError):
    """The file has no SOC section, or no Löwdin orbital-composition table."""


class IncompleteOutputWarning(UserWarning):
    """The result may be partial: ORCA did not finish, or printed an SOC
    section without eigenvectors."""


class EmptySectionWarning(IncompleteOutputWarning):
    """The section is there but holds no rows: an SOC section without
    eigenvectors (as ROCIS prints it), a Löwdin title without a table."""


# The status of a file in `collect` and the command, when no exception was
# raised: read, read but unfinished, read but the section holds no rows,
# without the section.
OK, INCOMPLETE, EMPTY, NO_SECTION = "ok", "incomplete", "empty", "no-section"


def read_status(caught: Iterable[warnings.WarningMessage], path: str | bytes) -> tuple[str, str | None]:
    """The status of a file read without an exception, and its message (one
    line per warning, without the path), from the warnings the reading gave.
    A finished output whose section holds no rows is empty, not incomplete."""
    prefix = f"{shown(path)}: "
    ours = [w for w in caught if issubclass(w.category, IncompleteOutputWarning)]
    if not ours:
        return OK, None
    message = "\n".join(str(w.message).removeprefix(prefix) for w in ours)
    if all(issubclass(w.category, EmptySectionWarning) for w in ours):
        return EMPTY, message
    return INCOMPLETE, message


def is_abort(e: BaseException) -> bool:
    # The class is reachable only through a raised instance; its name and
    # module tell it apart from a user's class of the same name.
    t = type(e)
    return t.__name__ == "AbortException" and t.__module__ == "kelvaro_runtime"


def shown(path: str | bytes) -> str:
    """The path as text, undecodable bytes as \\xNN."""
    return os.fsencode(path).decode("utf-8", "backslashreplace")


def from_abort(message: str, path: str | bytes, report: str | None) -> Exception:
    """The exception that stands for an abort with `message` on `path`."""
    detail = message.removeprefix(_FAILED_PREFIX)
    match = _OS_ERROR.fullmatch(detail)
    if match is not None:
        # OSError picks the subclass (FileNotFoundError, ...) from the number.
        error = OSError(int(match[3]), match[2], path)
        error.report = report  # type: ignore[attr-defined]
        return error
    match = _SIMPLE_IO_ERROR.fullmatch(detail)
    if match is not None and match[1] == "InvalidInput":
        error = OSError(errno_names.EINVAL, match[2], path)
        error.report = report  # type: ignore[attr-defined]
        return error
    if detail.startswith("I/O error (OutOfMemory)"):
        return MemoryError(f"{shown(path)}: {detail}")
    if detail.startswith("I/O error (") and match is None:
        error = OSError(errno_names.EIO, detail, path)
        error.report = report  # type: ignore[attr-defined]
        return error
    return ParseError(path, message, report)
