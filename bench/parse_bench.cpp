// Throughput of the two parsers alone (no Python), on files given on the
// command line, against a bare memchr line count of the same bytes.
//
// For each file and parser: the median of 5 timed runs after a warm-up,
// runs of the parser and of the line count interleaved. The parser is fed as
// the module feeds it, through the reader in pieces (copied from memory
// instead of read from the file), which validates every byte as UTF-8.
// Aborts count as results (a file without the SOC section aborts
// parse_tddft by design). "casscf#" is the Loewdin parser with its lines
// counted, as a reader that reports line numbers feeds it: the line feeds of
// each piece counted once, and the parser told the number of every line it
// classifies.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "io/read_file.hpp"
#include "module/parsers/casscf/casscf.hpp"
#include "module/parsers/tddft/tddft.hpp"
#include "runtime/abort.hpp"
#include "text/line_stream.hpp"
#include "text/search.hpp"
#include "text/utf8.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::size_t count_lines(const std::string& text) {
    std::size_t n = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while (const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
        ++n;
        p = static_cast<const char*>(nl) + 1;
    }
    return n + (p != end);
}

// Runs one parser over `text`; returns a size of the result so that the
// work cannot be optimised away.
std::size_t run_tddft(const std::string& text, double& elapsed) {
    const auto t0 = Clock::now();
    std::size_t n = 0;
    try {
        kelvaro::module::parsers::tddft::TddftParser parser;
        kelvaro::io::read_text(text, parser);
        n = parser.finish().soc_matrix.eigenvectors.size();
    } catch (const kelvaro::runtime::Abort&) {
        kelvaro::runtime::abort_ended();
    }
    elapsed = seconds(t0, Clock::now());
    return n;
}

std::size_t run_casscf(const std::string& text, double& elapsed) {
    const auto t0 = Clock::now();
    std::size_t n = 0;
    try {
        kelvaro::module::parsers::casscf::CasscfParser parser;
        kelvaro::io::read_text(text, parser);
        const auto out = parser.finish();
        n = out ? out->orbital_contributions.size() : 0;
    } catch (const kelvaro::runtime::Abort&) {
        kelvaro::runtime::abort_ended();
    }
    elapsed = seconds(t0, Clock::now());
    return n;
}

// read_stream's loop over a text in memory, with the lines counted.
std::size_t run_casscf_counted(const std::string& text, double& elapsed) {
    const auto t0 = Clock::now();
    std::size_t n = 0;
    try {
        kelvaro::module::parsers::casscf::CasscfParser parser;
        {
            std::vector<char> buffer(kelvaro::io::kPieceSize);
            kelvaro::text::Utf8Validator utf8;
            kelvaro::text::LineStream lines(parser, true);
            std::uint64_t line_feeds = 0;
            for (std::size_t at = 0; at < text.size(); at += buffer.size()) {
                const std::size_t size = std::min(buffer.size(), text.size() - at);
                std::memcpy(buffer.data(), text.data() + at, size);
                const std::string_view piece(buffer.data(), size);
                if (!utf8.feed(piece)) break;
                if (!lines.done()) lines.feed(piece, line_feeds);
                line_feeds += kelvaro::text::count_line_feeds(piece);
            }
            lines.finish(line_feeds);
        }
        const auto out = parser.finish();
        n = out ? out->orbital_contributions.size() : 0;
    } catch (const kelvaro::runtime::Abort&) {
        kelvaro::runtime::abort_ended();
    }
    elapsed = seconds(t0, Clock::now());
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 2;
    }
    std::printf("%-34s %-7s %9s %10s %10s %12s\n", "file", "parser", "MB", "parse MB/s",
                "lines MB/s", "parse/lines");
    for (int f = 1; f < argc; ++f) {
        std::ifstream in(argv[f], std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        const double mb = static_cast<double>(text.size()) / 1e6;
        const char* name = std::strrchr(argv[f], '/') ? std::strrchr(argv[f], '/') + 1 : argv[f];
        for (const char* parser : {"tddft", "casscf", "casscf#"}) {
            auto run = std::strcmp(parser, "tddft") == 0    ? run_tddft
                       : std::strcmp(parser, "casscf") == 0 ? run_casscf
                                                            : run_casscf_counted;
            std::vector<double> parse_times, line_times;
            std::size_t sink = 0;
            for (int r = 0; r < 6; ++r) {
                double t = 0;
                sink += run(text, t);
                const auto t0 = Clock::now();
                sink += count_lines(text);
                const double lt = seconds(t0, Clock::now());
                if (r == 0) continue;  // warm-up
                parse_times.push_back(t);
                line_times.push_back(lt);
            }
            const double p = median(parse_times);
            const double l = median(line_times);
            std::printf("%-34s %-7s %9.1f %10.0f %10.0f %12.2f  (%zu)\n", name, parser, mb, mb / p,
                        mb / l, p / l, sink % 10);
        }
    }
    return 0;
}
