// Parser of the SOC states that the QDPT step of a CASSCF run prints
// ("QDPT WITH CASSCF DIAGONAL ENERGIES", the same under NEVPT2 diagonal
// energies): the lowest eigenvalue of the SOC matrix (Eh) and the energy
// stabilization (cm-1); per SOC state its energy (cm-1, eV) and Boltzmann
// population at the temperature of the header; the printing threshold; and
// per state its printed eigenvector components: weight, complex
// coefficient, and the spin-free state it comes from (block, root, spin,
// Ms). Spin and Ms are half-integers ("1/2", "-1/2") kept exact as twice
// their value, read as the ROCIS SOC parser reads them.
//
// The block as ORCA 6.1 prints it:
//
//   QDPT WITH CASSCF DIAGONAL ENERGIES
//   ----------------------------------
//   (empty lines, and the banners "COMPUTING QDPT HAMILTONIAN" and
//   "Doing QDPT with ONLY SOC!" between rules of asterisks)
//   Lowest eigenvalue of the SOC matrix:   -8853.12322152 Eh
//   Energy stabilization: -1315.94807 cm-1
//   Eigenvalues:     cm-1         eV      Boltzmann populations at T =  300.000 K
//      0:            0.00        0.0000       1.98e-01
//   (one line per state, numbered from 0; an empty line)
//   The threshold for printing is 0.0000
//   Eigenvectors:
//                            Weight      Real          Image    : Block Root    Spin   Ms
//    STATE   0:       0.0000
//                            0.260155     0.236492     0.451914 :     0    0  1/2  1/2
//   (the states in the table's order; an empty line, then the rule of
//   asterisks over "COMPUTING QDPT PROPERTIES", which ends the block)
//
// The parser keeps nothing of a line past its call and never throws but
// std::bad_alloc: a line it cannot read is a Fault with a reason, after
// which it looks for the next title.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "parsers/section.hpp"
#include "text/line_stream.hpp"

namespace kelvaro::reader::kinds::qdpt {

// What the block says before its eigenvectors.
struct Header {
    std::string_view diagonal;  // "CASSCF", "NEVPT2": from the title
    double lowest_eigenvalue_eh = 0;
    double stabilization_cm1 = 0;
    double temperature_k = 0;
    double threshold = 0;
};

// A line of the eigenvalue table.
struct Level {
    double energy_cm1 = 0;
    double energy_ev = 0;
    double population = 0;
};

// A state's line over its eigenvector ("STATE   4:     135.6469").
struct State {
    std::uint32_t n = 0;
    double energy_cm1 = 0;
};

struct Component {
    float weight = 0;
    float real = 0;
    float imag = 0;
    std::uint32_t block = 0;
    std::uint32_t root = 0;
    std::uint8_t two_s = 0;  // twice the spin S
    std::int8_t two_ms = 0;  // twice Ms
};

// Takes what the parser reads, in text order.
class Sink {
public:
    virtual ~Sink() = default;
    // A line of the eigenvalue table (its number is its index).
    virtual void level(const Level& l) = 0;
    // The header is complete: states follow.
    virtual void header(const Header& h) = 0;
    virtual void state(const State& s) = 0;
    // A component of the last state.
    virtual void component(const Component& c) = 0;
};

using Step = parsers::section::Step;

class Parser {
public:
    explicit Parser(Sink& sink) noexcept : sink_(sink) {}

    text::Want want() const noexcept;
    // The next line is a block's title, `title` its content.
    void title(std::string_view title) noexcept;
    // The next line of the block. After End or Fault the parser looks for
    // the next title; End is given for the line after the block.
    Step line(std::string_view line);
    // Gives up the open block and looks for the next title.
    void abandon() noexcept { step_ = Where::Seek; }
    const std::string& reason() const noexcept { return reason_; }
    bool in_block() const noexcept { return step_ != Where::Seek; }
    // The diagonal energies of the last title ("CASSCF", "NEVPT2").
    std::string_view diagonal() const noexcept { return header_.diagonal; }
    // The last Fault was a block's title inside the open block (an output
    // written again from its start, say): the caller opens that block.
    bool fault_at_title() const noexcept { return fault_at_title_; }

private:
    enum class Where : std::uint8_t {
        Seek,
        Rule,        // after the title: its underline of dashes
        Preamble,    // banners and empty lines, up to the lowest eigenvalue
        Stabilize,   // the energy stabilization
        Levels,      // the eigenvalue table's header
        Level,       // a line of the table, or the empty line after it
        Threshold,   // the threshold for printing
        Vectors,     // "Eigenvectors:"
        Columns,     // the column header
        FirstState,  // the first state's line
        InState,     // a component, the next state's line, or the empty line
        AfterEmpty,  // after the last state: the rule that ends the block
    };

    Step fail(std::string reason);
    Step read_level(std::string_view content);
    Step read_state(std::string_view content);
    Step read_component(std::string_view content);

    Sink& sink_;
    Where step_ = Where::Seek;
    Header header_;
    std::uint32_t levels_ = 0;  // lines of the eigenvalue table
    std::uint32_t states_ = 0;  // state lines read
    std::string reason_;
    bool fault_at_title_ = false;
};

}  // namespace kelvaro::reader::kinds::qdpt
