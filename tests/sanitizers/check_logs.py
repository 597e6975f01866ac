"""Fails when the sanitizer logs of a test run hold a finding of kelvaro's.

The Python suite runs with AddressSanitizer preloaded into every process it
starts, each writing its reports to LOG_DIR/asan.<pid>. Memory errors and
undefined behaviour end the process at once and count wherever they are.
Leaks are reported at each exit with LeakSanitizer's status switched off,
since the interpreter (and tools such as pip or a compiler that a test may
start) leave blocks behind at exit that are none of ours: a leak counts only
when kelvaro's own code allocated the block (the first frame past the
allocator and the C++ library is kelvaro's). A Python object that kelvaro
created is allocated by the interpreter: whether it outlives the call is a
matter of reference counts, which the leak test of the suite checks, while
LeakSanitizer also reports objects that the interpreter merely leaves alive
at exit (an lru_cache's entries, say).

    python check_logs.py LOG_DIR
"""

import re
import sys
from pathlib import Path

FATAL = re.compile(r"ERROR: AddressSanitizer|runtime error:|AddressSanitizer: CHECK failed")
LEAK_START = re.compile(r"^(Direct|Indirect) leak of ")
OURS = re.compile(r"(kelvaro|_reader)\.cpython|kelvaro::|(?<![\w./])src/(core|module|reader|pycommon)/")
FRAME = re.compile(r"^\s*#\d+ ")
# Frames of the allocator itself and of the C++ library between it and its caller.
ALLOCATOR = re.compile(r"libsanitizer|/c\+\+/\d+/|libstdc\+\+")


def allocated_by_us(block: list[str]) -> bool:
    for frame in block:
        if not FRAME.match(frame) or ALLOCATOR.search(frame):
            continue
        return bool(OURS.search(frame))
    return False


def findings(text: str) -> list[str]:
    found = []
    if FATAL.search(text):
        found.append(text)
    block: list[str] = []
    for line in text.splitlines() + [""]:
        if LEAK_START.match(line) or not line.strip():
            if block and allocated_by_us(block):
                found.append("\n".join(block))
            block = [line] if line.strip() else []
        elif block:
            block.append(line)
    return found


def main() -> int:
    log_dir = Path(sys.argv[1])
    bad = 0
    for log in sorted(log_dir.glob("asan.*")):
        for finding in findings(log.read_text(errors="replace")):
            bad += 1
            print(f"== {log}\n{finding}\n")
    if bad:
        print(f"{bad} sanitizer finding(s) of kelvaro in {log_dir}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
