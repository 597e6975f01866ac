// What the reader's section parsers (states, grids, rocis, socme, spectrum)
// share: lines go in, one at a time; what comes out of a line is more of
// the section, a row, the section's end, or a fault with its place, so
// that every consumer tells a line it cannot read in the same terms.
#pragma once

#include <cstdint>
#include <string>

namespace kelvaro::parsers::section {

// The line a fault stands on, as read.
struct FaultSite {
    std::uint64_t line = 0;  // 1-based; 0 when unknown
    std::string text;
};

// A line of a section that cannot be read there, and why.
struct Fault {
    FaultSite site;
    std::string reason;
};

// What one line did to the section being read.
enum class Step : std::uint8_t {
    More,   // read as one of the section's lines
    Row,    // read, and it completes a row that the parser holds
    End,    // the section is over; the line is not part of it
    Fault,  // the line cannot be read here; the parser says why
};

}  // namespace kelvaro::parsers::section
