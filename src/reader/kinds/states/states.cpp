#include "reader/kinds/states/states.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "numbers/numbers.hpp"
#include "parsers/words.hpp"
#include "text/cursors.hpp"
#include "text/utf8.hpp"

namespace kelvaro::reader::kinds::states {

namespace {

// Matched whole (after trim leading): the open-shell titles are the start
// of the others.
constexpr std::array<std::string_view, 6> kTitles = {
    "TD-DFT/TDA EXCITED STATES (SINGLETS)",
    "TD-DFT/TDA EXCITED STATES (TRIPLETS)",
    "TD-DFT/TDA EXCITED STATES",
    "TD-DFT EXCITED STATES (SINGLETS)",
    "TD-DFT EXCITED STATES (TRIPLETS)",
    "TD-DFT EXCITED STATES",
};

Block block_of_title(std::size_t index) noexcept {
    constexpr std::array<std::optional<std::uint8_t>, 3> kMultiplicities = {1, 3, std::nullopt};
    return {.tda = index < 3, .multiplicity = kMultiplicities[index % 3]};
}

std::string block_name(const Block& b) {
    if (!b.multiplicity) return "the open-shell block";
    return *b.multiplicity == 1 ? "a block of singlets" : "a block of triplets";
}

constexpr std::string_view kStateForm =
    "a STATE line reads 'STATE n:  E= x au  x eV  x cm**-1', then optionally '<S**2> = x', "
    "'Sym: irrep' and 'Mult m'";
constexpr std::string_view kExcitationForm =
    "an excitation line reads 'Na -> Ma : weight (c= coefficient)'";

using Cursor = parsers::WordCursor;

bool is_dashes(std::string_view t) noexcept {
    return text::is_run_of(t, '-');
}

bool is_stars(std::string_view t) noexcept {
    return text::is_run_of(t, '*');
}

// The index of the title `text` is, as printed.
std::optional<std::size_t> title_of(std::string_view text) noexcept {
    const std::string_view content = text::trim_leading(text);
    for (std::size_t i = 0; i < kTitles.size(); ++i)
        if (content == kTitles[i]) return i;
    return std::nullopt;
}

// The title that `content` (trimmed of all whitespace) would be in another
// case: a title damaged beyond what the title search sees, which must not
// pass for the end of the states.
std::optional<std::size_t> damaged_title(std::string_view content) noexcept {
    for (std::size_t i = 0; i < kTitles.size(); ++i) {
        const std::string_view t = kTitles[i];
        if (content.size() == t.size() &&
            std::equal(t.begin(), t.end(), content.begin(),
                       [](char a, char b) { return a == parsers::ascii_upper(b); }))
            return i;
    }
    return std::nullopt;
}

constexpr std::string_view kHeaderStart = "the weight of the individual excitations";

constexpr std::string_view kBlockEnd =
    "the end of the block (a line of dashes or stars, or the next title)";

}  // namespace

struct StatesParser::Impl {
    enum class At : unsigned char {
        Seek,        // looking for a title
        Header,      // after a title, before the first STATE line
        InState,     // reading the lines of a state
        AfterState,  // after a state's blank line
        Banner,      // after singlets ended by a row of stars: the triplets' banner may come
        Triplets,    // after the banner, before the title of the triplets
    };

    explicit Impl(StatesSink& to) : sink(to) {}

    StatesSink& sink;
    At at = At::Seek;
    Block block;
    bool header_line = false;             // the header's "the weight ..." line has come
    State state;                          // the state being read
    bool symmetry_on_state_line = false;  // its irrep came with "Sym:"
    std::string_view current;             // the line being read
    std::uint64_t number = 0;             // and its number
    std::uint64_t banner_line = 0;        // where the triplets were announced
    parsers::section::Fault fault;

    // The readings below give false once they have failed here: the caller
    // returns Step::Fault at once, so that the first fault of a line is the
    // one told.
    bool fail(std::string reason) {
        fault = {{number, std::string(current)}, std::move(reason)};
        return false;
    }

    bool real(std::string_view t, std::string_view what, std::string_view form, double& out) {
        const numbers::Read<double> r = numbers::read_real64(t);
        if (!r.ok()) {
            if (t.empty()) return fail(std::string(what) + " is missing: " + std::string(form));
            return fail(std::string(what) + " '" + std::string(t) + "' is not a number");
        }
        out = r.value;
        return true;
    }

    bool integer(std::string_view t, std::string_view what, std::string_view form,
                 std::uint32_t& out) {
        const numbers::Read<std::uint32_t> r = numbers::read_u32(t);
        if (!r.ok()) {
            if (t.empty()) return fail(std::string(what) + " is missing: " + std::string(form));
            return fail(std::string(what) + " '" + std::string(t) + "' is not a number of 32 bits");
        }
        out = r.value;
        return true;
    }

    bool expect_word(Cursor& c, std::string_view wanted, std::string_view after) {
        const std::string_view w = c.word();
        if (w != wanted)
            return fail("'" + std::string(wanted) + "' was expected after " + std::string(after) +
                        (w.empty() ? std::string(", not the end of the line")
                                   : ", not '" + std::string(w) + "'"));
        return true;
    }

    // `text`: the title line as read (a marker's, or a line's while the
    // parser was reading lines).
    void start_block(std::size_t title, std::string_view text) {
        block = block_of_title(title);
        at = At::Header;
        header_line = false;
        sink.block_start(number, text, block);
    }

    void end_block() {
        at = At::Seek;
        sink.block_end();
    }

    // The block ends at `text`, a line not its own, which may be the title
    // of the next block or the start of the triplets' banner.
    Step end_block_at(std::string_view text) {
        const bool singlets = block.multiplicity == 1;
        end_block();
        const std::string_view content = text::trim(text);
        if (singlets && is_stars(content)) {
            at = At::Banner;
            return Step::End;
        }
        seek_at(text, singlets);
        return Step::End;
    }

    // `text` comes while no block is open: it may be a title, or right
    // after singlets the banner that announces the triplets.
    void seek_at(std::string_view text, bool after_singlets) {
        at = At::Seek;
        if (after_singlets && text::trim(text) == kTripletBanner) {
            banner_line = number;
            at = At::Triplets;
            sink.triplets_announced(banner_line, text);
            return;
        }
        if (const std::optional<std::size_t> title = title_of(text)) start_block(*title, text);
    }

    Step fail_damaged_title(std::size_t title) {
        fail("a damaged title: '" + std::string(kTitles[title]) +
             "' was expected, as printed, alone on its line");
        return Step::Fault;
    }

    // A line between the triplets' banner and their title.
    Step await_triplets(std::string_view text, std::string_view content) {
        if (title_of(text)) {
            seek_at(text, false);
            return Step::More;
        }
        if (const std::optional<std::size_t> title = damaged_title(content))
            return fail_damaged_title(*title);
        // The block's own lines without its title: the title is damaged.
        if (content.starts_with(kHeaderStart) ||
            (content.starts_with("STATE ") && text::contains(content, "E="))) {
            fail("a line of a block of states before its title: '" +
                 std::string(kTitles[block.tda ? 1 : 4]) +
                 "' was expected first, for the triplets announced at line " +
                 std::to_string(banner_line));
            return Step::Fault;
        }
        return Step::More;
    }

    bool read_state_line(std::string_view line) {
        Cursor c(line);
        state = State{};
        symmetry_on_state_line = false;
        (void)c.take("STATE");
        if (!integer(c.word(":"), "the state number", kStateForm, state.number)) return false;
        if (!c.take(":"))
            return fail("':' was expected after the state number: " + std::string(kStateForm));
        if (!c.take("E="))
            return fail("'E=' was expected after 'STATE n:': " + std::string(kStateForm));
        if (!real(c.word(), "the energy in Eh", kStateForm, state.energy_eh) ||
            !expect_word(c, "au", "the energy in Eh") ||
            !real(c.word(), "the energy in eV", kStateForm, state.energy_ev) ||
            !expect_word(c, "eV", "the energy in eV") ||
            !real(c.word(), "the energy in cm**-1", kStateForm, state.energy_cm) ||
            !expect_word(c, "cm**-1", "the energy in cm**-1"))
            return false;
        if (c.take("<S**2>")) {
            if (!c.take("=")) return fail("'=' was expected after '<S**2>'");
            double s_squared = 0;
            if (!real(c.word(), "<S**2>", kStateForm, s_squared)) return false;
            state.s_squared = s_squared;
        }
        if (c.take("Sym:")) {
            const std::string_view irrep = c.word();
            if (irrep.empty() || irrep == "Mult")
                return fail("the irrep is missing after 'Sym:': " + std::string(kStateForm));
            state.symmetry.emplace(irrep);
            symmetry_on_state_line = true;
        }
        if (c.take("Mult")) {
            std::uint32_t m = 0;
            if (!integer(c.word(), "the multiplicity", kStateForm, m)) return false;
            if (m == 0 || m > 255)
                return fail("the multiplicity " + std::to_string(m) + " is not one");
            if (block.multiplicity && m != *block.multiplicity)
                return fail("the state has multiplicity " + std::to_string(m) + " in " +
                            block_name(block));
            state.multiplicity = static_cast<std::uint8_t>(m);
        }
        if (!c.at_end()) {
            const std::string_view rest = c.word();
            return fail("unexpected '" + std::string(rest) +
                        "' on the STATE line: " + std::string(kStateForm));
        }
        at = At::InState;
        return true;
    }

    // "33a" -> 33, 'a'.
    bool orbital(std::string_view t, std::string_view what, std::uint32_t& number_out, char& spin) {
        if (t.size() < 2 || (t.back() != 'a' && t.back() != 'b'))
            return fail(
                std::string(what) + " '" + std::string(t) +
                "' is not an orbital number followed by a or b: " + std::string(kExcitationForm));
        if (!integer(t.substr(0, t.size() - 1), what, kExcitationForm, number_out)) return false;
        spin = t.back();
        return true;
    }

    bool read_excitation(std::string_view line) {
        Cursor c(line);
        Excitation e;
        if (!orbital(c.word("-<"), "the orbital left", e.from, e.from_spin)) return false;
        if (c.take("<-")) {
            e.deexcitation = true;
        } else if (!c.take("->")) {
            return fail("'->' or '<-' was expected after the orbital left: " +
                        std::string(kExcitationForm));
        }
        if (!orbital(c.word(":"), "the orbital entered", e.to, e.to_spin)) return false;
        if (!c.take(":"))
            return fail("':' was expected after the orbitals: " + std::string(kExcitationForm));
        if (!real(c.word("("), "the weight", kExcitationForm, e.weight)) return false;
        if (!c.take("(c="))
            return fail("'(c=' was expected after the weight: " + std::string(kExcitationForm));
        if (!real(c.word(")"), "the coefficient", kExcitationForm, e.coefficient)) return false;
        if (!c.take(")") || !c.at_end())
            return fail("')' was expected to end the line after the coefficient: " +
                        std::string(kExcitationForm));
        state.excitations.push_back(e);
        return true;
    }

    bool read_symmetry(std::string_view content) {
        if (symmetry_on_state_line)
            return fail("a Symmetry line for a state whose STATE line gives its irrep ('Sym:')");
        if (state.symmetry) return fail("a second Symmetry line for one state");
        Cursor c(content);
        (void)c.take("Symmetry:");
        const std::string_view label = c.word();
        if (label.empty() || !c.at_end())
            return fail("a Symmetry line reads 'Symmetry: label', one word");
        state.symmetry.emplace(label);
        return true;
    }

    void end_state() {
        sink.state(state);
        state.excitations.clear();
        at = At::AfterState;
    }

    // Whether `content` (trimmed at its start) begins like an excitation line.
    static bool looks_like_excitation(std::string_view content) noexcept {
        return !content.empty() && content[0] >= '0' && content[0] <= '9';
    }

    static Step read_or_fault(bool read) noexcept { return read ? Step::More : Step::Fault; }

    Step line(std::string_view text);
};

Step StatesParser::Impl::line(std::string_view text) {
    const std::string_view content = text::trim(text);
    const bool blank = content.empty();
    switch (at) {
        case At::Seek:
            return Step::More;
        case At::Header:
            // (The dashes before the header are the title's underline.)
            if (blank || (!header_line && is_dashes(content))) return Step::More;
            if (content.starts_with("STATE")) return read_or_fault(read_state_line(content));
            if (!header_line && content.starts_with(kHeaderStart)) {
                header_line = true;
                return Step::More;
            }
            if (header_line) {
                // A header and no states: the block ends there, empty.
                if (is_dashes(content) || is_stars(content) || title_of(text))
                    return end_block_at(text);
                fail("a STATE line or " + std::string(kBlockEnd) +
                     " was expected after the header: " + std::string(kStateForm));
                return Step::Fault;
            }
            fail(
                "the header line 'the weight of the individual excitations ...' was expected "
                "after the title");
            return Step::Fault;
        case At::InState:
            if (blank) {
                end_state();
                return Step::More;
            }
            if (looks_like_excitation(content)) return read_or_fault(read_excitation(content));
            if (content.starts_with("Symmetry:")) return read_or_fault(read_symmetry(content));
            if (content.starts_with("STATE")) {
                // A state that no blank line ended.
                end_state();
                return read_or_fault(read_state_line(content));
            }
            fail(
                "an excitation line, a Symmetry line or a blank line was expected in a "
                "state: " +
                std::string(kExcitationForm));
            return Step::Fault;
        case At::AfterState:
            if (blank) return Step::More;
            if (content.starts_with("STATE")) return read_or_fault(read_state_line(content));
            if (is_dashes(content) || is_stars(content) || title_of(text))
                return end_block_at(text);
            if (const std::optional<std::size_t> title = damaged_title(content))
                return fail_damaged_title(*title);
            fail("a STATE line, a blank line or " + std::string(kBlockEnd) +
                 " was expected after a state: " + std::string(kStateForm));
            return Step::Fault;
        case At::Banner:
            seek_at(text, true);
            return Step::More;
        case At::Triplets:
            return await_triplets(text, content);
    }
    return Step::More;
}

StatesParser::StatesParser(StatesSink& sink) : p_(std::make_unique<Impl>(sink)) {}
StatesParser::~StatesParser() = default;

text::Want StatesParser::want() const noexcept {
    // While seeking, the banner is not looked for: it follows the singlets
    // at once, in the line after the row of stars that ends them.
    if (p_->at == Impl::At::Seek) return text::Want::marker(kTitles, kTitleNeedle);
    return text::Want::line();
}

void StatesParser::title(std::string_view title, std::uint64_t number) {
    p_->current = {};
    p_->number = number;
    // The title that came, among the titles waited for.
    const auto at = std::find(kTitles.begin(), kTitles.end(), title);
    p_->start_block(static_cast<std::size_t>(at - kTitles.begin()), title);
}

Step StatesParser::line(std::string_view line, std::uint64_t number) {
    p_->current = line;
    p_->number = number;
    return p_->line(line);
}

void StatesParser::unreadable_line() noexcept {
    if (p_->at == Impl::At::Banner) p_->at = Impl::At::Seek;
}

bool StatesParser::in_block() const noexcept {
    return p_->at != Impl::At::Seek && p_->at != Impl::At::Banner && p_->at != Impl::At::Triplets;
}

bool StatesParser::awaits_banner() const noexcept {
    return p_->at == Impl::At::Banner;
}

bool StatesParser::awaits_triplets() const noexcept {
    return p_->at == Impl::At::Triplets;
}

const parsers::section::Fault& StatesParser::fault() const noexcept {
    return p_->fault;
}

}  // namespace kelvaro::reader::kinds::states
