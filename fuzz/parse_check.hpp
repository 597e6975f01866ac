// Shared by the parser fuzz targets: runs a parser the way the module does,
// turns an abort into a value, and compares two outcomes.
//
// Each input is parsed three times and the outcomes must agree exactly:
//   1. from the start of the text (first_needle = 0);
//   2. with the first needle found beforehand, as the file reader hands it over;
//   3. the same lines with other line ends: every line feed preceded by a
//      carriage return, and a final line feed added where the last line has
//      none. Only texts without any carriage return are rewritten, since a
//      carriage return already before a line feed would change a line.
//   4. (SOC parser) every line that is not empty led by blanks that make it
//      too long for the parser's short-line path: the general path must give
//      the same records or an abort with the same message (its place may
//      differ).
// Agreement means equal records (reals compared bit for bit) or aborts with
// the same message raised at the same place; the place is part of the report
// the user sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "outputs/casscf.hpp"
#include "outputs/tddft.hpp"
#include "parsers/casscf/casscf.hpp"
#include "parsers/owned_text.hpp"
#include "parsers/tddft/tddft.hpp"
#include "parsers/text.hpp"
#include "runtime/abort.hpp"

namespace kelvaro::fuzz {

// Reports a broken property on stdout (the campaign discards stderr, where
// every abort report goes) and ends the run so that libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stdout, "\n== kelvaro fuzz check failed: %s\n%s\n", what, detail.c_str());
    std::fflush(stdout);
    std::abort();
}

template <class Result>
struct Outcome {
    std::optional<Result> result;  // absent when the call aborted
    std::string message;
    std::string file;
    std::uint_least32_t line = 0;
    std::uint_least32_t column = 0;
};

// Runs `parse` over a copy of `bytes` as the module would, with the first
// needle either searched for here (`with_hint`) or left to the parser.
template <class Parse>
auto run_parser(Parse parse, std::string_view bytes, std::string_view needle, bool with_hint) {
    using Result = decltype(parse(text::OwnedText(), std::size_t{0}));
    Outcome<Result> out;
    std::size_t hint = 0;
    if (with_hint) {
        hint = text::find_bytes(bytes, 0, needle);
        if (hint != bytes.find(needle)) fail("find_bytes disagrees with string_view::find");
    }
    try {
        out.result = parse(text::OwnedText(bytes), hint);
    } catch (const runtime::Abort& a) {
        runtime::abort_ended();
        out.message = a.message();
        out.file = a.location().file_name();
        out.line = a.location().line();
        out.column = a.location().column();
    }
    if (runtime::abort_count() != 0) fail("an abort was left open after the call");
    return out;
}

inline bool same_real(float a, float b) {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

inline bool same(const outputs::tddft::TDDFTOutput& a, const outputs::tddft::TDDFTOutput& b) {
    const auto& va = a.soc_matrix.eigenvectors;
    const auto& vb = b.soc_matrix.eigenvectors;
    if (va.size() != vb.size()) return false;
    for (std::size_t i = 0; i < va.size(); ++i) {
        if (va[i].n != vb[i].n || !same_real(va[i].energy, vb[i].energy)) return false;
        const auto& ea = va[i].elements;
        const auto& eb = vb[i].elements;
        if (ea.size() != eb.size()) return false;
        for (std::size_t k = 0; k < ea.size(); ++k) {
            if (!same_real(ea[k].weight, eb[k].weight) || !same_real(ea[k].real, eb[k].real) ||
                !same_real(ea[k].imag, eb[k].imag) || ea[k].root != eb[k].root ||
                ea[k].spin != eb[k].spin || ea[k].ms != eb[k].ms)
                return false;
        }
    }
    return true;
}

inline bool same(const std::optional<outputs::casscf::CASSCFOutput>& a,
                 const std::optional<outputs::casscf::CASSCFOutput>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    const auto& oa = a->orbital_contributions;
    const auto& ob = b->orbital_contributions;
    if (oa.size() != ob.size()) return false;
    for (std::size_t i = 0; i < oa.size(); ++i) {
        if (oa[i].orbital_nr != ob[i].orbital_nr || !same_real(oa[i].energy, ob[i].energy) ||
            !same_real(oa[i].occupation, ob[i].occupation))
            return false;
        const auto& ca = oa[i].contributions;
        const auto& cb = ob[i].contributions;
        if (ca.size() != cb.size()) return false;
        for (std::size_t k = 0; k < ca.size(); ++k) {
            if (ca[k].atom_nr != cb[k].atom_nr || ca[k].element != cb[k].element ||
                ca[k].orbital_type != cb[k].orbital_type ||
                !same_real(ca[k].contribution, cb[k].contribution))
                return false;
        }
    }
    return true;
}

template <class Result>
std::string describe(const Outcome<Result>& o) {
    if (o.result) return "a result";
    return "abort at " + o.file + ":" + std::to_string(o.line) + ":" + std::to_string(o.column) +
           ": " + o.message;
}

template <class Result>
void expect_same(const Outcome<Result>& a, const Outcome<Result>& b, const char* what) {
    bool equal = false;
    if (a.result && b.result) equal = same(*a.result, *b.result);
    else if (!a.result && !b.result)
        equal = a.message == b.message && a.file == b.file && a.line == b.line &&
                a.column == b.column;
    if (!equal) fail(what, describe(a) + "\nversus\n" + describe(b));
}

// The same lines with CRLF line ends and a final line end; nothing when the
// text holds a carriage return (see the top of this file).
inline std::optional<std::string> with_crlf_line_ends(std::string_view bytes) {
    if (bytes.find('\r') != std::string_view::npos) return std::nullopt;
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8 + 2);
    for (char c : bytes) {
        if (c == '\n') out += '\r';
        out += c;
    }
    if (!bytes.empty() && bytes.back() != '\n') out += "\r\n";
    return out;
}

// Every check above for one parser and one input.
template <class Parse>
void check_parser(Parse parse, std::string_view bytes, std::string_view needle) {
    const auto plain = run_parser(parse, bytes, needle, false);
    const auto hinted = run_parser(parse, bytes, needle, true);
    expect_same(plain, hinted, "parsing with the first needle given differs");
    if (const auto crlf = with_crlf_line_ends(bytes)) {
        const auto other = run_parser(parse, *crlf, needle, true);
        expect_same(plain, other, "parsing with CRLF line ends differs");
    }
}

// Every line that is not empty (neither "" nor "\r" before its line feed)
// led by `width` blanks. Leading blanks change no marker test, piece, field
// or trimmed text of the SOC block.
inline std::string with_leading_blanks(std::string_view bytes, std::size_t width) {
    std::string out;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t nl = bytes.find('\n', pos);
        const std::size_t end = nl == std::string_view::npos ? bytes.size() : nl + 1;
        const std::string_view content = bytes.substr(pos, (nl == std::string_view::npos ? end : nl) - pos);
        const bool empty = nl != std::string_view::npos && (content.empty() || content == "\r");
        if (!empty) out.append(width, ' ');
        out.append(bytes.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

inline void check_tddft(std::string_view bytes) {
    auto parse = [](text::OwnedText t, std::size_t first) {
        return parsers::tddft::parse_tddft(std::move(t), first);
    };
    check_parser(parse, bytes, parsers::tddft::kSectionNeedle);
    const auto plain = run_parser(parse, bytes, parsers::tddft::kSectionNeedle, false);
    auto wide = run_parser(parse, with_leading_blanks(bytes, text::ShortLine::kMax + 1),
                           parsers::tddft::kSectionNeedle, true);
    if (!wide.result) {
        // Only the message has to agree.
        wide.file = plain.file;
        wide.line = plain.line;
        wide.column = plain.column;
    }
    expect_same(plain, wide, "parsing with every line too long for the short path differs");
}

inline void check_casscf(std::string_view bytes) {
    check_parser([](text::OwnedText t, std::size_t first) {
        return parsers::casscf::parse_casscf(std::move(t), first);
    }, bytes, parsers::casscf::kTitle);
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace kelvaro::fuzz
