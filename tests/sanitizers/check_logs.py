"""Fails when the sanitizer logs of a test run hold a finding of kelvaro's.

The Python suite runs with AddressSanitizer preloaded into every process it
starts, each writing its reports to LOG_DIR/asan.<pid>. Memory errors and
undefined behaviour end the process at once and count wherever they are.
Leaks are reported at each exit with LeakSanitizer's status switched off,
since the interpreter (and tools such as pip or a compiler that a test may
start) leave blocks behind at exit that are none of ours: a leak counts only
when its allocation stack passes through kelvaro's code.

    python check_logs.py LOG_DIR
"""

import re
import sys
from pathlib import Path

FATAL = re.compile(r"ERROR: AddressSanitizer|runtime error:|AddressSanitizer: CHECK failed")
LEAK_START = re.compile(r"^(Direct|Indirect) leak of ")
OURS = re.compile(r"kelvaro\.cpython|kelvaro::|(?<![\w./])src/(lib|runtime|outputs|parsers)/")


def findings(text: str) -> list[str]:
    found = []
    if FATAL.search(text):
        found.append(text)
    block: list[str] = []
    for line in text.splitlines() + [""]:
        if LEAK_START.match(line) or not line.strip():
            if block and any(OURS.search(frame) for frame in block):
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
