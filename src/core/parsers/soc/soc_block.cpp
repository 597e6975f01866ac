#include "parsers/soc/soc_block.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "numbers/numbers.hpp"
#include "parsers/read.hpp"
#include "parsers/soc/short_line.hpp"
#include "runtime/abort.hpp"
#include "text/cursors.hpp"

namespace kelvaro::parsers::soc {

namespace {

// Lines that start a section. ORCA 5 prints the banner; ORCA 6 prints only
// the "TD-DFT/TDA" header (which ORCA 5 prints too, some lines earlier).
constexpr std::array<std::string_view, 2> kSectionStarts = {
    "ORCA SPIN-ORBIT COUPLING CALCULATION",
    "TD-DFT/TDA SPIN-ORBIT COUPLING",
};
constexpr std::string_view kBlockHeader = "Eigenvectors of the SOC matrix:";
constexpr std::array<std::string_view, 1> kBlockHeaders = {kBlockHeader};

// One line of an eigenvector block, cut into the texts of its numbers.
struct BlockLine {
    enum class Kind : unsigned char {
        Header,       // a line that starts with "E", other than the block header: passed over
        BlockHeader,  // the block header repeated inside the block
        State,        // "STATE n: energy"
        Element,      // "weight real imag : root spin ms"
    };
    Kind kind = Kind::Header;
    // State: n, energy. Element: weight, real, imag, root, spin, ms.
    std::array<std::string_view, 6> text{};
};

struct Pieces {
    std::string_view first;
    std::optional<std::string_view> second;
};

// Piece 1 and piece 2 of a line split at ":".
Pieces split_colon(std::string_view line) {
    text::PieceCursor c(line, ":");
    const std::string_view first = *c.next();  // every text is at least one piece
    return {first, c.next()};
}

// The state-number text: piece 1 with every "STATE" removed, trimmed. It is
// a view whenever the non-blank characters lie between two occurrences,
// which is every line ORCA prints; otherwise the joined text is built in
// `rebuilt`.
std::string_view state_number_text(std::string_view piece, std::string& rebuilt) {
    text::PieceCursor c(piece, "STATE");
    std::string_view found;
    int with_content = 0;
    while (const std::optional<std::string_view> part = c.next()) {
        const std::string_view t = text::trim(*part);
        if (!t.empty()) {
            ++with_content;
            found = t;
        }
    }
    if (with_content <= 1) return found;
    rebuilt = text::remove_every(piece, "STATE");
    return text::trim(rebuilt);
}

}  // namespace

struct SocBlockParser::State {
    enum class Step : unsigned char {
        SeekSection,  // looking for a section start
        SeekHeader,   // in a section, looking for its block header
        SkipLine,     // in a block, the line after a block header is passed over
        InBlock,      // reading the lines of the block
    };

    // The first number of a block that did not read: raised when the block
    // ends, unless a malformed line of the block aborts first.
    struct HeldRead {
        bool held = false;
        bool integer = false;
        numbers::ReadError error = numbers::ReadError::None;
        std::source_location location;
        std::uint64_t line = 0;
        std::string text;
    };

    State(const SocBlockParser& of, SOCSink& given, SOCOptions chosen)
        : parser(of), sink(&given), options(chosen) {}

    const SocBlockParser& parser;  // for its line numbers
    SOCSink* sink;
    SOCOptions options;
    Step step = Step::SeekSection;
    bool sections = false;     // a section start has been seen
    bool owner = false;        // the block has had a state: its components belong to one
    std::string_view current;  // the line being read
    HeldRead held;
    FaultSite fault;
    std::string rebuilt;  // a state-number text that remove_every had to build
    ShortLine bits;
    // A short line is copied here for its masks: they load the whole
    // 128 bytes, more than the line handed over may have after it.
    alignas(16) char scratch[ShortLine::kMax + 1] = {};

    void line(std::string_view text);
    void end_block(bool complete);

    // Aborts for a line without the form of a block line.
    [[noreturn]] void missing(std::source_location loc = std::source_location::current()) {
        fault = {parser.line_number(), std::string(current)};
        runtime::abort_missing(loc);
    }

    [[noreturn]] void raise_held() {
        fault = {held.line, std::move(held.text)};
        held.held = false;
        abort_read_failure(held.integer, held.error, held.location);
    }

    void classify(std::string_view line, BlockLine& out);
    bool classify_short(std::string_view line, BlockLine& out);

    // Reads `s` into `out`; when it does not read, holds the failure (the
    // first of the block) and returns false.
    template <class T>
    bool take(std::string_view s, T& out,
              std::source_location loc = std::source_location::current()) {
        const numbers::Read<T> r = read_number<T>(s);
        if (!r.ok()) [[unlikely]] {
            held.held = true;
            held.integer = std::is_integral_v<T>;
            held.error = r.error;
            held.location = loc;
            held.line = parser.line_number();
            held.text.assign(current);
            return false;
        }
        out = r.value;
        return true;
    }
    void read_state(const BlockLine& l);
    void read_element(const BlockLine& l);
};

// Classifies one line of a block.
void SocBlockParser::State::classify(std::string_view line, BlockLine& out) {
    using Kind = BlockLine::Kind;
    const std::string_view trimmed = text::trim_leading(line);
    const std::optional<char32_t> first = text::first_char(trimmed);
    if (!first) missing();
    if (*first == U'E') {
        out.kind = trimmed == kBlockHeader ? Kind::BlockHeader : Kind::Header;
        return;
    }
    const Pieces p = split_colon(line);
    if (!p.second) missing();
    if (*first == U'S') {
        out.kind = Kind::State;
        out.text[0] = state_number_text(p.first, rebuilt);
        out.text[1] = text::trim(*p.second);
        return;
    }
    auto take_three = [&](std::string_view piece, std::string_view* texts) {
        text::FieldCursor fields(piece);
        for (int k = 0; k < 3; ++k) {
            const std::optional<std::string_view> field = fields.next();
            if (!field) missing();
            texts[k] = *field;
        }
    };
    take_three(p.first, &out.text[0]);
    take_three(*p.second, &out.text[3]);
    out.kind = Kind::Element;
}

// The same classification for a block line that is short and ASCII (every
// one ORCA prints), from its bit masks: pieces and fields come from a few bit
// operations instead of scans. Returns false, having classified nothing, for
// a line it leaves to classify(): one whose first non-blank character is
// "E", or a state line whose "STATE" is not written once, right at its start.
bool SocBlockParser::State::classify_short(std::string_view line, BlockLine& out) {
    using Kind = BlockLine::Kind;
    using Bits = ShortLine::Bits;
    const Bits blank = bits.blank();
    const Bits nonblank = ~blank;
    if (nonblank == 0) missing();
    const std::size_t first = ShortLine::lowest(nonblank);
    if (line[first] == 'E') return false;
    const bool state = line[first] == 'S';
    const Bits colons = bits.marks();
    if (colons == 0) missing();
    // Piece 1 is [0, c1); piece 2 is (c1, c2), ending at the next ":" or
    // the line end.
    const std::size_t c1 = ShortLine::lowest(colons);
    const Bits later = colons & ~ShortLine::below(c1 + 1);
    const std::size_t c2 = later != 0 ? ShortLine::lowest(later) : bits.size();
    const Bits piece1 = ShortLine::below(c1);
    const Bits piece2 = ShortLine::below(c2) & ~ShortLine::below(c1 + 1);

    auto set_text = [&](std::size_t k, std::size_t from, std::size_t to) {
        out.text[k] = line.substr(from, to - from);
    };
    // Trim of a range: its first to its last non-blank byte.
    auto set_trimmed = [&](std::size_t k, Bits range) {
        const Bits inside = nonblank & range;
        if (inside != 0) set_text(k, ShortLine::lowest(inside), ShortLine::highest(inside) + 1);
    };

    if (state) {
        // Piece 1 with every "STATE" removed, trimmed: with one "STATE",
        // where the blanks before it end, that is the trim of what follows.
        if (c1 < first + 5 || line.substr(first, 5) != "STATE" ||
            line.substr(first + 5, c1 - first - 5).find("STATE") != std::string_view::npos)
            return false;
        out.kind = Kind::State;
        set_trimmed(0, piece1 & ~ShortLine::below(first + 5));
        set_trimmed(1, piece2);
        return true;
    }

    // A field is a run of bytes that are neither blank nor ":"; none runs
    // over a piece's end. The k-th start of a piece pairs with its k-th end.
    const Bits field = ~(blank | colons);
    const Bits starts = field & ~(field << 1);
    const Bits ends = field & ~(field >> 1);  // the last byte of each field
    auto take_three = [&](Bits range, std::size_t k0) {
        Bits s = starts & range;
        Bits e = ends & range;
        for (std::size_t k = k0; k < k0 + 3; ++k) {
            if (s == 0) missing();
            set_text(k, ShortLine::lowest(s), ShortLine::lowest(e) + 1);
            s &= s - 1;
            e &= e - 1;
        }
    };
    take_three(piece1, 0);
    take_three(piece2, 3);
    out.kind = Kind::Element;
    return true;
}

void SocBlockParser::State::read_state(const BlockLine& l) {
    std::uint32_t n = 0;
    float energy = 0;
    if (!take(l.text[0], n) || !take(l.text[1], energy)) return;
    owner = true;
    sink->state(n, energy);
}

void SocBlockParser::State::read_element(const BlockLine& l) {
    SOCRow row;
    if (!take(l.text[0], row.weight) || !take(l.text[1], row.real) || !take(l.text[2], row.imag))
        return;
    if (options.wide_roots) {
        if (!take(l.text[3], row.root)) return;
    } else {
        std::uint8_t root = 0;
        if (!take(l.text[3], root)) return;
        row.root = root;
    }
    if (!take(l.text[4], row.spin) || !take(l.text[5], row.ms)) return;
    // Components before the first state have no owner.
    if (owner) sink->element(row);
}

void SocBlockParser::State::line(std::string_view text) {
    if (text.empty()) {  // the block ends
        end_block(true);
        return;
    }
    current = text;
    BlockLine l;
    bool classified = false;
    if (text.size() <= ShortLine::kMax) {
        std::memcpy(scratch, text.data(), text.size());
        const std::string_view copy(scratch, text.size());
        if (bits.classify(copy, scratch + sizeof scratch, ':'))
            classified = classify_short(copy, l);
    }
    if (!classified) classify(text, l);
    switch (l.kind) {
        case BlockLine::Kind::State:
            if (!held.held) read_state(l);
            break;
        case BlockLine::Kind::Element:
            if (!held.held) read_element(l);
            break;
        case BlockLine::Kind::BlockHeader:
            // A repeated header inside the block skips the line after it too.
            step = Step::SkipLine;
            break;
        case BlockLine::Kind::Header:
            break;
    }
}

void SocBlockParser::State::end_block(bool complete) {
    if (held.held) raise_held();
    step = Step::SeekSection;
    owner = false;
    sink->block_end(complete);
}

SocBlockParser::SocBlockParser(SOCSink& sink, SOCOptions options)
    : s_(std::make_unique<State>(*this, sink, options)) {}
SocBlockParser::~SocBlockParser() = default;

text::Want SocBlockParser::want() const noexcept {
    switch (s_->step) {
        case State::Step::SeekSection:
            return text::Want::marker(kSectionStarts, kSectionNeedle);
        case State::Step::SeekHeader:
            return text::Want::marker(kBlockHeaders, kBlockHeader);
        case State::Step::SkipLine:
            return text::Want::skip();
        case State::Step::InBlock:
            break;
    }
    return text::Want::line();
}

void SocBlockParser::marker() {
    State& s = *s_;
    if (s.step == State::Step::SeekSection) {
        // Before its block a section only looks for the block header: a
        // further section start there is passed over.
        s.sections = true;
        s.step = State::Step::SeekHeader;
        s.sink->section_start(line_number());
    } else {
        s.step = State::Step::SkipLine;
        s.sink->block_start(line_number());
    }
}

void SocBlockParser::skip() {
    s_->step = State::Step::InBlock;
}

void SocBlockParser::line(std::string_view text) {
    s_->line(text);
}

SocBlockParser::Place SocBlockParser::place() const noexcept {
    switch (s_->step) {
        case State::Step::SeekSection:
            return Place::Outside;
        case State::Step::SeekHeader:
            return Place::BeforeBlock;
        case State::Step::SkipLine:
        case State::Step::InBlock:
            break;
    }
    return Place::InBlock;
}

void SocBlockParser::end() {
    if (place() == Place::InBlock) s_->end_block(false);
}

bool SocBlockParser::had_section() const noexcept {
    return s_->sections;
}

void SocBlockParser::restart() {
    s_ = std::make_unique<State>(*this, *s_->sink, s_->options);
}

const FaultSite& SocBlockParser::fault_site() const noexcept {
    return s_->fault;
}

void SocBlockParser::clear_fault_site() noexcept {
    s_->fault = {};
}

}  // namespace kelvaro::parsers::soc
