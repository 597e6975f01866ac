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
class CdColumns : public sp::TableColumns<schemas::cd_spectrum> {
public:
    using TableColumns::TableColumns;

    void row(const sp::Layout& layout, const sp::Row& r) {
        count(layout, r);
        sp::put(c_.row<"rotatory_strength">(), r.rotatory);
        sp::put(c_.row<"mx">(), r.x);
        sp::put(c_.row<"my">(), r.y);
        sp::put(c_.row<"mz">(), r.z);
        sp::put(c_.row<"mx_im">(), r.x_im);
        sp::put(c_.row<"my_im">(), r.y_im);
        sp::put(c_.row<"mz_im">(), r.z_im);
    }

    // Sets the tables of `o`.
    void finish(SectionOutcome& o) && {
        for (const bool p : {true, false})
            // Complex as read: ORCA 5 prints a complex table under a title
            // without its "*".
            put_table(p, std::array{title_.soc, layout_.complex, layout_.absolute},
                      std::array{&c_.of<"soc">(p), &c_.of<"complex">(p), &c_.of<"absolute">(p)},
                      [](std::uint32_t) {});
        std::move(*this).close(o);
    }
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
