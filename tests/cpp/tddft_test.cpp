// Tests of the spin-orbit-coupling eigenvector parser.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "abort_support.hpp"
#include "io/read_file.hpp"
#include "module/outputs/tddft.hpp"
#include "module/parsers/tddft/tddft.hpp"
#include "parsers/soc/short_line.hpp"
#include "runtime/abort.hpp"
#include "test_support.hpp"
#include "text/line_stream.hpp"

namespace {

using kelvaro::module::outputs::tddft::SOCEigenvector;
using kelvaro::module::outputs::tddft::SOCElement;
using kelvaro::module::outputs::tddft::TDDFTOutput;
using kelvaro::module::parsers::tddft::ShortLine;

// Every text is also read streamed, in pieces of every size the tests use,
// and must give exactly what the whole text gives.
TDDFTOutput parse_or_abort(std::string_view text) {
    // The comparison runs on every call, so each test that parses a text also exercises the
    // streamed reading, including texts that are expected to abort. The value handed back to the
    // test comes from a separate plain parse of the whole text.
    kelvaro::testing::expect_streams_like<kelvaro::module::parsers::tddft::TddftParser>(
        kelvaro::fuzz::whole_tddft(text), text);
    return kelvaro::module::parsers::tddft::parse_tddft(text);
}

// The result for `text`, which must parse.
TDDFTOutput parse(std::string_view text) {
    return kelvaro::testing::parse_or_fail([&] { return parse_or_abort(text); }, TDDFTOutput{});
}

// Goes through parse_or_abort as well, so failing texts get the streamed comparison too. A parse
// that returns normally yields the text "<no abort>", which the sink test below relies on; an
// unexpected success therefore shows up as an ordinary string mismatch.
std::string abort_message(std::string_view text) {
    return kelvaro::testing::abort_message([&] { return parse_or_abort(text); });
}

using kelvaro::testing::bad_int;
using kelvaro::testing::bad_real;
using kelvaro::testing::kMissing;

// The markers are written without line ends, and the tests add them. A marker line may have
// leading blanks but must otherwise match exactly: SectionStartMarkers and BlockHeaderMarker show
// that one trailing blank is enough to spoil it.
constexpr std::string_view kBanner = "ORCA SPIN-ORBIT COUPLING CALCULATION";
constexpr std::string_view kOrca6Start = "TD-DFT/TDA SPIN-ORBIT COUPLING";
constexpr std::string_view kBlockHeader = "Eigenvectors of the SOC matrix:";

// A section whose eigenvector block holds `body` (lines with their line
// ends); the line after the block header is a column caption.
std::string in_block(std::string_view body) {
    return std::string(kBanner) + "\n" + std::string(kBlockHeader) +
           "\n     E(cm-1)  Weight  Real  Imag : Root Spin Ms\n" + std::string(body);
}

using kelvaro::testing::expect_element;

// The text as written and in two other forms that must parse the same way:
// every line that is not empty led by blanks that make it too long for the
// short-line path (and put its fields too far out for a token's byte
// offsets), or by a no-break space (U+00A0, a blank that is not ASCII).
// Leading blanks change no marker, piece, field or trimmed text.
std::vector<std::pair<std::string_view, std::string>> forms(std::string_view text) {
    auto lead = [&](std::string_view prefix) {
        std::string out;
        std::size_t pos = 0;
        while (pos < text.size()) {
            // `end` is moved past the line feed, so each piece keeps its line end and the output
            // differs from the input only by the prefixes. A last line without a line feed runs to
            // the end of the text and stays unterminated.
            std::size_t end = text.find('\n', pos);
            end = end == std::string_view::npos ? text.size() : end + 1;
            const std::string_view line = text.substr(pos, end - pos);
            // An empty line has to stay empty because it ends the block. With a prefix it would
            // become a whitespace-only line, which aborts with kMissing inside a block, and the
            // altered form would no longer mean the same.
            if (line != "\n") out += prefix;
            out += line;
            pos = end;
        }
        return out;
    };
    // The 300 blanks go well past the 128 positions of a ShortLine mask, and the bytes of U+00A0
    // make classify refuse the line whatever its length. Each returned pair owns its text, while
    // the form name is a view of a literal.
    return {{"as written", std::string(text)},
            {"long lines", lead(std::string(300, ' '))},
            {"non-ASCII blank", lead("\u00A0")}};
}

// Must return void, since ASSERT_EQ leaves the function with a plain return. Such a failure ends
// only this helper; the calling test goes on with its next case.
void expect_eigenvectors(const TDDFTOutput& got, const std::vector<SOCEigenvector>& want) {
    const auto& vs = got.soc_matrix.eigenvectors;
    // The counts have to agree before the loop, because `vs` is indexed with positions taken from
    // `want`.
    ASSERT_EQ(vs.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("eigenvector " + std::to_string(i));
        EXPECT_EQ(vs[i].n, want[i].n);
        // Energies are compared exactly, without a tolerance: the parser must give the same float
        // as the literal in the test. This also works for the infinity expected from 1e39.
        EXPECT_EQ(vs[i].energy, want[i].energy);
        ASSERT_EQ(vs[i].elements.size(), want[i].elements.size());
        for (std::size_t k = 0; k < want[i].elements.size(); ++k) {
            SCOPED_TRACE("element " + std::to_string(k));
            expect_element(vs[i].elements[k], want[i].elements[k]);
        }
    }
}

// Covers the main line kinds in one text. The line after the block header is dropped by position,
// the next one because it begins with E. Components then join the state above them, two for state
// 0 and one for state 1, until the empty line closes the block and the rest is passed over.
constexpr std::string_view kWorkedExample =
    R"(                      ORCA SPIN-ORBIT COUPLING CALCULATION
any lines, passed over
Eigenvectors of the SOC matrix:
the line after the block header is skipped unread, whatever it holds
E any text beginning with E
  STATE  0:   0.00
     0.91  -0.27   0.90 : 0  1  0
     0.09   0.05  -0.29 : 1  1  -1
  STATE  1:  12.5
     1.00   0.70   0.71 : 2  0  0

any lines, passed over up to the next section start
)";

const std::vector<SOCEigenvector> kWorkedResult = {
    {0, 0.0f, {{0.91f, -0.27f, 0.90f, 0, 1, 0}, {0.09f, 0.05f, -0.29f, 1, 1, -1}}},
    {1, 12.5f, {{1.00f, 0.70f, 0.71f, 2, 0, 0}}},
};

TEST(TddftParse, WorkedExample) {
    expect_eigenvectors(parse(kWorkedExample), kWorkedResult);
}

// With CRLF line ends the empty line that closes the block is "\r\n". The carriage return has to
// go with the line end; if it were kept, the line would count as whitespace-only and the parse
// would abort instead of ending the block.
TEST(TddftParse, CrlfLineEnds) {
    expect_eigenvectors(parse(kelvaro::test_support::crlf(kWorkedExample)), kWorkedResult);
}

TEST(TddftParse, SectionStartMarkers) {
    // A minimal block: header, the one line that is always skipped, and a state without
    // components. It stops without an empty line, so the state must also survive the end of the
    // text.
    const std::string block = std::string(kBlockHeader) + "\nskipped\n STATE 3: 1.5\n";
    for (std::string_view start :
         {"ORCA SPIN-ORBIT COUPLING CALCULATION", " \t  ORCA SPIN-ORBIT COUPLING CALCULATION",
          "TD-DFT/TDA SPIN-ORBIT COUPLING", "   TD-DFT/TDA SPIN-ORBIT COUPLING"}) {
        SCOPED_TRACE(start);
        expect_eigenvectors(parse(std::string(start) + "\n" + block), {{3, 1.5f, {}}});
    }
    // None of these lines starts a section, because of a trailing blank, different letter case or
    // text in front. The block that follows is well formed, but a block header outside a section
    // counts for nothing, so the whole text aborts as having no section.
    for (std::string_view start :
         {"ORCA SPIN-ORBIT COUPLING CALCULATION ", "ORCA Spin-Orbit Coupling Calculation",
          "== ORCA SPIN-ORBIT COUPLING CALCULATION", "TD-DFT/TDA SPIN-ORBIT COUPLING ",
          "td-dft/tda spin-orbit coupling"}) {
        SCOPED_TRACE(start);
        EXPECT_EQ(abort_message(std::string(start) + "\n" + block), kMissing);
    }
}

TEST(TddftParse, BlockHeaderMarker) {
    // Leading blanks are allowed; with a trailing blank the block never starts.
    expect_eigenvectors(parse(std::string(kBanner) + "\n\t  " + std::string(kBlockHeader) +
                              "\nskipped\n STATE 2: 4\n"),
                        {{2, 4.0f, {}}});
    // The section has started but its block has not, so the state and component lines are only
    // searched for a block header. The result is empty and there is no abort.
    expect_eigenvectors(parse(std::string(kBanner) + "\n" + std::string(kBlockHeader) +
                              " \nskipped\n STATE 2: 4\n 1 0 1 : 1 1 0\n"),
                        {});
}

// A section start without a block is a valid, empty result, while a text without a section start
// aborts. These cases hold that line at the places where the text can stop early.
TEST(TddftParse, SectionWithoutEigenvectors) {
    // Section start as the last line, with or without a final line end.
    expect_eigenvectors(parse(std::string(kBanner)), {});
    expect_eigenvectors(parse("text\n" + std::string(kBanner) + "\n"), {});
    // Lines before the block are only searched for the block header.
    expect_eigenvectors(parse(std::string(kBanner) + "\n   \n STATE 1\n STATE x: 1\n"), {});
    // A block header as the last line, or followed only by the skipped line.
    expect_eigenvectors(parse(std::string(kBanner) + "\n" + std::string(kBlockHeader)), {});
    // The whitespace-only line would abort as a block line. Here it is the line skipped after the
    // header, so it does no harm.
    expect_eigenvectors(parse(std::string(kBanner) + "\n" + std::string(kBlockHeader) + "\n   \n"),
                        {});
}

TEST(TddftParse, LineAfterBlockHeaderIsSkipped) {
    // Even a state line: the component after it then precedes the first state
    // and is dropped.
    expect_eigenvectors(parse(std::string(kBanner) + "\n" + std::string(kBlockHeader) +
                              "\n STATE 0: 1.0\n 0.5 0.1 0.2 : 1 1 0\n"
                              " STATE 1: 2.0\n 1.0 0.0 1.0 : 2 1 -1\n"),
                        {{1, 2.0f, {{1.0f, 0.0f, 1.0f, 2, 1, -1}}}});
    // Lines that would abort inside the block are harmless there.
    for (std::string_view skipped : {"   ", "no colon", " STATE x: y", " 1 2 3 : x y z"}) {
        SCOPED_TRACE(skipped);
        expect_eigenvectors(parse(std::string(kBanner) + "\n" + std::string(kBlockHeader) + "\n" +
                                  std::string(skipped) + "\n STATE 5: 0.5\n"),
                            {{5, 0.5f, {}}});
    }
}

// A block header begins with E, so inside a block it falls under this rule, yet it still makes the
// next line skipped: "no colon here" would abort otherwise. It does not start a new block either,
// so the last component joins state 0 like the one before it.
TEST(TddftParse, LinesBeginningWithEAreIgnoredInBlock) {
    // A repeated block header is ignored too, and the line after it skipped.
    expect_eigenvectors(parse(in_block(" STATE 0: 1\n"
                                       " E anything 1 2 3\n"
                                       " 0.5 0.1 0.2 : 1 1 0\n"
                                       "Eigenvectors of the SOC matrix:\n"
                                       "no colon here\n"
                                       " 0.5 0.3 0.4 : 2 1 1\n")),
                        {{0, 1.0f, {{0.5f, 0.1f, 0.2f, 1, 1, 0}, {0.5f, 0.3f, 0.4f, 2, 1, 1}}}});
}

// After the empty line the parser is outside the block, where it looks only for the next section
// start. The whitespace-only line, the state without a colon and the bad number would all abort
// inside the block, and STATE 9 would add an entry.
TEST(TddftParse, EmptyLineEndsBlock) {
    expect_eigenvectors(parse(in_block(" STATE 0: 1\n 1.0 1.0 0.0 : 0 0 0\n\n"
                                       "   \n STATE 1\n 0.5 x 0.2 : 1 1 0\n STATE 9: 9\n")),
                        {{0, 1.0f, {{1.0f, 1.0f, 0.0f, 0, 0, 0}}}});
}

// The last component line has neither a line end nor an empty line after it. The end of the text
// must still deliver that line and keep the open block.
TEST(TddftParse, BlockEndingWithText) {
    expect_eigenvectors(parse(in_block(" STATE 0: 1\n 1.0 1.0 0.0 : 0 0 0")),
                        {{0, 1.0f, {{1.0f, 1.0f, 0.0f, 0, 0, 0}}}});
}

TEST(TddftParse, StateLines) {
    struct Case {
        std::string_view line;
        std::uint32_t n;
        float energy;
    };
    // The number is what is left before the first colon once STATE is taken out, so "STATE 3
    // STATE" gives 3. The energy is the piece up to a second colon, if there is one: "6:7:8" gives
    // state 6 with energy 7. A plus sign and leading zeros are accepted, the number may go up to
    // 4294967295, and an energy too large for a float becomes infinity, not a fault.
    const Case cases[] = {
        {"STATE 12: -3.5", 12, -3.5f},
        {"STATE12:4", 12, 4.0f},
        {"STATE 1: 2.0 : 3", 1, 2.0f},
        {"  STATE  7:   123.45 ", 7, 123.45f},
        {"STATE +0042: +.5e1", 42, 5.0f},
        {"STATE 4294967295: 1e39", 4294967295u, std::numeric_limits<float>::infinity()},
        {"STATE 3 STATE: 0.25", 3, 0.25f},
        {"STATE\t9\t:\t1.5\t", 9, 1.5f},
        {"STATE 6:7:8", 6, 7.0f},
    };
    for (const Case& c : cases) {
        // forms() copies the text into strings of its own, so the loop can use them although the
        // temporary built by in_block is gone once the range has been set up.
        for (const auto& [form, text] : forms(in_block(std::string(c.line) + "\n"))) {
            SCOPED_TRACE(std::string(c.line) + ", " + std::string(form));
            expect_eigenvectors(parse(text), {{c.n, c.energy, {}}});
        }
    }
}

TEST(TddftParse, ComponentLines) {
    struct Case {
        std::string_view line;
        SOCElement element;
    };
    // The first three fields before the first colon and the first three after it are used; further
    // fields and anything past a second colon are ignored. The last rows sit on the limits: 0 and
    // 255 for root and spin, -128 and 127 for ms. The values just outside are in the Failures
    // test.
    const Case cases[] = {
        {"0.5 0.1 0.2:1 2 -1", {0.5f, 0.1f, 0.2f, 1, 2, -1}},
        {"0.5 0.1 0.2 9.9 : 1 2 -1 7 : x", {0.5f, 0.1f, 0.2f, 1, 2, -1}},
        {"   0.99998  -0.99999   0.00000 : 10     1     1", {0.99998f, -0.99999f, 0.0f, 10, 1, 1}},
        {"1 -0 1e-3 : 255 255 +1", {1.0f, -0.0f, 0.001f, 255, 255, 1}},
        {"1 1 1 : +0 007 -128", {1.0f, 1.0f, 1.0f, 0, 7, -128}},
        {"1 1 1 : 0 0 127", {1.0f, 1.0f, 1.0f, 0, 0, 127}},
    };
    for (const Case& c : cases) {
        for (const auto& [form, text] :
             forms(in_block(" STATE 0: 0\n" + std::string(c.line) + "\n"))) {
            SCOPED_TRACE(std::string(c.line) + ", " + std::string(form));
            expect_eigenvectors(parse(text), {{0, 0.0f, {c.element}}});
        }
    }
}

// State 5 appears twice and stays two entries, with state 2 between them: the parser neither
// merges nor sorts. The component belongs to the state line directly above it.
TEST(TddftParse, StatesKeepTextOrder) {
    // Numbers are not checked for order or uniqueness; a state may have no
    // components.
    expect_eigenvectors(parse(in_block(" STATE 5: 2\n STATE 2: 1\n 1 0 1 : 1 0 0\n STATE 5: 2\n")),
                        {{5, 2.0f, {}}, {2, 1.0f, {{1.0f, 0.0f, 1.0f, 1, 0, 0}}}, {5, 2.0f, {}}});
}

TEST(TddftParse, LastSectionWins) {
    // Both texts end with an empty line on purpose. Without it the block would still be open when
    // "between" arrives, and a block line without a colon aborts.
    const std::string first = in_block(" STATE 0: 1\n 1 0 1 : 0 0 0\n\n");
    const std::string second = in_block(" STATE 7: 3\n 1 1 0 : 3 1 -1\n\n");
    expect_eigenvectors(parse(first + "between\n" + second),
                        {{7, 3.0f, {{1.0f, 1.0f, 0.0f, 3, 1, -1}}}});
    // A later section without a block empties the result, whichever marker
    // starts it.
    expect_eigenvectors(parse(first + std::string(kBanner) + "\nno block\n"), {});
    // The other start marker replaces the earlier result in the same way, even as the last line of
    // the text.
    expect_eigenvectors(parse(first + std::string(kOrca6Start) + "\n"), {});
}

// ORCA 6 frames its section start with dashes and prints no banner.
constexpr std::string_view kOrca6Section = R"(
------------------------------
TD-DFT/TDA SPIN-ORBIT COUPLING
------------------------------

Calculating the spin-orbit integrals:

The threshold for printing is 0.0100
Eigenvectors of the SOC matrix:

             E(cm-1)  Weight      Real         Imag     : Root  Spin  Ms
 STATE  0:      0.00
                      1.00000      0.41293     -0.91076 : 0     0     0
 STATE  1:  21641.44
                      0.50000     -0.68710     -0.16701 : 1     1    -1
                      0.50000      0.00048      0.70711 : 1     1     1

-----------------------------
TD-DFT/TDA-EXCITATION SPECTRA
-----------------------------
)";

// Shared by the two tests below, since the ORCA 5 and ORCA 6 texts print the same block and differ
// only in what leads up to it.
const std::vector<SOCEigenvector> kOrca6Result = {
    {0, 0.0f, {{1.0f, 0.41293f, -0.91076f, 0, 0, 0}}},
    {1, 21641.44f, {{0.5f, -0.68710f, -0.16701f, 1, 1, -1}, {0.5f, 0.00048f, 0.70711f, 1, 1, 1}}},
};

// In this layout the line after the block header is empty, and it is the one skipped; the caption
// below it is passed over because it begins with E. If the skip were dropped, the empty line would
// end the block before its first state.
TEST(TddftParse, Orca6SectionStart) {
    expect_eigenvectors(parse(kOrca6Section), kOrca6Result);
}

TEST(TddftParse, Orca5HeaderBeforeBanner) {
    // ORCA 5 prints the TD-DFT header and, some lines later, the banner
    // before one block: the banner must not start over or lose anything.
    const std::string tail = R"(
Entering the SOC calc. section        ...
------------------------------------------------------------------------------
                         ORCA SPIN-ORBIT COUPLING CALCULATION
------------------------------------------------------------------------------
The threshold for printing is 0.0100
Eigenvectors of the SOC matrix:

             E(cm-1)  Weight      Real         Imag     : Root  Spin  Ms
 STATE  0:      0.00
                      1.00000      0.41293     -0.91076 : 0     0     0
 STATE  1:  21641.44
                      0.50000     -0.68710     -0.16701 : 1     1    -1
                      0.50000      0.00048      0.70711 : 1     1     1

)";
    const std::string head = R"(------------------------------
TD-DFT/TDA SPIN-ORBIT COUPLING
------------------------------

Calculating the spin-orbit integrals:
)";
    // The banner alone must start the section. With `head` in front, the TD-DFT header has already
    // started it, and the banner arrives while the parser is still waiting for the block, where it
    // is passed over; both texts give the same result.
    expect_eigenvectors(parse(tail), kOrca6Result);
    expect_eigenvectors(parse(head + tail), kOrca6Result);
}

TEST(TddftParse, Failures) {
    struct Case {
        std::string_view what;
        std::string text;
        std::string message;
    };
    // Two kinds of fault are told apart. A line of the wrong shape gives kMissing, and within a
    // block it wins even over an earlier bad number, as in the case with x, y and then blanks.
    // Otherwise the first bad number in text order is reported. A line beginning with S is always
    // read as a state line, so "SOC 1" is a bad integer, while lower-case "state 1" fails as a
    // component line with too few fields.
    const Case cases[] = {
        // Finding the section.
        {"empty text", "", kMissing},
        {"no section start", std::string(kBlockHeader) + "\nskipped\n STATE 0: 1\n", kMissing},

        // Classifying block lines.
        {"whitespace-only line", in_block(" STATE 0: 1\n \t \n"), kMissing},
        {"whitespace-only line after a bad number",
         in_block(" STATE 0: x\n 0.5 y 0.2 : 1 1 0\n   \n"), kMissing},
        {"state line without colon", in_block(" STATE 1\n"), kMissing},
        {"component line without colon", in_block(" STATE 0: 1\n 0.5 0.1 0.2 1 2 3\n"), kMissing},
        {"two fields before the colon", in_block(" STATE 0: 1\n 0.5 0.1 : 1 2 3\n"), kMissing},
        {"two fields after the colon", in_block(" STATE 0: 1\n 0.5 0.1 0.2 : 1 2\n"), kMissing},
        {"fields after a second colon", in_block(" STATE 0: 1\n 0.5 0.1 0.2 : : 1 2 3\n"),
         kMissing},
        {"lower-case state line is a component line", in_block(" state 1: 2.0\n"), kMissing},
        {"section start inside the block", in_block(" STATE 0: 1\n" + std::string(kBanner) + "\n"),
         kMissing},
        {"ORCA 6 section start inside the block",
         in_block(" STATE 0: 1\n" + std::string(kOrca6Start) + "\n"), kMissing},

        // Reading state lines.
        {"state number not a number", in_block(" STATE x: 1.0\n"), bad_int("InvalidDigit")},
        {"line beginning with S", in_block("SOC 1: 2.0\n"), bad_int("InvalidDigit")},
        {"STATE removed once only", in_block("STSTATEATE 5: 1.0\n"), bad_int("InvalidDigit")},
        {"negative state number", in_block(" STATE -1: 1.0\n"), bad_int("InvalidDigit")},
        {"state number too large", in_block(" STATE 4294967296: 1.0\n"), bad_int("PosOverflow")},
        {"no state number", in_block(" STATE : 1.0\n"), bad_int("Empty")},
        {"colon right after STATE", in_block(" STATE: 1.0\n"), bad_int("Empty")},
        {"colon inside STATE", in_block(" STA: 1.0\n"), bad_int("InvalidDigit")},
        {"line ending before a whole STATE", in_block(" ST7:\n"), bad_int("InvalidDigit")},
        {"text between STATE and the number", in_block(" STATES 4: 1.0\n"),
         bad_int("InvalidDigit")},
        {"state number checked before energy", in_block(" STATE :\n"), bad_int("Empty")},
        {"no energy", in_block(" STATE 1:\n"), bad_real("Empty")},
        {"no energy before a second colon", in_block(" STATE 1:  : 5\n"), bad_real("Empty")},
        {"energy with a comma", in_block(" STATE 1: 1,5\n"), bad_real("Invalid")},
        {"energy with its unit", in_block(" STATE 1: 12.5 cm-1\n"), bad_real("Invalid")},

        // Reading component lines.
        {"bad weight", in_block(" STATE 0: 1\n 0.5x 0.1 0.2 : 1 1 0\n"), bad_real("Invalid")},
        {"bad imag", in_block(" STATE 0: 1\n 0.5 0.1 1e : 1 1 0\n"), bad_real("Invalid")},
        {"root 256", in_block(" STATE 0: 1\n 0.5 0.1 0.2 : 256 1 0\n"), bad_int("PosOverflow")},
        {"spin 256", in_block(" STATE 0: 1\n 0.5 0.1 0.2 : 1 256 0\n"), bad_int("PosOverflow")},
        {"root -0", in_block(" STATE 0: 1\n 0.5 0.1 0.2 : -0 1 0\n"), bad_int("InvalidDigit")},
        {"root -1", in_block(" STATE 0: 1\n 0.5 0.1 0.2 : -1 1 0\n"), bad_int("InvalidDigit")},
        {"ms -129", in_block(" STATE 0: 1\n 0.5 0.1 0.2 : 1 1 -129\n"), bad_int("NegOverflow")},
        {"ms 128", in_block(" STATE 0: 1\n 0.5 0.1 0.2 : 1 1 128\n"), bad_int("PosOverflow")},
        {"ms not an integer", in_block(" STATE 0: 1\n 0.5 0.1 0.2 : 1 1 1.0\n"),
         bad_int("InvalidDigit")},

        // The first bad field in token order, and in field order, is reported.
        {"weight before root", in_block(" STATE 0: 1\n x 0.1 0.2 : 256 1 0\n"),
         bad_real("Invalid")},
        {"root before ms", in_block(" STATE 0: 1\n 0.5 0.1 0.2 : 256 1 -129\n"),
         bad_int("PosOverflow")},
        {"spin before ms", in_block(" STATE 0: 1\n 0.5 0.1 0.2 : 1 -1 -129\n"),
         bad_int("InvalidDigit")},
        {"earlier line first", in_block(" STATE 0: x\n 0.5 0.1 0.2 : 1 1 -129\n"),
         bad_real("Invalid")},
        {"component before the first state is still read",
         in_block(" 0.5 0.1 0.2 : 1 1 -129\n STATE 0: 1.0\n"), bad_int("NegOverflow")},
        {"earlier section before a later one", in_block(" STATE x: 1.0\n\n") + in_block("   \n"),
         bad_int("InvalidDigit")},
    };
    for (const Case& c : cases) {
        // The message has to be the same in all forms, so a line that cannot take the short-line
        // path must find the same fault, in the same order, as one that can.
        for (const auto& [form, text] : forms(c.text)) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::string(form));
            EXPECT_EQ(abort_message(text), c.message);
        }
    }
}

// ---------------------------------------------------------------- the row sink

using kelvaro::module::parsers::tddft::FaultSite;
using kelvaro::module::parsers::tddft::SOCOptions;
using kelvaro::module::parsers::tddft::SOCRow;
using kelvaro::module::parsers::tddft::SOCSink;
using kelvaro::module::parsers::tddft::TddftParser;

// Writes down every event as a line of text, numbers as their shortest
// decimal form.
class EventLog final : public SOCSink {
public:
    // Only a reference is kept, so the vector must outlive the log. In run_sink it belongs to the
    // SinkRun, which is how events given before an abort are still there afterwards.
    explicit EventLog(std::vector<std::string>& out) : out_(out) {}
    void section_start(std::uint64_t line) override {
        out_.push_back("section " + std::to_string(line));
    }
    void block_start(std::uint64_t line) override {
        out_.push_back("block " + std::to_string(line));
    }
    // Default stream formatting prints up to six significant digits, so 1.5f appears as "1.5".
    // Values used in these tests should need no more than that, or different floats would log
    // alike.
    void state(std::uint32_t n, float energy) override {
        std::ostringstream s;
        s << "state " << n << " " << energy;
        out_.push_back(s.str());
    }
    void element(const SOCRow& r) override {
        std::ostringstream s;
        // Spin and ms are turned into int because a stream would print 8-bit integers as
        // characters. The root needs no such step, as the field is wide enough for 4294967295.
        s << "element " << r.weight << " " << r.real << " " << r.imag << " " << r.root << " "
          << int{r.spin} << " " << int{r.ms};
        out_.push_back(s.str());
    }
    // `complete` is true when an empty line closed the block and false when the text ran out
    // inside it. A block that ends in an abort gets no such event at all.
    void block_end(bool complete) override { out_.push_back(complete ? "end" : "end cut off"); }

private:
    std::vector<std::string>& out_;
};

struct SinkRun {
    std::vector<std::string> events;
    TddftParser::Place place = TddftParser::Place::Outside;  // before end()
    std::string message;  // of the abort; empty when there was none
    FaultSite site;
};

// `text` through a parser with a sink: line by line (piece 0, with line
// numbers), or streamed in pieces of that size.
SinkRun run_sink(std::string_view text, SOCOptions options, std::size_t piece = 0) {
    kelvaro::runtime::QuietAborts quiet;
    SinkRun r;
    // The log and the parser are created before the try block so that the handler can still ask
    // the parser for its fault site.
    EventLog log(r.events);
    TddftParser parser(log, options);
    try {
        if (piece == 0)
            kelvaro::text::feed_lines(parser, text);
        else
            kelvaro::io::read_text(text, parser, piece);
        // The place has to be read before end(), which can itself abort when a number fault is
        // pending in a block cut off by the end of the text. If feeding aborts first, r.place
        // keeps its default, Outside.
        r.place = parser.place();
        parser.end();
    } catch (const kelvaro::runtime::Abort& a) {
        kelvaro::runtime::abort_ended();
        r.message = a.message();
        r.site = parser.fault_site();
    }
    return r;
}

// The same run with every line number left out, as a streamed reading that
// does not count lines gives it.
SinkRun without_line_numbers(SinkRun r) {
    // Keeps the word and its blank and puts 0 for the number, so "block 11" becomes "block 0";
    // other events stay as they are. The run is taken by value, which leaves the caller's copy
    // with its line numbers.
    for (std::string& e : r.events)
        if (e.starts_with("section ") || e.starts_with("block "))
            e = e.substr(0, e.find(' ') + 1) + "0";
    r.site.line = 0;
    return r;
}

// Widens roots from 8 to 32 bits: 300 and 4294967295 are then accepted, and 4294967296 is the
// first value to overflow.
constexpr SOCOptions kWide{.wide_roots = true};

TEST(TddftSink, EventsFaultsAndFaultSites) {
    struct Case {
        std::string_view what;
        std::string text;
        SOCOptions options;
        std::vector<std::string> events;
        TddftParser::Place place;  // where the text leaves the parser
        std::string message = {};  // of the abort, if any
        FaultSite site = {};
    };
    using Place = TddftParser::Place;
    const Case cases[] = {
        {"two sections, both blocks in order",
         "header\n"                                // 1
         "ORCA SPIN-ORBIT COUPLING CALCULATION\n"  // 2
         "Eigenvectors of the SOC matrix:\n"       // 3
         " STATE 9: 9\n"                           // 4, skipped
         " STATE 0: 1.5\n"                         // 5
         " 0.5 0.1 0.2 : 1 1 0\n"                  // 6
         "\n"                                      // 7
         "between\n"                               // 8
         "TD-DFT/TDA SPIN-ORBIT COUPLING\n"        // 9
         "ORCA SPIN-ORBIT COUPLING CALCULATION\n"  // 10, before the block: passed over
         "  Eigenvectors of the SOC matrix:\n"     // 11
         "caption\n"                               // 12
         " 0.9 0.0 0.0 : 7 0 0\n"                  // 13, before any state: not given
         " STATE 4: 2.5\n"                         // 14
         " 1 0 1 : 2 1 -1\n"                       // 15
         "E(cm-1) anything\n"                      // 16
         "Eigenvectors of the SOC matrix:\n"       // 17
         " 1 2 3 : 4 5 6\n"                        // 18, skipped
         " 0.25 -1e-3 0 : 3 0 1\n"                 // 19
         "\n"                                      // 20
         "trailer\n",
         {},
         {"section 2", "block 3", "state 0 1.5", "element 0.5 0.1 0.2 1 1 0", "end", "section 9",
          "block 11", "state 4 2.5", "element 1 0 1 2 1 -1", "element 0.25 -0.001 0 3 0 1", "end"},
         Place::Outside},
        {"section start without a block",
         "x\nORCA SPIN-ORBIT COUPLING CALCULATION\n STATE 1: 2\n\n",
         {},
         {"section 2"},
         Place::BeforeBlock},
        {"block cut off by the end of the text",
         "ORCA SPIN-ORBIT COUPLING CALCULATION\nEigenvectors of the SOC matrix:\n\n"
         " STATE 1: 2\n 0.5 0.1 0.2 : 3 1 0",
         {},
         {"section 1", "block 2", "state 1 2", "element 0.5 0.1 0.2 3 1 0", "end cut off"},
         Place::InBlock},
        {"text ending on the line skipped after the block header",
         "ORCA SPIN-ORBIT COUPLING CALCULATION\nEigenvectors of the SOC matrix:\n",
         {},
         {"section 1", "block 2", "end cut off"},
         Place::InBlock},

        // Roots: 8 bits unless wide, read as the module reads them.
        {"wide root",
         in_block(" STATE 0: 1\n 0.5 0.1 0.2 : 300 1 0\n\n"),
         kWide,
         {"section 1", "block 2", "state 0 1", "element 0.5 0.1 0.2 300 1 0", "end"},
         Place::Outside},
        {"widest root",
         in_block(" STATE 0: 1\n 1 1 1 : 4294967295 1 0\n\n"),
         kWide,
         {"section 1", "block 2", "state 0 1", "element 1 1 1 4294967295 1 0", "end"},
         Place::Outside},
        {"wide root too large",
         in_block(" STATE 0: 1\n 1 1 1 : 4294967296 1 0\n\n"),
         kWide,
         {"section 1", "block 2", "state 0 1"},
         Place::Outside,
         bad_int("PosOverflow"),
         {5, " 1 1 1 : 4294967296 1 0"}},
        {"8-bit root 300",
         in_block(" STATE 0: 1\n 0.5 0.1 0.2 : 300 1 0\n\n"),
         {},
         {"section 1", "block 2", "state 0 1"},
         Place::Outside,
         bad_int("PosOverflow"),
         {5, " 0.5 0.1 0.2 : 300 1 0"}},
        // An 8-bit reading overflows at "256" before it meets the "x".
        {"8-bit root overflowing before a bad digit",
         in_block(" STATE 0: 1\n 1 1 1 : 2560x 1 0\n"),
         {},
         {"section 1", "block 2", "state 0 1"},
         Place::InBlock,
         bad_int("PosOverflow"),
         {5, " 1 1 1 : 2560x 1 0"}},
        {"wide root with a bad digit",
         in_block(" STATE 0: 1\n 1 1 1 : 2560x 1 0\n"),
         kWide,
         {"section 1", "block 2", "state 0 1"},
         Place::InBlock,
         bad_int("InvalidDigit"),
         {5, " 1 1 1 : 2560x 1 0"}},

        // Which fault wins, and the line it names. After a number fault
        // nothing more of the block is given.
        {"number fault, raised where its block ends",
         in_block(" STATE 0: 1\n 0.5 0.1 0.2 : 1 1 -129\n STATE 1: 2\n\n"),
         {},
         {"section 1", "block 2", "state 0 1"},
         Place::Outside,
         bad_int("NegOverflow"),
         {5, " 0.5 0.1 0.2 : 1 1 -129"}},
        {"first number fault in text order",
         in_block(" STATE 0: 1\n 0.5 x 0.2 : 1 1 -129\n STATE 1e: 2\n\n"),
         {},
         {"section 1", "block 2", "state 0 1"},
         Place::Outside,
         bad_real("Invalid"),
         {5, " 0.5 x 0.2 : 1 1 -129"}},
        {"malformed line after a number fault of its block",
         in_block(" STATE x: 1\n 0.5 0.1 0.2 : 1 1 0\nno colon\n\n"),
         {},
         {"section 1", "block 2"},
         Place::Outside,
         kMissing,
         {6, "no colon"}},
        {"number fault of an earlier block before a malformed line of a later one",
         in_block(" STATE x: 1\n\n") + in_block("   \n"),
         {},
         {"section 1", "block 2"},
         Place::Outside,
         bad_int("InvalidDigit"),
         {4, " STATE x: 1"}},
        {"number fault in a block cut off by the end of the text",
         in_block(" STATE 0: 1\n 0.5 0.1 0.2 : 1 1 0\n STATE 1: 1,5"),
         {},
         {"section 1", "block 2", "state 0 1", "element 0.5 0.1 0.2 1 1 0"},
         Place::InBlock,
         bad_real("Invalid"),
         {6, " STATE 1: 1,5"}},
        {"number fault before the first state",
         in_block(" 0.5 0.1 0.2 : 1 1 -129\n STATE 0: 1.0\n\n"),
         {},
         {"section 1", "block 2"},
         Place::Outside,
         bad_int("NegOverflow"),
         {4, " 0.5 0.1 0.2 : 1 1 -129"}},
        {"malformed line",
         in_block(" STATE 0: 1\n 0.5 0.1 : 1 2 3\n"),
         {},
         {"section 1", "block 2", "state 0 1"},
         Place::InBlock,
         kMissing,
         {5, " 0.5 0.1 : 1 2 3"}},
        {"malformed long line",
         in_block(" STATE 0: 1\n" + std::string(200, ' ') + "0.5 0.1 0.2 : 1 2\n"),
         {},
         {"section 1", "block 2", "state 0 1"},
         Place::InBlock,
         kMissing,
         {5, std::string(200, ' ') + "0.5 0.1 0.2 : 1 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SinkRun r = run_sink(c.text, c.options);
        EXPECT_EQ(r.events, c.events);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.site.line, c.site.line);
        EXPECT_EQ(r.site.text, c.site.text);
        // An abort while feeding happens before run_sink reads the place, so the value means
        // something only for runs without a message.
        if (c.message.empty()) {
            EXPECT_EQ(r.place, c.place);
        }
        // Streamed, the same but for the line numbers.
        const SinkRun plain = without_line_numbers(r);
        // Both sides have had their line numbers taken out, so this compares the order and content
        // of events, the message and the faulty line's text. How the text is cut into pieces must
        // change none of them.
        kelvaro::test_support::for_each_piece_size([&](std::size_t piece) {
            const SinkRun s = without_line_numbers(run_sink(c.text, c.options, piece));
            EXPECT_EQ(s.events, plain.events);
            EXPECT_EQ(s.message, plain.message);
            EXPECT_EQ(s.site.text, plain.site.text);
            EXPECT_EQ(s.site.line, 0u);
        });
        // The module's reading aborts alike, at the same line.
        if (!c.options.wide_roots) {
            kelvaro::runtime::QuietAborts quiet;
            // Built without a sink or options, this parser reads roots in 8 bits, which is why the
            // wide cases are left out: root 300 would overflow here. It stands outside the lambda
            // so that its fault site can be read after the abort.
            TddftParser module;
            const std::string message = kelvaro::testing::abort_message([&] {
                kelvaro::text::feed_lines(module, c.text);
                return module.finish();
            });
            EXPECT_EQ(message, c.message.empty() ? "<no abort>" : c.message);
            EXPECT_EQ(module.fault_site().line, c.site.line);
            EXPECT_EQ(module.fault_site().text, c.site.text);
        }
    }
}

TEST(TddftSink, NoSectionNamesNoLine) {
    TddftParser parser;
    EXPECT_EQ(kelvaro::testing::abort_message([&] {
                  kelvaro::text::feed_lines(parser, "text\nEigenvectors of the SOC matrix:\n");
                  return parser.finish();
              }),
              kMissing);
    EXPECT_EQ(parser.fault_site().line, 0u);
    EXPECT_EQ(parser.fault_site().text, "");
}

// ---------------------------------------------------------------- short lines

// The masks of a short ASCII line, bit by bit against the byte definitions,
// for every length around the limits and both where the bytes after the line
// may be loaded (inside a longer text) and where they may not (at its end).
TEST(TddftShortLine, MasksMatchTheBytes) {
    // The fixed seed gives the same lines on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    // Holds the six ASCII blanks, the colon and ordinary characters, plus 0x1F, the byte just
    // below the space, and 0x7F, the highest ASCII byte. Neither of those two is a blank, so a
    // blank test with loose bounds would be caught.
    const std::string alphabet = " \t\n\v\f\r:0.-5Sx\x1f\x7f";
    for (std::size_t n = 0; n <= ShortLine::kMax + 2; ++n) {
        for (const bool at_end : {false, true}) {
            SCOPED_TRACE(testing::Message() << "length " << n << (at_end ? " at the end" : ""));
            std::string line(n, ' ');
            for (char& c : line) c = alphabet[rng() % alphabet.size()];
            // After the line: more text, or nothing at all.
            const std::string text = at_end ? line : line + std::string(200, 'y');
            // The view covers just the line, while classify is also told where the whole text
            // ends. With more text behind, the bytes after the line are 'y', which would show up
            // as non-blank if they leaked into the masks; at the end there is nothing to load.
            const std::string_view view(text.data(), n);
            ShortLine bits;
            const bool short_ascii = bits.classify(view, text.data() + text.size(), ':');
            // The alphabet is all ASCII, so length alone decides here. The loop runs two past kMax
            // to see lines refused as well as accepted.
            ASSERT_EQ(short_ascii, n <= ShortLine::kMax);
            if (!short_ascii) continue;
            ASSERT_EQ(bits.size(), n);
            for (std::size_t i = 0; i < 128; ++i) {
                // All 128 positions are checked. Those from n on must read as blank, whatever
                // bytes follow the line, and must never be marked as a colon.
                const bool blank = i >= n || std::string_view(" \t\n\v\f\r").find(line[i]) !=
                                                 std::string_view::npos;
                const bool colon = i < n && line[i] == ':';
                EXPECT_EQ(static_cast<bool>((bits.blank() >> i) & 1), blank) << "byte " << i;
                EXPECT_EQ(static_cast<bool>((bits.marks() >> i) & 1), colon) << "byte " << i;
            }
        }
    }
}

TEST(TddftShortLine, BytesOfNonAsciiCharactersRefuseTheLine) {
    // The bytes are spelled out so that the test does not depend on the source encoding. The cases
    // put them at the start, in the middle and far into a line of blanks; the single byte 0xFF
    // shows that the sequence need not be valid UTF-8 to refuse the line.
    const std::string nbsp = "\xC2\xA0", ideographic_space = "\xE3\x80\x80";
    for (const std::string& line :
         {nbsp, "1" + nbsp + "2 : 3", std::string(100, ' ') + ideographic_space,
          std::string("0.5 \xff")}) {
        SCOPED_TRACE(testing::PrintToString(line));
        ShortLine bits;
        EXPECT_FALSE(bits.classify(line, line.data() + line.size(), ':'));
    }
    // Bytes after the line's end do not count.
    const std::string text = "0.5 : 1" + nbsp;
    ShortLine bits;
    // The view holds the seven bytes of "0.5 : 1", and the byte 0xC2 follows at offset 7, inside
    // the text but outside the line. It may be loaded along with the line but must not cause a
    // refusal.
    EXPECT_TRUE(bits.classify(std::string_view(text.data(), 7), text.data() + text.size(), ':'));
}

TEST(TddftShortLine, LowestAndHighestBits) {
    using Bits = ShortLine::Bits;
    for (unsigned i = 0; i < 128; ++i) {
        const Bits one = Bits{1} << i;
        // Bit 127 is set as well, so lowest() has to choose the lower of two bits; the next check
        // adds bit 0 to do the same for highest(). At i = 127 and i = 0 respectively the two bits
        // are the same one.
        EXPECT_EQ(ShortLine::lowest(one | (Bits{1} << 127)), i);
        EXPECT_EQ(ShortLine::highest(one | 1), i);
        // below(i) has exactly the i lowest bits set: for i = 3, 0b1000 - 1 = 0b111, and for i = 0
        // the mask is empty.
        EXPECT_EQ(ShortLine::below(i), one - 1);
    }
}

}  // namespace
