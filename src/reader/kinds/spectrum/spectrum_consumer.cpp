// The reader's consumer of absorption spectrum tables: one outcome per
// table, one row per transition, one parent per table (none for a table
// without rows).
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "reader/consumer.hpp"
#include "reader/kinds/spectrum/spectrum.hpp"
#include "reader/kinds/spectrum/spectrum_schema.hpp"
#include "reader/kinds/spectrum/table_consumer.hpp"

namespace kelvaro::reader {

namespace {

namespace sp = kinds::spectrum;

// The columns of one table. The table's own fields come first and repeat
// on every row; the parents table holds them once.
class SpectrumColumns {
public:
    explicit SpectrumColumns(const sp::Title& title) : title_(title) {}

    void row(const sp::Layout& layout, const sp::Row& r) {
        if (rows_ == 0) layout_ = layout;
        ++rows_;
        sp::put_transition(c_, r);
        sp::put(c_.row<"fosc">(), r.fosc);
        sp::put(c_.row<"moment2">(), r.moment2);
        sp::put(c_.row<"x">(), r.x);
        sp::put(c_.row<"y">(), r.y);
        sp::put(c_.row<"z">(), r.z);
        sp::put(c_.row<"x_im">(), r.x_im);
        sp::put(c_.row<"y_im">(), r.y_im);
        sp::put(c_.row<"z_im">(), r.z_im);
        sp::put(c_.row<"fosc_d2">(), r.fosc_d2);
        sp::put(c_.row<"fosc_m2_1e6">(), r.fosc_m2);
        sp::put(c_.row<"fosc_q2_1e6">(), r.fosc_q2);
        sp::put(c_.row<"d2_share">(), r.d2_share);
        sp::put(c_.row<"m2_share">(), r.m2_share);
        sp::put(c_.row<"q2_share">(), r.q2_share);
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
            reader::TextBuilder& unit = c_.of<"moment_unit">(p);
            const bool has_unit = !layout_.moment_unit.empty();
            const std::int32_t ui = n && has_unit ? interned(unit, layout_.moment_unit) : 0;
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
                if (has_unit)
                    unit.append(ui);
                else
                    unit.append_null();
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

    sp::Title title_;
    sp::Layout layout_;
    std::optional<std::string> note_;
    std::uint32_t rows_ = 0;
    Columns<schemas::spectrum> c_;
};

struct AbsorptionTitles {
    static constexpr SectionKind kKind = SectionKind::Spectrum;
    // CD tables and more stand between a group and its note.
    static constexpr bool kOnlyNotes = false;
    static constexpr std::string_view kNeedle = sp::kTitleNeedle;
    static std::span<const std::string_view> markers() { return sp::title_markers(); }
    static const sp::Title* of(std::string_view line) noexcept { return sp::title_of(line); }
    static const sp::Title* line(std::string_view line) noexcept { return sp::title_line(line); }
};

using SpectrumConsumer = sp::TableConsumer<SpectrumColumns, AbsorptionTitles>;

}  // namespace

std::unique_ptr<SectionConsumer> make_spectrum_consumer() {
    return std::make_unique<SpectrumConsumer>();
}

std::span<const ColumnSpec> spectrum_columns() noexcept {
    return schemas::spectrum;
}

}  // namespace kelvaro::reader
