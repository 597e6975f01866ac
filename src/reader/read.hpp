// The reader face's one pass over an ORCA output: every occurrence of the
// sections asked for, as Arrow tables, with each one's outcome as data.
// Nothing here needs Python.
//
// Unlike the module, the reader never aborts a file as a whole: an I/O
// failure is an error number, a malformed section is an outcome with its
// line, a section cut off by the end of the file is "incomplete", and bytes
// that are not UTF-8 matter only inside the sections read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "io/read_file.hpp"
#include "reader/arrow.hpp"
#include "reader/kinds.hpp"

namespace kelvaro::reader {

// The kinds of section, in the order of the list in kinds.hpp.
enum class SectionKind : unsigned char {
#define KELVARO_KIND_ENUMERATOR(Kind, name, what) Kind,
    KELVARO_READER_KINDS(KELVARO_KIND_ENUMERATOR)
#undef KELVARO_KIND_ENUMERATOR
};

// How many kinds there are.
inline constexpr std::size_t kKindCount = 0
#define KELVARO_KIND_ONE(Kind, name, what) +1
    KELVARO_READER_KINDS(KELVARO_KIND_ONE)
#undef KELVARO_KIND_ONE
    ;

enum class Status : unsigned char {
    Ok,          // read to its end
    Empty,       // present, holding no rows
    Incomplete,  // the file ends inside it
    Malformed,   // a line in it cannot be read; its rows are dropped
};

std::string_view kind_name(SectionKind kind) noexcept;
std::string_view status_name(Status status) noexcept;

// What the reader says of a section that the file ends inside.
inline constexpr std::string_view kEndsInside = "the file ends inside the section";
// What it says of a section line that is not UTF-8 (the module's text for a
// file that is not).
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

struct SectionOutcome {
    SectionKind kind = SectionKind::SOC;
    std::uint32_t index = 0;  // among the sections of its kind, in file order
    Status status = Status::Ok;
    std::uint64_t start_line = 0;  // 1-based
    // Malformed: the offending line; incomplete: the file's last line.
    std::uint64_t line = 0;
    std::string line_text;  // as in the file: may hold bytes that are not UTF-8
    std::string reason;
    // One row per child, the parent's fields repeated; one row per parent.
    std::shared_ptr<const reader::Table> rows;
    std::shared_ptr<const reader::Table> parents;
    // Per parent, its children: its rows are the next max(1, count) rows.
    std::vector<std::uint32_t> children;
    // Which of its kind's tables the section is, where a kind reads several
    // under different titles (the Loewdin grids); empty otherwise. Known
    // from the title, so a malformed or empty section has it too.
    std::string variant;
};

struct FileOutcome {
    bool has_version = false;
    std::string version;
    bool terminated_normally = false;
    int error_number = 0;  // nonzero: the file could not be opened or read
    std::uint64_t lines = 0;
    std::uint64_t invalid_utf8_line = 0;   // first line with bytes that are not UTF-8; 0: none
    std::vector<SectionOutcome> sections;  // in file order
};

// The kinds of section to read: a flag per kind, named as its keyword
// (Request{.soc = true, .states = true}).
struct Request {
#define KELVARO_KIND_FLAG(Kind, name, what) bool name = false;
    KELVARO_READER_KINDS(KELVARO_KIND_FLAG)
#undef KELVARO_KIND_FLAG

    bool asks(SectionKind kind) const noexcept {
        switch (kind) {
#define KELVARO_KIND_CASE(Kind, name, what) \
    case SectionKind::Kind:                 \
        return name;
            KELVARO_READER_KINDS(KELVARO_KIND_CASE)
#undef KELVARO_KIND_CASE
        }
        return false;
    }
    void ask(SectionKind kind) noexcept {
        switch (kind) {
#define KELVARO_KIND_CASE(Kind, name, what) \
    case SectionKind::Kind:                 \
        name = true;                        \
        break;
            KELVARO_READER_KINDS(KELVARO_KIND_CASE)
#undef KELVARO_KIND_CASE
        }
    }
};

// Asked now and then between pieces (about every 16 MiB), and whenever a
// signal breaks into an open or a read (EINTR: a FIFO or a pipe may keep
// them waiting for ever), whether the read should stop; when it says so,
// the read throws Interrupted. For a caller that must answer signals during
// a long or a blocked read.
class Interruption {
public:
    virtual bool interrupted() = 0;

protected:
    ~Interruption() = default;
};

// Thrown out of a read that its Interruption stopped.
struct Interrupted {};

// Reads `source` to its end once and returns every section asked for.
// Never aborts and never writes a report; may throw std::bad_alloc, and
// Interrupted.
FileOutcome read(io::ByteSource& source, Request request, std::size_t piece_size = io::kPieceSize,
                 Interruption* interruption = nullptr);

// The same over a file descriptor, read from its current position; the
// descriptor is not closed.
FileOutcome read_fd(int fd, Request request, Interruption* interruption = nullptr);

// The same over the file named by `path`; an error number when it cannot be
// opened (a NUL byte in the path is EINVAL).
FileOutcome read_path(std::string_view path, Request request, Interruption* interruption = nullptr);

// The same over a text in memory, in pieces of `piece_size` (tests, fuzzing).
FileOutcome read_text(std::string_view text, Request request,
                      std::size_t piece_size = io::kPieceSize);

}  // namespace kelvaro::reader
