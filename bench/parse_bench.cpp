// Throughput of the two parsers alone (no Python), on files given on the
// command line, against a bare memchr line count of the same bytes.
//
// For each file and parser: the median of 5 timed runs after a warm-up,
// runs of the parser and of the line count interleaved. The parser is fed as
// the module feeds it, through the reader in pieces (copied from memory
// instead of read from the file), which validates every byte as UTF-8.
// Aborts count as results (a file without the SOC section aborts
// parse_tddft by design).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "io/read_file.hpp"
#include "parsers/casscf/casscf.hpp"
#include "parsers/tddft/tddft.hpp"
#include "runtime/abort.hpp"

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
        kelvaro::parsers::tddft::TddftParser parser;
        kelvaro::lib::read_text(text, parser);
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
        kelvaro::parsers::casscf::CasscfParser parser;
        kelvaro::lib::read_text(text, parser);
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
        for (const char* parser : {"tddft", "casscf"}) {
            auto run = std::strcmp(parser, "tddft") == 0 ? run_tddft : run_casscf;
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
