// The reader's consumer of the spin-free excited states of TD-DFT and TDA
// runs. One outcome per run: a block of singlets together with the block of
// triplets that ORCA prints after it (of the same method), or a block alone
// (the open-shell block always). A file with a run per geometry step has one
// outcome per step.
//
// A run whose triplet calculation has been announced is not whole until its
// triplets come: the file ending first cuts it off, and another block or
// ORCA's termination line coming first makes it malformed at the banner.
// A run malformed in its singlets owns the triplets after them: they are
// read and dropped with it, not taken for a run of their own.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reader/arrow.hpp"
#include "reader/consumer.hpp"
#include "reader/kinds/states/states.hpp"
#include "reader/kinds/states/states_schema.hpp"

namespace kelvaro::reader {

namespace {

using kinds::states::Block;
using kinds::states::Excitation;
using kinds::states::State;

constexpr std::string_view kTda = "TD-DFT/TDA";
constexpr std::string_view kFull = "TD-DFT";

// The tables of one run: one row per excitation with its state's fields
// repeated (a state without excitations: one row, the excitation columns
// null); one row per state.
class StatesColumns {
public:
    void state(const Block& block, const State& s) {
        const std::string_view method = block.tda ? kTda : kFull;
        const std::int32_t method_index = interned(c_.row<"method">(), method);
        const std::int32_t parent_method_index = interned(c_.parent<"method">(), method);
        // A closed-shell block's states are of its spin; the open-shell
        // block's have the multiplicity ORCA estimates, where it prints one.
        const std::optional<std::uint8_t> multiplicity =
            block.multiplicity ? block.multiplicity : s.multiplicity;
        std::optional<std::int32_t> symmetry_index;
        if (s.symmetry) {
            symmetry_index = interned(c_.row<"symmetry">(), *s.symmetry);
            c_.parent<"symmetry">().append(interned(c_.parent<"symmetry">(), *s.symmetry));
        } else {
            c_.parent<"symmetry">().append_null();
        }
        c_.parent<"method">().append(parent_method_index);
        append(c_.parent<"multiplicity">(), multiplicity);
        c_.parent<"state">().append(s.number);
        c_.parent<"energy_eh">().append(s.energy_eh);
        c_.parent<"energy_ev">().append(s.energy_ev);
        c_.parent<"energy_cm">().append(s.energy_cm);
        if (s.s_squared)
            c_.parent<"s_squared">().append(*s.s_squared);
        else
            c_.parent<"s_squared">().append_null();
        children_.push_back(static_cast<std::uint32_t>(s.excitations.size()));

        const std::size_t rows = s.excitations.empty() ? 1 : s.excitations.size();
        for (std::size_t r = 0; r < rows; ++r) {
            c_.row<"method">().append(method_index);
            append(c_.row<"multiplicity">(), multiplicity);
            c_.row<"state">().append(s.number);
            c_.row<"energy_eh">().append(s.energy_eh);
            c_.row<"energy_ev">().append(s.energy_ev);
            c_.row<"energy_cm">().append(s.energy_cm);
            if (s.s_squared)
                c_.row<"s_squared">().append(*s.s_squared);
            else
                c_.row<"s_squared">().append_null();
            if (symmetry_index)
                c_.row<"symmetry">().append(*symmetry_index);
            else
                c_.row<"symmetry">().append_null();
            if (s.excitations.empty()) {
                c_.row<"from_orbital">().append_null();
                c_.row<"from_spin">().append_null();
                c_.row<"direction">().append_null();
                c_.row<"to_orbital">().append_null();
                c_.row<"to_spin">().append_null();
                c_.row<"weight">().append_null();
                c_.row<"coefficient">().append_null();
            } else {
                excitation(s.excitations[r]);
            }
        }
    }

    // Sets the tables of `o`.
    void finish(SectionOutcome& o) && {
        std::move(c_).finish(o);
        o.children = std::move(children_);
    }

private:
    static void append(reader::UInt8Builder& b, std::optional<std::uint8_t> v) {
        if (v)
            b.append(*v);
        else
            b.append_null();
    }

    void excitation(const Excitation& e) {
        const char from_spin = e.from_spin;
        const char to_spin = e.to_spin;
        c_.row<"from_orbital">().append(e.from);
        c_.row<"from_spin">().append(
            interned(c_.row<"from_spin">(), std::string_view(&from_spin, 1)));
        c_.row<"direction">().append(interned(c_.row<"direction">(), e.deexcitation ? "<-" : "->"));
        c_.row<"to_orbital">().append(e.to);
        c_.row<"to_spin">().append(interned(c_.row<"to_spin">(), std::string_view(&to_spin, 1)));
        c_.row<"weight">().append(e.weight);
        c_.row<"coefficient">().append(e.coefficient);
    }

    Columns<schemas::states> c_;
    std::vector<std::uint32_t> children_;
};

class StatesConsumer final : public ConsumerFrame<StatesConsumer, StatesColumns>,
                             private kinds::states::StatesSink {
public:
    StatesConsumer() : ConsumerFrame(SectionKind::States) { restart(); }

    text::Want want() const noexcept override { return parser_->want(); }
    void marker() override { parser_->title(marker_text(), line_number()); }
    void skip() override {}
    void finish(std::uint64_t last_line, std::string_view last_line_text) override {
        if (!columns_) return;
        if (discarding_) return;  // the run's outcome is malformed already
        if (announced_ && terminated_ && !parser_->in_block()) {
            // ORCA finished after announcing the triplets, and no block of
            // them came (its title damaged past knowing): the singlets
            // alone would pass for the whole run.
            set_malformed(outcomes_.current(),
                          "the triplet calculation announced here gave no block of triplets "
                          "before ORCA's termination line",
                          banner_line_, banner_text_);
            drop();
            return;
        }
        const bool cut = parser_->in_block() || parser_->awaits_banner() || announced_;
        close_run();
        if (cut) set_incomplete(outcomes_.current(), last_line, last_line_text);
    }

private:
    friend ConsumerFrame;

    bool open() const noexcept { return parser_->in_block(); }
    // The run is cut off inside a block, and also between its singlets and
    // their triplets.
    bool cut_at_end() const noexcept {
        return parser_->in_block() || parser_->awaits_banner() || parser_->awaits_triplets();
    }
    void not_utf8(std::string_view line) {
        if (!open()) {
            parser_->unreadable_line();
            return;
        }
        if (!discarding_) set_malformed(outcomes_.current(), kNotUtf8, line_number(), line);
        drop();
    }
    void read(std::string_view line) {
        // The sink has taken what the line did to the run; a fault is left.
        if (parser_->line(line, line_number()) != kinds::states::Step::Fault) return;
        if (!discarding_) {
            const parsers::section::Fault& f = parser_->fault();
            set_malformed(outcomes_.current(), f.reason, f.site.line, f.site.text);
        }
        // (A run that is malformed already keeps its first fault.)
        drop();
    }

    void restart() {
        parser_ = std::make_unique<kinds::states::StatesParser>(
            static_cast<kinds::states::StatesSink&>(*this));
    }

    // After a fault: the run's rows go, and the parser looks for the next title.
    void drop() {
        // A run malformed in its singlets still owns the triplets after them.
        orphans_ = !discarding_ && block_.multiplicity == 1;
        discarding_ = false;
        columns_.reset();
        joinable_ = false;
        announced_ = false;
        restart();
    }

    void close_run() {
        if (discarding_) {
            columns_.reset();
            joinable_ = false;
            announced_ = false;
            discarding_ = false;
            return;
        }
        close();
        joinable_ = false;
        announced_ = false;
    }

    // StatesSink
    void block_start(std::uint64_t line, std::string_view title, const Block& block) override {
        if (std::exchange(orphans_, false) && block.multiplicity == 3 && block.tda == tda_) {
            // The triplets of a run malformed in its singlets: read (a fault
            // in them ends them too) and dropped with the run, not a run of
            // their own that would pass for whole.
            discarding_ = true;
            columns_.emplace();
            joinable_ = false;
            block_ = block;
            return;
        }
        const bool joins = columns_ && joinable_ && block.multiplicity == 3 && block.tda == tda_;
        if (!joins) {
            if (announced_) {
                // The announced triplets never came: the singlets alone
                // would pass for the whole run.
                set_malformed(outcomes_.current(),
                              "the triplet calculation announced here gave no block of triplets "
                              "before the next block of states",
                              banner_line_, banner_text_);
                // (Not drop: the parser calling here reads on.)
                columns_.reset();
                announced_ = false;
            }
            if (columns_) close_run();
            outcomes_.open(line);
            columns_.emplace();
            if (block.multiplicity == 3) {
                // ORCA prints its triplets after the singlets of their run:
                // triplets alone follow singlets whose title was damaged
                // past knowing, and would pass for the whole run.
                set_malformed(outcomes_.current(),
                              "a block of triplets without the block of singlets before it: "
                              "ORCA prints the singlets first",
                              line, title);
                discarding_ = true;
            }
        }
        joinable_ = false;
        block_ = block;
        tda_ = block.tda;
    }
    void state(const State& s) override { columns_->state(block_, s); }
    void block_end() override {
        // The triplets of the same run may follow; anything else closes it.
        if (block_.multiplicity == 1)
            joinable_ = true;
        else
            close_run();
    }
    void triplets_announced(std::uint64_t line, std::string_view text) override {
        if (!columns_ || !joinable_) return;
        announced_ = true;
        banner_line_ = line;
        banner_text_.assign(text);
    }

    std::unique_ptr<kinds::states::StatesParser> parser_;
    Block block_;
    bool tda_ = true;
    bool joinable_ = false;    // the open run's singlets have ended: triplets may join
    bool announced_ = false;   // ... and their calculation has been announced
    bool orphans_ = false;     // the last run was malformed in its singlets
    bool discarding_ = false;  // the open block is that run's triplets
    std::uint64_t banner_line_ = 0;
    std::string banner_text_;
};

}  // namespace

std::unique_ptr<SectionConsumer> make_states_consumer() {
    return std::make_unique<StatesConsumer>();
}

std::span<const ColumnSpec> states_columns() noexcept {
    return schemas::states;
}

}  // namespace kelvaro::reader
