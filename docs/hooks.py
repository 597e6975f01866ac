"""mkdocs hooks of the user guide: what the guide shows of the installed
kelvaro is made from it during the build, so that it cannot go stale.

- The gallery's pictures: the `kelvaro` command's --plot on the bundled
  examples, and the scripts of docs/gallery/ (shown on the page as they
  are). The PNGs exist only in the built site, never in the source tree.
- The command's help: `<!-- kelvaro-help: soc -->` in a page becomes the
  output of `kelvaro soc --help`; `<!-- kelvaro-command: NAME -->` the
  command line that made the gallery picture NAME.
- The column tables: `<!-- columns: NAME -->` before a Markdown table says
  that its first column lists the columns (or keys) of NAME, in order, and
  its "arrow type" column, if any, their types; the build fails when the
  installed kelvaro_tools disagrees, so that a new or renamed column cannot
  go undocumented.
- The API of the tables: `<!-- kelvaro-functions -->` becomes the reference
  of every public function each kind of section declares
  (`kelvaro_tools.kinds`), so that a new kind's functions are listed.

A picture that cannot be made fails the build, as a warning does under
--strict.
"""

from __future__ import annotations

import os
import re
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from typing import Any

from mkdocs.exceptions import PluginError
from mkdocs.structure.files import File, Files

ROOT = Path(__file__).resolve().parent.parent
GALLERY = Path(__file__).resolve().parent / "gallery"

# Pictures drawn by the command: name -> its arguments (OUT is the picture).
COMMANDS: dict[str, list[str]] = {
    "soc-levels": ["soc", "examples/tddft_soc.out", "--quiet", "--plot", "OUT"],
    "spectrum-soc": ["spectrum", "examples/tddft_soc_spectrum.out", "--soc", "--quiet", "--plot", "OUT"],
    "loewdin-map": ["loewdin", "examples/casscf_loewdin.out", "--quiet", "--plot", "OUT"],
    "loewdin-map-by-atom": [
        "loewdin",
        "examples/casscf_loewdin.out",
        "--quiet",
        "--group",
        "atom",
        "--plot",
        "OUT",
    ],
}

HELP = re.compile(r"<!-- kelvaro-help:(?P<command>[ a-z]*)-->")
COMMAND = re.compile(r"<!-- kelvaro-command: (?P<name>[-a-z0-9]+) -->")
FUNCTIONS = re.compile(r"<!-- kelvaro-functions -->")

_pictures: dict[str, bytes] = {}


def _run(args: list[str]) -> subprocess.CompletedProcess[str]:
    # The interpreter that runs mkdocs is the venv's, where kelvaro is installed.
    env = {**os.environ, "COLUMNS": "100", "MPLBACKEND": "Agg"}
    return subprocess.run(
        [sys.executable, *args], cwd=ROOT, env=env, capture_output=True, text=True, timeout=300
    )


def _draw(name: str, args: list[str], out: Path) -> bytes:
    done = _run(args)
    if done.returncode != 0 or not out.is_file():
        raise PluginError(f"gallery picture {name}: {' '.join(args)} failed:\n{done.stderr}")
    return out.read_bytes()


def _make_pictures() -> dict[str, bytes]:
    with tempfile.TemporaryDirectory(prefix="kelvaro-gallery-") as tmp:
        jobs: dict[str, list[str]] = {}
        for name, command in COMMANDS.items():
            out = str(Path(tmp, f"{name}.png"))
            jobs[name] = ["-m", "kelvaro_tools", *(out if a == "OUT" else a for a in command)]
        for script in sorted(GALLERY.glob("*.py")):
            jobs[script.stem] = [str(script), str(Path(tmp, f"{script.stem}.png"))]
        with ThreadPoolExecutor(2) as pool:
            made = {
                name: pool.submit(_draw, name, job, Path(tmp, f"{name}.png")) for name, job in jobs.items()
            }
            return {name: future.result() for name, future in made.items()}


def on_files(files: Files, config: Any) -> Files:
    _pictures.clear()
    _pictures.update(_make_pictures())
    for name, data in _pictures.items():
        files.append(File.generated(config, f"gallery/{name}.png", content=data))
    return files


def _help(match: re.Match[str]) -> str:
    command = match["command"].split()
    done = _run(["-m", "kelvaro_tools", *command, "--help"])
    if done.returncode != 0:
        raise PluginError(f"kelvaro {' '.join(command)} --help failed:\n{done.stderr}")
    text = done.stdout.rstrip()
    if command:
        # A subcommand repeats the command's examples and notes; the page shows them once.
        text = text.split("\nexamples:\n")[0].rstrip()
    return f"```text\n$ kelvaro {' '.join([*command, '--help'])}\n{text}\n```"


def _command(match: re.Match[str]) -> str:
    name = match["name"]
    if name not in COMMANDS:
        raise PluginError(f"no gallery command {name!r}")
    args = [f"{name}.png" if a == "OUT" else a for a in COMMANDS[name]]
    return f"```sh\nkelvaro {' '.join(args)}\n```"


COLUMNS = re.compile(r"<!-- columns: (?P<name>[a-z0-9_]+) -->\n+(?P<table>(?:\|.*\n)+)")
# Arrow's names of the types, as the pages write them.
_TYPE_NAMES = {"float": "float32", "double": "float64"}


def _type_name(t: Any) -> str:
    import pyarrow as pa

    if pa.types.is_dictionary(t):
        return f"dictionary<{_type_name(t.index_type)}, {_type_name(t.value_type)}>"
    return _TYPE_NAMES.get(str(t), str(t))


def _documented() -> dict[str, tuple[list[str], list[str] | None]]:
    """What each marked table must list: names in order, and arrow types
    (None for the module's dicts, whose types are Python's)."""
    import warnings

    import kelvaro_tools as kt
    from kelvaro_tools._collect import STATUS_SCHEMA
    from kelvaro_tools.fields import LAYOUTS
    from kelvaro_tools.kinds import KINDS
    from kelvaro_tools.output import CATALOG

    data = ROOT / "tests" / "data"
    casscf = str(ROOT / "examples" / "casscf_loewdin.out")
    # Per file, each read once: the tables it shows the columns of, with
    # their `which`, as each kind declares its example (the bundled
    # examples, or test fixtures as ORCA 4.2, 5 and 6 print them).
    shown: list[tuple[str, dict[str, Any]]] = [
        (str(ROOT / k.example), {t.name: k.example_which for t in k.tables if not t.variants or t.by_section})
        for k in KINDS
    ]
    schemas: dict[str, Any] = {"status": STATUS_SCHEMA}
    with warnings.catch_warnings():
        # The bundled examples are excerpts without ORCA's closing line.
        warnings.simplefilter("ignore", kt.IncompleteOutputWarning)
        for path, tables in shown:
            output = kt.read(path)
            for name, which in tables.items():
                schemas[name] = output.table(name, which).schema
        combined = kt.read(str(data / "spectrum" / "combined.out")).absorption_spectra
        if combined.schema.names != schemas["absorption_spectra"].names:
            raise PluginError("absorption_spectra has other columns for ROCIS's combined tables")
        # One table documents the three groupings: their columns, each once.
        summary: dict[str, Any] = {}
        loewdin = kt.read(casscf, kinds=["loewdin"])
        for by in ("atom", "element", "shell"):
            for field in loewdin.table(f"loewdin_summary:{by}", "all").schema:
                summary.setdefault(field.name, field.type)
    missing = [name for name in CATALOG if name not in schemas and name != "loewdin_summary"]
    if missing:
        raise PluginError(f"no file shows the columns of {', '.join(missing)} (docs/hooks.py)")
    wanted: dict[str, tuple[list[str], list[str] | None]] = {
        name: ([f.name for f in schema], [_type_name(f.type) for f in schema])
        for name, schema in schemas.items()
    }
    order = ["table", "orbital_nr", "energy", "occupation", "atom_nr", "element", "shell", "contribution"]
    if set(summary) != set(order):
        raise PluginError(f"loewdin_summary's columns are {sorted(summary)}; tables.md lists {sorted(order)}")
    wanted["loewdin_summary"] = (order, [_type_name(summary[n]) for n in order])
    for kind, (parent, child, _) in LAYOUTS.items():
        wanted[f"{kind}_parent"] = ([f.name for f in parent.fields] + [str(parent.children)], None)
        wanted[f"{kind}_child"] = ([f.name for f in child.fields], None)
    return wanted


def _check_columns(markdown: str, page: Any) -> None:
    marked = list(COLUMNS.finditer(markdown))
    if not marked:
        return
    wanted = _documented()
    from kelvaro_tools.output import CATALOG

    unmarked = [name for name in CATALOG if name not in {m["name"] for m in marked}]
    if unmarked:
        raise PluginError(f"{page.file.src_uri}: the columns of {', '.join(unmarked)} are not listed")
    for match in marked:
        name = match["name"]
        if name not in wanted:
            raise PluginError(f"{page.file.src_uri}: no columns named {name!r} to check")
        rows = [
            [cell.strip() for cell in line.strip().strip("|").split("|")]
            for line in match["table"].splitlines()
        ]
        header, body = rows[0], rows[2:]
        names = [row[0].strip("`") for row in body]
        types = [row[header.index("arrow type")] for row in body] if "arrow type" in header else None
        want_names, want_types = wanted[name]
        if names != want_names:
            raise PluginError(
                f"{page.file.src_uri}: the table of {name} lists {names}; kelvaro has {want_names}"
            )
        if types is not None and want_types is not None and types != want_types:
            raise PluginError(
                f"{page.file.src_uri}: the types of {name} are {types}; kelvaro has {want_types}"
            )


def _functions(match: re.Match[str]) -> str:
    from kelvaro_tools.kinds import KINDS

    # The read_* functions have a section of their own; constants have no docstring to show.
    names = [
        (name, module)
        for k in KINDS
        for name, module in k.functions.items()
        if not name.startswith("read_") and not name.isupper()
    ]
    return "\n\n".join(f"::: {module}.{name}" for name, module in names)


def on_page_markdown(markdown: str, page: Any, config: Any, files: Files) -> str:
    _check_columns(markdown, page)
    return FUNCTIONS.sub(_functions, COMMAND.sub(_command, HELP.sub(_help, markdown)))
