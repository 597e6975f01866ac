"""Fuzzes the kelvaro module through its Python entry with atheris.

    fuzz_module.py tddft|casscf [libFuzzer options] [corpus...]

Each input is written as the whole content of a file (a memfd, named by its
/proc/self/fd path) and handed to parse_tddft or parse_casscf. The call must
return a result of the documented shape or raise the module's
AbortException, and the outcome must equal the C++ core's for the same bytes,
which the reference library (KELVARO_REFERENCE, built beside the module by
fuzz/python/run.sh) writes out field by field: every real bit for bit, every
text byte for byte, the same abort message. A mismatch raises here and
atheris keeps the input; a crash or a sanitizer report ends the run.
"""

import ctypes
import os
import struct
import sys

import atheris

import kelvaro

NOT_UTF8 = 'value is unusable: I/O error (InvalidData): "stream did not contain valid UTF-8"'

SOC_ELEMENT_INTS = {"root": (0, 255), "spin": (0, 255), "ms": (-128, 127)}
U32 = (0, 2**32 - 1)


class ShapeError(AssertionError):
    pass


def need(condition: bool, what: str) -> None:
    if not condition:
        raise ShapeError(what)


def real(x: object) -> str:
    need(type(x) is float, f"not a float: {x!r}")
    assert isinstance(x, float)
    # A binary32 value widened exactly: narrowing gives it back.
    need(x != x or struct.unpack("<f", struct.pack("<f", x))[0] == x, f"not a binary32 value: {x!r}")
    return struct.pack(">d", x).hex()


def integer(x: object, bounds: tuple[int, int]) -> str:
    need(type(x) is int, f"not an int: {x!r}")
    assert isinstance(x, int)
    need(bounds[0] <= x <= bounds[1], f"out of range: {x!r}")
    return str(x)


def text(x: object) -> str:
    need(type(x) is str, f"not a str: {x!r}")
    assert isinstance(x, str)
    return x.encode("utf-8").hex()


def record(x: object, keys: set[str]) -> dict:
    need(type(x) is dict, f"not a dict: {x!r}")
    assert isinstance(x, dict)
    need(set(x) == keys, f"keys {sorted(x)}, expected {sorted(keys)}")
    return x


def items(x: object) -> list:
    need(type(x) is list, f"not a list: {x!r}")
    assert isinstance(x, list)
    return x


def describe_tddft(result: object) -> str:
    out = ["tddft"]
    matrix = record(record(result, {"soc_matrix"})["soc_matrix"], {"eigenvectors"})
    for s in items(matrix["eigenvectors"]):
        s = record(s, {"n", "energy", "elements"})
        out.append(f"S {integer(s['n'], U32)} {real(s['energy'])}")
        for e in items(s["elements"]):
            e = record(e, {"weight", "real", "imag", *SOC_ELEMENT_INTS})
            ints = " ".join(integer(e[k], b) for k, b in SOC_ELEMENT_INTS.items())
            out.append(f"E {real(e['weight'])} {real(e['real'])} {real(e['imag'])} {ints}")
    return "\n".join(out) + "\n"


def describe_casscf(result: object) -> str:
    if result is None:
        return "none\n"
    out = ["casscf"]
    for o in items(record(result, {"orbital_contributions"})["orbital_contributions"]):
        o = record(o, {"orbital_nr", "energy", "occupation", "contributions"})
        out.append(f"O {integer(o['orbital_nr'], U32)} {real(o['energy'])} {real(o['occupation'])}")
        for c in items(o["contributions"]):
            c = record(c, {"atom_nr", "element", "orbital_type", "contribution"})
            out.append(
                f"C {integer(c['atom_nr'], U32)} {text(c['element'])} "
                f"{text(c['orbital_type'])} {real(c['contribution'])}"
            )
    return "\n".join(out) + "\n"


KINDS = {
    "tddft": (0, kelvaro.parse_tddft, describe_tddft),
    "casscf": (1, kelvaro.parse_casscf, describe_casscf),
}


def is_abort(exc: BaseException) -> bool:
    cls = type(exc)
    return (cls.__module__, cls.__qualname__) == ("kelvaro_runtime", "AbortException")


def main() -> None:
    if len(sys.argv) < 2 or sys.argv[1] not in KINDS:
        sys.exit(__doc__)
    kind, parse, describe = KINDS[sys.argv.pop(1)]

    ref = ctypes.CDLL(os.environ["KELVARO_REFERENCE"])
    ref.kelvaro_reference_parse.restype = ctypes.c_void_p
    ref.kelvaro_reference_parse.argtypes = [
        ctypes.c_int,
        ctypes.c_char_p,
        ctypes.c_size_t,
        ctypes.POINTER(ctypes.c_size_t),
    ]
    ref.kelvaro_reference_free.argtypes = [ctypes.c_void_p]

    def expected(data: bytes) -> str:
        try:
            data.decode("utf-8")
        except UnicodeDecodeError:
            return "abort\n" + NOT_UTF8
        size = ctypes.c_size_t()
        p = ref.kelvaro_reference_parse(kind, data, len(data), ctypes.byref(size))
        try:
            return ctypes.string_at(p, size.value).decode("utf-8", "replace")
        finally:
            ref.kelvaro_reference_free(p)

    fd = os.memfd_create("kelvaro-fuzz-input")
    path = f"/proc/self/fd/{fd}"

    def one_input(data: bytes) -> None:
        os.ftruncate(fd, 0)
        os.pwrite(fd, data, 0)
        try:
            got = describe(parse(path))
        except BaseException as exc:  # AbortException derives from BaseException
            if isinstance(exc, ShapeError) or not is_abort(exc):
                raise
            need(len(exc.args) == 1 and type(exc.args[0]) is str, f"abort arguments {exc.args!r}")
            got = "abort\n" + exc.args[0]
        want = expected(data)
        if got != want:
            raise AssertionError(
                f"the module and the core disagree\nmodule:\n{got[:4000]}\ncore:\n{want[:4000]}"
            )

    atheris.Setup(sys.argv, one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
