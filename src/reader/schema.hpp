// A kind's tables declared once: its schema, a list of ColumnSpec (one per
// column of its rows table, the parents table's columns marked among them),
// from which its consumer's builders take their types and nullability and
// its finished tables their column names, and against which the fuzz
// checker holds every outcome. Each kind's schema is in
// kinds/<name>/<name>_schema.hpp, beside its consumer. Nothing here needs
// Python.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "reader/arrow.hpp"
#include "reader/read.hpp"

namespace kelvaro::reader {

// One column of a kind's rows table.
struct ColumnSpec {
    std::string_view name;
    reader::ColumnType type;
    bool nullable;
    bool parent;  // also a column of the parents table, in the same order
    // A child column that a row may leave null (a field its layout does not
    // print); the others are null only on the row of a parent without
    // children.
    bool sparse = false;
};

// A column's name as a template argument: Columns<S>::row<"energy">().
template <std::size_t N>
struct ColumnName {
    char text[N];
    consteval ColumnName(const char (&s)[N]) { std::copy_n(s, N, text); }  // NOLINT: implicit
    constexpr std::string_view view() const { return {text, N - 1}; }
};

namespace schema_detail {

template <reader::ColumnType T>
struct BuilderOf;
template <>
struct BuilderOf<reader::ColumnType::uint8> {
    using type = reader::UInt8Builder;
};
template <>
struct BuilderOf<reader::ColumnType::int8> {
    using type = reader::Int8Builder;
};
template <>
struct BuilderOf<reader::ColumnType::uint32> {
    using type = reader::UInt32Builder;
};
template <>
struct BuilderOf<reader::ColumnType::int32> {
    using type = reader::Int32Builder;
};
template <>
struct BuilderOf<reader::ColumnType::float32> {
    using type = reader::Float32Builder;
};
template <>
struct BuilderOf<reader::ColumnType::float64> {
    using type = reader::Float64Builder;
};
template <>
struct BuilderOf<reader::ColumnType::text> {
    using type = reader::TextBuilder;
};

// The schema indices of the columns of the parents table.
template <const auto& S>
consteval auto parent_columns() {
    constexpr std::size_t n = static_cast<std::size_t>(
        std::count_if(std::begin(S), std::end(S), [](const ColumnSpec& c) { return c.parent; }));
    std::array<std::size_t, n> at{};
    std::size_t j = 0;
    for (std::size_t i = 0; i < std::size(S); ++i)
        if (S[i].parent) at[j++] = i;
    return at;
}

// Every schema index, 0 to size - 1.
template <const auto& S>
consteval auto all_columns() {
    std::array<std::size_t, std::size(S)> at{};
    for (std::size_t i = 0; i < at.size(); ++i) at[i] = i;
    return at;
}

// Whether the names of `S` are distinct (a name picks one column).
template <const auto& S>
consteval bool distinct_names() {
    for (std::size_t i = 0; i < std::size(S); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (S[i].name == S[j].name) return false;
    return true;
}

template <const auto& S>
inline constexpr auto kAllColumns = all_columns<S>();
template <const auto& S>
inline constexpr auto kParentColumns = parent_columns<S>();

// The builders of the columns `At` (schema indices) of `S`, in that order.
template <const auto& S, const auto& At, class Seq = std::make_index_sequence<std::size(At)>>
class Builders;

template <const auto& S, const auto& At, std::size_t... K>
class Builders<S, At, std::index_sequence<K...>> {
public:
    Builders() noexcept
        : b_((S[At[K]].nullable ? reader::Nullable::yes : reader::Nullable::no)...) {}

    template <std::size_t K2>
    auto& get() noexcept {
        return std::get<K2>(b_);
    }

    std::shared_ptr<const reader::Table> finish() && {
        std::vector<reader::Column> columns;
        columns.reserve(sizeof...(K));
        (columns.push_back(std::move(std::get<K>(b_)).finish(std::string(S[At[K]].name))), ...);
        return reader::Table::make(std::move(columns));
    }

private:
    std::tuple<typename BuilderOf<S[At[K]].type>::type...> b_;
};

}  // namespace schema_detail

// The builders of a kind's two tables, from its schema `S`: row<"name">()
// is the builder of the rows table's column `name`, parent<"name">() that
// of the parents table's. A name that is not in the schema (or not a
// parent column, for parent<>) does not compile.
template <const auto& S>
class Columns {
    static_assert(schema_detail::distinct_names<S>(), "two columns of one name");

public:
    template <ColumnName N>
    auto& row() noexcept {
        return rows_.template get<index<N>()>();
    }
    template <ColumnName N>
    auto& parent() noexcept {
        return parents_.template get<parent_index<N>()>();
    }
    // parent<N>() or row<N>(), for the code that fills both alike.
    template <ColumnName N>
    auto& of(bool parents) noexcept {
        if (parents) return parent<N>();
        return row<N>();
    }

    // Sets the tables of `o` (not its children); the builders are left
    // empty.
    void finish(SectionOutcome& o) && {
        o.rows = std::move(rows_).finish();
        o.parents = std::move(parents_).finish();
    }

    // The place of column `name` in a finished rows table, and in a
    // parents table: for the code that reads the tables back.
    template <ColumnName N>
    static consteval std::size_t row_at() {
        return index<N>();
    }
    template <ColumnName N>
    static consteval std::size_t parent_at() {
        return parent_index<N>();
    }

private:
    static constexpr const auto& kParents = schema_detail::kParentColumns<S>;

    template <ColumnName N>
    static consteval std::size_t index() {
        for (std::size_t i = 0; i < std::size(S); ++i)
            if (S[i].name == N.view()) return i;
        throw "not a column of this schema";
    }
    template <ColumnName N>
    static consteval std::size_t parent_index() {
        for (std::size_t j = 0; j < kParents.size(); ++j)
            if (kParents[j] == index<N>()) return j;
        throw "not a column of this schema's parents table";
    }

    schema_detail::Builders<S, schema_detail::kAllColumns<S>> rows_;
    schema_detail::Builders<S, schema_detail::kParentColumns<S>> parents_;
};

}  // namespace kelvaro::reader
