#include "outputs/casscf.hpp"

#include <string_view>
#include <unordered_map>

#include "outputs/convert.hpp"

namespace kelvaro::outputs::casscf {

namespace {

// A table names few distinct elements and orbital types; each distinct
// text becomes one str per conversion, shared by every dict that holds it
// (strs are immutable, so sharing them is invisible to the caller).
class TextCache {
public:
    const Ref& get(std::string_view text) {
        auto it = strs_.find(text);
        if (it == strs_.end()) it = strs_.emplace(text, make_str(text)).first;
        return it->second;
    }

private:
    // The keys view the records' texts, which outlive the cache.
    std::unordered_map<std::string_view, Ref> strs_;
};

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
    TextCache texts;
};

Ref contribution_to_python(Keys& k, const Contribution& c) {
    Ref d = make_dict();
    dict_set(d, k.atom_nr, make_uint(c.atom_nr));
    dict_set(d, k.element, k.texts.get(c.element));
    dict_set(d, k.orbital_type, k.texts.get(c.orbital_type));
    dict_set(d, k.contribution, make_float(c.contribution));
    return d;
}

Ref orbital_to_python(Keys& k, const Orbital& o) {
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
    Keys k;
    Ref orbitals = list_of(out->orbital_contributions,
                           [&](const Orbital& o) { return orbital_to_python(k, o); });
    Ref result = make_dict();
    dict_set(result, k.orbital_contributions, orbitals);
    return result.release();
}

}  // namespace kelvaro::outputs::casscf
