// The reader's consumer of SOC eigenvector blocks: one outcome per block,
// its rows straight from the parser's row sink.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsers/soc/soc_block.hpp"
#include "reader/columns.hpp"
#include "reader/consumer.hpp"
#include "text/cursors.hpp"
#include "text/utf8.hpp"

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

class SOCConsumer final : public SectionConsumer, private parsers::soc::SOCSink {
public:
    SOCConsumer() : outcomes_(SectionKind::SOC) { restart(); }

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
    void line(std::string_view line) override {
        if (at_end_ && in_block_) {
            // A block line cut off by the end of the file is not read: the
            // block is incomplete, and its last line may be cut anywhere.
            return;
        }
        if (!text::is_valid_utf8(line)) {
            not_utf8(line);
            return;
        }
        if (parser_->want().kind == text::Want::Kind::Skip) {
            if (!text::trim(line).empty())
                hold("a blank line was expected under the block header", line);
            guarded({}, [&] { parser_->skip(); });
            return;
        }
        if (in_block_ && !held_) hold(block_line_fault(line, fields_), line);
        guarded(line, [&] { parser_->line(line); });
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
            close_block();
            SectionOutcome& o = outcomes_.current();
            set_incomplete(o, last_line, last_line_text);
        } else if (in_section_) {
            // A section start without its block, as ROCIS prints, in a run
            // that ORCA finished; without the termination line, the run may
            // have been cut off before the block. TD-DFT always prints the
            // block after its own start line: without it, the block's
            // header was damaged past knowing.
            SectionOutcome& o = outcomes_.current();
            o.status = Status::Empty;
            close_block();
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

    std::vector<SectionOutcome>& outcomes() noexcept override { return outcomes_.list(); }
    void empty_tables(SectionOutcome& o) override { SOCColumns().finish(o); }

private:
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

    template <class F>
    void guarded(std::string_view line, F&& f) {
        try {
            f();
        } catch (runtime::Abort& a) {
            if (!in_section_) outcomes_.open(line_number());
            malformed_by(outcomes_.current(), a, parser_->fault_site(), line);
            columns_.reset();
            restart();
        }
    }

    void not_utf8(std::string_view line) {
        if (!in_section_) return;  // not a line of a section: nothing reads it
        set_malformed(outcomes_.current(), kNotUtf8, line_number(), line);
        columns_.reset();
        restart();
    }

    void close_block() {
        SectionOutcome& o = outcomes_.current();
        if (columns_) {
            std::move(*columns_).finish(o);
            columns_.reset();
        }
        if (o.status == Status::Ok && (o.parents == nullptr || o.parents->num_rows() == 0))
            o.status = Status::Empty;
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
            close_block();
        in_block_ = in_section_ = false;
    }

    Outcomes outcomes_;
    std::unique_ptr<parsers::soc::SocBlockParser> parser_;
    struct Held {
        std::string reason;
        std::uint64_t line;
        std::string text;
    };

    std::optional<SOCColumns> columns_;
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

}  // namespace kelvaro::reader
