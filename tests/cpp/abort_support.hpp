// Helpers shared by the parser tests: running a parse that may abort, the
// texts of the abort messages, comparing records, and checking that the
// streamed reading of a text agrees with the whole-text reading.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/read_file.hpp"
#include "module/outputs/casscf.hpp"
#include "module/outputs/tddft.hpp"
#include "parse_check.hpp"
#include "runtime/abort.hpp"
#include "test_support.hpp"

namespace kelvaro::testing {

// The message of the abort that `parse()` raises, or a marker text when it
// returns normally. The abort is ended here, so that the next one starts
// afresh.
template <class Parse>
std::string abort_message(Parse&& parse) {
    try {
        (void)parse();
    } catch (const runtime::Abort& a) {
        runtime::abort_ended();
        return a.message();
    }
    return "<no abort>";
}

// The result of `parse()`, which must not abort: an abort fails the current
// test only, and `fallback` stands in for the result.
template <class Parse, class Result>
Result parse_or_fail(Parse&& parse, Result fallback) {
    try {
        return parse();
    } catch (const runtime::Abort& a) {
        runtime::abort_ended();
        ADD_FAILURE() << "aborted: " << a.message();
    }
    return fallback;
}

inline const std::string kMissing = "expected value is missing";

inline std::string bad_int(std::string_view kind) {
    return "value is unusable: invalid integer: " + std::string(kind);
}

inline std::string bad_real(std::string_view kind) {
    return "value is unusable: invalid real number: " + std::string(kind);
}

// Field by field, so that a failure names the field.
inline void expect_element(const module::outputs::tddft::SOCElement& got,
                           const module::outputs::tddft::SOCElement& want) {
    EXPECT_EQ(got.weight, want.weight);
    EXPECT_EQ(got.real, want.real);
    EXPECT_EQ(got.imag, want.imag);
    EXPECT_EQ(int{got.root}, int{want.root});
    EXPECT_EQ(int{got.spin}, int{want.spin});
    EXPECT_EQ(int{got.ms}, int{want.ms});
}

// A Loewdin orbital with its texts spelled out, as a test writes it down.
struct Contribution {
    std::uint32_t atom_nr = 0;
    std::string element;
    std::string orbital_type;
    float contribution = 0;
};

struct Orbital {
    std::uint32_t orbital_nr = 0;
    float energy = 0;
    float occupation = 0;
    std::vector<Contribution> contributions;
};

inline std::vector<Orbital> spelled_out(const module::outputs::casscf::CASSCFOutput& out) {
    std::vector<Orbital> orbitals;
    for (const auto& o : out.orbital_contributions) {
        Orbital& e = orbitals.emplace_back(Orbital{o.orbital_nr, o.energy, o.occupation, {}});
        for (const auto& c : o.contributions)
            e.contributions.push_back({out.atom_nr(c), std::string(out.element(c)),
                                       std::string(out.orbital_type(c)), c.contribution});
    }
    return orbitals;
}

inline void expect_contribution(const Contribution& got, const Contribution& want) {
    EXPECT_EQ(got.atom_nr, want.atom_nr);
    EXPECT_EQ(got.element, want.element);
    EXPECT_EQ(got.orbital_type, want.orbital_type);
    EXPECT_EQ(got.contribution, want.contribution);
}

// Demands that `text` read in pieces of each size through `Parser` gives
// exactly `whole`, the outcome of the whole-text reading: the same records,
// or an abort with the same message raised at the same place.
template <class Parser, class Result>
void expect_streams_like(const fuzz::Outcome<Result>& whole, std::string_view text) {
    test_support::for_each_piece_size([&](std::size_t piece) {
        const auto streamed = fuzz::streamed<Parser>(text, piece);
        EXPECT_TRUE(fuzz::agree(whole, streamed)) << "streamed: " << fuzz::describe(streamed)
                                                  << "\nwhole text: " << fuzz::describe(whole);
    });
}

// The whole-text outcome of `text`, checked against the streamed readings.
inline fuzz::Outcome<module::outputs::tddft::TDDFTOutput> tddft_outcome(std::string_view text) {
    auto whole = fuzz::whole_tddft(text);
    expect_streams_like<module::parsers::tddft::TddftParser>(whole, text);
    return whole;
}

inline fuzz::Outcome<std::optional<module::outputs::casscf::CASSCFOutput>> casscf_outcome(
    std::string_view text) {
    auto whole = fuzz::whole_casscf(text);
    expect_streams_like<module::parsers::casscf::CasscfParser>(whole, text);
    return whole;
}

}  // namespace kelvaro::testing
