// The columns of a ROCIS SOC eigenvector block: one row per component with its state's fields; one
// parent per state.
#pragma once

#include "reader/schema.hpp"

namespace kelvaro::reader::schemas {

inline constexpr ColumnSpec rocis_soc[] = {
    {"n", reader::ColumnType::uint32, false, true},
    {"energy_cm1", reader::ColumnType::float64, false, true},
    {"energy_ev", reader::ColumnType::float64, false, true},
    {"components", reader::ColumnType::uint32, false, true},
    {"weight", reader::ColumnType::float32, true, false},
    {"real", reader::ColumnType::float32, true, false},
    {"imag", reader::ColumnType::float32, true, false},
    {"root", reader::ColumnType::uint32, true, false},
    {"two_s", reader::ColumnType::uint8, true, false},
    {"two_ms", reader::ColumnType::int8, true, false},
    {"spin", reader::ColumnType::text, true, false},
    {"ms", reader::ColumnType::text, true, false},
};

}  // namespace kelvaro::reader::schemas
