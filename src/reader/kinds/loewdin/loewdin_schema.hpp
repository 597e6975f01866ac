// The columns of a Loewdin orbital-composition table: one row per contribution with its orbital's
// fields, an orbital without contributions one row; one parent per orbital.
#pragma once

#include "reader/schema.hpp"

namespace kelvaro::reader::schemas {

inline constexpr ColumnSpec loewdin[] = {
    {"orbital_nr", reader::ColumnType::uint32, false, true},
    {"energy", reader::ColumnType::float32, false, true},
    {"occupation", reader::ColumnType::float32, false, true},
    {"atom_nr", reader::ColumnType::uint32, true, false},
    {"element", reader::ColumnType::text, true, false},
    {"orbital_type", reader::ColumnType::text, true, false},
    {"shell", reader::ColumnType::text, true, false},
    {"contribution", reader::ColumnType::float32, true, false},
};

}  // namespace kelvaro::reader::schemas
