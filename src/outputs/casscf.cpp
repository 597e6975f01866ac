#include "outputs/casscf.hpp"

#include "outputs/convert.hpp"

namespace kelvaro::outputs::casscf {

namespace {

// Dict keys, made once per conversion and shared by all its dicts.
struct Keys {
    Ref orbital_contributions = make_str("orbital_contributions");
    Ref orbital_nr = make_str("orbital_nr");
    Ref energy = make_str("energy");
    Ref occupation = make_str("occupation");
    Ref contributions = make_str("contributions");
    Ref atom_nr = make_str("atom_nr");
    Ref element = make_str("element");
    Ref orbital_type = make_str("orbital_type");
    Ref contribution = make_str("contribution");
};

Ref contribution_to_python(const Keys& k, const Contribution& c) {
    Ref d = make_dict();
    dict_set(d, k.atom_nr, make_uint(c.atom_nr));
    dict_set(d, k.element, make_str(c.element));
    dict_set(d, k.orbital_type, make_str(c.orbital_type));
    dict_set(d, k.contribution, make_float(c.contribution));
    return d;
}

Ref orbital_to_python(const Keys& k, const Orbital& o) {
    Ref contributions = list_of(
        o.contributions, [&](const Contribution& c) { return contribution_to_python(k, c); });
    Ref d = make_dict();
    dict_set(d, k.orbital_nr, make_uint(o.orbital_nr));
    dict_set(d, k.energy, make_float(o.energy));
    dict_set(d, k.occupation, make_float(o.occupation));
    dict_set(d, k.contributions, contributions);
    return d;
}

}  // namespace

PyObject* to_python(const std::optional<CASSCFOutput>& out) {
    if (!out) return Py_NewRef(Py_None);
    const Keys k;
    Ref orbitals = list_of(out->orbital_contributions,
                           [&](const Orbital& o) { return orbital_to_python(k, o); });
    Ref result = make_dict();
    dict_set(result, k.orbital_contributions, orbitals);
    return result.release();
}

}  // namespace kelvaro::outputs::casscf
