// Both parsers on unmodified ORCA outputs (see ../shared/real/README.md).
// Expected values are copied from the text of those files.

#include <gtest/gtest.h>

#include "abort_support.hpp"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "module/outputs/casscf.hpp"
#include "module/outputs/tddft.hpp"
#include "module/parsers/casscf/casscf.hpp"
#include "module/parsers/tddft/tddft.hpp"
#include "runtime/abort.hpp"
#include "test_support.hpp"

namespace {

using kelvaro::module::outputs::tddft::SOCElement;

// The whole content of a real output, or nothing when it is not there.
std::optional<std::string> read_real(std::string_view name) {
    return kelvaro::test_support::contents(std::filesystem::path(KELVARO_REAL_DATA) / name);
}

// The parsers' results; an abort fails the test only.
kelvaro::module::outputs::tddft::TDDFTOutput parse_tddft(const std::string& text) {
    // The parse goes in as a lambda so that it runs inside parse_or_fail; written as a plain
    // argument it would run before the helper does and outside its handling of aborts. The empty
    // output is the value to go on with when the parse gives none.
    return kelvaro::testing::parse_or_fail(
        [&] { return kelvaro::module::parsers::tddft::parse_tddft(text); },
        kelvaro::module::outputs::tddft::TDDFTOutput{});
}

// Nothing is both the fallback after an abort and the parser's answer for a text without the
// block, so a test that expects nothing relies on parse_or_fail to report the abort itself.
std::optional<kelvaro::module::outputs::casscf::CASSCFOutput> parse_casscf(
    const std::string& text) {
    return kelvaro::testing::parse_or_fail(
        [&] { return kelvaro::module::parsers::casscf::parse_casscf(text); },
        std::optional<kelvaro::module::outputs::casscf::CASSCFOutput>{});
}

using kelvaro::testing::expect_element;

using kelvaro::testing::expect_contribution;

// A macro and not a function, because GTEST_SKIP returns from the function it stands in, which has
// to be the test. It expands to several statements and declares var in the test's scope, so it
// can't be the body of an unbraced if.
#define READ_REAL_OR_SKIP(var, name)                        \
    const std::optional<std::string> var = read_real(name); \
    if (!var) GTEST_SKIP() << name << " is not in " << KELVARO_REAL_DATA

// Totals over the whole block come first, since they show a lost or doubled component line
// anywhere. Then come single states picked for their shape: the first, one with two components,
// one with a two-digit root, and the last.
TEST(RealFile, Orca5TddftSoc) {
    READ_REAL_OR_SKIP(text, "orca5.0_tddft_soc_dvb.out");
    const auto out = parse_tddft(*text);
    const auto& states = out.soc_matrix.eigenvectors;
    ASSERT_EQ(states.size(), 41u);

    std::size_t components = 0;
    int max_root = 0;
    for (std::size_t i = 0; i < states.size(); ++i) {
        EXPECT_EQ(states[i].n, i);
        components += states[i].elements.size();
        // The braces convert root to int and refuse a narrowing type; std::max needs both
        // arguments to be of one type.
        for (const SOCElement& e : states[i].elements) max_root = std::max(max_root, int{e.root});
    }
    EXPECT_EQ(components, 53u);
    EXPECT_EQ(max_root, 10);

    //  STATE  0:      0.00
    //                       1.00000      0.41293     -0.91076 : 0     0     0
    EXPECT_EQ(states[0].energy, 0.0f);
    ASSERT_EQ(states[0].elements.size(), 1u);
    expect_element(states[0].elements[0], {1.0f, 0.41293f, -0.91076f, 0, 0, 0});

    //  STATE  1:  21641.44
    //                       0.50000     -0.68710     -0.16701 : 1     1    -1
    //                       0.50000      0.00048      0.70711 : 1     1     1
    EXPECT_EQ(states[1].energy, 21641.44f);
    // The count is asserted before the elements are indexed, so a state with too few ends the test
    // here instead of reading past the vector.
    ASSERT_EQ(states[1].elements.size(), 2u);
    expect_element(states[1].elements[0], {0.5f, -0.68710f, -0.16701f, 1, 1, -1});
    expect_element(states[1].elements[1], {0.5f, 0.00048f, 0.70711f, 1, 1, 1});

    //  STATE 33:  53563.74
    //                       0.99998     -0.99999      0.00000 : 10     1     1
    EXPECT_EQ(states[33].energy, 53563.74f);
    ASSERT_EQ(states[33].elements.size(), 1u);
    expect_element(states[33].elements[0], {0.99998f, -0.99999f, 0.0f, 10, 1, 1});

    //  STATE 40:  56193.24
    //                       1.00000     -0.28026      0.95992 : 10     0     0
    EXPECT_EQ(states[40].energy, 56193.24f);
    ASSERT_EQ(states[40].elements.size(), 1u);
    expect_element(states[40].elements[0], {1.0f, -0.28026f, 0.95992f, 10, 0, 0});
}

TEST(RealFile, Orca42RocisHasBannerButNoBlock) {
    READ_REAL_OR_SKIP(text, "orca4.2_rocis_dvb.out");
    EXPECT_TRUE(parse_tddft(*text).soc_matrix.eigenvectors.empty());
    EXPECT_FALSE(parse_casscf(*text).has_value());
}

TEST(RealFile, Orca42Casscf) {
    READ_REAL_OR_SKIP(text, "orca4.2_casscf.out");
    const auto out = parse_casscf(*text);
    ASSERT_TRUE(out.has_value());
    const auto orbitals = kelvaro::testing::spelled_out(*out);
    ASSERT_EQ(orbitals.size(), 104u);
    // The numbers must run from 0 to 103 without a gap, which shows that the blocks of columns
    // were joined in order.
    for (std::size_t i = 0; i < orbitals.size(); ++i) EXPECT_EQ(orbitals[i].orbital_nr, i);

    // First block: 12 contribution lines.
    EXPECT_EQ(orbitals[0].energy, -11.26446f);
    EXPECT_EQ(orbitals[0].occupation, 2.0f);
    ASSERT_EQ(orbitals[0].contributions.size(), 12u);
    expect_contribution(orbitals[0].contributions[0], {0, "C", "s", 0.2f});
    expect_contribution(orbitals[0].contributions[11], {5, "C", "py", 0.0f});
    expect_contribution(orbitals[5].contributions[0], {0, "C", "s", 98.4f});

    // The last block has two columns and 46 contribution lines.
    const auto& o102 = orbitals[102];
    // With six columns to a block, 104 orbitals are 17 * 6 + 2, which leaves 102 and 103 for the
    // last one.
    const auto& o103 = orbitals[103];
    EXPECT_EQ(o102.energy, 3.52872f);
    EXPECT_EQ(o103.energy, 3.88751f);
    EXPECT_EQ(o102.occupation, 0.0f);
    EXPECT_EQ(o103.occupation, 0.0f);
    ASSERT_EQ(o102.contributions.size(), 46u);
    ASSERT_EQ(o103.contributions.size(), 46u);
    //  0 C  s               0.0       0.8
    expect_contribution(o102.contributions[0], {0, "C", "s", 0.0f});
    // One printed line gives a contribution to both columns, and a 0.0 is kept like any other
    // number. That is why both orbitals have 46.
    expect_contribution(o103.contributions[0], {0, "C", "s", 0.8f});
    //  0 C  dxy            11.6       0.0
    expect_contribution(o102.contributions[4], {0, "C", "dxy", 11.6f});
    expect_contribution(o103.contributions[4], {0, "C", "dxy", 0.0f});
    //  9 H  py              0.1       1.3
    expect_contribution(o102.contributions[45], {9, "H", "py", 0.1f});
    expect_contribution(o103.contributions[45], {9, "H", "py", 1.3f});
}

TEST(RealFile, Orca60CasscfBeAtom) {
    READ_REAL_OR_SKIP(text, "orca6.0_casscf_be_atom.out");
    const auto out = parse_casscf(*text);
    ASSERT_TRUE(out.has_value());
    const auto orbitals = kelvaro::testing::spelled_out(*out);
    ASSERT_EQ(orbitals.size(), 36u);

    // Six blocks of six columns, with these numbers of contribution lines.
    const std::size_t lines[] = {4, 8, 9, 11, 7, 4};
    // i / 6 is the block an orbital stands in: 23 / 6 gives 3 and so 11 lines, 35 / 6 gives 5 and
    // so 4.
    for (std::size_t i = 0; i < orbitals.size(); ++i) {
        SCOPED_TRACE("orbital " + std::to_string(i));
        EXPECT_EQ(orbitals[i].orbital_nr, i);
        EXPECT_EQ(orbitals[i].contributions.size(), lines[i / 6]);
    }

    // Exact comparison works here because the parsed text and the literal are expected to round to
    // the same float.
    EXPECT_EQ(orbitals[0].energy, -4.71185f);
    EXPECT_EQ(orbitals[0].occupation, 2.0f);
    EXPECT_EQ(orbitals[1].energy, -0.27780f);
    EXPECT_EQ(orbitals[1].occupation, 1.80375f);
    EXPECT_EQ(orbitals[2].occupation, 0.06542f);

    //  0 Be f+1             0.0       0.0       0.0       0.0       0.0      60.6
    EXPECT_EQ(orbitals[23].energy, 1.17608f);
    ASSERT_EQ(orbitals[23].contributions.size(), 11u);
    // Orbital 23 is 3 * 6 + 5, the sixth column of the fourth block, so its share is the last
    // number of the line quoted above. The label f+1 holds a sign and a digit and must stay one
    // word.
    expect_contribution(orbitals[23].contributions[5], {0, "Be", "f+1", 60.6f});

    EXPECT_EQ(orbitals[35].energy, 65.24445f);
    EXPECT_EQ(orbitals[35].occupation, 0.0f);
    ASSERT_EQ(orbitals[35].contributions.size(), 4u);
    expect_contribution(orbitals[35].contributions[0], {0, "Be", "s", 100.0f});
    expect_contribution(orbitals[35].contributions[1], {0, "Be", "pz", 0.0f});
    expect_contribution(orbitals[35].contributions[3], {0, "Be", "py", 0.0f});
}

}  // namespace
