// Number readers: the integer grammar with its failure order, and the real
// grammar with correct binary32 rounding (ties, long tails, the ends of the
// range, exponent saturation).
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "numbers/numbers.hpp"

namespace {

namespace kn = kelvaro::numbers;
using kn::ReadError;

// Floats are compared by bit pattern here, because == takes -0.0 and 0.0 as equal and a NaN as
// unequal to itself. With the bits, 0x80000000 and 0x00000000 differ, and the sign of a NaN can be
// checked.
constexpr std::uint32_t bits_of(float f) {
    return std::bit_cast<std::uint32_t>(f);
}

// ---------------------------------------------------------------- integers

enum class Reader { U32, U8, I8 };

// One row of the integer table. The value is 64 bits wide and signed, so that 4294967295 from U32
// and -128 from I8 both fit unchanged in the same field.
struct IntCase {
    Reader reader;
    std::string_view text;
    std::int64_t value;  // meaningful when error is None
    ReadError error;
};

// Rows with this error are the ones whose value is compared; in the others the value column is
// just a 0 that nothing reads.
constexpr ReadError kOk = ReadError::None;

// A digit that takes the value out of range ends the reading there. "300a" is PosOverflow for U8,
// since 300 exceeds 255 before the 'a' is reached, while in "26a" the 26 still fits and the 'a'
// gives InvalidDigit. Leading zeros never overflow. I8 has to reach -128 although +128 is out of
// range, so a negative number cannot be built as a positive one and negated at the end.
constexpr IntCase kIntCases[] = {
    {Reader::U32, "0", 0, kOk},
    {Reader::U32, "000", 0, kOk},
    {Reader::U32, "+7", 7, kOk},
    {Reader::U32, "4294967295", 4294967295, kOk},
    {Reader::U32, "00000000004294967295", 4294967295, kOk},
    {Reader::U32, "4294967296", 0, ReadError::PosOverflow},
    {Reader::U32, "10000000000", 0, ReadError::PosOverflow},
    {Reader::U32, "", 0, ReadError::Empty},
    {Reader::U32, "+", 0, ReadError::InvalidDigit},
    {Reader::U32, "-", 0, ReadError::InvalidDigit},
    {Reader::U32, "-0", 0, ReadError::InvalidDigit},
    {Reader::U32, "-1", 0, ReadError::InvalidDigit},
    {Reader::U32, "++1", 0, ReadError::InvalidDigit},
    {Reader::U32, " 1", 0, ReadError::InvalidDigit},
    {Reader::U32, "1 ", 0, ReadError::InvalidDigit},
    {Reader::U32, "1.0", 0, ReadError::InvalidDigit},
    {Reader::U32, "0x1", 0, ReadError::InvalidDigit},
    {Reader::U32, "\xD9\xA1", 0, ReadError::InvalidDigit},  // Arabic-Indic one
    // The first failing position decides.
    {Reader::U32, "99999999999a", 0, ReadError::PosOverflow},
    {Reader::U32, "1a999999999999", 0, ReadError::InvalidDigit},
    {Reader::U32, "4294967295a", 0, ReadError::InvalidDigit},
    {Reader::U32, "42949672950", 0, ReadError::PosOverflow},

    {Reader::U8, "255", 255, kOk},
    {Reader::U8, "+0", 0, kOk},
    {Reader::U8, "000255", 255, kOk},
    {Reader::U8, "256", 0, ReadError::PosOverflow},
    {Reader::U8, "2550", 0, ReadError::PosOverflow},
    {Reader::U8, "300a", 0, ReadError::PosOverflow},
    {Reader::U8, "26a", 0, ReadError::InvalidDigit},
    {Reader::U8, "-5", 0, ReadError::InvalidDigit},
    {Reader::U8, "", 0, ReadError::Empty},
    {Reader::U8, "+", 0, ReadError::InvalidDigit},
    {Reader::U8, "-", 0, ReadError::InvalidDigit},

    {Reader::I8, "127", 127, kOk},
    {Reader::I8, "+127", 127, kOk},
    {Reader::I8, "-128", -128, kOk},
    {Reader::I8, "-00000128", -128, kOk},
    {Reader::I8, "-0", 0, kOk},
    {Reader::I8, "0", 0, kOk},
    {Reader::I8, "128", 0, ReadError::PosOverflow},
    {Reader::I8, "-129", 0, ReadError::NegOverflow},
    {Reader::I8, "-1280", 0, ReadError::NegOverflow},
    {Reader::I8, "-200a", 0, ReadError::NegOverflow},
    {Reader::I8, "-13a", 0, ReadError::InvalidDigit},
    {Reader::I8, "+-1", 0, ReadError::InvalidDigit},
    {Reader::I8, "--1", 0, ReadError::InvalidDigit},
    {Reader::I8, "-+1", 0, ReadError::InvalidDigit},
    {Reader::I8, "1-", 0, ReadError::InvalidDigit},
    {Reader::I8, "", 0, ReadError::Empty},
    {Reader::I8, "+", 0, ReadError::InvalidDigit},
    {Reader::I8, "-", 0, ReadError::InvalidDigit},
};

// Runs all three readers through one loop: each branch copies its result into a common error and
// value, so that the comparisons are written once.
TEST(NumberIntegers, Table) {
    for (const auto& c : kIntCases) {
        // A scoped enum has no stream output of its own, hence the cast; the number printed is the
        // position in Reader, so 2 means I8. The quotes make empty text and outer blanks visible.
        SCOPED_TRACE(testing::Message()
                     << "reader " << static_cast<int>(c.reader) << " text '" << c.text << "'");
        ReadError error{};
        std::int64_t value = 0;
        // The switch has no default, so a compiler that warns about unhandled enumerators can
        // point here when Reader gains one.
        switch (c.reader) {
            case Reader::U32: {
                const auto r = kn::read_u32(c.text);
                error = r.error;
                value = r.value;
                break;
            }
            case Reader::U8: {
                const auto r = kn::read_u8(c.text);
                error = r.error;
                value = r.value;
                break;
            }
            case Reader::I8: {
                const auto r = kn::read_i8(c.text);
                error = r.error;
                value = r.value;
                break;
            }
        }
        // The names are compared rather than the enumerators, so that a failure prints words such
        // as PosOverflow instead of a raw value.
        EXPECT_EQ(kn::error_name(error), kn::error_name(c.error));
        if (c.error == kOk) {
            EXPECT_EQ(value, c.value);
        }
    }
}

// ---------------------------------------------------------------- reals: grammar and table

constexpr std::uint32_t kPosInf = 0x7F800000;
// kPosInf with the sign bit set: 0x7F800000 + 0x80000000 = 0xFF800000.
constexpr std::uint32_t kNegInf = 0xFF800000;
// As an integer this is one less than kPosInf, so rounding the largest finite value up by one unit
// carries into the exponent and gives infinity.
constexpr std::uint32_t kFltMax = 0x7F7FFFFF;  // (2 - 2^-23) * 2^127
constexpr std::uint32_t kNegZero = 0x80000000;

// The expected result is kept as bits, so that signed zeros, infinities and NaNs can be written in
// the table exactly like ordinary numbers.
struct RealCase {
    std::string_view text;
    std::uint32_t bits;
};

// Some rows sit on either side of a rounding border. Half of 2^-149 is about 7.006e-46, so 1e-46
// falls to zero and 7.1e-46 rises to the smallest subnormal. The border to infinity is about
// 3.40282357e38, so a last digit of 5 stays finite and 6 does not. For 0.1, the exponent field of
// 0x3DCCCCCD is 123, that is 2^-4, and the significand 0xCCCCCD is 13421773, which gives 13421773
// * 2^-27.
constexpr RealCase kRealCases[] = {
    {"0.1", 0x3DCCCCCD},                 // 13421773 * 2^-27
    {"16777217", bits_of(0x1p24f)},      // tie between 2^24 and 2^24 + 2: even wins
    {"16777219", bits_of(16777220.0f)},  // tie between 2^24 + 2 and 2^24 + 4
    {"16777217.000000000000000000001", bits_of(16777218.0f)},  // just above the tie
    {"3.4028235e38", kFltMax},
    {"3.4028236e38", kPosInf},
    {"1e39", kPosInf},
    {"-1e39", kNegInf},
    {"1e-46", 0x00000000},
    {"7.1e-46", 0x00000001},  // 2^-149, the smallest subnormal
    {"-1e-50", kNegZero},
    {"-0", kNegZero},
    {"0", 0x00000000},
    {"000.000", 0x00000000},
    {"-.0e-5", kNegZero},
    {"+.5e1", bits_of(5.0f)},
    {"5", bits_of(5.0f)},
    {"5.", bits_of(5.0f)},
    {".5", bits_of(0.5f)},
    {"5.25", bits_of(5.25f)},
    {"1.e5", bits_of(100000.0f)},
    {"1E+05", bits_of(100000.0f)},
    {"1e-0", bits_of(1.0f)},
    {"-11.26446", bits_of(-11.26446f)},
    {"15012.81", bits_of(15012.81f)},
    {"INFINITY", kPosInf},
    {"Inf", kPosInf},
    {"inf", kPosInf},
    {"-iNfInItY", kNegInf},
    {"+inf", kPosInf},
    {"nAn", 0x7FC00000},
    {"NaN", 0x7FC00000},
    {"+nan", 0x7FC00000},
    {"-nan", 0xFFC00000},
};

TEST(NumberReal, Table) {
    for (const auto& c : kRealCases) {
        SCOPED_TRACE(testing::Message() << "'" << c.text << "'");
        const auto r = kn::read_real(c.text);
        // An ASSERT leaves the whole test, so after an unexpected error neither this row's value
        // nor the rows after it are looked at.
        ASSERT_EQ(kn::error_name(r.error), "None");
        // std::hex stays in force for the rest of the message, so both patterns are printed in
        // hexadecimal, ready to be compared with the table.
        EXPECT_EQ(bits_of(r.value), c.bits) << std::hex << bits_of(r.value) << " vs " << c.bits;
    }
}

// Several of these texts, such as leading blanks, hexadecimal floats and nan(1), are taken by C's
// strtof, so a reader built directly on it would fail here. The others break the rule that the
// grammar must match the text from its first to its last byte.
TEST(NumberReal, GrammarRejects) {
    // The row with U+2212 is written as two adjacent literals because a hex escape swallows every
    // hex digit that follows: "\x921" would be a single escape, too large for a char.
    const std::string_view invalid[] = {
        " 1",
        "1 ",
        "\t1",
        "1\n",
        "1,5",
        "1.5.5",
        "0x10",
        "0x1p3",
        "1e5e5",
        ".",
        "e5",
        ".e1",
        "1e",
        "1e+",
        "1e+-5",
        "1E",
        "1e5.",
        "1..",
        "+",
        "-",
        "++1",
        "+-1",
        "-+1",
        "1d5",
        "1D5",
        "1_000",
        "in",
        "infinit",
        "infinityy",
        "inf ",
        "nana",
        "nan(1)",
        "+nan(0x1)",
        "none",
        "\xD9\xA1",  // Arabic-Indic digit one
        "\xE2\x88\x92"
        "1",          // minus sign U+2212
        "1\xC2\xA0",  // trailing no-break space
    };
    for (const auto text : invalid) {
        SCOPED_TRACE(testing::Message() << "'" << text << "'");
        EXPECT_EQ(kn::error_name(kn::read_real(text).error), "Invalid");
    }
    // Empty text has an error of its own; a lone sign or a lone point has at least one byte and
    // counts as Invalid.
    EXPECT_EQ(kn::error_name(kn::read_real("").error), "Empty");
}

// ---------------------------------------------------------------- reals: halfway cases

// The exact decimal values below were computed once with Python's
// fractions/decimal modules and pasted here; each is a midpoint between two
// adjacent binary32 numbers, so that an exact tie, a tie plus a 1000-digit
// tail of "0...01", and a value just below the tie ("...4999...9") pin the
// rounding down to the last digit.
constexpr std::string_view kOnePlusHalfUlp = "1.000000059604644775390625";        // 1 + 2^-24
// Here the lower neighbour is the odd one, so the tie goes up, whereas at 1 + 2^-24 it goes down.
// Only with both can ties-to-even be told from always rounding up or always rounding down.
constexpr std::string_view kOnePlusThreeHalfUlps = "1.000000178813934326171875";  // 1 + 3*2^-24
// The neighbours are 0 and 2^-149, with patterns 0 and 1. Zero is even, so the exact tie vanishes,
// and any excess, however far down the digits, has to yield pattern 1.
constexpr std::string_view kHalfMinSubnormal =                                    // 2^-150
    "0.000000000000000000000000000000000000000000000700649232162408535461864791644958065640130970"
    "938257885878534141944895541342930300743319094181060791015625";
// Lies between patterns 1 and 2, so the tie goes up to 2, the opposite direction from the tie at
// half the smallest subnormal.
constexpr std::string_view kThreeHalvesMinSubnormal =  // 3*2^-150
    "0.000000000000000000000000000000000000000000002101947696487225606385594374934874196920392912"
    "814773657635602425834686624028790902229957282543182373046875";
// Equals 2^-126 - 2^-150. Its neighbours 0x007FFFFF and 0x00800000 are consecutive integers, so
// rounding up here must carry out of the fraction and turn a subnormal into the smallest normal
// number.
constexpr std::string_view kSubnormalNormalMid =  // (2^24-1)*2^-150
    "0.000000000000000000000000000000000000011754942807573642917278829910357665133228589927589904"
    "276829631184250030649651730385585324256680905818939208984375";
// The largest finite value is 2^128 - 2^104, and half a step above it is 2^128 - 2^103. This
// constant has no decimal point, which is why the tails go through with_point.
constexpr std::string_view kMaxInfMid = "340282356779733661637539395458142568448";  // 2^128-2^103
// The last two finite values are 2^128 - 2^104 and 2^128 - 2 * 2^104; halfway between them lies
// 2^128 - 3 * 2^103.
constexpr std::string_view kBelowMaxMid =
    "340282336497324057985868971510891282432";  // 2^128-3*2^103

// Digits appended to a bare integer would multiply it by ten each time. With the point in place
// they extend the fraction instead: "12" becomes "12.", and a tail "01" then gives 12.01.
std::string with_point(std::string_view exact) {
    std::string s(exact);
    if (s.find('.') == std::string::npos) s += '.';
    return s;
}

// The exact value plus 10^-1000-ish: 1000 zeros and a one after its last digit.
std::string above(std::string_view exact) {
    // The text must be plain digits without an exponent, otherwise the tail would be appended to
    // the exponent.
    return with_point(exact) + std::string(1000, '0') + "1";
}

// Just below the exact value: its last digit lowered by one and followed by
// 1000 nines (every constant above ends in a nonzero digit).
std::string below(std::string_view exact) {
    std::string s(exact);
    // There is no borrow from the digit before, so a final '0' would turn into '/', which is no
    // digit. EXPECT is used because ASSERT returns without a value and does not compile in a
    // function that returns a string.
    EXPECT_GT(s.back(), '0');
    // The digit is lowered before the point is added, while the last character is still a digit:
    // "...448" becomes "...447" and then "...447.999...".
    s.back() = static_cast<char>(s.back() - 1);
    return with_point(s) + std::string(1000, '9');
}

// Takes each midpoint exactly, slightly above and slightly below. A reader that cuts off the
// digits after a fixed count would see all three as the same tie and get at least one of them
// wrong.
TEST(NumberReal, HalfwayCasesWithLongTails) {
    struct Case {
        std::string text;
        std::uint32_t bits;
    };
    // The constants are string views; as std::string objects they can be joined with + to signs
    // and tails.
    const std::string ex1(kOnePlusHalfUlp), ex3(kOnePlusThreeHalfUlps), sub(kHalfMinSubnormal),
        sub3(kThreeHalvesMinSubnormal), subnorm(kSubnormalNormalMid), top(kMaxInfMid),
        top2(kBelowMaxMid);
    // The first group also writes its midpoint with the point moved and an exponent to make up for
    // it. In the second of those two rows, a 1 far behind the midpoint's digits decides for the
    // upper neighbour.
    const Case cases[] = {
        // Between 1 (0x3F800000, even) and 1 + 2^-23 (odd).
        {ex1, 0x3F800000},
        {ex1 + std::string(1000, '0'), 0x3F800000},
        {above(ex1), 0x3F800001},
        {below(ex1), 0x3F800000},
        {"1000000059604644775390625e-24", 0x3F800000},
        {"0.0000000000000000000000001000000059604644775390625000000000000000000000001e25",
         0x3F800001},
        // Between 1 + 2^-23 (odd) and 1 + 2^-22 (even).
        {ex3, 0x3F800002},
        {above(ex3), 0x3F800002},
        {below(ex3), 0x3F800001},
        // Between 0 and 2^-149.
        {sub, 0x00000000},
        {above(sub), 0x00000001},
        {below(sub), 0x00000000},
        {"-" + sub, kNegZero},
        {"-" + above(sub), 0x80000001},
        // Between 2^-149 (odd) and 2^-148 (even).
        {sub3, 0x00000002},
        {below(sub3), 0x00000001},
        {above(sub3), 0x00000002},
        // Between the largest subnormal (2^-126 - 2^-149, odd) and 2^-126 (even).
        {subnorm, 0x00800000},
        {below(subnorm), 0x007FFFFF},
        {above(subnorm), 0x00800000},
        // Between the largest finite value and 2^128: at or above gives infinity.
        {top, kPosInf},
        {below(top), kFltMax},
        {above(top), kPosInf},
        {"-" + top, kNegInf},
        {"3.40282356779733661637539395458142568447" + std::string(1000, '9') + "e38", kFltMax},
        // Between the largest finite value (odd) and its predecessor (even).
        {top2, 0x7F7FFFFE},
        {below(top2), 0x7F7FFFFE},
        {above(top2), kFltMax},
    };
    for (const auto& c : cases) {
        // Texts with tails are over a thousand characters long, so the trace shows the first 120.
        SCOPED_TRACE(testing::Message()
                     << "'" << c.text.substr(0, 120) << (c.text.size() > 120 ? "...'" : "'"));
        const auto r = kn::read_real(c.text);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(bits_of(r.value), c.bits) << std::hex << bits_of(r.value) << " vs " << c.bits;
    }
}

// Long runs of zeros and huge exponents have to cancel exactly, which fails if either one is
// clamped or overflows on its own.
TEST(NumberReal, ManyDigitsAndLargeExponents) {
    struct Case {
        std::string text;
        std::uint32_t bits;
    };
    const std::string zeros1000(1000, '0');
    // In "1e655369" the digits 65536 reach the limit, so the 9 is dropped and the exponent is
    // 65536; behind 65536 zeros the 1 stands for 10^-65537, and the product is 0.1. In "1e655359"
    // the value is 65535 before the last digit, still below the limit, so the 9 counts and the
    // exponent is 655359. Leading zeros in an exponent keep the magnitude at 0 and so cannot
    // saturate it. A zero significand gives a zero with its sign, whatever the exponent.
    const Case cases[] = {
        {zeros1000 + "1", bits_of(1.0f)},
        {"0." + std::string(999, '0') + "1e1000", bits_of(1.0f)},  // 10^-1000 * 10^1000
        {"1" + zeros1000 + "e-1000", bits_of(1.0f)},
        {"1" + zeros1000, kPosInf},
        {"0." + zeros1000 + "1", 0x00000000},
        // Exponent digits stop counting once the magnitude reaches 65536.
        {"0." + std::string(70000, '0') + "1e70000", 0x3DCCCCCD},    // 0.1
        {"0." + std::string(70000, '0') + "1e700000", 0x3DCCCCCD},   // last digit ignored
        {"0." + std::string(65536, '0') + "1e655369", 0x3DCCCCCD},   // 65536 saturates: "9" ignored
        {"0." + std::string(655359, '0') + "1e655359", 0x3DCCCCCD},  // 65535 does not
        {"1" + std::string(70000, '0') + "e-700000", bits_of(1.0f)},
        {"1e99999999999999", kPosInf},
        {"-1e99999999999999", kNegInf},
        {"1e-99999999999", 0x00000000},
        {"0e99999999", 0x00000000},
        {"-0e99999999", kNegZero},
        {"1e0000000000000000000000000000000000001", bits_of(10.0f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "'" << c.text.substr(0, 60) << "...' (" << c.text.size() << " chars)");
        const auto r = kn::read_real(c.text);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(bits_of(r.value), c.bits) << std::hex << bits_of(r.value) << " vs " << c.bits;
    }
}

// ---------------------------------------------------------------- reals: random round trip

TEST(NumberReal, RandomRoundTrip) {
    // The shortest representation from std::to_chars, and nine significant
    // digits, both identify a binary32 number uniquely.
    std::mt19937 rng(0x6b656c76);
    // Both checks of a value add to the same failure count, so one value can contribute two
    // failures.
    int checked = 0, failures = 0;
    char buf[64];
    // Counts finite values, not draws: a skipped pattern does not advance the counter.
    while (checked < 1000000) {
        // The generator's result type may be wider than 32 bits, although its values are not.
        // Using each draw as a pattern covers both signs, every finite exponent and the
        // subnormals.
        const std::uint32_t bits = static_cast<std::uint32_t>(rng());
        // Exponent bits that are all ones mean infinity or NaN, and the digits of to_chars and
        // printf for those do not carry the pattern back.
        if ((bits & 0x7F800000u) == 0x7F800000u) continue;  // inf or NaN
        const float f = std::bit_cast<float>(bits);
        ++checked;

        const auto tc = std::to_chars(buf, buf + sizeof buf, f);
        // to_chars writes no terminating zero, so the length has to come from the end pointer it
        // returns.
        const std::string_view shortest(buf, static_cast<std::size_t>(tc.ptr - buf));
        const auto r1 = kn::read_real(shortest);
        // A comparison of bits also catches a lost minus sign on zero, which == would let through.
        if (!r1.ok() || bits_of(r1.value) != bits) {
            // The count goes on after ten failures and only the messages stop, so a broken reader
            // does not flood the log with up to two million lines.
            if (++failures <= 10) ADD_FAILURE() << "'" << shortest << "' bits " << std::hex << bits;
        }

        // This overwrites buf, which the view named shortest still points into, so everything that
        // uses that view has to come before. The cast to double is exact and adds no rounding of
        // its own.
        const int n = std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(f));
        const std::string_view nine(buf, static_cast<std::size_t>(n));
        const auto r2 = kn::read_real(nine);
        if (!r2.ok() || bits_of(r2.value) != bits) {
            if (++failures <= 10) ADD_FAILURE() << "'" << nine << "' bits " << std::hex << bits;
        }
    }
    EXPECT_EQ(failures, 0);
}

// ---------------------------------------------------------------- binary64 reals

std::uint64_t bits64(double d) {
    return std::bit_cast<std::uint64_t>(d);
}

// The same grammar as read_real; the value rounded to binary64 instead.
// Expected values are C++ double literals of the same text (the compiler
// rounds them correctly) or bit patterns.
TEST(NumberReal64, Table) {
    // Longer than any exact midpoint of two binary64 numbers, so the 1 placed after these zeros is
    // seen only if no digit is dropped.
    const std::string zeros800(800, '0');
    // A value read as binary32 and then widened would fail rows such as 0.1 and 2316970.76,
    // because the low bits of the expected pattern would be lost. At 2^53 + 1 the neighbours are
    // 2^53 and 2^53 + 2; the first has the even significand, so the tie goes down, while 2^53 + 3
    // goes up to 2^53 + 4.
    const struct {
        std::string text;
        std::uint64_t bits;
    } cases[] = {
        {"2316970.76", bits64(2316970.76)},  // nine digits: no binary32 holds it
        {"287.26773", bits64(287.26773)},
        {"-0.000000", bits64(-0.0)},
        {"0.00", 0},
        {"0.1", bits64(0.1)},
        {"+.5e1", bits64(5.0)},
        {"5.", bits64(5.0)},
        {"1.e5", bits64(1e5)},
        {"9007199254740993", bits64(9007199254740992.0)},  // 2^53 + 1: a tie, to even
        {"9007199254740995", bits64(9007199254740996.0)},  // 2^53 + 3: a tie, to even
        {"123456789012345678901234567890", bits64(123456789012345678901234567890.0)},
        {"1.7976931348623157e308", 0x7FEFFFFFFFFFFFFF},
        {"1.7976931348623159e308", 0x7FF0000000000000},  // rounds past the largest
        {"1e309", 0x7FF0000000000000},
        {"-1e309", 0xFFF0000000000000},
        {"4.9406564584124654e-324", 1},  // the smallest subnormal
        {"2.4703282292062328e-324", 1},  // just above half of it
        {"2.4703282292062327e-324", 0},  // just below
        {"1e-400", 0},
        {"2.2250738585072011e-308", 0x000FFFFFFFFFFFFF},  // the largest subnormal
        // Halfway between 1 and the next binary64 (1 + 2^-53): a tie, to
        // even; a digit past 800 zeros breaks it.
        {"1.00000000000000011102230246251565404236316680908203125", bits64(1.0)},
        {"1.00000000000000011102230246251565404236316680908203125" + zeros800 + "1",
         bits64(1.0000000000000002)},
        {"0." + std::string(70000, '0') + "1e70000", bits64(0.1)},  // exponent saturated
        {"1e99999999999999", 0x7FF0000000000000},
        {"inf", 0x7FF0000000000000},
        {"-Infinity", 0xFFF0000000000000},
        {"nan", 0x7FF8000000000000},
        {"-nan", 0xFFF8000000000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.text.substr(0, 60) << "'");
        const auto r = kn::read_real64(c.text);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(bits64(r.value), c.bits) << std::hex << bits64(r.value) << " vs " << c.bits;
    }
}

TEST(NumberReal64, GrammarRejectsWhatReadRealRejects) {
    // The list holds C string literals that are turned into views by their length up to the first
    // zero byte, so a text with a zero byte inside would need an explicit length.
    for (const std::string_view text : {" 1", "1 ", "1,5", "1.5.5", "0x10", "1e", "1e+", ".", "e5",
                                        "+", "-", "++1", "1d5", "nan(1)", "infinit",
                                        "\xE2\x88\x92"
                                        "1"}) {
        SCOPED_TRACE(testing::Message() << "'" << text << "'");
        EXPECT_EQ(kn::error_name(kn::read_real64(text).error), "Invalid");
    }
    EXPECT_EQ(kn::error_name(kn::read_real64("").error), "Empty");
}

TEST(NumberReal64, RandomRoundTrip) {
    // Seventeen significant digits, and the shortest text, identify a
    // binary64 number uniquely.
    std::mt19937_64 rng(0x6b656c76);
    int failures = 0;
    char buf[64];
    // The header has no increment; the count moves in the body, after infinities and NaNs have
    // been skipped, so 200000 finite values are checked.
    for (int checked = 0; checked < 200000;) {
        // The 64-bit generator fills the whole pattern in one draw.
        const std::uint64_t bits = rng();
        if ((bits & 0x7FF0000000000000u) == 0x7FF0000000000000u) continue;
        ++checked;
        const double d = std::bit_cast<double>(bits);
        const int n = std::snprintf(buf, sizeof buf, "%.17g", d);
        // The reading of the printf text has to finish before to_chars reuses buf below. The
        // longest text is 24 characters: sign, 17 digits, point and an exponent such as e-308.
        const auto r1 = kn::read_real64(std::string_view(buf, static_cast<std::size_t>(n)));
        if (!r1.ok() || bits64(r1.value) != bits)
            if (++failures <= 10) ADD_FAILURE() << buf;
        // After this call buf has no reliable terminating zero, so the second failure message
        // builds a view with a length, while the first can stream buf directly.
        const auto tc = std::to_chars(buf, buf + sizeof buf, d);
        const auto r2 =
            kn::read_real64(std::string_view(buf, static_cast<std::size_t>(tc.ptr - buf)));
        if (!r2.ok() || bits64(r2.value) != bits)
            if (++failures <= 10)
                ADD_FAILURE() << std::string_view(buf, static_cast<std::size_t>(tc.ptr - buf));
    }
    EXPECT_EQ(failures, 0);
}

// ---------------------------------------------------------------- both real readers

// One grammar, two roundings: every text below goes through read_real and
// read_real64. Values are C++ literals of the same text (the compiler rounds
// them correctly) or bit patterns. Past rounding, the two readers part only
// where their exponent caps do.
struct BothCase {
    std::string text;
    ReadError error;
    std::uint32_t bits32;  // meaningful when error is None
    std::uint64_t bits64;
};

std::vector<BothCase> both_cases() {
    constexpr std::uint64_t kPosInf64 = 0x7FF0000000000000;
    constexpr std::uint64_t kNegInf64 = 0xFFF0000000000000;
    constexpr std::uint64_t kNegZero64 = 0x8000000000000000;
    const auto ok = [](std::string text, std::uint32_t b32, std::uint64_t b64) {
        return BothCase{std::move(text), kOk, b32, b64};
    };
    const auto bad = [](std::string text) {
        return BothCase{std::move(text), ReadError::Invalid, 0, 0};
    };
    // "0.", that many zeros, a one (10^-(zeros + 1)), then the exponent.
    const auto tenth = [](std::size_t zeros, std::string_view exponent) {
        return "0." + std::string(zeros, '0') + "1" + std::string(exponent);
    };
    return {
        // Signs and zeros.
        ok("+1", bits_of(1.0f), bits64(1.0)),
        ok("-1", bits_of(-1.0f), bits64(-1.0)),
        ok("-0", kNegZero, kNegZero64),
        ok("-0.0", kNegZero, kNegZero64),
        ok("+0.0", 0, 0),
        ok("-000.000e+000", kNegZero, kNegZero64),
        // Leading zeros count as digits of the text, not of the value: 29
        // digits here, past the 19 the fast paths take.
        ok("0000000000000000000000000001.5", bits_of(1.5f), bits64(1.5)),
        ok("0.0000000000000000000000000015", bits_of(1.5e-27f), bits64(1.5e-27)),
        // Forms of the digits around the point.
        ok("1.", bits_of(1.0f), bits64(1.0)),
        ok(".5", bits_of(0.5f), bits64(0.5)),
        ok("-.5", bits_of(-0.5f), bits64(-0.5)),
        ok("+5.e-1", bits_of(0.5f), bits64(0.5)),
        ok("1E+1", bits_of(10.0f), bits64(10.0)),
        ok("-1.5", bits_of(-1.5f), bits64(-1.5)),
        ok("+1.5", bits_of(1.5f), bits64(1.5)),
        ok("123456789.0", bits_of(123456789.0f), bits64(123456789.0)),
        ok("-1677721.7", bits_of(-1677721.7f), bits64(-1677721.7)),  // 16777217 > 2^24
        // The ends of the fast paths: mantissas of 2^24 and 2^53, powers of
        // ten up to 10^10 and 10^22 exact.
        ok("16777216", bits_of(16777216.0f), bits64(16777216.0)),
        ok("16777217", bits_of(16777216.0f), bits64(16777217.0)),  // binary32: a tie, to even
        ok("9007199254740993", bits_of(0x1p53f), bits64(0x1p53)),  // binary64: a tie, to even
        ok("3e-10", bits_of(3e-10f), bits64(3e-10)),
        ok("1e10", bits_of(1e10f), bits64(1e10)),
        ok("1e11", bits_of(1e11f), bits64(1e11)),
        ok("1e-11", bits_of(1e-11f), bits64(1e-11)),
        ok("1e22", bits_of(1e22f), bits64(1e22)),
        ok("1e23", bits_of(1e23f), bits64(1e23)),
        ok("1e-23", bits_of(1e-23f), bits64(1e-23)),
        // Mantissas of 19 digits and beyond (a 64-bit sum of the digits
        // wraps past 19).
        ok("9999999999999999999", bits_of(9999999999999999999.0f), bits64(9999999999999999999.0)),
        ok("18446744073709551616", bits_of(0x1p64f), bits64(0x1p64)),
        ok("18446744073709551617", bits_of(0x1p64f), bits64(0x1p64)),
        ok("1.00000000000000000001", bits_of(1.0f), bits64(1.0)),
        ok("-1.2345678901234567890123e-5", bits_of(-1.2345678901234567890123e-5f),
           bits64(-1.2345678901234567890123e-5)),
        // Subnormals: 2^-149 is about 1.4e-45, 2^-1074 about 4.94e-324.
        ok("1.4e-45", 0x00000001, bits64(1.4e-45)),
        ok("1e-38", bits_of(1e-38f), bits64(1e-38)),
        ok("4.9406564584124654e-324", 0, 1),
        ok("3e-324", 0, 1),
        ok("2e-324", 0, 0),  // below half of 2^-1074
        ok("-2e-324", kNegZero, kNegZero64),
        // Overflow.
        ok("3.5e38", kPosInf, bits64(3.5e38)),
        ok("1e309", kPosInf, kPosInf64),
        ok("-1e309", kNegInf, kNegInf64),
        ok("1" + std::string(400, '0'), kPosInf, kPosInf64),
        ok("0." + std::string(400, '0') + "1", 0, 0),
        // Exponents: leading zeros, and texts at and past the binary64
        // reader's cap of 10^17 (no value there is finite and nonzero).
        ok("1e0000000000000000000000000000000000001", bits_of(10.0f), bits64(10.0)),
        ok("1e99999999999999999", kPosInf, kPosInf64),
        ok("1e100000000000000000", kPosInf, kPosInf64),
        ok("1e999999999999999999999999999999", kPosInf, kPosInf64),
        ok("-1e-999999999999999999999999999999", kNegZero, kNegZero64),
        ok("0e999999999999999999999999999999", 0, 0),
        // The binary32 reader's cap: exponent digits stop counting once the
        // exponent reaches 65536, so a value changes only with as many zeros
        // before or after its digits.
        ok(tenth(65535, "e65535"), bits_of(0.1f), bits64(0.1)),
        ok(tenth(65535, "e65536"), bits_of(1.0f), bits64(1.0)),  // at the cap: still exact
        ok(tenth(65534, "e655350"), kPosInf, kPosInf64),        // 65535 is below it: the "0" counts
        ok(tenth(65535, "e655360"), bits_of(1.0f), kPosInf64),  // past it: the "0" does not
        ok("-" + tenth(65535, "e655360"), bits_of(-1.0f), kNegInf64),
        ok("1" + std::string(65536, '0') + "e-655360", bits_of(1.0f), 0),
        // Special words, in any letter case.
        ok("inf", kPosInf, kPosInf64),
        ok("+Inf", kPosInf, kPosInf64),
        ok("-INFINITY", kNegInf, kNegInf64),
        ok("nan", 0x7FC00000, 0x7FF8000000000000),
        ok("-NaN", 0xFFC00000, 0xFFF8000000000000),
        // Rejected, the same by both.
        {"", ReadError::Empty, 0, 0},
        bad("+"),
        bad("-"),
        bad("+-1"),
        bad("--1"),
        bad("."),
        bad("-."),
        bad(".e5"),
        bad("e5"),
        bad("1e"),
        bad("1e+"),
        bad("1e-"),
        bad("-1E"),
        bad("1.e"),
        bad("1..5"),
        bad("1e5."),
        bad("1.5e5e5"),
        bad("1.5x"),
        bad("1.5 "),
        bad(" 1.5"),
        bad("-1.5\n"),
        bad(std::string("1\0", 2)),
        bad(std::string("inf\0", 4)),
        bad("0x1p3"),
        bad("1d5"),
        bad("in"),
        bad("infinit"),
        bad("infinityy"),
        bad("nan(1)"),
        bad("nanq"),
        bad("-inf-"),
        bad("1" + std::string(400, '0') + "x"),
    };
}

TEST(NumberRealBoth, Table) {
    for (const auto& c : both_cases()) {
        SCOPED_TRACE(testing::Message()
                     << "'" << c.text.substr(0, 60) << "' (" << c.text.size() << " chars)");
        const auto r32 = kn::read_real(c.text);
        const auto r64 = kn::read_real64(c.text);
        EXPECT_EQ(kn::error_name(r32.error), kn::error_name(c.error));
        EXPECT_EQ(kn::error_name(r64.error), kn::error_name(c.error));
        if (c.error != kOk) continue;
        EXPECT_EQ(bits_of(r32.value), c.bits32)
            << std::hex << bits_of(r32.value) << " vs " << c.bits32;
        EXPECT_EQ(bits64(r64.value), c.bits64)
            << std::hex << bits64(r64.value) << " vs " << c.bits64;
    }
}

// The two readers share one grammar: whatever the text, they accept or
// refuse it alike.
TEST(NumberRealBoth, SameGrammarOnRandomTexts) {
    constexpr std::string_view alphabet = "0123456789.eE+-infatyNAIFTY x";
    std::mt19937 rng(0x6e756d62);
    std::string text;
    int failures = 0;
    for (int i = 0; i < 200000; ++i) {
        text.clear();
        for (auto n = rng() % 16; n > 0; --n) {
            // Mostly the characters of numbers, sometimes any other.
            text += rng() % 4 ? alphabet[rng() % 15] : alphabet[rng() % alphabet.size()];
        }
        const auto e32 = kn::read_real(text).error;
        const auto e64 = kn::read_real64(text).error;
        if (e32 != e64 && ++failures <= 10)
            ADD_FAILURE() << "'" << text << "': " << kn::error_name(e32) << " vs "
                          << kn::error_name(e64);
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace
