// The reader's consumer of CD spectrum tables: one outcome per table, one
// row per transition, one parent per table (none for a table without rows).
// The tables are read by the absorption spectrum kind's TableReader, under
// the CD titles.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "reader/consumer.hpp"
#include "reader/kinds/spectrum/spectrum.hpp"
#include "reader/kinds/spectrum/table_consumer.hpp"

namespace kelvaro::reader {

namespace schemas {

inline constexpr ColumnSpec cd_spectrum[] = {
    {"title", reader::ColumnType::text, false, true},
    {"spectrum", reader::ColumnType::text, false, true},
    {"soc", reader::ColumnType::uint8, false, true},
    {"complex", reader::ColumnType::uint8, false, true},
    {"absolute", reader::ColumnType::uint8, false, true},
    {"note", reader::ColumnType::text, true, true, true},
    {"from_state", reader::ColumnType::uint32, true, false, true},
    {"to_state", reader::ColumnType::uint32, true, false},
    {"from_label", reader::ColumnType::text, true, false, true},
    {"to_label", reader::ColumnType::text, true, false, true},
    {"from_multiplicity", reader::ColumnType::uint8, true, false, true},
    {"to_multiplicity", reader::ColumnType::uint8, true, false, true},
    {"from_irrep", reader::ColumnType::text, true, false, true},
    {"to_irrep", reader::ColumnType::text, true, false, true},
    {"from_block", reader::ColumnType::uint32, true, false, true},
    {"to_block", reader::ColumnType::uint32, true, false, true},
    {"unnamed_field", reader::ColumnType::text, true, false, true},
    {"energy_ev", reader::ColumnType::float64, true, false, true},
    {"energy_cm", reader::ColumnType::float64, true, false},
    {"wavelength_nm", reader::ColumnType::float64, true, false},
    {"spin_forbidden", reader::ColumnType::uint8, true, false},
    {"rotatory_strength", reader::ColumnType::float64, true, false, true},
    {"mx", reader::ColumnType::float64, true, false, true},
    {"my", reader::ColumnType::float64, true, false, true},
    {"mz", reader::ColumnType::float64, true, false, true},
    {"mx_im", reader::ColumnType::float64, true, false, true},
    {"my_im", reader::ColumnType::float64, true, false, true},
    {"mz_im", reader::ColumnType::float64, true, false, true},
};

}  // namespace schemas

namespace {

namespace sp = kinds::spectrum;

// The columns of one table. The table's own fields come first and repeat
// on every row; the parents table holds them once.
class CdColumns {
public:
    explicit CdColumns(const sp::Title& title) : title_(title) {}

    void row(const sp::Layout& layout, const sp::Row& r) {
        if (rows_ == 0) layout_ = layout;
        ++rows_;
        sp::put_transition(c_, r);
        sp::put(c_.row<"rotatory_strength">(), r.rotatory);
        sp::put(c_.row<"mx">(), r.x);
        sp::put(c_.row<"my">(), r.y);
        sp::put(c_.row<"mz">(), r.z);
        sp::put(c_.row<"mx_im">(), r.x_im);
        sp::put(c_.row<"my_im">(), r.y_im);
        sp::put(c_.row<"mz_im">(), r.z_im);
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
        for (int pass = 0; pass < 2; ++pass) {
            const bool p = pass == 0;
            const std::uint32_t n = p ? parents : rows_;
            reader::TextBuilder& t = c_.of<"title">(p);
            reader::TextBuilder& s = c_.of<"spectrum">(p);
            reader::TextBuilder& note = c_.of<"note">(p);
            const std::int32_t ni = n && note_ ? interned(note, *note_) : 0;
            const std::int32_t ti = n ? interned(t, title_.text) : 0;
            const std::int32_t si = n ? interned(s, sp::quantity_name(title_.quantity)) : 0;
            // Complex as read: ORCA 5 prints a complex table under a title
            // without its "*".
            const bool values[kFlags] = {title_.soc, layout_.complex, layout_.absolute};
            reader::UInt8Builder* f[kFlags] = {&c_.of<"soc">(p), &c_.of<"complex">(p),
                                               &c_.of<"absolute">(p)};
            for (std::uint32_t k = 0; k < n; ++k) {
                t.append(ti);
                s.append(si);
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
    static constexpr std::size_t kFlags = 3;

    sp::Title title_;
    sp::Layout layout_;
    std::optional<std::string> note_;
    std::uint32_t rows_ = 0;
    Columns<schemas::cd_spectrum> c_;
};

struct CdTitles {
    static constexpr SectionKind kKind = SectionKind::CdSpectrum;
    static constexpr bool kOnlyNotes = true;
    static constexpr std::string_view kNeedle = sp::kCdTitleNeedle;
    static std::span<const std::string_view> markers() { return sp::cd_title_markers(); }
    static const sp::Title* of(std::string_view line) noexcept { return sp::cd_title_of(line); }
    static const sp::Title* line(std::string_view line) noexcept { return sp::cd_title_line(line); }
};

using CdConsumer = sp::TableConsumer<CdColumns, CdTitles>;

}  // namespace

std::unique_ptr<SectionConsumer> make_cd_spectrum_consumer() {
    return std::make_unique<CdConsumer>();
}

std::span<const ColumnSpec> cd_spectrum_columns() noexcept {
    return schemas::cd_spectrum;
}

}  // namespace kelvaro::reader
