/*
 * Reads tables of spin-orbit coupling matrix elements between triplets and singlets, one line per
 * call, in a full layout with complex values or a reduced one with real values. After title() the
 * lines must come in a fixed order: a rule, the caption, the column labels, a second rule, then
 * rows up to an empty line or another rule. The caption picks the layout and the labels settle the
 * components, both kept in header_, which fixes how many values every row must hold. The sink gets
 * the header once the second rule is read, then each complete row. Whatever does not fit ends the
 * table through fail().
 */
#include "reader/kinds/socme/socme.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "numbers/numbers.hpp"
#include "text/cursors.hpp"
#include "text/utf8.hpp"

namespace kelvaro::reader::kinds::socme {

namespace {

// ORCA centres a title in a field of blanks, and the width of the field is
// not the same for every table (18 trailing blanks after one title, 12 after
// the other): each title is looked for with up to kMaxTrailing trailing
// blanks, none included (a file whose blanks an editor stripped).
constexpr std::size_t kMaxTrailing = 40;
using Padded = std::array<char, kReducedTitle.size() + kMaxTrailing>;

// Fills the array with the title and then blanks. Its size is taken from kReducedTitle, so kTitle
// must not be the longer of the two, or the views in kTitles would run past the end.
constexpr Padded padded(std::string_view title) {
    Padded out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = i < title.size() ? title[i] : ' ';
    return out;
}

// Named objects at namespace scope, because the views in kTitles point into them.
constexpr Padded kTitlePadded = padded(kTitle);
constexpr Padded kReducedTitlePadded = padded(kReducedTitle);

// Both titles alternate, each with 0 to 40 trailing blanks, 82 entries in all. For k = 18, out[36]
// is the full title with 18 blanks after it and out[37] the reduced title with as many.
constexpr std::array<std::string_view, 2 * (kMaxTrailing + 1)> kTitles = [] {
    std::array<std::string_view, 2 * (kMaxTrailing + 1)> out{};
    for (std::size_t k = 0; k <= kMaxTrailing; ++k) {
        out[2 * k] = std::string_view(kTitlePadded.data(), kTitle.size() + k);
        out[2 * k + 1] = std::string_view(kReducedTitlePadded.data(), kReducedTitle.size() + k);
    }
    return out;
}();
constexpr std::string_view kNeedle = "SOCME BETWEEN TRIPLETS AND SINGLETS";

constexpr std::string_view kFullCaption = "<T|HSO|S>";

// Every character must be a dash, so a row that starts with a minus sign is no rule. The text must
// be trimmed already, as a blank at either end would fail the test.
bool is_rule(std::string_view trimmed) noexcept {
    if (trimmed.empty()) return false;
    for (const char c : trimmed)
        if (c != '-') return false;
    return true;
}

bool is_punctuation(char c) noexcept {
    return c == '(' || c == ',' || c == ')';
}

// The tokens of a row: runs of characters other than whitespace and the
// punctuation of a complex value, and each of "(", "," and ")" alone. ORCA
// lets a wide number touch its parenthesis ("(-102.88 ,"), so whitespace
// alone does not cut the row into its numbers.
class Tokens {
public:
    // Keeps only a view: the line must outlive the cursor and the tokens it returns.
    explicit Tokens(std::string_view line) noexcept : line_(line) {}

    // "0 1 ( 0.00 ,-102.88)" comes out as "0", "1", "(", "0.00", ",", "-102.88" and ")". A token
    // is never empty, so callers may look at its first character.
    std::optional<std::string_view> next() noexcept {
        std::size_t i = text::skip_whitespace(line_, pos_);
        if (i >= line_.size()) {
            pos_ = line_.size();
            return std::nullopt;
        }
        const std::size_t start = i;
        if (is_punctuation(line_[i])) {
            pos_ = i + 1;
            return line_.substr(start, 1);
        }
        // Steps by whole characters, not bytes, so a multi-byte character in a damaged line is not
        // cut in two in the fault's text.
        while (i < line_.size() && !is_punctuation(line_[i]) &&
               text::whitespace_len_at(line_, i) == 0)
            i += text::char_len_at(line_, i);
        pos_ = i;
        return line_.substr(start, i - start);
    }

private:
    std::string_view line_;
    std::size_t pos_ = 0;
};

// Takes the optional itself, so a row that stops early gets a readable message too.
std::string quoted(std::optional<std::string_view> token) {
    if (!token) return "the end of the line";
    return "'" + std::string(*token) + "'";
}

}  // namespace

text::Want Parser::want() const noexcept {
    if (state_ == State::Seeking) return text::Want::marker(kTitles, kNeedle);
    return text::Want::line();
}

void Parser::title() noexcept {
    state_ = State::Rule;
    reason_.clear();
}

// Going back to Seeking makes want() ask for a title again, so the rest of the damaged table is
// not read. The reason stays until the next title().
Step Parser::fail(std::string reason) {
    reason_ = std::move(reason);
    state_ = State::Seeking;
    return Step::Fault;
}

Step Parser::line(std::string_view line) {
    const std::string_view trimmed = text::trim(line);
    switch (state_) {
        case State::Seeking:
            // Leads to the fault at the end: a line is only expected once title() has been called.
            break;
        case State::Rule:
            if (!is_rule(trimmed)) return fail("the title is not followed by a rule of '-'");
            state_ = State::Caption;
            return Step::More;
        case State::Caption:
            return caption(trimmed);
        case State::Labels:
            return labels(trimmed);
        case State::Underline:
            if (!is_rule(trimmed))
                return fail("the column labels are not followed by a rule of '-'");
            // The sink hears of the table only here, so a damaged heading never leaves it with a
            // table that has no valid header.
            state_ = State::Rows;
            sink_.table(header_);
            return Step::More;
        case State::Rows:
            // Either line closes the table, even before the first row, and is used up by doing so.
            if (trimmed.empty() || is_rule(trimmed)) {
                state_ = State::Seeking;
                return Step::End;
            }
            return reduced_ ? reduced_row(trimmed) : full_row(trimmed);
    }
    return fail("a line outside a table");
}

// "Root  <T|HSO|S>  (Re, Im) cm-1", or "Root  <I|Lx Sx|J> <I|Ly Sy|J> ...":
// the reduced table names its components here, one "<I|...|J>" each.
Step Parser::caption(std::string_view trimmed) {
    constexpr std::string_view expected =
        "expected the caption 'Root  <T|HSO|S>  (Re, Im) cm-1' or 'Root  <I|Lx Sx|J> ...'";
    if (!trimmed.starts_with("Root")) return fail(std::string(expected));
    // Starts afresh, because labels() appends to the lists and would otherwise add to those of the
    // table before.
    header_ = Header{};
    // The caption decides the layout and the title stored in the header, whichever title the
    // search had found.
    if (trimmed.find(kFullCaption) != std::string_view::npos) {
        reduced_ = false;
        header_.title = kTitle;
        state_ = State::Labels;
        return Step::More;
    }
    reduced_ = true;
    header_.title = kReducedTitle;
    header_.layout = Layout::Reduced;
    std::size_t at = 0;
    // For "<I|Lx Sx|J>" the group is "I|Lx Sx|J", with bars at 1 and 7, and the component between
    // them is "Lx Sx".
    while ((at = trimmed.find('<', at)) != std::string_view::npos) {
        const std::size_t end = trimmed.find('>', at);
        // An unclosed group ends the search; labels() still compares the number of groups found
        // with its columns.
        if (end == std::string_view::npos) break;
        const std::string_view group = trimmed.substr(at + 1, end - at - 1);
        const std::size_t bar = group.find('|');
        const std::size_t last = group.rfind('|');
        // With a single bar, find and rfind meet at the same place and nothing lies between them.
        if (bar == std::string_view::npos || last == bar) return fail(std::string(expected));
        header_.components.emplace_back(text::trim(group.substr(bar + 1, last - bar - 1)));
        at = end + 1;
    }
    if (header_.components.empty()) return fail(std::string(expected));
    state_ = State::Labels;
    return Step::More;
}

// "T  S  Z  X  Y", "T  S  MS= 0  -1  +1" or "I  J  cm-1  cm-1  cm-1".
Step Parser::labels(std::string_view trimmed) {
    std::vector<std::string_view> fields;
    text::for_each_field(trimmed, [&](std::string_view f) { fields.push_back(f); });
    const std::string_view bra = reduced_ ? "I" : "T";
    const std::string_view ket = reduced_ ? "J" : "S";
    // Tested before any index beyond the first two is used: at least one column must follow the
    // two state labels.
    if (fields.size() < 3 || fields[0] != bra || fields[1] != ket)
        return fail("expected the column labels '" + std::string(bra) + "  " + std::string(ket) +
                    "' and one per component");
    if (reduced_) {
        // The caption has already named the components, so this line only confirms their number:
        // three groups need five fields.
        if (fields.size() - 2 != header_.components.size())
            return fail("the column labels do not match the " +
                        std::to_string(header_.components.size()) + " components of the caption");
        for (std::size_t i = 2; i < fields.size(); ++i)
            if (fields[i] != "cm-1") return fail("expected 'cm-1' for every component");
        state_ = State::Underline;
        return Step::More;
    }
    std::size_t first = 2;
    if (fields[2].starts_with("MS=")) {
        // The first sublevel may stand apart ("MS= 0") or joined ("MS=0").
        header_.layout = Layout::Spherical;
        fields[2].remove_prefix(3);
        // In "T  S  MS= 0  -1  +1" the third field is empty once "MS=" is gone, so the sublevels
        // start at index 3; in "MS=0" the rest is the first sublevel and they start at 2.
        if (fields[2].empty()) ++first;
        if (first == fields.size()) return fail("the label 'MS=' names no sublevel");
        for (std::size_t i = first; i < fields.size(); ++i) {
            const numbers::Read<std::int8_t> ms = numbers::read_i8(fields[i]);
            if (!ms.ok() || ms.value < -1 || ms.value > 1)
                return fail("'" + std::string(fields[i]) +
                            "' is not a triplet sublevel (-1, 0, +1)");
            header_.ms.push_back(ms.value);
        }
    }
    // Here the labels themselves name the components, in printed order, and their number is what
    // full_row() will demand. ms, when filled, runs parallel to components.
    for (std::size_t i = first; i < fields.size(); ++i) header_.components.emplace_back(fields[i]);
    state_ = State::Underline;
    return Step::More;
}

Step Parser::full_row(std::string_view trimmed) {
    Tokens tokens(trimmed);
    std::array<std::uint32_t, 2> roots{};
    for (std::uint32_t& root : roots) {
        const std::optional<std::string_view> t = tokens.next();
        // A missing token is turned into a failed read, so one test handles both a short row and a
        // bad number.
        const numbers::Read<std::uint32_t> r =
            t ? numbers::read_u32(*t) : numbers::Read<std::uint32_t>{0, numbers::ReadError::Empty};
        if (!r.ok()) return fail("expected a root number, found " + quoted(t));
        root = r.value;
    }
    values_.clear();
    // Both helpers return nothing on success and the reason on failure, and both advance the same
    // token cursor, so they must be called in the printed order.
    auto expect = [&](char c) -> std::optional<std::string> {
        const std::optional<std::string_view> t = tokens.next();
        if (t && t->size() == 1 && (*t)[0] == c) return std::nullopt;
        return "expected '" + std::string(1, c) + "' of a value '( real , imaginary )', found " +
               quoted(t);
    };
    auto number = [&](float& out) -> std::optional<std::string> {
        const std::optional<std::string_view> t = tokens.next();
        // Punctuation where a number belongs, as in "( , 1.0 )", is reported as a missing number,
        // not as an unreadable one.
        if (t && !is_punctuation((*t)[0])) {
            const numbers::Read<float> r = numbers::read_real(*t);
            if (r.ok()) {
                out = r.value;
                return std::nullopt;
            }
            return quoted(t) + " is not a number";
        }
        return "expected a number, found " + quoted(t);
    };
    for (std::size_t k = 0; k < header_.components.size(); ++k) {
        Value v;
        // Each step runs only while no fault is set, so the first mismatch is the one reported.
        std::optional<std::string> fault = expect('(');
        if (!fault) fault = number(v.real);
        if (!fault) fault = expect(',');
        if (!fault) fault = number(v.imag);
        if (!fault) fault = expect(')');
        if (fault) return fail(std::move(*fault));
        values_.push_back(v);
    }
    // A leftover token refuses the whole row: the columns may have shifted, so the values already
    // read cannot be assigned with certainty.
    if (const std::optional<std::string_view> t = tokens.next())
        return fail("the row has more than its " + std::to_string(header_.components.size()) +
                    " values: " + quoted(t));
    // values_ holds one entry per component here, in header order; the next row clears it.
    sink_.row(roots[0], roots[1], values_);
    return Step::More;
}

Step Parser::reduced_row(std::string_view trimmed) {
    // Plain fields are enough, as these values are real numbers without parentheses or commas.
    text::FieldCursor fields(trimmed);
    std::array<std::uint32_t, 2> roots{};
    for (std::uint32_t& root : roots) {
        const std::optional<std::string_view> f = fields.next();
        const numbers::Read<std::uint32_t> r =
            f ? numbers::read_u32(*f) : numbers::Read<std::uint32_t>{0, numbers::ReadError::Empty};
        if (!r.ok()) return fail("expected a root number, found " + quoted(f));
        root = r.value;
    }
    values_.clear();
    for (std::size_t k = 0; k < header_.components.size(); ++k) {
        const std::optional<std::string_view> f = fields.next();
        if (!f)
            return fail("the row has fewer than its " + std::to_string(header_.components.size()) +
                        " values");
        const numbers::Read<float> r = numbers::read_real(*f);
        if (!r.ok()) return fail(quoted(f) + " is not a number");
        // The imaginary part is set to 0, so both layouts hand the sink the same kind of value.
        values_.push_back(Value{r.value, 0});
    }
    if (const std::optional<std::string_view> f = fields.next())
        return fail("the row has more than its " + std::to_string(header_.components.size()) +
                    " values: " + quoted(f));
    // Adding 1 to the largest 32-bit number would wrap to 0 and name a wrong root.
    if (roots[0] == UINT32_MAX)
        return fail("the triplet " + std::to_string(roots[0]) +
                    ", counted from 0, has no root number of 32 bits counted from 1");
    // This layout counts triplets from 0, so a printed 0 is passed on as root 1; the singlet's
    // number is passed on as printed.
    sink_.row(roots[0] + 1, roots[1], values_);
    return Step::More;
}

}  // namespace kelvaro::reader::kinds::socme
