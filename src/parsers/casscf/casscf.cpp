#include "parsers/casscf/casscf.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string_view>
#include <vector>

#include "parsers/read.hpp"
#include "parsers/text.hpp"
#include "runtime/abort.hpp"

namespace kelvaro::parsers::casscf {

using outputs::casscf::CASSCFOutput;
using outputs::casscf::Contribution;
using outputs::casscf::Orbital;

namespace {

constexpr std::array<std::string_view, 1> kTitles = {kTitle};
constexpr std::string_view kUnderline = "----------------------------";  // 28
constexpr std::array<std::string_view, 1> kUnderlines = {kUnderline};
constexpr std::string_view kDividerRun = "--------";

// The class of one line of the section. The fields of every line are kept
// in one flat list for the section; a token names its stretch of that list.
struct Token {
    enum class Kind : unsigned char {
        TableHeader,     // 5 or 6 fields: orbital numbers, energies or occupations
        Contribution,    // 3, 4, or 7 and more fields: atom, element, type, values
        Short,           // 1 or 2 fields: a line of a block narrower than 5 columns
        TableDivider,    // a run of eight dashes
        EmptyLine,       // ends a block
        SectionDivider,  // begins with 28 dashes; ends the section
    };
    Kind kind;
    std::size_t first = 0;    // index of the first field in the flat list
    std::uint32_t count = 0;  // number of fields; for EmptyLine, the number of lines
};

struct Section {
    std::vector<Token> tokens;
    std::vector<std::string_view> fields;

    std::string_view field(const Token& t, std::size_t i) const { return fields[t.first + i]; }
};

bool is_underline(std::string_view line) { return text::trim_leading(line) == kUnderline; }

void tokenize_line(std::string_view line, Section& s) {
    using Kind = Token::Kind;
    if (line.empty()) {
        // A run of empty lines is one token that counts them, so that a file
        // of millions of them costs no more than a few bytes.
        if (!s.tokens.empty() && s.tokens.back().kind == Kind::EmptyLine &&
            s.tokens.back().count < std::numeric_limits<std::uint32_t>::max())
            ++s.tokens.back().count;
        else s.tokens.push_back({Kind::EmptyLine, 0, 1});
        return;
    }
    if (line.size() >= kUnderline.size() &&
        line.find_first_not_of('-') >= kUnderline.size()) {
        s.tokens.push_back({Kind::SectionDivider});
        return;
    }
    if (text::contains(line, kDividerRun)) {
        s.tokens.push_back({Kind::TableDivider});
        return;
    }
    const std::size_t first = s.fields.size();
    text::for_each_field(line, [&](std::string_view f) { s.fields.push_back(f); });
    const auto count = static_cast<std::uint32_t>(s.fields.size() - first);
    Kind kind = Kind::Contribution;
    if (count == 0) runtime::abort_missing();
    if (count <= 2) kind = Kind::Short;
    else if (count == 5 || count == 6) kind = Kind::TableHeader;
    s.tokens.push_back({kind, first, count});
}

// Debug form of a text: in double quotes, with '"' and '\' escaped and
// characters that cannot be printed written as \u{hex}.
void append_debug_text(std::string& out, std::string_view t) {
    out += '"';
    std::size_t i = 0;
    while (i < t.size()) {
        std::size_t len = 1;
        const char32_t c = text::decode_at(t, i, len);
        const bool unprintable = c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD ||
                                 (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
                                 (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
        if (c == U'"' || c == U'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (unprintable) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
            out += buf;
        } else {
            out.append(t.substr(i, len));
        }
        i += len;
    }
    out += '"';
}

[[noreturn]] void abort_unexpected(const Section& s, std::size_t i,
                                   std::source_location loc = std::source_location::current()) {
    std::string m = "Unexpected token ";
    if (i >= s.tokens.size()) {
        m += "None";
        runtime::abort_worded(std::move(m), loc);
    }
    const Token& t = s.tokens[i];
    m += "Some(";
    switch (t.kind) {
        case Token::Kind::TableHeader:
        case Token::Kind::Short:
            m += t.kind == Token::Kind::TableHeader ? "TableHeader([" : "Short([";
            for (std::uint32_t k = 0; k < t.count; ++k) {
                if (k) m += ", ";
                append_debug_text(m, s.field(t, k));
            }
            m += "])";
            break;
        case Token::Kind::Contribution:
            m += "Contribution(";
            for (std::uint32_t k = 0; k < 3; ++k) {
                append_debug_text(m, s.field(t, k));
                m += ", ";
            }
            m += '[';
            for (std::uint32_t k = 3; k < t.count; ++k) {
                if (k > 3) m += ", ";
                append_debug_text(m, s.field(t, k));
            }
            m += "])";
            break;
        case Token::Kind::TableDivider: m += "TableDivider"; break;
        case Token::Kind::EmptyLine: m += "EmptyLine"; break;
        case Token::Kind::SectionDivider: m += "SectionDivider"; break;
    }
    m += ')';
    runtime::abort_worded(std::move(m), loc);
}

class Assembler {
    using Kind = Token::Kind;

public:
    explicit Assembler(const Section& s) : s_(s) {}

    std::vector<Orbital> run() {
        for (;;) {
            if (at_end() || kind() == Kind::SectionDivider) return std::move(result_);
            switch (kind()) {
                case Kind::EmptyLine:
                    advance();
                    break;
                case Kind::TableHeader:
                    block();
                    break;
                case Kind::Contribution:
                    if (narrow_block_starts()) narrow_block();
                    else runtime::abort_worded("Encountered Contribution");
                    break;
                case Kind::Short:
                    if (narrow_block_starts()) narrow_block();
                    else runtime::abort_missing();
                    break;
                case Kind::TableDivider:
                    runtime::abort_worded("Encountered Divider");
                case Kind::SectionDivider:
                    break;  // handled above
            }
        }
    }

private:
    bool at_end() const { return i_ >= s_.tokens.size(); }
    // Moves to the next token; a run of empty lines yields one token per line.
    void advance() {
        if (s_.tokens[i_].kind == Kind::EmptyLine && ++run_ < s_.tokens[i_].count) return;
        ++i_;
        run_ = 0;
    }
    Kind kind() const { return s_.tokens[i_].kind; }
    const Token& token() const { return s_.tokens[i_]; }

    static bool is_line_with_fields(Kind k) {
        return k == Kind::TableHeader || k == Kind::Contribution || k == Kind::Short;
    }

    // ORCA prints the remainder of the columns as a last block of 1 to 4
    // columns: three lines with fields, then a divider, the first of the
    // three having 1 to 4 fields.
    bool narrow_block_starts() const {
        const auto& t = s_.tokens;
        if (i_ + 3 >= t.size()) return false;
        return is_line_with_fields(t[i_].kind) && is_line_with_fields(t[i_ + 1].kind) &&
               is_line_with_fields(t[i_ + 2].kind) && t[i_ + 3].kind == Kind::TableDivider &&
               t[i_].count >= 1 && t[i_].count <= 4;
    }

    // Builds one orbital per field of the orbital-number line.
    void build_orbitals(const Token& numbers, const Token& energies, const Token& occupations) {
        block_.clear();
        block_.reserve(numbers.count);
        for (std::uint32_t k = 0; k < numbers.count; ++k) {
            Orbital o;
            o.orbital_nr = expect_u32(s_.field(numbers, k));
            if (k >= energies.count) runtime::abort_missing();
            o.energy = expect_real(s_.field(energies, k));
            if (k >= occupations.count) runtime::abort_missing();
            o.occupation = expect_real(s_.field(occupations, k));
            block_.push_back(std::move(o));
        }
    }

    // Adds the values of one contribution line to the orbitals of the block.
    void distribute(const Token& line) {
        if (block_.empty()) return;  // nothing in the line is read
        // The same text for every orbital: reading it once gives what
        // reading it per orbital would, failures included.
        const std::uint32_t atom = expect_u32(s_.field(line, 0));
        for (std::size_t k = 0; k < block_.size(); ++k) {
            if (3 + k >= line.count) runtime::abort_missing();
            const float value = expect_real(s_.field(line, 3 + k));
            block_[k].contributions.push_back(Contribution{
                atom, std::string(s_.field(line, 1)), std::string(s_.field(line, 2)), value});
        }
    }

    // Gives each orbital of the block room for one contribution per line
    // of the body that starts at the current token.
    void reserve_body() {
        std::size_t lines = 0;
        for (std::size_t j = i_; j < s_.tokens.size() && is_line_with_fields(s_.tokens[j].kind); ++j)
            ++lines;
        for (Orbital& o : block_) o.contributions.reserve(lines);
    }

    // Appends the finished block to the result.
    void complete_block() {
        for (Orbital& o : block_) result_.push_back(std::move(o));
        block_.clear();
    }

    void block() {
        const Token& numbers = token();
        advance();
        block_.clear();
        if (!at_end()) {
            if (kind() == Kind::Short) runtime::abort_missing();
            if (kind() == Kind::TableHeader) {
                const Token& energies = token();
                advance();
                if (!at_end()) {
                    if (kind() == Kind::Short) runtime::abort_missing();
                    if (kind() == Kind::TableHeader) build_orbitals(numbers, energies, token());
                    advance();  // the occupation line, or a token dropped in its place
                }
            } else {
                advance();  // dropped in the place of the energy line
            }
        }
        if (!at_end() && kind() == Kind::Short) runtime::abort_missing();
        if (at_end() || kind() != Kind::TableDivider) runtime::abort_worded("Table divider expected");
        advance();
        reserve_body();
        for (;;) {
            if (at_end()) abort_unexpected(s_, i_);
            switch (kind()) {
                case Kind::Contribution:
                    distribute(token());
                    advance();
                    break;
                case Kind::EmptyLine:
                    advance();
                    complete_block();
                    return;
                case Kind::Short:
                    runtime::abort_missing();
                default:
                    abort_unexpected(s_, i_);
            }
        }
    }

    void narrow_block() {
        build_orbitals(s_.tokens[i_], s_.tokens[i_ + 1], s_.tokens[i_ + 2]);
        i_ += 4;  // the three header lines and the divider
        reserve_body();
        for (;;) {
            if (at_end()) abort_unexpected(s_, i_);
            const Token& t = token();
            if (t.kind == Kind::EmptyLine) {
                advance();
                complete_block();
                return;
            }
            if (!is_line_with_fields(t.kind)) abort_unexpected(s_, i_);
            if (t.count < 3) runtime::abort_missing();
            distribute(t);
            advance();
        }
    }

    const Section& s_;
    std::size_t i_ = 0;
    std::uint32_t run_ = 0;  // empty lines of the current run already taken
    std::vector<Orbital> block_;
    std::vector<Orbital> result_;
};

}  // namespace

std::optional<CASSCFOutput> parse_casscf(text::OwnedText owned_text, std::size_t first_needle) {
    // Held here so that the text is released when parsing ends.
    const text::OwnedText text = std::move(owned_text);
    const std::string_view all = text.view();
    if (first_needle == std::string_view::npos) return std::nullopt;
    const std::size_t title = text::find_marker_line(all, text::line_start_of(all, first_needle),
                                                     kTitle, kTitles);
    if (title == std::string_view::npos) return std::nullopt;

    text::LineCursor lines(all);
    std::string_view line;
    lines.seek(title);
    lines.next(line);

    // Title mode: lines only undergo the underline test until one passes.
    const std::size_t underline =
        text::find_marker_line(all, lines.position(), kUnderline, kUnderlines);
    if (underline == std::string_view::npos) return CASSCFOutput{};
    lines.seek(underline);
    lines.next(line);
    lines.next(line);  // the line after an underline is discarded unread

    Section s;
    while (lines.next(line)) {
        tokenize_line(line, s);
        if (s.tokens.back().kind == Token::Kind::SectionDivider) break;
        if (is_underline(line)) lines.next(line);
    }
    return CASSCFOutput{Assembler(s).run()};
}

}  // namespace kelvaro::parsers::casscf
