// Parser of the eigenvectors of the spin-orbit-coupling matrix.
#pragma once

#include <memory>
#include <string_view>

#include "outputs/tddft.hpp"
#include "text/line_stream.hpp"

namespace kelvaro::parsers::tddft {

// Every line that starts a section contains this text.
inline constexpr std::string_view kSectionNeedle = "SPIN-ORBIT COUPLING";

// The parser, fed the lines of an ORCA output file as it asks for them:
// it looks for section starts, then for the block header, and reads the
// lines of the eigenvector block. Each block is assembled into eigenvectors
// when it ends, and replaces the one of an earlier section. Only the lines
// of the current block are kept. Aborts with the reason when a section is
// malformed.
class TddftParser final : public text::LineConsumer {
public:
    TddftParser();
    ~TddftParser() override;

    text::Want want() const noexcept override;
    void marker() override;
    void line(std::string_view line) override;
    void skip() override;

    // The text has ended: returns the eigenvectors of the last section and
    // releases everything else. Aborts with a missing value when the text
    // has no section.
    outputs::tddft::TDDFTOutput finish();

private:
    struct State;
    std::unique_ptr<State> s_;
};

// The eigenvectors of the last spin-orbit-coupling section of a whole text,
// read line by line (for tests, fuzzing and benchmarks; the module streams
// the file through a TddftParser).
outputs::tddft::TDDFTOutput parse_tddft(std::string_view text);

}  // namespace kelvaro::parsers::tddft
