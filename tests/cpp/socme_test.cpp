// The SOC matrix-element tables: each layout ORCA prints (Cartesian Z X Y,
// Ms sublevels 0 -1 +1, reduced <I|Lk Sk|J>), tables cut off by the end of
// the file and lines that cannot be read, through the reader at every piece
// size with LF and CRLF line ends. The expected values are the texts of the
// fixtures' lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "reader/read.hpp"
#include "reader_check.hpp"
#include "test_support.hpp"

namespace {

namespace kr = kelvaro::reader;
namespace ka = kelvaro::reader;
using kelvaro::test_support::contents;
using kelvaro::test_support::for_each_reading;
using kelvaro::test_support::value;
namespace check = kelvaro::fuzz::reader;
using kr::Status;

// Both the Cartesian layout and the one by sublevels print this title, so a table's layout shows
// only in its labels. It is also the default of Table::title, which is why the reduced tables have
// to name theirs.
const std::string kCartesian = "CALCULATED SOCME BETWEEN TRIPLETS AND SINGLETS";
const std::string kReduced = "CALCULATED REDUCED SOCME BETWEEN TRIPLETS AND SINGLETS";

// A table's components as its header names them, with their Ms where the
// header gives sublevels.
struct Components {
    // The order is that of the rows within a pair: component k of a pair is checked against
    // names[k], ms[k] and the k-th value or pair of values.
    std::vector<std::string> names;
    // When it is filled it runs parallel to names, because expect_table reads ms[k] for each name.
    // A new sublevel layout must give both lists the same length.
    std::vector<int> ms;  // empty: no sublevels
    // This flag decides three expectations at once: two texts per component instead of one, an
    // imaginary part instead of null, and a null printed_triplet instead of the triplet minus one.
    bool complex = true;  // false: one real number per component
};

const Components kZXY{{"Z", "X", "Y"}, {}, true};
// The sublevels stand in printed order, not sorted, and the name keeps the sign that the number
// drops: component "+1" goes with ms 1.
const Components kMs{{"0", "-1", "+1"}, {0, -1, 1}, true};
// The names are what stands between the bars of the caption: <I|Lx Sx|J> gives "Lx Sx".
const Components kLS{{"Lx Sx", "Ly Sy", "Lz Sz"}, {}, false};

// One row: the two roots (T from 1, the reduced table's printed I + 1), then
// real and imaginary text per component (only the real one for a reduced
// table).
struct Pair {
    // Counted from 1 in both kinds of table. A reduced row printed as "0 5" is therefore written
    // {1, 5, ...}, and expect_table subtracts 1 to get the printed index back.
    std::uint32_t triplet;
    std::uint32_t singlet;
    // Kept as text so that the sign of "-0.00" and the exact digits last until same() turns them
    // into a float.
    std::vector<const char*> values;
};

struct Table {
    Status status;
    std::uint64_t start_line;
    std::string title = kCartesian;
    Components components = kZXY;
    std::vector<Pair> pairs = {};
    // Counted from 1; 0 says that no line is at fault, and expect_table then leaves the quoted
    // line text unchecked.
    std::uint64_t line = 0;  // malformed / incomplete
    std::string reason = {};
};

// Takes a table written as if it had ended properly and turns it into one cut off by the end of
// the file. The pairs stay, since rows read whole before the cut are still expected. `line` is
// where the text ends: with the title on the last line, as in title_at_the_end, start and end are
// both 2.
Table incomplete(Table t, std::uint64_t line) {
    t.status = Status::Incomplete;
    t.line = line;
    t.reason = std::string(kr::kEndsInside);
    return t;
}

Table malformed(std::uint64_t start_line, std::uint64_t line, std::string reason) {
    return {Status::Malformed, start_line, kCartesian, kZXY, {}, line, std::move(reason)};
}

struct Case {
    const char* name;
    // An empty text makes the test load `file` instead, so an entry fills one of the two and
    // leaves the other "".
    std::string text;  // or, when empty, the fixture `file`
    const char* file;  // under tests/data/socme
    std::vector<Table> tables;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Case. Without
// it a failure would print the bytes of the whole struct instead of the case's name.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Looks a column up by name, so the tests do not depend on column order. A missing column is
// recorded as a failure, and column 0 is returned just to have something to refer to; the checks
// that follow may then fail as well. The reference points into `t` and must not outlive it.
const ka::Column& named(const ka::Table& t, std::string_view name) {
    for (const ka::Column& c : t.columns())
        if (c.name() == name) return c;
    ADD_FAILURE() << "no column " << name;
    return t.column(0);
}

// Comparing floats with == would take -0 and 0 as equal; comparing their bits does not. The copy
// through memcpy avoids reading a float through a pointer to another type.
std::uint32_t bits(float f) {
    std::uint32_t b = 0;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

// The row's real number against its text, bit for bit (so that "-0.00" is
// -0); glibc's strtof rounds correctly.
::testing::AssertionResult same(const ka::Column& c, std::int64_t row, const char* text) {
    // Nulls are ruled out first, because the value stored under a null says nothing about what was
    // read.
    if (!check::valid_at(c, row)) return ::testing::AssertionFailure() << "null, not " << text;
    const float got = value<float>(c, row);
    // strtof goes from the text to a float in one rounding. Going through a double would round
    // twice and could miss by the last bit.
    const float want = std::strtof(text, nullptr);
    if (bits(got) == bits(want)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got << " is not " << text;
}

// Compares one section with its expected table: first status and fault, then the shape, then the
// cells. `text` must be the very text the reader was given, since the quoted line is looked up in
// it. The ASSERTs leave this function only, so the caller goes on to its next table.
void expect_table(const kr::SectionOutcome& s, const Table& want, std::string_view text) {
    EXPECT_EQ(s.kind, kr::SectionKind::SOCME);
    // Compared by name, so that a mismatch is reported in words instead of enum numbers.
    EXPECT_EQ(kr::status_name(s.status), kr::status_name(want.status));
    EXPECT_EQ(s.start_line, want.start_line);
    EXPECT_EQ(s.line, want.line);
    EXPECT_EQ(s.reason, want.reason);
    if (want.line != 0) {
        const std::vector<std::string_view> lines = check::lines_of(text);
        ASSERT_LE(want.line, lines.size());
        EXPECT_EQ(s.line_text, lines[want.line - 1]);
    }
    const ka::Table& rows = *s.rows;
    const ka::Table& parents = *s.parents;
    const std::size_t n = want.components.names.size();
    ASSERT_EQ(parents.num_rows(), static_cast<std::int64_t>(want.pairs.size()));
    // One parent row per pair and one row per pair and component: the four Cartesian pairs of
    // orca6_four_tables.out give 4 parents, 12 rows and the child counts {3, 3, 3, 3}. These sizes
    // are fatal because the cell checks below index by them.
    ASSERT_EQ(rows.num_rows(), static_cast<std::int64_t>(want.pairs.size() * n));
    ASSERT_EQ(s.children,
              std::vector<std::uint32_t>(want.pairs.size(), static_cast<std::uint32_t>(n)));
    const ka::Column& title = named(rows, "table");
    const ka::Column& triplet = named(rows, "triplet_root");
    const ka::Column& printed = named(rows, "printed_triplet");
    const ka::Column& singlet = named(rows, "singlet_root");
    const ka::Column& component = named(rows, "component");
    const ka::Column& ms = named(rows, "ms");
    const ka::Column& re = named(rows, "real");
    const ka::Column& im = named(rows, "imag");
    // Runs on through all pairs without being reset, so component k of pair p is row p * n + k:
    // the last component of the second pair of three is row 5.
    std::int64_t row = 0;
    for (std::size_t p = 0; p < want.pairs.size(); ++p) {
        const Pair& pair = want.pairs[p];
        SCOPED_TRACE("pair " + std::to_string(pair.triplet) + " " + std::to_string(pair.singlet));
        // A reduced table's own index of the triplet, as it prints it.
        const std::string printed_index =
            want.components.complex ? "null" : std::to_string(pair.triplet - 1);
        EXPECT_EQ(check::cell(named(parents, "triplet_root"), static_cast<std::int64_t>(p)),
                  std::to_string(pair.triplet));
        EXPECT_EQ(check::cell(named(parents, "printed_triplet"), static_cast<std::int64_t>(p)),
                  printed_index);
        // Protects the indexing of `values` below from an entry that was typed with a text too
        // many or too few.
        ASSERT_EQ(pair.values.size(), want.components.complex ? 2 * n : n);
        for (std::size_t k = 0; k < n; ++k, ++row) {
            // cell() shows text in quotes and numbers bare, so an expected text is wrapped in
            // quotes while a root number is not.
            EXPECT_EQ(check::cell(title, row), '"' + want.title + '"');
            EXPECT_EQ(check::cell(triplet, row), std::to_string(pair.triplet));
            EXPECT_EQ(check::cell(printed, row), printed_index);
            EXPECT_EQ(check::cell(singlet, row), std::to_string(pair.singlet));
            EXPECT_EQ(check::cell(component, row), '"' + want.components.names[k] + '"');
            EXPECT_EQ(check::cell(ms, row),
                      want.components.ms.empty() ? "null" : std::to_string(want.components.ms[k]));
            if (want.components.complex) {
                // Real and imaginary text alternate. For the pair 1 0 of ORCA 6 the component Y
                // has k = 2, so its texts are values[4] and values[5], "-0.00" and "-145.50".
                EXPECT_TRUE(same(re, row, pair.values[2 * k]));
                EXPECT_TRUE(same(im, row, pair.values[2 * k + 1]));
            } else {
                EXPECT_TRUE(same(re, row, pair.values[k]));
                EXPECT_EQ(check::cell(im, row), "null");
            }
        }
    }
}

// A short table with `labels` and `rows` after the title, ended by a blank line.
std::string table_text(std::string_view caption, std::string_view labels, std::string_view rows) {
    return "   ----------\n   " + kCartesian + "\n   ----------\n   " + std::string(caption) +
           "\n   " + std::string(labels) + "\n   ----------\n" + std::string(rows) + "\n\n";
}

constexpr std::string_view kFullCaption = "Root    <T|HSO|S>  (Re, Im) cm-1";
constexpr std::string_view kRow =
    "  1  0  (  0.00 , -5.86 )  (  0.00 ,  0.00 )  ( -0.00 , -145.50 )";

// The same text with the title centred in a wider field of blanks.
std::string wider_title(std::string text, std::size_t blanks) {
    // The blanks go right after the title, on its own line, so no line number changes. The text
    // must contain the title.
    text.insert(text.find(kCartesian) + kCartesian.size(), std::string(blanks, ' '));
    return text;
}

// Builds the whole list of cases. The two row sets below are shared, as several fixtures and
// inline texts repeat the same printed rows.
std::vector<Case> cases() {
    const std::vector<Pair> orca6_cartesian = {
        {1, 0, {"0.00", "-5.86", "0.00", "0.00", "-0.00", "-145.50"}},
        {1, 1, {"0.00", "0.00", "0.00", "-3.47", "-0.00", "-0.00"}},
    };
    // The same couplings as above by sublevel, which helps to check a row by hand: for the pair 1
    // 0 the value under 0 equals that under Z, -5.86, and the -145.50 under Y comes back as
    // -102.88 under both -1 and +1, which is 145.50 over the square root of 2.
    const std::vector<Pair> orca6_ms = {
        {1, 0, {"0.00", "-5.86", "-102.88", "0.00", "-102.88", "-0.00"}},
        {1, 1, {"0.00", "0.00", "-0.00", "-2.45", "-0.00", "2.45"}},
    };
    // An entry is name, text, file, expected tables. The name becomes part of a gtest name, so it
    // must be unique and made of letters, digits and underscores. An empty list of tables, as for
    // title_in_too_wide_a_field, expects that no section is opened.
    return {
        {"orca5_cartesian",
         "",
         "orca5_cartesian.out",
         {{Status::Ok,
           4,
           kCartesian,
           kZXY,
           {
               {1, 0, {"0.00", "-0.00", "0.00", "0.00", "-0.00", "-0.00"}},
               {1, 1, {"0.00", "0.04", "0.00", "0.00", "-0.00", "-0.00"}},
               {1, 2, {"0.00", "0.02", "0.00", "0.00", "-0.00", "-0.00"}},
               {9, 7, {"0.00", "3.19", "0.00", "0.00", "-0.00", "-0.00"}},
               {9, 8, {"0.00", "0.00", "0.00", "0.42", "-0.00", "0.38"}},
               {9, 9, {"0.00", "12.18", "0.00", "-0.00", "-0.00", "0.00"}},
               {10, 10, {"0.00", "-0.01", "0.00", "-0.00", "-0.00", "0.00"}},
           }}}},
        // The Cartesian table ends at the rule that opens the next one; the
        // reduced table between triplets alone is not one of these.
        {"orca6_four_tables",
         "",
         "orca6_four_tables.out",
         {{Status::Ok,
           4,
           kCartesian,
           kZXY,
           {
               orca6_cartesian[0],
               orca6_cartesian[1],
               {5, 0, {"0.00", "-151.71", "0.00", "0.00", "-0.00", "-34.92"}},
               {5, 1, {"0.00", "0.00", "0.00", "66.26", "-0.00", "-0.00"}},
           }},
          {Status::Ok,
           14,
           kCartesian,
           kMs,
           {
               orca6_ms[0],
               orca6_ms[1],
               {4, 5, {"0.00", "75.81", "-13.85", "-0.00", "-13.85", "0.00"}},
               {5, 0, {"0.00", "-151.71", "-24.69", "0.00", "-24.69", "-0.00"}},
               {5, 5, {"0.00", "0.00", "-0.00", "17.57", "-0.00", "-17.57"}},
           }},
          // Printed "0 0", "0 5", "1 0", "4 5": I counts the triplets from 0.
          {Status::Ok,
           26,
           kReduced,
           kLS,
           {
               {1, 0, {"0.00", "145.50", "-5.86"}},
               {1, 5, {"74.99", "0.00", "-0.00"}},
               {2, 0, {"1.03", "-0.00", "-0.00"}},
               {5, 5, {"24.84", "0.00", "0.00"}},
           }}}},
        {"stripped_title_and_tight_values",
         "",
         "stripped_title_and_tight_values.out",
         {{Status::Ok, 2, kCartesian, kZXY, orca6_cartesian}}},
        // Cut off: the rows read whole are kept, a row cut inside is not read.
        {"cut_after_a_row",
         "",
         "cut_after_a_row.out",
         {incomplete({Status::Ok,
                      4,
                      kCartesian,
                      kZXY,
                      {
                          {1, 0, {"0.00", "-0.00", "0.00", "0.00", "-0.00", "-0.00"}},
                          {1, 1, {"0.00", "0.04", "0.00", "0.00", "-0.00", "-0.00"}},
                          {1, 2, {"0.00", "0.02", "0.00", "0.00", "-0.00", "-0.00"}},
                      }},
                     11)}},
        {"cut_inside_a_row",
         "",
         "cut_inside_a_row.out",
         {incomplete({Status::Ok, 2, kCartesian, kMs, orca6_ms}, 9)}},
        {"title_at_the_end", "text\n  " + kCartesian, "", {incomplete({Status::Ok, 2}, 2)}},
        // A bad line spoils its table only: the next one is read.
        {"malformed_number",
         "",
         "malformed_number.out",
         {malformed(4, 10, "'-2.4x5' is not a number"),
          {Status::Ok, 15, kCartesian, kZXY, orca6_cartesian}}},
        {"rows_with_values_missing_or_extra",
         "",
         "rows_with_values_missing_or_extra.out",
         {malformed(2, 8,
                    "expected '(' of a value '( real , imaginary )', found the end of the line"),
          malformed(11, 16, "the row has more than its 3 values: '('")}},
        {"empty_table_and_title_without_table",
         "",
         "empty_table_and_title_without_table.out",
         {{Status::Empty, 2}, malformed(9, 10, "the title is not followed by a rule of '-'")}},
        {"not_utf8_row",
         table_text(kFullCaption, "T S Z X Y", std::string(kRow) + "\n  1  1  ( 0.\xff , 0 )"),
         "",
         {malformed(2, 8, std::string(kr::kNotUtf8))}},
        // Header forms: the sublevels joined to "MS=", a single component,
        // and labels that do not fit.
        {"ms_joined_to_its_label",
         table_text(kFullCaption, "T  S  MS=0  -1  +1",
                    "  1  0  (0.00,-5.86)  (-102.88,0.00)  (-102.88,-0.00)"),
         "",
         {{Status::Ok, 2, kCartesian, kMs, {orca6_ms[0]}}}},
        {"title_in_a_wider_field",
         wider_title(table_text(kFullCaption, "T  S  Z  X  Y", kRow), 40),
         "",
         {{Status::Ok, 2, kCartesian, kZXY, {orca6_cartesian[0]}}}},
        // Not a title: more blanks than any field ORCA centres one in.
        {"title_in_too_wide_a_field",
         wider_title(table_text(kFullCaption, "T  S  Z  X  Y", kRow), 41),
         "",
         {}},
        {"one_component",
         table_text(kFullCaption, "T  S  Z", "  3  2  ( 1.5 , -2.25 )"),
         "",
         {{Status::Ok, 2, kCartesian, {{"Z"}, {}, true}, {{3, 2, {"1.5", "-2.25"}}}}}},
        {"sublevel_out_of_range",
         table_text(kFullCaption, "T  S  MS= 0  -2  +1", ""),
         "",
         {malformed(2, 5, "'-2' is not a triplet sublevel (-1, 0, +1)")}},
        {"labels_of_the_wrong_table",
         table_text(kFullCaption, "I  J  cm-1  cm-1  cm-1", ""),
         "",
         {malformed(2, 5, "expected the column labels 'T  S' and one per component")}},
        {"reduced_labels_fewer_than_components",
         table_text("Root  <I|Lx Sx|J> <I|Ly Sy|J> <I|Lz Sz|J>", "I  J  cm-1  cm-1", ""),
         "",
         {malformed(2, 5, "the column labels do not match the 3 components of the caption")}},
        {"caption_of_another_table",
         table_text("State   Energy   Wavelength", "T S Z X Y", ""),
         "",
         {malformed(2, 4,
                    "expected the caption 'Root  <T|HSO|S>  (Re, Im) cm-1' or 'Root  <I|Lx Sx|J> "
                    "...'")}},
        {"root_beyond_32_bits",
         table_text(kFullCaption, "T S Z X Y", "  4294967296  0  ( 0 , 0 )  ( 0 , 0 )  ( 0 , 0 )"),
         "",
         {malformed(2, 7, "expected a root number, found '4294967296'")}},
        // The last index of 32 bits counted from 0 is T = 2^32, past them.
        {"reduced_triplet_index_one_before_the_end_of_32_bits",
         table_text("Root  <I|Lx Sx|J> <I|Ly Sy|J> <I|Lz Sz|J>", "I  J  cm-1  cm-1  cm-1",
                    "  4294967294  7  1.0  2.0  3.0"),
         "",
         {{Status::Ok, 2, kReduced, kLS, {{4294967295u, 7, {"1.0", "2.0", "3.0"}}}}}},
        {"reduced_triplet_indices_at_the_end_of_32_bits",
         table_text("Root  <I|Lx Sx|J> <I|Ly Sy|J> <I|Lz Sz|J>", "I  J  cm-1  cm-1  cm-1",
                    "  4294967294  7  1.0  2.0  3.0\n  4294967295  7  1.0  2.0  3.0"),
         "",
         {{Status::Malformed,
           2,
           kCartesian,
           kZXY,
           {},
           8,
           "the triplet 4294967295, counted from 0, has no root number of 32 bits counted from "
           "1"}}},
        {"reduced_row_with_a_pair",
         table_text("Root  <I|Lx Sx|J> <I|Ly Sy|J> <I|Lz Sz|J>", "I  J  cm-1  cm-1  cm-1",
                    "  0  0  ( 0.00 , 1.00 )  2.0  3.0"),
         "",
         {malformed(2, 7, "'(' is not a number")}},
    };
}

class SocmeCase : public ::testing::TestWithParam<Case> {};

// Reads one text in the several ways for_each_reading offers and holds each result against the
// same expected tables, so neither the line ends nor the places where the input is split may
// change the outcome.
TEST_P(SocmeCase, ReadsEveryTable) {
    const Case& c = GetParam();
    std::string text = c.text;
    if (text.empty()) {
        const std::optional<std::string> file =
            contents(std::filesystem::path(KELVARO_TEST_DATA) / "socme" / c.file);
        ASSERT_TRUE(file) << c.file;
        text = *file;
    }
    const kr::Request request{.socme = true};
    // `t` can differ from `text` in its line ends, so the property check and the quoted lines use
    // `t`. An ASSERT in the lambda ends this one reading, and the others still run.
    for_each_reading(text, [&](std::string_view t, std::size_t piece) {
        const kr::FileOutcome got = kr::read_text(t, request, piece);
        EXPECT_EQ(check::broken_property(got, t, request), "");
        // Must hold before the loop indexes got.sections by the expected tables; it also catches a
        // section opened where none belongs.
        ASSERT_EQ(got.sections.size(), c.tables.size());
        for (std::size_t i = 0; i < c.tables.size(); ++i) {
            SCOPED_TRACE("table " + std::to_string(i));
            EXPECT_EQ(got.sections[i].index, i);
            expect_table(got.sections[i], c.tables[i], t);
        }
    });
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Socme, SocmeCase, ::testing::ValuesIn(cases()), case_name);

// The real outputs: every table, its pairs, and rows copied from the files.
struct RealTable {
    std::uint64_t start_line;
    std::string title;
    Components components;
    std::size_t pairs;
    // The index counts the table's pairs from 0 in printed order, and the row check turns it into
    // a row number.
    std::vector<std::pair<std::size_t, Pair>> some;  // (index of the pair, its row)
};

struct RealFile {
    const char* file;
    std::vector<RealTable> tables;
};

// Real files are long, so the test checks title line, status and number of pairs for each table,
// and the cells of a few chosen pairs.
TEST(SocmeRealFiles, EveryTableAsPrinted) {
    const std::filesystem::path dir(KELVARO_REAL_DATA);
    // The real outputs are optional: without their directory the test is reported as skipped, not
    // as failed.
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << dir << " is not there";
    // The pair indices follow from the root ranges. With T 1..10 and S 0..10 a triplet has 11
    // pairs, so 9 9 is 8 * 11 + 9 = 97 and 10 10 is 109. With S 0..5 it has 6, so 5 0 is 4 * 6 =
    // 24, 5 5 is 29, and the reduced "3 4" is 3 * 6 + 4 = 22.
    const RealFile files[] = {
        {"orca5.0_tddft_soc_dvb.out",
         {{1645,
           kCartesian,
           kZXY,
           110,  // T 1..10, S 0..10
           {{0, {1, 0, {"0.00", "-0.00", "0.00", "0.00", "-0.00", "-0.00"}}},
            {97, {9, 9, {"0.00", "12.18", "0.00", "-0.00", "-0.00", "0.00"}}},
            {109, {10, 10, {"0.00", "-0.01", "0.00", "-0.00", "-0.00", "0.00"}}}}}}},
        {"orca6.0_tddft_soc.out",
         {{1863,
           kCartesian,
           kZXY,
           30,
           {{0, {1, 0, {"0.00", "-5.86", "0.00", "0.00", "-0.00", "-145.50"}}},
            {24, {5, 0, {"0.00", "-151.71", "0.00", "0.00", "-0.00", "-34.92"}}}}},
          {1899,
           kCartesian,
           kMs,
           30,
           {{0, {1, 0, {"0.00", "-5.86", "-102.88", "0.00", "-102.88", "-0.00"}}},
            {29, {5, 5, {"0.00", "0.00", "-0.00", "17.57", "-0.00", "-17.57"}}}}},
          {1936,
           kReduced,
           kLS,
           30,
           // Printed "0 0" and "3 4".
           {{0, {1, 0, {"0.00", "145.50", "-5.86"}}},
            {22, {4, 4, {"-0.00", "116.41", "-8.74"}}}}}}},
    };
    for (const RealFile& f : files) {
        SCOPED_TRACE(f.file);
        const std::filesystem::path path = dir / f.file;
        const std::optional<std::string> text = contents(path);
        // Fails here if the file is absent or cannot be read, so that this does not look like a
        // reader that found no tables.
        ASSERT_TRUE(text);
        const kr::FileOutcome got = kr::read_path(path.string(), {.socme = true});
        ASSERT_EQ(got.sections.size(), f.tables.size());
        for (std::size_t i = 0; i < f.tables.size(); ++i) {
            const RealTable& want = f.tables[i];
            const kr::SectionOutcome& s = got.sections[i];
            EXPECT_EQ(s.status, Status::Ok) << s.reason << " at " << s.line;
            EXPECT_EQ(s.start_line, want.start_line);
            // Fatal, because the chosen pairs below are looked up by row and need the table to
            // have its full length.
            ASSERT_EQ(s.children.size(), want.pairs);
            // Each pair alone, as a table of one pair.
            for (const auto& [index, pair] : want.some) {
                const std::size_t n = want.components.names.size();
                // The first of the pair's n rows: pair 24 of a three-component table starts at row
                // 72.
                const auto row = static_cast<std::int64_t>(index * n);
                SCOPED_TRACE("pair " + std::to_string(index));
                EXPECT_EQ(check::cell(named(*s.rows, "triplet_root"), row),
                          std::to_string(pair.triplet));
                EXPECT_EQ(check::cell(named(*s.rows, "printed_triplet"), row),
                          want.components.complex ? "null" : std::to_string(pair.triplet - 1));
                EXPECT_EQ(check::cell(named(*s.rows, "singlet_root"), row),
                          std::to_string(pair.singlet));
                for (std::size_t k = 0; k < n; ++k) {
                    const auto r = row + static_cast<std::int64_t>(k);
                    EXPECT_EQ(check::cell(named(*s.rows, "table"), r), '"' + want.title + '"');
                    EXPECT_EQ(check::cell(named(*s.rows, "component"), r),
                              '"' + want.components.names[k] + '"');
                    if (want.components.complex) {
                        EXPECT_TRUE(same(named(*s.rows, "real"), r, pair.values[2 * k]));
                        EXPECT_TRUE(same(named(*s.rows, "imag"), r, pair.values[2 * k + 1]));
                    } else {
                        EXPECT_TRUE(same(named(*s.rows, "real"), r, pair.values[k]));
                    }
                }
            }
        }
    }
}

}  // namespace
