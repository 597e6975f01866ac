#!/usr/bin/env python3
"""Cost of kelvaro_tools next to the bare module.

1. collect() over 400 small real outputs with jobs=2, against a bare
   ProcessPoolExecutor(2) mapping kelvaro.parse_tddft / parse_casscf over the
   same files.
2. `kelvaro soc|loewdin FILE --csv` and `--parquet` on generated 100 MB
   SOC-only and Löwdin-only files, against the library call alone (in a
   fresh process, timed around the call).

Median of --repeat runs after a warm-up; files in the page cache.
"""

from __future__ import annotations

import argparse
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
    path = DATA / f"{kind}-100M.out"
    if not path.exists():
        DATA.mkdir(parents=True, exist_ok=True)
        subprocess.run(
            [sys.executable, str(ROOT / "bench" / "generate.py"), kind, "--size", "100M", str(path)],
            check=True,
        )
    return path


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
    parser.add_argument("--only", choices=["collect", "cli"])
    args = parser.parse_args()
    if args.only != "cli":
        bench_collect(args.repeat)
    if args.only != "collect":
        bench_cli(max(3, args.repeat // 2))


if __name__ == "__main__":
    main()
