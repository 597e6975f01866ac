// Number readings that abort the parsing call when they fail.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "numbers/numbers.hpp"
#include "runtime/abort.hpp"

namespace kelvaro::parsers {

// Does not return, so the readers below reach r.value only after a successful reading. The flag is
// true for the integer readers and false for the real one.
[[noreturn]] void abort_read_failure(bool integer, numbers::ReadError error,
                                     std::source_location loc);

// The default argument is evaluated where the function is called, so loc names the parser line
// that wanted the number and not a line of this header. A wrapper around a reader must pass its
// own loc on to keep that.
inline std::uint32_t expect_u32(std::string_view s,
                                std::source_location loc = std::source_location::current()) {
    const auto r = numbers::read_u32(s);
    if (!r.ok()) abort_read_failure(true, r.error, loc);
    return r.value;
}

inline std::uint8_t expect_u8(std::string_view s,
                              std::source_location loc = std::source_location::current()) {
    const auto r = numbers::read_u8(s);
    if (!r.ok()) abort_read_failure(true, r.error, loc);
    return r.value;
}

inline std::int8_t expect_i8(std::string_view s,
                             std::source_location loc = std::source_location::current()) {
    const auto r = numbers::read_i8(s);
    if (!r.ok()) abort_read_failure(true, r.error, loc);
    return r.value;
}

inline float expect_real(std::string_view s,
                         std::source_location loc = std::source_location::current()) {
    const auto r = numbers::read_real(s);
    if (!r.ok()) abort_read_failure(false, r.error, loc);
    return r.value;
}

}  // namespace kelvaro::parsers
