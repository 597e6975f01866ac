"""Fuzzes the reader (kelvaro_tools._reader) against the kelvaro module with
atheris: the same bytes go to both, and the relation of
tests/python/reader_relation.py must hold for every input, whatever its bytes.

    fuzz_reader.py [libFuzzer options] [corpus...]

Each input is written as the whole content of a file (a memfd, named by its
/proc/self/fd path) and read by the reader with both kinds and their records,
and by parse_tddft and parse_casscf. The reader's facts (line count, first
line that is not UTF-8, version, termination, line numbers and texts) must be
the text's own, and its sections must relate to the module's results or
aborts as the relation says. A mismatch raises here and atheris keeps the
input; a crash or a sanitizer report ends the run. fuzz/python/run.sh builds
both modules with AddressSanitizer + UBSan and the fuzzer's coverage.
"""

import sys
from pathlib import Path

import atheris

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "python"))

import kelvaro
from kelvaro_tools import _reader

from reader_relation import Files, relate


def main() -> None:
    files = Files()

    def one_input(data: bytes) -> None:
        relate(data, files, _reader, kelvaro)

    atheris.Setup(sys.argv, one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
