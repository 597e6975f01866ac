"""kelvaro_tools._reader.read from Python: its arguments, a file that cannot
be read, descriptors, records on request, the tables in pyarrow with the
contract's column types, the interpreter lock released while it reads, and
no memory kept once its results are dropped."""

from __future__ import annotations

import errno
import gc
import json
import os
import signal
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import pytest

import kelvaro
from kelvaro_tools import _reader

from support import DATA, LOEWDIN, SOC, THREE_TABLES, run_python

pa = pytest.importorskip("pyarrow")


def read(path: Path | str, **kwargs):
    return _reader.read(os.fsencode(path), **kwargs)


# ---------------------------------------------------------------------------
# Arguments


@pytest.mark.parametrize(
    ("args", "kwargs", "error", "message"),
    [
        ((str(SOC),), {}, TypeError, "source must be a path as bytes or a file descriptor, not str"),
        ((SOC,), {}, TypeError, "not PosixPath"),
        ((bytearray(os.fsencode(SOC)),), {}, TypeError, "not bytearray"),
        ((None,), {}, TypeError, "not NoneType"),
        ((3.0,), {}, TypeError, "not float"),
        ((True,), {}, TypeError, "not bool"),
        ((-1,), {}, ValueError, "not a file descriptor"),
        ((2**31,), {}, ValueError, "not a file descriptor"),
        ((2**70,), {}, OverflowError, ""),
        ((), {}, TypeError, "source"),
        ((os.fsencode(SOC), True), {}, TypeError, "at most 1"),  # the flags are keywords only
        ((os.fsencode(SOC),), {"socs": True}, TypeError, "socs"),
        ((os.fsencode(SOC),), {"soc": "yes", "loewdin": []}, None, None),  # truth values
    ],
    ids=lambda x: repr(x)[:40],
)
def test_arguments(args, kwargs, error, message) -> None:
    if error is None:
        r = _reader.read(*args, **kwargs)
        assert [s.kind for s in r.sections] == ["soc"]
        return
    with pytest.raises(error) as info:
        _reader.read(*args, **kwargs)
    assert message in str(info.value)


# ---------------------------------------------------------------------------
# Files that cannot be read: the error as data


@pytest.mark.parametrize(
    ("make", "number"),
    [
        (lambda tmp: tmp / "absent.out", errno.ENOENT),
        (lambda tmp: tmp, errno.EISDIR),
        (lambda tmp: tmp / "absent" / "x.out", errno.ENOENT),
        (lambda tmp: os.fsencode(tmp / "a") + b"\0b", errno.EINVAL),
        (lambda tmp: b"", errno.ENOENT),
    ],
    ids=["missing", "directory", "missing directory", "NUL in the path", "empty path"],
)
def test_a_file_that_cannot_be_read(make, number, tmp_path: Path) -> None:
    source = make(tmp_path)
    r = _reader.read(source if isinstance(source, bytes) else os.fsencode(source), soc=True, loewdin=True)
    assert (r.errno, r.error) == (number, os.strerror(number))
    assert (r.sections, r.lines, r.version, r.terminated_normally, r.invalid_utf8_line) == (
        [],
        0,
        None,
        False,
        None,
    )


def test_a_file_without_permission(tmp_path: Path) -> None:
    if os.geteuid() == 0:
        pytest.skip("root reads any file")
    path = tmp_path / "locked.out"
    path.write_bytes(SOC.read_bytes())
    path.chmod(0)
    assert read(path, soc=True).errno == errno.EACCES


def test_result_fields() -> None:
    r = read(THREE_TABLES, loewdin=True)
    assert type(r) is _reader.FileResult
    assert (r.version, r.terminated_normally, r.errno, r.error, r.lines, r.invalid_utf8_line) == (
        None,
        True,
        None,
        None,
        61,
        None,
    )
    assert [(s.kind, s.occurrence, s.status, s.start_line) for s in r.sections] == [
        ("loewdin", 0, "ok", 8),
        ("loewdin", 1, "ok", 29),
        ("loewdin", 2, "ok", 46),
    ]
    s = r.sections[0]
    assert type(s) is _reader.Section
    assert (s.line, s.line_text, s.reason, s.num_rows, s.records) == (None, None, None, 20, None)
    with pytest.raises(AttributeError):
        r.lines = 3
    with pytest.raises(AttributeError):
        s.status = "ok"


# The lines of the example, its note at the top included.
SOC_LINES = SOC.read_bytes().count(b"\n")


def test_nothing_asked_for() -> None:
    r = read(SOC)
    assert (r.sections, r.lines) == ([], SOC_LINES)


# ---------------------------------------------------------------------------
# Descriptors


def memfd(data: bytes) -> int:
    fd = os.memfd_create("kelvaro-reader-test", os.MFD_CLOEXEC)
    os.write(fd, data)
    return fd


def test_descriptor_is_read_from_its_position_and_left_open() -> None:
    junk = b"a line before the position\n"
    data = SOC.read_bytes()
    fd = memfd(junk + data)
    try:
        os.lseek(fd, len(junk), os.SEEK_SET)
        by_fd = _reader.read(fd, soc=True, records=True)
        by_path = read(SOC, soc=True, records=True)
        assert by_fd.lines == by_path.lines == SOC_LINES
        assert [(s.start_line, s.status, s.records) for s in by_fd.sections] == [
            (s.start_line, s.status, s.records) for s in by_path.sections
        ]
        assert os.lseek(fd, 0, os.SEEK_CUR) == len(junk) + len(data)
        os.fstat(fd)  # still open
        again = _reader.read(fd, soc=True)
        assert (again.errno, again.lines, again.sections) == (None, 0, [])
    finally:
        os.close(fd)


def test_descriptors_that_cannot_be_read(tmp_path: Path) -> None:
    fd = os.open(tmp_path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        assert _reader.read(fd).errno == errno.EISDIR
    finally:
        os.close(fd)
    r, w = os.pipe()
    os.close(r)
    os.close(w)
    assert _reader.read(r).errno == errno.EBADF
    fd = os.open(tmp_path / "w.out", os.O_WRONLY | os.O_CREAT)
    try:
        assert _reader.read(fd).errno == errno.EBADF
    finally:
        os.close(fd)


# ---------------------------------------------------------------------------
# Records on request


@pytest.mark.parametrize(
    ("path", "kind", "parse", "key"),
    [
        (SOC, "soc", kelvaro.parse_tddft, lambda r: r["soc_matrix"]["eigenvectors"]),
        (LOEWDIN, "loewdin", kelvaro.parse_casscf, lambda r: r["orbital_contributions"]),
    ],
    ids=["soc", "loewdin"],
)
def test_records(path: Path, kind: str, parse, key) -> None:
    without = read(path, soc=True, loewdin=True)
    assert [s.records for s in without.sections] == [None]
    with_records = read(path, soc=True, loewdin=True, records=True)
    (s,) = with_records.sections
    assert s.kind == kind
    assert s.records == key(parse(str(path)))
    # Fresh objects every time: a caller may change them.
    again = read(path, soc=True, loewdin=True, records=True).sections[0].records
    assert again == s.records and again is not s.records and again[0] is not s.records[0]


def test_records_share_equal_texts() -> None:
    (s,) = read(LOEWDIN, loewdin=True, records=True).sections
    elements = [c["element"] for o in s.records for c in o["contributions"]]
    assert {id(e) for e in elements if e == "C"} == {id(next(e for e in elements if e == "C"))}


# ---------------------------------------------------------------------------
# Tables in pyarrow

SOC_ROWS = pa.schema(
    [
        pa.field("n", pa.uint32(), nullable=False),
        pa.field("energy", pa.float32(), nullable=False),
        pa.field("weight", pa.float32()),
        pa.field("real", pa.float32()),
        pa.field("imag", pa.float32()),
        pa.field("root", pa.uint32()),
        pa.field("spin", pa.uint8()),
        pa.field("ms", pa.int8()),
    ]
)
SOC_PARENTS = pa.schema(
    [pa.field("n", pa.uint32(), nullable=False), pa.field("energy", pa.float32(), nullable=False)]
)
TEXT = pa.dictionary(pa.int32(), pa.string())
LOEWDIN_ROWS = pa.schema(
    [
        pa.field("orbital_nr", pa.uint32(), nullable=False),
        pa.field("energy", pa.float32(), nullable=False),
        pa.field("occupation", pa.float32(), nullable=False),
        pa.field("atom_nr", pa.uint32()),
        pa.field("element", TEXT),
        pa.field("orbital_type", TEXT),
        pa.field("shell", TEXT),
        pa.field("contribution", pa.float32()),
    ]
)
LOEWDIN_PARENTS = pa.schema(
    [
        pa.field("orbital_nr", pa.uint32(), nullable=False),
        pa.field("energy", pa.float32(), nullable=False),
        pa.field("occupation", pa.float32(), nullable=False),
    ]
)
SCHEMAS = {"soc": (SOC_ROWS, SOC_PARENTS), "loewdin": (LOEWDIN_ROWS, LOEWDIN_PARENTS)}

# Every status of both kinds: ok, empty, incomplete, malformed, and parents
# without children (rows with the child columns null).
TABLE_FILES = {
    "soc ok": SOC,
    "loewdin ok": LOEWDIN,
    "soc empty": DATA / "tddft_soc_section_without_block.out",
    "loewdin incomplete": DATA / "casscf_loewdin_title_without_table.out",
    "soc malformed": DATA / "fuzz-regressions" / "tddft_state_line_shorter_than_STATE.out",
    "loewdin without contributions": DATA / "casscf_loewdin_block_without_contributions.out",
    "soc extreme values": DATA / "tddft_soc_extreme_values.out",
}


@pytest.mark.parametrize("name", TABLE_FILES)
def test_tables_have_the_contracts_types(name: str) -> None:
    (s,) = read(TABLE_FILES[name], soc=True, loewdin=True).sections
    rows_schema, parents_schema = SCHEMAS[s.kind]
    rows, parents = pa.table(s.rows), pa.table(s.parents)
    assert rows.schema == rows_schema
    assert parents.schema == parents_schema
    assert (s.rows.num_rows, s.rows.num_columns, s.rows.column_names) == (
        s.num_rows,
        len(rows_schema),
        tuple(rows_schema.names),
    )
    assert rows.num_rows == s.num_rows and parents.num_rows == s.parents.num_rows
    for column in rows.columns:
        assert column.num_chunks == 1
        if pa.types.is_dictionary(column.type):
            dictionary = column.chunk(0).dictionary.to_pylist()
            assert len(set(dictionary)) == len(dictionary)  # one dictionary, each text once
    assert pa.record_batch(s.rows).num_rows == s.num_rows


def test_parents_without_children_have_null_child_columns() -> None:
    (s,) = read(DATA / "casscf_loewdin_block_without_contributions.out", loewdin=True).sections
    rows = pa.table(s.rows)
    assert rows.column("orbital_nr").to_pylist() == [10, 11, 12, 13, 14, 15]
    for name in ("atom_nr", "element", "orbital_type", "shell", "contribution"):
        assert rows.column(name).null_count == 6


def test_children_per_parent(tmp_path: Path) -> None:
    # Two neighbouring states print the same fields: only the counts tell
    # where the first one's rows end.
    path = tmp_path / "children.out"
    path.write_text(
        "ORCA SPIN-ORBIT COUPLING CALCULATION\nEigenvectors of the SOC matrix:\n\n"
        " STATE 0: 1.0\n   0.5 0.5 0.5 : 1 1 0\n   0.5 0.5 0.5 : 1 1 0\n"
        " STATE 0: 1.0\n   0.5 0.5 0.5 : 1 1 0\n"
        " STATE 1: 2.0\n"
        " STATE 2: 3.0\n   0.5 0.5 0.5 : 2 1 0\n\n"
    )
    (s,) = read(path, soc=True).sections
    assert pa.table(s.children).column("children").to_pylist() == [2, 1, 0, 1]
    assert s.num_rows == 5  # the state without components has one row
    (empty,) = read(DATA / "tddft_soc_section_without_block.out", soc=True).sections
    assert pa.table(empty.children).num_rows == 0


def test_wide_roots_arrive_whole(tmp_path: Path) -> None:
    path = tmp_path / "wide.out"
    path.write_text(
        "ORCA SPIN-ORBIT COUPLING CALCULATION\nEigenvectors of the SOC matrix:\n\n"
        " STATE 0: 1.0\n   0.5 0.5 0.5 : 256 1 0\n   0.5 0.5 0.5 : 4294967295 1 0\n\n"
    )
    (s,) = read(path, soc=True, records=True).sections
    assert pa.table(s.rows).column("root").to_pylist() == [256, 4294967295]
    assert [e["root"] for e in s.records[0]["elements"]] == [256, 4294967295]


def test_pandas_on_a_real_casscf_output(real_dir: Path) -> None:
    pytest.importorskip("pandas")
    (s,) = read(real_dir / "orca6.0_casscf_be_atom.out", loewdin=True).sections
    frame = pa.table(s.rows).to_pandas()
    assert len(frame) == s.num_rows
    for name in ("element", "orbital_type", "shell"):
        assert str(frame[name].dtype) == "category"
    assert {"s", "p", "d"} <= set(frame["shell"].cat.categories)
    assert set(frame["element"]) == {"Be"}
    p = frame[frame["shell"] == "p"]
    assert set(p["orbital_type"]) == {"px", "py", "pz"}
    # The shares of an orbital add up to about 100 percent.
    sums = frame.groupby("orbital_nr", observed=True)["contribution"].sum()
    assert ((sums > 90) & (sums < 110)).mean() > 0.9


# ---------------------------------------------------------------------------
# The interpreter lock


def test_a_thread_runs_while_a_pipe_is_read() -> None:
    """The reader blocks on a pipe that another thread fills: it could not be
    filled were the lock held. In a child, so that a held lock fails the
    test by a time-out rather than hanging it."""
    child = textwrap.dedent(
        """
        import os, sys, threading
        from kelvaro_tools import _reader
        data = open(sys.argv[1], "rb").read() * 200
        r, w = os.pipe()
        result = []
        t = threading.Thread(target=lambda: result.append(_reader.read(r, soc=True)))
        t.start()
        written = 0
        for at in range(0, len(data), 1 << 16):
            written += os.write(w, data[at : at + (1 << 16)])
        os.close(w)
        t.join()
        os.close(r)
        print(written, result[0].lines, len(result[0].sections))
        """
    )
    out = subprocess.run(
        [sys.executable, "-c", child, str(SOC)], capture_output=True, text=True, timeout=120, check=True
    )
    data = SOC.read_bytes()
    assert out.stdout.split() == [str(len(data) * 200), str(SOC_LINES * 200), "200"]


# The reader reads a FIFO in a thread while this thread writes the file into
# it, piece by piece. Each write returns only with the interpreter lock: a
# reader that held the lock while it waits for the next piece would wait for
# this thread forever, so the child is bounded in time. No timing is measured.
GIL_CHILD = textwrap.dedent(
    """
    import os, sys, threading
    from kelvaro_tools import _reader

    fifo, source = sys.argv[1], sys.argv[2]
    data = open(source, "rb").read()
    result = []
    t = threading.Thread(target=lambda: result.append(_reader.read(os.fsencode(fifo), soc=True)))
    t.start()
    with open(fifo, "wb", buffering=0) as f:
        for i in range(0, len(data), 1 << 12):
            f.write(data[i : i + (1 << 12)])
    t.join()
    print([s.status for s in result[0].sections], result[0].lines)
    """
)


def test_the_lock_is_released_while_a_file_is_read(tmp_path: Path) -> None:
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    source = tmp_path / "soc.out"
    # Far more than a pipe holds, so that the reader waits for this thread.
    source.write_bytes(b"filler line\n" * 100_000 + SOC.read_bytes())
    try:
        r = run_python(GIL_CHILD, str(fifo), str(source), timeout=120)
    except subprocess.TimeoutExpired:
        pytest.fail("the reader held the interpreter lock while it waited for input")
    assert r.returncode == 0, r.stderr
    assert r.stdout.split() == ["['ok']", str(source.read_bytes().count(b"\n"))]


# ---------------------------------------------------------------------------
# Memory


def test_arrow_allocations_go_back_when_results_go() -> None:
    gc.collect()
    start = _reader._live_allocations()
    r = read(THREE_TABLES, soc=True, loewdin=True, records=True)
    tables = [pa.table(s.rows) for s in r.sections]
    assert _reader._live_allocations()[0] > start[0]
    del r
    gc.collect()
    assert _reader._live_allocations()[0] > start[0]  # the imports hold the columns
    assert sum(t.num_rows for t in tables) == 60
    del tables
    gc.collect()
    assert _reader._live_allocations() == start


LEAK_CHILD = textwrap.dedent(
    """
    import ctypes, gc, json, os, sys, tracemalloc
    import pyarrow as pa
    from kelvaro_tools import _reader

    paths = [os.fsencode(p) for p in json.loads(sys.argv[1])]
    page = os.sysconf("SC_PAGE_SIZE")
    libc = ctypes.CDLL(None)

    class Mallinfo2(ctypes.Structure):
        _fields_ = [(name, ctypes.c_size_t) for name in
                    ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks",
                     "fsmblks", "uordblks", "fordblks", "keepcost")]

    libc.mallinfo2.restype = Mallinfo2

    def one(i):
        path = paths[i % len(paths)]
        r = _reader.read(path, soc=True, loewdin=True, records=i % 2 == 0)
        for s in r.sections:
            if i % 3 == 0:
                pa.table(s.rows).to_pylist()
                pa.record_batch(s.parents)
            else:
                s.rows.__arrow_c_stream__()
                s.parents.__arrow_c_array__()
        try:
            _reader.read(path.decode())
        except TypeError:
            pass
        _reader.read(b"/nonexistent/kelvaro.out")

    def measure():
        gc.collect()
        with open("/proc/self/statm") as f:
            rss = int(f.read().split()[1]) * page
        info = libc.mallinfo2()
        return {"blocks": sys.getallocatedblocks(), "rss": rss, "malloc": info.uordblks + info.hblkhd,
                "traced": tracemalloc.get_traced_memory()[0], "arrow": list(_reader._live_allocations())}

    tracemalloc.start()
    for i in range(int(sys.argv[2])):
        one(i)
    before = measure()
    for i in range(int(sys.argv[3])):
        one(i)
    after = measure()
    print(json.dumps({"before": before, "after": after}))
    """
)


def test_repeated_reads_keep_no_memory() -> None:
    paths = [str(p) for p in (SOC, LOEWDIN, THREE_TABLES, *TABLE_FILES.values())]
    child = subprocess.run(
        [sys.executable, "-c", LEAK_CHILD, json.dumps(paths), "300", "3000"],
        capture_output=True,
        text=True,
        timeout=600,
    )
    assert child.returncode == 0, child.stderr[-2000:]
    report = json.loads(child.stdout)
    before, after = report["before"], report["after"]
    assert after["arrow"] == before["arrow"]
    growth = {k: after[k] - before[k] for k in ("blocks", "rss", "malloc", "traced")}
    # One object or buffer kept per read would add thousands of blocks and
    # hundreds of kilobytes.
    assert growth["blocks"] < 500, growth
    assert growth["traced"] < 64 * 1024, growth
    assert growth["malloc"] < 256 * 1024, growth
    if not os.environ.get("KELVARO_SANITIZED"):
        assert growth["rss"] < 2 * 1024 * 1024, growth


def test_records_of_one_section_equal_records_of_the_read() -> None:
    whole = read(THREE_TABLES, loewdin=True, records=True)
    alone = read(THREE_TABLES, loewdin=True)
    assert [s.records for s in alone.sections] == [None, None, None]
    assert [_reader.records(s) for s in alone.sections] == [s.records for s in whole.sections]
    for wrong in (None, tuple(alone.sections[0]), alone):
        with pytest.raises(TypeError):
            _reader.records(wrong)


INTERRUPTED_READ = """
import os, signal, threading
from kelvaro_tools import _reader

r, w = os.pipe()
chunk = b"filler line of an endless output\\n" * 30000

def write():
    try:
        while True:
            os.write(w, chunk)
    except OSError:
        pass

threading.Thread(target=write, daemon=True).start()
threading.Timer(0.5, signal.raise_signal, (signal.SIGINT,)).start()
try:
    _reader.read(r, soc=True, loewdin=True)
except KeyboardInterrupt:
    print("interrupted")
"""


def test_ctrl_c_stops_a_long_read() -> None:
    # An endless output from a pipe: only the interruption can end the read,
    # so its ending at all (within the child's time bound) is the proof; how
    # soon depends on the machine's load.
    r = run_python(INTERRUPTED_READ, timeout=120)
    assert r.stdout.split() == ["interrupted"], r.stderr


BLOCKED_READ = """
import os, sys
import kelvaro_tools
from kelvaro_tools import _reader

path, entry = sys.argv[1:]
try:
    if entry == "read_soc":
        kelvaro_tools.read_soc(path)
    else:
        _reader.read(os.fsencode(path), soc=True)
except KeyboardInterrupt:
    print("interrupted")
"""

# Where the kernel shows a process waiting to open a FIFO, or to read a pipe.
BLOCKED_IN = ("wait_for_partner", "pipe_read")


def wait_until_blocked(pid: int) -> None:
    """Returns once the process `pid` waits in the kernel for its FIFO: as
    its wait channel shows, or where the kernel hides that, once it sleeps
    (an interpreter starting up does not, for long). A signal sent before
    it blocks would still end it with KeyboardInterrupt: this wait only
    makes sure that the test shows the blocked read answering."""
    deadline = time.monotonic() + 30
    asleep_since = None
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/wchan") as f:
                where = f.read()
            with open(f"/proc/{pid}/stat") as f:
                state = f.read().rpartition(")")[2].split()[0]
        except OSError:
            return
        if any(w in where for w in BLOCKED_IN):
            return
        if where in ("", "0") and state == "S":
            asleep_since = asleep_since or time.monotonic()
            if time.monotonic() - asleep_since > 0.5:
                return
        else:
            asleep_since = None
        time.sleep(0.01)


@pytest.mark.parametrize("entry", ["read_soc", "read"])
@pytest.mark.parametrize("writer", ["none", "silent"], ids=["no-writer", "silent-writer"])
def test_ctrl_c_stops_a_read_blocked_on_a_fifo(tmp_path: Path, entry: str, writer: str) -> None:
    # A FIFO without a writer blocks the open, one whose writer says nothing
    # blocks the read: neither returns by itself, only Ctrl-C ends the call.
    fifo = tmp_path / "run.out"
    os.mkfifo(fifo)
    # Opened for reading and writing, a FIFO opens at once and holds a writer.
    held = os.open(fifo, os.O_RDWR) if writer == "silent" else -1
    child = subprocess.Popen(
        [sys.executable, "-c", BLOCKED_READ, str(fifo), entry],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    try:
        wait_until_blocked(child.pid)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=30)
    finally:
        child.kill()
        child.wait()
        if held >= 0:
            os.close(held)
    assert out.split() == ["interrupted"], err


TRUNCATED_READ = """
import os, sys, threading, warnings
import kelvaro_tools

path = sys.argv[1]
warnings.simplefilter("ignore")
outcomes = set()
for delay in (0.0, 0.001, 0.005, 0.02):
    with open(path, "wb") as f:
        f.write(b"LOEWDIN ORBITAL-COMPOSITIONS\\n----------------------------\\n\\n")
        f.write(b"filler line after the title of the table\\n" * 800_000)
    threading.Timer(delay, os.truncate, (path, 4096)).start()
    try:
        kelvaro_tools.loewdin_table(path)
        outcomes.add("read")
    except kelvaro_tools.ParseError as e:
        outcomes.add(type(e).__name__)
print(sorted(outcomes))
"""


def test_a_file_truncated_while_it_is_read(tmp_path: Path) -> None:
    # Read through buffers, never mapped: a file that shrinks under the
    # reader gives an error of its content, never a signal (SIGBUS).
    r = run_python(TRUNCATED_READ, str(tmp_path / "shrinking.out"), timeout=120)
    assert r.returncode == 0, r.stderr
    assert set(json.loads(r.stdout.replace("'", '"'))) <= {"read", "ParseError", "IncompleteSectionError"}


def test_every_kind_is_a_keyword() -> None:
    assert {"soc", "loewdin"} <= set(_reader.KINDS)
    r = _reader.read(os.fsencode(SOC), **dict.fromkeys(_reader.KINDS, True))
    assert {s.kind for s in r.sections} <= set(_reader.KINDS)
    assert [s.kind for s in r.sections if s.kind == "soc"] == ["soc"]
