// The dict keys of every record, written once: each record's field names in
// declared order. The conversions make their key strs from these lists, and
// a Python test checks them against the type stubs that users see.
#pragma once

#include <array>
#include <string_view>

namespace kelvaro::module::outputs::keys {

// One line per record: KELVARO_RECORD(record, field names...).
#define KELVARO_RECORDS(KELVARO_RECORD)                                            \
    KELVARO_RECORD(TDDFTOutput, "soc_matrix")                                      \
    KELVARO_RECORD(SOCMatrix, "eigenvectors")                                      \
    KELVARO_RECORD(SOCEigenvector, "n", "energy", "elements")                      \
    KELVARO_RECORD(SOCElement, "weight", "real", "imag", "root", "spin", "ms")     \
    KELVARO_RECORD(CASSCFOutput, "orbital_contributions")                          \
    KELVARO_RECORD(Orbital, "orbital_nr", "energy", "occupation", "contributions") \
    KELVARO_RECORD(Contribution, "atom_nr", "element", "orbital_type", "contribution")

#define KELVARO_KEY_LIST(record, ...) \
    inline constexpr std::array<std::string_view, std::size({__VA_ARGS__})> record{__VA_ARGS__};
KELVARO_RECORDS(KELVARO_KEY_LIST)
#undef KELVARO_KEY_LIST

}  // namespace kelvaro::module::outputs::keys
