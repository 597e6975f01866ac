// The columns of a run of excited states: one row per excitation with its state's fields, a state
// without excitations one row; one parent per state.
#pragma once

#include "reader/schema.hpp"

namespace kelvaro::reader::schemas {

inline constexpr ColumnSpec states[] = {
    {"method", reader::ColumnType::text, false, true},
    {"multiplicity", reader::ColumnType::uint8, true, true},
    {"state", reader::ColumnType::uint32, false, true},
    {"energy_eh", reader::ColumnType::float64, false, true},
    {"energy_ev", reader::ColumnType::float64, false, true},
    {"energy_cm", reader::ColumnType::float64, false, true},
    {"s_squared", reader::ColumnType::float64, true, true},
    {"symmetry", reader::ColumnType::text, true, true},
    {"from_orbital", reader::ColumnType::uint32, true, false},
    {"from_spin", reader::ColumnType::text, true, false},
    {"direction", reader::ColumnType::text, true, false},
    {"to_orbital", reader::ColumnType::uint32, true, false},
    {"to_spin", reader::ColumnType::text, true, false},
    {"weight", reader::ColumnType::float64, true, false},
    {"coefficient", reader::ColumnType::float64, true, false},
};

}  // namespace kelvaro::reader::schemas
