// Parser of ORCA's per-MO Loewdin grids: three tables printed in one layout,
//
//   LOEWDIN ORBITAL-COMPOSITIONS                  (CASSCF)
//   LOEWDIN REDUCED ORBITAL POPULATIONS PER MO    (SCF)
//   LOEWDIN REDUCED ACTIVE MOs                    (CASSCF)
//
// each title between lines of dashes (of unequal length in the SCF table,
// whose underline is followed by "THRESHOLD FOR PRINTING IS 0.1%", "0.1%%"
// in ORCA 6, and in an unrestricted run by "SPIN UP", later "SPIN DOWN",
// each before its own blocks). A block holds up to six orbitals:
//
//                         12        13        14
//                    -0.64687  -0.64330  -0.60353      energies (Eh)
//                     2.00000   2.00000   2.00000      occupations
//                    --------  --------  --------
//    0 C  pz              0.0       0.0       14.0     atom, element, shell, percent
//
// and ends at a blank line. The grid ends, after the blank lines of its last
// block, where ORCA prints the next section: at a line of dashes (over the
// next title or banner), a line of stars (of the next population analysis),
// or the next grid's title. Any other line there is a fault, not an end: a
// block head or a SPIN line that does not read must not pass for the end of
// the grid. An unrestricted grid begins with "SPIN UP", and is whole only
// with "SPIN DOWN" and its blocks before its end.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsers/section.hpp"
#include "text/line_stream.hpp"

namespace kelvaro::reader::kinds::grids {

enum class Grid : unsigned char {
    Compositions,  // LOEWDIN ORBITAL-COMPOSITIONS
    Scf,           // LOEWDIN REDUCED ORBITAL POPULATIONS PER MO
    Active,        // LOEWDIN REDUCED ACTIVE MOs
};

// "compositions", "scf", "active".
std::string_view grid_name(Grid grid) noexcept;

// The spin of the blocks that follow a "SPIN UP" / "SPIN DOWN" line; None
// in a grid that prints neither.
enum class Spin : unsigned char { None, Up, Down };

// The head of one column of a block.
struct Orbital {
    std::uint32_t number = 0;
    double energy_eh = 0;
    double occupation = 0;
};

// One line of a block's body: its label and one percentage per orbital.
struct Row {
    std::uint32_t atom = 0;
    std::string element;
    std::string shell;
};

// A complete block: `percent` holds rows.size() x orbitals.size() values,
// row by row, as printed.
struct Block {
    Spin spin = Spin::None;
    std::vector<Orbital> orbitals;
    std::vector<Row> rows;
    std::vector<float> percent;

    float at(std::size_t row, std::size_t orbital) const noexcept {
        return percent[row * orbitals.size() + orbital];
    }
};

// Takes what the parser reads, in text order.
class GridSink {
public:
    virtual ~GridSink() = default;
    // A title line (its number as LineConsumer::line_number() tells it).
    virtual void grid_start(std::uint64_t line, Grid grid) = 0;
    // The grid's "THRESHOLD FOR PRINTING IS x%" (or "x%%") line.
    virtual void threshold(float percent) = 0;
    // A block, once its blank line has ended it.
    virtual void block(const Block& block) = 0;
    // The grid has ended at a line that is not part of it.
    virtual void grid_end() = 0;
};

// What a line did to the grid: More (read as one of its lines), Row (it
// ended a block, given to the sink), End (the grid ended at it; it may be
// the title of the next grid, already begun) or Fault (it cannot be read
// there: see fault()).
using Step = parsers::section::Step;
using Fault = parsers::section::Fault;

// The parser, fed the lines of an output as it asks for them: it looks for
// the titles, then reads every line of a grid until the grid ends, handing
// each complete block to the sink. A line of a grid that cannot be read is
// a Fault, with the line and a worded reason in fault().
class GridParser final : public text::LineConsumer {
public:
    // `sink` must outlive the parser.
    explicit GridParser(GridSink& sink);
    ~GridParser() override;
    GridParser(const GridParser&) = delete;
    GridParser& operator=(const GridParser&) = delete;

    text::Want want() const noexcept override;
    void marker() override;
    // As read(), for a feeder that takes no step; the consumer calls read().
    void line(std::string_view line) override { (void)read(line); }
    void skip() override;

    // The next line the parser wants. After a Fault the grid is given up:
    // the caller starts a fresh parser for the next title.
    Step read(std::string_view line);

    // Inside a grid: the text ending now cuts it off. (A block not yet
    // ended by its blank line is not given.)
    bool in_grid() const noexcept;

    // The line of the last Fault, as read, and why.
    const Fault& fault() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> p_;
};

}  // namespace kelvaro::reader::kinds::grids
