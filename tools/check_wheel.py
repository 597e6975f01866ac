"""Checks a built wheel: both extension modules, for the right architecture
and suffix, each exporting its PyInit_* alone and needing no glibc newer than
2.28 and no C++ runtime; the companion package and the stubs beside them.
Usage: check_wheel.py WHEEL ARCH (needs pyelftools, which auditwheel brings)."""

import io
import re
import sys
import zipfile

from elftools.elf.dynamic import DynamicSection
from elftools.elf.elffile import ELFFile
from elftools.elf.gnuversions import GNUVerNeedSection

MACHINES = {"x86_64": "EM_X86_64", "aarch64": "EM_AARCH64"}
NEWEST_GLIBC = (2, 28)


def check_extension(name: str, data: bytes, arch: str, abi: str) -> list[str]:
    faults = []
    module = name.rsplit("/", 1)[-1].split(".", 1)[0]
    if not name.endswith(f".cpython-{abi}-{arch}-linux-gnu.so"):
        faults.append(f"{name}: suffix is not that of {arch}")
    elf = ELFFile(io.BytesIO(data))
    if elf["e_machine"] != MACHINES[arch]:
        faults.append(f"{name}: built for {elf['e_machine']}")
    exported = [
        s.name
        for s in elf.get_section_by_name(".dynsym").iter_symbols()
        if s["st_shndx"] != "SHN_UNDEF" and s["st_info"]["bind"] != "STB_LOCAL" and s.name
    ]
    if exported != [f"PyInit_{module}"]:
        faults.append(f"{name}: exports {exported}")
    for section in elf.iter_sections():
        if isinstance(section, GNUVerNeedSection):
            for _, auxes in section.iter_versions():
                for aux in auxes:
                    version = aux.name
                    m = re.fullmatch(r"GLIBC_(\d+)\.(\d+)(?:\.\d+)?", version)
                    if m and tuple(map(int, m.groups())) > NEWEST_GLIBC:
                        faults.append(f"{name}: needs {version}")
                    if version.startswith(("GLIBCXX", "CXXABI", "GCC_")):
                        faults.append(f"{name}: needs {version}")
        if isinstance(section, DynamicSection):
            for tag in section.iter_tags():
                if tag.entry.d_tag == "DT_NEEDED" and re.match(r"lib(std)?c\+\+|libgcc_s", tag.needed):
                    faults.append(f"{name}: needs {tag.needed}")
    return faults


def main() -> int:
    wheel, arch = sys.argv[1], sys.argv[2]
    abi = re.search(r"-cp(\d+)-cp\d+-", wheel).group(1)
    faults = []
    with zipfile.ZipFile(wheel) as z:
        names = z.namelist()
        extensions = [n for n in names if n.endswith(".so")]
        for stem in ("kelvaro.", "kelvaro_tools/_reader."):
            if not any(n.startswith(stem) for n in extensions):
                faults.append(f"no {stem}*.so")
        for n in extensions:
            faults += check_extension(n, z.read(n), arch, abi)
        for wanted in ("kelvaro_tools/__init__.py", "kelvaro_tools/py.typed", "kelvaro-stubs/__init__.pyi"):
            if wanted not in names:
                faults.append(f"no {wanted}")
    for fault in faults:
        print(f"{wheel}: {fault}", file=sys.stderr)
    if not faults:
        print(f"{wheel}: {', '.join(extensions)}: PyInit_* alone, glibc <= 2.28, no C++ runtime needed")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
