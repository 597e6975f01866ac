#!/usr/bin/env python3
"""Writes seed inputs for the fuzz targets into a corpus directory.

    seeds.py parsers OUT_DIR SOURCE...   whole files, and excerpts around each section
    seeds.py numbers OUT_DIR SOURCE...   the distinct fields of the files, one per seed,
                                         and a few long numbers

A SOURCE is a file or a directory (its *.out files); missing ones are passed
over. Seeds are named after a hash of their content, like libFuzzer's own
corpus files, so writing them again adds nothing.

Real outputs are too long to be good seeds (each run of a target parses the
whole input), so the parser seeds also hold short excerpts: the start of a
spin-orbit-coupling section and its eigenvector block (without the many
lines between them), a Loewdin table cut down to its first two blocks
and the end of its last ones, the head and the end of a ROCIS SOC
eigenvector block, each absorption and CD spectrum table, its head and first
rows, each block of excited states cut down to its first states and
joined to the next block, and each block of final CASSCF states and table of
SA-CASSCF transition energies with the rules around it, and each NEVPT2 energy table.
"""

import hashlib
import pathlib
import sys

MAX_WHOLE = 16 * 1024  # larger files are seeded through their excerpts only
MAX_FIELD = 64
MAX_FIELDS = 3000

# Long texts in the form fuzz_numbers.cpp expands: 0x01, a count of zeros
# over two (two bytes), then a text whose first '#' stands for the zeros.
LONG_NUMBERS = (
    b"\x01\x80\x010.#123e65540",  # the saturated exponent still counts
    b"\x01\x80\x011#e-655409",  # ... and so do the digits before it
    b"\x01\x80\x01-0.#1" + b"7" * 250 + b"5e655400",  # more digits than any midpoint needs
    b"\x01\x00\x101#.5e-30",
)

SECTION_STARTS = (b"ORCA SPIN-ORBIT COUPLING CALCULATION", b"TD-DFT/TDA SPIN-ORBIT COUPLING")
BLOCK_HEADER = b"Eigenvectors of the SOC matrix:"
TITLE = b"LOEWDIN ORBITAL-COMPOSITIONS"
ROCIS_TITLE = b"Eigenvectors of SOC calculation:"
UNDERLINE = b"-" * 28
STATES_TITLES = (
    b"TD-DFT/TDA EXCITED STATES (SINGLETS)",
    b"TD-DFT/TDA EXCITED STATES (TRIPLETS)",
    b"TD-DFT EXCITED STATES (SINGLETS)",
    b"TD-DFT EXCITED STATES (TRIPLETS)",
    b"TD-DFT/TDA EXCITED STATES",
    b"TD-DFT EXCITED STATES",
)
CASSCF_TITLES = (b"CAS-SCF STATES FOR BLOCK", b"SA-CASSCF TRANSITION ENERGIES")


def content(line):
    return line.rstrip(b"\n").rstrip(b"\r")


def soc_excerpts(lines):
    for start, line in enumerate(lines):
        if content(line).lstrip() not in SECTION_STARTS:
            continue
        head = lines[max(0, start - 2) : start + 12]
        block = []
        for h in range(start + 1, len(lines)):
            if content(lines[h]).lstrip() == BLOCK_HEADER:
                end = h + 2
                while end < len(lines) and content(lines[end]) != b"":
                    end += 1
                block = lines[max(start + 12, h - 3) : end + 3]
                break
        yield b"".join(head + block)


def loewdin_excerpts(lines):
    for title, line in enumerate(lines):
        if content(line).lstrip() != TITLE:
            continue
        end = len(lines)
        for d in range(title + 3, len(lines)):
            if content(lines[d]).startswith(UNDERLINE):
                end = d
                break
        head = lines[max(0, title - 2) : title]
        body = lines[title:end]
        tail = lines[end : end + 2]
        empties = [i for i, body_line in enumerate(body) if i >= 3 and content(body_line) == b""]
        if len(empties) > 4:
            body = body[: empties[1] + 1] + body[empties[-3] + 1 :]
        yield b"".join(head + body + tail)
        return  # only the first table counts


def rocis_excerpts(lines):
    for title, line in enumerate(lines):
        if content(line).lstrip() != ROCIS_TITLE:
            continue
        end = title + 3
        while end < len(lines) and content(lines[end]).startswith(b"State"):
            end += 1
            while end < len(lines) and content(lines[end]).strip():
                end += 1
            end += 1
        end = min(end, len(lines))
        # The first states, and the last one with the lines that end the block.
        starts = [i for i in range(title + 3, end) if content(lines[i]).startswith(b"State")]
        last = starts[-1] if starts else end
        yield b"".join(lines[max(0, title - 2) : min(title + 12, last)] + lines[last : end + 3])


def spectrum_excerpts(lines):
    # Each absorption spectrum table: its rule, title and head, and its first
    # rows up to the line that ends it.
    for title, line in enumerate(lines):
        text = content(line).strip()
        if b"SPECTRUM" not in text or not (b"ABSORPTION" in text or b"COMBINED" in text):
            continue
        end = title + 5
        while end < len(lines) and end < title + 5 + 12 and content(lines[end]).strip() != b"":
            end += 1
        yield b"".join(lines[max(0, title - 1) : end + 1])


def cd_excerpts(lines):
    # Each CD spectrum table: its rule, title and head, its first rows and
    # the line that ends it (a blank line or a rule).
    for title, line in enumerate(lines):
        text = content(line).strip()
        if b"CD SPECTRUM" not in text:
            continue
        end = title + 5
        while (
            end < len(lines)
            and end < title + 5 + 12
            and content(lines[end]).strip()
            and not content(lines[end]).strip().startswith(b"---")
        ):
            end += 1
        yield b"".join(lines[max(0, title - 1) : end + 1])


def socme_excerpts(lines):
    """Each SOCME table's title with the rule above it, its header and a few
    rows, then the line that ends it."""
    for title, line in enumerate(lines):
        if b"SOCME BETWEEN TRIPLETS" not in line:
            continue
        end = title + 5
        while (
            end < len(lines)
            and content(lines[end]).strip()
            and not content(lines[end]).strip().startswith(b"---")
        ):
            end += 1
        body = lines[max(0, title - 1) : min(end, title + 9)]
        yield b"".join(body + lines[end : end + 1])


NEVPT2_TITLES = (
    b"NEVPT2 TOTAL ENERGIES",
    b"NEVPT2 TRANSITION ENERGIES",
    b"NEVPT2 CORRECTION TO THE TRANSITION ENERGY",
)


def nevpt2_excerpts(lines):
    """Each NEVPT2 energy table with the rule above its title, up to the
    line that ends it (at most 40 lines), and the tables one after another."""
    tables = []
    for title, line in enumerate(lines):
        if content(line).strip() not in NEVPT2_TITLES:
            continue
        end = min(len(lines), title + 40)
        for i in range(title + 1, end):
            if content(lines[i]).strip() in NEVPT2_TITLES:
                end = i - 1
                break
        tables.append(b"".join(lines[max(0, title - 1) : end]))
    yield from tables
    if len(tables) > 1:
        yield b"".join(tables)


def states_excerpts(lines):
    """Each block of excited states up to its third state, and the blocks of
    a file one after another (singlets and triplets make one run)."""
    blocks = []
    for title, line in enumerate(lines):
        if content(line).lstrip() not in STATES_TITLES:
            continue
        states = [
            i for i in range(title, min(len(lines), title + 400)) if content(lines[i]).startswith(b"STATE")
        ]
        end = states[3] if len(states) > 3 else min(len(lines), title + 40)
        blocks.append(b"".join(lines[max(0, title - 1) : end] + [b"\n", b"-" * 30 + b"\n"]))
    yield from blocks[:2]
    if len(blocks) > 1:
        yield b"".join(blocks)


def casscf_excerpts(lines):
    """Each CASSCF block of states or transition energies, from the rule over
    its title to the rule after its blank lines (at most 120 lines)."""
    for title, line in enumerate(lines):
        if not content(line).startswith(CASSCF_TITLES):
            continue
        end = min(len(lines), title + 120)
        for i in range(title + 2, end):
            if content(lines[i]).startswith(b"-" * 10):
                end = i + 1
                break
        yield b"".join(lines[max(0, title - 1) : end])


def sources(args):
    for arg in args:
        p = pathlib.Path(arg)
        if p.is_dir():
            yield from sorted(f for f in p.iterdir() if f.suffix == ".out" and f.is_file())
        elif p.is_file():
            yield p


def write(out, data):
    name = out / hashlib.sha1(data).hexdigest()
    if not name.exists():
        name.write_bytes(data)
        return 1
    return 0


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("parsers", "numbers"):
        sys.exit(__doc__)
    kind, out = sys.argv[1], pathlib.Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    written = 0
    fields = {}
    for f in sources(sys.argv[3:]):
        data = f.read_bytes()
        if kind == "parsers":
            if len(data) <= MAX_WHOLE:
                written += write(out, data)
            lines = data.splitlines(keepends=True)
            for excerpt in (
                *soc_excerpts(lines),
                *loewdin_excerpts(lines),
                *rocis_excerpts(lines),
                *spectrum_excerpts(lines),
                *cd_excerpts(lines),
                *socme_excerpts(lines),
                *states_excerpts(lines),
                *casscf_excerpts(lines),
                *nevpt2_excerpts(lines),
            ):
                written += write(out, excerpt)
        else:
            for field in data.split():
                if len(field) <= MAX_FIELD:
                    fields.setdefault(field, None)
    if kind == "numbers":
        for seed in LONG_NUMBERS:
            written += write(out, seed)
    for field in list(fields)[:MAX_FIELDS]:
        written += write(out, field)
    print(f"{out}: {written} new seeds")


if __name__ == "__main__":
    main()
