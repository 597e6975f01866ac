// The columns of a SOC matrix-element table: one row per component with its pair's fields; one
// parent per (triplet, singlet) pair.
#pragma once

#include "reader/schema.hpp"

namespace kelvaro::reader::schemas {

inline constexpr ColumnSpec socme[] = {
    {"table", reader::ColumnType::text, false, true},
    {"triplet_root", reader::ColumnType::uint32, false, true},
    {"printed_triplet", reader::ColumnType::uint32, true, true},
    {"singlet_root", reader::ColumnType::uint32, false, true},
    {"component", reader::ColumnType::text, false, false},
    {"ms", reader::ColumnType::int8, true, false, true},
    {"real", reader::ColumnType::float32, false, false},
    {"imag", reader::ColumnType::float32, true, false, true},
};

}  // namespace kelvaro::reader::schemas
