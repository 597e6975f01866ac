// The reader's excited states: every layout ORCA prints (a Symmetry line,
// Mult and Sym: on the STATE line, neither; full TD-DFT with
// de-excitations; the open-shell block), a run of singlets and the triplets
// after it as one outcome, a state without excitations, a run cut off by
// the end of the file (inside a block, or after the triplets' banner), and
// lines that cannot be read. Every case is read at several piece sizes, with LF and CRLF line
// ends; the expected values are written as the text has them.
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
using kelvaro::test_support::expect_outcome;
using kelvaro::test_support::for_each_reading;
using kelvaro::test_support::value;
namespace check = kelvaro::fuzz::reader;
using kr::Status;

// One excitation line as the reader should split it. `33a ->  35a  :     0.563022 (c=
// 0.75034767)` becomes {33, "a", "->", 35, "a", "0.563022", "0.75034767"}. Initializers are
// positional, so the order of these fields is relied on throughout the tables below.
struct Excitation {
    std::uint32_t from;
    const char* from_spin;
    // The arrow as printed: "->" for an excitation, "<-" for a de-excitation. The latter occurs in
    // the full TD-DFT case, where the same pair of orbitals is listed once in each direction.
    const char* direction;
    std::uint32_t to;
    const char* to_spin;
    // The weight and the coefficient stay decimal text, so that a table can be checked against the
    // output by eye. They become numbers only in same_double.
    const char* weight;
    const char* coefficient;
};

// One expected state, with the values that are repeated on each of its excitation rows. It is an
// aggregate filled by position, so a field added in the middle would shift the initializers below.
struct State {
    // Null is expected when neither the title nor the STATE line gives a multiplicity, as in the
    // open-shell block without Mult. Zero can stand for null because the reader refuses a printed
    // `Mult 0` as malformed.
    std::uint8_t multiplicity;  // 0: null
    // The number printed after STATE, not a position in the table. Triplets may start again at 1
    // or go on after the singlets, so two states of one run can share a number and differ in
    // multiplicity.
    std::uint32_t n;
    const char* eh;
    const char* ev;
    const char* cm;
    const char* s_squared;  // nullptr: not printed
    const char* symmetry;   // nullptr: not printed
    // Empty for a state that prints no excitation line. Such a state still takes one row in the
    // row table; see expect_rows.
    std::vector<Excitation> excitations;
    // Last and with a default, so most initializers leave it out. The full TD-DFT states override
    // it with "TD-DFT".
    const char* method = "TD-DFT/TDA";
};

// What one run must come out as. A run is one outcome of the reader: a block of singlets with the
// triplets that join it, or an open-shell block alone.
struct Want {
    Status status;
    std::uint64_t start_line;
    // Singlets first, then triplets, in printed order. Empty for a malformed run, which gives no
    // rows; an incomplete run lists the states that were finished before the cut.
    std::vector<State> states;
    // For a malformed run the line at fault, for an incomplete one the last line of the file. It
    // stays 0 for a run that is ok or empty.
    std::uint64_t line = 0;  // malformed or incomplete
    // The line quoted by the outcome, with its leading blanks but without its line end.
    std::string line_text = {};
    std::string reason = {};
};

// One text and the outcomes it must give, in the order in which the runs stand in the text.
struct Case {
    const char* name;
    std::string text;  // or, when `file` is set, read from tests/data/states
    const char* file;
    // The number of lines in the whole text, not just in the runs. A last line without a line feed
    // counts too: the case cut off inside the banner's line has nine line feeds and expects 10.
    std::uint64_t lines;
    std::vector<Want> runs;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Case. Without
// it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// The binary64 value of a decimal text, correctly rounded (glibc's strtod is).
::testing::AssertionResult same_double(const ka::Column& c, std::int64_t row, const char* text) {
    // No expected text means that the cell must be null. A value there is a failure, even a zero,
    // since it would pass off something unprinted as read.
    if (text == nullptr) {
        if (!check::valid_at(c, row)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << c.name() << " row " << row << " is not null";
    }
    // The validity is checked before the value is fetched, so a null cell is reported as null and
    // not as whatever number its slot holds.
    if (!check::valid_at(c, row))
        return ::testing::AssertionFailure() << c.name() << " row " << row << " is null";
    // The value is compared with what strtod makes of the same text, so the test asks for the
    // nearest double and not for one within a tolerance. An error in the last bit fails.
    const double got = value<double>(c, row);
    const double want = std::strtod(text, nullptr);
    // Comparing the bytes is stricter than ==, which would take 0.0 and -0.0 for equal.
    if (std::memcmp(&got, &want, sizeof got) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << c.name() << " row " << row << ": " << got << ", expected " << text;
}

::testing::AssertionResult same_text(const ka::Column& c, std::int64_t row, const char* text) {
    // Text columns hold a 32-bit code per row, which c.text turns into the string. The code is
    // looked up only when the row is valid, here and in the failure message.
    const bool valid = check::valid_at(c, row);
    // Two ways to agree: null expected and null found, or a text expected and the same text found.
    // The mixed cases and a differing text fall through to the failure below.
    if (text == nullptr && !valid) return ::testing::AssertionSuccess();
    if (text != nullptr && valid && c.text(value<std::int32_t>(c, row)) == text)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << c.name() << " row " << row << ": "
           << (valid ? std::string(c.text(value<std::int32_t>(c, row))) : "null") << ", expected "
           << (text ? text : "null");
}

// The parent columns, in the same order in both tables.
void expect_state(const ka::Table& t, std::int64_t row, const State& s) {
    // The columns go by position: method, multiplicity, number, energy in Eh, in eV and in cm**-1,
    // S squared, symmetry. A column inserted in the reader's tables shifts the indices here and
    // those from 8 on in expect_rows.
    EXPECT_TRUE(same_text(t.column(0), row, s.method));
    // The validity must match in both directions: a multiplicity that is made up for an open-shell
    // block fails just as a missing one does.
    EXPECT_EQ(check::valid_at(t.column(1), row), s.multiplicity != 0);
    // The value is compared only when one is expected, because 0 is the mark for null in State and
    // not a value to find in the column.
    if (s.multiplicity != 0) {
        EXPECT_EQ(value<std::uint8_t>(t.column(1), row), s.multiplicity);
    }
    EXPECT_EQ(value<std::uint32_t>(t.column(2), row), s.n);
    EXPECT_TRUE(same_double(t.column(3), row, s.eh));
    EXPECT_TRUE(same_double(t.column(4), row, s.ev));
    EXPECT_TRUE(same_double(t.column(5), row, s.cm));
    EXPECT_TRUE(same_double(t.column(6), row, s.s_squared));
    EXPECT_TRUE(same_text(t.column(7), row, s.symmetry));
}

// Checks both tables of one outcome against the expected states. The parent table has one row per
// state; the row table has one per excitation, with the state's columns repeated, or a single row
// for a state without excitations. Both tables must exist even for a malformed run, whose expected
// list is empty.
void expect_rows(const kr::SectionOutcome& got, const std::vector<State>& states) {
    const ka::Table& rows = *got.rows;
    const ka::Table& parents = *got.parents;
    // Eight state columns and seven excitation columns. The counts are asserted, not just
    // expected, because the code below indexes the columns by number.
    ASSERT_EQ(rows.num_columns(), 15u);
    ASSERT_EQ(parents.num_columns(), 8u);
    ASSERT_EQ(parents.num_rows(), static_cast<std::int64_t>(states.size()));
    // The next unread row of the row table. It runs on across the states, so a missing or surplus
    // excitation in one state would put the following ones out of step.
    std::int64_t r = 0;
    for (std::size_t p = 0; p < states.size(); ++p) {
        const State& s = states[p];
        // Both number and multiplicity are named, since singlet 1 and triplet 1 can stand in the
        // same run.
        SCOPED_TRACE("state " + std::to_string(s.n) + " of multiplicity " +
                     std::to_string(s.multiplicity));
        expect_state(parents, static_cast<std::int64_t>(p), s);
        // children holds the number of excitations, so it is 0 for a state without any, although
        // that state takes a row. For full_states the counts are 2, 0, 1, 0 while the row table
        // has 2 + 1 + 1 + 1 = 5 rows.
        ASSERT_EQ(got.children[p], s.excitations.size());
        // A state without excitations must not vanish from the row table: it keeps one row with
        // its own columns filled and the seven excitation columns null.
        if (s.excitations.empty()) {
            // An assertion, so that a table that is too short stops the check here before a row
            // past its end is read.
            ASSERT_LT(r, rows.num_rows());
            expect_state(rows, r, s);
            for (std::size_t c = 8; c < 15; ++c) EXPECT_FALSE(check::valid_at(rows.column(c), r));
            ++r;
            continue;
        }
        // Excitations are expected in printed order directly after one another, and the state's
        // columns are checked again on each of their rows.
        for (const Excitation& e : s.excitations) {
            ASSERT_LT(r, rows.num_rows());
            expect_state(rows, r, s);
            EXPECT_EQ(value<std::uint32_t>(rows.column(8), r), e.from);
            EXPECT_TRUE(same_text(rows.column(9), r, e.from_spin));
            EXPECT_TRUE(same_text(rows.column(10), r, e.direction));
            EXPECT_EQ(value<std::uint32_t>(rows.column(11), r), e.to);
            EXPECT_TRUE(same_text(rows.column(12), r, e.to_spin));
            EXPECT_TRUE(same_double(rows.column(13), r, e.weight));
            EXPECT_TRUE(same_double(rows.column(14), r, e.coefficient));
            ++r;
        }
    }
    // The loop has consumed r rows; anything beyond them is a row that belongs to no expected
    // state.
    EXPECT_EQ(rows.num_rows(), r);
}

// Ends each line with a line feed, the last one included, so blocks built with it can be joined by
// + and their line numbers simply add up. Only LF is written here; the CRLF form comes from
// for_each_reading.
std::string lines(std::initializer_list<std::string_view> ls) {
    std::string out;
    for (std::string_view l : ls) {
        out += l;
        out += '\n';
    }
    return out;
}

// Lines 1-6: the title of a block of singlets and its header.
const std::string kSinglets = lines({
    "------------------------------------",
    "TD-DFT/TDA EXCITED STATES (SINGLETS)",
    "------------------------------------",
    "",
    "the weight of the individual excitations are printed if larger than 1.0e-02",
    "",
});
// The title is the first line, with no row of dashes above it. It can therefore follow a block
// directly and end it as the next title; a row of dashes would have ended the block one line
// earlier.
const std::string kTriplets = lines({
    "TD-DFT/TDA EXCITED STATES (TRIPLETS)",
    "",
    "the weight of the individual excitations are printed if larger than 1.0e-02",
    "",
});
// Without a line feed, so that a case can append `Mult 3` or other fields to it. It carries no
// multiplicity itself: what it reads as depends on the title above it.
const std::string kState1 =
    "STATE  1:  E=   0.196682 au      5.352 eV    43166.7 cm**-1 <S**2> =   0.000000";
// Belongs to kState1 and, like it, has no line feed. The two together, under a title of singlets,
// read as kState1Read.
const std::string kExcitation = "    33a ->  35a  :     0.563022 (c=  0.75034767)";
// kState1 with kExcitation in a block of singlets, hence multiplicity 1. When a case leaves the
// excitation out, the expected state is kSinglet1 in cases(), or the same values written out.
const State kState1Read = {
    1,         1,          "0.196682", "5.352",
    "43166.7", "0.000000", nullptr,    {{33, "a", "->", 35, "a", "0.563022", "0.75034767"}}};

// Lines 1-6: the open-shell title and its header.
const std::string kOpenShell = lines({
    "-------------------------",
    "TD-DFT/TDA EXCITED STATES",
    "-------------------------",
    "",
    "the weight of the individual excitations are printed if larger than 1.0e-02",
    "",
});
// No Mult here, and the open-shell title names no multiplicity either, so the state is expected
// with a null one. The case `Mult 0` appends its field to this line.
const std::string kOpenShellState =
    "STATE  1:  E=   0.033866 au      0.922 eV     7432.7 cm**-1 <S**2> =   0.794735";
// Both orbitals carry the letter b, which must reach the spin columns and not be folded into a.
const std::string kBetaExcitation = "    14b ->  15b  :     0.935381 (c=  0.96715096)";
// One row of stars ends a block, but alone it does not show whether triplets are to follow. A file
// ending right after it is therefore incomplete, while a box with another text in it leaves the
// run ok.
const std::string kStars = "                  ********************************";
// The middle line of the box is the one that announces the triplets. When they do not come, the
// fault is put on this line and quotes it.
const std::string kBannerLine = "                  * Entering triplet calculation *";
// The triplets' banner, three lines.
const std::string kBanner = kStars + "\n" + kBannerLine + "\n" + kStars;
// The underline of the title of the section after a block, which ends it.
const std::string kEnd = "-----------------------------";

// A STATE line with its keyword damaged, and what the line after a state is.
const std::string kDamagedState =
    "STAT   2:  E=   0.210641 au      5.732 eV    46230.3 cm**-1 <S**2> =   0.000000";
// The tail shared by several reasons on STATE lines. The cases that spell the whole message out
// must be changed together with it.
constexpr const char* kStateFormText =
    "a STATE line reads 'STATE n:  E= x au  x eV  x cm**-1', then optionally '<S**2> = x', "
    "'Sym: irrep' and 'Mult m'";
// The reason expected when, after a finished state, a line is neither a STATE line nor blank nor
// an end of the block. It is joined from two pieces because the description of the form is shared.
// Constants here are initialized in the order they are written, so a piece must stay above its
// user.
const std::string kAfterState =
    std::string(
        "a STATE line, a blank line or the end of the block (a line of dashes or stars, or "
        "the next title) was expected after a state: ") +
    kStateFormText;
// Expected for a title that is recognisable but not exact: in lower case, or with a no-break space
// after it. Taking it for an ordinary line would lose the triplets without a word.
const std::string kDamagedTriplets =
    "a damaged title: 'TD-DFT/TDA EXCITED STATES (TRIPLETS)' was expected, as printed, alone on "
    "its line";
// Only the number is damaged. The line is still known as a STATE line, so the reason names the
// energy in Eh and its text `0.19x682` instead of saying that a STATE line was expected.
const std::string kBadState =
    "STATE  1:  E=   0.19x682 au      5.352 eV    43166.7 cm**-1 <S**2> =   0.000000";
// What follows the title of a block of triplets, five lines.
const std::string kTripletsBody =
    "\nthe weight of the individual excitations are printed if larger than 1.0e-02\n\n" + kState1 +
    "\n\n";

// A malformed run keeps no states, not even those read before the fault, so the list is empty and
// expect_rows then asks for two tables without rows. Note the order: first the line of the title,
// then the line at fault.
Want malformed(std::uint64_t start, std::uint64_t line, std::string text, std::string reason) {
    return {Status::Malformed, start, {}, line, std::move(text), std::move(reason)};
}

// Builds the whole table. The longer lists of states belong to the files under tests/data/states
// and are named first; the short texts are put together in the table from the constants above.
std::vector<Case> cases() {
    // The irreps come from a Symmetry line under each state. The triplet starts again at number 1
    // and is told from singlet 1 by its multiplicity alone.
    const std::vector<State> symmetry_states = {
        {1,
         1,
         "0.196682",
         "5.352",
         "43166.7",
         "0.000000",
         "Bu",
         {{33, "a", "->", 35, "a", "0.563022", "0.75034767"},
          {34, "a", "->", 36, "a", "0.427071", "-0.65350693"}}},
        {1,
         2,
         "0.210641",
         "5.732",
         "46230.3",
         "0.000000",
         "Ag",
         {{34, "a", "->", 35, "a", "0.934117", "-0.96649752"}}},
        {3,
         1,
         "0.115007",
         "3.129",
         "25241.0",
         "2.000000",
         "Bu",
         {{34, "a", "->", 35, "a", "0.886485", "-0.94153326"}}},
    };
    // A single digit and a two-digit state number, without symmetry. The last state closes the run
    // because the next section begins after it.
    const std::vector<State> plain_states = {
        {1,
         1,
         "0.169529",
         "4.613",
         "37207.2",
         "0.000000",
         nullptr,
         {{33, "a", "->", 35, "a", "0.251106", "0.50110436"},
          {34, "a", "->", 35, "a", "0.431649", "-0.65700006"}}},
        {1,
         10,
         "0.256035",
         "6.967",
         "56193.2",
         "0.000000",
         nullptr,
         {{27, "a", "->", 36, "a", "0.012643", "0.11243910"}}},
        {3,
         1,
         "0.098606",
         "2.683",
         "21641.4",
         "2.000000",
         nullptr,
         {{31, "a", "->", 38, "a", "0.013564", "0.11646598"}}},
    };
    // The triplet is number 3 because the count goes on after the two singlets. The reader must
    // take the number as printed and not start again with the block.
    const std::vector<State> orca6_states = {
        {1,
         1,
         "0.099557",
         "2.709",
         "21850.1",
         "0.000000",
         nullptr,
         {{15, "a", "->", 16, "a", "0.989508", "-0.99474011"}}},
        {1,
         2,
         "0.113799",
         "3.097",
         "24976.0",
         "0.000000",
         nullptr,
         {{14, "a", "->", 16, "a", "0.992917", "0.99645197"}}},
        {3,
         3,
         "0.068436",
         "1.862",
         "15020.0",
         "2.000000",
         nullptr,
         {{15, "a", "->", 16, "a", "0.998235", "0.99911732"}}},
    };
    // The method as it stands in the title. It also decides what belongs together: triplets of
    // full TD-DFT do not join singlets of TDA.
    const char* full = "TD-DFT";
    // The pair 33b, 35b occurs twice, as excitation and as de-excitation, and must stay two rows.
    // Two states have no excitations, one in the middle and one at the end, so both places of the
    // single null row are covered.
    const std::vector<State> full_states = {
        {1,
         1,
         "0.154808",
         "4.213",
         "33976.5",
         nullptr,
         nullptr,
         {{33, "b", "->", 35, "b", "0.970000", "-0.98488578"},
          {33, "b", "<-", 35, "b", "0.012000", "0.10954451"}},
         full},
        {1, 2, "0.200000", "5.442", "43895.0", nullptr, nullptr, {}, full},
        {1,
         3,
         "0.250000",
         "6.803",
         "54868.8",
         nullptr,
         nullptr,
         {{30, "a", "->", 40, "a", "1.000000", "1.00000000"}},
         full},
        {3, 1, "0.100000", "2.721", "21947.5", nullptr, nullptr, {}, full},
    };
    // The two states that were complete when the file broke off. The one whose excitation line
    // stops at `(c= -0.2369` is left out whole, together with any excitations read for it.
    const std::vector<State> cut_states = {
        kState1Read,
        {3,
         1,
         "0.115007",
         "3.129",
         "25241.0",
         "2.000000",
         nullptr,
         {{34, "a", "->", 35, "a", "0.886485", "-0.94153326"}}},
    };
    // The irrep now stands on the STATE line itself, after `Sym:`. The result has the same form as
    // with a Symmetry line: the symmetry column does not tell where it was read.
    const std::vector<State> sym_states = {
        {1,
         1,
         "0.196688",
         "5.352",
         "43168.0",
         "0.000000",
         "Bu",
         {{33, "a", "->", 35, "a", "0.563022", "0.75034767"},
          {34, "a", "->", 36, "a", "0.427071", "-0.65350693"}}},
        {1,
         2,
         "0.210645",
         "5.732",
         "46231.2",
         "0.000000",
         "Ag",
         {{34, "a", "->", 35, "a", "0.934117", "-0.96649752"}}},
        {3,
         3,
         "0.115010",
         "3.130",
         "25241.7",
         "2.000000",
         "Bu",
         {{34, "a", "->", 35, "a", "0.886485", "-0.94153326"}}},
    };
    // One block whose states differ in multiplicity, 2 and then 4, so the value must be taken from
    // each STATE line and not kept for the block. The irrep is per state as well: the first has
    // none, the second has B1.
    const std::vector<State> open_shell_states = {
        {2,
         1,
         "0.033866",
         "0.922",
         "7432.7",
         "0.794735",
         nullptr,
         {{14, "a", "->", 16, "a", "0.020840", "-0.14436015"},
          {14, "b", "->", 15, "b", "0.935381", "0.96715096"}}},
        {4,
         2,
         "0.085859",
         "2.336",
         "18843.8",
         "2.525836",
         "B1",
         {{15, "a", "->", 16, "a", "0.463507", "-0.68081336"},
          {14, "b", "->", 16, "b", "0.522520", "-0.72285569"}}},
    };
    // What kState1 gives when a blank line follows it at once.
    const State kSinglet1 = {1, 1, "0.196682", "5.352", "43166.7", "0.000000", nullptr, {}};
    // State 1 of the second geometry step, one unit higher in the last printed digit of the energy
    // in Eh. The difference shows that the row comes from the second step and not from the
    // malformed first one.
    State step2 = kState1Read;
    step2.eh = "0.196683";

    // The byte E9 is an accented e in Latin-1. In UTF-8 it opens a sequence of three bytes, and
    // none of the others follows here, so the line cannot be decoded although its start reads as a
    // good excitation.
    const std::string latin1_line = "    33a ->  35a  :     0.563022 (c=  0.75034767) \xE9";
    return {
        {"ORCA 5.0.0: Symmetry lines, the triplets join the singlets",
         "",
         "orca5_symmetry_lines.out",
         45,
         {{Status::Ok, 4, symmetry_states}}},
        {"ORCA 5.0.3: no symmetry, the triplets end at the next section",
         "",
         "orca5_plain.out",
         39,
         {{Status::Ok, 2, plain_states}}},
        {"ORCA 6: Mult, the triplets numbered after the singlets",
         "",
         "orca6_mult.out",
         37,
         {{Status::Ok, 2, orca6_states}}},
        {"full TD-DFT: de-excitations, beta orbitals, no S squared, states without excitations",
         "",
         "full_tddft.out",
         27,
         {{Status::Ok, 2, full_states}}},
        {"cut off inside the triplets: the complete states are kept",
         "",
         "cut_off.out",
         34,
         {{Status::Incomplete, 2, cut_states, 34, "    31a ->  37a  :     0.056134 (c= -0.2369",
           std::string(kr::kEndsInside)}}},
        {"a number that does not read, then the next geometry step",
         "",
         "malformed_then_good.out",
         23,
         {malformed(3, 8,
                    "STATE  1:  E=   0.19x682 au      5.352 eV    43166.7 cm**-1 <S**2> =   "
                    "0.000000",
                    "the energy in Eh '0.19x682' is not a number"),
          {Status::Ok, 14, {step2}}}},
        {"a header without states", "", "title_without_states.out", 8, {{Status::Empty, 2, {}}}},
        {"a singlets block after singlets starts a run; full TD-DFT triplets do not join TDA "
         "singlets",
         kSinglets + kState1 + "\n" + kExcitation + "\n\n" + kEnd + "\n" + kSinglets + kState1 +
             "\n\n" + kEnd + "\n" + "TD-DFT EXCITED STATES (TRIPLETS)\n\n" + kState1 + "\n\n" +
             kEnd + "\n",
         nullptr,
         24,
         {{Status::Ok, 2, {kState1Read}},
          {Status::Ok, 12, {{1, 1, "0.196682", "5.352", "43166.7", "0.000000", nullptr, {}}}},
          malformed(20, 20, "TD-DFT EXCITED STATES (TRIPLETS)",
                    "a block of triplets without the block of singlets before it: ORCA prints the "
                    "singlets first")}},
        {"the next title right after a block",
         kSinglets + kState1 + "\n\n" + kTriplets + kState1 + "\n",
         nullptr,
         13,
         {{Status::Incomplete,
           2,
           {{1, 1, "0.196682", "5.352", "43166.7", "0.000000", nullptr, {}}},
           13,
           kState1,
           std::string(kr::kEndsInside)}}},
        {"a state that no blank line ends, and words glued to their punctuation",
         kSinglets + "STATE 123:  E=-1234.567890 au  -33594.4 eV  1.5e5 cm**-1 <S**2>=1.5\n" +
             "  1234a->1235a:0.5(c=-0.70710678)\n" + kState1 + "\n\n" + kEnd + "\n",
         nullptr,
         11,
         {{Status::Ok,
           2,
           {{1,
             123,
             "-1234.567890",
             "-33594.4",
             "1.5e5",
             "1.5",
             nullptr,
             {{1234, "a", "->", 1235, "a", "0.5", "-0.70710678"}}},
            {1, 1, "0.196682", "5.352", "43166.7", "0.000000", nullptr, {}}}}}},
        {"Mult contradicting the title",
         kSinglets + kState1 + " Mult 3\n\n",
         nullptr,
         8,
         {malformed(2, 7, kState1 + " Mult 3",
                    "the state has multiplicity 3 in a block of singlets")}},
        {"an orbital without its spin letter",
         kSinglets + kState1 + "\n    33a ->  35c  :     0.563022 (c=  0.75034767)\n\n",
         nullptr,
         9,
         {malformed(2, 8, "    33a ->  35c  :     0.563022 (c=  0.75034767)",
                    "the orbital entered '35c' is not an orbital number followed by a or b: an "
                    "excitation line reads 'Na -> Ma : weight (c= coefficient)'")}},
        {"a coefficient that does not read",
         kSinglets + kState1 + "\n    33a ->  35a  :     0.563022 (c=  0.7503-4767)\n\n",
         nullptr,
         9,
         {malformed(2, 8, "    33a ->  35a  :     0.563022 (c=  0.7503-4767)",
                    "the coefficient '0.7503-4767' is not a number")}},
        {"a line of another form inside a state",
         kSinglets + kState1 + "\n" + kExcitation + "\n  Total time: 1 sec\n\n",
         nullptr,
         10,
         {malformed(2, 9, "  Total time: 1 sec",
                    "an excitation line, a Symmetry line or a blank line was expected in a state: "
                    "an excitation line reads 'Na -> Ma : weight (c= coefficient)'")}},
        {"a STATE line cut short",
         kSinglets + "STATE  1:  E=   0.196682 au      5.352 eV\n\n",
         nullptr,
         8,
         {malformed(2, 7, "STATE  1:  E=   0.196682 au      5.352 eV",
                    "the energy in cm**-1 is missing: a STATE line reads 'STATE n:  E= x au  x eV  "
                    "x cm**-1', then optionally '<S**2> = x', 'Sym: irrep' and 'Mult m'")}},
        {"text after the STATE line's fields",
         kSinglets + kState1 + " Mult 1 extra\n\n",
         nullptr,
         8,
         {malformed(
             2, 7, kState1 + " Mult 1 extra",
             "unexpected 'extra' on the STATE line: a STATE line reads 'STATE n:  E= x au  x "
             "eV  x cm**-1', then optionally '<S**2> = x', 'Sym: irrep' and 'Mult m'")}},
        {"two Symmetry lines",
         kSinglets + kState1 + "\n     Symmetry: Bu\n     Symmetry: Ag\n\n",
         nullptr,
         10,
         {malformed(2, 9, "     Symmetry: Ag", "a second Symmetry line for one state")}},
        {"a title followed by something else",
         kSinglets.substr(0, 74) + "Nothing was computed\n",
         nullptr,
         3,
         {malformed(2, 3, "Nothing was computed",
                    "the header line 'the weight of the individual excitations ...' was expected "
                    "after the title")}},
        {"a line that is not UTF-8, then a run that reads",
         kSinglets + kState1 + "\n" + latin1_line + "\n\n" + kSinglets + kState1 + "\n" +
             kExcitation + "\n\n" + kEnd + "\n",
         nullptr,
         19,
         {malformed(2, 8, latin1_line, std::string(kr::kNotUtf8)),
          {Status::Ok, 11, {kState1Read}}}},
        {"the file ends after the title",
         kSinglets.substr(0, 74),
         nullptr,
         2,
         {{Status::Incomplete,
           2,
           {},
           2,
           "TD-DFT/TDA EXCITED STATES (SINGLETS)",
           std::string(kr::kEndsInside)}}},
        {"ORCA 6 with symmetry: the irrep from 'Sym:' on the STATE line",
         "",
         "orca6_sym.out",
         36,
         {{Status::Ok, 2, sym_states}}},
        {"ORCA 6 open shell: one block, Mult per state, a and b spins",
         "",
         "open_shell_orca6.out",
         20,
         {{Status::Ok, 4, open_shell_states}}},
        {"ORCA 5 open shell, no Mult: a run of its own after singlets, multiplicity null",
         kSinglets + kState1 + "\n\n" + kOpenShell + kOpenShellState + "\n" + kBetaExcitation +
             "\n\n" + kEnd + "\n",
         nullptr,
         18,
         {{Status::Ok, 2, {{1, 1, "0.196682", "5.352", "43166.7", "0.000000", nullptr, {}}}},
          {Status::Ok,
           10,
           {{0,
             1,
             "0.033866",
             "0.922",
             "7432.7",
             "0.794735",
             nullptr,
             {{14, "b", "->", 15, "b", "0.935381", "0.96715096"}}}}}}},
        {"lines that begin like a title are not one",
         "TD-DFT/TDA EXCITED STATES (QUARTETS)\n  TD-DFT/TDA EXCITED STATES WILL FOLLOW\n" +
             kOpenShell + kOpenShellState + "\n\n" + kEnd + "\n",
         nullptr,
         11,
         {{Status::Ok, 4, {{0, 1, "0.033866", "0.922", "7432.7", "0.794735", nullptr, {}}}}}},
        {"cut off after the triplets' banner",
         "",
         "cut_after_banner.out",
         19,
         {{Status::Incomplete,
           2,
           {{1,
             1,
             "0.099557",
             "2.709",
             "21850.1",
             "0.000000",
             nullptr,
             {{15, "a", "->", 16, "a", "0.989508", "-0.99474011"}}}},
           19,
           "   Lowest Energy          :     0.068436000000",
           std::string(kr::kEndsInside)}}},
        {"cut off at the row of stars that ends the singlets",
         kSinglets + kState1 + "\n\n\n" + kStars + "\n",
         nullptr,
         10,
         {{Status::Incomplete, 2, {kSinglet1}, 10, kStars, std::string(kr::kEndsInside)}}},
        {"cut off inside the banner's line, which has no line feed",
         kSinglets + kState1 + "\n\n" + kStars + "\n                  * Entering trip",
         nullptr,
         10,
         {{Status::Incomplete,
           2,
           {kSinglet1},
           10,
           "                  * Entering trip",
           std::string(kr::kEndsInside)}}},
        {"a box of stars after the singlets that is not the banner",
         kSinglets + kState1 + "\n\n" + kStars + "\n* Something else *\n" + kStars + "\n",
         nullptr,
         11,
         {{Status::Ok, 2, {kSinglet1}}}},
        {"the banner, then singlets again: the announced triplets never came",
         kSinglets + kState1 + "\n\n" + kBanner + "\n" + kSinglets + kState1 + "\n\n" + kEnd + "\n",
         nullptr,
         20,
         {malformed(2, 10, kBannerLine,
                    "the triplet calculation announced here gave no block of triplets before the "
                    "next block of states"),
          {Status::Ok, 13, {kSinglet1}}}},
        // Triplets alone: the title of their singlets may have been damaged.
        {"a block of triplets without singlets before it",
         kTriplets + kState1 + "\n\n" + kBanner + "\n",
         nullptr,
         9,
         {malformed(1, 1, "TD-DFT/TDA EXCITED STATES (TRIPLETS)",
                    "a block of triplets without the block of singlets before it: ORCA prints the "
                    "singlets first")}},
        // The second title ends the first block as one of its lines, not as
        // a title found by the search: the fault still quotes it.
        {"two blocks of triplets without singlets, the second right after the first",
         kTriplets + kState1 + "\n\n" + kTriplets + kState1 + "\n\n",
         nullptr,
         12,
         {malformed(1, 1, "TD-DFT/TDA EXCITED STATES (TRIPLETS)",
                    "a block of triplets without the block of singlets before it: ORCA prints the "
                    "singlets first"),
          malformed(7, 7, "TD-DFT/TDA EXCITED STATES (TRIPLETS)",
                    "a block of triplets without the block of singlets before it: ORCA prints the "
                    "singlets first")}},
        {"an irrep from 'Sym:' and a Symmetry line",
         kSinglets + kState1 + " Sym: Bu Mult 1\n     Symmetry: Bu\n\n",
         nullptr,
         9,
         {malformed(2, 8, "     Symmetry: Bu",
                    "a Symmetry line for a state whose STATE line gives its irrep ('Sym:')")}},
        {"'Sym:' without its irrep",
         kSinglets + kState1 + " Sym: Mult 1\n\n",
         nullptr,
         8,
         {malformed(2, 7, kState1 + " Sym: Mult 1",
                    "the irrep is missing after 'Sym:': a STATE line reads 'STATE n:  E= x au  x "
                    "eV  x cm**-1', then optionally '<S**2> = x', 'Sym: irrep' and 'Mult m'")}},
        {"a multiplicity that is none",
         kOpenShell + kOpenShellState + " Mult 0\n\n",
         nullptr,
         8,
         {malformed(2, 7, kOpenShellState + " Mult 0", "the multiplicity 0 is not one")}},
        // A damaged line does not end a block: the states after it would be lost.
        {"a damaged STATE line after a state",
         kSinglets + kState1 + "\n" + kExcitation + "\n\n" + kDamagedState + "\n" + kExcitation +
             "\n\n" + kEnd + "\n",
         nullptr,
         13,
         {malformed(2, 10, kDamagedState, kAfterState)}},
        {"a header, then neither a state nor the end of the block",
         kSinglets + "Total run time: 0 sec\n",
         nullptr,
         7,
         {malformed(2, 7, "Total run time: 0 sec",
                    "a STATE line or the end of the block (a line of dashes or stars, or the next "
                    "title) was expected after the header: " +
                        std::string(kStateFormText))}},
        {"a title in another case right after a block",
         kSinglets + kState1 + "\n\ntd-dft/tda excited states (triplets)\n" + kTripletsBody,
         nullptr,
         14,
         {malformed(2, 9, "td-dft/tda excited states (triplets)", kDamagedTriplets)}},
        {"after the banner, the triplets' title in another case",
         kSinglets + kState1 + "\n\n" + kBanner + "\n\ntd-dft/tda excited states (triplets)\n" +
             kTripletsBody,
         nullptr,
         18,
         {malformed(2, 13, "td-dft/tda excited states (triplets)", kDamagedTriplets)}},
        {"after the banner, the triplets' title with a no-break space after it",
         kSinglets + kState1 + "\n\n" + kBanner +
             "\n\nTD-DFT/TDA EXCITED STATES (TRIPLETS)\xC2\xA0\n" + kTripletsBody,
         nullptr,
         18,
         {malformed(2, 13, "TD-DFT/TDA EXCITED STATES (TRIPLETS)\xC2\xA0", kDamagedTriplets)}},
        {"after the banner, the triplets' header under a title past knowing",
         kSinglets + kState1 + "\n\n" + kBanner + "\n\nxTD-DFT/TDA EXCITED STATES (TRIPLETS)\n" +
             kTripletsBody,
         nullptr,
         18,
         {malformed(2, 15,
                    "the weight of the individual excitations are printed if larger than 1.0e-02",
                    "a line of a block of states before its title: 'TD-DFT/TDA EXCITED STATES "
                    "(TRIPLETS)' was expected first, for the triplets announced at line 10")}},
        {"a run malformed in its singlets keeps its triplets, then a run that reads",
         kSinglets + kBadState + "\n\n" + kBanner + "\n\nTD-DFT/TDA EXCITED STATES (TRIPLETS)\n" +
             kTripletsBody + kEnd + "\n" + kSinglets + kState1 + "\n\n" + kEnd + "\n",
         nullptr,
         28,
         {malformed(2, 7, kBadState, "the energy in Eh '0.19x682' is not a number"),
          {Status::Ok, 21, {kSinglet1}}}},
        {"the banner, then ORCA's termination line: the announced triplets never came",
         kSinglets + kState1 + "\n\n" + kBanner + "\n\n****ORCA TERMINATED NORMALLY****\n",
         nullptr,
         13,
         {malformed(2, 10, kBannerLine,
                    "the triplet calculation announced here gave no block of triplets before "
                    "ORCA's termination line")}},
    };
}

// Carries no state of its own; it is there to give TEST_P its parameter type.
class StatesCase : public ::testing::TestWithParam<Case> {};

// Reads the text of one case in several ways and asks for the same outcome each time: the number
// of lines, the runs with their status and position, the reason and both tables.
TEST_P(StatesCase, ReadsTheText) {
    const Case& c = GetParam();
    std::string text = c.text;
    // The file, when named, takes the place of the text, which those cases leave empty.
    if (c.file != nullptr) {
        const std::filesystem::path path =
            std::filesystem::path(KELVARO_TEST_DATA) / "states" / c.file;
        const std::optional<std::string> read = contents(path);
        // An assertion, because a missing data file would otherwise be dereferenced as an empty
        // optional on the next line.
        ASSERT_TRUE(read) << path;
        text = *read;
    }
    // Only the states are requested, so each section in the outcome must be a run of states, and
    // the index of a section is the index of a run.
    const kr::Request request{.states = true};
    for_each_reading(text, [&](std::string_view t, std::size_t piece) {
        // The reader gets t, the variant made for this reading, and so must broken_property below.
        // The original text may have other line ends.
        const kr::FileOutcome got = kr::read_text(t, request, piece);
        EXPECT_EQ(got.lines, c.lines);
        EXPECT_EQ(check::broken_property(got, t, request), "");
        // The sizes must agree before the loop indexes both lists. Inside the lambda a failed
        // assertion leaves only this reading; the next one is still tried.
        ASSERT_EQ(got.sections.size(), c.runs.size());
        for (std::size_t i = 0; i < c.runs.size(); ++i) {
            SCOPED_TRACE("run " + std::to_string(i));
            const kr::SectionOutcome& g = got.sections[i];
            const Want& w = c.runs[i];
            expect_outcome(g, "states", i, w);
            // Compared in full, since the wording tells the user what to look for in the output.
            // For a run that is ok the expected reason is the empty string.
            EXPECT_EQ(g.reason, w.reason);
            // An assertion that fails in there returns from expect_rows alone, so the remaining
            // runs are still checked.
            expect_rows(g, w.states);
        }
    });
}

// gtest accepts only letters, digits and underscores in the names of parameterized tests, and they
// must be unique. The sentences used as case names therefore go through the shared helper.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    return kelvaro::test_support::case_name(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(States, StatesCase, ::testing::ValuesIn(cases()), case_name);

// The real outputs: one run each, state 1 and its first excitation as
// printed, the number of states and of excitations.
TEST(StatesRealFiles, FirstStateAndCounts) {
    const std::filesystem::path dir(KELVARO_REAL_DATA);
    // The outputs are optional: without the directory the test is reported as skipped, not as
    // failed.
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << dir << " is not there";
    struct Real {
        const char* file;
        std::uint64_t start_line;
        std::size_t states;
        // Rows of the row table, which is the number of excitations plus one for each state that
        // has none.
        std::size_t rows;
        State first;
        // Compared with the last row of the parent table only. Its excitation list is left empty
        // in the table below and is not looked at.
        State last;  // without its excitations
    };
    // The start lines are those of the first title. The files cover irreps from Symmetry lines,
    // triplets numbered anew, triplets numbered on, and an open-shell run whose multiplicity is
    // null, written as 0.
    const Real reals[] = {
        {"orca5.0_tddft_dvb.out",
         3752,
         10,
         35,
         {1,
          1,
          "0.196682",
          "5.352",
          "43166.7",
          "0.000000",
          "Bu",
          {{33, "a", "->", 35, "a", "0.563022", "0.75034767"},
           {34, "a", "->", 36, "a", "0.427071", "-0.65350693"}}},
         {3, 5, "0.194703", "5.298", "42732.3", "2.000000", "Bu", {}}},
        {"orca5.0_tddft_soc_dvb.out",
         1399,
         20,
         75,
         {1,
          1,
          "0.169529",
          "4.613",
          "37207.2",
          "0.000000",
          nullptr,
          {{33, "a", "->", 35, "a", "0.251106", "0.50110436"},
           {33, "a", "->", 36, "a", "0.014586", "0.12077234"},
           {34, "a", "->", 35, "a", "0.431649", "-0.65700006"},
           {34, "a", "->", 36, "a", "0.288617", "0.53723063"}}},
         {3, 10, "0.244054", "6.641", "53563.7", "2.000000", nullptr, {}}},
        {"orca6.0_tddft_soc.out",
         1512,
         10,
         15,
         {1,
          1,
          "0.099557",
          "2.709",
          "21850.1",
          "0.000000",
          nullptr,
          {{15, "a", "->", 16, "a", "0.989508", "-0.99474011"}}},
         {3, 10, "0.228725", "6.224", "50199.2", "2.000000", nullptr, {}}},
        {"orca5.0_tddft_uks.out",
         1646,
         4,
         8,
         {0,
          1,
          "0.033866",
          "0.922",
          "7432.7",
          "0.794735",
          nullptr,
          {{14, "a", "->", 16, "a", "0.020840", "-0.14436015"},
           {13, "b", "->", 16, "b", "0.020483", "-0.14311789"},
           {14, "b", "->", 15, "b", "0.935381", "0.96715096"}}},
         {0, 4, "0.094162", "2.562", "20666.1", "2.699007", nullptr, {}}},
    };
    for (const Real& real : reals) {
        SCOPED_TRACE(real.file);
        const kr::FileOutcome f = kr::read_path((dir / real.file).string(), {.states = true});
        // One section means that the triplets have joined their singlets; as two outcomes they
        // would fail here.
        ASSERT_EQ(f.sections.size(), 1u);
        const kr::SectionOutcome& s = f.sections[0];
        EXPECT_EQ(kr::status_name(s.status), "ok");
        EXPECT_EQ(s.start_line, real.start_line);
        // children has one entry per state, so its size is the number of states. It is asserted
        // because the last parent row is addressed through real.states below.
        ASSERT_EQ(s.children.size(), real.states);
        EXPECT_EQ(s.rows->num_rows(), static_cast<std::int64_t>(real.rows));
        expect_state(*s.parents, 0, real.first);
        // The excitations of state 1 fill the first rows of the row table, so the index of an
        // excitation is also its row.
        for (std::size_t r = 0; r < real.first.excitations.size(); ++r) {
            const auto row = static_cast<std::int64_t>(r);
            const Excitation& e = real.first.excitations[r];
            expect_state(*s.rows, row, real.first);
            EXPECT_EQ(value<std::uint32_t>(s.rows->column(8), row), e.from);
            EXPECT_TRUE(same_text(s.rows->column(9), row, e.from_spin));
            EXPECT_EQ(value<std::uint32_t>(s.rows->column(11), row), e.to);
            EXPECT_TRUE(same_text(s.rows->column(12), row, e.to_spin));
            EXPECT_TRUE(same_double(s.rows->column(13), row, e.weight));
            EXPECT_TRUE(same_double(s.rows->column(14), row, e.coefficient));
        }
        // Rows count from 0, so with 10 states the last one is parent row 9. Reaching it with the
        // right values shows that the run goes on to the end of the triplets.
        expect_state(*s.parents, static_cast<std::int64_t>(real.states - 1), real.last);
    }
}

// The real outputs cut between the triplets' banner and their block: the
// singlets are there, the run is not whole.
TEST(StatesRealFiles, CutBeforeTheAnnouncedTriplets) {
    const std::filesystem::path dir(KELVARO_REAL_DATA);
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << dir << " is not there";
    struct Cut {
        const char* file;
        // The cut falls after this line, whose line feed is kept, so it is also the line the
        // incomplete outcome must name.
        std::uint64_t lines;  // kept: past the banner, before the TRIPLETS title
        std::uint64_t start_line;
        std::size_t singlets;
    };
    // The start lines are the same as in the test above, and the singlets are half of the states
    // counted there: 5 of 10, 10 of 20 and 5 of 10.
    const Cut cuts[] = {
        {"orca6.0_tddft_soc.out", 1600, 1512, 5},
        {"orca5.0_tddft_soc_dvb.out", 1500, 1399, 10},
        {"orca5.0_tddft_dvb.out", 3800, 3752, 5},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.file);
        const std::optional<std::string> whole = contents(dir / cut.file);
        ASSERT_TRUE(whole);
        std::size_t end = 0;
        // After each round end is the offset just past the n-th line feed, so the text kept is
        // exactly cut.lines whole lines. The file must have at least that many line feeds: find
        // gives npos otherwise, and npos + 1 is 0.
        for (std::uint64_t n = 0; n < cut.lines; ++n) end = whole->find('\n', end) + 1;
        const std::string text = whole->substr(0, end);
        // The kept text ends with a line feed at end - 1, so the search for the one before it
        // starts at end - 2. For "ab\ncd\n", end is 6, the search finds offset 2, and the last
        // line starts at 3.
        const std::size_t last_start = text.rfind('\n', end - 2) + 1;
        // Leaves the line feed out, as the outcome does. In the same example the length is 6 - 1 -
        // 3 = 2, which gives "cd".
        const std::string last_line = text.substr(last_start, end - 1 - last_start);
        const kr::FileOutcome f = kr::read_text(text, {.states = true}, kelvaro::io::kPieceSize);
        ASSERT_EQ(f.sections.size(), 1u);
        const kr::SectionOutcome& s = f.sections[0];
        // The singlets by themselves would be a complete run. It is the banner that makes the
        // reader wait for triplets, and so the end of the file falls inside the run.
        EXPECT_EQ(kr::status_name(s.status), "incomplete");
        EXPECT_EQ(s.reason, kr::kEndsInside);
        EXPECT_EQ(s.start_line, cut.start_line);
        // The outcome points at the last line of the file, not at the banner. That differs from
        // triplets that are announced and then overtaken by other output, where the line of the
        // banner is named.
        EXPECT_EQ(s.line, cut.lines);
        EXPECT_EQ(s.line_text, last_line);
        // The finished singlets are kept although the run is incomplete. The count is asserted
        // since the loop reads that many parent rows.
        ASSERT_EQ(s.children.size(), cut.singlets);
        // Multiplicity 1 throughout shows that no state of the announced triplets got into the
        // table.
        for (std::size_t p = 0; p < cut.singlets; ++p)
            EXPECT_EQ(value<std::uint8_t>(s.parents->column(1), static_cast<std::int64_t>(p)), 1);
    }
}

}  // namespace
