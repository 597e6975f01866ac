// Arrow columns and their export: what a consumer of the C data interface
// reads (formats, names, flags, lengths, null counts, validity bits,
// dictionary offsets, 64-byte alignment), and the release rules it relies
// on (children released through their parent or moved out and released on
// their own, schema, array, stream and table going in any order), with the
// library's holdings back where they were once everything is released.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reader/arrow.hpp"

namespace {

namespace ka = kelvaro::reader;
using ka::Nullable;

// Arrow numbers bits from the least significant one: row 10 is bit 2 of byte 1. A set bit means
// the row holds a value.
bool bit(const void* bitmap, std::size_t i) {
    return (static_cast<const std::uint8_t*>(bitmap)[i / 8] >> (i % 8)) & 1;
}

// A null pointer passes too, since 0 % 64 is 0, so callers that need a buffer to exist check for
// null separately.
bool aligned(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p) % 64 == 0;
}

// The caller must name the right T, as nothing here checks it against the format. In a column
// buffer 0 is the validity bitmap and 1 the values; in a text dictionary 1 holds the offsets and 2
// the bytes.
template <class T>
const T* buffer(const ArrowArray& a, int i) {
    return static_cast<const T*>(a.buffers[i]);
}

// Text i runs from offsets[i] up to offsets[i + 1], so n texts need n + 1 offsets. For the
// dictionary [p, d] the offsets are 0, 1, 2 and text 1 is the byte at 1. The view borrows from the
// array and ends with its release.
std::string_view dictionary_text(const ArrowArray& dictionary, std::int64_t i) {
    const auto* offsets = buffer<std::int32_t>(dictionary, 1);
    return {buffer<char>(dictionary, 2) + offsets[i],
            static_cast<std::size_t>(offsets[i + 1] - offsets[i])};
}

// Whatever a test exported, released when it ends unless released already.
struct Exports {
    // Zeroed structs have a null release, so a test that exports just one of the two, or fails
    // before exporting, still ends cleanly in the destructor.
    ArrowSchema schema{};
    ArrowArray array{};
    Exports() = default;
    // A copy would carry the same release pointers, and both destructors would then release the
    // same content.
    Exports(const Exports&) = delete;
    Exports& operator=(const Exports&) = delete;
    ~Exports() {
        if (schema.release != nullptr) schema.release(&schema);
        if (array.release != nullptr) array.release(&array);
    }
};

// The library gives back every buffer, byte and export that a test took.
class ArrowTest : public ::testing::Test {
protected:
    // The counts are compared with a snapshot instead of zero, so whatever the library held before
    // the test does not matter.
    void SetUp() override { before_ = ka::holdings(); }
    void TearDown() override {
        // gtest runs this after the test body has returned, when the body's tables, builders and
        // Exports are already destroyed. What is still counted beyond the snapshot is therefore a
        // leak.
        const ka::Holdings after = ka::holdings();
        EXPECT_EQ(after.buffers, before_.buffers);
        EXPECT_EQ(after.bytes, before_.bytes);
        EXPECT_EQ(after.exports, before_.exports);
    }
    ka::Holdings before_{};
};

// Three rows of every kind of column; what each holds is written beside it.
std::shared_ptr<const ka::Table> every_kind() {
    ka::UInt32Builder n;                     // 1 2 4294967295
    ka::UInt8Builder spin(Nullable::yes);    // 0 null 255
    ka::Int8Builder ms(Nullable::yes);       // -128 127 null
    ka::Int32Builder count(Nullable::yes);   // -5 0 7: nullable, no null
    ka::Float32Builder energy;               // 0.5 -1.25 3e38
    ka::TextBuilder element(Nullable::yes);  // Fe null Fe
    ka::TextBuilder shell;                   // p d p
    ka::Float64Builder fosc(Nullable::yes);  // 0.540842405 null -0.0
    n.append(1), n.append(2), n.append(4294967295u);
    spin.append(0), spin.append_null(), spin.append(255);
    ms.append(-128), ms.append(127), ms.append_null();
    count.append(-5), count.append(0), count.append(7);
    energy.append(0.5f), energy.append(-1.25f), energy.append(3e38f);
    // A text is appended in two steps: intern gives its index in the column's dictionary, append
    // stores that index as the row.
    const std::int32_t fe = element.intern("Fe");
    element.append(fe), element.append_null(), element.append(fe);
    const std::int32_t p = shell.intern("p");
    // "p" was interned first and "d" second, so the rows p d p are stored as the indices 0 1 0.
    shell.append(p), shell.append(shell.intern("d")), shell.append(p);
    fosc.append(0.540842405), fosc.append_null(), fosc.append(-0.0);
    // The order of these pushes is the column order that the tests rely on: kEveryKind lists it
    // again, and other tests pick columns by number, such as 4 for energy, 5 for element and 6 for
    // shell. A new column belongs at the end, in both places.
    std::vector<ka::Column> columns;
    columns.push_back(std::move(n).finish("n"));
    columns.push_back(std::move(spin).finish("spin"));
    columns.push_back(std::move(ms).finish("ms"));
    columns.push_back(std::move(count).finish("count"));
    columns.push_back(std::move(energy).finish("energy"));
    columns.push_back(std::move(element).finish("element"));
    columns.push_back(std::move(shell).finish("shell"));
    columns.push_back(std::move(fosc).finish("fosc"));
    return ka::Table::make(std::move(columns));
}

// ---------------------------------------------------------------------------
// Schema and array of each kind of column

struct Expected {
    const char* name;
    const char* format;
    // Nullability is declared by the builder and does not depend on the data: count is nullable
    // although its null_count is 0.
    bool nullable;
    std::int64_t null_count;
    const char* dictionary_format;  // null: not dictionary-encoded
};

constexpr Expected kEveryKind[] = {
    {"n", "I", false, 0, nullptr},      {"spin", "C", true, 1, nullptr},
    {"ms", "c", true, 1, nullptr},      {"count", "i", true, 0, nullptr},
    {"energy", "f", false, 0, nullptr}, {"element", "i", true, 1, "u"},
    {"shell", "i", false, 0, "u"},      {"fosc", "g", true, 1, nullptr},
};

TEST_F(ArrowTest, SchemaIsAStructWithOneFieldPerColumn) {
    const auto table = every_kind();
    Exports e;
    ka::export_schema(*table, &e.schema);
    EXPECT_STREQ(e.schema.format, "+s");
    EXPECT_STREQ(e.schema.name, "");
    EXPECT_EQ(e.schema.metadata, nullptr);
    EXPECT_EQ(e.schema.flags, 0);
    EXPECT_EQ(e.schema.dictionary, nullptr);
    // This has to be an ASSERT: the loop below indexes children by the length of kEveryKind and
    // would read past the array if there were fewer.
    ASSERT_EQ(e.schema.n_children, std::ssize(kEveryKind));
    for (std::size_t i = 0; i < std::size(kEveryKind); ++i) {
        const Expected& x = kEveryKind[i];
        const ArrowSchema& c = *e.schema.children[i];
        SCOPED_TRACE(x.name);
        EXPECT_STREQ(c.name, x.name);
        EXPECT_STREQ(c.format, x.format);
        EXPECT_EQ(c.flags, x.nullable ? ARROW_FLAG_NULLABLE : 0);
        EXPECT_EQ(c.n_children, 0);
        EXPECT_EQ(c.metadata, nullptr);
        // Children carry a release of their own because a consumer may move one out and release it
        // apart from its parent.
        ASSERT_NE(c.release, nullptr);
        if (x.dictionary_format == nullptr) {
            EXPECT_EQ(c.dictionary, nullptr);
        } else {
            ASSERT_NE(c.dictionary, nullptr);
            EXPECT_STREQ(c.dictionary->format, x.dictionary_format);
            EXPECT_EQ(c.dictionary->flags, 0);  // unordered, no null text
            EXPECT_EQ(c.dictionary->n_children, 0);
            EXPECT_EQ(c.dictionary->dictionary, nullptr);
        }
    }
}

TEST_F(ArrowTest, ArrayHoldsEveryColumnsValuesAndNulls) {
    const auto table = every_kind();
    Exports e;
    ka::export_array(table, &e.array);
    EXPECT_EQ(e.array.length, 3);
    // Nulls of the columns are not nulls of the struct. Its own count stays 0 even though four of
    // the columns have a missing value.
    EXPECT_EQ(e.array.null_count, 0);
    EXPECT_EQ(e.array.offset, 0);
    ASSERT_EQ(e.array.n_buffers, 1);
    EXPECT_EQ(e.array.buffers[0], nullptr);  // a struct without nulls
    EXPECT_EQ(e.array.dictionary, nullptr);
    ASSERT_EQ(e.array.n_children, std::ssize(kEveryKind));
    for (std::size_t i = 0; i < std::size(kEveryKind); ++i) {
        const ArrowArray& c = *e.array.children[i];
        SCOPED_TRACE(kEveryKind[i].name);
        EXPECT_EQ(c.length, 3);
        EXPECT_EQ(c.offset, 0);
        EXPECT_EQ(c.n_buffers, 2);
        EXPECT_EQ(c.n_children, 0);
        // Comparing with the table of expectations also covers count, which is nullable but has no
        // null and therefore no bitmap.
        EXPECT_EQ(c.null_count, kEveryKind[i].null_count);
        // A bitmap only where a value is missing.
        EXPECT_EQ(c.buffers[0] == nullptr, kEveryKind[i].null_count == 0);
    }
    ArrowArray* const* col = e.array.children;

    // 4294967295 is the largest uint32, so a value that passed through a signed or narrower type
    // would show up here.
    const auto* n = buffer<std::uint32_t>(*col[0], 1);
    EXPECT_EQ(std::vector<std::uint32_t>(n, n + 3),
              (std::vector<std::uint32_t>{1, 2, 4294967295u}));

    // Row 1 is the null one, so the values at rows 0 and 2 are read and the bitmap should be 1 0 1
    // from the lowest bit.
    EXPECT_EQ(buffer<std::uint8_t>(*col[1], 1)[0], 0);
    EXPECT_EQ(buffer<std::uint8_t>(*col[1], 1)[2], 255);
    EXPECT_TRUE(bit(col[1]->buffers[0], 0));
    EXPECT_FALSE(bit(col[1]->buffers[0], 1));
    EXPECT_TRUE(bit(col[1]->buffers[0], 2));

    EXPECT_EQ(buffer<std::int8_t>(*col[2], 1)[0], -128);
    EXPECT_EQ(buffer<std::int8_t>(*col[2], 1)[1], 127);
    EXPECT_TRUE(bit(col[2]->buffers[0], 0));
    EXPECT_TRUE(bit(col[2]->buffers[0], 1));
    EXPECT_FALSE(bit(col[2]->buffers[0], 2));

    const auto* count = buffer<std::int32_t>(*col[3], 1);
    EXPECT_EQ(std::vector<std::int32_t>(count, count + 3), (std::vector<std::int32_t>{-5, 0, 7}));

    const auto* energy = buffer<float>(*col[4], 1);
    EXPECT_EQ(std::vector<float>(energy, energy + 3), (std::vector<float>{0.5f, -1.25f, 3e38f}));

    // element: Fe null Fe, one text in its dictionary.
    const ArrowArray& element = *col[5];
    // Both Fe rows share index 0. Row 1 is null, and its index is left out here since the bitmap
    // says not to use it.
    EXPECT_EQ(buffer<std::int32_t>(element, 1)[0], 0);
    EXPECT_EQ(buffer<std::int32_t>(element, 1)[2], 0);
    EXPECT_FALSE(bit(element.buffers[0], 1));
    ASSERT_NE(element.dictionary, nullptr);
    EXPECT_EQ(element.dictionary->length, 1);
    EXPECT_EQ(element.dictionary->null_count, 0);
    EXPECT_EQ(element.dictionary->n_buffers, 3);
    EXPECT_EQ(element.dictionary->buffers[0], nullptr);
    EXPECT_EQ(dictionary_text(*element.dictionary, 0), "Fe");

    // shell: p d p, its own dictionary [p, d].
    const ArrowArray& shell = *col[6];
    const auto* shell_index = buffer<std::int32_t>(shell, 1);
    EXPECT_EQ(std::vector<std::int32_t>(shell_index, shell_index + 3),
              (std::vector<std::int32_t>{0, 1, 0}));
    ASSERT_EQ(shell.dictionary->length, 2);
    EXPECT_EQ(dictionary_text(*shell.dictionary, 0), "p");
    EXPECT_EQ(dictionary_text(*shell.dictionary, 1), "d");

    // fosc: binary64 values, the null one zero, the sign of -0.0 kept.
    const auto* fosc = buffer<double>(*col[7], 1);
    EXPECT_EQ(fosc[0], 0.540842405);
    // The bits are compared because 0.0 == -0.0 holds for doubles; an integer 0 proves a positive
    // zero in the null slot.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(fosc[1]), 0u);
    // For the same reason an equality check could not show that the sign of -0.0 survived.
    EXPECT_TRUE(std::signbit(fosc[2]));
    EXPECT_FALSE(bit(col[7]->buffers[0], 1));
}

// ---------------------------------------------------------------------------
// Validity bitmaps

struct NullCase {
    const char* name;
    // Rows not listed in `nulls` hold a value, so an empty list stands for a column without nulls.
    std::size_t rows;
    std::vector<std::size_t> nulls;  // ascending
};

// gtest finds this function through the parameter's type and prints the case by name, where it
// would otherwise dump the struct's bytes.
void PrintTo(const NullCase& c, std::ostream* os) {
    *os << c.name;
}

// Deriving from ArrowTest makes the holdings check run for every parameter as well.
class Validity : public ArrowTest, public ::testing::WithParamInterface<NullCase> {};

TEST_P(Validity, BitsMarkTheRowsThatHoldAValue) {
    const NullCase& c = GetParam();
    ka::Float32Builder b(Nullable::yes);
    // `next` walks through `nulls` alongside the rows. It looks at one entry at a time, so an
    // unsorted or repeated entry would block those after it, and fewer nulls would be appended
    // than expected.
    std::size_t next = 0;
    for (std::size_t i = 0; i < c.rows; ++i) {
        if (next < c.nulls.size() && c.nulls[next] == i) {
            b.append_null();
            ++next;
        } else {
            // The row number doubles as the value, so a shifted row is noticed. Floats represent
            // integers exactly up to 2^24, well above the million rows of the largest case.
            b.append(static_cast<float>(i));
        }
    }
    std::vector<ka::Column> columns;
    columns.push_back(std::move(b).finish("x"));
    const auto table = ka::Table::make(std::move(columns));
    Exports e;
    ka::export_array(table, &e.array);
    const ArrowArray& a = *e.array.children[0];
    ASSERT_EQ(a.length, static_cast<std::int64_t>(c.rows));
    EXPECT_EQ(a.null_count, static_cast<std::int64_t>(c.nulls.size()));
    const auto* values = buffer<float>(a, 1);
    // A nullable builder that received no null must export no bitmap at all, not one with all bits
    // set.
    if (c.nulls.empty()) {
        EXPECT_EQ(a.buffers[0], nullptr);
    } else {
        ASSERT_NE(a.buffers[0], nullptr);
        EXPECT_TRUE(aligned(a.buffers[0]));
    }
    const std::set<std::size_t> nulls(c.nulls.begin(), c.nulls.end());
    // Mismatches are counted and checked once, since an EXPECT per row could print a million
    // failures.
    std::size_t wrong_bits = 0, wrong_values = 0;
    for (std::size_t i = 0; i < c.rows; ++i) {
        const bool valid = !nulls.contains(i);
        if (a.buffers[0] != nullptr && bit(a.buffers[0], i) != valid) ++wrong_bits;
        // Null rows must read as 0 in the values buffer, not as leftover memory.
        if (values[i] != (valid ? static_cast<float>(i) : 0.0f)) ++wrong_values;
    }
    EXPECT_EQ(wrong_bits, 0u);
    EXPECT_EQ(wrong_values, 0u);
}

// Starts at row 0: every(1000, 1'000'000) gives 0, 1000, ..., 999000, which is 1000 rows. `step`
// must not be 0, or the loop would not end.
std::vector<std::size_t> every(std::size_t step, std::size_t rows) {
    std::vector<std::size_t> v;
    for (std::size_t i = 0; i < rows; i += step) v.push_back(i);
    return v;
}

// The small cases sit around a byte boundary: row 7 is the top bit of byte 0 and row 8 the lowest
// bit of byte 1. With 9 rows and row 8 null, the second byte has no valid row in it. The names
// become part of the test names, so they may contain letters, digits and underscores but no
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Arrow, Validity,
    ::testing::Values(NullCase{"NoNull", 20, {}}, NullCase{"FirstRow", 20, {0}},
                      NullCase{"OnlyRowIsNull", 1, {0}}, NullCase{"LastBitOfAByte", 20, {7}},
                      NullCase{"FirstBitOfTheNextByte", 20, {8}},
                      NullCase{"AfterAWholeByte", 9, {8}},
                      // the bitmap starts after rows that all hold values
                      NullCase{"AfterManyValues", 1000, {999}},
                      NullCase{"AfterManyValuesThenValues", 3000, {1234, 1235}},
                      NullCase{"AllNull", 70, every(1, 70)},
                      // the bitmap grows with the values, from the heap to a mapping
                      NullCase{"EveryThousandthOfAMillion", 1'000'000, every(1000, 1'000'000)}),
    [](const ::testing::TestParamInfo<NullCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Growth

TEST_F(ArrowTest, LargeColumnsKeepEveryValueWhileTheyGrow) {
    // 3 M rows: 12 MB of values, past the size where buffers become mappings.
    constexpr std::size_t kRows = 3'000'000;
    ka::UInt32Builder u(Nullable::yes);
    ka::Int8Builder s;
    for (std::size_t i = 0; i < kRows; ++i) {
        // Nulls fall on rows 99,999, 199,999 and so on up to 2,999,999, which makes the 30 checked
        // below.
        if (i % 100'000 == 99'999) {
            u.append_null();
        } else {
            // The product is cut to its low 32 bits. The multiplier is odd, so different rows get
            // different values and a block copied to the wrong place is noticed.
            u.append(static_cast<std::uint32_t>(i * 2654435761u));
        }
        // Cycles through -128 to 127. The subtraction wraps in unsigned arithmetic for remainders
        // below 128, and the cast to int8 brings back the negative value: row 0 gives -128, row
        // 255 gives 127.
        s.append(static_cast<std::int8_t>(i % 256 - 128));
    }
    std::vector<ka::Column> columns;
    columns.push_back(std::move(u).finish("u"));
    columns.push_back(std::move(s).finish("s"));
    const auto table = ka::Table::make(std::move(columns));
    ASSERT_EQ(table->num_rows(), static_cast<std::int64_t>(kRows));
    EXPECT_EQ(table->column(0).null_count(), 30);
    const auto* u_values = static_cast<const std::uint32_t*>(table->column(0).values());
    const auto* s_values = static_cast<const std::int8_t*>(table->column(1).values());
    // The first column has nulls, so its bitmap exists and may be read without a null check.
    const std::uint8_t* u_bits = table->column(0).validity();
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < kRows; ++i) {
        const bool null = i % 100'000 == 99'999;
        if (u_values[i] != (null ? 0u : static_cast<std::uint32_t>(i * 2654435761u))) ++wrong;
        // bit() is true for a valid row, so being equal to `null` is the mismatch.
        if (bit(u_bits, i) == null) ++wrong;
        if (s_values[i] != static_cast<std::int8_t>(i % 256 - 128)) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
    // A finished mapping keeps about the pages its rows need.
    EXPECT_LT(ka::holdings().bytes - before_.bytes, 12'000'000 + 3'000'000 + 375'000 + 3 * 65'536);
}

// The mappings of a table that has gone serve the next buffers with the
// old table's bytes still in their pages: a bitmap made in one must start
// clear all the same, and values must be the new ones.
TEST_F(ArrowTest, AColumnMadeInTheMappingsOfOneThatWentHoldsOnlyItsOwnRows) {
    constexpr std::size_t kRows = 4'000'000;  // bitmaps of 500 kB: mappings
    // The table is local to the loop body, so the first round's buffers have been given back
    // before the second round's builder starts.
    for (int round = 0; round < 2; ++round) {
        // The first round leaves set bits and 0xff everywhere; the second
        // reads its own rows, half of them null.
        ka::UInt8Builder b(Nullable::yes);
        for (std::size_t i = 0; i < kRows; ++i) {
            // Round 0 needs one null at row 0, as without any there would be no bitmap to leave
            // set bits behind. Round 1 makes the even rows null, so half of its bits must be clear
            // where the old ones were set.
            if (round == 0 ? i == 0 : i % 2 == 0)
                b.append_null();
            else
                b.append(round == 0 ? 0xff : static_cast<std::uint8_t>(i % 251));
        }
        std::vector<ka::Column> columns;
        columns.push_back(std::move(b).finish("b"));
        const auto table = ka::Table::make(std::move(columns));
        const ka::Column& c = table->column(0);
        const auto* values = static_cast<const std::uint8_t*>(c.values());
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < kRows; ++i) {
            const bool null = round == 0 ? i == 0 : i % 2 == 0;
            const std::uint8_t value = round == 0 ? 0xff : static_cast<std::uint8_t>(i % 251);
            if (bit(c.validity(), i) == null) ++wrong;
            // The null rows of round 1 lie where 0xff may still be in memory, so reading 0 shows
            // that the builder writes null slots.
            if (values[i] != (null ? 0 : value)) ++wrong;
        }
        EXPECT_EQ(wrong, 0u) << round;
        EXPECT_EQ(c.null_count(), round == 0 ? 1 : static_cast<std::int64_t>(kRows / 2));
    }
}

// Runs of rows appended at once, mixed with single rows: the same values,
// bits and null count as the rows they stand for, whichever bit of a byte a
// run starts or ends at, before and after the first null.
TEST_F(ArrowTest, RunsOfRowsAreTheRowsTheyStandFor) {
    struct Op {
        char kind;  // 'v' append, 'n' append_n, 'a' append_all, '0' append_null_n, 'x' append_null
        // For 'n' this is the repeated value, for 'a' the first of a rising run: {'a', 100, 21}
        // appends 100 to 120. The null kinds ignore it.
        std::uint32_t value;
        // Used by the run kinds alone; 'v' and 'x' stand for one row whatever is written here.
        std::size_t count;
    };
    // The first case has runs of length 0 and must give an empty column without a bitmap. In the
    // second, 3 + 1 + 13 + 1 + 21 = 39 rows have their first null at bit 3. The last has 1 + 6 = 7
    // values, so its first run of nulls starts at the top bit of byte 0 and crosses into the next,
    // with long runs following.
    const std::vector<std::vector<Op>> cases = {
        {{'n', 7, 0}, {'a', 1, 0}, {'0', 0, 0}},
        {{'n', 7, 3}, {'x', 0, 1}, {'n', 9, 13}, {'v', 4, 1}, {'a', 100, 21}},
        {{'0', 0, 5}, {'n', 3, 8}, {'0', 0, 11}, {'a', 50, 64}, {'n', 2, 1}},
        {{'a', 1, 1000}, {'0', 0, 1}, {'n', 6, 1000}, {'x', 0, 1}, {'v', 8, 1}},
        {{'v', 1, 1}, {'n', 5, 6}, {'0', 0, 9}, {'n', 5, 70'000}, {'0', 0, 70'001}},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        ka::UInt32Builder b(Nullable::yes);
        std::vector<std::optional<std::uint32_t>> expected;
        for (const Op& op : cases[c]) {
            // The rows are also built one by one in plain code, so that `expected` does not depend
            // on the run methods being tested.
            std::vector<std::uint32_t> run;
            for (std::size_t i = 0; i < op.count; ++i)
                run.push_back(op.kind == 'a' ? op.value + static_cast<std::uint32_t>(i) : op.value);
            switch (op.kind) {
                case 'v':
                    b.append(op.value);
                    break;
                case 'n':
                    b.append_n(op.value, op.count);
                    break;
                case 'a':
                    b.append_all(run);
                    break;
                case '0':
                    b.append_null_n(op.count);
                    break;
                default:
                    b.append_null();
                    break;
            }
            // An empty optional in `expected` stands for a null row, and value_or(0) below turns
            // it into the 0 that its value slot must hold.
            const bool null = op.kind == '0' || op.kind == 'x';
            for (std::size_t i = 0; i < (op.kind == 'v' || op.kind == 'x' ? 1 : op.count); ++i)
                expected.push_back(
                    null ? std::nullopt
                         : std::optional<std::uint32_t>(op.kind == 'v' ? op.value : run[i]));
        }
        std::vector<ka::Column> columns;
        columns.push_back(std::move(b).finish("u"));
        const auto table = ka::Table::make(std::move(columns));
        const ka::Column& col = table->column(0);
        ASSERT_EQ(col.length(), static_cast<std::int64_t>(expected.size())) << c;
        std::int64_t nulls = 0;
        std::size_t wrong = 0;
        const auto* values = static_cast<const std::uint32_t*>(col.values());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            nulls += !expected[i];
            if (values[i] != expected[i].value_or(0)) ++wrong;
            if (col.validity() != nullptr && bit(col.validity(), i) != expected[i].has_value())
                ++wrong;
        }
        EXPECT_EQ(wrong, 0u) << c;
        EXPECT_EQ(col.null_count(), nulls) << c;
        // The bitmap must exist exactly when there is a null; the first case covers the side
        // without one.
        EXPECT_EQ(col.validity() == nullptr, nulls == 0) << c;
    }
}

TEST_F(ArrowTest, AppendsUpToAReservedCountAllocateNothing) {
    // The three sizes go from a few bytes to 1.6 MB of floats, so small and large allocations are
    // both covered.
    for (std::size_t rows : {10u, 5000u, 400'000u}) {
        ka::Float32Builder f(Nullable::yes);
        ka::TextBuilder t;
        f.reserve(rows);
        t.reserve(rows);
        // Interning comes before the snapshot because a new text may itself take memory for the
        // dictionary, which reserve(rows) is not asked to cover here.
        const std::int32_t x = t.intern("x");
        const ka::Holdings reserved = ka::holdings();
        for (std::size_t i = 0; i < rows; ++i) {
            f.append(1.0f);
            t.append(x);
        }
        // Checking bytes as well as buffers also catches a buffer that grew in place of being
        // added.
        EXPECT_EQ(ka::holdings().bytes, reserved.bytes) << rows;
        EXPECT_EQ(ka::holdings().buffers, reserved.buffers) << rows;
    }
}

TEST_F(ArrowTest, AMovedBuilderGoesOnWhereItStopped) {
    ka::UInt8Builder a(Nullable::yes);
    a.append(1), a.append_null();
    // Both kinds of move are exercised: construction here and assignment into an existing builder
    // two steps below. The null appended before the moves must keep its row and its place in the
    // count.
    ka::UInt8Builder b = std::move(a);
    b.append(3);
    ka::UInt8Builder c;
    c = std::move(b);
    c.append(4);
    ka::TextBuilder t;
    t.append(t.intern("s"));
    ka::TextBuilder u = std::move(t);
    // The dictionary moves along with the rows: "s" is found again at index 0 and not added a
    // second time, and "p" becomes index 1.
    EXPECT_EQ(u.intern("s"), 0);
    u.append(u.intern("p"));
    std::vector<ka::Column> columns;
    columns.push_back(std::move(c).finish("c"));
    columns.push_back(ka::UInt8Builder().finish("empty"));
    // The reference is taken after the last push_back, since a later one could reallocate the
    // vector and leave it dangling.
    const ka::Column& col = columns[0];
    EXPECT_EQ(col.length(), 4);
    EXPECT_EQ(col.null_count(), 1);
    const auto* v = static_cast<const std::uint8_t*>(col.values());
    EXPECT_EQ((std::vector<int>{v[0], v[1], v[2], v[3]}), (std::vector<int>{1, 0, 3, 4}));
    // Row 1 is null and rows 0, 2 and 3 are valid, which reads 1101 from bit 3 down to bit 0. The
    // mask leaves out the bits beyond the four rows.
    EXPECT_EQ(col.validity()[0] & 0x0f, 0b1101);
    const ka::Column text = std::move(u).finish("t");
    EXPECT_EQ(text.length(), 2);
    EXPECT_EQ(text.texts_length(), 2);
    EXPECT_EQ(text.text(1), "p");
}

// ---------------------------------------------------------------------------
// Dictionaries

TEST_F(ArrowTest, InternGivesEachDistinctTextOneIndexInOrderOfFirstAppearance) {
    ka::TextBuilder t(Nullable::yes);
    // Texts that share prefixes, the empty text, and non-ASCII UTF-8.
    const std::string_view rows[] = {"Fe", "F", "Fe", "", "Fe ", "Ψ", "", "F", "Fe"};
    // Equal texts share an index and new ones get the next: "Fe" 0, "F" 1, "" 2, "Fe " 3, "Ψ" 4.
    // The trailing space makes "Fe " a text of its own, and the empty text is an entry, not a
    // null.
    const std::int32_t expected[] = {0, 1, 0, 2, 3, 4, 2, 1, 0};
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const std::int32_t index = t.intern(rows[i]);
        EXPECT_EQ(index, expected[i]) << i;
        t.append(index);
        // The null goes in after the fourth text and becomes row 4, so the nine texts make ten
        // rows and later rows move up by one.
        if (i == 3) t.append_null();
    }
    // The null adds no entry to the dictionary.
    EXPECT_EQ(t.texts(), 5u);
    std::vector<ka::Column> columns;
    columns.push_back(std::move(t).finish("element"));
    const auto table = ka::Table::make(std::move(columns));
    Exports e;
    ka::export_array(table, &e.array);
    const ArrowArray& a = *e.array.children[0];
    EXPECT_EQ(a.length, 10);
    EXPECT_EQ(a.null_count, 1);
    const auto* indices = buffer<std::int32_t>(a, 1);
    // The null row stores index 0, which on its own would read as "Fe"; the cleared bit checked
    // below is what marks it as missing.
    EXPECT_EQ(std::vector<std::int32_t>(indices, indices + 10),
              (std::vector<std::int32_t>{0, 1, 0, 2, 0, 3, 4, 2, 1, 0}));
    EXPECT_FALSE(bit(a.buffers[0], 4));
    const ArrowArray& d = *a.dictionary;
    ASSERT_EQ(d.length, 5);
    // Five texts need six offsets. The repeated 3 is the empty text, and the last, 8, is the total
    // number of bytes.
    const auto* offsets = buffer<std::int32_t>(d, 1);
    // "Fe" "F" "" "Fe " "Ψ" (two bytes)
    EXPECT_EQ(std::vector<std::int32_t>(offsets, offsets + 6),
              (std::vector<std::int32_t>{0, 2, 3, 3, 6, 8}));
    EXPECT_EQ(std::string_view(buffer<char>(d, 2), 8), "FeFFe \xce\xa8");
}

TEST_F(ArrowTest, InternKeepsIndicesWhileTheHashTableGrows) {
    ka::TextBuilder t;
    constexpr int kTexts = 20'000;
    // New texts are numbered from 0 without gaps, also across the points where the table is
    // enlarged.
    for (int i = 0; i < kTexts; ++i) EXPECT_EQ(t.intern("t" + std::to_string(i)), i);
    // The second pass must find each text again and add none, which the count below confirms. It
    // runs backwards, so row 0 holds index 19,999 and row i holds 19,999 - i.
    for (int i = kTexts - 1; i >= 0; --i) t.append(t.intern("t" + std::to_string(i)));
    EXPECT_EQ(t.texts(), static_cast<std::size_t>(kTexts));
    const ka::Column c = std::move(t).finish("t");
    ASSERT_EQ(c.texts_length(), kTexts);
    const auto* indices = static_cast<const std::int32_t*>(c.values());
    int wrong = 0;
    for (int i = 0; i < kTexts; ++i) {
        if (c.text(i) != "t" + std::to_string(i)) ++wrong;
        if (indices[i] != kTexts - 1 - i) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
}

// ---------------------------------------------------------------------------
// Alignment and empty buffers

void expect_aligned(const ArrowArray& a, const std::string& where) {
    // A null buffer is an absent bitmap and has no address to check.
    for (std::int64_t i = 0; i < a.n_buffers; ++i)
        if (a.buffers[i] != nullptr) {
            EXPECT_TRUE(aligned(a.buffers[i])) << where << " buffer " << i;
        }
    for (std::int64_t i = 0; i < a.n_children; ++i)
        expect_aligned(*a.children[i], where + "." + std::to_string(i));
    if (a.dictionary != nullptr) expect_aligned(*a.dictionary, where + ".dictionary");
}

TEST_F(ArrowTest, EveryBufferIsAlignedAtAnySize) {
    // The sizes include no rows at all, a single row without a null, and 300,001 rows, an odd
    // count that ends within a byte of the bitmap.
    for (std::size_t rows : {0u, 1u, 3u, 64u, 1000u, 300'001u}) {
        ka::UInt8Builder u8(Nullable::yes);
        ka::Int8Builder i8(Nullable::yes);
        ka::UInt32Builder u32(Nullable::yes);
        ka::Float32Builder f32(Nullable::yes);
        ka::TextBuilder text(Nullable::yes);
        for (std::size_t i = 0; i < rows; ++i) {
            // Rows 1, 4, 7 and so on are null in every column, so sizes from 3 up have a bitmap
            // while 0 and 1 have none.
            if (i % 3 == 1) {
                u8.append_null(), i8.append_null(), u32.append_null(), f32.append_null();
                text.append_null();
                continue;
            }
            u8.append(1), i8.append(-1), u32.append(1), f32.append(1);
            // At most seven distinct texts, "0" to "6", so the dictionary stays small while the
            // index buffer grows.
            text.append(text.intern(std::to_string(i % 7)));
        }
        std::vector<ka::Column> columns;
        columns.push_back(std::move(u8).finish("u8"));
        columns.push_back(std::move(i8).finish("i8"));
        columns.push_back(std::move(u32).finish("u32"));
        columns.push_back(std::move(f32).finish("f32"));
        columns.push_back(std::move(text).finish("text"));
        const auto table = ka::Table::make(std::move(columns));
        Exports e;
        ka::export_array(table, &e.array);
        expect_aligned(e.array, std::to_string(rows) + " rows");
        // The values buffer must exist even for zero rows, when a null pointer would be the easy
        // result.
        for (std::int64_t i = 0; i < e.array.n_children; ++i)
            EXPECT_NE(e.array.children[i]->buffers[1], nullptr);
        if (rows == 0) {
            // An empty dictionary still has its one offset, zero.
            const ArrowArray& d = *e.array.children[4]->dictionary;
            EXPECT_EQ(d.length, 0);
            ASSERT_NE(d.buffers[1], nullptr);
            EXPECT_EQ(buffer<std::int32_t>(d, 1)[0], 0);
            EXPECT_NE(d.buffers[2], nullptr);
        }
    }
}

// ---------------------------------------------------------------------------
// Tables

TEST_F(ArrowTest, ColumnsOfATableHaveOneLength) {
    ka::UInt8Builder a;
    ka::UInt8Builder b;
    // Lengths 2 and 1, so make has to refuse the table.
    a.append(1), a.append(2), b.append(1);
    std::vector<ka::Column> columns;
    columns.push_back(std::move(a).finish("a"));
    columns.push_back(std::move(b).finish("b"));
    // The columns were moved into the call, so the fixture's check also shows that their buffers
    // are given back when make throws.
    EXPECT_THROW(ka::Table::make(std::move(columns)), std::invalid_argument);

    // With no column to take a length from, a table has 0 rows, and it can still be exported.
    const auto none = ka::Table::make({});
    EXPECT_EQ(none->num_rows(), 0);
    EXPECT_EQ(none->num_columns(), 0u);
    Exports e;
    ka::export_schema(*none, &e.schema);
    ka::export_array(none, &e.array);
    EXPECT_EQ(e.schema.n_children, 0);
    EXPECT_EQ(e.array.n_children, 0);
    EXPECT_EQ(e.array.length, 0);
}

TEST_F(ArrowTest, EachExportSharesTheTablesBuffers) {
    const auto table = every_kind();
    Exports first, second;
    ka::export_array(table, &first.array);
    ka::export_array(table, &second.array);
    for (std::int64_t i = 0; i < first.array.n_children; ++i) {
        // Equal addresses prove that nothing was copied, which comparing the contents could not.
        EXPECT_EQ(first.array.children[i]->buffers[1], second.array.children[i]->buffers[1]);
        EXPECT_EQ(first.array.children[i]->buffers[1], table->column(std::size_t(i)).values());
    }
    // Column 5 is element; buffer 2 of its dictionary holds the bytes of the texts, which are
    // shared in the same way.
    EXPECT_EQ(first.array.children[5]->dictionary->buffers[2], table->column(5).text_bytes());
}

// ---------------------------------------------------------------------------
// Release

// Releasing is what a consumer does; the library's holdings (checked by the
// fixture) show that every struct and buffer went.

TEST_F(ArrowTest, ReleasingAParentReleasesItsChildrenAndDictionaries) {
    auto table = every_kind();
    Exports e;
    ka::export_schema(*table, &e.schema);
    ka::export_array(table, &e.array);
    // From here the exported array is the last holder of the buffers, so releasing it has to free
    // them.
    table.reset();
    // Beyond the two top-level structs the count has to include children and dictionaries;
    // otherwise the fixture could not notice one that was left behind.
    EXPECT_GT(ka::holdings().exports, before_.exports + 2);
    // No child is released by hand here, so the count returns to its start only if the parent's
    // release reaches them. Release must also set its own pointer to null, which is how a released
    // struct is recognized.
    e.array.release(&e.array);
    EXPECT_EQ(e.array.release, nullptr);
    e.schema.release(&e.schema);
    EXPECT_EQ(e.schema.release, nullptr);
}

// Moving a child out, as consumers do: copy the struct, mark the original released.
template <class S>
S move_out(S* from) {
    // The copy is made before the original is marked, so that it keeps the release pointer. The
    // caller now owns the content and must release the copy itself.
    S moved = *from;
    from->release = nullptr;
    return moved;
}

TEST_F(ArrowTest, AChildMovedOutOutlivesItsParent) {
    for (const bool child_first : {false, true}) {
        SCOPED_TRACE(child_first ? "child released first" : "parent released first");
        ArrowArray child{}, dictionary{};
        ArrowSchema child_schema{};
        {
            // At the end of this block `e` releases both parents, whose release must skip the
            // children and the dictionary that were moved out.
            auto table = every_kind();
            Exports e;
            ka::export_schema(*table, &e.schema);
            ka::export_array(table, &e.array);
            table.reset();
            child = move_out(e.array.children[6]);                   // shell
            // This leaves the element column in place without its dictionary, so a parent has to
            // cope with a part missing at the second level too.
            dictionary = move_out(e.array.children[5]->dictionary);  // element's texts
            child_schema = move_out(e.schema.children[6]);
            if (child_first) {
                child.release(&child);
                child_schema.release(&child_schema);
            }
        }
        if (!child_first) {
            // Parent, table and the other children are gone: the moved ones still read.
            const auto* shell = buffer<std::int32_t>(child, 1);
            EXPECT_EQ((std::vector<std::int32_t>{shell[0], shell[1], shell[2]}),
                      (std::vector<std::int32_t>{0, 1, 0}));
            // The shell column was moved whole: its dictionary was not taken out separately, so it
            // came along and is released with it.
            EXPECT_EQ(dictionary_text(*child.dictionary, 1), "d");
            EXPECT_EQ(dictionary_text(dictionary, 0), "Fe");
            EXPECT_STREQ(child_schema.name, "shell");
            EXPECT_STREQ(child_schema.dictionary->format, "u");
            child.release(&child);
            child_schema.release(&child_schema);
        }
        EXPECT_EQ(child.release, nullptr);
        // In both rounds this one is released after its parent, so it is the last to go and must
        // have kept its bytes alive by itself.
        dictionary.release(&dictionary);
    }
}

enum class Goes { table, schema, array };

// Joins the steps into a test name, for example TableSchemaArray for the first order.
std::string order_name(const ::testing::TestParamInfo<std::vector<Goes>>& p) {
    std::string name;
    for (const Goes g : p.param)
        name += g == Goes::table ? "Table" : g == Goes::schema ? "Schema" : "Array";
    return name;
}

class ReleaseOrder : public ArrowTest, public ::testing::WithParamInterface<std::vector<Goes>> {};

TEST_P(ReleaseOrder, DataStaysReadableUntilTheLastHolderGoes) {
    std::shared_ptr<const ka::Table> table = every_kind();
    Exports e;
    ka::export_schema(*table, &e.schema);
    ka::export_array(table, &e.array);
    for (const Goes g : GetParam()) {
        // A null release means that an earlier step has let go of the struct, so what is read
        // before each step is what is still held. Every release but the last is thus followed by
        // reading the remaining holders.
        if (e.array.release != nullptr) {
            EXPECT_EQ(buffer<float>(*e.array.children[4], 1)[1], -1.25f);
            EXPECT_EQ(dictionary_text(*e.array.children[6]->dictionary, 1), "d");
        }
        if (e.schema.release != nullptr) {
            EXPECT_STREQ(e.schema.children[5]->name, "element");
        }
        // The table's own reading must work after its exports have been released, as in the order
        // array, schema, table.
        if (table) {
            EXPECT_EQ(table->column(5).text(0), "Fe");
        }
        switch (g) {
            case Goes::table:
                table.reset();
                break;
            case Goes::schema:
                e.schema.release(&e.schema);
                break;
            case Goes::array:
                e.array.release(&e.array);
                break;
        }
    }
}

// These are all 3! = 6 orders of the three holders.
INSTANTIATE_TEST_SUITE_P(Arrow, ReleaseOrder,
                         ::testing::Values(std::vector{Goes::table, Goes::schema, Goes::array},
                                           std::vector{Goes::table, Goes::array, Goes::schema},
                                           std::vector{Goes::schema, Goes::table, Goes::array},
                                           std::vector{Goes::schema, Goes::array, Goes::table},
                                           std::vector{Goes::array, Goes::table, Goes::schema},
                                           std::vector{Goes::array, Goes::schema, Goes::table}),
                         order_name);

// ---------------------------------------------------------------------------
// Streams

TEST_F(ArrowTest, AStreamYieldsTheTableOnceThenTheEnd) {
    auto table = every_kind();
    ArrowArrayStream stream{};
    ka::export_stream(table, &stream);
    table.reset();  // the stream holds it
    ASSERT_NE(stream.release, nullptr);

    Exports e;
    // The stream callbacks return 0 or an errno value. They have to succeed before the struct they
    // fill may be read, hence the ASSERTs.
    ASSERT_EQ(stream.get_schema(&stream, &e.schema), 0);
    EXPECT_STREQ(e.schema.format, "+s");
    EXPECT_EQ(e.schema.n_children, std::ssize(kEveryKind));

    ASSERT_EQ(stream.get_next(&stream, &e.array), 0);
    ASSERT_NE(e.array.release, nullptr);
    EXPECT_EQ(e.array.length, 3);
    EXPECT_EQ(e.array.n_children, std::ssize(kEveryKind));
    // No call has failed, so there is no error text to return.
    EXPECT_EQ(stream.get_last_error(&stream), nullptr);

    // The struct is filled with 0xab first, so its release is not null by chance. A stream marks
    // its end by returning 0 with a null release, and asking again must give the same answer.
    for (int i = 0; i < 2; ++i) {  // the end, and again
        ArrowArray end;
        std::memset(&end, 0xab, sizeof end);
        ASSERT_EQ(stream.get_next(&stream, &end), 0);
        EXPECT_EQ(end.release, nullptr);
    }
    // A second schema is a schema like the first.
    ArrowSchema again{};
    // Asking for the schema after the end shows that it does not depend on the batch, which has
    // already been handed out.
    ASSERT_EQ(stream.get_schema(&stream, &again), 0);
    EXPECT_STREQ(again.children[6]->name, "shell");
    again.release(&again);

    // Table and stream are both gone after this, so the batch in `e` is what keeps the values
    // readable below.
    stream.release(&stream);
    EXPECT_EQ(stream.release, nullptr);
    // The batch outlives the stream.
    EXPECT_EQ(buffer<std::uint32_t>(*e.array.children[0], 1)[2], 4294967295u);
}

TEST_F(ArrowTest, AStreamReleasedBeforeItsBatchWasAskedFor) {
    ArrowArrayStream stream{};
    // The temporary table is held by the stream alone. Releasing the stream without calling
    // get_next must free it, which the fixture's count confirms.
    ka::export_stream(every_kind(), &stream);
    stream.release(&stream);
    EXPECT_EQ(stream.release, nullptr);
}

}  // namespace
