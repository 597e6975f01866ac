// The columns of a NEVPT2 energy table: one row per state, every column also
// one of its parent (one parent per row, without children of its own).
#pragma once

#include "reader/schema.hpp"

namespace kelvaro::reader::schemas {

inline constexpr ColumnSpec nevpt2[] = {
    {"variant", reader::ColumnType::text, false, true},
    {"state", reader::ColumnType::uint32, false, true},
    {"root", reader::ColumnType::uint32, false, true},
    {"multiplicity", reader::ColumnType::uint8, false, true},
    {"energy_eh", reader::ColumnType::float64, true, true},
    {"energy_cm", reader::ColumnType::float64, true, true},
    {"delta_eh", reader::ColumnType::float64, true, true},
    {"delta_ev", reader::ColumnType::float64, true, true},
    {"delta_cm", reader::ColumnType::float64, true, true},
};

}  // namespace kelvaro::reader::schemas
