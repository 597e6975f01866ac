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

#include "parsers/socme/socme.hpp"
#include "reader/arrow.hpp"
#include "reader/consumer.hpp"

namespace kelvaro::reader {

namespace {

namespace socme = parsers::socme;

// The tables of one SOCME table. A table's name and component labels are
// interned once per table; the rows append their indices.
class SocmeColumns {
public:
    // Must run before row(), which reads the layout and indices set here. The title is interned
    // twice because the row and parent columns are separate builders, each with its own
    // dictionary.
    void table(const socme::Header& h) {
        layout_ = h.layout;
        ms_of_ = h.ms;
        table_ = interned(table_col_, h.title);
        parent_table_ = interned(parent_table_col_, h.title);
        // The labels of an earlier header must go first, since row() matches value k to
        // components_[k] by position alone.
        components_.clear();
        for (const std::string& c : h.components) components_.push_back(interned(component_, c));
    }

    void row(std::uint32_t triplet, std::uint32_t singlet, std::span<const socme::Value> values) {
        parent_table_col_.append(parent_table_);
        parent_triplet_.append(triplet);
        const bool reduced = layout_ == socme::Layout::Reduced;
        // The parser gives T >= 1 for a reduced row, its printed index + 1.
        if (reduced)
            parent_printed_.append(triplet - 1);
        else
            parent_printed_.append_null();
        parent_singlet_.append(singlet);
        children_.push_back(static_cast<std::uint32_t>(values.size()));
        for (std::size_t k = 0; k < values.size(); ++k) {
            table_col_.append(table_);
            triplet_.append(triplet);
            if (reduced)
                printed_.append(triplet - 1);
            else
                printed_.append_null();
            singlet_.append(singlet);
            component_.append(components_[k]);
            if (layout_ == socme::Layout::Spherical)
                ms_.append(ms_of_[k]);
            else
                ms_.append_null();
            real_.append(values[k].real);
            if (reduced)
                imag_.append_null();
            else
                imag_.append(values[k].imag);
        }
    }

    // Sets the tables of `o`.
    void finish(SectionOutcome& o) && {
        std::vector<arrow::Column> rows;
        rows.push_back(std::move(table_col_).finish("table"));
        rows.push_back(std::move(triplet_).finish("triplet_root"));
        rows.push_back(std::move(printed_).finish("printed_triplet"));
        rows.push_back(std::move(singlet_).finish("singlet_root"));
        rows.push_back(std::move(component_).finish("component"));
        rows.push_back(std::move(ms_).finish("ms"));
        rows.push_back(std::move(real_).finish("real"));
        rows.push_back(std::move(imag_).finish("imag"));
        o.rows = arrow::Table::make(std::move(rows));
        std::vector<arrow::Column> parents;
        parents.push_back(std::move(parent_table_col_).finish("table"));
        parents.push_back(std::move(parent_triplet_).finish("triplet_root"));
        parents.push_back(std::move(parent_printed_).finish("printed_triplet"));
        parents.push_back(std::move(parent_singlet_).finish("singlet_root"));
        o.parents = arrow::Table::make(std::move(parents));
        o.children = std::move(children_);
    }

private:
    arrow::TextBuilder table_col_;
    arrow::UInt32Builder triplet_;
    arrow::UInt32Builder printed_{arrow::Nullable::yes};
    arrow::UInt32Builder singlet_;
    arrow::TextBuilder component_;
    arrow::Int8Builder ms_{arrow::Nullable::yes};
    arrow::Float32Builder real_;
    arrow::Float32Builder imag_{arrow::Nullable::yes};
    arrow::TextBuilder parent_table_col_;
    arrow::UInt32Builder parent_triplet_;
    arrow::UInt32Builder parent_printed_{arrow::Nullable::yes};
    arrow::UInt32Builder parent_singlet_;
    std::vector<std::uint32_t> children_;
    socme::Layout layout_ = socme::Layout::Cartesian;
    std::vector<std::int8_t> ms_of_;
    // Indices of the current title, one for each of the two title dictionaries; they are not
    // interchangeable.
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

    void read(std::string_view line) {
        switch (parser_.line(line)) {
            case socme::Step::More:
            case socme::Step::Row:  // its rows go to the sink
                break;
            case socme::Step::End:
                close();
                break;
            case socme::Step::Fault:
                malformed(parser_.reason(), line);
                break;
        }
    }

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

}  // namespace kelvaro::reader
