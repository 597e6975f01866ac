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
class SpectrumColumns : public sp::TableColumns<schemas::spectrum> {
public:
    using TableColumns::TableColumns;

    void row(const sp::Layout& layout, const sp::Row& r) {
        count(layout, r);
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

    // Sets the tables of `o`.
    void finish(SectionOutcome& o) && {
        for (const bool p : {true, false}) {
            const std::array flags{title_.soc, title_.complex, title_.origin_adjusted,
                                   layout_.absolute, layout_.population};
            const std::array builders{&c_.of<"soc">(p), &c_.of<"complex">(p),
                                      &c_.of<"origin_adjusted">(p), &c_.of<"absolute">(p),
                                      &c_.of<"population_weighted">(p)};
            put_table(p, flags, builders, [&](std::uint32_t n) {
                reader::TextBuilder& m = c_.of<"moment">(p);
                reader::TextBuilder& unit = c_.of<"moment_unit">(p);
                const bool has_unit = !layout_.moment_unit.empty();
                const std::int32_t mi = n ? interned(m, layout_.moment) : 0;
                const std::int32_t ui = n && has_unit ? interned(unit, layout_.moment_unit) : 0;
                for (std::uint32_t k = 0; k < n; ++k) {
                    m.append(mi);
                    if (has_unit)
                        unit.append(ui);
                    else
                        unit.append_null();
                }
            });
        }
        std::move(*this).close(o);
    }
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
