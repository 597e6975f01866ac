// The consumer of the tables that TableReader reads, shared by the
// absorption and the CD spectrum kinds: one outcome per table, one row per
// transition, one parent per table (none for a table without rows).
//
// ORCA 5 notes after a group of spin-orbit corrected tables that their
// components are absolute values ("*The X,Y and Z components are ...") or
// how its complex ones are printed; between the absorption tables of a group
// and their note stand the CD tables, which the absorption kind does not
// read. Such a table is therefore kept open, its outcome complete but its
// columns unfinished, while the lines after it are looked through for the
// note: up to the next title of the kind, which may add to the group, or for
// three times as many lines as the table had rows and some more (the two CD
// tables that follow an absorption group have as many rows each), after
// which the group is closed as it is.
//
// A kind whose groups are followed by nothing but their note (the CD
// tables: Titles::kOnlyNotes) is stricter about the lines after a group:
// blank lines, rules and its titles may come before the note, which must be
// one of those ORCA prints (kAbsoluteNote, kComplexNote); any other line
// makes the tables of the group malformed there, so that a damaged note
// cannot pass for no note.
//
// `Columns` holds one table's columns: Columns(title), row(layout, row),
// rows(), layout(), set_note(note) and finish(outcome) &&. `Titles` tells
// the kind's titles: kKind, markers(), kNeedle, of(trimmed line),
// line(line as printed) and kOnlyNotes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reader/consumer.hpp"
#include "reader/kinds/spectrum/spectrum.hpp"
#include "reader/schema.hpp"
#include "text/cursors.hpp"
#include "text/utf8.hpp"

namespace kelvaro::reader::kinds::spectrum {

// A value, or a null where the layout prints none.
template <class Builder, class T>
void put(Builder& b, const std::optional<T>& v) {
    if (v)
        b.append(*v);
    else
        b.append_null();
}

inline void put_text(reader::TextBuilder& b, const std::optional<std::string_view>& v) {
    if (v)
        b.append(reader::interned(b, *v));
    else
        b.append_null();
}

// The columns of a transition that absorption and CD tables share, by the
// same names: its two states (numbers, labels, blocks), its energy and its
// wavelength.
template <class C>
void put_transition(C& c, const Row& r) {
    const auto text = [](const std::optional<Label>& l) {
        return l ? std::optional<std::string_view>(l->text) : std::nullopt;
    };
    const auto irrep = [](const std::optional<Label>& l) {
        return l ? std::optional<std::string_view>(l->irrep) : std::nullopt;
    };
    put(c.template row<"from_state">(), r.from);
    c.template row<"to_state">().append(r.to);
    put_text(c.template row<"from_label">(), text(r.from_label));
    put_text(c.template row<"to_label">(), text(r.to_label));
    put(c.template row<"from_multiplicity">(),
        r.from_label ? std::optional<std::uint8_t>(r.from_label->multiplicity) : std::nullopt);
    put(c.template row<"to_multiplicity">(), r.to_multiplicity);
    put_text(c.template row<"from_irrep">(), irrep(r.from_label));
    put_text(c.template row<"to_irrep">(), irrep(r.to_label));
    put(c.template row<"from_block">(), r.from_block);
    put(c.template row<"to_block">(), r.to_block);
    put_text(c.template row<"unnamed_field">(), r.unnamed);
    put(c.template row<"energy_ev">(), r.energy_ev);
    c.template row<"energy_cm">().append(r.energy_cm);
    c.template row<"wavelength_nm">().append(r.wavelength);
    c.template row<"spin_forbidden">().append(r.spin_forbidden ? 1 : 0);
}

// What the columns of one table of either kind hold besides their own:
// the table's title and layout, its note, its rows, and the fields of the
// table that come first on every row and once on its parent. A kind's
// columns derive from it, write their own columns of a row after count(),
// and finish with the flags their schema has.
template <const auto& Schema>
class TableColumns {
public:
    explicit TableColumns(const Title& title) : title_(title) {}

    std::uint32_t rows() const noexcept { return rows_; }
    const Layout& layout() const noexcept { return layout_; }

    // The note that closes the table, or the group of tables it is in; a
    // note that says the components are absolute values makes them so.
    void set_note(std::string_view note) {
        note_.emplace(note);
        if (note == kAbsoluteNote && !layout_.complex) layout_.absolute = true;
    }

protected:
    // A row read: the table's layout is that of its first row, and the
    // columns of a transition that both kinds have are written.
    void count(const Layout& layout, const Row& r) {
        if (rows_ == 0) layout_ = layout;
        ++rows_;
        put_transition(c_, r);
    }

    // The title, the quantity, the note and `flags` (their values, in the
    // order of `builders`), on the parent (`parent`) or on every row;
    // `more(n)` writes what else the kind's table holds there.
    template <std::size_t N, class More>
    void put_table(bool parent, const std::array<bool, N>& flags,
                   const std::array<reader::UInt8Builder*, N>& builders, More&& more) {
        const std::uint32_t n = parent ? (rows_ == 0 ? 0 : 1) : rows_;
        reader::TextBuilder& t = c_.template of<"title">(parent);
        reader::TextBuilder& s = c_.template of<"spectrum">(parent);
        reader::TextBuilder& note = c_.template of<"note">(parent);
        const std::int32_t ni = n && note_ ? reader::interned(note, *note_) : 0;
        const std::int32_t ti = n ? reader::interned(t, title_.text) : 0;
        const std::int32_t si = n ? reader::interned(s, quantity_name(title_.quantity)) : 0;
        for (std::uint32_t k = 0; k < n; ++k) {
            t.append(ti);
            s.append(si);
            if (note_)
                note.append(ni);
            else
                note.append_null();
            for (std::size_t j = 0; j < N; ++j) builders[j]->append(flags[j] ? 1 : 0);
        }
        more(n);
    }

    // Sets the tables of `o`.
    void close(SectionOutcome& o) && {
        std::move(c_).finish(o);
        o.children.assign(rows_ == 0 ? 0 : 1, rows_);
    }

    Title title_;
    Layout layout_;
    std::optional<std::string> note_;
    std::uint32_t rows_ = 0;
    Columns<Schema> c_;
};

template <class Columns, class Titles>
class TableConsumer final : public ConsumerFrame<TableConsumer<Columns, Titles>, Columns> {
    using Frame = ConsumerFrame<TableConsumer<Columns, Titles>, Columns>;

public:
    TableConsumer() : Frame(Titles::kKind) {}

    text::Want want() const noexcept override {
        if (table_ || !group_.empty()) return text::Want::line();
        return text::Want::marker(Titles::markers(), Titles::kNeedle);
    }

    void marker() override {
        const Title* title = Titles::of(text::trim(this->marker_text()));
        if (title == nullptr) return;  // a marker is always a title
        open_table(*title);
    }

    void skip() override {}

    void finish(std::uint64_t last_line, std::string_view last_line_text) override {
        close_group();
        if (!table_) return;
        this->close_cut(last_line, last_line_text);
        table_.reset();
    }

private:
    friend Frame;

    struct Open {
        std::size_t outcome;
        Columns columns;
    };
    static constexpr std::uint64_t kLinesAfterGroup = 64;

    bool open() const noexcept { return table_.has_value(); }
    // Nor is a last line without its line feed read after a table of the
    // open group: a note cut off there would pass for the whole note.
    bool cut_at_end() const noexcept { return true; }
    bool passes_over(std::string_view line) {
        if (table_) return false;
        look_for_note(line);
        return true;
    }
    void restart() noexcept { table_.reset(); }
    static Columns none() {
        static const Title untitled{"", Quantity::Electric, false, false, false};
        return Columns(untitled);
    }

    void read(std::string_view line) {
        switch (table_->line(line)) {
            case TableReader::Step::More:
                return;
            case TableReader::Step::Row:
                if (this->columns_->rows() == UINT32_MAX) {
                    this->malformed("more transitions than a table can hold", line);
                    return;
                }
                this->columns_->row(table_->layout(), table_->row());
                return;
            case TableReader::Step::End:
                if (table_->banner()) {
                    // Not a table: its outcome goes, as if never opened.
                    this->outcomes_.list().pop_back();
                    this->columns_.reset();
                    table_.reset();
                    return;
                }
                if (!table_->note().empty()) {
                    // The note closes the table, and the group it ends, if any.
                    this->columns_->set_note(table_->note());
                    for (Open& t : group_) t.columns.set_note(table_->note());
                    close_group();
                    note_given_ = true;
                }
                end_table();
                return;
            case TableReader::Step::Fault:
                this->malformed(table_->reason(), line);
                return;
        }
    }

    void open_table(const Title& title) {
        this->outcomes_.open(this->line_number());
        table_.emplace(title);
        this->columns_.emplace(title);
    }

    // The table has ended with its last row (or its note).
    void end_table() {
        SectionOutcome& o = this->outcomes_.current();
        o.status = this->columns_->rows() == 0 ? Status::Empty : Status::Ok;
        const Layout& layout = this->columns_->layout();
        const bool may_be_noted = table_->title().soc && this->columns_->rows() != 0 &&
                                  !layout.labels && !layout.combined && !layout.absolute &&
                                  !note_given_;
        note_given_ = false;
        if (!may_be_noted) {
            this->close();
            table_.reset();
            return;
        }
        lines_left_ = 3 * std::uint64_t{this->columns_->rows()} + kLinesAfterGroup;
        group_.push_back({this->outcomes_.list().size() - 1, std::move(*this->columns_)});
        this->columns_.reset();
        table_.reset();
    }

    // A line after a table of the open group.
    void look_for_note(std::string_view line) {
        if (const Title* title = Titles::line(line)) {
            open_table(*title);
            return;
        }
        if constexpr (Titles::kOnlyNotes) {
            const std::optional<std::string_view> note = note_of(line);
            if (note && (*note == kAbsoluteNote || *note == kComplexNote)) {
                for (Open& t : group_) t.columns.set_note(*note);
                close_group();
            } else if (note || !ends_table(line)) {
                malformed_group(line);
            } else if (--lines_left_ == 0) {
                malformed_group(line);
            }
            return;
        }
        if (const std::optional<std::string_view> note = note_of(line)) {
            if (text::is_valid_utf8(*note))
                for (Open& t : group_) t.columns.set_note(*note);
            close_group();
            return;
        }
        if (--lines_left_ == 0) close_group();
    }

    // The group's tables are malformed at `line`, which is not their note.
    void malformed_group(std::string_view line) {
        const std::string_view reason =
            text::is_valid_utf8(line)
                ? std::string_view("expected the note that ORCA prints after these tables")
                : kNotUtf8;
        for (Open& t : group_)
            set_malformed(this->outcomes_.list()[t.outcome], reason, this->line_number(), line);
        group_.clear();
    }

    void close_group() {
        for (Open& t : group_) std::move(t.columns).finish(this->outcomes_.list()[t.outcome]);
        group_.clear();
    }

    std::optional<TableReader> table_;
    std::vector<Open> group_;
    std::uint64_t lines_left_ = 0;
    bool note_given_ = false;
};

}  // namespace kelvaro::reader::kinds::spectrum
