// What the C++ tests share: the bytes of a fixture file, a text with CRLF
// line ends in place of its LFs, a value of an Arrow column, the name of a
// parameterised case, and the harness that reads one text in pieces of every
// size with either line end.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "io/read_file.hpp"
#include "reader/arrow.hpp"
#include "reader/read.hpp"

namespace kelvaro::test_support {

// The bytes of the file at `path`, or nothing when it cannot be read.
inline std::optional<std::string> contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `text` with a carriage return before each line feed; with `end_last_line`,
// a last line without a line feed gets a CRLF too.
inline std::string crlf(std::string_view text, bool end_last_line = false) {
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 2);
    for (char ch : text) {
        if (ch == '\n') out += '\r';
        out += ch;
    }
    if (end_last_line && !text.empty() && text.back() != '\n') out += "\r\n";
    return out;
}

// The value at `row` of a fixed-width column of type T (its validity aside).
template <class T>
T value(const reader::Column& c, std::int64_t row) {
    return static_cast<const T*>(c.values())[row];
}

// A case name GoogleTest accepts: `name` up to `stop` (not included), each
// character other than a letter or digit made an underscore.
inline std::string case_name(std::string_view name, char stop = '\0') {
    std::string out;
    for (const char ch : name) {
        if (ch == stop) break;
        out += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    }
    return out;
}

// ---------------------------------------------------------------------------
// Every piece size × LF and CRLF: the streamed reading must not depend on
// where the reads cut the text, nor on whether its lines end in LF or CRLF.

// The piece sizes a text is read in: cuts at every byte and at odd places,
// a width of the text kernels, a page, and the module's own size.
inline constexpr std::size_t kPieceSizes[] = {1, 2, 3, 7, 61, 64, 4096, io::kPieceSize};

// The texts a harness reads: the text as written, and the same text with
// CRLF line ends.
enum class LineEnds {
    // CRLF in place of each LF; a last line without a line end keeps none.
    Both,
    // The same, but the CRLF text ends an unended last line (as the fuzz
    // checks convert a text).
    BothEndingTheLastLine,
    // The text as written only: its carriage returns, which a conversion
    // would double, make the CRLF text a different one.
    LfOnly,
};

// For a text whose own carriage returns would make its CRLF form another text.
inline LineEnds unless_it_holds_cr(std::string_view text, LineEnds ends = LineEnds::Both) {
    return text.find('\r') == std::string_view::npos ? ends : LineEnds::LfOnly;
}

// Calls `check(form)` with `text` as written (LF) and, unless `ends` is
// LfOnly, with CRLF line ends, under a trace that names the line ends.
template <class Check>
void for_each_line_end(std::string_view text, Check&& check, LineEnds ends = LineEnds::Both) {
    {
        SCOPED_TRACE("LF line ends");
        check(text);
    }
    if (ends == LineEnds::LfOnly) return;
    const std::string with_crlf = crlf(text, ends == LineEnds::BothEndingTheLastLine);
    SCOPED_TRACE("CRLF line ends");
    check(std::string_view(with_crlf));
}

// Calls `check(piece)` for each of `pieces`, under a trace that names it.
template <class Check>
void for_each_piece_size(Check&& check, std::span<const std::size_t> pieces = kPieceSizes) {
    for (const std::size_t piece : pieces) {
        SCOPED_TRACE("pieces of " + std::to_string(piece) + " bytes");
        check(piece);
    }
}

// How a text is read by for_each_reading.
struct Readings {
    std::span<const std::size_t> pieces = kPieceSizes;
    LineEnds ends = LineEnds::Both;
};

// Calls `check(form, piece)` for every piece size and line end of `how`; a
// failure names both.
template <class Check>
void for_each_reading(std::string_view text, const Readings& how, Check&& check) {
    for_each_line_end(
        text,
        [&](std::string_view form) {
            for_each_piece_size([&](std::size_t piece) { check(form, piece); }, how.pieces);
        },
        how.ends);
}

template <class Check>
void for_each_reading(std::string_view text, Check&& check) {
    for_each_reading(text, Readings{}, check);
}

// The place of a section's outcome against what a case wants of it (`w`
// has status, start_line, line and line_text): its kind, its index among
// its kind, its status and the lines it names. Its reason and rows are the
// test's own to compare.
template <class Want>
void expect_outcome(const reader::SectionOutcome& g, std::string_view kind, std::size_t index,
                    const Want& w) {
    EXPECT_EQ(reader::kind_name(g.kind), kind);
    EXPECT_EQ(g.index, index);
    EXPECT_EQ(reader::status_name(g.status), reader::status_name(w.status));
    EXPECT_EQ(g.start_line, w.start_line);
    EXPECT_EQ(g.line, w.line);
    EXPECT_EQ(g.line_text, w.line_text);
}

}  // namespace kelvaro::test_support
