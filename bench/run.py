#!/usr/bin/env python3
"""kelvaro benchmark runner (`make bench`).

Generates the benchmark files once (cached under build/bench-data), then for
every file and function measures, in this one process, interleaved, the
median of --runs runs after --warmup warm-up rounds, with the file in the page
cache:

  kelvaro      kelvaro.parse_tddft / parse_casscf on the file
  read         open(f, 'rb').read()                         (floor_read)
  build        marshal.loads(marshal.dumps(result)), the loads only
                                                             (floor_build)
  build-paused the same with the cyclic GC paused, as kelvaro pauses it
                                                             (floor_paused)
  baseline     the pure-Python parser of bench/baseline.py
  json         json.loads of the result's JSON
  orjson       orjson.loads of the same JSON (when orjson is importable)

and prints the times with the ratios kelvaro/read, kelvaro/(read+build),
kelvaro/baseline, kelvaro/json, kelvaro/orjson. Each measurement starts after
a gc.collect() and ends before its result is released (releasing is not
timed). The cyclic GC stays enabled with its default thresholds, as in a
user's program.

Memory: a fresh child process imports kelvaro and only runs the function on
the file. Just before the call it resets its peak resident set (VmHWM, by
writing 5 to /proc/self/clear_refs) and notes its resident set; the peak
added by the call is VmHWM after the call minus that resident set. It is
compared with the bytes of the section the parser keeps (the SOC eigenvector
block, or the Loewdin table from its title to its end) plus the result size.
The result size is the resident-set growth of a second fresh child that
materialises the same result with marshal.loads and drops the marshal bytes
(what the result objects really occupy, allocator overhead included); the
recursive sys.getsizeof sum is shown beside it.

Targets (PASS/FAIL at the end):
  512 MB file without target section:  kelvaro <= 0.6 x read and peak added
                                        <= 8 MiB, both functions
  realistic SOC file:                   kelvaro <= 0.85 x (read + build)
  realistic Loewdin and 100 MB files:   kelvaro <= 1.0 x (read + build)
  every file with a result:             kelvaro <= 1.0 x (read + build-paused),
                                        Loewdin files <= 0.9 x
  every file with a result:             peak added <= 1.0 x (section + result)
  100 MB Loewdin table cut off in its last line (the call aborts):
                                        peak added <= 3 x the file
"""

from __future__ import annotations

import argparse
import contextlib
import gc
import hashlib
import json
import marshal
import math
import os
import platform
import statistics
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

import baseline  # noqa: E402
import generate  # noqa: E402


def _private_kelvaro() -> str | None:
    """Loads kelvaro from a private copy of the installed library, so that a
    rebuild while the benchmarks run changes neither this process nor the
    memory children (which load the same copy). Returns the copy's folder."""
    import importlib.util
    import shutil
    import tempfile

    found = importlib.util.find_spec("kelvaro")
    if found is None or not found.origin or not os.path.isfile(found.origin):
        return None
    folder = tempfile.mkdtemp(prefix="kelvaro-bench-")
    shutil.copy2(found.origin, folder)
    sys.path.insert(0, folder)
    return folder


KELVARO_DIR = _private_kelvaro()
try:
    import kelvaro
except ImportError as exc:  # pragma: no cover - a build problem, not a benchmark one
    sys.exit(
        f"cannot import kelvaro ({exc}); build it with `make build/venv-3.12/.installed` "
        "and run this script with build/venv-3.12/bin/python"
    )

try:
    import orjson
except ImportError:
    orjson = None

MB = 1 << 20
BOTH = ("parse_tddft", "parse_casscf")

# key: (generator kind, generator arguments, functions measured, target kind)
FULL = {
    "noscan": ("filler", {"size": 512 * MB}, BOTH, "scan"),
    "soc": ("soc", {"size": 100 * MB}, ("parse_tddft",), "build"),
    "loewdin": ("loewdin", {"size": 100 * MB}, ("parse_casscf",), "build"),
    "realistic-soc": ("realistic-soc", {"count": 200_000, "filler": 16 * MB}, ("parse_tddft",), "build"),
    "realistic-loewdin": (
        "realistic-loewdin",
        {"count": 6000, "atoms": 80, "filler": 16 * MB},
        ("parse_casscf",),
        "build",
    ),
    "loewdin-cut": ("loewdin", {"size": 100 * MB}, ("parse_casscf",), "cut"),
}
QUICK = {
    "noscan": ("filler", {"size": 32 * MB}, BOTH, "scan"),
    "soc": ("soc", {"size": 8 * MB}, ("parse_tddft",), "build"),
    "loewdin": ("loewdin", {"size": 8 * MB}, ("parse_casscf",), "build"),
    "realistic-soc": ("realistic-soc", {"count": 20_000, "filler": 2 * MB}, ("parse_tddft",), "build"),
    "realistic-loewdin": (
        "realistic-loewdin",
        {"count": 600, "atoms": 80, "filler": 2 * MB},
        ("parse_casscf",),
        "build",
    ),
    "loewdin-cut": ("loewdin", {"size": 8 * MB}, ("parse_casscf",), "cut"),
}
# Files whose time is measured against read + build, and their limits.
BUILD_LIMITS = {"realistic-soc": 0.85}
# Against the floor with the GC paused, which a collector cannot slow.
PAUSED_LIMIT = 1.0
PAUSED_LIMITS = {"loewdin": 0.9, "realistic-loewdin": 0.9}
DESCRIPTION = {
    "noscan": "ORCA-like output without SOC section or Loewdin table",
    "soc": "SOC section alone",
    "loewdin": "Loewdin orbital-composition table alone",
    "realistic-soc": "SOC section (SOCME table, eigenvalues, eigenvectors) inside filler",
    "realistic-loewdin": "Loewdin table inside filler",
    "loewdin-cut": "Loewdin table alone, cut off in its last line (the call aborts)",
}
MEASURES = ("kelvaro", "read", "build", "baseline", "json", "orjson", "memory")

SCAN_LIMIT = 0.6
SCAN_MEMORY_LIMIT = 8 * MB
BUILD_LIMIT = 1.0
MEMORY_LIMIT = 1.0
CUT_MEMORY_LIMIT = 3.0


# ------------------------------------------------------------------ data files


def generator_version() -> str:
    with open(os.path.join(HERE, "generate.py"), "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:16]


def ensure_file(
    data_dir: str, key: str, kind: str, params: dict, seed: int, quick: bool, regen: bool
) -> tuple[str, dict]:
    tag = "quick" if quick else "full"
    path = os.path.join(data_dir, f"{key}-{tag}-s{seed}.out")
    manifest_path = path[:-4] + ".json"
    wanted = {"kind": kind, "params": params, "seed": seed, "generator": generator_version()}
    if not regen and os.path.exists(path) and os.path.exists(manifest_path):
        with open(manifest_path) as f:
            manifest = json.load(f)
        if manifest.get("wanted") == wanted and manifest["info"]["bytes"] == os.path.getsize(path):
            return path, manifest["info"]
    print(f"generating {path} ...", flush=True)
    t0 = time.perf_counter()
    if key == "loewdin-cut":
        whole, info = ensure_file(data_dir, "loewdin", kind, params, seed, quick, regen)
        info = dict(info, bytes=cut_in_last_table_line(whole, path + ".part"))
        os.replace(path + ".part", path)
    else:
        info = generate.generate(kind, path, seed=seed, **params)
    print(f"  {info['bytes'] / MB:.1f} MB in {time.perf_counter() - t0:.1f} s", flush=True)
    with open(manifest_path, "w") as f:
        json.dump({"wanted": wanted, "info": info}, f, indent=1)
    return path, info


def cut_in_last_table_line(source: str, dest: str) -> int:
    """Copies `source`, a Loewdin table alone, up to the middle of the last
    line of its table (the line before the block's closing empty line).
    Returns the size of the copy."""
    size = os.path.getsize(source)
    with open(source, "rb") as f:
        f.seek(max(0, size - 4096))
        tail_at = f.tell()
        tail = f.read()
    block_end = tail.rindex(b"\n\n" + generate.DASH28.encode())
    line_start = tail.rindex(b"\n", 0, block_end) + 1
    cut = tail_at + line_start + (block_end - line_start) // 2
    with open(source, "rb") as f, open(dest, "wb") as out:
        left = cut
        while left:
            chunk = f.read(min(left, 64 * MB))
            out.write(chunk)
            left -= len(chunk)
    return cut


def section_bytes(path: str, func: str) -> int:
    """Bytes of the lines the parser keeps: every SOC eigenvector block (from
    its header line to the empty line that ends it; the line after the header
    never ends it), or the first Loewdin
    table from its title to the line of 28 dashes that ends it (or to the end
    of the file)."""
    with open(path, "rb") as f:
        data = f.read()
    total = 0
    if func == "parse_tddft":
        at = data.find(generate.SOC_HEADER.encode())
        while at >= 0:
            skipped = data.find(b"\n", data.find(b"\n", at) + 1)  # the line after the header
            end = -1 if skipped < 0 else data.find(b"\n\n", skipped)
            end = len(data) if end < 0 else end + 2
            total += end - at
            at = data.find(generate.SOC_HEADER.encode(), end)
        return total
    title = generate.LOEWDIN_TITLE.encode()
    dash = b"\n" + generate.DASH28.encode()
    at = data.find(title)
    if at < 0:
        return 0
    end = data.find(dash, data.find(dash, at) + len(dash))
    return (len(data) if end < 0 else end + len(dash) + 1) - at


# ------------------------------------------------------------------ helpers


@contextlib.contextmanager
def quiet_stderr():
    """kelvaro writes its abort report straight to file descriptor 2."""
    sys.stderr.flush()
    saved = os.dup(2)
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(devnull, 2)
        yield
    finally:
        os.dup2(saved, 2)
        os.close(saved)
        os.close(devnull)


def call_kelvaro(func: str, path: str):
    """(result, None) or (None, exception) for a kelvaro call that aborts."""
    try:
        return getattr(kelvaro, func)(path), None
    except BaseException as exc:  # AbortException derives from BaseException
        if isinstance(exc, (KeyboardInterrupt, SystemExit)):
            raise
        return None, exc


def paused(fn, *args):
    """fn(*args) with the cyclic GC paused, as kelvaro pauses it for a call."""
    was = gc.isenabled()
    gc.disable()
    try:
        return fn(*args)
    finally:
        if was:
            gc.enable()


def timed(fn) -> float:
    gc.collect()
    t0 = time.perf_counter_ns()
    out = fn()
    t1 = time.perf_counter_ns()
    del out  # released outside the timed region
    return (t1 - t0) / 1e9


def f32(x: float) -> float:
    return struct.unpack("f", struct.pack("f", x))[0]


def compare(expected, got, path="result", problems=None, limit=5):
    """Compares the baseline's result (Python floats) with kelvaro's (binary32
    values widened): floats must agree once rounded to binary32."""
    if problems is None:
        problems = []
    if len(problems) >= limit:
        return problems
    if isinstance(expected, dict):
        if not isinstance(got, dict) or list(expected) != list(got):
            problems.append(
                f"{path}: keys {list(expected)} vs {got if not isinstance(got, dict) else list(got)}"
            )
            return problems
        for k in expected:
            compare(expected[k], got[k], f"{path}[{k!r}]", problems, limit)
    elif isinstance(expected, list):
        if not isinstance(got, list) or len(expected) != len(got):
            problems.append(
                f"{path}: length {len(expected)} vs "
                f"{len(got) if isinstance(got, list) else type(got).__name__}"
            )
            return problems
        for i, (a, b) in enumerate(zip(expected, got)):
            compare(a, b, f"{path}[{i}]", problems, limit)
            if len(problems) >= limit:
                break
    elif isinstance(expected, float):
        if not isinstance(got, float) or (
            f32(expected) != got and not math.isclose(expected, got, rel_tol=2e-7)
        ):
            problems.append(f"{path}: {expected!r} vs {got!r}")
    elif expected != got or type(expected) is not type(got):
        problems.append(f"{path}: {expected!r} vs {got!r}")
    return problems


def fmt_s(t: float | None) -> str:
    if t is None:
        return "-"
    if t < 0.01:
        return f"{t * 1000:.2f}ms"
    if t < 1:
        return f"{t * 1000:.0f}ms"
    return f"{t:.2f}s"


def fmt_mb(n: float | None) -> str:
    return "-" if n is None else f"{n / MB:.1f} MB"


def ratio(a: float | None, b: float | None) -> float | None:
    if a is None or b is None or b <= 0:
        return None
    return a / b


def fmt_r(r: float | None) -> str:
    return "-" if r is None else f"{r:.3f}"


# ------------------------------------------------------------------ memory

CHILD_KELVARO = r"""
import sys, os, gc
def status():
    out = {}
    with open("/proc/self/status") as f:
        for line in f:
            k, _, v = line.partition(":")
            if k in ("VmRSS", "VmHWM"):
                out[k] = int(v.split()[0]) * 1024
    return out
import kelvaro
path, func = sys.argv[1], sys.argv[2]
reset = True
try:  # start the peak afresh: what the import left behind is not the call's
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
except OSError:
    reset = False
before = status()
ok = True
try:
    result = getattr(kelvaro, func)(path)
except BaseException:
    result = None
    ok = False
after = status()
trimmed = None
try:  # how much of what is left is freed heap memory that glibc kept
    import ctypes
    ctypes.CDLL("libc.so.6").malloc_trim(0)
    trimmed = status()["VmRSS"]
except (OSError, AttributeError):
    pass
import json
print(json.dumps({"rss_before": before["VmRSS"], "hwm_before": before["VmHWM"],
                  "hwm": after["VmHWM"], "rss_after": after["VmRSS"], "rss_trimmed": trimmed,
                  "ok": ok, "hwm_reset": reset}))
"""

CHILD_RESULT = r"""
import sys, marshal, gc
def rss():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
gc.disable()  # only the size matters here
before = rss()
with open(sys.argv[1], "rb") as f:
    data = f.read()
obj = marshal.loads(data)
del data
after = rss()
seen = set()
total = 0
stack = [obj]
while stack:
    o = stack.pop()
    if id(o) in seen:
        continue
    seen.add(id(o))
    total += sys.getsizeof(o)
    if isinstance(o, dict):
        stack.extend(o.keys())
        stack.extend(o.values())
    elif isinstance(o, list):
        stack.extend(o)
import json
print(json.dumps({"result_rss": after - before, "result_getsizeof": total}))
"""


def child_json(code: str, *args: str) -> dict:
    if KELVARO_DIR:
        code = f"import sys; sys.path.insert(0, {KELVARO_DIR!r})\n" + code
    out = subprocess.run(
        [sys.executable, "-c", code, *args],
        check=True,
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
        text=True,
    )
    return json.loads(out.stdout.strip().splitlines()[-1])


# ------------------------------------------------------------------ one case


def measure_case(key: str, path: str, info: dict, func: str, target: str, args, data_dir: str) -> dict:
    size = os.path.getsize(path)
    want = set(args.only)
    res: dict = {
        "file": key,
        "function": func,
        "bytes": size,
        "target": target,
        "info": info,
        "times": {},
        "runs": args.runs,
    }

    # page cache and first call
    with open(path, "rb") as f:
        while f.read(64 * MB):
            pass
    with quiet_stderr():
        result, error = call_kelvaro(func, path)
    res["error"] = None if error is None else f"{type(error).__name__}: {error}"
    if error is not None and target not in ("scan", "cut"):
        print(f"  kelvaro refused {path}: {res['error']}", flush=True)
    have_result = error is None and result is not None

    mdata = jdata = odata = None
    if have_result:
        mdata = marshal.dumps(result)
        if "json" in want or "orjson" in want:
            jdata = json.dumps(result)
        if "orjson" in want and orjson is not None:
            odata = jdata.encode()
        if args.check and "baseline" in want:
            expected = getattr(baseline, func)(path)
            problems = compare(expected, result)
            del expected
            res["check"] = "ok" if not problems else problems
            if problems:
                print("  baseline and kelvaro disagree:", *problems, sep="\n    ", flush=True)
    res["result_none"] = error is None and result is None
    del result
    gc.collect()

    base_fn = getattr(baseline, func)
    baseline_ok = "baseline" in want and (args.baseline_max == 0 or size <= args.baseline_max)
    if "baseline" in want and not baseline_ok:
        res["baseline_skipped"] = f"file above --baseline-max {args.baseline_max / MB:.0f} MB"

    def run_kelvaro():
        if error is not None:
            with quiet_stderr():
                t = timed(lambda: call_kelvaro(func, path))
            return t
        return timed(lambda: getattr(kelvaro, func)(path))

    def run_read():
        def rd():
            with open(path, "rb") as f:
                return f.read()

        return timed(rd)

    def run_baseline():
        def b():
            try:
                return base_fn(path)
            except ValueError:  # no section: the baseline's way of refusing
                return None

        return timed(b)

    ops = [("kelvaro", run_kelvaro)]
    if "read" in want:
        ops.append(("read", run_read))
    if mdata is not None and "build" in want:
        ops.append(("build", lambda: timed(lambda: marshal.loads(mdata))))
        ops.append(("build-paused", lambda: timed(lambda: paused(marshal.loads, mdata))))
    if baseline_ok:
        ops.append(("baseline", run_baseline))
    if jdata is not None and "json" in want:
        ops.append(("json", lambda: timed(lambda: json.loads(jdata))))
    if odata is not None:
        ops.append(("orjson", lambda: timed(lambda: orjson.loads(odata))))

    samples: dict[str, list[float]] = {name: [] for name, _ in ops}
    total = args.warmup + args.runs
    for r in range(total):
        k = r % len(ops)  # rotate the order so that no measure always follows the same one
        for name, op in ops[k:] + ops[:k]:
            t = op()
            if r >= args.warmup:
                samples[name].append(t)
        if sys.stdout.isatty():
            print(f"  {key} {func}: round {r + 1}/{total} done", end="\r", flush=True)
    if sys.stdout.isatty():
        print(" " * 70, end="\r")
    for name, ts in samples.items():
        res["times"][name] = {"median": statistics.median(ts), "min": min(ts), "max": max(ts), "samples": ts}

    if "memory" in want:
        mem = child_json(CHILD_KELVARO, path, func)
        mem["file"] = size
        if mdata is not None:
            mpath = os.path.join(data_dir, f".result-{os.getpid()}.marshal")
            with open(mpath, "wb") as f:
                f.write(mdata)
            try:
                mem.update(child_json(CHILD_RESULT, mpath))
            finally:
                os.unlink(mpath)
        else:
            mem["result_rss"] = 0
            mem["result_getsizeof"] = 0
        mem["section"] = section_bytes(path, func)
        res["memory"] = mem
    return res


# ------------------------------------------------------------------ report


def med(res: dict, name: str) -> float | None:
    t = res["times"].get(name)
    return None if t is None else t["median"]


def per_round(res: dict, num: str, *dens: str) -> float | None:
    """Median over the rounds of kelvaro's time divided by the other measures'
    times of the same round: less sensitive to a load that drifts during the
    run than the ratio of the medians."""
    t = res["times"]
    if num not in t or any(d not in t for d in dens):
        return None
    rounds = zip(t[num]["samples"], *(t[d]["samples"] for d in dens))
    return statistics.median(a / sum(b) for a, *b in rounds)


def report_case(res: dict) -> list[tuple[str, bool | None, str]]:
    """Prints the table lines of one case; returns its target verdicts."""
    verdicts = []
    k = med(res, "kelvaro")
    rd = med(res, "read")
    bd = med(res, "build")
    floor = None if rd is None or bd is None else rd + bd
    bp = med(res, "build-paused")
    floor_paused = None if rd is None or bp is None else rd + bp
    spread = res["times"]["kelvaro"]
    outcome = "aborts" if res["error"] else "None" if res["result_none"] else "result"
    print(f"  {res['function']}  -> {outcome}")
    cols = [
        ("kelvaro", k),
        ("read", rd),
        ("build", bd),
        ("read+build", floor),
        ("build-paused", bp),
        ("read+build-paused", floor_paused),
        ("baseline", med(res, "baseline")),
        ("json", med(res, "json")),
        ("orjson", med(res, "orjson")),
    ]
    print(
        "    times   "
        + "  ".join(f"{n}={fmt_s(v)}" for n, v in cols if v is not None)
        + f"   (kelvaro min {fmt_s(spread['min'])}, max {fmt_s(spread['max'])})"
    )
    ratios = [
        ("kelvaro/read", ratio(k, rd)),
        ("kelvaro/(read+build)", ratio(k, floor)),
        ("kelvaro/(read+build-paused)", ratio(k, floor_paused)),
        ("kelvaro/baseline", ratio(k, med(res, "baseline"))),
        ("kelvaro/json", ratio(k, med(res, "json"))),
        ("kelvaro/orjson", ratio(k, med(res, "orjson"))),
    ]
    print("    ratios  " + "  ".join(f"{n}={fmt_r(v)}" for n, v in ratios if v is not None))
    paired = [
        ("kelvaro/read", per_round(res, "kelvaro", "read")),
        ("kelvaro/(read+build)", per_round(res, "kelvaro", "read", "build")),
        ("kelvaro/(read+build-paused)", per_round(res, "kelvaro", "read", "build-paused")),
    ]
    if any(v is not None for _, v in paired):
        t = res["times"]
        mins = [
            ("kelvaro/read", ratio(t["kelvaro"]["min"], t["read"]["min"] if "read" in t else None)),
            (
                "kelvaro/(read+build)",
                ratio(
                    t["kelvaro"]["min"],
                    t["read"]["min"] + t["build"]["min"] if "read" in t and "build" in t else None,
                ),
            ),
        ]
        print(
            "    noise checks: median of per-round ratios "
            + "  ".join(f"{n}={fmt_r(v)}" for n, v in paired if v is not None)
            + "; ratio of minimums "
            + "  ".join(f"{n}={fmt_r(v)}" for n, v in mins if v is not None)
        )
    if res.get("baseline_skipped"):
        print(f"    baseline skipped: {res['baseline_skipped']}")
    name = f"{res['file']} {res['function']}"
    if res["target"] == "scan" and rd is not None:
        r = ratio(k, rd)
        verdicts.append((f"{name}: kelvaro <= {SCAN_LIMIT} x read", r <= SCAN_LIMIT, f"{r:.3f}"))
    if res["target"] == "build":
        limit = BUILD_LIMITS.get(res["file"], BUILD_LIMIT)
        r = ratio(k, floor)
        if r is None:
            verdicts.append(
                (
                    f"{name}: kelvaro <= {limit} x (read+build)",
                    None if not res["error"] else False,
                    "not measured" if not res["error"] else "kelvaro refused the file",
                )
            )
        else:
            verdicts.append((f"{name}: kelvaro <= {limit} x (read+build)", r <= limit, f"{r:.3f}"))
        rp = ratio(k, floor_paused)
        if rp is not None:
            limit = PAUSED_LIMITS.get(res["file"], PAUSED_LIMIT)
            verdicts.append((f"{name}: kelvaro <= {limit} x (read+build-paused)", rp <= limit, f"{rp:.3f}"))
    if res["target"] == "cut" and not res["error"]:
        verdicts.append((f"{name}: the call aborts", False, "it returned"))
    mem = res.get("memory")
    if mem:
        peak = mem["hwm"] - mem["rss_before"]
        section = mem.get("section", 0)
        budget = section + mem["result_rss"]
        print(
            f"    memory  peak added {fmt_mb(peak)} ({fmt_mb(mem['hwm'])} absolute"
            f"{'' if mem.get('hwm_reset', False) else ', peak not reset before the call'})"
            f"; file {fmt_mb(mem['file'])}, section {fmt_mb(section)}"
            f", result {fmt_mb(mem['result_rss'])}"
            f" (getsizeof {fmt_mb(mem['result_getsizeof'])})"
            f"; peak/file={peak / mem['file']:.3f}"
            + (f", peak/(section+result)={peak / budget:.3f}" if budget else "")
            + f"; RSS left after the call {fmt_mb(mem['rss_after'] - mem['rss_before'])}"
            + (
                f", after malloc_trim {fmt_mb(mem['rss_trimmed'] - mem['rss_before'])}"
                if mem.get("rss_trimmed")
                else ""
            )
        )
        if res["target"] == "scan":
            verdicts.append(
                (
                    f"{name}: peak added <= {SCAN_MEMORY_LIMIT / MB:.0f} MiB",
                    peak <= SCAN_MEMORY_LIMIT,
                    fmt_mb(peak),
                )
            )
        elif res["target"] == "cut":
            r = peak / mem["file"]
            verdicts.append(
                (f"{name}: peak added <= {CUT_MEMORY_LIMIT} x file", r <= CUT_MEMORY_LIMIT, f"{r:.3f}")
            )
        elif budget:
            r = peak / budget
            verdicts.append(
                (f"{name}: peak added <= {MEMORY_LIMIT} x (section+result)", r <= MEMORY_LIMIT, f"{r:.3f}")
            )
    if isinstance(res.get("check"), list):
        verdicts.append((f"{name}: same values as the baseline", False, "differs"))
    return verdicts


def print_verdicts(verdicts) -> None:
    print("targets:")
    for text, ok, value in verdicts:
        print(f"  {'n/a ' if ok is None else 'PASS' if ok else 'FAIL'}  {text}: {value}")


def describe(key: str, info: dict) -> str:
    parts = [f"{info['bytes'] / MB:.1f} MB", DESCRIPTION[key]]
    if "states" in info:
        parts.append(f"{info['states']:,} states, {info['components']:,} components")
    if "orbitals" in info:
        parts.append(
            f"{info['orbitals']:,} orbitals x {info['atoms']} atoms, {info['contributions']:,} contributions"
        )
    return "; ".join(parts)


def environment() -> dict:
    def git(*a):
        try:
            return subprocess.run(
                ["git", "-C", ROOT, *a], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True
            ).stdout.strip()
        except OSError:
            return ""

    with open(kelvaro.__file__, "rb") as f:
        lib_hash = hashlib.sha256(f.read()).hexdigest()[:12]
    return {
        "python": sys.version.split()[0],
        "library_sha256": lib_hash,
        "load": os.getloadavg(),
        "implementation": platform.python_implementation(),
        "kelvaro": getattr(kelvaro, "__file__", "?"),
        "commit": git("rev-parse", "--short", "HEAD"),
        "dirty": bool(git("status", "--porcelain", "--", "src")),
        "orjson": getattr(orjson, "__version__", None) if orjson else None,
        "cpus": os.cpu_count(),
        "machine": platform.machine(),
    }


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quick", action="store_true", help="small files and 3 runs: a smoke run")
    ap.add_argument("--files", help=f"comma-separated subset of: {', '.join(FULL)}")
    ap.add_argument(
        "--only",
        help=f"comma-separated subset of the measures: {', '.join(MEASURES)} (kelvaro is always measured)",
    )
    ap.add_argument("--runs", type=int, help="measured runs per case (default 5; 3 with --quick)")
    ap.add_argument("--warmup", type=int, default=1, help="warm-up rounds (default 1)")
    ap.add_argument(
        "--data-dir",
        default=os.path.join(ROOT, "build", "bench-data"),
        help="where the generated files are kept (default build/bench-data)",
    )
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--regen", action="store_true", help="regenerate the files even when cached")
    ap.add_argument(
        "--baseline-max",
        type=generate.parse_size,
        default=0,
        help="skip the pure-Python baseline on files larger than this (0: never skip)",
    )
    ap.add_argument(
        "--no-check",
        dest="check",
        action="store_false",
        help="do not compare kelvaro's result with the baseline's",
    )
    ap.add_argument("--save", help="also write all figures as JSON to this file")
    ap.add_argument(
        "--show", metavar="JSON", help="print the tables of a run saved with --save, without measuring"
    )
    args = ap.parse_args(argv)

    if args.show:
        with open(args.show) as f:
            saved = json.load(f)
        env = saved["environment"]
        print(
            f"saved run: Python {env['python']}, commit {env['commit']}, library sha256 "
            f"{env.get('library_sha256', '?')}, median of {saved['runs']} runs\n"
        )
        verdicts = []
        last = None
        for res in saved["results"]:
            if res["file"] != last:
                print(f"== {res['file']}: {describe(res['file'], res['info'])}")
                last = res["file"]
            verdicts += report_case(res)
        print_verdicts(verdicts)
        return 0

    table = QUICK if args.quick else FULL
    keys = list(table)
    if args.files:
        keys = [k.strip() for k in args.files.split(",") if k.strip()]
        bad = [k for k in keys if k not in table]
        if bad:
            ap.error(f"unknown file(s) {bad}; choose from {list(table)}")
    measures = list(MEASURES)
    if args.only:
        measures = ["kelvaro"] + [m.strip() for m in args.only.split(",") if m.strip()]
        bad = [m for m in measures if m not in MEASURES]
        if bad:
            ap.error(f"unknown measure(s) {bad}; choose from {list(MEASURES)}")
    args.only = measures
    if args.runs is None:
        args.runs = 3 if args.quick else 5
    if args.runs < 5 and not args.quick:
        print("note: fewer than 5 measured runs; the figures are not the reference ones")

    env = environment()
    print(
        f"kelvaro benchmarks: Python {env['python']}, commit {env['commit']}"
        f"{' (src modified)' if env['dirty'] else ''}, {env['cpus']} CPUs, "
        f"orjson {env['orjson'] or 'not installed'}"
    )
    print(
        f"library {env['kelvaro']} (sha256 {env['library_sha256']}), "
        f"load average {env['load'][0]:.2f} at the start"
    )
    print(
        f"median of {args.runs} runs after {args.warmup} warm-up round(s), interleaved, "
        f"files in the page cache; {'quick' if args.quick else 'full'} file set\n",
        flush=True,
    )

    os.makedirs(args.data_dir, exist_ok=True)
    all_results = []
    verdicts = []
    for key in keys:
        kind, params, funcs, target = table[key]
        path, info = ensure_file(args.data_dir, key, kind, params, args.seed, args.quick, args.regen)
        print(f"== {key}: {describe(key, info)}", flush=True)
        for func in funcs:
            res = measure_case(key, path, info, func, target, args, args.data_dir)
            verdicts += report_case(res)
            all_results.append(res)
            sys.stdout.flush()
        print()

    print(
        f"load average {os.getloadavg()[0]:.2f} at the end (above ~0.2 means other work "
        "shared the CPUs during the run)\n"
    )
    print_verdicts(verdicts)
    if args.save:
        with open(args.save, "w") as f:
            json.dump(
                {"environment": env, "quick": args.quick, "runs": args.runs, "results": all_results},
                f,
                indent=1,
            )
        print(f"\nfigures saved to {args.save}")
    return 0


def _cleanup() -> None:
    if KELVARO_DIR:
        import shutil

        shutil.rmtree(KELVARO_DIR, ignore_errors=True)


if __name__ == "__main__":
    import atexit

    atexit.register(_cleanup)
    sys.exit(main())
