"""One-line damage of every real output: each section read again with one of
its lines damaged (a character deleted, a word's case changed, a character
put in front, a blank put inside a number) must come out as it did from the
undamaged file, or malformed; never fewer rows or another number called ok,
never cut off or gone (damage.py says what counts and how the lines of a
section are found).

`make test` reads a fixed sample of the damages of each section kind of
each file (KELVARO_DAMAGE=N: N of each kind of damage); `make damage`
(KELVARO_DAMAGE=all) reads every damage of every line, on
KELVARO_DAMAGE_JOBS processes, and with KELVARO_DAMAGE_REPORT set writes
each loss as a JSON line to that folder."""

from __future__ import annotations

import concurrent.futures
import json
import multiprocessing
import os
import random
from collections import Counter
from pathlib import Path

import pytest
from test_corpus import FILES

pytest.importorskip("pyarrow")

from damage import DAMAGES, Loss, all_damages, baseline, check

_WANTED = os.environ.get("KELVARO_DAMAGE", "")
EXHAUSTIVE = _WANTED == "all"
JOBS = int(os.environ.get("KELVARO_DAMAGE_JOBS", "4"))
REPORT = os.environ.get("KELVARO_DAMAGE_REPORT")
# Damages of one kind read per section kind of a file in the sampled form
# (KELVARO_DAMAGE=N for another sample size).
# Under the sanitizers the point is memory safety, not breadth: a smaller sample.
SAMPLE = int(_WANTED) if _WANTED.isdigit() else (8 if os.environ.get("KELVARO_SANITIZED") else 40)


def _cases() -> list:
    cases = []
    for name, (_, sections) in FILES.items():
        for kind in dict.fromkeys(s.kind for s in sections):
            for how in DAMAGES:
                cases.append(pytest.param(name, kind, how, id=f"{name}-{kind}-{how}"))
    return cases


def _checked(path: str, kind: str, chosen: list) -> list[Loss]:
    if not EXHAUSTIVE or JOBS < 2 or len(chosen) < 2000:
        return check(path, kind, chosen)
    # Contiguous slices: a worker's damages share the file it holds.
    size = -(-len(chosen) // (JOBS * 8))
    parts = [chosen[i : i + size] for i in range(0, len(chosen), size)]
    spawn = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(JOBS, mp_context=spawn) as pool:
        return [x for part in pool.map(check, [path] * len(parts), [kind] * len(parts), parts) for x in part]


def _summary(losses: list[Loss], tried: int) -> str:
    by = Counter((x.damage.how, x.outcome.split(":")[0].split(" (")[0]) for x in losses)
    lines = [f"{len(losses)} silent losses in {tried} damaged reads"]
    lines += [f"  {n} x {how}: {what}" for (how, what), n in by.most_common(20)]
    lines += ["examples:"] + [f"  {x}" for x in losses[:25]]
    return "\n".join(lines)


@pytest.mark.parametrize(("name", "kind", "how"), _cases())
def test_one_damaged_line_is_refused_or_passed_over(real_dir: Path, name: str, kind: str, how: str) -> None:
    path = str(real_dir / name)
    text, want, lines = baseline(path, kind)
    assert want and all(s.status in ("ok", "empty") for s in want.values())
    chosen = [d for d in all_damages(text, lines) if d.how == how]
    if not EXHAUSTIVE:
        chosen = random.Random(f"{name}:{kind}:{how}").sample(chosen, min(SAMPLE, len(chosen)))
        chosen.sort(key=lambda d: d.line)
    losses = _checked(path, kind, chosen)
    if REPORT:
        Path(REPORT).mkdir(parents=True, exist_ok=True)
        with open(Path(REPORT) / f"{name}-{kind}-{how}.jsonl", "w") as f:
            f.write(
                json.dumps(
                    {"file": name, "kind": kind, "how": how, "tried": len(chosen), "losses": len(losses)}
                )
                + "\n"
            )
            for x in losses:
                d = x.damage
                f.write(
                    json.dumps(
                        {
                            "section": list(x.section),
                            "line": d.line,
                            "how": d.how,
                            "at": d.at,
                            "before": x.before.decode("utf-8", "replace"),
                            "after": d.text.decode("utf-8", "replace"),
                            "on_number": d.on_number,
                            "outcome": x.outcome,
                        }
                    )
                    + "\n"
                )
    assert not losses, _summary(losses, len(chosen))
