// Shared by the reader's fuzz target and its C++ tests: a full dump of a
// reader outcome (two outcomes are identical when their dumps are), and the
// properties every outcome has whatever the text:
//   - the file's line count, first line that is not UTF-8 and termination
//     line are those of the text itself;
//   - the sections of each kind are numbered 0, 1, ... in file order, and all
//     sections come in the order of their start lines;
//   - each table has its kind's columns and types; a section's rows are one
//     per child of each parent, one (child columns null) for a parent
//     without children, the parent's values repeated on them; its parents
//     table has one row per parent; a SOCME table has one layout throughout
//     (and a reduced one its printed triplet index, T - 1, on every row);
//   - the status agrees with the rest: a malformed section has no rows, a
//     reason and the number and text of a line of its own; an incomplete one
//     is the last of its kind and names the file's last line; an ok or empty
//     one names no line; an empty one has no rows, an ok one has some.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reader/arrow.hpp"
#include "reader/consumer.hpp"
#include "reader/read.hpp"
#include "reader/schema.hpp"
#include "text/cursors.hpp"
#include "text/utf8.hpp"

namespace kelvaro::fuzz::reader {

namespace kr = kelvaro::reader;
namespace ka = kelvaro::reader;

// ---------------------------------------------------------------------------
// Dump

inline bool valid_at(const ka::Column& c, std::int64_t row) {
    const std::uint8_t* bits = c.validity();
    return bits == nullptr || ((bits[row / 8] >> (row % 8)) & 1) != 0;
}

// The value of one cell as text: integers in decimal, reals as their bits,
// texts quoted.
inline std::string cell(const ka::Column& c, std::int64_t row) {
    if (!valid_at(c, row)) return "null";
    const auto i = static_cast<std::size_t>(row);
    char buf[32];
    switch (c.type()) {
        case ka::ColumnType::uint8:
            return std::to_string(static_cast<const std::uint8_t*>(c.values())[i]);
        case ka::ColumnType::int8:
            return std::to_string(static_cast<const std::int8_t*>(c.values())[i]);
        case ka::ColumnType::uint32:
            return std::to_string(static_cast<const std::uint32_t*>(c.values())[i]);
        case ka::ColumnType::int32:
            return std::to_string(static_cast<const std::int32_t*>(c.values())[i]);
        case ka::ColumnType::float32: {
            std::uint32_t bits = 0;
            std::memcpy(&bits, static_cast<const float*>(c.values()) + i, sizeof bits);
            std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(bits));
            return buf;
        }
        case ka::ColumnType::float64: {
            std::uint64_t bits = 0;
            std::memcpy(&bits, static_cast<const double*>(c.values()) + i, sizeof bits);
            std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(bits));
            return buf;
        }
        case ka::ColumnType::text:
            break;
    }
    const std::int32_t index = static_cast<const std::int32_t*>(c.values())[i];
    return '"' + std::string(c.text(index)) + '"';
}

inline std::string dump(const ka::Table& t) {
    std::string d;
    for (const ka::Column& c : t.columns()) {
        d += "  ";
        d += c.name();
        d += ": ";
        d += ka::type_name(c.type());
        d += c.nullable() ? "?" : "";
        d += " nulls=" + std::to_string(c.null_count());
        d += c.validity() != nullptr ? " bitmap" : "";
        if (c.type() == ka::ColumnType::text) {
            d += " dictionary=[";
            for (std::int64_t k = 0; k < c.texts_length(); ++k)
                d += (k ? ",\"" : "\"") + std::string(c.text(static_cast<std::int32_t>(k))) + '"';
            d += ']';
        }
        d += "\n   ";
        for (std::int64_t r = 0; r < c.length(); ++r) d += ' ' + cell(c, r);
        d += '\n';
    }
    return d;
}

// Everything an outcome holds, as text.
inline std::string dump(const kr::FileOutcome& f) {
    std::string d;
    d += "version: " + (f.has_version ? '"' + f.version + '"' : std::string("none")) + '\n';
    d += "terminated normally: " + std::to_string(f.terminated_normally) + '\n';
    d += "errno: " + std::to_string(f.error_number) + '\n';
    d += "lines: " + std::to_string(f.lines) + '\n';
    d += "invalid UTF-8 line: " + std::to_string(f.invalid_utf8_line) + '\n';
    for (const kr::SectionOutcome& s : f.sections) {
        d += "section " + std::string(kr::kind_name(s.kind)) + ' ' + std::to_string(s.index) + ' ' +
             std::string(kr::status_name(s.status)) + " start=" + std::to_string(s.start_line) +
             " line=" + std::to_string(s.line) + " text=\"" + s.line_text + "\" reason=\"" +
             s.reason + "\"\n children:";
        for (std::uint32_t c : s.children) d += ' ' + std::to_string(c);
        d += '\n';
        d += " rows:\n" + (s.rows ? dump(*s.rows) : std::string("  (none)\n"));
        d += " parents:\n" + (s.parents ? dump(*s.parents) : std::string("  (none)\n"));
    }
    return d;
}

// Where two dumps part: the first line that differs in each, cut to a
// readable width; empty when they are equal.
inline std::string first_difference(std::string_view a, std::string_view b) {
    if (a == b) return {};
    std::size_t line_start = 0;
    std::size_t line = 1;
    for (std::size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i)
        if (a[i] == '\n') {
            line_start = i + 1;
            ++line;
        }
    auto show = [&](std::string_view d) {
        const std::string_view rest = d.substr(std::min(line_start, d.size()));
        return std::string(rest.substr(0, std::min<std::size_t>(rest.find('\n'), 300)));
    };
    return "dump line " + std::to_string(line) + ":\n  " + show(a) + "\nversus\n  " + show(b);
}

// ---------------------------------------------------------------------------
// Properties of one outcome

// The version the reader must find: the token after the first occurrence of
// "Program Version " that starts in the first MiB, up to ASCII whitespace
// or the end, when it is 1 to 64 bytes of UTF-8; otherwise the search goes
// on after the token.
inline std::optional<std::string> version_of(std::string_view text) {
    constexpr std::string_view lead = "Program Version ";
    std::size_t at = text.find(lead);
    while (at != std::string_view::npos && at < (std::size_t{1} << 20)) {
        const std::size_t i = at + lead.size();
        std::size_t j = i;
        while (j < text.size() && !text::is_ascii_whitespace(static_cast<unsigned char>(text[j])))
            ++j;
        const std::string_view token = text.substr(i, j - i);
        if (!token.empty() && token.size() <= 64 && text::is_valid_utf8(token))
            return std::string(token);
        at = text.find(lead, j);
    }
    return std::nullopt;
}

// The lines of a text, without their line ends (a carriage return before a
// line feed is not part of a line). A text that ends with a line feed has no
// empty line after it.
inline std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        std::string_view line = text.substr(at, nl == std::string_view::npos ? nl : nl - at);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        at = nl + 1;
    }
    return out;
}

// The first broken property of `f`, the reader's outcome for `text` read
// with `request`; empty when there is none.
inline std::string broken_property(const kr::FileOutcome& f, std::string_view text,
                                   kr::Request request) {
    const std::vector<std::string_view> lines = lines_of(text);
    if (f.error_number != 0) return "an error number for a text in memory";
    if (f.lines != lines.size()) return "the number of lines";

    const text::Utf8Prefix prefix = text::validate_utf8(text);
    std::uint64_t bad_line = 0;
    if (prefix.valid < text.size()) {
        bad_line = 1;
        for (std::size_t i = 0; i < prefix.valid; ++i) bad_line += text[i] == '\n';
    }
    if (f.invalid_utf8_line != bad_line) return "the first line that is not UTF-8";

    bool terminated = false;
    for (std::string_view line : lines)
        terminated = terminated || text::trim_leading(line) == "****ORCA TERMINATED NORMALLY****";
    if (f.terminated_normally != terminated) return "the termination line";
    const std::optional<std::string> version = version_of(text);
    if (f.has_version != version.has_value() || (version && f.version != *version))
        return "the version";

    const std::span<const kr::KindEntry> kinds = kr::section_kinds();
    std::uint32_t counts[kr::kKindCount] = {};
    bool closed[kr::kKindCount] = {};  // an incomplete section has been seen
    std::uint64_t last_start = 0;
    for (const kr::SectionOutcome& s : f.sections) {
        std::size_t k = 0;
        while (k < kinds.size() && kinds[k].kind != s.kind) ++k;
        if (k == kinds.size()) return "a section of an unknown kind";
        if (!request.asks(s.kind)) return "a section not asked for";
        if (s.index != counts[k]++) return "section indices";
        if (closed[k]) return "a section after an incomplete one of its kind";
        if (s.start_line < 1 || s.start_line > lines.size() || s.start_line < last_start)
            return "start lines";
        last_start = s.start_line;
        if (s.rows == nullptr || s.parents == nullptr) return "a section without tables";

        const std::span<const kr::ColumnSpec> schema = kinds[k].columns();
        const ka::Table& rows = *s.rows;
        const ka::Table& parents = *s.parents;
        if (rows.num_columns() != schema.size()) return "the columns of the rows";
        std::size_t parent_columns = 0;
        for (std::size_t c = 0; c < schema.size(); ++c) {
            const ka::Column& col = rows.column(c);
            if (col.name() != schema[c].name || col.type() != schema[c].type ||
                col.nullable() != schema[c].nullable)
                return "the schema of the rows";
            if (schema[c].parent) {
                const ka::Column& pc = parents.column(parent_columns++);
                if (pc.name() != schema[c].name || pc.type() != schema[c].type ||
                    pc.nullable() != schema[c].nullable)
                    return "the schema of the parents";
            }
        }
        if (parents.num_columns() != parent_columns) return "the columns of the parents";

        // Rows: the parents' children, one row for a parent without any.
        if (static_cast<std::size_t>(parents.num_rows()) != s.children.size())
            return "parents and children counts";
        std::int64_t row = 0;
        for (std::size_t p = 0; p < s.children.size(); ++p) {
            const std::int64_t n = s.children[p] == 0 ? 1 : s.children[p];
            for (std::int64_t r = row; r < row + n; ++r) {
                if (r >= rows.num_rows()) return "fewer rows than children";
                std::size_t pcol = 0;
                for (std::size_t c = 0; c < schema.size(); ++c) {
                    const ka::Column& col = rows.column(c);
                    if (schema[c].parent) {
                        if (cell(col, r) !=
                            cell(parents.column(pcol++), static_cast<std::int64_t>(p)))
                            return "a parent's values not repeated on its rows";
                    } else if (s.children[p] == 0 ? valid_at(col, r)
                                                  : !schema[c].sparse && !valid_at(col, r)) {
                        return "a child cell null or not null wrongly";
                    }
                }
            }
            row += n;
        }
        if (row != rows.num_rows()) return "more rows than children";
        if (s.kind == kr::SectionKind::SOCME) {
            // One layout per table: sublevels throughout or nowhere, imaginary
            // parts throughout or nowhere, and a table per sublevel is complex.
            const ka::Column& printed = rows.column(2);
            const ka::Column& ms = rows.column(5);
            const ka::Column& imag = rows.column(7);
            auto all_or_none = [&](const ka::Column& c) {
                return c.null_count() == 0 || c.null_count() == rows.num_rows();
            };
            if (!all_or_none(ms) || !all_or_none(imag)) return "a SOCME table of mixed layouts";
            if (rows.num_rows() != 0 && ms.null_count() == 0 && imag.null_count() != 0)
                return "a SOCME table per sublevel without imaginary parts";
            // A reduced table (real values only) keeps its own triplet index,
            // T - 1; the others have none.
            if (printed.null_count() + imag.null_count() != rows.num_rows())
                return "a printed triplet index outside a reduced SOCME table";
            const auto* t = static_cast<const std::uint32_t*>(rows.column(1).values());
            const auto* i = static_cast<const std::uint32_t*>(printed.values());
            for (std::int64_t r = 0; r < rows.num_rows(); ++r)
                if (valid_at(printed, r) && i[r] + 1 != t[r])
                    return "a reduced SOCME table's printed triplet index is not T - 1";
        }
        for (const ka::Column& col : rows.columns()) {
            std::int64_t nulls = 0;
            for (std::int64_t r = 0; r < col.length(); ++r) nulls += !valid_at(col, r);
            if (nulls != col.null_count() || (nulls == 0) != (col.validity() == nullptr))
                return "null counts or bitmaps";
            if (col.type() == ka::ColumnType::text)
                for (std::int64_t r = 0; r < col.length(); ++r)
                    if (valid_at(col, r) && !text::is_valid_utf8(cell(col, r)))
                        return "a text that is not UTF-8";
        }

        const bool named_line = s.line != 0 || !s.reason.empty() || !s.line_text.empty();
        switch (s.status) {
            case kr::Status::Ok:
                if (rows.num_rows() == 0 || named_line) return "an ok section";
                break;
            case kr::Status::Empty:
                if (rows.num_rows() != 0 || named_line) return "an empty section";
                break;
            case kr::Status::Incomplete:
                closed[k] = true;
                if (s.reason != kr::kEndsInside || s.line != lines.size() ||
                    lines.back().ends_with(s.line_text) == false)
                    return "an incomplete section";
                break;
            case kr::Status::Malformed:
                if (rows.num_rows() != 0 || parents.num_rows() != 0 || s.reason.empty() ||
                    s.line < s.start_line || s.line > lines.size() ||
                    s.line_text != lines[s.line - 1])
                    return "a malformed section";
                if (s.reason == kr::kNotUtf8 && text::is_valid_utf8(s.line_text))
                    return "a section malformed by a line of valid UTF-8";
                break;
        }
    }
    return {};
}

}  // namespace kelvaro::fuzz::reader
