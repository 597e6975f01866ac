// Micro-benchmarks of line and field scanning and of read_real, each paired
// with a bare baseline over the same input:
//
//   Lines/LineCursor   vs  Lines/MemchrLoop      (aim: >= 0.5x the baseline's bytes/s)
//   Lines/CountLineFeeds                         (the cost of numbering lines)
//   Fields/FieldCursor vs  Fields/AsciiSplit     (for orientation)
//   Real/read_real/*   vs  Real/from_chars/*     (aim: >= 0.7x the baseline's items/s)
//
// The text is generated in memory (about 50 MB) from lines shaped like the
// SOC eigenvector components and the Loewdin orbital compositions of ORCA.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "numbers/numbers.hpp"
#include "text/cursors.hpp"
#include "text/search.hpp"

namespace {

namespace kt = kelvaro::text;
namespace kn = kelvaro::numbers;

// The text is built once, by the first call, and shared by every later caller. Each benchmark
// calls this before its timing loop, so the building is not measured. The views that
// text_numbers() keeps point into this string, so it must stay alive and unchanged for the whole
// run.
const std::string& orca_text() {
    static const std::string text = [] {
        // The size is tested only between rounds, so the text overshoots the target by part of one
        // round. A round is roughly 2,100 bytes, so the 4096 spare bytes reserved below let the
        // last one fit without a reallocation.
        constexpr std::size_t kTarget = 50u << 20;
        std::string out;
        out.reserve(kTarget + 4096);
        // A fixed seed makes runs of one build scan the same text, so their figures can be
        // compared. Another standard library or compiler may give other digits: the distribution's
        // algorithm is not standardised, nor is the order in which the snprintf arguments draw
        // from rng.
        std::mt19937 rng(42);
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        static const char* const kElements[] = {"C", "H", "N", "O", "Fe", "Cu"};
        static const char* const kShells[] = {"s",   "pz",  "px",    "py", "dz2",
                                              "dxz", "dyz", "dx2y2", "dxy"};
        char line[160];
        // Counts blocks over the whole text, about 25,000 of them. The width in %4d is a minimum,
        // so from state 10000 on the STATE line grows by one character.
        int state = 0;
        while (out.size() < kTarget) {
            // One SOC eigenvector block ...
            std::snprintf(line, sizeof line, "STATE %4d:   %10.2f\n", state++,
                          15000.0 + 100.0 * unit(rng));
            out += line;
            for (int k = 0; k < 12; ++k) {
                // The first column lies between 0 and 1, the next two between -1 and 1. In the
                // last, the unsigned remainder is cast before 2 is subtracted, so the arithmetic
                // is signed and gives -2 to 2.
                std::snprintf(line, sizeof line, "     %8.5f   %8.5f   %8.5f : %5d %4d %4d\n",
                              0.5 + 0.5 * unit(rng), unit(rng), unit(rng),
                              static_cast<int>(rng() % 40), static_cast<int>(rng() % 3),
                              static_cast<int>(rng() % 5) - 2);
                out += line;
            }
            out += "\n";
            // ... and some Loewdin composition lines.
            out += "                      0         1         2         3         4         5\n";
            out +=
                "                  -11.26446  -0.99981   0.01912  -0.50012   0.21277   0.99989\n";
            out += "                   2.00000   2.00000   1.98400   0.01600   0.00000   0.00000\n";
            out += "                  --------  --------  --------  --------  --------  --------\n";
            for (int k = 0; k < 14; ++k) {
                std::snprintf(line, sizeof line,
                              "%3d %-2s %-6s %14.1f %9.1f %9.1f %9.1f %9.1f %9.1f\n",
                              static_cast<int>(rng() % 30), kElements[rng() % 6],
                              kShells[rng() % 9], 50.0 + 50.0 * unit(rng), 50.0 + 50.0 * unit(rng),
                              98.4, 0.0, 0.8, 50.0 + 50.0 * unit(rng));
                out += line;
            }
            out += "\n";
        }
        return out;
    }();
    return text;
}

// ---------------------------------------------------------------- lines

void Lines_MemchrLoop(benchmark::State& st) {
    const std::string& text = orca_text();
    for (auto _ : st) {
        const char* p = text.data();
        const char* const end = p + text.size();
        std::size_t lines = 0, bytes = 0;
        while (p < end) {
            // The generated text ends in a line feed, so the last search still finds one and p
            // then lands exactly on end.
            const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
            const char* e = nl ? static_cast<const char*>(nl) : end;
            bytes += static_cast<std::size_t>(e - p);
            ++lines;
            p = e + 1;
        }
        // Without a visible use of the counters the compiler could drop the scan being timed.
        benchmark::DoNotOptimize(lines);
        benchmark::DoNotOptimize(bytes);
    }
    // The rate covers the whole text, line feeds included, although `bytes` leaves them out. All
    // the text benchmarks use this same measure, which keeps their bytes/s comparable.
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}
BENCHMARK(Lines_MemchrLoop)->Unit(benchmark::kMillisecond);

void Lines_LineCursor(benchmark::State& st) {
    const std::string& text = orca_text();
    for (auto _ : st) {
        kt::LineCursor c(text);
        // The same two counters as in the memchr loop, so both sides carry equal bookkeeping and
        // differ only in how a line is found.
        std::size_t lines = 0, bytes = 0;
        while (const auto line = c.next()) {
            bytes += line->size();
            ++lines;
        }
        benchmark::DoNotOptimize(lines);
        benchmark::DoNotOptimize(bytes);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}
BENCHMARK(Lines_LineCursor)->Unit(benchmark::kMillisecond);

// The count of line feeds that numbers the lines of a piece, over the same
// text in pieces of the reader's size (each in the cache when counted).
void Lines_CountLineFeeds(benchmark::State& st) {
    const std::string& text = orca_text();
    constexpr std::size_t kPiece = std::size_t{256} << 10;
    for (auto _ : st) {
        std::size_t lines = 0;
        // substr cuts the last piece to what is left, so no length check is needed. A line feed is
        // one byte and cannot straddle two pieces, so the partial counts add up to the count for
        // the whole text.
        for (std::size_t at = 0; at < text.size(); at += kPiece)
            lines += kt::count_line_feeds(std::string_view(text).substr(at, kPiece));
        benchmark::DoNotOptimize(lines);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}
BENCHMARK(Lines_CountLineFeeds)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- fields

void Fields_AsciiSplit(benchmark::State& st) {
    const std::string& text = orca_text();
    for (auto _ : st) {
        // Lines come from the same cursor as in Fields_FieldCursor, so the difference between the
        // two is the cost of splitting.
        kt::LineCursor c(text);
        std::size_t fields = 0;
        while (const auto next = c.next()) {
            const std::string_view line = *next;
            std::size_t i = 0;
            const std::size_t n = line.size();
            // Any byte up to the space separates fields. The unsigned casts matter where char is
            // signed: a byte of 0x80 or above would otherwise be negative and pass for a
            // separator.
            while (i < n) {
                while (i < n && static_cast<unsigned char>(line[i]) <= ' ') ++i;
                // Blank lines and trailing spaces end here, before an empty field could be
                // counted.
                if (i == n) break;
                ++fields;
                while (i<n&& static_cast<unsigned char>(line[i])> ' ') ++i;
            }
        }
        benchmark::DoNotOptimize(fields);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}
BENCHMARK(Fields_AsciiSplit)->Unit(benchmark::kMillisecond);

void Fields_FieldCursor(benchmark::State& st) {
    const std::string& text = orca_text();
    std::size_t total = 0;
    for (auto _ : st) {
        kt::LineCursor c(text);
        std::size_t fields = 0;
        while (const auto line = c.next())
            kt::for_each_field(*line, [&](std::string_view) { ++fields; });
        benchmark::DoNotOptimize(fields);
        // Already summed over all iterations, so it goes to SetItemsProcessed as it is, unlike the
        // byte count, which is multiplied by the iterations.
        total += fields;
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
    st.SetItemsProcessed(static_cast<int64_t>(total));
}
BENCHMARK(Fields_FieldCursor)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- reals

const std::vector<std::string_view>& short_numbers() {
    static const std::vector<std::string_view> v = {"-11.26446", "0.99989", "15012.81", "98.4"};
    return v;
}

// Every field of the generated text that reads as a real, in order, up to 64K.
const std::vector<std::string_view>& text_numbers() {
    static const std::vector<std::string_view> v = [] {
        std::vector<std::string_view> out;
        kt::LineCursor c(orca_text());
        // The limit is tested once per line, so the list can end slightly above 65,536: a
        // composition row starting at 65,535 adds six and gives 65,541.
        while (out.size() < (1u << 16)) {
            const auto line = c.next();
            if (!line) break;
            kt::for_each_field(*line, [&](std::string_view f) {
                // A point is the whole test for a real. It suffices for this text, where labels,
                // integers and dashed rules contain none.
                if (f.find('.') != std::string_view::npos) out.push_back(f);
            });
        }
        return out;
    }();
    return v;
}

// Numbers of other shapes: exponents, long mantissas, tiny and huge values.
const std::vector<std::string_view>& mixed_numbers() {
    // 1e-40 is subnormal in a float, 3.4028234e38 lies close to its maximum, and the 32-digit
    // mantissa exceeds what a 64-bit integer can hold.
    static const std::vector<std::string_view> v = {
        "-11.26446",
        "0.99989",
        "15012.81",
        "98.4",
        "1.0E-05",
        "-2.5e+03",
        "6.02214076e23",
        "1.602176634e-19",
        "0.000000123456",
        "123456789.125",
        "-0.0",
        "3.14159265358979323846",
        "2.7182818284590452353602874713527",
        "1e-40",
        "3.4028234e38",
        "0.1",
    };
    return v;
}

// Both readers arrive as function pointers of one type, so they share this instantiation and the
// same calling loop.
template <class Read>
void run_numbers(benchmark::State& st, const std::vector<std::string_view>& nums, Read read) {
    std::size_t bytes = 0;
    for (const auto s : nums) bytes += s.size();
    for (auto _ : st) {
        // Summing makes every result count, at equal cost for both readers; the value itself is
        // not checked.
        float sum = 0.0f;
        for (const auto s : nums) sum += read(s);
        benchmark::DoNotOptimize(sum);
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * nums.size()));
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes));
}

inline float via_read_real(std::string_view s) {
    const auto r = kn::read_real(s);
    // A failed read adds -1 and the run goes on, so a rejected number does not show in the report.
    return r.ok() ? r.value : -1.0f;
}

inline float via_from_chars(std::string_view s) {
    float v = 0.0f;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops at the first character it cannot use, so the end pointer is compared too:
    // "98.4x" would yield 98.4 but counts as a failure.
    return r.ec == std::errc{} && r.ptr == s.data() + s.size() ? v : -1.0f;
}

void Real_from_chars_short(benchmark::State& st) {
    run_numbers(st, short_numbers(), via_from_chars);
}
void Real_read_real_short(benchmark::State& st) {
    run_numbers(st, short_numbers(), via_read_real);
}
void Real_from_chars_text(benchmark::State& st) {
    // The list is an argument, so its first-time construction, and that of the text if needed,
    // finishes before timing starts.
    run_numbers(st, text_numbers(), via_from_chars);
}
void Real_read_real_text(benchmark::State& st) {
    run_numbers(st, text_numbers(), via_read_real);
}
void Real_from_chars_mixed(benchmark::State& st) {
    run_numbers(st, mixed_numbers(), via_from_chars);
}
void Real_read_real_mixed(benchmark::State& st) {
    run_numbers(st, mixed_numbers(), via_read_real);
}
// Registered in pairs, so each baseline is reported just above the reader it is compared with.
BENCHMARK(Real_from_chars_short);
BENCHMARK(Real_read_real_short);
BENCHMARK(Real_from_chars_text);
BENCHMARK(Real_read_real_text);
BENCHMARK(Real_from_chars_mixed);
BENCHMARK(Real_read_real_mixed);

}  // namespace

BENCHMARK_MAIN();
