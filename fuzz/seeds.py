#!/usr/bin/env python3
"""Writes seed inputs for the fuzz targets into a corpus directory.

    seeds.py parsers OUT_DIR SOURCE...   whole files, and excerpts around each section
    seeds.py numbers OUT_DIR SOURCE...   the distinct fields of the files, one per seed,
                                         and a few long numbers
    seeds.py dict OUT_FILE DICT          the libFuzzer dictionary DICT and every title
                                         the kinds declare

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
A kind without an excerpt of its own shape (EXCERPTS) is seeded with the lines
from just above each of its titles to 60 lines below it.

The titles are those each kind declares (python/kelvaro_tools/kinds/<name>.py,
`titles`), read from the source tree as tools/kinds.py reads them, so a new
kind is seeded, and its titles are in the dictionary, without a line here.
"""

import hashlib
import pathlib
import runpy
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]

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

BLOCK_HEADER = b"Eigenvectors of the SOC matrix:"
UNDERLINE = b"-" * 28
WINDOW = 60  # lines after a title in the excerpts of a kind without a shape of its own


def declared_titles():
    """Each kind's titles as bytes, by kind, in the reader's order."""
    tool = runpy.run_path(str(ROOT / "tools" / "kinds.py"), run_name="tools_kinds")
    return {k.name: tuple(t.encode() for t in k.titles) for k in tool["declarations"](ROOT)}


def content(line):
    return line.rstrip(b"\n").rstrip(b"\r")


def soc_excerpts(lines, titles):
    for start, line in enumerate(lines):
        if content(line).strip() not in titles:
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


def loewdin_excerpts(lines, titles):
    for title, line in enumerate(lines):
        if content(line).strip() not in titles:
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


def rocis_excerpts(lines, titles):
    for title, line in enumerate(lines):
        if content(line).strip() not in titles:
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


def spectrum_excerpts(lines, titles):
    # Each absorption spectrum table: its rule, title and head, and its first
    # rows up to the line that ends it.
    # The titles and the tables the reader does not read ("ABSORPTION SPECTRUM"
    # alone), which make good seeds too.
    for title, line in enumerate(lines):
        text = content(line).strip()
        near = b"SPECTRUM" in text and (b"ABSORPTION" in text or b"COMBINED" in text)
        if not (text.startswith(titles) or near):
            continue
        end = title + 5
        while end < len(lines) and end < title + 5 + 12 and content(lines[end]).strip() != b"":
            end += 1
        yield b"".join(lines[max(0, title - 1) : end + 1])


def socme_excerpts(lines, titles):
    """Each SOCME table's title with the rule above it, its header and a few
    rows, then the line that ends it."""
    # ... and the titles that stop short ("CALCULATED REDUCED SOCME BETWEEN
    # TRIPLETS"), which the reader does not read.
    for title, line in enumerate(lines):
        if not (content(line).strip().startswith(titles) or b"SOCME BETWEEN TRIPLETS" in line):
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


def nevpt2_excerpts(lines, titles):
    """Each NEVPT2 energy table with the rule above its title, up to the
    line that ends it (at most 40 lines), and the tables one after another."""
    tables = []
    for title, line in enumerate(lines):
        if content(line).strip() not in titles:
            continue
        end = min(len(lines), title + 40)
        for i in range(title + 1, end):
            if content(lines[i]).strip() in titles:
                end = i - 1
                break
        tables.append(b"".join(lines[max(0, title - 1) : end]))
    yield from tables
    if len(tables) > 1:
        yield b"".join(tables)


def states_excerpts(lines, titles):
    """Each block of excited states up to its third state, and the blocks of
    a file one after another (singlets and triplets make one run)."""
    blocks = []
    for title, line in enumerate(lines):
        if content(line).strip() not in titles:
            continue
        states = [
            i for i in range(title, min(len(lines), title + 400)) if content(lines[i]).startswith(b"STATE")
        ]
        end = states[3] if len(states) > 3 else min(len(lines), title + 40)
        blocks.append(b"".join(lines[max(0, title - 1) : end] + [b"\n", b"-" * 30 + b"\n"]))
    yield from blocks[:2]
    if len(blocks) > 1:
        yield b"".join(blocks)


def casscf_excerpts(lines, titles):
    """Each CASSCF block of states or transition energies, from the rule over
    its title to the rule after its blank lines (at most 120 lines)."""
    for title, line in enumerate(lines):
        if not content(line).startswith(titles):
            continue
        end = min(len(lines), title + 120)
        for i in range(title + 2, end):
            if content(lines[i]).startswith(b"-" * 10):
                end = i + 1
                break
        yield b"".join(lines[max(0, title - 1) : end])


def window_excerpts(lines, titles):
    """The lines from two above each title to WINDOW below it."""
    for title, line in enumerate(lines):
        if content(line).strip().startswith(titles):
            yield b"".join(lines[max(0, title - 2) : title + WINDOW])


# The kinds whose sections want excerpts of their own shape; every other
# kind gets window_excerpts.
EXCERPTS = {
    "soc": soc_excerpts,
    "loewdin": loewdin_excerpts,
    "rocis_soc": rocis_excerpts,
    "spectrum": spectrum_excerpts,
    "socme": socme_excerpts,
    "states": states_excerpts,
    "casscf_states": casscf_excerpts,
    "casscf_transitions": casscf_excerpts,
    "nevpt2": nevpt2_excerpts,
}


def dictionary_entry(text):
    """`text` as a libFuzzer dictionary entry: printable ASCII but for the
    quote and the backslash, every other byte as \\xNN."""
    return '"' + "".join(chr(b) if 32 <= b < 127 and b not in b'"\\' else f"\\x{b:02x}" for b in text) + '"'


def write_dictionary(out, base):
    """The dictionary `base` and, after it, every declared title it lacks."""
    text = base.read_text()
    have = {
        line.strip().partition("=")[2] if line.strip()[:1] != '"' else line.strip()
        for line in text.splitlines()
    }
    titles = [t for kind in declared_titles().values() for t in kind]
    added = [e for e in dict.fromkeys(dictionary_entry(t) for t in titles) if e not in have]
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_text(
        text + "\n# Titles the kinds declare (fuzz/seeds.py dict)\n" + "".join(e + "\n" for e in added)
    )
    print(f"{out}: {len(added)} titles added to {base}")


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
    if len(sys.argv) < 3 or sys.argv[1] not in ("parsers", "numbers", "dict"):
        sys.exit(__doc__)
    kind, out = sys.argv[1], pathlib.Path(sys.argv[2])
    if kind == "dict":
        if len(sys.argv) != 4:
            sys.exit(__doc__)
        write_dictionary(out, pathlib.Path(sys.argv[3]))
        return
    titles = declared_titles() if kind == "parsers" else {}
    out.mkdir(parents=True, exist_ok=True)
    written = 0
    fields = {}
    for f in sources(sys.argv[3:]):
        data = f.read_bytes()
        if kind == "parsers":
            if len(data) <= MAX_WHOLE:
                written += write(out, data)
            lines = data.splitlines(keepends=True)
            for name, kind_titles in titles.items():
                for excerpt in EXCERPTS.get(name, window_excerpts)(lines, kind_titles):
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
