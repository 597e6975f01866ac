// The columns of a SOC eigenvector block: one row per component with its state's fields, a state
// without components one row with the component columns null; one parent per state.
#pragma once

#include "reader/schema.hpp"

namespace kelvaro::reader::schemas {

inline constexpr ColumnSpec soc[] = {
    {"n", reader::ColumnType::uint32, false, true},
    {"energy", reader::ColumnType::float32, false, true},
    {"weight", reader::ColumnType::float32, true, false},
    {"real", reader::ColumnType::float32, true, false},
    {"imag", reader::ColumnType::float32, true, false},
    {"root", reader::ColumnType::uint32, true, false},
    {"spin", reader::ColumnType::uint8, true, false},
    {"ms", reader::ColumnType::int8, true, false},
};

}  // namespace kelvaro::reader::schemas
