// The final CASSCF states and the SA-CASSCF transition energies: each
// layout of ORCA 3 to 6 (the irrep in the title, several blocks and their
// transition energies, one blank line before the next box), the iteration
// prints and the look-alike sections that are not read, the damaged lines
// that make a section malformed and the texts that end inside one, at every
// piece size with LF and CRLF line ends; then the real outputs. Expected
// values are the texts of the fixtures' lines.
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

#include "reader/kinds/casscf_states/casscf_states.hpp"
#include "test_support.hpp"
#include "text/cursors.hpp"
#include "text/line_stream.hpp"

namespace {

namespace cs = kelvaro::reader::kinds::casscf_states;
namespace text = kelvaro::text;
using kelvaro::test_support::contents;
using kelvaro::test_support::for_each_reading;

// How a section ended for this test. Ok is the default that Got starts with, Malformed is set when
// the parser returns Fault, and Incomplete is set after the whole text is read if the parser still
// stands inside a section.
enum class Status { Ok, Malformed, Incomplete };

// Gives a status as a word so that a failed comparison prints "malformed" rather than a number.
// Callers wrap one side in std::string, which makes EXPECT_EQ compare the characters; two plain
// const char* would be compared as pointers.
const char* status_name(Status s) {
    switch (s) {
        case Status::Ok:
            return "ok";
        case Status::Malformed:
            return "malformed";
        case Status::Incomplete:
            return "incomplete";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // that checks enum switches can point out a newly added Status.
    return "?";
}

// What the parser gave for one section, as a consumer would keep it: a
// fault drops its rows.
struct GotConfiguration {
    double weight;
    std::uint32_t index;
    // An owned string, built from the parser's value in configuration(), so it stays valid after
    // the line it was read from is gone.
    std::string occupation;
};
struct GotRoot {
    cs::Root root;
    std::vector<GotConfiguration> configurations;
};
// One section as collected by Recorder. kind and start_line must stay the first two members, since
// start() builds a Got from just these two, by position, and leaves the rest to the default
// initializers.
struct Got {
    cs::Section kind;
    std::uint64_t start_line;
    Status status = Status::Ok;
    std::optional<cs::Block> block = {};
    std::vector<GotRoot> roots = {};
    std::optional<cs::Lowest> lowest = {};
    std::vector<cs::Transition> transitions = {};
    // Stays 0 unless the parser returns End, so a section that is malformed or cut off keeps 0.
    // CasscfStatesCut relies on this.
    std::uint64_t end_line = 0;  // the line of End
    std::size_t rows = 0;        // the lines that were a Row
    std::uint64_t line = 0;      // malformed: the fault's site
    std::string line_text = {};
    std::string reason = {};
};

// Drives the parser as the reader's consumers do: its wants, the rules as
// markers, and a last line cut off by the end of the text (no line feed)
// not read inside a section, whose end is then not known.
class Recorder final : public text::LineConsumer, private cs::Sink {
public:
    Recorder() : parser_(*this) {}

    // Hands the parser's own wish on to the stream, so the parser's state decides from line to
    // line whether the stream delivers a line, a marker or a skip.
    text::Want want() const noexcept override { return parser_.want(); }
    void marker() override { parser_.rule(); }
    void skip() override {}
    // Called by the stream with each line it delivers. The parser may call start(), block(),
    // root() and the other sink methods during parser_.line(), so by the time the returned step is
    // handled here, got_.back() is the section which that step belongs to.
    void line(std::string_view line) override {
        // at_end_ is set between the last feed() and finish(), so a line arriving with it set is
        // the last one, without a line feed. Inside a section it is dropped, because a number such
        // as 0.1691 may be the front part of a longer one. Outside a section it is still given to
        // the parser.
        if (at_end_ && parser_.in_section()) return;
        // Must be taken before parser_.line(), which can itself open a section or close one;
        // afterwards the answer would describe the state behind this line.
        const bool inside = parser_.in_section();
        switch (parser_.line(line, line_number())) {
            case cs::Step::More:
                break;
            case cs::Step::Row:
                ++got_.back().rows;
                break;
            case cs::Step::End:
                got_.back().end_line = line_number();
                break;
            case cs::Step::Fault: {
                // A damaged title faults at the line that started its section.
                if (!inside) {
                    // A fault outside a section means that this same call opened one and found its
                    // title damaged. start() then recorded the current line, so the two numbers
                    // agree. If the parser reported a fault without calling start(), back() would
                    // be an older section and the check would fail.
                    EXPECT_EQ(got_.back().start_line, line_number());
                }
                Got& g = got_.back();
                const kelvaro::parsers::section::Fault& f = parser_.fault();
                g.status = Status::Malformed;
                // The site and reason are copied into the Got here, while the parser's fault still
                // describes this line; later lines go through the same parser.
                g.line = f.site.line;
                g.line_text = f.site.text;
                g.reason = f.reason;
                // What was collected before the fault is thrown away, as a consumer must not use
                // half a section. The block from the title and the count in rows are left as they
                // were.
                g.roots.clear();
                g.transitions.clear();
                g.lowest.reset();
                break;
            }
        }
    }

    // Feeds the text in pieces and returns the sections in text order. substr() shortens the last
    // piece by itself: 10 bytes with a piece of 4 go in as 4, 4 and 2. piece must not be 0, or the
    // loop would never advance. The result is moved out of got_, so a Recorder serves for one
    // text.
    std::vector<Got> read(std::string_view t, std::size_t piece) {
        text::LineStream stream(*this, true);
        for (std::size_t at = 0; at < t.size(); at += piece) stream.feed(t.substr(at, piece));
        // Has to stand between the last feed() and finish(). Set earlier, it would make line()
        // drop complete lines inside a section; set later, the cut-off last line would be parsed
        // as if it were whole.
        at_end_ = true;
        stream.finish();
        // An open section at this point never saw the line that ends it. What was read of it is
        // kept, in contrast to a malformed section, and just the status tells that more may have
        // followed.
        if (parser_.in_section()) got_.back().status = Status::Incomplete;
        return std::move(got_);
    }

private:
    // The parser calls this while it handles the title line, so line_number() is the title's line.
    // Everything that follows is added to this new last element until the next start().
    void start(cs::Section kind) override { got_.push_back({kind, line_number()}); }
    void block(const cs::Block& b) override { got_.back().block = b; }
    void root(const cs::Root& r) override { got_.back().roots.push_back({r, {}}); }
    void configuration(const cs::Configuration& c) override {
        // A configuration belongs to the latest root, so the parser has to report the root first.
        // Without this check a wrong order would call back() on an empty vector, which is
        // undefined, instead of failing the test.
        ASSERT_FALSE(got_.back().roots.empty());
        got_.back().roots.back().configurations.push_back(
            {c.weight, c.index, std::string(c.occupation)});
    }
    void lowest(const cs::Lowest& l) override { got_.back().lowest = l; }
    void transition(const cs::Transition& t) override { got_.back().transitions.push_back(t); }

    cs::Parser parser_;
    std::vector<Got> got_;
    bool at_end_ = false;
};

// Uses a fresh Recorder for each reading, so no parser state, section or at_end_ flag carries over
// from one piece size to the next.
std::vector<Got> read(std::string_view t, std::size_t piece) {
    Recorder r;
    return r.read(t, piece);
}

// The bit pattern of a double. memcpy is the well-defined way to get it; reading the double
// through a pointer to an integer type would break the aliasing rules.
std::uint64_t bits(double d) {
    std::uint64_t b = 0;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// The value against its text, bit for bit; glibc's strtod rounds correctly.
::testing::AssertionResult same(double got, const char* text) {
    // The expected value is converted from the printed text at run time, so the tables can hold
    // the digits exactly as the output prints them. Comparing bits allows no tolerance: a result
    // one unit off in the last place fails, and so does -0.0 against "0.000".
    const double want = std::strtod(text, nullptr);
    if (bits(got) == bits(want)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got << " is not " << text;
}
::testing::AssertionResult same(const std::optional<double>& got, const char* text) {
    // A null text stands for a value that the line does not print, and then the optional must be
    // empty. This keeps "not printed" apart from zero: root 0 has no delta at all, while a root
    // level with it prints 0.000 and must give a value.
    if (text == nullptr) {
        if (!got) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << *got << " where none is printed";
    }
    if (!got) return ::testing::AssertionFailure() << "none, not " << text;
    return same(*got, text);
}

// ---------------------------------------------------------------------------
// What a section holds, as printed.

struct Configuration {
    const char* weight;
    std::uint32_t index;
    const char* occupation;
};
struct Root {
    std::uint32_t root;
    const char* eh;
    const char* ev;  // null for root 0
    const char* cm;
    std::vector<Configuration> configurations;
};
// One expected line of the transition energies. state counts the lines from 1, while root counts
// from 0 within its multiplicity, so the two differ and neither can be derived from the other
// alone.
struct Row {
    std::uint32_t state, root, multiplicity;
    const char *eh, *ev, *cm;
};
struct Lowest {
    std::uint32_t root, multiplicity;
    const char *eh, *ev;
};
// An expected section of either kind. expect_section() looks at kind first and then at the members
// of that kind, so those of the other kind may keep their defaults. Initialization goes by
// position, which is why a transitions entry still has to fill the members for States before it
// reaches lowest and rows. Not to be confused with text::Want, which Recorder::want() returns.
struct Want {
    cs::Section kind;
    std::uint64_t start_line;
    std::uint64_t end_line;
    // States.
    std::uint32_t block = 0;
    std::uint32_t multiplicity = 0;
    std::optional<std::string> irrep = {};
    std::uint32_t nroots = 0;
    std::vector<Root> roots = {};
    // Transitions.
    std::optional<Lowest> lowest = {};
    std::vector<Row> rows = {};
};

// Compares one section that was read to its end with its expected form. A failed ASSERT leaves
// just this function, so a caller's loop still goes on to the next section.
void expect_section(const Got& g, const Want& w) {
    SCOPED_TRACE("the section at line " + std::to_string(w.start_line));
    EXPECT_EQ(status_name(g.status), std::string(status_name(Status::Ok))) << g.reason;
    EXPECT_EQ(g.kind, w.kind);
    EXPECT_EQ(g.start_line, w.start_line);
    EXPECT_EQ(g.end_line, w.end_line);
    // The number of Row steps the parser should have returned, derived from the expected content.
    // For States each root counts 1 plus its configurations: kOrca3Block gives (1 + 3) + (1 + 2) =
    // 7. For Transitions it is the number of rows; the LOWEST ROOT line and the column header are
    // not counted.
    std::size_t rows = 0;
    if (w.kind == cs::Section::States) {
        ASSERT_TRUE(g.block);
        EXPECT_EQ(g.block->block, w.block);
        EXPECT_EQ(g.block->multiplicity, w.multiplicity);
        EXPECT_EQ(g.block->irrep, w.irrep);
        EXPECT_EQ(g.block->roots, w.nroots);
        // The parser must not have reported anything that belongs to the other kind of section;
        // the Transitions branch makes the same check for block and roots.
        EXPECT_FALSE(g.lowest);
        EXPECT_TRUE(g.transitions.empty());
        // The sizes are asserted, not just expected, because the loop below indexes both vectors
        // with the same i. The same holds for the configurations and the transitions.
        ASSERT_EQ(g.roots.size(), w.roots.size());
        for (std::size_t i = 0; i < w.roots.size(); ++i) {
            const GotRoot& gr = g.roots[i];
            const Root& wr = w.roots[i];
            SCOPED_TRACE("root " + std::to_string(wr.root));
            EXPECT_EQ(gr.root.root, wr.root);
            EXPECT_TRUE(same(gr.root.energy_eh, wr.eh));
            EXPECT_TRUE(same(gr.root.delta_ev, wr.ev));
            EXPECT_TRUE(same(gr.root.delta_cm, wr.cm));
            ASSERT_EQ(gr.configurations.size(), wr.configurations.size());
            for (std::size_t k = 0; k < wr.configurations.size(); ++k) {
                EXPECT_TRUE(same(gr.configurations[k].weight, wr.configurations[k].weight));
                EXPECT_EQ(gr.configurations[k].index, wr.configurations[k].index);
                EXPECT_EQ(gr.configurations[k].occupation, wr.configurations[k].occupation);
            }
            rows += 1 + wr.configurations.size();
        }
    } else {
        EXPECT_FALSE(g.block);
        EXPECT_TRUE(g.roots.empty());
        ASSERT_TRUE(g.lowest);
        ASSERT_TRUE(w.lowest);
        EXPECT_EQ(g.lowest->root, w.lowest->root);
        EXPECT_EQ(g.lowest->multiplicity, w.lowest->multiplicity);
        EXPECT_TRUE(same(g.lowest->energy_eh, w.lowest->eh));
        EXPECT_TRUE(same(g.lowest->energy_ev, w.lowest->ev));
        ASSERT_EQ(g.transitions.size(), w.rows.size());
        for (std::size_t i = 0; i < w.rows.size(); ++i) {
            const cs::Transition& gt = g.transitions[i];
            const Row& wt = w.rows[i];
            SCOPED_TRACE("state " + std::to_string(wt.state));
            EXPECT_EQ(gt.state, wt.state);
            EXPECT_EQ(gt.root, wt.root);
            EXPECT_EQ(gt.multiplicity, wt.multiplicity);
            EXPECT_TRUE(same(gt.delta_eh, wt.eh));
            EXPECT_TRUE(same(gt.delta_ev, wt.ev));
            EXPECT_TRUE(same(gt.delta_cm, wt.cm));
        }
        rows = w.rows.size();
    }
    // Every ROOT, configuration and transition line is a Row, and no other.
    EXPECT_EQ(g.rows, rows);
}

// Reads a test file whole. ASSERT cannot be used in a function that returns a value, so an
// unreadable file is reported with EXPECT and an empty text goes back; the caller then finds too
// few sections and fails as well.
std::string fixture(const char* name) {
    const std::filesystem::path path =
        std::filesystem::path(KELVARO_TEST_DATA) / "casscf_states" / name;
    const std::optional<std::string> read = contents(path);
    EXPECT_TRUE(read) << path;
    return read.value_or("");
}

template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    // Takes the test's name from the case's own name member. GoogleTest requires the names within
    // one instantiation to be unique, so two cases of a table must not share a name.
    return kelvaro::test_support::case_name(info.param.name);
}

constexpr auto States = cs::Section::States;
constexpr auto Transitions = cs::Section::Transitions;

// The fixtures' sections, as their lines print them.
const Want kOrca3Block{
    States,
    38,
    50,
    1,
    1,
    "Ag",
    2,
    {{0,
      "-15.1107654321",
      nullptr,
      nullptr,
      {{"0.91402", 0, "2000"}, {"0.02866", 2, "0020"}, {"0.02865", 3, "0002"}}},
     {1, "-14.8899123456", "6.010", "48471.9", {{"0.94111", 1, "0200"}, {"0.00004", 12, "0011"}}}}};

const Want kOrca4Triplets{
    States,
    32,
    44,
    1,
    3,
    std::nullopt,
    2,
    {{0, "-230.1234567890", nullptr, nullptr, {{"0.95512", 3, "1210"}, {"0.03101", 9, "1012"}}},
     {1,
      "-230.0011223344",
      "3.328",
      "26847.6",
      {{"0.87021", 0, "2110"}, {"0.09415", 8, "1021"}, {"0.00733", 12, "0112"}}}}};

const Want kOrca4Singlets{
    States,
    45,
    55,
    2,
    1,
    std::nullopt,
    2,
    {{0, "-230.1302468024", nullptr, nullptr, {{"0.61234", 0, "2200"}, {"0.33321", 13, "0220"}}},
     {1, "-229.9611111111", "4.602", "37118.6", {{"0.92468", 1, "2110"}}}}};

// The zeros, the nullopt and the empty list fill the members for States, which are not looked at
// for this kind. The energies agree with the two blocks above: root 0 of the triplets less root 0
// of the singlets is -230.1234567890 + 230.1302468024 = 0.0067900134, printed as 0.006790 for
// state 1.
const Want kOrca4Transitions{Transitions,
                             56,
                             67,
                             0,
                             0,
                             std::nullopt,
                             0,
                             {},
                             Lowest{0, 1, "-230.130246802", "-6262.162"},
                             {{1, 0, 3, "0.006790", "0.185", "1490.2"},
                              {2, 1, 3, "0.129124", "3.514", "28339.6"},
                              {3, 1, 1, "0.169136", "4.602", "37120.6"}}};

// Covers several edge values: a title that gives no block number is expected as block 0, root 1
// prints deltas of 0.000 and 0.0 that must be present and not empty, and the weights 1.00000 and
// 0.00000 show that both ends of the range are accepted.
const Want kOrca6Doublets{
    States,
    4,
    18,
    0,
    2,
    std::nullopt,
    3,
    {{0,
      "-7702.4433221100",
      nullptr,
      nullptr,
      {{"0.51234", 0, "1000000"}, {"0.30012", 5, "0000010"}, {"0.18711", 1, "0100000"}}},
     {1,
      "-7702.4433221095",
      "0.000",
      "0.0",
      {{"0.70101", 6, "0000001"}, {"0.29843", 2, "0010000"}}},
     {2,
      "-7702.4419876543",
      "0.036",
      "292.9",
      {{"1.00000", 4, "0000100"}, {"0.00000", 1, "0100000"}}}}};

// The second run in the same text. Its block is 0 again, so a block number does not identify a
// section within a text; the start line does.
const Want kOrca6Singlet{
    States,
    39,
    47,
    0,
    1,
    std::nullopt,
    1,
    {{0, "-28.5432109876", nullptr, nullptr, {{"0.88888", 0, "2000"}, {"0.04321", 11, "0002"}}}}};

// A test file with the sections expected from it, in the order in which they stand in the text.
struct FileCase {
    const char* name;
    const char* file;
    std::vector<Want> sections;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter. Without
// it the struct would be shown as raw bytes. The overloads for Damage and Cut serve the same
// purpose.
void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

class CasscfStatesFile : public ::testing::TestWithParam<FileCase> {};

// Each layout, read whole; the iteration prints (a bare BLOCK line between
// the INITIAL CI STATE CHECK lines), the NEVPT2 transition energies and
// ORCA 6.1's spin-determinant ROOT lines are none of the sections.
TEST_P(CasscfStatesFile, ReadsEverySection) {
    const FileCase& c = GetParam();
    const std::string text = fixture(c.file);
    for_each_reading(text, [&](std::string_view t, std::size_t piece) {
        const std::vector<Got> got = read(t, piece);
        // Besides guarding the index below, the exact count is what proves that look-alike
        // sections are ignored: one of them read by mistake would add an element.
        ASSERT_EQ(got.size(), c.sections.size());
        for (std::size_t i = 0; i < got.size(); ++i) expect_section(got[i], c.sections[i]);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, CasscfStatesFile,
    ::testing::Values(FileCase{"orca3_irrep", "orca3_irrep.out", {kOrca3Block}},
                      FileCase{"orca4_two_blocks_and_transitions",
                               "orca4_two_blocks.out",
                               {kOrca4Triplets, kOrca4Singlets, kOrca4Transitions}},
                      FileCase{
                          "orca6_two_runs", "orca6_two_runs.out", {kOrca6Doublets, kOrca6Singlet}}),
    case_name<FileCase>);

// ---------------------------------------------------------------------------
// A damaged line: the section it stands in is malformed there, with the
// reason; the sections before and after it are read as ever.

constexpr std::string_view kTitleForm =
    "the title reads 'CAS-SCF STATES FOR BLOCK n MULT= m NROOTS= k', with 'IRREP= x' before "
    "NROOTS in a run with symmetry";
// This and the other form texts are the common endings of the parser's messages. The tests compare
// reasons character by character, so a change of wording in the parser has to be made here too.
constexpr std::string_view kRootForm =
    "a ROOT line reads 'ROOT n:  E= x Eh', then 'x eV  x cm**-1' for every root but root 0";
constexpr std::string_view kConfigurationForm =
    "a configuration line reads 'weight [index]: occupation', the occupation of 0, 1 and 2";
constexpr std::string_view kLowestForm =
    "the line reads 'LOWEST ROOT (ROOT n ,MULT m) = x Eh x eV'";
constexpr std::string_view kTransitionForm =
    "a row reads 'state: root multiplicity dE/a.u. dE/eV dE/cm**-1'";
constexpr std::string_view kEndForm =
    "the section ends, after its blank lines, at the line of dashes over what ORCA prints next";
constexpr std::string_view kHeaderReason =
    "the column header 'STATE ROOT MULT DE/a.u. DE/eV DE/cm**-1' was expected after the LOWEST "
    "ROOT line";

// Joins a message as the parser prints it: the specific reason first and the general form after
// it, although the arguments come the other way round. A reason therefore has to bring its own ":
// " at the end.
std::string with(std::string_view form, std::string_view reason) {
    return std::string(reason) + std::string(form);
}

// One replaced line and the fault it must cause. line and replacement are used twice: to build the
// damaged text, and as the site and the line text that the fault has to report. A case therefore
// fits only damage that is noticed on the very line that was changed.
struct Damage {
    const char* name;
    const char* file;
    std::uint64_t line;       // the line replaced
    const char* replacement;  // its new text
    std::size_t section;      // the index of the section made malformed
    std::string reason;
};

void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.name;
}

// `text` with its line `number` (from 1) made `replacement`.
std::string replaced(std::string_view text, std::uint64_t number, std::string_view replacement) {
    std::string out;
    text::LineCursor lines(text);
    std::uint64_t n = 0;
    // Each line is written back with a plain '\n', and the changed line is replaced one for one.
    // An empty replacement leaves a blank line and does not remove the line, so the numbers of the
    // lines after it, and with them the start lines of later sections, do not move.
    while (const std::optional<std::string_view> l = lines.next()) {
        ++n;
        out += n == number ? replacement : *l;
        out += '\n';
    }
    // Catches a table entry that names a line past the end of the file, which would otherwise
    // leave the text undamaged.
    EXPECT_LE(number, n);
    return out;
}

std::vector<Damage> damages() {
    const char* f4 = "orca4_two_blocks.out";
    return {
        // Titles (lines 32, 45, 56; and orca3's 38).
        {"title_multiplicity", f4, 32, "CAS-SCF STATES FOR BLOCK  1 MULT= x NROOTS= 2", 0,
         "the multiplicity 'x' is not a number of 32 bits"},
        {"title_zero_multiplicity", f4, 45, "CAS-SCF STATES FOR BLOCK  2 MULT= 0 NROOTS= 2", 1,
         "the multiplicity '0' is not one"},
        {"title_in_another_case", f4, 32, "CAS-SCF States FOR BLOCK  1 MULT= 3 NROOTS= 2", 0,
         with(kTitleForm, "a damaged title: ")},
        {"title_without_its_blank", f4, 45, "CAS-SCF STATES FOR BLOCK2 MULT= 1 NROOTS= 2", 1,
         with(kTitleForm, "a damaged title: ")},
        {"title_without_nroots", f4, 32, "CAS-SCF STATES FOR BLOCK  1 MULT= 3", 0,
         with(kTitleForm,
              "'NROOTS=' was expected after the multiplicity, not the end of the line: ")},
        {"title_nroots_zero", f4, 32, "CAS-SCF STATES FOR BLOCK  1 MULT= 3 NROOTS= 0", 0,
         "NROOTS= 0: a block has at least one root"},
        {"title_with_more", f4, 45, "CAS-SCF STATES FOR BLOCK  2 MULT= 1 NROOTS= 2 x", 1,
         with(kTitleForm, "unexpected 'x' after the number of roots: ")},
        {"title_irrep_missing", "orca3_irrep.out", 38,
         "CAS-SCF STATES FOR BLOCK  1 MULT= 1 IRREP= NROOTS= 2", 0,
         with(kTitleForm, "the irrep is missing after 'IRREP=': ")},
        {"title_without_underline", f4, 33, "", 0,
         "the title is not followed by its underline, a line of dashes"},
        {"text_before_the_first_root", f4, 34, "  (CSF basis)", 0,
         with(kRootForm, "the first ROOT line was expected after the title: ")},
        // ROOT lines (35 and 38, 48 and 51).
        {"root_energy", f4, 35, "ROOT   0:  E=    -230.12345x7890 Eh", 0,
         "the energy in Eh '-230.12345x7890' is not a number"},
        {"root_0_with_its_delta", f4, 48,
         "ROOT   0:  E=    -230.1302468024 Eh  0.000 eV      0.0 cm**-1", 1,
         with(kRootForm,
              "unexpected '0.000 eV      0.0 cm**-1' after the energy of root 0, which is "
              "printed alone: ")},
        {"root_1_without_its_delta", f4, 38, "ROOT   1:  E=    -230.0011223344 Eh", 0,
         with(kRootForm, "the energy above root 0 in eV is missing: ")},
        {"root_1_without_cm", f4, 51, "ROOT   1:  E=    -229.9611111111 Eh  4.602 eV", 1,
         with(kRootForm, "the energy above root 0 in cm**-1 is missing: ")},
        {"root_in_au", f4, 38, "ROOT   1:  E=    -230.0011223344 au  3.328 eV  26847.6 cm**-1", 0,
         with(kRootForm, "'Eh' was expected after the energy, not 'au': ")},
        {"root_renumbered", f4, 38, "ROOT   2:  E=    -230.0011223344 Eh  3.328 eV  26847.6 cm**-1",
         0, "root 2 where root 1 was expected: the roots of a block are numbered from 0 in order"},
        {"root_without_colon", f4, 35, "ROOT   0   E=    -230.1234567890 Eh", 0,
         with(kRootForm, "':' was expected after the root number, not 'E=': ")},
        {"root_beyond_nroots", f4, 42, "ROOT   2:  E=    -229.9 Eh  6.0 eV  48000.0 cm**-1", 0,
         "root 2 after the last of the 2 roots that NROOTS announces"},
        {"roots_end_early", f4, 38, "", 0, "the roots end after 1 of the 2 that NROOTS announces"},
        // Configuration lines (36, 37, 39-41, 49, 50, 52).
        {"weight", f4, 36, "      0.9x512 [     3]: 1210", 0,
         "the weight '0.9x512' is not a number"},
        {"weight_above_one", f4, 49, "      1.61234 [     0]: 2200", 1,
         "the weight '1.61234' is not between 0 and 1"},
        {"weight_negative", f4, 40, "      -0.09415 [     8]: 1021", 0,
         with(kConfigurationForm,
              "a configuration line, a ROOT line or a blank line was expected: ")},
        {"index", f4, 37, "      0.03101 [     9x]: 1012", 0,
         "the index of the configuration '9x' is not a number of 32 bits"},
        {"index_without_bracket", f4, 39, "      0.87021      0]: 2110", 0,
         with(kConfigurationForm, "'[' was expected after the weight, not '0]:': ")},
        {"index_without_colon", f4, 52, "      0.92468 [     1] 2110", 1,
         with(kConfigurationForm, "':' was expected after '[index]', not '2110': ")},
        {"occupation_letter", f4, 41, "      0.00733 [    12]: 01x2", 0,
         "the occupation '01x2' is not one of 0, 1 and 2 per active orbital"},
        {"occupation_short", f4, 50, "      0.33321 [    13]: 022", 1,
         "the occupation '022' has 3 orbitals, the block's first 4"},
        {"occupation_missing", f4, 36, "      0.95512 [     3]:", 0,
         with(kConfigurationForm, "the occupation is missing: ")},
        {"occupation_and_more", f4, 37, "      0.03101 [     9]: 1012 x", 0,
         with(kConfigurationForm, "unexpected 'x' after the occupation: ")},
        {"unknown_line_among_roots", f4, 41, "   Weight of the configurations", 0,
         with(kConfigurationForm,
              "a configuration line, a ROOT line or a blank line was expected: ")},
        {"rule_right_after_the_roots", f4, 42, "---------------------------------------------", 0,
         with(kConfigurationForm,
              "a configuration line, a ROOT line or a blank line was expected: ")},
        // After the last root (42, 43 and 53, 54).
        {"text_after_the_roots", f4, 43, "   some note", 0,
         with(kEndForm,
              "a blank line or the end of the block was expected after its last root 1: ")},
        {"root_after_the_blank", f4, 54, "ROOT   2:  E=    -229.9 Eh  6.0 eV  48000.0 cm**-1", 1,
         with(kEndForm,
              "a blank line or the end of the block was expected after its last root 1: ")},
        // The rule that ends a block stands over the next title: damaged,
        // the block is malformed and the title after it still read.
        {"rule_over_the_next_block", f4, 44, "#---------------------------------------------", 0,
         with(kEndForm,
              "a blank line or the end of the block was expected after its last root 1: ")},
        {"rule_over_the_transitions", f4, 55, "#-----------------------------", 1,
         with(kEndForm,
              "a blank line or the end of the block was expected after its last root 1: ")},
        {"title_word_cut", f4, 45, "CAS-SCF STATE FOR BLOCK  2 MULT= 1 NROOTS= 2", 1,
         with(kTitleForm, "a damaged title: ")},
        {"title_after_a_character", f4, 32, "#CAS-SCF STATES FOR BLOCK  1 MULT= 3 NROOTS= 2", 0,
         with(kTitleForm, "a damaged title: ")},
        // The transition energies (56 to 66).
        {"transitions_title", f4, 56, "SA-CASSCF TRANSITION ENERGIES (CASSCF)", 2,
         "a damaged title: 'SA-CASSCF TRANSITION ENERGIES' was expected, alone on its line"},
        {"transitions_title_in_another_case", f4, 56, "SA-CASSCF Transition Energies", 2,
         "a damaged title: 'SA-CASSCF TRANSITION ENERGIES' was expected, alone on its line"},
        {"transitions_title_word_cut", f4, 56, "SA-CASSC TRANSITION ENERGIES", 2,
         "a damaged title: 'SA-CASSCF TRANSITION ENERGIES' was expected, alone on its line"},
        {"transitions_without_underline", f4, 57, "", 2,
         "the title is not followed by its underline, a line of dashes"},
        {"lowest_missing", f4, 59, "STATE   ROOT MULT  DE/a.u.    DE/eV    DE/cm**-1", 2,
         with(kLowestForm, "the LOWEST ROOT line was expected after the title: ")},
        {"lowest_without_ev", f4, 59, "LOWEST ROOT (ROOT 0 ,MULT 1) =   -230.130246802 Eh", 2,
         with(kLowestForm, "the energy in eV is missing: ")},
        {"lowest_energy", f4, 59, "LOWEST ROOT (ROOT 0 ,MULT 1) =   -230.13O246802 Eh -6262.162 eV",
         2, "the energy in Eh '-230.13O246802' is not a number"},
        {"lowest_multiplicity", f4, 59,
         "LOWEST ROOT (ROOT 0 ,MULT ) =   -230.130246802 Eh -6262.162 eV", 2,
         with(kLowestForm, "the multiplicity is missing: ")},
        {"header_short", f4, 61, "STATE   ROOT MULT  DE/a.u.    DE/eV", 2,
         std::string(kHeaderReason)},
        {"header_other", f4, 61, "STATE   ROOT MULT  DE/a.u.    DE/eV    DE/nm", 2,
         std::string(kHeaderReason)},
        {"row_short", f4, 63, "   2:    1    3   0.129124     3.514", 2,
         with(kTransitionForm, "the energy in cm**-1 is missing: ")},
        {"row_renumbered", f4, 63, "   4:    1    3   0.129124     3.514  28339.6", 2,
         "state 4 where state 2 was expected: the states are numbered from 1 in order"},
        {"row_multiplicity", f4, 64, "   3:    1    0   0.169136     4.602  37120.6", 2,
         "the multiplicity '0' is not one"},
        {"row_energy", f4, 62, "   1:    0    3   0.006790     0.1-85   1490.2", 2,
         "the energy in eV '0.1-85' is not a number"},
        {"row_and_more", f4, 62, "   1:    0    3   0.006790     0.185   1490.2  x", 2,
         with(kTransitionForm, "unexpected 'x' after the energy in cm**-1: ")},
        {"text_after_the_rows", f4, 66, "  (state averaged)", 2,
         with(kEndForm, "a blank line or the end of the transition energies was expected: ")},
    };
}

class CasscfStatesDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(CasscfStatesDamage, MalformedAtTheLine) {
    const Damage& d = GetParam();
    const std::string text = replaced(fixture(d.file), d.line, d.replacement);
    // The undamaged file, read once, is the reference for the number of sections, their start
    // lines and the sizes of the untouched ones.
    const std::vector<Got> whole = read(fixture(d.file), 4096);
    for_each_reading(text, [&](std::string_view t, std::size_t piece) {
        const std::vector<Got> got = read(t, piece);
        // Damage must neither hide a section nor add one, even when it hits a title: a title that
        // can no longer be read still opens its section on the same line.
        ASSERT_EQ(got.size(), whole.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE("section " + std::to_string(i));
            EXPECT_EQ(got[i].start_line, whole[i].start_line);
            // Around the damaged section the parser has to recover. Sizes are enough for the
            // comparison here, since the values of the intact file are checked in
            // ReadsEverySection.
            if (i != d.section) {
                EXPECT_EQ(status_name(got[i].status), std::string("ok")) << got[i].reason;
                EXPECT_EQ(got[i].roots.size(), whole[i].roots.size());
                EXPECT_EQ(got[i].transitions.size(), whole[i].transitions.size());
                continue;
            }
            EXPECT_EQ(status_name(got[i].status), std::string("malformed"));
            EXPECT_EQ(got[i].line, d.line);
            // The reported text must be the bare line, without any line end, in the CRLF readings
            // as well.
            EXPECT_EQ(got[i].line_text, d.replacement);
            EXPECT_EQ(got[i].reason, d.reason);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Lines, CasscfStatesDamage, ::testing::ValuesIn(damages()),
                         case_name<Damage>);

// ---------------------------------------------------------------------------
// A text that ends inside a section leaves it incomplete with what was
// read; a last line without its line feed (cut anywhere) is not read.

struct Cut {
    const char* name;
    std::size_t lines;  // of orca4_two_blocks.out, kept whole
    const char* tail;   // then this, without a line feed
    std::vector<Status> statuses;
    std::size_t roots;           // of the last section
    std::size_t configurations;  // of its last root
    std::size_t transitions;
};

void PrintTo(const Cut& c, std::ostream* os) {
    *os << c.name;
}

class CasscfStatesCut : public ::testing::TestWithParam<Cut> {};

TEST_P(CasscfStatesCut, Incomplete) {
    const Cut& c = GetParam();
    const std::string whole = fixture("orca4_two_blocks.out");
    text::LineCursor lines(whole);
    for (std::size_t i = 0; i < c.lines; ++i) ASSERT_TRUE(lines.next());
    // position() is where the cursor stands after the kept lines, so the prefix ends with a
    // complete line. The tail follows with no line feed, which makes it the last line that
    // Recorder drops inside a section.
    const std::string text = whole.substr(0, lines.position()) + c.tail;
    for_each_reading(text, [&](std::string_view t, std::size_t piece) {
        const std::vector<Got> got = read(t, piece);
        ASSERT_EQ(got.size(), c.statuses.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(status_name(got[i].status), std::string(status_name(c.statuses[i])));
        const Got& last = got.back();
        // No End was returned, so the line recorded for it keeps its initial 0.
        EXPECT_EQ(last.end_line, 0u);
        ASSERT_EQ(last.roots.size(), c.roots);
        // back() on an empty vector is undefined, and a section cut right after its title has no
        // roots yet.
        if (c.roots != 0) {
            EXPECT_EQ(last.roots.back().configurations.size(), c.configurations);
        }
        EXPECT_EQ(last.transitions.size(), c.transitions);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Ends, CasscfStatesCut,
    ::testing::Values(Cut{"after_a_configuration", 40, "", {Status::Incomplete}, 2, 2, 0},
                      Cut{"inside_a_configuration",
                          40,
                          "      0.00733 [    12]: 01",
                          {Status::Incomplete},
                          2,
                          2,
                          0},
                      Cut{"after_the_blank_lines", 43, "", {Status::Incomplete}, 2, 3, 0},
                      Cut{"after_the_title", 45, "", {Status::Ok, Status::Incomplete}, 0, 0, 0},
                      Cut{"inside_the_rows",
                          63,
                          "   3:    1    1   0.1691",
                          {Status::Ok, Status::Ok, Status::Incomplete},
                          0,
                          0,
                          2}),
    case_name<Cut>);

// ---------------------------------------------------------------------------
// The real outputs. Expected values are copied from their lines (grep -n
// "CAS-SCF STATES FOR BLOCK", "^ROOT", "\]:" and "SA-CASSCF").

struct RealSection {
    cs::Section kind;
    std::uint64_t start_line, end_line;
    std::uint32_t block, multiplicity;
    std::optional<std::string> irrep;
    std::uint32_t nroots;
    std::size_t configurations;  // of the whole block
    const char* first_eh;        // root 0
    // Must hold one configuration, since the test reads front() without a check of its own.
    Root last;                   // its energies and its last configuration only
};

// An empty list of sections is a check too: nothing in that file may be taken for a section.
struct RealFile {
    const char* file;
    std::vector<RealSection> sections;
};

TEST(CasscfStatesRealFiles, SectionsAndValues) {
    const std::filesystem::path dir(KELVARO_REAL_DATA);
    // Real outputs are optional, so a missing directory skips the test. Once the directory exists,
    // each listed file has to be there, and one that cannot be read fails at the ASSERT below.
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << dir << " is not there";
    const RealFile reals[] = {
        {"orca3.0_casscf_be_atom_sym.out",
         {{States,
           695,
           705,
           1,
           1,
           "Ag",
           1,
           4,
           "-14.6164970070",
           {0, "-14.6164970070", nullptr, nullptr, {{"0.03271", 1, "0200"}}}}}},
        {"orca4.2_casscf.out",
         {{States,
           719,
           734,
           1,
           3,
           std::nullopt,
           2,
           8,
           "-229.2311746960",
           {1, "-229.1080504048", "3.350", "27022.7", {{"0.00647", 12, "0112"}}}},
          {States,
           735,
           751,
           2,
           1,
           std::nullopt,
           2,
           9,
           "-229.2384776874",
           {1, "-229.0690150289", "4.611", "37192.8", {{"0.00450", 17, "0112"}}}}}},
        {"orca6.0_casscf_be_atom.out",
         {{States,
           605,
           615,
           0,
           1,
           std::nullopt,
           1,
           4,
           "-14.6164970082",
           {0, "-14.6164970082", nullptr, nullptr, {{"0.03271", 4, "0200"}}}}}},
        {"orca6.1_casscf_qdpt_ce_td.out",
         {{States,
           2451,
           2511,
           0,
           2,
           std::nullopt,
           7,
           49,
           "-8853.1172256222",
           {6, "-8853.1160148495", "0.033", "265.7", {{"0.00000", 2, "0010000"}}}}}},
        {"orca6.1_casscf_qdpt_cerocene.out",
         {{States,
           1985,
           2045,
           0,
           2,
           std::nullopt,
           7,
           49,
           "-9468.4423269218",
           {6, "-9468.4320751072", "0.279", "2250.0", {{"0.00000", 6, "0000001"}}}}}},
        // Files of other runs hold none.
        {"orca5.0_tddft_dvb.out", {}},
        {"orca6.1_uks_opt_fe2.out", {}},
    };
    for (const RealFile& r : reals) {
        SCOPED_TRACE(r.file);
        const std::optional<std::string> text = contents(dir / r.file);
        ASSERT_TRUE(text);
        // Two piece sizes stand in for the full set of readings used on the small fixtures. Pieces
        // of 61 bytes cut through many lines, and pieces of 4096 hold many lines at once.
        for (const std::size_t piece : {std::size_t{61}, std::size_t{4096}}) {
            const std::vector<Got> got = read(*text, piece);
            // The SA-CASSCF transition energies follow the blocks of ORCA 4.2.
            const bool transitions = std::string_view(r.file) == "orca4.2_casscf.out";
            // RealSection has no members for transition rows, so that section is not in the table.
            // For orca4.2_casscf.out the count is 2 blocks + 1 = 3, and the extra section is the
            // last one, checked after the loop.
            ASSERT_EQ(got.size(), r.sections.size() + (transitions ? 1 : 0));
            for (std::size_t i = 0; i < r.sections.size(); ++i) {
                const Got& g = got[i];
                const RealSection& w = r.sections[i];
                SCOPED_TRACE("section at " + std::to_string(w.start_line));
                EXPECT_EQ(status_name(g.status), std::string("ok")) << g.reason;
                EXPECT_EQ(g.start_line, w.start_line);
                EXPECT_EQ(g.end_line, w.end_line);
                ASSERT_TRUE(g.block);
                EXPECT_EQ(g.block->block, w.block);
                EXPECT_EQ(g.block->multiplicity, w.multiplicity);
                EXPECT_EQ(g.block->irrep, w.irrep);
                EXPECT_EQ(g.block->roots, w.nroots);
                // The title's number of roots must match the roots delivered. As no listed block
                // has 0 roots, this also makes front() and back() below valid.
                ASSERT_EQ(g.roots.size(), w.nroots);
                std::size_t configurations = 0;
                for (const GotRoot& root : g.roots) configurations += root.configurations.size();
                EXPECT_EQ(configurations, w.configurations);
                EXPECT_TRUE(same(g.roots.front().root.energy_eh, w.first_eh));
                const GotRoot& last = g.roots.back();
                EXPECT_EQ(last.root.root, w.last.root);
                EXPECT_TRUE(same(last.root.energy_eh, w.last.eh));
                EXPECT_TRUE(same(last.root.delta_ev, w.last.ev));
                EXPECT_TRUE(same(last.root.delta_cm, w.last.cm));
                ASSERT_FALSE(last.configurations.empty());
                const Configuration& lc = w.last.configurations.front();
                EXPECT_TRUE(same(last.configurations.back().weight, lc.weight));
                EXPECT_EQ(last.configurations.back().index, lc.index);
                EXPECT_EQ(last.configurations.back().occupation, lc.occupation);
            }
            if (transitions)
                expect_section(got.back(), {Transitions,
                                            752,
                                            763,
                                            0,
                                            0,
                                            std::nullopt,
                                            0,
                                            {},
                                            Lowest{0, 1, "-229.238477687", "-6237.896"},
                                            {{1, 0, 3, "0.007303", "0.199", "1602.8"},
                                             {2, 1, 3, "0.130427", "3.549", "28625.5"},
                                             {3, 1, 1, "0.169463", "4.611", "37192.8"}}});
        }
    }
}

}  // namespace
