// The columns of a SOC matrix-element table: one row per component with its pair's fields; one
// parent per (triplet, singlet) pair.
#pragma once

#include "reader/schema.hpp"

namespace kelvaro::reader::schemas {

inline constexpr ColumnSpec socme[] = {
    {"table", arrow::ColumnType::text, false, true},
    {"triplet_root", arrow::ColumnType::uint32, false, true},
    {"printed_triplet", arrow::ColumnType::uint32, true, true},
    {"singlet_root", arrow::ColumnType::uint32, false, true},
    {"component", arrow::ColumnType::text, false, false},
    {"ms", arrow::ColumnType::int8, true, false, true},
    {"real", arrow::ColumnType::float32, false, false},
    {"imag", arrow::ColumnType::float32, true, false, true},
};

}  // namespace kelvaro::reader::schemas
