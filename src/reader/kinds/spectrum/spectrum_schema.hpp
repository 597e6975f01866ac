// The columns of a absorption spectrum table: the table's own fields first, on every row; one row
// per transition; one parent per table.
#pragma once

#include "reader/schema.hpp"

namespace kelvaro::reader::schemas {

// Lays out the columns that spectrum_columns() hands out and that SpectrumColumns is built on. The
// consumer picks its builders by these names, as in c_.row<"fosc">(), so a renamed entry must be
// renamed there too. The fourth value is true for the ten table-level fields, title to note, and
// false for the per-transition ones. The third must stay true for moment_unit, because finish()
// appends nulls to it when the header gives no unit, whereas moment gets a text on every row. The
// _1e6 columns take the printed numbers unscaled: 2.5 in fosc_m2_1e6 means an oscillator strength
// of 2.5e-6.
inline constexpr ColumnSpec spectrum[] = {
    {"title", reader::ColumnType::text, false, true},
    {"spectrum", reader::ColumnType::text, false, true},
    {"soc", reader::ColumnType::uint8, false, true},
    {"complex", reader::ColumnType::uint8, false, true},
    {"origin_adjusted", reader::ColumnType::uint8, false, true},
    {"absolute", reader::ColumnType::uint8, false, true},
    {"population_weighted", reader::ColumnType::uint8, false, true},
    {"moment", reader::ColumnType::text, false, true},
    {"moment_unit", reader::ColumnType::text, true, true},
    {"note", reader::ColumnType::text, true, true, true},
    {"from_state", reader::ColumnType::uint32, true, false, true},
    {"to_state", reader::ColumnType::uint32, true, false},
    {"from_label", reader::ColumnType::text, true, false, true},
    {"to_label", reader::ColumnType::text, true, false, true},
    {"from_multiplicity", reader::ColumnType::uint8, true, false, true},
    {"to_multiplicity", reader::ColumnType::uint8, true, false, true},
    {"from_irrep", reader::ColumnType::text, true, false, true},
    {"to_irrep", reader::ColumnType::text, true, false, true},
    {"from_block", reader::ColumnType::uint32, true, false, true},
    {"to_block", reader::ColumnType::uint32, true, false, true},
    {"unnamed_field", reader::ColumnType::text, true, false, true},
    {"energy_ev", reader::ColumnType::float64, true, false, true},
    {"energy_cm", reader::ColumnType::float64, true, false},
    {"wavelength_nm", reader::ColumnType::float64, true, false},
    {"spin_forbidden", reader::ColumnType::uint8, true, false},
    {"fosc", reader::ColumnType::float64, true, false, true},
    {"moment2", reader::ColumnType::float64, true, false, true},
    {"x", reader::ColumnType::float64, true, false, true},
    {"y", reader::ColumnType::float64, true, false, true},
    {"z", reader::ColumnType::float64, true, false, true},
    {"x_im", reader::ColumnType::float64, true, false, true},
    {"y_im", reader::ColumnType::float64, true, false, true},
    {"z_im", reader::ColumnType::float64, true, false, true},
    {"fosc_d2", reader::ColumnType::float64, true, false, true},
    {"fosc_m2_1e6", reader::ColumnType::float64, true, false, true},
    {"fosc_q2_1e6", reader::ColumnType::float64, true, false, true},
    {"d2_share", reader::ColumnType::float64, true, false, true},
    {"m2_share", reader::ColumnType::float64, true, false, true},
    {"q2_share", reader::ColumnType::float64, true, false, true},
};

}  // namespace kelvaro::reader::schemas
