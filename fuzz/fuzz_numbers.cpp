// libFuzzer target: the number readers against slow references written
// independently of them.
//
// read_real is compared, bit for bit, with an exact conversion: the decimal
// is held as a ratio of two big integers and the binary32 significand is
// found by long division, with the remainder compared against half the
// divisor. No floating-point arithmetic takes part in the rounding. The
// integer readers are compared with a reference built on strtoull, and
// read_real64 with glibc's strtod.
//
// Some paths need tens of thousands of digits: an exponent whose magnitude
// reaches 65536 (from there on its digits no longer count) only changes the
// value when as many zeros stand between the point and the first
// significant digit, or behind it. An input that begins with byte 0x01
// therefore stands for a long text: the two bytes after it give a count n
// (twice their big-endian value), and the first '#' in the rest is replaced
// by n zeros.
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "numbers/numbers.hpp"

namespace {

using kelvaro::numbers::Read;
using kelvaro::numbers::ReadError;

// Values with more significant digits than this are not converted exactly
// (the cost grows with the square of their number); only the failure kind
// is compared for them.
constexpr std::size_t kExactDigitsMax = 1100;

[[noreturn]] void fail(const char* what, std::string_view input, const std::string& detail) {
    std::fprintf(stdout, "\n== kelvaro fuzz check failed: %s\ninput (%zu bytes): \"", what,
                 input.size());
    for (const char ch : input) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
            std::fputc(c, stdout);
        else
            std::fprintf(stdout, "\\x%02x", c);
    }
    std::fprintf(stdout, "\"\n%s\n", detail.c_str());
    std::fflush(stdout);
    std::abort();
}

// ---------------------------------------------------------------------------
// Unsigned big integers, just enough for the reference conversion.

class Big {
public:
    Big() = default;
    explicit Big(std::uint32_t v) {
        if (v) limbs_.push_back(v);
    }

    bool zero() const { return limbs_.empty(); }

    void mul_add(std::uint32_t m, std::uint32_t a) {
        std::uint64_t carry = a;
        for (std::uint32_t& l : limbs_) {
            const std::uint64_t t = std::uint64_t{l} * m + carry;
            l = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        if (carry) limbs_.push_back(static_cast<std::uint32_t>(carry));
    }

    void mul_pow10(std::size_t e) {
        for (; e >= 9; e -= 9) mul_add(1000000000u, 0);
        static constexpr std::uint32_t kSmall[] = {1,      10,      100,      1000,     10000,
                                                   100000, 1000000, 10000000, 100000000};
        if (e) mul_add(kSmall[e], 0);
    }

    void shl(std::size_t bits) {
        if (zero() || bits == 0) return;
        const std::size_t words = bits / 32;
        const unsigned rest = static_cast<unsigned>(bits % 32);
        std::vector<std::uint32_t> out(words, 0);
        std::uint32_t carry = 0;
        for (std::uint32_t l : limbs_) {
            out.push_back(rest ? (l << rest) | carry : l);
            carry = rest ? l >> (32 - rest) : 0;
        }
        if (carry) out.push_back(carry);
        limbs_ = std::move(out);
    }

    std::size_t bit_length() const {
        if (zero()) return 0;
        return 32 * (limbs_.size() - 1) +
               (32 - static_cast<std::size_t>(__builtin_clz(limbs_.back())));
    }

    friend int compare(const Big& a, const Big& b) {
        if (a.limbs_.size() != b.limbs_.size()) return a.limbs_.size() < b.limbs_.size() ? -1 : 1;
        for (std::size_t i = a.limbs_.size(); i-- > 0;)
            if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] < b.limbs_[i] ? -1 : 1;
        return 0;
    }

    // *this -= b, where b <= *this.
    void sub(const Big& b) {
        std::int64_t borrow = 0;
        for (std::size_t i = 0; i < limbs_.size(); ++i) {
            std::int64_t t = std::int64_t{limbs_[i]} - borrow -
                             (i < b.limbs_.size() ? std::int64_t{b.limbs_[i]} : 0);
            borrow = t < 0;
            if (t < 0) t += std::int64_t{1} << 32;
            limbs_[i] = static_cast<std::uint32_t>(t);
        }
        while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
    }

private:
    std::vector<std::uint32_t> limbs_;
};

Big shifted(Big b, std::size_t bits) {
    b.shl(bits);
    return b;
}

// ---------------------------------------------------------------------------
// The reference for read_real.

constexpr std::uint32_t kInfBits = 0x7F800000u;
constexpr std::uint32_t kNanBits = 0x7FC00000u;

struct RealRef {
    std::uint32_t bits = 0;
    ReadError error = ReadError::None;
    bool unknown = false;  // a valid number with too many digits to convert here
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool same_word(std::string_view s, std::string_view lower) {
    if (s.size() != lower.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const char l = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
        if (l != lower[i]) return false;
    }
    return true;
}

// The binary32 magnitude nearest to digits * 10^exp10 (digits: decimal,
// no leading zero, not empty), ties to even, as a bit pattern.
std::uint32_t round_exact(std::string_view digits, std::int64_t exp10) {
    const auto nd = static_cast<std::int64_t>(digits.size());
    // The value lies in [10^(nd-1+exp10), 10^(nd+exp10)).
    if (nd - 1 + exp10 >= 39) return kInfBits;  // >= 1e39 > 2^128
    if (nd + exp10 <= -46) return 0;            // < 1e-46 < 2^-150, half the least subnormal

    Big num;
    for (char c : digits) num.mul_add(10, static_cast<std::uint32_t>(c - '0'));
    Big den(1);
    if (exp10 >= 0)
        num.mul_pow10(static_cast<std::size_t>(exp10));
    else
        den.mul_pow10(static_cast<std::size_t>(-exp10));

    // Find q with 2^23 <= value / 2^q < 2^24, then keep q >= -149, the
    // exponent of the least subnormal.
    std::int64_t q = static_cast<std::int64_t>(num.bit_length()) -
                     static_cast<std::int64_t>(den.bit_length()) - 23;
    auto scaled = [&](std::int64_t qq, Big& a, Big& b) {
        a = num;
        b = den;
        if (qq >= 0)
            b.shl(static_cast<std::size_t>(qq));
        else
            a.shl(static_cast<std::size_t>(-qq));
    };
    Big a;
    Big b;
    for (;;) {
        scaled(q, a, b);
        if (compare(a, shifted(b, 24)) >= 0) {
            ++q;
        } else if (compare(a, shifted(b, 23)) < 0) {
            --q;
        } else {
            break;
        }
    }
    if (q > 104) return kInfBits;  // value >= 2^23 * 2^105 = 2^128
    if (q < -149) {
        q = -149;
        scaled(q, a, b);
    }
    // s = floor(a / b) < 2^24 by long division; a keeps the remainder.
    std::uint32_t s = 0;
    for (int bit = 24; bit >= 0; --bit) {
        const Big t = shifted(b, static_cast<std::size_t>(bit));
        if (compare(a, t) >= 0) {
            a.sub(t);
            s |= std::uint32_t{1} << bit;
        }
    }
    a.shl(1);
    const int half = compare(a, b);
    if (half > 0 || (half == 0 && (s & 1))) ++s;
    if (s == 0) return 0;
    if (s == (std::uint32_t{1} << 24)) {
        s >>= 1;
        ++q;
    }
    if (q + 23 > 127) return kInfBits;
    // s * 2^q is exact in binary32 here, and the double holds it exactly.
    const auto f = static_cast<float>(std::ldexp(static_cast<double>(s), static_cast<int>(q)));
    std::uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

RealRef reference_real(std::string_view s) {
    if (s.empty()) return {0, ReadError::Empty};
    const RealRef invalid{0, ReadError::Invalid};
    std::size_t i = 0;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        i = 1;
    }
    const std::uint32_t sign = negative ? 0x80000000u : 0;
    const std::string_view rest = s.substr(i);
    if (rest.empty()) return invalid;
    if (same_word(rest, "inf") || same_word(rest, "infinity"))
        return {sign | kInfBits, ReadError::None};
    if (same_word(rest, "nan")) return {sign | kNanBits, ReadError::None};

    std::string digits;  // integer and fraction digits, in order
    std::size_t frac = 0;
    std::size_t k = 0;
    while (k < rest.size() && is_digit(rest[k])) digits += rest[k++];
    if (k < rest.size() && rest[k] == '.') {
        ++k;
        while (k < rest.size() && is_digit(rest[k])) {
            digits += rest[k++];
            ++frac;
        }
    }
    if (digits.empty()) return invalid;
    std::int64_t exponent = 0;
    if (k < rest.size() && (rest[k] == 'e' || rest[k] == 'E')) {
        ++k;
        bool exp_negative = false;
        if (k < rest.size() && (rest[k] == '+' || rest[k] == '-')) exp_negative = rest[k++] == '-';
        const std::size_t first = k;
        std::int64_t e = 0;
        for (; k < rest.size() && is_digit(rest[k]); ++k)
            if (e < 65536) e = e * 10 + (rest[k] - '0');  // stops once it has reached 65536
        if (k == first) return invalid;
        exponent = exp_negative ? -e : e;
    }
    if (k != rest.size()) return invalid;

    std::int64_t exp10 = exponent - static_cast<std::int64_t>(frac);
    const std::size_t lead = digits.find_first_not_of('0');
    if (lead == std::string::npos) return {sign, ReadError::None};
    std::size_t last = digits.find_last_not_of('0');
    exp10 += static_cast<std::int64_t>(digits.size() - 1 - last);
    const std::string_view significant = std::string_view(digits).substr(lead, last + 1 - lead);
    const auto nd = static_cast<std::int64_t>(significant.size());
    if (significant.size() > kExactDigitsMax && nd - 1 + exp10 < 39 && nd + exp10 > -46)
        return {0, ReadError::None, true};
    return {sign | round_exact(significant, exp10), ReadError::None};
}

std::string real_detail(const Read<float>& got, const RealRef& want) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &got.value, sizeof bits);
    char buf[200];
    std::snprintf(buf, sizeof buf, "read_real: 0x%08x (%.9g) %s\nreference: 0x%08x %s", bits,
                  static_cast<double>(got.value),
                  std::string(kelvaro::numbers::error_name(got.error)).c_str(), want.bits,
                  std::string(kelvaro::numbers::error_name(want.error)).c_str());
    return buf;
}

void check_real(std::string_view s) {
    const Read<float> got = kelvaro::numbers::read_real(s);
    const RealRef want = reference_real(s);
    std::uint32_t bits = 0;
    std::memcpy(&bits, &got.value, sizeof bits);
    if (got.error != want.error ||
        (want.error == ReadError::None && !want.unknown && bits != want.bits))
        fail("read_real differs from the exact conversion", s, real_detail(got, want));
}

// The reference for read_real64: the grammar checked here character by
// character, then glibc's strtod, which rounds correctly whatever the number
// of digits (ERANGE: infinity or zero, which it gives itself), and reads the
// special words as the grammar means them (a signed infinity, a quiet NaN
// with the sign's bit). strtod would take more words ("nan(...)") and stop
// early on others ("infinit"): only the grammar's whole words go to it.
Read<double> reference_real64(std::string_view s) {
    if (s.empty()) return {0.0, ReadError::Empty};
    std::size_t i = 0;
    if (s[0] == '+' || s[0] == '-') ++i;
    if (const std::string_view word = s.substr(i);
        same_word(word, "inf") || same_word(word, "infinity") || same_word(word, "nan")) {
        const std::string text(s);
        return {std::strtod(text.c_str(), nullptr), ReadError::None};
    }
    std::size_t digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return {0.0, ReadError::Invalid};
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return {0.0, ReadError::Invalid};
    }
    if (i != s.size()) return {0.0, ReadError::Invalid};
    const std::string text(s);
    return {std::strtod(text.c_str(), nullptr), ReadError::None};
}

void check_real64(std::string_view s) {
    const Read<double> got = kelvaro::numbers::read_real64(s);
    const Read<double> want = reference_real64(s);
    std::uint64_t got_bits = 0;
    std::uint64_t want_bits = 0;
    std::memcpy(&got_bits, &got.value, sizeof got_bits);
    std::memcpy(&want_bits, &want.value, sizeof want_bits);
    if (got.error != want.error || got_bits != want_bits) {
        char buf[200];
        std::snprintf(buf, sizeof buf, "read_real64: 0x%016llx %s\nreference: 0x%016llx %s",
                      static_cast<unsigned long long>(got_bits),
                      std::string(kelvaro::numbers::error_name(got.error)).c_str(),
                      static_cast<unsigned long long>(want_bits),
                      std::string(kelvaro::numbers::error_name(want.error)).c_str());
        fail("read_real64 differs from strtod", s, buf);
    }
}

// ---------------------------------------------------------------------------
// The reference for the integer readers: the sign, then the run of digits;
// an overflow inside that run comes before a bad character after it.

template <class T>
Read<T> reference_integer(std::string_view s, bool allow_minus) {
    if (s.empty()) return {T{}, ReadError::Empty};
    std::size_t i = 0;
    bool negative = false;
    if (s[0] == '+') {
        i = 1;
    } else if (allow_minus && s[0] == '-') {
        negative = true;
        i = 1;
    }
    if (i == s.size()) return {T{}, ReadError::InvalidDigit};
    std::size_t end = i;
    while (end < s.size() && is_digit(s[end])) ++end;
    std::string run(s.substr(i, end - i));
    run.erase(0, std::min(run.find_first_not_of('0'), run.size()));
    unsigned long long magnitude = 0;
    bool too_big = run.size() > 20;
    if (!too_big && !run.empty()) {
        errno = 0;
        magnitude = std::strtoull(run.c_str(), nullptr, 10);
        too_big = errno == ERANGE;
    }
    const unsigned long long limit =
        negative ? 0ull - static_cast<unsigned long long>(std::numeric_limits<T>::min())
                 : static_cast<unsigned long long>(std::numeric_limits<T>::max());
    if (too_big || magnitude > limit)
        return {T{}, negative ? ReadError::NegOverflow : ReadError::PosOverflow};
    if (end != s.size() || end == i) return {T{}, ReadError::InvalidDigit};
    if (!negative) return {static_cast<T>(magnitude), ReadError::None};
    return {static_cast<T>(-static_cast<long long>(magnitude)), ReadError::None};
}

template <class T>
void check_integer(std::string_view s, Read<T> got, bool allow_minus, const char* what) {
    const Read<T> want = reference_integer<T>(s, allow_minus);
    if (got.error != want.error || got.value != want.value) {
        const std::string detail = "reader: " + std::to_string(got.value) + " " +
                                   std::string(kelvaro::numbers::error_name(got.error)) +
                                   "\nreference: " + std::to_string(want.value) + " " +
                                   std::string(kelvaro::numbers::error_name(want.error));
        fail(what, s, detail);
    }
}

// The text an input stands for (see the top of this file).
std::string_view expand(std::string_view input, std::string& storage) {
    if (input.size() < 3 || input[0] != '\x01') return input;
    const std::size_t n = 2 * ((std::size_t{static_cast<unsigned char>(input[1])} << 8) |
                               static_cast<unsigned char>(input[2]));
    const std::string_view rest = input.substr(3);
    const std::size_t at = rest.find('#');
    if (at == std::string_view::npos) return rest;
    storage.reserve(rest.size() + n);
    storage.append(rest.substr(0, at));
    storage.append(n, '0');
    storage.append(rest.substr(at + 1));
    return storage;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string storage;
    const std::string_view s = expand({reinterpret_cast<const char*>(data), size}, storage);
    check_real(s);
    check_real64(s);
    check_integer(s, kelvaro::numbers::read_u32(s), false, "read_u32 differs from the reference");
    check_integer(s, kelvaro::numbers::read_u8(s), false, "read_u8 differs from the reference");
    check_integer(s, kelvaro::numbers::read_i8(s), true, "read_i8 differs from the reference");
    return 0;
}
