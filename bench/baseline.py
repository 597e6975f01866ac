"""The pure-Python way of reading the two ORCA sections: the comparison point
for kelvaro in the benchmarks ("what users write today").

A plain line loop over the text file, str.strip/str.split and float()/int(),
producing the same dict shapes as kelvaro. Numbers are Python floats read
directly from the decimal text (kelvaro reads binary32 values and widens
them), so values may differ in the last bits; the shapes and counts are equal.
It follows the same layout rules for well-formed files but does not try to
reproduce kelvaro's error reporting.
"""

from __future__ import annotations

SOC_START = "ORCA SPIN-ORBIT COUPLING CALCULATION"
SOC_HEADER = "Eigenvectors of the SOC matrix:"
LOEWDIN_TITLE = "LOEWDIN ORBITAL-COMPOSITIONS"
DASH28 = "-" * 28


def parse_tddft(path: str) -> dict:
    """SOC eigenvectors of the last SOC section of the file."""
    eigenvectors = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.strip() != SOC_START:
                continue
            # a new section: its block replaces that of any earlier section
            eigenvectors = []
            for line in f:
                if line.strip() == SOC_HEADER:
                    next(f, None)  # the line after the header is not read
                    break
            else:
                break
            current = None
            for line in f:
                line = line.rstrip("\n")
                if not line:
                    break  # an empty line ends the block
                text = line.lstrip()
                if text.startswith("E"):
                    if text == SOC_HEADER:
                        next(f, None)
                    continue
                parts = line.split(":")
                if text.startswith("S"):
                    n = int(parts[0].replace("STATE", "").strip())
                    current = {"n": n, "energy": float(parts[1].strip()), "elements": []}
                    eigenvectors.append(current)
                else:
                    weight, real, imag = parts[0].split()[:3]
                    root, spin, ms = parts[1].split()[:3]
                    element = {
                        "weight": float(weight),
                        "real": float(real),
                        "imag": float(imag),
                        "root": int(root),
                        "spin": int(spin),
                        "ms": int(ms),
                    }
                    if current is not None:
                        current["elements"].append(element)
    if eigenvectors is None:
        raise ValueError(f"{path}: no SOC section")
    return {"soc_matrix": {"eigenvectors": eigenvectors}}


def parse_casscf(path: str) -> dict | None:
    """Loewdin orbital compositions of the first table in the file, or None."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.strip() == LOEWDIN_TITLE:
                break
        else:
            return None
        for line in f:
            if line.strip() == DASH28:  # the underline; the line after it is blank
                next(f, None)
                break
        orbitals = []
        header = []
        block = None
        for line in f:
            line = line.rstrip("\n")
            if line.startswith(DASH28):
                break
            if not line:
                if block is not None:
                    orbitals.extend(block)
                block = None
                header = []
                continue
            if "--------" in line:
                numbers, energies, occupations = header
                block = [
                    {
                        "orbital_nr": int(nr),
                        "energy": float(energy),
                        "occupation": float(occupation),
                        "contributions": [],
                    }
                    for nr, energy, occupation in zip(numbers, energies, occupations)
                ]
                continue
            fields = line.split()
            if block is None:
                header.append(fields)
                continue
            atom_nr = int(fields[0])
            element, orbital_type = fields[1], fields[2]
            for orbital, value in zip(block, fields[3:]):
                orbital["contributions"].append(
                    {
                        "atom_nr": atom_nr,
                        "element": element,
                        "orbital_type": orbital_type,
                        "contribution": float(value),
                    }
                )
    return {"orbital_contributions": orbitals}
