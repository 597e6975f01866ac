// The reader's consumer of ROCIS SOC eigenvector blocks ("Eigenvectors of
// SOC calculation:"): one outcome per block, its rows built as the parser
// reads them.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "reader/arrow.hpp"
#include "reader/consumer.hpp"
#include "reader/half_integer_labels.hpp"
#include "reader/kinds/rocis_soc/rocis.hpp"
#include "reader/kinds/rocis_soc/rocis_soc_schema.hpp"

namespace kelvaro::reader {

namespace {

namespace rocis = kinds::rocis;

// One block: one row per component with its state's fields, one row with
// the component columns null for a state without components; and one row
// per state. A state's fields include its number of components, so that
// the rows of two neighbouring states never run together, whatever they
// print; its rows are therefore written when it ends. Spin and Ms are twice
// their value (exact), and their texts ("3/2", "-1/2", "1") are dictionary
// columns beside them.
class RocisColumns {
public:
    void state(const rocis::State& s) {
        close_state();
        now_ = s;
        open_ = true;
    }

    void component(const rocis::Component& c) { pending_.push_back(c); }

    // Sets the tables of `o`.
    void finish(SectionOutcome& o) && {
        close_state();
        std::move(c_).finish(o);
        o.children = std::move(children_);
    }

private:
    void state_fields(std::uint32_t count) {
        c_.row<"n">().append(now_.n);
        c_.row<"energy_cm1">().append(now_.energy_cm1);
        c_.row<"energy_ev">().append(now_.energy_ev);
        c_.row<"components">().append(count);
    }

    void close_state() {
        if (!open_) return;
        open_ = false;
        const auto count = static_cast<std::uint32_t>(pending_.size());
        children_.push_back(count);
        c_.parent<"n">().append(now_.n);
        c_.parent<"energy_cm1">().append(now_.energy_cm1);
        c_.parent<"energy_ev">().append(now_.energy_ev);
        c_.parent<"components">().append(count);
        if (count == 0) {
            state_fields(0);
            c_.row<"weight">().append_null();
            c_.row<"real">().append_null();
            c_.row<"imag">().append_null();
            c_.row<"root">().append_null();
            c_.row<"two_s">().append_null();
            c_.row<"two_ms">().append_null();
            c_.row<"spin">().append_null();
            c_.row<"ms">().append_null();
            return;
        }
        for (const rocis::Component& c : pending_) {
            state_fields(count);
            c_.row<"weight">().append(c.weight);
            c_.row<"real">().append(c.real);
            c_.row<"imag">().append(c.imag);
            c_.row<"root">().append(c.root);
            c_.row<"two_s">().append(c.two_s);
            c_.row<"two_ms">().append(c.two_ms);
            c_.row<"spin">().append(spin_labels_.of(c_.row<"spin">(), c.two_s));
            c_.row<"ms">().append(ms_labels_.of(c_.row<"ms">(), c.two_ms));
        }
        pending_.clear();
    }

    Columns<schemas::rocis_soc> c_;
    HalfIntegerLabels spin_labels_;  // by the byte of 2S
    HalfIntegerLabels ms_labels_;    // by the byte of 2Ms
    rocis::State now_;
    bool open_ = false;
    std::vector<rocis::Component> pending_;  // of the open state
    std::vector<std::uint32_t> children_;
};

class RocisSocConsumer final : public ConsumerFrame<RocisSocConsumer, RocisColumns>,
                               private rocis::Sink {
public:
    RocisSocConsumer() : ConsumerFrame(SectionKind::RocisSoc), parser_(*this) {
        parser_.follow_line_numbers(*this);
    }

    text::Want want() const noexcept override { return parser_.want(); }
    void marker() override { parser_.marker(); }
    void skip() override { parser_.skip(); }

    void finish(std::uint64_t last_line, std::string_view last_line_text) override {
        if (!open()) return;
        restart();
        // The states read so far are kept (given only on request).
        close_cut(last_line, last_line_text);
    }

private:
    friend ConsumerFrame;

    bool open() const noexcept { return parser_.in_block(); }
    bool passes_over(std::string_view) const noexcept { return !open(); }
    void restart() noexcept { parser_.reset(); }
    void read(std::string_view line) { parser_.line(line); }

    // rocis::Sink
    void block_start(std::uint64_t line) override {
        outcomes_.open(line);
        columns_.emplace();
    }
    void state(const rocis::State& s) override { columns_->state(s); }
    void component(const rocis::Component& c) override { columns_->component(c); }
    void block_end() override { close(); }
    // (The parser has gone back to looking for a title.)
    void fault(const parsers::section::Fault& f) override {
        set_malformed(outcomes_.current(), f.reason, f.site.line, f.site.text);
        columns_.reset();
    }

    rocis::RocisSocParser parser_;
};

}  // namespace

std::unique_ptr<SectionConsumer> make_rocis_soc_consumer() {
    return std::make_unique<RocisSocConsumer>();
}

std::span<const ColumnSpec> rocis_soc_columns() noexcept {
    return schemas::rocis_soc;
}

}  // namespace kelvaro::reader
