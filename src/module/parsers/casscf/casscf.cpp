#include "module/parsers/casscf/casscf.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "parsers/read.hpp"
#include "runtime/abort.hpp"
#include "text/cursors.hpp"
#include "text/grid_lines.hpp"
#include "text/kept_lines.hpp"
#include "text/utf8.hpp"

namespace kelvaro::module::parsers::casscf {

using kelvaro::parsers::expect;

using module::outputs::casscf::CASSCFOutput;
using module::outputs::casscf::Contribution;
using module::outputs::casscf::Label;
using module::outputs::casscf::Orbital;

namespace {

constexpr std::array<std::string_view, 1> kTitles = {kTitle};
constexpr std::string_view kUnderline = "----------------------------";  // 28
constexpr std::array<std::string_view, 1> kUnderlines = {kUnderline};

// The class of one line of the section. The fields of the lines not yet
// assembled are kept in one flat list; a token names its stretch of it, and
// keeps its line and the line's number for the report of a fault.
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
    std::uint32_t count = 0;  // number of fields; for EmptyLine, the number of lines
    std::size_t first = 0;    // index of the first field in the flat list
    std::string_view text;    // the line, among the kept lines (empty for EmptyLine)
    std::uint64_t line = 0;   // its number; for EmptyLine, that of the first line
};

// The tokens classified and not yet assembled, with the lines their fields
// lie in.
struct Section {
    std::vector<Token> tokens;
    std::vector<std::string_view> fields;
    text::KeptLines lines;

    std::string_view field(const Token& t, std::size_t i) const { return fields[t.first + i]; }

    // Drops the first `n` tokens, which assembly has used up.
    void drop(std::size_t n) {
        if (n == 0) return;
        if (n >= tokens.size()) {
            tokens.clear();
            fields.clear();
            lines.clear();
            return;
        }
        std::size_t first = fields.size();
        for (std::size_t i = n; i < tokens.size(); ++i)
            if (tokens[i].count != 0 && has_fields(tokens[i].kind)) {
                first = tokens[i].first;
                break;
            }
        tokens.erase(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(n));
        fields.erase(fields.begin(), fields.begin() + static_cast<std::ptrdiff_t>(first));
        for (Token& t : tokens)
            if (has_fields(t.kind)) t.first -= first;
    }

    static bool has_fields(Token::Kind k) {
        return k == Token::Kind::TableHeader || k == Token::Kind::Contribution ||
               k == Token::Kind::Short;
    }
};

// Each distinct element and orbital-type text of a table once, and each
// distinct atom number, element and orbital type of a contribution line (its
// label) once.
class LabelTable {
public:
    // The label of the contribution line at `row` of a block's body.
    std::uint32_t intern(std::size_t row, std::uint32_t atom_nr, std::string_view element,
                         std::string_view orbital_type, CASSCFOutput& out) {
        // Every block lists the same atoms and types in the same order: the
        // line at the same row of the block before is nearly always the same
        // label, found without hashing.
        if (row < recent_.size()) {
            const std::uint32_t r = recent_[row];
            if (r != kNone && is(out, r, atom_nr, element, orbital_type)) return r;
        }
        const std::uint32_t label = find_or_add(atom_nr, element, orbital_type, out);
        if (row < kRecentRows) {
            if (row >= recent_.size()) recent_.resize(row + 1, kNone);
            recent_[row] = label;
        }
        return label;
    }

private:
    static bool is(const CASSCFOutput& out, std::uint32_t label, std::uint32_t atom_nr,
                   std::string_view element, std::string_view orbital_type) noexcept {
        const Label& l = out.labels[label];
        return l.atom_nr == atom_nr && out.texts[l.orbital_type] == orbital_type &&
               out.texts[l.element] == element;
    }

    std::uint32_t find_or_add(std::uint32_t atom_nr, std::string_view element,
                              std::string_view orbital_type, CASSCFOutput& out) {
        // A table whose blocks print only some of the rows (a sparse one)
        // misses the row above; the labels of one atom are few, and looked
        // through in turn. Those past the first kListedPerAtom of an atom
        // are hashed, so that no table makes the search long.
        std::vector<std::uint32_t>* of_atom = nullptr;
        if (atom_nr < kListedAtoms) {
            if (atom_nr >= by_atom_.size()) by_atom_.resize(atom_nr + 1);
            of_atom = &by_atom_[atom_nr];
            for (const std::uint32_t label : *of_atom)
                if (is(out, label, atom_nr, element, orbital_type)) return label;
            if (of_atom->size() < kListedPerAtom) {
                const std::uint32_t label = add(atom_nr, element, orbital_type, out);
                of_atom->push_back(label);
                return label;
            }
        }
        // Fields hold no line feed: it separates the parts of the key.
        key_.assign(reinterpret_cast<const char*>(&atom_nr), sizeof atom_nr);
        key_ += element;
        key_ += '\n';
        key_ += orbital_type;
        auto it = labels_.find(std::string_view(key_));
        if (it != labels_.end()) return it->second;
        const std::uint32_t index = add(atom_nr, element, orbital_type, out);
        labels_.emplace(key_, index);
        return index;
    }

    std::uint32_t add(std::uint32_t atom_nr, std::string_view element,
                      std::string_view orbital_type, CASSCFOutput& out) {
        const Label label{atom_nr, text(element, out), text(orbital_type, out)};
        const auto index = static_cast<std::uint32_t>(out.labels.size());
        out.labels.push_back(label);
        return index;
    }

    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    // Rows remembered: more than any real table has lines per block.
    static constexpr std::size_t kRecentRows = std::size_t{1} << 16;
    std::vector<std::uint32_t> recent_;  // the label of each row of the block before
    // Atoms whose labels are listed per atom (more than any real molecule
    // has); the labels of others are hashed.
    static constexpr std::uint32_t kListedAtoms = 1u << 12;
    static constexpr std::size_t kListedPerAtom = 64;
    std::vector<std::vector<std::uint32_t>> by_atom_;

    std::uint32_t text(std::string_view t, CASSCFOutput& out) {
        auto it = texts_.find(t);
        if (it != texts_.end()) return it->second;
        const auto index = static_cast<std::uint32_t>(out.texts.size());
        out.texts.emplace_back(t);
        texts_.emplace(std::string(t), index);
        return index;
    }

    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
    };
    using Map = std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>>;
    Map texts_;
    Map labels_;
    std::string key_;
};

bool is_underline(std::string_view line) {
    return text::trim_leading(line) == kUnderline;
}

// Classifies line number `number`. A line that cannot be classified is the
// site of the fault.
void tokenize_line(std::string_view line, std::uint64_t number, Section& s, FaultSite& site) {
    using Kind = Token::Kind;
    if (line.empty()) {
        // A run of empty lines is one token that counts them, so that a file
        // of millions of them costs no more than a few bytes.
        if (!s.tokens.empty() && s.tokens.back().kind == Kind::EmptyLine &&
            s.tokens.back().count < std::numeric_limits<std::uint32_t>::max())
            ++s.tokens.back().count;
        else
            s.tokens.push_back({Kind::EmptyLine, 1, 0, {}, number});
        return;
    }
    if (line.size() >= kUnderline.size() && line.find_first_not_of('-') >= kUnderline.size()) {
        s.tokens.push_back({Kind::SectionDivider, 0, 0, s.lines.keep(line), number});
        return;
    }
    if (text::is_grid_divider(line)) {
        s.tokens.push_back({Kind::TableDivider, 0, 0, s.lines.keep(line), number});
        return;
    }
    const std::size_t first = s.fields.size();
    const std::string_view kept = s.lines.keep(line);
    text::for_each_field(kept, [&](std::string_view f) { s.fields.push_back(f); });
    const auto count = static_cast<std::uint32_t>(s.fields.size() - first);
    Kind kind = Kind::Contribution;
    if (count == 0) {
        site = {number, std::string(line)};
        runtime::abort_missing();
    }
    if (count <= 2)
        kind = Kind::Short;
    else if (count == 5 || count == 6)
        kind = Kind::TableHeader;
    s.tokens.push_back({kind, count, first, kept, number});
}

// Debug form of a text: in double quotes, with '"' and '\' escaped and
// characters that cannot be printed written as \u{hex}.
void append_debug_text(std::string& out, std::string_view t) {
    out += '"';
    std::size_t i = 0;
    while (i < t.size()) {
        const auto [c, len] = text::decode_at(t, i);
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
        case Token::Kind::TableDivider:
            m += "TableDivider";
            break;
        case Token::Kind::EmptyLine:
            m += "EmptyLine";
            break;
        case Token::Kind::SectionDivider:
            m += "SectionDivider";
            break;
    }
    m += ')';
    runtime::abort_worded(std::move(m), loc);
}

// Walks the token list and builds the orbitals. It may run before the
// section has been classified to its end: it then assembles the blocks that
// the tokens so far complete, and stops before one that needs a token not
// yet classified (a lookahead, or the end of a block), to take it up again
// from its start once more tokens have come. Whatever it decides was
// decided by tokens it has seen, so it fails where and how an assembly of
// the whole token list would.
class Assembler {
    using Kind = Token::Kind;
    // Thrown where a token not yet classified would decide.
    struct NeedMore {};

public:
    Assembler(Section& s, CASSCFOutput& out, LabelTable& labels)
        : s_(s), out_(out), labels_(labels) {}

    // Assembles what the tokens so far allow, then drops the tokens used up.
    // `final`: the tokens are all the section has.
    void run(bool final) {
        final_ = final;
        reading_ = nullptr;
        std::size_t mark = i_;
        std::uint32_t mark_run = run_;
        try {
            for (;;) {
                // Between blocks: what was done so far stands.
                mark = i_;
                mark_run = run_;
                if (!final_ && i_ >= s_.tokens.size()) break;
                if (at_end() || kind() == Kind::SectionDivider) break;
                switch (kind()) {
                    case Kind::EmptyLine:
                        advance();
                        break;
                    case Kind::TableHeader:
                        block();
                        break;
                    case Kind::Contribution:
                        if (narrow_block_starts())
                            narrow_block();
                        else
                            runtime::abort_worded("Encountered Contribution");
                        break;
                    case Kind::Short:
                        if (narrow_block_starts())
                            narrow_block();
                        else
                            runtime::abort_missing();
                        break;
                    case Kind::TableDivider:
                        runtime::abort_worded("Encountered Divider");
                    case Kind::SectionDivider:
                        break;  // handled above
                }
            }
        } catch (const NeedMore&) {
            i_ = mark;
            run_ = mark_run;
            block_.clear();
        }
        s_.drop(i_);
        i_ = 0;
    }

    // After an abort has escaped run(): the line of the token that was being
    // read, or else of the token it was at (of a run of empty lines, the one
    // it had come to); when the tokens ran out, the last line they have.
    FaultSite site() const {
        const auto& t = s_.tokens;
        if (t.empty()) return {};
        const Token* at = reading_;
        std::uint64_t offset = 0;
        if (at == nullptr && i_ < t.size()) {
            at = &t[i_];
            offset = run_;
        } else if (at == nullptr) {
            at = &t.back();
            if (at->kind == Kind::EmptyLine) offset = at->count - 1;
        }
        return {at->line != 0 ? at->line + offset : 0, std::string(at->text)};
    }

private:
    bool at_end() const {
        if (i_ < s_.tokens.size()) return false;
        if (!final_) throw NeedMore{};
        return true;
    }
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
        if (t[i_].count < 1 || t[i_].count > 4) return false;
        for (std::size_t k = 1; k <= 3; ++k) {
            if (i_ + k >= t.size()) {
                if (!final_) throw NeedMore{};
                return false;
            }
            if (k < 3 ? !is_line_with_fields(t[i_ + k].kind) : t[i_ + k].kind != Kind::TableDivider)
                return false;
        }
        return true;
    }

    // Builds one orbital per field of the orbital-number line.
    void build_orbitals(const Token& numbers, const Token& energies, const Token& occupations) {
        block_.clear();
        block_.reserve(numbers.count);
        for (std::uint32_t k = 0; k < numbers.count; ++k) {
            Orbital o;
            reading_ = &numbers;
            o.orbital_nr = expect<std::uint32_t>(s_.field(numbers, k));
            reading_ = &energies;
            if (k >= energies.count) runtime::abort_missing();
            o.energy = expect<float>(s_.field(energies, k));
            reading_ = &occupations;
            if (k >= occupations.count) runtime::abort_missing();
            o.occupation = expect<float>(s_.field(occupations, k));
            block_.push_back(std::move(o));
        }
        reading_ = nullptr;
    }

    // Adds the values of one contribution line to the orbitals of the block.
    void distribute(const Token& line, std::size_t row) {
        if (block_.empty()) return;  // nothing in the line is read
        // The same text for every orbital: reading it once gives what
        // reading it per orbital would, failures included.
        const std::uint32_t atom = expect<std::uint32_t>(s_.field(line, 0));
        std::uint32_t label = 0;
        bool labelled = false;
        for (std::size_t k = 0; k < block_.size(); ++k) {
            if (3 + k >= line.count) runtime::abort_missing();
            const float value = expect<float>(s_.field(line, 3 + k));
            if (!labelled) {
                label = labels_.intern(row, atom, s_.field(line, 1), s_.field(line, 2), out_);
                labelled = true;
            }
            block_[k].contributions.push_back(Contribution{label, value});
        }
    }

    // Gives each orbital of the block room for one contribution per line
    // of the body that starts at the current token.
    void reserve_body() {
        std::size_t lines = 0;
        for (std::size_t j = i_; j < s_.tokens.size() && is_line_with_fields(s_.tokens[j].kind);
             ++j)
            ++lines;
        for (Orbital& o : block_) o.contributions.reserve(lines);
    }

    // Appends the finished block to the result.
    void complete_block() {
        for (Orbital& o : block_) out_.orbital_contributions.push_back(std::move(o));
        block_.clear();
    }

    // The lines of a block's head after its orbital-number line, in the
    // order ORCA prints them.
    enum class Head : unsigned char {
        Energies,     // the energy line
        Occupations,  // the occupation line
        Divider,      // the table divider, which ends the head
    };

    // A block of 5 or 6 columns, from its orbital-number line. A head line
    // of one or two fields is a value missing. Any other token that stands
    // where the energy or the occupation line should is passed over in its
    // place, and the block then has no orbitals; where the tokens end, the
    // divider is what is missing.
    void block() {
        const Token& numbers = token();
        const Token* energies = nullptr;
        advance();
        block_.clear();
        for (Head head = Head::Energies;;) {
            if (at_end())
                head = Head::Divider;
            else if (kind() == Kind::Short)
                runtime::abort_missing();
            switch (head) {
                case Head::Energies:
                    if (kind() == Kind::TableHeader) {
                        energies = &token();
                        head = Head::Occupations;
                    } else {
                        head = Head::Divider;
                    }
                    advance();
                    break;
                case Head::Occupations:
                    if (kind() == Kind::TableHeader) build_orbitals(numbers, *energies, token());
                    head = Head::Divider;
                    advance();
                    break;
                case Head::Divider:
                    if (at_end() || kind() != Kind::TableDivider)
                        runtime::abort_worded("Table divider expected");
                    advance();
                    body(Width::Full);
                    return;
            }
        }
    }

    void narrow_block() {
        build_orbitals(s_.tokens[i_], s_.tokens[i_ + 1], s_.tokens[i_ + 2]);
        i_ += 4;  // the three header lines and the divider
        body(Width::Narrow);
    }

    // Which lines the body of a block takes besides contribution lines. In
    // a narrow block, a line of 5 or 6 fields is a contribution line with 2
    // or 3 values, classified as a header line; a full block refuses it.
    enum class Width : unsigned char { Full, Narrow };

    // The contribution lines of a block up to the empty line that ends it.
    void body(Width width) {
        reserve_body();
        for (std::size_t row = 0;; ++row) {
            if (at_end()) abort_unexpected(s_, i_);
            const Token& t = token();
            if (t.kind == Kind::EmptyLine) {
                advance();
                complete_block();
                return;
            }
            const bool taken = t.kind == Kind::Contribution || t.kind == Kind::Short ||
                               (width == Width::Narrow && t.kind == Kind::TableHeader);
            if (!taken) abort_unexpected(s_, i_);
            if (t.count < 3) runtime::abort_missing();  // a line of one or two fields
            distribute(t, row);
            advance();
        }
    }

    Section& s_;
    CASSCFOutput& out_;
    LabelTable& labels_;
    bool final_ = false;
    std::size_t i_ = 0;
    std::uint32_t run_ = 0;  // empty lines of the current run already taken
    // The header line being read, when it is not the current token.
    const Token* reading_ = nullptr;
    std::vector<Orbital> block_;
};

}  // namespace

struct CasscfParser::State {
    enum class Step : unsigned char {
        SeekTitle,  // looking for the title line
        TitleMode,  // after the title: lines only undergo the underline test
        SkipLine,   // the line after an underline is discarded unread
        Classify,   // classifying the lines of the section
        Done,       // the section has ended
    };
    Step step = Step::SeekTitle;
    Section section;
    CASSCFOutput out;
    LabelTable labels;
    Assembler assembler{section, out, labels};
    // The first assembly fault, held while the rest of the section is
    // classified: a line that cannot be classified takes precedence.
    runtime::HeldAbort assembly_fault;
    // The line of the last fault found.
    FaultSite site;

    // Assembles what the tokens so far allow; a fault is held, with its site.
    void assemble(bool final) {
        if (!assembly_fault.run([&] { assembler.run(final); })) site = assembler.site();
    }

    // The section has been classified to its end.
    void end_section() {
        step = Step::Done;
        if (!assembly_fault.holds()) assemble(true);
        if (assembly_fault.holds()) assembly_fault.raise();
    }
};

CasscfParser::CasscfParser() : s_(std::make_unique<State>()) {}
CasscfParser::~CasscfParser() = default;

text::Want CasscfParser::want() const noexcept {
    switch (s_->step) {
        case State::Step::SeekTitle:
            return text::Want::marker(kTitles, kTitle);
        case State::Step::TitleMode:
            return text::Want::marker(kUnderlines, kUnderline);
        case State::Step::SkipLine:
            return text::Want::skip();
        case State::Step::Classify:
            return text::Want::line();
        case State::Step::Done:
            break;
    }
    return text::Want::nothing();
}

void CasscfParser::marker() {
    // Only the first title line counts; after the underline the title mode ends.
    if (s_->step == State::Step::SeekTitle) {
        s_->step = State::Step::TitleMode;
        end_ = TableEnd::Open;
        title_line_ = line_number();
    } else {
        s_->step = State::Step::SkipLine;
    }
}

void CasscfParser::skip() {
    s_->step = State::Step::Classify;
}

void CasscfParser::line(std::string_view line) {
    State& s = *s_;
    Section& section = s.section;
    const std::size_t tokens_before = section.tokens.size();
    last_fields_ = 0;
    tokenize_line(line, line_number(), section, s.site);
    const Token::Kind kind = section.tokens.back().kind;
    if (Section::has_fields(kind)) last_fields_ = section.tokens.back().count;
    if (kind == Token::Kind::SectionDivider) {
        end_ = TableEnd::Divider;
        s.end_section();
        return;
    }
    if (is_underline(line)) s.step = State::Step::SkipLine;
    if (s.assembly_fault.holds()) {
        section.drop(section.tokens.size());  // only classification matters now
        return;
    }
    // A block can be complete only at an empty line.
    if (kind == Token::Kind::EmptyLine && section.tokens.size() > tokens_before) s.assemble(false);
}

std::optional<CASSCFOutput> CasscfParser::finish() {
    State& s = *s_;
    if (s.step == State::Step::SeekTitle) return std::nullopt;
    if (s.step != State::Step::Done) {
        end_ = TableEnd::EndOfText;
        s.end_section();
    }
    CASSCFOutput out = std::move(s.out);
    s_ = std::make_unique<State>();
    return out;
}

bool CasscfParser::holds_fault() const noexcept {
    return s_->assembly_fault.holds();
}

CASSCFOutput CasscfParser::take_assembled() {
    if (s_->step != State::Step::SeekTitle && s_->step != State::Step::Done)
        end_ = TableEnd::EndOfText;
    CASSCFOutput out = std::move(s_->out);
    s_ = std::make_unique<State>();
    return out;
}

const FaultSite& CasscfParser::fault_site() const noexcept {
    return s_->site;
}

std::optional<CASSCFOutput> parse_casscf(std::string_view text) {
    CasscfParser parser;
    text::feed_lines(parser, text);
    return parser.finish();
}

}  // namespace kelvaro::module::parsers::casscf
