#include "parsers/tddft/tddft.hpp"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "parsers/read.hpp"
#include "parsers/tddft/short_line.hpp"
#include "runtime/abort.hpp"
#include "text/cursors.hpp"
#include "text/kept_lines.hpp"

namespace kelvaro::parsers::tddft {

using outputs::tddft::SOCEigenvector;
using outputs::tddft::SOCElement;
using outputs::tddft::SOCMatrix;
using outputs::tddft::TDDFTOutput;

namespace {

// Lines that start a section. ORCA 5 prints the banner; ORCA 6 prints only
// the "TD-DFT/TDA" header (which ORCA 5 prints too, some lines earlier).
constexpr std::array<std::string_view, 2> kSectionStarts = {
    "ORCA SPIN-ORBIT COUPLING CALCULATION",
    "TD-DFT/TDA SPIN-ORBIT COUPLING",
};
constexpr std::string_view kBlockHeader = "Eigenvectors of the SOC matrix:";
constexpr std::array<std::string_view, 1> kBlockHeaders = {kBlockHeader};

// One line of an eigenvector block, cut into field texts that are read as
// numbers only when the whole block has been classified. A token locates its
// texts as byte offsets from one base pointer, which keeps it at 24 bytes (a
// block of a 100 MB file holds millions of them); texts that do not fit that
// form (far apart, long, or rebuilt in the arena) are kept as views in the
// section's list of wide texts instead.
struct SOCMatrixToken {
    enum class Kind : unsigned char {
        Header,       // a line that starts with "E", other than the block header: passed over
        BlockHeader,  // the block header repeated inside the block
        State,        // "STATE n: energy"
        Element,      // "weight real imag : root spin ms"
    };
    Kind kind = Kind::Header;
    bool wide = false;
    // State: n, energy. Element: weight, real, imag, root, spin, ms.
    std::array<std::uint8_t, 6> at{};
    std::array<std::uint8_t, 6> len{};
    union {
        const char* base = nullptr;
        std::size_t wide_index;
    };
};
static_assert(sizeof(SOCMatrixToken) <= 24);

using Texts = std::array<std::string_view, 6>;

// The tokens of one section, in text order, in fixed-size chunks: growing
// never copies the tokens already stored.
class TokenList {
public:
    void push_back(const SOCMatrixToken& t) {
        if (size_ % kChunk == 0 && size_ / kChunk == chunks_.size())
            chunks_.push_back(std::make_unique<SOCMatrixToken[]>(kChunk));
        chunks_[size_ / kChunk][size_ % kChunk] = t;
        ++size_;
    }
    // Adds a token with the texts `f` (its first `count` are used), taken
    // relative to `base` where they fit.
    void push_back(SOCMatrixToken::Kind kind, const Texts& f, std::size_t count, const char* base) {
        SOCMatrixToken t;
        t.kind = kind;
        t.base = base;
        for (std::size_t k = 0; k < count; ++k) {
            if (f[k].empty()) continue;
            // Compared as addresses: a text may lie in another allocation.
            const std::uintptr_t off = reinterpret_cast<std::uintptr_t>(f[k].data()) -
                                       reinterpret_cast<std::uintptr_t>(base);
            if (off > 255 || f[k].size() > 255) {
                t.wide = true;
                break;
            }
            t.at[k] = static_cast<std::uint8_t>(off);
            t.len[k] = static_cast<std::uint8_t>(f[k].size());
        }
        if (t.wide) {
            t.wide_index = wide_.size();
            wide_.push_back(f);
        }
        push_back(t);
    }
    std::string_view text(const SOCMatrixToken& t, std::size_t k) const noexcept {
        if (t.wide) return wide_[t.wide_index][k];
        return {t.base + t.at[k], t.len[k]};
    }
    // Calls f(token) for each token in order.
    template <class F>
    void for_each(F&& f) const {
        for (std::size_t i = 0; i < size_; ++i) f(chunks_[i / kChunk][i % kChunk]);
    }
    // Empties the list, keeping its first chunk for the next section.
    void clear() noexcept {
        if (chunks_.size() > 1) chunks_.resize(1);
        size_ = 0;
        wide_.clear();
    }

private:
    static constexpr std::size_t kChunk = 8192;
    std::vector<std::unique_ptr<SOCMatrixToken[]>> chunks_;
    std::size_t size_ = 0;
    std::vector<Texts> wide_;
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
// which is every line ORCA prints; otherwise the joined text is kept in the
// arena.
std::string_view state_number_text(std::string_view piece, std::deque<std::string>& arena) {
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
    arena.push_back(text::remove_every(piece, "STATE"));
    return text::trim(arena.back());
}

// Classifies one line of a block and stores its token; returns its kind.
SOCMatrixToken::Kind classify(std::string_view line, TokenList& tokens,
                              std::deque<std::string>& arena) {
    using Kind = SOCMatrixToken::Kind;
    const std::string_view trimmed = text::trim_leading(line);
    const std::optional<char32_t> first = text::first_char(trimmed);
    if (!first) runtime::abort_missing();
    if (*first == U'E') {
        SOCMatrixToken t;
        t.kind = trimmed == kBlockHeader ? Kind::BlockHeader : Kind::Header;
        tokens.push_back(t);
        return t.kind;
    }
    const Pieces p = split_colon(line);
    if (!p.second) runtime::abort_missing();
    Texts f{};
    if (*first == U'S') {
        f[0] = state_number_text(p.first, arena);
        f[1] = text::trim(*p.second);
        tokens.push_back(Kind::State, f, 2, line.data());
        return Kind::State;
    }
    auto take_three = [](std::string_view piece, std::string_view* out) {
        text::FieldCursor fields(piece);
        for (int k = 0; k < 3; ++k) {
            const std::optional<std::string_view> field = fields.next();
            if (!field) runtime::abort_missing();
            out[k] = *field;
        }
    };
    take_three(p.first, &f[0]);
    take_three(*p.second, &f[3]);
    tokens.push_back(Kind::Element, f, 6, line.data());
    return Kind::Element;
}

// The same classification for a block line that is short and ASCII (every
// one ORCA prints), from its bit masks: pieces and fields come from a few bit
// operations instead of scans. Returns the kind of the token it stored, or
// nothing, storing nothing, for a line it leaves to classify(): one whose
// first non-blank character is "E", or a state line whose "STATE" is not
// written once, right at its start.
std::optional<SOCMatrixToken::Kind> classify_short(std::string_view line, const ShortLine& bits,
                                                   TokenList& tokens) {
    using Kind = SOCMatrixToken::Kind;
    using Bits = ShortLine::Bits;
    const Bits blank = bits.blank();
    const Bits nonblank = ~blank;
    if (nonblank == 0) runtime::abort_missing();
    const std::size_t first = ShortLine::lowest(nonblank);
    if (line[first] == 'E') return std::nullopt;
    const bool state = line[first] == 'S';
    const Bits colons = bits.marks();
    if (colons == 0) runtime::abort_missing();
    // Piece 1 is [0, c1); piece 2 is (c1, c2), ending at the next ":" or
    // the line end.
    const std::size_t c1 = ShortLine::lowest(colons);
    const Bits later = colons & ~ShortLine::below(c1 + 1);
    const std::size_t c2 = later != 0 ? ShortLine::lowest(later) : bits.size();
    const Bits piece1 = ShortLine::below(c1);
    const Bits piece2 = ShortLine::below(c2) & ~ShortLine::below(c1 + 1);

    SOCMatrixToken t;
    t.base = line.data();
    auto set_text = [&](std::size_t k, std::size_t from, std::size_t to) {
        t.at[k] = static_cast<std::uint8_t>(from);
        t.len[k] = static_cast<std::uint8_t>(to - from);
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
            return std::nullopt;
        t.kind = Kind::State;
        set_trimmed(0, piece1 & ~ShortLine::below(first + 5));
        set_trimmed(1, piece2);
        tokens.push_back(t);
        return Kind::State;
    }

    // A field is a run of bytes that are neither blank nor ":"; none runs
    // over a piece's end. The k-th start of a piece pairs with its k-th end.
    const Bits field = ~(blank | colons);
    const Bits starts = field & ~(field << 1);
    const Bits ends = field & ~(field >> 1);  // the last byte of each field
    t.kind = Kind::Element;
    auto take_three = [&](Bits range, std::size_t k0) {
        Bits s = starts & range;
        Bits e = ends & range;
        for (std::size_t k = k0; k < k0 + 3; ++k) {
            if (s == 0) runtime::abort_missing();
            set_text(k, ShortLine::lowest(s), ShortLine::lowest(e) + 1);
            s &= s - 1;
            e &= e - 1;
        }
    };
    take_three(piece1, 0);
    take_three(piece2, 3);
    tokens.push_back(t);
    return Kind::Element;
}

SOCMatrix assemble(const TokenList& tokens, std::size_t states) {
    SOCMatrix m;
    m.eigenvectors.reserve(states);
    // The elements of the last state so far; its list is made at its final
    // size when the next state begins or the tokens end.
    std::vector<SOCElement> pending;
    auto settle = [&] {
        if (!m.eigenvectors.empty())
            m.eigenvectors.back().elements.assign(pending.begin(), pending.end());
        pending.clear();
    };
    tokens.for_each([&](const SOCMatrixToken& t) {
        switch (t.kind) {
            case SOCMatrixToken::Kind::Header:
            case SOCMatrixToken::Kind::BlockHeader:
                break;
            case SOCMatrixToken::Kind::State: {
                SOCEigenvector v;
                v.n = expect<std::uint32_t>(tokens.text(t, 0));
                v.energy = expect<float>(tokens.text(t, 1));
                settle();
                m.eigenvectors.push_back(std::move(v));
                break;
            }
            case SOCMatrixToken::Kind::Element: {
                SOCElement e;
                e.weight = expect<float>(tokens.text(t, 0));
                e.real = expect<float>(tokens.text(t, 1));
                e.imag = expect<float>(tokens.text(t, 2));
                e.root = expect<std::uint8_t>(tokens.text(t, 3));
                e.spin = expect<std::uint8_t>(tokens.text(t, 4));
                e.ms = expect<std::int8_t>(tokens.text(t, 5));
                // Components before the first state line have no owner.
                if (!m.eigenvectors.empty()) pending.push_back(e);
                break;
            }
        }
    });
    settle();
    return m;
}

}  // namespace

struct TddftParser::State {
    enum class Step : unsigned char {
        SeekSection,  // looking for a section start
        SeekHeader,   // in a section, looking for its block header
        SkipLine,     // the line after a block header is passed over
        InBlock,      // reading the lines of the block
    };
    Step step = Step::SeekSection;
    text::KeptLines lines;
    TokenList tokens;
    std::deque<std::string> arena;  // state-number texts rebuilt by remove_every
    ShortLine bits;
    std::size_t states = 0;
    std::optional<SOCMatrix> matrix;

    // Assembles the tokens of the section that ends here; its matrix
    // replaces the one before.
    void end_section() {
        matrix = assemble(tokens, states);
        tokens.clear();
        arena.clear();
        lines.clear();
        states = 0;
        step = Step::SeekSection;
    }
};

TddftParser::TddftParser() : s_(std::make_unique<State>()) {}
TddftParser::~TddftParser() = default;

text::Want TddftParser::want() const noexcept {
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

void TddftParser::marker() {
    State& s = *s_;
    if (s.step == State::Step::SeekSection) {
        // Before its block a section only looks for the block header: a
        // further section start there is passed over.
        s.tokens.clear();
        s.arena.clear();
        s.lines.clear();
        s.states = 0;
        s.step = State::Step::SeekHeader;
    } else {
        s.step = State::Step::SkipLine;
    }
}

void TddftParser::skip() {
    s_->step = State::Step::InBlock;
}

void TddftParser::line(std::string_view text) {
    State& s = *s_;
    if (text.empty()) {  // the block ends
        s.end_section();
        return;
    }
    const std::string_view line = s.lines.keep(text);
    const char* const end = line.data() + line.size() + text::KeptLines::kSlack;
    std::optional<SOCMatrixToken::Kind> kind;
    if (s.bits.classify(line, end, ':')) kind = classify_short(line, s.bits, s.tokens);
    if (!kind) kind = classify(line, s.tokens, s.arena);
    switch (*kind) {
        case SOCMatrixToken::Kind::State:
            ++s.states;
            break;
        case SOCMatrixToken::Kind::BlockHeader:
            // A repeated header inside the block skips the line after it too.
            s.step = State::Step::SkipLine;
            break;
        case SOCMatrixToken::Kind::Header:
        case SOCMatrixToken::Kind::Element:
            break;
    }
}

TDDFTOutput TddftParser::finish() {
    State& s = *s_;
    if (s.step != State::Step::SeekSection) s.end_section();
    std::optional<SOCMatrix> matrix = std::move(s.matrix);
    s_ = std::make_unique<State>();
    if (!matrix) runtime::abort_missing();
    return TDDFTOutput{std::move(*matrix)};
}

TDDFTOutput parse_tddft(std::string_view text) {
    TddftParser parser;
    text::feed_lines(parser, text);
    return parser.finish();
}

}  // namespace kelvaro::parsers::tddft
