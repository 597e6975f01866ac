// The reader's tables of both sections, built row by row from what the
// parsers read. Nothing here needs Python.
#pragma once

#include <cstdint>
#include <vector>

#include "module/outputs/casscf.hpp"
#include "parsers/soc/soc_block.hpp"
#include "reader/arrow.hpp"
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
        parent_n_.append(n);
        parent_energy_.append(energy);
    }

    void element(const parsers::soc::SOCRow& r) {
        n_.append(n_now_);
        energy_.append(energy_now_);
        weight_.append(r.weight);
        real_.append(r.real);
        imag_.append(r.imag);
        root_.append(r.root);
        spin_.append(r.spin);
        ms_.append(r.ms);
        ++components_;
        ++children_.back();
    }

    // Sets the tables of `o`.
    void finish(SectionOutcome& o) &&;

private:
    void close_state();

    arrow::UInt32Builder n_;
    arrow::Float32Builder energy_;
    arrow::Float32Builder weight_{arrow::Nullable::yes};
    arrow::Float32Builder real_{arrow::Nullable::yes};
    arrow::Float32Builder imag_{arrow::Nullable::yes};
    arrow::UInt32Builder root_{arrow::Nullable::yes};
    arrow::UInt8Builder spin_{arrow::Nullable::yes};
    arrow::Int8Builder ms_{arrow::Nullable::yes};
    arrow::UInt32Builder parent_n_;
    arrow::Float32Builder parent_energy_;
    std::uint32_t n_now_ = 0;
    float energy_now_ = 0;
    bool open_ = false;
    std::uint64_t components_ = 0;
    std::vector<std::uint32_t> children_;
};

// Sets the tables of `o` from one Loewdin table, releasing each orbital's
// contributions as they are taken.
void loewdin_tables(outputs::casscf::CASSCFOutput& table, SectionOutcome& o);

}  // namespace kelvaro::reader
