// The one list of the kinds of section the reader knows. Everything that
// names the kinds derives from it: SectionKind and Request (read.hpp), each
// kind's consumer factory and table of kinds (consumer.hpp, kinds.cpp),
// read()'s keywords and docstring (module.cpp), the fuzz checker's kinds,
// and the names type checkers see (tools/kinds.py reads this list).
// A new kind adds its line here and its folder kinds/<name>/: its schema
// (<name>_schema.hpp), its consumer (<name>_consumer.cpp, which defines
// make_<name>_consumer() and <name>_columns()) and its parser; CMake finds
// the folder's sources.
//
// KELVARO_READER_KINDS(X) calls X(Kind, name, what) once per kind, in the
// order of SectionKind: Kind is its SectionKind enumerator, name its keyword
// (the kind of its outcomes, its Request flag, its schema schemas::name, its
// columns name_columns() and its factory make_name_consumer), and what says
// what the keyword reads, for read()'s docstring.
#pragma once

#define KELVARO_READER_KINDS(X)                                                    \
    X(SOC, soc, "SOC eigenvector blocks")                                          \
    X(Loewdin, loewdin, "Loewdin orbital-composition tables")                      \
    X(RocisSoc, rocis_soc, "ROCIS SOC eigenvector blocks")                         \
    X(Spectrum, spectrum, "absorption spectrum tables")                            \
    X(SOCME, socme, "tables of SOC matrix elements between triplets and singlets") \
    X(States, states, "runs of TD-DFT/TDA excited states")                         \
    X(LoewdinGrids, loewdin_grids, "per-MO Loewdin grids")                         \
    X(CasscfStates, casscf_states, "final CASSCF states, block by block")          \
    X(CasscfTransitions, casscf_transitions, "SA-CASSCF transition energies")      \
    X(Nevpt2, nevpt2, "NEVPT2 total, transition and correction energy tables")     \
    X(Qdpt, qdpt, "QDPT SOC states of CASSCF runs")                                \
    X(CdSpectrum, cd_spectrum, "CD spectrum tables")
