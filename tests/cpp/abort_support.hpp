// Helpers shared by the parser tests: running a parse that may abort, the
// texts of the abort messages, and comparing records.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "outputs/casscf.hpp"
#include "outputs/tddft.hpp"
#include "runtime/abort.hpp"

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
inline void expect_element(const outputs::tddft::SOCElement& got,
                           const outputs::tddft::SOCElement& want) {
    EXPECT_EQ(got.weight, want.weight);
    EXPECT_EQ(got.real, want.real);
    EXPECT_EQ(got.imag, want.imag);
    EXPECT_EQ(int{got.root}, int{want.root});
    EXPECT_EQ(int{got.spin}, int{want.spin});
    EXPECT_EQ(int{got.ms}, int{want.ms});
}

inline void expect_contribution(const outputs::casscf::Contribution& got,
                                const outputs::casscf::Contribution& want) {
    EXPECT_EQ(got.atom_nr, want.atom_nr);
    EXPECT_EQ(got.element, want.element);
    EXPECT_EQ(got.orbital_type, want.orbital_type);
    EXPECT_EQ(got.contribution, want.contribution);
}

}  // namespace kelvaro::testing
