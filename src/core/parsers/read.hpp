// Number readings that abort the parsing call when they fail.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include "numbers/numbers.hpp"
#include "runtime/abort.hpp"

namespace kelvaro::parsers {

[[noreturn]] void abort_read_failure(bool integer, numbers::ReadError error,
                                     std::source_location loc);

// The reader of the numbers of type T.
template <class T>
numbers::Read<T> read_number(std::string_view s) noexcept {
    if constexpr (std::is_same_v<T, std::uint32_t>) {
        return numbers::read_u32(s);
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
        return numbers::read_u8(s);
    } else if constexpr (std::is_same_v<T, std::int8_t>) {
        return numbers::read_i8(s);
    } else {
        static_assert(std::is_same_v<T, float>, "no reader for this type");
        return numbers::read_real(s);
    }
}

// Reads `s` as a number of type T (std::uint32_t, std::uint8_t, std::int8_t
// or float), or aborts with the failure kind. The default argument takes the
// caller's place, so that the abort report names the parser's line.
template <class T>
T expect(std::string_view s, std::source_location loc = std::source_location::current()) {
    const numbers::Read<T> r = read_number<T>(s);
    if (!r.ok()) abort_read_failure(std::is_integral_v<T>, r.error, loc);
    return r.value;
}

}  // namespace kelvaro::parsers
