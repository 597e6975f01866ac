// The consumer of the CASSCF parser for one of the two kinds it reads: the
// blocks of states (casscf_states) or the SA-CASSCF transition energies
// (casscf_transitions). Each kind runs a parser of its own and opens outcomes
// only for its sections; the other kind's pass it by, their faults too.
// `Columns` takes the sink's calls of its kind (block, root and
// configuration; or lowest and transition) and finishes its tables.
#pragma once

#include <cstdint>
#include <string_view>

#include "reader/consumer.hpp"
#include "reader/kinds/casscf_states/casscf_states.hpp"

namespace kelvaro::reader::casscf_consumer {

namespace cs = kinds::casscf_states;

template <class Columns, SectionKind kKind, cs::Section kSection>
class Consumer final : public ConsumerFrame<Consumer<Columns, kKind, kSection>, Columns>,
                       private cs::Sink {
    using Frame = ConsumerFrame<Consumer<Columns, kKind, kSection>, Columns>;

public:
    Consumer() : Frame(kKind), parser_(*this) {}

    text::Want want() const noexcept override { return parser_.want(); }
    void marker() override { parser_.rule(); }
    void skip() override {}

    void finish(std::uint64_t last_line, std::string_view last_line_text) override {
        if (open()) this->close_cut(last_line, last_line_text);
    }

private:
    friend Frame;

    // A section of this kind is open (the parser may be in one of the
    // other kind, which is not this consumer's to tell).
    bool open() const noexcept { return this->columns_.has_value(); }
    // A line that is not UTF-8 outside a section: the parser cannot be
    // given it, and must not take the line after it for a title.
    void not_utf8(std::string_view line) {
        if (open())
            this->malformed(kNotUtf8, line);
        else
            parser_.abandon();
    }
    void restart() noexcept { parser_.abandon(); }

    void read(std::string_view line) {
        switch (parser_.line(line, static_cast<const text::LineConsumer&>(*this))) {
            case cs::Step::More:
            case cs::Step::Row:  // to the sink
                break;
            case cs::Step::End:
                if (open()) this->close();
                break;
            case cs::Step::Fault:
                if (!open()) break;  // the other kind's
                // Not drop(): after a fault the parser looks at the next
                // line for a title, the faulty line may be the rule over it.
                set_malformed(this->outcomes_.current(), parser_.fault().reason,
                              parser_.fault().site.line, parser_.fault().site.text);
                this->columns_.reset();
                break;
        }
    }

    // cs::Sink: the calls of this kind go to its columns.
    void start(cs::Section kind) override {
        if (kind != kSection) return;
        this->outcomes_.open(this->line_number());
        this->columns_.emplace();
    }
    void block(const cs::Block& b) override {
        if constexpr (requires(Columns & c) { c.block(b); }) this->columns_->block(b);
    }
    void root(const cs::Root& r) override {
        if constexpr (requires(Columns & c) { c.root(r); }) this->columns_->root(r);
    }
    void configuration(const cs::Configuration& k) override {
        if constexpr (requires(Columns & c) { c.configuration(k); })
            this->columns_->configuration(k);
    }
    void lowest(const cs::Lowest& l) override {
        if constexpr (requires(Columns & c) { c.lowest(l); }) this->columns_->lowest(l);
    }
    void transition(const cs::Transition& t) override {
        if constexpr (requires(Columns & c) { c.transition(t); }) this->columns_->transition(t);
    }

    cs::Parser parser_;
};

}  // namespace kelvaro::reader::casscf_consumer
