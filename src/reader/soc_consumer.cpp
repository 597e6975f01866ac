// The reader's consumer of SOC eigenvector blocks: one outcome per block,
// its rows straight from the parser's row sink.
#include <memory>
#include <optional>

#include "parsers/tddft/tddft.hpp"
#include "reader/columns.hpp"
#include "reader/consumer.hpp"
#include "text/utf8.hpp"

namespace kelvaro::reader {

namespace {

class SOCConsumer final : public SectionConsumer, private parsers::tddft::SOCSink {
public:
    SOCConsumer() : outcomes_(SectionKind::SOC) { restart(); }

    text::Want want() const noexcept override { return parser_->want(); }
    void marker() override {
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
        guarded(line, [&] { parser_->line(line); });
    }

    void finish(std::uint64_t last_line, std::string_view last_line_text) override {
        if (in_block_) {
            // A number fault held in the block is a fault of a line read
            // whole: the block is malformed, not merely cut off.
            guarded({}, [&] { parser_->end(); });
            if (!in_block_) return;
            close_block();
            SectionOutcome& o = outcomes_.current();
            set_incomplete(o, last_line, last_line_text);
        } else if (in_section_) {
            // A section start without its block, as ROCIS prints, in a run
            // that ORCA finished; without the termination line, the run may
            // have been cut off before the block.
            SectionOutcome& o = outcomes_.current();
            o.status = Status::Empty;
            close_block();
            if (!terminated_) set_incomplete(o, last_line, last_line_text);
        }
        in_block_ = in_section_ = false;
    }

    std::vector<SectionOutcome>& outcomes() noexcept override { return outcomes_.list(); }
    void empty_tables(SectionOutcome& o) override { SOCColumns().finish(o); }

private:
    void restart() {
        parser_ = std::make_unique<parsers::tddft::TddftParser>(
            static_cast<parsers::tddft::SOCSink&>(*this),
            parsers::tddft::SOCOptions{.wide_roots = true});
        parser_->follow_line_numbers(*this);
        in_block_ = in_section_ = false;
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
    void element(const parsers::tddft::SOCRow& row) override { columns_->element(row); }
    // The reader tells a block cut off by the end of the file itself (finish).

    void block_end(bool complete) override {
        if (!complete) return;  // finish() tells it as incomplete
        close_block();
        in_block_ = in_section_ = false;
    }

    Outcomes outcomes_;
    std::unique_ptr<parsers::tddft::TddftParser> parser_;
    std::optional<SOCColumns> columns_;
    bool in_section_ = false;
    bool in_block_ = false;
};

}  // namespace

std::unique_ptr<SectionConsumer> make_soc_consumer() {
    return std::make_unique<SOCConsumer>();
}

}  // namespace kelvaro::reader
