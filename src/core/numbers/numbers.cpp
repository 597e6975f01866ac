#include "numbers/numbers.hpp"

#include <bit>
#include <charconv>
#include <cstddef>
#include <limits>
#include <system_error>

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

// The powers of ten that are exact binary32 numbers, for the fast paths.
constexpr float kPow10[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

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

float apply_sign(float v, bool negative) noexcept {
    if (!negative) return v;
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(v) ^ 0x80000000u);
}

// The layout of a decimal number that has passed the grammar.
struct Decimal {
    std::string_view int_digits;
    std::string_view frac_digits;
    std::int64_t exponent = 0;  // saturated once its magnitude reaches 65536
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
// stack. Keeping 200 significant digits plus one sticky nonzero digit for
// any nonzero digit cut off preserves the order against every binary32
// rounding midpoint (none has more than about 115 significant digits), so
// the rounding is exact. Used where the exponent saturated and as a fallback.
float convert_canonical(const Decimal& d) noexcept {
    std::int64_t magnitude = 0;
    if (!decimal_magnitude(d, magnitude)) return 0.0f;
    if (magnitude > 40) return std::numeric_limits<float>::infinity();
    if (magnitude < -46) return 0.0f;

    constexpr std::size_t kKeep = 200;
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

    float value = 0.0f;
    const auto res = std::from_chars(buf, buf + n, value, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range)
        return magnitude > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
    return value;
}

// The form of nearly every real in an output, [-]digits.digits with at most
// nine digits: read in one short pass. Gives the fast path's result below
// (m / 10^frac_len, both exact) for the texts it takes, and false for every
// other text, which takes the full reader.
inline bool read_plain_decimal(const char* p, const char* end, float& out) noexcept {
    const bool negative = p != end && *p == '-';
    p += negative;
    std::uint64_t m = 0;  // wraps for long texts; then unused
    const char* q = accumulate_digits(p, end, m);
    const auto int_len = static_cast<std::size_t>(q - p);
    if (int_len == 0 || q == end || *q != '.') return false;
    const char* const frac = ++q;
    q = accumulate_digits(q, end, m);
    const auto frac_len = static_cast<std::size_t>(q - frac);
    if (q != end || frac_len == 0 || int_len + frac_len > 9 || m > (std::uint64_t{1} << 24))
        return false;
    out = apply_sign(static_cast<float>(m) / kPow10[frac_len], negative);
    return true;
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
    const char* p = s.data();
    const char* const end = p + s.size();
    if (p == end) return {0.0f, ReadError::Empty};
    if (float v; read_plain_decimal(p, end, v)) return {v, ReadError::None};
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        if (++p == end) return {0.0f, ReadError::Invalid};
    }
    if (!is_digit(*p) && *p != '.') {
        const std::string_view word(p, static_cast<std::size_t>(end - p));
        if (equals_ignore_case(word, "inf") || equals_ignore_case(word, "infinity"))
            return {apply_sign(std::numeric_limits<float>::infinity(), negative), ReadError::None};
        if (equals_ignore_case(word, "nan"))
            return {apply_sign(std::bit_cast<float>(0x7FC00000u), negative), ReadError::None};
        return {0.0f, ReadError::Invalid};
    }

    // Grammar: digits [ "." digits ] [ ("e"|"E") [sign] digits ], one digit
    // at least. The digits are summed up on the way for the fast path.
    const char* const body = p;
    std::uint64_t m = 0;  // wraps for long texts; then unused
    const char* const int_begin = p;
    p = accumulate_digits(p, end, m);
    const char* const int_end = p;
    const char* frac_begin = p;
    if (p != end && *p == '.') {
        frac_begin = ++p;
        while (p != end && is_digit(*p)) m = m * 10 + static_cast<std::uint64_t>(*p++ - '0');
    }
    const char* const frac_end = p;
    if (int_end == int_begin && frac_end == frac_begin) return {0.0f, ReadError::Invalid};
    std::int64_t exponent = 0;
    bool saturated = false;
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool exp_negative = false;
        if (p != end && (*p == '+' || *p == '-')) exp_negative = *p++ == '-';
        const char* const exp_begin = p;
        std::int64_t e = 0;
        for (; p != end && is_digit(*p); ++p)
            if (e < 0x10000) e = e * 10 + (*p - '0');
        if (p == exp_begin) return {0.0f, ReadError::Invalid};
        saturated = e >= 0x10000;
        exponent = exp_negative ? -e : e;
    }
    if (p != end) return {0.0f, ReadError::Invalid};

    const auto int_len = static_cast<std::size_t>(int_end - int_begin);
    const auto frac_len = static_cast<std::size_t>(frac_end - frac_begin);
    // Most numbers in an output have a few digits and a small exponent. When
    // the digits form an integer m <= 2^24 and the decimal exponent k lies in
    // [-10, 10], both m and 10^|k| are exact binary32 numbers, so one IEEE
    // multiplication or division rounds the exact value correctly.
    if (!saturated && int_len + frac_len <= 19 && m <= (std::uint64_t{1} << 24)) {
        const std::int64_t k = exponent - static_cast<std::int64_t>(frac_len);
        if (k >= -10 && k <= 10) {
            const auto mf = static_cast<float>(m);
            return {apply_sign(k >= 0 ? mf * kPow10[k] : mf / kPow10[-k], negative),
                    ReadError::None};
        }
    }

    Decimal d;
    d.int_digits = std::string_view(int_begin, int_len);
    d.frac_digits = std::string_view(frac_begin, frac_len);
    d.exponent = exponent;
    float value = 0.0f;
    if (saturated) {
        value = convert_canonical(d);
    } else {
        const auto res = std::from_chars(body, end, value, std::chars_format::general);
        if (res.ec == std::errc::result_out_of_range) {
            std::int64_t magnitude = 0;
            decimal_magnitude(d, magnitude);
            value = magnitude > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
        } else if (res.ec != std::errc{} || res.ptr != end) {
            value = convert_canonical(d);
        }
    }
    return {apply_sign(value, negative), ReadError::None};
}

Read<double> read_real64(std::string_view s) noexcept {
    constexpr std::int64_t kExponentCap = 100'000'000'000'000'000;
    const char* p = s.data();
    const char* const end = p + s.size();
    if (p == end) return {0.0, ReadError::Empty};
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // The grammar first: from_chars takes no "+", reads "inf" and "nan", and
    // stops early without an error.
    const char* const body = p;
    const char* q = p;
    while (q != end && is_digit(*q)) ++q;
    bool digits = q != p;
    if (q != end && *q == '.') {
        const char* const frac = ++q;
        while (q != end && is_digit(*q)) ++q;
        digits = digits || q != frac;
    }
    if (!digits) return {0.0, ReadError::Invalid};
    if (q != end && (*q == 'e' || *q == 'E')) {
        ++q;
        if (q != end && (*q == '+' || *q == '-')) ++q;
        const char* const exp = q;
        while (q != end && is_digit(*q)) ++q;
        if (q == exp) return {0.0, ReadError::Invalid};
    }
    if (q != end) return {0.0, ReadError::Invalid};
    double value = 0.0;
    const auto res = std::from_chars(body, end, value, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Not written by from_chars: tell overflow from underflow by the
        // first significant digit's place.
        Decimal d;
        const char* i = body;
        while (i != end && is_digit(*i)) ++i;
        d.int_digits = std::string_view(body, static_cast<std::size_t>(i - body));
        const char* f = i;
        if (f != end && *f == '.') {
            const char* const fb = ++f;
            while (f != end && is_digit(*f)) ++f;
            d.frac_digits = std::string_view(fb, static_cast<std::size_t>(f - fb));
        }
        std::int64_t e = 0;
        if (f != end) {
            ++f;
            bool en = false;
            if (*f == '+' || *f == '-') en = *f++ == '-';
            // Saturated far beyond any count of digits a text can hold, so
            // that the digits' place still decides (not read_real's 65536).
            for (; f != end; ++f)
                if (e < kExponentCap) e = e * 10 + (*f - '0');
            if (en) e = -e;
        }
        d.exponent = e;
        std::int64_t magnitude = 0;
        const bool big = decimal_magnitude(d, magnitude) && magnitude > 0;
        value = big ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (res.ptr != end) {
        return {0.0, ReadError::Invalid};
    }
    return {negative ? -value : value, ReadError::None};
}

}  // namespace kelvaro::numbers
