// A component's spin and Ms as the ROCIS and QDPT SOC tables print them,
// read as twice their values: the bounds of the columns they go to (2S an
// uint8, 2Ms an int8), Ms among -S..S, and which of two bad texts is told.
// (The grammar of one half-integer: rocis_test.cpp.)
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "parsers/half_integer.hpp"

namespace {

namespace kp = kelvaro::parsers;

struct SpinMsCase {
    std::string_view spin;
    std::string_view ms;
    int two_s;                // when read
    int two_ms;               // when read
    std::string_view reason;  // empty: read
};

constexpr SpinMsCase kSpinMsCases[] = {
    {"1/2", "-1/2", 1, -1, ""},
    {"0", "0", 0, 0, ""},
    {"1", "-1", 2, -2, ""},
    // The largest spin, and the ends of the int8 that holds 2Ms.
    {"255/2", "127/2", 255, 127, ""},
    {"255/2", "-127/2", 255, -127, ""},
    {"127", "-64", 254, -128, ""},
    {"127", "127", 0, 0, "Ms '127' is out of range (-64 to 127/2)"},
    {"255/2", "-255/2", 0, 0, "Ms '-255/2' is out of range (-64 to 127/2)"},
    {"255/2", "-64", 0, 0, "Ms '-64' is not one of the values of spin '255/2' (-S, -S+1, ..., S)"},
    // Ms off the ladder of S.
    {"1/2", "1", 0, 0, "Ms '1' is not one of the values of spin '1/2' (-S, -S+1, ..., S)"},
    {"1", "1/2", 0, 0, "Ms '1/2' is not one of the values of spin '1' (-S, -S+1, ..., S)"},
    {"3/2", "-5/2", 0, 0, "Ms '-5/2' is not one of the values of spin '3/2' (-S, -S+1, ..., S)"},
    // Spins that are none.
    {"-3/2", "1/2", 0, 0, "the spin '-3/2' is negative"},
    {"257/2", "1/2", 0, 0, "the spin '257/2' is above 255/2"},
    {"2000001", "0", 0, 0, "the spin '2000001' is out of range"},
    {"1.5", "1/2", 0, 0, "the spin '1.5' is not a half-integer such as 1/2, -3/2 or 1"},
    {"3/4", "1/2", 0, 0, "the spin '3/4' is a fraction over something other than 2"},
    {"1/2", "3/4", 0, 0, "Ms '3/4' is a fraction over something other than 2"},
    {"1", "2/2", 0, 0,
     "Ms '2/2' is a whole number written as a fraction (ORCA writes it without /2)"},
    {"1/2", "", 0, 0, "Ms '' is not a half-integer such as 1/2, -3/2 or 1"},
    // Both bad: the spin, read first, is told.
    {"1.5", "3/4", 0, 0, "the spin '1.5' is not a half-integer such as 1/2, -3/2 or 1"},
};

TEST(HalfIntegerSpinMs, BoundsAndLadder) {
    for (const SpinMsCase& c : kSpinMsCases) {
        SCOPED_TRACE(std::string(c.spin) + " " + std::string(c.ms));
        kp::SpinMs got{7, 7};
        EXPECT_EQ(kp::read_spin_ms(c.spin, c.ms, got), c.reason);
        if (c.reason.empty()) {
            EXPECT_EQ(got.two_s, c.two_s);
            EXPECT_EQ(got.two_ms, c.two_ms);
        } else {
            // A component that does not read leaves nothing behind.
            EXPECT_EQ(got.two_s, 7);
            EXPECT_EQ(got.two_ms, 7);
        }
    }
}

}  // namespace
