"""No leaks: 20,000 calls after a warm-up, mixing results, None, every way of
aborting and every argument error, leave Python's allocated blocks, the bytes
held by malloc and the resident set where they were.

The calls run in a child whose standard error goes to /dev/null (every abort
writes its report there), so this process stays clean."""

import json
import os
import subprocess
import sys
import textwrap

import pytest

from support import IS_A_DIRECTORY, MISSING_VALUE, NOT_FOUND, NOT_UTF8, NUL_IN_PATH, real_failure

WARM_UP = 4_000
CALLS = 20_000
# One leaked object per call would add CALLS blocks, and at least 32 bytes
# each to malloc or to the resident set; the bounds leave room for noise only.
MAX_BLOCKS = 1_000
MAX_MALLOC_BYTES = 256 * 1024
MAX_RSS_BYTES = 2 * 1024 * 1024

CHILD = textwrap.dedent(
    """
    import ast, ctypes, gc, json, os, sys
    import kelvaro

    cases = ast.literal_eval(sys.stdin.read())
    calls = [(getattr(kelvaro, name), args, kwargs) for name, args, kwargs in cases]
    page = os.sysconf("SC_PAGE_SIZE")
    libc = ctypes.CDLL(None)

    class Mallinfo2(ctypes.Structure):
        _fields_ = [(name, ctypes.c_size_t) for name in
                    ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks",
                     "fsmblks", "uordblks", "fordblks", "keepcost")]

    libc.mallinfo2.restype = Mallinfo2

    def measure():
        gc.collect()
        with open("/proc/self/statm") as f:
            rss = int(f.read().split()[1]) * page
        info = libc.mallinfo2()
        return {"blocks": sys.getallocatedblocks(), "rss": rss, "malloc": info.uordblks + info.hblkhd}

    def outcome(fn, args, kwargs):
        try:
            result = fn(*args, **kwargs)
        except BaseException as exc:
            cls = type(exc)
            return [cls.__module__ + "." + cls.__qualname__, str(exc)]
        return ["None"] if result is None else [type(result).__name__]

    def run(count):
        for i in range(count):
            fn, args, kwargs = calls[i % len(calls)]
            outcome(fn, args, kwargs)

    outcomes = [outcome(*call) for call in calls]
    run(int(sys.argv[1]))
    before = measure()
    run(int(sys.argv[2]))
    after = measure()
    print(json.dumps({"outcomes": outcomes, "before": before, "after": after, "gc_enabled": gc.isenabled()}))
    """
)


def soc_states(count):
    lines = ["ORCA SPIN-ORBIT COUPLING CALCULATION", "Eigenvectors of the SOC matrix:", ""]
    for n in range(count):
        lines.append(f" STATE {n:3d}: {n * 12.5:10.2f}")
        lines += [f"      0.{k}2000  -0.{k}7000   0.{k}0000 : {k}  1  {k - 1}" for k in range(3)]
    return "\n".join(lines + ["", ""])


def loewdin_blocks(count, last_value):
    lines = ["LOEWDIN ORBITAL-COMPOSITIONS", "-" * 28, ""]
    for b in range(count):
        numbers = range(6 * b, 6 * b + 6)
        lines += [
            "".join(f"{n:10d}" for n in numbers),
            "".join(f"{n / 10:10.5f}" for n in numbers),
            "".join(f"{2 - n / 100:10.5f}" for n in numbers),
            "  --------" * 6,
        ]
        lines += [f" {a} C  s  " + "".join(f"{a + n / 10:10.1f}" for n in numbers) for a in range(20)]
        lines.append("")
    lines[-2] = lines[-2][:-4] + last_value
    return "\n".join(lines + ["-" * 78, ""])


@pytest.fixture
def cases(data_dir, tmp_path, write_file):
    """(function name, positional args, keyword args, expected outcome) for
    every kind of outcome; the expected outcome is the class name of a
    result and the class and message of an exception."""
    soc_fixture = str(data_dir / "tddft_soc_orca5_layout.out")
    table_fixture = str(data_dir / "casscf_loewdin_narrow_last_block.out")
    table = "LOEWDIN ORBITAL-COMPOSITIONS\n" + "-" * 28 + "\n\n"
    soc_block = "ORCA SPIN-ORBIT COUPLING CALCULATION\nEigenvectors of the SOC matrix:\n\n"
    abort = "kelvaro_runtime.AbortException"
    return [
        ("parse_tddft", (soc_fixture,), {}, ["dict"]),
        ("parse_casscf", (table_fixture,), {}, ["dict"]),
        ("parse_tddft", (write_file(soc_states(40)),), {}, ["dict"]),
        ("parse_casscf", (write_file(loewdin_blocks(4, "1.0")),), {}, ["dict"]),
        ("parse_casscf", (soc_fixture,), {}, ["None"]),
        ("parse_tddft", (str(tmp_path / "absent.out"),), {}, [abort, NOT_FOUND]),
        ("parse_casscf", (str(tmp_path),), {}, [abort, IS_A_DIRECTORY]),
        ("parse_tddft", (soc_fixture + "\0",), {}, [abort, NUL_IN_PATH]),
        ("parse_casscf", (write_file(b"LOEWDIN ORBITAL-COMPOSITIONS\n\xe9\n"),), {}, [abort, NOT_UTF8]),
        ("parse_tddft", (table_fixture,), {}, [abort, MISSING_VALUE]),
        ("parse_tddft", (write_file(soc_block + " STATE 1: 1,5\n\n"),), {}, [abort, real_failure("Invalid")]),
        ("parse_casscf", (write_file(loewdin_blocks(4, "1.0x")),), {}, [abort, real_failure("Invalid")]),
        (
            "parse_casscf",
            (write_file(table + "  1 2 3 4 5\n  1 2 3 4 5\n  --------\n 0 C s 1 2 3 4 5\n\n"),),
            {},
            [abort, "Table divider expected"],
        ),
        (
            "parse_casscf",
            (write_file(table + "  1 2 3 4 5\n" * 3 + "  --------\n 0 C s 1 2\n\n"),),
            {},
            [abort, 'Unexpected token Some(TableHeader(["0", "C", "s", "1", "2"]))'],
        ),
        (
            "parse_tddft",
            (),
            {},
            ["builtins.TypeError", "parse_tddft() missing 1 required positional argument: 'filename'"],
        ),
        (
            "parse_casscf",
            (soc_fixture, soc_fixture),
            {},
            ["builtins.TypeError", "parse_casscf() takes 1 positional arguments but 2 were given"],
        ),
        (
            "parse_tddft",
            (),
            {"path": soc_fixture},
            ["builtins.TypeError", "parse_tddft() got an unexpected keyword argument 'path'"],
        ),
        (
            "parse_casscf",
            (soc_fixture,),
            {"filename": soc_fixture},
            ["builtins.TypeError", "parse_casscf() got multiple values for argument 'filename'"],
        ),
        (
            "parse_tddft",
            (soc_fixture.encode(),),
            {},
            ["builtins.TypeError", "argument 'filename': 'bytes' object cannot be converted to 'PyString'"],
        ),
        ("parse_casscf", ("\udc80.out",), {}, ["builtins.UnicodeEncodeError", None]),
    ]


def test_memory_stays_flat(cases):
    calls = [case[:3] for case in cases]
    child = subprocess.run(
        [sys.executable, "-c", CHILD, str(WARM_UP), str(CALLS)],
        input=repr(calls),
        text=True,
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
        timeout=600,
    )
    assert child.returncode == 0, f"child ended with {child.returncode}"
    report = json.loads(child.stdout)

    for (name, _, _, expected), got in zip(cases, report["outcomes"], strict=True):
        if expected[-1] is None:  # the interpreter's own message
            got = got[:1] + [None]
        assert got == expected, name
    assert report["gc_enabled"]

    before, after = report["before"], report["after"]
    growth = {key: after[key] - before[key] for key in before}
    assert growth["blocks"] < MAX_BLOCKS, growth
    assert growth["malloc"] < MAX_MALLOC_BYTES, growth
    # Under AddressSanitizer freed memory waits in quarantine and the resident
    # set grows whatever the module does; there LeakSanitizer checks the child
    # as it exits (a leak would make it end with a nonzero status).
    if not os.environ.get("KELVARO_SANITIZED"):
        assert growth["rss"] < MAX_RSS_BYTES, growth
