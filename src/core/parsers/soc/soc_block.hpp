// The line grammar of the eigenvector blocks of the spin-orbit-coupling
// matrix, read into a sink: the module's tddft parser keeps the records of
// the last section, the reader's SOC consumer builds its columns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "text/line_stream.hpp"

namespace kelvaro::parsers::soc {

// Every line that starts a section contains this text.
inline constexpr std::string_view kSectionNeedle = "SPIN-ORBIT COUPLING";

// One component line of an eigenvector, as read. `root` is as wide as the
// widest reading (SOCOptions::wide_roots); otherwise it is below 256.
struct SOCRow {
    float weight = 0;
    float real = 0;
    float imag = 0;
    std::uint32_t root = 0;
    std::uint8_t spin = 0;
    std::int8_t ms = 0;
};

// Takes what the parser reads, as it reads it, in text order. Line numbers
// are those of LineConsumer::line_number() (0 when the feeder does not count
// lines); during a call, the parser's line_number() is the number of the
// line the call comes from.
class SOCSink {
public:
    virtual ~SOCSink() = default;
    // A section start line.
    virtual void section_start(std::uint64_t line) = 0;
    // The section's "Eigenvectors of the SOC matrix:" line: its block begins.
    virtual void block_start(std::uint64_t line) = 0;
    // A state line of the block.
    virtual void state(std::uint32_t n, float energy) = 0;
    // A component line of the last state (a component before the first
    // state of a block is read, but has no state and is not given).
    virtual void element(const SOCRow& row) = 0;
    // The block ends: at its empty line (complete), or with the text.
    virtual void block_end(bool complete) = 0;
};

struct SOCOptions {
    // Roots are read as 32-bit numbers; otherwise as 8-bit ones, the
    // module's reading, where 256 and above is an overflow.
    bool wide_roots = false;
};

// The line whose content made the parser abort.
struct FaultSite {
    std::uint64_t line = 0;  // 1-based; 0 when unknown or when no line is at fault
    std::string text;
};

// The parser, fed the lines of an ORCA output file as it asks for them:
// it looks for section starts, then for the block header, and reads the
// lines of the eigenvector block as they come, handing each state and
// component to a sink. Nothing of a line is kept past its call.
//
// Faults: a line that does not have the form of a block line aborts at
// once; a number that does not read aborts when its block ends, unless a
// line of that form comes first (in the same block, it takes precedence).
// Of the numbers, the first one in text order decides; after it, nothing
// more of the block is given to the sink.
class SocBlockParser : public text::LineConsumer {
public:
    // Gives everything to `sink`, which must outlive the parser.
    explicit SocBlockParser(SOCSink& sink, SOCOptions options = {});
    ~SocBlockParser() override;
    SocBlockParser(const SocBlockParser&) = delete;
    SocBlockParser& operator=(const SocBlockParser&) = delete;

    text::Want want() const noexcept override;
    void marker() override;
    void line(std::string_view line) override;
    void skip() override;

    // Where the text so far has left the parser.
    enum class Place : unsigned char {
        Outside,      // outside any section
        BeforeBlock,  // in a section, before its block (ROCIS prints none)
        InBlock,      // inside a block
    };
    Place place() const noexcept;

    // The text has ended (call once, after its last line): an open block
    // ends incomplete, or aborts with the number fault it holds.
    void end();

    // Whether a section start has been read since the parser was made or
    // restarted.
    bool had_section() const noexcept;

    // The parser as it was made, with the same sink and options.
    void restart();

    // After an abort has left one of the calls above: the line that caused
    // it.
    const FaultSite& fault_site() const noexcept;
    // For an abort that no line caused.
    void clear_fault_site() noexcept;

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace kelvaro::parsers::soc
