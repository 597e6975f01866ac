// Exhaustive check of read_real over every binary32 bit pattern.
//
//   kelvaro_float_sweep [FIRST [LAST]]     (bit patterns, hex or decimal; LAST inclusive)
//
// For each finite pattern x in the range:
//   - the shortest decimal of x (std::to_chars) reads back to x;
// and for each positive finite x (x <= 0x7F7FFFFF), with y = x + 1 the next
// pattern up (infinity after the largest finite value):
//   - the exact decimal midpoint of x and y reads to whichever has the even
//     significand (ties to even; infinity counts as even here, so the midpoint
//     of the largest finite value and 2^128 overflows);
//   - the midpoint plus a tiny amount reads to y, minus a tiny amount to x;
//   - every 16th midpoint is also read negated.
// Prints one summary line; exits 1 if anything failed.
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "numbers/numbers.hpp"

namespace {

using kelvaro::numbers::read_real;

// Non-negative integers in base 10^9, least significant limb first; just
// enough arithmetic to print m * 5^j and m * 2^k exactly.
using Big = std::vector<std::uint32_t>;
constexpr std::uint32_t kBase = 1000000000;

Big big_mul_small(const Big& a, std::uint32_t m) {
    Big out;
    out.reserve(a.size() + 2);
    std::uint64_t carry = 0;
    for (const std::uint32_t limb : a) {
        const std::uint64_t v = static_cast<std::uint64_t>(limb) * m + carry;
        out.push_back(static_cast<std::uint32_t>(v % kBase));
        carry = v / kBase;
    }
    while (carry != 0) {
        out.push_back(static_cast<std::uint32_t>(carry % kBase));
        carry /= kBase;
    }
    return out;
}

// Appends the decimal digits of `a` (no leading zeros; "0" for zero).
void big_append(const Big& a, std::string& s) {
    std::size_t top = a.size();
    while (top > 1 && a[top - 1] == 0) --top;
    char buf[16];
    const auto tc = std::to_chars(buf, buf + sizeof buf, top ? a[top - 1] : 0u);
    s.append(buf, tc.ptr);
    for (std::size_t i = top - 1; i-- > 0;) {
        std::uint32_t v = a[i];
        for (int d = 8; d >= 0; --d) {
            buf[d] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
        s.append(buf, 9);
    }
}

// Powers 5^j (j <= 150) and 2^k (k <= 104), built once.
struct Powers {
    std::vector<Big> five, two;
    Powers() {
        five.push_back(Big{1});
        for (int j = 1; j <= 150; ++j) five.push_back(big_mul_small(five.back(), 5));
        two.push_back(Big{1});
        for (int k = 1; k <= 104; ++k) two.push_back(big_mul_small(two.back(), 2));
    }
};
const Powers& powers() {
    static const Powers p;
    return p;
}

// The exact decimal text of n * 2^e (n < 2^26, -150 <= e <= 104): either the
// integer, or the digits of n * 5^-e followed by "e-<-e>".
void exact_text(std::uint32_t n, int e, std::string& out) {
    out.clear();
    if (e >= 0) {
        big_append(big_mul_small(powers().two[static_cast<std::size_t>(e)], n), out);
    } else {
        big_append(big_mul_small(powers().five[static_cast<std::size_t>(-e)], n), out);
        out += "e-";
        out += std::to_string(-e);
    }
}

// Turns the exact text of a value v (as made by exact_text) into one just
// above it (a digit 1 appended after the last digit, the exponent moved).
void nudge_up(std::string& s) {
    const std::size_t e = s.find('e');
    if (e == std::string::npos) {
        s += ".0000000001";
        return;
    }
    const int exp10 = std::atoi(s.c_str() + e + 2);
    s.resize(e);
    s += "0000000001e-";
    s += std::to_string(exp10 + 10);
}

// Turns the exact text into one just below: the digits minus one unit in the
// last place, followed by nines. The digits are never all zero.
void nudge_down(std::string& s) {
    std::size_t e = s.find('e');
    int exp10 = 0;
    if (e != std::string::npos) {
        exp10 = std::atoi(s.c_str() + e + 2);
        s.resize(e);
    }
    std::size_t i = s.size();
    while (s[--i] == '0') s[i] = '9';
    s[i] = static_cast<char>(s[i] - 1);
    if (e == std::string::npos) {
        s += ".9999999999";
    } else {
        s += "9999999999e-";
        s += std::to_string(exp10 + 10);
    }
}

struct Counts {
    std::uint64_t roundtrip = 0, roundtrip_failed = 0;
    std::uint64_t midpoint = 0, midpoint_failed = 0;
};

std::mutex g_print_mutex;
std::atomic<int> g_printed{0};

void report(const std::string& what, std::string_view text, std::uint32_t want,
            const kelvaro::numbers::Read<float>& r) {
    if (g_printed.fetch_add(1) >= 20) return;
    std::lock_guard<std::mutex> lock(g_print_mutex);
    std::fprintf(stderr, "FAIL %s: '%.*s' want 0x%08" PRIX32 " got %s0x%08" PRIX32 "\n",
                 what.c_str(), static_cast<int>(text.size() > 200 ? 200 : text.size()), text.data(),
                 want, r.ok() ? "" : "error ", std::bit_cast<std::uint32_t>(r.value));
}

bool reads_as(std::string_view text, std::uint32_t want, const char* what) {
    const auto r = read_real(text);
    if (r.ok() && std::bit_cast<std::uint32_t>(r.value) == want) return true;
    report(what, text, want, r);
    return false;
}

void check_one(std::uint32_t x, Counts& c, std::string& text) {
    if ((x & 0x7F800000u) == 0x7F800000u) return;  // inf, NaN

    char buf[64];
    const auto tc = std::to_chars(buf, buf + sizeof buf, std::bit_cast<float>(x));
    ++c.roundtrip;
    if (!reads_as(std::string_view(buf, static_cast<std::size_t>(tc.ptr - buf)), x, "roundtrip"))
        ++c.roundtrip_failed;

    if (x > 0x7F7FFFFFu) return;  // midpoints of positive values only
    // x = m * 2^e; the next value up is (m + 1) * 2^e, also across a binade
    // boundary; the midpoint is (2m + 1) * 2^(e - 1).
    const std::uint32_t biased = x >> 23, frac = x & 0x7FFFFFu;
    const std::uint32_t m = biased == 0 ? frac : (frac | 0x800000u);
    const int e = biased == 0 ? -149 : static_cast<int>(biased) - 150;
    const std::uint32_t y = x + 1;
    const std::uint32_t even = (x & 1u) == 0 ? x : y;
    exact_text(2 * m + 1, e - 1, text);
    bool ok = reads_as(text, even, "midpoint");
    if ((x & 15u) == 7u) {
        ok &= reads_as("-" + text, even | 0x80000000u, "negative midpoint");
    }
    std::string up = text;
    nudge_up(up);
    ok &= reads_as(up, y, "above midpoint");
    nudge_down(text);
    ok &= reads_as(text, x, "below midpoint");
    ++c.midpoint;
    if (!ok) ++c.midpoint_failed;
}

std::uint64_t parse_arg(const char* s) {
    return std::strtoull(s, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t first = 0, last = 0xFFFFFFFFu;
    if (argc > 1) first = parse_arg(argv[1]);
    if (argc > 2) last = parse_arg(argv[2]);
    if (argc > 3 || first > last || last > 0xFFFFFFFFu) {
        std::fprintf(stderr, "usage: %s [FIRST [LAST]]  (bit patterns, LAST inclusive)\n", argv[0]);
        return 2;
    }
    (void)powers();

    // Work is handed out in chunks, since the cost per pattern varies a lot
    // with the exponent.
    constexpr std::uint64_t kChunk = 1u << 16;
    std::atomic<std::uint64_t> next{first};
    const unsigned n_threads = 2;
    std::vector<Counts> counts(n_threads);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < n_threads; ++t) {
        threads.emplace_back([&, t] {
            Counts& c = counts[t];
            std::string text;
            text.reserve(256);
            for (;;) {
                const std::uint64_t lo = next.fetch_add(kChunk);
                if (lo > last) break;
                const std::uint64_t hi = lo + kChunk - 1 < last ? lo + kChunk - 1 : last;
                for (std::uint64_t x = lo; x <= hi; ++x)
                    check_one(static_cast<std::uint32_t>(x), c, text);
            }
        });
    }
    for (auto& th : threads) th.join();

    Counts total;
    for (const auto& c : counts) {
        total.roundtrip += c.roundtrip;
        total.roundtrip_failed += c.roundtrip_failed;
        total.midpoint += c.midpoint;
        total.midpoint_failed += c.midpoint_failed;
    }
    std::printf("float_sweep 0x%08" PRIX64 "..0x%08" PRIX64 ": roundtrip %" PRIu64
                " checked, %" PRIu64 " failed; midpoints %" PRIu64 " checked, %" PRIu64 " failed\n",
                first, last, total.roundtrip, total.roundtrip_failed, total.midpoint,
                total.midpoint_failed);
    return total.roundtrip_failed == 0 && total.midpoint_failed == 0 ? 0 : 1;
}
