// The NEVPT2 energy tables (total, transition, correction): each read whole,
// tables cut off by the end of the file, and every kind of line that cannot
// be read inside one, through the reader at every piece size with LF and
// CRLF line ends. The expected values are the texts of the lines.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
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
namespace check = kelvaro::fuzz::reader;
using kr::Status;

// One state's row as printed: its fields after the state's number, the
// numbers as their text ("" for a column the table does not print).
struct State {
    // The numbers are kept as a table prints them, so the same root can carry different state
    // numbers in two tables of one file.
    std::uint32_t state;
    std::uint32_t root;
    std::uint32_t mult;
    // The empty defaults let a row name only the columns its table has. Each column left at "" is
    // then required to be null rather than zero.
    const char* energy_eh = "";
    const char* energy_cm = "";
    const char* delta_eh = "";
    const char* delta_ev = "";
    const char* delta_cm = "";
};

// Builds a row of the total energies table. The three delta columns stay "", so a delta value in
// such a row fails the comparison.
State total(std::uint32_t s, std::uint32_t r, std::uint32_t m, const char* eh, const char* cm) {
    return {s, r, m, eh, cm};
}
// Builds a row of the transition or correction table, which have the same columns. The two empty
// strings fill the energy columns, so the order here must follow the order of the fields in State.
State delta(std::uint32_t s, std::uint32_t r, std::uint32_t m, const char* eh, const char* ev,
            const char* cm) {
    return {s, r, m, "", "", eh, ev, cm};
}

struct Table {
    Status status;
    std::uint64_t start_line;
    std::string variant;
    std::vector<State> states;
    std::uint64_t line = 0;  // incomplete: the file's last line
};

// Looks a column up by name, so the checks don't depend on the column order. The reference belongs
// to the table passed in, which must outlive it and have at least one column.
const ka::Column& named(const ka::Table& t, std::string_view name) {
    for (const ka::Column& c : t.columns())
        if (c.name() == name) return c;
    // A fatal assertion can't be used in a function that returns a value, so the failure is
    // recorded and the first column stands in to let the test go on.
    ADD_FAILURE() << "no column " << name;
    return t.column(0);
}

// A float64 cell against its text, bit for bit (glibc's strtod rounds
// correctly); "" wants null.
std::string real_cell(const char* text) {
    // The empty text must be caught before strtod, which would turn it into 0.0 and make a missing
    // value look like a real zero.
    if (*text == '\0') return "null";
    char buf[32];
    // Writes the 64 bits as "0x" and 16 hex digits, 19 bytes with the terminator. For example
    // "-100.500000" becomes 0xc059200000000000. Comparing bits also tells -0.0 from 0.0, which a
    // comparison of values would not.
    std::snprintf(
        buf, sizeof buf, "0x%016llx",
        static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(std::strtod(text, nullptr))));
    return buf;
}

// Compares one section with its expected table: first the outcome's own fields, then the cells of
// both of its tables. The trace names the table in each failure, since one test checks several.
void expect_table(const kr::SectionOutcome& s, const Table& want, std::size_t index) {
    SCOPED_TRACE("table " + std::to_string(index) + " " + want.variant);
    EXPECT_EQ(s.kind, kr::SectionKind::Nevpt2);
    EXPECT_EQ(s.index, index);
    // The statuses are compared by name so that a mismatch prints words, and the reader's reason
    // is added to explain an unexpected failure.
    EXPECT_EQ(kr::status_name(s.status), kr::status_name(want.status)) << s.reason;
    EXPECT_EQ(s.start_line, want.start_line);
    EXPECT_EQ(s.variant, want.variant);
    EXPECT_EQ(s.line, want.line);
    // Fatal, because the loops below index rows up to the expected count and must not run past a
    // shorter table.
    ASSERT_EQ(s.rows->num_rows(), static_cast<std::int64_t>(want.states.size()));
    // Each state has exactly one child row. The class lines below a state in the correction table
    // therefore add nothing to the count.
    EXPECT_EQ(s.children, std::vector<std::uint32_t>(want.states.size(), 1));
    // With one row per state, row i of the rows and row i of the parents describe the same state,
    // so the same checks apply to both.
    for (const ka::Table* t : {s.rows.get(), s.parents.get()}) {
        for (std::size_t i = 0; i < want.states.size(); ++i) {
            const State& w = want.states[i];
            const auto r = static_cast<std::int64_t>(i);
            SCOPED_TRACE("state " + std::to_string(w.state));
            // Text cells are rendered within double quotes, unlike the numbers below, so the
            // expected variant gets them too.
            EXPECT_EQ(check::cell(named(*t, "variant"), r), '"' + want.variant + '"');
            EXPECT_EQ(check::cell(named(*t, "state"), r), std::to_string(w.state));
            EXPECT_EQ(check::cell(named(*t, "root"), r), std::to_string(w.root));
            EXPECT_EQ(check::cell(named(*t, "multiplicity"), r), std::to_string(w.mult));
            EXPECT_EQ(check::cell(named(*t, "energy_eh"), r), real_cell(w.energy_eh));
            EXPECT_EQ(check::cell(named(*t, "energy_cm"), r), real_cell(w.energy_cm));
            EXPECT_EQ(check::cell(named(*t, "delta_eh"), r), real_cell(w.delta_eh));
            EXPECT_EQ(check::cell(named(*t, "delta_ev"), r), real_cell(w.delta_ev));
            EXPECT_EQ(check::cell(named(*t, "delta_cm"), r), real_cell(w.delta_cm));
        }
    }
}

// Reads the fixture afresh for each caller, so a test may edit its copy. If it can't be read, the
// failure is recorded and an empty text is returned.
std::string fixture() {
    const std::optional<std::string> text =
        contents(std::filesystem::path(KELVARO_TEST_DATA) / "nevpt2" / "three_tables.out");
    EXPECT_TRUE(text);
    return text.value_or("");
}

// The fixture's tables as its lines print them.
const Table kTotal{Status::Ok,
                   4,
                   "total",
                   {total(0, 0, 3, "-100.500000", "-22057144.500000"),
                    total(1, 0, 1, "-100.600000", "-22079091.870000"),
                    total(2, 1, 1, "-100.400125", "-22035224.566250")}};
// State 1 is missing because it is the lowest root, which the other energies are measured from:
// -100.500000 minus -100.600000 gives 0.100000 for state 0, and -100.400125 gives 0.199875 for
// state 2.
const Table kTransition{Status::Ok,
                        15,
                        "transition",
                        {delta(0, 0, 3, "0.100000", "2.721", "21947.5"),
                         delta(2, 1, 1, "0.199875", "5.439", "43867.6")}};
// Only the state rows are expected here. The class lines in the blocks below them are checked by
// the reader but give no rows.
const Table kCorrection{Status::Ok,
                        25,
                        "correction",
                        {delta(0, 0, 3, "-0.000250", "-0.007", "-54.9"),
                         delta(2, 1, 1, "0.012000", "0.327", "2633.7")}};

// The text's lines up to line `n` (1-based, included).
std::string first_lines(std::string_view text, std::size_t n) {
    // After each step this is the offset just past a line feed, so the result keeps the last
    // line's end. The text must hold at least n line feeds: a failed find gives npos, and adding 1
    // wraps it to 0.
    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i) at = text.find('\n', at) + 1;
    return std::string(text.substr(0, at));
}

// Reads the text in each of the ways the helper offers and requires the same tables every time.
// Line numbers can be shared by all the readings because changing the line ends doesn't change the
// count of lines.
void expect_read(std::string_view text, const std::vector<Table>& want) {
    const kr::Request request{.nevpt2 = true};
    for_each_reading(text, [&](std::string_view t, std::size_t piece) {
        const kr::FileOutcome got = kr::read_text(t, request, piece);
        // The properties are checked against t, the text this reading was really given, not
        // against the original. An empty string means that none is broken.
        EXPECT_EQ(check::broken_property(got, t, request), "");
        // Fatal only for this reading: it leaves the lambda, and the remaining readings still run.
        ASSERT_EQ(got.sections.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) expect_table(got.sections[i], want[i], i);
    });
}

TEST(Nevpt2, ReadsTheThreeTables) {
    expect_read(fixture(), {kTotal, kTransition, kCorrection});
}

TEST(Nevpt2, TitlesWithTrailingBlanksAndTablesAlone) {
    std::string text = fixture();
    const std::string title = " NEVPT2 TOTAL ENERGIES\n";
    text.replace(text.find(title), title.size(), " NEVPT2 TOTAL ENERGIES   \n");
    expect_read(first_lines(text, 13), {kTotal});
    // The correction table alone, ended by the rule after its last class
    // block's blank line.
    const std::string correction = "x\n" + text.substr(text.find("STATE  ROOT") - 90);
    Table alone = kCorrection;
    alone.start_line = 3;
    // Cuts the text at the first pair of blank lines, then puts back the last line's feed, one
    // blank line and a rule, so that the rule is what ends the table.
    expect_read(correction.substr(0, correction.find("\n\n\n")) + "\n\n------\n", {alone});
}

TEST(Nevpt2, TablesWithoutStates) {
    const std::string text =
        "-----------------------\n NEVPT2 TOTAL ENERGIES\n-----------------------\n"
        "STATE   ROOT MULT  Energy/a.u.   MRCI SOC BLOCK INPUT (cm**-1)\n\n"
        "-----------------------------\n NEVPT2 TRANSITION ENERGIES\n------\n\n"
        "LOWEST ROOT (ROOT 0, MULT 1) =   -1.5 Eh -40.817 eV\n\n"
        "STATE ROOT MULT  DE/a.u.     DE/eV    DE/cm**-1\n"
        "----------\n";
    // The first table's labels are followed by a blank line, the second's directly by a rule. Both
    // end a table without rows, which is Empty rather than Malformed, and leave its line at 0.
    expect_read(text, {{Status::Empty, 2, "total", {}}, {Status::Empty, 7, "transition", {}}});
}

// The file ends inside a table: its rows read whole are kept; a row cut off
// without its line feed is not read.
TEST(Nevpt2, CutOffByTheEndOfTheFile) {
    const std::string text = fixture();
    Table total_cut = kTotal;
    total_cut.status = Status::Incomplete;
    total_cut.states.resize(2);
    total_cut.line = 11;
    expect_read(first_lines(text, 11), {total_cut});
    // The partial line counts as the file's last line although it gives no row. Its "-100.4" would
    // pass for a number, while the printed value is -100.400125.
    total_cut.line = 12;
    const std::string cut_row = first_lines(text, 11) + "   2:    1    1  -100.4";
    expect_read(cut_row, {total_cut});
    Table correction_cut = kCorrection;
    correction_cut.status = Status::Incomplete;
    correction_cut.line = 40;
    expect_read(first_lines(text, 40), {kTotal, kTransition, correction_cut});
}

// One line of the fixture replaced: the table it stands in is malformed at
// it, with its reason; the tables before it are whole, the ones after it
// are read.
struct Fault {
    // Becomes the name of the test case, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    // Counted from 1 in the fixture. Changing the fixture's lines means changing these numbers and
    // the tables' start lines together.
    std::size_t line;
    // The replacement has no line feed; the test adds it when it joins the lines.
    std::string text;
    std::string reason;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Fault.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const Fault& f, std::ostream* os) {
    *os << f.name;
}

std::vector<Fault> faults() {
    const std::string total_labels =
        "expected the column labels 'STATE ROOT MULT Energy/a.u. MRCI SOC BLOCK INPUT (cm**-1)'";
    // Shared by the transition and correction tables. The message has single blanks between the
    // words, while the printed labels have wider gaps.
    const std::string delta_labels =
        "expected the column labels 'STATE ROOT MULT DE/a.u. DE/eV DE/cm**-1'";
    const std::string lowest =
        "expected 'LOWEST ROOT (ROOT r, MULT m) = energy Eh energy eV' before the transition "
        "energies";
    return {
        {"no_rule_under_the_title", 5, " ", "the title is not followed by a rule of '-'"},
        {"text_in_the_preamble", 7, "the diagonal energies", total_labels},
        {"labels_of_another_table", 9, "STATE ROOT MULT  DE/a.u.     DE/eV    DE/cm**-1",
         total_labels},
        {"total_energy_not_a_number", 10, "   0:    0    3  -100.5x0000    EDIAG[0] -2.5",
         "'-100.5x0000' is not a number"},
        {"ediag_of_another_state", 11, "   1:    0    1  -100.600000    EDIAG[2] -2.5",
         "expected 'EDIAG[1]' before the energy in cm-1, found 'EDIAG[2]'"},
        {"total_row_without_ediag", 11, "   1:    0    1  -100.600000",
         "expected a row 'state: root mult energy EDIAG[state] energy'"},
        {"state_without_its_colon", 12, "   2     1    1  -100.400125    EDIAG[2] -2.5",
         "expected a state number and ':', found '2'"},
        {"multiplicity_zero", 12, "   2:    1    0  -100.400125    EDIAG[2] -2.5",
         "expected a multiplicity, found '0'"},
        {"root_beyond_32_bits", 12, "   2:    4294967296    1  -1.0    EDIAG[2] -2.5",
         "expected a root number, found '4294967296'"},
        {"lowest_root_missing", 18, "STATE ROOT MULT  DE/a.u.     DE/eV    DE/cm**-1", lowest},
        {"lowest_root_energy_in_ev_missing", 18,
         "LOWEST ROOT (ROOT 0, MULT 1) =   -100.600000000 Eh", lowest},
        {"lowest_root_multiplicity_not_a_number", 18,
         "LOWEST ROOT (ROOT 0, MULT x) =   -100.600000000 Eh -2737.462 eV",
         "'x' is not a multiplicity"},
        {"transition_labels_misspelt", 20, "STATE ROOT MULT  DE/a.u.     DE/ev    DE/cm**-1",
         delta_labels},
        {"transition_row_missing_a_value", 21, "   0:   0    3   0.100000     2.721",
         "expected a row 'state: root mult DE/a.u. DE/eV DE/cm**-1'"},
        {"transition_row_with_one_value_too_many", 22,
         "   2:   1    1   0.199875     5.439  43867.6  1.0",
         "expected a row 'state: root mult DE/a.u. DE/eV DE/cm**-1'"},
        {"text_after_the_transition_rows", 23, "some other line of six words",
         "expected a state number and ':', found 'some'"},
        {"correction_labels_missing", 27, "   0:    0    3  -0.000250     -0.007    -54.9",
         delta_labels},
        {"correction_value_not_a_number", 28, "   0:    0    3  -0.000250     -0.0.07    -54.9",
         "'-0.0.07' is not a number"},
        {"no_blank_under_the_state_row", 29, "   Class     DE/a.u.       DE/eV     DE/cm**-1",
         "expected a blank line after the state's row"},
        {"class_labels_missing", 30, "   V0_ijab   0.000100      0.003      21.9  (-40.00%)",
         "expected the column labels 'Class DE/a.u. DE/eV DE/cm**-1'"},
        {"class_share_without_its_percent", 31,
         "   V0_ijab   0.000100      0.003      21.9  (-40.00)",
         "expected a share '(percent%)', found '(-40.00)'"},
        {"class_without_its_name", 32, "   -0.000350     -0.010     -76.8  (140.00%)",
         "expected a row 'class DE/a.u. DE/eV DE/cm**-1 (share%)'"},
        {"class_named_by_a_number", 32, "   1e5     -0.000350     -0.010     -76.8  (140.00%)",
         "expected a class name, found '1e5'"},
        {"class_value_not_a_number", 39, "   V1_i      0.010000      0.27z    2194.7  (83.33%)",
         "'0.27z' is not a number"},
        {"text_after_a_class_block", 41, "TIMINGS NEVPT2", delta_labels},
        {"not_utf8", 21, "   0:   0    3   0.1\xff", std::string(kr::kNotUtf8)},
    };
}

class Nevpt2Fault : public ::testing::TestWithParam<Fault> {};

TEST_P(Nevpt2Fault, MalformsItsTableAtTheLine) {
    const Fault& f = GetParam();
    const std::string original = fixture();
    std::vector<std::string> lines;
    // Each line is stored without its line feed. The fixture must end with one, since a failed
    // find would send the position back to 0 and the loop would not end.
    for (std::size_t at = 0; at < original.size();) {
        const std::size_t end = original.find('\n', at);
        lines.push_back(original.substr(at, end - at));
        at = end + 1;
    }
    lines[f.line - 1] = f.text;
    std::string text;
    for (const std::string& l : lines) text += l + '\n';
    const std::vector<Table> tables = {kTotal, kTransition, kCorrection};
    std::size_t bad = 0;
    while (bad + 1 < tables.size() && tables[bad + 1].start_line <= f.line) ++bad;
    struct Want {
        Status status;
        std::uint64_t start_line;
        std::uint64_t line;
        std::string line_text;
    };
    const kr::Request request{.nevpt2 = true};
    for_each_reading(text, [&](std::string_view t, std::size_t piece) {
        const kr::FileOutcome got = kr::read_text(t, request, piece);
        EXPECT_EQ(check::broken_property(got, t, request), "");
        ASSERT_EQ(got.sections.size(), tables.size());
        for (std::size_t i = 0; i < tables.size(); ++i) {
            // The neighbours must come out unchanged, which shows that the reader picks up again
            // at the next title after a malformed table.
            if (i != bad) {
                expect_table(got.sections[i], tables[i], i);
                continue;
            }
            const kr::SectionOutcome& s = got.sections[i];
            // The title's line stays as in the whole fixture, while the reported line and its text
            // are those of the replacement.
            expect_outcome(s, "nevpt2", i,
                           Want{Status::Malformed, tables[i].start_line, f.line, f.text});
            EXPECT_EQ(s.reason, f.reason);
            EXPECT_EQ(s.variant, tables[i].variant);
            EXPECT_EQ(s.rows->num_rows(), 0);
        }
    });
}

// Names each case after its fault instead of its index, so a single one can be picked with a test
// filter.
INSTANTIATE_TEST_SUITE_P(Lines, Nevpt2Fault, ::testing::ValuesIn(faults()),
                         [](const auto& c) { return std::string(c.param.name); });

// Here the state numbers differ between tables: root 0 of MULT 3 is state 0 in the totals but
// state 1 in the transitions. Its total lies 0.007268 above the lowest one while the table prints
// 0.007267, so the values must come from the text and not be recomputed.
TEST(Nevpt2RealFiles, EveryTableAsPrinted) {
    const std::filesystem::path dir(KELVARO_REAL_DATA);
    // The real outputs are optional, so without their directory the test is skipped and does not
    // fail.
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << dir << " is not there";
    // SC-NEVPT2 on four roots: MULT 3 roots 0 and 1, MULT 1 roots 0 and 1.
    const std::vector<Table> want = {
        {Status::Ok,
         2776,
         "total",
         {total(0, 0, 3, "-229.950657", "-50468335.756961"),
          total(1, 1, 3, "-229.850585", "-50446372.406789"),
          total(2, 0, 1, "-229.957925", "-50469930.772639"),
          total(3, 1, 1, "-229.829113", "-50441659.749906")}},
        {Status::Ok,
         2789,
         "transition",
         {delta(1, 0, 3, "0.007267", "0.198", "1595.0"),
          delta(2, 1, 3, "0.107340", "2.921", "23558.4"),
          delta(3, 1, 1, "0.128812", "3.505", "28271.0")}},
        {Status::Ok,
         2800,
         "correction",
         {delta(1, 0, 3, "-0.000036", "-0.001", "-7.8"),
          delta(2, 1, 3, "-0.023087", "-0.628", "-5067.1"),
          delta(3, 1, 1, "-0.040650", "-1.106", "-8921.7")}},
    };
    const kr::FileOutcome got =
        kr::read_path((dir / "orca4.2_casscf.out").string(), {.nevpt2 = true});
    ASSERT_EQ(got.sections.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) expect_table(got.sections[i], want[i], i);
    // No other real file prints these tables.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        // Passes over the file checked above and everything that isn't an .out file;
        // subdirectories are not entered.
        if (entry.path().extension() != ".out" || entry.path().filename() == "orca4.2_casscf.out")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        // Even a malformed or incomplete table would count as a section, so an empty list means
        // that no title was taken for one of these tables.
        EXPECT_TRUE(kr::read_path(entry.path().string(), {.nevpt2 = true}).sections.empty());
    }
}

}  // namespace
