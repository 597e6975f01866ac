#include "outputs/casscf.hpp"

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <string_view>
#include <unordered_map>

#include "outputs/convert.hpp"

namespace kelvaro::outputs::casscf {

namespace {

// A table names few distinct elements and orbital types; each distinct
// text becomes one str per conversion, shared by the dicts that hold it
// (strs are immutable, so sharing them is invisible to the caller). Texts of
// up to eight bytes, which is all of them in practice, are found by their
// bytes in a small direct-mapped table; a collision only costs a new str.
// Longer texts are keyed by copies of their bytes: the records that hold
// the texts are released orbital by orbital while the cache lives on.
class TextCache {
public:
    const Ref& get(const std::string& text) {
        if (text.size() > 8) {
            auto it = long_.find(std::string_view(text));
            if (it == long_.end()) it = long_.emplace(std::string(text), make_str(text)).first;
            return it->second;
        }
        std::uint64_t word = 0;
        if (text.capacity() >= 8) {
            // One load of the string's own buffer, the bytes past the text masked off.
            std::memcpy(&word, text.data(), 8);
            if (text.size() < 8) word &= (std::uint64_t{1} << (8 * text.size())) - 1;
        } else {
            std::memcpy(&word, text.data(), text.size());
        }
        Slot& slot = slots_[((word ^ text.size()) * 0x9E3779B97F4A7C15ull) >> 58];
        if (!slot.str || slot.word != word || slot.size != text.size()) {
            slot.str = make_str(text);
            slot.word = word;
            slot.size = text.size();
        }
        return slot.str;
    }

private:
    struct Slot {
        std::uint64_t word = 0;
        std::size_t size = 0;
        Ref str;
    };
    // Heterogeneous lookup: a record's text is looked up without a copy.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
    };
    Slot slots_[64];
    std::unordered_map<std::string, Ref, Hash, std::equal_to<>> long_;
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
    static constexpr std::size_t kTrimEvery = std::size_t{64} << 20;
    std::size_t released_ = 0;
};

}  // namespace

PyObject* to_python(std::optional<CASSCFOutput> out) {
    if (!out) return Py_NewRef(Py_None);
    Keys k;
    RecordRelease records;
    Ref orbitals = make_list(out->orbital_contributions.size());
    for (std::size_t i = 0; i < out->orbital_contributions.size(); ++i) {
        Orbital& o = out->orbital_contributions[i];
        list_set(orbitals, i, orbital_to_python(k, o));
        records.release(o);
    }
    Ref result = make_dict();
    dict_set(result, k.orbital_contributions, orbitals);
    return result.release();
}

}  // namespace kelvaro::outputs::casscf
