// The spins and Ms that ORCA prints as half-integers ("1/2", "-3/2", "1")
// beside the components of its SOC states (ROCIS and QDPT), read exactly as
// twice their value, and written back as ORCA writes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvaro::parsers {

// Why a spin or Ms text is not a half-integer as ORCA prints one.
enum class HalfIntegerError : std::uint8_t {
    None,
    Form,           // not [-]digits or [-]digits/digits
    Denominator,    // a fraction over something other than 2 ("1/3")
    EvenNumerator,  // a whole number written as a fraction ("2/2", "0/2")
    Range,          // more than 10^6 in magnitude
};

struct HalfInteger {
    std::int32_t twice = 0;  // twice the value: 3 for "3/2", -2 for "-1"
    HalfIntegerError error = HalfIntegerError::None;
    constexpr bool ok() const noexcept { return error == HalfIntegerError::None; }
};

// Reads "1/2", "-3/2", "0", "1", ...: an optional "-", then digits, then
// optionally "/2" when the digits are odd. No "+", no blanks.
constexpr HalfInteger read_half_integer(std::string_view s) noexcept {
    // Larger numerators are no spin ORCA prints; the cap keeps the
    // arithmetic far from overflow.
    constexpr std::int64_t kCap = 1'000'000;
    std::size_t i = 0;
    const bool negative = !s.empty() && s[0] == '-';
    i += negative;
    // Reads digits from i; false when there are none.
    auto digits = [&](std::int64_t& value) {
        const std::size_t from = i;
        value = 0;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
            if (value <= kCap) value = value * 10 + (s[i] - '0');
        return i > from;
    };
    std::int64_t numerator = 0;
    if (!digits(numerator)) return {0, HalfIntegerError::Form};
    std::int64_t twice = 2 * numerator;
    if (i < s.size()) {
        std::int64_t denominator = 0;
        if (s[i] != '/') return {0, HalfIntegerError::Form};
        const std::size_t from = ++i;
        if (!digits(denominator) || i != s.size()) return {0, HalfIntegerError::Form};
        if (s.substr(from) != "2") return {0, HalfIntegerError::Denominator};
        if (numerator % 2 == 0) return {0, HalfIntegerError::EvenNumerator};
        twice = numerator;
    }
    if (twice > 2 * kCap) return {0, HalfIntegerError::Range};
    return {static_cast<std::int32_t>(negative ? -twice : twice), HalfIntegerError::None};
}

// The text of a half-integer given as twice its value, as ORCA writes it:
// "1/2", "-3/2", "0", "1", "-1".
inline std::string half_integer_text(std::int32_t twice) {
    if (twice % 2 == 0) return std::to_string(twice / 2);
    return std::to_string(twice) + "/2";
}

// A component's spin S and its Ms, as twice their values.
struct SpinMs {
    std::uint8_t two_s = 0;
    std::int8_t two_ms = 0;
};

// Reads the spin and Ms texts of one component into `out`: S from 0 to
// 255/2, Ms one of -S, -S+1, ..., S. The reason when they do not read, else
// empty.
inline std::string read_spin_ms(std::string_view spin_text, std::string_view ms_text, SpinMs& out) {
    const auto quoted = [](std::string_view s) { return "'" + std::string(s) + "'"; };
    const auto fault = [&](std::string_view what, std::string_view text, HalfIntegerError e) {
        std::string r = std::string(what) + ' ' + quoted(text);
        switch (e) {
            case HalfIntegerError::Denominator:
                return r + " is a fraction over something other than 2";
            case HalfIntegerError::EvenNumerator:
                return r + " is a whole number written as a fraction (ORCA writes it without /2)";
            case HalfIntegerError::Range:
                return r + " is out of range";
            case HalfIntegerError::Form:
            case HalfIntegerError::None:
                break;
        }
        return r + " is not a half-integer such as 1/2, -3/2 or 1";
    };
    const HalfInteger spin = read_half_integer(spin_text);
    if (!spin.ok()) return fault("the spin", spin_text, spin.error);
    if (spin.twice < 0) return "the spin " + quoted(spin_text) + " is negative";
    if (spin.twice > 255) return "the spin " + quoted(spin_text) + " is above 255/2";
    const HalfInteger ms = read_half_integer(ms_text);
    if (!ms.ok()) return fault("Ms", ms_text, ms.error);
    // Ms runs from -S to S in steps of 1.
    if (ms.twice > spin.twice || ms.twice < -spin.twice || (spin.twice - ms.twice) % 2 != 0)
        return "Ms " + quoted(ms_text) + " is not one of the values of spin " + quoted(spin_text) +
               " (-S, -S+1, ..., S)";
    // |2Ms| <= 2S <= 255, and -255 fits no int8: the spin's bound is tighter.
    if (ms.twice < -128 || ms.twice > 127)
        return "Ms " + quoted(ms_text) + " is out of range (-64 to 127/2)";
    out.two_s = static_cast<std::uint8_t>(spin.twice);
    out.two_ms = static_cast<std::int8_t>(ms.twice);
    return {};
}

}  // namespace kelvaro::parsers
