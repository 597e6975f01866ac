// Result records of the Loewdin orbital-composition parser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvaro::module::outputs::casscf {

// The share of one orbital type on one atom in an orbital. Its atom number,
// element and orbital type are held once for the whole table (a table
// repeats a few thousand of them millions of times): see CASSCFOutput.
struct Contribution {
    std::uint32_t label = 0;  // index into CASSCFOutput::labels
    float contribution = 0;
};

// The atom number, element and orbital type of a contribution line; the
// texts as indices into CASSCFOutput::texts.
struct Label {
    std::uint32_t atom_nr = 0;
    std::uint32_t element = 0;
    std::uint32_t orbital_type = 0;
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
    std::vector<Label> labels;
    std::vector<std::string> texts;  // each distinct text once

    std::uint32_t atom_nr(const Contribution& c) const { return labels[c.label].atom_nr; }
    std::string_view element(const Contribution& c) const { return texts[labels[c.label].element]; }
    std::string_view orbital_type(const Contribution& c) const {
        return texts[labels[c.label].orbital_type];
    }
};

}  // namespace kelvaro::module::outputs::casscf
