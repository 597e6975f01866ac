#include "numbers/numbers.hpp"

#include <bit>
#include <charconv>
#include <cstddef>
#include <iterator>
#include <limits>
#include <system_error>
#include <type_traits>

namespace kelvaro::numbers {

std::string_view error_name(ReadError e) noexcept {
    switch (e) {
        case ReadError::None:
            return "None";
        case ReadError::Empty:
            return "Empty";
        case ReadError::InvalidDigit:
            return "InvalidDigit";
        case ReadError::PosOverflow:
            return "PosOverflow";
        case ReadError::NegOverflow:
            return "NegOverflow";
        case ReadError::Invalid:
            return "Invalid";
    }
    return "Unknown";
}

namespace {

constexpr bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// Shared by the integer readers. `allow_minus` makes a leading "-" a sign.
template <class T>
Read<T> read_integer(std::string_view s, bool allow_minus) noexcept {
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
    constexpr auto max = static_cast<std::int64_t>(std::numeric_limits<T>::max());
    constexpr auto min = static_cast<std::int64_t>(std::numeric_limits<T>::min());
    std::int64_t value = 0;  // stays within [min*10-9, max*10+9]: no overflow
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (!is_digit(c)) return {T{}, ReadError::InvalidDigit};
        const int d = c - '0';
        if (negative) {
            value = value * 10 - d;
            if (value < min) return {T{}, ReadError::NegOverflow};
        } else {
            value = value * 10 + d;
            if (value > max) return {T{}, ReadError::PosOverflow};
        }
    }
    return {static_cast<T>(value), ReadError::None};
}

// Takes the ASCII digits from p on into m; returns where they end.
inline const char* accumulate_digits(const char* p, const char* end, std::uint64_t& m) noexcept {
    for (; p != end; ++p) {
        const auto d = static_cast<unsigned>(static_cast<unsigned char>(*p)) - unsigned{'0'};
        if (d > 9) break;
        m = m * 10 + d;
    }
    return p;
}

bool equals_ignore_case(std::string_view s, std::string_view lower) noexcept {
    if (s.size() != lower.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// The layout of a decimal number that has passed the grammar.
struct Decimal {
    std::string_view int_digits;
    std::string_view frac_digits;
    std::int64_t exponent = 0;  // saturated once its magnitude reaches the reader's cap
};

// Decimal exponent of the leading significant digit: the value lies in
// [0.1, 1) * 10^magnitude. False when every digit is zero.
bool decimal_magnitude(const Decimal& d, std::int64_t& magnitude) noexcept {
    for (std::size_t i = 0; i < d.int_digits.size(); ++i) {
        if (d.int_digits[i] != '0') {
            magnitude = static_cast<std::int64_t>(d.int_digits.size() - i) + d.exponent;
            return true;
        }
    }
    for (std::size_t i = 0; i < d.frac_digits.size(); ++i) {
        if (d.frac_digits[i] != '0') {
            magnitude = -static_cast<std::int64_t>(i) + d.exponent;
            return true;
        }
    }
    return false;
}

// Converts through a short canonical text "0.<digits>e<magnitude>" on the
// stack. Keeping kKeep significant digits plus one sticky nonzero digit for
// any nonzero digit cut off preserves the order against every rounding
// midpoint of T (a binary32 midpoint has at most about 115 significant
// digits, a binary64 one at most 767), so the rounding is exact. Used where
// the exponent saturated and as a fallback.
template <class T>
T convert_canonical(const Decimal& d) noexcept {
    constexpr bool single = std::is_same_v<T, float>;
    // Beyond these magnitudes every value is infinite or zero.
    constexpr std::int64_t kMaxMagnitude = single ? 40 : 310;
    constexpr std::int64_t kMinMagnitude = single ? -46 : -325;
    constexpr std::size_t kKeep = single ? 200 : 800;
    std::int64_t magnitude = 0;
    if (!decimal_magnitude(d, magnitude)) return T{0};
    if (magnitude > kMaxMagnitude) return std::numeric_limits<T>::infinity();
    if (magnitude < kMinMagnitude) return T{0};

    char buf[kKeep + 32];
    std::size_t n = 0;
    buf[n++] = '0';
    buf[n++] = '.';
    std::size_t kept = 0;
    bool started = false;
    bool sticky = false;
    auto take = [&](std::string_view digits) {
        for (char c : digits) {
            if (!started) {
                if (c == '0') continue;
                started = true;
            }
            if (kept < kKeep) {
                buf[n++] = c;
                ++kept;
            } else if (c != '0') {
                sticky = true;
                return;
            }
        }
    };
    take(d.int_digits);
    if (!sticky) take(d.frac_digits);
    if (sticky) buf[n++] = '1';
    buf[n++] = 'e';
    const auto exp_res = std::to_chars(buf + n, buf + sizeof buf, magnitude);
    n = static_cast<std::size_t>(exp_res.ptr - buf);

    T value = T{0};
    const auto res = std::from_chars(buf, buf + n, value, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range)
        return magnitude > 0 ? std::numeric_limits<T>::infinity() : T{0};
    return value;
}

// Flips the sign bit alone, so that a NaN keeps its payload and zero gets
// its sign.
template <class T>
T apply_sign(T v, bool negative) noexcept {
    using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    static_assert(sizeof(Bits) == sizeof(T));
    if (!negative) return v;
    return std::bit_cast<T>(std::bit_cast<Bits>(v) ^ (Bits{1} << (8 * sizeof(T) - 1)));
}

// What tells the two real readers apart; the grammar and the rest of the
// conversion are one. Every field is a constant, so each reader compiles to
// its own straight code.
//
// read_real, whose results callers of kelvaro see: binary32, and an exponent
// whose digits stop counting once it reaches 2^16 (a text needs as many
// zeros before or after its digits for that to change the value).
struct ModuleReal {
    using Value = float;
    using Bits = std::uint32_t;
    static constexpr Bits kQuietNan = 0x7FC00000u;
    static constexpr std::int64_t kExponentCap = 0x10000;
    // Fast path: m <= 2^24 and 10^|k| with |k| <= 10 are exact binary32
    // numbers, so one IEEE multiplication or division rounds correctly.
    static constexpr std::uint64_t kFastMantissaMax = std::uint64_t{1} << 24;
    static constexpr float kPow10[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                       1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
    // The form of nearly every real in an output, [-]digits.digits with at
    // most this many digits, is tried first in one short pass; 0: no such
    // pass.
    static constexpr std::size_t kPlainDigitsMax = 9;
};

// read_real64, the reader's: binary64, and the exponent exact up to where no
// value is finite and nonzero whatever the digits (a text of 65,500 zeros
// before its first digit must not cap it at 65,536).
struct ReaderReal {
    using Value = double;
    using Bits = std::uint64_t;
    static constexpr Bits kQuietNan = 0x7FF8000000000000u;
    static constexpr std::int64_t kExponentCap = 100'000'000'000'000'000;
    // Clinger's fast path: m <= 2^53 and 10^|k| with |k| <= 22 are exact
    // binary64 numbers.
    static constexpr std::uint64_t kFastMantissaMax = std::uint64_t{1} << 53;
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    static constexpr std::size_t kPlainDigitsMax = 0;
};

template <class P>
constexpr std::int64_t kFastPowerMax = static_cast<std::int64_t>(std::size(P::kPow10)) - 1;

// Gives the fast path's result below (m / 10^frac_len, both exact) for the
// texts it takes, and false for every other text, which takes the full
// reader.
template <class P>
inline bool read_plain_decimal(const char* p, const char* end, typename P::Value& out) noexcept {
    using T = typename P::Value;
    static_assert(P::kPlainDigitsMax <= 19 && P::kPlainDigitsMax <= kFastPowerMax<P>);
    const bool negative = p != end && *p == '-';
    p += negative;
    std::uint64_t m = 0;  // wraps for long texts; then unused
    const char* q = accumulate_digits(p, end, m);
    const auto int_len = static_cast<std::size_t>(q - p);
    if (int_len == 0 || q == end || *q != '.') return false;
    const char* const frac = ++q;
    q = accumulate_digits(q, end, m);
    const auto frac_len = static_cast<std::size_t>(q - frac);
    if (q != end || frac_len == 0 || int_len + frac_len > P::kPlainDigitsMax ||
        m > P::kFastMantissaMax)
        return false;
    out = apply_sign(static_cast<T>(m) / P::kPow10[frac_len], negative);
    return true;
}

// The one scanner of the real grammar: an optional sign, then either
// digits [ "." digits ] [ ("e"|"E") [sign] digits ] with one digit at least,
// or a special word, and nothing else.
template <class P>
Read<typename P::Value> read_real_as(std::string_view s) noexcept {
    using T = typename P::Value;
    const char* p = s.data();
    const char* const end = p + s.size();
    if (p == end) return {T{0}, ReadError::Empty};
    if constexpr (P::kPlainDigitsMax > 0) {
        if (T v; read_plain_decimal<P>(p, end, v)) return {v, ReadError::None};
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        if (++p == end) return {T{0}, ReadError::Invalid};
    }
    if (!is_digit(*p) && *p != '.') {
        const std::string_view word(p, static_cast<std::size_t>(end - p));
        if (equals_ignore_case(word, "inf") || equals_ignore_case(word, "infinity"))
            return {apply_sign(std::numeric_limits<T>::infinity(), negative), ReadError::None};
        if (equals_ignore_case(word, "nan"))
            return {apply_sign(std::bit_cast<T>(P::kQuietNan), negative), ReadError::None};
        return {T{0}, ReadError::Invalid};
    }

    // The digits are summed up on the way for the fast path. The grammar is
    // checked here in full: from_chars alone would accept "nan(...)" and
    // stop early on "1.5e".
    const char* const body = p;
    std::uint64_t m = 0;  // wraps for long texts; then unused
    const char* const int_begin = p;
    p = accumulate_digits(p, end, m);
    const char* const int_end = p;
    const char* frac_begin = p;
    if (p != end && *p == '.') {
        frac_begin = ++p;
        p = accumulate_digits(p, end, m);
    }
    const char* const frac_end = p;
    if (int_end == int_begin && frac_end == frac_begin) return {T{0}, ReadError::Invalid};
    std::int64_t exponent = 0;
    bool saturated = false;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool exp_negative = false;
        if (p != end && (*p == '+' || *p == '-')) exp_negative = *p++ == '-';
        const char* const exp_begin = p;
        // Once at the cap, later digits are still consumed but no longer
        // counted; below it, e * 10 + 9 cannot overflow.
        static_assert(P::kExponentCap <= (std::numeric_limits<std::int64_t>::max() - 9) / 10);
        std::int64_t e = 0;
        for (; p != end && is_digit(*p); ++p)
            if (e < P::kExponentCap) e = e * 10 + (*p - '0');
        if (p == exp_begin) return {T{0}, ReadError::Invalid};
        saturated = e >= P::kExponentCap;
        exponent = exp_negative ? -e : e;
    }
    if (p != end) return {T{0}, ReadError::Invalid};

    const auto int_len = static_cast<std::size_t>(int_end - int_begin);
    const auto frac_len = static_cast<std::size_t>(frac_end - frac_begin);
    // Most numbers in an output have a few digits and a small exponent: when
    // m and 10^|k| are both exact in T, one IEEE operation rounds the exact
    // value correctly. Nineteen digits at most keep m from wrapping.
    if (!saturated && int_len + frac_len <= 19 && m <= P::kFastMantissaMax) {
        const std::int64_t k = exponent - static_cast<std::int64_t>(frac_len);
        if (k >= -kFastPowerMax<P> && k <= kFastPowerMax<P>) {
            const auto mv = static_cast<T>(m);
            return {apply_sign(k >= 0 ? mv * P::kPow10[k] : mv / P::kPow10[-k], negative),
                    ReadError::None};
        }
    }

    Decimal d;
    d.int_digits = std::string_view(int_begin, int_len);
    d.frac_digits = std::string_view(frac_begin, frac_len);
    d.exponent = exponent;
    T value = T{0};
    if (saturated) {
        value = convert_canonical<T>(d);
    } else {
        const auto res = std::from_chars(body, end, value, std::chars_format::general);
        if (res.ec == std::errc::result_out_of_range) {
            std::int64_t magnitude = 0;
            decimal_magnitude(d, magnitude);
            value = magnitude > 0 ? std::numeric_limits<T>::infinity() : T{0};
        } else if (res.ec != std::errc{} || res.ptr != end) {
            value = convert_canonical<T>(d);
        }
    }
    return {apply_sign(value, negative), ReadError::None};
}

}  // namespace

Read<std::uint32_t> read_u32(std::string_view s) noexcept {
    return read_integer<std::uint32_t>(s, false);
}
Read<std::uint8_t> read_u8(std::string_view s) noexcept {
    return read_integer<std::uint8_t>(s, false);
}
Read<std::int8_t> read_i8(std::string_view s) noexcept {
    return read_integer<std::int8_t>(s, true);
}

Read<float> read_real(std::string_view s) noexcept {
    return read_real_as<ModuleReal>(s);
}

Read<double> read_real64(std::string_view s) noexcept {
    return read_real_as<ReaderReal>(s);
}

}  // namespace kelvaro::numbers
