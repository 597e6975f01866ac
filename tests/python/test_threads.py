"""Calls from several Python threads at once: the same outcomes as one after
another, and abort reports that never interleave on standard error."""

import collections
import os
import re
import subprocess
import sys
import textwrap
import threading

import kelvaro

from support import FIRST_LINE, NOT_FOUND, NOTE

THREADS = 8
ROUNDS = 60

TABLE_START = "LOEWDIN ORBITAL-COMPOSITIONS\n" + "-" * 28 + "\n\n"
HEADER = "  1 2 3 4 5\n" * 3 + "  --------\n"


def outcome(fn, path):
    """The repr of the result (exact for floats, -0.0 and NaN included) or
    the class and args of the exception."""
    try:
        return repr(fn(path))
    except BaseException as exc:  # aborts derive from BaseException only
        return type(exc), exc.args


def test_same_outcomes_as_one_thread(data_dir, tmp_path, write_file):
    paths = [str(p) for p in sorted(data_dir.glob("*.out"))]
    paths += [
        str(tmp_path / "absent.out"),
        str(tmp_path),
        write_file(TABLE_START + HEADER + " 0 C s 1 2\n\n"),
    ]
    calls = [(fn, path) for path in paths for fn in (kelvaro.parse_tddft, kelvaro.parse_casscf)]
    expected = [outcome(fn, path) for fn, path in calls]
    kinds = {e if e == "None" else "result" if isinstance(e, str) else "abort" for e in expected}
    assert kinds == {"result", "None", "abort"}

    start = threading.Barrier(THREADS)
    mismatches = []

    def worker(offset):
        start.wait()
        for i in range(ROUNDS * len(calls)):
            k = (i + offset) % len(calls)
            got = outcome(*calls[k])
            if got != expected[k]:
                mismatches.append((calls[k], got, expected[k]))

    old_interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        threads = [threading.Thread(target=worker, args=(7 * t,)) for t in range(THREADS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=300)
    finally:
        sys.setswitchinterval(old_interval)
    assert not any(thread.is_alive() for thread in threads), "a thread hangs"
    assert mismatches == []


# Each thread alternates between a missing file and a table whose fault is
# named by a long, thread-specific header line, so that every report has a
# message of its own thread and a torn or mixed report cannot parse.
CHILD = textwrap.dedent(
    """
    import os, sys, threading
    import kelvaro

    folder, threads, rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    start = threading.Barrier(threads)

    def worker(t):
        faulty = os.path.join(folder, f"thread{t}.out")
        missing = os.path.join(folder, f"missing{t}.out")
        start.wait()
        for i in range(rounds):
            for fn, path in ((kelvaro.parse_casscf, faulty), (kelvaro.parse_tddft, missing)):
                try:
                    fn(path)
                except BaseException:
                    pass
                else:
                    raise SystemExit("no abort")

    sys.setswitchinterval(1e-6)
    workers = [threading.Thread(target=worker, args=(t,)) for t in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    """
)


def test_reports_never_interleave(tmp_path):
    rounds = 100
    messages = {}
    for t in range(THREADS):
        fields = [f"thread{t}", f"{t}" * 3000, "a", "b", "c"]
        (tmp_path / f"thread{t}.out").write_text(TABLE_START + HEADER + " ".join(fields) + "\n\n")
        messages[t] = "Unexpected token Some(TableHeader([" + ", ".join(f'"{f}"' for f in fields) + "]))"
    env = {k: v for k, v in os.environ.items() if k != "KELVARO_BACKTRACE"}
    child = subprocess.run(
        [sys.executable, "-c", CHILD, str(tmp_path), str(THREADS), str(rounds)],
        env=env,
        capture_output=True,
        timeout=300,
    )
    stderr = child.stderr.decode()
    assert child.returncode == 0, stderr[-2000:]

    # The note follows the first report of the process only.
    report = re.compile(FIRST_LINE + "(" + "|".join(map(re.escape, [NOT_FOUND, *messages.values()])) + ")\n")
    first = report.match(stderr)
    assert first and stderr[first.end() :].startswith(NOTE), stderr[:500]
    stderr = stderr[: first.end()] + stderr[first.end() + len(NOTE) :]

    counts = collections.Counter()
    position = 0
    while position < len(stderr):
        found = report.match(stderr, position)
        assert found, f"broken report at byte {position}: {stderr[position : position + 300]!r}"
        counts[found.group(1)] += 1
        position = found.end()
    assert counts == {NOT_FOUND: THREADS * rounds, **{m: rounds for m in messages.values()}}
