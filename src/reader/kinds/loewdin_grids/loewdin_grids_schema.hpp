// The columns of a per-MO Loewdin grid: the grid's own fields first, on every row; one row per
// (orbital, row of the grid); one parent per grid.
#pragma once

#include "reader/schema.hpp"

namespace kelvaro::reader::schemas {

inline constexpr ColumnSpec loewdin_grids[] = {
    {"grid", reader::ColumnType::text, false, true},
    {"threshold_percent", reader::ColumnType::float32, true, true},
    {"spin", reader::ColumnType::text, true, false, true},
    {"orbital", reader::ColumnType::uint32, false, false},
    {"energy_eh", reader::ColumnType::float64, false, false},
    {"occupation", reader::ColumnType::float64, false, false},
    {"atom", reader::ColumnType::uint32, false, false},
    {"element", reader::ColumnType::text, false, false},
    {"shell", reader::ColumnType::text, false, false},
    {"percent", reader::ColumnType::float32, false, false},
};

}  // namespace kelvaro::reader::schemas
