"""Memory that cannot be had: the call fails with an exception and the
process lives on. Each case runs in a child process whose address space is
limited, on a file of a 1 GiB hole (zeros the system never stores)."""

import os
import textwrap
from pathlib import Path

import pytest

from support import run_python

# The child limits its address space to what it has mapped plus this, then
# calls; the file's text (module) or its one long line (reader) cannot fit.
HEADROOM = 256 << 20
HOLE = 1 << 30

CHILD = textwrap.dedent(
    """
    import resource, sys, warnings
    import kelvaro, kelvaro_tools
    from kelvaro_tools import _reader

    def mapped():
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024

    path, how = sys.argv[1], sys.argv[2]
    if how == "package":
        # The libraries the tables are built with are loaded before the limit:
        # numpy's OpenBLAS sizes its buffers by the number of cores, which on a
        # large machine alone passes the headroom.
        import kelvaro_tools.reading, pyarrow, numpy
    _, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (mapped() + {headroom}, hard))
    try:
        if how == "module":
            kelvaro.parse_casscf(path)
        elif how == "reader":
            _reader.read(path.encode(), loewdin=True)
        else:
            warnings.simplefilter("ignore")
            kelvaro_tools.loewdin_table(path)
    except BaseException as e:
        cause = e.__cause__
        print(type(e).__name__, repr(str(e)), type(cause).__name__ if cause else None)
    resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
    print("alive", sum(range(10)))
    """
).format(headroom=HEADROOM)


@pytest.fixture(scope="module")
def huge_line(tmp_path_factory) -> Path:
    # A Loewdin table whose first block line runs over a 1 GiB hole.
    path = tmp_path_factory.mktemp("oom") / "huge.out"
    with open(path, "wb") as f:
        f.write(b"LOEWDIN ORBITAL-COMPOSITIONS\n----------------------------\n\n")
        f.write(b"                      0\n")
        f.truncate(f.tell() + HOLE)
        f.seek(0, os.SEEK_END)
        f.write(b"\n")
    return path


@pytest.mark.skipif(
    bool(os.environ.get("KELVARO_SANITIZED")),
    reason="AddressSanitizer reserves terabytes of address space: no limit can be set",
)
@pytest.mark.parametrize(
    ("how", "expected"),
    [
        # The module: its abort (report on fd 2), with the MemoryError as its cause.
        ("module", "AbortException 'memory allocation failed' MemoryError"),
        # The reader and the package: a plain MemoryError.
        ("reader", "MemoryError '' None"),
        ("package", "MemoryError '' None"),
    ],
)
def test_memory_failure_is_an_exception(huge_line: Path, how: str, expected: str) -> None:
    r = run_python(CHILD, str(huge_line), how, timeout=120)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == [expected, "alive 45"]
    if how == "module":
        assert "memory allocation failed" in r.stderr
    else:
        assert r.stderr == ""
