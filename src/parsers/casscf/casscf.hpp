// Parser of the Loewdin orbital-composition table of CASSCF runs.
#pragma once

#include <optional>
#include <string>

#include "parsers/owned_text.hpp"
#include "outputs/casscf.hpp"

namespace kelvaro::parsers::casscf {

// Takes over the whole text of an ORCA output file and returns the table
// that follows its first "LOEWDIN ORBITAL-COMPOSITIONS" title line, or
// nothing when there is no such line. Aborts with the reason when the table
// is malformed. The text is released before this returns.
std::optional<outputs::casscf::CASSCFOutput> parse_casscf(text::OwnedText text);

}  // namespace kelvaro::parsers::casscf
