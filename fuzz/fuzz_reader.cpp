// libFuzzer target: the reader over any bytes. The outcome must not depend
// on how the text is cut into pieces (a size drawn from the input, another
// up to 4 KiB, and the default), on which other kinds were asked for, or on
// the line ends (CRLF for LF in a text that ends with a line feed and holds
// no carriage return); and it must have the properties of reader_check.hpp.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "parse_check.hpp"
#include "reader/consumer.hpp"
#include "reader/read.hpp"
#include "reader_check.hpp"

namespace {

namespace kr = kelvaro::reader;
namespace check = kelvaro::fuzz::reader;

// The dump of the sections of one kind only.
std::string dump_of_kind(kr::FileOutcome f, kr::SectionKind kind) {
    std::erase_if(f.sections, [&](const kr::SectionOutcome& s) { return s.kind != kind; });
    return check::dump(f);
}

void expect_same(const std::string& a, const std::string& b, const char* what) {
    const std::string d = check::first_difference(a, b);
    if (!d.empty()) kelvaro::fuzz::fail(what, d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = kelvaro::fuzz::as_text(data, size);
    kr::Request both;
    for (const kr::KindEntry& k : kr::section_kinds()) both.ask(k.kind);
    const std::size_t small = kelvaro::fuzz::piece_size_of(text);
    const std::size_t larger = 65 + (small * 2654435761u + size) % 4032;

    const kr::FileOutcome whole = kr::read_text(text, both);
    const std::string broken = check::broken_property(whole, text, both);
    if (!broken.empty())
        kelvaro::fuzz::fail("a property of the outcome", broken + "\n" + check::dump(whole));
    const std::string expected = check::dump(whole);
    expect_same(check::dump(kr::read_text(text, both, small)), expected,
                "small pieces read otherwise");
    // Each kind read alone reads as it does beside the others.
    for (const kr::KindEntry& k : kr::section_kinds()) {
        kr::Request alone;
        alone.ask(k.kind);
        expect_same(dump_of_kind(kr::read_text(text, alone, larger), k.kind),
                    dump_of_kind(whole, k.kind), "a kind read alone reads otherwise");
    }
    if (text.empty() || text.back() == '\n') {
        if (const auto crlf = kelvaro::fuzz::with_crlf_line_ends(text))
            expect_same(check::dump(kr::read_text(*crlf, both, small)), expected,
                        "CRLF line ends read otherwise");
    }
    return 0;
}
