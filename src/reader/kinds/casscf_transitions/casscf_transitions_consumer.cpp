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
#include "reader/kinds/casscf_states/casscf_consumer.hpp"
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

using CasscfTransitionsConsumer =
    casscf_consumer::Consumer<CasscfTransitionsColumns, SectionKind::CasscfTransitions,
                              cs::Section::Transitions>;

}  // namespace

std::unique_ptr<SectionConsumer> make_casscf_transitions_consumer() {
    return std::make_unique<CasscfTransitionsConsumer>();
}

std::span<const ColumnSpec> casscf_transitions_columns() noexcept {
    return schemas::casscf_transitions;
}

}  // namespace kelvaro::reader
