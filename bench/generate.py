#!/usr/bin/env python3
"""Seeded generator of large ORCA-like output files for the kelvaro benchmarks.

Kinds:
  filler             SCF cycles, geometries, orbital energies and population
                     analyses, with neither an SOC section nor a Loewdin
                     orbital-composition table (--size bytes)
  soc                an SOC section alone: section banner, a short preamble and
                     the eigenvector block (--count states or --size bytes)
  loewdin            a Loewdin orbital-composition table alone (--count orbitals
                     or --size bytes; --atoms atoms)
  realistic-soc      filler (--filler bytes) around a full SOC section with the
                     SOCME table, the eigenvalue list and --count states
  realistic-loewdin  filler (--filler bytes) around a Loewdin table of --count
                     orbitals over --atoms atoms
  loewdin-tables     --tables Loewdin tables of the same molecule (--atoms
                     atoms), each after a stretch of filler, as an
                     optimisation prints one per cycle: --size bytes in all

The same arguments and seed always give the same bytes. Text is produced in
big chunks, so even the 512 MB filler is written at close to disk speed: the
filler is cut from a pool of pre-rendered optimisation cycles.

The Loewdin table comes in blocks of 6 orbital columns, the last one narrower
(1-5 columns) when the count is not a multiple of 6, as ORCA prints it; a
table sized by --size ends with a block of 1-5 columns. SOC roots stay within
0..255: kelvaro reads a root as an unsigned byte.
"""

from __future__ import annotations

import argparse
import json
import math
import os
import random
import sys

CHUNK = 8 << 20  # bytes buffered before each write
DASH28 = "-" * 28
SOC_START = "ORCA SPIN-ORBIT COUPLING CALCULATION"
SOC_HEADER = "Eigenvectors of the SOC matrix:"
LOEWDIN_TITLE = "LOEWDIN ORBITAL-COMPOSITIONS"


def parse_size(text: str) -> int:
    """'512M', '16m', '1G', '4096' -> bytes."""
    t = text.strip().upper().rstrip("B")
    mult = 1
    if t and t[-1] in "KMG":
        mult = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}[t[-1]]
        t = t[:-1]
    return int(float(t) * mult)


class ChunkWriter:
    """Collects text pieces and writes them to a binary file in big chunks."""

    def __init__(self, f):
        self.f = f
        self.parts: list[str] = []
        self.pending = 0
        self.written = 0

    def add(self, text: str) -> None:
        self.parts.append(text)
        self.pending += len(text)  # generated text is ASCII: chars == bytes
        if self.pending >= CHUNK:
            self.flush()

    def add_lines(self, lines: list[str]) -> None:
        if lines:
            self.add("\n".join(lines) + "\n")

    def flush(self) -> None:
        if self.parts:
            data = "".join(self.parts).encode("ascii")
            self.f.write(data)
            self.written += len(data)
            self.parts.clear()
            self.pending = 0

    @property
    def size(self) -> int:
        return self.written + self.pending


# ---------------------------------------------------------------- molecule

ORGANIC = ["C"] * 10 + ["H"] * 9 + ["N"] * 2 + ["O"] * 2 + ["S", "F", "Cl"]
MASS = {
    "H": 1.008,
    "C": 12.011,
    "N": 14.007,
    "O": 15.999,
    "F": 18.998,
    "S": 32.06,
    "Cl": 35.45,
    "Fe": 55.845,
    "Cu": 63.546,
    "Ir": 192.22,
}
ZNUC = {"H": 1, "C": 6, "N": 7, "O": 8, "F": 9, "S": 16, "Cl": 17, "Fe": 26, "Cu": 29, "Ir": 77}
P_TYPES = ["s", "pz", "px", "py"]
D_TYPES = ["dz2", "dxz", "dyz", "dx2y2", "dxy"]
F_TYPES = ["f0", "f+1", "f-1", "f+2", "f-2", "f+3", "f-3"]


def make_molecule(rng: random.Random, natoms: int) -> list[str]:
    els = [rng.choice(ORGANIC) for _ in range(natoms)]
    if natoms >= 8:
        els[rng.randrange(natoms)] = rng.choice(["Fe", "Cu", "Ir"])
    return els


def orbital_types(el: str) -> list[str]:
    if el == "H":
        return P_TYPES
    if el in ("Fe", "Cu", "Ir"):
        return P_TYPES + D_TYPES + F_TYPES
    return P_TYPES + D_TYPES


# ---------------------------------------------------------------- filler


def _rule(width: int) -> str:
    return "-" * width


def geometry_lines(rng: random.Random, els: list[str], coords) -> list[str]:
    out = [
        "",
        "---------------------------------",
        "CARTESIAN COORDINATES (ANGSTROEM)",
        "---------------------------------",
    ]
    for el, (x, y, z) in zip(els, coords):
        out.append(f"  {el:<2s}  {x:14.6f}{y:14.6f}{z:14.6f}")
    out += [
        "",
        "----------------------------",
        "CARTESIAN COORDINATES (A.U.)",
        "----------------------------",
        "  NO LB      ZA    FRAG     MASS         X           Y           Z",
    ]
    for i, (el, (x, y, z)) in enumerate(zip(els, coords)):
        out.append(
            f"{i:4d} {el:<2s} {ZNUC[el]:9.4f}    0 {MASS[el]:9.3f}"
            f"{x * 1.8897259886:12.6f}{y * 1.8897259886:12.6f}"
            f"{z * 1.8897259886:12.6f}"
        )
    out.append("")
    return out


def scf_lines(rng: random.Random, energy: float) -> list[str]:
    out = [
        "",
        "--------------",
        "SCF ITERATIONS",
        "--------------",
        "ITER       Energy         Delta-E        Max-DP      RMS-DP      [F,P]     Damp",
    ]
    e = energy + rng.uniform(0.3, 1.5)
    dp = rng.uniform(0.02, 0.08)
    ncyc = rng.randint(9, 22)
    for it in range(ncyc):
        de = -abs(rng.gauss(0, 10 ** -(it / 3 + 1)))
        if it == 0:
            de = 0.0
        e += de
        dp *= rng.uniform(0.2, 0.6)
        out.append(f"  {it:3d}   {e:16.10f}  {de:16.12f} {dp:10.8f}  {dp / 30:10.8f}  {dp * 3:10.7f} 0.7000")
        if it == 3:
            out.append("               ***Turning on DIIS***")
    out += [
        "",
        "               *****************************************************",
        "               * SUCCESS                                           *",
        f"               *    SCF CONVERGED AFTER {ncyc:3d} CYCLES                 *",
        "               *****************************************************",
        "",
        "----------------",
        "TOTAL SCF ENERGY",
        "----------------",
        "",
        f"Total Energy       :     {e:16.9f} Eh        {e * 27.211386:14.5f} eV",
        "",
        "Components:",
        f"Nuclear Repulsion  :      {abs(e) * 0.83:14.9f} Eh          {abs(e) * 0.83 * 27.211386:12.5f} eV",
        f"Electronic Energy  :     {e - abs(e) * 0.83:16.9f} Eh        "
        f"{(e - abs(e) * 0.83) * 27.211386:14.5f} eV",
        f"Virial Ratio       :      {2.0 + rng.uniform(0, 0.01):.8f}",
        "",
    ]
    return out


def orbital_energy_lines(rng: random.Random, norb: int, nocc: int) -> list[str]:
    out = [
        "----------------",
        "ORBITAL ENERGIES",
        "----------------",
        "",
        "  NO   OCC          E(Eh)            E(eV) ",
    ]
    e = -rng.uniform(10, 25)
    for i in range(norb):
        e += rng.expovariate(1.0 / (30.0 / norb))
        occ = 2.0 if i < nocc else 0.0
        out.append(f"{i:4d}   {occ:6.4f}    {e:13.6f}    {e * 27.211386:13.4f} ")
    out.append("")
    return out


def population_lines(rng: random.Random, els: list[str]) -> list[str]:
    out = []
    for name in ("MULLIKEN", "LOEWDIN"):
        title = f"{name} ATOMIC CHARGES"
        out += [
            "",
            "*" * (len(title) + 10),
            f"* {name} POPULATION ANALYSIS *",
            "*" * (len(title) + 10),
            "",
            _rule(len(title)),
            title,
            _rule(len(title)),
        ]
        tot = 0.0
        for i, el in enumerate(els):
            q = rng.gauss(0.0, 0.25)
            tot += q
            out.append(f"{i:4d} {el:<2s}:{q:12.6f}")
        if name == "MULLIKEN":
            out.append(f"Sum of atomic charges:{tot:12.7f}")
        title = f"{name} REDUCED ORBITAL CHARGES"
        out += ["", _rule(len(title)), title, _rule(len(title))]
        for i, el in enumerate(els):
            for t in orbital_types(el)[:9]:
                head = f"{i:3d}{el:>2s}" if t == "s" else "     "
                out.append(f"{head} {t:<6s}:{rng.uniform(0, 3.9):11.6f}")
    out += [
        "",
        "                      *****************************",
        "                      * MAYER POPULATION ANALYSIS *",
        "                      *****************************",
        "",
    ]
    line = []
    for _ in range(len(els) * 2):
        a = rng.randrange(len(els))
        b = min(len(els) - 1, a + rng.randint(1, 3))
        line.append(f"B({a:3d}-{els[a]:<2s},{b:3d}-{els[b]:<2s}) : {rng.uniform(0.1, 2.1):8.4f} ")
        if len(line) == 3:
            out.append(" " + "".join(line))
            line = []
    if line:
        out.append(" " + "".join(line))
    out.append("")
    return out


def tddft_state_lines(rng: random.Random, nstates: int) -> list[str]:
    """TD-DFT excited states as ORCA prints them before the SOC step."""
    out = [
        "",
        "------------------------------------",
        "TD-DFT/TDA EXCITED STATES (SINGLETS)",
        "------------------------------------",
        "",
    ]
    e = rng.uniform(0.08, 0.12)
    for s in range(1, nstates + 1):
        e += rng.uniform(0.0, 0.02)
        out.append(
            f"STATE {s:2d}:  E= {e:10.6f} au {e * 27.211386:10.3f} eV "
            f"{e * 219474.63:10.1f} cm**-1 <S**2> =   0.000000"
        )
        for _ in range(rng.randint(1, 4)):
            a = rng.randint(20, 40)
            b = rng.randint(41, 60)
            c = rng.uniform(-1, 1)
            out.append(f"    {a:3d}a -> {b:3d}a  :     {c * c:8.6f} (c= {c:11.8f})")
        out.append("")
    return out


def filler_cycle(rng: random.Random, els: list[str], energy: float) -> str:
    coords = [(rng.uniform(-6, 6), rng.uniform(-6, 6), rng.uniform(-3, 3)) for _ in els]
    lines = geometry_lines(rng, els, coords)
    lines += scf_lines(rng, energy)
    norb = len(els) * 4
    lines += orbital_energy_lines(rng, norb, norb // 3)
    lines += population_lines(rng, els)
    lines += [
        "",
        "Timings for individual modules:",
        "",
        f"Sum of individual times         ...     {rng.uniform(5, 90):8.3f} sec (=  "
        f"{rng.uniform(0.1, 1.5):6.3f} min)",
        "",
    ]
    return "\n".join(lines) + "\n"


class Filler:
    """Endless ORCA-like text without target sections, drawn from a pool of
    pre-rendered geometry-optimisation cycles."""

    POOL_BYTES = 6 << 20

    def __init__(self, rng: random.Random, natoms: int = 80):
        self.rng = rng
        self.els = make_molecule(rng, natoms)
        self.pool: list[str] = []
        size = 0
        energy = -rng.uniform(800, 3000)
        while size < self.POOL_BYTES:
            c = filler_cycle(rng, self.els, energy)
            self.pool.append(c)
            size += len(c)
        self.cycle = 0

    def header(self) -> str:
        return (
            "                                 *****************\n"
            "                                 * O   R   C   A *\n"
            "                                 *****************\n\n"
            "                         Program Version 5.0.3 -  RELEASE  -\n\n"
            "================================================================================\n"
            "                                       INPUT FILE\n"
            "================================================================================\n"
            "|  1> ! B3LYP def2-SVP TightSCF Opt\n"
            "|  2> %tddft nroots 10 dosoc true end\n"
            "|  3> * xyz 0 1\n"
            "|  4> end\n\n"
        )

    def write(self, w: ChunkWriter, nbytes: int) -> None:
        """Appends about nbytes of filler (whole lines; stops at the first
        line end past nbytes)."""
        end = w.size + nbytes
        while w.size < end:
            self.cycle += 1
            w.add(
                f"\n        *************************************************************\n"
                f"        *                GEOMETRY OPTIMIZATION CYCLE {self.cycle:4d}           *\n"
                f"        *************************************************************\n"
            )
            c = self.pool[self.rng.randrange(len(self.pool))]
            room = end - w.size
            if len(c) > room:
                cut = c.find("\n", max(room, 0))
                c = c[: cut + 1] if cut >= 0 else c
            w.add(c)


# ---------------------------------------------------------------- SOC


def _soc_components(rng: random.Random, root_max: int, spin: int, ms: int, root: int) -> list[str]:
    r = rng.random()
    k = 1 if r < 0.35 else 2 if r < 0.75 else 3 if r < 0.90 else 4
    if k == 1:
        weights = [1.0 if rng.random() < 0.8 else rng.uniform(0.9990, 1.0)]
    elif k == 2 and rng.random() < 0.6:
        weights = [0.5, 0.5]
    else:
        raw = [rng.uniform(0.05, 1.0) for _ in range(k)]
        s = sum(raw) / rng.uniform(0.97, 1.0)
        weights = [x / s for x in raw]
        weights.sort(reverse=True)
    out = []
    for i, wgt in enumerate(weights):
        a = math.sqrt(wgt)
        th = rng.uniform(-math.pi, math.pi)
        re_, im = a * math.cos(th), a * math.sin(th)
        if i == 0:
            rt, sp, m = root, spin, ms
        else:
            sp = rng.randint(0, 1)
            rt = root if rng.random() < 0.6 else rng.randint(0, root_max)
            m = 0 if sp == 0 else rng.choice((-1, 0, 1))
            if sp == 1 and rt == root and sp == spin:
                m = -ms if ms else 1
        out.append(f"{'':20s}{wgt:9.5f}{re_:13.5f}{im:13.5f} : {rt}     {sp}    {m:2d}")
    return out


def soc_states(
    rng: random.Random,
    count: int | None,
    w: ChunkWriter,
    size_limit: int | None,
    energies: list[float] | None,
) -> tuple[int, int]:
    """Writes the state and component lines of an eigenvector block, for
    `count` states or until the writer reaches size_limit bytes. Returns
    (states, components)."""
    est = count if count is not None else max(1, (size_limit - w.size) // 170)
    root_max = min(255, max(1, est // 4))
    gap = 90000.0 / max(est, 1)
    n = 0
    ncomp = 0
    e = rng.uniform(15000.0, 25000.0)  # first excited state, in cm-1
    lines: list[str] = []
    while True:
        if count is not None and n >= count:
            break
        if size_limit is not None and w.size >= size_limit:
            break
        # singlet (1 state) or triplet (3 degenerate states)
        triplet = n > 0 and rng.random() < 0.6
        root = rng.randint(0, root_max)
        group = 3 if triplet else 1
        if n > 1:
            e += rng.expovariate(1.0 / (gap * group))
        mss = [-1, 1, 0] if triplet else [0]
        rng.shuffle(mss)
        for ms in mss:
            if count is not None and n >= count:
                break
            energy = energies[n] if energies is not None else (e if n else 0.0)
            lines.append(f" STATE {n:2d}:{energy:10.2f}")
            comps = _soc_components(rng, root_max, 1 if triplet else 0, ms, root)
            lines.extend(comps)
            ncomp += len(comps)
            n += 1
        if len(lines) >= 20000:
            w.add_lines(lines)
            lines = []
    w.add_lines(lines)
    return n, ncomp


def soc_energies(rng: random.Random, count: int) -> list[float]:
    gap = 90000.0 / max(count, 1)
    out = [0.0]
    e = rng.uniform(15000.0, 25000.0)
    while len(out) < count:
        triplet = rng.random() < 0.6
        if len(out) > 1:
            e += rng.expovariate(1.0 / (gap * (3 if triplet else 1)))
        e = round(e, 2)
        out.extend([e] * (3 if triplet else 1))
    return out[:count]


SOC_BANNER = [
    "------------------------------",
    "TD-DFT/TDA SPIN-ORBIT COUPLING",
    "------------------------------",
    "",
    "Calculating the spin-orbit integrals:             ",
    "",
    "Loading the effective charges         ... done",
    "Entering the SOC calc. section        ... ",
    "-" * 78,
    "                         " + SOC_START,
    "-" * 78,
    "",
    "GBW file                                    ... job.gbw",
    "Input density                               ... job.cisp0",
    "Output integrals                            ... job.cis",
    "Operator type                               ... Mean-field/Effective potential",
    "   One-Electron Terms                       ... 1",
    "   Coulomb Contribution                     ... 4",
    "   Exchange Contribution                    ... 3",
    "   Correlation Contribution                 ... 0",
    "   Maximum number of centers                ... 4",
    "Transforming the SOC integrals              ... done",
    "Constructing the SOC matrix:                ... done",
    "Diagonalizing the SOC matrix:               ... done",
    "",
]

SOC_BLOCK_HEAD = [
    "The threshold for printing is 0.0100",
    SOC_HEADER,
    "",
    "             E(cm-1)  Weight      Real         Imag     : Root  Spin  Ms",
]


def socme_lines(rng: random.Random, nt: int, ns: int) -> list[str]:
    out = [
        "      " + "-" * 80,
        "                      CALCULATED SOCME BETWEEN TRIPLETS AND SINGLETS                  ",
        "      " + "-" * 80,
        "           Root                          <T|HSO|S>  (Re, Im) cm-1                     ",
        "         T      S             Z                     X                     Y           ",
        "      " + "-" * 80,
    ]
    for t in range(1, nt + 1):
        for s in range(ns + 1):
            v = [rng.gauss(0, 0.3) if rng.random() < 0.3 else 0.0 for _ in range(3)]
            out.append(
                f"      {t:4d}   {s:4d}    (   0.00 , {v[0]:7.2f} )    (   0.00 , "
                f"{v[1]:7.2f} )    (  -0.00 , {v[2]:7.2f} )"
            )
    out.append("")
    return out


def write_soc_section(
    rng: random.Random, w: ChunkWriter, count: int | None, size_limit: int | None, realistic: bool
) -> dict:
    lines = list(SOC_BANNER)
    energies = None
    if realistic:
        energies = soc_energies(rng, count)
        lines += socme_lines(rng, 10, 10)
        lines += [
            "SOC stabilization of the ground state:  -0.0000 cm-1",
            "Eigenvalues of the SOC matrix:",
            "",
            "   State:        cm-1         eV",
        ]
        lines += [f"{i:6d}:{e:14.2f}{e / 8065.544:15.4f}" for i, e in enumerate(energies)]
        lines.append("")
    w.add_lines(lines + SOC_BLOCK_HEAD)
    n, ncomp = soc_states(rng, count, w, size_limit, energies)
    w.add_lines(
        [
            "",
            "",
            "-" * 70,
            "     SOC CORRECTED ABSORPTION SPECTRUM VIA TRANSITION ELECTRIC DIPOLE MOMENTS",
            "-" * 70,
            "",
        ]
    )
    return {"states": n, "components": ncomp}


# ---------------------------------------------------------------- Loewdin


class LoewdinTable:
    def __init__(self, rng: random.Random, natoms: int):
        self.rng = rng
        self.els = make_molecule(rng, natoms)
        self.rows: list[tuple[int, str, str]] = []  # (atom, element, type)
        self.atom_rows: list[list[int]] = []
        for a, el in enumerate(self.els):
            idx = []
            for t in orbital_types(el):
                idx.append(len(self.rows))
                self.rows.append((a, el, t))
            self.atom_rows.append(idx)
        self.row_prefix = [f"{a:2d} {el:<2s} {t:<9s}" for a, el, t in self.rows]

    def orbital(self) -> dict[int, float]:
        """Significant (row -> percent) entries of one orbital, localised
        around a random centre atom."""
        rng = self.rng
        n = len(self.els)
        centre = rng.randrange(n)
        m = rng.randint(2, 12)
        raw: dict[int, float] = {}
        for _ in range(m):
            a = min(n - 1, max(0, centre + rng.randint(-3, 3)))
            rows = self.atom_rows[a]
            # s and p dominate, d and f appear with small shares
            r = rows[min(len(rows) - 1, int(rng.expovariate(0.6)))]
            raw[r] = raw.get(r, 0.0) + rng.expovariate(1.0)
        s = sum(raw.values()) / rng.uniform(95.0, 100.0)
        return {r: v / s for r, v in raw.items()}

    def write(self, w: ChunkWriter, count: int | None, size_limit: int | None, first: int = 0) -> dict:
        rng = self.rng
        lines = ["", DASH28, LOEWDIN_TITLE, DASH28, ""]
        est = count if count is not None else max(6, (size_limit - w.size) // 480)
        nocc = est // 3
        nact = 6
        # energies stay within what a 10-wide column holds with a separating
        # blank (-99.99999 .. 999.99999 Eh)
        gap = min(0.05, 400.0 / est)
        e = -rng.uniform(10.0, 20.0)
        orb = first
        ncontrib = 0
        norb = 0
        target = count
        while True:
            if target is not None:
                left = target - norb
                if left <= 0:
                    break
                width = 6 if left >= 6 else left
            else:
                if w.size >= size_limit:
                    # close with a narrower block
                    width = rng.randint(1, 5)
                    size_limit = None
                    target = norb + width
                else:
                    width = 6
            orbitals = [self.orbital() for _ in range(width)]
            nums = list(range(orb, orb + width))
            energies = []
            occs = []
            for k in nums:
                e = min(999.0, e + rng.expovariate(1.0 / gap))
                energies.append(e)
                if k < nocc:
                    occs.append(2.0)
                elif k < nocc + nact:
                    occs.append(rng.uniform(0.0, 2.0))
                else:
                    occs.append(0.0)
            lines.append(" " * 16 + "".join(f"{k:6d}    " for k in nums))
            lines.append(" " * 16 + "".join(f"{x:10.5f}" for x in energies))
            lines.append(" " * 16 + "".join(f"{x:10.5f}" for x in occs))
            lines.append(" " * 16 + "  --------" * width)
            used = sorted(set().union(*orbitals))
            prefix = self.row_prefix
            for r in used:
                lines.append(prefix[r] + "".join(f"{o.get(r, 0.0):10.1f}" for o in orbitals))
            lines.append("")
            ncontrib += len(used) * width
            norb += width
            orb += width
            w.add_lines(lines)
            lines = []
        lines += [DASH28, "LOEWDIN REDUCED ACTIVE MOs  ", DASH28, ""]
        w.add_lines(lines)
        return {"orbitals": norb, "contributions": ncontrib, "atoms": len(self.els)}


# ---------------------------------------------------------------- kinds


def generate(
    kind: str,
    path: str,
    *,
    seed: int = 1,
    size: int | None = None,
    count: int | None = None,
    filler: int = 16 << 20,
    atoms: int = 80,
    tables: int = 40,
) -> dict:
    """Writes one file (through a temporary name, renamed at the end) and
    returns a description of what it holds."""
    rng = random.Random(f"kelvaro-bench:{kind}:{seed}")
    tmp = path + ".part"
    info: dict = {"kind": kind, "seed": seed}
    with open(tmp, "wb") as f:
        w = ChunkWriter(f)
        if kind == "filler":
            fill = Filler(rng)
            w.add(fill.header())
            fill.write(w, (size or (512 << 20)) - w.size)
        elif kind == "soc":
            if count is None and size is None:
                size = 100 << 20
            info.update(write_soc_section(rng, w, count, size, realistic=False))
        elif kind == "loewdin":
            if count is None and size is None:
                size = 100 << 20
            table = LoewdinTable(rng, atoms)
            info.update(table.write(w, count, size))
        elif kind == "realistic-soc":
            fill = Filler(rng)
            w.add(fill.header())
            fill.write(w, filler * 3 // 4)
            w.add_lines(tddft_state_lines(rng, 10))
            info.update(write_soc_section(rng, w, count or 200_000, None, realistic=True))
            fill.write(w, filler // 4)
        elif kind == "realistic-loewdin":
            fill = Filler(rng, atoms)
            w.add(fill.header())
            fill.write(w, filler * 3 // 4)
            w.add(
                "\n----------------\nCASSCF RESULTS\n----------------\n\n"
                f"Final CASSCF energy       : {-rng.uniform(500, 3000):.9f} Eh\n"
            )
            table = LoewdinTable(rng, atoms)
            info.update(table.write(w, count or 6000, None))
            fill.write(w, filler // 4)
        elif kind == "loewdin-tables":
            # Per table, filler of a fifth of its share of the file, then the
            # table in the rest.
            share = (size or (80 << 20)) // tables
            fill = Filler(rng, atoms)
            w.add(fill.header())
            table = LoewdinTable(rng, atoms)
            made = []
            for _ in range(tables):
                fill.write(w, share // 5)
                made.append(table.write(w, None, w.size + share * 4 // 5))
            info.update(
                tables=tables,
                orbitals=sum(t["orbitals"] for t in made),
                contributions=sum(t["contributions"] for t in made),
            )
        else:
            raise ValueError(f"unknown kind {kind!r}")
        w.flush()
    os.replace(tmp, path)
    info["bytes"] = os.path.getsize(path)
    return info


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument(
        "kind", choices=["filler", "soc", "loewdin", "realistic-soc", "realistic-loewdin", "loewdin-tables"]
    )
    ap.add_argument("output", help="file to write")
    ap.add_argument(
        "--size",
        type=parse_size,
        help="target size (filler; soc and loewdin when --count is not given), e.g. 512M",
    )
    ap.add_argument("--count", "-n", type=int, help="number of SOC states or Loewdin orbitals")
    ap.add_argument(
        "--filler",
        type=parse_size,
        default=16 << 20,
        help="filler around the section of the realistic kinds (default 16M)",
    )
    ap.add_argument("--atoms", type=int, default=80, help="atoms of the Loewdin table (default 80)")
    ap.add_argument("--tables", type=int, default=40, help="tables of loewdin-tables (default 40)")
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args(argv)
    info = generate(
        args.kind,
        args.output,
        seed=args.seed,
        size=args.size,
        count=args.count,
        filler=args.filler,
        atoms=args.atoms,
        tables=args.tables,
    )
    print(json.dumps(info))
    return 0


if __name__ == "__main__":
    sys.exit(main())
