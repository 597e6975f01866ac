// The reader's consumer of the NEVPT2 energy tables: one outcome per table,
// its variant the table's name ("total", "transition", "correction"), one
// row per state straight from the parser's sink.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "reader/arrow.hpp"
#include "reader/consumer.hpp"
#include "reader/kinds/nevpt2/nevpt2.hpp"
#include "reader/kinds/nevpt2/nevpt2_schema.hpp"

namespace kelvaro::reader {

namespace {

namespace nevpt2 = kinds::nevpt2;

// Gathers one table's state rows into two parallel sets of columns, one for rows and one for
// parents. Each state is its own single parent, so both sets receive the same values in the same
// order.
class Nevpt2Columns {
public:
    Nevpt2Columns() = default;
    // The table name is interned once per builder, because the row and the parent column each hand
    // out their own index. The members are built in declaration order, so c_ must stay declared
    // before the two indices that are interned into it.
    explicit Nevpt2Columns(nevpt2::Table table)
        : row_name_(interned(c_.row<"variant">(), nevpt2::table_name(table))),
          parent_name_(interned(c_.parent<"variant">(), nevpt2::table_name(table))) {}

    // Every column gets exactly one append per pass, parents first and then rows, which keeps all
    // columns of a set equally long.
    void row(const nevpt2::Row& r) {
        for (const bool parents : {true, false}) {
            c_.of<"variant">(parents).append(parents ? parent_name_ : row_name_);
            c_.of<"state">(parents).append(r.state);
            c_.of<"root">(parents).append(r.root);
            c_.of<"multiplicity">(parents).append(r.multiplicity);
            put(c_.of<"energy_eh">(parents), r.energy_eh);
            put(c_.of<"energy_cm">(parents), r.energy_cm);
            put(c_.of<"delta_eh">(parents), r.delta_eh);
            put(c_.of<"delta_ev">(parents), r.delta_ev);
            put(c_.of<"delta_cm">(parents), r.delta_cm);
        }
        children_.push_back(1);
    }

    void finish(SectionOutcome& o) && {
        std::move(c_).finish(o);
        o.children = std::move(children_);
    }

private:
    // An unset value still takes a slot as null; skipping it would shift the later states of that
    // column against the others.
    static void put(reader::Float64Builder& b, const std::optional<double>& v) {
        if (v)
            b.append(*v);
        else
            b.append_null();
    }

    Columns<schemas::nevpt2> c_;
    std::int32_t row_name_ = 0;
    std::int32_t parent_name_ = 0;
    std::vector<std::uint32_t> children_;
};

class Nevpt2Consumer final : public ConsumerFrame<Nevpt2Consumer, Nevpt2Columns>,
                             private nevpt2::Sink {
public:
    // The parser keeps a reference to this object as its sink, so the consumer has to stay where
    // it was built.
    Nevpt2Consumer() : ConsumerFrame(SectionKind::Nevpt2), parser_(*this) {}

    text::Want want() const noexcept override { return parser_.want(); }
    void marker() override {
        // The stream hands over only one of the parser's titles.
        if (!parser_.title(marker_text())) return;
        // The outcome is opened only after title() has accepted the marker, since table() names
        // the new table only from then on.
        SectionOutcome& o = outcomes_.open(line_number());
        o.variant.assign(nevpt2::table_name(parser_.table()));
        // Fresh columns per table: row() dereferences columns_ unchecked, which holds because rows
        // arrive only while a table is open.
        columns_.emplace(parser_.table());
    }
    void skip() override {}

    // The text ended inside a table, so the outcome is closed as cut; between tables there is
    // nothing to close.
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

    // nevpt2::Sink
    void row(const nevpt2::Row& r) override { columns_->row(r); }

    nevpt2::Parser parser_;
};

}  // namespace

std::unique_ptr<SectionConsumer> make_nevpt2_consumer() {
    return std::make_unique<Nevpt2Consumer>();
}

std::span<const ColumnSpec> nevpt2_columns() noexcept {
    return schemas::nevpt2;
}

}  // namespace kelvaro::reader
