// Text primitives: lines, fields, trimming, searching, UTF-8 validation,
// marker lines, and the abort kinds with the messages of failed readings.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parsers/read.hpp"
#include "runtime/abort.hpp"
#include "text/cursors.hpp"
#include "text/search.hpp"
#include "text/utf8.hpp"

namespace {

namespace kt = kelvaro::text;
namespace kr = kelvaro::runtime;
namespace kp = kelvaro::parsers;

using Strings = std::vector<std::string>;
constexpr std::size_t npos = std::string_view::npos;

// UTF-8 encoding of one scalar value; written out here so that the tests do
// not depend on the decoder under test.
std::string utf8(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

// The 25 characters with the Unicode White_Space property.
constexpr std::array<char32_t, 25> kWhitespace = {
    0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

// Characters that are not whitespace: the usual suspects (zero-width space,
// Mongolian vowel separator, BOM) and characters whose bytes resemble those
// of whitespace (same lead byte, or a continuation byte 0x85 / 0xA0 / 0x80),
// which a byte-level test would wrongly split.
constexpr std::array<char32_t, 24> kNotWhitespace = {
    0x200B, 0x180E, 0xFEFF, 0x0080, 0x00A1, 0x00E0, 0x0160,  0x0A20,
    0x5000, 0x4E85, 0x1E80, 0x1681, 0x167F, 0x2080, 0x200C,  0x2027,
    0x202A, 0x202E, 0x205E, 0x2060, 0x3001, 0x2FFF, 0x1F600, 0x10FFFF,
};

bool is_view_into(std::string_view part, std::string_view whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

Strings lines_of(std::string_view text) {
    Strings out;
    kt::LineCursor c(text);
    while (const auto line = c.next()) {
        EXPECT_TRUE(is_view_into(*line, text));
        out.emplace_back(*line);
    }
    EXPECT_TRUE(c.at_end());
    return out;
}

Strings fields_of(std::string_view text) {
    Strings out;
    kt::for_each_field(text, [&](std::string_view f) {
        EXPECT_TRUE(is_view_into(f, text));
        out.emplace_back(f);
    });
    // The cursor and the callback form must agree.
    Strings again;
    kt::FieldCursor c(text);
    while (const auto f = c.next()) again.emplace_back(*f);
    EXPECT_EQ(again, out);
    // So must fields_up_to, which refuses a text of more than `max`.
    std::vector<std::string_view> up_to;
    EXPECT_TRUE(kt::fields_up_to(text, out.size(), up_to));
    EXPECT_EQ(Strings(up_to.begin(), up_to.end()), out);
    if (!out.empty()) {
        EXPECT_FALSE(kt::fields_up_to(text, out.size() - 1, up_to));
    }
    return out;
}

Strings pieces_of(std::string_view text, std::string_view literal) {
    Strings out;
    kt::PieceCursor c(text, literal);
    while (const auto piece = c.next()) {
        EXPECT_TRUE(is_view_into(*piece, text));
        out.emplace_back(*piece);
    }
    return out;
}

// Runs `f`, which must abort; returns the caught abort after ending it, as a
// call boundary would.
template <class F>
std::optional<kr::Abort> catch_abort(F&& f) {
    try {
        f();
    } catch (const kr::Abort& a) {
        kr::abort_ended();
        return a;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- lines

TEST(TextLines, SplitsAtLineFeedOnly) {
    struct Case {
        std::string text;
        Strings lines;
    };
    const std::string nel = utf8(0x85), ls = utf8(0x2028), ps = utf8(0x2029);
    const Case cases[] = {
        {"", {}},
        {"\n", {""}},
        {"\r\n", {""}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\nb", {"a", "b"}},
        {"a\r\nb\n", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\n\n", {"a", ""}},
        {"\n\n", {"", ""}},
        // Only the one carriage return right before the line feed goes.
        {"a\r\r\n", {"a\r"}},
        {"\r\r\n\r\n", {"\r", ""}},
        // A carriage return without a line feed after it stays.
        {"a\r", {"a\r"}},
        {"\r", {"\r"}},
        {"a\rb\r\nc\r", {"a\rb", "c\r"}},
        // Other line-breaking characters are not line separators.
        {"x" + nel + "y" + ls + "z" + ps + "\nw", {"x" + nel + "y" + ls + "z" + ps, "w"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(lines_of(c.text), c.lines);
    }
}

TEST(TextLines, PositionAndSeekResumeAtLineStarts) {
    const std::string_view text = "ab\r\ncd\nef";
    kt::LineCursor c(text);
    EXPECT_EQ(c.position(), 0u);
    EXPECT_EQ(c.next(), "ab");
    EXPECT_EQ(c.position(), 4u);
    EXPECT_EQ(c.next(), "cd");
    c.seek(4);
    EXPECT_EQ(c.next(), "cd");
    EXPECT_EQ(c.next(), "ef");
    EXPECT_EQ(c.next(), std::nullopt);
    EXPECT_EQ(c.next(), std::nullopt);
}

// ---------------------------------------------------------------- fields

TEST(TextFields, EveryWhitespaceCharacterSeparatesFields) {
    for (const char32_t w : kWhitespace) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<std::uint32_t>(w));
        const std::string ws = utf8(w);
        EXPECT_EQ(fields_of("1" + ws + "2"), (Strings{"1", "2"}));
        EXPECT_EQ(fields_of(ws + "-0.5" + ws + ws + "x" + ws), (Strings{"-0.5", "x"}));
        EXPECT_EQ(fields_of(ws), Strings{});
        EXPECT_EQ(fields_of(ws + ws + ws), Strings{});
    }
}

TEST(TextFields, OtherCharactersStayInsideTheirField) {
    for (const char32_t c : kNotWhitespace) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<std::uint32_t>(c));
        const std::string ch = utf8(c);
        EXPECT_EQ(fields_of("1" + ch + "2"), Strings{"1" + ch + "2"});
        EXPECT_EQ(fields_of(" " + ch + " "), Strings{ch});
        EXPECT_EQ(fields_of(ch + utf8(0xA0) + ch), (Strings{ch, ch}));
    }
}

TEST(TextFields, TypicalLines) {
    struct Case {
        std::string text;
        Strings fields;
    };
    const std::string nbsp = utf8(0xA0), ideo = utf8(0x3000), zwsp = utf8(0x200B);
    const Case cases[] = {
        {"", {}},
        {"      \t  ", {}},
        {"      0.99989   -0.99981    0.01912 :     1    1    0",
         {"0.99989", "-0.99981", "0.01912", ":", "1", "1", "0"}},
        {"  0 C  s               0.0       0.8", {"0", "C", "s", "0.0", "0.8"}},
        {"1.5" + nbsp + "2.5", {"1.5", "2.5"}},
        {"1.5" + zwsp + "2.5", {"1.5" + zwsp + "2.5"}},
        {ideo + "Löwdin" + ideo + ideo + "état\r", {"Löwdin", "état"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(fields_of(c.text), c.fields);
    }
}

// Lines of every length up to past the masked limit, fields starting and
// ending on each side of the 64-byte words, and a non-ASCII space in the
// last bytes (the tail of a long line is read from its last 64 bytes).
TEST(TextFields, EveryLengthAndPlaceOfAField) {
    const std::string nbsp = utf8(0xA0);
    std::size_t wrong = 0;
    for (std::size_t size = 0; size <= 300; ++size) {
        for (std::size_t seed = 0; seed < 8; ++seed) {
            // Runs of blanks and of digits whose lengths cycle with the seed.
            std::string text;
            Strings expected;
            std::size_t run = seed;
            bool blank = seed % 2 == 0;
            while (text.size() < size) {
                const std::size_t n = std::min(size - text.size(), 1 + (run * 7) % 13);
                if (blank) {
                    text.append(n, n % 3 == 0 ? '\t' : ' ');
                } else {
                    expected.emplace_back(n, static_cast<char>('0' + run % 10));
                    text += expected.back();
                }
                blank = !blank;
                ++run;
            }
            if (fields_of(text) != expected) ++wrong;
            // A no-break space three bytes before the end splits the field it
            // stands in (or stands alone between blanks).
            if (size >= 4) {
                std::string with = text.substr(0, size - 3) + nbsp + text.substr(size - 3);
                std::string spaced = text.substr(0, size - 3) + " " + text.substr(size - 3);
                Strings split;
                std::size_t at = 0;
                while (at < spaced.size()) {
                    const std::size_t begin = spaced.find_first_not_of(" \t", at);
                    if (begin == std::string::npos) break;
                    at = std::min(spaced.find_first_of(" \t", begin), spaced.size());
                    split.push_back(spaced.substr(begin, at - begin));
                }
                if (fields_of(with) != split) ++wrong;
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
}

// ---------------------------------------------------------------- trim

TEST(TextTrim, RemovesWhitespaceCharactersAtTheEnds) {
    struct Case {
        std::string text, trimmed, leading, trailing;
    };
    std::string all_ws;
    for (const char32_t w : kWhitespace) all_ws += utf8(w);
    const std::string nbsp = utf8(0xA0), ideo = utf8(0x3000), zwsp = utf8(0x200B),
                      bom = utf8(0xFEFF), agrave = utf8(0xE0), scaron = utf8(0x160),
                      cjk = utf8(0x5000), nel = utf8(0x85);
    const Case cases[] = {
        {"", "", "", ""},
        {"   ", "", "", ""},
        {all_ws, "", "", ""},
        {"x", "x", "x", "x"},
        {" \t a b \r\n", "a b", "a b \r\n", " \t a b"},
        {all_ws + "x y" + all_ws, "x y", "x y" + all_ws, all_ws + "x y"},
        {nbsp + "x" + ideo, "x", "x" + ideo, nbsp + "x"},
        {nel + nbsp, "", "", ""},
        // Not whitespace, although some of their bytes look like it.
        {zwsp + "x" + zwsp, zwsp + "x" + zwsp, zwsp + "x" + zwsp, zwsp + "x" + zwsp},
        {bom + "x" + bom, bom + "x" + bom, bom + "x" + bom, bom + "x" + bom},
        {"x" + agrave, "x" + agrave, "x" + agrave, "x" + agrave},
        {scaron, scaron, scaron, scaron},
        {"x" + cjk + " ", "x" + cjk, "x" + cjk + " ", "x" + cjk},
        {" " + agrave + nbsp, agrave, agrave + nbsp, " " + agrave},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(kt::trim(c.text), c.trimmed);
        EXPECT_EQ(kt::trim_leading(c.text), c.leading);
        EXPECT_EQ(kt::trim_trailing(c.text), c.trailing);
        EXPECT_TRUE(is_view_into(kt::trim(c.text), c.text));
    }
}

// ---------------------------------------------------------------- first character, equals

TEST(TextFirstChar, DecodesTheWholeFirstCharacter) {
    EXPECT_EQ(kt::first_char(""), std::nullopt);
    EXPECT_EQ(kt::first_char("abc"), U'a');
    EXPECT_EQ(kt::first_char(utf8(0xE9) + "t"), char32_t{0xE9});
    EXPECT_EQ(kt::first_char(utf8(0x3000) + "x"), char32_t{0x3000});
    EXPECT_EQ(kt::first_char(utf8(0x1F600)), char32_t{0x1F600});
    // A line of blanks has no first character once its leading blanks are gone.
    EXPECT_EQ(kt::first_char(kt::trim_leading(" \t" + utf8(0xA0) + " ")), std::nullopt);
    EXPECT_EQ(kt::first_char(kt::trim_leading("   STATE")), U'S');
}

TEST(TextEquals, ComparesBytesExactly) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    const Case cases[] = {
        {"", "", true},
        {"STATE", "STATE", true},
        {"STATE", "state", false},
        {"STATE", "STATE ", false},
        {"STATE", "STAT", false},
        {"", " ", false},
        // Precomposed and decomposed e-acute are different texts.
        {utf8(0xE9), "e" + utf8(0x301), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.a) + " vs " + testing::PrintToString(c.b));
        EXPECT_EQ(kt::equals(c.a, c.b), c.equal);
    }
}

// ---------------------------------------------------------------- contains, split at, remove every

TEST(TextSearch, Contains) {
    EXPECT_TRUE(kt::contains("Eigenvectors of the SOC matrix:", "SOC"));
    EXPECT_TRUE(kt::contains("abc", "abc"));
    EXPECT_FALSE(kt::contains("abc", "ABC"));
    EXPECT_FALSE(kt::contains("ab", "abc"));
    EXPECT_FALSE(kt::contains("", "a"));
}

TEST(TextSearch, SplitAtKeepsEmptyPieces) {
    struct Case {
        std::string text, literal;
        Strings pieces;
    };
    const Case cases[] = {
        {"a:b", ":", {"a", "b"}},
        {"a::b", ":", {"a", "", "b"}},
        {"a:", ":", {"a", ""}},
        {":a", ":", {"", "a"}},
        {":", ":", {"", ""}},
        {"ab", ":", {"ab"}},
        {"", ":", {""}},
        // Occurrences do not overlap: the search resumes after each one.
        {"aXYXYXb", "XYX", {"a", "YXb"}},
        {"aaaa", "aa", {"", "", ""}},
        {"aaa", "aa", {"", "a"}},
        {"1 : 2 : 3", " : ", {"1", "2", "3"}},
        {"aXb", "x", {"aXb"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + " at " + testing::PrintToString(c.literal));
        EXPECT_EQ(pieces_of(c.text, c.literal), c.pieces);
    }
}

TEST(TextSearch, RemoveEveryLooksAtTheInputOnly) {
    struct Case {
        std::string text, literal, result;
    };
    const Case cases[] = {
        {"STSTATEATE", "STATE", "STATE"},
        {"STATE 1", "STATE", " 1"},
        {"aaaa", "aa", ""},
        {"aaa", "aa", "a"},
        {"", "x", ""},
        {"abc", "x", "abc"},
        {"Xa", "x", "Xa"},
        {"a:b::c", ":", "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + " minus " +
                     testing::PrintToString(c.literal));
        EXPECT_EQ(kt::remove_every(c.text, c.literal), c.result);
    }
}

// ---------------------------------------------------------------- UTF-8 validation

TEST(TextUtf8, AcceptsWellFormedAndRejectsEverythingElse) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ASCII text", true},
        {utf8(0x80) + utf8(0x7FF) + utf8(0x800) + utf8(0xFFFF), true},
        {utf8(0xD7FF) + utf8(0xE000) + utf8(0xFFFD), true},
        {utf8(0x10000) + utf8(0x10FFFF), true},
        // Overlong forms.
        {"\xC0\x80", false},
        {"\xC1\xBF", false},
        {"\xE0\x80\x80", false},
        {"\xE0\x9F\xBF", false},
        {"\xF0\x80\x80\x80", false},
        {"\xF0\x8F\xBF\xBF", false},
        // Surrogates.
        {"\xED\xA0\x80", false},
        {"\xED\xBF\xBF", false},
        // Above U+10FFFF, and bytes that never occur.
        {"\xF4\x90\x80\x80", false},
        {"\xF5\x80\x80\x80", false},
        {"\xFE", false},
        {"\xFF", false},
        // Stray continuation bytes and broken sequences.
        {"\x80", false},
        {"a\xBF", false},
        {"\xE2\x82"
         "A",
         false},
        {"\xC3"
         "A",
         false},
        // Truncated at the very end of the text.
        {"abc\xC3", false},
        {"abc\xE2\x82", false},
        {"abc\xF0\x9F\x98", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(kt::is_valid_utf8(c.bytes), c.valid);
    }
}

// Whole files are searched many bytes at a time; a match must be found at
// every offset, in a text cut right after it too, and candidates that share
// only the first and last byte with the needle must not match.
TEST(TextSearch, FindBytesAtEveryOffset) {
    const std::string_view needle = "SPIN-ORBIT COUPLING";
    for (std::size_t size : {std::size_t{19}, std::size_t{100}, std::size_t{300}}) {
        for (std::size_t at = 0; at + needle.size() <= size; ++at) {
            SCOPED_TRACE(testing::Message() << size << " bytes, needle at " << at);
            // Near misses all around: same first and last byte.
            std::string text(size, 'x');
            for (std::size_t k = 0; k + needle.size() <= size; k += 7) {
                text.replace(k, needle.size(), "SPIN-ORBIT COUPLXNG");
            }
            EXPECT_EQ(kt::find_bytes(text, 0, needle), npos);
            text.replace(at, needle.size(), needle);
            EXPECT_EQ(kt::find_bytes(text, 0, needle), text.find(needle));
            EXPECT_EQ(kt::find_bytes(text, at, needle), at);
            EXPECT_EQ(kt::find_bytes(text, at + 1, needle), text.find(needle, at + 1));
            EXPECT_EQ(kt::find_bytes(text.substr(0, at + needle.size()), 0, needle),
                      text.substr(0, at + needle.size()).find(needle));
        }
    }
}

// A text that arrives in pieces may end inside a character: the valid
// prefix stops before it, and only a sequence that cannot go on is an error.
TEST(TextUtf8, PrefixTellsACutOffCharacterFromAnInvalidOne) {
    struct Case {
        std::string bytes;
        std::size_t valid;
        bool error;
    };
    const std::string euro = utf8(0x20AC);  // E2 82 AC
    const Case cases[] = {
        {"", 0, false},
        {"ab", 2, false},
        {"ab" + euro, 5, false},
        // Cut off by the end: more bytes may complete the character.
        {"ab\xE2", 2, false},
        {"ab\xE2\x82", 2, false},
        {"\xF0\x9F\x98", 0, false},
        {std::string(100, 'a') + "\xC3", 100, false},
        // Invalid whatever follows.
        {"ab\xE2"
         "A",
         2, true},
        {"ab\xE2\x82"
         "A",
         2, true},
        {"\x80", 0, true},
        {"ab\xFF", 2, true},
        {std::string(100, 'a') + "\xC0\x80", 100, true},
        {euro + "\xED\xA0\x80" + euro, 3, true},  // a surrogate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const kt::Utf8Prefix prefix = kt::validate_utf8(c.bytes);
        EXPECT_EQ(prefix.valid, c.valid);
        EXPECT_EQ(prefix.error, c.error);
    }
}

TEST(TextUtf8, FindsABadByteAnywhereInLongAsciiRuns) {
    // Long ASCII runs invite word-at-a-time skipping; a bad byte or a cut
    // sequence must be found at every offset within and after such a word.
    for (std::size_t at = 0; at < 300; ++at) {
        SCOPED_TRACE(at);
        std::string s(300, 'a');
        s[at] = '\xFF';
        EXPECT_FALSE(kt::is_valid_utf8(s));
        std::string good = std::string(at, 'a') + utf8(0x20AC) + std::string(17, 'b');
        EXPECT_TRUE(kt::is_valid_utf8(good));
        std::string cut = std::string(at, 'a') + "\xE2\x82";
        EXPECT_FALSE(kt::is_valid_utf8(cut));
    }
}

// ---------------------------------------------------------------- marker lines

// The definition that find_marker_line must agree with: every line from
// `from` on, trimmed at the start, compared with each marker.
std::size_t marker_by_lines(std::string_view text, std::size_t from,
                            std::span<const std::string_view> markers) {
    std::size_t start = from;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        std::size_t end = nl == npos ? text.size() : nl;
        if (nl != npos && end > start && text[end - 1] == '\r') --end;
        const std::string_view content = kt::trim_leading(text.substr(start, end - start));
        for (const std::string_view marker : markers)
            if (kt::equals(content, marker)) return start;
        if (nl == npos) break;
        start = nl + 1;
    }
    return npos;
}

constexpr std::string_view kSOC = "ORCA SPIN-ORBIT COUPLING CALCULATION";
constexpr std::string_view kSOCShort = "SPIN-ORBIT COUPLING";
constexpr std::array<std::string_view, 2> kSOCMarkers = {kSOC, kSOCShort};
constexpr std::string_view kDashes = "----------------------------";  // 28
constexpr std::array<std::string_view, 1> kDashMarkers = {kDashes};

TEST(TextMarker, FindsTheFirstMatchingLine) {
    struct Case {
        std::string text;
        std::size_t from;
        std::size_t expected;  // line start, or npos
    };
    const std::string soc(kSOC), nbsp = utf8(0xA0), ideo = utf8(0x3000), zwsp = utf8(0x200B);
    const Case cases[] = {
        {"", 0, npos},
        {soc, 0, 0},
        {soc + "\n", 0, 0},
        {"x\n" + soc, 2, 2},  // at the very end, no line feed
        {"x\n" + soc + "\r\n", 0, 2},
        {"x\n" + soc + "\r", 0, npos},  // the carriage return stays in the last line
        {"x\n\t " + nbsp + ideo + soc + "\ny", 0, 2},
        {zwsp + soc + "\n", 0, npos},
        {soc + " \n", 0, npos},  // a trailing blank prevents a match
        {soc + "\t\r\n", 0, npos},
        {"the " + soc + "\n", 0, npos},  // marker text inside a longer line
        {soc + "S\n" + soc + "\n", 0, soc.size() + 2},
        {"SPIN-ORBIT SPIN-ORBIT\n  SPIN-ORBIT COUPLING\n", 0, 22},
        {"SPIN-ORBIT COUPLINGS\n" + soc + "\n", 0, 21},
        // Searching starts at `from`.
        {soc + "\n" + soc + "\n", soc.size() + 1, soc.size() + 1},
        {soc + "\n", soc.size() + 1, npos},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + " from " + std::to_string(c.from));
        EXPECT_EQ(kt::find_marker_line(c.text, c.from, "SPIN-ORBIT", kSOCMarkers), c.expected);
        EXPECT_EQ(marker_by_lines(c.text, c.from, kSOCMarkers), c.expected);
    }
}

TEST(TextMarker, NeedleEqualToMarker) {
    // The 28-dash underline is searched for with itself as the needle; longer
    // runs of dashes contain it without matching.
    const std::string d27(27, '-'), d28(28, '-'), d29(29, '-'), d56(56, '-');
    const std::string text = d29 + "\n" + d56 + "\n" + d27 + "\n  " + d28 + "\r\n" + d28;
    const std::size_t first = d29.size() + d56.size() + d27.size() + 3;
    EXPECT_EQ(kt::find_marker_line(text, 0, kDashes, kDashMarkers), first);
    EXPECT_EQ(kt::find_marker_line(text, first + 2 + 28 + 2, kDashes, kDashMarkers),
              text.size() - 28);
}

TEST(TextMarker, AgreesWithLineByLineSearchOnRandomTexts) {
    const std::string nbsp = utf8(0xA0), ideo = utf8(0x3000), zwsp = utf8(0x200B);
    const std::string prefixes[] = {"", "", " ", "\t", "  \t ", nbsp, ideo, zwsp, "x ", "\r"};
    const std::string bodies[] = {
        std::string(kSOC),
        std::string(kSOCShort),
        std::string(kSOC) + " extra",
        "SPIN-ORBIT",
        "spin-orbit coupling",
        "SPIN-ORBIT COUPLIN",
        "SPIN-ORBIT COUPLING" + nbsp,
        std::string(27, '-'),
        std::string(28, '-'),
        std::string(29, '-'),
        std::string(57, '-'),
        "",
        "0.99989 -0.99981 : 1 1 0",
    };
    const std::string suffixes[] = {"", "", "", " ", "\r", "\r\r", "\t", ideo};
    // The same search with the occurrences of both needles found together.
    kt::NeedleHits hits;
    ASSERT_TRUE(hits.add("SPIN-ORBIT"));
    ASSERT_TRUE(hits.add(kDashes));
    std::mt19937 rng(20240611);
    auto pick = [&](const auto& arr) -> const std::string& {
        return arr[std::uniform_int_distribution<std::size_t>(0, std::size(arr) - 1)(rng)];
    };
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        std::vector<std::size_t> starts;
        const int n = std::uniform_int_distribution<int>(0, 10)(rng);
        for (int i = 0; i < n; ++i) {
            starts.push_back(text.size());
            text += pick(prefixes) + pick(bodies) + pick(suffixes);
            const int end = std::uniform_int_distribution<int>(0, 5)(rng);
            if (i + 1 < n || end > 0) text += end == 1 ? "\r\n" : "\n";
        }
        starts.push_back(text.size());
        const bool dashes = round % 2 == 1;
        const std::string_view needle = dashes ? kDashes : std::string_view("SPIN-ORBIT");
        const std::span<const std::string_view> markers =
            dashes ? std::span<const std::string_view>(kDashMarkers)
                   : std::span<const std::string_view>(kSOCMarkers);
        hits.reset(text);
        // Walk through every match from a random line start, as the parsers do.
        std::size_t from =
            starts[std::uniform_int_distribution<std::size_t>(0, starts.size() - 1)(rng)];
        for (;;) {
            SCOPED_TRACE(testing::PrintToString(text) + " from " + std::to_string(from));
            const std::size_t got = kt::find_marker_line(text, from, needle, markers);
            const std::size_t want = marker_by_lines(text, from, markers);
            ASSERT_EQ(got, want);
            ASSERT_EQ(kt::find_marker_line(text, from, hits, hits.index_of(needle), markers), want);
            if (want == npos) break;
            const std::size_t nl = text.find('\n', want);
            if (nl == npos) break;
            from = nl + 1;
        }
    }
}

// A needle that the shared search cannot take is left to the caller to
// search for on its own, and asking again for one it holds changes nothing.
// The needles past the kernels' eight are found a group at a time, by scan()
// as by next().
TEST(TextMarker, SharedSearchTakesAtMostSixteenNeedlesOfThreeBytesOrMore) {
    kt::NeedleHits hits;
    EXPECT_FALSE(hits.add("ab"));
    EXPECT_FALSE(hits.add("SPIN\nORBIT"));
    for (int k = 0; k < 16; ++k) ASSERT_TRUE(hits.add("needle " + std::to_string(k + 10)));
    EXPECT_TRUE(hits.add("needle 13"));
    EXPECT_EQ(hits.index_of("needle 13"), 3);
    EXPECT_FALSE(hits.add("needle 26"));
    EXPECT_EQ(hits.index_of("needle 26"), -1);
    EXPECT_EQ(hits.index_of("ab"), -1);
    const std::string text = "needle 13\nneedle 13 needle 17\nneedle 25 needle 18, needle 25\n";
    for (const bool scanned : {false, true}) {
        SCOPED_TRACE(scanned ? "scan" : "next");
        if (scanned) {
            EXPECT_EQ(hits.scan(text).line_feeds, 3u);
        } else {
            hits.reset(text);
        }
        EXPECT_TRUE(hits.covers(text));
        EXPECT_FALSE(hits.covers(std::string_view(text).substr(1)));
        EXPECT_EQ(hits.next(3, 0), 0u);
        EXPECT_EQ(hits.next(3, 1), 10u);
        EXPECT_EQ(hits.next(7, 0), 20u);
        EXPECT_EQ(hits.next(0, 0), npos);
        EXPECT_EQ(hits.next(3, 11), npos);
        // Needles of the second group.
        EXPECT_EQ(hits.next(15, 0), 30u);
        EXPECT_EQ(hits.next(15, 31), 51u);
        EXPECT_EQ(hits.next(8, 0), 40u);
        EXPECT_EQ(hits.next(9, 0), npos);
    }
}

// ---------------------------------------------------------------- aborts

TEST(AbortKinds, MessagesOfEachKind) {
    EXPECT_EQ(kr::abort_count(), 0);

    auto worded = catch_abort([] { kr::abort_worded("Table divider expected"); });
    ASSERT_TRUE(worded);
    EXPECT_EQ(worded->message(), "Table divider expected");

    auto missing = catch_abort([] { kr::abort_missing(); });
    auto missing2 = catch_abort([] { kr::abort_missing(); });
    ASSERT_TRUE(missing && missing2);
    EXPECT_FALSE(missing->message().empty());
    EXPECT_EQ(missing->message(), missing2->message());  // one text for every missing value

    auto failed = catch_abort([] { kr::abort_failed("invalid integer: InvalidDigit"); });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message(), "value is unusable: invalid integer: InvalidDigit");

    // Every caught abort was ended.
    EXPECT_EQ(kr::abort_count(), 0);
}

// The place of an abort is the statement that raised it: in the same
// function as a location taken just before that statement, at or after its
// line and before the next statement's (however the lines are laid out).
TEST(AbortKinds, LocationIsWhereItWasRaised) {
    std::source_location before;
    const auto a = catch_abort([&] {
        before = std::source_location::current();
        kr::abort_worded("x");
    });
    const auto after = std::source_location::current();
    ASSERT_TRUE(a);
    EXPECT_STREQ(a->location().file_name(), before.file_name());
    EXPECT_STREQ(a->location().function_name(), before.function_name());
    EXPECT_GE(a->location().line(), before.line());
    EXPECT_LT(a->location().line(), after.line());

    // A failed reading points at the caller of expect, not into the reader.
    const auto b = catch_abort([&] {
        before = std::source_location::current();
        (void)kp::expect<float>("1,5");
    });
    ASSERT_TRUE(b);
    EXPECT_STREQ(b->location().file_name(), before.file_name());
    EXPECT_STREQ(b->location().function_name(), before.function_name());
    EXPECT_GE(b->location().line(), before.line());
}

TEST(AbortKinds, FailedReadingsNameTheReadingAndTheKind) {
    struct Case {
        std::string_view name;
        void (*read)();
        std::string_view message;
    };
    const Case cases[] = {
        {"u32 '1a'", [] { (void)kp::expect<std::uint32_t>("1a"); },
         "value is unusable: invalid integer: InvalidDigit"},
        {"u32 ''", [] { (void)kp::expect<std::uint32_t>(""); },
         "value is unusable: invalid integer: Empty"},
        {"u32 '4294967296'", [] { (void)kp::expect<std::uint32_t>("4294967296"); },
         "value is unusable: invalid integer: PosOverflow"},
        {"u8 '256'", [] { (void)kp::expect<std::uint8_t>("256"); },
         "value is unusable: invalid integer: PosOverflow"},
        {"i8 '-129'", [] { (void)kp::expect<std::int8_t>("-129"); },
         "value is unusable: invalid integer: NegOverflow"},
        {"real ''", [] { (void)kp::expect<float>(""); },
         "value is unusable: invalid real number: Empty"},
        {"real '1d5'", [] { (void)kp::expect<float>("1d5"); },
         "value is unusable: invalid real number: Invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = catch_abort(c.read);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->message(), c.message);
    }
    EXPECT_EQ(kr::abort_count(), 0);

    // Readings that succeed give the value and raise nothing.
    EXPECT_EQ(kp::expect<std::uint32_t>("+7"), 7u);
    EXPECT_EQ(kp::expect<std::uint8_t>("255"), 255);
    EXPECT_EQ(kp::expect<std::int8_t>("-128"), -128);
    EXPECT_EQ(kp::expect<float>("-11.26446"), -11.26446f);
    EXPECT_EQ(kr::abort_count(), 0);
}

}  // namespace
