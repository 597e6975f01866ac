// The reader's per-MO Loewdin grids: the SCF populations per MO (one grid,
// or SPIN UP and SPIN DOWN in one section), the CASSCF orbital compositions
// and reduced active MOs, the layouts that wide values give (energies that
// touch, an atom number that touches its element, a last block of fewer
// columns), grids that end at the next title, grids cut off by the end of
// the file, and lines that cannot be read. Every case is read at several
// piece sizes, with LF and CRLF line ends; the expected values are written
// as the text has them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reader/read.hpp"
#include "reader_check.hpp"
#include "test_support.hpp"

namespace {

namespace kr = kelvaro::reader;
namespace ka = kelvaro::reader;
using kelvaro::test_support::contents;
using kelvaro::test_support::expect_outcome;
using kelvaro::test_support::for_each_reading;
using kelvaro::test_support::value;
namespace check = kelvaro::fuzz::reader;
using kr::Status;

// One row of a section's rows table, as printed.
struct Value {
    // A nullptr asks for a null cell and not for an empty text, since same_text accepts a null
    // only where nullptr was given.
    const char* spin;  // nullptr: a grid without spins
    // Orbital and atom numbers are whole 32-bit values in the table; one case prints 4294967295,
    // the largest that fits, and another prints atom 4294967296, which must be refused.
    std::uint32_t orbital;
    // Real numbers are kept as the digits of the text and converted by same_real only when
    // compared, so a case can be checked by eye against the output it quotes.
    const char* energy_eh;
    const char* occupation;
    std::uint32_t atom;
    const char* element;
    const char* shell;
    const char* percent;
};

// What one section has to give. The defaults let a case name only what its status needs: an Ok
// section gives grid, rows and samples, a Malformed one gives line, line_text and reason, and an
// Incomplete one may give both sets.
struct Want {
    Status status;
    // Counted from 1, and the line of the title itself, not of the dashes above it: a text that
    // begins with kCompositions has its section at 2.
    std::uint64_t start_line;
    const char* grid = nullptr;       // the parent's; nullptr for a section without rows
    const char* threshold = nullptr;  // nullptr: not printed
    // Counts percentages, not lines of the text: kBlock has 2 atom lines under 2 orbitals, so it
    // gives 4.
    std::size_t rows = 0;
    // Indexes go block by block and, within a block, down one orbital's column before the next. In
    // kBlock, orbital 13 of atom 0 is at 1 * 2 + 0 = 2. Rows that are not sampled are checked by
    // their count alone.
    std::vector<std::pair<std::int64_t, Value>> samples = {};  // row index, value
    // For a malformed section this is the line at fault; for an incomplete one it is the last line
    // of the text, such as 14 of 14 when the text stops inside a line of dashes.
    std::uint64_t line = 0;                                    // malformed or incomplete
    std::string line_text = {};
    // Compared for every section, whatever its status, so leaving it empty demands that an Ok or
    // Empty section gives no reason.
    std::string reason = {};
};

// One text and all the sections it must give, in the order they stand in it. A section too many
// fails the case just as a missing one does.
struct Case {
    const char* name;
    std::string text;  // or, when `file` is set, read from tests/data/loewdin_grids
    const char* file;
    // Lines of the whole text, not of the sections. A last line without a line feed counts too: 3
    // lines of title, 7 of a block and 138 characters that reach into a fourth line make 14.
    std::uint64_t lines;
    std::vector<Want> sections;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing parameter would be shown as a dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// The binary64 (or binary32) value of a decimal text, correctly rounded
// (glibc's strtod and strtof are); nullptr: a null cell.
template <class T>
::testing::AssertionResult same_real(const ka::Column& c, std::int64_t row, const char* text) {
    // The null cases are settled first, because strtod and strtof must not be given a null
    // pointer.
    if (text == nullptr) {
        if (!check::valid_at(c, row)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << c.name() << " row " << row << " is not null";
    }
    // Validity is tested before the value is fetched: what lies in the slot of a null cell is no
    // value to compare.
    if (!check::valid_at(c, row))
        return ::testing::AssertionFailure() << c.name() << " row " << row << " is null";
    const T got = value<T>(c, row);
    // The text is converted straight to the width of the column. Going through a double and then
    // narrowing to float would round twice and could miss the last bit.
    T want{};
    if constexpr (sizeof(T) == 8)
        want = std::strtod(text, nullptr);
    else
        want = std::strtof(text, nullptr);
    // Bits are compared instead of values, so that a lost sign shows: the case that prints '-0.0'
    // would pass with 0.0 under ==, but not here.
    if (std::memcmp(&got, &want, sizeof got) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << c.name() << " row " << row << ": " << got << ", expected " << text;
}

::testing::AssertionResult same_text(const ka::Column& c, std::int64_t row, const char* text) {
    // A text cell holds an int32 that the column's text() turns into the string, so both steps are
    // taken only for a cell known to be valid.
    const bool valid = check::valid_at(c, row);
    if (text == nullptr && !valid) return ::testing::AssertionSuccess();
    if (text != nullptr && valid && c.text(value<std::int32_t>(c, row)) == text)
        return ::testing::AssertionSuccess();
    // Both sides are guarded again for the message, since either may be null here; streaming a
    // null char pointer is undefined.
    return ::testing::AssertionFailure()
           << c.name() << " row " << row << ": "
           << (valid ? std::string(c.text(value<std::int32_t>(c, row))) : "null") << ", expected "
           << (text ? text : "null");
}

// Compares the two tables of a section with a Want; status, start line and reason are left to the
// callers. A failed ASSERT returns from this function only, so the caller goes on to its next
// section.
void expect_section(const kr::SectionOutcome& got, const Want& w) {
    const ka::Table& rows = *got.rows;
    const ka::Table& parents = *got.parents;
    // The checks below address columns by position, so the widths are pinned first. Rows have
    // grid, threshold, spin, orbital, energy, occupation, atom, element, shell and percentage, at
    // 0 to 9; the parent has grid and threshold.
    ASSERT_EQ(rows.num_columns(), 10u);
    ASSERT_EQ(parents.num_columns(), 2u);
    ASSERT_EQ(rows.num_rows(), static_cast<std::int64_t>(w.rows));
    // A section that gave no values must have no parent row either. This covers a title without
    // blocks, blocks without atom lines, and a text cut off right after the title.
    if (w.rows == 0) {
        EXPECT_EQ(parents.num_rows(), 0);
        return;
    }
    // One section is one parent, even when it holds both SPIN UP and SPIN DOWN; the spin is told
    // row by row instead.
    ASSERT_EQ(parents.num_rows(), 1);
    // One entry per parent, the number of rows that belong to it. With a single parent that is the
    // whole table, so kBlock gives {4}.
    ASSERT_EQ(got.children, std::vector<std::uint32_t>{static_cast<std::uint32_t>(w.rows)});
    EXPECT_TRUE(same_text(parents.column(0), 0, w.grid));
    // A threshold that was not printed has to be null here, not zero, as in the compositions and
    // the active MOs.
    EXPECT_TRUE(same_real<float>(parents.column(1), 0, w.threshold));
    for (const auto& [r, v] : w.samples) {
        SCOPED_TRACE("row " + std::to_string(r));
        // Stops before a cell past the end is read, should a case name a sample index that its own
        // row count does not reach.
        ASSERT_LT(r, rows.num_rows());
        // Grid and threshold are repeated on each row, so the rows table must agree with the
        // parent without a join.
        EXPECT_TRUE(same_text(rows.column(0), r, w.grid));
        EXPECT_TRUE(same_real<float>(rows.column(1), r, w.threshold));
        EXPECT_TRUE(same_text(rows.column(2), r, v.spin));
        EXPECT_EQ(value<std::uint32_t>(rows.column(3), r), v.orbital);
        EXPECT_TRUE(same_real<double>(rows.column(4), r, v.energy_eh));
        EXPECT_TRUE(same_real<double>(rows.column(5), r, v.occupation));
        EXPECT_EQ(value<std::uint32_t>(rows.column(6), r), v.atom);
        EXPECT_TRUE(same_text(rows.column(7), r, v.element));
        EXPECT_TRUE(same_text(rows.column(8), r, v.shell));
        // The percentage is a float, like the threshold, while energy and occupation are doubles;
        // the template argument has to follow the width of the column, as it also picks strtof or
        // strtod.
        EXPECT_TRUE(same_real<float>(rows.column(9), r, v.percent));
    }
}

// Every line gets its line feed, the last one too, so that pieces can be joined with + and each
// still begins a new line. An empty entry gives a blank line.
std::string lines(std::initializer_list<std::string_view> ls) {
    std::string out;
    for (std::string_view l : ls) {
        out += l;
        out += '\n';
    }
    return out;
}

// Lines 1-3: the title of CASSCF's compositions.
const std::string kCompositions = lines({
    "----------------------------",
    "LOEWDIN ORBITAL-COMPOSITIONS",
    "----------------------------",
});
// Lines of a block of two orbitals, its blank line included (7 lines).
const std::string kBlock = lines({
    "                     12        13",
    "                  -0.64687  -0.64330",
    "                   2.00000   1.51847",
    "                  --------  --------",
    " 0 C  pz              0.0      14.0",
    " 1 C  py             15.8       0.0",
    "",
});
// What kBlock gives in a grid without spins: orbital by orbital.
const std::vector<std::pair<std::int64_t, Value>> kBlockRead = {
    {0, {nullptr, 12, "-0.64687", "2.00000", 0, "C", "pz", "0.0"}},
    {1, {nullptr, 12, "-0.64687", "2.00000", 1, "C", "py", "15.8"}},
    {2, {nullptr, 13, "-0.64330", "1.51847", 0, "C", "pz", "14.0"}},
    {3, {nullptr, 13, "-0.64330", "1.51847", 1, "C", "py", "0.0"}},
};
// Lines 1-2: the title of SCF's populations per MO and its longer underline.
const std::string kScf = lines({
    "LOEWDIN REDUCED ORBITAL POPULATIONS PER MO",
    "-------------------------------------------",
});
// What may follow a grid in a real output: the first line, of dashes, ends the grid. One case
// quotes that line alone as substr(0, 78), which leaves out its line feed.
const std::string kPopulationAnalysis = lines({
    "------------------------------------------------------------------------------",
    "                           ORCA POPULATION ANALYSIS",
});

// Grid, rows and samples keep their defaults, which is enough because the test does not look at
// the tables of a malformed section.
Want malformed(std::uint64_t start, std::uint64_t line, std::string text, std::string reason) {
    return {.status = Status::Malformed,
            .start_line = start,
            .line = line,
            .line_text = std::move(text),
            .reason = std::move(reason)};
}

// The expectation for one kBlock under a kCompositions title at line `start`. Its samples name all
// 4 rows, so the grid is compared whole. After a faulty grid it also shows that the reader picks
// up again at the next title.
Want compositions_ok(std::uint64_t start) {
    return {.status = Status::Ok,
            .start_line = start,
            .grid = "compositions",
            .rows = 4,
            .samples = kBlockRead};
}

std::vector<Case> cases() {
    // The common tail of the reasons about a row. It begins with the colon because the cases put
    // the particular fault, such as '1 percentage for 2 orbitals', in front of it.
    const std::string row_form =
        ": a row reads 'atom element shell' and then one percentage per orbital of the block";
    // A byte of 0xE9 announces a longer UTF-8 sequence, but the line ends there, so the row is not
    // UTF-8. It stands last in the literal, where no following character can be taken into the hex
    // escape.
    const std::string latin1_row = " 1 C  py             15.8       0.0 \xE9";
    // Which lines may come next depends on how far the grid has been read, and the reason lists
    // just those. Right after the title a threshold or SPIN UP is still possible; the next two
    // texts are for the places where they no longer are.
    const std::string after_title =
        "a block's orbital numbers were expected after the title, or 'THRESHOLD FOR PRINTING IS "
        "x%', 'SPIN UP', or the grid's end: a line of dashes or of stars";
    const std::string after_block =
        "a block's orbital numbers were expected, or the grid's end: a line of dashes or of stars";
    const std::string after_up_block =
        "a block's orbital numbers were expected, or 'SPIN DOWN', or the grid's end: a line of "
        "dashes or of stars";
    // Shared by two faults, a second SPIN DOWN and one in a grid that never had SPIN UP.
    const std::string down_once = "'SPIN DOWN' comes once, after the blocks of 'SPIN UP'";
    // Quotes the threshold with its percent signs, as printed: 'x%' and '0.1%%%' both come back
    // unshortened. One sign or two are read, three are not.
    auto threshold_form = [](std::string_view printed) {
        return "the threshold '" + std::string(printed) +
               "' is not a percentage: the line reads 'THRESHOLD FOR PRINTING IS x%' ('x%%' in "
               "ORCA 6)";
    };
    // The substr calls below cut kBlock at the starts of its lines: energies at 34, occupations at
    // 71, dashes at 108, atom rows at 145 and 181. So substr(0, 108) + substr(145) drops just the
    // dashes, and substr(0, 181) keeps all but the last row. The cut at 138 falls 30 characters
    // into the dashes. A change to the spacing of kBlock moves all of these.
    return {
        {"unrestricted SCF: SPIN UP and SPIN DOWN in one section, the threshold on every row",
         "",
         "scf_unrestricted.out",
         35,
         {{.status = Status::Ok,
           .start_line = 3,
           .grid = "scf",
           .threshold = "0.1",
           .rows = 36,
           .samples =
               {
                   {0, {"up", 0, "-10.25015", "1.00000", 0, "C", "s", "49.9"}},
                   {1, {"up", 0, "-10.25015", "1.00000", 11, "C", "s", "0.0"}},
                   {11, {"up", 5, "-10.21446", "1.00000", 11, "C", "s", "0.4"}},
                   {12, {"up", 30, "-0.47911", "1.00000", 0, "C", "s", "0.2"}},
                   {23, {"up", 35, "-0.17391", "0.00000", 0, "C", "pz", "16.8"}},
                   {24, {"down", 0, "-10.24713", "1.00000", 0, "C", "s", "49.9"}},
                   {34, {"down", 5, "-10.21496", "1.00000", 0, "C", "s", "0.0"}},
                   {35, {"down", 5, "-10.21496", "1.00000", 11, "C", "s", "49.9"}},
               }}}},
        {"ORCA 6: two steps of an optimisation, each threshold printed with a doubled percent sign",
         "",
         "scf_orca6_two_steps.out",
         45,
         {{.status = Status::Ok,
           .start_line = 6,
           .grid = "scf",
           .threshold = "0.1",
           .rows = 7,
           .samples =
               {
                   {0, {nullptr, 0, "-10.01665", "2.00000", 0, "C", "s", "49.8"}},
                   {3, {nullptr, 1, "-10.01660", "2.00000", 1, "C", "px", "0.1"}},
                   {5, {nullptr, 2, "-0.80584", "2.00000", 1, "C", "px", "0.7"}},
                   {6, {nullptr, 3, "0.79803", "0.00000", 19, "H", "s", "0.1"}},
               }},
          {.status = Status::Ok,
           .start_line = 31,
           .grid = "scf",
           .threshold = "0.25",
           .rows = 4,
           .samples =
               {
                   {1, {nullptr, 0, "-10.01674", "2.00000", 11, "C", "s", "0.1"}},
                   {2, {nullptr, 1, "-10.01669", "2.00000", 0, "C", "s", "49.7"}},
               }}}},
        {"CASSCF: the compositions end at the dashes of the active MOs, whose title is padded",
         "",
         "casscf_be_atom.out",
         95,
         {{.status = Status::Ok,
           .start_line = 3,
           .grid = "compositions",
           .rows = 258,
           .samples =
               {
                   {0, {nullptr, 0, "-4.71185", "2.00000", 0, "Be", "s", "100.0"}},
                   {5, {nullptr, 1, "-0.27780", "1.80375", 0, "Be", "pz", "0.0"}},
                   {186, {nullptr, 23, "1.17608", "0.00000", 0, "Be", "f+1", "60.6"}},
                   {257, {nullptr, 35, "65.24445", "0.00000", 0, "Be", "py", "0.0"}},
               }},
          {.status = Status::Ok,
           .start_line = 81,
           .grid = "active",
           .rows = 24,
           .samples =
               {
                   {1, {nullptr, 0, "-4.71185", "2.00000", 0, "Be", "pz", "0.0"}},
                   {9, {nullptr, 2, "0.11265", "0.06542", 0, "Be", "pz", "29.5"}},
                   {23, {nullptr, 5, "0.12774", "0.00000", 0, "Be", "py", "0.0"}},
               }}}},
        {"wide values: energies that touch, an atom that touches its element, a narrow block",
         lines({
             "------------------------------------------",
             "LOEWDIN REDUCED ORBITAL POPULATIONS PER MO",
             "-------------------------------------------",
             "THRESHOLD FOR PRINTING IS 0.25%",
             "                 123456   4294967295",
             "             -1000.12345-1000.23456",
             "                 2.00000   1e-5",
             "                --------  --------",
             "100Fe dxy           12.5       0.1",
             "  7 \xC3\x9C  d\xCF\x83            -0.0   1e2",
             "",
             "                      9",
             "                   -0.5",
             "                    0.0",
             "               --------",
             "  1 H  s             100.0",
             "",
             "",
             "*************",
         }),
         nullptr,
         19,
         {{.status = Status::Ok,
           .start_line = 2,
           .grid = "scf",
           .threshold = "0.25",
           .rows = 5,
           .samples =
               {
                   {0, {nullptr, 123456, "-1000.12345", "2.00000", 100, "Fe", "dxy", "12.5"}},
                   {1,
                    {nullptr, 123456, "-1000.12345", "2.00000", 7, "\xC3\x9C", "d\xCF\x83",
                     "-0.0"}},
                   {2, {nullptr, 4294967295u, "-1000.23456", "1e-5", 100, "Fe", "dxy", "0.1"}},
                   {3,
                    {nullptr, 4294967295u, "-1000.23456", "1e-5", 7, "\xC3\x9C", "d\xCF\x83",
                     "1e2"}},
                   {4, {nullptr, 9, "-0.5", "0.0", 1, "H", "s", "100.0"}},
               }}}},
        {"a grid that ends at the next title, and a title without blocks",
         kCompositions + "\n" + kBlock + "LOEWDIN REDUCED ACTIVE MOs\n\n" + kBlock + kCompositions +
             "\n" + kPopulationAnalysis,
         nullptr,
         26,
         {compositions_ok(2),
          {.status = Status::Ok,
           .start_line = 12,
           .grid = "active",
           .rows = 4,
           .samples = {{3, {nullptr, 13, "-0.64330", "1.51847", 1, "C", "py", "0.0"}}}},
          {.status = Status::Empty, .start_line = 22}}},
        {"blocks without rows",
         kCompositions +
             lines({"     1     2", "  -0.5  -0.4", "  2.0  2.0", "  ----------------", "", "*"}),
         nullptr,
         9,
         {{.status = Status::Empty, .start_line = 2}}},
        {"cut off inside a block: the blocks before it are kept",
         kCompositions + kBlock + kBlock.substr(0, 138),
         nullptr,
         14,
         {{.status = Status::Incomplete,
           .start_line = 2,
           .grid = "compositions",
           .rows = 4,
           .samples = kBlockRead,
           .line = 14,
           .line_text = "                  --------  --",
           .reason = std::string(kr::kEndsInside)}}},
        {"cut off after the title",
         kCompositions,
         nullptr,
         3,
         {{.status = Status::Incomplete,
           .start_line = 2,
           .line = 3,
           .line_text = "----------------------------",
           .reason = std::string(kr::kEndsInside)}}},
        {"an energy missing, then a grid that reads",
         kCompositions + kBlock.substr(0, 34) + "                  -0.64687\n" + kBlock.substr(71) +
             kCompositions + kBlock + "*\n",
         nullptr,
         21,
         {malformed(2, 5, "                  -0.64687",
                    "the energy line has 1 value for 2 orbitals"),
          compositions_ok(12)}},
        {"a percentage that does not read",
         kCompositions + kBlock.substr(0, 181) + " 1 C  py             15.8       O.0\n\n",
         nullptr,
         10,
         {malformed(2, 9, " 1 C  py             15.8       O.0",
                    "the percentage 'O.0' is not a number")}},
        {"a row with a percentage missing",
         kCompositions + kBlock.substr(0, 181) + " 1 C  py             15.8\n\n",
         nullptr,
         10,
         {malformed(2, 9, " 1 C  py             15.8",
                    "the row has 1 percentage for 2 orbitals" + row_form)}},
        {"an atom number past 32 bits",
         kCompositions + kBlock.substr(0, 145) + "4294967296 C  pz      0.0      14.0\n\n",
         nullptr,
         9,
         {malformed(2, 8, "4294967296 C  pz      0.0      14.0",
                    "the atom number '4294967296' is not a number of 32 bits" + row_form)}},
        {"no dashes under the occupations",
         kCompositions + kBlock.substr(0, 108) + kBlock.substr(145),
         nullptr,
         9,
         {malformed(2, 7, " 0 C  pz              0.0      14.0",
                    "a line of dashes was expected under the occupations")}},
        {"a line of orbital numbers that does not read after a block",
         kCompositions + kBlock + "   14   1S\n",
         nullptr,
         11,
         {malformed(2, 11, "   14   1S",
                    "the orbital number '1S' is not a number of 32 bits: a block begins with a "
                    "line of orbital numbers")}},
        // Where a block may begin, a line that is none of a grid's lines is
        // a fault, not the grid's end: the grid is not cut short and called whole.
        {"a line of orbital numbers with a character before it",
         kCompositions + kBlock + "#" + kBlock + "*\n",
         nullptr,
         18,
         {malformed(2, 11, "#                     12        13", after_block)}},
        {"a threshold line whose case changed",
         kScf + "Threshold FOR PRINTING IS 0.1%\n" + kBlock + "*\n",
         nullptr,
         11,
         {malformed(1, 3, "Threshold FOR PRINTING IS 0.1%", after_title)}},
        {"an unrestricted grid whose SPIN DOWN line changed case",
         kScf + "THRESHOLD FOR PRINTING IS 0.1%\nSPIN UP\n" + kBlock + "spin DOWN\n" + kBlock +
             "*\n",
         nullptr,
         20,
         {malformed(1, 12, "spin DOWN", after_up_block)}},
        {"an unrestricted grid that ends after its SPIN UP blocks",
         kScf + "THRESHOLD FOR PRINTING IS 0.1%\nSPIN UP\n" + kBlock + "\n*****\n",
         nullptr,
         13,
         {malformed(1, 13, "*****",
                    "the grid ends before 'SPIN DOWN': a grid that begins with 'SPIN UP' prints "
                    "'SPIN DOWN' and its blocks before its end")}},
        {"an unrestricted grid that ends at its SPIN DOWN line",
         kScf + "THRESHOLD FOR PRINTING IS 0.1%\nSPIN UP\n" + kBlock + "SPIN DOWN\n\n" +
             kPopulationAnalysis,
         nullptr,
         15,
         {malformed(1, 14, std::string(kPopulationAnalysis.substr(0, 78)),
                    "the grid ends before the blocks of 'SPIN DOWN'")}},
        {"SPIN DOWN twice",
         kScf + "THRESHOLD FOR PRINTING IS 0.1%\nSPIN UP\n" + kBlock + "SPIN DOWN\n" + kBlock +
             "SPIN DOWN\n",
         nullptr,
         20,
         {malformed(1, 20, "SPIN DOWN", down_once)}},
        {"SPIN DOWN in a grid without spins",
         kCompositions + kBlock + "SPIN DOWN\n",
         nullptr,
         11,
         {malformed(2, 11, "SPIN DOWN", down_once)}},
        {"SPIN UP after a block",
         kCompositions + kBlock + "SPIN UP\n",
         nullptr,
         11,
         {malformed(2, 11, "SPIN UP", "'SPIN UP' comes once, before the first block of the grid")}},
        // The reason quotes the threshold as the line prints it.
        {"a threshold that does not read",
         "LOEWDIN REDUCED ORBITAL POPULATIONS PER MO\n-----\nTHRESHOLD FOR PRINTING IS x%\n",
         nullptr,
         3,
         {malformed(1, 3, "THRESHOLD FOR PRINTING IS x%", threshold_form("x%"))}},
        {"a threshold with three percent signs",
         "LOEWDIN REDUCED ORBITAL POPULATIONS PER MO\n-----\nTHRESHOLD FOR PRINTING IS 0.1%%%\n",
         nullptr,
         3,
         {malformed(1, 3, "THRESHOLD FOR PRINTING IS 0.1%%%", threshold_form("0.1%%%"))}},
        {"a row that is not UTF-8, then a grid that reads",
         kCompositions + kBlock.substr(0, 181) + latin1_row + "\n\n" + kCompositions + kBlock +
             "*\n",
         nullptr,
         21,
         {malformed(2, 9, latin1_row, std::string(kr::kNotUtf8)), compositions_ok(12)}},
    };
}

class GridsCase : public ::testing::TestWithParam<Case> {};

TEST_P(GridsCase, ReadsTheText) {
    const Case& c = GetParam();
    // A copy, because a case with a file has its text replaced below while the parameter is const.
    std::string text = c.text;
    if (c.file != nullptr) {
        const std::filesystem::path path =
            std::filesystem::path(KELVARO_TEST_DATA) / "loewdin_grids" / c.file;
        const std::optional<std::string> read = contents(path);
        // A data file of the tests that cannot be read is a failure, not a skip, and the ASSERT
        // ends the test before the empty optional is dereferenced.
        ASSERT_TRUE(read) << path;
        text = *read;
    }
    const kr::Request request{.loewdin_grids = true};
    // The checks use t, the text as this reading has it, and not `text`. The expected line numbers
    // hold for both kinds of line end, since a carriage return adds no line.
    for_each_reading(text, [&](std::string_view t, std::size_t piece) {
        const kr::FileOutcome got = kr::read_text(t, request, piece);
        EXPECT_EQ(got.lines, c.lines);
        // An empty answer means that no property was found broken. It is asked of the outcome as a
        // whole, before the sections are compared one by one.
        EXPECT_EQ(check::broken_property(got, t, request), "");
        // Guards the indexing below. Inside the lambda it leaves only this call, not the test
        // body.
        ASSERT_EQ(got.sections.size(), c.sections.size());
        for (std::size_t i = 0; i < c.sections.size(); ++i) {
            SCOPED_TRACE("section " + std::to_string(i));
            const kr::SectionOutcome& g = got.sections[i];
            const Want& w = c.sections[i];
            expect_outcome(g, "loewdin_grids", i, w);
            EXPECT_EQ(g.reason, w.reason);
            // Incomplete sections are compared as well, since the blocks read before the cut are
            // kept: the text that ends in its second block still gives the 4 rows of the first.
            if (w.status != Status::Malformed) expect_section(g, w);
        }
    });
}

// GoogleTest takes only letters, digits and underscores in a parameter's name, and each name once
// per suite, while the names of the cases are sentences with spaces and colons.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    return kelvaro::test_support::case_name(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(LoewdinGrids, GridsCase, ::testing::ValuesIn(cases()), case_name);

// The real outputs: every grid they print, where it starts, how many values
// it holds (rows of the text times their percentages), and its first and
// last value as printed.
TEST(LoewdinGridsRealFiles, EveryGrid) {
    const std::filesystem::path dir(KELVARO_REAL_DATA);
    // The real outputs are optional, so a checkout without them skips this test instead of
    // failing.
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << dir << " is not there";
    struct Grid {
        const char* grid;
        std::uint64_t start_line;
        const char* threshold;
        // Counted as in Want: the active MOs of the beryllium atom have 6 orbitals over 4 shells,
        // which makes 24.
        std::size_t rows;
        Value first;
        // Looked up at index rows - 1, so it checks the order of the table together with its
        // length. A grid listed here must therefore have at least one row.
        Value last;
    };
    // An empty list of grids is an expectation too: the two files at the end of the table must
    // give no section at all.
    struct Real {
        const char* file;
        std::vector<Grid> grids;
    };
    const Real reals[] = {
        {"orca4.2_casscf.out",
         {{"compositions",
           807,
           nullptr,
           6044,
           {nullptr, 0, "-11.26446", "2.00000", 0, "C", "s", "0.2"},
           {nullptr, 103, "3.88751", "0.00000", 9, "H", "py", "1.3"}},
          {"active",
           1939,
           nullptr,
           204,
           {nullptr, 12, "-0.64687", "2.00000", 0, "C", "pz", "0.0"},
           {nullptr, 23, "0.19759", "0.00000", 9, "H", "s", "16.7"}}}},
        {"orca5.0_sp_un_dvb.out",
         {{"scf",
           3983,
           "0.1",
           4608,
           {"up", 0, "-10.25015", "1.00000", 0, "C", "s", "49.9"},
           {"down", 59, "0.58865", "0.00000", 19, "H", "s", "0.1"}}}},
        {"orca5.0_tddft_dvb.out",
         {{"scf",
           2987,
           "0.1",
           2316,
           {nullptr, 0, "-10.01666", "2.00000", 0, "C", "s", "49.8"},
           {nullptr, 59, "0.79801", "0.00000", 19, "H", "s", "0.1"}}}},
        // The first and the last step of an optimisation, "0.1%%" both.
        {"orca6.0_gopt_dvb.out",
         {{"scf",
           2495,
           "0.1",
           2316,
           {nullptr, 0, "-10.01665", "2.00000", 0, "C", "s", "49.8"},
           {nullptr, 59, "0.79803", "0.00000", 19, "H", "s", "0.1"}},
          {"scf",
           6627,
           "0.1",
           2316,
           {nullptr, 0, "-10.01674", "2.00000", 0, "C", "s", "49.8"},
           {nullptr, 59, "0.79789", "0.00000", 19, "H", "s", "0.1"}}}},
        {"orca6.0_casscf_be_atom.out",
         {{"compositions",
           646,
           nullptr,
           258,
           {nullptr, 0, "-4.71185", "2.00000", 0, "Be", "s", "100.0"},
           {nullptr, 35, "65.24445", "0.00000", 0, "Be", "py", "0.0"}},
          {"active",
           724,
           nullptr,
           24,
           {nullptr, 0, "-4.71185", "2.00000", 0, "Be", "s", "100.0"},
           {nullptr, 5, "0.12774", "0.00000", 0, "Be", "py", "0.0"}}}},
        {"orca4.2_rocis_dvb.out", {}},
        {"orca6.0_tddft_soc.out", {}},
    };
    for (const Real& real : reals) {
        SCOPED_TRACE(real.file);
        // read_path is given the file's name and does its own reading, where the cases above hand
        // read_text a text already in memory.
        const kr::FileOutcome f =
            kr::read_path((dir / real.file).string(), {.loewdin_grids = true});
        // For a file without grids this is the whole check, as the loop below then has nothing to
        // do.
        ASSERT_EQ(f.sections.size(), real.grids.size());
        for (std::size_t i = 0; i < real.grids.size(); ++i) {
            const Grid& g = real.grids[i];
            SCOPED_TRACE(g.grid);
            const kr::SectionOutcome& s = f.sections[i];
            // Compared by name, so that a failure prints a word instead of the number of an
            // enumerator.
            EXPECT_EQ(kr::status_name(s.status), "ok");
            EXPECT_EQ(s.start_line, g.start_line);
            // Two samples stand for thousands of rows, the first value and the last. The row count
            // is made signed before 1 is taken off, to match the signed row indexes of the
            // samples.
            expect_section(
                s, {.status = Status::Ok,
                    .start_line = g.start_line,
                    .grid = g.grid,
                    .threshold = g.threshold,
                    .rows = g.rows,
                    .samples = {{0, g.first}, {static_cast<std::int64_t>(g.rows) - 1, g.last}}});
        }
    }
}

}  // namespace
