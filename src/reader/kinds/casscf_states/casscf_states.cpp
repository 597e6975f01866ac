/*
 * Turns the lines a caller hands over into calls on a sink, with one state machine, at_, for both
 * kinds of section. want() asks for rules of dashes while seeking and for plain lines in the other
 * states; rule() arms the look at the line under a rule, and both line() overloads go through
 * read(), which picks the reader for the current state. A reader walks a word cursor over the
 * trimmed line, converts its words through Fields, and checks them against block_ and the running
 * counters. A row moves the state and reaches the sink only once the whole line has passed. A
 * section is left through end_at_rule(), fail() or abandon(), and the counters are set afresh at
 * the next title.
 */
#include "reader/kinds/casscf_states/casscf_states.hpp"

#include <array>
#include <cstddef>
#include <utility>

#include "numbers/numbers.hpp"
#include "parsers/words.hpp"
#include "text/cursors.hpp"
#include "text/utf8.hpp"

namespace kelvaro::reader::kinds::casscf_states {

namespace {

// ORCA draws 45 dashes over a block's title and 29 over the transition
// energies' in every version read; any rule from kShortestRule to
// kLongestRule dashes is waited for, so that another width of the same box
// still finds its title.
constexpr std::size_t kShortestRule = 20;
constexpr std::size_t kLongestRule = 80;
// One run of 80 dashes in static storage. The entries of kRules are views into it, so it has to
// stay alive as long as they do; it has no terminating zero, and their lengths are given
// explicitly.
constexpr std::array<char, kLongestRule> kDashes = [] {
    std::array<char, kLongestRule> out{};
    for (char& c : out) c = '-';
    return out;
}();
// Entry i is a rule of 20 + i dashes, 61 entries in all: the 29 dashes of the transition energies
// are entry 9, the 45 of a block entry 25.
constexpr std::array<std::string_view, kLongestRule - kShortestRule + 1> kRules = [] {
    std::array<std::string_view, kLongestRule - kShortestRule + 1> out{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = std::string_view(kDashes.data(), kShortestRule + i);
    return out;
}();
// The shortest rule is part of every longer one, so a line without these 20 dashes in a row
// matches none of kRules.
constexpr std::string_view kRuleNeedle = kRules[0];

// This and the other k...Form texts go into the reasons of faults; nothing is matched against
// them. When a reader changes what it accepts, its text has to be changed by hand.
constexpr std::string_view kTitleForm =
    "the title reads 'CAS-SCF STATES FOR BLOCK n MULT= m NROOTS= k', with 'IRREP= x' before "
    "NROOTS in a run with symmetry";
constexpr std::string_view kRootForm =
    "a ROOT line reads 'ROOT n:  E= x Eh', then 'x eV  x cm**-1' for every root but root 0";
constexpr std::string_view kConfigurationForm =
    "a configuration line reads 'weight [index]: occupation', the occupation of 0, 1 and 2";
constexpr std::string_view kLowestForm =
    "the line reads 'LOWEST ROOT (ROOT n ,MULT m) = x Eh x eV'";
// Unlike the forms, this one is matched: header_line() compares the line with it word by word, and
// quotes it when they differ.
constexpr std::string_view kHeader = "STATE ROOT MULT DE/a.u. DE/eV DE/cm**-1";
constexpr std::string_view kTransitionForm =
    "a row reads 'state: root multiplicity dE/a.u. dE/eV dE/cm**-1'";
constexpr std::string_view kEndForm =
    "the section ends, after its blank lines, at the line of dashes over what ORCA prints next";

bool is_dashes(std::string_view t) noexcept {
    return text::is_run_of(t, '-');
}

// A rule that stands over a title, as it stands after trim leading.
bool is_title_rule(std::string_view after_trim_leading) noexcept {
    const std::string_view t = after_trim_leading;
    // The bounds are those of kRules, so a rule met at the end of a section counts as one over a
    // title just when its length is one that want() waits for: 45 dashes do, 19 or 81 do not.
    return t.size() >= kShortestRule && t.size() <= kLongestRule && is_dashes(t);
}

// Whether `word` (in capitals) occurs in `content`, letters in any case.
bool holds(std::string_view content, std::string_view word) noexcept {
    // The sum on the left keeps the unsigned arithmetic right: with a word longer than the content
    // the loop does not run, where content.size() - word.size() would wrap round.
    for (std::size_t at = 0; at + word.size() <= content.size(); ++at) {
        std::size_t k = 0;
        while (k < word.size() && parsers::ascii_upper(content[at + k]) == word[k]) ++k;
        if (k == word.size()) return true;
    }
    return false;
}

// Whether `content` holds at least `least` of `words`. It is asked of the
// line under every rule of a file: a line of the usual length is put in
// capitals once and searched for each word, as holds() would find it.
template <std::size_t N>
bool holds_most(std::string_view content, const std::array<std::string_view, N>& words,
                std::size_t least) noexcept {
    // Left uninitialised, as this runs often: only the first content.size() characters are
    // written, and `capitals` views no more than those.
    std::array<char, 256> upper;
    const bool short_line = content.size() <= upper.size();
    if (short_line)
        for (std::size_t i = 0; i < content.size(); ++i)
            upper[i] = parsers::ascii_upper(content[i]);
    // For a line over 256 characters this view is empty and is not searched; holds() then compares
    // the words in place, without a buffer.
    const std::string_view capitals(upper.data(), short_line ? content.size() : 0);
    // A word counts once however often it occurs, so a line that repeats one word does not come
    // nearer to `least`.
    std::size_t n = 0;
    for (const std::string_view w : words)
        n += (short_line ? capitals.find(w) != std::string_view::npos : holds(content, w)) ? 1 : 0;
    return n >= least;
}

// The words of each title, each short of its last character and in any
// case: a title damaged in one place (a character lost or put in front, a
// word in another case) still holds all but one of them, and no other title
// that ORCA draws a rule over holds more than two.
constexpr std::array<std::string_view, 5> kStatesWords = {"CAS-SC", "STATE", "BLOC", "MULT",
                                                          "NROOT"};
// Three of these four are enough in after_rule(): 'SA-CASSCF TRANSITION ENERGY' lacks only ENERGIE
// and is taken for a damaged title.
constexpr std::array<std::string_view, 4> kTransitionsWords = {"SA-", "CASSC", "TRANSITIO",
                                                               "ENERGIE"};

bool starts_with_digit(std::string_view t) noexcept {
    return !t.empty() && t[0] >= '0' && t[0] <= '9';
}

using Cursor = parsers::WordCursor;

std::string quoted(std::string_view t) {
    // An empty word means that the cursor found nothing more, so the reason says 'not the end of
    // the line' instead of showing empty quotes.
    if (t.empty()) return "the end of the line";
    return "'" + std::string(t) + "'";
}

// The readings of the fields of one line. Each gives false, with `reason`
// set, when its field does not read.
class Fields {
public:
    explicit Fields(std::string_view form) noexcept : form_(form) {}

    // `out` is written only when the text reads, so after a failure the caller's field still has
    // its initial value. The same holds for integer() and multiplicity().
    bool real(std::string_view t, std::string_view what, double& out) {
        const numbers::Read<double> r = numbers::read_real64(t);
        if (r.ok()) {
            out = r.value;
            return true;
        }
        return fail(t, what, "is not a number");
    }

    bool integer(std::string_view t, std::string_view what, std::uint32_t& out) {
        const numbers::Read<std::uint32_t> r = numbers::read_u32(t);
        if (r.ok()) {
            out = r.value;
            return true;
        }
        return fail(t, what, "is not a number of 32 bits");
    }

    bool multiplicity(std::string_view t, std::uint8_t& out) {
        std::uint32_t m = 0;
        if (!integer(t, "the multiplicity", m)) return false;
        // The range is checked on the 32-bit value, before it is narrowed: 259 cast straight to 8
        // bits would pass for a multiplicity of 3.
        if (m == 0 || m > 255) return fail(t, "the multiplicity", "is not one");
        out = static_cast<std::uint8_t>(m);
        return true;
    }

    // `word` was expected next, and `got` came instead.
    bool expected(std::string_view word, std::string_view after, std::string_view got) {
        // With 'MUL=' in a title this gives "'MULT=' was expected after the block number, not
        // 'MUL='", then the form. The callers ignore the false and hand `reason` to Parser::fail()
        // themselves.
        reason = "'" + std::string(word) + "' was expected after " + std::string(after) + ", not " +
                 quoted(got) + ": " + std::string(form_);
        return false;
    }

    // An empty text is a missing field: the reason then shows the form of the line, and `why` is
    // not used. Otherwise it quotes the text and says why it was refused, without the form.
    bool fail(std::string_view t, std::string_view what, std::string_view why) {
        if (t.empty())
            reason = std::string(what) + " is missing: " + std::string(form_);
        else
            reason = std::string(what) + " '" + std::string(t) + "' " + std::string(why);
        return false;
    }

    std::string reason;

private:
    // A view, not a copy: the forms passed in are constants with static storage.
    std::string_view form_;
};

}  // namespace

text::Want Parser::want() const noexcept {
    // Seek is the one state in which the caller may skip ahead to a rule. From AfterRule on, a
    // blank line or a line of plain text matters as well, so all lines are wanted.
    if (at_ == At::Seek) return text::Want::marker(kRules, kRuleNeedle);
    return text::Want::line();
}

void Parser::rule() noexcept {
    // Set whatever the state was. The counters can keep old values here, because the titles reset
    // them before any row is read.
    at_ = At::AfterRule;
}

Step Parser::fail(std::string reason) {
    // The number is asked of numbers_ only here, and only while the overload that takes it is
    // running; otherwise number_ holds it. The line is copied untrimmed, since current_ is a view
    // of the caller's text and the fault outlives the call.
    fault_ = {{numbers_ != nullptr ? numbers_->line_number() : number_, std::string(current_)},
              std::move(reason)};
    // The line may be the damaged rule over the next title (ORCA 4 prints
    // the next block right after a block's blank lines): the next line is
    // looked at for one.
    at_ = At::AfterRule;
    return Step::Fault;
}

Step Parser::end_at_rule() noexcept {
    // The rule that ends a section may be the one over the next title. It has been consumed as a
    // line and will not come again as a marker, so AfterRule is set here; a dash line of another
    // length, say 10, goes back to seeking.
    at_ = is_title_rule(text::trim_leading(current_)) ? At::AfterRule : At::Seek;
    return Step::End;
}

Step Parser::line(std::string_view line, const text::LineConsumer& numbers) {
    numbers_ = &numbers;
    const Step step = read(line);
    // `numbers` is lent for this call only. The pointer is cleared so that a later fault under the
    // other overload takes number_ and not an object that may be gone.
    numbers_ = nullptr;
    return step;
}

Step Parser::line(std::string_view line, std::uint64_t number) {
    number_ = number;
    return read(line);
}

Step Parser::read(std::string_view line) {
    // The untrimmed line is kept next to `content` because fail() reports it as printed, and the
    // tests for a title's rule start from it.
    current_ = line;
    const std::string_view content = text::trim(line);
    const bool blank = content.empty();
    switch (at_) {
        case At::Seek:
            // A line handed over while seeking changes nothing: only rule() leads from here to a
            // title.
            return Step::More;
        case At::AfterRule:
            return after_rule(content);

        case At::StatesUnderline:
            if (!is_dashes(content))
                return fail("the title is not followed by its underline, a line of dashes");
            at_ = At::StatesGap;
            return Step::More;
        case At::StatesGap:
            // Any number of blank lines passes, none included: a ROOT line right under the
            // underline is read too.
            if (blank) return Step::More;
            if (content.starts_with("ROOT")) return root_line(content);
            return fail("the first ROOT line was expected after the title: " +
                        std::string(kRootForm));
        case At::Roots:
            // `content` is trimmed, so a configuration is known by the first digit of its weight.
            // A line that starts with '-' or '.' goes to the general fault below.
            if (starts_with_digit(content)) return configuration_line(content);
            if (content.starts_with("ROOT")) return root_line(content);
            if (blank) {
                // A blank line closes the list of roots, so the count is checked here: with
                // NROOTS= 3 and two roots read, it is a fault and not a short block.
                if (roots_read_ != block_.roots)
                    return fail("the roots end after " + std::to_string(roots_read_) + " of the " +
                                std::to_string(block_.roots) + " that NROOTS announces");
                at_ = At::StatesTail;
                return Step::More;
            }
            return fail("a configuration line, a ROOT line or a blank line was expected: " +
                        std::string(kConfigurationForm));
        case At::StatesTail:
            if (blank) return Step::More;
            // Dashes end the block only in this state, after at least one blank line. Right after
            // a configuration, in Roots, the same line is a fault. Any number of dashes ends the
            // section; end_at_rule() looks at the length.
            if (is_dashes(content)) return end_at_rule();
            return fail("a blank line or the end of the block was expected after its last root " +
                        std::to_string(block_.roots - 1) + ": " + std::string(kEndForm));

        case At::TransitionsUnderline:
            if (!is_dashes(content))
                return fail("the title is not followed by its underline, a line of dashes");
            at_ = At::LowestGap;
            return Step::More;
        case At::LowestGap:
            if (blank) return Step::More;
            if (content.starts_with("LOWEST ROOT")) return lowest_line(content);
            return fail("the LOWEST ROOT line was expected after the title: " +
                        std::string(kLowestForm));
        case At::HeaderGap:
            if (blank) return Step::More;
            // The first line that is not blank has to be the header; header_line() makes a fault
            // of anything else.
            return header_line(content);
        case At::Rows:
            // The section announces no number of rows, so unlike the blank line after the roots
            // this one has no count to be checked against.
            if (blank) {
                at_ = At::TransitionsTail;
                return Step::More;
            }
            return transition_line(content);
        case At::TransitionsTail:
            if (blank) return Step::More;
            if (is_dashes(content)) return end_at_rule();
            return fail("a blank line or the end of the transition energies was expected: " +
                        std::string(kEndForm));
    }
    return Step::More;
}

Step Parser::after_rule(std::string_view content) {
    if (is_title_rule(text::trim_leading(current_)))
        return Step::More;  // a title's box may be doubled
    // The size is compared first so that whitespace_len_at() is asked about a position inside the
    // line. 'CAS-SCF STATES FOR BLOCK1 MULT= 3 NROOTS= 2' has no blank there, falls through, and
    // is caught below as a damaged title.
    if (content.starts_with(kStatesTitle) && content.size() > kStatesTitle.size() &&
        text::whitespace_len_at(content, kStatesTitle.size()) != 0) {
        kind_ = Section::States;
        // start() comes before the title is read. Consumer opens its outcome in it and records a
        // fault only when one is open, so a bad title would go unrecorded if the order were turned
        // round.
        sink_.start(kind_);
        return states_title(content);
    }
    if (content == kTransitionsTitle) {
        kind_ = Section::Transitions;
        sink_.start(kind_);
        // Each table counts its states from 1 again; without the reset, the first row of a second
        // table would be refused.
        states_read_ = 0;
        at_ = At::TransitionsUnderline;
        return Step::More;
    }
    // A title that is not as printed: its section must not go unseen.
    if (holds_most(content, kStatesWords, kStatesWords.size() - 1)) {
        // For example 'AS-SCF STATES FOR BLOCK 1 MULT= 3 NROOTS= 2' has lost its first letter and
        // with it CAS-SC, but it holds the other four words. start() is called so that the fault
        // falls to a section of the right kind.
        kind_ = Section::States;
        sink_.start(kind_);
        return fail("a damaged title: " + std::string(kTitleForm));
    }
    if (holds_most(content, kTransitionsWords, kTransitionsWords.size() - 1)) {
        kind_ = Section::Transitions;
        sink_.start(kind_);
        return fail("a damaged title: '" + std::string(kTransitionsTitle) +
                    "' was expected, alone on its line");
    }
    // Ordinary text under a rule: back to waiting for rules, so that the lines after it need not
    // be handed over.
    at_ = At::Seek;
    return Step::More;
}

Step Parser::states_title(std::string_view content) {
    Cursor c(content.substr(kStatesTitle.size()));
    Fields f(kTitleForm);
    // Everything kept per block is cleared before the first field is read, so no irrep, root count
    // or occupation length of the block before can reach this one.
    block_ = Block{};
    roots_read_ = 0;
    occupation_size_ = 0;
    if (!f.integer(c.word(), "the block number", block_.block)) return fail(std::move(f.reason));
    if (!c.take("MULT=")) {
        f.expected("MULT=", "the block number", c.word());
        return fail(std::move(f.reason));
    }
    if (!f.multiplicity(c.word(), block_.multiplicity)) return fail(std::move(f.reason));
    if (c.take("IRREP=")) {
        const std::string_view irrep = c.word();
        // In 'IRREP= NROOTS= 2' the next word is 'NROOTS=', which would otherwise be stored as the
        // name of the irrep.
        if (irrep.empty() || irrep.starts_with("NROOTS="))
            return fail("the irrep is missing after 'IRREP=': " + std::string(kTitleForm));
        block_.irrep.emplace(irrep);
    }
    if (!c.take("NROOTS=")) {
        f.expected("NROOTS=", block_.irrep ? "the irrep" : "the multiplicity", c.word());
        return fail(std::move(f.reason));
    }
    if (!f.integer(c.word(), "the number of roots", block_.roots)) return fail(std::move(f.reason));
    // The later states rely on at least one root: the fault in StatesTail names the last one as
    // roots - 1, which would wrap round for 0.
    if (block_.roots == 0) return fail("NROOTS= 0: a block has at least one root");
    if (!c.at_end())
        return fail("unexpected '" + std::string(c.rest()) +
                    "' after the number of roots: " + std::string(kTitleForm));
    at_ = At::StatesUnderline;
    // The sink gets the block only when the title has read to its end. block_ stays as it is
    // afterwards, for the root lines are checked against its number of roots.
    sink_.block(block_);
    return Step::More;
}

Step Parser::root_line(std::string_view content) {
    Cursor c(content);
    Fields f(kRootForm);
    Root r;
    (void)c.take("ROOT");
    if (!f.integer(c.word(":"), "the root number", r.root)) return fail(std::move(f.reason));
    if (!c.take(":")) {
        f.expected(":", "the root number", c.word());
        return fail(std::move(f.reason));
    }
    // This has to come before the check of the order: under NROOTS= 2, a third root numbered 2
    // equals roots_read_ and would pass as the next one.
    if (roots_read_ == block_.roots)
        return fail("root " + std::to_string(r.root) + " after the last of the " +
                    std::to_string(block_.roots) + " roots that NROOTS announces");
    // Counting from 0, the number of roots read is also the number of the next root, so a root
    // repeated or left out shows here.
    if (r.root != roots_read_)
        return fail("root " + std::to_string(r.root) + " where root " +
                    std::to_string(roots_read_) +
                    " was expected: the roots of a block are numbered from 0 in order");
    if (!c.take("E=")) {
        f.expected("E=", "'ROOT n:'", c.word());
        return fail(std::move(f.reason));
    }
    if (!f.real(c.word(), "the energy in Eh", r.energy_eh)) return fail(std::move(f.reason));
    if (const std::string_view w = c.word(); w != "Eh") {
        f.expected("Eh", "the energy", w);
        return fail(std::move(f.reason));
    }
    if (r.root == 0) {
        if (!c.at_end())
            return fail(
                "unexpected '" + std::string(c.rest()) +
                "' after the energy of root 0, which is printed alone: " + std::string(kRootForm));
    } else {
        // Read into plain doubles, because real() fills a double and the fields of Root are
        // optional. They are set together once the line has read to its end; for root 0 both stay
        // empty.
        double ev = 0;
        double cm = 0;
        if (!f.real(c.word(), "the energy above root 0 in eV", ev))
            return fail(std::move(f.reason));
        if (const std::string_view w = c.word(); w != "eV") {
            f.expected("eV", "the energy above root 0 in eV", w);
            return fail(std::move(f.reason));
        }
        if (!f.real(c.word(), "the energy above root 0 in cm**-1", cm))
            return fail(std::move(f.reason));
        if (const std::string_view w = c.word(); w != "cm**-1") {
            f.expected("cm**-1", "the energy above root 0 in cm**-1", w);
            return fail(std::move(f.reason));
        }
        if (!c.at_end())
            return fail("unexpected '" + std::string(c.rest()) +
                        "' after 'cm**-1': " + std::string(kRootForm));
        r.delta_ev = ev;
        r.delta_cm = cm;
    }
    // Counted only after the last check, so a refused line does not count as a root.
    ++roots_read_;
    at_ = At::Roots;
    sink_.root(r);
    return Step::Row;
}

Step Parser::configuration_line(std::string_view content) {
    Cursor c(content);
    Fields f(kConfigurationForm);
    Configuration k;
    // The range check that follows is written as a negation so that a value that is not a number,
    // for which both comparisons are false, is refused too.
    if (!f.real(c.word("["), "the weight", k.weight)) return fail(std::move(f.reason));
    // A weight is the square of a coefficient of a normalised vector.
    if (!(k.weight >= 0 && k.weight <= 1))
        return fail("the weight '" + std::string(content.substr(0, content.find_first_of(" \t["))) +
                    "' is not between 0 and 1");
    if (!c.take("[")) {
        f.expected("[", "the weight", c.word());
        return fail(std::move(f.reason));
    }
    if (!f.integer(c.word("]"), "the index of the configuration", k.index))
        return fail(std::move(f.reason));
    if (!c.take("]")) {
        f.expected("]", "the index of the configuration", c.word());
        return fail(std::move(f.reason));
    }
    if (!c.take(":")) {
        f.expected(":", "'[index]'", c.word());
        return fail(std::move(f.reason));
    }
    k.occupation = c.word();
    if (k.occupation.empty())
        return fail("the occupation is missing: " + std::string(kConfigurationForm));
    if (k.occupation.find_first_not_of("012") != std::string_view::npos)
        return fail("the occupation '" + std::string(k.occupation) +
                    "' is not one of 0, 1 and 2 per active orbital");
    if (!c.at_end())
        return fail("unexpected '" + std::string(c.rest()) +
                    "' after the occupation: " + std::string(kConfigurationForm));
    // 0 means that the block has had no configuration yet, which works because an empty occupation
    // was refused above. If the first is '1210' the length is 4, for all roots of the block, and a
    // later '121' is a fault.
    if (occupation_size_ == 0) {
        occupation_size_ = k.occupation.size();
    } else if (k.occupation.size() != occupation_size_) {
        return fail("the occupation '" + std::string(k.occupation) + "' has " +
                    std::to_string(k.occupation.size()) + " orbitals, the block's first " +
                    std::to_string(occupation_size_));
    }
    sink_.configuration(k);
    return Step::Row;
}

Step Parser::lowest_line(std::string_view content) {
    Cursor c(content);
    Fields f(kLowestForm);
    Lowest l;
    (void)c.take("LOWEST ROOT");
    // Two takes, so the parenthesis may already be consumed when ROOT is not found; the reason
    // then quotes the word after it.
    if (!c.take("(") || !c.take("ROOT")) {
        f.expected("(ROOT", "'LOWEST ROOT'", c.word());
        return fail(std::move(f.reason));
    }
    if (!f.integer(c.word(","), "the root", l.root)) return fail(std::move(f.reason));
    if (!c.take(",") || !c.take("MULT")) {
        f.expected(",MULT", "the root", c.word());
        return fail(std::move(f.reason));
    }
    if (!f.multiplicity(c.word(")"), l.multiplicity)) return fail(std::move(f.reason));
    if (!c.take(")") || !c.take("=")) {
        f.expected(") =", "the multiplicity", c.word());
        return fail(std::move(f.reason));
    }
    if (!f.real(c.word(), "the energy in Eh", l.energy_eh)) return fail(std::move(f.reason));
    if (const std::string_view w = c.word(); w != "Eh") {
        f.expected("Eh", "the energy in Eh", w);
        return fail(std::move(f.reason));
    }
    if (!f.real(c.word(), "the energy in eV", l.energy_ev)) return fail(std::move(f.reason));
    if (const std::string_view w = c.word(); w != "eV") {
        f.expected("eV", "the energy in eV", w);
        return fail(std::move(f.reason));
    }
    if (!c.at_end())
        return fail("unexpected '" + std::string(c.rest()) +
                    "' after 'eV': " + std::string(kLowestForm));
    // From here the next line that is not blank is read as the column header, so a section has a
    // single LOWEST ROOT line.
    at_ = At::HeaderGap;
    sink_.lowest(l);
    return Step::More;
}

Step Parser::header_line(std::string_view content) {
    // The column names, whatever the blanks between them.
    Cursor c(content);
    // The expected header is split in the same way as the line, and the two are compared in step.
    // The loop ends with the last expected word, so a column beyond the six is left for the
    // at_end() check.
    Cursor want(kHeader);
    for (std::string_view w = want.word(); !w.empty(); w = want.word())
        if (c.word() != w)
            return fail("the column header '" + std::string(kHeader) +
                        "' was expected after the LOWEST ROOT line");
    if (!c.at_end())
        return fail("the column header '" + std::string(kHeader) +
                    "' was expected after the LOWEST ROOT line");
    at_ = At::Rows;
    return Step::More;
}

Step Parser::transition_line(std::string_view content) {
    Cursor c(content);
    Fields f(kTransitionForm);
    Transition t;
    if (!f.integer(c.word(":"), "the state number", t.state)) return fail(std::move(f.reason));
    if (!c.take(":")) {
        f.expected(":", "the state number", c.word());
        return fail(std::move(f.reason));
    }
    // With no row read yet, state 1 is expected. After it a second 1 or a 3 is refused, so a row
    // lost or printed twice does not pass unseen.
    if (t.state != states_read_ + 1)
        return fail("state " + std::to_string(t.state) + " where state " +
                    std::to_string(states_read_ + 1) +
                    " was expected: the states are numbered from 1 in order");
    // The root has no order to keep, unlike the state: it counts within its multiplicity, as in
    // the sample, where state 1 is root 0 of multiplicity 3.
    if (!f.integer(c.word(), "the root", t.root)) return fail(std::move(f.reason));
    if (!f.multiplicity(c.word(), t.multiplicity)) return fail(std::move(f.reason));
    if (!f.real(c.word(), "the energy in Eh", t.delta_eh)) return fail(std::move(f.reason));
    if (!f.real(c.word(), "the energy in eV", t.delta_ev)) return fail(std::move(f.reason));
    if (!f.real(c.word(), "the energy in cm**-1", t.delta_cm)) return fail(std::move(f.reason));
    if (!c.at_end())
        return fail("unexpected '" + std::string(c.rest()) +
                    "' after the energy in cm**-1: " + std::string(kTransitionForm));
    // Counted once the whole row has read. The state stays Rows, so rows follow one another until
    // a blank line.
    ++states_read_;
    sink_.transition(t);
    return Step::Row;
}

}  // namespace kelvaro::reader::kinds::casscf_states
