/*
 * Builds the row table and the parent table of a section, for SOC eigenvector blocks and for
 * Loewdin tables, and moves them into its SectionOutcome. SOC data arrives as a stream of calls,
 * so a state is settled only when the next one starts or the block finishes. A Loewdin table
 * arrives whole and is walked once to size the columns and once to fill them. In both, a parent
 * without children still gets one row with nulls, while its entry in children stays 0. Every path
 * that adds a row must append to each row column, or the columns would differ in length.
 */
#include "reader/columns.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include "reader/consumer.hpp"
#include "reader/kinds/loewdin/loewdin_schema.hpp"
#include "text/utf8.hpp"

namespace kelvaro::reader {

SOCColumns::SOCColumns() = default;

// Whether a state has components is known only once it is over, so the null row is written here
// and not when the state opens. Two state() calls in a row, for n 1 and then 2, leave a row for 1
// with six nulls. Before the first state open_ is false and nothing is written.
void SOCColumns::close_state() {
    if (!open_ || components_ != 0) return;
    c_.row<"n">().append(n_now_);
    c_.row<"energy">().append(energy_now_);
    c_.row<"weight">().append_null();
    c_.row<"real">().append_null();
    c_.row<"imag">().append_null();
    c_.row<"root">().append_null();
    c_.row<"spin">().append_null();
    c_.row<"ms">().append_null();
}

// The last state has no successor to settle it, so that must happen before the columns are moved
// out.
void SOCColumns::finish(SectionOutcome& o) && {
    close_state();
    open_ = false;
    std::move(c_).finish(o);
    o.children = std::move(children_);
}

namespace {

// The shell of an orbital type: its first character ("p" of "pz"), in
// lower case when it is an ASCII letter.
std::string_view shell_of(std::string_view orbital_type, char& lowered) {
    if (orbital_type.empty()) return orbital_type;
    // A first character of several bytes is kept whole, since cutting it would leave invalid UTF-8
    // in the dictionary.
    const std::size_t len = text::char_len_at(orbital_type, 0);
    const char c = orbital_type[0];
    if (len == 1 && c >= 'A' && c <= 'Z') {
        lowered = static_cast<char>(c - 'A' + 'a');
        // The view points into the caller's variable, which must outlive its use.
        return {&lowered, 1};
    }
    return orbital_type.substr(0, len);
}

// The dictionary index of each text of a table in one column, looked up
// once per text.
class TextIndex {
public:
    explicit TextIndex(std::size_t texts) : index_(texts, kUnset) {}

    template <class Intern>
    std::int32_t get(std::uint32_t text, Intern&& intern) {
        std::int32_t& i = index_[text];
        // If intern throws, the slot stays unset.
        if (i == kUnset) i = intern();
        return i;
    }

private:
    static constexpr std::int32_t kUnset = -2;
    std::vector<std::int32_t> index_;
};

}  // namespace

void loewdin_tables(module::outputs::casscf::CASSCFOutput& table, SectionOutcome& o) {
    // Orbitals with 3, 0 and 2 contributions make 3 + 1 + 2 = 6 rows and 3 parents.
    std::size_t rows = 0;
    for (const auto& orbital : table.orbital_contributions)
        rows += orbital.contributions.empty() ? 1 : orbital.contributions.size();
    const std::size_t orbitals = table.orbital_contributions.size();

    Columns<schemas::loewdin> cols;
    cols.row<"orbital_nr">().reserve(rows);
    cols.row<"energy">().reserve(rows);
    cols.row<"occupation">().reserve(rows);
    cols.row<"atom_nr">().reserve(rows);
    cols.row<"element">().reserve(rows);
    cols.row<"orbital_type">().reserve(rows);
    cols.row<"shell">().reserve(rows);
    cols.row<"contribution">().reserve(rows);
    cols.parent<"orbital_nr">().reserve(orbitals);
    cols.parent<"energy">().reserve(orbitals);
    cols.parent<"occupation">().reserve(orbitals);

    // Per label: its atom and the dictionary indices of its three texts.
    struct LabelIndex {
        std::uint32_t atom_nr;
        std::int32_t element, orbital_type, shell;
    };
    // Kept in the order of table.labels, because a contribution's label number indexes it
    // directly.
    std::vector<LabelIndex> labels;
    labels.reserve(table.labels.size());
    TextIndex elements(table.texts.size());
    TextIndex types(table.texts.size());
    // Keyed by the orbital type's text, not the shell's: "px" and "py" each miss once, and both
    // intern "p".
    TextIndex shells(table.texts.size());
    for (const module::outputs::casscf::Label& l : table.labels) {
        LabelIndex li;
        li.atom_nr = l.atom_nr;
        li.element = elements.get(
            l.element, [&] { return interned(cols.row<"element">(), table.texts[l.element]); });
        li.orbital_type = types.get(l.orbital_type, [&] {
            return interned(cols.row<"orbital_type">(), table.texts[l.orbital_type]);
        });
        li.shell = shells.get(l.orbital_type, [&] {
            char lowered = 0;
            return interned(cols.row<"shell">(), shell_of(table.texts[l.orbital_type], lowered));
        });
        labels.push_back(li);
    }

    // An orbital's rows column by column: its own fields repeated, its
    // contributions' gathered here first.
    std::vector<std::uint32_t> atoms;
    std::vector<std::int32_t> element_of, type_of, shell_of_row;
    std::vector<float> values;
    o.children.clear();
    o.children.reserve(orbitals);
    for (auto& orbital : table.orbital_contributions) {
        const std::size_t n = orbital.contributions.size();
        // Stays 0 for an orbital that still takes one null row, so summing children does not give
        // the row count.
        o.children.push_back(static_cast<std::uint32_t>(n));
        cols.parent<"orbital_nr">().append(orbital.orbital_nr);
        cols.parent<"energy">().append(orbital.energy);
        cols.parent<"occupation">().append(orbital.occupation);
        if (n == 0) {
            cols.row<"orbital_nr">().append(orbital.orbital_nr);
            cols.row<"energy">().append(orbital.energy);
            cols.row<"occupation">().append(orbital.occupation);
            cols.row<"atom_nr">().append_null();
            cols.row<"element">().append_null();
            cols.row<"orbital_type">().append_null();
            cols.row<"shell">().append_null();
            cols.row<"contribution">().append_null();
            continue;
        }
        // The vectors are reused between orbitals and appended whole, so each must be exactly n
        // long or values of a longer, earlier orbital would follow.
        atoms.resize(n);
        element_of.resize(n);
        type_of.resize(n);
        shell_of_row.resize(n);
        values.resize(n);
        for (std::size_t k = 0; k < n; ++k) {
            const module::outputs::casscf::Contribution& c = orbital.contributions[k];
            const LabelIndex& li = labels[c.label];
            atoms[k] = li.atom_nr;
            element_of[k] = li.element;
            type_of[k] = li.orbital_type;
            shell_of_row[k] = li.shell;
            values[k] = c.contribution;
        }
        cols.row<"orbital_nr">().append_n(orbital.orbital_nr, n);
        cols.row<"energy">().append_n(orbital.energy, n);
        cols.row<"occupation">().append_n(orbital.occupation, n);
        cols.row<"atom_nr">().append_all(atoms);
        cols.row<"element">().append_all(element_of);
        cols.row<"orbital_type">().append_all(type_of);
        cols.row<"shell">().append_all(shell_of_row);
        cols.row<"contribution">().append_all(values);
        // Taken: its memory goes back at once.
        std::vector<module::outputs::casscf::Contribution>().swap(orbital.contributions);
    }

    std::move(cols).finish(o);
}

}  // namespace kelvaro::reader
