// Result records of the Loewdin orbital-composition parser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

typedef struct _object PyObject;

namespace kelvaro::outputs::casscf {

// The share of one orbital type on one atom in an orbital.
struct Contribution {
    std::uint32_t atom_nr = 0;
    std::string element;
    std::string orbital_type;
    float contribution = 0;
};

// One orbital of the orbital-composition table.
struct Orbital {
    std::uint32_t orbital_nr = 0;
    float energy = 0;
    float occupation = 0;
    std::vector<Contribution> contributions;
};

// The result of parse_casscf.
struct CASSCFOutput {
    std::vector<Orbital> orbital_contributions;
};

// Returns a new reference to the Python form of `out`, or to None when it
// is absent. Takes the records over and releases them while it converts
// them. Needs the interpreter lock; aborts when the interpreter fails.
PyObject* to_python(std::optional<CASSCFOutput> out);

}  // namespace kelvaro::outputs::casscf
