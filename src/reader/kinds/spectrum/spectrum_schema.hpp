// The columns of a absorption spectrum table: the table's own fields first, on every row; one row
// per transition; one parent per table.
#pragma once

#include "reader/schema.hpp"

namespace kelvaro::reader::schemas {

inline constexpr ColumnSpec spectrum[] = {
    {"title", arrow::ColumnType::text, false, true},
    {"spectrum", arrow::ColumnType::text, false, true},
    {"soc", arrow::ColumnType::uint8, false, true},
    {"complex", arrow::ColumnType::uint8, false, true},
    {"origin_adjusted", arrow::ColumnType::uint8, false, true},
    {"absolute", arrow::ColumnType::uint8, false, true},
    {"population_weighted", arrow::ColumnType::uint8, false, true},
    {"moment", arrow::ColumnType::text, false, true},
    {"note", arrow::ColumnType::text, true, true, true},
    {"from_state", arrow::ColumnType::uint32, true, false, true},
    {"to_state", arrow::ColumnType::uint32, true, false},
    {"from_label", arrow::ColumnType::text, true, false, true},
    {"to_label", arrow::ColumnType::text, true, false, true},
    {"from_multiplicity", arrow::ColumnType::uint8, true, false, true},
    {"to_multiplicity", arrow::ColumnType::uint8, true, false, true},
    {"from_irrep", arrow::ColumnType::text, true, false, true},
    {"to_irrep", arrow::ColumnType::text, true, false, true},
    {"energy_ev", arrow::ColumnType::float64, true, false, true},
    {"energy_cm", arrow::ColumnType::float64, true, false},
    {"wavelength_nm", arrow::ColumnType::float64, true, false},
    {"spin_forbidden", arrow::ColumnType::uint8, true, false},
    {"fosc", arrow::ColumnType::float64, true, false, true},
    {"moment2", arrow::ColumnType::float64, true, false, true},
    {"x", arrow::ColumnType::float64, true, false, true},
    {"y", arrow::ColumnType::float64, true, false, true},
    {"z", arrow::ColumnType::float64, true, false, true},
    {"x_im", arrow::ColumnType::float64, true, false, true},
    {"y_im", arrow::ColumnType::float64, true, false, true},
    {"z_im", arrow::ColumnType::float64, true, false, true},
    {"fosc_d2", arrow::ColumnType::float64, true, false, true},
    {"fosc_m2_1e6", arrow::ColumnType::float64, true, false, true},
    {"fosc_q2_1e6", arrow::ColumnType::float64, true, false, true},
    {"d2_share", arrow::ColumnType::float64, true, false, true},
    {"m2_share", arrow::ColumnType::float64, true, false, true},
    {"q2_share", arrow::ColumnType::float64, true, false, true},
};

}  // namespace kelvaro::reader::schemas
