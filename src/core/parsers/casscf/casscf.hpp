// Parser of the Loewdin orbital-composition table of CASSCF runs.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "outputs/casscf.hpp"
#include "text/line_stream.hpp"

namespace kelvaro::parsers::casscf {

// The title line of the table.
inline constexpr std::string_view kTitle = "LOEWDIN ORBITAL-COMPOSITIONS";

// The parser, fed the lines of an ORCA output file as it asks for them: it
// looks for the first title line, then for the underline, and classifies
// the lines of the section up to its end. Blocks of the table are assembled
// as soon as they are complete, and their lines dropped; a fault found in
// assembly is held until the section has been classified to its end, where
// a fault of classification takes precedence. Aborts with the reason when
// the table is malformed.
class CasscfParser final : public text::LineConsumer {
public:
    CasscfParser();
    ~CasscfParser() override;

    text::Want want() const noexcept override;
    void marker() override;
    void line(std::string_view line) override;
    void skip() override;

    // The text has ended: returns the table, or nothing when the text has
    // no title line, and releases everything else.
    std::optional<outputs::casscf::CASSCFOutput> finish();

private:
    struct State;
    std::unique_ptr<State> s_;
};

// The table that follows the first "LOEWDIN ORBITAL-COMPOSITIONS" title line
// of a whole text, or nothing when there is no such line; read line by line
// (for tests, fuzzing and benchmarks; the module streams the file through a
// CasscfParser).
std::optional<outputs::casscf::CASSCFOutput> parse_casscf(std::string_view text);

}  // namespace kelvaro::parsers::casscf
