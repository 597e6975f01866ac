"""The abort report on file descriptor 2, checked in child processes so that
each one starts with a fresh first-report flag and backtrace setting."""

import os
import re
import subprocess
import sys
import textwrap

import pytest

from support import FIRST_LINE, NOT_FOUND, NOTE

READ_FILE_LINE = r"thread '<unnamed>' aborted at (?:[^\n]*/)?src/core/io/read_file\.cpp:\d+:\d+:\n"
OMITTED_NOTE = "note: Some details are omitted, run with `KELVARO_BACKTRACE=full`"
MARKER = "caught in Python\n"

# Aborts twice on a missing file with sys.stderr replaced; after each abort the
# except block writes a marker to fd 2. What reached the replaced sys.stderr
# is printed on stdout.
CHILD = textwrap.dedent(
    """
    import io, os, sys
    import kelvaro
    captured = sys.stderr = io.StringIO()
    for step, fn in enumerate([kelvaro.parse_tddft, kelvaro.parse_casscf]):
        if step == 1 and len(sys.argv) > 2:
            os.environ["KELVARO_BACKTRACE"] = sys.argv[2]
        try:
            fn(sys.argv[1])
        except BaseException as exc:
            os.write(2, b"caught in Python\\n")
    sys.stdout.write(repr(captured.getvalue()))
    """
)


def run_child(tmp_path, backtrace, *, change_to=None, script=CHILD):
    env = {k: v for k, v in os.environ.items() if k != "KELVARO_BACKTRACE"}
    if backtrace is not None:
        env["KELVARO_BACKTRACE"] = backtrace
    args = [sys.executable, "-c", script, str(tmp_path / "absent.out")]
    if change_to is not None:
        args.append(change_to)
    child = subprocess.run(args, env=env, capture_output=True, timeout=120)
    assert child.returncode == 0, child.stderr.decode(errors="replace")
    assert child.stdout == b"''", "the report went through sys.stderr"
    return child.stderr.decode()


@pytest.mark.parametrize("backtrace", [None, "0"], ids=["unset", "zero"])
def test_without_backtrace_note_only_on_first_report(backtrace, tmp_path):
    stderr = run_child(tmp_path, backtrace)
    report = READ_FILE_LINE + re.escape(NOT_FOUND + "\n")
    expected = report + re.escape(NOTE + MARKER) + report + re.escape(MARKER)
    assert re.fullmatch(expected, stderr), stderr


def test_setting_is_read_once_at_the_first_report(tmp_path):
    stderr = run_child(tmp_path, None, change_to="full")
    assert "stack backtrace:" not in stderr
    assert stderr.count(NOTE) == 1


def _reports(stderr):
    """The two reports, each up to the marker that follows it."""
    parts = stderr.split(MARKER)
    assert len(parts) == 3 and parts[2] == "", stderr
    return parts[:2]


def _backtrace_lines(report):
    assert re.match(READ_FILE_LINE + re.escape(NOT_FOUND + "\n") + "stack backtrace:\n", report), report
    return report.split("stack backtrace:\n", 1)[1].splitlines()


def test_full_backtrace(tmp_path):
    for report in _reports(run_child(tmp_path, "full")):
        lines = _backtrace_lines(report)
        assert lines, "empty backtrace"
        assert not any(line.startswith(OMITTED_NOTE) for line in lines)
        assert NOTE.strip() not in lines


@pytest.mark.parametrize("backtrace", ["1", "short", ""])
def test_short_backtrace(backtrace, tmp_path):
    for report in _reports(run_child(tmp_path, backtrace)):
        lines = _backtrace_lines(report)
        assert lines[-1].startswith(OMITTED_NOTE), report
        assert NOTE.strip() not in lines


def test_short_backtrace_leaves_out_frames(tmp_path):
    full = _backtrace_lines(_reports(run_child(tmp_path, "full"))[0])
    short = _backtrace_lines(_reports(run_child(tmp_path, "1"))[0])
    assert len(short) - 1 < len(full), "the short backtrace omits nothing"


def test_parser_abort_report(tmp_path):
    script = textwrap.dedent(
        """
        import os, sys
        import kelvaro
        path = os.path.join(sys.argv[1], "table.out")
        with open(path, "w") as f:
            f.write("LOEWDIN ORBITAL-COMPOSITIONS\\n----------------------------\\n\\n"
                    "  1  2  3  4  5\\n  1.0  2.0  3.0  4.0  5.0\\n  --------\\n 0 C s 1 2 3 4 5\\n\\n")
        try:
            kelvaro.parse_casscf(path)
        except BaseException as exc:
            os.write(2, ("caught: " + str(exc) + "\\n").encode())
        """
    )
    child = subprocess.run(
        [sys.executable, "-c", script, str(tmp_path)],
        env={k: v for k, v in os.environ.items() if k != "KELVARO_BACKTRACE"},
        capture_output=True,
        timeout=120,
    )
    assert child.returncode == 0, child.stderr
    expected = FIRST_LINE + re.escape("Table divider expected\n" + NOTE + "caught: Table divider expected\n")
    assert re.fullmatch(expected, child.stderr.decode()), child.stderr
