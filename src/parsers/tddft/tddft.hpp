// Parser of the eigenvectors of the spin-orbit-coupling matrix.
#pragma once

#include <string>

#include "parsers/owned_text.hpp"
#include "outputs/tddft.hpp"

namespace kelvaro::parsers::tddft {

// Takes over the whole text of an ORCA output file and returns the
// eigenvectors of the last spin-orbit-coupling section in it. Aborts with a
// missing value when the text has no such section, and with the reason when
// a section is malformed. The text is released before this returns.
outputs::tddft::TDDFTOutput parse_tddft(text::OwnedText text);

}  // namespace kelvaro::parsers::tddft
