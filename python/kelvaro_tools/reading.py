"""Reading one ORCA output with the module: any path, compressed or not,
with ordinary exceptions and the module's report captured.

The module takes one str and reads the first Löwdin table only. Everything
here works around it without reading the sections ourselves: the file is
opened here and handed over as /proc/self/fd/N (so bytes paths and names that
are not UTF-8 work too), a compressed file is decompressed into an anonymous
memory file (memfd) that the module reads the same way, and a later Löwdin
table is handed over as a memory file that begins at its title line.
"""

from __future__ import annotations

import bz2
import codecs
import contextlib
import gzip
import lzma
import mmap
import os
import stat
import sys
import threading
import warnings
import zlib
from collections.abc import Callable, Iterator
from typing import IO, TYPE_CHECKING, Any, Literal, Self, Union, overload

import kelvaro
from kelvaro_tools.errors import (
    MISSING_VALUE,
    EmptySectionWarning,
    IncompleteOutputWarning,
    NoSectionError,
    ParseError,
    from_abort,
    is_abort,
    shown,
)

if TYPE_CHECKING:
    from kelvaro import CASSCFOutput, TDDFTOutput

__all__ = ["PathArg", "Which", "read_soc", "read_loewdin"]

PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Which = Literal["first", "last", "all"]


# Marker lines as the module matches them: leading whitespace, then exactly
# this text, then the line end (one carriage return before the line feed is
# part of the line end).
SOC_MARKERS = (b"ORCA SPIN-ORBIT COUPLING CALCULATION", b"TD-DFT/TDA SPIN-ORBIT COUPLING")
LOEWDIN_TITLE = b"LOEWDIN ORBITAL-COMPOSITIONS"
NORMAL_TERMINATION = b"****ORCA TERMINATED NORMALLY****"
# ORCA prints only its run time after the termination line.
_TAIL = 16 << 10
# The Unicode White_Space characters, which the module trims before a marker.
WHITESPACE = frozenset(
    "\t\n\x0b\x0c\r \x85\xa0\u1680\u2028\u2029\u202f\u205f\u3000"
    + "".join(chr(c) for c in range(0x2000, 0x200B))
)
_CHUNK = 1 << 20

# ---------------------------------------------------------------------------
# The module's report on file descriptor 2.

# Redirecting fd 2 is process-wide: two threads capturing at once would swap
# each other's reports, so captures take turns. (The module holds the
# interpreter lock for the whole call anyway, so nothing runs in parallel that
# could have.) Another thread that writes to fd 2 while a capture is open
# writes into that report.
_fd2_lock = threading.Lock()


def _call_module[T](
    function: Callable[[str], T], arg: str, capture: bool
) -> tuple[T | None, str | None, str | None]:
    """Calls `function(arg)`; returns (result, abort message, report).

    Anything but the module's AbortException propagates unchanged. With
    `capture`, fd 2 points to a memory file for the duration of the call and
    is restored however the call ends.
    """
    if not capture:
        try:
            return function(arg), None, None
        except BaseException as e:
            if not is_abort(e):
                raise
            return None, str(e), None
    with _fd2_lock:
        with contextlib.suppress(Exception):
            sys.stderr.flush()  # what Python wrote before belongs to the terminal
        sink = os.memfd_create("kelvaro-report", os.MFD_CLOEXEC)
        try:
            try:
                saved: int | None = os.dup(2)
            except OSError:  # fd 2 is closed: the report would be lost anyway
                saved = None
            try:
                os.dup2(sink, 2)
                try:
                    return function(arg), None, None
                except BaseException as e:
                    if not is_abort(e):
                        raise
                    message = str(e)
            finally:
                if saved is None:
                    os.close(2)
                else:
                    os.dup2(saved, 2)
                    os.close(saved)
            report = os.pread(sink, os.fstat(sink).st_size, 0).decode("utf-8", "replace")
            return None, message, report
        finally:
            os.close(sink)


# ---------------------------------------------------------------------------
# Opening and decompressing.


class Source:
    """An opened input: its descriptor is the file itself or a memory file
    with its decompressed bytes; `arg` is what the module is given."""

    def __init__(self, path: PathArg) -> None:
        self.path: str | bytes = os.fspath(path)
        self.fd = os.open(self.path, os.O_RDONLY | os.O_CLOEXEC)
        try:
            self.regular = stat.S_ISREG(os.fstat(self.fd).st_mode)
            self.compression = _compression(os.pread(self.fd, 16, 0)) if self.regular else None
            if self.compression is not None:
                raw, self.fd = self.fd, -1
                try:
                    self.fd = _decompress(raw, self.compression, self.path)
                finally:
                    os.close(raw)
        except BaseException:
            if self.fd >= 0:
                os.close(self.fd)
            raise
        self.arg = f"/proc/self/fd/{self.fd}"

    def close(self) -> None:
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1

    def __enter__(self) -> Self:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    @property
    def size(self) -> int:
        return os.fstat(self.fd).st_size

    @contextlib.contextmanager
    def mapped(self) -> Iterator[mmap.mmap | bytes]:
        """The bytes of the input, mapped (an empty or odd file gives b"")."""
        if not self.regular or self.size == 0:
            yield b""
            return
        with mmap.mmap(self.fd, 0, access=mmap.ACCESS_READ) as m:
            yield m

    def terminated_normally(self) -> bool:
        if not self.regular:
            return True  # nothing to look at; the module has failed already
        size = self.size
        start = max(0, size - _TAIL)
        return NORMAL_TERMINATION in os.pread(self.fd, size - start, start)

    def call[T](self, function: Callable[[str], T], arg: str | None = None, capture: bool = True) -> T:
        """The module's result for this input (or for `arg`), or the
        exception that stands for its abort."""
        result, message, report = _call_module(function, arg or self.arg, capture)
        if message is not None:
            raise from_abort(message, self.path, report)
        return result  # type: ignore[return-value]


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


def _decompress(raw_fd: int, kind: str, path: str | bytes) -> int:
    """A memory file holding the decompressed bytes of `raw_fd`, streamed in
    pieces: nothing goes to disk and the whole input is never held twice."""
    out = os.memfd_create("kelvaro-input", os.MFD_CLOEXEC)
    try:
        with os.fdopen(os.dup(raw_fd), "rb", buffering=0) as raw, _opener(kind, raw, path) as stream:
            while chunk := stream.read(_CHUNK):
                view = memoryview(chunk)
                while view:
                    view = view[os.write(out, view) :]
    except ParseError:
        os.close(out)
        raise
    except (OSError, EOFError, ValueError, lzma.LZMAError, zlib.error) as e:
        os.close(out)
        raise ParseError(path, f"corrupt {kind} data: {e}") from None
    except BaseException as e:
        os.close(out)
        if type(e).__name__ == "ZstdError":
            raise ParseError(path, f"corrupt {kind} data: {e}") from None
        raise
    return out


# ---------------------------------------------------------------------------
# Finding marker lines (a byte search confirmed on its line, never a parse).


def marker_lines(data: mmap.mmap | bytes, marker: bytes) -> list[int]:
    """Offsets of the starts of the lines that are `marker` after leading
    whitespace, in file order."""
    found: list[int] = []
    at = data.find(marker)
    while at >= 0:
        end = at + len(marker)
        rest = data[end : end + 2]
        if rest in (b"", b"\n", b"\r\n") or rest[:1] == b"\n":
            start = data.rfind(b"\n", 0, at) + 1
            try:
                lead = data[start:at].decode("utf-8")
            except UnicodeDecodeError:
                lead = "x"
            if all(c in WHITESPACE for c in lead):
                found.append(start)
        at = data.find(marker, at + 1)
    return found


def _valid_utf8(data: mmap.mmap | bytes, end: int) -> bool:
    decoder = codecs.getincrementaldecoder("utf-8")("strict")
    with memoryview(data) as view:
        try:
            for start in range(0, end, 16 * _CHUNK):
                decoder.decode(view[start : min(end, start + 16 * _CHUNK)])
            decoder.decode(b"", final=True)
        except UnicodeDecodeError:
            return False
    return True


def _memory_file_from(data: mmap.mmap | bytes, start: int) -> int:
    fd = os.memfd_create("kelvaro-table", os.MFD_CLOEXEC)
    try:
        with memoryview(data) as view:
            rest = view[start:]
            while rest:
                rest = rest[os.write(fd, rest) :]
    except BaseException:
        os.close(fd)
        raise
    return fd


# ---------------------------------------------------------------------------
# The two readers.


def _warn(message: str, category: type[Warning] = IncompleteOutputWarning) -> None:
    # stacklevel 3: the caller of read_soc / read_loewdin.
    warnings.warn(message, category, stacklevel=3)


def _unfinished(source: Source) -> str | None:
    if source.terminated_normally():
        return None
    return (
        f"{shown(source.path)}: no '{NORMAL_TERMINATION.decode()}' line; "
        "ORCA may not have finished and the output may be incomplete"
    )


def read_soc(path: PathArg, *, show_report: bool = False) -> TDDFTOutput:
    """The eigenvectors of the SOC matrix, exactly as `kelvaro.parse_tddft`
    gives them, from a plain or compressed (.gz, .bz2, .xz, .zst) output.

    Raises an OSError subclass when the file cannot be read, ParseError when
    it is malformed or not UTF-8 and NoSectionError when it has no SOC
    section. The module's report goes into the exception's `.report`, or to
    the terminal with `show_report=True`. Warns IncompleteOutputWarning when
    ORCA did not finish, and EmptySectionWarning (a subclass) when the
    section holds no eigenvectors (ROCIS prints the section so).
    """
    with Source(path) as source:
        try:
            result = source.call(kelvaro.parse_tddft, capture=not show_report)
        except ParseError as e:
            if e.reason == MISSING_VALUE and not _has_soc_section(source):
                raise NoSectionError(e.path, "no spin-orbit-coupling section", e.report) from None
            raise
        unfinished = _unfinished(source)
    if unfinished is not None:
        _warn(unfinished)
    if not result["soc_matrix"]["eigenvectors"]:
        _warn(f"{shown(source.path)}: the SOC section holds no eigenvectors", EmptySectionWarning)
    return result


def _has_soc_section(source: Source) -> bool:
    with source.mapped() as data:
        return any(marker_lines(data, marker) for marker in SOC_MARKERS)


@overload
def read_loewdin(
    path: PathArg, which: Literal["first", "last"] = ..., *, show_report: bool = ...
) -> CASSCFOutput: ...
@overload
def read_loewdin(path: PathArg, which: Literal["all"], *, show_report: bool = ...) -> list[CASSCFOutput]: ...
@overload
def read_loewdin(
    path: PathArg, which: Which, *, show_report: bool = ...
) -> CASSCFOutput | list[CASSCFOutput]: ...


def read_loewdin(
    path: PathArg, which: Which = "first", *, show_report: bool = False
) -> CASSCFOutput | list[CASSCFOutput]:
    """The Löwdin orbital-composition table, exactly as
    `kelvaro.parse_casscf` gives it: the first table of the file, the last
    one, or a list of all of them in file order (which="all").

    A later table is the module's result for the text that begins at its
    title line, so every table is read by the module itself. Failures as in
    `read_soc`; a file without a table raises NoSectionError, a title without
    orbitals warns EmptySectionWarning. With "all", a malformed table fails
    the whole call, as the module does within one table.
    """
    if which not in ("first", "last", "all"):
        raise ValueError(f"which must be 'first', 'last' or 'all', not {which!r}")
    capture = not show_report
    with Source(path) as source:
        first: CASSCFOutput | None
        tables: list[CASSCFOutput] = []
        if which == "first":
            first = source.call(kelvaro.parse_casscf, capture=capture)
        else:
            with source.mapped() as data:
                titles = marker_lines(data, LOEWDIN_TITLE)
                if which == "last" and len(titles) > 1 and _valid_utf8(data, titles[-1]):
                    # The text before the last title is checked here, the rest
                    # by the module, as if it had read the whole file.
                    titles = titles[-1:]
                    first = _table_from(source, data, titles[0], capture)
                else:
                    # Also when the text is not UTF-8: the module then says so.
                    first = source.call(kelvaro.parse_casscf, capture=capture)
                if first is not None and which == "all":
                    for start in titles[1:]:
                        table = _table_from(source, data, start, capture)
                        if table is not None:
                            tables.append(table)
        if first is None:
            raise NoSectionError(source.path, "no Löwdin orbital-composition table")
        unfinished = _unfinished(source)
    if unfinished is not None:
        _warn(unfinished)
    every = [first, *tables]
    if not any(t["orbital_contributions"] for t in every):
        _warn(f"{shown(source.path)}: the Löwdin table holds no orbitals", EmptySectionWarning)
    return every if which == "all" else first


def _table_from(source: Source, data: mmap.mmap | bytes, start: int, capture: bool) -> CASSCFOutput | None:
    fd = _memory_file_from(data, start)
    try:
        return source.call(kelvaro.parse_casscf, f"/proc/self/fd/{fd}", capture)
    finally:
        os.close(fd)
