// The columns of a Loewdin orbital-composition table: one row per contribution with its orbital's
// fields, an orbital without contributions one row; one parent per orbital.
#pragma once

#include "reader/schema.hpp"

namespace kelvaro::reader::schemas {

inline constexpr ColumnSpec loewdin[] = {
    {"orbital_nr", arrow::ColumnType::uint32, false, true},
    {"energy", arrow::ColumnType::float32, false, true},
    {"occupation", arrow::ColumnType::float32, false, true},
    {"atom_nr", arrow::ColumnType::uint32, true, false},
    {"element", arrow::ColumnType::text, true, false},
    {"orbital_type", arrow::ColumnType::text, true, false},
    {"shell", arrow::ColumnType::text, true, false},
    {"contribution", arrow::ColumnType::float32, true, false},
};

}  // namespace kelvaro::reader::schemas
