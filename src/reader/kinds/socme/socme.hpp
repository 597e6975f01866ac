// The SOC matrix-element tables that ORCA prints after the spin-orbit
// coupling of TD-DFT states: "CALCULATED SOCME BETWEEN TRIPLETS AND
// SINGLETS" (<T|HSO|S> per Cartesian component Z X Y in ORCA 5 and 6, and
// per Ms sublevel 0 -1 +1 in ORCA 6) and ORCA 6's "CALCULATED REDUCED SOCME
// BETWEEN TRIPLETS AND SINGLETS" (one real number per <I|Lk Sk|J>). The
// reduced table counts its triplets I from 0, the others their T from 1 (its
// I = 0 is T = 1; its J is S): the sink is given T throughout, so that a pair
// has the same roots in every table.
//
// The parser is fed one table's lines after its title and hands each row to
// a sink as it reads it; it keeps no lines. It never throws: a line it cannot
// read ends the table with a reason. Nothing here knows of files or Python.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parsers/section.hpp"
#include "text/line_stream.hpp"

namespace kelvaro::reader::kinds::socme {

inline constexpr std::string_view kTitle = "CALCULATED SOCME BETWEEN TRIPLETS AND SINGLETS";
inline constexpr std::string_view kReducedTitle =
    "CALCULATED REDUCED SOCME BETWEEN TRIPLETS AND SINGLETS";

// How a table's header names its components.
enum class Layout : unsigned char {
    Cartesian,  // "T S Z X Y": complex <T|HSO|S> per Cartesian component
    Spherical,  // "T S MS= 0 -1 +1": complex <T,Ms|HSO|S> per sublevel
    Reduced,    // "I J cm-1 ...": one real <I|Lk Sk|J> per component
};

// What a table's header says.
struct Header {
    Layout layout = Layout::Cartesian;
    std::string_view title;               // kTitle or kReducedTitle, told by the header
    std::vector<std::string> components;  // as printed: "Z", "-1", "Lx Sx", ...
    std::vector<std::int8_t> ms;          // Spherical: the Ms of each component
};

// One component's value in cm-1; `imag` is 0 in a reduced table, which
// prints real numbers only.
struct Value {
    float real = 0;
    float imag = 0;
};

// Where the rows go, as they are read.
class Sink {
public:
    virtual ~Sink() = default;
    // The header has been read; rows of this table follow.
    virtual void table(const Header& header) = 0;
    // One row: one value per component of the header, in its order.
    // `triplet_root` is T, from 1 (a reduced table's printed I + 1).
    virtual void row(std::uint32_t triplet_root, std::uint32_t singlet_root,
                     std::span<const Value> values) = 0;
};

// What a line did to the table: More (read as one of its lines; its rows
// go to the sink), End (a blank or rule line after the rows: the table is
// over) or Fault (not a line the table can have here: see reason()).
using Step = parsers::section::Step;

// Reads the tables of a text, one after the other. Between tables it wants
// their titles (as markers); inside one, every line.
class Parser {
public:
    explicit Parser(Sink& sink) noexcept : sink_(sink) {}

    text::Want want() const noexcept;
    // The next line is a table's title.
    void title() noexcept;
    // The next line of the table. After End or Fault the parser looks
    // for the next title.
    Step line(std::string_view line);
    // Gives up the table being read (a line the caller could not hand
    // over) and looks for the next title.
    void abandon() noexcept { state_ = State::Seeking; }
    // Why the last line was a Fault.
    const std::string& reason() const noexcept { return reason_; }
    // A title has been read and its table has not ended.
    bool in_table() const noexcept { return state_ != State::Seeking; }
    // The header has been read (the table has rows, or could have).
    bool has_header() const noexcept { return state_ == State::Rows; }

private:
    enum class State : unsigned char { Seeking, Rule, Caption, Labels, Underline, Rows };

    Step fail(std::string reason);
    Step caption(std::string_view line);
    Step labels(std::string_view line);
    Step full_row(std::string_view line);
    Step reduced_row(std::string_view line);

    Sink& sink_;
    State state_ = State::Seeking;
    bool reduced_ = false;
    Header header_;
    std::vector<Value> values_;
    std::string reason_;
};

}  // namespace kelvaro::reader::kinds::socme
