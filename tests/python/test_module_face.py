"""What the module shows to Python: its attributes, its functions, the
library's exported symbols and a second import."""

import shutil
import subprocess
import sys
import textwrap

import pytest

import kelvaro

from support import FUNCTIONS


def test_module_attributes():
    assert kelvaro.__all__ == FUNCTIONS
    assert type(kelvaro.__all__) is list
    assert kelvaro.__doc__ == ""
    assert kelvaro.__name__ == "kelvaro"
    # The exception class is reached only through raised instances.
    assert not hasattr(kelvaro, "AbortException")
    public = {name for name in vars(kelvaro) if not name.startswith("__")}
    assert public == set(FUNCTIONS)


@pytest.mark.parametrize("name", FUNCTIONS)
def test_function_attributes(name):
    fn = getattr(kelvaro, name)
    assert type(fn) is type(len)  # a built-in function
    assert fn.__name__ == name
    assert fn.__qualname__ == name
    assert fn.__text_signature__ == "(filename)"
    assert fn.__doc__ is None
    assert fn.__module__ == "kelvaro"
    assert fn.__self__ is kelvaro


def test_library_exports_only_the_entry_point():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm not installed")
    out = subprocess.run(
        [nm, "-D", "--defined-only", kelvaro.__file__],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    symbols = [line.split()[-1] for line in out.splitlines() if line.strip()]
    assert symbols == ["PyInit_kelvaro"]


def test_second_import_fails_and_first_module_keeps_working(data_dir):
    # In a child process: the failed import must not disturb this one.
    script = textwrap.dedent(
        """
        import sys
        import kelvaro
        first = kelvaro
        parse = kelvaro.parse_casscf
        del sys.modules["kelvaro"]
        try:
            import kelvaro
        except ImportError as exc:
            print("ImportError:", exc)
        else:
            print("imported again")
        result = parse(sys.argv[1])
        print("orbitals:", len(result["orbital_contributions"]))
        print("first module intact:", first.__all__, first.parse_tddft.__self__ is first)
        """
    )
    child = subprocess.run(
        [sys.executable, "-c", script, str(data_dir / "casscf_loewdin_narrow_last_block.out")],
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert child.returncode == 0, child.stderr
    lines = child.stdout.splitlines()
    assert len(lines) == 3, child.stdout
    assert lines[0].startswith("ImportError: ")
    assert lines[0].endswith("modules may only be initialized once per interpreter process")
    assert lines[1] == "orbitals: 8"
    assert lines[2] == "first module intact: ['parse_tddft', 'parse_casscf'] True"
