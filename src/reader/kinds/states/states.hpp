// Parser of the spin-free excited states of a TD-DFT or TDA run: the blocks
// titled "TD-DFT/TDA EXCITED STATES (SINGLETS)" or "(TRIPLETS)", the
// open-shell (UKS/UHF) block titled "TD-DFT/TDA EXCITED STATES" alone, and
// the same without "/TDA" (full TD-DFT).
//
// A block, as ORCA 4 to 6 print it:
//
//   TD-DFT/TDA EXCITED STATES (SINGLETS)
//   ------------------------------------
//
//   the weight of the individual excitations are printed if larger than 1.0e-02
//
//   STATE  1:  E=   0.196682 au      5.352 eV    43166.7 cm**-1 <S**2> =   0.000000 Mult 1
//       33a ->  35a  :     0.563022 (c=  0.75034767)
//        Symmetry: Bu
//
//   STATE  2:  ...
//
// "<S**2> = x" (ORCA 5 on), "Mult m" (ORCA 6) and the irrep of a run with
// symmetry may each be absent. ORCA 5 prints the irrep on a "Symmetry:"
// line, ORCA 6 on the STATE line before Mult:
//
//   STATE  1:  E=   0.196688 au      5.352 eV    43168.0 cm**-1 <S**2> =   0.000000 Sym: Bu Mult 1
//
// In the open-shell block the states are of no one spin: ORCA 6 prints the
// multiplicity it estimates from <S**2> (Mult 2, Mult 4), ORCA 5 none.
// Full TD-DFT prints its de-excitations with "<-".
//
// Every block ends, after the blank lines of its last state, at a line of
// dashes (the underline of the next section's title) or of stars (the
// triplets' banner), or at the next title of a block of states. Any other
// line there is a damaged line inside the block, not its end: the block is
// malformed there, for the states after it would be lost without a word.
//
// When triplets were asked for, ORCA announces their calculation right
// after the singlets, in a box of stars:
//
//                     ********************************
//                     * Entering triplet calculation *
//                     ********************************
//
// and the block of triplets comes after its Davidson iterations. Those
// lines are read one by one until the title comes, so that a damaged title
// (in another case, or with other whitespace around it) or a block header
// without its title is told as such instead of leaving the singlets alone.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsers/section.hpp"
#include "text/line_stream.hpp"

namespace kelvaro::reader::kinds::states {

// Every title contains this text.
inline constexpr std::string_view kTitleNeedle = "EXCITED STATES";

// The line (after trim) that announces the block of triplets.
inline constexpr std::string_view kTripletBanner = "* Entering triplet calculation *";

// What the title of a block says.
struct Block {
    bool tda = true;  // "TD-DFT/TDA"; false for "TD-DFT"
    // SINGLETS 1, TRIPLETS 3; none for the open-shell block.
    std::optional<std::uint8_t> multiplicity = 1;
};

struct Excitation {
    std::uint32_t from = 0;  // the orbital left, as numbered in the output
    char from_spin = 'a';    // 'a' or 'b', as printed
    std::uint32_t to = 0;    // the orbital entered
    char to_spin = 'a';
    bool deexcitation = false;  // printed with "<-"
    double weight = 0;
    double coefficient = 0;
};

// One state of a block with its excitations, in the order printed.
struct State {
    std::uint32_t number = 0;
    double energy_eh = 0;
    double energy_ev = 0;
    double energy_cm = 0;
    std::optional<double> s_squared;
    std::optional<std::uint8_t> multiplicity;  // "Mult m", where printed
    std::optional<std::string> symmetry;       // "Sym: x" or a "Symmetry: x" line
    std::vector<Excitation> excitations;
};

// Takes what the parser reads, in text order.
class StatesSink {
public:
    virtual ~StatesSink() = default;
    // A title line: its number, as the caller gave it, and its text.
    virtual void block_start(std::uint64_t line, std::string_view text, const Block& block) = 0;
    // A state of the current block, once its blank line has ended it.
    virtual void state(const State& state) = 0;
    // The block has ended at a line that is not part of it.
    virtual void block_end() = 0;
    // After a block of singlets: the triplet calculation is announced at
    // `line` (the line's number and its text).
    virtual void triplets_announced(std::uint64_t line, std::string_view text) = 0;
};

// What a line did: More (read: a line of a block, of what comes between
// the singlets and their triplets, or of no block), End (the block has
// ended at the line, which is not part of it; it may be the title of the
// next block, or the row of stars before the triplets' banner) or Fault
// (the line cannot stand there: see fault()). States go to the sink as
// each ends.
using Step = parsers::section::Step;

// The parser, fed the lines of an output as it asks for them: it looks for
// titles, then reads every line of a block until the block ends, handing
// each complete state to the sink. A line of a block that cannot be read is
// a Fault, told with its reason and the line by fault(); the caller starts
// a new parser after one.
class StatesParser final {
public:
    // `sink` must outlive the parser.
    explicit StatesParser(StatesSink& sink);
    ~StatesParser();
    StatesParser(const StatesParser&) = delete;
    StatesParser& operator=(const StatesParser&) = delete;

    text::Want want() const noexcept;
    // The next line, numbered `number` in the text, is one of the titles
    // wanted: `title` is its content after trim leading.
    void title(std::string_view title, std::uint64_t number);
    // The next line, numbered `number` in the text (for fault()).
    Step line(std::string_view line, std::uint64_t number);

    // The next line cannot be read as text (it is not UTF-8). Inside a
    // block the caller faults instead; outside one it is none of the lines
    // looked for.
    void unreadable_line() noexcept;

    // Inside a block: the text ending now cuts it off. (A state not yet
    // ended by its blank line is not given.)
    bool in_block() const noexcept;
    // Between a block of singlets and the line after the row of stars that
    // ended it, which may announce the triplets: the text ending now cuts
    // the run off too.
    bool awaits_banner() const noexcept;
    // After the banner, before the title of the triplets it announced.
    bool awaits_triplets() const noexcept;

    // Why the last line was a Fault, and where.
    const parsers::section::Fault& fault() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> p_;
};

}  // namespace kelvaro::reader::kinds::states
