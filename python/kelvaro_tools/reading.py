"""Reading one ORCA output: any path, compressed or not, through the
package's reader (`kelvaro_tools._reader`), with ordinary exceptions.

The file is opened here once, whatever form its name takes (str, bytes, a
path object; names that are not UTF-8 too), and a compressed file is
decompressed into an anonymous memory file (memfd); the reader is given
that descriptor. It reads every occurrence of the sections asked for in one
pass and tells what it found as data: the error number of a file it could
not read, and per section its status, its offending line and the reason.
Which section a call uses, and whether that is an error, is decided here,
once, for the readers, the tables and `collect`.
"""

from __future__ import annotations

import bz2
import errno
import gzip
import lzma
import os
import stat
import warnings
import zlib
from collections.abc import Callable
from dataclasses import dataclass
from typing import IO, TYPE_CHECKING, Any, Literal, Self, Union, cast, overload

from kelvaro_tools import _reader
from kelvaro_tools.errors import (
    ABSENT,
    EMPTY,
    INCOMPLETE,
    MALFORMED,
    EmptySectionWarning,
    IncompleteOutputWarning,
    IncompleteSectionError,
    NoSectionError,
    ParseError,
    shown,
)
from kelvaro_tools.kinds import KINDS

if TYPE_CHECKING:
    from kelvaro import CASSCFOutput, TDDFTOutput
    from kelvaro_tools._reader import FileResult, Section

__all__ = [
    "PathArg",
    "Which",
    "Kind",
    "read_soc",
    "read_loewdin",
    "read_sections",
    "Reading",
    "StatusRow",
    "failure_row",
    "NORMAL_TERMINATION",
    "UNFINISHED",
    "empty_and_unfinished",
]

PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Which = Literal["first", "last", "all"]
# The names of kinds.KINDS, for typing (a test holds the two equal).
Kind = Literal[
    "soc",
    "loewdin",
    "rocis_soc",
    "spectrum",
    "socme",
    "states",
    "loewdin_grids",
    "casscf_states",
    "casscf_transitions",
    "nevpt2",
    "qdpt",
    "cd_spectrum",
]

NORMAL_TERMINATION = "****ORCA TERMINATED NORMALLY****"
_CHUNK = 1 << 20

# How the messages name each kind of section, as each kind declares it.
_SECTION = {k.name: k.section for k in KINDS}
_ABSENT = {k.name: k.absent for k in KINDS}
_EMPTY = {k.name: k.empty for k in KINDS}


# ---------------------------------------------------------------------------
# Opening and decompressing.


class Source:
    """An opened input: `fd` is the file itself, or a memory file with its
    decompressed bytes, positioned at its start."""

    def __init__(self, path: PathArg) -> None:
        self.path: str | bytes = os.fspath(path)
        if "\0" in self.path if isinstance(self.path, str) else b"\0" in self.path:
            # No file can have such a name: unreadable as any other path is
            # (os.open would raise a ValueError).
            raise OSError(errno.EINVAL, os.strerror(errno.EINVAL), self.path)
        self.fd = os.open(self.path, os.O_RDONLY | os.O_CLOEXEC)
        try:
            regular = stat.S_ISREG(os.fstat(self.fd).st_mode)
            # A directory or a pipe is the reader's to refuse or to read.
            self.compression = _compression(os.pread(self.fd, 16, 0)) if regular else None
            if self.compression is not None:
                raw, self.fd = self.fd, -1
                try:
                    self.fd = _decompress(raw, self.compression, self.path)
                finally:
                    os.close(raw)
                os.lseek(self.fd, 0, os.SEEK_SET)
        except BaseException:
            if self.fd >= 0:
                os.close(self.fd)
            raise

    def close(self) -> None:
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1

    def __enter__(self) -> Self:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


def _compression(head: bytes) -> str | None:
    # By content, not by name: a renamed file is still read right.
    if head.startswith(b"\x1f\x8b"):
        return "gzip"
    if head.startswith(b"\xfd7zXZ\x00"):
        return "xz"
    if head.startswith(b"\x28\xb5\x2f\xfd"):
        return "zstd"
    # "BZh" alone could begin a text; the level digit and a block or
    # end-of-stream magic follow it in every bzip2 stream.
    if head[:3] == b"BZh" and head[3:4].isdigit() and head[4:10] in (b"1AY&SY", b"\x17rE8P\x90"):
        return "bzip2"
    return None


def _opener(kind: str, raw: IO[bytes], path: str | bytes) -> Any:
    if kind == "gzip":
        return gzip.GzipFile(fileobj=raw, mode="rb")
    if kind == "bzip2":
        return bz2.BZ2File(raw, mode="rb")
    if kind == "xz":
        return lzma.LZMAFile(raw, mode="rb")
    try:
        import zstandard
    except ImportError:
        raise ParseError(
            path, "zstandard-compressed, and the zstandard package is not installed (pip install zstandard)"
        ) from None
    return zstandard.ZstdDecompressor().stream_reader(raw, read_across_frames=True)


def _read_compressed(stream: Any, kind: str, path: str | bytes) -> bytes:
    """The next piece of decompressed data; ParseError for corrupt data."""
    try:
        return cast("bytes", stream.read(_CHUNK))
    except (OSError, EOFError, ValueError, lzma.LZMAError, zlib.error) as e:
        raise ParseError(path, f"corrupt {kind} data: {e}") from None
    except MemoryError:
        raise
    except Exception as e:
        if type(e).__name__ == "ZstdError":
            if "memory" in str(e).lower():
                raise MemoryError(str(e)) from e
            raise ParseError(path, f"corrupt {kind} data: {e}") from None
        raise


def _decompress(raw_fd: int, kind: str, path: str | bytes) -> int:
    """A memory file holding the decompressed bytes of `raw_fd`, streamed in
    pieces: nothing goes to disk and the whole input is never held twice.
    Corrupt data is a ParseError; memory that cannot be had (for the
    decompressor or the memory file) a MemoryError, never a ParseError."""
    out = os.memfd_create("kelvaro-input", os.MFD_CLOEXEC)
    try:
        with os.fdopen(os.dup(raw_fd), "rb", buffering=0) as raw, _opener(kind, raw, path) as stream:
            while chunk := _read_compressed(stream, kind, path):
                view = memoryview(chunk)
                while view:
                    try:
                        view = view[os.write(out, view) :]
                    except OSError as e:
                        if e.errno in (errno.ENOMEM, errno.ENOSPC):
                            raise MemoryError(
                                f"{os.fsdecode(path)}: no memory for the decompressed data"
                            ) from e
                        raise
    except BaseException:
        os.close(out)
        raise
    return out


def read_file(path: PathArg, *, records: bool = False, **kinds: bool) -> FileResult:
    """The reader's `FileResult` for `path`, with the sections of every kind
    given as a keyword (soc=True, loewdin=True, ...). Raises the OSError subclass of
    the error number when the file cannot be opened or read, ParseError for
    corrupt compressed data. The OSError has a `report` of None, as every
    exception of the package (once the module's report went there)."""
    try:
        with Source(path) as source:
            result = _reader.read(source.fd, records=records, **kinds)
            if result.errno is not None:
                # OSError picks the subclass (IsADirectoryError, ...) from the number.
                raise OSError(result.errno, result.error, source.path)
    except OSError as e:
        e.report = None  # type: ignore[attr-defined]
        raise
    return result


# ---------------------------------------------------------------------------
# Which sections a call uses.

# What is said of an output without ORCA's termination line, and of one whose section is empty.
UNFINISHED = f"no '{NORMAL_TERMINATION}' line; ORCA may not have finished and the output may be incomplete"


def empty_and_unfinished(reason: str) -> str:
    return (
        f"{reason}, and there is no '{NORMAL_TERMINATION}' line; ORCA may have stopped before printing them"
    )


# One row of a status table (see status.STATUS_SCHEMA).
StatusRow = dict[str, Any]


@dataclass(frozen=True)
class Reading:
    """What one file gave for one kind of section: `sections`, the sections
    its result comes from (one, or every Löwdin table for which="all"), or
    `error`, the exception that stands for the file when there is no result
    (`failed`: the section it is about, if any)."""

    path: str | bytes
    kind: Kind
    which: Which
    file: FileResult
    sections: tuple[Section, ...]
    error: ParseError | None
    failed: Section | None

    def check(self) -> None:
        """Raises `error`, if any."""
        if self.error is not None:
            raise self.error

    def warnings(self) -> list[tuple[type[Warning], str]]:
        """The warnings of a result: one at most, one line, naming the file.
        An incomplete section read on request; else an output without ORCA's
        termination line (EmptySectionWarning when its section is empty)."""
        if self.error is not None:
            return []
        name = shown(self.path)
        cut = [s for s in self.sections if s.status == INCOMPLETE]
        if cut:
            return [
                (
                    IncompleteOutputWarning,
                    f"{name}:{cut[0].line}: the file ends inside the {_SECTION[self.kind]}; "
                    "the rows up to its last complete line are given",
                )
            ]
        if self.file.terminated_normally:
            return []
        if all(s.status == EMPTY for s in self.sections):
            return [(EmptySectionWarning, f"{name}: {empty_and_unfinished(_EMPTY[self.kind])}")]
        return [(IncompleteOutputWarning, f"{name}: {UNFINISHED}")]

    def warn(self, stacklevel: int) -> None:
        for category, message in self.warnings():
            warnings.warn(message, category, stacklevel=stacklevel + 1)

    def status_rows(self) -> list[StatusRow]:
        """One row per section used, or one for the section (or the file)
        that stands in the way of a result."""
        if self.error is not None:
            section = self.failed
            if section is not None:
                return [self._row(section, section.status)]
            if type(self.error) is NoSectionError:
                return [self._row(None, ABSENT)]
            # Not an ORCA output at all: the file fails, with the reason.
            return [self._row(None, type(self.error).__name__)]
        return [self._row(s, s.status) for s in self.sections]

    def _row(self, section: Section | None, status: str) -> StatusRow:
        file = self.file
        if section is None:
            reason: str | None = (
                _ABSENT[self.kind] if status == ABSENT else getattr(self.error, "reason", None)
            )
        elif status == EMPTY:
            reason = _EMPTY[self.kind]
        else:
            reason = section.reason
        return {
            "file": shown(self.path),
            "kind": self.kind,
            "occurrence": None if section is None else section.occurrence,
            "status": status,
            "line": None if section is None else section.line,
            "line_text": None if section is None else section.line_text,
            "reason": reason,
            "version": file.version,
            "terminated_normally": file.terminated_normally,
            "errno": None,
        }


def failure_row(
    path: PathArg | str, kind: str, e: BaseException, file: FileResult | None = None
) -> StatusRow:
    """The status row of a file that could not be read, or whose table could
    not be made: its status is the error's class name (FileNotFoundError,
    ParseError, ...). `file`: the reader's FileResult, when it was read."""
    errno = e.errno if isinstance(e, OSError) else None
    if isinstance(e, OSError) and e.strerror:
        reason = e.strerror
    else:
        text = getattr(e, "reason", None) or str(e) or type(e).__name__
        reason = "; ".join(part.strip() for part in str(text).splitlines() if part.strip())
    return {
        "file": shown(os.fspath(path)),
        "kind": kind.partition(":")[0],  # a table of one Löwdin grid: "loewdin_grids:scf"
        "occurrence": None,
        # A memory failure is one status, whichever layer ran out (pyarrow's
        # ArrowMemoryError is one).
        "status": "MemoryError" if isinstance(e, MemoryError) else type(e).__name__,
        "line": None,
        "line_text": None,
        "reason": reason,
        "version": None if file is None else file.version,
        "terminated_normally": None if file is None else file.terminated_normally,
        "errno": errno,
    }


def _error(path: str | bytes, section: Section) -> ParseError:
    cls = IncompleteSectionError if section.status == INCOMPLETE else ParseError
    return cls(path, section.reason or section.status, None, section.line, section.line_text)


def not_orca_text(path: str | bytes, file: FileResult) -> ParseError | None:
    """For a file with none of the sections asked for: whether it is no
    ORCA text output at all, as the reader tells. ORCA's header names its
    version, and ORCA writes UTF-8 text; a file without the one and with
    bytes that are not UTF-8 (random bytes, a binary file, garbage that
    decompressed) is not an output without the section but not an output.
    Either alone (an excerpt without the header; an output whose input echo
    holds a Latin-1 byte) leaves a file without the section."""
    if file.version is not None or file.invalid_utf8_line is None:
        return None
    return ParseError(
        path,
        f"not an ORCA text output: no ORCA version line in a header, and line "
        f"{file.invalid_utf8_line} holds bytes that are not UTF-8",
    )


def choose(
    path: str | bytes,
    file: FileResult,
    kind: Kind,
    which: Which,
    partial: bool,
    keep: Callable[[Section], bool] | None = None,
) -> Reading:
    """The sections of `file` that a call for `kind` uses.

    SOC: the last section with eigenvectors, or else the last one, as the
    module gives the last section; any malformed SOC section fails the file,
    as it does in the module. Löwdin, ROCIS SOC, absorption spectra, SOCME
    and excited-state runs: the first section, the last one or all of them (`which`), SOCME among
    the sections that `keep` keeps, if given; only those chosen can fail the
    file. A section cut off by the end of the file fails it unless `partial`."""
    found = [s for s in file.sections if s.kind == kind and (keep is None or keep(s))]
    if not found:
        stranger = not_orca_text(path, file)
        if stranger is not None:
            return Reading(path, kind, which, file, (), stranger, None)
        return Reading(path, kind, which, file, (), NoSectionError(path, _ABSENT[kind]), None)
    if kind == "soc":
        candidates = found
    else:
        candidates = {"first": found[:1], "last": found[-1:], "all": found}[which]
    for status in (MALFORMED, INCOMPLETE):
        if status == INCOMPLETE and partial:
            break
        bad = next((s for s in candidates if s.status == status), None)
        if bad is not None:
            return Reading(path, kind, which, file, (), _error(path, bad), bad)
    if kind == "soc":
        with_rows = [s for s in found if s.status != EMPTY and s.num_rows > 0]
        candidates = [(with_rows or found)[-1]]
    return Reading(path, kind, which, file, tuple(candidates), None, None)


def read_sections(
    path: PathArg,
    kind: Kind,
    which: Which = "first",
    *,
    partial: bool = False,
    keep: Callable[[Section], bool] | None = None,
) -> Reading:
    """Reads `path` for `kind` and chooses its sections. Raises only what
    stops the file from being read at all (OSError, MemoryError, ParseError
    for corrupt compressed data); the outcome of its sections is data. The
    module's dicts of a chosen section: `records(section)`."""
    if which not in ("first", "last", "all"):
        raise ValueError(f"which must be 'first', 'last' or 'all', not {which!r}")
    file = read_file(path, **{kind: True})
    return choose(os.fspath(path), file, kind, which, partial, keep)


# ---------------------------------------------------------------------------
# The two readers.


def records(section: Section) -> list[dict[str, Any]]:
    """The rows of a section of the module's kinds as the module's dicts."""
    out = _reader.records(section)
    assert out is not None
    return out


def read_soc(path: PathArg, *, partial: bool = False, show_report: bool = False) -> TDDFTOutput:
    """The eigenvectors of the SOC matrix in the form of
    `kelvaro.parse_tddft`, from a plain or compressed (.gz, .bz2, .xz, .zst)
    output: the last SOC section of the file that holds eigenvectors (a
    section without them, as ROCIS prints it, gives no eigenvectors).

    Raises an OSError subclass when the file cannot be read, ParseError when
    an SOC section is malformed (`line`, `line_text` and `reason` tell where
    and why), NoSectionError when there is no SOC section, and
    IncompleteSectionError when the file ends inside it; with
    `partial=True` the components up to the last complete line are given
    instead, with an IncompleteOutputWarning. An output without ORCA's
    termination line warns IncompleteOutputWarning. `show_report` has no
    effect: the reader writes no report (kept for earlier callers).
    """
    reading = read_sections(path, "soc", partial=partial)
    reading.check()
    reading.warn(stacklevel=2)
    return cast("TDDFTOutput", {"soc_matrix": {"eigenvectors": records(reading.sections[0])}})


@overload
def read_loewdin(
    path: PathArg,
    which: Literal["first", "last"] = ...,
    *,
    partial: bool = ...,
    show_report: bool = ...,
) -> CASSCFOutput: ...
@overload
def read_loewdin(
    path: PathArg, which: Literal["all"], *, partial: bool = ..., show_report: bool = ...
) -> list[CASSCFOutput]: ...
@overload
def read_loewdin(
    path: PathArg, which: Which, *, partial: bool = ..., show_report: bool = ...
) -> CASSCFOutput | list[CASSCFOutput]: ...


def read_loewdin(
    path: PathArg, which: Which = "first", *, partial: bool = False, show_report: bool = False
) -> CASSCFOutput | list[CASSCFOutput]:
    """The Löwdin orbital-composition table in the form of
    `kelvaro.parse_casscf`: the first table of the file, the last one, or a
    list of all of them in file order (which="all"), all read in one pass.

    Failures and warnings as in `read_soc`; only the tables asked for can
    fail the call. A table without orbitals gives no orbitals.
    """
    reading = read_sections(path, "loewdin", which, partial=partial)
    reading.check()
    reading.warn(stacklevel=2)
    tables = [cast("CASSCFOutput", {"orbital_contributions": records(s)}) for s in reading.sections]
    return tables if which == "all" else tables[0]
