// The CD spectrum tables: each layout's rows and head read by the spectrum
// kind's TableReader under the CD titles, the faults of each, and the
// reader's outcomes for our fixtures and the real outputs, at every piece
// size and with either line end. Expected numbers are the texts of the
// tables, turned into doubles by strtod, never by the code under test.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reader/kinds/spectrum/spectrum.hpp"
#include "reader/read.hpp"
#include "reader_check.hpp"
#include "test_support.hpp"

namespace {

namespace kr = kelvaro::reader;
namespace ka = kelvaro::reader;
namespace sp = kelvaro::reader::kinds::spectrum;
namespace check = kelvaro::fuzz::reader;
using kelvaro::test_support::contents;
using kelvaro::test_support::expect_outcome;
using kelvaro::test_support::for_each_reading;
using kr::SectionKind;
using kr::Status;

// Only the CD kind is switched on, so the sections of an outcome are CD tables alone and the i-th
// section can be compared with the i-th expected table of a file.
constexpr kr::Request kCd{.cd_spectrum = true};

// strtod converts the longest leading part that is a number and gives 0 when there is none, and
// with a null end pointer the rest goes unnoticed. An expected value therefore has to be a plain
// number from its first character to its last.
double d(const char* text) {
    return std::strtod(text, nullptr);
}

// Looks a column up by name, so the expectations don't depend on the order of the columns. The
// reference points into the table, which has to outlive it.
const ka::Column& column(const ka::Table& t, std::string_view name) {
    for (const ka::Column& c : t.columns())
        if (c.name() == name) return c;
    // ADD_FAILURE marks the test as failed but lets it run on. The fatal ASSERT macros can't be
    // used here, because they return void and this function returns a reference.
    ADD_FAILURE() << "no column " << name;
    // Something valid must be returned after the failure, so the first column stands in. This
    // needs a table with at least one column.
    return t.column(0);
}

// Brings an expected text into the form in which check::cell writes a cell, so that the two
// compare as strings. Doubles become their bit pattern in hex: "1.25000" gives 0x3ff4000000000000.
// Comparing bits also tells the two zeros apart, since "0.00000" gives sixteen zero digits and
// "-0.00000" gives 0x8000000000000000, while == on doubles would call them equal.
std::string expected_cell(const ka::Column& c, const char* value) {
    const std::string v(value);
    // This comes before the test of the type because a float64 column can hold a null too, and
    // strtod would turn the word "null" into 0. The value must not be empty, as front() needs a
    // character.
    if (v == "null" || v.front() == '"') return v;
    // Columns of other types are compared by their text, so states, blocks and flags have to be
    // written exactly as check::cell prints them: "1", not "01" or "1.0".
    if (c.type() != ka::ColumnType::float64) return v;
    // Room enough: "0x", sixteen digits and the terminator take 19 bytes.
    char buf[32];
    // The width of 16 with zero padding gives small patterns the full length. The cast makes the
    // argument match %llx whatever type std::uint64_t stands for on the platform.
    std::snprintf(buf, sizeof buf, "0x%016llx",
                  static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(d(value))));
    return buf;
}

// A file that can't be read fails the test here, with its path in the message, and then counts as
// empty text, so the caller needs no check of its own.
std::string text_of(const std::filesystem::path& path) {
    const std::optional<std::string> text = contents(path);
    EXPECT_TRUE(text) << path;
    return text.value_or("");
}

// KELVARO_TEST_DATA is a macro that the build has to define as the directory of the test data.
std::filesystem::path fixture(const char* file) {
    return std::filesystem::path(KELVARO_TEST_DATA) / "cd_spectrum" / file;
}

// ---------------------------------------------------------------------------
// Titles: every CD title is a marker of the CD kind and none of the
// absorption kind, and the other way round.

TEST(CdTitles, EachKindFindsOnlyItsOwnTitles) {
    // The markers are trimmed before the lookup because the title functions take the bare title,
    // without the blanks around it.
    for (const std::string_view m : sp::cd_title_markers()) {
        SCOPED_TRACE(m);
        // Each marker contains the needle, so a search for the needle alone comes across each of
        // these titles.
        EXPECT_NE(m.find(sp::kCdTitleNeedle), std::string_view::npos);
        const sp::Title* t = sp::cd_title_of(kelvaro::text::trim(m));
        // Fatal, because the next line reads through the pointer. It ends the whole test, not just
        // this turn of the loop.
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(t->cd);
        EXPECT_EQ(sp::title_of(kelvaro::text::trim(m)), nullptr);
    }
    // The same check in the other direction: a title of the absorption kind is unknown to the CD
    // lookup, and its entry carries cd as false.
    for (const std::string_view m : sp::title_markers()) {
        SCOPED_TRACE(m);
        EXPECT_EQ(sp::cd_title_of(kelvaro::text::trim(m)), nullptr);
        EXPECT_FALSE(sp::title_of(kelvaro::text::trim(m))->cd);
    }
    // Padded as ORCA pads them, and not past that.
    EXPECT_NE(sp::cd_title_line("         CD SPECTRUM VIA TRANSITION VELOCITY DIPOLE MOMENTS   "),
              nullptr);
    // The limit itself is tested from both sides: exactly kCdTrailingBlanks blanks after the title
    // are still accepted, and one more makes the line no title.
    EXPECT_NE(sp::cd_title_line("CD SPECTRUM" + std::string(sp::kCdTrailingBlanks, ' ')), nullptr);
    EXPECT_EQ(sp::cd_title_line("CD SPECTRUM" + std::string(sp::kCdTrailingBlanks + 1, ' ')),
              nullptr);
    // Near misses, which show that the lookup wants the exact title: another ending, lower case, a
    // star set off by a blank (the real starred title has it joined, as in "SOC CORRECTED CD
    // SPECTRUM*"), and a title cut short.
    for (const char* other : {"CD SPECTRA", "cd spectrum", "CD SPECTRUM *", "SOC CORRECTED CD"})
        EXPECT_EQ(sp::cd_title_of(other), nullptr) << other;
}

// ---------------------------------------------------------------------------
// The head and the row of each layout, through TableReader.

struct Fault {
    // Becomes part of the test's name in GoogleTest, so it must be unique in the list and made of
    // letters, digits and underscores only.
    const char* name;
    // A title of either kind; the test tries the CD titles first and then the absorption ones.
    const char* title;
    std::vector<const char*> lines;  // the last one faults
    // A part of the expected message, not all of it, so the variable rest of a message need not be
    // repeated here.
    const char* reason;
};

// The plain layout, with one state per row. Its columns give seven fields: state, energy,
// wavelength, strength and three components.
const char* const kNames = "State  Energy     Wavelength     R         MX        MY        MZ";
const char* const kUnits = "       (cm-1)       (nm)     (1e40*cgs)   (au)      (au)      (au)";
const char* const kSocNames = "States  Energy   Wavelength    R         MX        MY        MZ";
// The unit of the strength is spelled sgs here and cgs in kUnits. Both spellings have to be
// accepted, as the message expected for "malformed.out" also says.
const char* const kSocUnits = "        (cm-1)      (nm)    (1e40*sgs)  (au)      (au)      (au)";
// The layout with state labels, which has an energy in eV before the one in cm-1. The bars around
// MX, MY and MZ mark absolute values. Its words stand one blank apart and must still be accepted,
// so the head can't depend on column positions.
const char* const kLNames = "Transition Energy Energy Wavelength R |MX| |MY| |MZ|";
const char* const kLUnits = "(eV) (cm-1) (nm) (1e40*cgs) (au) (au) (au)";
// The layout with blocks, which differs in its names: R*T for the strength, and RX, RY and RZ for
// the components.
const char* const kBNames = "States Energy Wavelength R*T RX RY RZ";
const char* const kBUnits = "(cm-1) (nm) (1e40*sgs) (au) (au) (au)";
const char* const kRule = "----------------------------------------";

// Each case is a table that is right up to its last line, in the order rule, names, units, rule,
// row. A case therefore stops at the step it is about, and a fault raised earlier fails the test.
// To add one, give every line before the faulty one in a form that the reader accepts.
std::vector<Fault> faults() {
    const char* r = kRule;
    // Some cases only make sense in pairs. "Wavelengt" is accepted in "complex_unclosed" but is a
    // fault under the absorption title. R*T is refused after "State" and accepted after "States",
    // as in kBNames, while R after "States" is refused under the plain title and accepted under
    // the spin-orbit one. In "blocks_one_component_short" the transition isn't counted: energy,
    // wavelength, strength and two components make the 5 found, against 6.
    return {
        {"no_rule", "CD SPECTRUM", {kNames}, "expected a rule of dashes under the title"},
        {"absorption_columns",
         "CD SPECTRUM",
         {r, "State Energy Wavelength fosc T2 TX TY TZ"},
         "unknown columns of a CD spectrum"},
        {"electric_components",
         "CD SPECTRUM",
         {r, "State Energy Wavelength R TX TY TZ"},
         "unknown component columns"},
        {"components_out_of_order",
         "CD SPECTRUM",
         {r, "State Energy Wavelength R MX MZ MY"},
         "unknown component columns"},
        {"mixed_absolute",
         "CD SPECTRUM",
         {r, "State Energy Wavelength R |MX| MY |MZ|"},
         "unknown component columns"},
        {"rt_without_blocks",
         "CD SPECTRUM",
         {r, "State Energy Wavelength R*T RX RY RZ"},
         "unknown rotatory strength column 'R*T'"},
        {"r_with_blocks",
         "CD SPECTRUM",
         {r, "States Energy Wavelength R MX MY MZ"},
         "unknown rotatory strength column 'R'"},
        {"truncated_wavelength_elsewhere",
         "SPIN ORBIT CORRECTED ABSORPTION SPECTRUM VIA TRANSITION ELECTRIC DIPOLE MOMENTS",
         {r, "States Energy Wavelengt fosc T2 TX TY TZ"},
         "expected 'Energy Wavelength'"},
        {"unknown_units",
         "CD SPECTRUM",
         {r, kNames, "(cm-1) (nm) (1e40*esu) (au) (au) (au)"},
         "unknown units of a CD spectrum"},
        {"units_without_energy", "CD SPECTRUM", {r, kNames, "(nm)"}, "unknown units: expected"},
        {"few_components",
         "CD SPECTRUM",
         {r, kNames, kUnits, r, "   1   37207.2    268.8     -0.00012   0.00000  -0.00000"},
         "expected 7 fields, found 6"},
        {"rotatory_not_a_number",
         "CD SPECTRUM",
         {r, kNames, kUnits, r, "   1   37207.2    268.8     -0.OOO12   0.00000  -0.00000  0.1"},
         "the rotatory strength '-0.OOO12' is not a number"},
        {"spin_forbidden_with_mult",
         "CD SPECTRUM",
         {r, kNames, kUnits, r, "  11   21641.4    462.1 spin forbidden (mult=3)"},
         "expected 'spin forbidden'"},
        {"soc_spin_forbidden",
         "SPIN ORBIT CORRECTED CD SPECTRUM",
         {r, kSocNames, kSocUnits, r, "   0  11   21641.4    462.1 spin forbidden"},
         "the rotatory strength 'spin' is not a number"},
        {"complex_as_real",
         "SOC CORRECTED CD SPECTRUM*",
         {r, kNames, kSocUnits, r, "   0   1   21641.4    462.1   0.00000   0.1   0.2   0.3"},
         "expected a complex component '(re, im)' for x"},
        {"complex_unclosed",
         "SOC CORRECTED CD SPECTRUM VIA TRANSITION VELOCITY DIPOLE MOMENTS",
         {r, "State Energy Wavelengt R MX MY MZ", kSocUnits, r,
          "   0   1   21641.4    462.1   0.00000 (0.1, 0.2) (0.3, 0.4) (0.5, 0.6"},
         "a complex component lacks its ')'"},
        {"labelled_bad_label",
         "SOC CORRECTED CD SPECTRUM VIA TRANSITION ELECTRIC DIPOLE MOMENTS",
         {r, kLNames, kLUnits, r,
          "  0-2.0A  ->  1-2.5A    0.000000       0.0     0.0   -0.00043   0.3   0.4   0.3"},
         "the state label '1-2.5A' has no multiplicity"},
        {"blocks_units_in_au",
         "CD SPECTRUM",
         {r, kBNames, "(cm-1) (nm) (1e40*sgs) (D) (D) (D)"},
         "unknown units of a CD spectrum"},
        {"blocks_without_parenthesis",
         "CD SPECTRUM",
         {r, kBNames, kBUnits, r, "  0( 1)-> 1  1 1   37192.8    268.9   0.0  -0.0  -0.3   0.0"},
         "expected a transition 'root(block)-> root(block) field'"},
        {"blocks_without_arrow",
         "CD SPECTRUM",
         {r, kBNames, kBUnits, r, "  0( 1)   1( 1) 1   37192.8    268.9   0.0  -0.0  -0.3   0.0"},
         "expected a transition 'root(block)-> root(block) field'"},
        {"blocks_without_field",
         "CD SPECTRUM",
         {r, kBNames, kBUnits, r, "  0( 1)-> 1( 1)"},
         "expected a transition 'root(block)-> root(block) field'"},
        {"blocks_field_glued",
         "CD SPECTRUM",
         {r, kBNames, kBUnits, r, "  0( 1)-> 1( 1)1   37192.8    268.9   0.0  -0.0  -0.3   0.0"},
         "expected a transition 'root(block)-> root(block) field'"},
        {"blocks_one_component_short",
         "CD SPECTRUM",
         {r, kBNames, kBUnits, r, "  0( 1)-> 1( 1) 1   37192.8    268.9   0.0  -0.0  -0.3"},
         "expected 6 fields, found 5"},
    };
}

class CdFault : public ::testing::TestWithParam<Fault> {};

// Feeds the lines one at a time to a fresh TableReader, since the reader keeps its place in the
// table between calls.
TEST_P(CdFault, TheLineSaysWhy) {
    const Fault& c = GetParam();
    const sp::Title* title = sp::cd_title_of(c.title);
    // Needed for "truncated_wavelength_elsewhere", the one case with an absorption title.
    if (title == nullptr) title = sp::title_of(c.title);
    ASSERT_NE(title, nullptr);
    sp::TableReader t(*title);
    // Each line but the last must leave the reader asking for more. Writing k + 1 < size() avoids
    // a subtraction on an unsigned size, and with a single line, as in "no_rule", the loop does
    // nothing.
    for (std::size_t k = 0; k + 1 < c.lines.size(); ++k)
        ASSERT_EQ(t.line(c.lines[k]), sp::TableReader::Step::More) << t.reason();
    ASSERT_EQ(t.line(c.lines.back()), sp::TableReader::Step::Fault);
    EXPECT_NE(t.reason().find(c.reason), std::string::npos) << t.reason();
}

std::string fault_name(const ::testing::TestParamInfo<Fault>& info) {
    return info.param.name;
}

// ValuesIn copies the cases, so the vector that faults() returns may go away; the pointers inside
// them refer to string literals, which last as long as the program.
INSTANTIATE_TEST_SUITE_P(Cd, CdFault, ::testing::ValuesIn(faults()), fault_name);

// ---------------------------------------------------------------------------
// The reader over our fixtures

struct Cell {
    // Counted from 0 within its table.
    std::int64_t row;
    const char* column;
    const char* value;  // a number's text, a quoted text, or "null"
};

// What a test expects of one table. expect_outcome takes this type as well as the smaller Want of
// CdNotes; the two share status, start_line, line and line_text, so those names have to stay the
// same in both. The tests compare rows, reason and cells themselves.
struct Section {
    Status status;
    // The line of the title, counted from 1.
    std::uint64_t start_line;
    std::int64_t rows;
    std::uint64_t line = 0;
    std::string line_text = {};
    // The whole message, unlike the reason of a Fault, which is only a part.
    const char* reason = "";
    std::vector<Cell> cells = {};
};

struct FixtureCase {
    const char* file;
    // All the tables of the file in order, since the test compares the number of sections as well.
    std::vector<Section> sections;
};

std::vector<FixtureCase> fixture_cases() {
    return {
        {"numbered.out",
         {{Status::Ok,
           4,
           3,
           0,
           "",
           "",
           {{0, "title", "\"CD SPECTRUM\""},
            {0, "spectrum", "\"electric\""},
            {0, "soc", "0"},
            {0, "complex", "0"},
            {0, "absolute", "0"},
            {0, "note", "null"},
            {0, "from_state", "null"},
            {0, "to_state", "1"},
            {0, "energy_ev", "null"},
            {0, "energy_cm", "37207.2"},
            {0, "wavelength_nm", "268.8"},
            {0, "rotatory_strength", "-0.00012"},
            {0, "mx", "0.00000"},
            {0, "my", "-0.00000"},
            {0, "mz", "0.00431"},
            {0, "mx_im", "null"},
            {0, "from_block", "null"},
            {0, "unnamed_field", "null"},
            {0, "from_label", "null"},
            {1, "rotatory_strength", "1.25000"},
            {1, "mx", "-0.31250"},
            {2, "to_state", "3"},
            {2, "spin_forbidden", "1"},
            {2, "to_multiplicity", "null"},
            {2, "rotatory_strength", "null"},
            {2, "mz", "null"},
            {2, "wavelength_nm", "462.1"}}},
          {Status::Ok,
           14,
           1,
           0,
           "",
           "",
           {{0, "spectrum", "\"velocity\""},
            {0, "rotatory_strength", "0.00007"},
            {0, "spin_forbidden", "0"}}}}},
        // ORCA 5's notes after each group of spin-orbit corrected tables.
        {"soc.out",
         {{Status::Ok,
           5,
           2,
           0,
           "",
           "",
           {{0, "soc", "1"},
            {0, "absolute", "1"},
            {0, "complex", "0"},
            {0, "note",
             "\"*The X,Y and Z components are the absolute values of the complex numbers\""},
            {1, "from_state", "0"},
            {1, "to_state", "32"},
            {1, "rotatory_strength", "-2.50000"},
            {1, "mx", "0.12500"},
            {1, "mz", "0.58093"}}},
          {Status::Ok,
           14,
           1,
           0,
           "",
           "",
           {{0, "spectrum", "\"velocity\""}, {0, "absolute", "1"}, {0, "to_state", "40"}}},
          {Status::Ok,
           24,
           2,
           0,
           "",
           "",
           {{0, "title", "\"SOC CORRECTED CD SPECTRUM*\""},
            {0, "complex", "1"},
            {0, "absolute", "0"},
            {0, "note", "\"*The complex numbers are printed as (real, imaginary)\""},
            {1, "rotatory_strength", "0.75000"},
            {1, "mz", "-0.28948"},
            {1, "mz_im", "0.50367"},
            {1, "my", "-0.00000"},
            {1, "my_im", "0.00000"}}},
          // Complex under a title without its "*", as ORCA 5 prints it.
          {Status::Ok,
           33,
           1,
           0,
           "",
           "",
           {{0, "complex", "1"},
            {0, "spectrum", "\"velocity\""},
            {0, "to_state", "36"},
            {0, "rotatory_strength", "-0.00020"},
            {0, "mz", "0.07481"},
            {0, "mz_im", "-0.13702"},
            {0, "note", "\"*The complex numbers are printed as (real, imaginary)\""}}}}},
        {"labelled.out",
         {{Status::Ok,
           5,
           2,
           0,
           "",
           "",
           {{0, "from_label", "\"0-1A\""},
            {0, "to_label", "\"1-3A\""},
            {0, "from_multiplicity", "1"},
            {0, "to_multiplicity", "3"},
            {0, "energy_ev", "1.862241"},
            {0, "energy_cm", "15020.0"},
            {0, "absolute", "0"},
            {1, "from_irrep", "\"Ag\""},
            {1, "to_irrep", "\"Bu\""},
            {1, "to_state", "2"},
            {1, "my", "-0.62386"}}},
          {Status::Ok,
           14,
           2,
           0,
           "",
           "",
           {{0, "soc", "1"},
            {0, "absolute", "1"},
            {0, "complex", "0"},
            {0, "note", "null"},
            {1, "from_state", "1"},
            {1, "to_state", "13"},
            {1, "to_label", "\"13-2.0A\""},
            {1, "to_multiplicity", "2"},
            {1, "wavelength_nm", "3939.5"},
            {1, "rotatory_strength", "0.00221"},
            {1, "mz", "0.07004"}}}}},
        {"casscf.out",
         {{Status::Ok,
           5,
           2,
           0,
           "",
           "",
           {{0, "from_state", "0"},
            {0, "from_block", "1"},
            {0, "to_state", "1"},
            {0, "to_block", "1"},
            {0, "unnamed_field", "\"1\""},
            {0, "energy_cm", "37192.8"},
            {0, "rotatory_strength", "0.00000"},
            {0, "my", "-0.34085"},
            {1, "to_state", "12"},
            {1, "to_block", "2"},
            {1, "unnamed_field", "\"3\""},
            {1, "rotatory_strength", "-1.50000"},
            {1, "mz", "-0.12500"},
            {1, "from_label", "null"}}}}},
        {"malformed.out",
         {{Status::Malformed, 4, 0, 9, "   1   37207.2    268.8     -0.00012   0.00000  -0.00000",
           "expected 7 fields, found 6"},
          {Status::Malformed, 13, 0, 15,
           "State  Energy     Wavelength     R         TX        TY        TZ",
           "unknown component columns"},
          {Status::Malformed, 21, 0, 24,
           "       (cm-1)       (nm)     (1e40*esu)   (au)      (au)      (au)",
           "unknown units of a CD spectrum: expected '(1e40*cgs)' or '(1e40*sgs)', then '(au) "
           "(au) (au)'"},
          {Status::Malformed, 28, 0, 33, "   3   21641.4    462.1 spin forbidden (mult=3)",
           "expected 'spin forbidden'"},
          {Status::Malformed, 36, 0, 41,
           "   0   1   21641.4    462.1      0.00000   0.00000   0.00000   0.00000",
           "expected a complex component '(re, im)' for x"},
          {Status::Malformed, 44, 0, 49,
           "  0( 1)-> 1  1 1   37192.8    268.9     0.00000  -0.00000  -0.34085   0.00000",
           "expected a transition 'root(block)-> root(block) field'"},
          {Status::Malformed, 52, 0, 57,
           "  0-1A  ->  1-3A    1.862241   15020.0   665.8   -O.00000   0.00000   0.00000   "
           "0.00000",
           "the rotatory strength '-O.00000' is not a number"},
          {Status::Ok, 60, 1, 0, "", "", {{0, "to_state", "4"}}}}},
        {"cut.out",
         {{Status::Incomplete,
           2,
           2,
           8,
           "   2   38343.2    260.8      1.25000  -0.31250   0.50000  -0.75000",
           kr::kEndsInside.data(),
           {{1, "to_state", "2"}, {1, "mz", "-0.75000"}}}}},
    };
}

class CdFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(CdFixture, ReadsTheFile) {
    const FixtureCase& f = GetParam();
    const std::string text = text_of(fixture(f.file));
    // The file read by its path is the reference. Each reading from memory below has to give the
    // same dump, so the outcome can't depend on where the pieces are cut or on the line ends.
    const std::string expected = check::dump(kr::read_path(fixture(f.file).string(), kCd));
    for_each_reading(text, [&](std::string_view t, std::size_t piece) {
        const kr::FileOutcome got = kr::read_text(t, kCd, piece);
        // broken_property returns a description of what is violated, so an empty string means that
        // its checks hold.
        EXPECT_EQ(check::broken_property(got, t, kCd), "");
        EXPECT_EQ(check::first_difference(check::dump(got), expected), "");
        // Guards the indexing below. Inside the lambda a fatal failure only leaves this one
        // reading; the others still run.
        ASSERT_EQ(got.sections.size(), f.sections.size()) << check::dump(got);
        for (std::size_t i = 0; i < f.sections.size(); ++i) {
            const Section& want = f.sections[i];
            const kr::SectionOutcome& s = got.sections[i];
            SCOPED_TRACE("section starting at " + std::to_string(want.start_line));
            expect_outcome(s, "cd_spectrum", i, want);
            EXPECT_EQ(s.reason, want.reason);
            // Checked for every status, so malformed and incomplete tables must bring a table of
            // rows too, even if it has none.
            ASSERT_TRUE(s.rows);
            EXPECT_EQ(s.rows->num_rows(), want.rows);
            // Only the cells listed are compared with the text of the file, so a column that no
            // case mentions is not covered by this loop.
            for (const Cell& c : want.cells) {
                SCOPED_TRACE(std::string(c.column) + " of row " + std::to_string(c.row));
                const ka::Column& col = column(*s.rows, c.column);
                EXPECT_EQ(check::cell(col, c.row), expected_cell(col, c.value));
            }
        }
    });
}

// The dot in a file name such as "numbered.out" isn't allowed in a GoogleTest name, so case_name
// turns the file into a usable one.
std::string fixture_name(const ::testing::TestParamInfo<FixtureCase>& info) {
    return kelvaro::test_support::case_name(info.param.file, '.');
}

INSTANTIATE_TEST_SUITE_P(Cd, CdFixture, ::testing::ValuesIn(fixture_cases()), fixture_name);

// After a group of ORCA 5's spin-orbit corrected tables only blank lines,
// rules, titles and the note may come: a damaged note, or a line of another
// kind where the note should be, makes the whole group malformed there.
TEST(CdNotes, ALineThatIsNotTheNoteSpoilsTheGroup) {
    struct Case {
        std::uint64_t line;  // of soc.out, replaced by `text`
        const char* text;
        std::size_t first;  // the tables of the group: sections first, first + 1
    };
    const Case cases[] = {
        {21, "*The X,Y and z components are the absolute values of the complex numbers", 0},
        {21, "#*The X,Y and Z components are the absolute values of the complex numbers", 0},
        {21, "Maximum memory used throughout the entire CIS-calculation: 82.1 MB", 0},
        {40, "*The complex numbers are printed as (real, imaginary", 2},
        {40, "Total run time:       67.224 sec", 2},
    };
    const std::string original = text_of(fixture("soc.out"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> lines;
        // Cuts the text into lines without their line breaks, which are put back when the lines
        // are joined below.
        for (std::size_t at = 0; at < original.size();) {
            const std::size_t end = original.find('\n', at);
            lines.push_back(original.substr(at, end - at));
            at = end + 1;
        }
        lines[c.line - 1] = c.text;
        std::string text;
        for (const std::string& l : lines) text += l + '\n';
        // Just the members that expect_outcome reads.
        struct Want {
            Status status;
            std::uint64_t start_line;
            std::uint64_t line;
            std::string line_text;
        };
        // The title lines of the four tables, the same as in the "soc.out" case of
        // fixture_cases().
        const std::uint64_t starts[] = {5, 14, 24, 33};
        for_each_reading(text, [&](std::string_view t, std::size_t piece) {
            const kr::FileOutcome got = kr::read_text(t, kCd, piece);
            EXPECT_EQ(check::broken_property(got, t, kCd), "");
            ASSERT_EQ(got.sections.size(), 4u) << check::dump(got);
            for (std::size_t i = 0; i < 4; ++i) {
                // With first = 0 the tables 0 and 1 are spoilt while 2 and 3 must stay Ok, and
                // with first = 2 it is the other way round. Damage in one group may not reach the
                // other.
                const bool spoilt = i == c.first || i == c.first + 1;
                const Want w = spoilt ? Want{Status::Malformed, starts[i], c.line, c.text}
                                      : Want{Status::Ok, starts[i], 0, ""};
                expect_outcome(got.sections[i], "cd_spectrum", i, w);
                const std::string reason =
                    spoilt ? "expected the note that ORCA prints after these tables" : "";
                EXPECT_EQ(got.sections[i].reason, reason);
            }
        });
    }
}

// The two kinds side by side: the absorption kind opens nothing for a CD
// table, nor the CD kind for an absorption table.
TEST(CdAndAbsorption, EachKindReadsOnlyItsOwnTables) {
    // A small absorption table is put in front of the fixture. The empty line after its row ends
    // it before the text of the fixture begins.
    const std::string text =
        "---\nABSORPTION SPECTRUM VIA TRANSITION ELECTRIC DIPOLE MOMENTS\n---\n"
        "State Energy Wavelength fosc T2 TX TY TZ\n(cm-1) (nm) (au**2) (au) (au) (au)\n---\n"
        "   1   37207.2    268.8   0.1   0.2   0.3   0.4   0.5\n\n" +
        text_of(fixture("numbered.out"));
    const kr::Request both{.spectrum = true, .cd_spectrum = true};
    // One piece size is enough here, because this test is about which kind opens which table and
    // not about how the text is cut.
    const kr::FileOutcome got = kr::read_text(text, both, 4096);
    // One absorption table and the two CD tables of "numbered.out". A table opened by both kinds
    // would give more than three.
    ASSERT_EQ(got.sections.size(), 3u) << check::dump(got);
    std::size_t spectra = 0;
    for (const kr::SectionOutcome& s : got.sections) {
        EXPECT_EQ(s.status, Status::Ok) << s.reason;
        // The comparison is a bool, which adds 1 for a section of the absorption kind and 0 for
        // any other.
        spectra += s.kind == SectionKind::Spectrum;
    }
    EXPECT_EQ(spectra, 1u);
}

// ---------------------------------------------------------------------------
// The real outputs

TEST(CdRealFiles, EveryTableReadsWhole) {
    const std::filesystem::path dir(KELVARO_REAL_DATA);
    // Without the directory the test is skipped, not failed. If the directory is there but one of
    // the files is missing, text_of below reports a failure.
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << dir << " is not there";
    struct RealFile {
        const char* file;
        std::vector<std::pair<std::uint64_t, std::int64_t>> tables;  // title line, rows
    };
    // Title lines by grep, rows counted in the text up to the blank line or
    // rule that ends each table.
    const RealFile files[] = {
        {"orca4.2_casscf.out", {{2906, 1}, {2957, 1}}},
        {"orca5.0_tda_opt_benzene.out",
         {{1562, 10},
          {1579, 10},
          {2808, 10},
          {2825, 10},
          {3807, 10},
          {3824, 10},
          {5353, 10},
          {5370, 10}}},
        {"orca5.0_tddft_dvb.out", {{3952, 10}, {3969, 10}}},
        {"orca5.0_tddft_soc_dvb.out",
         {{1973, 20}, {2000, 20}, {2125, 40}, {2172, 40}, {2315, 40}, {2362, 40}}},
        {"orca5.0_tddft_uks.out", {{1703, 4}, {1714, 4}}},
        {"orca6.0_tddft_soc.out", {{2144, 10}, {2161, 10}, {2251, 20}, {2278, 20}}},
        {"orca6.1_casscf_qdpt_ce_td.out", {{3472, 6}, {3812, 25}}},
        // The last ends at "--- Storing electron density after QD-SOC(CASSCF)".
        {"orca6.1_casscf_qdpt_cerocene.out", {{31349, 6}, {33877, 25}}},
        {"orca6.0_rocis_dvb.out", {}},
        {"orca4.2_rocis_dvb.out", {}},
    };
    for (const RealFile& f : files) {
        SCOPED_TRACE(f.file);
        const std::filesystem::path path = dir / f.file;
        // The text is read separately because broken_property needs it to check the outcome, while
        // the reader itself goes by the path.
        const std::string text = text_of(path);
        const kr::FileOutcome got = kr::read_path(path.string(), kCd);
        EXPECT_EQ(check::broken_property(got, text, kCd), "");
        // An empty list is a real expectation: the two ROCIS outputs must not give a single CD
        // section.
        ASSERT_EQ(got.sections.size(), f.tables.size()) << check::dump(got);
        for (std::size_t i = 0; i < f.tables.size(); ++i) {
            EXPECT_EQ(got.sections[i].start_line, f.tables[i].first);
            EXPECT_EQ(got.sections[i].status, Status::Ok) << got.sections[i].reason;
            EXPECT_EQ(got.sections[i].rows->num_rows(), f.tables[i].second);
        }
    }
}

// Values from the text of the tables of each layout.
TEST(CdRealFiles, ValuesAsPrinted) {
    const std::filesystem::path dir(KELVARO_REAL_DATA);
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << dir << " is not there";
    struct Want {
        const char* file;
        std::size_t table;
        std::vector<Cell> cells;
    };
    // Several cells are taken from the last row of a table, such as row 39 of 40, 19 of 20 and 24
    // of 25, where a row lost or counted twice further up would show as a wrong value.
    const Want wants[] = {
        {"orca5.0_tddft_soc_dvb.out",
         0,
         {{4, "mz", "0.58093"}, {10, "spin_forbidden", "1"}, {10, "energy_cm", "21641.4"}}},
        // The spin-orbit corrected group, closed by the note on absolute values.
        {"orca5.0_tddft_soc_dvb.out",
         2,
         {{35, "to_state", "36"}, {35, "mz", "0.15611"}, {0, "absolute", "1"}}},
        {"orca5.0_tddft_soc_dvb.out",
         4,
         {{31, "mz", "-0.28948"}, {31, "mz_im", "0.50367"}, {0, "complex", "1"}}},
        {"orca5.0_tddft_soc_dvb.out",
         5,
         {{39, "mz", "0.01790"}, {39, "mz_im", "0.12560"}, {0, "complex", "1"}}},
        {"orca6.0_tddft_soc.out",
         0,
         {{3, "rotatory_strength", "0.00002"}, {3, "my", "-0.62386"}, {3, "to_label", "\"1-1A\""}}},
        {"orca6.0_tddft_soc.out",
         3,
         {{19, "to_state", "20"}, {19, "rotatory_strength", "-0.00002"}, {0, "absolute", "1"}}},
        {"orca6.1_casscf_qdpt_ce_td.out",
         1,
         {{1, "from_state", "1"}, {1, "rotatory_strength", "0.04639"}, {24, "mz", "0.01191"}}},
        {"orca4.2_casscf.out",
         1,
         {{0, "from_block", "1"}, {0, "unnamed_field", "\"1\""}, {0, "energy_cm", "28271.0"}}},
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(std::string(w.file) + " table " + std::to_string(w.table));
        const kr::FileOutcome got = kr::read_path((dir / w.file).string(), kCd);
        // Strictly greater, because table is an index: table 5 needs at least six sections.
        ASSERT_GT(got.sections.size(), w.table);
        const kr::SectionOutcome& s = got.sections[w.table];
        ASSERT_TRUE(s.rows);
        for (const Cell& c : w.cells) {
            SCOPED_TRACE(std::string(c.column) + " of row " + std::to_string(c.row));
            const ka::Column& col = column(*s.rows, c.column);
            // Compared by bits, as for the fixtures, so the value read must be exactly the double
            // that strtod gives for the printed text, with no tolerance.
            EXPECT_EQ(check::cell(col, c.row), expected_cell(col, c.value));
        }
    }
}

}  // namespace
