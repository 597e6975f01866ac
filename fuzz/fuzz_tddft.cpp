// libFuzzer target: the spin-orbit-coupling parser over texts the module
// would hand it, i.e. valid UTF-8 (anything else is refused before parsing).
#include <cstddef>
#include <cstdint>

#include "parse_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = kelvaro::fuzz::as_text(data, size);
    if (!kelvaro::text::is_valid_utf8(bytes)) return -1;  // not worth keeping
    kelvaro::fuzz::check_tddft(bytes);
    return 0;
}
