// The texts of the half-integers that a SOC table keeps as twice their
// value (two_s, two_ms), in the dictionary column beside each ("3/2",
// "-1/2", "1"): each text interned once, on its first use.
#pragma once

#include <array>
#include <cstdint>

#include "parsers/half_integer.hpp"
#include "reader/arrow.hpp"
#include "reader/consumer.hpp"

namespace kelvaro::reader {

// The dictionary indices of one text column, by the byte of twice the value
// (an uint8 2S or an int8 2Ms).
class HalfIntegerLabels {
public:
    HalfIntegerLabels() noexcept { index_.fill(-1); }

    // The index in `column` of the text of `twice`; `column` is the same
    // builder at every call.
    template <class T>
    std::int32_t of(reader::TextBuilder& column, T twice) {
        std::int32_t& i = index_[static_cast<std::uint8_t>(twice)];
        if (i < 0) i = interned(column, parsers::half_integer_text(twice));
        return i;
    }

private:
    std::array<std::int32_t, 256> index_;
};

}  // namespace kelvaro::reader
