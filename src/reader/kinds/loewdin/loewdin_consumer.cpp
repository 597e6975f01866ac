// The reader's consumer of Loewdin orbital-composition tables: one outcome
// per table, every table of the file.
#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "module/parsers/casscf/casscf.hpp"
#include "reader/columns.hpp"
#include "reader/consumer.hpp"
#include "reader/kinds/loewdin/loewdin_schema.hpp"
#include "text/cursors.hpp"

namespace kelvaro::reader {

namespace {

bool all_digits(std::string_view s) noexcept {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_dash_run(std::string_view s) noexcept {
    return s.size() >= 8 && text::is_run_of(s, '-');
}

// The table as ORCA prints it, line by line, for what the module's parser
// passes over: values beyond a block's orbitals, a head line with more
// fields than the block has orbitals (which leaves the block without
// orbitals), a line under the underline that is not blank. (The consumer
// itself sees to the underline right under the title.) The module's parser
// stays the judge of everything it reads; this only finds the first line
// that does not fit.
class TableLayout {
public:
    // A line of the table after the underline (the first one is the line
    // the module passes over unread); `fields`, the number of its fields
    // when the module's parser has counted them (0 when not). The reason
    // when it does not fit, else empty.
    std::string line(std::string_view line, std::size_t fields = 0) {
        const bool blank = text::trim(line).empty();
        switch (at_) {
            case At::UnderUnderline:
                at_ = At::Between;
                if (!blank) return "a blank line was expected under the underline";
                return {};
            case At::Between: {
                if (line.empty() || line.starts_with(kSectionRule)) return {};
                if (!text::fields_up_to(line, kMaxColumns, f_) || f_.empty() ||
                    !std::all_of(f_.begin(), f_.end(), all_digits))
                    return "expected the orbital numbers of a block (at most six), a blank line "
                           "or the end of the table";
                columns_ = f_.size();
                at_ = At::Energies;
                return {};
            }
            case At::Energies:
            case At::Occupations: {
                const std::string_view what = at_ == At::Energies ? "energies" : "occupations";
                at_ = at_ == At::Energies ? At::Occupations : At::Dashes;
                if (!text::fields_up_to(line, columns_, f_) || f_.size() != columns_)
                    return head_reason(what);
                return {};
            }
            case At::Dashes: {
                at_ = At::Body;
                // A rule of exactly 28 dashes would also be taken for an
                // underline, and the line after it passed over.
                if (!text::fields_up_to(line, columns_, f_) || f_.size() != columns_ ||
                    !std::all_of(f_.begin(), f_.end(), is_dash_run) ||
                    text::trim_leading(line) == kSectionRule)
                    return "expected a run of dashes under each of the block's " +
                           std::to_string(columns_) + " occupations";
                return {};
            }
            case At::Body: {
                if (line.empty()) {
                    at_ = At::Between;
                    return {};
                }
                // Most of the table: the count the parser made is not made
                // again.
                const bool fits = fields != 0 ? fields == columns_ + 3
                                              : text::fields_up_to(line, columns_ + 3, f_) &&
                                                    f_.size() == columns_ + 3;
                if (!fits)
                    return "a contribution line reads 'atom element type' and one value per "
                           "orbital of the block (" +
                           std::to_string(columns_) + ")";
                return {};
            }
        }
        return {};
    }

private:
    static constexpr std::size_t kMaxColumns = 6;
    static constexpr std::string_view kSectionRule = "----------------------------";
    enum class At : unsigned char { UnderUnderline, Between, Energies, Occupations, Dashes, Body };

    std::string head_reason(std::string_view what) const {
        return "expected the " + std::string(what) + " of the block's " + std::to_string(columns_) +
               " orbitals, one field each";
    }

    At at_ = At::UnderUnderline;
    std::size_t columns_ = 0;
    std::vector<std::string_view> f_;  // the fields of the line at hand
};

constexpr std::string_view kUnderline = "----------------------------";
// Every Loewdin title holds it (the grids' parser looks for the same).
constexpr std::string_view kTitleNeedle = "LOEWDIN ";
static_assert(module::parsers::casscf::kTitle.starts_with(kTitleNeedle));

// The tables of a table are made whole at its end, from what the module's
// parser assembled (loewdin_tables()); these are those of a table without
// rows.
struct NoLoewdinRows {
    void finish(SectionOutcome& o) && {
        module::outputs::casscf::CASSCFOutput none;
        loewdin_tables(none, o);
    }
};

class LoewdinConsumer final : public ConsumerFrame<LoewdinConsumer, NoLoewdinRows> {
public:
    LoewdinConsumer() : ConsumerFrame(SectionKind::Loewdin) { restart(); }

    // The line that the module's parser passes over unread is read here
    // (for the layout), then passed over.
    // So is the line after the title, which must be its underline: the
    // module would look for an underline as far as it takes.
    text::Want want() const noexcept override {
        const text::Want w = parser_->want();
        if (w.kind == text::Want::Kind::Skip || after_title_) return text::Want::line();
        // The title is looked for by the needle of the grids' titles, which
        // it contains: the reader's one search of each piece takes a
        // limited number of needles, and one shared leaves room for another
        // kind's (a stream whose needle finds no room searches each piece
        // itself).
        if (w.kind == text::Want::Kind::Marker && !in_section_)
            return text::Want::marker(w.markers, kTitleNeedle);
        return w;
    }
    void marker() override {
        const bool title = !in_section_;
        if (title) {
            outcomes_.open(line_number());
            in_section_ = true;
            layout_ = TableLayout{};
            after_title_ = true;
        }
        guarded({}, [&] { parser_->marker(); });
    }
    void skip() override {
        guarded({}, [&] { parser_->skip(); });
    }
    void finish(std::uint64_t last_line, std::string_view last_line_text) override {
        if (!in_section_) return;
        // The file ends inside the table: the blocks completed so far are
        // kept (an incomplete table's rows are given only on request).
        SectionOutcome& o = outcomes_.current();
        if (parser_->holds_fault()) {
            // A fault of a block read whole: malformed, not merely cut off.
            guarded({}, [&] { (void)parser_->finish(); });
            if (!in_section_) return;
        }
        if (held_) {
            set_malformed(o, held_->reason, held_->line, held_->text);
            restart();
            return;
        }
        module::outputs::casscf::CASSCFOutput partial = parser_->take_assembled();
        loewdin_tables(partial, o);
        set_incomplete(o, last_line, last_line_text);
        in_section_ = false;
    }

private:
    friend ConsumerFrame;

    bool open() const noexcept { return in_section_; }
    // No last line without its line feed is read: see finish().
    bool cut_at_end() const noexcept { return true; }
    const module::parsers::casscf::FaultSite& fault_site() const noexcept {
        return parser_->fault_site();
    }

    void read(std::string_view line) {
        if (std::exchange(after_title_, false)) {
            // The module's own test of an underline: exactly 28 dashes after
            // the leading blanks.
            if (text::trim_leading(line) == kUnderline) {
                guarded({}, [&] { parser_->marker(); });
            } else {
                hold("the underline of 28 dashes was expected under the title", line);
            }
            return;
        }
        if (parser_->want().kind == text::Want::Kind::Skip) {
            if (in_section_) hold(layout_.line(line), line);
            guarded({}, [&] { parser_->skip(); });
            return;
        }
        guarded(line, [&] { parser_->line(line); });
        // After the parser, whose count of the line's fields it takes: a
        // fault of the parser at this line (which restarts it) wins over the
        // layout's, as it would before.
        if (!in_section_) return;
        hold(layout_.line(line, parser_->last_field_count()), line);
        if (parser_->want().kind == text::Want::Kind::Nothing) end_table();
    }

    void restart() {
        parser_ = std::make_unique<module::parsers::casscf::CasscfParser>();
        parser_->follow_line_numbers(*this);
        in_section_ = false;
        held_.reset();
        after_title_ = false;
    }

    // Keeps the first line of the table that does not fit its layout.
    void hold(std::string reason, std::string_view line) {
        if (reason.empty() || held_) return;
        held_.emplace(Held{std::move(reason), line_number(), std::string(line)});
    }

    void end_table() {
        SectionOutcome& o = outcomes_.current();
        try {
            std::optional<module::outputs::casscf::CASSCFOutput> out = parser_->finish();
            if (held_) {
                // The module reads the table; a line of it does not fit.
                set_malformed(o, held_->reason, held_->line, held_->text);
            } else {
                if (out) loewdin_tables(*out, o);
                o.status = (o.parents == nullptr || o.parents->num_rows() == 0) ? Status::Empty
                                                                                : Status::Ok;
            }
        } catch (runtime::Abort& a) {
            malformed_by(o, a, parser_->fault_site(), {});
        }
        restart();
    }

    struct Held {
        std::string reason;
        std::uint64_t line;
        std::string text;
    };

    std::unique_ptr<module::parsers::casscf::CasscfParser> parser_;
    bool in_section_ = false;
    TableLayout layout_;
    std::optional<Held> held_;
    bool after_title_ = false;  // the next line is the one under the title
};

}  // namespace

std::unique_ptr<SectionConsumer> make_loewdin_consumer() {
    return std::make_unique<LoewdinConsumer>();
}

std::span<const ColumnSpec> loewdin_columns() noexcept {
    return schemas::loewdin;
}

}  // namespace kelvaro::reader
