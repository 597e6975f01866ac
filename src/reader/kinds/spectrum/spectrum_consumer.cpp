// The reader's consumer of absorption spectrum tables: one outcome per
// table, one row per transition, one parent per table (none for a table
// without rows).
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "reader/consumer.hpp"
#include "reader/kinds/spectrum/spectrum.hpp"
#include "reader/kinds/spectrum/spectrum_schema.hpp"
#include "text/cursors.hpp"
#include "text/utf8.hpp"

namespace kelvaro::reader {

namespace {

namespace sp = kinds::spectrum;

void put(reader::Float64Builder& b, const std::optional<double>& v) {
    if (v)
        b.append(*v);
    else
        b.append_null();
}

void put(reader::UInt8Builder& b, const std::optional<std::uint8_t>& v) {
    if (v)
        b.append(*v);
    else
        b.append_null();
}

// The columns of one table. The table's own fields come first and repeat
// on every row; the parents table holds them once.
class SpectrumColumns {
public:
    explicit SpectrumColumns(const sp::Title& title) : title_(title) {}

    void row(const sp::Layout& layout, const sp::Row& r) {
        if (rows_ == 0) layout_ = layout;
        ++rows_;
        if (r.from)
            c_.row<"from_state">().append(*r.from);
        else
            c_.row<"from_state">().append_null();
        c_.row<"to_state">().append(r.to);
        label(c_.row<"from_label">(), c_.row<"from_irrep">(), &c_.row<"from_multiplicity">(),
              r.from_label);
        label(c_.row<"to_label">(), c_.row<"to_irrep">(), nullptr, r.to_label);
        put(c_.row<"to_multiplicity">(), r.to_multiplicity);
        put(c_.row<"energy_ev">(), r.energy_ev);
        c_.row<"energy_cm">().append(r.energy_cm);
        c_.row<"wavelength_nm">().append(r.wavelength);
        c_.row<"spin_forbidden">().append(r.spin_forbidden ? 1 : 0);
        put(c_.row<"fosc">(), r.fosc);
        put(c_.row<"moment2">(), r.moment2);
        put(c_.row<"x">(), r.x);
        put(c_.row<"y">(), r.y);
        put(c_.row<"z">(), r.z);
        put(c_.row<"x_im">(), r.x_im);
        put(c_.row<"y_im">(), r.y_im);
        put(c_.row<"z_im">(), r.z_im);
        put(c_.row<"fosc_d2">(), r.fosc_d2);
        put(c_.row<"fosc_m2_1e6">(), r.fosc_m2);
        put(c_.row<"fosc_q2_1e6">(), r.fosc_q2);
        put(c_.row<"d2_share">(), r.d2_share);
        put(c_.row<"m2_share">(), r.m2_share);
        put(c_.row<"q2_share">(), r.q2_share);
    }

    std::uint32_t rows() const noexcept { return rows_; }
    const sp::Layout& layout() const noexcept { return layout_; }

    // The note that closes the table, or the group of tables it is in; a
    // note that says the components are absolute values makes them so.
    void set_note(std::string_view note) {
        note_.emplace(note);
        if (note == sp::kAbsoluteNote && !layout_.complex) layout_.absolute = true;
    }

    // Sets the tables of `o`.
    void finish(SectionOutcome& o) && {
        const std::uint32_t parents = rows_ == 0 ? 0 : 1;
        // The table's fields, once for the parents and once per row.
        for (int pass = 0; pass < 2; ++pass) {
            const bool p = pass == 0;
            const std::uint32_t n = p ? parents : rows_;
            reader::TextBuilder& t = c_.of<"title">(p);
            reader::TextBuilder& s = c_.of<"spectrum">(p);
            reader::TextBuilder& m = c_.of<"moment">(p);
            reader::TextBuilder& note = c_.of<"note">(p);
            const std::int32_t ni = n && note_ ? interned(note, *note_) : 0;
            const std::int32_t ti = n ? interned(t, title_.text) : 0;
            const std::int32_t si = n ? interned(s, sp::quantity_name(title_.quantity)) : 0;
            const std::int32_t mi = n ? interned(m, layout_.moment) : 0;
            const bool values[kFlags] = {title_.soc, title_.complex, title_.origin_adjusted,
                                         layout_.absolute, layout_.population};
            reader::UInt8Builder* f[kFlags] = {&c_.of<"soc">(p), &c_.of<"complex">(p),
                                               &c_.of<"origin_adjusted">(p), &c_.of<"absolute">(p),
                                               &c_.of<"population_weighted">(p)};
            for (std::uint32_t k = 0; k < n; ++k) {
                t.append(ti);
                s.append(si);
                m.append(mi);
                if (note_)
                    note.append(ni);
                else
                    note.append_null();
                for (std::size_t j = 0; j < kFlags; ++j) f[j]->append(values[j] ? 1 : 0);
            }
        }
        std::move(c_).finish(o);
        o.children.assign(parents, rows_);
    }

private:
    static constexpr std::size_t kFlags = 5;

    static void label(reader::TextBuilder& text, reader::TextBuilder& irrep,
                      reader::UInt8Builder* mult, const std::optional<sp::Label>& l) {
        if (!l) {
            text.append_null();
            irrep.append_null();
            if (mult) mult->append_null();
            return;
        }
        text.append(interned(text, l->text));
        irrep.append(interned(irrep, l->irrep));
        if (mult) mult->append(l->multiplicity);
    }

    sp::Title title_;
    sp::Layout layout_;
    std::optional<std::string> note_;
    std::uint32_t rows_ = 0;
    Columns<schemas::spectrum> c_;
};

// ORCA 5 notes after a group of spin-orbit corrected tables (and the CD
// tables between them, which are not read) that their components are
// absolute values. Such a table is therefore kept open, its outcome
// complete but its columns unfinished, while the lines after it are looked
// through for the note: up to the next title, which may add to the group,
// or for three times as many lines as the table had rows and some more (the
// two CD tables that follow have as many rows each), after which the group
// is closed as it is.
class SpectrumConsumer final : public ConsumerFrame<SpectrumConsumer, SpectrumColumns> {
public:
    SpectrumConsumer() : ConsumerFrame(SectionKind::Spectrum) {}

    text::Want want() const noexcept override {
        if (table_ || !group_.empty()) return text::Want::line();
        return text::Want::marker(sp::title_markers(), sp::kTitleNeedle);
    }

    void marker() override {
        const sp::Title* title = sp::title_of(text::trim(marker_text()));
        if (title == nullptr) return;  // a marker is always a title
        open_table(*title);
    }

    void skip() override {}

    void finish(std::uint64_t last_line, std::string_view last_line_text) override {
        close_group();
        if (!table_) return;
        close_cut(last_line, last_line_text);
        table_.reset();
    }

private:
    friend ConsumerFrame;

    struct Open {
        std::size_t outcome;
        SpectrumColumns columns;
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
    static SpectrumColumns none() {
        static const sp::Title untitled{"", sp::Quantity::Electric, false, false, false};
        return SpectrumColumns(untitled);
    }

    void read(std::string_view line) {
        switch (table_->line(line)) {
            case sp::TableReader::Step::More:
                return;
            case sp::TableReader::Step::Row:
                if (columns_->rows() == UINT32_MAX) {
                    malformed("more transitions than a table can hold", line);
                    return;
                }
                columns_->row(table_->layout(), table_->row());
                return;
            case sp::TableReader::Step::End:
                if (!table_->note().empty()) {
                    // The note closes the table, and the group it ends, if any.
                    columns_->set_note(table_->note());
                    for (Open& t : group_) t.columns.set_note(table_->note());
                    close_group();
                    note_given_ = true;
                }
                end_table();
                return;
            case sp::TableReader::Step::Fault:
                malformed(table_->reason(), line);
                return;
        }
    }

    void open_table(const sp::Title& title) {
        outcomes_.open(line_number());
        table_.emplace(title);
        columns_.emplace(title);
    }

    // The table has ended with its last row (or its note).
    void end_table() {
        SectionOutcome& o = outcomes_.current();
        o.status = columns_->rows() == 0 ? Status::Empty : Status::Ok;
        const sp::Layout& layout = columns_->layout();
        const bool may_be_noted = table_->title().soc && columns_->rows() != 0 && !layout.labels &&
                                  !layout.combined && !layout.absolute && !note_given_;
        note_given_ = false;
        if (!may_be_noted) {
            close();
            table_.reset();
            return;
        }
        lines_left_ = 3 * std::uint64_t{columns_->rows()} + kLinesAfterGroup;
        group_.push_back({outcomes_.list().size() - 1, std::move(*columns_)});
        columns_.reset();
        table_.reset();
    }

    // A line after a table of the open group.
    void look_for_note(std::string_view line) {
        if (const sp::Title* title = sp::title_line(line)) {
            open_table(*title);
            return;
        }
        if (const std::optional<std::string_view> note = sp::note_of(line)) {
            if (text::is_valid_utf8(*note))
                for (Open& t : group_) t.columns.set_note(*note);
            close_group();
            return;
        }
        if (--lines_left_ == 0) close_group();
    }

    void close_group() {
        for (Open& t : group_) std::move(t.columns).finish(outcomes_.list()[t.outcome]);
        group_.clear();
    }

    std::optional<sp::TableReader> table_;
    std::vector<Open> group_;
    std::uint64_t lines_left_ = 0;
    bool note_given_ = false;
};

}  // namespace

std::unique_ptr<SectionConsumer> make_spectrum_consumer() {
    return std::make_unique<SpectrumConsumer>();
}

std::span<const ColumnSpec> spectrum_columns() noexcept {
    return schemas::spectrum;
}

}  // namespace kelvaro::reader
