// The reader's consumer of the SA-CASSCF transition energies: one outcome
// per section, one parent per section (its LOWEST ROOT line, the state the
// energies are counted from) and one row per state with the parent's fields
// repeated. A kind of its own, not a variant of casscf_states: its columns
// are not a block's. Its parser is casscf_states's, which reads both
// sections; the blocks of states are passed to it and given nothing here.
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "reader/arrow.hpp"
#include "reader/consumer.hpp"
#include "reader/kinds/casscf_states/casscf_states.hpp"
#include "reader/schema.hpp"

namespace kelvaro::reader {

namespace schemas {

inline constexpr ColumnSpec casscf_transitions[] = {
    {"lowest_root", reader::ColumnType::uint32, false, true},
    {"lowest_multiplicity", reader::ColumnType::uint8, false, true},
    {"lowest_energy_eh", reader::ColumnType::float64, false, true},
    {"lowest_energy_ev", reader::ColumnType::float64, false, true},
    {"state", reader::ColumnType::uint32, false, false},
    {"root", reader::ColumnType::uint32, false, false},
    {"multiplicity", reader::ColumnType::uint8, false, false},
    {"delta_eh", reader::ColumnType::float64, false, false},
    {"delta_ev", reader::ColumnType::float64, false, false},
    {"delta_cm", reader::ColumnType::float64, false, false},
};

}  // namespace schemas

namespace {

namespace cs = kinds::casscf_states;

class CasscfTransitionsColumns {
public:
    void lowest(const cs::Lowest& l) noexcept { lowest_ = l; }

    void transition(const cs::Transition& t) {
        c_.row<"lowest_root">().append(lowest_.root);
        c_.row<"lowest_multiplicity">().append(lowest_.multiplicity);
        c_.row<"lowest_energy_eh">().append(lowest_.energy_eh);
        c_.row<"lowest_energy_ev">().append(lowest_.energy_ev);
        c_.row<"state">().append(t.state);
        c_.row<"root">().append(t.root);
        c_.row<"multiplicity">().append(t.multiplicity);
        c_.row<"delta_eh">().append(t.delta_eh);
        c_.row<"delta_ev">().append(t.delta_ev);
        c_.row<"delta_cm">().append(t.delta_cm);
        ++rows_;
    }

    // Sets the tables of `o`: a section without rows has no parent, and
    // is Empty.
    void finish(SectionOutcome& o) && {
        if (rows_ > 0) {
            // More rows than a child count holds would not be told apart.
            if (rows_ > UINT32_MAX) throw std::bad_alloc();
            c_.parent<"lowest_root">().append(lowest_.root);
            c_.parent<"lowest_multiplicity">().append(lowest_.multiplicity);
            c_.parent<"lowest_energy_eh">().append(lowest_.energy_eh);
            c_.parent<"lowest_energy_ev">().append(lowest_.energy_ev);
            o.children = {static_cast<std::uint32_t>(rows_)};
        } else {
            o.children.clear();
        }
        std::move(c_).finish(o);
    }

private:
    Columns<schemas::casscf_transitions> c_;
    cs::Lowest lowest_;
    std::uint64_t rows_ = 0;
};

class CasscfTransitionsConsumer final
    : public ConsumerFrame<CasscfTransitionsConsumer, CasscfTransitionsColumns>,
      private cs::Sink {
public:
    CasscfTransitionsConsumer() : ConsumerFrame(SectionKind::CasscfTransitions), parser_(*this) {}

    text::Want want() const noexcept override { return parser_.want(); }
    void marker() override { parser_.rule(); }
    void skip() override {}

    void finish(std::uint64_t last_line, std::string_view last_line_text) override {
        if (open()) close_cut(last_line, last_line_text);
    }

private:
    friend ConsumerFrame;

    // A section of this kind is open (the parser may be in a block of
    // states, which is not this consumer's to tell).
    bool open() const noexcept { return columns_.has_value(); }
    // A line that is not UTF-8 outside the section: the parser cannot be
    // given it, and must not take the line after it for a title.
    void not_utf8(std::string_view line) {
        if (open())
            malformed(kNotUtf8, line);
        else
            parser_.abandon();
    }
    void restart() noexcept { parser_.abandon(); }

    void read(std::string_view line) {
        switch (parser_.line(line, line_number())) {
            case cs::Step::More:
            case cs::Step::Row:  // to the sink
                break;
            case cs::Step::End:
                if (open()) close();
                break;
            case cs::Step::Fault:
                if (!open()) break;  // a block of states
                // Not drop(): after a fault the parser looks at the next
                // line for a title, the faulty line may be the rule over it.
                set_malformed(outcomes_.current(), parser_.fault().reason,
                              parser_.fault().site.line, parser_.fault().site.text);
                columns_.reset();
                break;
        }
    }

    // cs::Sink
    void start(cs::Section kind) override {
        if (kind != cs::Section::Transitions) return;
        outcomes_.open(line_number());
        columns_.emplace();
    }
    void block(const cs::Block&) override {}
    void root(const cs::Root&) override {}
    void configuration(const cs::Configuration&) override {}
    void lowest(const cs::Lowest& l) override { columns_->lowest(l); }
    void transition(const cs::Transition& t) override { columns_->transition(t); }

    cs::Parser parser_;
};

}  // namespace

std::unique_ptr<SectionConsumer> make_casscf_transitions_consumer() {
    return std::make_unique<CasscfTransitionsConsumer>();
}

std::span<const ColumnSpec> casscf_transitions_columns() noexcept {
    return schemas::casscf_transitions;
}

}  // namespace kelvaro::reader
