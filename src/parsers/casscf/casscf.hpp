// Parser of the Loewdin orbital-composition table of CASSCF runs.
#pragma once

#include <optional>
#include <cstddef>
#include <string>
#include <string_view>

#include "parsers/owned_text.hpp"
#include "outputs/casscf.hpp"

namespace kelvaro::parsers::casscf {

// The title line of the table.
inline constexpr std::string_view kTitle = "LOEWDIN ORBITAL-COMPOSITIONS";

// Takes over the whole text of an ORCA output file and returns the table
// that follows its first "LOEWDIN ORBITAL-COMPOSITIONS" title line, or
// nothing when there is no such line. Aborts with the reason when the table
// is malformed. The text is released before this returns.
//
// `first_needle`, when known, is the offset of the first occurrence of
// kTitle in the text (npos: there is none), which spares the search of the
// text before it.
std::optional<outputs::casscf::CASSCFOutput> parse_casscf(text::OwnedText text,
                                                          std::size_t first_needle = 0);

}  // namespace kelvaro::parsers::casscf
