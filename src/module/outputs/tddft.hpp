// Result records of the spin-orbit-coupling eigenvector parser.
#pragma once

#include <cstdint>
#include <vector>

namespace kelvaro::module::outputs::tddft {

// One component line of an eigenvector.
struct SOCElement {
    float weight = 0;
    float real = 0;
    float imag = 0;
    std::uint8_t root = 0;
    std::uint8_t spin = 0;
    std::int8_t ms = 0;
};

// One eigenvector (state) of the SOC matrix.
struct SOCEigenvector {
    std::uint32_t n = 0;
    float energy = 0;
    std::vector<SOCElement> elements;
};

// The eigenvectors of the spin-orbit-coupling matrix.
struct SOCMatrix {
    std::vector<SOCEigenvector> eigenvectors;
};

// The result of parse_tddft.
struct TDDFTOutput {
    SOCMatrix soc_matrix;
};

}  // namespace kelvaro::module::outputs::tddft
