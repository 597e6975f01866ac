"""How the reader's outcome for a file relates to the kelvaro module's, for any
bytes: the relation that the differential test and the fuzz harness check.

The two agree on everything but a few points, where the reader reads on
and reports as data what the module refuses. Deliberately:

(a) bytes that are not UTF-8: the module refuses the whole file; the reader
    reads it, and only a section line that is not UTF-8 makes its section
    malformed (reason "stream did not contain valid UTF-8"). Such a file is
    related through its repair, the same bytes with each invalid byte
    replaced by 0x01: the reader reads the file as it reads its repair except
    for the sections a line that is not UTF-8 makes malformed, and the
    module reads the repair as the reader does.
(b) a section that the end of the file cuts off is "incomplete", with the
    rows of the lines read whole; a last line without its line feed inside
    a block or table is not used. The module returns what it read or aborts
    on the cut line or block. The module is then compared on the file without
    that last line: it must return the reader's rows; for a Loewdin table it
    may also abort on the block that the end cut (the reader drops it).
(c) SOC roots are read as 32-bit numbers; the module aborts with the integer
    overflow from 256 on. The module's abort is then expected where the
    reader shows such a root, and accepted where a line of the section holds
    one that the reader does not show (a component before the block's first
    state, or one in a block the reader reports malformed for a later
    number).
(d) the reader reports every SOC block and Loewdin table; the module returns
    the last SOC block and the first Loewdin table, and stops at the first
    malformed one.
(e) without the section, parse_tddft aborts "expected value is missing" and
    parse_casscf returns None; the reader gives no section of that kind.
(f) the reader holds a section's lines to the layout ORCA prints, where the
    module passes over what it does not use: a value beyond a block's
    orbitals, a head line that does not fit its block, a line between a
    title and its underline, a field beyond those a component line has. Such
    a section is malformed with one of the reasons of STRICT_REASONS at the
    first line that does not fit, while the module reads it (or, for a
    section that the end of the file cuts, aborts on the cut block). Where
    the module itself faults in the section, its fault is the reader's.

relate() checks all of it and returns, per kind, the tags of the relations
that held, so that a test can say which one each file shows.
"""

from __future__ import annotations

import os
import re
import struct
from collections.abc import Callable
from typing import Any

NOT_UTF8 = 'value is unusable: I/O error (InvalidData): "stream did not contain valid UTF-8"'
MISSING = "expected value is missing"
POS_OVERFLOW = "value is unusable: invalid integer: PosOverflow"
READER_NOT_UTF8 = "stream did not contain valid UTF-8"
ENDS_INSIDE = "the file ends inside the section"
TERMINATION = "****ORCA TERMINATED NORMALLY****"
VERSION_LEAD = b"Program Version "
VERSION_WINDOW = 1 << 20
ASCII_WHITESPACE = b"\t\n\v\f\r "
# The 25 characters of Unicode's White_Space property.
WHITESPACE = (
    "\t\n\v\f\r \x85\xa0\u1680" + "".join(map(chr, range(0x2000, 0x200B))) + "\u2028\u2029\u202f\u205f\u3000"
)

# Tags of relate()'s answer, one or more per kind.
SAME = "same"  # both read the section alike: equal records, or the same fault
NO_SECTION = "no section"  # (e)
SEVERAL = "several sections"  # (d)
ENDS_INSIDE_TAG = "ends inside"  # (b): the module returns the reader's rows
CUT_BLOCK = "module aborts on the cut block"  # (b): Loewdin, the module assembles the cut block
WIDE_ROOT = "wide root"  # (c)
NOT_UTF8_OUTSIDE = "not UTF-8 outside"  # (a), the sections read as in the repair
NOT_UTF8_INSIDE = "not UTF-8 inside"  # (a), a section malformed by it
STRICT = "reader refuses the layout"  # (f)

# The beginnings of the reasons with which the reader refuses a layout that
# the module reads (f).
STRICT_REASONS = (
    # Loewdin tables
    "the underline of 28 dashes was expected under the title",
    "a blank line was expected under the underline",
    "expected the orbital numbers of a block",
    "expected the energies of the block's",
    "expected the occupations of the block's",
    "expected a run of dashes under each of the block's",
    "a contribution line reads 'atom element type'",
    # SOC eigenvector blocks
    "a component line reads ",
    "a STATE line reads ",
    "a blank line was expected under the block header",
    "an unknown line in the eigenvector block",
    "the TD-DFT SOC section that starts here has no ",
)


def strict(s: Any) -> bool:
    """Whether `s` is malformed by the reader's layout alone (f)."""
    return s.status == "malformed" and s.reason is not None and s.reason.startswith(STRICT_REASONS)


# A component line whose root field (the first after the first colon) is a
# number of 256 or more: the module's integer overflow.
WIDE_ROOT_LINE = re.compile(rb":[ \t]*\+?0*([1-9][0-9]{2,})(?:[ \t]|$)")


class Mismatch(AssertionError):
    pass


def need(condition: bool, what: str) -> None:
    if not condition:
        raise Mismatch(what)


# ---------------------------------------------------------------------------
# Values compared exactly: floats by their bits, dicts with their key order


def same(a: Any, b: Any) -> bool:
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return struct.pack("<d", a) == struct.pack("<d", b)
    if isinstance(a, dict):
        return list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return bool(a == b)


def short(x: Any) -> str:
    text = repr(x)
    return text if len(text) < 600 else text[:600] + "..."


# ---------------------------------------------------------------------------
# The text's own facts


def lines_of(data: bytes) -> list[bytes]:
    """The lines without their line ends (a carriage return before a line
    feed is not part of a line); a text ending with a line feed has no empty
    line after it."""
    parts = data.split(b"\n")
    last = parts.pop()
    lines = [p[:-1] if p.endswith(b"\r") else p for p in parts]
    if last:
        lines.append(last)
    return lines


def first_invalid_line(data: bytes) -> int | None:
    try:
        data.decode("utf-8")
    except UnicodeDecodeError as e:
        return data.count(b"\n", 0, e.start) + 1
    return None


def version_of(data: bytes) -> str | None:
    at = data.find(VERSION_LEAD)
    while at != -1 and at < VERSION_WINDOW:
        i = j = at + len(VERSION_LEAD)
        while j < len(data) and data[j] not in ASCII_WHITESPACE:
            j += 1
        token = data[i:j]
        if 0 < len(token) <= 64:
            try:
                return token.decode("utf-8")
            except UnicodeDecodeError:
                pass
        at = data.find(VERSION_LEAD, j)
    return None


def terminated(lines: list[bytes]) -> bool:
    return any(line.decode("utf-8", "surrogateescape").lstrip(WHITESPACE) == TERMINATION for line in lines)


def repaired(data: bytes) -> bytes:
    """Each byte of an invalid UTF-8 sequence replaced by 0x01."""
    out = bytearray()
    at = 0
    while True:
        try:
            data[at:].decode("utf-8")
        except UnicodeDecodeError as e:
            out += data[at : at + e.start] + b"\x01" * (e.end - e.start)
            at += e.end
            continue
        out += data[at:]
        return bytes(out)


# ---------------------------------------------------------------------------
# Calls


def module_outcome(fn: Callable[[str], Any], path: str) -> tuple[str, Any]:
    try:
        return ("result", fn(path))
    except BaseException as exc:  # AbortException derives from BaseException
        cls = type(exc)
        if (cls.__module__, cls.__qualname__) != ("kelvaro_runtime", "AbortException"):
            raise
        return ("abort", exc.args[0])


class Files:
    """One unnamed file (a memfd) rewritten for each content; the module and
    the reader open it by its /proc path."""

    def __init__(self) -> None:
        self.fd = os.memfd_create("kelvaro-relation", os.MFD_CLOEXEC)
        self.path = f"/proc/self/fd/{self.fd}"

    def put(self, data: bytes) -> str:
        os.ftruncate(self.fd, 0)
        os.pwrite(self.fd, data, 0)
        return self.path

    def close(self) -> None:
        os.close(self.fd)


# ---------------------------------------------------------------------------
# The Arrow tables against the records


def check_tables(s: Any, pa: Any) -> None:
    """The rows and parents tables hold the records: each parent's children
    on its rows (one row, child columns null, for a parent without any),
    its own fields repeated on them; one row per parent."""
    rows = pa.table(s.rows).to_pylist()
    parents = pa.table(s.parents).to_pylist()
    need(len(rows) == s.num_rows, "num_rows is not the rows table's length")
    if s.kind == "soc":
        parent_keys, children_key, child_keys = (
            ("n", "energy"),
            "elements",
            ("weight", "real", "imag", "root", "spin", "ms"),
        )
    else:
        parent_keys, children_key, child_keys = (
            ("orbital_nr", "energy", "occupation"),
            "contributions",
            ("atom_nr", "element", "orbital_type", "contribution"),
        )
    need(len(parents) == len(s.records), "a parents row per record")
    at = 0
    for record, parent in zip(s.records, parents):
        head = {k: record[k] for k in parent_keys}
        need(same(parent, head), f"parents row {short(parent)} for record {short(head)}")
        children = record[children_key] or [None]
        for child in children:
            need(at < len(rows), "fewer rows than children")
            row = rows[at]
            at += 1
            need(same({k: row[k] for k in parent_keys}, head), f"row {short(row)} of parent {short(head)}")
            if child is None:
                need(all(row[k] is None for k in row if k not in parent_keys), f"row {short(row)} not null")
                continue
            need(same({k: row[k] for k in child_keys}, child), f"row {short(row)} for child {short(child)}")
            if s.kind == "loewdin":
                t = child["orbital_type"]
                want = t[:1].lower() if t[:1].isascii() else t[:1]
                need(row["shell"] == want, f"shell {row['shell']!r} of {t!r}")
    need(at == len(rows), "more rows than children")


# ---------------------------------------------------------------------------
# The relation


def facts(r: Any, data: bytes, lines: list[bytes]) -> None:
    """What the reader says of the file itself."""
    need(r.errno is None and r.error is None, f"error {r.errno} {r.error}")
    need(r.lines == len(lines), f"lines {r.lines}, the text has {len(lines)}")
    need(r.invalid_utf8_line == first_invalid_line(data), f"invalid UTF-8 line {r.invalid_utf8_line}")
    need(r.version == version_of(data), f"version {r.version!r}")
    need(r.terminated_normally == terminated(lines), "termination")
    counts = {"soc": 0, "loewdin": 0}
    start = 0
    for s in r.sections:
        need(s.occurrence == counts[s.kind], f"occurrence {s.occurrence} of a {s.kind} section")
        counts[s.kind] += 1
        need(start <= s.start_line <= len(lines), f"start line {s.start_line}")
        start = s.start_line
        if s.status == "malformed":
            need(s.start_line <= s.line <= len(lines), f"malformed at line {s.line}")
            want = lines[s.line - 1].decode("utf-8", "replace")
            need(s.line_text == want, f"line text {s.line_text!r}, line {s.line} is {want!r}")
            need(s.num_rows == 0 and s.records == [], "rows of a malformed section")
        elif s.status == "incomplete":
            need(s.reason == ENDS_INSIDE and s.line == len(lines), f"incomplete: {s.reason!r} {s.line}")
            need(lines[-1].decode("utf-8", "replace").endswith(s.line_text), f"last line {s.line_text!r}")
        else:
            need(
                s.line is None and s.line_text is None and s.reason is None,
                f"an {s.status} section names a line",
            )
            need((s.num_rows == 0) == (s.status == "empty"), f"{s.status} with {s.num_rows} rows")


def section_view(s: Any) -> tuple:
    """A section but its rows and its line's text (which facts() checks
    against the file's own line, repaired or not)."""
    return (s.kind, s.occurrence, s.status, s.start_line, s.line, s.reason, s.num_rows)


def wide_root_shown(s: Any) -> bool:
    return s.kind == "soc" and any(e["root"] > 255 for state in s.records for e in state["elements"])


def wide_root_written(lines: list[bytes], first: int, last: int) -> bool:
    """A line in first..last (1-based) holds a root of 256 or more."""
    for line in lines[first - 1 : last]:
        m = WIDE_ROOT_LINE.search(line)
        if m and int(m.group(1)) > 255:
            return True
    return False


def relate_section(s: Any, outcome: tuple[str, Any], lines: list[bytes], last: int) -> str:
    """The module's outcome on a text whose section it reads is `s` (for SOC
    the text's last section, for Loewdin its first), against `s`; the lines
    s.start_line..last are s's part of the file. Returns the tag that held."""
    kind, value = outcome
    where = f"{s.kind} section {s.occurrence} ({s.status}, line {s.start_line})"
    if strict(s) and (kind != "abort" or value != s.reason):
        need(
            kind == "result" or last == len(lines),
            f"{where}: the reader refuses its layout ({s.reason}), the module aborts with {value!r}",
        )
        return STRICT
    if s.kind == "soc":
        if s.status == "malformed":
            need(kind == "abort", f"{where} is malformed ({s.reason}), the module returns")
            if value == s.reason:
                return SAME
            need(
                value == POS_OVERFLOW
                and s.reason.startswith("value is unusable: ")
                and wide_root_written(lines, s.start_line, s.line),
                f"{where}: the reader says {s.reason!r}, the module {value!r}",
            )
            return WIDE_ROOT
        if wide_root_shown(s):
            need(outcome == ("abort", POS_OVERFLOW), f"{where} shows a wide root, module {short(outcome)}")
            return WIDE_ROOT
        if outcome == ("abort", POS_OVERFLOW) and wide_root_written(lines, s.start_line, last):
            return WIDE_ROOT  # in a component that the reader does not show (no state before it)
        need(kind == "result", f"{where}: the module aborts with {value!r}")
        got = value["soc_matrix"]["eigenvectors"]
    else:
        if s.status == "malformed":
            need(
                outcome == ("abort", s.reason), f"{where} is malformed ({s.reason}), module {short(outcome)}"
            )
            return SAME
        if s.status == "incomplete" and kind == "abort":
            return CUT_BLOCK
        need(kind == "result" and value is not None, f"{where}: the module gives {short(outcome)}")
        got = value["orbital_contributions"]
    need(same(got, s.records), f"{where}: records {short(s.records)}, the module's {short(got)}")
    return ENDS_INSIDE_TAG if s.status == "incomplete" else SAME


def whole_file_section(sections: list, outcome: tuple[str, Any], lines: list[bytes]) -> Any:
    """Of the reader's sections of a kind, the one the module's outcome for
    the whole file is about: the first Loewdin table; for SOC the first one
    the module stops at (malformed, or with a wide root), else the last."""
    if sections[0].kind == "loewdin":
        return sections[0]
    for i, s in enumerate(sections):
        last = sections[i + 1].start_line - 1 if i + 1 < len(sections) else len(lines)
        wide = outcome == ("abort", POS_OVERFLOW) and wide_root_written(lines, s.start_line, last)
        if (s.status == "malformed" and not strict(s)) or wide_root_shown(s) or wide:
            return s
    return sections[-1]


def relate(data: bytes, files: Files, reader: Any, kelvaro: Any, pa: Any = None) -> dict[str, set[str]]:
    """Checks the relation for one file's bytes (raises Mismatch) and returns
    the tags that held, per kind ("soc", "loewdin").

    Each section is compared with the module's outcome on its part of the
    file (from its start to the next section of its kind), and the module's
    outcome on the whole file with the section it is about. A last line
    without its line feed inside a block or table is not used by the reader:
    the module reads the part without it, unless that line starts the
    section."""
    r = reader.read(os.fsencode(files.put(data)), soc=True, loewdin=True, records=True)
    lines = lines_of(data)
    facts(r, data, lines)
    if pa is not None:
        for s in r.sections:
            check_tables(s, pa)
    if first_invalid_line(data) is not None:
        return relate_not_utf8(data, r, files, reader, kelvaro, pa)

    # Byte offset of each line's start, and of the end.
    starts = [0]
    at = data.find(b"\n")
    while at != -1:
        starts.append(at + 1)
        at = data.find(b"\n", at + 1)
    if starts[-1] != len(data):
        starts.append(len(data))
    cut = bool(data) and not data.endswith(b"\n")
    outcomes: dict[tuple[str, bytes], tuple[str, Any]] = {}

    def module_on(kind: str, text: bytes) -> tuple[str, Any]:
        if (kind, text) not in outcomes:
            fn = kelvaro.parse_tddft if kind == "soc" else kelvaro.parse_casscf
            outcomes[(kind, text)] = module_outcome(fn, files.put(text))
        return outcomes[(kind, text)]

    def part(first: int, last: int) -> bytes:
        """Lines first..last; without a cut last line of the file unless it
        is `first`."""
        end = starts[last]
        if cut and last == len(lines) and first != last:
            end = starts[last - 1]
        return data[starts[first - 1] : end]

    out: dict[str, set[str]] = {}
    for kind in ("soc", "loewdin"):
        sections = [s for s in r.sections if s.kind == kind]
        if not sections:
            outcome = module_on(kind, data)
            want = ("abort", MISSING) if kind == "soc" else ("result", None)
            need(outcome == want, f"no {kind} section, but the module gives {short(outcome)}")
            out[kind] = {NO_SECTION}
            continue
        tags = {SEVERAL} if len(sections) > 1 else set()
        for i, s in enumerate(sections):
            last = sections[i + 1].start_line - 1 if i + 1 < len(sections) else len(lines)
            tags.add(relate_section(s, module_on(kind, part(s.start_line, last)), lines, last))
        whole = part(1, len(lines))
        if sections[-1].start_line == len(lines):
            whole = data  # the cut last line starts the last section
        outcome = module_on(kind, whole)
        s = whole_file_section(sections, outcome, lines)
        last = len(lines) if s is sections[-1] else sections[sections.index(s) + 1].start_line - 1
        tags.add(relate_section(s, outcome, lines, last))
        out[kind] = tags
    return out


def relate_not_utf8(
    data: bytes, r: Any, files: Any, reader: Any, kelvaro: Any, pa: Any
) -> dict[str, set[str]]:
    path = files.put(data)
    for fn in (kelvaro.parse_tddft, kelvaro.parse_casscf):
        outcome = module_outcome(fn, path)
        need(
            outcome == ("abort", NOT_UTF8), f"a file that is not UTF-8, and the module gives {short(outcome)}"
        )
    fixed = repaired(data)
    tags = relate(fixed, files, reader, kelvaro, pa)
    rf = reader.read(os.fsencode(files.put(fixed)), soc=True, loewdin=True, records=True)
    lines = lines_of(data)
    need(r.lines == rf.lines and r.terminated_normally == rf.terminated_normally, "lines or termination")
    need(r.version == rf.version or "\x01" in (rf.version or ""), f"version {r.version!r} {rf.version!r}")
    for kind in ("soc", "loewdin"):
        mine = [s for s in r.sections if s.kind == kind]
        theirs = [s for s in rf.sections if s.kind == kind]
        tags[kind].add(NOT_UTF8_OUTSIDE)
        for i, s in enumerate(mine):
            need(i < len(theirs), f"{kind} section {i} is not in the repaired file")
            t = theirs[i]
            if section_view(s) == section_view(t) and same(s.records, t.records):
                continue
            need(
                (s.kind, s.occurrence, s.start_line) == (t.kind, t.occurrence, t.start_line)
                and s.status == "malformed"
                and s.reason == READER_NOT_UTF8,
                f"{kind} section {i}: {section_view(s)}, in the repaired file {section_view(t)}",
            )
            need(first_invalid_line(lines[s.line - 1]) is not None, "malformed by a line of valid UTF-8")
            tags[kind].discard(NOT_UTF8_OUTSIDE)
            tags[kind].add(NOT_UTF8_INSIDE)
            break  # the reader reads on afresh: the sections after it are its own
        else:
            need(
                len(mine) == len(theirs), f"{kind}: {len(mine)} sections, {len(theirs)} in the repaired file"
            )
    return tags
