// The reader's consumer of QDPT SOC states ("QDPT WITH CASSCF DIAGONAL
// ENERGIES"): one outcome per block, its diagonal energies ("CASSCF",
// "NEVPT2") as the outcome's variant; one parent per SOC state, one row per
// printed component with its state's and its block's fields.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reader/arrow.hpp"
#include "reader/consumer.hpp"
#include "reader/half_integer_labels.hpp"
#include "reader/kinds/qdpt/qdpt.hpp"

namespace kelvaro::reader {

namespace schemas {

// One row per component with its state's and block's fields; one parent
// per state.
inline constexpr ColumnSpec qdpt[] = {
    {"diagonal", reader::ColumnType::text, false, true},
    {"lowest_eigenvalue_eh", reader::ColumnType::float64, false, true},
    {"stabilization_cm1", reader::ColumnType::float64, false, true},
    {"temperature_k", reader::ColumnType::float64, false, true},
    {"threshold", reader::ColumnType::float64, false, true},
    {"state", reader::ColumnType::uint32, false, true},
    {"energy_cm1", reader::ColumnType::float64, false, true},
    {"energy_ev", reader::ColumnType::float64, false, true},
    {"population", reader::ColumnType::float64, false, true},
    {"components", reader::ColumnType::uint32, false, true},
    {"weight", reader::ColumnType::float32, true, false},
    {"real", reader::ColumnType::float32, true, false},
    {"imag", reader::ColumnType::float32, true, false},
    {"block", reader::ColumnType::uint32, true, false},
    {"root", reader::ColumnType::uint32, true, false},
    {"two_s", reader::ColumnType::uint8, true, false},
    {"two_ms", reader::ColumnType::int8, true, false},
    {"spin", reader::ColumnType::text, true, false},
    {"ms", reader::ColumnType::text, true, false},
};

}  // namespace schemas

namespace {

namespace qdpt = kinds::qdpt;

// A state's rows are written when it ends, as its number of components is
// one of its fields (a state without components has one row, its component
// columns null).
class QdptColumns {
public:
    // Levels arrive numbered from 0 without gaps, so the position in this vector is the state
    // number.
    void level(const qdpt::Level& l) { levels_.push_back(l); }
    // Comes after all levels and before the first state. The name is interned once for each of the
    // two builders, so that the many rows of a block only append an index.
    void header(const qdpt::Header& h) {
        h_ = h;
        diagonal_row_ = interned(c_.row<"diagonal">(), h.diagonal);
        diagonal_parent_ = interned(c_.parent<"diagonal">(), h.diagonal);
    }
    // A new state is also the end of the one before it, whose rows must be written before now_ is
    // overwritten.
    void state(const qdpt::State& s) {
        close_state();
        now_ = s;
        open_ = true;
    }
    void component(const qdpt::Component& c) { pending_.push_back(c); }

    // The last state has no successor to close it, so it is written here, before the columns and
    // the child counts are handed over.
    void finish(SectionOutcome& o) && {
        close_state();
        std::move(c_).finish(o);
        o.children = std::move(children_);
    }

private:
    // Writes the fields that a state's parent and each of its rows share. The caller passes the
    // target as put, along with the index of the diagonal name that belongs to that target; the
    // two indices are not interchangeable.
    template <class Put>
    void state_fields(Put&& put, std::int32_t diagonal, std::uint32_t count) {
        // In range because the parser rejects a state whose number is not in the eigenvalue table.
        const qdpt::Level& l = levels_[now_.n];
        put.template operator()<"diagonal">(diagonal);
        put.template operator()<"lowest_eigenvalue_eh">(h_.lowest_eigenvalue_eh);
        put.template operator()<"stabilization_cm1">(h_.stabilization_cm1);
        put.template operator()<"temperature_k">(h_.temperature_k);
        put.template operator()<"threshold">(h_.threshold);
        put.template operator()<"state">(now_.n);
        // The energy in cm-1 comes from the state's own line, which can carry more digits than the
        // table: 135.6469 against 135.65 for state 4 in the parser's examples. The eV value and
        // the population are taken from the table.
        put.template operator()<"energy_cm1">(now_.energy_cm1);
        put.template operator()<"energy_ev">(l.energy_ev);
        put.template operator()<"population">(l.population);
        put.template operator()<"components">(count);
    }

    // Writes one parent and then the rows of the state that is open. It does nothing when none is
    // open, so it can be called before the first state and again at the end.
    void close_state() {
        if (!open_) return;
        open_ = false;
        const auto count = static_cast<std::uint32_t>(pending_.size());
        // The count is that of the printed components, not of the rows: a state without components
        // records 0 here but still gets one row below.
        children_.push_back(count);
        auto parent = [this]<ColumnName N>(auto v) { c_.parent<N>().append(v); };
        auto row = [this]<ColumnName N>(auto v) { c_.row<N>().append(v); };
        state_fields(parent, diagonal_parent_, count);
        // The placeholder row keeps the state visible among the rows. Each component column needs
        // its null, or it would fall behind the state columns in length.
        if (count == 0) {
            state_fields(row, diagonal_row_, 0);
            c_.row<"weight">().append_null();
            c_.row<"real">().append_null();
            c_.row<"imag">().append_null();
            c_.row<"block">().append_null();
            c_.row<"root">().append_null();
            c_.row<"two_s">().append_null();
            c_.row<"two_ms">().append_null();
            c_.row<"spin">().append_null();
            c_.row<"ms">().append_null();
            return;
        }
        for (const qdpt::Component& c : pending_) {
            state_fields(row, diagonal_row_, count);
            c_.row<"weight">().append(c.weight);
            c_.row<"real">().append(c.real);
            c_.row<"imag">().append(c.imag);
            c_.row<"block">().append(c.block);
            c_.row<"root">().append(c.root);
            c_.row<"two_s">().append(c.two_s);
            c_.row<"two_ms">().append(c.two_ms);
            // The labels are appended next to the exact doubled values: a two_s of 1 stands for
            // the spin 1/2.
            c_.row<"spin">().append(spin_labels_.of(c_.row<"spin">(), c.two_s));
            c_.row<"ms">().append(ms_labels_.of(c_.row<"ms">(), c.two_ms));
        }
        // The buffer must be empty before the next state, or its rows would repeat these
        // components.
        pending_.clear();
    }

    Columns<schemas::qdpt> c_;
    // Its diagonal is a view into the parser's constant titles, so keeping a copy of the header
    // past the callback is sound.
    qdpt::Header h_;
    std::int32_t diagonal_row_ = 0;
    std::int32_t diagonal_parent_ = 0;
    std::vector<qdpt::Level> levels_;
    HalfIntegerLabels spin_labels_;  // by the byte of 2S
    HalfIntegerLabels ms_labels_;    // by the byte of 2Ms
    qdpt::State now_;
    bool open_ = false;
    // Components of the open state, held back because each row carries their total number.
    std::vector<qdpt::Component> pending_;
    std::vector<std::uint32_t> children_;
};

class QdptConsumer final : public ConsumerFrame<QdptConsumer, QdptColumns>, private qdpt::Sink {
public:
    QdptConsumer() : ConsumerFrame(SectionKind::Qdpt), parser_(*this) {}

    text::Want want() const noexcept override { return parser_.want(); }
    void marker() override { open_block(marker_text()); }
    void skip() override {}

    // The text ended inside a block. The parser is put back to seeking first, and then the outcome
    // is closed as cut.
    void finish(std::uint64_t last_line, std::string_view last_line_text) override {
        if (!open()) return;
        parser_.abandon();
        close_cut(last_line, last_line_text);
    }

private:
    friend ConsumerFrame;

    bool open() const noexcept { return parser_.in_block(); }
    bool passes_over(std::string_view) const noexcept { return !open(); }
    void restart() noexcept { parser_.abandon(); }

    // Used for a title met while seeking and for one that interrupts a block. The columns are
    // replaced before the parser enters the block, so its callbacks always find them. The variant
    // is set last, as diagonal() names the new block only after title().
    void open_block(std::string_view title) {
        SectionOutcome& o = outcomes_.open(line_number());
        columns_.emplace();
        parser_.title(title);
        o.variant.assign(parser_.diagonal());
    }

    void read(std::string_view line) {
        switch (parser_.line(line)) {
            // Levels, states and components have already gone through the sink during the call, so
            // there is nothing left to do for these steps.
            case qdpt::Step::More:
            case qdpt::Step::Row:
                break;
            case qdpt::Step::End:
                close();
                break;
            case qdpt::Step::Fault:
                // The order matters: the old block is reported with its reason first, because
                // opening the new one clears that reason and replaces the columns. The faulting
                // line is then used again as the title, so that the block it begins is not lost.
                malformed(parser_.reason(), line);
                if (parser_.fault_at_title()) open_block(line);
                break;
        }
    }

    // qdpt::Sink
    void level(const qdpt::Level& l) override { columns_->level(l); }
    void header(const qdpt::Header& h) override { columns_->header(h); }
    void state(const qdpt::State& s) override { columns_->state(s); }
    void component(const qdpt::Component& c) override { columns_->component(c); }

    qdpt::Parser parser_;
};

}  // namespace

std::unique_ptr<SectionConsumer> make_qdpt_consumer() {
    return std::make_unique<QdptConsumer>();
}

std::span<const ColumnSpec> qdpt_columns() noexcept {
    return schemas::qdpt;
}

}  // namespace kelvaro::reader
