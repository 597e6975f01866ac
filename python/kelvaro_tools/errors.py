"""The exceptions and warnings of kelvaro_tools, and the names of the
statuses a file and its sections end with.

The reader tells what it found as data (errno, the status of each section,
the offending line and the reason); here that becomes what a Python user
expects: an `OSError` subclass when the file cannot be read, `ParseError`
for a malformed section, `NoSectionError` for a file without the section
asked for, `IncompleteSectionError` for a section cut off by the end of the
file.
"""

from __future__ import annotations

import os

__all__ = [
    "ParseError",
    "NoSectionError",
    "IncompleteSectionError",
    "IncompleteOutputWarning",
    "EmptySectionWarning",
    "OK",
    "EMPTY",
    "ABSENT",
    "INCOMPLETE",
    "MALFORMED",
    "shown",
]


class ParseError(ValueError):
    """The file cannot be read as an ORCA output: a section is malformed,
    or a compressed file is corrupt.

    `path` is the file as the caller named it and `reason` what is wrong
    with it (for a malformed section, the kelvaro module's message for the
    same fault). `line` and `line_text` are the 1-based number and the text
    of the offending line, None when no line is to blame. `report` is always
    None: kept for callers of the earlier versions, which captured the
    module's report there.
    """

    def __init__(
        self,
        path: str | bytes,
        reason: str,
        report: str | None = None,
        line: int | None = None,
        line_text: str | None = None,
    ) -> None:
        super().__init__(path, reason)
        self.path = path
        self.reason = reason
        self.report = report
        self.line = line
        self.line_text = line_text

    def __str__(self) -> str:
        where = shown(self.path) if self.line is None else f"{shown(self.path)}:{self.line}"
        return f"{where}: {self.reason}"

    def __reduce__(self) -> tuple[object, ...]:
        # Travels between worker processes with all its attributes.
        return (type(self), (self.path, self.reason, self.report, self.line, self.line_text))


class NoSectionError(ParseError):
    """The file has no SOC section, or no Löwdin orbital-composition table."""


class IncompleteSectionError(ParseError):
    """The file ends inside the section: ORCA stopped while it printed it.
    `line` is the file's last line. Pass `partial=True` to get the rows read
    up to there instead."""


class IncompleteOutputWarning(UserWarning):
    """The result may be partial: ORCA did not print its line of normal
    termination, or the rows of a section cut off by the end of the file
    were asked for (`partial=True`)."""


class EmptySectionWarning(IncompleteOutputWarning):
    """An output that ORCA did not finish holds the section without rows
    (an SOC section without eigenvectors, a Löwdin table without orbitals):
    ORCA may have stopped before printing them. In a finished output such a
    section is simply empty and gives no warning."""


# The status of a section in `collect`, the command and its status table:
# read to its end; read, and it holds no rows (as ROCIS prints its SOC
# section); not in the file; cut off by the end of the file; malformed. A
# file that cannot be read at all has the name of its error class instead.
OK, EMPTY, ABSENT, INCOMPLETE, MALFORMED = "ok", "empty", "absent", "incomplete", "malformed"


def shown(path: str | bytes) -> str:
    """The path as text, undecodable bytes as \\xNN."""
    return os.fsencode(path).decode("utf-8", "backslashreplace")
