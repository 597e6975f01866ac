// The line rules that ORCA's orbital-composition grids share: the CASSCF
// table read by the module, and the reader's grids of the same layout
// (reduced orbital populations per MO, reduced active MOs).
#pragma once

#include <string_view>

#include "text/cursors.hpp"

namespace kelvaro::text {

// Every column of the line under a block's occupations is a run of dashes
// at least this long.
inline constexpr std::string_view kGridDividerRun = "--------";

// The line that ends the head of a block (orbital numbers, energies,
// occupations) and opens its rows.
inline bool is_grid_divider(std::string_view line) noexcept {
    return contains(line, kGridDividerRun);
}

}  // namespace kelvaro::text
