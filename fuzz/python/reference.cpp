// The core's own outcome for a text, written out field by field, for the
// harness that fuzzes the module through Python (fuzz_module.py): it parses
// the same bytes with the whole-text parsers and compares the records with
// the module's Python objects, so that every step between the records and
// the caller (conversion, reading, the call boundary) is checked.
//
// Form of the outcome (one item per line):
//   "abort" and the abort's message on the next line, or
//   "none" (no Loewdin table), or
//   "tddft", then "S n energy" per state and "E weight real imag root spin ms"
//   per component, or
//   "casscf", then "O orbital_nr energy occupation" per orbital and
//   "C atom_nr element orbital_type contribution" per contribution.
// Reals are the 16 hex digits of the bits of the binary32 value widened to
// a double (as Python's float holds it), texts their UTF-8 bytes in hex.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "module/outputs/casscf.hpp"
#include "module/outputs/tddft.hpp"
#include "module/parsers/casscf/casscf.hpp"
#include "module/parsers/tddft/tddft.hpp"
#include "runtime/abort.hpp"

namespace {

void put_real(std::string& out, float v) {
    const double d = static_cast<double>(v);
    std::uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    char buf[20];
    std::snprintf(buf, sizeof buf, " %016llx", static_cast<unsigned long long>(bits));
    out += buf;
}

void put_int(std::string& out, long long v) {
    out += ' ';
    out += std::to_string(v);
}

void put_text(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += ' ';
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
}

std::string describe(const kelvaro::module::outputs::tddft::TDDFTOutput& r) {
    std::string out = "tddft\n";
    for (const auto& s : r.soc_matrix.eigenvectors) {
        out += 'S';
        put_int(out, s.n);
        put_real(out, s.energy);
        out += '\n';
        for (const auto& e : s.elements) {
            out += 'E';
            put_real(out, e.weight);
            put_real(out, e.real);
            put_real(out, e.imag);
            put_int(out, e.root);
            put_int(out, e.spin);
            put_int(out, e.ms);
            out += '\n';
        }
    }
    return out;
}

std::string describe(const std::optional<kelvaro::module::outputs::casscf::CASSCFOutput>& r) {
    if (!r) return "none\n";
    std::string out = "casscf\n";
    for (const auto& o : r->orbital_contributions) {
        out += 'O';
        put_int(out, o.orbital_nr);
        put_real(out, o.energy);
        put_real(out, o.occupation);
        out += '\n';
        for (const auto& c : o.contributions) {
            out += 'C';
            put_int(out, r->atom_nr(c));
            put_text(out, r->element(c));
            put_text(out, r->orbital_type(c));
            put_real(out, c.contribution);
            out += '\n';
        }
    }
    return out;
}

}  // namespace

// `kind` 0: the SOC parser, 1: the Loewdin parser; `data` must be valid
// UTF-8, as the module hands texts on. Returns a malloc'ed text of
// `*out_size` bytes, to be freed with kelvaro_reference_free.
extern "C" __attribute__((visibility("default"))) char* kelvaro_reference_parse(
    int kind, const char* data, std::size_t size, std::size_t* out_size) {
    namespace k = kelvaro;
    std::string out;
    try {
        const std::string_view text(data, size);
        if (kind == 0) {
            out = describe(k::module::parsers::tddft::parse_tddft(text));
        } else {
            out = describe(k::module::parsers::casscf::parse_casscf(text));
        }
    } catch (const k::runtime::Abort& a) {
        k::runtime::abort_ended();
        out = "abort\n" + a.message();
    }
    char* p = static_cast<char*>(std::malloc(out.size() + 1));
    if (p == nullptr) std::abort();
    std::memcpy(p, out.data(), out.size() + 1);
    *out_size = out.size();
    return p;
}

extern "C" __attribute__((visibility("default"))) void kelvaro_reference_free(char* p) {
    std::free(p);
}
