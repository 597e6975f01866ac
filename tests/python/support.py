"""What several test modules share: the module's functions, the messages it
aborts with, the fixed lines of its abort report, the example outputs, and
builders of expected results.

Expected numbers are written as the decimal text of the file; f32() turns that
text into the binary32 value that the module must hand out, widened exactly to
a Python float."""

import ast
import os
import struct
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
DATA = ROOT / "tests" / "data"
SOC = EXAMPLES / "tddft_soc.out"
LOEWDIN = EXAMPLES / "casscf_loewdin.out"
SOC_EDGE = DATA / "cli_soc_edge.out"
THREE_TABLES = DATA / "casscf_three_loewdin_tables.out"

FUNCTIONS = ["parse_tddft", "parse_casscf"]

# --- abort messages --------------------------------------------------------------

MISSING_VALUE = "expected value is missing"
UNUSABLE = "value is unusable: "
NOT_FOUND = UNUSABLE + "I/O error (NotFound): No such file or directory (os error 2)"
IS_A_DIRECTORY = UNUSABLE + "I/O error (IsADirectory): Is a directory (os error 21)"
PERMISSION_DENIED = UNUSABLE + "I/O error (PermissionDenied): Permission denied (os error 13)"
NUL_IN_PATH = UNUSABLE + 'I/O error (InvalidInput): "file name contained an unexpected NUL byte"'
NOT_UTF8 = UNUSABLE + 'I/O error (InvalidData): "stream did not contain valid UTF-8"'


def run_python(script: str, *args: str, timeout: float = 60) -> subprocess.CompletedProcess[str]:
    """`script` run by this interpreter in a child process, bounded in time."""
    return subprocess.run(
        [sys.executable, "-c", script, *args], capture_output=True, text=True, timeout=timeout
    )


def os_error(kind: str, number: int) -> str:
    """The message of a failed open whose errno has no fixed text above."""
    return f"{UNUSABLE}I/O error ({kind}): {os.strerror(number)} (os error {number})"


def integer_failure(kind: str) -> str:
    return f"{UNUSABLE}invalid integer: {kind}"


def real_failure(kind: str) -> str:
    return f"{UNUSABLE}invalid real number: {kind}"


# --- the abort report on standard error --------------------------------------------

# The first line of every report; the place is the C++ source line that aborted.
FIRST_LINE = r"thread '<unnamed>' aborted at [^\n]+:\d+:\d+:\n"
# Follows the first report of a process only, unless backtraces are asked for.
NOTE = "note: run with `KELVARO_BACKTRACE=1` environment variable to display a backtrace\n"

# --- expected results --------------------------------------------------------------


def f32(value: str | float) -> float:
    """The binary32 number nearest to value (decimal text or a float), as a float."""
    return struct.unpack("f", struct.pack("f", float(value)))[0]


def soc(*states: dict) -> dict:
    return {"soc_matrix": {"eigenvectors": list(states)}}


def state(n: int, energy: str, *elements: dict) -> dict:
    return {"n": n, "energy": f32(energy), "elements": list(elements)}


def element(weight: str, real: str, imag: str, root: int, spin: int, ms: int) -> dict:
    return {"weight": f32(weight), "real": f32(real), "imag": f32(imag), "root": root, "spin": spin, "ms": ms}


def block(numbers, energies, occupations, rows) -> list[dict]:
    """The orbitals of one table block; rows are (atom_nr, element, orbital_type, values)."""
    return [
        {
            "orbital_nr": nr,
            "energy": f32(energy),
            "occupation": f32(occupation),
            "contributions": [
                {"atom_nr": atom, "element": el, "orbital_type": kind, "contribution": f32(values[i])}
                for atom, el, kind, values in rows
            ],
        }
        for i, (nr, energy, occupation) in enumerate(zip(numbers, energies, occupations))
    ]


def loewdin(*blocks: list[dict]) -> dict:
    return {"orbital_contributions": [orbital for b in blocks for orbital in b]}


# --- input files ---------------------------------------------------------------------


def altered(source: Path, old: str, new: str, tmp_path: Path) -> Path:
    """A copy of source in tmp_path with the first `old` replaced by `new`."""
    text = source.read_text()
    assert old in text
    path = tmp_path / source.name
    path.write_text(text.replace(old, new, 1))
    return path


STUBS = ROOT / "python" / "kelvaro-stubs" / "__init__.pyi"


def unfinished(source: Path, tmp_path: Path) -> Path:
    """A copy of source without ORCA's termination line."""
    path = tmp_path / source.name
    kept = [x for x in source.read_bytes().splitlines(True) if b"TERMINATED NORMALLY" not in x]
    path.write_bytes(b"".join(kept))
    return path


def stub_fields() -> dict[str, dict[str, str]]:
    """The TypedDicts of the type stubs: for each, its keys in order and their types."""
    tree = ast.parse(STUBS.read_text())
    return {
        node.name: {
            item.target.id: ast.unparse(item.annotation)
            for item in node.body
            if isinstance(item, ast.AnnAssign)
        }
        for node in tree.body
        if isinstance(node, ast.ClassDef)
    }


LARGE_ELEMENTS = ["C", "H", "N", "O", "S"]


def large_loewdin(path: Path, orbitals: int = 600, atoms: int = 30) -> Path:
    """A Löwdin table with more rows than the tables put in one batch (1 << 15):
    each orbital prints an s and a pz line of 1.0 for every atom (atom a is
    LARGE_ELEMENTS[a % 5]). Block b lists the atoms from atom b on, so that
    the elements and orbital types come in another order in each part of the
    table. Sums: 2.0 per atom, 2 * atoms / 5 per element, `atoms` per shell."""
    lines = ["LOEWDIN ORBITAL-COMPOSITIONS", "----------------------------", ""]
    for first in range(0, orbitals, 6):
        numbers = range(first, min(first + 6, orbitals))
        lines.append(" " * 13 + "".join(f"{n:>10}" for n in numbers))
        lines.append(" " * 16 + "".join(f"{-1.0 + 0.001 * n:>10.5f}" for n in numbers))
        lines.append(" " * 16 + "".join(f"{2.0 if n < orbitals // 2 else 0.0:>10.5f}" for n in numbers))
        lines.append(" " * 16 + "".join("  --------" for _ in numbers))
        block = first // 6
        for k in range(atoms):
            atom = (block + k) % atoms
            for kind in ("s", "pz"):
                head = f"{atom:>2} {LARGE_ELEMENTS[atom % 5]:<2} {kind:<5}    "
                lines.append(head + "".join(f"{'1.0':>10}" for _ in numbers))
        lines.append("")
    lines += ["-" * 52, "", "                             ****ORCA TERMINATED NORMALLY****", ""]
    path.write_text("\n".join(lines))
    return path


# The columns of a status table (collect's, and the one beside --parquet): one row per file and section.
STATUS_COLUMNS = [
    "file",
    "kind",
    "occurrence",
    "status",
    "line",
    "line_text",
    "reason",
    "version",
    "terminated_normally",
    "errno",
]
