/*
 * Decodes single characters strictly and builds validation on that: ASCII runs are skipped, other
 * characters are decoded, and an invalid sequence is told from one that the input's end cuts off.
 * The piecewise validator carries such a tail over to the next piece, completes it there, and then
 * validates the rest of that piece in place.
 */
#include "text/utf8.hpp"

#include <cstring>

#include "text/kernels/kernels.hpp"

namespace kelvaro::text {

Decoded decode_at(std::string_view s, std::size_t i) noexcept {
    constexpr Decoded kReplacement = {0xFFFD, 1};
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t need = 0;
    char32_t c = 0;
    char32_t min = 0;
    // C0 and C1 could only start overlong forms, and leads above F4 only codes past U+10FFFF, so
    // both fall to the last branch along with stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        c = b0 & 0x1Fu;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        c = b0 & 0x0Fu;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        c = b0 & 0x07u;
        min = 0x10000;
    } else {
        return kReplacement;
    }
    if (s.size() - i <= need) return kReplacement;
    for (std::size_t k = 1; k <= need; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0u) != 0x80u) return kReplacement;
        // For E2 82 AC, `c` starts at 2, becomes 0x82 and ends as 0x20AC.
        c = (c << 6) | (b & 0x3Fu);
    }
    // Catches what the byte ranges let through: E0 82 AC yields 0xAC, below `min`, and ED A0 80
    // yields the surrogate 0xD800.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
    return {c, need + 1};
}

Utf8Prefix validate_utf8(std::string_view s) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    for (;;) {
        // Runs of ASCII go many bytes at a time.
        i = kernels::skip_ascii(s.data(), i, n);
        if (i >= n) break;
        const std::size_t len = decode_at(s, i).len;
        if (len == 1) {  // p[i] >= 0x80: not a character
            // Either a sequence cut off by the end of the input (not an
            // error yet) or an invalid one.
            const unsigned char b = p[i];
            const std::size_t need = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 ? 1 : 0;
            // E2 82 at the end has 2 bytes left and `need` 2, so it counts as cut off; E2 41 fails
            // the continuation test below and is an error.
            bool cut_off = b >= 0xC2 && b <= 0xF4 && n - i <= need;
            for (std::size_t k = i + 1; cut_off && k < n; ++k) cut_off = (p[k] & 0xC0u) == 0x80u;
            return {i, !cut_off};
        }
        i += len;
    }
    return {i, false};
}

bool Utf8Validator::feed(std::string_view piece) noexcept {
    if (!valid_) return false;
    std::size_t i = 0;
    if (pending_size_ != 0) {
        const auto lead = static_cast<unsigned char>(pending_[0]);
        // Counts the lead byte too, unlike `need` in decode_at. The lead is C2 to F4, since
        // validate_utf8 reports no other as cut off.
        const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        while (pending_size_ < need && i < piece.size()) {
            if ((static_cast<unsigned char>(piece[i]) & 0xC0u) != 0x80u) {
                valid_ = false;
                return false;
            }
            pending_[pending_size_++] = piece[i++];
        }
        if (pending_size_ < need) return true;  // still cut off
        // So far only the lead and the continuation bits were tested; overlong forms and
        // surrogates show up here.
        if (decode_at(std::string_view(pending_, need), 0).len != need) {
            valid_ = false;
            return false;
        }
        pending_size_ = 0;
    }
    const std::string_view rest = piece.substr(i);
    const Utf8Prefix prefix = validate_utf8(rest);
    if (prefix.error) {
        valid_ = false;
        return false;
    }
    // At most three bytes of a character the piece's end cuts off.
    pending_size_ = rest.size() - prefix.valid;
    std::memcpy(pending_, rest.data() + prefix.valid, pending_size_);
    return true;
}

bool is_valid_utf8(std::string_view s) noexcept {
    return validate_utf8(s).valid == s.size();
}

}  // namespace kelvaro::text
