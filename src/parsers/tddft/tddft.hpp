// Parser of the eigenvectors of the spin-orbit-coupling matrix.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "parsers/owned_text.hpp"
#include "outputs/tddft.hpp"

namespace kelvaro::parsers::tddft {

// Every line that starts a section contains this text.
inline constexpr std::string_view kSectionNeedle = "SPIN-ORBIT COUPLING";

// Takes over the whole text of an ORCA output file and returns the
// eigenvectors of the last spin-orbit-coupling section in it. Aborts with a
// missing value when the text has no such section, and with the reason when
// a section is malformed. The text is released before this returns.
//
// `first_needle`, when known, is the offset of the first kSectionNeedle in
// the text (npos: there is none), which spares the search of the text before it.
outputs::tddft::TDDFTOutput parse_tddft(text::OwnedText text, std::size_t first_needle = 0);

}  // namespace kelvaro::parsers::tddft
