// The columns of a ROCIS SOC eigenvector block: one row per component with its state's fields; one
// parent per state.
#pragma once

#include "reader/schema.hpp"

namespace kelvaro::reader::schemas {

inline constexpr ColumnSpec rocis_soc[] = {
    {"n", arrow::ColumnType::uint32, false, true},
    {"energy_cm1", arrow::ColumnType::float64, false, true},
    {"energy_ev", arrow::ColumnType::float64, false, true},
    {"components", arrow::ColumnType::uint32, false, true},
    {"weight", arrow::ColumnType::float32, true, false},
    {"real", arrow::ColumnType::float32, true, false},
    {"imag", arrow::ColumnType::float32, true, false},
    {"root", arrow::ColumnType::uint32, true, false},
    {"two_s", arrow::ColumnType::uint8, true, false},
    {"two_ms", arrow::ColumnType::int8, true, false},
    {"spin", arrow::ColumnType::text, true, false},
    {"ms", arrow::ColumnType::text, true, false},
};

}  // namespace kelvaro::reader::schemas
