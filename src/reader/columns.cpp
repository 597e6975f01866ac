#include "reader/columns.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include "reader/consumer.hpp"
#include "text/utf8.hpp"

namespace kelvaro::reader {

SOCColumns::SOCColumns() = default;

void SOCColumns::close_state() {
    if (!open_ || components_ != 0) return;
    n_.append(n_now_);
    energy_.append(energy_now_);
    weight_.append_null();
    real_.append_null();
    imag_.append_null();
    root_.append_null();
    spin_.append_null();
    ms_.append_null();
}

void SOCColumns::finish(SectionOutcome& o) && {
    close_state();
    open_ = false;
    std::vector<arrow::Column> rows;
    rows.push_back(std::move(n_).finish("n"));
    rows.push_back(std::move(energy_).finish("energy"));
    rows.push_back(std::move(weight_).finish("weight"));
    rows.push_back(std::move(real_).finish("real"));
    rows.push_back(std::move(imag_).finish("imag"));
    rows.push_back(std::move(root_).finish("root"));
    rows.push_back(std::move(spin_).finish("spin"));
    rows.push_back(std::move(ms_).finish("ms"));
    o.rows = arrow::Table::make(std::move(rows));
    std::vector<arrow::Column> parents;
    parents.push_back(std::move(parent_n_).finish("n"));
    parents.push_back(std::move(parent_energy_).finish("energy"));
    o.parents = arrow::Table::make(std::move(parents));
    o.children = std::move(children_);
}

namespace {

// The shell of an orbital type: its first character ("p" of "pz"), in
// lower case when it is an ASCII letter.
std::string_view shell_of(std::string_view orbital_type, char& lowered) {
    if (orbital_type.empty()) return orbital_type;
    const std::size_t len = text::char_len_at(orbital_type, 0);
    const char c = orbital_type[0];
    if (len == 1 && c >= 'A' && c <= 'Z') {
        lowered = static_cast<char>(c - 'A' + 'a');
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
        if (i == kUnset) i = intern();
        return i;
    }

private:
    static constexpr std::int32_t kUnset = -2;
    std::vector<std::int32_t> index_;
};

}  // namespace

void loewdin_tables(outputs::casscf::CASSCFOutput& table, SectionOutcome& o) {
    using arrow::Nullable;
    std::size_t rows = 0;
    for (const auto& orbital : table.orbital_contributions)
        rows += orbital.contributions.empty() ? 1 : orbital.contributions.size();
    const std::size_t orbitals = table.orbital_contributions.size();

    arrow::UInt32Builder orbital_nr;
    arrow::Float32Builder energy;
    arrow::Float32Builder occupation;
    arrow::UInt32Builder atom_nr(Nullable::yes);
    arrow::TextBuilder element(Nullable::yes);
    arrow::TextBuilder orbital_type(Nullable::yes);
    arrow::TextBuilder shell(Nullable::yes);
    arrow::Float32Builder contribution(Nullable::yes);
    arrow::UInt32Builder parent_nr;
    arrow::Float32Builder parent_energy;
    arrow::Float32Builder parent_occupation;
    orbital_nr.reserve(rows);
    energy.reserve(rows);
    occupation.reserve(rows);
    atom_nr.reserve(rows);
    element.reserve(rows);
    orbital_type.reserve(rows);
    shell.reserve(rows);
    contribution.reserve(rows);
    parent_nr.reserve(orbitals);
    parent_energy.reserve(orbitals);
    parent_occupation.reserve(orbitals);

    // Per label: the dictionary indices of its three texts.
    struct LabelIndex {
        std::int32_t element, orbital_type, shell;
    };
    std::vector<LabelIndex> labels;
    labels.reserve(table.labels.size());
    TextIndex elements(table.texts.size());
    TextIndex types(table.texts.size());
    TextIndex shells(table.texts.size());
    for (const outputs::casscf::Label& l : table.labels) {
        LabelIndex li;
        li.element =
            elements.get(l.element, [&] { return interned(element, table.texts[l.element]); });
        li.orbital_type = types.get(
            l.orbital_type, [&] { return interned(orbital_type, table.texts[l.orbital_type]); });
        li.shell = shells.get(l.orbital_type, [&] {
            char lowered = 0;
            return interned(shell, shell_of(table.texts[l.orbital_type], lowered));
        });
        labels.push_back(li);
    }

    o.children.clear();
    o.children.reserve(orbitals);
    for (auto& orbital : table.orbital_contributions) {
        o.children.push_back(static_cast<std::uint32_t>(orbital.contributions.size()));
        parent_nr.append(orbital.orbital_nr);
        parent_energy.append(orbital.energy);
        parent_occupation.append(orbital.occupation);
        if (orbital.contributions.empty()) {
            orbital_nr.append(orbital.orbital_nr);
            energy.append(orbital.energy);
            occupation.append(orbital.occupation);
            atom_nr.append_null();
            element.append_null();
            orbital_type.append_null();
            shell.append_null();
            contribution.append_null();
            continue;
        }
        for (const outputs::casscf::Contribution& c : orbital.contributions) {
            const outputs::casscf::Label& l = table.labels[c.label];
            const LabelIndex& li = labels[c.label];
            orbital_nr.append(orbital.orbital_nr);
            energy.append(orbital.energy);
            occupation.append(orbital.occupation);
            atom_nr.append(l.atom_nr);
            element.append(li.element);
            orbital_type.append(li.orbital_type);
            shell.append(li.shell);
            contribution.append(c.contribution);
        }
        // Taken: its memory goes back at once.
        std::vector<outputs::casscf::Contribution>().swap(orbital.contributions);
    }

    std::vector<arrow::Column> row_columns;
    row_columns.push_back(std::move(orbital_nr).finish("orbital_nr"));
    row_columns.push_back(std::move(energy).finish("energy"));
    row_columns.push_back(std::move(occupation).finish("occupation"));
    row_columns.push_back(std::move(atom_nr).finish("atom_nr"));
    row_columns.push_back(std::move(element).finish("element"));
    row_columns.push_back(std::move(orbital_type).finish("orbital_type"));
    row_columns.push_back(std::move(shell).finish("shell"));
    row_columns.push_back(std::move(contribution).finish("contribution"));
    o.rows = arrow::Table::make(std::move(row_columns));
    std::vector<arrow::Column> parent_columns;
    parent_columns.push_back(std::move(parent_nr).finish("orbital_nr"));
    parent_columns.push_back(std::move(parent_energy).finish("energy"));
    parent_columns.push_back(std::move(parent_occupation).finish("occupation"));
    o.parents = arrow::Table::make(std::move(parent_columns));
}

}  // namespace kelvaro::reader
