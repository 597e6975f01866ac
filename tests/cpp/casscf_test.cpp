// Tests of the Loewdin orbital-composition parser.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "abort_support.hpp"
#include "module/outputs/casscf.hpp"
#include "module/parsers/casscf/casscf.hpp"
#include "runtime/abort.hpp"
#include "test_support.hpp"
#include "text/line_stream.hpp"

namespace {

using kelvaro::module::outputs::casscf::CASSCFOutput;
using kelvaro::test_support::for_each_line_end;
using kelvaro::test_support::for_each_piece_size;
using kelvaro::test_support::LineEnds;
using kelvaro::testing::Orbital;

// Every text is also read streamed, in pieces of every size the tests use,
// and must give exactly what the whole text gives.
std::optional<CASSCFOutput> parse_or_abort(std::string_view text) {
    kelvaro::testing::expect_streams_like<kelvaro::module::parsers::casscf::CasscfParser>(
        kelvaro::fuzz::whole_casscf(text), text);
    return kelvaro::module::parsers::casscf::parse_casscf(text);
}

// The result for `text`, which must parse.
std::optional<CASSCFOutput> parse(std::string_view text) {
    // The parse runs inside a callable, so that an abort becomes a failure of this test. A text
    // without a title is no abort: it gives nullopt, as a valid result.
    return kelvaro::testing::parse_or_fail([&] { return parse_or_abort(text); },
                                           std::optional<CASSCFOutput>{std::nullopt});
}

// Meant for texts that must fail. The message is compared word for word, which pins down which of
// several faults in a text is reported.
std::string abort_message(std::string_view text) {
    return kelvaro::testing::abort_message([&] { return parse_or_abort(text); });
}

using kelvaro::testing::bad_int;
using kelvaro::testing::bad_real;
using kelvaro::testing::kMissing;

// The length matters. As the underline of the title only a run of exactly 28 dashes counts, and 30
// do not. At the start of a line within the table it ends the section, and there longer runs do so
// too, such as 29 or 52 dashes.
const std::string kSectionDivider(28, '-');

// The title, its underline and the line after it, which is discarded.
std::string section(std::string_view table) {
    return "LOEWDIN ORBITAL-COMPOSITIONS\n" + kSectionDivider + "\n\n" + std::string(table);
}

// The orbitals of `text`, which must parse to a present result.
std::vector<Orbital> orbitals(std::string_view text) {
    // An absent result is recorded as a failure before the empty vector is returned, because an
    // empty vector is also a valid answer for a table without orbitals.
    auto out = parse(text);
    if (!out) {
        ADD_FAILURE() << "no result";
        return {};
    }
    return kelvaro::testing::spelled_out(*out);
}

void expect_orbitals(const std::vector<Orbital>& got, const std::vector<Orbital>& want) {
    // Guards the indexing below. The assertion leaves only this function, so the calling test
    // carries on with its next case.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("orbital " + std::to_string(i));
        EXPECT_EQ(got[i].orbital_nr, want[i].orbital_nr);
        // Compared exactly, with no tolerance: the parser must give the same float as the literal
        // written in the test. Equality does not tell -0.0 from 0.0.
        EXPECT_EQ(got[i].energy, want[i].energy);
        EXPECT_EQ(got[i].occupation, want[i].occupation);
        ASSERT_EQ(got[i].contributions.size(), want[i].contributions.size());
        for (std::size_t k = 0; k < want[i].contributions.size(); ++k) {
            SCOPED_TRACE("contribution " + std::to_string(k));
            kelvaro::testing::expect_contribution(got[i].contributions[k],
                                                  want[i].contributions[k]);
        }
    }
}

// Turns the table on its side: each column becomes an orbital, and each line below the divider
// gives one value to every orbital. The line for 0 C s gives 51.2 to orbital 3, 0.0 to orbital 4
// and 3.1 to orbital 5. Zero values are kept, so all orbitals of a block list the same atoms.
// Title and underline are indented here, which has to be accepted.
TEST(CasscfParse, WorkedExample) {
    const std::string_view text = R"(                      ----------------------------
                      LOEWDIN ORBITAL-COMPOSITIONS
                      ----------------------------

                          3         4         5         6         7
                   -0.71234  -0.50012  -0.43501   0.11020   0.25013
                    2.00000   1.98211   1.01772   0.01790   0.00000
                   --------  --------  --------  --------  --------
 0 C  s                51.2       0.0       3.1       0.0      12.0
 1 O  pz                0.0      88.4       0.0      40.2       0.0

----------------------------------------------------
)";
    for_each_line_end(text, [](std::string_view form) {
        expect_orbitals(orbitals(form),
                        {
                            {3, -0.71234f, 2.0f, {{0, "C", "s", 51.2f}, {1, "O", "pz", 0.0f}}},
                            {4, -0.50012f, 1.98211f, {{0, "C", "s", 0.0f}, {1, "O", "pz", 88.4f}}},
                            {5, -0.43501f, 1.01772f, {{0, "C", "s", 3.1f}, {1, "O", "pz", 0.0f}}},
                            {6, 0.11020f, 0.01790f, {{0, "C", "s", 0.0f}, {1, "O", "pz", 40.2f}}},
                            {7, 0.25013f, 0.0f, {{0, "C", "s", 12.0f}, {1, "O", "pz", 0.0f}}},
                        });
    });
}

// Leading blanks before the title are allowed, but otherwise the line must match to its end: a
// trailing blank, other capitals or an added "(alpha)" all make it an ordinary line. Without a
// title there is no result at all, which differs from a result with no orbitals.
TEST(CasscfParse, AbsentWithoutTitle) {
    for (std::string_view text :
         {"", "no table here\n", "LOEWDIN ORBITAL-COMPOSITIONS \n",
          "Loewdin orbital-compositions\n", "LOEWDIN ORBITAL-COMPOSITIONS (alpha)\n",
          "  LOEWDIN REDUCED ACTIVE MOs\n"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse(text).has_value());
    }
}

TEST(CasscfParse, PresentWithoutOrbitals) {
    // Would give five orbitals if it were read. In the case with 30 dashes a line of blanks
    // follows it, which aborts the parser when it is classified, so an empty result shows that
    // these lines were not looked at.
    const std::string table = " 1 2 3 4 5\n 1 1 1 1 1\n 2 2 2 2 2\n --------\n 0 C s 1 2 3 4 5\n\n";
    for (const std::string& text : {
             std::string("LOEWDIN ORBITAL-COMPOSITIONS"),
             std::string("text\n \t LOEWDIN ORBITAL-COMPOSITIONS\n"),
             // An underline of 30 dashes: the rest of the text stays under the
             // title and is never classified.
             "LOEWDIN ORBITAL-COMPOSITIONS\n" + std::string(30, '-') + "\n\n" + table + "   \n",
             // Right after the underline the table ends.
             section("\n" + kSectionDivider + "\n"),
             section(""),
         }) {
        SCOPED_TRACE(text);
        auto out = parse(text);
        // Stops the test before the result is dereferenced. The title alone is enough to make a
        // result present, even as the last line of the text.
        ASSERT_TRUE(out.has_value());
        EXPECT_TRUE(out->orbital_contributions.empty());
    }
}

TEST(CasscfParse, OnlyFirstSectionIsRead) {
    // The empty line directly after the divider closes the block, so its orbitals are valid and
    // have no contributions.
    const std::string first = section(" 1 2 3 4 5\n 1 1 1 1 1\n 2 2 2 2 2\n --------\n\n");
    // Reading this section would abort: its header has no divider and a line of blanks follows. A
    // clean result therefore shows that the parser stopped at the divider of the first section.
    const std::string second = section(" 9 9 9 9 9 9\n x\n");
    expect_orbitals(orbitals(first + kSectionDivider + "\n" + second + "  \n"),
                    {{1, 1.0f, 2.0f, {}},
                     {2, 1.0f, 2.0f, {}},
                     {3, 1.0f, 2.0f, {}},
                     {4, 1.0f, 2.0f, {}},
                     {5, 1.0f, 2.0f, {}}});
}

// Both lines of the first block have different values in each column, 1 to 6 and 6 to 1, so a
// value given to the wrong orbital shows. "+2" reads as 2 and "1e1" as 10. The raw string opens
// with a line feed, which adds an empty line before the first header; empty lines between blocks
// have no effect.
TEST(CasscfParse, SixColumnsAndSeveralBlocks) {
    // Orbital numbers are kept as printed, even when they repeat or go back;
    // the maximum u32 is accepted; energy and occupation fields beyond the
    // orbitals are ignored, and so are extra values of a contribution line.
    expect_orbitals(orbitals(section(R"(
        10 4294967295 +2 0 0 1
    -1.5 -1.0 -0.5 0.0 0.5 1.0
    2.0 2.0 2.0 1.0 0.0 0.0
    --------  --------  --------  --------  --------  --------
 0 Fe dxy  1 2 3 4 5 6 x y
 12 H  s   6 5 4 3 2 1

     1 2 3 4 5
   -9 -8 -7 -6 -5 junk
    0 0 0 0 0 0
  ---------
 3 N  px 0.5 0.25 0.125 1e1 -0
)" + std::string("\n") + kSectionDivider +
                                     "\n")),
                    {
                        {10, -1.5f, 2.0f, {{0, "Fe", "dxy", 1.0f}, {12, "H", "s", 6.0f}}},
                        {4294967295u, -1.0f, 2.0f, {{0, "Fe", "dxy", 2.0f}, {12, "H", "s", 5.0f}}},
                        {2, -0.5f, 2.0f, {{0, "Fe", "dxy", 3.0f}, {12, "H", "s", 4.0f}}},
                        {0, 0.0f, 1.0f, {{0, "Fe", "dxy", 4.0f}, {12, "H", "s", 3.0f}}},
                        {0, 0.5f, 0.0f, {{0, "Fe", "dxy", 5.0f}, {12, "H", "s", 2.0f}}},
                        {1, 1.0f, 0.0f, {{0, "Fe", "dxy", 6.0f}, {12, "H", "s", 1.0f}}},
                        {1, -9.0f, 0.0f, {{3, "N", "px", 0.5f}}},
                        {2, -8.0f, 0.0f, {{3, "N", "px", 0.25f}}},
                        {3, -7.0f, 0.0f, {{3, "N", "px", 0.125f}}},
                        {4, -6.0f, 0.0f, {{3, "N", "px", 10.0f}}},
                        {5, -5.0f, 0.0f, {{3, "N", "px", -0.0f}}},
                    });
}

// The line skipped here holds only blanks and would abort the parser if it were classified. The
// line after it is read again as usual, so each of the five orbitals still gets its value.
TEST(CasscfParse, IndentedUnderlineInsideTableSkipsNextLine) {
    // Leading blanks and exactly 28 dashes: a divider that also passes the
    // underline test, so the line after it is discarded unread.
    expect_orbitals(orbitals(section(" 1 2 3 4 5\n 1 1 1 1 1\n 2 2 2 2 2\n  " + kSectionDivider +
                                     "\n   \n 0 C s 1 2 3 4 5\n\n")),
                    {{1, 1.0f, 2.0f, {{0, "C", "s", 1.0f}}},
                     {2, 1.0f, 2.0f, {{0, "C", "s", 2.0f}}},
                     {3, 1.0f, 2.0f, {{0, "C", "s", 3.0f}}},
                     {4, 1.0f, 2.0f, {{0, "C", "s", 4.0f}}},
                     {5, 1.0f, 2.0f, {{0, "C", "s", 5.0f}}}});
}

// The body lines are chosen to fail if they were read: " 0 C s" has no values, and x is not an
// atom number. Both abort in a block that has orbitals, as the failure cases below show. The two
// energy lines are taken for contributions for different reasons: one has ten fields, the other
// only four.
TEST(CasscfParse, BlockWithoutOrbitalsReadsNothingInItsBody) {
    // The energy line is a contribution line, so it is dropped and the block
    // has no orbitals; its body lines are consumed unread.
    for (std::string_view energy : {" 0 C s 1 2 3 4 5 6 7\n", " 1 1 1 1\n"}) {
        SCOPED_TRACE(energy);
        expect_orbitals(orbitals(section(" 1 2 3 4 5\n" + std::string(energy) +
                                         " --------\n 0 C s\n x C s 1 2 3 4 y\n\n")),
                        {});
    }
    // The same for a dropped occupation line.
    expect_orbitals(
        orbitals(section(" 1 2 3 4 5\n 1 1 1 1 1\n 0 C s 1 2 3 4 5 6 7\n --------\n x C s\n\n")),
        {});
}

// Blocks of 1 to 4 columns, which ORCA prints last.
// Each label (atom, element, type) is one entry of the table however it is
// found again: at the row it had in the block before, among its atom's
// labels when the blocks print different rows (a sparse table), and hashed
// for an atom with more types than are looked through in turn, or a large
// atom number.
TEST(CasscfParse, EachLabelOnceInASparseTable) {
    struct Row {
        std::uint32_t atom;
        std::string element, type;
    };
    std::vector<Row> first;
    for (int t = 0; t < 70; ++t) first.push_back({0, "Ce", "f" + std::to_string(t)});
    first.push_back({1, "C", "pz"});
    first.push_back({5000, "H", "s"});
    // The second block prints some of the rows, in another order, and one
    // new type of atom 0 after its first 70.
    const std::vector<Row> second = {{5000, "H", "s"}, {0, "Ce", "f69"}, {0, "Ce", "f3"},
                                     {0, "Ce", "g0"},  {1, "C", "pz"},   {0, "Ce", "f66"},
                                     {0, "Ce", "f0"}};
    const auto block = [](std::uint32_t first_nr, const std::vector<Row>& rows) {
        std::string b = "\n";
        for (std::uint32_t k = 0; k < 6; ++k) b += ' ' + std::to_string(first_nr + k);
        b += "\n -1 -1 -1 -1 -1 -1\n 2 2 2 2 2 2\n --------  --------\n";
        for (const Row& r : rows) {
            b += ' ' + std::to_string(r.atom) + ' ' + r.element + ' ' + r.type;
            for (int k = 0; k < 6; ++k) b += " 1.5";
            b += '\n';
        }
        return b;
    };
    const std::string text = section(block(0, first) + block(6, second) + block(12, first) + "\n" +
                                     kSectionDivider + "\n");
    const std::optional<CASSCFOutput> out = parse(text);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->labels.size(), first.size() + 1);
    const std::vector<Orbital> got = kelvaro::testing::spelled_out(*out);
    ASSERT_EQ(got.size(), 18u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        const std::vector<Row>& rows = i / 6 == 1 ? second : first;
        ASSERT_EQ(got[i].contributions.size(), rows.size());
        for (std::size_t k = 0; k < rows.size(); ++k) {
            SCOPED_TRACE("orbital " + std::to_string(i) + ", row " + std::to_string(k));
            kelvaro::testing::expect_contribution(
                got[i].contributions[k], {rows[k].atom, rows[k].element, rows[k].type, 1.5f});
        }
    }
    // The same label, not an equal copy, for the same row in every block.
    const auto& orbitals = out->orbital_contributions;
    EXPECT_EQ(orbitals[6].contributions[0].label, orbitals[0].contributions[71].label);
    EXPECT_EQ(orbitals[6].contributions[1].label, orbitals[0].contributions[69].label);
    EXPECT_EQ(orbitals[12].contributions[69].label, orbitals[0].contributions[69].label);
}

// Blocks of 1 to 4 columns, which ORCA prints last.
TEST(CasscfParse, NarrowBlocks) {
    // With one column a contribution line has four fields, and the extra x makes the second one
    // five, the width of a header line. Inside a narrow block it must still be read as a
    // contribution, with the surplus field ignored.
    expect_orbitals(orbitals(section(R"(
                     7
                 -0.50000
                  2.00000
                  --------
 0 C  s              12.5
 1 O  pz              3.0  x

)")),
                    {{7, -0.5f, 2.0f, {{0, "C", "s", 12.5f}, {1, "O", "pz", 3.0f}}}});

    // Three columns give contribution lines of six fields, which look like the header of a
    // six-column block. What tells them apart is that they stand in the body of a narrow block.
    expect_orbitals(orbitals(section(R"(
                      7         8         9
                 -0.50000   0.25000   1.75000
                  2.00000   1.00000   0.00000
                  --------  --------  --------
 0 C  s              12.5       1.0       2.0
 1 O  pz              3.0       4.0       5.0

)")),
                    {{7, -0.5f, 2.0f, {{0, "C", "s", 12.5f}, {1, "O", "pz", 3.0f}}},
                     {8, 0.25f, 1.0f, {{0, "C", "s", 1.0f}, {1, "O", "pz", 4.0f}}},
                     {9, 1.75f, 0.0f, {{0, "C", "s", 2.0f}, {1, "O", "pz", 5.0f}}}});

    // Four columns: the number line itself has the width of a contribution line, and heads a block
    // only because a divider follows two lines further down.
    expect_orbitals(orbitals(section(R"(
                      7         8         9        10
                 -0.50000   0.25000   1.75000   2.00000
                  2.00000   1.00000   0.00000   0.00000
                  --------  --------  --------  --------
 0 C  s              12.5       1.0       2.0       0.1
 1 O  pz              3.0       4.0       5.0       0.2

)")),
                    {{7, -0.5f, 2.0f, {{0, "C", "s", 12.5f}, {1, "O", "pz", 3.0f}}},
                     {8, 0.25f, 1.0f, {{0, "C", "s", 1.0f}, {1, "O", "pz", 4.0f}}},
                     {9, 1.75f, 0.0f, {{0, "C", "s", 2.0f}, {1, "O", "pz", 5.0f}}},
                     {10, 2.0f, 0.0f, {{0, "C", "s", 0.1f}, {1, "O", "pz", 0.2f}}}});
}

// The number line also ends in blanks, which must not count as a further field. Atom 0 appears
// twice with different orbital types; both lines are kept, in the order printed.
TEST(CasscfParse, TwoColumnBlockAsOrcaPrintsIt) {
    // Its contribution lines have five fields, like header lines.
    expect_orbitals(
        orbitals(section(R"(
                    102       103   
                   3.52872   3.88751
                   0.00000   0.00000
                  --------  --------
 0 C  s               0.0       0.8
 0 C  py              1.6       0.0
 9 H  py              0.1       1.3

)" + kSectionDivider + "\n")),
        {{102, 3.52872f, 0.0f, {{0, "C", "s", 0.0f}, {0, "C", "py", 1.6f}, {9, "H", "py", 0.1f}}},
         {103, 3.88751f, 0.0f, {{0, "C", "s", 0.8f}, {0, "C", "py", 0.0f}, {9, "H", "py", 1.3f}}}});
}

// Reading five-field lines as contributions must hold for the narrow block alone. There " 0 C s 7
// 8" is a contribution, while " 9 10 11 12 13", also five fields, has to head the next block. Each
// value equals the number of its orbital, so a shift between blocks would show.
TEST(CasscfParse, NarrowBlockBetweenWideBlocks) {
    expect_orbitals(orbitals(section(R"(
   1 2 3 4 5 6
   1 1 1 1 1 1
   2 2 2 2 2 2
   --------
 0 C s 1 2 3 4 5 6

   7 8
   3 3
   0 0
   --------
 0 C s 7 8

   9 10 11 12 13
   4 4 4 4 4
   0 0 0 0 0
   --------
 0 C s 9 10 11 12 13

)")),
                    {
                        {1, 1.0f, 2.0f, {{0, "C", "s", 1.0f}}},
                        {2, 1.0f, 2.0f, {{0, "C", "s", 2.0f}}},
                        {3, 1.0f, 2.0f, {{0, "C", "s", 3.0f}}},
                        {4, 1.0f, 2.0f, {{0, "C", "s", 4.0f}}},
                        {5, 1.0f, 2.0f, {{0, "C", "s", 5.0f}}},
                        {6, 1.0f, 2.0f, {{0, "C", "s", 6.0f}}},
                        {7, 3.0f, 0.0f, {{0, "C", "s", 7.0f}}},
                        {8, 3.0f, 0.0f, {{0, "C", "s", 8.0f}}},
                        {9, 4.0f, 0.0f, {{0, "C", "s", 9.0f}}},
                        {10, 4.0f, 0.0f, {{0, "C", "s", 10.0f}}},
                        {11, 4.0f, 0.0f, {{0, "C", "s", 11.0f}}},
                        {12, 4.0f, 0.0f, {{0, "C", "s", 12.0f}}},
                        {13, 4.0f, 0.0f, {{0, "C", "s", 13.0f}}},
                    });
}

// Lines of one to four fields are the awkward ones. They head a block when two more lines and then
// a table divider follow. Otherwise three or four fields make a contribution line, reported as
// "Encountered Contribution" between blocks, and one or two fields are a fault of their own, with
// the message kMissing.
TEST(CasscfParse, Failures) {
    // A complete six-column block and the header lines of others.
    const std::string head6 = " 1 2 3 4 5 6\n 1 1 1 1 1 1\n 2 2 2 2 2 2\n --------\n";
    // Ends with the empty line that closes the block, so whatever a case appends to it stands
    // between blocks. Text appended to head6 or head5 stands in the body instead.
    const std::string block6 = head6 + " 0 C s 1 2 3 4 5 6\n\n";
    const std::string head5 = " 1 2 3 4 5\n 1 1 1 1 1\n 2 2 2 2 2\n --------\n";

    struct Case {
        std::string_view what;
        std::string table;  // the lines after the title and its underline
        // Compared in full. A header line that turns up in a body is printed with its fields as a
        // quoted list, in which quotes and backslashes are escaped: the field a\b appears as
        // "a\\b".
        std::string message;
    };
    // Several cases hold two faults to fix which one wins. A line of blanks is reported even after
    // an assembly failure on an earlier line, but a short line after such a failure is not.
    // Orbitals are built one at a time, each with number, energy and occupation: with " 1 x 3 4 5"
    // over occupations "y 2 2 2 2", the bad y of the first orbital is met before the x of the
    // second, so the message is about a real number and not an integer.
    const Case cases[] = {
        // Classifying lines.
        {"whitespace-only line", block6 + " \t \n", kMissing},
        {"whitespace-only line after an assembly failure", block6 + " 0 C s 1 2 3 4 5 6 7\n  \n",
         kMissing},

        // Building orbitals.
        {"orbital number not a number", " 1 2 x 4 5\n 1 1 1 1 1\n 2 2 2 2 2\n --------\n\n",
         bad_int("InvalidDigit")},
        {"orbital number -1", " 1 2 -1 4 5\n 1 1 1 1 1\n 2 2 2 2 2\n --------\n\n",
         bad_int("InvalidDigit")},
        {"orbital number 4294967296", " 1 2 4294967296 4 5\n 1 1 1 1 1\n 2 2 2 2 2\n --------\n\n",
         bad_int("PosOverflow")},
        {"energy line too short", " 1 2 3 4 5 6\n 1 1 1 1 1\n 2 2 2 2 2 2\n --------\n\n",
         kMissing},
        {"bad energy", " 1 2 3 4 5\n 1 1 1 1e 1\n 2 2 2 2 2\n --------\n\n", bad_real("Invalid")},
        {"occupation line too short", " 1 2 3 4 5 6\n 1 1 1 1 1 1\n 2 2 2 2 2\n --------\n\n",
         kMissing},
        {"bad occupation", " 1 2 3 4 5\n 1 1 1 1 1\n 2 2 2 2,0 2\n --------\n\n",
         bad_real("Invalid")},
        {"first orbital tested in full first", " 1 x 3 4 5\n 1 1 1 1 1\n y 2 2 2 2\n --------\n\n",
         bad_real("Invalid")},
        {"orbitals built before the divider test",
         " 1 2 3 4 5\n 1 1 1 1 1\n 2 2 2 2 x\n 0 C s 1 2 3 4 5 6\n\n", bad_real("Invalid")},

        // The divider under the header lines.
        {"no divider", " 1 2 3 4 5\n 1 1 1 1 1\n 2 2 2 2 2\n 0 C s 1 2 3 4 5 6\n\n",
         "Table divider expected"},
        {"only two header lines", " 1 2 3 4 5\n 1 1 1 1 1\n --------\n 0 C s 1 2 3 4 5 6\n\n",
         "Table divider expected"},
        {"header followed by the divider", " 1 2 3 4 5\n --------\n 0 C s 1 2 3 4 5 6\n\n",
         "Table divider expected"},
        {"header lines end with the text", " 1 2 3 4 5\n 1 1 1 1 1\n 2 2 2 2 2\n",
         "Table divider expected"},
        {"header lines end with the section",
         " 1 2 3 4 5\n 1 1 1 1 1\n 2 2 2 2 2\n" + kSectionDivider + "\n", "Table divider expected"},

        // Between blocks.
        {"contribution between blocks", block6 + " 0 C s 1 2 3 4 5 6 7\n",
         "Encountered Contribution"},
        {"divider between blocks", block6 + " --------\n", "Encountered Divider"},

        // The body of a block.
        {"block ends with the text", head6 + " 0 C s 1 2 3 4 5 6", "Unexpected token None"},
        {"block ends with the section", head6 + " 0 C s 1 2 3 4 5 6\n" + kSectionDivider,
         "Unexpected token Some(SectionDivider)"},
        {"divider in the body", head6 + " 0 C s 1 2 3 4 5 6\n --------\n\n",
         "Unexpected token Some(TableDivider)"},
        {"header line in the body", head5 + " 1 2 3 4 5\n\n",
         R"(Unexpected token Some(TableHeader(["1", "2", "3", "4", "5"])))"},
        {"contribution with two values in a six-column block", head6 + " 0 C  s 1.0 2.0\n\n",
         R"(Unexpected token Some(TableHeader(["0", "C", "s", "1.0", "2.0"])))"},
        {"quote and backslash in a header field", head6 + " 0 \"C\" s 1.0 a\\b\n\n",
         R"x(Unexpected token Some(TableHeader(["0", "\"C\"", "s", "1.0", "a\\b"])))x"},
        {"fewer values than orbitals",
         head6 + " 0 C s 1 2 3 4 5 6\n 1 O s 1 2 3 4 5 6 7 8\n"
                 " 2 N s 1 2 3 4\n\n",
         kMissing},
        {"no values", head5 + " 0 C s\n\n", kMissing},
        {"bad atom number", head6 + " x C s 1 2 3 4 5 6\n\n", bad_int("InvalidDigit")},
        {"atom number read before any value", head6 + " -1 C s\n\n", bad_int("InvalidDigit")},
        {"bad value", head6 + " 0 C s 1 2 3 4 5 six\n\n", bad_real("Invalid")},

        // Lines of one or two fields.
        {"short line between blocks", block6 + " 7 8\n\n", kMissing},
        {"short line at the end", block6 + " 7", kMissing},
        {"short line for the energy line", " 1 2 3 4 5 6\n 1 1\n 2 2 2 2 2 2\n --------\n\n",
         kMissing},
        {"short line for the occupation line", " 1 2 3 4 5 6\n 1 1 1 1 1 1\n 2\n --------\n\n",
         kMissing},
        {"short line for the divider", " 1 2 3 4 5 6\n 1 1 1 1 1 1\n 2 2 2 2 2 2\n 2 2\n\n",
         kMissing},
        {"short line in a six-column body", head6 + " 0 C\n\n", kMissing},
        {"short line in a body without orbitals", " 1 2 3 4 5\n 0 C s 1\n --------\n 0 C\n\n",
         kMissing},
        {"short line after an assembly failure", block6 + " --------\n 7\n", "Encountered Divider"},

        // Narrow-looking lines that do not head a block.
        {"three fields not followed by a divider", " 7 8 9\n 1 1 1\n 2 2 2\n 0 C s 1 2 3\n\n",
         "Encountered Contribution"},
        {"four fields not followed by a divider", " 7 8 9 10\n 1 1 1 1\n 2 2 2 2\n\n --------\n",
         "Encountered Contribution"},
        {"three fields with only two header lines", " 7 8 9\n 1 1 1\n --------\n 0 C s 1 2 3\n\n",
         "Encountered Contribution"},
        {"two fields not followed by a divider", " 7 8\n 1 1\n 2 2\n" + kSectionDivider + "\n",
         kMissing},
        {"one field not followed by a divider", " 7\n 1\n\n", kMissing},

        // Narrow blocks fail as other blocks do.
        {"narrow orbital number not a number", " 7 x\n 1 1\n 2 2\n --------\n 0 C s 1 2\n\n",
         bad_int("InvalidDigit")},
        {"narrow energy line too short", " 7 8 9\n 1 1\n 2 2 2\n --------\n 0 C s 1 2 3\n\n",
         kMissing},
        {"narrow occupation not a number", " 7 8\n 1 1\n 2 x\n --------\n 0 C s 1 2\n\n",
         bad_real("Invalid")},
        {"short line in a narrow body", " 7 8\n 1 1\n 2 2\n --------\n 0 C s 1 2\n 0 C\n\n",
         kMissing},
        {"fewer values in a narrow body", " 7 8 9\n 1 1 1\n 2 2 2\n --------\n 0 C s 1 2\n\n",
         kMissing},
        {"bad atom number in a narrow body", " 7 8\n 1 1\n 2 2\n --------\n C 0 s 1 2\n\n",
         bad_int("InvalidDigit")},
        {"narrow block ends with the text", " 7\n 1\n 2\n --------\n 0 C s 1",
         "Unexpected token None"},
        {"narrow block ends with the section",
         " 7 8 9 10\n 1 1 1 1\n 2 2 2 2\n --------\n 0 C s 1 2 3 4\n" + kSectionDivider + "\n",
         "Unexpected token Some(SectionDivider)"},
        {"divider in a narrow body", " 7 8\n 1 1\n 2 2\n --------\n 0 C s 1 2\n --------\n\n",
         "Unexpected token Some(TableDivider)"},
    };
    // The body cases fix an order too: the atom number is read before the values, so " -1 C s"
    // complains about the number although its values are missing as well. Having more values than
    // orbitals is no fault, having fewer is: eight pass in a six-column block, four do not.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(abort_message(section(c.table)), c.message);
    }
}

TEST(CasscfParse, LineAfterUnderlineIsDiscarded) {
    // Without the usual empty line the orbital-number line is lost, and the
    // energy and occupation lines take its place and that of the energies.
    const std::string text = "LOEWDIN ORBITAL-COMPOSITIONS\n" + kSectionDivider +
                             "\n 1 2 3 4 5\n -1 -1 -1 -1 -1\n 2 2 2 2 2\n --------\n"
                             " 0 C s 1 2 3 4 5\n\n";
    // Only two header lines are left before the divider, so the missing third decides the message.
    // No orbital is built by then, and the -1 now standing in the place of an orbital number is
    // not reported.
    EXPECT_EQ(abort_message(text), "Table divider expected");
    // Whatever that line holds, it is never classified.
    expect_orbitals(orbitals("LOEWDIN ORBITAL-COMPOSITIONS\n" + kSectionDivider + "\n \t \n"), {});
}

// ---------------------------------------------------------------------------
// Where a fault lies, and how the table ended: read whole (feed_lines) and
// streamed in pieces of every size with the lines counted (and once not
// counted: no numbers, the same lines).

using kelvaro::module::parsers::casscf::CasscfParser;
using kelvaro::module::parsers::casscf::FaultSite;
using kelvaro::module::parsers::casscf::TableEnd;

// Feeds `text` to `parser` through a stream, in pieces of `size` bytes.
void stream(CasscfParser& parser, std::string_view text, std::size_t size, bool count) {
    // The stream hands the lines it puts together to the parser, which stays with the caller and
    // can be asked about its fault afterwards.
    kelvaro::text::LineStream lines(parser, count);
    // Number of line feeds before the current piece. It is passed along with the piece and raised
    // only afterwards: for the pieces "a\nb" and "\nc" the calls get 0 and 1, and finish gets 2.
    std::uint64_t line_feeds = 0;
    // The size must be above 0, or the loop would not advance. The last piece may be shorter, as
    // substr stops at the end of the text. An empty text is fed nothing and goes straight to
    // finish.
    for (std::size_t at = 0; at < text.size(); at += size) {
        const std::string_view piece = text.substr(at, size);
        lines.feed(piece, line_feeds);
        line_feeds += static_cast<std::uint64_t>(std::count(piece.begin(), piece.end(), '\n'));
    }
    lines.finish(line_feeds);
}

// Every way of reading `text` with a new parser: `check(parser, outcome, counted, how)`
// after the parser has finished or aborted.
template <class Check>
void each_reading(std::string_view text, Check&& check) {
    const auto read = [&](auto&& feed, bool counted, const std::string& how) {
        CasscfParser parser;
        const std::string outcome = kelvaro::testing::abort_message([&] {
            feed(parser);
            return parser.finish();
        });
        check(parser, outcome, counted, how);
    };
    read([&](CasscfParser& p) { kelvaro::text::feed_lines(p, text); }, true, "whole text");
    for_each_piece_size([&](std::size_t piece) {
        read([&](CasscfParser& p) { stream(p, text, piece, true); }, true, "streamed");
    });
    read([&](CasscfParser& p) { stream(p, text, 3, false); }, false, "lines not counted");
}

TEST(CasscfFaultSite, LineOfEachKindOfFault) {
    // Lines 1 to 3 are the title, its underline and the line after it; the
    // table starts at line 4.
    const std::string head6 = " 1 2 3 4 5 6\n 1 1 1 1 1 1\n 2 2 2 2 2 2\n --------\n";
    const std::string block6 = head6 + " 0 C s 1 2 3 4 5 6\n\n";  // lines 4 to 9
    const std::string head5 = " 1 2 3 4 5\n 1 1 1 1 1\n 2 2 2 2 2\n";

    struct Case {
        std::string_view what;
        std::string table;
        std::string message;
        std::uint64_t line;
        std::string text;
    };
    const Case cases[] = {
        // Classifying lines: the line itself, even after a fault of assembly
        // held from an earlier line.
        {"whitespace-only line", block6 + " \t \n", kMissing, 10, " \t "},
        {"whitespace-only line after an assembly failure",
         block6 + " 0 C s 1 2 3 4 5 6 7\n\n  \n" + kSectionDivider + "\n", kMissing, 12, "  "},

        // Assembly: the line of the token being read, held to the end of the
        // section or of the text.
        {"contribution between blocks, then the text ends", block6 + " 0 C s 1 2 3 4 5 6 7\n",
         "Encountered Contribution", 10, " 0 C s 1 2 3 4 5 6 7"},
        {"contribution between blocks, then the section ends",
         block6 + " 0 C s 1 2 3 4 5 6 7\n\n\n" + kSectionDivider + "\n", "Encountered Contribution",
         10, " 0 C s 1 2 3 4 5 6 7"},
        {"divider between blocks", block6 + " --------\n\n", "Encountered Divider", 10,
         " --------"},
        {"orbital number not a number", " 1 2 x 4 5\n 1 1 1 1 1\n 2 2 2 2 2\n --------\n\n",
         bad_int("InvalidDigit"), 4, " 1 2 x 4 5"},
        {"bad energy", " 1 2 3 4 5\n 1 1 1 1e 1\n 2 2 2 2 2\n --------\n\n", bad_real("Invalid"), 5,
         " 1 1 1 1e 1"},
        {"occupation line too short", " 1 2 3 4 5 6\n 1 1 1 1 1 1\n 2 2 2 2 2\n --------\n\n",
         kMissing, 6, " 2 2 2 2 2"},
        {"narrow occupation not a number", " 7 8\n 1 1\n 2 x\n --------\n 0 C s 1 2\n\n",
         bad_real("Invalid"), 6, " 2 x"},
        {"bad value", head6 + " 0 C s 1 2 3 4 5 6\n 0 C p 1 2 3 4 5 six\n\n", bad_real("Invalid"),
         9, " 0 C p 1 2 3 4 5 six"},
        {"short line in the head", " 1 2 3 4 5 6\n 1 1\n 2 2 2 2 2 2\n --------\n\n", kMissing, 5,
         " 1 1"},
        {"divider in the body", head6 + " 0 C s 1 2 3 4 5 6\n --------\n\n",
         "Unexpected token Some(TableDivider)", 9, " --------"},

        // The table divider under the header lines: the line that stands in
        // its place (of a run of empty lines, the one it would be).
        {"no divider", head5 + " 0 C s 1 2 3 4 5 6\n\n", "Table divider expected", 7,
         " 0 C s 1 2 3 4 5 6"},
        {"header followed by empty lines", " 1 2 3 4 5\n\n\n\n 0 C s 1 2 3 4 5\n",
         "Table divider expected", 6, ""},
        {"header lines end with the section", head5 + kSectionDivider + "-\n",
         "Table divider expected", 7, kSectionDivider + "-"},
        {"header lines end with the text", head5, "Table divider expected", 6, " 2 2 2 2 2"},

        // The tokens ran out: the last line of the section.
        {"block ends with the text", head6 + " 0 C s 1 2 3 4 5 6", "Unexpected token None", 8,
         " 0 C s 1 2 3 4 5 6"},
        {"narrow block ends with the text", " 7\n 1\n 2\n --------\n 0 C s 1\n 0 C p 2\n",
         "Unexpected token None", 9, " 0 C p 2"},
        {"block ends with the section", head6 + " 0 C s 1 2 3 4 5 6\n" + kSectionDivider + "\nx\n",
         "Unexpected token Some(SectionDivider)", 9, kSectionDivider},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for_each_line_end(
            section(c.table),
            [&](std::string_view form) {
                each_reading(form, [&](const CasscfParser& parser, const std::string& message,
                                       bool counted, const std::string& how) {
                    SCOPED_TRACE(how);
                    EXPECT_EQ(message, c.message);
                    EXPECT_EQ(parser.fault_site().line, counted ? c.line : 0);
                    EXPECT_EQ(parser.fault_site().text, c.text);
                });
            },
            LineEnds::BothEndingTheLastLine);
    }
}

// The end of the table is tracked apart from faults: a section with a fault in it still ends at
// its divider. Only the first table counts, so a second one changes neither the end nor the title
// line.
TEST(CasscfFaultSite, HowTheTableEnded) {
    // Complete with its closing empty line. The three header lines take 33 characters, so the
    // first 40 characters stop after six dashes of the table divider, which leaves a text that
    // ends inside a block.
    const std::string block = " 1 2 3 4 5\n 1 1 1 1 1\n 2 2 2 2 2\n --------\n 0 C s 1 2 3 4 5\n\n";
    struct Case {
        std::string_view what;
        std::string text;
        TableEnd end;
        // Counted from 1, with 0 for a text that has no title. Two lines before the title make it
        // 3.
        std::uint64_t title_line;
    };
    const Case cases[] = {
        {"no title", "text\n" + kSectionDivider + "\n", TableEnd::NoTitle, 0},
        {"empty text", "", TableEnd::NoTitle, 0},
        {"divider", "a\nb\n" + section(block) + kSectionDivider + "\nmore\n", TableEnd::Divider, 3},
        {"divider after a fault", section(block + " 7\n\n") + kSectionDivider + "\n",
         TableEnd::Divider, 1},
        {"divider, then another table",
         section(block) + kSectionDivider + "\n" + section(block) + kSectionDivider + "\n",
         TableEnd::Divider, 1},
        {"text ends in the table", section(block), TableEnd::EndOfText, 1},
        {"text ends in a block", "\n" + section(block.substr(0, 40)), TableEnd::EndOfText, 2},
        {"text ends at the title", "x\r\n  LOEWDIN ORBITAL-COMPOSITIONS", TableEnd::EndOfText, 2},
        // An underline of 30 dashes: the title mode lasts to the end.
        {"text ends under the title",
         "LOEWDIN ORBITAL-COMPOSITIONS\n" + std::string(30, '-') + "\n\n" + block +
             kSectionDivider + "\n",
         TableEnd::EndOfText, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The message is left unnamed because it does not matter here: some of these texts abort
        // and others do not, and the end of the table must be known either way.
        each_reading(c.text, [&](const CasscfParser& parser, const std::string&, bool counted,
                                 const std::string& how) {
            SCOPED_TRACE(how);
            EXPECT_EQ(parser.table_end(), c.end);
            EXPECT_EQ(parser.title_line(), counted ? c.title_line : 0);
        });
    }
    // Before the text has ended, a table not closed by its divider is open.
    CasscfParser parser;
    // Feeds the lines without calling finish, which each_reading always does. The same text
    // followed by finish is the case "text ends in the table" above, with EndOfText. The empty
    // line closes the block but not the table.
    kelvaro::text::feed_lines(parser, section(block));
    EXPECT_EQ(parser.table_end(), TableEnd::Open);
}

}  // namespace
