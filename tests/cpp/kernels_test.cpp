// The text kernels: every twin this build and this processor can run (the
// scalar one always, SSE2 and AVX2 where they exist, and the ones the
// dispatch picks) against what the kernel is defined to answer, on inputs
// whose lengths, special bytes and marks straddle the 16-, 32- and 64-byte
// strides of the wide twins. Inputs lie in buffers of their exact size, so
// that the sanitizer build catches a read past their end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "text/kernels/avx2.hpp"
#include "text/kernels/kernels.hpp"
#include "text/kernels/scalar.hpp"
#include "text/kernels/sse2.hpp"

namespace {

namespace kk = kelvaro::text::kernels;
constexpr std::size_t npos = std::string_view::npos;

using Skip = std::size_t (*)(const char*, std::size_t, std::size_t) noexcept;
using Classes = kk::AsciiBits (*)(const char*) noexcept;
using Equal = std::uint64_t (*)(const char*, char) noexcept;
using Find = std::size_t (*)(const char*, std::size_t, std::size_t, std::string_view) noexcept;
using Count = std::size_t (*)(const char*, std::size_t, std::size_t) noexcept;

struct Twins {
    std::string name;
    Skip skip_blanks, skip_field_bytes, skip_ascii;
    Classes ascii_bits64;
    Equal equal_bits64;
    Find find_bytes;
    Count count_line_feeds;
};

std::vector<Twins> twins() {
    std::vector<Twins> all = {
        {"scalar", kk::scalar::skip_blanks, kk::scalar::skip_field_bytes, kk::scalar::skip_ascii,
         kk::scalar::ascii_bits64, kk::scalar::equal_bits64, kk::scalar::find_bytes,
         kk::scalar::count_line_feeds},
        {"dispatched", kk::skip_blanks, kk::skip_field_bytes, kk::skip_ascii, kk::ascii_bits64,
         kk::equal_bits64, kk::find_bytes, kk::count_line_feeds},
    };
#if KELVARO_SSE2
    all.push_back({"sse2", kk::sse2::skip_blanks, kk::sse2::skip_field_bytes, kk::sse2::skip_ascii,
                   kk::sse2::ascii_bits64, kk::sse2::equal_bits64, kk::sse2::find_bytes,
                   kk::sse2::count_line_feeds});
#endif
#if KELVARO_AVX2
    // Only the scans of whole pieces have AVX2 twins.
    if (kk::has_avx2())
        all.push_back({"avx2", kk::scalar::skip_blanks, kk::scalar::skip_field_bytes,
                       kk::avx2::skip_ascii, kk::scalar::ascii_bits64, kk::scalar::equal_bits64,
                       kk::avx2::find_bytes, kk::avx2::count_line_feeds});
#endif
    return all;
}

// Lengths around the strides of the wide twins.
constexpr std::size_t kLengths[] = {0,  1,  7,  8,  9,  15,  16,  17,  31,
                                    32, 33, 63, 64, 65, 127, 128, 129, 200};

bool is_ascii_whitespace(unsigned b) {
    return b == '\t' || b == '\n' || b == '\v' || b == '\f' || b == '\r' || b == ' ';
}

struct SkipCase {
    const char* kernel;
    Skip Twins::*twin;
    bool (*runs)(unsigned byte);  // the bytes the kernel skips
};

const SkipCase kSkips[] = {
    {"skip_blanks", &Twins::skip_blanks, [](unsigned b) { return b == ' '; }},
    {"skip_field_bytes", &Twins::skip_field_bytes,
     [](unsigned b) { return b >= 0x21 && b <= 0x7F; }},
    {"skip_ascii", &Twins::skip_ascii, [](unsigned b) { return b < 0x80; }},
};

// A run of every byte the kernel skips, in turn, with one byte it stops at
// (each such byte) placed at offsets around the strides; started at several
// offsets before and after it.
TEST(TextKernels, SkipsStopAtTheFirstByteOutsideTheRun) {
    for (const Twins& t : twins()) {
        for (const SkipCase& c : kSkips) {
            std::vector<char> run_bytes, stops;
            for (unsigned b = 0; b < 256; ++b)
                (c.runs(b) ? run_bytes : stops).push_back(static_cast<char>(b));
            for (const std::size_t n : kLengths) {
                std::vector<std::size_t> places = {npos};
                for (const std::size_t k :
                     {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8},
                      std::size_t{15}, std::size_t{16}, std::size_t{17}, std::size_t{31},
                      std::size_t{32}, std::size_t{33}, std::size_t{63}, std::size_t{64},
                      std::size_t{65}, std::size_t{127}, std::size_t{128}})
                    if (k < n) places.push_back(k);
                if (n > 0) places.push_back(n - 1);
                std::vector<char> text(n);
                for (std::size_t i = 0; i < n; ++i) text[i] = run_bytes[i % run_bytes.size()];
                for (const std::size_t at : places) {
                    const char kept = at != npos ? text[at] : 0;
                    for (const char stop : stops) {
                        if (at != npos) text[at] = stop;
                        for (const std::size_t from :
                             {std::size_t{0}, std::size_t{1}, std::size_t{16}, std::size_t{17},
                              std::size_t{64}}) {
                            if (from > n) continue;
                            const std::size_t want = at != npos && at >= from ? at : n;
                            ASSERT_EQ((t.*c.twin)(text.data(), from, n), want)
                                << t.name << ' ' << c.kernel << ": " << n << " bytes, byte "
                                << static_cast<unsigned>(static_cast<unsigned char>(stop)) << " at "
                                << at << ", from " << from;
                        }
                        if (at == npos) break;  // the stop byte goes nowhere
                    }
                    if (at != npos) text[at] = kept;
                }
            }
        }
    }
}

// One byte of each value at each of the 64 places, in blocks of other
// classes, loaded from an aligned and an unaligned address.
TEST(TextKernels, BitsOf64BytesClassifyEveryByteValue) {
    for (const Twins& t : twins()) {
        for (const char background : {'x', ' ', '\xC2', ':'}) {
            const auto bg = static_cast<unsigned char>(background);
            for (const std::size_t offset : {std::size_t{0}, std::size_t{1}}) {
                std::vector<char> buffer(offset + 64, background);
                const char* p = buffer.data() + offset;
                for (std::size_t k = 0; k < 64; ++k) {
                    for (unsigned b = 0; b < 256; ++b) {
                        buffer[offset + k] = static_cast<char>(b);
                        std::uint64_t ws = 0, high = 0, colons = 0, nbsp = 0;
                        for (std::size_t i = 0; i < 64; ++i) {
                            const unsigned v = i == k ? b : bg;
                            ws |= std::uint64_t{is_ascii_whitespace(v)} << i;
                            high |= std::uint64_t{v >= 0x80} << i;
                            colons |= std::uint64_t{v == ':'} << i;
                            nbsp |= std::uint64_t{v == 0xA0} << i;
                        }
                        const kk::AsciiBits bits = t.ascii_bits64(p);
                        const auto where = [&] {
                            return testing::Message()
                                   << t.name << ": byte " << b << " at " << k << " among "
                                   << static_cast<unsigned>(bg) << ", offset " << offset;
                        };
                        ASSERT_EQ(bits.whitespace, ws) << where();
                        ASSERT_EQ(bits.high, high) << where();
                        ASSERT_EQ(t.equal_bits64(p, ':'), colons) << where();
                        // A mark of 0x80 and above.
                        ASSERT_EQ(t.equal_bits64(p, '\xA0'), nbsp) << where();
                    }
                    buffer[offset + k] = background;
                }
            }
        }
    }
}

// A needle at every offset of texts full of near misses (the needle's first
// and last bytes with something else between), searched from before, at and
// after it; std::string_view::find is the reference.
TEST(TextKernels, FindBytesAtEveryOffset) {
    const std::string needles[] = {"SPIN-ORBIT COUPLING", std::string(28, '-'), "ab", "x"};
    for (const Twins& t : twins()) {
        for (const std::string& needle : needles) {
            const std::size_t m = needle.size();
            std::string miss = needle;
            if (m >= 3) miss[m / 2] = '#';
            if (m == 2) miss = "aa";
            if (m == 1) miss = ".";
            for (const std::size_t extra : kLengths) {
                const std::size_t n = m + extra;
                std::string background;
                while (background.size() < n) background += miss;
                background.resize(n);
                for (std::size_t at = 0; at + m <= n; ++at) {
                    std::string s = background;
                    s.replace(at, m, needle);
                    const std::vector<char> text(s.begin(), s.end());
                    for (const std::size_t from : {std::size_t{0}, at, at + 1}) {
                        if (from > n - m) continue;
                        ASSERT_EQ(t.find_bytes(text.data(), from, n - m, needle),
                                  std::string_view(s).find(needle, from))
                            << t.name << ": " << needle << " in " << n << " bytes at " << at
                            << ", from " << from;
                    }
                }
                const std::vector<char> text(background.begin(), background.end());
                ASSERT_EQ(t.find_bytes(text.data(), 0, n - m, needle),
                          std::string_view(background).find(needle))
                    << t.name << ": " << needle << " nowhere in " << n << " bytes";
            }
        }
    }
}

// A line feed at every offset of texts of other bytes (among them the
// bytes one bit away from it, and bytes of 0x80 and above), counted from
// before, at and after it; then texts with a line feed at every second
// offset and texts of line feeds only, long enough that every lane of the
// wide twins' byte counters would overflow if they were not summed in time.
// std::count is the reference.
TEST(TextKernels, CountLineFeedsAtEveryOffset) {
    const std::string others = "x\x0B\x08\x0E\x8A\xC2 \r";
    const auto reference = [](const std::vector<char>& text, std::size_t from) {
        return static_cast<std::size_t>(
            std::count(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), '\n'));
    };
    for (const Twins& t : twins()) {
        for (const std::size_t n : kLengths) {
            std::vector<char> text(n);
            for (std::size_t i = 0; i < n; ++i) text[i] = others[i % others.size()];
            for (std::size_t at = 0; at < n; ++at) {
                text[at] = '\n';
                for (const std::size_t from : {std::size_t{0}, at, at + 1}) {
                    if (from > n) continue;
                    ASSERT_EQ(t.count_line_feeds(text.data(), from, n), reference(text, from))
                        << t.name << ": line feed at " << at << " of " << n << ", from " << from;
                }
                text[at] = others[at % others.size()];
            }
            ASSERT_EQ(t.count_line_feeds(text.data(), 0, n), 0u) << t.name << ": " << n;
        }
        for (const std::size_t n : {std::size_t{255 * 8}, std::size_t{255 * 16 + 1},
                                    std::size_t{255 * 32 + 33}, std::size_t{70000}}) {
            std::vector<char> all(n, '\n');
            std::vector<char> every_second(n, 'x');
            for (std::size_t i = 1; i < n; i += 2) every_second[i] = '\n';
            for (const std::size_t from : {std::size_t{0}, std::size_t{1}, std::size_t{31}}) {
                ASSERT_EQ(t.count_line_feeds(all.data(), from, n), n - from)
                    << t.name << ": " << n << " line feeds, from " << from;
                ASSERT_EQ(t.count_line_feeds(every_second.data(), from, n),
                          reference(every_second, from))
                    << t.name << ": every second byte of " << n << ", from " << from;
            }
        }
    }
}

// Every occurrence of up to eight needles at once, against a search of each
// needle on its own (std::string_view::find from each offset): each needle
// at every offset of texts of near misses (the needle's first three bytes
// with the rest changed, which only the full comparison tells apart), and
// random texts over a few bytes in which needles overlap one another and
// themselves.
TEST(TextKernels, FindEachFindsEveryOccurrenceOfEveryNeedle) {
    using FindEach = void (*)(const char*, std::size_t, const std::string_view*, std::size_t,
                              std::vector<std::size_t>*);
    std::vector<std::pair<std::string, FindEach>> kernels = {{"in turn", kk::find_each_in_turn},
                                                             {"dispatched", kk::find_each}};
#if KELVARO_AVX2
    if (kk::has_avx2()) kernels.emplace_back("avx2", kk::avx2::find_each);
    if (kk::has_avx512()) kernels.emplace_back("avx512", kk::avx512::find_each);
#endif
    // The passes that count line feeds and test for ASCII too find the same.
    using Scan = kk::PieceScan (*)(const char*, std::size_t, const std::string_view*, std::size_t,
                                   std::vector<std::size_t>*);
    std::vector<std::pair<std::string, Scan>> scans = {{"scan_piece", kk::scan_piece}};
#if KELVARO_AVX2
    if (kk::has_avx2()) scans.emplace_back("avx2 scan_piece", kk::avx2::scan_piece);
    if (kk::has_avx512()) scans.emplace_back("avx512 scan_piece", kk::avx512::scan_piece);
#endif
    const auto reference = [](std::string_view text, std::string_view needle) {
        std::vector<std::size_t> at;
        for (std::size_t i = text.find(needle); i != npos; i = text.find(needle, i + 1))
            at.push_back(i);
        return at;
    };
    const auto check = [&](const std::vector<std::string_view>& needles, const std::string& s,
                           const std::string& what) {
        const std::vector<char> text(s.begin(), s.end());  // exactly its size
        for (const auto& [name, find_each] : kernels) {
            std::vector<std::vector<std::size_t>> found(needles.size());
            find_each(text.data(), text.size(), needles.data(), needles.size(), found.data());
            for (std::size_t k = 0; k < needles.size(); ++k)
                ASSERT_EQ(found[k], reference(s, needles[k]))
                    << name << ": needle " << needles[k] << " in " << what;
        }
        for (const auto& [name, scan] : scans) {
            std::vector<std::vector<std::size_t>> found(needles.size());
            scan(text.data(), text.size(), needles.data(), needles.size(), found.data());
            for (std::size_t k = 0; k < needles.size(); ++k)
                ASSERT_EQ(found[k], reference(s, needles[k]))
                    << name << ": needle " << needles[k] << " in " << what;
        }
    };

    const std::vector<std::string_view> titles = {"LOEWDIN ",
                                                  "LOEWDIN ORBITAL-COMPOSITIONS",
                                                  "SPIN-ORBIT COUPLING",
                                                  "EXCITED STATES (",
                                                  "SPECTRUM",
                                                  "SOCME BETWEEN TRIPLETS AND SINGLETS",
                                                  "Eigenvectors of SOC calculation",
                                                  "\xC3\xA9t\xC3\xA9"};
    for (const std::string_view needle : titles) {
        std::string miss(needle);
        miss[miss.size() - 1] = '#';
        for (const std::size_t extra : kLengths) {
            const std::size_t n = needle.size() + extra;
            std::string background;
            while (background.size() < n) background += miss;
            background.resize(n);
            check(titles, background, "near misses of " + std::to_string(n) + " bytes");
            for (std::size_t at = 0; at + needle.size() <= n; ++at) {
                std::string s = background;
                s.replace(at, needle.size(), needle);
                check(titles, s, std::to_string(n) + " bytes, at " + std::to_string(at));
            }
        }
    }

    const std::vector<std::string_view> overlapping = {"aab",    "aba",  "aaa",
                                                       "ab\nab", "bbbb", "\x80\x80\x80"};
    std::mt19937 random(20261217);
    const std::string bytes = "aab\n\x80";
    for (int round = 0; round < 400; ++round) {
        std::string s(random() % 300, 'a');
        for (char& c : s) c = bytes[random() % bytes.size()];
        check(overlapping, s, "random text " + std::to_string(round));
    }
    // Needles that repeat themselves every few bytes (a rule of dashes, and
    // periods of 2 and 3), in long runs of their patterns broken at random.
    const std::vector<std::string_view> periodic = {"--------------------", "-=-=-=-=", "abcabcab",
                                                    "--------"};
    const std::string_view patterns[] = {"-", "-=", "abc", "=-"};
    for (int round = 0; round < 400; ++round) {
        std::string s;
        while (s.size() < 400) {
            const std::string_view pattern = patterns[random() % std::size(patterns)];
            const std::size_t run = random() % 90;
            for (std::size_t k = 0; k < run; ++k) s += pattern[k % pattern.size()];
            s += "-=abc \n"[random() % 7];
        }
        check(periodic, s, "runs " + std::to_string(round));
    }
    check(titles, "", "the empty text");
    check(titles, "LOE", "a text shorter than every needle");
}

// The line feeds and the ASCII test of the one pass over a piece, against
// count_line_feeds and skip_ascii: every length across the 64-byte stride
// and the 255 rounds a lane counts before it is summed, with a line feed at
// every offset, and one byte at or above 0x80 at each offset (a byte whose
// low seven bits are a line feed's or a needle's, too).
TEST(TextKernels, ScanPieceCountsLineFeedsAndTellsAscii) {
    using Scan = kk::PieceScan (*)(const char*, std::size_t, const std::string_view*, std::size_t,
                                   std::vector<std::size_t>*);
    std::vector<std::pair<std::string, Scan>> scans = {{"dispatched", kk::scan_piece}};
#if KELVARO_AVX2
    if (kk::has_avx2()) scans.emplace_back("avx2", kk::avx2::scan_piece);
    if (kk::has_avx512()) scans.emplace_back("avx512", kk::avx512::scan_piece);
#endif
    const std::vector<std::string_view> needles = {"LOEWDIN ", "ORCA TERMINATED NORMALLY"};
    const auto check = [&](const std::string& s, const std::string& what) {
        const std::vector<char> text(s.begin(), s.end());  // exactly its size
        const std::size_t feeds = static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
        const bool ascii = std::all_of(s.begin(), s.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        for (const auto& [name, scan] : scans) {
            std::vector<std::vector<std::size_t>> found(needles.size());
            const kk::PieceScan got =
                scan(text.data(), text.size(), needles.data(), needles.size(), found.data());
            ASSERT_EQ(got.line_feeds, feeds) << name << ": " << what;
            ASSERT_EQ(got.ascii, ascii) << name << ": " << what;
        }
    };
    std::mt19937 random(20270103);
    for (std::size_t n :
         {0, 1, 63, 64, 65, 66, 67, 130, 200, 255 * 64 + 1, 255 * 64 + 66, 40'000}) {
        std::string s(n, 'a');
        for (char& c : s) c = "ab \n"[random() % 4];
        check(s, std::to_string(n) + " random bytes");
        check(std::string(n, '\n'), std::to_string(n) + " line feeds");
        const std::string blank(n, ' ');
        for (std::size_t at = 0; at < n; at += (n > 300 ? 97 : 1)) {
            std::string t = blank;
            t[at] = '\n';
            check(t, "a line feed at " + std::to_string(at) + " of " + std::to_string(n));
            for (const char high : {'\x80', '\x8A', '\xCC', '\xFF'}) {
                t = s;
                t[at] = high;
                check(t, "byte " + std::to_string(static_cast<unsigned char>(high)) + " at " +
                             std::to_string(at) + " of " + std::to_string(n));
            }
        }
    }
}

}  // namespace
