// libFuzzer target: both parsers over arbitrary bytes, invalid UTF-8
// included. The module never passes such a text on, but the parsers promise
// to stay memory-safe on it, and the checks of parse_check.hpp hold for any
// bytes.
#include <cstddef>
#include <cstdint>

#include "parse_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = kelvaro::fuzz::as_text(data, size);
    kelvaro::fuzz::check_tddft(bytes);
    kelvaro::fuzz::check_casscf(bytes);
    return 0;
}
