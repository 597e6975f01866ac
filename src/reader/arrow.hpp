// Columns in Arrow's memory layout, filled row by row, and the immutable
// table they make, handed to Arrow consumers through the C data interface
// without a copy.
//
// A builder appends with a few inlined instructions (no call per value):
// its values and validity bits are written straight into 64-byte-aligned
// buffers that grow by doubling. Buffers of 256 KiB or more are anonymous
// mappings grown with mremap, which moves pages instead of copying bytes:
// growing a 10-million-row column neither copies it repeatedly nor holds an
// old and a new copy at once, and pages past the last row are never touched.
// When a table goes, its mappings (up to a few tens of MiB in all) are kept
// for the buffers of the next tables, whose pages are then already there:
// reading many small files does not pay a page fault per page per file.
//
// A finished table is held by std::shared_ptr<const Table>. Every export
// (schema, array, stream) is independent of the others and of the Table
// object: an exported array and each of its children keep the table alive
// through their private data, so consumers may release them in any order,
// move children out, or outlive every other holder.
//
// Nothing here needs Python.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "reader/arrow_c_interface.hpp"

namespace kelvaro::reader {

// Every buffer's address is a multiple of this (Arrow's recommendation, so
// that consumers can use aligned SIMD loads).
inline constexpr std::size_t kAlignment = 64;

// Owned, 64-byte-aligned bytes; moves, never copies. Holds no size: the
// builder that fills it knows how much of it is used.
class Buffer {
public:
    Buffer() noexcept = default;
    Buffer(Buffer&& o) noexcept;
    Buffer& operator=(Buffer&& o) noexcept;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { free(); }

    // Null until something was allocated.
    std::byte* data() const noexcept { return data_; }
    std::size_t capacity() const noexcept { return capacity_; }

    // Makes room for at least `bytes` bytes (at least doubling), keeping the
    // first `used`; with `zeroed`, every byte past those is zero. Throws
    // std::bad_alloc.
    void grow(std::size_t bytes, std::size_t used, bool zeroed = false);
    // Hands back the pages past the first `used` bytes of a mapped buffer.
    void shrink(std::size_t used) noexcept;

private:
    void free() noexcept;

    std::byte* data_ = nullptr;
    std::size_t capacity_ = 0;
    bool mapped_ = false;
};

enum class Nullable : bool { no = false, yes = true };

// The kinds of column; `text` is dictionary<int32, utf8>.
enum class ColumnType : std::uint8_t { uint8, int8, uint32, int32, float32, float64, text };

// Arrow's name for the type ("uint32", "dictionary<int32, utf8>", ...).
std::string_view type_name(ColumnType type) noexcept;

// A finished column: named, immutable, made by a builder's finish().
class Column {
public:
    Column(Column&&) noexcept = default;
    Column& operator=(Column&&) noexcept = default;

    const std::string& name() const noexcept { return name_; }
    ColumnType type() const noexcept { return type_; }
    bool nullable() const noexcept { return nullable_; }
    std::int64_t length() const noexcept { return length_; }
    std::int64_t null_count() const noexcept { return null_count_; }
    // Bit i set: row i holds a value. Null when no row is null.
    const std::uint8_t* validity() const noexcept {
        return reinterpret_cast<const std::uint8_t*>(validity_.data());
    }
    // The values (a text column's: int32 indices into its dictionary); a
    // null row holds zero.
    const void* values() const noexcept;
    // A text column's dictionary: its number of texts, then texts_length() + 1
    // int32 offsets into the UTF-8 bytes.
    std::int64_t texts_length() const noexcept { return texts_length_; }
    const std::int32_t* text_offsets() const noexcept;
    const char* text_bytes() const noexcept;
    std::string_view text(std::int32_t index) const noexcept;

private:
    template <class T>
    friend class PrimitiveBuilder;
    friend class TextBuilder;
    Column() = default;

    std::string name_;
    ColumnType type_ = ColumnType::uint8;
    bool nullable_ = false;
    std::int64_t length_ = 0;
    std::int64_t null_count_ = 0;
    Buffer validity_;
    Buffer values_;
    std::int64_t texts_length_ = 0;
    Buffer text_offsets_;
    Buffer text_bytes_;
};

// A column of one fixed-width type, appended row by row. A validity bitmap
// exists only from the first null on (the rows before it are marked valid
// then): a column without nulls exports none.
template <class T>
class PrimitiveBuilder {
    static_assert(std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::int8_t> ||
                  std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::int32_t> ||
                  std::is_same_v<T, float> || std::is_same_v<T, double>);

public:
    explicit PrimitiveBuilder(Nullable nullable = Nullable::no) noexcept
        : nullable_(nullable == Nullable::yes) {}
    PrimitiveBuilder(PrimitiveBuilder&& o) noexcept;
    PrimitiveBuilder& operator=(PrimitiveBuilder&& o) noexcept;
    PrimitiveBuilder(const PrimitiveBuilder&) = delete;
    PrimitiveBuilder& operator=(const PrimitiveBuilder&) = delete;
    ~PrimitiveBuilder() = default;

    // Makes room for `rows` rows in all, so that appends up to there do not
    // grow. Throws std::bad_alloc.
    void reserve(std::size_t rows) {
        if (rows > capacity_) grow(rows);
    }

    void append(T value) {
        if (size_ == capacity_) [[unlikely]]
            grow(size_ + 1);
        data_[size_] = value;
        if (bits_ != nullptr) bits_[size_ >> 3] |= static_cast<std::uint8_t>(1u << (size_ & 7));
        ++size_;
    }

    // Only for a nullable column. The row's bit stays clear: bits past the
    // last row are zero.
    void append_null() {
        assert(nullable_);
        if (size_ == capacity_) [[unlikely]]
            grow(size_ + 1);
        data_[size_] = T{};
        if (bits_ == nullptr) start_validity();
        ++null_count_;
        ++size_;
    }

    // `count` rows of `value`, as many append(value) would add them.
    void append_n(T value, std::size_t count) {
        make_room(count);
        std::fill_n(data_ + size_, count, value);
        if (bits_ != nullptr) set_valid(size_, count);
        size_ += count;
    }

    // The values in order, as append(v) for each v would add them.
    void append_all(std::span<const T> values) {
        make_room(values.size());
        if (!values.empty()) std::memcpy(data_ + size_, values.data(), values.size_bytes());
        if (bits_ != nullptr) set_valid(size_, values.size());
        size_ += values.size();
    }

    // `count` null rows; only for a nullable column.
    void append_null_n(std::size_t count) {
        assert(nullable_);
        if (count == 0) return;
        make_room(count);
        std::fill_n(data_ + size_, count, T{});
        if (bits_ == nullptr) start_validity();
        null_count_ += count;
        size_ += count;
    }

    std::size_t size() const noexcept { return size_; }
    std::size_t null_count() const noexcept { return null_count_; }

    // The column, named `name`; the builder is left empty.
    Column finish(std::string name) &&;

private:
    void grow(std::size_t rows);
    void start_validity();
    // Room for `count` more rows. Throws std::bad_alloc.
    void make_room(std::size_t count) {
        if (count > capacity_ - size_) [[unlikely]] {
            if (count > std::numeric_limits<std::size_t>::max() - size_) throw std::bad_alloc();
            grow(size_ + count);
        }
    }
    // Sets the bits of rows [from, from + count).
    void set_valid(std::size_t from, std::size_t count) noexcept;

    Buffer values_;
    Buffer validity_;
    T* data_ = nullptr;
    std::uint8_t* bits_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;  // rows that values_ (and validity_, once there) hold
    std::size_t null_count_ = 0;
    bool nullable_;
};

extern template class PrimitiveBuilder<std::uint8_t>;
extern template class PrimitiveBuilder<std::int8_t>;
extern template class PrimitiveBuilder<std::uint32_t>;
extern template class PrimitiveBuilder<std::int32_t>;
extern template class PrimitiveBuilder<float>;
extern template class PrimitiveBuilder<double>;

using UInt8Builder = PrimitiveBuilder<std::uint8_t>;
using Int8Builder = PrimitiveBuilder<std::int8_t>;
using UInt32Builder = PrimitiveBuilder<std::uint32_t>;
using Int32Builder = PrimitiveBuilder<std::int32_t>;
using Float32Builder = PrimitiveBuilder<float>;
using Float64Builder = PrimitiveBuilder<double>;

// A text column, dictionary-encoded: int32 indices into the column's own
// dictionary, which holds each distinct text once, in order of first
// appearance. Texts are interned first (a small open-addressing hash table),
// then their indices appended, so a reader can look a text up once and
// append its index on several rows.
class TextBuilder {
public:
    // intern()'s answer when the dictionary would pass 2^31 - 1 bytes of text
    // (int32 offsets); nothing is added then.
    static constexpr std::int32_t kFull = -1;

    explicit TextBuilder(Nullable nullable = Nullable::no) noexcept : indices_(nullable) {}
    TextBuilder(TextBuilder&& o) noexcept;
    TextBuilder& operator=(TextBuilder&& o) noexcept;
    TextBuilder(const TextBuilder&) = delete;
    TextBuilder& operator=(const TextBuilder&) = delete;

    // The index of `text` (UTF-8) in the dictionary, added if new, or kFull.
    // Throws std::bad_alloc.
    [[nodiscard]] std::int32_t intern(std::string_view text);

    void reserve(std::size_t rows) { indices_.reserve(rows); }
    // `index` is an answer of intern() other than kFull.
    void append(std::int32_t index) {
        assert(index >= 0 && static_cast<std::size_t>(index) < texts_);
        indices_.append(index);
    }
    void append_null() { indices_.append_null(); }
    // As append() or append_null() called for each row.
    void append_n(std::int32_t index, std::size_t count) {
        assert(index >= 0 && static_cast<std::size_t>(index) < texts_);
        indices_.append_n(index, count);
    }
    void append_all(std::span<const std::int32_t> indices) { indices_.append_all(indices); }
    void append_null_n(std::size_t count) { indices_.append_null_n(count); }

    std::size_t size() const noexcept { return indices_.size(); }
    std::size_t null_count() const noexcept { return indices_.null_count(); }
    // Distinct texts so far.
    std::size_t texts() const noexcept { return texts_; }

    Column finish(std::string name) &&;

private:
    std::string_view text(std::size_t index) const noexcept;
    void add_slot_room();

    PrimitiveBuilder<std::int32_t> indices_;
    Buffer offsets_;  // texts_ + 1 int32 (once a text was added)
    Buffer bytes_;
    std::size_t texts_ = 0;
    std::size_t bytes_used_ = 0;
    // The hash table: each slot holds an index + 1, or 0 when free; its size
    // is a power of two, at most half full.
    std::vector<std::uint32_t> slots_;
    std::vector<std::size_t> hashes_;  // of each text, by index: rehashing reads no text
};

// An ordered list of named columns of one length. Immutable.
class Table {
public:
    // Throws std::invalid_argument when the columns differ in length.
    static std::shared_ptr<const Table> make(std::vector<Column> columns);

    std::int64_t num_rows() const noexcept { return rows_; }
    std::size_t num_columns() const noexcept { return columns_.size(); }
    std::span<const Column> columns() const noexcept { return columns_; }
    const Column& column(std::size_t i) const noexcept { return columns_[i]; }

private:
    Table(std::vector<Column> columns, std::int64_t rows) noexcept
        : columns_(std::move(columns)), rows_(rows) {}

    std::vector<Column> columns_;
    std::int64_t rows_;
};

// Fills `out` (whose content is overwritten, not released) with the table's
// schema: a struct "+s" with one child per column. The schema copies the
// names and holds nothing of the table. Throws std::bad_alloc, leaving `out`
// untouched.
void export_schema(const Table& table, ArrowSchema* out);

// Fills `out` with the table as one struct array. The array and each of its
// children share ownership of `table`. Throws std::bad_alloc, leaving `out`
// untouched.
void export_array(std::shared_ptr<const Table> table, ArrowArray* out);

// Fills `out` with a stream that yields the table as one batch, then the end.
// Throws std::bad_alloc, leaving `out` untouched.
void export_stream(std::shared_ptr<const Table> table, ArrowArrayStream* out);

// What this library holds at the moment, process-wide: buffers and their
// bytes (in builders, tables and exports alike) and exported structs not yet
// released. Lets tests show that every release gives everything back.
struct Holdings {
    std::int64_t buffers;
    std::int64_t bytes;
    std::int64_t exports;
};
Holdings holdings() noexcept;

}  // namespace kelvaro::reader
