#include "module/outputs/casscf.hpp"

#include <cstdint>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "module/convert.hpp"
#include "module/keys.hpp"
#include "module/to_python.hpp"

namespace kelvaro::module::outputs::casscf {

namespace {

// Key strs, made once per conversion and shared by all its dicts; each
// record's values below are set in the order of its key list.
struct Keys {
    KeyStrs<keys::CASSCFOutput.size()> output{keys::CASSCFOutput};
    KeyStrs<keys::Orbital.size()> orbital{keys::Orbital};
    KeyStrs<keys::Contribution.size()> contribution{keys::Contribution};
    Floats floats;
};

// One str per distinct element or orbital-type text of the table, made when
// first needed and shared by every dict that holds the text (strs are
// immutable, so sharing them is invisible to the caller).
class Texts {
public:
    explicit Texts(const CASSCFOutput& out) : out_(out), strs_(out.texts.size()) {}
    const Ref& get(std::uint32_t index) {
        Ref& r = strs_[index];
        if (!r) r = make_str(out_.texts[index]);
        return r;
    }

private:
    const CASSCFOutput& out_;
    std::vector<Ref> strs_;
};

Ref contribution_to_python(Keys& k, Texts& texts, const Label& label, const Contribution& c) {
    Ref d = make_dict();
    dict_set(d, k.contribution[0], make_uint(label.atom_nr));
    dict_set(d, k.contribution[1], texts.get(label.element));
    dict_set(d, k.contribution[2], texts.get(label.orbital_type));
    dict_set(d, k.contribution[3], k.floats.get(c.contribution));
    return d;
}

Ref orbital_to_python(Keys& k, Texts& texts, const CASSCFOutput& out, const Orbital& o) {
    Ref contributions = list_of(o.contributions, [&](const Contribution& c) {
        return contribution_to_python(k, texts, out.labels[c.label], c);
    });
    Ref d = make_dict();
    dict_set(d, k.orbital[0], make_uint(o.orbital_nr));
    dict_set(d, k.orbital[1], make_float(o.energy));
    dict_set(d, k.orbital[2], k.floats.get(o.occupation));
    dict_set(d, k.orbital[3], contributions);
    return d;
}

// A large table's records take a fair share of the memory its Python form
// takes. Each orbital's contributions are released once converted, and the
// freed pages go back to the system now and then, so that the records and
// the finished result are never held in full at the same time.
class RecordRelease {
public:
    void release(Orbital& o) {
        released_ += o.contributions.capacity() * sizeof(Contribution);
        std::vector<Contribution>().swap(o.contributions);
#if defined(__GLIBC__)
        if (released_ >= kTrimEvery) {
            ::malloc_trim(0);
            released_ = 0;
        }
#endif
    }

private:
    static constexpr std::size_t kTrimEvery = std::size_t{1} << 20;
    std::size_t released_ = 0;
};

}  // namespace

PyObject* to_python(std::optional<CASSCFOutput> out) {
    if (!out) return Py_NewRef(Py_None);
    Keys k;
    Texts texts(*out);
    RecordRelease records;
    Ref orbitals = make_list(out->orbital_contributions.size());
    for (std::size_t i = 0; i < out->orbital_contributions.size(); ++i) {
        Orbital& o = out->orbital_contributions[i];
        list_set(orbitals, i, orbital_to_python(k, texts, *out, o));
        records.release(o);
    }
    Ref result = make_dict();
    dict_set(result, k.output[0], orbitals);
    return result.release();
}

}  // namespace kelvaro::module::outputs::casscf
