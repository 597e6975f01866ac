// UTF-8 as the parsers meet it: decoding one character, the whitespace
// classes, and validation of a text that may arrive in pieces.
//
// Inputs of the decoding functions are expected to be valid UTF-8 (the file
// reader guarantees it); on invalid bytes they stay memory-safe and treat
// each undecodable byte as a character that is not whitespace.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelvaro::text {

// One character decoded: its code point and its length in bytes.
struct Decoded {
    char32_t code;
    std::size_t len;
};

// Decodes the character that starts at s[i] (i < s.size()); an undecodable
// byte decodes as U+FFFD of length 1.
Decoded decode_at(std::string_view s, std::size_t i) noexcept;

// True for the 25 characters with the Unicode White_Space property.
constexpr bool is_whitespace(char32_t c) noexcept {
    if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || c == 0x20;
    switch (c) {
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

constexpr bool is_ascii_whitespace(unsigned char b) noexcept {
    return (b >= 0x09 && b <= 0x0D) || b == 0x20;
}

// Length in bytes of the whitespace character that starts at s[i]
// (i < s.size()), or 0 when that character is not whitespace.
inline std::size_t whitespace_len_at(std::string_view s, std::size_t i) noexcept {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return is_ascii_whitespace(b) ? 1 : 0;
    // Only the lead bytes C2, E1, E2 and E3 can start a non-ASCII whitespace.
    if (b != 0xC2 && b != 0xE1 && b != 0xE2 && b != 0xE3) return 0;
    const Decoded d = decode_at(s, i);
    return is_whitespace(d.code) ? d.len : 0;
}

// Length in bytes of the character that starts at s[i] (i < s.size()).
inline std::size_t char_len_at(std::string_view s, std::size_t i) noexcept {
    if (static_cast<unsigned char>(s[i]) < 0x80) return 1;
    return decode_at(s, i).len;
}

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s) noexcept;

// How much of a text is valid UTF-8 from its start.
struct Utf8Prefix {
    // Bytes that form complete, valid characters.
    std::size_t valid;
    // When `valid` is less than the text's size: true for an invalid
    // sequence, false for one that the end of the text cuts off (and that
    // more input may complete).
    bool error;
};

// Validates `s` as UTF-8 from its start, for input that arrives in pieces.
Utf8Prefix validate_utf8(std::string_view s) noexcept;

// Validates, as UTF-8, a text that arrives in pieces cut anywhere (inside a
// character too).
class Utf8Validator {
public:
    // Takes the next piece; false once the text so far cannot be the start
    // of valid UTF-8 (and from then on).
    bool feed(std::string_view piece) noexcept;
    // True when the whole text fed is valid: no error, and no character cut
    // off by its end.
    bool valid_to_end() const noexcept { return valid_ && pending_size_ == 0; }

private:
    char pending_[4] = {};  // a character the end of the last piece cut off
    std::size_t pending_size_ = 0;
    bool valid_ = true;
};

}  // namespace kelvaro::text
