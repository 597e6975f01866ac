// Bit masks of one short ASCII line of an eigenvector block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "text/kernels/kernels.hpp"

namespace kelvaro::parsers::soc {

// Bit masks of one short ASCII line, made in a single pass so that the
// parser can find its pieces and fields with a few bit operations instead
// of scanning the line again for each of them. Bit i stands for byte i.
class ShortLine {
public:
    __extension__ typedef unsigned __int128 Bits;
    // Lines of this many bytes or more are not short.
    static constexpr std::size_t kMax = 127;

    // Classifies `line` (a view into a text that ends at `text_end`).
    // Returns false, leaving the masks unset, when the line is longer than
    // kMax or holds a byte of 0x80 and above: such lines need decoding.
    bool classify(std::string_view line, const char* text_end, char mark) noexcept {
        const std::size_t n = line.size();
        if (n > kMax) return false;
        const char* p = line.data();
        alignas(16) char copy[kMax + 1];
        // Bytes past the line's end are loaded too; near the end of the
        // text they come from a blank-padded copy instead.
        if (text_end - p < static_cast<std::ptrdiff_t>(kMax + 1)) {
            std::memset(copy, ' ', sizeof copy);
            std::memcpy(copy, p, n);
            p = copy;
        }
        // The first 64 bytes always, the next 64 when the line reaches
        // them: fixed shifts and few branches cost less than stopping early.
        const Half lo = half(p, mark);
        const Half hi = n > 64 ? half(p + 64, mark) : Half{};
        const Bits blank = (static_cast<Bits>(hi.bits.whitespace) << 64) | lo.bits.whitespace;
        const Bits marks = (static_cast<Bits>(hi.marks) << 64) | lo.marks;
        const Bits high = (static_cast<Bits>(hi.bits.high) << 64) | lo.bits.high;
        const Bits inside = below(n);
        if ((high & inside) != 0) return false;
        size_ = n;
        blank_ = blank | ~inside;  // the end of the line counts as blank
        marks_ = marks & inside;
        return true;
    }

    std::size_t size() const noexcept { return size_; }
    // Whitespace bytes, and every bit at or past the end of the line.
    Bits blank() const noexcept { return blank_; }
    // Bytes equal to the mark.
    Bits marks() const noexcept { return marks_; }

    // Bits 0 .. k-1 (k < 128).
    static constexpr Bits below(std::size_t k) noexcept { return (Bits{1} << k) - 1; }
    // Index of the lowest set bit of a non-zero mask.
    static unsigned lowest(Bits b) noexcept {
        const auto lo = static_cast<std::uint64_t>(b);
        return lo != 0 ? static_cast<unsigned>(__builtin_ctzll(lo))
                       : 64u + static_cast<unsigned>(
                                   __builtin_ctzll(static_cast<std::uint64_t>(b >> 64)));
    }
    // Index of the highest set bit of a non-zero mask.
    static unsigned highest(Bits b) noexcept {
        const auto hi = static_cast<std::uint64_t>(b >> 64);
        return hi != 0
                   ? 127u - static_cast<unsigned>(__builtin_clzll(hi))
                   : 63u - static_cast<unsigned>(__builtin_clzll(static_cast<std::uint64_t>(b)));
    }

private:
    // The masks of 64 bytes.
    struct Half {
        text::kernels::AsciiBits bits;
        std::uint64_t marks = 0;
    };
    static Half half(const char* p, char mark) noexcept {
        return {text::kernels::ascii_bits64(p), text::kernels::equal_bits64(p, mark)};
    }

    std::size_t size_ = 0;
    Bits blank_ = 0;
    Bits marks_ = 0;
};

}  // namespace kelvaro::parsers::soc
