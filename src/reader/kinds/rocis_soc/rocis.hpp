// Parser of the eigenvectors that ROCIS prints after its spin-orbit
// coupling step ("Eigenvectors of SOC calculation:"): per SOC state its
// number and energy, per component its weight, complex coefficient, the
// spin-free root it comes from and that root's spin and Ms, which are
// half-integers there ("1/2", "-3/2") and kept exact as twice their value.
//
// The block as ORCA 4.2 and 6.0 print it (one layout in both):
//
//   Eigenvectors of SOC calculation:
//   the threshold for printing is: 0.010000
//             weight         real           image    :   Root   Spin    Ms
//   State 0:           0.00 cm**-1         0.00000 eV
//           1.000000       0.542427       0.840103   :      0        1/2   -1/2
//   (an empty line after each state; after the last one more empty lines
//   and the rule of dashes, or of asterisks, of the next section's title:
//   that rule ends the block, as does the title of a next block. Anything
//   else where a state line could come is a fault, so that a damaged state
//   line does not end the block early.)
//
// Nothing of a line is kept past its call; nothing here throws but
// std::bad_alloc: a line that cannot be read is a fault handed to the sink,
// after which the parser looks for the next block.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "parsers/half_integer.hpp"
#include "parsers/section.hpp"
#include "text/line_stream.hpp"

namespace kelvaro::reader::kinds::rocis {

inline constexpr std::string_view kBlockTitle = "Eigenvectors of SOC calculation:";

// Spin and Ms are half-integers here (parsers/half_integer.hpp).
using parsers::half_integer_text;
using parsers::HalfInteger;
using parsers::HalfIntegerError;
using parsers::read_half_integer;

struct State {
    std::uint32_t n = 0;
    double energy_cm1 = 0;  // nine significant digits: binary64
    double energy_ev = 0;
};

struct Component {
    float weight = 0;
    float real = 0;
    float imag = 0;
    std::uint32_t root = 0;
    std::uint8_t two_s = 0;  // twice the spin S
    std::int8_t two_ms = 0;  // twice Ms
};

// Takes what the parser reads, in text order. Line numbers are those of
// LineConsumer::line_number() (0 when the feeder does not count lines).
class Sink {
public:
    virtual ~Sink() = default;
    // The block's title line.
    virtual void block_start(std::uint64_t line) = 0;
    virtual void state(const State& s) = 0;
    // A component of the last state.
    virtual void component(const Component& c) = 0;
    // The block has been read to its end.
    virtual void block_end() = 0;
    // A line of the open block cannot be read: the block ends there,
    // malformed.
    virtual void fault(const parsers::section::Fault& fault) = 0;
};

class RocisSocParser final : public text::LineConsumer {
public:
    // `sink` must outlive the parser.
    explicit RocisSocParser(Sink& sink) noexcept : sink_(sink) {}

    text::Want want() const noexcept override;
    void marker() override;
    void line(std::string_view line) override;
    void skip() override {}

    // Between a block's title and its end: a text that ends now cuts it off.
    bool in_block() const noexcept { return step_ != Step::Seek; }
    // Forgets the open block, if any, and looks for the next title.
    void reset() noexcept { step_ = Step::Seek; }

private:
    enum class Step : std::uint8_t {
        Seek,        // looking for a title
        Threshold,   // after the title: the threshold line, or the column header
        Header,      // after the threshold line: the column header
        FirstState,  // after the header: a state line or the empty line of a block without states
        InState,     // after a state line or a component: a component, an empty line or a state
        AfterEmpty,  // after a state's empty line: a state, more empty lines, or the block's end
    };

    void open(std::uint64_t line);
    void fault(std::string_view text, std::string reason);
    // Reads a line whose content starts with "State" and a blank.
    void read_state(std::string_view text, std::string_view content);
    void read_component(std::string_view text, std::string_view content);

    Sink& sink_;
    Step step_ = Step::Seek;
};

}  // namespace kelvaro::reader::kinds::rocis
