// The reader's consumer of SOC eigenvector blocks: one outcome per block,
// its rows straight from the parser's row sink.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parsers/soc/soc_block.hpp"
#include "reader/columns.hpp"
#include "reader/consumer.hpp"
#include "reader/kinds/soc/soc_schema.hpp"
#include "text/cursors.hpp"

namespace kelvaro::reader {

namespace {

// The line with which TD-DFT starts its SOC section (ORCA 5 and 6); ROCIS
// starts one with the banner alone, and prints no block in it.
constexpr std::string_view kTddftStart = "TD-DFT/TDA SPIN-ORBIT COUPLING";

constexpr std::string_view kColumnHeads[] = {"E(cm-1)", ":", "Root", "Spin", "Ms"};

// A line of an eigenvector block as ORCA prints it, for what the module's
// parser passes over: fields beyond the six of a component line (a number
// split in two shifts every later one), more than the number and the
// energy on a STATE line, any other line starting with "E" than the block
// header and the column heading. The reason when the line does not fit,
// else empty; the module's parser stays the judge of everything it reads.
// `f` is scratch space for the fields, kept by the caller so that no line
// allocates.
std::string block_line_fault(std::string_view line, std::vector<std::string_view>& f) {
    const std::string_view content = text::trim(line);
    if (content.empty() || content == "Eigenvectors of the SOC matrix:") return {};
    if (content.front() == 'E') {
        if (text::fields_up_to(content, 8, f) && f.size() == 8 && f[0] == kColumnHeads[0] &&
            f[1] == "Weight" && f[2] == "Real" && f[3] == "Imag" && f[4] == kColumnHeads[1] &&
            f[5] == kColumnHeads[2] && f[6] == kColumnHeads[3] && f[7] == kColumnHeads[4])
            return {};
        return "an unknown line in the eigenvector block: the column heading reads "
               "'E(cm-1) Weight Real Imag : Root Spin Ms'";
    }
    text::PieceCursor pieces(content, ":");
    const std::string_view first = *pieces.next();
    const std::optional<std::string_view> second = pieces.next();
    const bool one_colon = second && !pieces.next();
    // Each side of the colon holds exactly `n` fields (the first side's
    // stay in `f`, then the second's).
    const auto sides = [&](std::size_t n, std::size_t m) {
        return one_colon && text::fields_up_to(first, n, f) && f.size() == n &&
               (content.front() != 'S' || f[0] == "STATE") && text::fields_up_to(*second, m, f) &&
               f.size() == m;
    };
    if (content.front() == 'S') {
        if (sides(2, 1)) return {};
        return "a STATE line reads 'STATE n: energy'";
    }
    if (sides(3, 3)) return {};
    return "a component line reads 'weight real imag : root spin ms', three numbers on each "
           "side of one colon";
}

class SOCConsumer final : public ConsumerFrame<SOCConsumer, SOCColumns>,
                          private parsers::soc::SOCSink {
public:
    SOCConsumer() : ConsumerFrame(SectionKind::SOC) { restart(); }

    // The line that the module's parser passes over unread after a block
    // header is read here (it must be blank), then passed over.
    text::Want want() const noexcept override {
        const text::Want w = parser_->want();
        return w.kind == text::Want::Kind::Skip ? text::Want::line() : w;
    }
    void marker() override {
        if (parser_->place() == parsers::soc::SocBlockParser::Place::Outside)
            start_text_.assign(marker_text());
        guarded({}, [&] { parser_->marker(); });
    }
    void skip() override {
        guarded({}, [&] { parser_->skip(); });
    }
    void finish(std::uint64_t last_line, std::string_view last_line_text) override {
        if (in_block_) {
            // A number fault held in the block is a fault of a line read
            // whole: the block is malformed, not merely cut off.
            guarded({}, [&] { parser_->end(); });
            if (!in_block_) return;
            if (held_) {
                refuse_held();
                in_block_ = in_section_ = false;
                return;
            }
            close_cut(last_line, last_line_text);
        } else if (in_section_) {
            // A section start without its block, as ROCIS prints, in a run
            // that ORCA finished; without the termination line, the run may
            // have been cut off before the block. TD-DFT always prints the
            // block after its own start line: without it, the block's
            // header was damaged past knowing.
            SectionOutcome& o = outcomes_.current();
            o.status = Status::Empty;
            close();
            if (!terminated_)
                set_incomplete(o, last_line, last_line_text);
            else if (text::trim(start_text_) == kTddftStart)
                set_malformed(o,
                              "the TD-DFT SOC section that starts here has no 'Eigenvectors of "
                              "the SOC matrix:' block",
                              o.start_line, start_text_);
        }
        in_block_ = in_section_ = false;
    }

private:
    friend ConsumerFrame;

    // (A line that is not UTF-8 outside a section is no line of one:
    // nothing reads it.)
    bool open() const noexcept { return in_section_; }
    // Only a block's last line is cut off; the section's own lines before
    // it are read by the module's parser as it reads them.
    bool cut_at_end() const noexcept { return in_block_; }
    void read(std::string_view line) {
        if (parser_->want().kind == text::Want::Kind::Skip) {
            if (!text::trim(line).empty())
                hold("a blank line was expected under the block header", line);
            guarded({}, [&] { parser_->skip(); });
            return;
        }
        if (in_block_ && !held_) hold(block_line_fault(line, fields_), line);
        guarded(line, [&] { parser_->line(line); });
    }
    void aborted(const runtime::Abort& a, std::string_view line) {
        if (!in_section_) outcomes_.open(line_number());
        ConsumerFrame::aborted(a, line);
    }
    const parsers::soc::FaultSite& fault_site() const noexcept { return parser_->fault_site(); }

    void restart() {
        parser_ = std::make_unique<parsers::soc::SocBlockParser>(
            static_cast<parsers::soc::SOCSink&>(*this),
            parsers::soc::SOCOptions{.wide_roots = true});
        parser_->follow_line_numbers(*this);
        in_block_ = in_section_ = false;
        held_.reset();
    }

    // Keeps the first line of the block that does not fit its layout.
    void hold(std::string reason, std::string_view line) {
        if (reason.empty() || held_) return;
        held_.emplace(Held{std::move(reason), line_number(), std::string(line)});
    }

    // The block read by the module, but a line of it does not fit.
    void refuse_held() {
        set_malformed(outcomes_.current(), held_->reason, held_->line, held_->text);
        columns_.reset();
        held_.reset();
    }

    // SOCSink
    void section_start(std::uint64_t line) override {
        outcomes_.open(line);
        in_section_ = true;
    }
    void block_start(std::uint64_t) override {
        in_block_ = true;
        columns_.emplace();
    }
    void state(std::uint32_t n, float energy) override { columns_->state(n, energy); }
    void element(const parsers::soc::SOCRow& row) override { columns_->element(row); }
    // The reader tells a block cut off by the end of the file itself (finish).

    void block_end(bool complete) override {
        if (!complete) return;  // finish() tells it as incomplete
        if (held_)
            refuse_held();
        else
            close();
        in_block_ = in_section_ = false;
    }

    std::unique_ptr<parsers::soc::SocBlockParser> parser_;
    struct Held {
        std::string reason;
        std::uint64_t line;
        std::string text;
    };

    bool in_section_ = false;
    bool in_block_ = false;
    std::optional<Held> held_;
    std::string start_text_;                // the line that started the section, as printed
    std::vector<std::string_view> fields_;  // block_line_fault()'s scratch
};

}  // namespace

std::unique_ptr<SectionConsumer> make_soc_consumer() {
    return std::make_unique<SOCConsumer>();
}

std::span<const ColumnSpec> soc_columns() noexcept {
    return schemas::soc;
}

}  // namespace kelvaro::reader
