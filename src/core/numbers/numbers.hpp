// Number readers for the decimal fields of ORCA outputs.
//
// Each reader looks at every byte of the text it gets (no whitespace is
// skipped), allocates nothing, never throws, and returns either the value or
// a failure kind, in the manner of std::from_chars.
#pragma once

#include <cstdint>
#include <string_view>

namespace kelvaro::numbers {

// Why a text did not read as a number.
enum class ReadError : std::uint8_t {
    None,          // the text was read
    Empty,         // the text is empty
    InvalidDigit,  // integer: a character that is not a digit, or a sign with no digits
    PosOverflow,   // integer: the value is above the type's maximum
    NegOverflow,   // integer: the value is below the type's minimum
    Invalid,       // real: the text is not a decimal number or special word
};

// The name of a failure kind as messages show it ("InvalidDigit", ...).
std::string_view error_name(ReadError e) noexcept;

template <class T>
struct Read {
    T value{};
    ReadError error = ReadError::None;
    constexpr bool ok() const noexcept { return error == ReadError::None; }
};

// Decimal integers: an optional "+" (and for i8 an optional "-"), then one
// or more ASCII digits. The first failing position decides the kind, so an
// overflow is reported before a later bad character.
Read<std::uint32_t> read_u32(std::string_view s) noexcept;
Read<std::uint8_t> read_u8(std::string_view s) noexcept;
Read<std::int8_t> read_i8(std::string_view s) noexcept;

// Decimal text to the nearest IEEE 754 binary32 number, ties to even, with
// every significant digit honoured. Accepts an optional sign, then either a
// decimal number with an optional exponent ("5", "5.", ".5", "1.e5",
// "+.5e1") or, in any letter case, "inf", "infinity" or "nan". Overflow gives
// infinity and underflow zero; the sign is applied last. The exponent's
// digits stop counting once it reaches 65536, which changes a value only
// when that many zeros stand before or after its digits.
Read<float> read_real(std::string_view s) noexcept;

// The same grammar to the nearest IEEE 754 binary64 number, the exponent
// exact however many digits precede it: for values
// whose printed digits do not all fit a binary32 (energies with nine or
// more significant digits, such as 2316970.76 cm-1).
Read<double> read_real64(std::string_view s) noexcept;

}  // namespace kelvaro::numbers
