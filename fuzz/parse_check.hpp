// Shared by the parser fuzz targets and the C++ tests: runs a parser on a
// whole text or the way the module does (streamed in pieces through the
// reader), turns an abort into a value, and compares two outcomes.
//
// The fuzz checks parse each input several ways, and the outcomes must
// agree exactly:
//   1. the whole text, line by line (the reference);
//   2. the text streamed through the reader in pieces of a size drawn from
//      the input: the same records, or an abort with the same message raised
//      at the same place; for a text that is not valid UTF-8, the reader's
//      own abort, whatever the parser would do with it;
//   3. the same lines with other line ends: every line feed preceded by a
//      carriage return, and a final line feed added where the last line has
//      none. Only texts without any carriage return are rewritten, since a
//      carriage return already before a line feed would change a line.
//   4. (SOC parser) every line that is not empty led by blanks that make it
//      too long for the parser's short-line path: the general path must give
//      the same records or an abort with the same message (its place may
//      differ).
//   5. (Loewdin parser) the text streamed with its lines counted: the same
//      outcome, and the same fault site (line number and text), table end
//      and title line as the whole text.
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

#include "io/read_file.hpp"
#include "module/outputs/casscf.hpp"
#include "module/outputs/tddft.hpp"
#include "module/parsers/casscf/casscf.hpp"
#include "module/parsers/tddft/tddft.hpp"
#include "parsers/soc/short_line.hpp"
#include "runtime/abort.hpp"
#include "text/line_stream.hpp"
#include "text/search.hpp"
#include "text/utf8.hpp"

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
    // Aborts still open after the call (0 unless an abort was left unended).
    int open_aborts = 0;
};

// Runs `parse()`, turning an abort into a value.
template <class Parse>
auto outcome_of(Parse&& parse) {
    using Result = decltype(parse());
    Outcome<Result> out;
    try {
        out.result = parse();
    } catch (const runtime::Abort& a) {
        runtime::abort_ended();
        out.message = a.message();
        out.file = a.location().file_name();
        out.line = a.location().line();
        out.column = a.location().column();
    }
    out.open_aborts = runtime::abort_count();
    return out;
}

inline Outcome<module::outputs::tddft::TDDFTOutput> whole_tddft(std::string_view text) {
    return outcome_of([&] { return module::parsers::tddft::parse_tddft(text); });
}

inline Outcome<std::optional<module::outputs::casscf::CASSCFOutput>> whole_casscf(
    std::string_view text) {
    return outcome_of([&] { return module::parsers::casscf::parse_casscf(text); });
}

// The text read in pieces of `piece_size` bytes into a parser, as the module
// reads a file.
template <class Parser>
auto streamed(std::string_view text, std::size_t piece_size) {
    return outcome_of([&] {
        Parser parser;
        io::read_text(text, parser, piece_size);
        return parser.finish();
    });
}

inline bool same_real(float a, float b) {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

inline bool same(const module::outputs::tddft::TDDFTOutput& a,
                 const module::outputs::tddft::TDDFTOutput& b) {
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

inline bool same(const std::optional<module::outputs::casscf::CASSCFOutput>& a,
                 const std::optional<module::outputs::casscf::CASSCFOutput>& b) {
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
            if (a->atom_nr(ca[k]) != b->atom_nr(cb[k]) || a->element(ca[k]) != b->element(cb[k]) ||
                a->orbital_type(ca[k]) != b->orbital_type(cb[k]) ||
                !same_real(ca[k].contribution, cb[k].contribution))
                return false;
        }
    }
    return true;
}

template <class Result>
std::string describe(const Outcome<Result>& o) {
    std::string d = o.result ? "a result"
                             : "abort at " + o.file + ":" + std::to_string(o.line) + ":" +
                                   std::to_string(o.column) + ": " + o.message;
    if (o.open_aborts != 0) d += " (" + std::to_string(o.open_aborts) + " aborts left open)";
    return d;
}

// Equal records, or aborts with the same message raised at the same place.
template <class Result>
bool agree(const Outcome<Result>& a, const Outcome<Result>& b) {
    if (a.open_aborts != 0 || b.open_aborts != 0) return false;
    if (a.result && b.result) return same(*a.result, *b.result);
    if (a.result || b.result) return false;
    return a.message == b.message && a.file == b.file && a.line == b.line && a.column == b.column;
}

template <class Result>
void expect_same(const Outcome<Result>& a, const Outcome<Result>& b, const char* what) {
    if (!agree(a, b)) fail(what, describe(a) + "\nversus\n" + describe(b));
}

// The reader's abort for a text that is not valid UTF-8.
inline const std::string kInvalidUtf8 =
    std::string(runtime::kFailedResultPrefix) +
    "I/O error (InvalidData): \"stream did not contain valid UTF-8\"";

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

// A piece size of 1 to 64 bytes, drawn from the input so that the fuzzer
// can steer it.
inline std::size_t piece_size_of(std::string_view bytes) {
    std::uint32_t h = 2166136261u;
    for (char c : bytes.substr(0, 16)) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return 1 + (h ^ static_cast<std::uint32_t>(bytes.size())) % 64;
}

// Checks 1 to 3 for one parser and one input.
template <class Parser, class Whole>
void check_parser(Whole whole, std::string_view bytes) {
    const auto plain = whole(bytes);
    if (plain.open_aborts != 0) fail("an abort was left open after the call");
    const auto stream = streamed<Parser>(bytes, piece_size_of(bytes));
    if (text::is_valid_utf8(bytes)) {
        expect_same(plain, stream, "parsing streamed in pieces differs");
    } else if (stream.result || stream.message != kInvalidUtf8 || stream.open_aborts != 0) {
        fail("a text that is not UTF-8 streamed without the reader's abort", describe(stream));
    }
    if (const auto crlf = with_crlf_line_ends(bytes)) {
        const auto other = whole(*crlf);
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
        const std::string_view content =
            bytes.substr(pos, (nl == std::string_view::npos ? end : nl) - pos);
        const bool empty = nl != std::string_view::npos && (content.empty() || content == "\r");
        if (!empty) out.append(width, ' ');
        out.append(bytes.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

inline void check_tddft(std::string_view bytes) {
    check_parser<module::parsers::tddft::TddftParser>(whole_tddft, bytes);
    const auto plain = whole_tddft(bytes);
    auto wide =
        whole_tddft(with_leading_blanks(bytes, module::parsers::tddft::ShortLine::kMax + 1));
    if (!wide.result) {
        // Only the message has to agree.
        wide.file = plain.file;
        wide.line = plain.line;
        wide.column = plain.column;
    }
    expect_same(plain, wide, "parsing with every line too long for the short path differs");
}

// A Loewdin parser's outcome with where its fault lies and how its table
// ended, fed the whole text or (piece_size > 0) streamed in pieces with its
// lines counted, the line feeds of each piece counted by the caller.
struct CasscfReading {
    Outcome<std::optional<module::outputs::casscf::CASSCFOutput>> outcome;
    module::parsers::casscf::FaultSite site;
    module::parsers::casscf::TableEnd end = module::parsers::casscf::TableEnd::NoTitle;
    std::uint64_t title_line = 0;
};

inline CasscfReading casscf_reading(std::string_view text, std::size_t piece_size) {
    module::parsers::casscf::CasscfParser parser;
    CasscfReading r;
    r.outcome = outcome_of([&] {
        if (piece_size == 0) {
            text::feed_lines(parser, text);
        } else {
            text::LineStream lines(parser, true);
            std::uint64_t line_feeds = 0;
            for (std::size_t at = 0; at < text.size(); at += piece_size) {
                const std::string_view piece = text.substr(at, piece_size);
                lines.feed(piece, line_feeds);
                line_feeds += text::count_line_feeds(piece);
            }
            lines.finish(line_feeds);
        }
        return parser.finish();
    });
    r.site = parser.fault_site();
    r.end = parser.table_end();
    r.title_line = parser.title_line();
    return r;
}

inline std::string describe(const CasscfReading& r) {
    return describe(r.outcome) + "\nfault site: line " + std::to_string(r.site.line) + " \"" +
           r.site.text.substr(0, 80) + "\"; table end " + std::to_string(static_cast<int>(r.end)) +
           ", title line " + std::to_string(r.title_line);
}

// Checks 1 to 3, then 5: the text streamed with its lines counted tells
// the fault site, table end and title line of the whole text.
inline void check_casscf(std::string_view bytes) {
    check_parser<module::parsers::casscf::CasscfParser>(whole_casscf, bytes);
    if (!text::is_valid_utf8(bytes)) return;
    const CasscfReading whole = casscf_reading(bytes, 0);
    const CasscfReading streamed = casscf_reading(bytes, piece_size_of(bytes));
    const bool same_site = whole.outcome.result || (whole.site.line == streamed.site.line &&
                                                    whole.site.text == streamed.site.text);
    if (!agree(whole.outcome, streamed.outcome) || !same_site || whole.end != streamed.end ||
        whole.title_line != streamed.title_line)
        fail("numbered streaming differs", describe(whole) + "\nversus\n" + describe(streamed));
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace kelvaro::fuzz
