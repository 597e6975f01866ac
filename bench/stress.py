#!/usr/bin/env python3
"""kelvaro on hostile files at full size (`make stress`).

Generates the files once under build/stress-data (several hundred MB in all),
then runs each function on each file in a fresh child process with a
timeout, and prints one table row per call: the outcome (a summary of the
result, or the AbortException message, or the signal that killed the child,
or a timeout), the time of the call alone, and the child's resident set
just before the call, just after it (the result still held) and at its peak
(its VmHWM; ru_maxrss from wait4 for a child killed by a signal), with the
peak's growth over the start as a multiple of the file size.

Each outcome is compared with the one that the format rules give for the
file; the exit status is 1 when any call ended otherwise. The scaled-down
versions of the same files are tests (tests/python/test_hostile.py).

    build/venv-3.12/bin/python bench/stress.py                 # every case
    build/venv-3.12/bin/python bench/stress.py --only nul,digits
    build/venv-3.12/bin/python bench/stress.py --regenerate    # rewrite the files
"""

from __future__ import annotations

import argparse
import json
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DATA = os.path.join(ROOT, "build", "stress-data")
MB = 1 << 20
CHUNK = 8 * MB

MISSING_VALUE = "expected value is missing"
UNUSABLE = "value is unusable: "
NOT_UTF8 = UNUSABLE + 'I/O error (InvalidData): "stream did not contain valid UTF-8"'


def os_error(kind, number):
    return f"{UNUSABLE}I/O error ({kind}): {os.strerror(number)} (os error {number})"


# --- file contents ----------------------------------------------------------------

BLANKS = " \t\u00a0\u3000"  # space, tab, no-break space, ideographic space
SOC_START = "                         ORCA SPIN-ORBIT COUPLING CALCULATION\n"
SOC_HEADER = (
    "Eigenvectors of the SOC matrix:\n\n"
    "             E(cm-1)  Weight      Real         Imag     : Root  Spin  Ms\n"
)
COMPONENT = "                      0.25000      0.50000     -0.50000 : 1     1    -1\n"
SOC_BLOCK = (
    SOC_HEADER
    + " STATE  0:      0.50\n"
    + COMPONENT
    + " STATE  1:     12.25\n                      1.00000      0.75000      0.12500 : 0     0     0\n\n"
)
TITLE = "----------------------------\nLOEWDIN ORBITAL-COMPOSITIONS\n"
UNDERLINE = "----------------------------\n\n"
SECTION_END = "-" * 78 + "\n"
# 1 + 2**-24, the midpoint between 1 and the next binary32 number
MIDPOINT = "1.000000059604644775390625"


def columns(cells):
    return "".join(f"{cell:>10}" for cell in cells)


BLOCK_HEAD = (
    "         " + columns(range(6)) + "   \n"
    "         " + columns(["-1.50000", "-0.50000", "0.25000", "0.50000", "1.00000", "1.50000"]) + "\n"
    "         " + columns(["2.00000", "2.00000", "1.50000", "0.50000", "0.00000", "0.00000"]) + "\n"
    "         " + columns(["--------"] * 6) + "\n"
)
ROW_0 = " 0 C  s   " + columns(["10.0", "20.0", "30.0", "40.0", "50.0", "60.0"]) + "\n"
ROW_1 = " 1 H  py  " + columns(["90.0", "80.0", "70.0", "60.0", "50.0", "40.0"]) + "\n"
TABLE = TITLE + UNDERLINE + BLOCK_HEAD + ROW_0 + ROW_1 + "\n" + SECTION_END
FILLER = "Énergie totale – ∑ 😀 naïve\n"


class Writer:
    """Writes text, or a piece repeated many times, in chunks of bounded size."""

    def __init__(self, f):
        self.f = f

    def text(self, text):
        self.f.write(text.encode() if isinstance(text, str) else text)

    def repeat(self, piece, count):
        piece = piece.encode() if isinstance(piece, str) else piece
        per_chunk = max(1, CHUNK // len(piece))
        chunk = piece * per_chunk
        while count >= per_chunk:
            self.f.write(chunk)
            count -= per_chunk
        self.f.write(piece * count)

    def lines(self, make, count, batch=10_000):
        for start in range(0, count, batch):
            self.f.write("".join(make(k) for k in range(start, min(count, start + batch))).encode())


def single_line(w):
    blank = BLANKS.encode()
    w.repeat(blank, 300 * MB // len(blank))
    w.text("ORCA SPIN-ORBIT COUPLING CALCULATION")  # no line feed


def empty_lines(w):
    quarter = 2_500_000
    w.repeat("\n", quarter)
    w.text(SOC_START)
    w.repeat("\n", quarter)
    w.text(SOC_BLOCK + TITLE + UNDERLINE)
    w.repeat("\n", quarter)  # between blocks of the table
    w.text(BLOCK_HEAD + ROW_0 + ROW_1 + "\n")
    w.repeat("\n", quarter)
    w.text(SECTION_END)


def blank_lines(w):
    line = BLANKS + "\n"
    w.repeat(line, 2_000_000)
    w.text(SOC_START)
    w.repeat(line, 1_000_000)
    w.text(SOC_BLOCK + TITLE)
    w.repeat(line, 2_000_000)  # between the title and its underline
    w.text(UNDERLINE + BLOCK_HEAD + ROW_0 + ROW_1 + "\n" + SECTION_END)


def digit_strings(w):
    zeros = 10 * MB
    w.text(SOC_START + SOC_HEADER + " STATE ")
    w.repeat("0", zeros)
    w.text("3: " + MIDPOINT)  # n: 3 after leading zeros; energy: just above the midpoint
    w.repeat("0", zeros)
    w.text("1\n" + COMPONENT + "\n" + TITLE + UNDERLINE + BLOCK_HEAD + " 0 C  s   " + MIDPOINT)
    w.repeat("0", zeros)  # exactly the midpoint
    w.text(columns(["20.0", "30.0", "40.0", "50.0", "60.0"]) + "\n" + ROW_1 + "\n" + SECTION_END)


def wide_lines(w):
    fields = 100_000
    w.text(SOC_START + SOC_HEADER + " STATE  0:      0.50\n")
    w.text(
        COMPONENT.rstrip("\n").replace(" :", " x" * fields + " :")
        + " y" * fields
        + " : "
        + "z " * fields
        + "\n"
    )
    w.text(
        "\n"
        + TITLE
        + UNDERLINE
        + BLOCK_HEAD
        + ROW_0.rstrip("\n")
        + " x" * fields
        + "\n"
        + ROW_1
        + "\n"
        + SECTION_END
    )


def nul_bytes(w):
    w.repeat(b"\0", 100 * MB)


def bad_last_byte(w):
    w.text(SOC_START + SOC_BLOCK + TABLE)
    w.repeat(FILLER, 100 * MB // len(FILLER.encode()))
    w.text(b"\xc3")  # the lead byte of a two-byte sequence, and nothing after it


def soc_state(n):
    return (
        f" STATE {n:6d}: {n * 0.25:12.2f}\n"
        f"                      0.50000     -0.50000      0.50000 : 0     1     0\n"
        f"                      0.30000      0.40000     -0.20000 : 1     1    -1\n"
        f"                      0.20000      0.10000      0.30000 : 2     1     1\n"
    )


SOC_STATES = 200_000


def truncated_soc(w):
    w.text(SOC_START + SOC_HEADER)
    w.lines(soc_state, SOC_STATES)
    w.text(" STATE 200000:      1.00\n                      0.50000     -0.5")  # cut in the real part


TABLE_BLOCKS = 5_000
ATOMS = 80


def table_block(b):
    numbers = range(6 * b, 6 * b + 6)
    return (
        "         "
        + columns(numbers)
        + "   \n"
        + "         "
        + columns(f"{n / 100 - 20:.5f}" for n in numbers)
        + "\n"
        + "         "
        + columns(["2.00000"] * 3 + ["0.00000"] * 3)
        + "\n"
        + "         "
        + columns(["--------"] * 6)
        + "\n"
        + "".join(
            f" {a} C  s   " + columns(f"{(a + n) % 100}.5" for n in numbers) + "\n" for a in range(ATOMS)
        )
        + "\n"
    )


def truncated_table(w):
    w.text(TITLE + UNDERLINE)
    w.lines(table_block, TABLE_BLOCKS - 1, batch=100)
    last = table_block(TABLE_BLOCKS - 1)
    w.text(last[: last.rindex(".5\n")])  # the last value loses ".5" and the rest of the file


CONTRIBUTION_LINES = 1_000_000


def long_table(w):
    w.text(TITLE + UNDERLINE + BLOCK_HEAD)
    w.lines(lambda k: f" {k} C  s   " + columns([f"{k % 1000}.5"] * 6) + "\n", CONTRIBUTION_LINES)
    w.text("\n" + SECTION_END)


def symlink_loop(folder):
    a, b = os.path.join(folder, "loop-a.out"), os.path.join(folder, "loop-b.out")
    for link, target in ((a, b), (b, a)):
        if not os.path.islink(link):
            os.symlink(target, link)
    return a


def long_path(folder):
    return (folder + "/" + "x" * 5000)[:5000]


# --- the cases ------------------------------------------------------------------------

SOC_RESULT = "2 states, 2 components, first 0.5"
TABLE_RESULT = "6 orbitals, 12 contributions, first 10.0"

# name: (file generator or path maker, {function: expected outcome})
CASES = {
    "single-line": (single_line, {"parse_tddft": "0 states", "parse_casscf": "None"}),
    "empty-lines": (empty_lines, {"parse_tddft": SOC_RESULT, "parse_casscf": TABLE_RESULT}),
    "blank-lines": (blank_lines, {"parse_tddft": SOC_RESULT, "parse_casscf": TABLE_RESULT}),
    "digits": (
        digit_strings,
        {
            "parse_tddft": f"1 states, 1 components, first {1 + 2**-23!r}",
            "parse_casscf": "6 orbitals, 12 contributions, first 1.0",
        },
    ),
    "wide-lines": (
        wide_lines,
        {"parse_tddft": "1 states, 1 components, first 0.5", "parse_casscf": TABLE_RESULT},
    ),
    "nul": (nul_bytes, {"parse_tddft": "abort: " + MISSING_VALUE, "parse_casscf": "None"}),
    "bad-last-byte": (
        bad_last_byte,
        {"parse_tddft": "abort: " + NOT_UTF8, "parse_casscf": "abort: " + NOT_UTF8},
    ),
    "truncated-soc": (truncated_soc, {"parse_tddft": "abort: " + MISSING_VALUE}),
    "truncated-table": (truncated_table, {"parse_casscf": "abort: Unexpected token None"}),
    "long-table": (
        long_table,
        {"parse_casscf": f"6 orbitals, {6 * CONTRIBUTION_LINES} contributions, first 0.5"},
    ),
    "symlink-loop": (
        symlink_loop,
        {name: "abort: " + os_error("FilesystemLoop", 40) for name in ("parse_tddft", "parse_casscf")},
    ),
    "long-path": (
        long_path,
        {name: "abort: " + os_error("InvalidFilename", 36) for name in ("parse_tddft", "parse_casscf")},
    ),
}
PATH_CASES = {"symlink-loop", "long-path"}


def prepare(name, regenerate):
    make = CASES[name][0]
    os.makedirs(DATA, exist_ok=True)
    if name in PATH_CASES:
        return make(DATA)
    path = os.path.join(DATA, name + ".out")
    if regenerate or not os.path.exists(path):
        print(f"generating {path} ...", file=sys.stderr, flush=True)
        with open(path + ".part", "wb") as f:
            make(Writer(f))
        os.replace(path + ".part", path)
    return path


# --- one call in a child ------------------------------------------------------------------

CHILD = r"""
import json, os, sys, time
import kelvaro

def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

def summary(result):
    if result is None:
        return "None"
    if "soc_matrix" in result:
        states = result["soc_matrix"]["eigenvectors"]
        text = f"{len(states)} states"
        if states:
            text += f", {sum(len(s['elements']) for s in states)} components, first {states[0]['energy']!r}"
        return text
    orbitals = result["orbital_contributions"]
    text = f"{len(orbitals)} orbitals"
    if orbitals:
        text += f", {sum(len(o['contributions']) for o in orbitals)} contributions"
        if orbitals[0]["contributions"]:
            text += f", first {orbitals[0]['contributions'][0]['contribution']!r}"
    return text

fn = getattr(kelvaro, sys.argv[1])
before = rss()
start = time.perf_counter()
try:
    result = fn(sys.argv[2])
except BaseException as exc:
    seconds = time.perf_counter() - start
    report = {"outcome": "abort: " + str(exc)}
else:
    seconds = time.perf_counter() - start
    report = {"outcome": summary(result)}
after = rss()
with open("/proc/self/status") as f:
    peak = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmHWM:"))
report.update(seconds=seconds, rss_before=before, rss_after=after, peak=peak)
print(json.dumps(report))
"""


def run_call(function, path, timeout):
    started = time.perf_counter()
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD, function, path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL
    )
    while True:
        pid, status, usage = os.wait4(child.pid, os.WNOHANG)
        if pid:
            break
        if time.perf_counter() - started > timeout:
            child.kill()
            _, status, usage = os.wait4(child.pid, 0)
            child.returncode = -1
            return {
                "outcome": f"timeout after {timeout} s",
                "seconds": timeout,
                "peak": usage.ru_maxrss * 1024,
            }
        time.sleep(0.02)
    output = child.stdout.read()
    child.returncode = os.waitstatus_to_exitcode(status)
    peak = usage.ru_maxrss * 1024
    if os.WIFSIGNALED(status):
        return {
            "outcome": f"killed by {signal.Signals(os.WTERMSIG(status)).name}",
            "seconds": time.perf_counter() - started,
            "peak": peak,
        }
    if child.returncode != 0 or not output:
        return {
            "outcome": f"exit status {child.returncode}",
            "seconds": time.perf_counter() - started,
            "peak": peak,
        }
    # The child's own high-water mark: ru_maxrss can still hold the size of
    # this process at the fork.
    return json.loads(output)


def megabytes(n):
    return "-" if n is None else f"{n / MB:,.1f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--only", help="comma-separated case names: " + ", ".join(CASES))
    parser.add_argument("--timeout", type=float, default=300, help="seconds per call (default 300)")
    parser.add_argument("--regenerate", action="store_true", help="write the files anew")
    args = parser.parse_args()
    names = args.only.split(",") if args.only else list(CASES)
    unknown = set(names) - set(CASES)
    if unknown:
        parser.error(f"unknown cases: {', '.join(sorted(unknown))}")

    print(f"Python {sys.version.split()[0]}, files in {os.path.relpath(DATA, ROOT)}\n")
    print(
        "| case | function | file MB | outcome | call s | RSS before MB | RSS after MB | peak RSS MB "
        "| (peak - before) / file | as expected |"
    )
    print("|---|---|---:|---|---:|---:|---:|---:|---:|---|")
    failures = 0
    for name in names:
        path = prepare(name, args.regenerate)
        file_size = None if name in PATH_CASES else os.path.getsize(path)
        for function, expected in CASES[name][1].items():
            report = run_call(function, path, args.timeout)
            ok = report["outcome"] == expected
            failures += not ok
            outcome = report["outcome"]
            if len(outcome) > 120:
                outcome = outcome[:117] + "..."
            before = report.get("rss_before")
            ratio = "-" if not file_size or before is None else f"{(report['peak'] - before) / file_size:.1f}"
            print(
                f"| {name} | {function} | {megabytes(file_size)} | {outcome} | {report['seconds']:.2f} "
                f"| {megabytes(before)} | {megabytes(report.get('rss_after'))} | {megabytes(report['peak'])} "
                f"| {ratio} | {'yes' if ok else 'NO, expected: ' + expected} |",
                flush=True,
            )
    print(f"\n{failures} unexpected outcome(s)" if failures else "\nevery outcome as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
