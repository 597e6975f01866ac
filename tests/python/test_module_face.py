"""What the module shows to Python: its attributes, its functions, the
library's exported symbols and a second import."""

import ctypes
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


class _ArenaAllocator(ctypes.Structure):
    _fields_ = [("ctx", ctypes.c_void_p), ("alloc", ctypes.c_void_p), ("free", ctypes.c_void_p)]


def _arena_allocator() -> tuple[int | None, int | None, int | None]:
    a = _ArenaAllocator()
    ctypes.pythonapi.PyObject_GetArenaAllocator(ctypes.byref(a))
    return a.ctx, a.alloc, a.free


def test_each_call_leaves_the_interpreters_arena_allocator_in_place(data_dir, tmp_path):
    # While a result is built the module stands in for the allocator of the
    # interpreter's object arenas; after every call, returned or aborted or
    # refused, the interpreter's own is back, and results are unchanged.
    before = _arena_allocator()
    latin1 = tmp_path / "latin1.out"
    latin1.write_bytes((data_dir / "casscf_three_loewdin_tables.out").read_bytes() + b"caf\xe9\n")
    first = kelvaro.parse_casscf(str(data_dir / "casscf_three_loewdin_tables.out"))
    assert _arena_allocator() == before
    assert kelvaro.parse_tddft(str(data_dir / "tddft_soc_orca5_layout.out"))
    assert _arena_allocator() == before
    for path in (latin1, tmp_path / "missing.out"):
        with pytest.raises(BaseException) as caught:
            kelvaro.parse_casscf(str(path))
        assert type(caught.value).__name__ == "AbortException"
        assert _arena_allocator() == before
    # Many objects built with the arenas faulted in at once are the same.
    assert kelvaro.parse_casscf(str(data_dir / "casscf_three_loewdin_tables.out")) == first
