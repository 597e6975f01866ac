"""One-line damage of a real output, and what the reader must make of it.

A damaged line is one of the section's lines with a character deleted, a
word's case changed, a character put in front, or a blank put inside a
number. Line numbers never move: a damage never touches a line end. What
the reader gives for the section afterwards must be what it gave for the
undamaged file (a damage it may rightly pass over: a line it does not read,
a word of free text), or the section malformed. Anything else is a silent
loss: fewer rows called whole, a number that is not the one printed, the
section cut off (`incomplete`, in a file that finished) or gone.

The lines of a section are found from the text, not from the reader: from
its first line to its last row line plus a few lines after, where a row
line is one with two numbers or more and the rows end at the first run of
more than a few lines without one (that covers the blank lines between the
blocks of a Löwdin table or the states of a TD-DFT run, and stops at the
title block of whatever follows).
"""

from __future__ import annotations

import os
import re
import tempfile
from collections.abc import Iterator
from dataclasses import dataclass
from typing import Any

import pyarrow as pa
import pyarrow.compute as pc

from kelvaro_tools import _reader

# A token that is a number as ORCA prints one.
_NUMBER_TOKEN = re.compile(rb"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?")
# A number inside a token ("15a", "0-2.0A", "(c=-0.99)"), to split.
_NUMBER = re.compile(rb"[-+]?\d+(?:\.\d+)?(?:[eE][-+]?\d+)?")
_WORD = re.compile(rb"[A-Za-z]+")
_TOKEN = re.compile(rb"\S+")

# Rows end at the first run of more than GAP lines without two numbers;
# AFTER lines beyond the last row line are damaged too (the line that ends
# the table and what follows it).
GAP = 4
AFTER = 3
# How far after its first line a section's first row line may be (the SOC
# section opens with a banner, the SOCME table and the eigenvalues).
FIRST_ROW_WITHIN = 400
# A SOC section's rows are the eigenvectors, after everything else it holds.
_SOC_EIGENVECTORS = b"Eigenvectors of the SOC matrix"

DAMAGES = ("delete", "case", "prefix", "split")


def row_line(line: bytes) -> bool:
    return sum(1 for t in line.split() if _NUMBER_TOKEN.fullmatch(t.strip(b"(),"))) >= 2


def section_lines(lines: list[bytes], kind: str, start_line: int) -> range:
    """The 1-based numbers of a section's lines, as its text shows them."""
    first = start_line - 1
    anchor = first
    if kind == "soc":
        for i in range(first, min(len(lines), first + FIRST_ROW_WITHIN)):
            if _SOC_EIGENVECTORS in lines[i]:
                anchor = i
                break
    i = next(
        (j for j in range(anchor, min(len(lines), anchor + FIRST_ROW_WITHIN)) if row_line(lines[j])),
        None,
    )
    if i is None:  # no row line: the title and what follows it
        return range(start_line, min(len(lines), first + 1 + AFTER) + 1)
    last = i
    while i < len(lines) and i - last <= GAP:
        if row_line(lines[i]):
            last = i
        i += 1
    return range(start_line, min(len(lines), last + 1 + AFTER) + 1)


@dataclass(frozen=True)
class Damage:
    line: int  # 1-based
    how: str  # one of DAMAGES
    at: int  # which token, word or number of the line (0 for prefix)
    text: bytes  # the damaged line, without its line end
    on_number: bool  # whether the damage changed a number's text


def damages(line_no: int, line: bytes) -> Iterator[Damage]:
    """Every damage of one line (its text without the line end)."""
    for k, m in enumerate(_TOKEN.finditer(line)):
        # The token's last character: a digit off a number, a letter off a
        # label, or the whole of a one-character token.
        e = m.end() - 1
        yield Damage(line_no, "delete", k, line[:e] + line[e + 1 :], _in_number(line, e))
    for k, m in enumerate(_WORD.finditer(line)):
        word = m.group().swapcase()
        on_number = _in_number(line, m.start())  # the exponent's letter
        yield Damage(line_no, "case", k, line[: m.start()] + word + line[m.end() :], on_number)
    yield Damage(line_no, "prefix", 0, b"#" + line, False)
    for k, m in enumerate(_NUMBER.finditer(line)):
        digit = re.search(rb"\d", m.group())
        assert digit is not None
        cut = m.start() + digit.start() + 1
        if cut < m.end():
            yield Damage(line_no, "split", k, line[:cut] + b" " + line[cut:], True)


def _in_number(line: bytes, pos: int) -> bool:
    return any(m.start() <= pos < m.end() for m in _NUMBER.finditer(line))


class Lines:
    """A file as lines (their ends kept apart), rebuilt with one line damaged."""

    def __init__(self, data: bytes) -> None:
        self.data = data
        self.lines = data.split(b"\n")
        self.offsets = [0]
        for ln in self.lines:
            self.offsets.append(self.offsets[-1] + len(ln) + 1)

    def text(self, line_no: int) -> bytes:
        return self.lines[line_no - 1].removesuffix(b"\r")

    def with_damage(self, d: Damage) -> bytes:
        raw = self.lines[d.line - 1]
        cr = b"\r" if raw.endswith(b"\r") else b""
        start, end = self.offsets[d.line - 1], self.offsets[d.line - 1] + len(raw)
        return self.data[:start] + d.text + cr + self.data[end:]


class Scratch:
    """One memory file (a temporary file where there is no memfd) that holds
    each damaged input in turn, for the reader to read from its descriptor."""

    def __init__(self) -> None:
        if hasattr(os, "memfd_create"):
            self.fd = os.memfd_create("damaged", os.MFD_CLOEXEC)
        else:  # pragma: no cover
            self.fd, name = tempfile.mkstemp()
            os.unlink(name)

    def read(self, data: bytes, kinds: dict[str, bool]) -> Any:
        os.ftruncate(self.fd, 0)
        os.pwrite(self.fd, data, 0)
        os.lseek(self.fd, 0, os.SEEK_SET)
        return _reader.read(self.fd, **kinds)

    def close(self) -> None:
        os.close(self.fd)


def key(section: Any) -> tuple[str, int, str | None]:
    return (section.kind, section.start_line, section.variant)


def _numeric(t: pa.DataType) -> bool:
    return pa.types.is_integer(t) or pa.types.is_floating(t) or pa.types.is_decimal(t)


def _difference(got: pa.Table, want: pa.Table) -> tuple[str, bool]:
    """How two tables of one section differ, and whether only texts differ."""
    if got.num_rows != want.num_rows:
        return f"{got.num_rows} rows, not {want.num_rows}", False
    if got.schema != want.schema:
        return "another schema", False
    differ = [n for n in want.column_names if not got.column(n).equals(want.column(n))]
    name = differ[0]
    g, w = got.column(name), want.column(name)
    same = pc.fill_null(pc.or_kleene(pc.equal(g, w), pc.and_(pc.is_null(g), pc.is_null(w))), False)
    i = pc.index(same, False).as_py()
    texts = not any(_numeric(want.schema.field(n).type) for n in differ)
    return f"{name}[{i}] {g[i].as_py()!r}, not {w[i].as_py()!r}", texts


@dataclass(frozen=True)
class Loss:
    """A damage after which the reader passed off something other than the
    section's rows as whole."""

    file: str
    section: tuple[str, int, str | None]
    damage: Damage
    before: bytes
    outcome: str

    def __str__(self) -> str:
        kind, start, variant = self.section
        name = kind + (f"/{variant}" if variant else "")
        return (
            f"{self.file}:{self.damage.line} ({name} at line {start}) {self.damage.how}: "
            f"{self.before.strip()[:70]!r} -> {self.damage.text.strip()[:70]!r}: {self.outcome}"
        )


def judge(file: str, damage: Damage, before: bytes, got: Any, want: dict[Any, Any]) -> list[Loss]:
    """The silent losses of one damaged read against the undamaged sections
    `want` (by key): each must be as it was, or malformed."""
    losses = []
    found = {key(s): s for s in got.sections}
    new = {k: g for k, g in found.items() if k not in want}
    malformed = any(g.status == "malformed" for g in found.values())
    for k, w in want.items():
        g = found.get(k)
        if g is None:
            # The same rows found from another first line (a banner's line
            # damaged, the section's own title kept) are the section.
            same = next((n for n, x in new.items() if _outcome(x, w, damage) is None), None)
            if same is not None:
                del new[same]
            elif damage.line != k[1]:
                losses.append(Loss(file, k, damage, before, "the section is gone"))
            elif any(x.status == "ok" for x in new.values()):
                # A damaged title is no title, but what follows it must not
                # pass for the whole.
                losses.append(Loss(file, k, damage, before, "its title damaged, a later part read alone"))
                new.clear()
            continue
        if g.status == "malformed":
            continue
        outcome = _outcome(g, w, damage)
        if outcome is not None:
            losses.append(Loss(file, k, damage, before, outcome))
    # A section that begins after a malformed one is read afresh.
    for k, g in new.items():
        if not malformed and g.status == "ok" and g.num_rows:
            losses.append(Loss(file, k, damage, before, f"a new section with {g.num_rows} rows"))
    return losses


def _outcome(g: Any, w: Any, damage: Damage) -> str | None:
    """None if section `g` holds what `w` held, else how it differs."""
    if g.status != w.status:
        return f"{g.status}, not {w.status} ({g.reason})"
    for what in ("rows", "parents", "children"):
        gt, wt = pa.table(getattr(g, what)), pa.table(getattr(w, what))
        if gt.equals(wt):
            continue
        outcome, texts = _difference(gt, wt)
        # A label read as damaged is the text as printed; a number must be
        # the one printed or nothing.
        if texts and not damage.on_number:
            continue
        # A number that lost its last digit is still a number ORCA could
        # print ("0.1126" for "0.11265"): nothing in the text tells it from
        # the true one. It may change one field, in every row that repeats
        # it, but no more: a field that moves to another column is a loss.
        if damage.how == "delete" and _one_field_changed(gt, wt):
            continue
        return f"{g.status} with {what}: {outcome}"
    return None


def _one_field_changed(got: pa.Table, want: pa.Table) -> bool:
    if got.num_rows != want.num_rows or got.schema != want.schema:
        return False
    return sum(1 for n in want.column_names if not got.column(n).equals(want.column(n))) <= 1


def baseline(path: str, kind: str) -> tuple[Lines, dict[Any, Any], list[int]]:
    """The file as lines, its sections of one kind as the reader gives them
    undamaged (by key), and the numbers of their lines."""
    with open(path, "rb") as f:
        text = Lines(f.read())
    got = _reader.read(os.fsencode(path), **{kind: True})
    want = {key(s): s for s in got.sections}
    lines = sorted({n for s in got.sections for n in section_lines(text.lines, kind, s.start_line)})
    return text, want, lines


def all_damages(text: Lines, lines: list[int]) -> list[Damage]:
    return [d for n in lines for d in damages(n, text.text(n))]


def check(path: str, kind: str, chosen: list[Damage]) -> list[Loss]:
    """The silent losses of the sections of one kind over the damages chosen."""
    text, want, _ = baseline(path, kind)
    name = os.path.basename(path)
    scratch = Scratch()
    try:
        losses = []
        for d in chosen:
            got = scratch.read(text.with_damage(d), {kind: True})
            losses += judge(name, d, text.text(d.line), got, want)
        return losses
    finally:
        scratch.close()
