// The reader's consumer of the final CASSCF states: one outcome per block
// (its CAS-SCF STATES FOR BLOCK title), one parent per root with the
// block's fields, one row per printed configuration with its root's fields
// repeated (a root without configurations: one row, their columns null).
// The parser also reads the SA-CASSCF transition energies, the kind
// casscf_transitions: their lines are passed to it and given nothing here.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "reader/arrow.hpp"
#include "reader/consumer.hpp"
#include "reader/kinds/casscf_states/casscf_consumer.hpp"
#include "reader/kinds/casscf_states/casscf_states.hpp"
#include "reader/schema.hpp"

namespace kelvaro::reader {

namespace schemas {

inline constexpr ColumnSpec casscf_states[] = {
    {"block", reader::ColumnType::uint32, false, true},
    {"multiplicity", reader::ColumnType::uint8, false, true},
    {"irrep", reader::ColumnType::text, true, true},
    {"root", reader::ColumnType::uint32, false, true},
    {"energy_eh", reader::ColumnType::float64, false, true},
    {"delta_ev", reader::ColumnType::float64, true, true},
    {"delta_cm", reader::ColumnType::float64, true, true},
    {"weight", reader::ColumnType::float64, true, false},
    {"index", reader::ColumnType::uint32, true, false},
    {"occupation", reader::ColumnType::text, true, false},
};

}  // namespace schemas

namespace {

namespace cs = kinds::casscf_states;

class CasscfStatesColumns {
public:
    void block(const cs::Block& b) {
        block_ = b;
        irrep_.reset();
        parent_irrep_.reset();
        if (b.irrep) {
            irrep_ = interned(c_.row<"irrep">(), *b.irrep);
            parent_irrep_ = interned(c_.parent<"irrep">(), *b.irrep);
        }
    }

    void root(const cs::Root& r) {
        bare_root();
        root_ = r;
        c_.parent<"block">().append(block_.block);
        c_.parent<"multiplicity">().append(block_.multiplicity);
        if (parent_irrep_)
            c_.parent<"irrep">().append(*parent_irrep_);
        else
            c_.parent<"irrep">().append_null();
        c_.parent<"root">().append(r.root);
        c_.parent<"energy_eh">().append(r.energy_eh);
        append(c_.parent<"delta_ev">(), r.delta_ev);
        append(c_.parent<"delta_cm">(), r.delta_cm);
        children_.push_back(0);
    }

    void configuration(const cs::Configuration& k) {
        root_keys();
        c_.row<"weight">().append(k.weight);
        c_.row<"index">().append(k.index);
        c_.row<"occupation">().append(interned(c_.row<"occupation">(), k.occupation));
        ++children_.back();
    }

    // Sets the tables of `o`.
    void finish(SectionOutcome& o) && {
        bare_root();
        std::move(c_).finish(o);
        o.children = std::move(children_);
    }

private:
    static void append(reader::Float64Builder& b, const std::optional<double>& v) {
        if (v)
            b.append(*v);
        else
            b.append_null();
    }

    // The root's fields on a row of its own.
    void root_keys() {
        c_.row<"block">().append(block_.block);
        c_.row<"multiplicity">().append(block_.multiplicity);
        if (irrep_)
            c_.row<"irrep">().append(*irrep_);
        else
            c_.row<"irrep">().append_null();
        c_.row<"root">().append(root_.root);
        c_.row<"energy_eh">().append(root_.energy_eh);
        append(c_.row<"delta_ev">(), root_.delta_ev);
        append(c_.row<"delta_cm">(), root_.delta_cm);
    }

    // The last root printed no configuration: its one row, theirs null.
    void bare_root() {
        if (children_.empty() || children_.back() != 0) return;
        root_keys();
        c_.row<"weight">().append_null();
        c_.row<"index">().append_null();
        c_.row<"occupation">().append_null();
    }

    Columns<schemas::casscf_states> c_;
    std::vector<std::uint32_t> children_;
    cs::Block block_;
    cs::Root root_;
    std::optional<std::int32_t> irrep_;
    std::optional<std::int32_t> parent_irrep_;
};

using CasscfStatesConsumer =
    casscf_consumer::Consumer<CasscfStatesColumns, SectionKind::CasscfStates, cs::Section::States>;

}  // namespace

std::unique_ptr<SectionConsumer> make_casscf_states_consumer() {
    return std::make_unique<CasscfStatesConsumer>();
}

std::span<const ColumnSpec> casscf_states_columns() noexcept {
    return schemas::casscf_states;
}

}  // namespace kelvaro::reader
