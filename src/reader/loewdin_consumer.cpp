// The reader's consumer of Loewdin orbital-composition tables: one outcome
// per table, every table of the file.
#include <memory>
#include <optional>

#include "parsers/casscf/casscf.hpp"
#include "reader/columns.hpp"
#include "reader/consumer.hpp"
#include "text/utf8.hpp"

namespace kelvaro::reader {

namespace {

// Holds one parser at a time and swaps it for a fresh one after each table or fault. in_section_
// is true from a table's title until its outcome is settled, and meanwhile outcomes_.current() is
// that table's.
class LoewdinConsumer final : public SectionConsumer {
public:
    LoewdinConsumer() : outcomes_(SectionKind::Loewdin) { restart(); }

    text::Want want() const noexcept override { return parser_->want(); }
    void marker() override {
        const bool title = !in_section_;
        // A marker outside a table is a title. Its outcome is opened before the parser sees the
        // marker, so a fault raised there marks this table and not the one before.
        if (title) {
            outcomes_.open(line_number());
            in_section_ = true;
        }
        guarded({}, [&] { parser_->marker(); });
    }
    void skip() override {
        guarded({}, [&] { parser_->skip(); });
    }
    void line(std::string_view line) override {
        if (at_end_) return;  // cut off by the end of the file: see finish()
        if (!text::is_valid_utf8(line)) {
            malformed_here(kNotUtf8, line);
            return;
        }
        guarded(line, [&] { parser_->line(line); });
        // A fault in the call above has already restarted the parser and cleared in_section_, so
        // the table is not ended a second time.
        if (in_section_ && parser_->want().kind == text::Want::Kind::Nothing) end_table();
    }

    void finish(std::uint64_t last_line, std::string_view last_line_text) override {
        if (!in_section_) return;
        // The file ends inside the table: the blocks completed so far are
        // kept (an incomplete table's rows are given only on request).
        SectionOutcome& o = outcomes_.current();
        if (parser_->holds_fault()) {
            // A fault of a block read whole: malformed, not merely cut off.
            guarded({}, [&] { (void)parser_->finish(); });
            // The fault was raised and recorded as malformed; going on would overwrite that status
            // with incomplete.
            if (!in_section_) return;
        }
        outputs::casscf::CASSCFOutput partial = parser_->take_assembled();
        loewdin_tables(partial, o);
        set_incomplete(o, last_line, last_line_text);
        in_section_ = false;
    }

    std::vector<SectionOutcome>& outcomes() noexcept override { return outcomes_.list(); }
    void empty_tables(SectionOutcome& o) override {
        outputs::casscf::CASSCFOutput none;
        loewdin_tables(none, o);
    }

private:
    // The new parser must be tied to this consumer's line numbers again, as the old one took its
    // link with it.
    void restart() {
        parser_ = std::make_unique<parsers::casscf::CasscfParser>();
        parser_->follow_line_numbers(*this);
        in_section_ = false;
    }

    void end_table() {
        SectionOutcome& o = outcomes_.current();
        try {
            std::optional<outputs::casscf::CASSCFOutput> out = parser_->finish();
            if (out) loewdin_tables(*out, o);
            // No output leaves the parents null, and an output without orbitals gives zero parent
            // rows; both count as empty.
            o.status =
                (o.parents == nullptr || o.parents->num_rows() == 0) ? Status::Empty : Status::Ok;
        } catch (runtime::Abort& a) {
            malformed_by(o, a, parser_->fault_site(), {});
        }
        restart();
    }

    void malformed_here(std::string_view reason, std::string_view line) {
        if (!in_section_) return;
        set_malformed(outcomes_.current(), reason, line_number(), line);
        restart();
    }

    // Catches only Abort; other exceptions, such as bad_alloc, pass through to the caller. The
    // fault site belongs to the parser, so it is read before restart() destroys that parser.
    template <class F>
    void guarded(std::string_view line, F&& f) {
        try {
            f();
        } catch (runtime::Abort& a) {
            malformed_by(outcomes_.current(), a, parser_->fault_site(), line);
            restart();
        }
    }

    Outcomes outcomes_;
    std::unique_ptr<parsers::casscf::CasscfParser> parser_;
    bool in_section_ = false;
};

}  // namespace

std::unique_ptr<SectionConsumer> make_loewdin_consumer() {
    return std::make_unique<LoewdinConsumer>();
}

}  // namespace kelvaro::reader
