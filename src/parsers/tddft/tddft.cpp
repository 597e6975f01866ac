#include "parsers/tddft/tddft.hpp"

#include <array>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "parsers/read.hpp"
#include "parsers/text.hpp"
#include "runtime/abort.hpp"

namespace kelvaro::parsers::tddft {

using outputs::tddft::SOCElement;
using outputs::tddft::SOCEigenvector;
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
// numbers only when the whole block has been classified. The texts are views
// into the file's text (or into the section's arena for the rare state
// number that had to be rebuilt).
struct SOCMatrixToken {
    enum class Kind : unsigned char { Header, State, Element };
    Kind kind;
    // State: n, energy. Element: weight, real, imag, root, spin, ms.
    std::array<std::string_view, 6> f;
};

struct Pieces {
    std::string_view first;
    std::optional<std::string_view> second;
};

// Piece 1 and piece 2 of a line split at ":".
Pieces split_colon(std::string_view line) {
    text::PieceCursor c(line, ":");
    Pieces p;
    c.next(p.first);
    std::string_view second;
    if (c.next(second)) p.second = second;
    return p;
}

// The state-number text: piece 1 with every "STATE" removed, trimmed. It is
// a view whenever the non-blank characters lie between two occurrences,
// which is every line ORCA prints; otherwise the joined text is kept in the
// arena.
std::string_view state_number_text(std::string_view piece, std::deque<std::string>& arena) {
    text::PieceCursor c(piece, "STATE");
    std::string_view part;
    std::string_view found;
    int with_content = 0;
    while (c.next(part)) {
        const std::string_view t = text::trim(part);
        if (!t.empty()) {
            ++with_content;
            found = t;
        }
    }
    if (with_content <= 1) return found;
    arena.push_back(text::remove_every(piece, "STATE"));
    return text::trim(arena.back());
}

// Classifies one line of a block and stores its token. Returns true when
// the line is the block header itself.
bool classify(std::string_view line, std::vector<SOCMatrixToken>& tokens,
              std::deque<std::string>& arena) {
    const std::string_view trimmed = text::trim_leading(line);
    const std::optional<char32_t> first = text::first_char(trimmed);
    if (!first) runtime::abort_missing();
    if (*first == U'E') {
        tokens.push_back({SOCMatrixToken::Kind::Header, {}});
        return trimmed == kBlockHeader;
    }
    const Pieces p = split_colon(line);
    if (!p.second) runtime::abort_missing();
    if (*first == U'S') {
        SOCMatrixToken t{SOCMatrixToken::Kind::State, {}};
        t.f[0] = state_number_text(p.first, arena);
        t.f[1] = text::trim(*p.second);
        tokens.push_back(t);
        return false;
    }
    SOCMatrixToken t{SOCMatrixToken::Kind::Element, {}};
    auto take_three = [](std::string_view piece, std::string_view* out) {
        text::FieldCursor fields(piece);
        for (int k = 0; k < 3; ++k)
            if (!fields.next(out[k])) runtime::abort_missing();
    };
    take_three(p.first, &t.f[0]);
    take_three(*p.second, &t.f[3]);
    tokens.push_back(t);
    return false;
}

// Number of component tokens after the state token at `i`, up to the next
// state: the element list of that state is made at its final size.
std::size_t elements_after(const std::vector<SOCMatrixToken>& tokens, std::size_t i) {
    std::size_t n = 0;
    for (++i; i < tokens.size() && tokens[i].kind != SOCMatrixToken::Kind::State; ++i)
        n += tokens[i].kind == SOCMatrixToken::Kind::Element;
    return n;
}

SOCMatrix assemble(const std::vector<SOCMatrixToken>& tokens, std::size_t states) {
    SOCMatrix m;
    m.eigenvectors.reserve(states);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const SOCMatrixToken& t = tokens[i];
        switch (t.kind) {
            case SOCMatrixToken::Kind::Header:
                break;
            case SOCMatrixToken::Kind::State: {
                SOCEigenvector v;
                v.n = expect_u32(t.f[0]);
                v.energy = expect_real(t.f[1]);
                v.elements.reserve(elements_after(tokens, i));
                m.eigenvectors.push_back(std::move(v));
                break;
            }
            case SOCMatrixToken::Kind::Element: {
                SOCElement e;
                e.weight = expect_real(t.f[0]);
                e.real = expect_real(t.f[1]);
                e.imag = expect_real(t.f[2]);
                e.root = expect_u8(t.f[3]);
                e.spin = expect_u8(t.f[4]);
                e.ms = expect_i8(t.f[5]);
                // Components before the first state line have no owner.
                if (!m.eigenvectors.empty()) m.eigenvectors.back().elements.push_back(e);
                break;
            }
        }
    }
    return m;
}

}  // namespace

TDDFTOutput parse_tddft(text::OwnedText owned_text, std::size_t first_needle) {
    // Held here so that the text is released when parsing ends.
    const text::OwnedText text = std::move(owned_text);
    const std::string_view all = text.view();
    text::LineCursor lines(all);
    std::vector<SOCMatrixToken> tokens;
    std::deque<std::string> arena;
    std::optional<SOCMatrix> matrix;
    std::size_t which = 0;
    std::string_view line;

    // A search from the line of the first needle finds what a search from
    // the start would.
    std::size_t from = first_needle == std::string_view::npos
                           ? all.size()
                           : text::line_start_of(all, first_needle);
    for (;;) {
        const std::size_t start =
            text::find_marker_line(all, from, kSectionNeedle, kSectionStarts, which);
        if (start == std::string_view::npos) break;
        tokens.clear();
        arena.clear();
        std::size_t states = 0;
        bool text_ended = false;

        // Before the block only its header is looked for.
        lines.seek(start);
        lines.next(line);
        const std::size_t header =
            text::find_marker_line(all, lines.position(), kBlockHeader, kBlockHeaders, which);
        if (header == std::string_view::npos) {
            text_ended = true;
        } else {
            lines.seek(header);
            lines.next(line);
            text_ended = !lines.next(line);  // the line after the header is skipped unread
            while (!text_ended) {
                if (!lines.next(line)) {
                    text_ended = true;
                    break;
                }
                if (line.empty()) break;  // the block ends
                const bool is_header = classify(line, tokens, arena);
                if (tokens.back().kind == SOCMatrixToken::Kind::State) ++states;
                // A repeated header inside the block skips the line after it too.
                if (is_header && !lines.next(line)) text_ended = true;
            }
        }
        matrix = assemble(tokens, states);
        if (text_ended) break;
        from = lines.position();
    }
    if (!matrix) runtime::abort_missing();
    return TDDFTOutput{std::move(*matrix)};
}

}  // namespace kelvaro::parsers::tddft
