# Written by tools/kinds.py from src/reader/kinds.hpp and python/kelvaro_tools/kinds/*.py;
# do not edit: run `python3 tools/kinds.py` after changing a kind
# (tests/python/test_tools_read.py fails while this file is stale).
"""What type checkers see of the kinds, which the package makes of its
registry (`kelvaro_tools.kinds`) at run time: the names of the kinds and
tables, the reader's keywords, the tables as attributes of `Output` and
the public functions of the package."""

from __future__ import annotations

from typing import TYPE_CHECKING, Literal, TypedDict

if TYPE_CHECKING:
    import pyarrow as pa

    from kelvaro_tools.casscf import casscf_configurations as casscf_configurations
    from kelvaro_tools.casscf import casscf_states as casscf_states
    from kelvaro_tools.casscf import casscf_transitions as casscf_transitions
    from kelvaro_tools.cd import cd_spectra as cd_spectra
    from kelvaro_tools.couplings import soc_couplings as soc_couplings
    from kelvaro_tools.couplings import socme_table as socme_table
    from kelvaro_tools.grids import loewdin_grids as loewdin_grids
    from kelvaro_tools.nevpt2 import nevpt2_energies as nevpt2_energies
    from kelvaro_tools.nevpt2 import nevpt2_states as nevpt2_states
    from kelvaro_tools.qdpt import qdpt_states as qdpt_states
    from kelvaro_tools.qdpt import qdpt_table as qdpt_table
    from kelvaro_tools.reading import read_loewdin as read_loewdin
    from kelvaro_tools.reading import read_soc as read_soc
    from kelvaro_tools.rocis import rocis_soc_states as rocis_soc_states
    from kelvaro_tools.rocis import rocis_soc_table as rocis_soc_table
    from kelvaro_tools.spectra import FOSC_PER_INTEGRATED_EPSILON as FOSC_PER_INTEGRATED_EPSILON
    from kelvaro_tools.spectra import (
        ROTATORY_STRENGTH_PER_INTEGRATED_DELTA_EPSILON as ROTATORY_STRENGTH_PER_INTEGRATED_DELTA_EPSILON,
    )
    from kelvaro_tools.spectra import absorption_spectra as absorption_spectra
    from kelvaro_tools.spectra import broaden as broaden
    from kelvaro_tools.states import excited_state_list as excited_state_list
    from kelvaro_tools.states import excited_states as excited_states
    from kelvaro_tools.tables import loewdin_summary as loewdin_summary
    from kelvaro_tools.tables import loewdin_table as loewdin_table
    from kelvaro_tools.tables import soc_states as soc_states
    from kelvaro_tools.tables import soc_table as soc_table

    # What the package's `from kelvaro_tools._kinds import *` gives type checkers.
    __all__ = [
        "casscf_configurations",
        "casscf_states",
        "casscf_transitions",
        "cd_spectra",
        "soc_couplings",
        "socme_table",
        "loewdin_grids",
        "nevpt2_energies",
        "nevpt2_states",
        "qdpt_states",
        "qdpt_table",
        "read_loewdin",
        "read_soc",
        "rocis_soc_states",
        "rocis_soc_table",
        "FOSC_PER_INTEGRATED_EPSILON",
        "ROTATORY_STRENGTH_PER_INTEGRATED_DELTA_EPSILON",
        "absorption_spectra",
        "broaden",
        "excited_state_list",
        "excited_states",
        "loewdin_summary",
        "loewdin_table",
        "soc_states",
        "soc_table",
    ]

# The kinds, in the reader's order (kelvaro_tools._reader.KINDS).
Kind = Literal[
    "soc",
    "loewdin",
    "rocis_soc",
    "spectrum",
    "socme",
    "states",
    "loewdin_grids",
    "casscf_states",
    "casscf_transitions",
    "nevpt2",
    "qdpt",
    "cd_spectrum",
]

# The tables of the catalog (kelvaro_tools.kinds.TABLES).
TableName = Literal[
    "soc_table",
    "soc_states",
    "loewdin_table",
    "loewdin_summary",
    "rocis_soc_table",
    "rocis_soc_states",
    "absorption_spectra",
    "socme_table",
    "soc_couplings",
    "excited_states",
    "excited_state_list",
    "loewdin_grids",
    "casscf_states",
    "casscf_configurations",
    "casscf_transitions",
    "nevpt2_energies",
    "nevpt2_states",
    "qdpt_table",
    "qdpt_states",
    "cd_spectra",
]


class ReaderKinds(TypedDict, total=False):
    """The keywords of kelvaro_tools._reader.read: one per kind."""

    soc: bool
    loewdin: bool
    rocis_soc: bool
    spectrum: bool
    socme: bool
    states: bool
    loewdin_grids: bool
    casscf_states: bool
    casscf_transitions: bool
    nevpt2: bool
    qdpt: bool
    cd_spectrum: bool


class OutputTables:
    """The tables of the catalog, as attributes of `kelvaro_tools.Output`
    (properties that `output` sets on it, each made on first use)."""

    soc_table: pa.Table
    soc_states: pa.Table
    loewdin_table: pa.Table
    loewdin_summary: pa.Table
    rocis_soc_table: pa.Table
    rocis_soc_states: pa.Table
    absorption_spectra: pa.Table
    socme_table: pa.Table
    soc_couplings: pa.Table
    excited_states: pa.Table
    excited_state_list: pa.Table
    loewdin_grids: pa.Table
    casscf_states: pa.Table
    casscf_configurations: pa.Table
    casscf_transitions: pa.Table
    nevpt2_energies: pa.Table
    nevpt2_states: pa.Table
    qdpt_table: pa.Table
    qdpt_states: pa.Table
    cd_spectra: pa.Table
