"""mkdocs hooks of the user guide: what the guide shows of the installed
kelvaro is made from it during the build, so that it cannot go stale.

- The gallery's pictures: the `kelvaro` command's --plot on the bundled
  examples, and the scripts of docs/gallery/ (shown on the page as they
  are). The PNGs exist only in the built site, never in the source tree.
- The command's help: `<!-- kelvaro-help: soc -->` in a page becomes the
  output of `kelvaro soc --help`; `<!-- kelvaro-command: NAME -->` the
  command line that made the gallery picture NAME.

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


def on_page_markdown(markdown: str, page: Any, config: Any, files: Files) -> str:
    return COMMAND.sub(_command, HELP.sub(_help, markdown))
