// The columns of a run of excited states: one row per excitation with its state's fields, a state
// without excitations one row; one parent per state.
#pragma once

#include "reader/schema.hpp"

namespace kelvaro::reader::schemas {

inline constexpr ColumnSpec states[] = {
    {"method", arrow::ColumnType::text, false, true},
    {"multiplicity", arrow::ColumnType::uint8, true, true},
    {"state", arrow::ColumnType::uint32, false, true},
    {"energy_eh", arrow::ColumnType::float64, false, true},
    {"energy_ev", arrow::ColumnType::float64, false, true},
    {"energy_cm", arrow::ColumnType::float64, false, true},
    {"s_squared", arrow::ColumnType::float64, true, true},
    {"symmetry", arrow::ColumnType::text, true, true},
    {"from_orbital", arrow::ColumnType::uint32, true, false},
    {"from_spin", arrow::ColumnType::text, true, false},
    {"direction", arrow::ColumnType::text, true, false},
    {"to_orbital", arrow::ColumnType::uint32, true, false},
    {"to_spin", arrow::ColumnType::text, true, false},
    {"weight", arrow::ColumnType::float64, true, false},
    {"coefficient", arrow::ColumnType::float64, true, false},
};

}  // namespace kelvaro::reader::schemas
