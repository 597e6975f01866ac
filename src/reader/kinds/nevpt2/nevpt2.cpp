/*
 * Recognises the titles of three NEVPT2 tables and reads the lines under each with a state
 * machine, handing the state rows to the sink. While seeking, the parser asks for title markers;
 * once title() has matched one, it asks for each line in turn and line() checks it against the
 * current state. The table chosen by title() decides the path taken after the rule under the title
 * and how state_row() reads its fields. A line that does not fit goes through fail(), a closing
 * line through end(), and both return the parser to seeking.
 */
#include "reader/kinds/nevpt2/nevpt2.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "numbers/numbers.hpp"
#include "text/cursors.hpp"

namespace kelvaro::reader::kinds::nevpt2 {

namespace {

// ORCA prints its titles flush; up to kMaxTrailing trailing blanks are
// taken too (a title centred in a field, as other tables print theirs).
constexpr std::size_t kMaxTrailing = 40;
using Padded = std::array<char, kCorrectionTitle.size() + kMaxTrailing>;

// Copies a title into a fixed buffer and fills the rest with blanks, so that a longer view of the
// buffer is the title with trailing blanks. The buffer is sized from the correction title, so no
// other title may be longer than that one, or it would be cut.
constexpr Padded padded(std::string_view title) {
    Padded out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = i < title.size() ? title[i] : ' ';
    return out;
}

// The views in kTitles point into these arrays, so they must have static storage and cannot be
// locals of the lambda below.
constexpr Padded kTotalPadded = padded(kTotalTitle);
constexpr Padded kTransitionPadded = padded(kTransitionTitle);
constexpr Padded kCorrectionPadded = padded(kCorrectionTitle);

// Every title with 0 to 40 trailing blanks, 3 x 41 = 123 views. They are grouped by blank count:
// with k = 2, slots 6, 7 and 8 hold the total, transition and correction titles, each followed by
// two blanks.
constexpr std::array<std::string_view, 3 * (kMaxTrailing + 1)> kTitles = [] {
    std::array<std::string_view, 3 * (kMaxTrailing + 1)> out{};
    for (std::size_t k = 0; k <= kMaxTrailing; ++k) {
        out[3 * k] = std::string_view(kTotalPadded.data(), kTotalTitle.size() + k);
        out[3 * k + 1] = std::string_view(kTransitionPadded.data(), kTransitionTitle.size() + k);
        out[3 * k + 2] = std::string_view(kCorrectionPadded.data(), kCorrectionTitle.size() + k);
    }
    return out;
}();
constexpr std::string_view kNeedle = "NEVPT2 ";

// The labels of each row, field by field (ORCA separates some by a tab).
constexpr std::array<std::string_view, 9> kTotalLabels = {
    "STATE", "ROOT", "MULT", "Energy/a.u.", "MRCI", "SOC", "BLOCK", "INPUT", "(cm**-1)"};
constexpr std::array<std::string_view, 6> kDeltaLabels = {"STATE",   "ROOT",  "MULT",
                                                          "DE/a.u.", "DE/eV", "DE/cm**-1"};
constexpr std::array<std::string_view, 4> kClassLabels = {"Class", "DE/a.u.", "DE/eV", "DE/cm**-1"};

// An empty line is no rule, though the loop alone would let it pass; a single '-' is enough for
// one.
bool is_rule(std::string_view trimmed) noexcept {
    if (trimmed.empty()) return false;
    for (const char c : trimmed)
        if (c != '-') return false;
    return true;
}

// Up to N fields of a line, and whether it holds more.
template <std::size_t N>
struct Fields {
    // Views into the line given to the constructor, valid only as long as its text is.
    std::array<std::string_view, N> at{};
    std::size_t count = 0;
    bool more = false;

    explicit Fields(std::string_view line) noexcept {
        text::FieldCursor cursor(line);
        while (const std::optional<std::string_view> f = cursor.next()) {
            // Reached only when a field beyond the Nth has been found, so a line with exactly N
            // fields leaves `more` false. Callers test both `more` and `count` to require an exact
            // number.
            if (count == N) {
                more = true;
                return;
            }
            at[count++] = *f;
        }
    }
};

// Compares field by field, so the spacing between labels, blanks or a tab, does not matter, but
// their number, order and spelling do.
template <std::size_t N>
bool are_labels(std::string_view trimmed, const std::array<std::string_view, N>& labels) noexcept {
    const Fields<N> f(trimmed);
    if (f.more || f.count != N) return false;
    for (std::size_t i = 0; i < N; ++i)
        if (f.at[i] != labels[i]) return false;
    return true;
}

// Joins the labels with single blanks for fault messages.
template <std::size_t N>
std::string labels_text(const std::array<std::string_view, N>& labels) {
    std::string out;
    for (const std::string_view l : labels) {
        if (!out.empty()) out += ' ';
        out += l;
    }
    return out;
}

std::string quoted(std::string_view field) {
    return "'" + std::string(field) + "'";
}

std::optional<double> real(std::string_view field) noexcept {
    const numbers::Read<double> r = numbers::read_real64(field);
    if (!r.ok()) return std::nullopt;
    return r.value;
}

}  // namespace

std::string_view table_name(Table table) noexcept {
    switch (table) {
        case Table::Total:
            return "total";
        case Table::Transition:
            return "transition";
        case Table::Correction:
            return "correction";
    }
    // Reached only for a value outside the enumerators; it keeps the function from running off its
    // end.
    return "total";
}

text::Want Parser::want() const noexcept {
    if (state_ == State::Seeking) return text::Want::marker(kTitles, kNeedle);
    return text::Want::line();
}

// Trims first, so any of the padded variants in kTitles matches its plain title. A marker that is
// no title leaves the state, table and reason untouched. A match clears the reason of an earlier
// fault.
bool Parser::title(std::string_view marker) noexcept {
    const std::string_view t = text::trim(marker);
    if (t == kTotalTitle)
        table_ = Table::Total;
    else if (t == kTransitionTitle)
        table_ = Table::Transition;
    else if (t == kCorrectionTitle)
        table_ = Table::Correction;
    else
        return false;
    state_ = State::Rule;
    reason_.clear();
    return true;
}

// Gives the table up: the next want() asks for a title again, and the reason stays until title()
// matches one. Rows already given to the sink are not taken back.
Step Parser::fail(std::string reason) {
    reason_ = std::move(reason);
    state_ = State::Seeking;
    return Step::Fault;
}

// The line that ended the table is used up here; reading resumes at the next title.
Step Parser::end() noexcept {
    state_ = State::Seeking;
    return Step::End;
}

Step Parser::line(std::string_view line) {
    const std::string_view trimmed = text::trim(line);
    switch (state_) {
        case State::Seeking:
            break;
        case State::Rule:
            if (!is_rule(trimmed)) return fail("the title is not followed by a rule of '-'");
            // The total table has a preamble before its labels, the transition table a line for
            // the lowest root, and the correction table goes straight to its labels.
            state_ = table_ == Table::Total        ? State::Preamble
                     : table_ == Table::Transition ? State::Lowest
                                                   : State::StateLabels;
            return Step::More;
        case State::Preamble:
            // Blank lines and lines starting with '#' may come before the labels in any number;
            // anything else must be the labels.
            if (trimmed.empty() || trimmed.starts_with('#')) return Step::More;
            if (!are_labels(trimmed, kTotalLabels))
                return fail("expected the column labels '" + labels_text(kTotalLabels) + "'");
            state_ = State::Rows;
            return Step::More;
        case State::Lowest:
            if (trimmed.empty()) return Step::More;
            return lowest(trimmed);
        case State::BeforeLabels:
            if (trimmed.empty()) return Step::More;
            if (!are_labels(trimmed, kDeltaLabels))
                return fail("expected the column labels '" + labels_text(kDeltaLabels) + "'");
            state_ = State::Rows;
            return Step::More;
        case State::Rows:
            if (trimmed.empty() || is_rule(trimmed)) return end();
            return state_row(trimmed);
        case State::StateLabels:
        case State::AfterClasses:
            // The blank line that closed the classes has been read already, so a second blank line
            // or a rule ends the table, while labels begin the next state's group. Directly after
            // the title's rule, in StateLabels, a blank line is a fault instead.
            if (state_ == State::AfterClasses && (trimmed.empty() || is_rule(trimmed)))
                return end();
            if (!are_labels(trimmed, kDeltaLabels))
                return fail("expected the column labels '" + labels_text(kDeltaLabels) + "'");
            state_ = State::StateRow;
            return Step::More;
        case State::StateRow:
            return state_row(trimmed);
        case State::AfterRow:
            if (!trimmed.empty()) return fail("expected a blank line after the state's row");
            state_ = State::ClassLabels;
            return Step::More;
        case State::ClassLabels:
            if (!are_labels(trimmed, kClassLabels))
                return fail("expected the column labels '" + labels_text(kClassLabels) + "'");
            state_ = State::Classes;
            return Step::More;
        case State::Classes:
            if (trimmed.empty()) {
                state_ = State::AfterClasses;
                return Step::More;
            }
            return class_row(trimmed);
    }
    // Reached from Seeking: lines are accepted only after title() has matched.
    return fail("a line outside a table");
}

// "LOWEST ROOT (ROOT 0, MULT 1) =   -229.957924795 Eh -6257.473 eV": the
// reference of the transition energies, the total table's row of that root.
Step Parser::lowest(std::string_view trimmed) {
    // In the example above, the fields 3, 5, 7 and 9 are "0,", "1)", "-229.957924795" and
    // "-6257.473"; the other seven are fixed words.
    const Fields<11> f(trimmed);
    const std::string expected =
        "expected 'LOWEST ROOT (ROOT r, MULT m) = energy Eh energy eV' before the transition "
        "energies";
    if (f.more || f.count != 11 || f.at[0] != "LOWEST" || f.at[1] != "ROOT" || f.at[2] != "(ROOT" ||
        f.at[4] != "MULT" || f.at[6] != "=" || f.at[8] != "Eh" || f.at[10] != "eV" ||
        !f.at[3].ends_with(',') || !f.at[5].ends_with(')'))
        return fail(expected);
    // Drops the ',' and the ')' that the test above has made sure of. The numbers are checked but
    // not kept, so nothing of this line reaches the sink.
    const std::string_view root = f.at[3].substr(0, f.at[3].size() - 1);
    const std::string_view mult = f.at[5].substr(0, f.at[5].size() - 1);
    if (!numbers::read_u32(root).ok()) return fail(quoted(root) + " is not a root number");
    if (!numbers::read_u8(mult).ok()) return fail(quoted(mult) + " is not a multiplicity");
    for (const std::size_t i : {std::size_t{7}, std::size_t{9}})
        if (!real(f.at[i])) return fail(quoted(f.at[i]) + " is not a number");
    state_ = State::BeforeLabels;
    return Step::More;
}

// "0:    0    3  -229.950657    EDIAG[0] -50468335.756961" (total) or
// "1:   0    3   0.007267     0.198   1595.0" (the others).
Step Parser::state_row(std::string_view trimmed) {
    const Fields<6> f(trimmed);
    const bool total = table_ == Table::Total;
    if (f.more || f.count != 6)
        return fail(std::string("expected a row 'state: root mult ") +
                    (total ? "energy EDIAG[state] energy'" : "DE/a.u. DE/eV DE/cm**-1'"));
    Row row;
    const std::string_view state = f.at[0];
    // A field without its ':' is turned into a failed read, so it gets the same message as a bad
    // number.
    const numbers::Read<std::uint32_t> s =
        state.ends_with(':') ? numbers::read_u32(state.substr(0, state.size() - 1))
                             : numbers::Read<std::uint32_t>{0, numbers::ReadError::Empty};
    if (!s.ok()) return fail("expected a state number and ':', found " + quoted(state));
    row.state = s.value;
    const numbers::Read<std::uint32_t> root = numbers::read_u32(f.at[1]);
    if (!root.ok()) return fail("expected a root number, found " + quoted(f.at[1]));
    row.root = root.value;
    const numbers::Read<std::uint8_t> mult = numbers::read_u8(f.at[2]);
    if (!mult.ok() || mult.value == 0)
        return fail("expected a multiplicity, found " + quoted(f.at[2]));
    row.multiplicity = mult.value;
    std::array<std::optional<double>, 3> values;
    // Field positions of the values. In a total row field 4 is the EDIAG label, so the values are
    // fields 3 and 5; the third entry is filler, as the loop below stops after two.
    const std::array<std::size_t, 3> at =
        total ? std::array<std::size_t, 3>{3, 5, 5} : std::array<std::size_t, 3>{3, 4, 5};
    for (std::size_t k = 0; k < (total ? 2u : 3u); ++k) {
        values[k] = real(f.at[at[k]]);
        if (!values[k]) return fail(quoted(f.at[at[k]]) + " is not a number");
    }
    if (total) {
        // The index in the label must repeat the row's state: a row starting "0:" needs
        // "EDIAG[0]".
        const std::string ediag = "EDIAG[" + std::to_string(row.state) + "]";
        if (f.at[4] != ediag)
            return fail("expected '" + ediag + "' before the energy in cm-1, found " +
                        quoted(f.at[4]));
        row.energy_eh = values[0];
        row.energy_cm = values[1];
    } else {
        row.delta_eh = values[0];
        row.delta_ev = values[1];
        row.delta_cm = values[2];
    }
    sink_.row(row);
    // The correction table has one state row per group, followed by its classes; the other tables
    // stay in Rows and take further rows.
    if (table_ == Table::Correction) state_ = State::AfterRow;
    return Step::Row;
}

// "V0_ijab   0.000078      0.002      17.1  (-218.82%)": a class's share of
// the correction. Read for its layout only.
Step Parser::class_row(std::string_view trimmed) {
    const Fields<5> f(trimmed);
    if (f.more || f.count != 5)
        return fail("expected a row 'class DE/a.u. DE/eV DE/cm**-1 (share%)'");
    const std::string_view name = f.at[0];
    const bool letter = (name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z');
    // A name must start with a letter and must not itself read as a number.
    if (!letter || real(name)) return fail("expected a class name, found " + quoted(name));
    for (std::size_t i = 1; i < 4; ++i)
        if (!real(f.at[i])) return fail(quoted(f.at[i]) + " is not a number");
    const std::string_view share = f.at[4];
    // At least one character must stand between '(' and "%)". For "(-218.82%)", ten characters
    // long, the substring takes seven from position 1, "-218.82".
    if (share.size() < 4 || !share.starts_with('(') || !share.ends_with("%)") ||
        !real(share.substr(1, share.size() - 3)))
        return fail("expected a share '(percent%)', found " + quoted(share));
    return Step::More;
}

}  // namespace kelvaro::reader::kinds::nevpt2
