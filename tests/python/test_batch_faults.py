"""Batches that meet faults: a worker process that dies, a memory failure
in a worker, Ctrl-C while reading or writing, a writer interrupted through
the API, a Dask worker that dies and a Dask scheduler that goes away.

Workers are made to fail by patching collect's functions before it forks
them (a forked worker runs the patched code); the command runs in a
subprocess whose workers are found by their parent's PID in /proc and
checked, after it ends, by their own."""

import errno
import faulthandler
import gzip
import importlib
import json
import os
import signal
import subprocess
import sys
import threading
import time
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any

import pytest

from support import SOC, SOC_EDGE

pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")

from kelvaro_tools import collect  # noqa: E402

collecting = importlib.import_module("kelvaro_tools._collect")
reading = importlib.import_module("kelvaro_tools.reading")

pytestmark = pytest.mark.filterwarnings("ignore::kelvaro_tools.IncompleteOutputWarning")

# Rows of each fixture: examples/tddft_soc.out has 8 components, cli_soc_edge.out 7 rows.
ROWS = {SOC: 8, SOC_EDGE: 7}
BAD = "bad.out"  # the file that the patched workers fail on


@pytest.fixture(autouse=True)
def bounded() -> Iterator[None]:
    # A hung pool dumps the stacks and ends the test run instead of hanging it.
    faulthandler.dump_traceback_later(120, exit=True)
    yield
    faulthandler.cancel_dump_traceback_later()


def batch(folder: Path, count: int, bad_at: int) -> list[str]:
    """`count` copies of the two SOC fixtures, in turn; the one at `bad_at` named BAD."""
    paths = []
    for i in range(count):
        source = SOC if i % 2 == 0 else SOC_EDGE
        path = folder / (BAD if i == bad_at else f"{i:02}-{source.name}")
        path.write_bytes(source.read_bytes())
        paths.append(str(path))
    return paths


def expected_rows(paths: list[str], but: str | None = None) -> list[str]:
    """The file column of the table of `paths`, in order, without the file `but`."""
    return [p for i, p in enumerate(paths) if p != but for _ in range(ROWS[SOC if i % 2 == 0 else SOC_EDGE])]


def alive(pid: int) -> bool:
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def children(pid: int) -> list[int]:
    """The processes whose parent is `pid`."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found.append(int(entry))
            except OSError:
                pass
    return found


# --- a worker that dies ------------------------------------------------------------


def _sigkill() -> None:
    os.kill(os.getpid(), signal.SIGKILL)


def _sigterm() -> None:
    os.kill(os.getpid(), signal.SIGTERM)


def _exit3() -> None:
    os._exit(3)


DEATHS = {
    "SIGKILL": (_sigkill, "crashed: SIGKILL"),
    "SIGTERM": (_sigterm, "crashed: SIGTERM"),
    "exit": (_exit3, "crashed: exit status 3"),
}


def dying(monkeypatch: pytest.MonkeyPatch, log: Path, die: Callable[[], None], times: int) -> None:
    """Workers log "PID PATH" for each file they read; reading BAD ends the
    worker the first `times` times."""
    read_one = collecting._read_one

    def patched(path: str, *args: object) -> object:
        with log.open("a") as f:
            f.write(f"{os.getpid()} {path}\n")
        if Path(path).name == BAD and log.read_text().count(BAD) <= times:
            die()
        return read_one(path, *args)

    monkeypatch.setattr(collecting, "_read_one", patched)


@pytest.mark.parametrize(
    ("death", "times", "status"),
    [
        ("SIGKILL", 2, "crashed: SIGKILL"),
        ("SIGTERM", 2, "crashed: SIGTERM"),
        ("exit", 2, "crashed: exit status 3"),
        ("SIGKILL", 1, "ok"),  # read fine when read again alone
    ],
)
def test_a_worker_that_dies_costs_only_its_file(
    death: str, times: int, status: str, tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    # 24 files in tasks of three: BAD is the second of its task, so that
    # one file of its task was read and not sent back, and one not read yet.
    paths = batch(tmp_path, 24, bad_at=4)
    log = tmp_path / "log"
    dying(monkeypatch, log, DEATHS[death][0], times)
    table, status_table = collect(paths, "soc", jobs=2, progress=False)
    statuses = status_table["status"].to_pylist()
    assert statuses == ["ok"] * 4 + [status] + ["ok"] * 19
    assert table["file"].to_pylist() == expected_rows(paths, but=paths[4] if status != "ok" else None)
    if status != "ok":
        row = status_table.slice(4, 1).to_pylist()[0]
        assert (row["file"] == paths[4] and row["kind"] == "soc" and death in row["reason"]) or "exit" in row[
            "reason"
        ]
    # BAD was read twice, by two workers; no worker is left.
    reads = [line.split() for line in log.read_text().splitlines()]
    assert len({pid for pid, path in reads if path == paths[4]}) == 2
    # Read again: BAD, and files its worker read and had not sent back (the
    # file of its task before it, at least): each once more at most.
    again = [p for p in paths if sum(path == p for _, path in reads) > 1]
    assert paths[3] in again
    assert max(sum(path == p for _, path in reads) for p in paths) == 2
    assert not [pid for pid in {int(pid) for pid, _ in reads} if alive(pid)]


# --- memory ------------------------------------------------------------------------


def _is_bad(path: object) -> bool:
    return Path(os.fsdecode(path)).name == BAD  # type: ignore[arg-type]


def _fail_reading(monkeypatch: pytest.MonkeyPatch) -> None:
    read = collecting.read

    def patched(path: str, *args: object, **kwargs: object) -> object:
        if _is_bad(path):
            raise MemoryError("made up")
        return read(path, *args, **kwargs)

    monkeypatch.setattr(collecting, "read", patched)


def _fail_table(monkeypatch: pytest.MonkeyPatch) -> None:
    build = collecting.build

    def patched(name: str, readings: list[Any]) -> object:
        if _is_bad(readings[0].path):
            raise pa.ArrowMemoryError("made up")  # what arrow raises when an allocation fails
        return build(name, readings)

    monkeypatch.setattr(collecting, "build", patched)


def _fail_combining(monkeypatch: pytest.MonkeyPatch) -> None:
    # Copying the task's tables into one fails whenever BAD's rows are among them.
    combined = collecting._combined

    def patched(tables: list["pa.Table"]) -> "pa.Table":
        if any(_is_bad(f) for t in tables for f in t["file"].unique().to_pylist()):
            raise pa.ArrowMemoryError("made up")
        return combined(tables)

    monkeypatch.setattr(collecting, "_combined", patched)


@pytest.mark.parametrize(
    ("where", "jobs"),
    [("reading", 1), ("reading", 2), ("table", 1), ("table", 2), ("combining", 2)],
)
def test_a_memory_failure_is_the_status_of_its_file(
    where: str, jobs: int, tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    paths = batch(tmp_path, 12, bad_at=4)
    {"reading": _fail_reading, "table": _fail_table, "combining": _fail_combining}[where](monkeypatch)
    table, status = collect(paths, "soc", jobs=jobs, progress=False)
    assert status["status"].to_pylist() == ["ok"] * 4 + ["MemoryError"] + ["ok"] * 7
    assert status["reason"].to_pylist()[4] == "made up"
    # The file told what it is before its table failed.
    assert status["terminated_normally"].to_pylist()[4] == (None if where == "reading" else False)
    assert table["file"].to_pylist() == expected_rows(paths, but=paths[4])


# The memory file is memory: full (ENOSPC) is out of memory as much as ENOMEM.
@pytest.mark.parametrize(("number", "raised"), [(errno.ENOMEM, MemoryError), (errno.ENOSPC, MemoryError)])
def test_a_decompressed_file_that_cannot_be_stored_is_not_corrupt(
    number: int, raised: type, tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    # The memory file that takes the decompressed bytes refuses them: the
    # input is fine, so this is no ParseError.
    path = tmp_path / "soc.out.gz"
    path.write_bytes(gzip.compress(SOC.read_bytes()))

    class Os:
        def __getattr__(self, name: str) -> object:
            return getattr(os, name)

        @staticmethod
        def write(fd: int, data: object) -> int:
            raise OSError(number, os.strerror(number))

    monkeypatch.setattr(reading, "os", Os())
    with pytest.raises(raised) as info:
        reading.read_soc(path)
    assert type(info.value) is raised or (raised is OSError and not isinstance(info.value, ValueError))
    _, status = collect([str(path)], "soc", jobs=1, progress=False)
    assert status["status"].to_pylist() == [raised.__name__]


# --- Ctrl-C while collect takes a file in ------------------------------------------


def test_ctrl_c_between_files_ends_the_workers(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    # Ctrl-C comes while collect records a file that has come back, not
    # while it waits for one: the workers still reading end all the same.
    paths = batch(tmp_path, 24, bad_at=-1)
    before = set(children(os.getpid()))
    add = collecting._Gathered.add
    taken = []

    def interrupted(self: object, packed: object) -> list[int]:
        taken.append(add(self, packed))  # type: ignore[arg-type]
        raise KeyboardInterrupt

    monkeypatch.setattr(collecting._Gathered, "add", interrupted)
    try:
        collect(paths, "soc", jobs=2, progress=False)
    except KeyboardInterrupt:
        # Gone when Ctrl-C reaches the caller, not once its traceback is let go.
        left = [pid for pid in set(children(os.getpid())) - before if alive(pid)]
    else:
        pytest.fail("collect went on after Ctrl-C")
    assert len(taken) == 1
    assert not left


# --- writers interrupted -----------------------------------------------------------


def _interrupted(first: "pa.Table") -> Iterator["pa.Table"]:
    yield first
    raise KeyboardInterrupt


class _Interrupting(dict):  # type: ignore[type-arg]
    """A result whose JSON is interrupted when it is written."""

    def __getitem__(self, key: object) -> object:
        raise KeyboardInterrupt


def _write(form: str, out: Path) -> None:
    from kelvaro_tools import formats, read_soc, soc_table

    if form == "json":
        result = read_soc(SOC)
        # The first result is written when Ctrl-C comes.
        formats.write_json("soc", [("a", result), ("b", _Interrupting())], str(out))
    elif form == "csv":
        formats.write_arrow_csv(_interrupted(soc_table(SOC)), str(out))
    else:
        import numpy as np

        # More rows than a piece: the file is open and a piece written when Ctrl-C comes.
        formats.write_parquet(_interrupted(pa.table({"n": np.arange(1 << 19, dtype=np.uint32)})), str(out))


@pytest.mark.parametrize("form", ["json", "csv", "parquet"])
@pytest.mark.parametrize("existing", [False, True])
def test_an_interrupted_writer_leaves_the_previous_file(form: str, existing: bool, tmp_path: Path) -> None:
    out = tmp_path / f"out.{form}"
    if existing:
        out.write_bytes(b"the previous file")
    with pytest.raises(KeyboardInterrupt):
        _write(form, out)
    # The writer is gone, and it does not finish the file later.
    assert not [t for t in threading.enumerate() if t.name == "kelvaro-writer"]
    time.sleep(0.2)
    assert os.listdir(tmp_path) == ([out.name] if existing else [])
    assert not existing or out.read_bytes() == b"the previous file"


@pytest.mark.parametrize("form", ["csv", "parquet"])
def test_a_complete_file_takes_the_place_of_the_previous_one(form: str, tmp_path: Path) -> None:
    from kelvaro_tools import formats, soc_table

    out = tmp_path / f"out.{form}"
    out.write_bytes(b"the previous file")
    out.chmod(0o640)
    link = tmp_path / "link"
    link.symlink_to(out.name)
    (formats.write_parquet if form == "parquet" else formats.write_arrow_csv)(soc_table(SOC), str(link))
    # Through the link, the file it names is replaced, with its permissions.
    assert link.is_symlink() and sorted(os.listdir(tmp_path)) == ["link", out.name]
    assert (out.stat().st_mode & 0o777) == 0o640
    if form == "parquet":
        assert pq.read_table(out).num_rows == 8
    else:
        assert out.read_text().count("\n") == 1 + 8


# --- Ctrl-C and the command ------------------------------------------------------------

_SCRIPT = Path(sys.executable).with_name("kelvaro")
# The command, with the writer of Parquet files made to stop after its
# first piece when KELVARO_TEST_SLOW_WRITE names a file to create then.
COMMAND = """
import os, sys, time
from kelvaro_tools import formats
marker = os.environ.get("KELVARO_TEST_SLOW_WRITE")
if marker:
    write = formats._ParquetSink.write
    def slow(self, table):
        write(self, table)
        open(marker, "w").close()
        time.sleep(60)
    formats._ParquetSink.write = slow
from kelvaro_tools.cli import script
sys.argv[0] = "kelvaro"
script()
"""


def wait_for(condition: Callable[[], bool], what: str, seconds: float = 30) -> None:
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, f"no {what} after {seconds} s"
        time.sleep(0.02)


def opened_by_a_reader(fifo: Path) -> int | None:
    try:
        return os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
    except OSError as e:
        assert e.errno == errno.ENXIO
        return None


INT, KILL = signal.SIGINT, signal.SIGKILL


@pytest.mark.parametrize(
    ("moment", "signals"),
    [
        ("reading", [INT]),
        ("reading", [INT, INT]),
        ("reading", [INT] * 5),
        ("reading", [KILL]),  # to the parent alone: the kernel ends its workers
        ("writing", [INT]),
        ("writing", [INT, INT]),
    ],
)
def test_ctrl_c_ends_the_command_and_its_workers(moment: str, signals: list[int], tmp_path: Path) -> None:
    # One input is a named pipe that is opened and never written: the
    # worker reading it waits there. When writing, the writer waits after
    # its first piece.
    paths = batch(tmp_path, 8, bad_at=-1)
    fifo = tmp_path / "waits.out"
    os.mkfifo(fifo)
    if moment == "reading":
        paths.insert(5, str(fifo))
    out = tmp_path / "soc.parquet"
    out.write_bytes(b"the previous file")
    marker = tmp_path / "writing"
    env = {**os.environ, **({"KELVARO_TEST_SLOW_WRITE": str(marker)} if moment == "writing" else {})}
    child = subprocess.Popen(
        [sys.executable, "-c", COMMAND, "soc", *paths, "--parquet", str(out), "--jobs", "2", "--quiet"],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        env=env,
        start_new_session=True,  # Ctrl-C at a terminal reaches the whole group
    )
    held: list[int] = []
    try:
        if moment == "reading":

            def reader_waits() -> bool:
                fd = opened_by_a_reader(fifo)
                held.extend([] if fd is None else [fd])
                return bool(held)

            wait_for(reader_waits, "reader of the pipe")
        else:
            wait_for(marker.exists, "piece written")
        workers = children(child.pid)
        assert len(workers) == (2 if moment == "reading" else 0)
        for number in signals:
            if number == INT:
                os.killpg(child.pid, number)
            else:
                os.kill(child.pid, number)
            time.sleep(0.1)
        # The command must end on the signal; how soon depends on the load.
        _, err = child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait(10)
        for fd in held:
            os.close(fd)
        for worker in locals().get("workers", []):
            if alive(worker):
                os.kill(worker, signal.SIGKILL)  # so that a failure here leaves nothing behind
    assert child.returncode == (130 if signals[0] == INT else -KILL), err
    if signals[0] == INT:
        assert err == b""
    wait_for(lambda: not [w for w in workers if alive(w)], "end of the workers", 30)
    # No half-written output: the previous file as it was, nothing beside it.
    assert out.read_bytes() == b"the previous file"
    left = {
        *(Path(p).name for p in paths),
        out.name,
        fifo.name,
        *([marker.name] if moment == "writing" else []),
    }
    assert sorted(os.listdir(tmp_path)) == sorted(left)


# --- Dask ----------------------------------------------------------------------------


try:
    from distributed import WorkerPlugin
except ImportError:  # the tests that need it skip
    WorkerPlugin = object


class DiesOnBad(WorkerPlugin):  # type: ignore[misc, valid-type]
    """A Dask worker plugin: the worker that reads BAD dies of SIGKILL, as
    do the workers started in place of one that died."""

    name = "dies-on-bad"

    def setup(self, worker: object) -> None:
        read_one = collecting._read_one

        def patched(path: str, *args: object) -> object:
            if Path(path).name == BAD:
                os.kill(os.getpid(), signal.SIGKILL)
            return read_one(path, *args)

        collecting._read_one = patched

    def teardown(self, worker: object) -> None:
        pass


def all_started(cluster: Any) -> bool:
    """Whether each nanny of a LocalCluster has its worker process running."""
    from distributed.core import Status

    return all(
        getattr(getattr(nanny, "process", None), "status", None) == Status.running
        for nanny in cluster.workers.values()
    )


def test_a_dask_worker_that_dies_costs_only_its_file(tmp_path: Path) -> None:
    pytest.importorskip("distributed")
    import dask
    from distributed import Client, LocalCluster

    paths = batch(tmp_path, 12, bad_at=4)
    # A task whose worker dies fails at once (KilledWorker), not after
    # three more workers.
    with (
        dask.config.set({"distributed.scheduler.allowed-failures": 0}),
        LocalCluster(
            n_workers=2,
            threads_per_worker=1,
            processes=True,
            host="127.0.0.1",
            dashboard_address=None,
            silence_logs=50,
        ) as cluster,
        Client(cluster, timeout="60s") as client,
    ):
        client.register_plugin(DiesOnBad())
        table, status = collect(paths, "soc", scheduler=client, progress=False)
        # Every death has a nanny start a worker in its place, and the last
        # may still be starting: closing the cluster then races in
        # distributed's nanny ("can only join a started process", seen on a
        # loaded machine). The cluster is closed whole again: each dead
        # worker's successor known to the scheduler (a dead one is removed
        # before its task fails), and each nanny done starting it.
        client.wait_for_workers(2, timeout=120)
        wait_for(lambda: all_started(cluster), "restarted workers", seconds=120)
    assert status["status"].to_pylist() == ["ok"] * 4 + ["KilledWorker"] + ["ok"] * 7
    assert table["file"].to_pylist() == expected_rows(paths, but=paths[4])


def test_a_lost_scheduler_keeps_what_was_read(tmp_path: Path) -> None:
    # One worker of one thread reads the tasks in turn; the last file is a
    # named pipe that it waits on, and the scheduler is killed meanwhile.
    pytest.importorskip("distributed")
    paths = batch(tmp_path, 8, bad_at=-1)
    fifo = tmp_path / "waits.out"
    os.mkfifo(fifo)
    address = tmp_path / "scheduler.json"
    out = tmp_path / "soc.parquet"
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    local = ["--host", "127.0.0.1", "--no-dashboard"]
    dask = [sys.executable, "-m", "distributed.cli.dask_"]
    scheduler = subprocess.Popen(
        [*dask[:2], dask[2] + "scheduler", *local, "--port", "0", "--scheduler-file", str(address)], **quiet
    )
    processes = [scheduler]
    held: list[int] = []
    try:
        wait_for(lambda: address.exists() and "address" in address.read_text(), "scheduler address")
        where = json.loads(address.read_text())["address"]
        worker = [*dask[:2], dask[2] + "worker", where, *local, "--nthreads", "1", "--no-nanny"]
        processes.append(subprocess.Popen(worker, **quiet))
        args = ["soc", *paths, str(fifo), "--parquet", str(out), "--scheduler", where, "--quiet"]
        command = subprocess.Popen(
            [sys.executable, "-c", COMMAND, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE
        )
        processes.append(command)

        def reader_waits() -> bool:
            fd = opened_by_a_reader(fifo)
            held.extend([] if fd is None else [fd])
            return bool(held)

        wait_for(reader_waits, "reader of the pipe", 60)
        time.sleep(0.5)  # the results of the tasks before it come back
        scheduler.kill()
        _, err = command.communicate(timeout=60)
    finally:
        for process in processes:
            if process.poll() is None:
                process.kill()
                process.wait(10)
        for fd in held:
            os.close(fd)
    assert command.returncode == 1
    # One line, the rest in the status table.
    assert err.decode().splitlines() == [f"kelvaro: {where}: lost the Dask scheduler; 1 file not read"]
    status = pq.read_table(tmp_path / "soc.status.parquet").to_pylist()
    assert [row["status"] for row in status] == ["ok"] * 8 + ["LostSchedulerError"]
    assert status[8]["file"] == str(fifo) and "lost the Dask scheduler" in status[8]["reason"]
    assert pq.read_table(out)["file"].to_pylist() == expected_rows(paths)
