// The ROCIS SOC eigenvector block ("Eigenvectors of SOC calculation:")
// read by the reader: spins and Ms as exact half-integers, energies as
// binary64, every occurrence its own outcome, cut-off and malformed blocks.
// Every fixture is read at several piece sizes and with CRLF line ends, and
// must come out the same; expected values are copied from the fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reader/kinds/rocis_soc/rocis.hpp"
#include "reader/read.hpp"
#include "reader_check.hpp"
#include "test_support.hpp"

namespace {

namespace kr = kelvaro::reader;
namespace ka = kelvaro::reader;
using kelvaro::test_support::contents;
using kelvaro::test_support::expect_outcome;
using kelvaro::test_support::for_each_reading;
using kelvaro::test_support::unless_it_holds_cr;
using kelvaro::test_support::value;
namespace rocis = kelvaro::reader::kinds::rocis;
namespace check = kelvaro::fuzz::reader;
using kr::Status;
using HE = rocis::HalfIntegerError;

// ---------------------------------------------------------------------------
// Half-integers

struct HalfCase {
    std::string_view text;
    // Twice the value, so that halves stay whole numbers: 3/2 is 3 and 1 is 2. Rows with an error
    // hold 0 here, which the test does not compare.
    std::int32_t twice;
    HE error;
};

// A fraction over 2 gives its numerator as it stands, and a whole number is doubled. A whole value
// written as a fraction is refused, so "2/2" and "0/2" are errors while "1" and "0" are read. The
// last row has more digits than 64 bits can hold and must end as a range error, not as a wrapped
// number.
constexpr HalfCase kHalfCases[] = {
    {"1/2", 1, HE::None},
    {"-1/2", -1, HE::None},
    {"3/2", 3, HE::None},
    {"-3/2", -3, HE::None},
    {"0", 0, HE::None},
    {"1", 2, HE::None},
    {"-1", -2, HE::None},
    {"2", 4, HE::None},
    {"255/2", 255, HE::None},
    {"-0", 0, HE::None},
    // Not as ORCA prints a half-integer.
    {"1/3", 0, HE::Denominator},
    {"1/4", 0, HE::Denominator},
    {"1/1", 0, HE::Denominator},
    {"3/02", 0, HE::Denominator},  // ORCA writes the denominator as "2"
    {"2/2", 0, HE::EvenNumerator},
    {"0/2", 0, HE::EvenNumerator},
    {"-4/2", 0, HE::EvenNumerator},
    {"", 0, HE::Form},
    {"-", 0, HE::Form},
    {"+1/2", 0, HE::Form},
    {"1/", 0, HE::Form},
    {"/2", 0, HE::Form},
    {"1/2/2", 0, HE::Form},
    {"1.5", 0, HE::Form},
    {"1/2 ", 0, HE::Form},
    {"--1", 0, HE::Form},
    {"1/-2", 0, HE::Form},
    {"2000001", 0, HE::Range},
    {"99999999999999999999/2", 0, HE::Range},
};

TEST(RocisHalfInteger, ReadsAsOrcaPrints) {
    for (const HalfCase& c : kHalfCases) {
        SCOPED_TRACE(std::string(c.text));
        const rocis::HalfInteger got = rocis::read_half_integer(c.text);
        // The enums are compared as ints so that a failure prints their numbers.
        EXPECT_EQ(static_cast<int>(got.error), static_cast<int>(c.error));
        if (c.error == HE::None) {
            EXPECT_EQ(got.twice, c.twice);
        }
    }
}

// Odd values are written over 2 and even ones as whole numbers. The table reaches 255, the top of
// the unsigned byte that holds 2S in the rows, and -128, the bottom of the signed byte that holds
// 2Ms. Negative odd values need cases of their own, since -127 % 2 is -1 in C++ and not 1.
TEST(RocisHalfInteger, TextOfTwiceTheValue) {
    const std::pair<std::int32_t, std::string_view> cases[] = {
        {0, "0"},     {1, "1/2"}, {-1, "-1/2"}, {2, "1"},       {-2, "-1"},    {3, "3/2"},
        {-3, "-3/2"}, {4, "2"},   {-4, "-2"},   {255, "255/2"}, {-128, "-64"}, {-127, "-127/2"}};
    for (const auto& [twice, text] : cases) {
        EXPECT_EQ(rocis::half_integer_text(twice), text);
        // Read back, a text gives its value again.
        EXPECT_EQ(rocis::read_half_integer(text).twice, twice) << text;
    }
}

// ---------------------------------------------------------------------------
// Expected rows, as the text has them

struct Component {
    // The reals are kept as the text prints them. same_f32 converts them itself, so an expected
    // value is rounded once, straight from decimal to the column's type.
    const char* weight;
    const char* real;
    const char* imag;
    std::uint32_t root;
    // Spin and Ms serve twice: as the text expected in the SPIN and MS columns, and as the source
    // of the doubled integers in TWO_S and TWO_MS.
    const char* spin;
    const char* ms;
};

struct State {
    // The printed number, which need not be the position in the list: the fixtures are cut from
    // longer blocks, and one goes from state 7 straight to state 29.
    std::uint32_t n;
    const char* cm1;
    const char* ev;
    // May be empty, for a state line with no component lines under it. Such a state still takes
    // one row in the rows table.
    std::vector<Component> components;
};

struct Sec {
    Status status = Status::Ok;
    // Counted from 1, the line of the block's title.
    std::uint64_t start_line = 0;
    // The line a malformed block fails at, or the last line of the file for an incomplete one. It
    // stays 0, with line_text empty, when the block is read whole or has no states.
    std::uint64_t line = 0;
    std::string line_text;
    std::string reason;  // malformed: a part of the reason
    // For an incomplete block, the states read before the end of the file. For a malformed one the
    // list is empty, even if good states came before the fault.
    std::vector<State> states;
};

// All three kinds are asked for together, so the ROCIS block is read while the others look at the
// same lines. expect_sections then compares this with a reading of the one kind alone.
const kr::Request kAll{.soc = true, .loewdin = true, .rocis_soc = true};

// Reals compared by their bits with the correctly rounded value of the text
// (glibc's strtof and strtod round correctly).
::testing::AssertionResult same_f32(const ka::Column& c, std::int64_t row, const char* text) {
    const float got = value<float>(c, row);
    const float want = std::strtof(text, nullptr);
    // Comparing bits tells -0.0 from 0.0, which == does not. State 4 of the ORCA 4.2 block prints
    // a real part of -0.000000, and its sign has to survive.
    if (std::memcmp(&got, &want, sizeof got) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << c.name() << " row " << row << ": " << got << ", expected " << text;
}

::testing::AssertionResult same_f64(const ka::Column& c, std::int64_t row, const char* text) {
    // The energies need binary64. Near 2316970.76 neighbouring floats lie 0.25 apart, so a float
    // would hold 2316970.75.
    const double got = value<double>(c, row);
    const double want = std::strtod(text, nullptr);
    if (std::memcmp(&got, &want, sizeof got) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << c.name() << " row " << row << ": " << got << ", expected " << text;
}

std::string text_at(const ka::Column& c, std::int64_t row) {
    // The column is a dictionary: the row holds an int32 index, and text() gives the string stored
    // under it.
    return std::string(c.text(value<std::int32_t>(c, row)));
}

// Column positions of the rows table; the parents table has the first four.
enum Col { N, CM1, EV, COUNT, WEIGHT, REAL, IMAG, ROOT, TWO_S, TWO_MS, SPIN, MS, COLUMNS };

// Walks both tables side by side. The parents table has one row per state, at p; the rows table
// has one row per component, at r, with the state's own fields repeated on each. A state without
// components has one row there too, so r has to move on by one for it.
void expect_rows(const kr::SectionOutcome& got, const std::vector<State>& states) {
    // Both tables are dereferenced whatever the status, so a malformed outcome must carry them as
    // well, with no rows in them.
    const ka::Table& rows = *got.rows;
    const ka::Table& parents = *got.parents;
    // COLUMNS stands last in the enum, so its value, 12, is the number of columns before it.
    ASSERT_EQ(rows.num_columns(), static_cast<std::size_t>(COLUMNS));
    ASSERT_EQ(parents.num_rows(), static_cast<std::int64_t>(states.size()));
    std::int64_t r = 0;
    for (std::size_t p = 0; p < states.size(); ++p) {
        const State& s = states[p];
        const auto pr = static_cast<std::int64_t>(p);
        SCOPED_TRACE("state " + std::to_string(s.n));
        EXPECT_EQ(value<std::uint32_t>(parents.column(N), pr), s.n);
        EXPECT_TRUE(same_f64(parents.column(CM1), pr, s.cm1));
        EXPECT_TRUE(same_f64(parents.column(EV), pr, s.ev));
        // The count is of components, not of rows: a state without any has 0 here although it
        // takes up a row.
        ASSERT_EQ(got.children[p], s.components.size());
        EXPECT_EQ(value<std::uint32_t>(parents.column(COUNT), pr), s.components.size());
        // Captures r by reference, so each call checks the row that r has reached by then.
        auto state_fields = [&] {
            EXPECT_EQ(value<std::uint32_t>(rows.column(N), r), s.n);
            EXPECT_EQ(value<std::uint32_t>(rows.column(COUNT), r), s.components.size());
            EXPECT_TRUE(same_f64(rows.column(CM1), r, s.cm1));
            EXPECT_TRUE(same_f64(rows.column(EV), r, s.ev));
        };
        if (s.components.empty()) {
            ASSERT_LT(r, rows.num_rows());
            state_fields();
            // The eight columns from WEIGHT to MS belong to a component and must be null here. The
            // four before them describe the state and are filled in as usual.
            for (int c = WEIGHT; c < COLUMNS; ++c)
                EXPECT_FALSE(check::valid_at(rows.column(static_cast<std::size_t>(c)), r));
            ++r;
            continue;
        }
        for (const Component& e : s.components) {
            // Checked before each read, so a table that is too short ends this function instead of
            // being indexed past its end.
            ASSERT_LT(r, rows.num_rows());
            state_fields();
            EXPECT_TRUE(same_f32(rows.column(WEIGHT), r, e.weight));
            EXPECT_TRUE(same_f32(rows.column(REAL), r, e.real));
            EXPECT_TRUE(same_f32(rows.column(IMAG), r, e.imag));
            EXPECT_EQ(value<std::uint32_t>(rows.column(ROOT), r), e.root);
            // 2S and 2Ms from the text's fractions, worked out by hand.
            const auto twice = [](const char* t) {
                const std::string_view v(t);
                const std::size_t slash = v.find('/');
                // atoi stops at the slash, so "-3/2" gives -3, which is already twice the value.
                // Without a slash the number is doubled: "2" gives 4. The reader's own function is
                // not used, since it would then be checked against itself.
                const int whole = std::atoi(t);
                return slash == std::string_view::npos ? 2 * whole : whole;
            };
            EXPECT_EQ(value<std::uint8_t>(rows.column(TWO_S), r), twice(e.spin));
            EXPECT_EQ(value<std::int8_t>(rows.column(TWO_MS), r), twice(e.ms));
            EXPECT_EQ(text_at(rows.column(SPIN), r), e.spin);
            EXPECT_EQ(text_at(rows.column(MS), r), e.ms);
            ++r;
        }
    }
    // After the last state r is the number of rows accounted for, so a surplus row at the end
    // shows here. With no states expected, this demands an empty table.
    EXPECT_EQ(rows.num_rows(), r);
}

// Reads `text` at every piece size, with LF and CRLF line ends: the same
// outcome each time, with every property an outcome has, and the ROCIS
// sections `want`.
void expect_sections(std::string_view text, const std::vector<Sec>& want) {
    // This reading, at the default piece size, is the reference. Its dump is compared with that of
    // every other reading below, so the expected values need checking against one outcome only.
    const kr::FileOutcome got = kr::read_text(text, kAll);
    // An empty string means that no property is broken; otherwise the text appears in the failure
    // message.
    EXPECT_EQ(check::broken_property(got, text, kAll), "");
    const std::string whole = check::dump(got);
    for_each_reading(
        text, {.ends = unless_it_holds_cr(text)}, [&](std::string_view t, std::size_t piece) {
            EXPECT_EQ(check::first_difference(check::dump(kr::read_text(t, kAll, piece)), whole),
                      "");
        });
    // Asked for alone, the kind reads the same.
    kr::FileOutcome alone = kr::read_text(text, {.rocis_soc = true}, 7);
    // The reading of the kind alone used a piece size of 7, so the title of 32 characters did not
    // fit in one piece. The sections of other kinds are removed from a copy, because got is still
    // needed below.
    kr::FileOutcome others = got;
    std::erase_if(others.sections,
                  [](const kr::SectionOutcome& s) { return s.kind != kr::SectionKind::RocisSoc; });
    EXPECT_EQ(check::first_difference(check::dump(alone), check::dump(others)), "");

    // The pointers lead into got.sections, so got must stay unchanged while they are in use. The
    // index counts ROCIS sections alone, whatever other kinds were found between them.
    std::vector<const kr::SectionOutcome*> found;
    for (const kr::SectionOutcome& s : got.sections)
        if (s.kind == kr::SectionKind::RocisSoc) found.push_back(&s);
    ASSERT_EQ(found.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const kr::SectionOutcome& g = *found[i];
        const Sec& w = want[i];
        SCOPED_TRACE("section " + std::to_string(i));
        expect_outcome(g, "rocis_soc", i, w);
        // For a malformed block a part of the reason is enough. In the other cases the whole
        // reason must match, which means an empty one for a block read without trouble.
        if (w.status == Status::Malformed) {
            EXPECT_NE(g.reason.find(w.reason), std::string::npos) << g.reason;
        } else {
            EXPECT_EQ(g.reason, w.reason);
        }
        // Runs for each status. A malformed block has no states in want, so this also checks that
        // the ones read before the fault were dropped from the tables.
        expect_rows(g, w.states);
    }
}

std::string fixture(const char* name) {
    const auto path = std::filesystem::path(KELVARO_TEST_DATA) / "rocis_soc" / name;
    const std::optional<std::string> text = contents(path);
    // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns a string. If the file can't be read, the test goes on with an empty
    // text.
    EXPECT_TRUE(text) << path;
    return text.value_or("");
}

// ---------------------------------------------------------------------------
// The two printings: ORCA 4.2 and 6.0 (cut from the real outputs)

const std::vector<State> kOrca42 = {
    {0, "0.00", "0.00000", {{"1.000000", "0.542427", "0.840103", 0, "1/2", "-1/2"}}},
    {1, "0.00", "0.00000", {{"1.000000", "-0.615544", "-0.788103", 0, "1/2", "1/2"}}},
    {2, "2316970.76", "287.26773", {{"1.000000", "-0.361912", "0.932212", 1, "1/2", "1/2"}}},
    {3, "2316970.76", "287.26773", {{"1.000000", "0.954116", "-0.299438", 1, "1/2", "-1/2"}}},
    {4, "2371429.42", "294.01975", {{"1.000000", "-0.000000", "1.000000", 2, "3/2", "-3/2"}}},
    {5, "2371429.42", "294.01975", {{"1.000000", "0.788318", "0.615267", 2, "3/2", "1/2"}}},
    {6,
     "2371429.42",
     "294.01975",
     {{"0.036058", "-0.187903", "-0.027399", 2, "3/2", "3/2"},
      {"0.963942", "0.947808", "-0.256128", 2, "3/2", "-1/2"}}},
    {7,
     "2371429.42",
     "294.01975",
     {{"0.963942", "-0.640004", "0.744538", 2, "3/2", "3/2"},
      {"0.036058", "-0.056355", "0.181335", 2, "3/2", "-1/2"}}},
    {29,
     "2464425.22",
     "305.54975",
     {{"0.098537", "-0.104618", "0.295959", 9, "3/2", "3/2"},
      {"0.013497", "-0.047764", "0.105902", 9, "3/2", "1/2"},
      {"0.887966", "-0.608880", "0.719189", 9, "3/2", "-1/2"}}},
};

// The numbers jump from 4 to 25, so gaps must be accepted. State 27 has a single component of
// weight 0.999877: the weights printed for a state need not add up to 1.
const std::vector<State> kOrca60 = {
    {0, "0.00", "0.00000", {{"1.000000", "0.760389", "-0.649467", 0, "1/2", "1/2"}}},
    {1, "0.00", "0.00000", {{"1.000000", "0.548865", "0.835911", 0, "1/2", "-1/2"}}},
    {2, "2352392.80", "291.65951", {{"1.000000", "-0.550024", "0.835149", 1, "1/2", "1/2"}}},
    {3, "2352392.80", "291.65951", {{"1.000000", "-0.998586", "0.053162", 1, "1/2", "-1/2"}}},
    {4,
     "2384570.93",
     "295.64908",
     {{"0.033759", "0.103655", "0.151707", 2, "3/2", "3/2"},
      {"0.966241", "0.152600", "0.971058", 2, "3/2", "-1/2"}}},
    {25,
     "2467560.27",
     "305.93845",
     {{"0.018299", "0.081269", "0.108138", 8, "3/2", "3/2"},
      {"0.527960", "-0.604856", "0.402627", 8, "3/2", "1/2"},
      {"0.450598", "0.369579", "-0.560366", 8, "3/2", "-1/2"}}},
    {26,
     "2469805.57",
     "306.21683",
     {{"0.986284", "0.860145", "0.496421", 9, "3/2", "3/2"},
      {"0.013716", "-0.084760", "-0.080820", 9, "3/2", "-1/2"}}},
    {27, "2469805.57", "306.21683", {{"0.999877", "0.999939", "0.000000", 9, "3/2", "-3/2"}}},
};

TEST(RocisSoc, Orca42Block) {
    expect_sections(fixture("orca4.2_block.out"), {{Status::Ok, 7, 0, "", "", kOrca42}});
}

TEST(RocisSoc, Orca60Block) {
    expect_sections(fixture("orca6.0_block.out"), {{Status::Ok, 6, 0, "", "", kOrca60}});
}

// Integer spins and Ms, a state without components, a root beyond 255, 5/2.
TEST(RocisSoc, IntegerSpinsAndAStateWithoutComponents) {
    // Seven rows for four states, since state 2 has one row of nulls. Root 300 would not fit in a
    // byte, and state 3 mixes components of different roots and spins, so neither can be taken
    // once for the whole state.
    expect_sections(fixture("integer_spins.out"),
                    {{Status::Ok,
                      5,
                      0,
                      "",
                      "",
                      {{0, "0.00", "0.00000", {{"1.000000", "1.000000", "0.000000", 0, "0", "0"}}},
                       {1,
                        "12345.67",
                        "1.53065",
                        {{"0.500000", "0.707107", "0.000000", 1, "1", "-1"},
                         {"0.500000", "0.000000", "-0.707107", 1, "1", "1"}}},
                       {2, "12345.67", "1.53065", {}},
                       {3,
                        "2316970.76",
                        "287.26773",
                        {{"0.990000", "-0.994987", "0.000000", 300, "5/2", "-5/2"},
                         {"0.010000", "0.100000", "0.000000", 300, "5/2", "3/2"},
                         {"0.000001", "0.000000", "0.001000", 4, "2", "-2"}}}}}});
}

// A block read whole, a malformed one, and another whole one: each is its
// own outcome, and the malformed one spoils neither of the others.
TEST(RocisSoc, EveryOccurrenceIsItsOwnOutcome) {
    const std::string text = fixture("three_blocks.out");
    expect_sections(
        text,
        {{Status::Ok,
          1,
          0,
          "",
          "",
          {{0, "0.00", "0.00000", {{"1.000000", "0.542427", "0.840103", 0, "1/2", "-1/2"}}},
           {1, "0.00", "0.00000", {{"1.000000", "-0.615544", "-0.788103", 0, "1/2", "1/2"}}}}},
         {Status::Malformed,
          13,
          17,
          "        1.000000       0.542427       0.840103   :      0        1/3   -1/2",
          "the spin '1/3' is a fraction over something other than 2",
          {}},
         {Status::Ok,
          20,
          0,
          "",
          "",
          {{0, "0.00", "0.00000", {{"1.000000", "0.760389", "-0.649467", 0, "1/2", "1/2"}}},
           {1, "0.00", "0.00000", {{"1.000000", "0.548865", "0.835911", 0, "1/2", "-1/2"}}},
           {2, "2352392.80", "291.65951", {}}}}});
}

// A damaged line where a state line could come does not end the block
// early: the block is malformed at it. Only the rule after the last state's
// empty lines ends it.
TEST(RocisSoc, DamagedLineAfterAStateIsAFault) {
    const std::string text = fixture("orca4.2_block.out");
    const std::string_view kept = "State 1:           0.00 cm**-1         0.00000 eV";
    // The position is checked first, because replace() throws when it is given npos.
    const std::size_t at = text.find(kept);
    ASSERT_NE(at, std::string::npos);
    struct Damage {
        const char* name;
        std::string line;
    };
    const Damage damages[] = {
        {"lower case", "state 1:           0.00 cm**-1         0.00000 eV"},
        {"a character before it", "#State 1:           0.00 cm**-1         0.00000 eV"},
        {"a letter lost", "Stat 1:           0.00 cm**-1         0.00000 eV"},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        std::string damaged = text;
        damaged.replace(at, kept.size(), d.line);
        expect_sections(damaged, {{Status::Malformed, 7, 13, d.line, "expected a state line", {}}});
    }
}

// The file ends inside the block: incomplete at the file's last line, with
// the states read up to there.
TEST(RocisSoc, CutOffBlockIsIncomplete) {
    const std::string text = fixture("cut_inside_state.out");
    std::vector<State> read(kOrca42.begin(), kOrca42.begin() + 7);
    read[6].components.resize(1);
    expect_sections(text,
                    {{Status::Incomplete, 7, 29,
                      "        0.036058      -0.187903      -0.027399   :      2        3/2    3/2",
                      std::string(kr::kEndsInside), read}});
}

// A last line without its line feed may be cut anywhere ("0.84" of
// "0.840103"): it is not read.
TEST(RocisSoc, LastLineWithoutLineFeedIsNotRead) {
    const std::string block = fixture("orca4.2_block.out");
    // The lines are views into block, which therefore has to outlive them.
    const std::vector<std::string_view> ls = check::lines_of(block);
    std::string text;
    for (std::size_t i = 0; i < 10; ++i) (text += ls[i]) += '\n';
    text += "        1.000000       0.542427       0.84";  // line 11, cut
    expect_sections(text, {{Status::Incomplete,
                            7,
                            11,
                            "        1.000000       0.542427       0.84",
                            std::string(kr::kEndsInside),
                            {{0, "0.00", "0.00000", {}}}}});
}

struct Cut {
    const char* name;
    // Also the line number expected in the outcome, since the last line kept is where the file
    // ends.
    std::size_t lines;  // of orca4.2_block.out, kept
    std::vector<State> states;
};

// Wherever the file ends between the title and the block's end, the block
// is incomplete; even right after a state's empty line, since more states
// may follow.
TEST(RocisSoc, CutAnywhereIsIncomplete) {
    const std::string block = fixture("orca4.2_block.out");
    const std::vector<std::string_view> ls = check::lines_of(block);
    const Cut cuts[] = {
        {"after the title", 7, {}},
        {"after the threshold line", 8, {}},
        {"after the column header", 9, {}},
        {"after a state line", 10, {{0, "0.00", "0.00000", {}}}},
        {"after a state's empty line", 12, {kOrca42[0]}},
        {"after the last state's empty line", 40, kOrca42},
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.name);
        std::string text;
        // Each line kept has its line feed, so the last one is read too, unlike the cut line in
        // the test before.
        for (std::size_t i = 0; i < c.lines; ++i) (text += ls[i]) += '\n';
        expect_sections(text, {{Status::Incomplete, 7, c.lines, std::string(ls[c.lines - 1]),
                                std::string(kr::kEndsInside), c.states}});
    }
}

// ---------------------------------------------------------------------------
// Malformed lines: one line of orca4.2_block.out replaced

struct Broken {
    const char* name;
    std::size_t line;  // 1-based, in orca4.2_block.out
    // The whole replacement line, which the outcome must also give back unchanged as the text of
    // the faulty line.
    const char* text;
    const char* reason;  // a part of the reason
};

// Ms runs from -S to S in whole steps. Doubled, it may not exceed 2S and must be odd or even with
// it: for spin 3/2, Ms 5/2 fails as 5 > 3, and Ms 1 fails as 2 is even and 3 odd. Ms -255/2 does
// belong to spin 255/2, but -255 does not fit in a signed byte. Root 4294967296 is 2^32, one more
// than 32 bits hold.
const Broken kBroken[] = {
    {"spin over 3", 11,
     "        1.000000       0.542427       0.840103   :      0        1/3   -1/2",
     "the spin '1/3' is a fraction over something other than 2"},
    {"spin 2/2", 11, "        1.000000       0.542427       0.840103   :      0        2/2   -1/2",
     "the spin '2/2' is a whole number written as a fraction"},
    {"negative spin", 11,
     "        1.000000       0.542427       0.840103   :      0       -1/2   -1/2",
     "the spin '-1/2' is negative"},
    {"decimal spin", 11,
     "        1.000000       0.542427       0.840103   :      0        0.5   -1/2",
     "the spin '0.5' is not a half-integer"},
    {"spin above 255/2", 11,
     "        1.000000       0.542427       0.840103   :      0      257/2   -1/2",
     "the spin '257/2' is above 255/2"},
    {"Ms over 3", 11, "        1.000000       0.542427       0.840103   :      0        1/2   -1/3",
     "Ms '-1/3' is a fraction over something other than 2"},
    {"Ms beyond the spin", 23,
     "        0.036058      -0.187903      -0.027399   :      2        3/2    5/2",
     "Ms '5/2' is not one of the values of spin '3/2'"},
    {"Ms of the other parity", 23,
     "        0.036058      -0.187903      -0.027399   :      2        3/2    1",
     "Ms '1' is not one of the values of spin '3/2'"},
    {"Ms below int8", 23,
     "        0.036058      -0.187903      -0.027399   :      2      255/2   -255/2",
     "Ms '-255/2' is out of range"},
    {"weight not a number", 23,
     "        0.03605x      -0.187903      -0.027399   :      2        3/2    3/2",
     "the weight '0.03605x' is not a number"},
    {"real part not a number", 23,
     "        0.036058      -0.18.7903      -0.027399   :      2        3/2    3/2",
     "the real part '-0.18.7903' is not a number"},
    {"imaginary part not a number", 23,
     "        0.036058      -0.187903      -*******   :      2        3/2    3/2",
     "the imaginary part '-*******' is not a number"},
    {"negative root", 23,
     "        0.036058      -0.187903      -0.027399   :     -2        3/2    3/2",
     "the root '-2' is not an integer"},
    {"root beyond 32 bits", 23,
     "        0.036058      -0.187903      -0.027399   :   4294967296   3/2    3/2",
     "the root '4294967296' is not an integer"},
    {"component without Ms", 23,
     "        0.036058      -0.187903      -0.027399   :      2        3/2",
     "a component line reads"},
    {"component with a fourth number", 23,
     "        0.036058      -0.187903      -0.027399  0.1 :      2        3/2    3/2",
     "a component line reads"},
    {"component with two colons", 23,
     "        0.036058      -0.187903      -0.027399   :      2   :     3/2    3/2",
     "a component line reads"},
    {"component without a colon", 23,
     "        0.036058      -0.187903      -0.027399          2        3/2    3/2",
     "a component line reads"},
    {"state number not a number", 22, "State x:     2371429.42 cm**-1       294.01975 eV",
     "the state number 'x' is not an integer"},
    {"state energy not a number", 22, "State 5:     2371429.4.2 cm**-1       294.01975 eV",
     "the energy '2371429.4.2' is not a number"},
    {"state eV not a number", 22, "State 5:     2371429.42 cm**-1       294.0197e eV",
     "the energy '294.0197e' is not a number"},
    {"state without eV", 22, "State 5:     2371429.42 cm**-1       294.01975",
     "a state line reads 'State n: energy cm**-1 energy eV'"},
    {"state in other units", 22, "State 5:     2371429.42 cm-1       294.01975 eV",
     "a state line reads"},
    {"state without its colon", 22, "State 5     2371429.42 cm**-1       294.01975 eV",
     "a state line reads"},
    {"column header changed", 9,
     "          weight         real           imag     :   Root   Spin    Ms",
     "expected the column header 'weight real image : Root Spin Ms'"},
    {"text in place of the first state", 10, "no states were found",
     "expected a state line 'State n: energy cm**-1 energy eV'"},
    {"text in place of a component", 23, "no components were found", "a component line reads"},
};

TEST(RocisSoc, MalformedLine) {
    const std::string block = fixture("orca4.2_block.out");
    const std::vector<std::string_view> ls = check::lines_of(block);
    for (const Broken& b : kBroken) {
        SCOPED_TRACE(b.name);
        std::string text;
        for (std::size_t i = 0; i < ls.size(); ++i)
            (text += i + 1 == b.line ? b.text : ls[i]) += '\n';
        expect_sections(text, {{Status::Malformed, 7, b.line, b.text, b.reason, {}}});
    }
}

// A line of the block that is not UTF-8 makes it malformed; the same bytes
// outside a block matter to no section.
TEST(RocisSoc, LineNotUtf8) {
    const std::string block = fixture("orca4.2_block.out");
    const std::vector<std::string_view> ls = check::lines_of(block);
    // The byte 0xFF occurs nowhere in UTF-8. The space after it matters in the source: a hex
    // escape takes in every hex digit that follows, so a 0 right behind it would become part of
    // it.
    const std::string bad =
        "        1.000000       0.542427       0.840103   :   \xff  0   1/2   -1/2";
    std::string inside;
    std::string outside;
    for (std::size_t i = 0; i < ls.size(); ++i) {
        (inside += i + 1 == 11 ? std::string_view(bad) : ls[i]) += '\n';
        (outside += i + 1 == 2 ? std::string_view(bad) : ls[i]) += '\n';
    }
    expect_sections(inside, {{Status::Malformed, 7, 11, bad, std::string(kr::kNotUtf8), {}}});
    expect_sections(outside, {{Status::Ok, 7, 0, "", "", kOrca42}});
}

// A title inside a block: where a state could come, it ends the block and
// begins the next; elsewhere the block was cut short (an output written
// again from the start, say), and the new one is read all the same.
TEST(RocisSoc, TitleInsideABlock) {
    const std::string block = fixture("orca4.2_block.out");
    const std::vector<std::string_view> ls = check::lines_of(block);
    std::string from_title;  // the block from its title on
    for (std::size_t i = 6; i < ls.size(); ++i) (from_title += ls[i]) += '\n';
    std::string head;  // lines 1-15: states 0 and 1, with their empty lines
    for (std::size_t i = 0; i < 15; ++i) (head += ls[i]) += '\n';
    // Each of these states takes three lines: 10 to 12 for state 0 and 13 to 15 for state 1.
    const std::vector<State> two(kOrca42.begin(), kOrca42.begin() + 2);
    // After state 1's empty line (line 15): the block ends there.
    expect_sections(head + from_title,
                    {{Status::Ok, 7, 0, "", "", two}, {Status::Ok, 16, 0, "", "", kOrca42}});
    // Right after a component (line 14): cut short.
    std::string cut;
    for (std::size_t i = 0; i < 14; ++i) (cut += ls[i]) += '\n';
    expect_sections(cut + from_title, {{Status::Malformed,
                                        7,
                                        15,
                                        "Eigenvectors of SOC calculation:",
                                        "a new block begins before this one ends",
                                        {}},
                                       {Status::Ok, 15, 0, "", "", kOrca42}});
}

// A block without states: empty; and the TD-DFT block of another kind
// ("Eigenvectors of the SOC matrix:") is no block of this one.
TEST(RocisSoc, EmptyBlockAndOtherBlocks) {
    // The closing rule in place of a first state makes the block empty, which is a status of its
    // own and not a fault. Other text in that place is one, as the table of broken lines has it.
    // The two titles after the rule differ from this kind's in a few words and must open no
    // section of it.
    const std::string text =
        "Eigenvectors of SOC calculation:\n"
        "the threshold for printing is: 0.010000\n"
        "          weight         real           image    :   Root   Spin    Ms\n"
        "\n"
        "\n"
        "---------------------------------\n"
        "Eigenvectors of the SOC matrix:\n"
        "\n"
        "Eigenvectors of ROCIS calculation:\n";
    expect_sections(text, {{Status::Empty, 1, 0, "", "", {}}});
    // The threshold line may be missing; the column header may not.
    const std::string no_threshold =
        "Eigenvectors of SOC calculation:\n"
        "          weight         real           image    :   Root   Spin    Ms\n"
        "State 0:           0.00 cm**-1         0.00000 eV\n"
        "        1.000000       0.542427       0.840103   :      0        1/2   -1/2\n"
        "\n"
        "-----\n";
    // With no threshold line the column header follows the title directly. The rule is also much
    // shorter here than in the block above, and it still ends the block.
    expect_sections(no_threshold, {{Status::Ok, 1, 0, "", "", {kOrca42[0]}}});
}

// ---------------------------------------------------------------------------
// The real outputs

struct RealFile {
    const char* name;
    std::uint64_t title_line;
    // The number of parents expected, one for each state line.
    std::uint64_t states;
    std::uint64_t components;  // the block's component lines, counted in the file
};

// Checks totals and not single values: the line of the title, the number of states and components,
// and the texts in the two dictionaries.
TEST(RocisSocRealFiles, BothPrintingsReadWhole) {
    const std::filesystem::path dir(KELVARO_REAL_DATA);
    // Without the directory the test is skipped. Once the directory is there, both files must be
    // in it, and one that can't be read fails the test.
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << dir << " is not there";
    const RealFile files[] = {
        {"orca4.2_rocis_dvb.out", 1854, 30, 41},
        {"orca6.0_rocis_dvb.out", 2051, 30, 41},
    };
    for (const RealFile& f : files) {
        SCOPED_TRACE(f.name);
        const std::optional<std::string> text = contents(dir / f.name);
        ASSERT_TRUE(text);
        const kr::FileOutcome got = kr::read_text(*text, kAll);
        EXPECT_EQ(check::broken_property(got, *text, kAll), "");
        std::vector<const kr::SectionOutcome*> found;
        for (const kr::SectionOutcome& s : got.sections)
            if (s.kind == kr::SectionKind::RocisSoc) found.push_back(&s);
        // Each output must give exactly one such section, and the pointer below is taken from the
        // list after that is certain.
        ASSERT_EQ(found.size(), 1u);
        const kr::SectionOutcome& s = *found[0];
        // The status is compared by name so that a failure prints a word, followed by the reason
        // and the line the reader stopped at.
        EXPECT_EQ(kr::status_name(s.status), "ok") << s.reason << " at " << s.line;
        EXPECT_EQ(s.start_line, f.title_line);
        EXPECT_EQ(s.parents->num_rows(), static_cast<std::int64_t>(f.states));
        // Rows and components are equal in number because each state in these files has at least
        // one component. A state without any would add a row of nulls and make the table longer
        // than the count.
        EXPECT_EQ(s.rows->num_rows(), static_cast<std::int64_t>(f.components));
        // The dictionaries hold only what the block prints.
        std::vector<std::string> spins;
        std::vector<std::string> ms;
        // Goes through the dictionary itself and not the rows, so an entry that no row uses would
        // be seen as well.
        for (std::int64_t i = 0; i < s.rows->column(SPIN).texts_length(); ++i)
            spins.emplace_back(s.rows->column(SPIN).text(static_cast<std::int32_t>(i)));
        for (std::int64_t i = 0; i < s.rows->column(MS).texts_length(); ++i)
            ms.emplace_back(s.rows->column(MS).text(static_cast<std::int32_t>(i)));
        // Sorted so that the order of the entries in the dictionary does not matter.
        std::sort(spins.begin(), spins.end());
        std::sort(ms.begin(), ms.end());
        // The whole lists are compared, so an entry too many or one stored twice fails as well.
        EXPECT_EQ(spins, (std::vector<std::string>{"1/2", "3/2"}));
        // The order is that of text, not of value: the minus sign sorts before the digits, and
        // "-1/2" comes before "-3/2".
        EXPECT_EQ(ms, (std::vector<std::string>{"-1/2", "-3/2", "1/2", "3/2"}));
    }
}

}  // namespace
