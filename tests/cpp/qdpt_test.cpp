// The QDPT SOC states ("QDPT WITH CASSCF DIAGONAL ENERGIES" and the same
// under NEVPT2) read by the reader: the block's values, one parent per state
// and one row per printed component, spins exact, every block its own
// outcome with its diagonal energies as its variant; damaged lines and
// cut-off blocks. Every text is read at every piece size, LF and CRLF;
// expected values are copied from the fixture and the real outputs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/read.hpp"
#include "reader_check.hpp"
#include "test_support.hpp"

namespace {

namespace kr = kelvaro::reader;
namespace ka = kelvaro::reader;
namespace check = kelvaro::fuzz::reader;
using kelvaro::test_support::contents;
using kelvaro::test_support::expect_outcome;
using kelvaro::test_support::for_each_reading;
using kelvaro::test_support::value;
using kr::Status;

// Asks for the QDPT blocks alone. The same request goes to the reading call and to
// check::broken_property, so an outcome is judged by what was asked for.
const kr::Request kAsk{.qdpt = true};

// Searches by name, in column order. An unknown name records a failure and falls back to column 0,
// because a reference has to be returned; the checks that follow then look at the wrong column, so
// the "no column" message is the one to read first. The table needs at least one column.
const ka::Column& named(const ka::Table& t, std::string_view name) {
    for (const ka::Column& c : t.columns())
        if (c.name() == name) return c;
    ADD_FAILURE() << "no column " << name;
    return t.column(0);
}

// A float64 cell against its printed text (strtod rounds correctly).
::testing::AssertionResult is64(const ka::Table& t, std::string_view name, std::int64_t row,
                                const char* text) {
    const ka::Column& c = named(t, name);
    // Validity is tested before the value is fetched, so a null cell fails with a message of its
    // own and is not compared as a number.
    if (!check::valid_at(c, row)) return ::testing::AssertionFailure() << "null, not " << text;
    const double got = value<double>(c, row);
    const double want = std::strtod(text, nullptr);
    // Compares the bytes of the two doubles, with no tolerance: a cell that is off by one unit in
    // the last place fails, and so does a zero of the wrong sign, which == would accept.
    if (std::memcmp(&got, &want, sizeof got) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << name << ": " << got << " is not " << text;
}

// A float32 cell against its printed text.
::testing::AssertionResult is32(const ka::Table& t, std::string_view name, std::int64_t row,
                                const char* text) {
    const ka::Column& c = named(t, name);
    if (!check::valid_at(c, row)) return ::testing::AssertionFailure() << "null, not " << text;
    const float got = value<float>(c, row);
    // strtof rounds the text straight to binary32. Going through strtod and narrowing would round
    // twice, which can land on a neighbouring float and fail a correct cell.
    const float want = std::strtof(text, nullptr);
    // Bytes again, and here the sign of zero matters: the fixture test expects "-0.000000" in an
    // imag cell, and 0.0f == -0.0f would hide a lost sign.
    if (std::memcmp(&got, &want, sizeof got) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << name << ": " << got << " is not " << text;
}

// Gives the cell as text, so integers, strings and nulls can all be checked the same way: an
// integer is bare ("3"), a string carries its quotes ("\"3/2\""), and a null cell reads null
// without quotes, which keeps it apart from a string.
std::string cell(const ka::Table& t, std::string_view name, std::int64_t row) {
    return check::cell(named(t, name), row);
}

// The return type rules out a fatal ASSERT here, so a missing fixture is recorded with ADD_FAILURE
// and an empty text goes back to the caller.
std::string fixture() {
    const std::optional<std::string> text =
        contents(std::filesystem::path(KELVARO_TEST_DATA) / "qdpt" / "two_blocks.out");
    if (!text) ADD_FAILURE() << "no fixture two_blocks.out";
    return text.value_or("");
}

// Copies each line into its own string. Callers pass the temporary that fixture() returns, which
// is gone after the statement, and they go on to replace or drop lines, so views into the text
// would not do.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    for (std::string_view l : check::lines_of(text)) out.emplace_back(l);
    return out;
}

// Puts a newline after each line, the last one included, so a shortened text ends after a whole
// line and not in the middle of one.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + '\n';
    return out;
}

// The lambda runs once per reading. An ASSERT inside it leaves only that call, so the other
// readings are still checked.
TEST(Qdpt, ReadsEveryBlockOfTheFixture) {
    const std::string text = fixture();
    for_each_reading(text, [&](std::string_view t, std::size_t piece) {
        const kr::FileOutcome got = kr::read_text(t, kAsk, piece);
        // An empty string means that no property is broken; otherwise the returned text shows up
        // in the failure message.
        EXPECT_EQ(check::broken_property(got, t, kAsk), "");
        ASSERT_EQ(got.sections.size(), 2u);
        const kr::SectionOutcome& a = got.sections[0];
        EXPECT_EQ(a.status, Status::Ok) << a.reason << " at " << a.line;
        EXPECT_EQ(a.start_line, 8u);
        EXPECT_EQ(a.variant, "CASSCF");
        // One count of printed components per state, in state order. They add up to the 7 rows
        // asserted below: 2 + 4 + 1.
        EXPECT_EQ(a.children, (std::vector<std::uint32_t>{2, 4, 1}));
        const ka::Table& p = *a.parents;
        ASSERT_EQ(p.num_rows(), 3);
        EXPECT_EQ(cell(p, "diagonal", 0), "\"CASSCF\"");
        EXPECT_TRUE(is64(p, "lowest_eigenvalue_eh", 2, "-1234.56789012"));
        EXPECT_TRUE(is64(p, "stabilization_cm1", 1, "-12.34567"));
        EXPECT_TRUE(is64(p, "temperature_k", 0, "300.000"));
        EXPECT_TRUE(is64(p, "threshold", 0, "0.0100"));
        EXPECT_EQ(cell(p, "state", 2), "2");
        // The energy of the state's line (four decimals), the eV and the
        // population of the table.
        EXPECT_TRUE(is64(p, "energy_cm1", 1, "0.0001"));
        EXPECT_TRUE(is64(p, "energy_cm1", 2, "512.2503"));
        EXPECT_TRUE(is64(p, "energy_ev", 2, "0.0635"));
        EXPECT_TRUE(is64(p, "population", 2, "4.30e-02"));
        EXPECT_EQ(cell(p, "components", 1), "4");
        const ka::Table& r = *a.rows;
        ASSERT_EQ(r.num_rows(), 7);
        // Line 32: 0.400000 0.000000 -0.632456 : 1 0 3/2 -1/2
        EXPECT_TRUE(is32(r, "weight", 1, "0.400000"));
        EXPECT_TRUE(is32(r, "imag", 1, "-0.632456"));
        EXPECT_EQ(cell(r, "block", 1), "1");
        // Spins are held as doubled integers beside the printed text, so halves stay exact: 3/2
        // becomes 3, and Ms -1/2 becomes -1.
        EXPECT_EQ(cell(r, "two_s", 1), "3");
        EXPECT_EQ(cell(r, "two_ms", 1), "-1");
        EXPECT_EQ(cell(r, "spin", 1), "\"3/2\"");
        EXPECT_EQ(cell(r, "ms", 1), "\"-1/2\"");
        EXPECT_EQ(cell(r, "state", 1), "0");
        // Line 35: "-0.000000" stays a negative zero.
        EXPECT_TRUE(is32(r, "imag", 3, "-0.000000"));
        // Line 39, the last state's one component.
        EXPECT_EQ(cell(r, "state", 6), "2");
        // The population belongs to the state, not to the component; the row repeats the value its
        // parent has.
        EXPECT_TRUE(is64(r, "population", 6, "4.30e-02"));
        EXPECT_EQ(cell(r, "two_ms", 6), "3");
        EXPECT_EQ(cell(r, "ms", 6), "\"3/2\"");

        // The NEVPT2 block: one state that prints no component above its
        // threshold: one row, its component columns null.
        const kr::SectionOutcome& b = got.sections[1];
        EXPECT_EQ(b.status, Status::Ok) << b.reason << " at " << b.line;
        EXPECT_EQ(b.start_line, 46u);
        EXPECT_EQ(b.variant, "NEVPT2");
        // The count is of printed components, not of rows: it is 0 here although the table has one
        // row for the state.
        EXPECT_EQ(b.children, (std::vector<std::uint32_t>{0}));
        ASSERT_EQ(b.rows->num_rows(), 1);
        EXPECT_TRUE(is64(*b.rows, "temperature_k", 0, "10.000"));
        EXPECT_TRUE(is64(*b.rows, "threshold", 0, "1.0000"));
        EXPECT_EQ(cell(*b.rows, "weight", 0), "null");
        EXPECT_EQ(cell(*b.rows, "spin", 0), "null");
        EXPECT_EQ(cell(*b.rows, "components", 0), "0");
    });
}

// A line of the first block replaced: that block is malformed at it, with
// its reason; the second is read as before.
struct Damage {
    // Counted from 1 in the fixture, as the reader reports lines.
    std::size_t line;
    // Put in place of the whole line, and also expected back, unchanged, as the outcome's
    // line_text.
    std::string_view text;
    std::string_view reason;
};

constexpr Damage kDamages[] = {
    {9, "==================================", "the title is not followed by a rule of '-'"},
    {16, "Doing QDPT with SOC and SSC!", "expected 'Lowest eigenvalue of the SOC matrix: ... Eh'"},
    {20, "Lowest eigenvalue of the SOC matrix:   -1234.56789012 cm-1",
     "the lowest eigenvalue reads 'Lowest eigenvalue of the SOC matrix: number Eh'"},
    {21, "Energy stabilisation: -12.34567 cm-1", "expected 'Energy stabilization: number cm-1'"},
    {22, "Eigenvalues:     cm-1         eV      Boltzmann populations at T =  300.0x0 K",
     "the temperature '300.0x0' is not a number"},
    {22, "Eigenvalues:     cm-1         eV      Boltzmann populations at T =  300.000",
     "expected 'Eigenvalues: cm-1 eV Boltzmann populations at T = number K'"},
    {24, "   2:            0.00        0.0000       5.00e-01",
     "the eigenvalue '2' is not the next, 1"},
    {25, "   2:          512.25        0.0635",
     "a line of the eigenvalue table reads 'n: cm-1 eV population'"},
    {25, "   2:          512.25        0.0635       4.30e-0x",
     "the population '4.30e-0x' is not a number"},
    {27, "The threshold for printing is", "expected 'The threshold for printing is number'"},
    {28, "Eigenvector:", "expected 'Eigenvectors:'"},
    {29, "                         Weight      Real          Image    : Block Root    Mult   Ms",
     "expected the column header 'Weight Real Image : Block Root Spin Ms'"},
    {30, "                         0.600000     0.774597     0.000000 :     0    0  1/2  1/2",
     "expected a state line 'STATE n: energy'"},
    {31, "                         0.600000     0.774597     0.000000 :     0    0  1/3  1/2",
     "the spin '1/3' is a fraction over something other than 2"},
    {32, "                         0.400000     0.000000    -0.632456 :     1    0  3/2 -5/2",
     "Ms '-5/2' is not one of the values of spin '3/2' (-S, -S+1, ..., S)"},
    {32, "                         0.400000     0.000000    -0.632456 :     1    0  3/2 -1",
     "Ms '-1' is not one of the values of spin '3/2' (-S, -S+1, ..., S)"},
    {35, "                         0.400000     0.632456    -0.000000 :     x    0  3/2  1/2",
     "the block 'x' is not an integer from 0 to 4294967295"},
    {36, "                         0.250000    -0.5.0000     0.000000 :     0    0  1/2 -1/2",
     "the real part '-0.5.0000' is not a number"},
    {38, " STATE   3:     512.2503", "the state '3' is not the next, 2"},
    {38, "", "the eigenvectors end after 2 of the 3 states of the eigenvalue table"},
    {38, " STATE   2:     512.25O3", "the energy '512.25O3' is not a number"},
    {39, "                         1.000000     1.000000     0.000000 :     1    0  3/2",
     "a component line reads 'weight real imag : block root spin Ms'"},
    {40, "COMPUTING QDPT PROPERTIES",
     "a component line reads 'weight real imag : block root spin Ms'"},
    {41, "COMPUTING QDPT PROPERTIES", "expected the rule of '*' after the block's eigenvectors"},
};

TEST(Qdpt, DamagedLineIsMalformedThere) {
    const std::vector<std::string> lines = lines_of(fixture());
    for (const Damage& d : kDamages) {
        SCOPED_TRACE("line " + std::to_string(d.line) + ": " + std::string(d.text));
        std::vector<std::string> damaged = lines;
        // Checked before the write below, which turns the 1-based line into an index.
        ASSERT_LE(d.line, damaged.size());
        damaged[d.line - 1] = std::string(d.text);
        const std::string text = joined(damaged);
        // Filled by position, so the order of the fields matters: the two integers next to each
        // other, start_line and line, could be swapped without a compile error.
        struct Want {
            Status status;
            std::uint64_t start_line;
            std::uint64_t line;
            std::string line_text;
        };
        for_each_reading(text, [&](std::string_view t, std::size_t piece) {
            const kr::FileOutcome got = kr::read_text(t, kAsk, piece);
            EXPECT_EQ(check::broken_property(got, t, kAsk), "");
            ASSERT_EQ(got.sections.size(), 2u);
            expect_outcome(got.sections[0], "qdpt", 0,
                           Want{Status::Malformed, 8, d.line, std::string(d.text)});
            EXPECT_EQ(got.sections[0].reason, d.reason);
            EXPECT_EQ(got.sections[0].variant, "CASSCF");
            // Reading picks up again at the second title: an error in one block must not cost the
            // next one.
            EXPECT_EQ(got.sections[1].status, Status::Ok);
            EXPECT_EQ(got.sections[1].children, (std::vector<std::uint32_t>{0}));
        });
    }
}

// A file that ends anywhere inside the first block, up to the empty line
// after its last component: one section, cut off at the file's last line
// (line 41, the rule of asterisks, is the block's end).
TEST(Qdpt, CutAnywhereIsIncomplete) {
    const std::vector<std::string> lines = lines_of(fixture());
    for (std::size_t keep = 8; keep <= 40; ++keep) {
        SCOPED_TRACE("the first " + std::to_string(keep) + " lines");
        const std::string text = joined(
            std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(keep)));
        for_each_reading(text, [&](std::string_view t, std::size_t piece) {
            const kr::FileOutcome got = kr::read_text(t, kAsk, piece);
            EXPECT_EQ(check::broken_property(got, t, kAsk), "");
            ASSERT_EQ(got.sections.size(), 1u);
            EXPECT_EQ(got.sections[0].status, Status::Incomplete);
            EXPECT_EQ(got.sections[0].start_line, 8u);
            // Lines count from 1, so the last line kept has the number keep. The newline that ends
            // the text does not count as a further line.
            EXPECT_EQ(got.sections[0].line, keep);
        });
    }
}

// A title inside a block: that block is malformed there, and the title
// opens the next one.
TEST(Qdpt, TitleInsideABlockOpensTheNext) {
    const std::vector<std::string> lines = lines_of(fixture());
    // Lines 1 to 39 (the first block up to its last component), then from
    // the second title (line 46) on: that title is line 40.
    std::vector<std::string> kept(lines.begin(), lines.begin() + 39);
    kept.insert(kept.end(), lines.begin() + 45, lines.end());
    const std::string text = joined(kept);
    struct Want {
        Status status;
        std::uint64_t start_line;
        std::uint64_t line;
        std::string line_text;
    };
    for_each_reading(text, [&](std::string_view t, std::size_t piece) {
        const kr::FileOutcome got = kr::read_text(t, kAsk, piece);
        EXPECT_EQ(check::broken_property(got, t, kAsk), "");
        ASSERT_EQ(got.sections.size(), 2u);
        // The same title line is used twice: as the line where the first block fails, and below as
        // the start of the second.
        expect_outcome(got.sections[0], "qdpt", 0,
                       Want{Status::Malformed, 8, 40, "QDPT WITH NEVPT2 DIAGONAL ENERGIES"});
        EXPECT_EQ(got.sections[0].reason, "a new QDPT block begins before this one ends");
        expect_outcome(got.sections[1], "qdpt", 1, Want{Status::Ok, 40, 0, ""});
        EXPECT_EQ(got.sections[1].variant, "NEVPT2");
        EXPECT_EQ(got.sections[1].children, (std::vector<std::uint32_t>{0}));
    });
}

// An eigenvalue table without states, and so no eigenvectors: empty, not
// malformed.
TEST(Qdpt, BlockWithoutStatesIsEmpty) {
    // Each header line is present and well formed, and the closing rule is there, so the missing
    // states are all that sets this block apart from one that reads Ok. Dropping a line here would
    // test a malformed or incomplete block instead.
    const std::string text =
        "QDPT WITH NEVPT2 DIAGONAL ENERGIES\n"
        "----------------------------------\n"
        "\n"
        "Lowest eigenvalue of the SOC matrix:   -1.0 Eh\n"
        "Energy stabilization: 0.0 cm-1\n"
        "Eigenvalues:     cm-1         eV      Boltzmann populations at T =  300.000 K\n"
        "\n"
        "The threshold for printing is 0.0000\n"
        "Eigenvectors:\n"
        "                         Weight      Real          Image    : Block Root    Spin   Ms\n"
        "\n"
        "*************************************\n";
    for_each_reading(text, [&](std::string_view t, std::size_t piece) {
        const kr::FileOutcome got = kr::read_text(t, kAsk, piece);
        EXPECT_EQ(check::broken_property(got, t, kAsk), "");
        ASSERT_EQ(got.sections.size(), 1u);
        EXPECT_EQ(got.sections[0].status, Status::Empty) << got.sections[0].reason;
        EXPECT_EQ(got.sections[0].variant, "NEVPT2");
    });
}

// Expected numbers are kept as the text printed in the file and converted by is64 and is32, so a
// mismatch shows the printed form. The children list has one entry per state.
struct RealBlock {
    const char* file;
    std::uint64_t start_line;
    std::vector<std::uint32_t> children;
    const char* lowest_eh;
    const char* stabilization;
    // The last state's line and its last component.
    const char* last_energy;
    const char* last_population;
    const char* last_weight;
    const char* last_real;
};

TEST(QdptRealFiles, EveryBlockAsPrinted) {
    const std::filesystem::path dir(KELVARO_REAL_DATA);
    // The real outputs are optional: without their directory the test is skipped, not failed.
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << dir << " is not there";
    const RealBlock blocks[] = {
        {"orca6.1_casscf_qdpt_ce_td.out", 3496, std::vector<std::uint32_t>(14, 14),
         "-8853.12322152", "-1315.94807", "2538.3864", "1.02e-06", "0.001702", "-0.041260"},
        {"orca6.1_casscf_qdpt_cerocene.out",
         31373,
         {6, 6, 8, 8, 4, 4, 6, 6, 4, 4, 4, 4, 8, 8},
         "-9468.44705163",
         "-1036.95397",
         "4146.0452",
         "1.09e-09",
         "0.472528",
         "0.687407"},
    };
    for (const RealBlock& b : blocks) {
        SCOPED_TRACE(b.file);
        const kr::FileOutcome got = kr::read_path((dir / b.file).string(), kAsk);
        // Guards the index below. A failure here ends the whole test, so a later file is not read.
        ASSERT_EQ(got.sections.size(), 1u);
        const kr::SectionOutcome& s = got.sections[0];
        EXPECT_EQ(s.status, Status::Ok) << s.reason << " at " << s.line << ": " << s.line_text;
        EXPECT_EQ(s.start_line, b.start_line);
        EXPECT_EQ(s.variant, "CASSCF");
        EXPECT_EQ(s.children, b.children);
        const ka::Table& r = *s.rows;
        // The last component of the last state. The first file has 14 states of 14 components, so
        // 196 rows and last = 195; the counts of the second add up to 80, so last = 79. Checking
        // the far end shows that the rows stay in step with the states all the way down.
        const std::int64_t last = r.num_rows() - 1;
        // Values of the whole block stand on every row, so this one is read from row 0 and the
        // next ones from the last row.
        EXPECT_TRUE(is64(r, "lowest_eigenvalue_eh", 0, b.lowest_eh));
        EXPECT_TRUE(is64(r, "stabilization_cm1", last, b.stabilization));
        EXPECT_TRUE(is64(r, "temperature_k", last, "300.000"));
        EXPECT_TRUE(is64(r, "threshold", last, "0.0000"));
        // States count from 0, and both files have 14 of them.
        EXPECT_EQ(cell(r, "state", last), "13");
        EXPECT_TRUE(is64(r, "energy_cm1", last, b.last_energy));
        EXPECT_TRUE(is64(r, "population", last, b.last_population));
        EXPECT_TRUE(is32(r, "weight", last, b.last_weight));
        EXPECT_TRUE(is32(r, "real", last, b.last_real));
        // Written out here and not held in RealBlock, because the last component of both files has
        // the same spin, Ms and block.
        EXPECT_EQ(cell(r, "spin", last), "\"1/2\"");
        EXPECT_EQ(cell(r, "ms", last), "\"-1/2\"");
        EXPECT_EQ(cell(r, "block", last), "0");
    }
}

}  // namespace
