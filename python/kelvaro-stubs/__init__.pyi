# Types of the extension module kelvaro. The TypedDicts exist only for type
# checkers: the module returns plain dicts and lists, so import these names
# under `if TYPE_CHECKING:` or use them in annotations only.
# Every float is a binary32 value widened exactly to a Python float.

from typing import TypedDict, type_check_only

__all__: list[str] = ["parse_tddft", "parse_casscf"]

@type_check_only
class SOCElement(TypedDict):
    weight: float
    real: float
    imag: float
    root: int
    spin: int
    ms: int

@type_check_only
class SOCEigenvector(TypedDict):
    n: int
    energy: float
    elements: list[SOCElement]

@type_check_only
class SOCMatrix(TypedDict):
    eigenvectors: list[SOCEigenvector]

@type_check_only
class TDDFTOutput(TypedDict):
    soc_matrix: SOCMatrix

@type_check_only
class Contribution(TypedDict):
    atom_nr: int
    element: str
    orbital_type: str
    contribution: float

@type_check_only
class Orbital(TypedDict):
    orbital_nr: int
    energy: float
    occupation: float
    contributions: list[Contribution]

@type_check_only
class CASSCFOutput(TypedDict):
    orbital_contributions: list[Orbital]

def parse_tddft(filename: str) -> TDDFTOutput: ...
def parse_casscf(filename: str) -> CASSCFOutput | None: ...
