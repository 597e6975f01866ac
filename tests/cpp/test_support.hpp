// What the C++ tests share: the bytes of a fixture file, a text with CRLF
// line ends in place of its LFs, and a value of an Arrow column.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "reader/arrow.hpp"

namespace kelvaro::test_support {

// The bytes of the file at `path`, or nothing when it cannot be read.
inline std::optional<std::string> contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `text` with a carriage return before each line feed.
inline std::string crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char ch : text) {
        if (ch == '\n') out += '\r';
        out += ch;
    }
    return out;
}

// The value at `row` of a fixed-width column of type T (its validity aside).
template <class T>
T value(const arrow::Column& c, std::int64_t row) {
    return static_cast<const T*>(c.values())[row];
}

}  // namespace kelvaro::test_support
