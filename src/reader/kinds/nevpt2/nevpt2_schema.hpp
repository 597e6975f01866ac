// The columns of a NEVPT2 energy table: one row per state, every column also
// one of its parent (one parent per row, without children of its own).
#pragma once

#include "reader/schema.hpp"

namespace kelvaro::reader::schemas {

inline constexpr ColumnSpec nevpt2[] = {
    {"variant", arrow::ColumnType::text, false, true},
    {"state", arrow::ColumnType::uint32, false, true},
    {"root", arrow::ColumnType::uint32, false, true},
    {"multiplicity", arrow::ColumnType::uint8, false, true},
    {"energy_eh", arrow::ColumnType::float64, true, true},
    {"energy_cm", arrow::ColumnType::float64, true, true},
    {"delta_eh", arrow::ColumnType::float64, true, true},
    {"delta_ev", arrow::ColumnType::float64, true, true},
    {"delta_cm", arrow::ColumnType::float64, true, true},
};

}  // namespace kelvaro::reader::schemas
