// Parser of the states that a CASSCF run ends with: one section per block
// of roots (one multiplicity, and in a run with symmetry one irrep), and,
// after a state-averaged run over several blocks, the section of its
// transition energies. ORCA 3.0 to 6.1 print them alike:
//
//   ---------------------------------------------
//   CAS-SCF STATES FOR BLOCK  1 MULT= 3 NROOTS= 2
//   ---------------------------------------------
//
//   ROOT   0:  E=    -229.2311746960 Eh
//         0.96404 [     3]: 1210
//         0.02328 [     9]: 1012
//   ROOT   1:  E=    -229.1080504048 Eh  3.350 eV  27022.7 cm**-1
//         0.88577 [     0]: 2110
//
//
// The title gives "IRREP= x" before NROOTS in a run with symmetry (seen in
// ORCA 3.0); blocks are numbered from 1 up to ORCA 4, from 0 in ORCA 6.
// Each root is followed by its configurations, the weight, the index of the
// configuration and its occupation of the active orbitals. Root 0 is the
// lowest of the block; every other root gives its energy above root 0 in eV
// and cm-1 as well.
//
//   -----------------------------
//   SA-CASSCF TRANSITION ENERGIES
//   ------------------------------
//
//   LOWEST ROOT (ROOT 0 ,MULT 1) =   -229.238477687 Eh -6237.896 eV
//
//   STATE   ROOT MULT  DE/a.u.    DE/eV    DE/cm**-1
//      1:    0    3   0.007303     0.199   1602.8
//
// Only these final sections are read. During the iterations ORCA prints the
// same roots under a bare "BLOCK  1 MULT= 3 NROOTS= 2" line (ORCA 3 with
// "IRREP=Ag" at its end) between two "<<<INITIAL CI STATE CHECK>>>" lines,
// in every version from 3.0 to 6.1: those are never headed by the title
// "CAS-SCF STATES FOR BLOCK", which tells the final sections apart.
//
// A section ends, after the blank lines of its last row, at a line of
// dashes: the rule over what ORCA prints next. That is the DENSITY MATRIX
// box (ORCA 3.0 and 6.0, after two blank lines, and after the transition
// energies in ORCA 4.2), the next block's title or the transition energies'
// (ORCA 4.2, after two blank lines), or the "Spin-Determinant CI Printing"
// box (ORCA 6.1, after one blank line). Any other line there, and any line
// inside a section that is none of its own, is a fault: the rows after it
// would be lost without a word.
//
// The titles are not fixed lines (they hold numbers), so the parser waits
// for the line of dashes that ORCA draws over every title, and reads the
// line after it. A line there that holds all but one of a title's words
// (in any case, each maybe short of its last character) and does not read
// as the title is a damaged title, a fault: the section must not pass for
// absent. After a fault, too, the next line is looked at for a title, for
// the faulty line may be the rule over it.
//
// Nothing here throws (but for a failed allocation), and no line allocates
// but a title with an irrep and a fault: rows go to the sink as their lines
// are read, their texts valid during the call. Nothing here knows of files
// or Python.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "parsers/section.hpp"
#include "text/line_stream.hpp"

namespace kelvaro::reader::kinds::casscf_states {

inline constexpr std::string_view kStatesTitle = "CAS-SCF STATES FOR BLOCK";
inline constexpr std::string_view kTransitionsTitle = "SA-CASSCF TRANSITION ENERGIES";

// The two kinds of section.
enum class Section : std::uint8_t {
    States,       // CAS-SCF STATES FOR BLOCK ...
    Transitions,  // SA-CASSCF TRANSITION ENERGIES
};

// What the title of a block says.
struct Block {
    std::uint32_t block = 0;
    std::uint8_t multiplicity = 0;
    std::optional<std::string> irrep;  // "IRREP= x", where printed
    std::uint32_t roots = 0;           // NROOTS
};

// A ROOT line.
struct Root {
    std::uint32_t root = 0;  // from 0 in each block
    double energy_eh = 0;
    // Above root 0 of the block: printed for every root but root 0.
    std::optional<double> delta_ev;
    std::optional<double> delta_cm;
};

// A configuration line of a root.
struct Configuration {
    double weight = 0;
    std::uint32_t index = 0;      // the number in brackets
    std::string_view occupation;  // as printed ("1210"); valid during the call
};

// The LOWEST ROOT line of the transition energies: the state they are
// counted from.
struct Lowest {
    std::uint32_t root = 0;
    std::uint8_t multiplicity = 0;
    double energy_eh = 0;
    double energy_ev = 0;
};

// A row of the transition energies.
struct Transition {
    std::uint32_t state = 0;  // from 1
    std::uint32_t root = 0;
    std::uint8_t multiplicity = 0;
    double delta_eh = 0;
    double delta_ev = 0;
    double delta_cm = 0;
};

// Takes what the parser reads, in text order.
class Sink {
public:
    virtual ~Sink() = default;
    // A title line, read or not: a section of kind `kind` starts at the
    // line being read. Its other calls follow, or the line is a Fault (a
    // damaged title).
    virtual void start(Section kind) = 0;
    // The title of a block has been read; its roots follow.
    virtual void block(const Block& block) = 0;
    // A ROOT line of the block; its configurations follow.
    virtual void root(const Root& root) = 0;
    // A configuration line of the last root.
    virtual void configuration(const Configuration& configuration) = 0;
    // The LOWEST ROOT line of the transition energies; their rows follow.
    virtual void lowest(const Lowest& lowest) = 0;
    // A row of the transition energies.
    virtual void transition(const Transition& transition) = 0;
};

// What a line did: More (read; a title or a line of a section's head, or a
// line outside any section), Row (a ROOT, configuration or transition line,
// given to the sink), End (the section is over; the line, a rule, is not
// part of it) or Fault (the line cannot stand there: see fault()).
using Step = parsers::section::Step;

// Reads the sections of a text, one after the other. Outside a section it
// wants the rules of dashes that stand over the titles (as markers), then
// the line after one (and after a Fault), with no section open yet; inside
// a section, every line. A caller hands over every line it wants.
class Parser {
public:
    // `sink` must outlive the parser.
    explicit Parser(Sink& sink) noexcept : sink_(sink) {}

    text::Want want() const noexcept;
    // The next line is one of the rules wanted.
    void rule() noexcept;
    // The next line, `number` its number in the text (for fault()). After
    // a Fault, and after an End at a rule, the next line may be a title.
    Step line(std::string_view line, std::uint64_t number);
    // The same, with the number asked of `numbers` only when a fault needs
    // it: the line under every rule of a file is looked at, and its number
    // would cost a count of the line feeds before it.
    Step line(std::string_view line, const text::LineConsumer& numbers);
    // Gives up the section being read (a line the caller could not hand
    // over) and looks for the next rule.
    void abandon() noexcept { at_ = At::Seek; }

    // A title has been read and its section has not ended: the text ending
    // now cuts it off.
    bool in_section() const noexcept { return at_ > At::AfterRule; }
    // The kind of the section open, or of the last one.
    Section section() const noexcept { return kind_; }
    // Why the last line was a Fault, and where.
    const parsers::section::Fault& fault() const noexcept { return fault_; }

private:
    enum class At : std::uint8_t {
        Seek,       // waiting for a rule
        AfterRule,  // the line after a rule may be a title
        // A block of roots.
        StatesUnderline,  // after the title
        StatesGap,        // the blank lines before the first root
        Roots,            // reading roots and their configurations
        StatesTail,       // the blank lines after the last root
        // The transition energies.
        TransitionsUnderline,
        LowestGap,  // the blank lines before the LOWEST ROOT line
        HeaderGap,  // the blank lines between it and the column header
        Rows,
        TransitionsTail,
    };

    Step read(std::string_view line);
    Step fail(std::string reason);
    Step after_rule(std::string_view content);
    Step states_title(std::string_view content);
    Step root_line(std::string_view content);
    Step configuration_line(std::string_view content);
    Step lowest_line(std::string_view content);
    Step header_line(std::string_view content);
    Step transition_line(std::string_view content);
    // The line is a rule: the section ends, and a title may follow.
    Step end_at_rule() noexcept;

    Sink& sink_;
    At at_ = At::Seek;
    Section kind_ = Section::States;
    Block block_;
    std::uint32_t roots_read_ = 0;
    // The length of every occupation of the block, from its first one.
    std::size_t occupation_size_ = 0;
    std::uint32_t states_read_ = 0;
    std::string_view current_;
    std::uint64_t number_ = 0;
    const text::LineConsumer* numbers_ = nullptr;  // while line(line, numbers) runs
    parsers::section::Fault fault_;
};

}  // namespace kelvaro::reader::kinds::casscf_states
