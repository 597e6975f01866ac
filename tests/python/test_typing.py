"""The kelvaro-stubs package and the stub of kelvaro_tools._reader: they match
the built modules (mypy.stubtest); the stubs let typical code type-check under
mypy --strict, and catch misuse."""

import re
import subprocess
import sys
from collections.abc import Callable
from pathlib import Path

import pytest

from support import ROOT, stub_fields

pytest.importorskip("mypy")

Mypy = Callable[..., subprocess.CompletedProcess[str]]


@pytest.fixture(scope="module")
def mypy(tmp_path_factory: pytest.TempPathFactory) -> Mypy:
    # One cache for every run of this module: the standard library is analysed once.
    cache = tmp_path_factory.mktemp("mypy_cache")

    def run(*args: str, cwd: Path) -> subprocess.CompletedProcess[str]:
        command = [sys.executable, "-m", "mypy", "--strict", "--no-error-summary", "--cache-dir", str(cache)]
        return subprocess.run([*command, *args], capture_output=True, text=True, cwd=cwd, timeout=600)

    return run


@pytest.mark.parametrize("module", ["kelvaro", "kelvaro_tools._reader"])
def test_stubs_match_the_module(tmp_path: Path, module: str) -> None:
    # Run away from the source tree so that the installed module and stubs are checked.
    r = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", module],
        capture_output=True,
        text=True,
        cwd=tmp_path,
        timeout=600,
    )
    assert r.returncode == 0, r.stdout + r.stderr


@pytest.mark.parametrize("target", ["tests/typing/example_usage.py", "python/kelvaro_tools"])
def test_code_using_kelvaro_type_checks(target: str, tmp_path: Path, mypy: Mypy) -> None:
    if target.startswith("python/"):
        pytest.importorskip("matplotlib")  # the plots import it
    # The project's settings (for libraries without types) apply.
    r = mypy("--config-file", str(ROOT / "pyproject.toml"), str(ROOT / target), cwd=tmp_path)
    assert r.returncode == 0, r.stdout + r.stderr


# Each snippet misuses the API once; mypy must report it with this error code.
MISUSES = {
    "result may be None": ('kelvaro.parse_casscf("a.out")["orbital_contributions"]', "index"),
    "unknown key": ('kelvaro.parse_tddft("a.out")["soc_matrix"]["states"]', "typeddict-item"),
    "wrong value type": (
        'x: str = kelvaro.parse_tddft("a.out")["soc_matrix"]["eigenvectors"][0]["n"]',
        "assignment",
    ),
    "path object": ('import pathlib\nkelvaro.parse_tddft(pathlib.Path("a.out"))', "arg-type"),
    "no such attribute": ("kelvaro.AbortException", "attr-defined"),
    "wrong keyword": ('kelvaro.parse_casscf(path="a.out")', "call-arg"),
}


@pytest.fixture(scope="module")
def misuse_report(tmp_path_factory: pytest.TempPathFactory, mypy: Mypy) -> str:
    # One mypy run over all snippets, one module each.
    folder = tmp_path_factory.mktemp("misuse")
    for i, (code, _) in enumerate(MISUSES.values()):
        (folder / f"misuse_{i}.py").write_text(f"import kelvaro\n{code}\n")
    r = mypy(*sorted(p.name for p in folder.glob("misuse_*.py")), cwd=folder)
    assert r.returncode == 1, r.stdout + r.stderr
    return r.stdout


@pytest.mark.parametrize("case", MISUSES)
def test_misuse_is_caught(case: str, misuse_report: str) -> None:
    i = list(MISUSES).index(case)
    code = MISUSES[case][1]
    line = len(MISUSES[case][0].splitlines()) + 1
    errors = re.findall(rf"^misuse_{i}\.py:(\d+): error: .*\[([\w-]+)\]$", misuse_report, re.M)
    assert errors == [(str(line), code)], misuse_report


def test_module_keys_are_the_stub_fields() -> None:
    # The module makes its dict keys from one list per record in its sources;
    # the stubs that users type-check against must name the same keys in the
    # same order.
    keys = (ROOT / "src" / "module" / "keys.hpp").read_text()
    records = {
        name: re.findall(r'"(\w+)"', fields)
        for name, fields in re.findall(r"KELVARO_RECORD\((\w+),\s*(\"[^)]*)\)", keys)
    }
    stubs = stub_fields()
    assert len(records) == 7
    for name, fields in records.items():
        assert list(stubs[name]) == fields, name


def test_type_checkers_see_every_public_name_of_kelvaro_tools(tmp_path: Path, mypy: Mypy) -> None:
    # The package loads most of its names on first use (a module __getattr__,
    # which type checkers take as Any): each must still reach them with its
    # type, through the names spelt out for them (kelvaro_tools._kinds).
    import kelvaro_tools as kt
    from kelvaro_tools.output import CATALOG

    names = sorted(kt.__all__)
    lines = ["import kelvaro_tools as kt", *(f"reveal_type(kt.{name})" for name in names)]
    lines += [f"reveal_type(kt.Output.{name})" for name in CATALOG]
    (tmp_path / "names.py").write_text("\n".join(lines) + "\n")
    r = mypy("names.py", cwd=tmp_path)
    revealed = re.findall(r'^names\.py:(\d+): note: Revealed type is "(.*)"$', r.stdout, re.M)
    assert len(revealed) == len(names) + len(CATALOG), r.stdout + r.stderr
    untyped = [lines[int(line) - 1] for line, shown in revealed[: len(names)] if shown == "Any"]
    assert untyped == [], r.stdout
    # The tables are properties of Output that type checkers know of (pyarrow,
    # untyped, makes each an Any); a name that is none is an error.
    assert not re.search(r"^names\.py:\d+: error:", r.stdout, re.M), r.stdout
