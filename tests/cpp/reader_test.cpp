// The reader's one pass over a file: each section's status, start line,
// offending line and reason, its rows and parents, the file's version,
// termination, line count and first line that is not UTF-8. Every case is
// read at several piece sizes, with LF and with CRLF line ends, and must come
// out the same every time; the expected values are those of the case's text.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reader/consumer.hpp"
#include "reader/read.hpp"
#include "reader/schema.hpp"
#include "reader_check.hpp"
#include "test_support.hpp"

namespace {

namespace kr = kelvaro::reader;
namespace ka = kelvaro::reader;
using kelvaro::test_support::contents;
using kelvaro::test_support::expect_outcome;
using kelvaro::test_support::for_each_piece_size;
using kelvaro::test_support::for_each_reading;
using kelvaro::test_support::unless_it_holds_cr;
using kelvaro::test_support::value;
namespace check = kelvaro::fuzz::reader;
using kr::SectionKind;
using kr::Status;

// ---------------------------------------------------------------------------
// Expected rows, written as the text has them

struct Component {
    // The numbers stay as the text writes them and go through f32 only when compared, so an
    // expectation can be checked against the text character by character.
    const char* weight;
    const char* real;
    const char* imag;
    // The widths differ by column: the root is read back as an unsigned 32-bit value, the spin as
    // an unsigned and ms as a signed 8-bit one. The cases reach 4294967295, 255 and -128.
    std::uint32_t root;
    int spin;
    int ms;
};

// A state with no components is still expected to have a row of its own, with nulls where a
// component's values would stand.
struct State {
    std::uint32_t n;
    const char* energy;
    std::vector<Component> components;
};

// The shell column has no field here: expect_loewdin_rows derives it from the type, so the two
// cannot disagree in an expectation.
struct Contribution {
    std::uint32_t atom;
    const char* element;
    const char* type;
    const char* value;
};

// One parent row is expected per orbital, and one row per contribution; an orbital without
// contributions gets a single row with nulls in its place.
struct Orbital {
    std::uint32_t nr;
    const char* energy;
    const char* occupation;
    std::vector<Contribution> contributions;
};

// One line of a block's body: atom, element, orbital type, one value per column.
struct BodyLine {
    // `values` needs an entry for each orbital number given to block(), which indexes it by column
    // without a check.
    std::uint32_t atom;
    const char* element;
    const char* type;
    std::vector<const char*> values;
};

// The orbitals of one block of a Loewdin table, column by column.
std::vector<Orbital> block(std::vector<std::uint32_t> numbers, std::vector<const char*> energies,
                           std::vector<const char*> occupations, std::vector<BodyLine> body) {
    // The text has one line per contribution and one column per orbital, so this transposes it. In
    // kNarrowOrbitals column 0 becomes orbital 5 with Fe dxy 0.0 and H py 1.6, and column 1
    // becomes orbital 6 with 0.8 and 0.0.
    std::vector<Orbital> out;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        Orbital o{numbers[i], energies[i], occupations[i], {}};
        // Each body line gives every orbital one contribution, so all the orbitals of a block have
        // the same atoms and types in the same order, zeros included.
        for (const BodyLine& l : body)
            o.contributions.push_back({l.atom, l.element, l.type, l.values[i]});
        out.push_back(o);
    }
    return out;
}

// Joins the blocks of one table in the order they are printed. The left side is taken by value, so
// it can be appended to without changing the caller's vector.
std::vector<Orbital> operator+(std::vector<Orbital> a, const std::vector<Orbital>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What one section is expected to be. The index counts within a kind, not over the file: a Loewdin
// table, a SOC section and a second table have the indices 0, 0 and 1.
struct Sec {
    SectionKind kind = SectionKind::SOC;
    std::uint32_t index = 0;
    Status status = Status::Ok;
    // Lines are counted from 1 over the whole file. `line`, `line_text` and `reason` keep their 0
    // and empty defaults for sections that end as Ok or Empty.
    std::uint64_t start_line = 0;
    std::uint64_t line = 0;
    std::string line_text;
    std::string reason;
    // Only the vector that belongs to `kind` is compared; the other is ignored by expect_outcome.
    std::vector<State> states;      // SOC
    std::vector<Orbital> orbitals;  // Loewdin
};

// The cases are written as aggregates, so the order of the fields matters: a case that sets only a
// late one, such as `terminated`, either spells out those before it or assigns it afterwards.
struct Case {
    const char* name;
    std::string text;
    // A last line without a line end counts as well: "x\nProgram Version 5.0.3" has 2 lines.
    std::uint64_t lines;
    std::vector<Sec> sections;
    std::optional<std::string> version = std::nullopt;
    bool terminated = false;
    // 0 stands for a file that is UTF-8 throughout, which no real line can be confused with, as
    // lines start at 1.
    std::uint64_t invalid_utf8_line = 0;
    kr::Request request = {.soc = true, .loewdin = true};
};

// gtest names a case by its name rather than by its bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// The binary32 value of a decimal text, correctly rounded (glibc's strtof is).
float f32(const char* text) {
    return std::strtof(text, nullptr);
}

::testing::AssertionResult same_real(const ka::Column& c, std::int64_t row, const char* text) {
    // The bits are compared, not the values, because -0.0 == 0.0 holds for floats and a lost sign
    // would go unnoticed. The case with "-0.0" and "-0" depends on this.
    const float got = value<float>(c, row);
    const float want = f32(text);
    std::uint32_t g = 0;
    std::uint32_t w = 0;
    std::memcpy(&g, &got, 4);
    std::memcpy(&w, &want, 4);
    // NaNs are the one exception to the comparison of bits: two of them match whatever their
    // payload and sign.
    if (g == w || (std::isnan(got) && std::isnan(want))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << c.name() << " row " << row << ": " << got << ", expected " << text;
}

// The cell itself holds a 32-bit index; the column's text() gives the string it stands for.
std::string text_at(const ka::Column& c, std::int64_t row) {
    return std::string(c.text(value<std::int32_t>(c, row)));
}

// The shell of an orbital type: its first letter, in lower case.
std::string shell(const char* type) {
    // std::tolower is undefined for a negative value other than EOF, which a plain char can be for
    // a byte past 127, hence the step through unsigned char. "pz" gives "p" and "dxy" gives "d".
    return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(type[0]))));
}

// Walks the expected states and the rows side by side. `p` indexes the parents table and the child
// counts, while `r` runs on through all the rows: for kSocStates, state 0 takes rows 0 and 1 and
// state 1 takes row 2.
void expect_soc_rows(const kr::SectionOutcome& got, const std::vector<State>& states) {
    const ka::Table& rows = *got.rows;
    const ka::Table& parents = *got.parents;
    // A failed ASSERT leaves this function only, and the caller goes on with the next section. It
    // has to come before the loop, which reads a parent row for each expected state.
    ASSERT_EQ(parents.num_rows(), static_cast<std::int64_t>(states.size()));
    std::int64_t r = 0;
    for (std::size_t p = 0; p < states.size(); ++p) {
        const State& s = states[p];
        SCOPED_TRACE("state " + std::to_string(s.n));
        EXPECT_EQ(value<std::uint32_t>(parents.column(0), static_cast<std::int64_t>(p)), s.n);
        EXPECT_TRUE(same_real(parents.column(1), static_cast<std::int64_t>(p), s.energy));
        // The count is that of the components in the text, so it is 0 for a state without any,
        // although the rows table has one row for it.
        ASSERT_EQ(got.children[p], s.components.size());
        if (s.components.empty()) {
            // The bound is checked before each row is touched, since value() would otherwise be
            // asked for a row the table does not have.
            ASSERT_LT(r, rows.num_rows());
            EXPECT_EQ(value<std::uint32_t>(rows.column(0), r), s.n);
            EXPECT_TRUE(same_real(rows.column(1), r, s.energy));
            // Columns 2 to 7 belong to the component; all of them have to be null in the row that
            // stands for a state without one.
            for (std::size_t c = 2; c < 8; ++c) EXPECT_FALSE(check::valid_at(rows.column(c), r));
            ++r;
            continue;
        }
        for (const Component& e : s.components) {
            ASSERT_LT(r, rows.num_rows());
            // The state's number and energy are repeated in each of its component rows, so every
            // row can be read without the parents table.
            EXPECT_EQ(value<std::uint32_t>(rows.column(0), r), s.n);
            EXPECT_TRUE(same_real(rows.column(1), r, s.energy));
            EXPECT_TRUE(same_real(rows.column(2), r, e.weight));
            EXPECT_TRUE(same_real(rows.column(3), r, e.real));
            EXPECT_TRUE(same_real(rows.column(4), r, e.imag));
            EXPECT_EQ(value<std::uint32_t>(rows.column(5), r), e.root);
            EXPECT_EQ(value<std::uint8_t>(rows.column(6), r), e.spin);
            EXPECT_EQ(value<std::int8_t>(rows.column(7), r), e.ms);
            // The values alone do not show this: a zero read from a null cell would look like a
            // real zero.
            for (std::size_t c = 2; c < 8; ++c) EXPECT_TRUE(check::valid_at(rows.column(c), r));
            ++r;
        }
    }
    // The loop only proves that the expected rows are there; this catches rows left over after the
    // last of them.
    EXPECT_EQ(rows.num_rows(), r);
}

// The Loewdin counterpart of expect_soc_rows, with the same pairing of parent index `p` and
// running row `r`. Three columns belong to the orbital and five to the contribution. For
// kNarrowOrbitals that makes 2 parent rows and 4 rows.
void expect_loewdin_rows(const kr::SectionOutcome& got, const std::vector<Orbital>& orbitals) {
    const ka::Table& rows = *got.rows;
    const ka::Table& parents = *got.parents;
    ASSERT_EQ(parents.num_rows(), static_cast<std::int64_t>(orbitals.size()));
    std::int64_t r = 0;
    for (std::size_t p = 0; p < orbitals.size(); ++p) {
        const Orbital& o = orbitals[p];
        const auto pr = static_cast<std::int64_t>(p);
        SCOPED_TRACE("orbital " + std::to_string(o.nr));
        EXPECT_EQ(value<std::uint32_t>(parents.column(0), pr), o.nr);
        EXPECT_TRUE(same_real(parents.column(1), pr, o.energy));
        EXPECT_TRUE(same_real(parents.column(2), pr, o.occupation));
        ASSERT_EQ(got.children[p], o.contributions.size());
        // `r` is captured by reference, so each call checks the row reached by then. The checks
        // inside are EXPECTs because an ASSERT would leave the lambda only, not the function
        // around it.
        auto parent_columns = [&] {
            EXPECT_EQ(value<std::uint32_t>(rows.column(0), r), o.nr);
            EXPECT_TRUE(same_real(rows.column(1), r, o.energy));
            EXPECT_TRUE(same_real(rows.column(2), r, o.occupation));
        };
        if (o.contributions.empty()) {
            ASSERT_LT(r, rows.num_rows());
            parent_columns();
            // Columns 3 to 7 describe the contribution: atom, element, type, shell and value.
            for (std::size_t c = 3; c < 8; ++c) EXPECT_FALSE(check::valid_at(rows.column(c), r));
            ++r;
            continue;
        }
        for (const Contribution& c : o.contributions) {
            ASSERT_LT(r, rows.num_rows());
            parent_columns();
            EXPECT_EQ(value<std::uint32_t>(rows.column(3), r), c.atom);
            // Element, type and shell are text columns, so they are read through text_at rather
            // than compared as the indices their cells hold.
            EXPECT_EQ(text_at(rows.column(4), r), c.element);
            EXPECT_EQ(text_at(rows.column(5), r), c.type);
            EXPECT_EQ(text_at(rows.column(6), r), shell(c.type));
            EXPECT_TRUE(same_real(rows.column(7), r, c.value));
            ++r;
        }
    }
    EXPECT_EQ(rows.num_rows(), r);
}

// Compares a whole file's outcome. `text` is the form that was actually read, which can differ
// from want.text in its line ends; the expected numbers come from `want` and hold for both forms.
void expect_outcome(const kr::FileOutcome& got, const Case& want, std::string_view text) {
    EXPECT_EQ(got.error_number, 0);
    EXPECT_EQ(got.lines, want.lines);
    EXPECT_EQ(got.has_version, want.version.has_value());
    // The version is compared only where one is expected; the check above already covers a version
    // that should not be there.
    if (want.version) {
        EXPECT_EQ(got.version, *want.version);
    }
    EXPECT_EQ(got.terminated_normally, want.terminated);
    EXPECT_EQ(got.invalid_utf8_line, want.invalid_utf8_line);
    // The general properties are tested on top of the case's own values. An empty string means
    // that none is broken, and otherwise the failure shows which one.
    EXPECT_EQ(check::broken_property(got, text, want.request), "");
    // The loop below indexes got.sections by the expected position, so a wrong count has to end
    // the comparison here.
    ASSERT_EQ(got.sections.size(), want.sections.size());
    for (std::size_t i = 0; i < want.sections.size(); ++i) {
        const kr::SectionOutcome& g = got.sections[i];
        const Sec& w = want.sections[i];
        SCOPED_TRACE("section " + std::to_string(i));
        // This picks the overload from test_support, which takes the kind's name, the index and
        // the expected section; the reason and the rows are compared here.
        expect_outcome(g, kr::kind_name(w.kind), w.index, w);
        EXPECT_EQ(g.reason, w.reason);
        // A section that is not SOC is taken for Loewdin, so a Sec of any further kind would need
        // a branch of its own.
        if (w.kind == SectionKind::SOC)
            expect_soc_rows(g, w.states);
        else
            expect_loewdin_rows(g, w.orbitals);
    }
}

// ---------------------------------------------------------------------------
// Texts

std::string lines(std::initializer_list<std::string_view> ls) {
    // Each line gets a line end, the last one too. A case that needs an unterminated last line
    // appends it to the result with +.
    std::string out;
    for (std::string_view l : ls) {
        out += l;
        out += '\n';
    }
    return out;
}

// These strings are initialised in the order they stand in, so whatever a text is put together
// from has to be defined above it.
const std::string kSocStart = "TD-DFT/TDA SPIN-ORBIT COUPLING";
// The other start of a SOC section. The two differ when no block follows in a finished run: after
// this banner the section is Empty, after kSocStart it is Malformed.
const std::string kBanner = "                         ORCA SPIN-ORBIT COUPLING CALCULATION";
const std::string kBlockHeader = "Eigenvectors of the SOC matrix:";
const std::string kColumnHeads =
    "             E(cm-1)  Weight      Real         Imag     : Root  Spin  Ms";

// Lines 1-11: a section start, its block of two states, the block's end.
const std::string kSoc = lines({
    kSocStart,  // 1
    "",
    kBlockHeader,  // 3
    "",
    kColumnHeads,  // 5
    " STATE  0:      0.00",
    "                      0.91000     -0.27000      0.90000 : 0     1     0",
    "                      0.09000      0.05000     -0.29000 : 1     1    -1",
    " STATE  1:     12.50",  // 9
    "                      1.00000      0.70000      0.71000 : 2     0     0",
    "",  // 11
});
const std::vector<State> kSocStates = {
    {0,
     "0.00",
     {{"0.91000", "-0.27000", "0.90000", 0, 1, 0}, {"0.09000", "0.05000", "-0.29000", 1, 1, -1}}},
    {1, "12.50", {{"1.00000", "0.70000", "0.71000", 2, 0, 0}}},
};

// Lines 1-3: a SOC section start without a block, as ROCIS prints.
const std::string kRocis =
    lines({"", kBanner, "The ROCIS calculation prints no SOC eigenvectors."});

// The title has 28 characters and the underline 28 dashes. The reader's message about a damaged
// underline names that number.
const std::string kTitle = "LOEWDIN ORBITAL-COMPOSITIONS";
const std::string kUnderline = "----------------------------";
// Closes a table. It is longer than the underline, so the two are told apart by their lengths.
const std::string kDivider = "----------------------------------------------------";

// Lines 1-12: a table of one full block (title on line 2).
const std::string kLoewdin = lines({
    kUnderline,
    kTitle,  // 2
    kUnderline, "",
    "                      0         1         2         3         4",  // 5
    "                 -11.26446  -0.71234  -0.50012  -0.43501   0.11020",
    "                   2.00000   2.00000   1.98211   1.01772   0.01790",
    "                  --------  --------  --------  --------  --------",
    " 0 C  s              99.2       3.1       0.0      12.0       0.8",  // 9
    " 1 O  pz              0.8      56.7      88.4      84.9      48.0", "",
    kDivider,  // 12
});
const std::vector<Orbital> kLoewdinOrbitals =
    block({0, 1, 2, 3, 4}, {"-11.26446", "-0.71234", "-0.50012", "-0.43501", "0.11020"},
          {"2.00000", "2.00000", "1.98211", "1.01772", "0.01790"},
          {{0, "C", "s", {"99.2", "3.1", "0.0", "12.0", "0.8"}},
           {1, "O", "pz", {"0.8", "56.7", "88.4", "84.9", "48.0"}}});

// The head of a table and a narrow block of two orbitals (title on line 1,
// the block's lines 4-9); the table's divider is left to the case.
const std::string kNarrowHead = lines({
    kTitle,
    kUnderline,
    "",
    "                      5         6",  // 4
    "                   3.52872   3.88751",
    "                   0.00000   0.00000",
    "                  --------  --------",
    " 0 Fe dxy            0.0       0.8",  // 8
    " 1 H  py             1.6       0.0",
});
// The numbers 5 and 6 go on where kLoewdin's block of 0 to 4 ends, so the block can also serve as
// the second one of that table.
const std::vector<Orbital> kNarrowOrbitals =
    block({5, 6}, {"3.52872", "3.88751"}, {"0.00000", "0.00000"},
          {{0, "Fe", "dxy", {"0.0", "0.8"}}, {1, "H", "py", {"1.6", "0.0"}}});

// A text with every line of `text` after the first `n`.
std::string without_first_lines(const std::string& text, std::size_t n) {
    // `at` is the offset just past the last line end found. `n` must not exceed the number of line
    // ends: find would return npos, npos + 1 wraps to 0, and the search would start again from the
    // top.
    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i) at = text.find('\n', at) + 1;
    return text.substr(at);
}

// The first `n` lines of `text`, with their line ends.
std::string first_lines(const std::string& text, std::size_t n) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i) at = text.find('\n', at) + 1;
    return text.substr(0, at);
}

// `text` with its line `n` (1-based, without its line end) replaced.
std::string with_line(const std::string& text, std::size_t n, std::string_view replacement) {
    const std::size_t from = first_lines(text, n - 1).size();
    const std::size_t to = text.find('\n', from);
    return text.substr(0, from) + std::string(replacement) + text.substr(to);
}

// Reasons are compared in full, so these strings hold the exact wording the reader has to give.
const std::string kNotUtf8(kr::kNotUtf8);
const std::string kMissing = "expected value is missing";
const std::string kBadReal = "value is unusable: invalid real number: Invalid";

// The common part of every expected section. The offending line, its text and the reason keep
// their defaults, as fits Ok and Empty.
Sec section(SectionKind kind, std::uint32_t index, Status status, std::uint64_t start) {
    Sec s;
    s.kind = kind;
    s.index = index;
    s.status = status;
    s.start_line = start;
    return s;
}

// Without states, the section is expected to have both of its tables, each with no rows.
Sec soc(std::uint32_t index, Status status, std::uint64_t start, std::vector<State> states = {}) {
    Sec s = section(SectionKind::SOC, index, status, start);
    s.states = std::move(states);
    return s;
}

Sec loewdin(std::uint32_t index, Status status, std::uint64_t start,
            std::vector<Orbital> orbitals = {}) {
    Sec s = section(SectionKind::Loewdin, index, status, start);
    s.orbitals = std::move(orbitals);
    return s;
}

// No rows are set, so a malformed section is held to empty tables even when lines before the
// damaged one read well.
Sec malformed(SectionKind kind, std::uint32_t index, std::uint64_t start, std::uint64_t line,
              std::string line_text, std::string reason) {
    Sec s = section(kind, index, Status::Malformed, start);
    s.line = line;
    s.line_text = std::move(line_text);
    s.reason = std::move(reason);
    return s;
}

// Takes a section with the rows read so far and turns it into a cut one: the status it was built
// with is replaced and the rows stay. The line is the last of the file, whether or not it has a
// line end.
Sec incomplete(Sec s, std::uint64_t last_line, std::string last_text) {
    s.status = Status::Incomplete;
    s.line = last_line;
    s.line_text = std::move(last_text);
    s.reason = std::string(kr::kEndsInside);
    return s;
}

// All the texts of the suite. A case's name also becomes its test's name, so two cases need names
// that still differ after case_name has turned them into what gtest accepts.
std::vector<Case> cases() {
    std::vector<Case> c;
    const std::string soc_line7 =
        "                      0.91000     -0.27000      0.90000 : 0     1     0";

    // --- complete and empty sections
    c.push_back({"soc block", kSoc, 11, {soc(0, Status::Ok, 1, kSocStates)}});
    // A section start without a block, as ROCIS prints, in a finished run;
    // the same cut off by the end of the file before anything closes it.
    {
        // The termination line settles it: the run is over, so the section start without a block
        // is Empty. In the next case the same text ends without that line and the section is
        // Incomplete.
        Case finished{"soc section without block",
                      kRocis + "****ORCA TERMINATED NORMALLY****\n",
                      4,
                      {soc(0, Status::Empty, 2)}};
        finished.terminated = true;
        c.push_back(finished);
    }
    // It is handed to incomplete() as Empty, but that status is replaced; what remains of it is
    // that there are no rows.
    c.push_back({"soc section cut before its block",
                 kRocis,
                 3,
                 {incomplete(soc(0, Status::Empty, 2), 3,
                             "The ROCIS calculation prints no SOC eigenvectors.")}});
    // The blank line after the column heads closes the block, so the section is complete although
    // it has no states, and "after" no longer belongs to it.
    c.push_back({"soc block without states",
                 lines({kBanner, kBlockHeader, "", kColumnHeads, "", "after"}),
                 6,
                 {soc(0, Status::Empty, 1)}});
    // Two states follow each other directly, so each is expected to have a row with nulls for its
    // component. "1e3" also shows that an energy may be written with an exponent.
    c.push_back({"soc state without components",
                 lines({kSocStart, kBlockHeader, "", " STATE  7:   -3.25", " STATE  8:   1e3", ""}),
                 6,
                 {soc(0, Status::Ok, 1, {{7, "-3.25", {}}, {8, "1e3", {}}})}});
    // 256 would become 0 in a byte. The last line holds the highest values of the three columns:
    // 4294967295 for the root, 255 for the spin and 127 for ms.
    c.push_back({"soc roots past 255 read whole",
                 lines({kSocStart, kBlockHeader, "", " STATE  0:   1.0",
                        "   0.5   0.25   -0.125 : 256     3     -2",
                        "   0.5   0.25   -0.125 : 4294967295     255     127", ""}),
                 7,
                 {soc(0, Status::Ok, 1,
                      {{0,
                        "1.0",
                        {{"0.5", "0.25", "-0.125", 256, 3, -2},
                         {"0.5", "0.25", "-0.125", 4294967295u, 255, 127}}}})}});
    c.push_back({"loewdin table", kLoewdin, 12, {loewdin(0, Status::Ok, 2, kLoewdinOrbitals)}});
    c.push_back({"loewdin narrow block",
                 kNarrowHead + "\n" + kDivider + "\n",
                 11,
                 {loewdin(0, Status::Ok, 1, kNarrowOrbitals)}});
    // The divider comes where a first block could start: the table is closed and has no orbitals,
    // which makes it Empty rather than cut.
    c.push_back({"loewdin title without orbitals",
                 lines({kTitle, kUnderline, "", kDivider, "after"}),
                 5,
                 {loewdin(0, Status::Empty, 1)}});
    // The blank line follows the dashes at once. Both orbitals are still parents, each with one
    // row of nulls, and the section is Ok.
    c.push_back({"loewdin orbitals without contributions",
                 lines({kTitle, kUnderline, "", "                      5         6",
                        "                   3.5   3.75", "                   0.0   2.0",
                        "                  --------  --------", "", kDivider}),
                 9,
                 {loewdin(0, Status::Ok, 1, {{5, "3.5", "0.0", {}}, {6, "3.75", "2.0", {}}})}});

    // --- several sections of a kind, and both kinds, in file order
    c.push_back({"two soc sections",
                 kSoc + kSoc,
                 22,
                 {soc(0, Status::Ok, 1, kSocStates), soc(1, Status::Ok, 12, kSocStates)}});
    c.push_back({"a section start before the block is passed over",
                 kRocis + kSoc,
                 14,
                 {soc(0, Status::Ok, 2, kSocStates)}});
    c.push_back({"both kinds in file order",
                 kLoewdin + kSoc + kNarrowHead + "\n" + kDivider + "\n" + kRocis,
                 37,
                 {loewdin(0, Status::Ok, 2, kLoewdinOrbitals), soc(0, Status::Ok, 13, kSocStates),
                  loewdin(1, Status::Ok, 24, kNarrowOrbitals),
                  incomplete(soc(1, Status::Empty, 36), 37,
                             "The ROCIS calculation prints no SOC eigenvectors.")}});
    {
        Case only_soc{
            "only the kind asked for", kLoewdin + kSoc, 23, {soc(0, Status::Ok, 13, kSocStates)}};
        only_soc.request = {.soc = true, .loewdin = false};
        c.push_back(only_soc);
        Case only_loewdin{"only the other kind asked for",
                          kSoc + kLoewdin,
                          23,
                          {loewdin(0, Status::Ok, 13, kLoewdinOrbitals)}};
        only_loewdin.request = {.soc = false, .loewdin = true};
        c.push_back(only_loewdin);
        // An empty Request asks for no kind. The lines are counted all the same.
        Case none{"nothing asked for", kSoc + kLoewdin, 23, {}};
        none.request = {};
        c.push_back(none);
    }
    c.push_back({"a title inside the table is a line of it",
                 lines({kTitle, kUnderline, "", "                      5         6",
                        "                   3.5   3.75", "                   0.0   2.0",
                        "                  --------  --------", "", kTitle, ""}) +
                     kLoewdin,
                 22,
                 {malformed(SectionKind::Loewdin, 0, 1, 9, kTitle, kMissing),
                  loewdin(1, Status::Ok, 12, kLoewdinOrbitals)}});

    // --- cut off by the end of the file: the rows of the lines read whole
    c.push_back(
        {"soc block cut at a line end",
         first_lines(kSoc, 10),
         10,
         {incomplete(soc(0, Status::Ok, 1, kSocStates), 10,
                     "                      1.00000      0.70000      0.71000 : 2     0     0")}});
    c.push_back({"soc block cut inside a component line",
                 first_lines(kSoc, 9) + "                      1.00000      0.70",
                 10,
                 {incomplete(soc(0, Status::Ok, 1, {kSocStates[0], {1, "12.50", {}}}), 10,
                             "                      1.00000      0.70")}});
    // "12.5" would read as a number but may be only the front of a longer one, so the state on the
    // unterminated line is not among the rows.
    c.push_back({"soc block cut inside a state line",
                 first_lines(kSoc, 8) + " STATE  1:     12.5",
                 9,
                 {incomplete(soc(0, Status::Ok, 1, {kSocStates[0]}), 9, " STATE  1:     12.5")}});
    // The section has found its block but no state yet, so it is Incomplete with no rows.
    c.push_back({"soc block cut after its header",
                 first_lines(kSoc, 3),
                 3,
                 {incomplete(soc(0, Status::Ok, 1), 3, kBlockHeader)}});
    c.push_back({"soc block cut after a complete component line without its line end",
                 first_lines(kSoc, 7) + soc_line7,
                 8,
                 {incomplete(soc(0, Status::Ok, 1, {{0, "0.00", {kSocStates[0].components[0]}}}), 8,
                             soc_line7)}});
    c.push_back(
        {"a section start on the unterminated last line",
         kSoc + kBanner,
         12,
         {soc(0, Status::Ok, 1, kSocStates), incomplete(soc(1, Status::Empty, 12), 12, kBanner)}});
    // The title alone, with a line end, opens a section: the file ends before the underline could
    // follow.
    c.push_back({"loewdin title at the end",
                 lines({"x", kTitle}),
                 2,
                 {incomplete(loewdin(0, Status::Ok, 2), 2, kTitle)}});
    // The blank line on 11 ends the block, so its orbitals are kept and only the divider is
    // outstanding. That blank line is also the last of the file, hence the empty text.
    c.push_back({"loewdin table cut after its block",
                 first_lines(kLoewdin, 11),
                 11,
                 {incomplete(loewdin(0, Status::Ok, 2, kLoewdinOrbitals), 11, "")}});
    // A Loewdin block counts as a whole: without the blank line that ends it no orbital is kept,
    // though each line up to here is complete. A SOC block cut the same way keeps the rows of its
    // whole lines.
    c.push_back(
        {"loewdin table cut inside its block",
         first_lines(kLoewdin, 10),
         10,
         {incomplete(loewdin(0, Status::Ok, 2), 10,
                     " 1 O  pz              0.8      56.7      88.4      84.9      48.0")}});
    // The first block's eleven lines, the narrow block's four head lines and the cut one make 16.
    // The first block keeps its orbitals, and the second, not yet ended, gives none.
    c.push_back({"loewdin table cut inside its second block",
                 first_lines(kLoewdin, 11) + first_lines(without_first_lines(kNarrowHead, 3), 4) +
                     " 0 Fe dxy            0.0 ",
                 16,
                 {incomplete(loewdin(0, Status::Ok, 2, kLoewdinOrbitals), 16,
                             " 0 Fe dxy            0.0 ")}});
    // Blanks alone could be the front of a contribution line, so the cut makes the section
    // Incomplete. The same line with a line end is malformed, as "loewdin line of blanks" shows.
    c.push_back({"loewdin table cut in a line that cannot be classified",
                 first_lines(kLoewdin, 8) + "   ",
                 9,
                 {incomplete(loewdin(0, Status::Ok, 2), 9, "   ")}});

    {
        // The kept end of the file starts inside a character of a last line
        // longer than it: shown from the next whole one.
        std::string long_line;
        // The line is 3000 characters of two bytes each and one "z", 6001 bytes. Its last 4096
        // bytes are "z", 2047 whole characters and the second byte of another; that odd byte is
        // dropped, which leaves the 4095 bytes of `shown`. Without the "z" the end would start on
        // a whole character.
        for (int i = 0; i < 3000; ++i) long_line += "\u00e9";
        std::string shown;
        for (int i = 0; i < 2047; ++i) shown += "\u00e9";
        c.push_back({"a cut last line longer than the kept end of the file",
                     first_lines(kLoewdin, 8) + long_line + "z",
                     9,
                     {incomplete(loewdin(0, Status::Ok, 2), 9, shown + "z")}});
    }

    // --- malformed by the layout the module passes over (the module reads
    // these); the first such line, unless the module faults in the section
    const std::string kComponentForm =
        "a component line reads 'weight real imag : root spin ms', three numbers on each side "
        "of one colon";
    // "-0 .27000" makes four fields before the colon where three belong. Every field would read as
    // a number, so only the form of the line gives it away.
    c.push_back({"soc component line with a number split in two",
                 with_line(kSoc, 7, "   0.91000 -0 .27000 0.90000 : 0 1 0") + kSoc,
                 22,
                 {malformed(SectionKind::SOC, 0, 1, 7, "   0.91000 -0 .27000 0.90000 : 0 1 0",
                            kComponentForm),
                  soc(1, Status::Ok, 12, kSocStates)}});
    c.push_back(
        {"soc: the module's fault wins over an earlier layout fault",
         with_line(with_line(kSoc, 7, "   0.9 0.2 0.3 : 0 1 0 7"), 8, "   0.9x 0.2 0.3 : 0 1 0"),
         11,
         {malformed(SectionKind::SOC, 0, 1, 8, "   0.9x 0.2 0.3 : 0 1 0", kBadReal)}});
    // The text of this line carries no data, yet it has to be blank; the block's states below it
    // are intact and are still not given.
    c.push_back({"soc line under the block header that is not blank",
                 with_line(kSoc, 4, " x"),
                 11,
                 {malformed(SectionKind::SOC, 0, 1, 4, " x",
                            "a blank line was expected under the block header")}});
    // "9 9.2" gives six values for five orbitals. Taken as they come, each value after the split
    // would land one orbital too far to the right.
    c.push_back({"loewdin value split in two",
                 with_line(kLoewdin, 9,
                           " 0 C  s              9 9.2       3.1       0.0      12.0       0.8"),
                 12,
                 {malformed(SectionKind::Loewdin, 0, 2, 9,
                            " 0 C  s              9 9.2       3.1       0.0      12.0       0.8",
                            "a contribution line reads 'atom element type' and one value per "
                            "orbital of the block (5)")}});
    // The number of orbitals is set by the line of numbers, 5 here, and a sixth occupation would
    // belong to none of them.
    c.push_back(
        {"loewdin occupation line with a field more than the block has orbitals",
         with_line(kLoewdin, 7, "   2.00000   2.00000   1.98211   1.01772   0.01790   1.0"),
         12,
         {malformed(SectionKind::Loewdin, 0, 2, 7,
                    "   2.00000   2.00000   1.98211   1.01772   0.01790   1.0",
                    "expected the occupations of the block's 5 orbitals, one field each")}});
    c.push_back({"loewdin line under the underline that is not blank",
                 with_line(kLoewdin, 4, "x"),
                 12,
                 {malformed(SectionKind::Loewdin, 0, 2, 4, "x",
                            "a blank line was expected under the underline")}});

    // A damaged block header or underline, in a run that ORCA finished: the
    // module would look for it to the end; the reader refuses the section.
    {
        Case tddft{"a TD-DFT SOC section without its block, in a finished run",
                   lines({kSocStart, "Eigenvector of the SOC matrix:", "",
                          "****ORCA TERMINATED NORMALLY****"}),
                   4,
                   {malformed(SectionKind::SOC, 0, 1, 1, kSocStart,
                              "the TD-DFT SOC section that starts here has no 'Eigenvectors of the "
                              "SOC matrix:' block")}};
        tddft.terminated = true;
        c.push_back(tddft);
        // The second line consists of dashes but does not have the underline's length. It is the
        // offending line, as the underline has to follow the title directly.
        Case title{"a Loewdin title without its underline, in a finished run",
                   lines({kTitle, "---------------------------", "", "   0 1 2 3 4",
                          "****ORCA TERMINATED NORMALLY****"}),
                   5,
                   {malformed(SectionKind::Loewdin, 0, 1, 2, "---------------------------",
                              "the underline of 28 dashes was expected under the title")}};
        title.terminated = true;
        c.push_back(title);
    }

    // --- malformed: the offending line and the module's reason; reading goes on
    c.push_back({"soc component line without its colon",
                 with_line(kSoc, 8, "   0.1 0.2 0.3 1 1 0") + kSoc,
                 22,
                 {malformed(SectionKind::SOC, 0, 1, 8, "   0.1 0.2 0.3 1 1 0", kMissing),
                  soc(1, Status::Ok, 12, kSocStates)}});
    // The "x" spoils the number only, not the form of the line, so the reason is that of the
    // number.
    c.push_back({"soc number that does not read",
                 with_line(kSoc, 7, "   0.9x 0.2 0.3 : 0 1 0"),
                 11,
                 {malformed(SectionKind::SOC, 0, 1, 7, "   0.9x 0.2 0.3 : 0 1 0", kBadReal)}});
    c.push_back({"soc line without the form wins over an earlier number",
                 with_line(with_line(kSoc, 7, "   0.9x 0.2 0.3 : 0 1 0"), 10, " blank : line"),
                 11,
                 {malformed(SectionKind::SOC, 0, 1, 10, " blank : line", kMissing)}});
    c.push_back(
        {"soc first number in text order wins",
         with_line(with_line(kSoc, 7, "   0.9 0.2 0.3 : 0 1 300"), 8, "   0.9x 0.2 0.3 : 0 1 0"),
         11,
         {malformed(SectionKind::SOC, 0, 1, 7, "   0.9 0.2 0.3 : 0 1 300",
                    "value is unusable: invalid integer: PosOverflow")}});
    c.push_back({"soc number fault at the end of the file",
                 first_lines(with_line(kSoc, 7, "   0.9x 0.2 0.3 : 0 1 0"), 8),
                 8,
                 {malformed(SectionKind::SOC, 0, 1, 7, "   0.9x 0.2 0.3 : 0 1 0", kBadReal)}});
    // One more than the 4294967295 that "soc roots past 255 read whole" accepts.
    c.push_back({"soc root past 32 bits",
                 with_line(kSoc, 10, " 1 1 1 : 4294967296 0 0"),
                 11,
                 {malformed(SectionKind::SOC, 0, 1, 10, " 1 1 1 : 4294967296 0 0",
                            "value is unusable: invalid integer: PosOverflow")}});
    // The dashes are what separates a block's head from its body. With a contribution line in
    // their place, that line is the one reported.
    c.push_back({"loewdin divider missing",
                 with_line(kLoewdin, 8, " 0 C  s   1 2 3 4 5"),
                 12,
                 {malformed(SectionKind::Loewdin, 0, 2, 8, " 0 C  s   1 2 3 4 5",
                            "Table divider expected")}});
    // The "x" is in the second of five energies; the whole line is reported, not the field or the
    // orbital.
    c.push_back({"loewdin energy that does not read",
                 with_line(kLoewdin, 6, "     -11.26446  -0.7x234  -0.50012  -0.43501   0.11020"),
                 12,
                 {malformed(SectionKind::Loewdin, 0, 2, 6,
                            "     -11.26446  -0.7x234  -0.50012  -0.43501   0.11020", kBadReal)}});
    c.push_back({"loewdin line of blanks",
                 with_line(kLoewdin, 9, "  \t ") + kLoewdin,
                 24,
                 {malformed(SectionKind::Loewdin, 0, 2, 9, "  \t ", kMissing),
                  loewdin(1, Status::Ok, 14, kLoewdinOrbitals)}});
    c.push_back({"loewdin divider in a block's body",
                 with_line(kLoewdin, 10, "  --------"),
                 12,
                 {malformed(SectionKind::Loewdin, 0, 2, 10, "  --------",
                            "Unexpected token Some(TableDivider)")}});
    c.push_back({"loewdin fault held to the end of the file",
                 first_lines(with_line(kLoewdin, 8, " 0 C  s   1 2 3 4 5"), 11),
                 11,
                 {malformed(SectionKind::Loewdin, 0, 2, 8, " 0 C  s   1 2 3 4 5",
                            "Table divider expected")}});

    // --- version and termination
    c.push_back({"version and termination",
                 lines({"                                 Program Version 6.0.1 -  RELEASE  -",
                        "   ****ORCA TERMINATED NORMALLY****", "TOTAL RUN TIME: 0 days"}),
                 3,
                 {},
                 "6.0.1",
                 true});
    // A later version line does not replace the one found first.
    c.push_back({"the first version of the file",
                 lines({"Program Version 5.0.3 - RELEASE", "Program Version 6.0.0"}),
                 2,
                 {},
                 "5.0.3"});
    // Blanks may come before the termination text, as the cases around this one show, but no other
    // text before or after it.
    c.push_back(
        {"not a termination line",
         lines({"****ORCA TERMINATED NORMALLY**** twice", "x ****ORCA TERMINATED NORMALLY****"}),
         2,
         {}});
    // Neither the tab in front nor the absent line end keeps the line from counting.
    c.push_back({"termination on the unterminated last line",
                 "a\n\t****ORCA TERMINATED NORMALLY****",
                 2,
                 {},
                 std::nullopt,
                 true});

    // The version is taken even though nothing, not even a line end, marks where it stops.
    c.push_back({"version at the end of the file", "x\nProgram Version 5.0.3", 2, {}, "5.0.3"});
    c.push_back({"what is not a version is passed over",
                 "Program Version \xff"
                 "1\nProgram Version  2\nProgram Version " +
                     std::string(65, '9') + "\nProgram Version 6.0.1\n",
                 4,
                 {},
                 "6.0.1",
                 false,
                 1});
    // A carriage return belongs to a line end only together with the newline after it. Here it is
    // the last byte of the cut line: it stays in the reported text, and the line gives no
    // component.
    c.push_back({"a block line ending in a carriage return cut by the end of the file",
                 first_lines(kSoc, 9) + "   0.1 0.2 0.3 : 1 1 1\r",
                 10,
                 {incomplete(soc(0, Status::Ok, 1, {kSocStates[0], {1, "12.50", {}}}), 10,
                             "   0.1 0.2 0.3 : 1 1 1\r")}});

    // --- bytes that are not UTF-8
    c.push_back({"not UTF-8 outside the sections",
                 "ok\n\xff\xfe junk\n" + kSoc,
                 13,
                 {soc(0, Status::Ok, 3, kSocStates)},
                 std::nullopt,
                 false,
                 2});
    // 0xc3 opens a character of two bytes and the line end is not its second. The line counts as
    // invalid, while the table that follows is read as usual.
    c.push_back({"a character cut by a line end outside the sections",
                 "caf\xc3\n" + kLoewdin,
                 13,
                 {loewdin(0, Status::Ok, 3, kLoewdinOrbitals)},
                 std::nullopt,
                 false,
                 1});
    // 0xe9 opens a character of three bytes, but a blank follows. The line appears twice in the
    // outcome, as the section's offending line and as the file's first invalid one, and the next
    // section is read.
    c.push_back({"not UTF-8 in a soc block",
                 with_line(kSoc, 8, "   0.09000  0.05000 \xe9 -0.29000 : 1 1 -1") + kSoc,
                 22,
                 {malformed(SectionKind::SOC, 0, 1, 8, "   0.09000  0.05000 \xe9 -0.29000 : 1 1 -1",
                            kNotUtf8),
                  soc(1, Status::Ok, 12, kSocStates)},
                 std::nullopt,
                 false,
                 8});
    // 0xc0 occurs nowhere in UTF-8, so the line is refused for its bytes before its five values
    // matter.
    c.push_back({"not UTF-8 in a loewdin table",
                 with_line(kLoewdin, 9, " 0 C\xc0 s  1 2 3 4 5"),
                 12,
                 {malformed(SectionKind::Loewdin, 0, 2, 9, " 0 C\xc0 s  1 2 3 4 5", kNotUtf8)},
                 std::nullopt,
                 false,
                 9});
    // The module passes over the line under the block header; the reader
    // reads it, as a line of the section.
    c.push_back({"not UTF-8 in the line under the block header",
                 with_line(kSoc, 4, "\xff\xff"),
                 11,
                 {malformed(SectionKind::SOC, 0, 1, 4, "\xff\xff", std::string(kr::kNotUtf8))},
                 std::nullopt,
                 false,
                 4});
    // The first two bytes of a character of three. The section is Incomplete and not refused for
    // its bytes, as the cut explains them; the file's invalid line is still 4.
    c.push_back({"a character cut by the end of the file",
                 kRocis + "\xe2\x82",
                 4,
                 {incomplete(soc(0, Status::Empty, 2), 4, "\xe2\x82")},
                 std::nullopt,
                 false,
                 4});
    return c;
}

class ReaderCase : public ::testing::TestWithParam<Case> {};

// Every piece size reads every case the same, with either line end.
TEST_P(ReaderCase, ReadsTheText) {
    const Case& c = GetParam();
    // The callback gets the text with the line ends of this reading, and the outcome is checked
    // against that form rather than c.text.
    for_each_reading(c.text, [&](std::string_view text, std::size_t piece) {
        expect_outcome(kr::read_text(text, c.request, piece), c, text);
    });
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    return kelvaro::test_support::case_name(info.param.name);
}

INSTANTIATE_TEST_SUITE_P(Reader, ReaderCase, ::testing::ValuesIn(cases()), case_name);

// The version is looked for where ORCA prints it, in the header: an
// occurrence that starts past the first MiB does not count.
TEST(ReaderVersion, OnlyInTheFirstMebibyte) {
    // A mebibyte of text: not at every byte.
    constexpr std::size_t kVersionPieces[] = {7, 4096, kelvaro::io::kPieceSize};
    // 1 << 20 is 1048576 bytes.
    constexpr std::size_t kWindow = std::size_t{1} << 20;
    const std::string filler = std::string(99, 'x') + '\n';
    // Lines of 100 bytes are added until the window is filled: 10486 of them, 1048600 bytes,
    // enough for substr to cut either length from.
    std::string text;
    while (text.size() < kWindow) text += filler;
    // The lead's first byte falls at offset `start`: start - 1 bytes of filler, then the line end
    // at offset start - 1. At kWindow - 1 a single byte of it lies in the window, which is enough;
    // one byte further on it does not count.
    for (const std::size_t start : {kWindow - 1, kWindow}) {
        const std::string version_text =
            text.substr(0, start - 1) + "\nProgram Version 6.1.0 -  RELEASE  -\n";
        SCOPED_TRACE("lead at " + std::to_string(start));
        for_each_piece_size(
            [&](std::size_t piece) {
                // The request is empty: the version is looked for whichever kinds are asked for.
                const kr::FileOutcome got = kr::read_text(version_text, {}, piece);
                EXPECT_EQ(got.has_version, start < kWindow);
                EXPECT_EQ(got.version, start < kWindow ? "6.1.0" : "");
            },
            kVersionPieces);
    }
}

// ---------------------------------------------------------------------------
// Our fixtures and the real outputs, read from their files

struct Fixture {
    // The file's name also serves as the name of its test.
    const char* file;  // under tests/data
    std::uint64_t lines;
    std::vector<Sec> sections;
    bool terminated = false;
};

// Expected values are written out here as well, rather than taken from a first run, so that a
// misreading cannot become its own expectation.
std::vector<Fixture> fixtures() {
    const std::vector<State> layout_states = {
        {0,
         "0.00",
         {{"0.91000", "-0.27000", "0.90000", 0, 1, 0},
          {"0.09000", "0.05000", "-0.29000", 1, 1, -1}}},
        {1, "12.50", {{"1.00000", "0.70000", "0.71000", 2, 0, 0}}},
    };
    const std::vector<Orbital> cycle3 =
        block({0, 1, 2, 3, 4}, {"-11.25000", "-0.69000", "-0.49000", "-0.42000", "0.13000"},
              {"2.00000", "2.00000", "1.96000", "1.03000", "0.01000"},
              {{0, "C", "s", {"97.0", "5.0", "0.2", "10.0", "0.3"}},
               {0, "C", "pz", {"1.0", "38.0", "0.3", "2.0", "53.0"}},
               {1, "O", "s", {"0.5", "1.0", "13.0", "2.0", "0.2"}},
               {1, "O", "pz", {"1.5", "56.0", "86.5", "86.0", "46.5"}}});
    const std::vector<Orbital> cycle1 =
        block({0, 1, 2, 3, 4}, {"-11.26446", "-0.71234", "-0.50012", "-0.43501", "0.11020"},
              {"2.00000", "2.00000", "1.98211", "1.01772", "0.01790"},
              {{0, "C", "s", {"99.2", "3.1", "0.0", "12.0", "0.8"}},
               {0, "C", "pz", {"0.0", "40.2", "0.0", "0.0", "51.2"}},
               {1, "O", "s", {"0.0", "0.0", "11.6", "3.1", "0.0"}},
               {1, "O", "pz", {"0.8", "56.7", "88.4", "84.9", "48.0"}}});
    const std::vector<Orbital> cycle2 =
        block({0, 1, 2, 3, 4}, {"-11.26001", "-0.70002", "-0.49998", "-0.43007", "0.12005"},
              {"2.00000", "2.00000", "1.97000", "1.02500", "0.00500"},
              {{0, "C", "s", {"98.5", "4.0", "0.1", "11.0", "0.5"}},
               {0, "C", "pz", {"0.5", "39.0", "0.2", "1.0", "52.5"}},
               {1, "O", "s", {"0.0", "0.5", "12.0", "3.0", "0.0"}},
               {1, "O", "pz", {"1.0", "56.5", "87.7", "85.0", "47.0"}}});
    // A table whose blocks differ in width, six orbitals and then two. The blocks are joined with
    // the operator+ above and the orbital numbers run on from 5 to 6.
    const std::vector<Orbital> narrow_last =
        block({0, 1, 2, 3, 4, 5},
              {"-11.26446", "-11.26444", "-11.26350", "-1.15986", "-0.65584", "0.10000"},
              {"2.00000", "2.00000", "2.00000", "1.98211", "1.01772", "0.01790"},
              {{0, "C", "s", {"0.2", "0.0", "0.2", "0.0", "0.8", "98.4"}},
               {1, "H", "py", {"23.4", "23.6", "26.2", "26.2", "0.0", "0.2"}}}) +
        block({6, 7}, {"3.52872", "3.88751"}, {"0.00000", "0.00000"},
              {{0, "C", "s", {"0.0", "0.8"}}, {1, "H", "py", {"1.6", "0.0"}}});
    // The extreme values sit at the ends of their columns' ranges, and the state numbers
    // 4294967295, 7 and 0 show that rows follow the file and not the numbers. In the last entry
    // the line holds a zero byte and a carriage return, so its length of 51 is given: a string
    // made from the literal alone would stop at the zero.
    return {
        {"tddft_soc_orca6_layout.out", 24, {soc(0, Status::Ok, 5, layout_states)}},
        // ORCA 5 prints the banner after the header; it is passed over.
        {"tddft_soc_orca5_layout.out", 31, {soc(0, Status::Ok, 5, layout_states)}},
        {"tddft_soc_section_without_block.out", 7, {soc(0, Status::Empty, 2)}, true},
        {"tddft_soc_extreme_values.out",
         10,
         {soc(0, Status::Ok, 1,
              {{4294967295u,
                "-20.123456",
                {{"0.1", "-0.0", "0.999999", 255, 255, -128}, {"0.5", "0.25", "-0.125", 0, 0, -1}}},
               {7, "3.0", {}},
               {0, "-0", {}}})}},
        {"casscf_three_loewdin_tables.out",
         61,
         {loewdin(0, Status::Ok, 8, cycle1), loewdin(1, Status::Ok, 29, cycle2),
          loewdin(2, Status::Ok, 46, cycle3)},
         true},
        {"casscf_loewdin_narrow_last_block.out", 31, {loewdin(0, Status::Ok, 5, narrow_last)}},
        {"casscf_loewdin_extreme_values.out",
         11,
         {loewdin(0, Status::Ok, 1,
                  block({4294967295u, 0, 7, 8, 9}, {"0.1", "-20.123456", "0.999999", "-0.0", "1e3"},
                        {"2.00000", "1.00000", "0.00000", "0.50000", "2"},
                        {{0, "Ü", "dσ", {"-0.0", "0.1", "100.0", "12.5", "0.999999"}},
                         {4294967295u, "Fe", "dxy", {"1.0", "2.0", "3.0", "4.0", "5.0"}}}))}},
        {"casscf_loewdin_title_without_table.out",
         2,
         {incomplete(loewdin(0, Status::Ok, 2), 2, kTitle)}},
        {"casscf_loewdin_block_without_contributions.out",
         10,
         {loewdin(0, Status::Ok, 2,
                  {{10, "-0.50000", "2.00000", {}},
                   {11, "-0.25000", "2.00000", {}},
                   {12, "0.25000", "1.00000", {}},
                   {13, "0.50000", "1.00000", {}},
                   {14, "0.75000", "0.00000", {}},
                   {15, "1.00000", "0.00000", {}}})}},
        {"fuzz-regressions/tddft_state_line_shorter_than_STATE.out",
         11,
         {malformed(SectionKind::SOC, 0, 3, 7,
                    std::string("    7.5 \0    0.2\x15`   -0.125    : 0     -\r-- 0    -2", 51),
                    kBadReal)}},
    };
}

void PrintTo(const Fixture& f, std::ostream* os) {
    *os << f.file;
}

class ReaderFixture : public ::testing::TestWithParam<Fixture> {};

TEST_P(ReaderFixture, ReadsTheFile) {
    const Fixture& f = GetParam();
    const std::filesystem::path path = std::filesystem::path(KELVARO_TEST_DATA) / f.file;
    const std::optional<std::string> text = contents(path);
    ASSERT_TRUE(text) << path;
    // The version is left out, so a fixture that names one would fail. The request is the default
    // of Case, SOC and Loewdin.
    const Case want{f.file, *text, f.lines, f.sections, std::nullopt, f.terminated};
    expect_outcome(kr::read_path(path.string(), want.request), want, *text);
    const std::string whole = check::dump(kr::read_path(path.string(), want.request));
    // One file holds a carriage return inside a line, so the line ends to try are chosen by what
    // the text contains.
    for_each_reading(
        *text, {.ends = unless_it_holds_cr(*text)}, [&](std::string_view form, std::size_t piece) {
            // The dump made from the file is the standard for each reading from memory, so neither
            // the source, the piece size nor the line ends may show in it.
            EXPECT_EQ(check::first_difference(check::dump(kr::read_text(form, want.request, piece)),
                                              whole),
                      "");
        });
}

std::string fixture_name(const ::testing::TestParamInfo<Fixture>& info) {
    return kelvaro::test_support::case_name(info.param.file, '.');
}

INSTANTIATE_TEST_SUITE_P(Reader, ReaderFixture, ::testing::ValuesIn(fixtures()), fixture_name);

// Each kind's tables, as read, have the columns of its schema: the rows
// table every column in its order, the parents table those marked parent,
// with the schema's types and nullability, in sections with rows and in
// sections without (empty, cut off before any row, malformed).
struct SchemaCase {
    SectionKind kind;
    // With a text given, this is only the label shown when a check fails.
    const char* file;  // under tests/data; or
    const char* text = nullptr;
};

// Each kind needs at least one section with rows and one without, from one entry or several: the
// test at the end checks both for every listed kind, so a new kind fails until it has entries
// here. An entry whose input gives no section fails as well.
const SchemaCase kSchemaCases[] = {
    {SectionKind::SOC, "tddft_soc_orca6_layout.out"},
    {SectionKind::SOC, "tddft_soc_section_without_block.out"},
    {SectionKind::SOC, "fuzz-regressions/tddft_state_line_shorter_than_STATE.out"},
    {SectionKind::Loewdin, "casscf_three_loewdin_tables.out"},
    {SectionKind::Loewdin, "casscf_loewdin_title_without_table.out"},
    {SectionKind::RocisSoc, "rocis_soc/three_blocks.out"},
    {SectionKind::Spectrum, "spectrum/combined.out"},
    {SectionKind::Spectrum, "spectrum/malformed.out"},
    {SectionKind::SOCME, "socme/orca6_four_tables.out"},
    {SectionKind::SOCME, "socme/empty_table_and_title_without_table.out"},
    {SectionKind::SOCME, "socme/malformed_number.out"},
    {SectionKind::States, "states/full_tddft.out"},
    {SectionKind::States, "states/title_without_states.out"},
    {SectionKind::LoewdinGrids, "loewdin_grids/casscf_be_atom.out"},
    {SectionKind::LoewdinGrids, "loewdin_grids/scf_unrestricted.out"},
    // A grid whose first orbital number is damaged.
    {SectionKind::LoewdinGrids, "a damaged grid",
     "----------------------------\n"
     "LOEWDIN ORBITAL-COMPOSITIONS\n"
     "----------------------------\n"
     "\n"
     "                      0x\n"
     "                  -4.71185\n"
     "                   2.00000\n"
     "                  --------\n"
     " 0 Be s             100.0\n"},
    {SectionKind::CasscfStates, "casscf_states/orca4_two_blocks.out"},
    // A block whose title lost its number of roots.
    {SectionKind::CasscfStates, "a damaged title",
     "---------------------------------------------\n"
     "CAS-SCF STATES FOR BLOCK  1 MULT= 3 NROOTS=\n"
     "---------------------------------------------\n"},
    {SectionKind::CasscfTransitions, "casscf_states/orca4_two_blocks.out"},
    // Transition energies whose header no row follows.
    {SectionKind::CasscfTransitions, "transition energies without rows",
     "-----------------------------\n"
     "SA-CASSCF TRANSITION ENERGIES\n"
     "------------------------------\n"
     "\n"
     "LOWEST ROOT (ROOT 0 ,MULT 1) =   -230.130246802 Eh -6262.162 eV\n"
     "\n"
     "STATE   ROOT MULT  DE/a.u.    DE/eV    DE/cm**-1\n"
     "\n"
     "--------------\n"},
    {SectionKind::Nevpt2, "nevpt2/three_tables.out"},
    // A total table without states, and one whose state row is damaged.
    {SectionKind::Nevpt2, "NEVPT2 tables without rows",
     "---\n NEVPT2 TOTAL ENERGIES\n---\n"
     "STATE   ROOT MULT  Energy/a.u.   MRCI SOC BLOCK INPUT (cm**-1)\n\n"
     "---\n NEVPT2 TOTAL ENERGIES\n---\n"
     "STATE   ROOT MULT  Energy/a.u.   MRCI SOC BLOCK INPUT (cm**-1)\n"
     "   0x    0    3  -1.5    EDIAG[0] -2.5\n"},
    {SectionKind::Qdpt, "qdpt/two_blocks.out"},
    // A QDPT block whose lowest eigenvalue is damaged.
    {SectionKind::Qdpt, "a damaged QDPT block",
     "QDPT WITH CASSCF DIAGONAL ENERGIES\n"
     "----------------------------------\n"
     "Lowest eigenvalue of the SOC matrix:   -1234.5x Eh\n"},
    {SectionKind::CdSpectrum, "cd_spectrum/soc.out"},
    {SectionKind::CdSpectrum, "cd_spectrum/malformed.out"},
};

// Where `table` parts from the columns `schema` (with `parents_only`, those
// marked parent); empty when it has them.
std::string schema_difference(const ka::Table& table, std::span<const kr::ColumnSpec> schema,
                              bool parents_only) {
    // `c` counts columns of the table, not of the schema. It moves only for a column that is
    // compared, so in a parents table the columns left out do not shift the ones after them.
    std::size_t c = 0;
    for (const kr::ColumnSpec& column : schema) {
        if (parents_only && !column.parent) continue;
        // Tested before the access, so a table that is too short is reported as a missing column.
        if (c >= table.num_columns()) return "no column " + std::string(column.name);
        const ka::Column& col = table.column(c++);
        // `c` has already moved on, which is why the message uses c - 1. A "?" after a type marks
        // a nullable column.
        if (col.name() != column.name || col.type() != column.type ||
            col.nullable() != column.nullable)
            return "column " + std::to_string(c - 1) + " is " + std::string(col.name()) + ": " +
                   std::string(ka::type_name(col.type())) + (col.nullable() ? "?" : "") + ", not " +
                   std::string(column.name) + ": " + std::string(ka::type_name(column.type)) +
                   (column.nullable ? "?" : "");
    }
    // The loop runs over the schema and would not notice columns past its end.
    if (c != table.num_columns()) return "more columns than the schema's";
    return {};
}

TEST(ReaderSchema, TablesHaveTheColumnsOfTheirKindsSchema) {
    // Indexed by the kind's value. They record what the cases covered, so that a kind without
    // coverage is a failure and not a silent gap.
    bool with_rows[kr::kKindCount] = {};
    bool without_rows[kr::kKindCount] = {};
    for (const SchemaCase& c : kSchemaCases) {
        SCOPED_TRACE(c.file);
        // The list is indexed by the enum's value, which holds only while it keeps the enum's
        // order; the ASSERT below guards the lookup.
        const kr::KindEntry& entry = kr::section_kinds()[static_cast<std::size_t>(c.kind)];
        ASSERT_EQ(entry.kind, c.kind);
        kr::Request request;
        // Only this kind is asked for, so every section that comes back has to be of it.
        request.ask(c.kind);
        const std::filesystem::path path = std::filesystem::path(KELVARO_TEST_DATA) / c.file;
        // A case with a text is read from memory and its path goes unused.
        const kr::FileOutcome f =
            c.text ? kr::read_text(c.text, request) : kr::read_path(path.string(), request);
        ASSERT_EQ(f.error_number, 0) << path;
        ASSERT_FALSE(f.sections.empty());
        for (const kr::SectionOutcome& s : f.sections) {
            ASSERT_EQ(s.kind, c.kind);
            // Both tables have to exist in every section, also in one that is empty or malformed,
            // so a consumer can rely on the columns without looking at the status.
            ASSERT_TRUE(s.rows && s.parents);
            EXPECT_EQ(schema_difference(*s.rows, entry.columns(), false), "") << "rows";
            EXPECT_EQ(schema_difference(*s.parents, entry.columns(), true), "") << "parents";
            (s.rows->num_rows() > 0 ? with_rows : without_rows)[static_cast<std::size_t>(c.kind)] =
                true;
        }
    }
    // Every kind is held to its schema, with rows and without.
    for (const kr::KindEntry& k : kr::section_kinds()) {
        EXPECT_TRUE(with_rows[static_cast<std::size_t>(k.kind)]) << k.name;
        EXPECT_TRUE(without_rows[static_cast<std::size_t>(k.kind)]) << k.name;
    }
}

// The list of kinds: the names are the Request flags' and each kind's
// factory makes a consumer of its own kind.
TEST(ReaderSchema, KindsAreListedOnceInTheirOrder) {
    const std::span<const kr::KindEntry> kinds = kr::section_kinds();
    ASSERT_EQ(kinds.size(), kr::kKindCount);
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        SCOPED_TRACE(std::string(kinds[i].name));
        // Position and enum value have to agree: TablesHaveTheColumnsOfTheirKindsSchema looks
        // entries up by that value.
        EXPECT_EQ(static_cast<std::size_t>(kinds[i].kind), i);
        EXPECT_EQ(kr::kind_name(kinds[i].kind), kinds[i].name);
        kr::Request request;
        request.ask(kinds[i].kind);
        // Asking for one kind sets its flag and no other. asks() and the member pointer `asked`
        // are two ways to the same flag and have to agree for every pair of kinds.
        for (const kr::KindEntry& other : kinds) {
            EXPECT_EQ(request.asks(other.kind), other.kind == kinds[i].kind);
            EXPECT_EQ(request.*other.asked, other.kind == kinds[i].kind);
        }
        // Each name is compared with those before it, which covers every pair once.
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(kinds[j].name, kinds[i].name);
    }
}

// Every real output reads the same at every piece size, and its outcome has
// the properties every outcome has.
TEST(ReaderRealFiles, EveryPieceSizeReadsTheSame) {
    const std::filesystem::path dir(KELVARO_REAL_DATA);
    // The real outputs may be absent; the test is then skipped and does not fail.
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << dir << " is not there";
    // Six kinds are asked for; those not named here stay unasked.
    const kr::Request both{.soc = true,
                           .loewdin = true,
                           .rocis_soc = true,
                           .spectrum = true,
                           .socme = true,
                           .states = true};
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        // Other files and directories without this extension are passed over and not counted.
        if (entry.path().extension() != ".out") continue;
        SCOPED_TRACE(entry.path().string());
        const std::optional<std::string> text = contents(entry.path());
        ASSERT_TRUE(text);
        const kr::FileOutcome whole = kr::read_path(entry.path().string(), both);
        EXPECT_EQ(check::broken_property(whole, *text, both), "");
        // A real output may hold sections that are complete or empty, but none that is cut off or
        // malformed; the reason is shown if one is.
        for (const kr::SectionOutcome& s : whole.sections)
            EXPECT_TRUE(s.status == Status::Ok || s.status == Status::Empty) << s.reason;
        const std::string expected = check::dump(whole);
        // Megabytes of text: not at every byte.
        constexpr std::size_t kRealPieces[] = {7, 4096};
        // The line ends to try depend on the text, as for the fixtures: a file that already holds
        // carriage returns cannot be treated as plain LF text.
        for_each_reading(*text, {.pieces = kRealPieces, .ends = unless_it_holds_cr(*text)},
                         [&](std::string_view form, std::size_t piece) {
                             EXPECT_EQ(check::first_difference(
                                           check::dump(kr::read_text(form, both, piece)), expected),
                                       "");
                         });
        ++files;
    }
    // A directory that exists but holds no .out file would otherwise pass without having tested
    // anything.
    EXPECT_GT(files, 0);
}

// ---------------------------------------------------------------------------
// Sources: descriptors and paths

const kr::Request kBoth{.soc = true, .loewdin = true};

// A descriptor of an unnamed file holding `text`, positioned at its end.
int memfd_with(std::string_view text) {
    // The caller owns the descriptor and closes it. Writing leaves the position at the end, so a
    // caller that wants the text read has to seek back first.
    const int fd = ::memfd_create("kelvaro-reader-test", MFD_CLOEXEC);
    if (fd < 0) return fd;
    // A short write counts as a failure too, since the test would then read less than it expects.
    if (::write(fd, text.data(), text.size()) != static_cast<long>(text.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(ReaderSource, DescriptorIsReadFromItsPositionAndLeftOpen) {
    const std::string junk = "a line before the position\n";
    const std::string text = junk + kSoc + kLoewdin;
    const int fd = memfd_with(text);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::lseek(fd, static_cast<off_t>(junk.size()), SEEK_SET),
              static_cast<off_t>(junk.size()));
    const Case want{
        "fd",
        kSoc + kLoewdin,
        23,
        {soc(0, Status::Ok, 1, kSocStates), loewdin(0, Status::Ok, 13, kLoewdinOrbitals)}};
    expect_outcome(kr::read_fd(fd, kBoth), want, want.text);
    // F_GETFD fails on a closed descriptor, which makes it a check that the reader did not close
    // what it does not own.
    EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "the descriptor was closed";
    // The position is at the end of the whole text, the junk line included: everything was
    // consumed.
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(text.size()));
    // At its end, it reads as an empty file.
    const kr::FileOutcome again = kr::read_fd(fd, kBoth);
    EXPECT_EQ(again.error_number, 0);
    EXPECT_EQ(again.lines, 0u);
    EXPECT_TRUE(again.sections.empty());
    ::close(fd);
}

TEST(ReaderSource, PipeIsReadToItsEnd) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::string text = kLoewdin + kRocis;  // fits the pipe's buffer
    // The text is written before anyone reads, so one larger than the pipe's buffer would block
    // here for good. The writing end is closed next, because a read reports the end of a pipe only
    // when no writer is left.
    ASSERT_EQ(::write(ends[1], text.data(), text.size()), static_cast<long>(text.size()));
    ::close(ends[1]);
    const Case want{"pipe",
                    text,
                    15,
                    {loewdin(0, Status::Ok, 2, kLoewdinOrbitals),
                     incomplete(soc(0, Status::Empty, 14), 15,
                                "The ROCIS calculation prints no SOC eigenvectors.")}};
    expect_outcome(kr::read_fd(ends[0], kBoth), want, text);
    ::close(ends[0]);
}

// A source that cannot be read is an error number and nothing else.
void expect_failure(const kr::FileOutcome& got, int error_number) {
    // The rest of the outcome has to be as for a file of no lines, so nothing half-read can be
    // taken for a result.
    EXPECT_EQ(got.error_number, error_number) << std::strerror(got.error_number);
    EXPECT_TRUE(got.sections.empty());
    EXPECT_EQ(got.lines, 0u);
    EXPECT_FALSE(got.has_version);
    EXPECT_FALSE(got.terminated_normally);
}

TEST(ReaderSource, FailuresAreErrorNumbers) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    expect_failure(kr::read_path((dir / "kelvaro-no-such-file.out").string(), kBoth), ENOENT);
    // A directory can be opened for reading; it is the read that fails, with EISDIR.
    expect_failure(kr::read_path(dir.string(), kBoth), EISDIR);
    // The length is given, so the zero byte is part of the path. A system call would stop at it
    // and open "a", a different file, which is why the path is refused.
    expect_failure(kr::read_path(std::string_view("a\0b", 3), kBoth), EINVAL);
    expect_failure(kr::read_path("", kBoth), ENOENT);
    const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(d, 0);
    expect_failure(kr::read_fd(d, kBoth), EISDIR);
    ::close(d);
    // The pipe only supplies a descriptor number that is known to be closed. Nothing may open
    // another descriptor before the read, as it could be given the same number.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    ::close(ends[1]);
    expect_failure(kr::read_fd(ends[0], kBoth), EBADF);
}

TEST(ReaderSource, EmptyFile) {
    const int fd = memfd_with("");
    ASSERT_GE(fd, 0);
    // An empty file is not an error: it has no lines, no sections and no version.
    const Case want{"empty", "", 0, {}};
    expect_outcome(kr::read_fd(fd, kBoth), want, "");
    ::close(fd);
}

// An Interruption is asked between pieces, every 16 MiB or so, and stops
// the read when it says so; never asked of a short text.
struct CountingInterruption final : kr::Interruption {
    int asked = 0;
    int stop_at = 0;  // 0: never
    // The question is counted before the comparison, so stop_at = 1 stops at the first one. With 0
    // the two are never equal, as the count is at least 1 by then.
    bool interrupted() override { return ++asked == stop_at; }
};

TEST(ReaderInterruption, AskedBetweenPiecesAndStopsTheRead) {
    // Every byte is a line end, so the number of lines equals the size, 41943040.
    const std::string text(std::size_t{40} << 20, '\n');
    CountingInterruption never;
    const kr::FileOutcome whole = kr::read_text(text, kBoth, kelvaro::io::kPieceSize);
    EXPECT_EQ(whole.lines, text.size());
    // Reading uses a source up, so each read gets a new one.
    kelvaro::io::TextSource all(text);
    EXPECT_EQ(kr::read(all, kBoth, kelvaro::io::kPieceSize, &never).lines, text.size());
    // The 40 MiB pass the marks at 16 and 32; the next one, at 48, is not reached.
    EXPECT_EQ(never.asked, 2);  // at 16 and 32 MiB
    CountingInterruption first;
    first.stop_at = 1;
    kelvaro::io::TextSource again(text);
    // Stopping is an exception and not an outcome, so the lines read so far are not returned.
    EXPECT_THROW(kr::read(again, kBoth, kelvaro::io::kPieceSize, &first), kr::Interrupted);
    CountingInterruption small;
    kelvaro::io::TextSource few("a\nb\n");
    EXPECT_EQ(kr::read(few, kBoth, kelvaro::io::kPieceSize, &small).lines, 2u);
    EXPECT_EQ(small.asked, 0);
}

// A source whose first `interrupted` reads are broken into by a signal, as
// a read of a silent pipe is by Ctrl-C, before it gives its text.
struct InterruptedSource final : kelvaro::io::ByteSource {
    // Counts down with each failed read; at 0 the text is given.
    int interrupted = 0;
    kelvaro::io::TextSource text{"a\nb\n"};
    // Follows the convention of read(2): -1 with the cause in errno, otherwise the number of
    // bytes.
    long read(char* buffer, std::size_t size) override {
        if (interrupted > 0) {
            --interrupted;
            errno = EINTR;
            return -1;
        }
        return text.read(buffer, size);
    }
};

// Every interrupted read asks at once, whatever was read so far: a read
// that waits for a pipe may never end by itself.
TEST(ReaderInterruption, AskedWhenAReadIsInterrupted) {
    InterruptedSource twice;
    twice.interrupted = 2;
    CountingInterruption never;
    // Both interruptions are answered with "go on", so the read is tried again each time and no
    // line is lost. The text is far shorter than 16 MiB, so the two questions come from the
    // interruptions alone.
    EXPECT_EQ(kr::read(twice, kBoth, kelvaro::io::kPieceSize, &never).lines, 2u);
    EXPECT_EQ(never.asked, 2);
    InterruptedSource once;
    once.interrupted = 1;
    CountingInterruption first;
    first.stop_at = 1;
    // The read stops at the question, before the source has given any of its text.
    EXPECT_THROW(kr::read(once, kBoth, kelvaro::io::kPieceSize, &first), kr::Interrupted);
    InterruptedSource unasked;
    unasked.interrupted = 3;
    // With no Interruption there is nobody to ask: EINTR is retried three times and is not
    // reported as an error.
    EXPECT_EQ(kr::read(unasked, kBoth).lines, 2u);
}

}  // namespace
