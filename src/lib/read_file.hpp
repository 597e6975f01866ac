// Reading a whole file into one UTF-8 text. Nothing here needs Python.
#pragma once

#include <string>

#include "parsers/owned_text.hpp"
#include <string_view>

namespace kelvaro::lib {

// The name of the error kind for an error number ("NotFound", ...).
std::string_view io_error_kind(int error_number) noexcept;

struct FileText {
    text::OwnedText text;
    // Offset of the first occurrence of the needle that was asked for, or
    // npos when the text holds none.
    std::size_t first_needle = 0;
};

// Reads the whole file named by the bytes of `path` into one text, reserved
// at the file's size. Aborts with a failed result carrying the I/O error
// when the path holds a NUL byte, the file cannot be opened or read, or its
// content is not valid UTF-8. The file is always closed.
//
// The bytes are validated, and searched for the non-empty `needle`, piece by
// piece while each piece is still in the cache after its read, so that a
// parser need not scan a large text again just to learn that its section
// is not there.
FileText read_file(std::string_view path, std::string_view needle);

}  // namespace kelvaro::lib
