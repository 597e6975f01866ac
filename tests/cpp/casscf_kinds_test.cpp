// The reader's kinds casscf_states (a section per CAS-SCF STATES FOR BLOCK
// title: a parent per root, a row per configuration) and casscf_transitions
// (a section per SA-CASSCF TRANSITION ENERGIES: a row per state), read
// together and apart, at every piece size with LF and CRLF line ends: a
// fixture with both, the damaged lines that make one section malformed and
// leave the others whole, texts cut off inside a section; then the real
// outputs. Expected values are the texts of the lines.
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

// Designated initializers leave the other members of Request at their defaults. The parameterized
// test uses this as the first of its three requests, and the real outputs are read with it alone.
const kr::Request kBoth{.casscf_states = true, .casscf_transitions = true};

// The column of `table` named `name`.
const ka::Column& column(const ka::Table& table, std::string_view name) {
    // A linear search in which the first column of that name wins. The result refers into `table`,
    // so the table must outlive it.
    for (std::size_t i = 0; i < table.num_columns(); ++i)
        if (table.column(i).name() == name) return table.column(i);
    // ADD_FAILURE records the failure and carries on, and the ASSERT macros cannot stand in a
    // function that returns a value. Column 0 is handed back to satisfy the return type, so later
    // mismatches on the same row may be mere consequences of the missing name.
    ADD_FAILURE() << "no column " << name;
    return table.column(0);
}

// The binary64 nearest to `text` (glibc's strtod rounds correctly);
// nullptr: a null cell.
::testing::AssertionResult same_real(const ka::Column& c, std::int64_t row, const char* text) {
    // Validity is settled before the cell is read. An expected null passes on a null cell alone,
    // and an expected number fails on one, so a null and a zero are told apart.
    const bool valid = check::valid_at(c, row);
    if (text == nullptr)
        return valid ? ::testing::AssertionFailure() << c.name() << " row " << row << " not null"
                     : ::testing::AssertionSuccess();
    if (!valid) return ::testing::AssertionFailure() << c.name() << " row " << row << " is null";
    const double got = value<double>(c, row);
    const double want = std::strtod(text, nullptr);
    // The bytes are compared, with no tolerance: a result one unit off in the last place fails,
    // and so would -0.0 where the text "0.00000" gives +0.0.
    if (std::memcmp(&got, &want, sizeof got) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << c.name() << " row " << row << ": " << got << ", expected " << text;
}

::testing::AssertionResult same_text(const ka::Column& c, std::int64_t row, const char* text) {
    // A text cell holds an int32 that c.text turns into the string, so it is looked up only when
    // the cell is valid. An expected null against a valid cell falls through both tests to the
    // failure below, which prints the text found.
    const bool valid = check::valid_at(c, row);
    if (text == nullptr && !valid) return ::testing::AssertionSuccess();
    if (text != nullptr && valid && c.text(value<std::int32_t>(c, row)) == text)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << c.name() << " row " << row << ": "
           << (valid ? std::string(c.text(value<std::int32_t>(c, row))) : "null") << ", expected "
           << (text ? text : "null");
}

// A configuration row with its root's fields, as printed.
struct Configuration {
    std::uint32_t block;
    std::uint32_t multiplicity;
    // nullptr where the title has no IRREP, as in the blocks of the fixture; same_text then
    // demands a null cell.
    const char* irrep;
    std::uint32_t root;
    // The numbers stay as printed text so that same_real can convert them itself and name them in
    // a failure exactly as they stand in the output.
    const char* energy_eh;
    const char* delta_ev;  // nullptr for root 0
    const char* delta_cm;
    const char* weight;
    // The number in brackets on the line, which is not the row's position: the last of the 5 rows
    // in the fixture's first block has index 12.
    std::uint32_t index;
    // One digit per active orbital, kept as text: read as a number, "0112" would lose its leading
    // zero.
    const char* occupation;
};

void expect_configuration(const ka::Table& rows, std::int64_t r, const Configuration& w) {
    SCOPED_TRACE("row " + std::to_string(r));
    // Guards the cell reads that follow. The assertion returns from this helper alone, so the
    // caller goes on to its next expected row.
    ASSERT_LT(r, rows.num_rows());
    EXPECT_EQ(value<std::uint32_t>(column(rows, "block"), r), w.block);
    // The cell is read as an 8-bit value while the expected one is 32 bits wide; EXPECT_EQ
    // compares them as numbers after the usual conversions.
    EXPECT_EQ(value<std::uint8_t>(column(rows, "multiplicity"), r), w.multiplicity);
    EXPECT_TRUE(same_text(column(rows, "irrep"), r, w.irrep));
    // The root, its energy and its two deltas are the same on every configuration row of that
    // root, so checking them here shows that a row was given the right parent's values.
    EXPECT_EQ(value<std::uint32_t>(column(rows, "root"), r), w.root);
    EXPECT_TRUE(same_real(column(rows, "energy_eh"), r, w.energy_eh));
    EXPECT_TRUE(same_real(column(rows, "delta_ev"), r, w.delta_ev));
    EXPECT_TRUE(same_real(column(rows, "delta_cm"), r, w.delta_cm));
    EXPECT_TRUE(same_real(column(rows, "weight"), r, w.weight));
    EXPECT_EQ(value<std::uint32_t>(column(rows, "index"), r), w.index);
    EXPECT_TRUE(same_text(column(rows, "occupation"), r, w.occupation));
}

// A row of the transition energies with its LOWEST ROOT line, as printed.
struct Transition {
    // These four come from the LOWEST ROOT line and are expected alike on the rows of a section:
    // the first and last fixture rows both carry root 0, multiplicity 1 and the same two energies.
    std::uint32_t lowest_root, lowest_multiplicity;
    const char *lowest_eh, *lowest_ev;
    std::uint32_t state, root, multiplicity;
    // The same difference in three units, each compared with its own printed text; none is worked
    // out from another, since the printed roundings differ.
    const char *eh, *ev, *cm;
};

void expect_transition(const ka::Table& rows, std::int64_t r, const Transition& w) {
    SCOPED_TRACE("row " + std::to_string(r));
    ASSERT_LT(r, rows.num_rows());
    EXPECT_EQ(value<std::uint32_t>(column(rows, "lowest_root"), r), w.lowest_root);
    EXPECT_EQ(value<std::uint8_t>(column(rows, "lowest_multiplicity"), r), w.lowest_multiplicity);
    EXPECT_TRUE(same_real(column(rows, "lowest_energy_eh"), r, w.lowest_eh));
    EXPECT_TRUE(same_real(column(rows, "lowest_energy_ev"), r, w.lowest_ev));
    EXPECT_EQ(value<std::uint32_t>(column(rows, "state"), r), w.state);
    EXPECT_EQ(value<std::uint32_t>(column(rows, "root"), r), w.root);
    EXPECT_EQ(value<std::uint8_t>(column(rows, "multiplicity"), r), w.multiplicity);
    EXPECT_TRUE(same_real(column(rows, "delta_eh"), r, w.eh));
    EXPECT_TRUE(same_real(column(rows, "delta_ev"), r, w.ev));
    EXPECT_TRUE(same_real(column(rows, "delta_cm"), r, w.cm));
}

// One outcome: its place, its size, and for a section kept, a row or two.
struct Want {
    const char* kind;
    Status status;
    std::uint64_t start_line;
    // The defaults let a case name just the members that matter to it. A malformed section leaves
    // rows and parents at 0, and expect_section returns before it would compare them with tables.
    std::int64_t rows = 0;
    std::int64_t parents = 0;
    std::uint64_t line = 0;  // malformed or incomplete
    std::string line_text = {};
    std::string reason = {};
    // Pairs of a row number, counted from 0, and what that row must hold. Rows not listed are
    // covered by the row count alone.
    std::vector<std::pair<std::int64_t, Configuration>> configurations = {};
    std::vector<std::pair<std::int64_t, Transition>> transitions = {};
};

// `index` is the section's place among those of its own kind, not among all sections of the file;
// the callers keep a counter per kind.
void expect_section(const kr::SectionOutcome& g, std::size_t index, const Want& w) {
    expect_outcome(g, w.kind, index, w);
    EXPECT_EQ(g.reason, w.reason);
    // A malformed section is judged by its outcome and reason alone. An incomplete one goes on,
    // because the rows read before the cut must be there and correct.
    if (w.status == Status::Malformed) return;
    ASSERT_TRUE(g.rows && g.parents);
    EXPECT_EQ(g.rows->num_rows(), w.rows);
    EXPECT_EQ(g.parents->num_rows(), w.parents);
    // No test of the kind is needed: a Want fills one of the two lists at most, and the loop over
    // the empty one does nothing.
    for (const auto& [r, c] : w.configurations) expect_configuration(*g.rows, r, c);
    for (const auto& [r, t] : w.transitions) expect_transition(*g.rows, r, t);
}

std::string fixture(const char* name) {
    const std::filesystem::path path =
        std::filesystem::path(KELVARO_TEST_DATA) / "casscf_states" / name;
    // A missing file is reported by a non-fatal check, as the function must return a string, and
    // the text is then empty.
    const std::optional<std::string> text = contents(path);
    EXPECT_TRUE(text) << path;
    return text.value_or("");
}

// `text` with its line `n` (from 1) made `line`.
std::string with_line(std::string text, std::uint64_t n, std::string_view line) {
    std::size_t at = 0;
    for (std::uint64_t i = 1; i < n; ++i) at = text.find('\n', at) + 1;
    // The count stops short of the '\n', which stays in place. The number of lines is therefore
    // unchanged, and the sections after the damaged one keep their start lines.
    return text.replace(at, text.find('\n', at) - at, line);
}

// The first `n` lines of `text`.
std::string first_lines(const std::string& text, std::uint64_t n) {
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < n; ++i) at = text.find('\n', at) + 1;
    // The n-th '\n' is included, so the cut falls between two lines and not within one. As in
    // with_line, the text must have that many line ends.
    return text.substr(0, at);
}

// orca4_two_blocks.out, as printed: two blocks (titles at lines 32 and 45)
// and the transition energies (56); the NEVPT2 energies after them are not
// this reader's.
const Configuration kFirst = {1,       3,       nullptr,   0, "-230.1234567890",
                              nullptr, nullptr, "0.95512", 3, "1210"};
// Row 4 of the first block. It belongs to root 1, so both deltas must be present, where root 0 has
// nulls.
const Configuration kFirstLast = {1,       3,         nullptr,   1,  "-230.0011223344",
                                  "3.328", "26847.6", "0.00733", 12, "0112"};
const Configuration kSecond = {2,       1,       nullptr,   0, "-230.1302468024",
                               nullptr, nullptr, "0.61234", 0, "2200"};
// Its 37118.6 differs from the 37120.6 that kTransitionLast expects for the same state. A value
// taken from the wrong section would therefore show.
const Configuration kSecondLast = {2,       1,         nullptr,   1, "-229.9611111111",
                                   "4.602", "37118.6", "0.92468", 1, "2110"};
// State 1 is root 0 of block 1 measured from root 0 of block 2: -230.1234567890 + 230.1302468024 =
// 0.0067900134, printed as 0.006790.
const Transition kTransitionFirst = {0, 1, "-230.130246802", "-6262.162", 1,
                                     0, 3, "0.006790",       "0.185",     "1490.2"};
const Transition kTransitionLast = {0, 1, "-230.130246802", "-6262.162", 3,
                                    1, 1, "0.169136",       "4.602",     "37120.6"};

// The expected rows 0 and 4 are the first and last of the 5. A fresh value is returned on each
// call, so a case may alter its copy, as moved does.
Want first_block() {
    return {.kind = "casscf_states",
            .status = Status::Ok,
            .start_line = 32,
            .rows = 5,
            .parents = 2,
            .configurations = {{0, kFirst}, {4, kFirstLast}}};
}
Want second_block() {
    return {.kind = "casscf_states",
            .status = Status::Ok,
            .start_line = 45,
            .rows = 3,
            .parents = 2,
            .configurations = {{0, kSecond}, {2, kSecondLast}}};
}
// The one parent stands for the LOWEST ROOT line, and the three rows for states 1 to 3.
Want transitions() {
    return {.kind = "casscf_transitions",
            .status = Status::Ok,
            .start_line = 56,
            .rows = 3,
            .parents = 1,
            .transitions = {{0, kTransitionFirst}, {2, kTransitionLast}}};
}
// `start` is the line of the title and `line` the one at fault. They are equal when the title
// itself is damaged, as with 45 and 45 for the lost letter in NROOTS.
Want malformed(const char* kind, std::uint64_t start, std::uint64_t line, std::string text,
               std::string reason) {
    return {.kind = kind,
            .status = Status::Malformed,
            .start_line = start,
            .line = line,
            .line_text = std::move(text),
            .reason = std::move(reason)};
}

// This and the two forms below are the tail of the reader's messages. The cases put the specific
// complaint in front and expect_section compares the whole string, so a change of wording in the
// reader must be made here too.
constexpr const char* kTitleForm =
    "the title reads 'CAS-SCF STATES FOR BLOCK n MULT= m NROOTS= k', with 'IRREP= x' before "
    "NROOTS in a run with symmetry";
constexpr const char* kConfigurationForm =
    "a configuration line reads 'weight [index]: occupation', the occupation of 0, 1 and 2";
constexpr const char* kTransitionForm =
    "a row reads 'state: root multiplicity dE/a.u. dE/eV dE/cm**-1'";

// `w` at another line.
Want moved(Want w, std::uint64_t start) {
    // Only the start moves; `line` is left alone, so this suits a section that was read whole,
    // where `line` is 0.
    w.start_line = start;
    return w;
}

struct Case {
    const char* name;
    std::string text;
    std::vector<Want> sections;  // in file order, both kinds
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failure would not show the case by its short name.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

std::vector<Case> cases() {
    const std::string two = fixture("orca4_two_blocks.out");
    return {
        {"two blocks and their transition energies",
         two,
         {first_block(), second_block(), transitions()}},
        // A fault in one section leaves the others whole.
        {"an occupation of a digit that is none",
         with_line(two, 37, "      0.03101 [     9]: 1013"),
         {malformed("casscf_states", 32, 37, "      0.03101 [     9]: 1013",
                    "the occupation '1013' is not one of 0, 1 and 2 per active orbital"),
          second_block(), transitions()}},
        {"a line inside a block that is none of its own",
         with_line(two, 42, "junk"),
         {malformed(
              "casscf_states", 32, 42, "junk",
              std::string("a configuration line, a ROOT line or a blank line was expected: ") +
                  kConfigurationForm),
          second_block(), transitions()}},
        {"a title whose NROOTS lost a letter",
         with_line(two, 45, "CAS-SCF STATES FOR BLOCK  2 MULT= 1 NROOT= 2"),
         {first_block(),
          malformed("casscf_states", 45, 45, "CAS-SCF STATES FOR BLOCK  2 MULT= 1 NROOT= 2",
                    std::string("'NROOTS=' was expected after the multiplicity, not 'NROOT=': ") +
                        kTitleForm),
          transitions()}},
        {"a title in another case",
         with_line(two, 56, "SA-CASSCF TRANSITION energies"),
         {first_block(), second_block(),
          malformed("casscf_transitions", 56, 56, "SA-CASSCF TRANSITION energies",
                    "a damaged title: 'SA-CASSCF TRANSITION ENERGIES' was expected, alone on its "
                    "line")}},
        {"a transition row that lost its last number",
         with_line(two, 63, "   2:    1    3   0.129124     3.514"),
         {first_block(), second_block(),
          malformed("casscf_transitions", 56, 63, "   2:    1    3   0.129124     3.514",
                    std::string("the energy in cm**-1 is missing: ") + kTransitionForm)}},
        {"a configuration that is not UTF-8",
         with_line(two, 39, "      0.87021 [     0]: 2110 \xff"),
         {malformed("casscf_states", 32, 39, "      0.87021 [     0]: 2110 \xff",
                    std::string(kr::kNotUtf8)),
          second_block(), transitions()}},
        // Outside a section a line that is not UTF-8 is no title, and the
        // title after it is not taken without its rule.
        {"a rule, a line that is not UTF-8, a title",
         "---------------------------------------------\n\xff\n" + two.substr(two.find("CAS-SCF")),
         {moved(second_block(), 16), moved(transitions(), 27)}},
        {"cut off inside a block",
         first_lines(two, 40),
         {{.kind = "casscf_states",
           .status = Status::Incomplete,
           .start_line = 32,
           .rows = 4,
           .parents = 2,
           .line = 40,
           .line_text = "      0.09415 [     8]: 1021",
           .reason = std::string(kr::kEndsInside),
           .configurations = {{0, kFirst}}}}},
        {"cut off inside the transition energies",
         first_lines(two, 63),
         {first_block(),
          second_block(),
          {.kind = "casscf_transitions",
           .status = Status::Incomplete,
           .start_line = 56,
           .rows = 2,
           .parents = 1,
           .line = 63,
           .line_text = "   2:    1    3   0.129124     3.514  28339.6",
           .reason = std::string(kr::kEndsInside),
           .transitions = {{0, kTransitionFirst}}}}},
    };
}

class CasscfKindsCase : public ::testing::TestWithParam<Case> {};

// Read together, and each kind alone: the same outcomes of each kind.
TEST_P(CasscfKindsCase, ReadsTheText) {
    const Case& c = GetParam();
    for (const kr::Request& request :
         {kBoth, kr::Request{.casscf_states = true}, kr::Request{.casscf_transitions = true}}) {
        // The outcomes of a kind not asked for must be absent altogether, malformed ones included,
        // so they are filtered out here and the count below is exact.
        std::vector<Want> wanted;
        for (const Want& w : c.sections)
            if (request.asks(std::string_view(w.kind) == "casscf_states"
                                 ? kr::SectionKind::CasscfStates
                                 : kr::SectionKind::CasscfTransitions))
                wanted.push_back(w);
        for_each_reading(c.text, [&](std::string_view t, std::size_t piece) {
            const kr::FileOutcome got = kr::read_text(t, request, piece);
            // An empty string means that no property was found broken. This check covers the
            // outcome as a whole, whatever the case expects of its sections.
            EXPECT_EQ(check::broken_property(got, t, request), "");
            // Keeps the indexing of got.sections within bounds. Inside the lambda the assertion
            // ends this one reading, and the other piece sizes and line ends are still tried.
            ASSERT_EQ(got.sections.size(), wanted.size());
            // One counter per kind: for block, block, transitions the indices passed are 0, 1, 0.
            // They start afresh for each reading.
            std::size_t index[2] = {0, 0};
            for (std::size_t i = 0; i < wanted.size(); ++i) {
                SCOPED_TRACE("section " + std::to_string(i));
                const std::size_t k = std::string_view(wanted[i].kind) == "casscf_states" ? 0 : 1;
                expect_section(got.sections[i], index[k]++, wanted[i]);
            }
        });
    }
}

// GoogleTest wants parameter names that are unique and made of letters, digits and underscores, so
// the sentence that names a case goes through the shared helper first.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    return kelvaro::test_support::case_name(info.param.name);
}

// cases() runs when the tests are registered, before any test body, so the fixture is read at that
// point; ValuesIn keeps its own copy of the cases.
INSTANTIATE_TEST_SUITE_P(CasscfKinds, CasscfKindsCase, ::testing::ValuesIn(cases()), case_name);

// The real outputs: every block and transition table they print, where it
// starts, its roots and configurations (grep and awk over the text), and
// its first and last row as printed.
TEST(CasscfKindsRealFiles, EverySection) {
    const std::filesystem::path dir(KELVARO_REAL_DATA);
    // A missing directory skips the test. Once the directory exists, a file absent from it is a
    // failure, through the error number checked below.
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << dir << " is not there";
    struct Real {
        const char* file;
        std::vector<Want> sections;
    };
    // `roots` comes before `rows`, and both are plain integers, so a swap would compile. The last
    // row is derived from the count: with 8 rows, `first` is checked at row 0 and `last` at row 7.
    auto block = [](std::uint64_t start, std::int64_t roots, std::int64_t rows, Configuration first,
                    Configuration last) {
        return Want{.kind = "casscf_states",
                    .status = Status::Ok,
                    .start_line = start,
                    .rows = rows,
                    .parents = roots,
                    .configurations = {{0, first}, {rows - 1, last}}};
    };
    // The files differ in ways the reader must bear: an irrep in the first alone, blocks numbered
    // from 0 in the last three, and occupations of 4 or 7 digits. Indices follow the print, so the
    // last of 4 rows is 1 in one file and 4 in another.
    const std::vector<Real> reals = {
        {"orca3.0_casscf_be_atom_sym.out",
         {block(695, 1, 4,
                {1, 1, "Ag", 0, "-14.6164970070", nullptr, nullptr, "0.90187", 0, "2000"},
                {1, 1, "Ag", 0, "-14.6164970070", nullptr, nullptr, "0.03271", 1, "0200"})}},
        {"orca4.2_casscf.out",
         {block(719, 2, 8,
                {1, 3, nullptr, 0, "-229.2311746960", nullptr, nullptr, "0.96404", 3, "1210"},
                {1, 3, nullptr, 1, "-229.1080504048", "3.350", "27022.7", "0.00647", 12, "0112"}),
          block(735, 2, 9,
                {2, 1, nullptr, 0, "-229.2384776874", nullptr, nullptr, "0.60888", 0, "2200"},
                {2, 1, nullptr, 1, "-229.0690150289", "4.611", "37192.8", "0.00450", 17, "0112"}),
          {.kind = "casscf_transitions",
           .status = Status::Ok,
           .start_line = 752,
           .rows = 3,
           .parents = 1,
           .transitions =
               {{0, {0, 1, "-229.238477687", "-6237.896", 1, 0, 3, "0.007303", "0.199", "1602.8"}},
                {2,
                 {0, 1, "-229.238477687", "-6237.896", 3, 1, 1, "0.169463", "4.611",
                  "37192.8"}}}}}},
        {"orca6.0_casscf_be_atom.out",
         {block(605, 1, 4,
                {0, 1, nullptr, 0, "-14.6164970082", nullptr, nullptr, "0.90188", 0, "2000"},
                {0, 1, nullptr, 0, "-14.6164970082", nullptr, nullptr, "0.03271", 4, "0200"})}},
        {"orca6.1_casscf_qdpt_ce_td.out",
         {block(
             2451, 7, 49,
             {0, 2, nullptr, 0, "-8853.1172256222", nullptr, nullptr, "0.56677", 0, "1000000"},
             {0, 2, nullptr, 6, "-8853.1160148495", "0.033", "265.7", "0.00000", 2, "0010000"})}},
        {"orca6.1_casscf_qdpt_cerocene.out",
         {block(
             1985, 7, 49,
             {0, 2, nullptr, 0, "-9468.4423269218", nullptr, nullptr, "1.00000", 0, "1000000"},
             {0, 2, nullptr, 6, "-9468.4320751072", "0.279", "2250.0", "0.00000", 6, "0000001"})}},
    };
    for (const Real& real : reals) {
        SCOPED_TRACE(real.file);
        const kr::FileOutcome got = kr::read_path((dir / real.file).string(), kBoth);
        // These two assertions stand in the test body itself, so a file that cannot be read or has
        // another number of sections ends the test, and the files after it are not tried.
        ASSERT_EQ(got.error_number, 0);
        ASSERT_EQ(got.sections.size(), real.sections.size());
        // Counted per kind as in the parameterized test, and reset for each file.
        std::size_t index[2] = {0, 0};
        for (std::size_t i = 0; i < real.sections.size(); ++i) {
            const std::size_t k =
                std::string_view(real.sections[i].kind) == "casscf_states" ? 0 : 1;
            expect_section(got.sections[i], index[k]++, real.sections[i]);
        }
    }
}

}  // namespace
