// Parser of the Loewdin orbital-composition table of CASSCF runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "module/outputs/casscf.hpp"
#include "text/line_stream.hpp"

namespace kelvaro::module::parsers::casscf {

// The title line of the table.
inline constexpr std::string_view kTitle = "LOEWDIN ORBITAL-COMPOSITIONS";

// The line that a fault of the table lies in.
struct FaultSite {
    std::uint64_t line = 0;  // its 1-based number (0 when the lines are not counted)
    std::string text;        // its text, without the line end
};

// How the table that a parser was fed has ended, as far as it was fed.
enum class TableEnd : unsigned char {
    NoTitle,    // no title line has come
    Open,       // the title has come, and the section has not ended yet
    Divider,    // the section ended at its divider (a line that begins with 28 dashes)
    EndOfText,  // the text ended after the title, before the divider
};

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
    std::optional<module::outputs::casscf::CASSCFOutput> finish();

    // Once an abort has escaped line() or finish() (or the LineStream that
    // held it): the line whose content it reports. For a line that cannot
    // be classified, that line; for a fault of assembly, the line of the
    // token that was being read (a header line whose field is not a
    // number, the line that stands where the divider should); when the
    // tokens ran out, the last line of the section (its divider, or the last
    // line read before the text ended). Numbers are the consumer's
    // line_number().
    const FaultSite& fault_site() const noexcept;

    // True when a fault of assembly is held, to be raised by finish().
    bool holds_fault() const noexcept;

    // Right after line(): the number of whitespace-separated fields of that
    // line, when it was classified as a line of fields; 0 for an empty line
    // or a divider.
    std::uint32_t last_field_count() const noexcept { return last_fields_; }

    // Instead of finish(), for a text that ended inside the table: the
    // orbitals of the blocks assembled so far (those ended by their empty
    // line), releasing everything else. A block that the text cut off is
    // not assembled.
    module::outputs::casscf::CASSCFOutput take_assembled();

    // How the table has ended; kept after finish().
    TableEnd table_end() const noexcept { return end_; }

    // The number of the title line (line_number() when it came); 0 before
    // it has come. Kept after finish().
    std::uint64_t title_line() const noexcept { return title_line_; }

private:
    struct State;
    std::unique_ptr<State> s_;
    TableEnd end_ = TableEnd::NoTitle;
    std::uint64_t title_line_ = 0;
    std::uint32_t last_fields_ = 0;
};

// The table that follows the first "LOEWDIN ORBITAL-COMPOSITIONS" title line
// of a whole text, or nothing when there is no such line; read line by line
// (for tests, fuzzing and benchmarks; the module streams the file through a
// CasscfParser).
std::optional<module::outputs::casscf::CASSCFOutput> parse_casscf(std::string_view text);

}  // namespace kelvaro::module::parsers::casscf
