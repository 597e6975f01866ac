// The reader's consumer of the per-MO Loewdin grids (orbital compositions
// and reduced active MOs of CASSCF runs, reduced orbital populations per MO
// of SCF runs): one outcome per grid printed, an unrestricted SCF grid with
// both of its spins. One row per printed percentage, orbital by orbital
// within each block.
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "reader/arrow.hpp"
#include "reader/consumer.hpp"
#include "reader/kinds/loewdin_grids/grids.hpp"
#include "reader/kinds/loewdin_grids/loewdin_grids_schema.hpp"

namespace kelvaro::reader {

namespace {

using kinds::grids::Block;
using kinds::grids::Grid;
using kinds::grids::Spin;

// The tables of one grid: a parent row per grid that holds values (its
// title and threshold), a row per value with the parent's fields repeated.
class GridColumns {
public:
    explicit GridColumns(Grid grid) noexcept : grid_(grid) {}

    void threshold(float percent) noexcept { threshold_ = percent; }

    void block(const Block& b) {
        const std::size_t n = b.orbitals.size();
        const std::size_t m = b.rows.size();
        const std::size_t rows = n * m;
        std::optional<std::int32_t> spin;
        if (b.spin != Spin::None)
            spin = interned(c_.row<"spin">(), b.spin == Spin::Up ? "up" : "down");
        // The labels once per block: every orbital of the block repeats them.
        // Each column is then filled a block at a time, orbital by orbital,
        // the rows of one orbital together.
        atoms_.clear();
        elements_.clear();
        shells_.clear();
        for (const kinds::grids::Row& r : b.rows) {
            atoms_.push_back(r.atom);
            elements_.push_back(interned(c_.row<"element">(), r.element));
            shells_.push_back(interned(c_.row<"shell">(), r.shell));
        }
        if (spin)
            c_.row<"spin">().append_n(*spin, rows);
        else
            c_.row<"spin">().append_null_n(rows);
        percent_.resize(rows);
        for (std::size_t k = 0; k < n; ++k) {
            const kinds::grids::Orbital& o = b.orbitals[k];
            c_.row<"orbital">().append_n(o.number, m);
            c_.row<"energy_eh">().append_n(o.energy_eh, m);
            c_.row<"occupation">().append_n(o.occupation, m);
            c_.row<"atom">().append_all(atoms_);
            c_.row<"element">().append_all(elements_);
            c_.row<"shell">().append_all(shells_);
            for (std::size_t r = 0; r < m; ++r) percent_[k * m + r] = b.at(r, k);
        }
        c_.row<"percent">().append_all(percent_);
        rows_ += rows;
    }

    std::size_t rows() const noexcept { return rows_; }

    // Sets the tables of `o`.
    void finish(SectionOutcome& o) && {
        const std::int32_t name = interned(c_.row<"grid">(), kinds::grids::grid_name(grid_));
        c_.row<"grid">().append_n(name, rows_);
        if (threshold_)
            c_.row<"threshold_percent">().append_n(*threshold_, rows_);
        else
            c_.row<"threshold_percent">().append_null_n(rows_);
        if (rows_ > 0) {
            // More rows than a child count holds would not be told apart.
            if (rows_ > UINT32_MAX) throw std::bad_alloc();
            c_.parent<"grid">().append(
                interned(c_.parent<"grid">(), kinds::grids::grid_name(grid_)));
            if (threshold_)
                c_.parent<"threshold_percent">().append(*threshold_);
            else
                c_.parent<"threshold_percent">().append_null();
            o.children = {static_cast<std::uint32_t>(rows_)};
        } else {
            o.children.clear();
        }
        std::move(c_).finish(o);
    }

private:
    Grid grid_;
    std::optional<float> threshold_;
    std::size_t rows_ = 0;
    // Scratch of block(): each row's atom and interned labels, the
    // percentages orbital by orbital.
    std::vector<std::uint32_t> atoms_;
    std::vector<std::int32_t> elements_;
    std::vector<std::int32_t> shells_;
    std::vector<float> percent_;
    Columns<schemas::loewdin_grids> c_;
};

class LoewdinGridsConsumer final : public ConsumerFrame<LoewdinGridsConsumer, GridColumns>,
                                   private kinds::grids::GridSink {
public:
    LoewdinGridsConsumer() : ConsumerFrame(SectionKind::LoewdinGrids) { restart(); }

    text::Want want() const noexcept override { return parser_->want(); }
    void marker() override { parser_->marker(); }
    void skip() override { parser_->skip(); }

    void finish(std::uint64_t last_line, std::string_view last_line_text) override {
        if (columns_) close_cut(last_line, last_line_text);
    }

private:
    friend ConsumerFrame;

    bool open() const noexcept { return parser_->in_grid(); }
    void read(std::string_view line) {
        if (parser_->read(line) != kinds::grids::Step::Fault) return;
        const kinds::grids::Fault& f = parser_->fault();
        set_malformed(outcomes_.current(), f.reason, f.site.line, f.site.text);
        drop();
    }
    // After a fault the parser looks for the next title.
    void restart() {
        parser_ =
            std::make_unique<kinds::grids::GridParser>(static_cast<kinds::grids::GridSink&>(*this));
        parser_->follow_line_numbers(*this);
    }
    static GridColumns none() { return GridColumns(Grid::Compositions); }

    // GridSink
    void grid_start(std::uint64_t line, Grid grid) override {
        outcomes_.open(line);
        outcomes_.current().variant.assign(kinds::grids::grid_name(grid));
        columns_.emplace(grid);
    }
    void threshold(float percent) override { columns_->threshold(percent); }
    void block(const Block& b) override { columns_->block(b); }
    void grid_end() override { close(); }

    std::unique_ptr<kinds::grids::GridParser> parser_;
};

}  // namespace

std::unique_ptr<SectionConsumer> make_loewdin_grids_consumer() {
    return std::make_unique<LoewdinGridsConsumer>();
}

std::span<const ColumnSpec> loewdin_grids_columns() noexcept {
    return schemas::loewdin_grids;
}

}  // namespace kelvaro::reader
