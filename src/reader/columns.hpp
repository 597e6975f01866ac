// The reader's tables of both sections, built row by row from what the
// parsers read. Nothing here needs Python.
#pragma once

#include <cstdint>
#include <vector>

#include "module/outputs/casscf.hpp"
#include "parsers/soc/soc_block.hpp"
#include "reader/arrow.hpp"
#include "reader/kinds/soc/soc_schema.hpp"
#include "reader/read.hpp"

namespace kelvaro::reader {

// One SOC eigenvector block: one row per component with its state's number
// and energy, one row with the component columns null for a state without
// components; and one row per state.
class SOCColumns {
public:
    SOCColumns();

    void state(std::uint32_t n, float energy) {
        close_state();
        n_now_ = n;
        energy_now_ = energy;
        open_ = true;
        components_ = 0;
        children_.push_back(0);
        c_.parent<"n">().append(n);
        c_.parent<"energy">().append(energy);
    }

    void element(const parsers::soc::SOCRow& r) {
        c_.row<"n">().append(n_now_);
        c_.row<"energy">().append(energy_now_);
        c_.row<"weight">().append(r.weight);
        c_.row<"real">().append(r.real);
        c_.row<"imag">().append(r.imag);
        c_.row<"root">().append(r.root);
        c_.row<"spin">().append(r.spin);
        c_.row<"ms">().append(r.ms);
        ++components_;
        ++children_.back();
    }

    // Sets the tables of `o`.
    void finish(SectionOutcome& o) &&;

private:
    void close_state();

    Columns<schemas::soc> c_;
    std::uint32_t n_now_ = 0;
    float energy_now_ = 0;
    bool open_ = false;
    std::uint64_t components_ = 0;
    std::vector<std::uint32_t> children_;
};

// Sets the tables of `o` from one Loewdin table, releasing each orbital's
// contributions as they are taken.
void loewdin_tables(module::outputs::casscf::CASSCFOutput& table, SectionOutcome& o);

}  // namespace kelvaro::reader
