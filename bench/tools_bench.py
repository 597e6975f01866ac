#!/usr/bin/env python3
"""Cost of kelvaro_tools next to the bare module.

1. collect() over 400 small real outputs with jobs=2, against a bare
   ProcessPoolExecutor(2) mapping kelvaro.parse_tddft / parse_casscf over the
   same files.
2. kelvaro_tools.soc_table / loewdin_table of a generated 100 MB SOC-only and
   Löwdin-only file against the bare module call on it: time (the two
   interleaved in one process) and the peak memory each adds (in a fresh
   process, its peak resident set reset just before the call).
3. read_loewdin(which="all") on a generated file of 40 Löwdin tables (80 MB)
   against one module call over the same file (which reads the first table
   and scans the rest), and against the module's time per contribution on
   the 100 MB Löwdin file (what a table of all 40 tables' rows would cost).
4. `kelvaro soc|loewdin FILE --csv` and `--parquet` on the 100 MB files,
   against the library call alone (in a fresh process, timed around the
   call).
5. Every kind of section in one pass of the reader: on a generated 512 MB
   file without any, against reading it into memory and against the
   module's call on it (target: at most 1.25x); over 1,000 copies of the
   real outputs (in a temporary directory), through read_file, against
   reading their bytes (target: at most 3x); and on each real output
   against cclib.io.ccread.

Median of --repeat runs after a warm-up; files in the page cache. The
machine's load average is printed first: other work on it slows every
measure, the ratios less than the times.
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path

import kelvaro
from kelvaro_tools import collect

ROOT = Path(__file__).resolve().parents[1]
REAL = ROOT.parent / "shared" / "real"
DATA = ROOT / "build" / "bench-data" / "tools"
KELVARO = Path(sys.executable).with_name("kelvaro")

# Targets: the reader's one pass over the 512 MB file without sections
# (every kind asked for) against the module's call on it, and reading every
# kind from 1,000 small real outputs against reading their bytes.
READER_TO_MODULE = 1.25
# Every kind of one real output read in at most this share of cclib.io.ccread's time.
READER_TO_CCLIB = 1 / 20
SMALL_TO_BYTES = 3.0


def verdict(ok: bool) -> str:
    return "PASS" if ok else "FAIL"


def median_time(run: object, repeat: int) -> float:
    times = []
    run()  # type: ignore[operator]
    for _ in range(repeat):
        start = time.perf_counter()
        run()  # type: ignore[operator]
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def small_files(kind: str, count: int) -> list[str]:
    sources = {
        "soc": ["orca5.0_tddft_soc_dvb.out"],
        "loewdin": ["orca4.2_casscf.out", "orca6.0_casscf_be_atom.out"],
    }[kind]
    paths = [REAL / s for s in sources]
    if not all(p.exists() for p in paths):
        paths = [ROOT / "examples" / ("tddft_soc.out" if kind == "soc" else "casscf_loewdin.out")]
    folder = DATA / f"small-{kind}"
    folder.mkdir(parents=True, exist_ok=True)
    out = []
    for i in range(count):
        target = folder / f"{i:04d}.out"
        if not target.exists():
            shutil.copyfile(paths[i % len(paths)], target)
        out.append(str(target))
    return out


def bench_collect(repeat: int) -> None:
    print("collect over 400 small real outputs, jobs=2 (median s)")
    for kind, parse in (("soc", kelvaro.parse_tddft), ("loewdin", kelvaro.parse_casscf)):
        files = small_files(kind, 400)

        def bare(files: list[str] = files, parse: object = parse) -> None:
            with ProcessPoolExecutor(2) as pool:
                list(pool.map(parse, files))  # type: ignore[arg-type]

        def tools(files: list[str] = files, kind: str = kind) -> None:
            collect(files, kind, jobs=2, progress=False)  # type: ignore[arg-type]

        t_bare = median_time(bare, repeat)
        t_tools = median_time(tools, repeat)
        print(f"  {kind:8s} bare pool {t_bare:6.3f}  collect {t_tools:6.3f}  ratio {t_tools / t_bare:5.2f}")


def generated(kind: str) -> Path:
    name, size = {
        "loewdin-tables": ("loewdin-40-tables.out", "80M"),
        "filler": ("filler-512M.out", "512M"),
    }.get(kind, (f"{kind}-100M.out", "100M"))
    path = DATA / name
    if not path.exists():
        DATA.mkdir(parents=True, exist_ok=True)
        subprocess.run(
            [sys.executable, str(ROOT / "bench" / "generate.py"), kind, "--size", size, str(path)],
            check=True,
        )
    return path


def interleaved(runs: dict[str, object], repeat: int) -> dict[str, float]:
    """Median time of each callable, run in turn round after round (after a
    warm-up round), so that a change in the machine's load hits all alike.
    Results are dropped before the next call is timed."""
    import gc

    times: dict[str, list[float]] = {name: [] for name in runs}
    for round_ in range(repeat + 1):
        for name, run in runs.items():
            start = time.perf_counter()
            result = run()  # type: ignore[operator]
            elapsed = time.perf_counter() - start
            del result
            gc.collect()
            if round_:
                times[name].append(elapsed)
    return {name: statistics.median(t) for name, t in times.items()}


# Runs one expression in a fresh process and prints the peak resident set it
# added: the imports are done and the peak is reset before it.
PEAK = r"""
import sys, json
import kelvaro, kelvaro_tools, pyarrow, numpy
from kelvaro_tools import tables, reading
def status(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = status("VmRSS")
result = eval(sys.argv[1])
print(json.dumps({"peak": status("VmHWM") - before}))
"""


def peak_added(expression: str) -> int:
    out = subprocess.run([sys.executable, "-c", PEAK, expression], check=True, capture_output=True, text=True)
    return int(json.loads(out.stdout.strip().splitlines()[-1])["peak"])


def bench_tables(repeat: int) -> None:
    import warnings

    import kelvaro_tools

    warnings.simplefilter("ignore", kelvaro_tools.IncompleteOutputWarning)
    print("tables of 100 MB generated files against the module call (median s; peak added MB)")
    for kind, function, tool in (
        ("soc", "parse_tddft", "soc_table"),
        ("loewdin", "parse_casscf", "loewdin_table"),
    ):
        path = str(generated(kind))
        module = getattr(kelvaro, function)
        table = getattr(kelvaro_tools, tool)
        runs = {"module": lambda m=module, p=path: m(p), "tool": lambda t=table, p=path: t(p)}
        t = interleaved(runs, repeat)
        m_module = peak_added(f"kelvaro.{function}({path!r})")
        m_tool = peak_added(f"kelvaro_tools.{tool}({path!r})")
        print(
            f"  {tool:14s} module {t['module']:6.3f}  {tool} {t['tool']:6.3f}  ratio "
            f"{t['tool'] / t['module']:5.2f}   memory module {m_module / 1e6:7.1f}  "
            f"{tool} {m_tool / 1e6:7.1f}  ratio {m_tool / m_module:5.2f}"
        )


def bench_all_tables(repeat: int) -> None:
    import warnings

    import kelvaro_tools

    warnings.simplefilter("ignore", kelvaro_tools.IncompleteOutputWarning)
    path = str(generated("loewdin-tables"))
    single = str(generated("loewdin"))
    print("read_loewdin(which='all') on 40 Löwdin tables (80 MB; median s)")
    t = interleaved(
        {
            "module": lambda: kelvaro.parse_casscf(path),
            "all": lambda: kelvaro_tools.read_loewdin(path, "all"),
            "single": lambda: kelvaro.parse_casscf(single),
        },
        repeat,
    )
    rows = sum(
        len(o["contributions"])
        for t_ in kelvaro_tools.read_loewdin(path, "all")
        for o in t_["orbital_contributions"]
    )
    per_row = t["single"] / sum(
        len(o["contributions"]) for o in kelvaro.parse_casscf(single)["orbital_contributions"]
    )
    print(
        f"  module call {t['module']:6.3f}  read_loewdin all {t['all']:6.3f}  "
        f"ratio {t['all'] / t['module']:5.2f}"
        f"   module at its rate per contribution for all {rows} {per_row * rows:6.3f}  ratio "
        f"{t['all'] / (per_row * rows):5.2f}"
    )


def read_all_sections(path: Path) -> object:
    from kelvaro_tools import _reader

    fd = os.open(path, os.O_RDONLY)
    try:
        return _reader.read(fd, **dict.fromkeys(_reader.KINDS, True))
    finally:
        os.close(fd)


def read_bytes(path: Path) -> bytes:
    with open(path, "rb") as f:
        return f.read()


def bench_sections(repeat: int) -> None:
    """Every kind of section in one pass: on the 512 MB file without any,
    against reading the file into memory, and on each real output, against
    cclib's ccread (when cclib is installed)."""
    from kelvaro_tools import _reader

    path = generated("filler")
    print(f"every section ({', '.join(_reader.KINDS)}) in one pass (median s)")
    t = interleaved(
        {
            "read": lambda: read_bytes(path),
            "sections": lambda: read_all_sections(path),
            "module": lambda: kelvaro.parse_casscf(str(path)),
        },
        repeat,
    )
    print(
        f"  512 MB without sections: read() {t['read']:6.3f}  all sections {t['sections']:6.3f}  "
        f"ratio {t['sections'] / t['read']:5.2f}"
    )
    ratio = t["sections"] / t["module"]
    print(
        f"  reader/module, 512 MB: module {t['module']:6.3f}  all sections {t['sections']:6.3f}  "
        f"ratio {ratio:5.2f}  (target <= {READER_TO_MODULE:.2f}: {verdict(ratio <= READER_TO_MODULE)})"
    )
    bench_small_files(repeat)
    try:
        import logging

        import cclib

        logging.disable(logging.CRITICAL)  # cclib logs every file it cannot read whole
    except ImportError:
        print("  cclib is not installed: no comparison on the real outputs")
        return
    if not REAL.is_dir():
        print(f"  {REAL} is absent: no comparison on the real outputs")
        return
    verdicts: list[bool | None] = []
    for real in sorted(REAL.glob("*.out")):

        def ccread(p: Path = real) -> object:
            try:
                return cclib.io.ccread(str(p))
            except Exception as e:  # cclib refuses some of them: its time is still what it cost
                return e

        t = interleaved({"sections": lambda p=real: read_all_sections(p), "cclib": ccread}, repeat)
        ratio = t["sections"] / t["cclib"]
        refused = isinstance(ccread(), Exception)
        if refused:
            verdicts.append(None)
            result = "cclib refuses the file: not compared"
        else:
            verdicts.append(ratio <= READER_TO_CCLIB)
            result = f"(target <= {READER_TO_CCLIB:.2f}: {verdict(ratio <= READER_TO_CCLIB)})"
        print(
            f"  {real.name:32s} all sections {t['sections'] * 1e3:8.2f} ms  cclib.ccread "
            f"{t['cclib'] * 1e3:8.2f} ms  ratio {ratio:6.3f}  {result}"
        )
    compared = [v for v in verdicts if v is not None]
    print(
        f"  against cclib: {sum(compared)} of the {len(compared)} files cclib reads within "
        f"{READER_TO_CCLIB:.2f} of its time; {len(verdicts) - len(compared)} it refuses"
    )


def bench_small_files(repeat: int, count: int = 1000) -> None:
    """Every kind read from each of `count` copies of the real outputs (in a
    temporary directory), through read_file, against reading their bytes:
    what the reader costs per file beyond its bytes."""
    import tempfile

    from kelvaro_tools import _reader, reading

    sources = sorted(REAL.glob("*.out")) if REAL.is_dir() else []
    if not sources:
        print(f"  {REAL} is absent: no row over small files")
        return
    every = dict.fromkeys(_reader.KINDS, True)
    with tempfile.TemporaryDirectory(prefix="kelvaro-bench-") as folder:
        files = []
        for i in range(count):
            target = os.path.join(folder, f"{i:04d}.out")
            shutil.copyfile(sources[i % len(sources)], target)
            files.append(target)
        size = sum(os.path.getsize(f) for f in files)

        def read_all() -> None:
            for f in files:
                read_bytes(Path(f))

        def sections() -> None:
            for f in files:
                reading.read_file(f, **every)

        def bare() -> None:
            for f in files:
                reading.read_file(f)

        t = interleaved({"read": read_all, "sections": sections, "bare": bare}, repeat)
    ratio = t["sections"] / t["read"]
    print(
        f"  {count} small files / read bytes ({size / 1e6:.0f} MB): read {t['read']:6.3f}  "
        f"all sections {t['sections']:6.3f}  ratio {ratio:5.2f}  per file beyond the bytes "
        f"{(t['sections'] - t['read']) / count * 1e3:6.3f} ms  "
        f"(target <= {SMALL_TO_BYTES:.2f}: {verdict(ratio <= SMALL_TO_BYTES)})"
    )
    # The pass alone (version, termination, lines; no section read): what
    # is left once the sections' parsing and tables are taken away.
    print(
        f"  {count} small files, no kind asked: {t['bare']:6.3f}  ratio {t['bare'] / t['read']:5.2f}  "
        f"per file beyond the bytes {(t['bare'] - t['read']) / count * 1e3:6.3f} ms"
    )


def run_timed(args: list[str]) -> float:
    start = time.perf_counter()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def library_call(function: str, path: Path) -> float:
    code = (
        "import time, kelvaro\nstart = time.perf_counter()\n"
        f"kelvaro.{function}({str(path)!r})\nprint(time.perf_counter() - start)"
    )
    out = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True)
    return float(out.stdout)


def bench_cli(repeat: int) -> None:
    command = [str(KELVARO)] if KELVARO.exists() else [sys.executable, "-m", "kelvaro_tools"]
    print("kelvaro on 100 MB generated files (median s; ratio to the library call alone)")
    for kind, function in (("soc", "parse_tddft"), ("loewdin", "parse_casscf")):
        path = generated(kind)
        library_call(function, path)
        call = statistics.median(library_call(function, path) for _ in range(repeat))
        row = [f"  {kind:8s} library call {call:6.2f}"]
        for option in (["--csv"], ["--parquet", str(DATA / "out.parquet")]):
            args = [*command, kind, str(path), *option, "--quiet"]
            run_timed(args)
            t = statistics.median(run_timed(args) for _ in range(repeat))
            row.append(f"{option[0]} {t:6.2f} ({t / call:4.2f}x)")
        print("  ".join(row))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--only", choices=["collect", "tables", "all", "cli", "sections", "small"])
    args = parser.parse_args()
    print(f"load average {' '.join(f'{x:.2f}' for x in os.getloadavg())} on {os.cpu_count()} cores")
    if args.only in (None, "collect"):
        bench_collect(args.repeat)
    if args.only in (None, "tables"):
        bench_tables(args.repeat)
    if args.only in (None, "all"):
        bench_all_tables(max(3, args.repeat // 2))
    if args.only in (None, "cli"):
        bench_cli(max(3, args.repeat // 2))
    if args.only in (None, "sections"):
        bench_sections(args.repeat)
    if args.only == "small":
        bench_small_files(args.repeat)


if __name__ == "__main__":
    main()
