"""What the distribution holds: a wheel and an sdist built from this tree."""

import email.parser
import subprocess
import sys
import sysconfig
import tarfile
import tomllib
import zipfile
from pathlib import Path

import pytest

from support import ROOT

PROJECT = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]
NAME, VERSION = PROJECT["name"], PROJECT["version"]
DIST_INFO = f"{NAME}-{VERSION}.dist-info"

pytestmark = pytest.mark.slow


@pytest.fixture(scope="module")
def wheel(tmp_path_factory: pytest.TempPathFactory) -> zipfile.ZipFile:
    # One build for the whole module: it compiles the extension from scratch.
    out = tmp_path_factory.mktemp("wheel")
    r = subprocess.run(
        [
            sys.executable,
            "-m",
            "pip",
            "wheel",
            str(ROOT),
            "--no-deps",
            "-q",
            "--disable-pip-version-check",
            "-w",
            str(out),
        ],
        capture_output=True,
        text=True,
        timeout=1800,
    )
    assert r.returncode == 0, r.stdout + r.stderr
    (path,) = out.glob("*.whl")
    with zipfile.ZipFile(path) as z:
        yield z


# Its files, those of its subpackages too (kinds/...).
TOOLS = sorted(
    p.relative_to(ROOT / "python" / "kelvaro_tools").as_posix()
    for p in (ROOT / "python" / "kelvaro_tools").rglob("*")
    if p.is_file() and not p.name.endswith(".pyc") and "__pycache__" not in p.parts
)


def test_wheel_holds_the_extensions_the_tools_and_the_stubs_only(wheel: zipfile.ZipFile) -> None:
    assert "py.typed" in TOOLS and "cli/__init__.py" in TOOLS
    assert sorted(wheel.namelist()) == sorted(
        [
            f"kelvaro{sysconfig.get_config_var('EXT_SUFFIX')}",
            f"kelvaro_tools/_reader{sysconfig.get_config_var('EXT_SUFFIX')}",
            *(f"kelvaro_tools/{name}" for name in TOOLS),
            "kelvaro-stubs/__init__.pyi",
            f"{DIST_INFO}/METADATA",
            f"{DIST_INFO}/WHEEL",
            f"{DIST_INFO}/RECORD",
            f"{DIST_INFO}/entry_points.txt",
        ]
    )
    # A binary wheel for this interpreter, not a pure-Python one.
    tag = f"cp{sys.version_info.major}{sys.version_info.minor}"
    wheel_file = email.parser.Parser().parsestr(wheel.read(f"{DIST_INFO}/WHEEL").decode())
    assert wheel_file["Root-Is-Purelib"] == "false"
    assert all(t.startswith(f"{tag}-{tag}-") for t in wheel_file.get_all("Tag"))


def test_wheel_metadata(wheel: zipfile.ZipFile) -> None:
    meta = email.parser.Parser().parsestr(wheel.read(f"{DIST_INFO}/METADATA").decode())
    assert (meta["Name"], meta["Version"]) == (NAME, VERSION)
    assert meta["Summary"] == PROJECT["description"]
    assert meta["License"] == "MIT"
    assert meta["Requires-Python"] == ">=3.12"
    classifiers = meta.get_all("Classifier")
    assert "License :: OSI Approved :: MIT License" in classifiers
    assert "Programming Language :: Python :: 3.13" in classifiers
    assert meta.get_all("Provides-Extra") == ["tables", "dask", "plot", "progress", "zstd"]
    assert sorted(meta.get_all("Requires-Dist")) == sorted(
        [
            'pyarrow; extra == "tables"',
            'numpy; extra == "tables"',
            'pandas; extra == "tables"',
            'dask; extra == "dask"',
            'distributed; extra == "dask"',
            'matplotlib; extra == "plot"',
            'tqdm; extra == "progress"',
            'zstandard; extra == "zstd"',
        ]
    )
    entry_points = wheel.read(f"{DIST_INFO}/entry_points.txt").decode()
    assert "[console_scripts]\nkelvaro = kelvaro_tools.cli:script\n" in entry_points


def test_sdist_holds_what_the_build_needs(tmp_path: Path) -> None:
    pytest.importorskip("build")
    r = subprocess.run(
        [sys.executable, "-m", "build", "--sdist", "-o", str(tmp_path), str(ROOT)],
        capture_output=True,
        text=True,
        timeout=900,
    )
    assert r.returncode == 0, r.stdout + r.stderr
    (path,) = tmp_path.glob("*.tar.gz")
    with tarfile.open(path) as tar:
        names = {n.partition("/")[2] for n in tar.getnames()}
    needed = {"pyproject.toml", "CMakeLists.txt", "README.md", "PKG-INFO"}
    for folder in ("src", "python"):
        files = (p.relative_to(ROOT) for p in (ROOT / folder).rglob("*") if p.is_file())
        needed |= {
            f.as_posix() for f in files if not any(part.startswith((".", "__pycache__")) for part in f.parts)
        }
    assert needed <= names, sorted(needed - names)
    assert not any(n.startswith("build/") or n.endswith(".so") for n in names)
