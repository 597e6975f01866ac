// The reader's consumer of absorption spectrum tables: one outcome per
// table, one row per transition, one parent per table (none for a table
// without rows).
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "parsers/spectrum/spectrum.hpp"
#include "reader/consumer.hpp"
#include "text/cursors.hpp"
#include "text/utf8.hpp"

namespace kelvaro::reader {

namespace {

namespace sp = parsers::spectrum;

// An absent value still takes a place as a null: every column must grow by one per transition, or
// later values would slide onto the wrong rows.
void put(arrow::Float64Builder& b, const std::optional<double>& v) {
    if (v)
        b.append(*v);
    else
        b.append_null();
}

void put(arrow::UInt8Builder& b, const std::optional<std::uint8_t>& v) {
    if (v)
        b.append(*v);
    else
        b.append_null();
}

// The columns of one table. The table's own fields come first and repeat
// on every row; the parents table holds them once.
class SpectrumColumns {
public:
    // Only the title is known when a table opens; the layout arrives with the first row.
    explicit SpectrumColumns(const sp::Title& title) : title_(title) {}

    // Appends exactly once to every per-row column. The table's own fields are not stored here:
    // finish() writes them when the number of rows is known.
    void row(const sp::Layout& layout, const sp::Row& r) {
        // The first row's layout stands for the whole table; layouts passed with later rows are
        // ignored.
        if (rows_ == 0) layout_ = layout;
        ++rows_;
        if (r.from)
            from_.append(*r.from);
        else
            from_.append_null();
        to_.append(r.to);
        label(from_label_, from_irrep_, &from_mult_, r.from_label);
        // No multiplicity column is passed for the target state, because the next line fills
        // to_mult_ from the row's own field. Passing it here would append twice per row.
        label(to_label_, to_irrep_, nullptr, r.to_label);
        put(to_mult_, r.to_multiplicity);
        put(energy_ev_, r.energy_ev);
        energy_cm_.append(r.energy_cm);
        wavelength_.append(r.wavelength);
        spin_forbidden_.append(r.spin_forbidden ? 1 : 0);
        put(fosc_, r.fosc);
        put(moment2_, r.moment2);
        put(x_, r.x);
        put(y_, r.y);
        put(z_, r.z);
        put(x_im_, r.x_im);
        put(y_im_, r.y_im);
        put(z_im_, r.z_im);
        put(fosc_d2_, r.fosc_d2);
        put(fosc_m2_, r.fosc_m2);
        put(fosc_q2_, r.fosc_q2);
        put(d2_share_, r.d2_share);
        put(m2_share_, r.m2_share);
        put(q2_share_, r.q2_share);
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
        std::vector<arrow::Column> rows;
        std::vector<arrow::Column> parent;
        // The table's fields, once for the parents and once per row.
        for (int pass = 0; pass < 2; ++pass) {
            const std::uint32_t n = pass == 0 ? parents : rows_;
            arrow::TextBuilder t;
            arrow::TextBuilder s;
            arrow::TextBuilder m;
            arrow::TextBuilder note(arrow::Nullable::yes);
            const std::int32_t ni = n && note_ ? interned(note, *note_) : 0;
            const std::int32_t ti = n ? interned(t, title_.text) : 0;
            const std::int32_t si = n ? interned(s, sp::quantity_name(title_.quantity)) : 0;
            const std::int32_t mi = n ? interned(m, layout_.moment) : 0;
            const bool values[kFlags] = {title_.soc, title_.complex, title_.origin_adjusted,
                                         layout_.absolute, layout_.population};
            arrow::UInt8Builder f[kFlags];
            for (std::uint32_t k = 0; k < n; ++k) {
                t.append(ti);
                s.append(si);
                m.append(mi);
                if (note_)
                    note.append(ni);
                else
                    note.append_null();
                for (std::size_t j = 0; j < kFlags; ++j) f[j].append(values[j] ? 1 : 0);
            }
            std::vector<arrow::Column>& out = pass == 0 ? parent : rows;
            out.push_back(std::move(t).finish("title"));
            out.push_back(std::move(s).finish("spectrum"));
            for (std::size_t j = 0; j < kFlags; ++j)
                out.push_back(std::move(f[j]).finish(std::string(kFlagNames[j])));
            out.push_back(std::move(m).finish("moment"));
            out.push_back(std::move(note).finish("note"));
        }
        rows.push_back(std::move(from_).finish("from_state"));
        rows.push_back(std::move(to_).finish("to_state"));
        rows.push_back(std::move(from_label_).finish("from_label"));
        rows.push_back(std::move(to_label_).finish("to_label"));
        rows.push_back(std::move(from_mult_).finish("from_multiplicity"));
        rows.push_back(std::move(to_mult_).finish("to_multiplicity"));
        rows.push_back(std::move(from_irrep_).finish("from_irrep"));
        rows.push_back(std::move(to_irrep_).finish("to_irrep"));
        rows.push_back(std::move(energy_ev_).finish("energy_ev"));
        rows.push_back(std::move(energy_cm_).finish("energy_cm"));
        rows.push_back(std::move(wavelength_).finish("wavelength_nm"));
        rows.push_back(std::move(spin_forbidden_).finish("spin_forbidden"));
        rows.push_back(std::move(fosc_).finish("fosc"));
        rows.push_back(std::move(moment2_).finish("moment2"));
        rows.push_back(std::move(x_).finish("x"));
        rows.push_back(std::move(y_).finish("y"));
        rows.push_back(std::move(z_).finish("z"));
        rows.push_back(std::move(x_im_).finish("x_im"));
        rows.push_back(std::move(y_im_).finish("y_im"));
        rows.push_back(std::move(z_im_).finish("z_im"));
        rows.push_back(std::move(fosc_d2_).finish("fosc_d2"));
        rows.push_back(std::move(fosc_m2_).finish("fosc_m2_1e6"));
        rows.push_back(std::move(fosc_q2_).finish("fosc_q2_1e6"));
        rows.push_back(std::move(d2_share_).finish("d2_share"));
        rows.push_back(std::move(m2_share_).finish("m2_share"));
        rows.push_back(std::move(q2_share_).finish("q2_share"));
        o.rows = arrow::Table::make(std::move(rows));
        o.parents = arrow::Table::make(std::move(parent));
        o.children.assign(parents, rows_);
    }

private:
    static constexpr std::size_t kFlags = 5;
    static constexpr std::string_view kFlagNames[kFlags] = {"soc", "complex", "origin_adjusted",
                                                            "absolute", "population_weighted"};

    // Splits one optional label over its columns, with nulls in all of them when it is absent. A
    // null `mult` means that the caller fills the multiplicity column itself.
    static void label(arrow::TextBuilder& text, arrow::TextBuilder& irrep,
                      arrow::UInt8Builder* mult, const std::optional<sp::Label>& l) {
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
    // Transitions so far. It also decides whether a row is the first, so it must not wrap; the
    // consumer checks the limit before each row().
    std::uint32_t rows_ = 0;
    arrow::UInt32Builder from_{arrow::Nullable::yes};
    arrow::UInt32Builder to_{arrow::Nullable::yes};
    arrow::TextBuilder from_label_{arrow::Nullable::yes};
    arrow::TextBuilder to_label_{arrow::Nullable::yes};
    arrow::UInt8Builder from_mult_{arrow::Nullable::yes};
    arrow::UInt8Builder to_mult_{arrow::Nullable::yes};
    arrow::TextBuilder from_irrep_{arrow::Nullable::yes};
    arrow::TextBuilder to_irrep_{arrow::Nullable::yes};
    arrow::Float64Builder energy_ev_{arrow::Nullable::yes};
    arrow::Float64Builder energy_cm_{arrow::Nullable::yes};
    arrow::Float64Builder wavelength_{arrow::Nullable::yes};
    arrow::UInt8Builder spin_forbidden_{arrow::Nullable::yes};
    arrow::Float64Builder fosc_{arrow::Nullable::yes};
    arrow::Float64Builder moment2_{arrow::Nullable::yes};
    arrow::Float64Builder x_{arrow::Nullable::yes};
    arrow::Float64Builder y_{arrow::Nullable::yes};
    arrow::Float64Builder z_{arrow::Nullable::yes};
    arrow::Float64Builder x_im_{arrow::Nullable::yes};
    arrow::Float64Builder y_im_{arrow::Nullable::yes};
    arrow::Float64Builder z_im_{arrow::Nullable::yes};
    arrow::Float64Builder fosc_d2_{arrow::Nullable::yes};
    arrow::Float64Builder fosc_m2_{arrow::Nullable::yes};
    arrow::Float64Builder fosc_q2_{arrow::Nullable::yes};
    arrow::Float64Builder d2_share_{arrow::Nullable::yes};
    arrow::Float64Builder m2_share_{arrow::Nullable::yes};
    arrow::Float64Builder q2_share_{arrow::Nullable::yes};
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

// The class is local to this file, so callers create it here and use it through the
// SectionConsumer interface.
std::unique_ptr<SectionConsumer> make_spectrum_consumer() {
    return std::make_unique<SpectrumConsumer>();
}

}  // namespace kelvaro::reader
