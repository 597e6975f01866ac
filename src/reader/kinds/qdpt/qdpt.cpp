/*
 * Reads one QDPT block line by line as a state machine and passes what it reads to a sink. title()
 * resets the counters and the header, then line() moves through the steps in the fixed order of
 * the printout. The sink gets the eigenvalue lines first, then the completed header, then each
 * state followed by its components. The two counters tie the parts together: eigenvalues and
 * states must both be numbered from 0 without gaps, and the block may only end when as many states
 * as eigenvalues were read. Any mismatch goes through fail(), which returns the parser to seeking
 * a title.
 */
#include "reader/kinds/qdpt/qdpt.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "numbers/numbers.hpp"
#include "parsers/half_integer.hpp"
#include "text/cursors.hpp"

namespace kelvaro::reader::kinds::qdpt {

namespace {

// The diagonal energies a QDPT step can take; each title names one.
constexpr std::array<std::string_view, 2> kTitles = {
    "QDPT WITH CASSCF DIAGONAL ENERGIES",
    "QDPT WITH NEVPT2 DIAGONAL ENERGIES",
};
constexpr std::string_view kNeedle = " DIAGONAL ENERGIES";
constexpr std::string_view kTitleLead = "QDPT WITH ";

constexpr std::string_view kLowestLead = "Lowest eigenvalue of the SOC matrix:";
constexpr std::string_view kStabilizationLead = "Energy stabilization:";
constexpr std::string_view kLevelsLead = "Eigenvalues:";
// The words expected after 'Eigenvalues:', compared field by field. The entry between '=' and 'K'
// has no fixed word: it is where the temperature stands.
constexpr std::array<std::string_view, 9> kLevelsWords = {
    "cm-1", "eV", "Boltzmann", "populations", "at", "T", "=", "", "K"};
constexpr std::string_view kThresholdLead = "The threshold for printing is";
constexpr std::string_view kVectors = "Eigenvectors:";
constexpr std::array<std::string_view, 8> kColumns = {"Weight", "Real", "Image", ":",
                                                      "Block",  "Root", "Spin",  "Ms"};
// The banners between the title and the eigenvalues.
constexpr std::array<std::string_view, 2> kBanners = {"COMPUTING QDPT HAMILTONIAN",
                                                      "Doing QDPT with ONLY SOC!"};
constexpr std::string_view kComponentForm = "'weight real imag : block root spin Ms'";

std::string quoted(std::string_view s) {
    return "'" + std::string(s) + "'";
}

// Splits s into fields and succeeds only when there are exactly N, so both a missing and a surplus
// field make the line unreadable. With N = 2, '-1315.94807 cm-1' passes, while '-1315.94807' and
// '-1315.94807 cm-1 x' do not. The fields are views into s and are valid only as long as its text
// is.
template <std::size_t N>
std::optional<std::array<std::string_view, N>> exactly(std::string_view s) {
    std::array<std::string_view, N> out;
    text::FieldCursor fields(s);
    for (std::string_view& f : out) {
        const std::optional<std::string_view> next = fields.next();
        if (!next) return std::nullopt;
        f = *next;
    }
    if (fields.next()) return std::nullopt;
    return out;
}

std::optional<std::pair<std::string_view, std::string_view>> one_colon(std::string_view s) {
    const std::size_t at = s.find(':');
    if (at == std::string_view::npos || s.find(':', at + 1) != std::string_view::npos)
        return std::nullopt;
    return std::pair{s.substr(0, at), s.substr(at + 1)};
}

bool is_rule_of(std::string_view content, char c) noexcept {
    // The minimum length keeps an empty line from counting as a rule, as the loop below would find
    // no wrong character in it. '--' is not a rule, '---' is.
    if (content.size() < 3) return false;
    for (const char x : content)
        if (x != c) return false;
    return true;
}

// The one number of `s` (blanks around it), and what it is when it is not.
std::optional<double> one_number(std::string_view s) {
    const auto f = exactly<1>(s);
    if (!f) return std::nullopt;
    const auto r = numbers::read_real64((*f)[0]);
    if (!r.ok()) return std::nullopt;
    return r.value;
}

}  // namespace

// Only while seeking does the parser ask for titles; inside a block it needs every line, blank
// ones included, because they end the eigenvalue table and the eigenvectors.
text::Want Parser::want() const noexcept {
    if (step_ == Where::Seek) return text::Want::marker(kTitles, kNeedle);
    return text::Want::line();
}

// Starts a block from a clean state, whatever the last one left behind: old counts would make
// eigenvalue 0 or state 0 look out of order. The name is cut out of the constant title, not out of
// the argument, so header_.diagonal stays valid after the caller's line is gone. For 'QDPT WITH
// CASSCF DIAGONAL ENERGIES' it takes 34 - 10 - 18 = 6 characters from position 10, 'CASSCF'.
void Parser::title(std::string_view title) noexcept {
    header_ = Header{};
    for (const std::string_view t : kTitles)
        if (t == text::trim(title))
            header_.diagonal =
                t.substr(kTitleLead.size(), t.size() - kTitleLead.size() - kNeedle.size());
    levels_ = 0;
    states_ = 0;
    reason_.clear();
    step_ = Where::Rule;
}

// Every fault leaves the block at once. Until title() is called again, a further line() only
// yields another fault.
Step Parser::fail(std::string reason) {
    reason_ = std::move(reason);
    step_ = Where::Seek;
    return Step::Fault;
}

Step Parser::line(std::string_view line) {
    const std::string_view content = text::trim(line);
    // Cleared on every call, so the flag speaks of the last line only.
    fault_at_title_ = false;
    // This runs before the step is looked at, so a title is recognised wherever the open block
    // stands. Otherwise it would fail as an ordinary unreadable line, and the caller would not
    // learn that a new block starts on it.
    if (step_ != Where::Seek)
        for (const std::string_view t : kTitles)
            if (content == t) {
                fault_at_title_ = true;
                return fail("a new QDPT block begins before this one ends");
            }
    switch (step_) {
        case Where::Seek:
            return fail("a line outside a QDPT block");
        case Where::Rule:
            if (!is_rule_of(content, '-'))
                return fail("the title is not followed by a rule of '-'");
            step_ = Where::Preamble;
            return Step::More;
        case Where::Preamble: {
            // Blank lines, rules of '*' and the known banners may come in any number and order;
            // the step changes only at the lowest eigenvalue.
            if (content.empty() || is_rule_of(content, '*')) return Step::More;
            for (const std::string_view b : kBanners)
                if (content == b) return Step::More;
            if (!content.starts_with(kLowestLead))
                return fail("expected 'Lowest eigenvalue of the SOC matrix: ... Eh'");
            const std::string_view rest = content.substr(kLowestLead.size());
            const auto f = exactly<2>(rest);
            // A wrong field count or unit is turned into a failed read, so the single check below
            // covers these cases as well as a malformed number.
            const auto v = f && (*f)[1] == "Eh"
                               ? numbers::read_real64((*f)[0])
                               : numbers::Read<double>{0, numbers::ReadError::Empty};
            if (!v.ok())
                return fail(
                    "the lowest eigenvalue reads 'Lowest eigenvalue of the SOC matrix: "
                    "number Eh'");
            header_.lowest_eigenvalue_eh = v.value;
            step_ = Where::Stabilize;
            return Step::More;
        }
        case Where::Stabilize: {
            const auto f = content.starts_with(kStabilizationLead)
                               ? exactly<2>(content.substr(kStabilizationLead.size()))
                               : std::nullopt;
            const auto v = f && (*f)[1] == "cm-1"
                               ? numbers::read_real64((*f)[0])
                               : numbers::Read<double>{0, numbers::ReadError::Empty};
            if (!v.ok()) return fail("expected 'Energy stabilization: number cm-1'");
            header_.stabilization_cm1 = v.value;
            step_ = Where::Levels;
            return Step::More;
        }
        case Where::Levels: {
            constexpr std::string_view form =
                "expected 'Eigenvalues: cm-1 eV Boltzmann populations at T = number K'";
            if (!content.starts_with(kLevelsLead)) return fail(std::string(form));
            text::FieldCursor fields(content.substr(kLevelsLead.size()));
            // Fixed words must match exactly and in order; running out of fields early is a fault
            // of form, while a bad temperature gets a reason that quotes it.
            for (const std::string_view w : kLevelsWords) {
                const std::optional<std::string_view> f = fields.next();
                if (!f) return fail(std::string(form));
                if (w.empty()) {
                    const auto t = numbers::read_real64(*f);
                    if (!t.ok()) return fail("the temperature " + quoted(*f) + " is not a number");
                    header_.temperature_k = t.value;
                } else if (*f != w) {
                    return fail(std::string(form));
                }
            }
            if (fields.next()) return fail(std::string(form));
            step_ = Where::Level;
            return Step::More;
        }
        // The table has no announced length: a blank line ends it, and levels_ then holds the
        // number of states to expect. A blank line right after the table's header is accepted and
        // leaves levels_ at 0.
        case Where::Level:
            if (content.empty()) {
                step_ = Where::Threshold;
                return Step::More;
            }
            return read_level(content);
        case Where::Threshold: {
            const auto v = content.starts_with(kThresholdLead)
                               ? one_number(content.substr(kThresholdLead.size()))
                               : std::nullopt;
            if (!v) return fail("expected 'The threshold for printing is number'");
            header_.threshold = *v;
            step_ = Where::Vectors;
            return Step::More;
        }
        case Where::Vectors:
            if (content != kVectors) return fail("expected 'Eigenvectors:'");
            step_ = Where::Columns;
            return Step::More;
        case Where::Columns: {
            text::FieldCursor fields(content);
            // A header that is too short fails here too, because an exhausted cursor gives
            // nullopt, which never equals a word.
            for (const std::string_view w : kColumns)
                if (fields.next() != std::optional<std::string_view>(w))
                    return fail(
                        "expected the column header 'Weight Real Image : Block Root Spin Ms'");
            if (fields.next())
                return fail("expected the column header 'Weight Real Image : Block Root Spin Ms'");
            // The header can go out only now, since the threshold is printed after the eigenvalue
            // table. The sink therefore has all levels before the header, and the header before
            // any state.
            sink_.header(header_);
            step_ = Where::FirstState;
            return Step::More;
        }
        // With levels_ at 0 a blank line leads straight to the closing rule. With one or more
        // levels it is a fault, as the first state has to follow.
        case Where::FirstState:
            // A table without states has no eigenvectors either.
            if (content.empty() && levels_ == 0) {
                step_ = Where::AfterEmpty;
                return Step::More;
            }
            if (!content.starts_with("STATE"))
                return fail("expected a state line 'STATE n: energy'");
            return read_state(content);
        // Blank lines are not allowed between states: the first one ends the eigenvectors and must
        // come after the last state. With 4 eigenvalues and only states 0 to 2 read, it is a fault
        // that reports 3 of 4.
        case Where::InState:
            if (content.empty()) {
                if (states_ != levels_)
                    return fail("the eigenvectors end after " + std::to_string(states_) +
                                " of the " + std::to_string(levels_) +
                                " states of the eigenvalue table");
                step_ = Where::AfterEmpty;
                return Step::More;
            }
            if (content.starts_with("STATE")) return read_state(content);
            return read_component(content);
        case Where::AfterEmpty:
            // The rule of '*' belongs to the block and is consumed by it; End is returned for this
            // very line.
            if (!is_rule_of(content, '*'))
                return fail("expected the rule of '*' after the block's eigenvectors");
            step_ = Where::Seek;
            return Step::End;
    }
    return fail("a line outside a QDPT block");
}

// "   4:          135.65        0.0168       1.03e-01"
Step Parser::read_level(std::string_view content) {
    constexpr std::string_view form =
        "a line of the eigenvalue table reads 'n: cm-1 eV population'";
    const auto halves = one_colon(content);
    const auto n = halves ? exactly<1>(halves->first) : std::nullopt;
    const auto values = halves ? exactly<3>(halves->second) : std::nullopt;
    if (!n || !values) return fail(std::string(form));
    const auto number = numbers::read_u32((*n)[0]);
    // The printed number must equal the count so far, so a skipped or repeated line is caught and
    // a level's position in the sink's order is its state number. After levels 0 to 3, only 4 is
    // accepted.
    if (!number.ok() || number.value != levels_)
        return fail("the eigenvalue " + quoted((*n)[0]) + " is not the next, " +
                    std::to_string(levels_));
    constexpr std::array<std::string_view, 3> kNames = {"the energy", "the energy",
                                                        "the population"};
    std::array<double, 3> v{};
    for (std::size_t k = 0; k < 3; ++k) {
        const auto r = numbers::read_real64((*values)[k]);
        if (!r.ok())
            return fail(std::string(kNames[k]) + ' ' + quoted((*values)[k]) + " is not a number");
        v[k] = r.value;
    }
    // Checked before counting up, as the increment would otherwise wrap to 0 and the numbering
    // would start again.
    if (levels_ == UINT32_MAX) return fail("the eigenvalue table has too many lines");
    ++levels_;
    // The level goes out only after all three values have been read, so the sink never sees half a
    // line.
    sink_.level({v[0], v[1], v[2]});
    return Step::More;
}

// "STATE   4:     135.6469"
Step Parser::read_state(std::string_view content) {
    constexpr std::string_view form = "a state line reads 'STATE n: energy'";
    // The caller has checked that the line starts with 'STATE', so dropping 5 characters is within
    // range. 'STATE   4:     135.6469' leaves '   4' and '     135.6469' on the two sides of the
    // colon.
    const auto halves = one_colon(content.substr(5));
    const auto n = halves ? exactly<1>(halves->first) : std::nullopt;
    const auto e = halves ? exactly<1>(halves->second) : std::nullopt;
    if (!n || !e) return fail(std::string(form));
    const auto number = numbers::read_u32((*n)[0]);
    if (!number.ok() || number.value != states_)
        return fail("the state " + quoted((*n)[0]) + " is not the next, " +
                    std::to_string(states_));
    // This keeps every state number below the number of levels, which lets a sink use it as an
    // index into the levels it was given.
    if (states_ >= levels_)
        return fail("the state " + quoted((*n)[0]) + " is not in the eigenvalue table");
    const auto energy = numbers::read_real64((*e)[0]);
    if (!energy.ok()) return fail("the energy " + quoted((*e)[0]) + " is not a number");
    ++states_;
    step_ = Where::InState;
    sink_.state({number.value, energy.value});
    return Step::More;
}

Step Parser::read_component(std::string_view content) {
    const auto halves = one_colon(content);
    const auto coefficients = halves ? exactly<3>(halves->first) : std::nullopt;
    const auto labels = halves ? exactly<4>(halves->second) : std::nullopt;
    if (!coefficients || !labels)
        return fail("a component line reads " + std::string(kComponentForm));
    Component c;
    constexpr std::array<std::string_view, 3> kNames = {"the weight", "the real part",
                                                        "the imaginary part"};
    // Pointers in the order of the printed columns; it must match kNames, or a fault would name
    // the wrong field.
    const std::array<float*, 3> into = {&c.weight, &c.real, &c.imag};
    for (std::size_t k = 0; k < 3; ++k) {
        const auto r = numbers::read_real((*coefficients)[k]);
        if (!r.ok())
            return fail(std::string(kNames[k]) + ' ' + quoted((*coefficients)[k]) +
                        " is not a number");
        *into[k] = r.value;
    }
    const std::array<std::uint32_t*, 2> ids = {&c.block, &c.root};
    constexpr std::array<std::string_view, 2> kIdNames = {"the block", "the root"};
    for (std::size_t k = 0; k < 2; ++k) {
        const auto r = numbers::read_u32((*labels)[k]);
        if (!r.ok())
            return fail(std::string(kIdNames[k]) + ' ' + quoted((*labels)[k]) +
                        " is not an integer from 0 to 4294967295");
        *ids[k] = r.value;
    }
    const std::string_view spin_text = (*labels)[2];
    const std::string_view ms_text = (*labels)[3];
    parsers::SpinMs spin;
    // read_spin_ms reports through its return value: an empty reason means that both labels were
    // read into spin.
    if (std::string reason = parsers::read_spin_ms(spin_text, ms_text, spin); !reason.empty())
        return fail(std::move(reason));
    c.two_s = spin.two_s;
    c.two_ms = spin.two_ms;
    sink_.component(c);
    return Step::More;
}

}  // namespace kelvaro::reader::kinds::qdpt
