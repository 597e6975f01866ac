// The columns of a per-MO Loewdin grid: the grid's own fields first, on every row; one row per
// (orbital, row of the grid); one parent per grid.
#pragma once

#include "reader/schema.hpp"

namespace kelvaro::reader::schemas {

inline constexpr ColumnSpec loewdin_grids[] = {
    {"grid", arrow::ColumnType::text, false, true},
    {"threshold_percent", arrow::ColumnType::float32, true, true},
    {"spin", arrow::ColumnType::text, true, false, true},
    {"orbital", arrow::ColumnType::uint32, false, false},
    {"energy_eh", arrow::ColumnType::float64, false, false},
    {"occupation", arrow::ColumnType::float64, false, false},
    {"atom", arrow::ColumnType::uint32, false, false},
    {"element", arrow::ColumnType::text, false, false},
    {"shell", arrow::ColumnType::text, false, false},
    {"percent", arrow::ColumnType::float32, false, false},
};

}  // namespace kelvaro::reader::schemas
