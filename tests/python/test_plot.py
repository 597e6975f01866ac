"""`kelvaro ... --plot OUT.png`: each picture is rendered into a real PNG."""

import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
CASES = {
    "soc": ROOT / "examples" / "tddft_soc.out",
    "loewdin": ROOT / "examples" / "casscf_loewdin.out",
    # Degenerate levels, a state without components, NaN and infinite values.
    "soc edge": ROOT / "tests" / "data" / "cli_soc_edge.out",
}
PNG_MAGIC = b"\x89PNG\r\n\x1a\n"


def run(*args: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run([sys.executable, "-m", "kelvaro_cli", *args],
                          capture_output=True, text=True, timeout=300)


@pytest.mark.parametrize("case", CASES)
def test_plot_writes_a_png(case: str, tmp_path: Path) -> None:
    pytest.importorskip("matplotlib")
    out = tmp_path / "picture.png"
    r = run(case.split()[0], str(CASES[case]), "--plot", str(out))
    assert (r.returncode, r.stdout) == (0, ""), r.stderr
    data = out.read_bytes()
    assert data.startswith(PNG_MAGIC) and len(data) > 1000


def test_unwritable_plot_is_one_line(tmp_path: Path) -> None:
    pytest.importorskip("matplotlib")
    out = tmp_path / "no such folder" / "picture.png"
    r = run("soc", str(CASES["soc"]), "--plot", str(out))
    assert r.returncode == 1
    assert r.stderr.startswith(f"kelvaro: {out}: ") and r.stderr.count("\n") == 1, r.stderr


def test_plot_without_matplotlib_says_what_to_install(tmp_path: Path) -> None:
    # Runs whether matplotlib is installed or not: the import is blocked.
    args = ["soc", str(CASES["soc"]), "--plot", str(tmp_path / "x.png")]
    code = ("import sys; sys.modules['matplotlib'] = None; import kelvaro_cli; "
            f"sys.exit(kelvaro_cli.main({args!r}))")
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert r.returncode == 1
    assert r.stderr == "kelvaro: --plot: needs matplotlib: pip install 'kelvaro[plot]'\n"
