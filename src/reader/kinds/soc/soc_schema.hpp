// The columns of a SOC eigenvector block: one row per component with its state's fields, a state
// without components one row with the component columns null; one parent per state.
#pragma once

#include "reader/schema.hpp"

namespace kelvaro::reader::schemas {

inline constexpr ColumnSpec soc[] = {
    {"n", arrow::ColumnType::uint32, false, true},
    {"energy", arrow::ColumnType::float32, false, true},
    {"weight", arrow::ColumnType::float32, true, false},
    {"real", arrow::ColumnType::float32, true, false},
    {"imag", arrow::ColumnType::float32, true, false},
    {"root", arrow::ColumnType::uint32, true, false},
    {"spin", arrow::ColumnType::uint8, true, false},
    {"ms", arrow::ColumnType::int8, true, false},
};

}  // namespace kelvaro::reader::schemas
