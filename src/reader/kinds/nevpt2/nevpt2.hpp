// The NEVPT2 energy tables that ORCA prints after the per-root results of a
// CASSCF + NEVPT2 run:
//
//   NEVPT2 TOTAL ENERGIES                       state, root, mult, E (Eh) and
//                                               the same as EDIAG[state] (cm-1)
//   NEVPT2 TRANSITION ENERGIES                  the lowest root, then per state
//                                               DE in Eh, eV and cm-1
//   NEVPT2 CORRECTION TO THE TRANSITION ENERGY  per state DE in Eh, eV and
//                                               cm-1, each followed by its
//                                               share per excitation class
//
// each title between rules of '-'. A table ends at a blank line or a rule
// after its rows (the correction table after a state's class block): what
// ORCA prints after it. Any other line inside a table is a fault, so that a
// row that does not read is never taken for the table's end.
//
// The parser is fed one table's lines after its title and hands each state
// row to a sink as it reads it; it keeps no lines and never throws. Nothing
// here knows of files or Python.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "parsers/section.hpp"
#include "text/line_stream.hpp"

namespace kelvaro::reader::kinds::nevpt2 {

inline constexpr std::string_view kTotalTitle = "NEVPT2 TOTAL ENERGIES";
inline constexpr std::string_view kTransitionTitle = "NEVPT2 TRANSITION ENERGIES";
inline constexpr std::string_view kCorrectionTitle = "NEVPT2 CORRECTION TO THE TRANSITION ENERGY";

enum class Table : unsigned char { Total, Transition, Correction };

// "total", "transition", "correction".
std::string_view table_name(Table table) noexcept;

// One state's row, as printed: a total energy (Eh, and cm-1 as its EDIAG
// value) in the total table, a difference (Eh, eV, cm-1) in the others.
struct Row {
    std::uint32_t state = 0;
    std::uint32_t root = 0;
    std::uint8_t multiplicity = 0;
    std::optional<double> energy_eh;
    std::optional<double> energy_cm;
    std::optional<double> delta_eh;
    std::optional<double> delta_ev;
    std::optional<double> delta_cm;
};

class Sink {
public:
    virtual ~Sink() = default;
    virtual void row(const Row& row) = 0;
};

using Step = parsers::section::Step;

// Reads the tables of a text, one after the other. Between tables it wants
// their titles (as markers); inside one, every line.
class Parser {
public:
    explicit Parser(Sink& sink) noexcept : sink_(sink) {}

    text::Want want() const noexcept;
    // The next line is the title `marker` (the marker's text, trailing
    // blanks included); false when it is none of the titles.
    bool title(std::string_view marker) noexcept;
    // The next line of the table. After End or Fault the parser looks for
    // the next title.
    Step line(std::string_view line);
    // Gives up the table being read and looks for the next title.
    void abandon() noexcept { state_ = State::Seeking; }
    // Why the last line was a Fault.
    const std::string& reason() const noexcept { return reason_; }
    // A title has been read and its table has not ended.
    bool in_table() const noexcept { return state_ != State::Seeking; }
    Table table() const noexcept { return table_; }

private:
    enum class State : unsigned char {
        Seeking,
        Rule,          // the rule under the title
        Preamble,      // total: comment lines ('#') and blanks before the labels
        Lowest,        // transition: blanks, then the lowest root's line
        BeforeLabels,  // transition: blanks, then the labels
        Rows,          // total, transition: state rows up to a blank or a rule
        StateLabels,   // correction: the labels of a state's row
        StateRow,      // correction: the state's row
        AfterRow,      // correction: the blank under it
        ClassLabels,   // correction: the labels of its class block
        Classes,       // correction: one line per class up to a blank
        AfterClasses,  // correction: the next state's labels, or the end
    };

    Step fail(std::string reason);
    Step end() noexcept;
    Step lowest(std::string_view trimmed);
    Step state_row(std::string_view trimmed);
    Step class_row(std::string_view trimmed);

    Sink& sink_;
    State state_ = State::Seeking;
    Table table_ = Table::Total;
    std::string reason_;
};

}  // namespace kelvaro::reader::kinds::nevpt2
