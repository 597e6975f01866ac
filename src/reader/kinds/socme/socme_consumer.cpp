// The reader's consumer of SOC matrix-element tables: one outcome per table,
// one parent per (triplet, singlet) pair and one row per component, straight
// from the parser's sink. Triplets are T (from 1) in every table; a reduced
// table's own index (T - 1, as it prints it) is kept beside, null elsewhere.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "reader/arrow.hpp"
#include "reader/consumer.hpp"
#include "reader/kinds/socme/socme.hpp"
#include "reader/kinds/socme/socme_schema.hpp"

namespace kelvaro::reader {

namespace {

namespace socme = kinds::socme;

// The tables of one SOCME table. A table's name and component labels are
// interned once per table; the rows append their indices.
class SocmeColumns {
public:
    void table(const socme::Header& h) {
        layout_ = h.layout;
        ms_of_ = h.ms;
        table_ = interned(c_.row<"table">(), h.title);
        parent_table_ = interned(c_.parent<"table">(), h.title);
        components_.clear();
        for (const std::string& c : h.components)
            components_.push_back(interned(c_.row<"component">(), c));
    }

    void row(std::uint32_t triplet, std::uint32_t singlet, std::span<const socme::Value> values) {
        c_.parent<"table">().append(parent_table_);
        c_.parent<"triplet_root">().append(triplet);
        const bool reduced = layout_ == socme::Layout::Reduced;
        // The parser gives T >= 1 for a reduced row, its printed index + 1.
        if (reduced)
            c_.parent<"printed_triplet">().append(triplet - 1);
        else
            c_.parent<"printed_triplet">().append_null();
        c_.parent<"singlet_root">().append(singlet);
        children_.push_back(static_cast<std::uint32_t>(values.size()));
        for (std::size_t k = 0; k < values.size(); ++k) {
            c_.row<"table">().append(table_);
            c_.row<"triplet_root">().append(triplet);
            if (reduced)
                c_.row<"printed_triplet">().append(triplet - 1);
            else
                c_.row<"printed_triplet">().append_null();
            c_.row<"singlet_root">().append(singlet);
            c_.row<"component">().append(components_[k]);
            if (layout_ == socme::Layout::Spherical)
                c_.row<"ms">().append(ms_of_[k]);
            else
                c_.row<"ms">().append_null();
            c_.row<"real">().append(values[k].real);
            if (reduced)
                c_.row<"imag">().append_null();
            else
                c_.row<"imag">().append(values[k].imag);
        }
    }

    // Sets the tables of `o`.
    void finish(SectionOutcome& o) && {
        std::move(c_).finish(o);
        o.children = std::move(children_);
    }

private:
    Columns<schemas::socme> c_;
    std::vector<std::uint32_t> children_;
    socme::Layout layout_ = socme::Layout::Cartesian;
    std::vector<std::int8_t> ms_of_;
    std::int32_t table_ = 0;
    std::int32_t parent_table_ = 0;
    std::vector<std::int32_t> components_;
};

class SocmeConsumer final : public ConsumerFrame<SocmeConsumer, SocmeColumns>, private socme::Sink {
public:
    SocmeConsumer() : ConsumerFrame(SectionKind::SOCME), parser_(*this) {}

    text::Want want() const noexcept override { return parser_.want(); }
    void marker() override {
        outcomes_.open(line_number());
        columns_.emplace();
        parser_.title();
    }
    void skip() override {}

    void finish(std::uint64_t last_line, std::string_view last_line_text) override {
        if (open()) close_cut(last_line, last_line_text);
    }

private:
    friend ConsumerFrame;

    bool open() const noexcept { return parser_.in_table(); }
    bool passes_over(std::string_view) const noexcept { return !open(); }
    // The rest of a malformed table is passed over up to the next title.
    void restart() noexcept { parser_.abandon(); }

    void read(std::string_view line) { read_into(parser_, line); }

    // socme::Sink
    void table(const socme::Header& h) override { columns_->table(h); }
    void row(std::uint32_t triplet, std::uint32_t singlet,
             std::span<const socme::Value> values) override {
        columns_->row(triplet, singlet, values);
    }

    socme::Parser parser_;
};

}  // namespace

std::unique_ptr<SectionConsumer> make_socme_consumer() {
    return std::make_unique<SocmeConsumer>();
}

std::span<const ColumnSpec> socme_columns() noexcept {
    return schemas::socme;
}

}  // namespace kelvaro::reader
