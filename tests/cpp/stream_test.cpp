// Tests of the streamed reading: the file read once in pieces through the
// reader, lines handed to the parsers as they ask for them. Whatever the
// text and however its reads are cut, the outcome must be the one of the
// whole-text reading (the same records, or the same abort), and a read error
// or invalid UTF-8 anywhere in the file is what a call reports.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "abort_support.hpp"
#include "io/read_file.hpp"
#include "module/parsers/casscf/casscf.hpp"
#include "module/parsers/tddft/tddft.hpp"
#include "parse_check.hpp"
#include "runtime/abort.hpp"
#include "test_support.hpp"
#include "text/line_stream.hpp"

namespace {

namespace fs = std::filesystem;
using kelvaro::fuzz::agree;
using kelvaro::fuzz::describe;
using kelvaro::fuzz::outcome_of;
using kelvaro::module::parsers::casscf::CasscfParser;
using kelvaro::module::parsers::tddft::TddftParser;
using kelvaro::test_support::for_each_line_end;
using kelvaro::test_support::for_each_piece_size;
using kelvaro::test_support::LineEnds;
using kelvaro::testing::kMissing;

// The bytes of a file listed a moment ago; an exception (a failed test) if
// it cannot be read.
std::string read_bytes(const fs::path& path) {
    return kelvaro::test_support::contents(path).value();
}

// ---------------------------------------------------------------------------
// Every fixture and every real output, read from its file in pieces of each
// size, against the whole text.

std::vector<fs::path> fixture_files() {
    std::vector<fs::path> files;
    const fs::path data(KELVARO_TEST_DATA);
    for (const fs::path& dir : {data, data / "fuzz-regressions", fs::path(KELVARO_REAL_DATA)}) {
        if (!fs::is_directory(dir)) continue;  // the real outputs may be absent
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.is_regular_file() && entry.path().extension() == ".out")
                files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

class FixtureFile : public ::testing::TestWithParam<fs::path> {};

template <class Parser, class Result>
void expect_file_streams_like(const kelvaro::fuzz::Outcome<Result>& whole, const fs::path& path) {
    for_each_piece_size([&](std::size_t piece) {
        const auto streamed = outcome_of([&] {
            Parser parser;
            kelvaro::io::read_file(path.string(), parser, piece);
            return parser.finish();
        });
        EXPECT_TRUE(agree(whole, streamed))
            << "streamed: " << describe(streamed) << "\nwhole text: " << describe(whole);
    });
}

// Reads return pieces of irregular sizes (1 to 97 bytes, a fixed sequence),
// as reads of a pipe or of a file being written may.
class ChoppySource final : public kelvaro::io::ByteSource {
public:
    explicit ChoppySource(std::string_view text) : rest_(text) {}
    long read(char* buffer, std::size_t size) override {
        state_ = state_ * 1103515245u + 12345u;
        const std::size_t n = std::min({size, rest_.size(), std::size_t{1} + (state_ >> 16) % 97});
        std::memcpy(buffer, rest_.data(), n);
        rest_.remove_prefix(n);
        return static_cast<long>(n);
    }

private:
    std::string_view rest_;
    std::uint32_t state_ = 1;
};

template <class Parser, class Result>
void expect_choppy_reads_like(const kelvaro::fuzz::Outcome<Result>& whole, std::string_view text) {
    const auto streamed = outcome_of([&] {
        Parser parser;
        ChoppySource source(text);
        kelvaro::io::read_stream(source, parser, kelvaro::io::kPieceSize);
        return parser.finish();
    });
    EXPECT_TRUE(agree(whole, streamed))
        << "irregular reads: " << describe(streamed) << "\nwhole text: " << describe(whole);
}

TEST_P(FixtureFile, BothParsersStreamLikeTheWholeText) {
    const std::string text = read_bytes(GetParam());
    const auto soc = kelvaro::fuzz::whole_tddft(text);
    const auto table = kelvaro::fuzz::whole_casscf(text);
    expect_file_streams_like<TddftParser>(soc, GetParam());
    expect_file_streams_like<CasscfParser>(table, GetParam());
    expect_choppy_reads_like<TddftParser>(soc, text);
    expect_choppy_reads_like<CasscfParser>(table, text);
}

std::string file_test_name(const ::testing::TestParamInfo<fs::path>& param) {
    return kelvaro::test_support::case_name(param.param.stem().string()) + "_" +
           std::to_string(param.index);
}

// ---------------------------------------------------------------------------
// Line numbers: a consumer fed through a counting LineStream is told, at
// every call, the number feed_lines tells it, whatever it wants and however
// the text is cut.

using kelvaro::text::LineConsumer;
using kelvaro::text::LineStream;
using kelvaro::text::Want;

// What a recording consumer wants at each line.
enum class Script : unsigned char {
    Lines,    // every line
    Skips,    // every line passed over
    Markers,  // lines of dashes as ORCA prints them
    Mixed,    // a fixed random sequence of all of these and section titles
};

const std::string_view kDashLines[] = {
    std::string_view("----------------------------"),
    std::string_view("------------------------------------------------------"
                     "------------------------"),
    std::string_view("------------------")};
const std::string_view kTitles[] = {"LOEWDIN ORBITAL-COMPOSITIONS",
                                    "ORCA SPIN-ORBIT COUPLING CALCULATION"};

// What a recording consumer saw at one call.
struct Call {
    char kind;             // 'm' marker, 'l' line, 's' skip
    std::uint64_t number;  // its line_number(), when it asked (0 otherwise)
    std::string line;      // line(): the line; marker(): the marker's text
    bool operator==(const Call&) const = default;
};

class Recorder final : public LineConsumer {
public:
    // Asks line_number() at every `ask_every`-th call; wants nothing more
    // after `calls_wanted` calls.
    Recorder(Script script, std::size_t ask_every, std::size_t calls_wanted = SIZE_MAX)
        : script_(script), ask_every_(ask_every), calls_wanted_(calls_wanted) {}

    Want want() const noexcept override {
        if (calls.size() >= calls_wanted_) return Want::nothing();
        Script s = script_;
        if (s == Script::Mixed) {
            const std::uint32_t h = (static_cast<std::uint32_t>(calls.size()) + 1) * 2654435761u;
            switch (h >> 29) {
                case 0:
                case 1:
                    return Want::marker(kTitles, "ORBIT");
                case 2:
                case 3:
                    s = Script::Markers;
                    break;
                case 4:
                case 5:
                    s = Script::Lines;
                    break;
                default:
                    s = Script::Skips;
                    break;
            }
        }
        switch (s) {
            case Script::Lines:
                return Want::line();
            case Script::Skips:
                return Want::skip();
            default:
                return Want::marker(kDashLines, "----------------");
        }
    }
    // A marker's call holds the marker's text (which marker it is), as the
    // whole text's reference gives it; no other call has one.
    void marker() override { record('m', marker_text()); }
    void line(std::string_view line) override {
        EXPECT_TRUE(marker_text().empty());
        record('l', line);
    }
    void skip() override {
        EXPECT_TRUE(marker_text().empty());
        record('s', {});
    }

    // Once the text has ended.
    void finish() { after = line_number(); }

    std::vector<Call> calls;
    std::uint64_t after = 0;  // line_number() after the text
    bool fed_to_end() const { return calls.size() < calls_wanted_; }

private:
    void record(char kind, std::string_view line) {
        const bool ask = calls.size() % ask_every_ == 0;
        calls.push_back({kind, ask ? line_number() : 0, std::string(line)});
    }

    Script script_;
    std::size_t ask_every_;
    std::size_t calls_wanted_;
};

struct RecorderSetup {
    const char* name;
    Script script;
    std::size_t ask_every;
    std::size_t calls_wanted = SIZE_MAX;
};

// Several consumers fed the same pieces, as the reader feeds one per
// section kind: some ask for every number, one rarely, one stops early.
const RecorderSetup kRecorders[] = {
    {"lines", Script::Lines, 1},
    {"skips", Script::Skips, 1},
    {"markers", Script::Markers, 1},
    {"mixed", Script::Mixed, 1},
    {"mixed, asked at every 7th call", Script::Mixed, 7},
    {"mixed, done after 40 calls", Script::Mixed, 1, 40},
};

// Feeds `text` in pieces of `size` bytes (copied into one reused buffer, as
// the reader does) to the recorders, through one counting stream each. The
// line feeds of each piece are counted once for all of them, or (`self`)
// each stream counts them.
void stream_numbered(std::string_view text, std::size_t size, std::vector<Recorder>& recorders,
                     bool self) {
    std::vector<std::unique_ptr<LineStream>> streams;
    for (Recorder& r : recorders) streams.push_back(std::make_unique<LineStream>(r, true));
    std::string buffer;
    std::uint64_t line_feeds = 0;
    for (std::size_t at = 0; at < text.size(); at += size) {
        buffer.assign(text.substr(at, size));
        for (const auto& stream : streams) {
            if (stream->done()) continue;
            if (self)
                stream->feed(buffer);
            else
                stream->feed(buffer, line_feeds);
        }
        line_feeds += static_cast<std::uint64_t>(std::count(buffer.begin(), buffer.end(), '\n'));
        std::fill(buffer.begin(), buffer.end(), '#');  // what a stream kept of it shows
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
        if (self)
            streams[i]->finish();
        else
            streams[i]->finish(line_feeds);
        recorders[i].finish();
    }
}

std::string describe_call(const std::vector<Call>& calls, std::size_t i) {
    if (i >= calls.size()) return "no call";
    const Call& c = calls[i];
    return std::string(1, c.kind) + " line " + std::to_string(c.number) + " \"" +
           c.line.substr(0, 60) + "\"";
}

void expect_numbers_like_feed_lines(std::string_view text) {
    std::vector<Recorder> whole;
    for (const RecorderSetup& r : kRecorders) {
        whole.emplace_back(r.script, r.ask_every, r.calls_wanted);
        kelvaro::text::feed_lines(whole.back(), text);
        whole.back().finish();
    }
    for_each_piece_size([&](std::size_t piece) {
        for (const bool self : {false, true}) {
            // The stream's own count, which adds nothing at the smallest
            // pieces, at a few sizes only.
            if (self && piece != 7 && piece != 4096) continue;
            std::vector<Recorder> streamed;
            for (const RecorderSetup& r : kRecorders)
                streamed.emplace_back(r.script, r.ask_every, r.calls_wanted);
            stream_numbered(text, piece, streamed, self);
            for (std::size_t k = 0; k < streamed.size(); ++k) {
                SCOPED_TRACE(std::string(kRecorders[k].name) +
                             (self ? ", counted by the stream" : ""));
                const auto& got = streamed[k].calls;
                const auto& want = whole[k].calls;
                const auto differs =
                    std::mismatch(got.begin(), got.end(), want.begin(), want.end());
                const auto i = static_cast<std::size_t>(differs.first - got.begin());
                EXPECT_TRUE(got == want) << "call " << i << ": " << describe_call(got, i)
                                         << "\nwhole text: " << describe_call(want, i);
                if (whole[k].fed_to_end()) {
                    EXPECT_EQ(streamed[k].after, whole[k].after);
                }
            }
        }
    });
}

TEST_P(FixtureFile, LineNumbersStreamLikeTheWholeText) {
    const std::string text = read_bytes(GetParam());
    for_each_line_end(
        text, [](std::string_view form) { expect_numbers_like_feed_lines(form); },
        kelvaro::test_support::unless_it_holds_cr(text, LineEnds::BothEndingTheLastLine));
}

INSTANTIATE_TEST_SUITE_P(All, FixtureFile, ::testing::ValuesIn(fixture_files()), file_test_name);

TEST(StreamedReading, LineNumbersAtTheEdges) {
    const std::string dashes(28, '-');
    const std::string texts[] = {
        "",
        "\n",
        "\n\n\n",
        "x",
        "\r",
        dashes,
        "a\nb\n" + dashes,
        "a\r\n" + dashes + "\r\nb\r\n\r\n",
        dashes + "\r",
        // Lines longer than many pieces, markers among them led by blanks.
        std::string(5000, 'x') + "\n" + std::string(3000, ' ') + dashes + "\n" +
            std::string(70000, '-') + "\n\n" + dashes + "\n" + std::string(300000, 'y'),
        "\n" + std::string(300000, ' ') + "LOEWDIN ORBITAL-COMPOSITIONS\n\n\n" + dashes,
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(testing::PrintToString(text.substr(0, 80)));
        expect_numbers_like_feed_lines(text);
    }
}

// A consumer that hands its lines to another, which takes its numbers.
TEST(StreamedReading, LineNumbersOfAConsumerFed) {
    class Outer final : public LineConsumer {
    public:
        Outer() { inner.follow_line_numbers(*this); }
        Want want() const noexcept override { return inner.want(); }
        void marker() override { inner.marker(); }
        void line(std::string_view line) override { inner.line(line); }
        void skip() override { inner.skip(); }
        Recorder inner{Script::Lines, 1};
    };
    const std::string text = "a\n\nb\r\nc";
    Outer whole;
    kelvaro::text::feed_lines(whole, text);
    const std::vector<Call> lines = {{'l', 1, "a"}, {'l', 2, ""}, {'l', 3, "b"}, {'l', 4, "c"}};
    EXPECT_TRUE(whole.inner.calls == lines);
    for_each_piece_size([&](std::size_t piece) {
        Outer streamed;
        LineStream stream(streamed, true);
        for (std::size_t at = 0; at < text.size(); at += piece) stream.feed(text.substr(at, piece));
        stream.finish();
        EXPECT_TRUE(streamed.inner.calls == whole.inner.calls);
    });
}

// ---------------------------------------------------------------------------
// Texts cut where the streamed reading has to carry something from one piece
// to the next. Each is checked against the whole text at every piece size
// (tddft_outcome / casscf_outcome), and against values read off the text.

const std::string kSocBlock =
    "Eigenvectors of the SOC matrix:\n"
    "             E(cm-1)  Weight      Real         Imag     : Root  Spin  Ms\n"
    " STATE  0:      0.00\n"
    "                      1.00000      0.41293     -0.91076 : 0     0     0\n"
    "\n";

const std::string kLoewdinTable =
    "----------------------------\n"
    "\n"
    "                      3         4         5         6         7\n"
    "                 -0.71234  -0.50012  -0.43501   0.11020   0.25013\n"
    "                  2.00000   1.98211   1.01772   0.01790   0.00000\n"
    "                 --------  --------  --------  --------  --------\n"
    " 0 C  s              51.2       0.0       3.1       0.0      12.0\n"
    "\n";

std::string repeated(std::string_view unit, std::size_t n) {
    std::string out;
    out.reserve(unit.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

// Leading whitespace of every kind, ASCII and multi-byte, before a marker.
std::vector<std::string> leads() {
    return {"",
            " \t ",
            "\r",
            "\u00A0",
            "\u3000\u2009 \u205F",
            repeated("\u3000", 3000),
            std::string(100000, ' ')};
}

TEST(StreamedReading, MarkersLedByAnyWhitespace) {
    for (const std::string& lead : leads()) {
        SCOPED_TRACE("lead of " + std::to_string(lead.size()) + " bytes");
        const auto soc = kelvaro::testing::tddft_outcome(
            "text\n" + lead + "ORCA SPIN-ORBIT COUPLING CALCULATION\n" + lead + kSocBlock);
        ASSERT_TRUE(soc.result) << describe(soc);
        ASSERT_EQ(soc.result->soc_matrix.eigenvectors.size(), 1u);
        EXPECT_EQ(soc.result->soc_matrix.eigenvectors[0].elements.size(), 1u);

        const auto table = kelvaro::testing::casscf_outcome(
            "text\n" + lead + "LOEWDIN ORBITAL-COMPOSITIONS\n" + lead + kLoewdinTable);
        ASSERT_TRUE(table.result && *table.result) << describe(table);
        EXPECT_EQ((*table.result)->orbital_contributions.size(), 5u);
    }
}

TEST(StreamedReading, NearMarkersAreNotMarkers) {
    // Each line holds the marker but is not it: something before or after,
    // a character that is not whitespace (U+200B, U+FEFF) in the lead, a
    // carriage return that is not before the line feed.
    for (const std::string& line : {std::string("x ORCA SPIN-ORBIT COUPLING CALCULATION"),
                                    std::string("ORCA SPIN-ORBIT COUPLING CALCULATION "),
                                    std::string("ORCA SPIN-ORBIT COUPLING CALCULATION\r\r"),
                                    std::string("\u200BORCA SPIN-ORBIT COUPLING CALCULATION"),
                                    std::string("\uFEFFORCA SPIN-ORBIT COUPLING CALCULATION"),
                                    std::string(300, ' ') + "ORCA SPIN-ORBIT COUPLING CALCULATIONS",
                                    std::string("ORCA SPIN-ORBIT COUPLING")}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(kelvaro::testing::tddft_outcome(line + "\n" + kSocBlock).message, kMissing);
    }
}

TEST(StreamedReading, LineEndsAndLastLines) {
    // CRLF line ends (cut between the two bytes at piece size 1), a marker as
    // the last line with and without a line end, a last line with a carriage
    // return and no line feed (not a marker then), an empty text.
    const std::string crlf =
        kelvaro::test_support::crlf("ORCA SPIN-ORBIT COUPLING CALCULATION\n" + kSocBlock);
    const auto soc = kelvaro::testing::tddft_outcome(crlf);
    ASSERT_TRUE(soc.result) << describe(soc);
    EXPECT_EQ(soc.result->soc_matrix.eigenvectors.size(), 1u);

    for (const std::string_view end : {"", "\n", "\r\n"}) {
        const auto last =
            kelvaro::testing::casscf_outcome("x\nLOEWDIN ORBITAL-COMPOSITIONS" + std::string(end));
        ASSERT_TRUE(last.result && *last.result) << describe(last);
        EXPECT_TRUE((*last.result)->orbital_contributions.empty());
    }
    const auto cr = kelvaro::testing::casscf_outcome("x\nLOEWDIN ORBITAL-COMPOSITIONS\r");
    ASSERT_TRUE(cr.result) << describe(cr);
    EXPECT_FALSE(*cr.result);

    EXPECT_EQ(kelvaro::testing::tddft_outcome("").message, kMissing);
    const auto empty = kelvaro::testing::casscf_outcome("");
    ASSERT_TRUE(empty.result);
    EXPECT_FALSE(*empty.result);
}

TEST(StreamedReading, LinesLongerThanAPiece) {
    // Outside the section: a long line of text and one of blanks; inside it,
    // a component line led by blanks and a state line with a long energy.
    const std::string soc = std::string(300000, 'x') + "\n" + std::string(300000, ' ') +
                            "\nORCA SPIN-ORBIT COUPLING CALCULATION\n" + std::string(300000, '-') +
                            "\nEigenvectors of the SOC matrix:\n" + std::string(300000, 'y') +
                            "\n STATE 0: 1." + std::string(300000, '0') + "\n" +
                            std::string(300000, ' ') + "1 0 1 : 2 1 -1\n\n";
    const auto out = kelvaro::testing::tddft_outcome(soc);
    ASSERT_TRUE(out.result) << describe(out);
    const auto& states = out.result->soc_matrix.eigenvectors;
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].energy, 1.0f);
    ASSERT_EQ(states[0].elements.size(), 1u);
    EXPECT_EQ(states[0].elements[0].ms, -1);

    const std::string table = "LOEWDIN ORBITAL-COMPOSITIONS\n" + std::string(300000, ' ') +
                              kLoewdinTable.substr(0, kLoewdinTable.size() - 1) +
                              std::string(300000, ' ') + " 9 O  " + std::string(300000, 'p') +
                              " 1 2 3 4 5\n\n";
    const auto loewdin = kelvaro::testing::casscf_outcome(table);
    ASSERT_TRUE(loewdin.result && *loewdin.result) << describe(loewdin);
    const auto orbitals = kelvaro::testing::spelled_out(**loewdin.result);
    ASSERT_EQ(orbitals.size(), 5u);
    ASSERT_EQ(orbitals[4].contributions.size(), 2u);
    EXPECT_EQ(orbitals[4].contributions[1].orbital_type, std::string(300000, 'p'));
    EXPECT_EQ(orbitals[4].contributions[1].contribution, 5.0f);
}

// ---------------------------------------------------------------------------
// Which fault a call reports: a read error, then invalid UTF-8, anywhere in
// the file, before any fault of the parser, even one found much earlier.

const std::string kInvalidData = kelvaro::fuzz::kInvalidUtf8;
const std::string kReadError = std::string(kelvaro::runtime::kFailedResultPrefix) +
                               "I/O error (Uncategorized): " + std::strerror(EIO) + " (os error " +
                               std::to_string(EIO) + ")";

// Reads a text in pieces, and fails with EIO where the text ends.
class FailingSource final : public kelvaro::io::ByteSource {
public:
    explicit FailingSource(std::string_view text) : rest_(text) {}
    long read(char* buffer, std::size_t size) override {
        if (rest_.empty()) {
            errno = EIO;
            return -1;
        }
        const std::size_t n = std::min(size, rest_.size());
        std::memcpy(buffer, rest_.data(), n);
        rest_.remove_prefix(n);
        return static_cast<long>(n);
    }

private:
    std::string_view rest_;
};

// A SOC text with a fault in its block, and a Loewdin text with a fault in
// the assembly of its block (then `later` in the section, which ends with a
// line of dashes longer than any piece); each followed by `tail`.
std::string soc_fault(std::string_view tail) {
    return "ORCA SPIN-ORBIT COUPLING CALCULATION\nEigenvectors of the SOC matrix:\nx\n"
           " STATE x: 1\n\n" +
           std::string(tail);
}
std::string loewdin_fault(std::string_view tail, std::string_view later = "") {
    return "LOEWDIN ORBITAL-COMPOSITIONS\n----------------------------\n\n"
           " 3 4 5 6 7\n -1 -1 -1 -1 -1\n 2 2 2 2 2\n --------\n 1 2 3 4 5\n\n" +
           std::string(later) + std::string(500000, '-') + "\n" + std::string(tail);
}

TEST(StreamedReading, ReadErrorsAndInvalidUtf8WinOverParseFaults) {
    struct Case {
        std::string what;
        std::string text;
    };
    const std::string far(700000, 'z');
    const Case cases[] = {
        {"invalid byte after the section", "\xE9"},
        {"invalid byte far after the section", far + "\n\xE9\n"},
        {"character cut off by the end", far + "\xE3\x80"},
        {"surrogate", "\xED\xA0\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for_each_piece_size([&](std::size_t piece) {
            EXPECT_EQ(kelvaro::fuzz::streamed<TddftParser>(soc_fault(c.text), piece).message,
                      kInvalidData);
            EXPECT_EQ(kelvaro::fuzz::streamed<CasscfParser>(loewdin_fault(c.text), piece).message,
                      kInvalidData);
        });
    }
    // Without the bad tail, the parse faults themselves.
    EXPECT_EQ(kelvaro::testing::tddft_outcome(soc_fault("")).message,
              kelvaro::testing::bad_int("InvalidDigit"));
    EXPECT_EQ(kelvaro::testing::casscf_outcome(loewdin_fault("")).message,
              R"(Unexpected token Some(TableHeader(["1", "2", "3", "4", "5"])))");

    for_each_piece_size([&](std::size_t piece) {
        const std::string soc = soc_fault(far);
        const std::string table = loewdin_fault(far + "\xE9");
        EXPECT_EQ(outcome_of([&] {
                      TddftParser parser;
                      FailingSource source(soc);
                      kelvaro::io::read_stream(source, parser, piece);
                      return parser.finish();
                  }).message,
                  kReadError);
        EXPECT_EQ(outcome_of([&] {
                      CasscfParser parser;
                      FailingSource source(table);
                      kelvaro::io::read_stream(source, parser, piece);
                      return parser.finish();
                  }).message,
                  kReadError);
    });
}

// Captures what is written to file descriptor 2 (where reports go).
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        saved_ = ::dup(2);
        file_ = std::tmpfile();
        ::dup2(::fileno(file_), 2);
    }
    ~StderrCapture() {
        restore();
        std::fclose(file_);
    }
    std::string text() {
        restore();
        std::string out;
        std::rewind(file_);
        for (int c = std::fgetc(file_); c != EOF; c = std::fgetc(file_))
            out += static_cast<char>(c);
        return out;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    int saved_ = -1;
    std::FILE* file_ = nullptr;
};

int count_of(std::string_view text, std::string_view what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos;
         at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(StreamedReading, OnlyTheReportedFaultIsReported) {
    // A held fault writes its report once, when it is raised after the whole
    // file has been read; one that a later fault overrides writes none.
    constexpr std::string_view kFirstLine = "thread '<unnamed>' aborted at ";
    {
        StderrCapture capture;
        kelvaro::fuzz::streamed<CasscfParser>(loewdin_fault(""), 7);
        const std::string report = capture.text();
        EXPECT_EQ(count_of(report, kFirstLine), 1) << report;
        EXPECT_EQ(count_of(report, "Unexpected token Some(TableHeader("), 1) << report;
    }
    {
        StderrCapture capture;
        kelvaro::fuzz::streamed<TddftParser>(soc_fault("\xE9"), 7);
        const std::string report = capture.text();
        EXPECT_EQ(count_of(report, kFirstLine), 1) << report;
        EXPECT_EQ(count_of(report, "InvalidData"), 1) << report;
    }
    {
        // A fault of assembly, then one of classification later in the
        // section, which takes precedence.
        StderrCapture capture;
        const auto out = kelvaro::fuzz::streamed<CasscfParser>(loewdin_fault("", "   \n"), 7);
        EXPECT_EQ(out.message, kMissing);
        const std::string report = capture.text();
        EXPECT_EQ(count_of(report, kFirstLine), 1) << report;
    }
}

}  // namespace
