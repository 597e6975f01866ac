"""The field names of both results, written once.

Every table, CSV and JSON writer and the column order of the package take
their names and types from here; a test checks them against the type stubs of
the module, so a renamed key cannot drift between the module and its tools.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Literal, cast

# How the reader stores each value: the width of the integer it reads, or a
# binary32 real, or a text. It decides the column type of the tables.
Kind = Literal["u32", "u8", "i8", "f32", "str"]


@dataclass(frozen=True)
class Field:
    name: str
    kind: Kind
    unit: str = ""


@dataclass(frozen=True)
class Record:
    """One level of a result: its scalar fields and the key of its children."""

    name: str  # the TypedDict of the stubs
    fields: tuple[Field, ...]
    children: str | None = None  # key of the list of child records


SOC_ELEMENT = Record(
    "SOCElement",
    (
        Field("weight", "f32"),
        Field("real", "f32"),
        Field("imag", "f32"),
        Field("root", "u32"),  # the module stops at 255; large runs print more roots
        Field("spin", "u8"),
        Field("ms", "i8"),
    ),
)
SOC_EIGENVECTOR = Record(
    "SOCEigenvector",
    (
        Field("n", "u32"),
        Field("energy", "f32", "cm-1"),
    ),
    children="elements",
)
# The path from a parse_tddft result to its list of eigenvectors.
SOC_PATH = ("soc_matrix", "eigenvectors")

CONTRIBUTION = Record(
    "Contribution",
    (
        Field("atom_nr", "u32"),
        Field("element", "str"),
        Field("orbital_type", "str"),
        Field("contribution", "f32", "%"),
    ),
)
ORBITAL = Record(
    "Orbital",
    (
        Field("orbital_nr", "u32"),
        Field("energy", "f32", "Eh"),
        Field("occupation", "f32"),
    ),
    children="contributions",
)
LOEWDIN_PATH = ("orbital_contributions",)

# Parent record, child record and the path to the parents, per kind of result.
LAYOUTS: dict[str, tuple[Record, Record, tuple[str, ...]]] = {
    "soc": (SOC_EIGENVECTOR, SOC_ELEMENT, SOC_PATH),
    "loewdin": (ORBITAL, CONTRIBUTION, LOEWDIN_PATH),
}

# Columns the tables add beside the module's fields.
FILE = Field("file", "str")
TABLE = Field("table", "u32")  # position of a Loewdin table in its file (which="all")
SHELL = Field("shell", "str")  # angular momentum letter taken from orbital_type

GROUPS = ("atom", "element", "shell")


def parents_of(kind: str, result: Any) -> list[Any]:
    """The list of parent records (SOC states, orbitals) of a result."""
    for key in LAYOUTS[kind][2]:
        result = result[key]
    return cast("list[Any]", result)


def flat_columns(kind: str) -> list[Field]:
    """The columns of the one-row-per-child table: parent fields, then child fields."""
    parent, child, _ = LAYOUTS[kind]
    return [*parent.fields, *child.fields]
