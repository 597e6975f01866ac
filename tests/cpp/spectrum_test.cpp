// The absorption spectrum tables: the binary64 reader their fields need, the
// state labels of ORCA 6, each layout's rows and faults, and the reader's
// outcomes for our fixtures and the real outputs, at every piece size and
// with either line end. Expected numbers are the texts of the tables, turned
// into doubles by strtod (correctly rounded), never by the code under test.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "numbers/numbers.hpp"
#include "reader/kinds/spectrum/spectrum.hpp"
#include "reader/read.hpp"
#include "reader_check.hpp"
#include "test_support.hpp"

namespace {

namespace kn = kelvaro::numbers;
namespace kr = kelvaro::reader;
namespace ka = kelvaro::reader;
using kelvaro::test_support::contents;
using kelvaro::test_support::for_each_reading;
namespace sp = kelvaro::reader::kinds::spectrum;
namespace check = kelvaro::fuzz::reader;
using kr::SectionKind;
using kr::Status;

// The independent yardstick for expected numbers. The text must not be null; expect_value deals
// with that case before it calls this.
double d(const char* text) {
    return std::strtod(text, nullptr);
}

// ---------------------------------------------------------------------------
// read_real64

TEST(SpectrumNumbers, Binary64ReadsWhatBinary32Cannot) {
    // An expected value is either the strtod of the same text or, where the text has an unusual
    // form or leaves the range, a constant that can be checked by eye.
    struct Case {
        const char* text;
        double value;
    };
    // Nine decimals of an oscillator strength, eight digits of an energy in
    // cm-1, fourteen decimals of a ROCIS total: each differs from the
    // binary32 nearest to it.
    const Case cases[] = {
        {"0.540842405", d("0.540842405")},
        {"2352392.8", d("2352392.8")},
        {"0.03064160394932", d("0.03064160394932")},
        {"+.5e1", 5.0},
        {"5.", 5.0},
        {"1.e5", 1e5},
        {"-10.12345", d("-10.12345")},
        {"1e400", std::numeric_limits<double>::infinity()},
        {"-1e400", -std::numeric_limits<double>::infinity()},
        {"1e-400", 0.0},
    };
    // Overflow and underflow are results here, not errors: 1e400 must be ok() with infinity,
    // 1e-400 ok() with 0. Comparing the bits makes the last digit and the sign of zero count.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const kn::Read<double> r = kn::read_real64(c.text);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(std::bit_cast<std::uint64_t>(r.value), std::bit_cast<std::uint64_t>(c.value));
    }
    // Past the end of binary64 however the exponent and the zeros before the
    // first digit share it out (a fuzz finding: 65,500 zeros, then e655400).
    const std::string far = "-0." + std::string(65500, '0') + "2e655400";
    // The 2 stands in decimal place 65501, so the number is 2 * 10^(655400 - 65501) = 2 *
    // 10^589899, far above the largest double. Limiting the exponent before the zeros are counted
    // in would give a wrong result.
    EXPECT_EQ(kn::read_real64(far).value, -std::numeric_limits<double>::infinity());
    const std::string near = "0." + std::string(65500, '0') + "2e65500";
    // The same zeros with an exponent that cancels them: 2 * 10^(65500 - 65501) = 0.2. Neither the
    // zeros nor the exponent alone may settle the result.
    EXPECT_EQ(kn::read_real64(near).value, 0.2);
    const std::string tiny = "1" + std::string(70000, '0') + "e-70400";
    // The opposite direction, 10^70000 * 10^-70400 = 10^-400, which is below the smallest double
    // and so reads as 0 despite the long row of digits.
    EXPECT_EQ(kn::read_real64(tiny).value, 0.0);
    // The sign of a printed negative zero stays.
    EXPECT_TRUE(std::signbit(kn::read_real64("-0.00000").value));
    // A negative number too small for a double becomes -0, not 0. The comparison with == would not
    // tell them apart, hence signbit.
    EXPECT_TRUE(std::signbit(kn::read_real64("-1e-400").value));
}

// The whole text must be one decimal number: blanks at either end, a second sign, a comma,
// hexadecimal, or an exponent without digits are refused. A point may lack digits on one side, as
// in "5." above, but not on both.
TEST(SpectrumNumbers, Binary64RefusesWhatIsNotADecimal) {
    for (const char* text :
         {"", "+", "-", ".", "1.5e", "1e+", "1,5", "--1", "0x10", " 1", "1 ", "1.2.3", "(1.0"}) {
        SCOPED_TRACE(text);
        const kn::Read<double> r = kn::read_real64(text);
        EXPECT_FALSE(r.ok());
        // An empty text has its own error, apart from a text that is not a number; the first
        // character tells the two expectations apart.
        EXPECT_EQ(r.error, *text == '\0' ? kn::ReadError::Empty : kn::ReadError::Invalid);
    }
}

// ---------------------------------------------------------------------------
// Titles and labels

TEST(SpectrumTitles, PaddedTitlesAreMarkersAndOthersAreNot) {
    const std::vector<std::string_view> markers(sp::title_markers().begin(),
                                                sp::title_markers().end());
    // Matches the whole string, trailing blanks included, because the padding is part of a marker.
    // This is why the titles below are written with their exact number of blanks.
    auto is_marker = [&](std::string_view s) {
        return std::find(markers.begin(), markers.end(), s) != markers.end();
    };
    EXPECT_TRUE(is_marker("ABSORPTION SPECTRUM VIA TRANSITION ELECTRIC DIPOLE MOMENTS    "));
    EXPECT_TRUE(
        is_marker("SOC CORRECTED ABSORPTION SPECTRUM VIA TRANSITION VELOCITY DIPOLE MOMENTS*  "));
    EXPECT_TRUE(is_marker(
        "COMBINED ELECTRIC DIPOLE + MAGNETIC DIPOLE + ELECTRIC QUADRUPOLE SPECTRUM (origin "
        "adjusted)     "));
    // CASSCF's bare title, its tables' and its banner's.
    EXPECT_TRUE(is_marker("ABSORPTION SPECTRUM"));
    // The CD spectra, a title run on with text.
    for (std::string_view s : {"CD SPECTRUM", "SOC CORRECTED CD SPECTRUM*  ",
                               "CD SPECTRUM VIA TRANSITION VELOCITY DIPOLE MOMENTS",
                               "ABSORPTION SPECTRUM VIA TRANSITION ELECTRIC DIPOLE MOMENTS (new)"})
        EXPECT_FALSE(is_marker(s)) << s;
    // Ties three things together that must change together: a marker contains the needle, so a
    // search for the needle alone cannot pass over a title, and the marker without its padding is
    // known to title_of.
    for (std::string_view m : markers) {
        EXPECT_NE(m.find(sp::kTitleNeedle), std::string_view::npos) << m;
        EXPECT_NE(sp::title_of(kelvaro::text::trim(m)), nullptr) << m;
    }

    // What a title alone settles about its table, before the columns are read.
    struct Case {
        const char* title;
        sp::Quantity quantity;
        bool soc, complex, origin;
    };
    // The asterisk matters: the SOC CORRECTED title that ends in it has complex components, while
    // the SPIN ORBIT CORRECTED one without it is also corrected but has real ones. title_of gets
    // the titles without padding.
    const Case cases[] = {
        {"ABSORPTION SPECTRUM VIA TRANSITION VELOCITY DIPOLE MOMENTS", sp::Quantity::Velocity,
         false, false, false},
        {"SPIN ORBIT CORRECTED ABSORPTION SPECTRUM VIA TRANSITION ELECTRIC DIPOLE MOMENTS",
         sp::Quantity::Electric, true, false, false},
        {"SOC CORRECTED ABSORPTION SPECTRUM VIA TRANSITION ELECTRIC DIPOLE MOMENTS*",
         sp::Quantity::Electric, true, true, false},
        {"SOC CORRECTED COMBINED ELECTRIC DIPOLE + MAGNETIC DIPOLE + ELECTRIC QUADRUPOLE SPECTRUM "
         "(origin adjusted)",
         sp::Quantity::Combined, true, false, true},
        {"ABSORPTION SPECTRUM COMBINED ELECTRIC DIPOLE + MAGNETIC DIPOLE + ELECTRIC QUADRUPOLE "
         "SPECTRUM",
         sp::Quantity::Combined, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const sp::Title* t = sp::title_of(c.title);
        // Fatal, since the pointer is read right after.
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->quantity, c.quantity);
        EXPECT_EQ(t->soc, c.soc);
        EXPECT_EQ(t->complex, c.complex);
        EXPECT_EQ(t->origin_adjusted, c.origin);
    }
}

// read_label answers with an empty string when the label is good and with the reason when it is
// not, and fills the Label it is given. The good labels check the parts, the bad ones the reason.
TEST(SpectrumLabels, NumberMultiplicityAndIrrep) {
    struct Case {
        const char* text;
        std::uint32_t number;
        int mult;
        const char* irrep;
    };
    // The multiplicity may be printed with decimals as long as they are zeros: "12-3.0A" and
    // "29-4.00A" give 3 and 4. The last label has the largest number that fits in 32 bits.
    const Case cases[] = {
        {"0-1A", 0, 1, "A"},
        {"1-3Bu", 1, 3, "Bu"},
        {"12-3.0A", 12, 3, "A"},
        {"0-2.0A", 0, 2, "A"},
        {"29-4.00A", 29, 4, "A"},
        {"7-1A''", 7, 1, "A''"},
        {"4294967295-1Ag", 4294967295u, 1, "Ag"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        sp::Label l;
        EXPECT_EQ(sp::read_label(c.text, l), "");
        EXPECT_EQ(l.number, c.number);
        EXPECT_EQ(l.multiplicity, c.mult);
        EXPECT_EQ(l.irrep, c.irrep);
        EXPECT_EQ(l.text, c.text);
    }
    struct Bad {
        const char* text;
        const char* reason;
    };
    // The edges next to the good labels: 4294967296 is one past 32 bits, the multiplicities 0 and
    // 256 are out of range, 1.5 is not whole, and "1." lacks the digit after its point. In the
    // last two the multiplicity uses up the text and leaves no irrep.
    const Bad bad[] = {
        {"01A", "has no '-'"},
        {"A-1A", "does not start with a number"},
        {"4294967296-1A", "does not start with a number"},
        {"0-A", "has no multiplicity"},
        {"0-0A", "has no multiplicity"},
        {"0-1.5A", "has no multiplicity"},
        {"0-1.A", "has no multiplicity"},
        {"0-256A", "has no multiplicity"},
        {"0-1", "has no irreducible representation"},
        {"0-3.0", "has no irreducible representation"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.text);
        sp::Label l;
        // Looks for a part of the message, so the reason may also quote the label or add words
        // around it.
        EXPECT_NE(sp::read_label(b.text, l).find(b.reason), std::string::npos)
            << sp::read_label(b.text, l);
    }
}

// ---------------------------------------------------------------------------
// One table fed line by line: the head, then one row

struct RowCase {
    // One head and one row in printed form, with what they should read as. The expected numbers
    // are texts, compared as doubles through d().
    const char* name;
    const char* title;
    const char* names;
    // The units line belongs to the layout as much as the names do: "(*population)" in it is what
    // makes the reader report `population`.
    const char* units;
    const char* row;
    // Expected, as printed; nullptr: not printed.
    const char* from;
    // The state the transition goes to, the one state number that each layout prints. In a
    // labelled row it is the part before the '-', so 18 for "18-3.0A".
    std::uint32_t to;
    // Null also means that the row has no label for the state it starts from; the test expects
    // both labels or neither.
    const char* to_label;
    // Not tied to a label: a numbered row that is spin forbidden has none, and takes its
    // multiplicity from "(mult=3)".
    int to_mult;  // 0: none
    const char* energy_ev;
    const char* energy_cm;
    const char* wavelength;
    // Null stands for a spin-forbidden row, too: the test expects the flag exactly where no
    // strength is printed. In a combined table this is the total, the D2+m2+Q2 column.
    const char* fosc;
    const char* moment2;
    // The three real parts come first, not in printed order: "( -0.88821, 0.47586)" as the first
    // component puts -0.88821 at index 0 and 0.47586 at index 3. Left empty for spin-forbidden
    // rows and combined tables.
    std::vector<const char*> components;  // x y z, then x_im y_im z_im when complex
    // In the order of the columns but without the total, which stands between the strengths and
    // the shares in print and goes to `fosc`.
    std::vector<const char*> combined;    // fosc_d2 m2 q2 shares d2 m2 q2
    const char* moment;
    // True where the headings put the components between bars, as in |DX|, so that their signs are
    // lost.
    bool absolute = false;
    bool population = false;
};

// The layouts that a reader must tell apart by title, names and units: numbered or labelled
// states, with or without a starting state, real, complex or absolute components, and the combined
// spectra.
std::vector<RowCase> row_cases() {
    // The spacing in the rows is part of the test. In complex_tight the text
    // "(-10.12345,-1.00000)(0.1,0.2)" has no blanks inside or between the parentheses, so
    // splitting at blanks would not do; x is -10.12345 with imaginary part -1.00000, y is 0.1 with
    // 0.2. In numbered_soc_wide_energy a seven-digit energy fills its field.
    return {
        {"numbered_spin_free",
         "ABSORPTION SPECTRUM VIA TRANSITION ELECTRIC DIPOLE MOMENTS",
         "State   Energy    Wavelength  fosc         T2        TX        TY        TZ  ",
         "        (cm-1)      (nm)                 (au**2)    (au)      (au)      (au) ",
         "   2   38343.2    260.8   0.540842405   4.64364   2.15476  -0.02577  -0.00000",
         nullptr,
         2,
         nullptr,
         0,
         nullptr,
         "38343.2",
         "260.8",
         "0.540842405",
         "4.64364",
         {"2.15476", "-0.02577", "-0.00000"},
         {},
         "T2"},
        {"numbered_spin_forbidden",
         "ABSORPTION SPECTRUM VIA TRANSITION VELOCITY DIPOLE MOMENTS",
         "State   Energy    Wavelength   fosc        P2         PX        PY        PZ  ",
         "        (cm-1)      (nm)                 (au**2)     (au)      (au)      (au) ",
         "  11   21641.4    462.1   spin forbidden (mult=3)",
         nullptr,
         11,
         nullptr,
         3,
         nullptr,
         "21641.4",
         "462.1",
         nullptr,
         nullptr,
         {},
         {},
         "P2"},
        {"numbered_soc",
         "SPIN ORBIT CORRECTED ABSORPTION SPECTRUM VIA TRANSITION ELECTRIC DIPOLE MOMENTS",
         "  States    Energy  Wavelength   fosc         T2         TX        TY        TZ  ",
         "            (cm-1)    (nm)                  (au**2)     (au)      (au)      (au) ",
         "   0  37   54002.2    185.2   0.000047071   0.00029   0.00000   0.00000   0.01694",
         "0",
         37,
         nullptr,
         0,
         nullptr,
         "54002.2",
         "185.2",
         "0.000047071",
         "0.00029",
         {"0.00000", "0.00000", "0.01694"},
         {},
         "T2"},
        {"numbered_soc_wide_energy",
         "SPIN ORBIT CORRECTED ABSORPTION SPECTRUM VIA TRANSITION VELOCITY DIPOLE MOMENTS",
         "States    Energy  Wavelength   fosc         P2         PX        PY        PZ  ",
         "          (cm-1)    (nm)                  (au**2)     (au)      (au)      (au) ",
         " 1 29 2464425.2    4.1   0.000000000   0.00000   0.00000   0.00000   0.00000",
         "1",
         29,
         nullptr,
         0,
         nullptr,
         "2464425.2",
         "4.1",
         "0.000000000",
         "0.00000",
         {"0.00000", "0.00000", "0.00000"},
         {},
         "P2"},
        {"complex",
         "SOC CORRECTED ABSORPTION SPECTRUM VIA TRANSITION ELECTRIC DIPOLE MOMENTS*",
         "   State    Energy  Wavelength   fosc         T2              TX                    TY   "
         "                 TZ  ",
         "            (cm-1)    (nm)                  (au**2)          (au)                  (au) "
         "                 (au) ",
         "   0  28   48835.6    204.8   0.322705054   2.17543 ( -0.88821,  0.47586) ( -0.94940,  "
         "0.50864) ( -0.00000,  0.00000)",
         "0",
         28,
         nullptr,
         0,
         nullptr,
         "48835.6",
         "204.8",
         "0.322705054",
         "2.17543",
         {"-0.88821", "-0.94940", "-0.00000", "0.47586", "0.50864", "0.00000"},
         {},
         "T2"},
        {"complex_tight",
         "SOC CORRECTED ABSORPTION SPECTRUM VIA TRANSITION VELOCITY DIPOLE MOMENTS*",
         "   State    Energy  Wavelength   fosc         P2              PX            PY     PZ",
         "            (cm-1)    (nm)                  (au**2)          (au)  (au)   (au) ",
         "   0 117   56074.8    178.3   1.000088707 102.00003 (-10.12345,-1.00000)(0.1,0.2) ( "
         "0.00014 , -0.00583 )  ",
         "0",
         117,
         nullptr,
         0,
         nullptr,
         "56074.8",
         "178.3",
         "1.000088707",
         "102.00003",
         {"-10.12345", "0.1", "0.00014", "-1.00000", "0.2", "-0.00583"},
         {},
         "P2"},
        {"labelled",
         "ABSORPTION SPECTRUM VIA TRANSITION ELECTRIC DIPOLE MOMENTS",
         "     Transition      Energy     Energy  Wavelength fosc(D2)      D2        DX        DY  "
         "      DZ   ",
         "                      (eV)      (cm-1)    (nm)                 (au**2)    (au)      (au) "
         " "
         "    (au)  ",
         "  0-1A  ->  3-1A    5.550304   44766.2   223.4   0.053643904   0.39450   0.00000  "
         "-0.62711 "
         "  0.03509",
         "0",
         3,
         "3-1A",
         1,
         "5.550304",
         "44766.2",
         "223.4",
         "0.053643904",
         "0.39450",
         {"0.00000", "-0.62711", "0.03509"},
         {},
         "D2"},
        {"labelled_soc_absolute",
         "SOC CORRECTED ABSORPTION SPECTRUM VIA TRANSITION VELOCITY DIPOLE MOMENTS",
         "      Transition         Energy     Energy  Wavelength fosc(P2)      P2       |PX|      "
         "|PY|      |PZ|  ",
         "                          (eV)      (cm-1)    (nm)                 (au**2)    (au)      "
         "(au)      (au)  ",
         "  0-1.0A  -> 18-3.0A    6.224464   50203.7   199.2   0.000007038   0.00000   0.00000   "
         "0.00155   0.00005",
         "0",
         18,
         "18-3.0A",
         3,
         "6.224464",
         "50203.7",
         "199.2",
         "0.000007038",
         "0.00000",
         {"0.00000", "0.00155", "0.00005"},
         {},
         "P2",
         true},
        {"labelled_population",
         "SOC CORRECTED ABSORPTION SPECTRUM VIA TRANSITION ELECTRIC DIPOLE MOMENTS",
         "      Transition         Energy     Energy  Wavelength fosc(D2)      D2       |DX|      "
         "|DY|      |DZ|  ",
         "                          (eV)      (cm-1)    (nm)  (*population)  (au**2)    (au)      "
         "(au)      (au)  ",
         "  1-2.0A  ->  2-2.0A   291.659506 2352392.8     4.3   0.028362855   0.00794   0.02275   "
         "0.08614   0.00000",
         "1",
         2,
         "2-2.0A",
         2,
         "291.659506",
         "2352392.8",
         "4.3",
         "0.028362855",
         "0.00794",
         {"0.02275", "0.08614", "0.00000"},
         {},
         "D2",
         true,
         true},
        {"combined_numbered",
         "COMBINED ELECTRIC DIPOLE + MAGNETIC DIPOLE + ELECTRIC QUADRUPOLE SPECTRUM",
         "State   Energy    Wavelength  D2        m2        Q2         D2+m2+Q2       D2/TOT    "
         "m2/TOT    Q2/TOT   ",
         "        (cm-1)      (nm)              (*1e6)    (*1e6)  ",
         "   3 2375571.0      4.2   0.00000 446.86131 412.79298   0.00086027901431   0.00073   "
         "0.51944   0.47984",
         nullptr,
         3,
         nullptr,
         0,
         nullptr,
         "2375571.0",
         "4.2",
         "0.00086027901431",
         nullptr,
         {},
         {"0.00000", "446.86131", "412.79298", "0.00073", "0.51944", "0.47984"},
         "D2+m2+Q2"},
        {"combined_labelled_soc",
         "SOC CORRECTED ABSORPTION SPECTRUM COMBINED ELECTRIC DIPOLE + MAGNETIC DIPOLE + ELECTRIC "
         "QUADRUPOLE SPECTRUM",
         "      Transition         Energy     Energy  Wavelength fosc(D2)  fosc(M2)  fosc(Q2)   "
         "fosc(D2+M2+Q2)     D2/TOT    M2/TOT    Q2/TOT",
         "                          (eV)      (cm-1)    (nm)       (au)    (au*1e6)  (au*1e6)    "
         "(*population)",
         "  1-2.0A  ->  3-2.0A   291.659506 2352392.8     4.3    58.33001   0.00000   0.00001  "
         "29.16500728551345   1.00000   0.00000   0.00000",
         "1",
         3,
         "3-2.0A",
         2,
         "291.659506",
         "2352392.8",
         "4.3",
         "29.16500728551345",
         nullptr,
         {},
         {"58.33001", "0.00000", "0.00001", "1.00000", "0.00000", "0.00000"},
         "D2+M2+Q2",
         false,
         true},
    };
}

class SpectrumRow : public ::testing::TestWithParam<RowCase> {};

// A null `want` says that the value must be absent, so a 0 in place of a missing field is a
// failure. Otherwise the two doubles must agree in their bits, which keeps -0.00000 apart from
// 0.00000.
void expect_value(const std::optional<double>& got, const char* want, const char* what) {
    SCOPED_TRACE(what);
    if (want == nullptr) {
        EXPECT_FALSE(got.has_value());
        return;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(d(want))) << want;
}

// Drives one TableReader as the file reader would for a table: title first, then rule, names,
// units, rule, and then the row. The layout is complete once the head is read; the row's values
// are there after the step Row.
TEST_P(SpectrumRow, ReadsAsPrinted) {
    const RowCase& c = GetParam();
    const sp::Title* title = sp::title_of(c.title);
    // Fatal because the reader is built from the title this points to.
    ASSERT_NE(title, nullptr);
    sp::TableReader t(*title);
    const std::string rule(80, '-');
    // The four lines must come in this order, and each has to ask for more. A refused head line
    // stops the test with the reader's own reason, before the row could fail for a less clear
    // cause.
    for (const char* head : {rule.c_str(), c.names, c.units, rule.c_str()})
        ASSERT_EQ(t.line(head), sp::TableReader::Step::More) << head << ": " << t.reason();
    ASSERT_EQ(t.line(c.row), sp::TableReader::Step::Row) << t.reason();
    const sp::Layout& l = t.layout();
    EXPECT_EQ(l.moment, c.moment);
    EXPECT_EQ(l.absolute, c.absolute);
    EXPECT_EQ(l.population, c.population);
    // A reference into the reader, so the checks on it come before the next call of line() at the
    // end.
    const sp::Row& r = t.row();
    // Rows of the plain numbered layout name just one state; their missing start must stay absent
    // and not become 0, which would be the ground state's number.
    if (c.from)
        EXPECT_EQ(r.from, std::strtoul(c.from, nullptr, 10));
    else
        EXPECT_FALSE(r.from.has_value());
    EXPECT_EQ(r.to, c.to);
    if (c.to_label) {
        ASSERT_TRUE(r.to_label.has_value());
        EXPECT_EQ(r.to_label->text, c.to_label);
        ASSERT_TRUE(r.from_label.has_value());
    } else {
        EXPECT_FALSE(r.to_label.has_value());
        EXPECT_FALSE(r.from_label.has_value());
    }
    if (c.to_mult)
        EXPECT_EQ(r.to_multiplicity, c.to_mult);
    else
        EXPECT_FALSE(r.to_multiplicity.has_value());
    expect_value(r.energy_ev, c.energy_ev, "energy_ev");
    expect_value(r.energy_cm, c.energy_cm, "energy_cm");
    expect_value(r.wavelength, c.wavelength, "wavelength");
    expect_value(r.fosc, c.fosc, "fosc");
    expect_value(r.moment2, c.moment2, "moment2");
    // Holds for the combined rows as well, because their total counts as the strength.
    EXPECT_EQ(r.spin_forbidden, c.fosc == nullptr);
    // Pointers to the row's fields in the order of RowCase::components, so that one loop covers
    // the real and the imaginary parts.
    const std::optional<double>* comps[] = {&r.x, &r.y, &r.z, &r.x_im, &r.y_im, &r.z_im};
    // Runs over six fields whatever the layout. Past the end of the expected list the field must
    // be absent: a table of real components thereby also proves that it has no imaginary parts,
    // and a spin-forbidden row that it has none at all.
    for (std::size_t k = 0; k < 6; ++k)
        expect_value(*comps[k], k < c.components.size() ? c.components[k] : nullptr, "component");
    const std::optional<double>* multipoles[] = {&r.fosc_d2,  &r.fosc_m2,  &r.fosc_q2,
                                                 &r.d2_share, &r.m2_share, &r.q2_share};
    // The same scheme for the multipole fields, which have to be absent in a dipole table.
    for (std::size_t k = 0; k < 6; ++k)
        expect_value(*multipoles[k], k < c.combined.size() ? c.combined[k] : nullptr, "combined");
    // A blank line ends the table, as does a rule.
    EXPECT_EQ(t.line("   "), sp::TableReader::Step::End);
}

std::string row_case_name(const ::testing::TestParamInfo<RowCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Spectrum, SpectrumRow, ::testing::ValuesIn(row_cases()), row_case_name);

// Lines that do not read: the step (0-3 the head, 4 a row) and the reason.
TEST(SpectrumFaults, EachLineSaysWhy) {
    // The pieces below are heads that read without a fault, so a case can use them up to the line
    // it wants to fail.
    const char* kElectric = "ABSORPTION SPECTRUM VIA TRANSITION ELECTRIC DIPOLE MOMENTS";
    const char* kNames =
        "State   Energy    Wavelength  fosc         T2        TX        TY        TZ";
    const char* kUnits =
        "        (cm-1)      (nm)                 (au**2)    (au)      (au)    (au)";
    // Differs from kLabelled below just by the asterisk, which is what asks for components in
    // parentheses.
    const char* kComplex =
        "SOC CORRECTED ABSORPTION SPECTRUM VIA TRANSITION ELECTRIC DIPOLE MOMENTS*";
    const char* kLabelled =
        "SOC CORRECTED ABSORPTION SPECTRUM VIA TRANSITION ELECTRIC DIPOLE MOMENTS";
    // Names and units are given here with single blanks, unlike the printed heads: the columns are
    // recognised by their words, not by their position on the line.
    const char* kLNames = "Transition Energy Energy Wavelength fosc(D2) D2 |DX| |DY| |DZ|";
    const char* kLUnits = "(eV) (cm-1) (nm) (au**2) (au) (au) (au)";
    const char* kCombined =
        "COMBINED ELECTRIC DIPOLE + MAGNETIC DIPOLE + ELECTRIC QUADRUPOLE SPECTRUM";
    const char* kCNames = "State Energy Wavelength D2 m2 Q2 D2+m2+Q2 D2/TOT m2/TOT Q2/TOT";
    const char* kBare = "ABSORPTION SPECTRUM";
    const char* kBNames = "States Energy Wavelength fosc T2 TX TY TZ";
    // Units in Debye are accepted under the bare title; the same units under kElectric are one of
    // the faults below.
    const char* kBUnits = "(cm-1) (nm) (D**2) (D) (D) (D)";
    struct Case {
        const char* title;
        std::vector<const char*> lines;  // the last one faults
        // A part of the expected message, not the whole of it.
        const char* reason;
    };
    // Has to live as long as `cases`, whose entries hold pointers to its characters.
    const std::string rule(40, '-');
    const char* r = rule.c_str();
    // Ordered roughly by layout, and within one by how far the table gets. The counts in the
    // reasons can be checked by hand: a plain dipole row has 8 fields, from state to z, so a
    // missing one gives 7 and an extra one 9. A combined row has 10. Under the bare title the
    // transition and the field after it are not counted, which leaves 7.
    const Case cases[] = {
        {kElectric, {"State Energy"}, "expected a rule of dashes under the title"},
        {kElectric, {r, "Root Energy Wavelength fosc T2 TX TY TZ"}, "the first is 'Root'"},
        {kElectric,
         {r, "State Wavelength Energy fosc T2 TX TY TZ"},
         "expected 'Energy Wavelength'"},
        {kElectric, {r, "State Energy Wavelength fosc R2 TX TY TZ"}, "unknown squared moment 'R2'"},
        {kElectric, {r, "State Energy Wavelength fosc T2 TX TY"}, "unknown columns of a dipole"},
        {kElectric, {r, "State Energy Wavelength fosc T2 TX TZ TY"}, "unknown component columns"},
        {kElectric, {r, "State Energy Wavelength fosc T2 TX |TY| TZ"}, "unknown component columns"},
        {kElectric, {r, kNames, "(nm) (cm-1)"}, "unknown units: expected '(cm-1) (nm)'"},
        {kElectric, {r, kNames, kUnits, "State"}, "expected a rule of dashes under the column"},
        {kElectric,
         {r, kNames, kUnits, r,
          "   2   38343.2    260.8   0.54O842405   4.64364   2.15476  -0.02577  -0.00000"},
         "the oscillator strength '0.54O842405' is not a number"},
        {kElectric,
         {r, kNames, kUnits, r,
          "   1   37207.2    268.8   0.059955624   0.01525   0.12344  -0.00280"},
         "expected 8 fields, found 7"},
        {kElectric,
         {r, kNames, kUnits, r, "   1   37207.2    268.8   0.1   0.2   0.3  0.4  0.5  0.6"},
         "expected 8 fields, found 9"},
        {kElectric,
         {r, kNames, kUnits, r, "  -1   37207.2    268.8   0.1   0.2   0.3  0.4  0.5"},
         "the state '-1' is not a state number"},
        {kElectric,
         {r, kNames, kUnits, r, "  11   21641.4    462.1   spin forbidden (mult=three)"},
         "expected 'spin forbidden (mult=N)'"},
        {kElectric,
         {r, kNames, kUnits, r, "  11   21641.4    462.1   spin allowed (mult=3)"},
         "expected 'spin forbidden (mult=N)'"},
        {kComplex,
         {r, kNames, kUnits, r,
          "   0  16   37207.2    268.8   0.41   3.62 ( -0.42, -1.85) ( -0.01, -0.07) (  0.00   "
          "0.00)"},
         "a complex component lacks its ','"},
        {kComplex,
         {r, kNames, kUnits, r,
          "   0  16   37207.2    268.8   0.41   3.62 ( -0.42, -1.85) ( -0.01, -0.07) (  0.00, "
          "0.00"},
         "a complex component lacks its ')'"},
        {kComplex,
         {r, kNames, kUnits, r,
          "   0  16   37207.2    268.8   0.41   3.62 ( -0.42, -1.85) ( -0.01, -0.07)"},
         "expected a complex component '(re, im)' for z"},
        {kComplex,
         {r, kNames, kUnits, r, "   0  16   37207.2    268.8   0.41   3.62 (1,2) (3,4) (5,6) 7"},
         "text after the complex components: '7'"},
        {kComplex,
         {r, kNames, kUnits, r, "   0  16   37207.2    268.8   0.41   3.62 (1,2) (3,x) (5,6)"},
         "the imaginary part 'x' is not a number"},
        {kLabelled, {r, kLNames, "(cm-1) (nm)"}, "unknown units: expected '(eV) (cm-1) (nm)'"},
        {kLabelled,
         {r, kLNames, kLUnits, r,
          "  0-1.0A  ->  1-3.5A    1.8   15019.3   665.8   0.1   0.0   0.0   0.0   0.0"},
         "the state label '1-3.5A' has no multiplicity"},
        {kLabelled,
         {r, kLNames, kLUnits, r,
          "  0-1.0A  =>  1-3.0A    1.8   15019.3   665.8   0.1   0.0   0.0   0.0   0.0"},
         "expected a transition 'from -> to'"},
        {kLabelled,
         {r, kLNames, kLUnits, r, "  0-1.0A  ->  1-3.0A    1.8   15019.3"},
         "expected 6 fields, found 5"},
        {kLabelled,
         {r, "Transition Energy Energy Wavelength fosc(P2) D2 |DX| |DY| |DZ|"},
         "unknown oscillator strength column 'fosc(P2)'"},
        {kCombined,
         {r, "State Energy Wavelength D2 m2 Q2 D2+m2+Q2 D2/TOT m2/TOT"},
         "unknown columns of a combined spectrum"},
        // The bare title: ORCA 4.2's CASSCF table or its banner, nothing else.
        {kBare, {r, "Center of mass = ( -0.0558,  0.9281,  0.0000)"}, "the first is 'Center'"},
        {kBare,
         {r, kBNames, "(cm-1) (nm) (au**2) (D) (D) (D)"},
         "expected '(au**2) (au) (au) (au)' or '(D**2) (D) (D) (D)'"},
        {kElectric,
         {r, kNames, "(cm-1) (nm) (D**2) (D) (D) (D)"},
         "unknown units of a dipole spectrum"},
        {kBare,
         {r, kBNames, kBUnits, r,
          "  0( 1)->  1 1   37192.8    268.9   0.000000004   0.00000  -0.00000  -0.00000  "
          "-0.00045"},
         "expected a transition 'root(block)-> root(block) field'"},
        {kBare,
         {r, kBNames, kBUnits, r,
          "  0( 1)-> 1( 1) 1   37192.8    268.9   0.000000004   0.00000  -0.00000  -0.00045"},
         "expected 7 fields, found 6"},
        {kBare,
         {r, kBNames, kBUnits, r,
          "  0(x1)-> 1( 1) 1   37192.8    268.9   0.000000004   0.00000  -0.00000  -0.00000  0.0"},
         "expected a transition 'root(block)-> root(block) field'"},
        // Units that are none of those printed: "(*population)" damaged,
        // the intensities' weighting would go unseen.
        {kLabelled,
         {r, kLNames, "(eV) (cm-1) (nm) (*POPULATION) (au**2) (au) (au) (au)"},
         "unknown units of a dipole spectrum: expected optionally '(*population)', then '(au**2) "
         "(au) (au) (au)'"},
        {kCombined,
         {r, kCNames, "(cm-1) (nm) (*1e6) (*1e6) (*population"},
         "unknown units of a combined spectrum: expected '(*1e6) (*1e6)' or '(au) (au*1e6) "
         "(au*1e6)', then optionally '(*population)'"},
        {kCombined,
         {r, kCNames, "(cm-1) (nm) (*1e6) (*1e6)", r,
          "   1 2316970.8      4.3   0.03064   0.00253   0.00226   0.03064160394932   1.00000   "
          "0.00000"},
         "expected 10 fields, found 9"},
        {kCombined,
         {r, kCNames, "(cm-1) (nm) (*1e6) (*1e6)", r,
          "   1 2316970.8      4.3   0.03064   ******   0.00226   0.03064160394932   1.00000   "
          "0.00000   0.0"},
         "the m2 oscillator strength '******' is not a number"},
    };
    // The bare title's banner: a rule and a blank line end it, as no table.
    {
        // The bare title heads both a table and a banner, so after the rule a blank line is a
        // proper end here, and banner() tells the caller to open no section.
        sp::TableReader t(*sp::title_of("ABSORPTION SPECTRUM"));
        ASSERT_EQ(t.line(rule), sp::TableReader::Step::More);
        EXPECT_EQ(t.line("   "), sp::TableReader::Step::End);
        EXPECT_TRUE(t.banner());
        sp::TableReader other(*sp::title_of(kElectric));
        ASSERT_EQ(other.line(rule), sp::TableReader::Step::More);
        // Under a title that heads tables alone the same two lines are a fault, since the column
        // names are missing.
        EXPECT_EQ(other.line(""), sp::TableReader::Step::Fault);
        EXPECT_FALSE(other.banner());
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.back());
        // A new reader for each case, because its state depends on the lines it has been fed.
        sp::TableReader t(*sp::title_of(c.title));
        // The lines before the last must pass, so the fault is known to come from the last line
        // and not from a mistake in the head.
        for (std::size_t k = 0; k + 1 < c.lines.size(); ++k)
            ASSERT_EQ(t.line(c.lines[k]), sp::TableReader::Step::More) << t.reason();
        ASSERT_EQ(t.line(c.lines.back()), sp::TableReader::Step::Fault);
        // The message is searched, not compared whole, and printed in full when the expected part
        // is not in it.
        EXPECT_NE(t.reason().find(c.reason), std::string::npos) << t.reason();
    }
}

// ---------------------------------------------------------------------------
// The reader over our fixtures

constexpr kr::Request kSpectra{.spectrum = true};

// Finds a column by name, so that the order of columns is free to change. If the name is unknown
// the failure is recorded and column 0 stands in for it; the reference is valid as long as the
// table is.
const ka::Column& column(const ka::Table& t, std::string_view name) {
    for (const ka::Column& c : t.columns())
        if (c.name() == name) return c;
    ADD_FAILURE() << "no column " << name;
    return t.column(0);
}

// One expected table: where it starts, its status, where and why it fails,
// its rows, and for some rows the column texts expected.
struct Cell {
    // Counted from 0 within the section's own table, not within the file.
    std::int64_t row;
    const char* column;
    const char* value;  // a number's text, a quoted text, or "null"
};

struct Section {
    std::uint64_t start;
    Status status;
    // 0 for an empty table and for a malformed one, which gives up the rows it had; an incomplete
    // one keeps them.
    std::int64_t rows;
    std::uint64_t line = 0;
    // Compared whole with the reader's reason, unlike the parts that the tests of single lines
    // look for.
    const char* reason = "";
    std::vector<Cell> cells = {};
};

struct FixtureCase {
    const char* file;
    std::vector<Section> sections;
};

// Brings an expected text into the form in which cell() shows the column. A binary64 column
// appears as the 16 hexadecimal digits of its bits, so "0.125000000" becomes 0x3fc0000000000000
// and a printed "-0.00000" becomes 0x8000000000000000. Comparing these is exact and keeps the sign
// of zero.
std::string expected_cell(const ka::Column& c, const char* value) {
    const std::string v(value);
    // Nulls and quoted texts already have their final form. The text must not be empty, since its
    // first character is looked at.
    if (v == "null" || v.front() == '"') return v;
    char buf[32];
    switch (c.type()) {
        case ka::ColumnType::float64:
            std::snprintf(buf, sizeof buf, "0x%016llx",
                          static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(d(value))));
            return buf;
        // In the other column types the expected text is what cell() shows: a state is "11", a
        // flag "0" or "1".
        default:
            return v;
    }
}

std::vector<FixtureCase> fixture_cases() {
    // malformed.out puts a good table after six bad ones, which shows that a fault ends its own
    // table and reading goes on. The cells are picked for what sets a layout apart: nulls where a
    // column is not printed, negative zeros, imaginary parts, block numbers, and the flags soc,
    // complex, absolute and population_weighted.
    return {
        {"numbered.out",
         {{4,
           Status::Ok,
           6,
           0,
           "",
           {{0, "to_state", "1"},
            {0, "from_state", "null"},
            {0, "fosc", "0.410162235"},
            {0, "moment2", "3.62914"},
            {0, "x", "-1.90359"},
            {0, "z", "0.00000"},
            {0, "x_im", "null"},
            {0, "energy_ev", "null"},
            {0, "energy_cm", "37207.2"},
            {0, "spectrum", "\"electric\""},
            {0, "moment", "\"T2\""},
            {0, "moment_unit", "\"au**2\""},
            {0, "from_block", "null"},
            {0, "unnamed_field", "null"},
            {0, "soc", "0"},
            {3, "to_state", "8"},
            {4, "to_state", "11"},
            {4, "spin_forbidden", "1"},
            {4, "to_multiplicity", "3"},
            {4, "fosc", "null"},
            {4, "x", "null"},
            {5, "wavelength_nm", "330.0"}}},
          {17,
           Status::Ok,
           1,
           0,
           "",
           {{0, "spectrum", "\"velocity\""}, {0, "moment", "\"P2\""}, {0, "y", "-0.00280"}}}}},
        {"soc_numbered.out",
         {{4,
           Status::Ok,
           4,
           0,
           "",
           {{0, "from_state", "0"},
            {0, "to_state", "1"},
            {3, "to_state", "17"},
            {3, "fosc", "0.540842419"},
            {0, "soc", "1"},
            {0, "complex", "0"},
            {0, "title",
             "\"SPIN ORBIT CORRECTED ABSORPTION SPECTRUM VIA TRANSITION ELECTRIC DIPOLE "
             "MOMENTS\""}}},
          {17,
           Status::Ok,
           3,
           0,
           "",
           {{0, "complex", "1"},
            {2, "to_state", "16"},
            {2, "x", "-0.42139"},
            {2, "x_im", "-1.85636"},
            {2, "y", "-0.01642"},
            {2, "y_im", "-0.07235"},
            {2, "z_im", "0.00000"},
            {1, "y", "-0.00000"}}}}},
        {"labelled.out",
         {{4,
           Status::Ok,
           2,
           0,
           "",
           {{0, "from_label", "\"0-1A\""},
            {0, "to_label", "\"1-3A\""},
            {0, "from_state", "0"},
            {0, "to_state", "1"},
            {0, "from_multiplicity", "1"},
            {0, "to_multiplicity", "3"},
            {0, "to_irrep", "\"A\""},
            {1, "to_multiplicity", "1"},
            {1, "energy_ev", "3.096634"},
            {1, "energy_cm", "24976.0"},
            {1, "fosc", "0.000116329"},
            {0, "moment", "\"D2\""},
            {0, "absolute", "0"}}},
          {13,
           Status::Ok,
           3,
           0,
           "",
           {{2, "to_label", "\"3-3.0A\""},
            {2, "to_multiplicity", "3"},
            {2, "z", "0.00404"},
            {0, "absolute", "1"},
            {0, "soc", "1"}}}}},
        {"combined.out",
         {{4,
           Status::Ok,
           2,
           0,
           "",
           {{1, "fosc_m2_1e6", "446.86131"},
            {1, "fosc", "0.00086027901431"},
            {1, "q2_share", "0.47984"},
            {0, "moment", "\"D2+m2+Q2\""},
            {0, "spectrum", "\"combined\""},
            {0, "x", "null"},
            {0, "moment_unit", "null"},
            {0, "population_weighted", "0"}}},
          {13,
           Status::Ok,
           3,
           0,
           "",
           {{2, "from_state", "0"}, {2, "to_state", "3"}, {0, "population_weighted", "1"}}},
          {23,
           Status::Ok,
           3,
           0,
           "",
           {{1, "energy_ev", "291.659506"},
            {1, "energy_cm", "2352392.8"},
            {1, "from_state", "1"},
            {1, "fosc", "0.02836285492196"},
            {1, "fosc_d2", "0.05673"},
            {2, "m2_share", "0.52598"},
            {0, "moment", "\"D2+M2+Q2\""},
            {0, "soc", "1"}}},
          {33,
           Status::Ok,
           2,
           0,
           "",
           {{0, "population_weighted", "1"}, {1, "fosc", "0.028362855"}}}}},
        {"edges.out",
         {{5,
           Status::Ok,
           2,
           0,
           "",
           {{0, "from_irrep", "\"Ag\""},
            {0, "to_irrep", "\"Bu\""},
            {1, "to_state", "12"},
            {1, "to_multiplicity", "1"},
            {1, "y", "-0.19291"}}},
          {14,
           Status::Ok,
           1,
           0,
           "",
           {{0, "to_state", "117"},
            {0, "x", "-10.12345"},
            {0, "x_im", "-1.00000"},
            {0, "moment2", "102.00003"}}},
          {22, Status::Empty, 0},
          // ORCA 4.2's CASSCF table: root(block) -> root(block), Debye units.
          {29,
           Status::Ok,
           1,
           0,
           "",
           {{0, "from_state", "0"},
            {0, "from_block", "1"},
            {0, "to_state", "1"},
            {0, "to_block", "1"},
            {0, "unnamed_field", "\"1\""},
            {0, "energy_cm", "37192.8"},
            {0, "fosc", "0.000000004"},
            {0, "moment", "\"T2\""},
            {0, "moment_unit", "\"D**2\""},
            {0, "z", "-0.00045"},
            {0, "soc", "0"}}}}},
        // A note closes the table it follows; ORCA 5's note after a group of
        // spin-orbit corrected tables (a CD table, not read, between them)
        // closes the group, and says that its components are absolute values.
        {"notes.out",
         {{4,
           Status::Ok,
           2,
           0,
           "",
           {{1, "fosc", "0.997594919"},
            {0, "note",
             "\"*The positivity of oscillator strengths is not guaranteed in non-Hermitian "
             "theories.\""},
            {0, "absolute", "0"}}},
          {14,
           Status::Ok,
           2,
           0,
           "",
           {{1, "x", "1.90359"},
            {0, "absolute", "1"},
            {1, "note",
             "\"*The X,Y and Z components are the absolute values of the complex numbers\""}}},
          {32, Status::Ok, 2, 0, "", {{1, "x", "0.11117"}, {1, "absolute", "1"}}},
          {43, Status::Ok, 1, 0, "", {{0, "absolute", "0"}, {0, "note", "null"}}}}},
        {"malformed.out",
         {{4, Status::Malformed, 0, 10, "the oscillator strength '0.54O842405' is not a number"},
          {13, Status::Malformed, 0, 18, "expected 8 fields, found 7"},
          {22, Status::Malformed, 0, 24, "unknown squared moment 'R2'"},
          {30, Status::Malformed, 0, 35, "expected 'spin forbidden (mult=N)'"},
          {38, Status::Malformed, 0, 43, "a complex component lacks its ','"},
          {46, Status::Malformed, 0, 51, "the state label '0-1.5A' has no multiplicity"},
          {54, Status::Ok, 1, 0, "", {{0, "to_state", "4"}}}}},
        // The banner of the bare title opens no table; one without its blank
        // line is malformed.
        {"casscf.out",
         {{14,
           Status::Ok,
           2,
           0,
           "",
           {{0, "moment_unit", "\"D**2\""},
            {1, "from_state", "0"},
            {1, "from_block", "2"},
            {1, "to_state", "12"},
            {1, "to_block", "2"},
            {1, "unnamed_field", "\"7\""},
            {1, "fosc", "0.125000000"},
            {1, "moment2", "1.50000"},
            {1, "x", "0.25000"},
            {1, "z", "0.50000"}}},
          {25, Status::Malformed, 0, 27, "unknown columns: the first is 'Center'"}}},
        {"cut.out",
         {{4,
           Status::Incomplete,
           2,
           10,
           kr::kEndsInside.data(),
           {{1, "to_state", "2"}, {1, "energy_cm", "21641.4"}}}}},
    };
}

class SpectrumFixture : public ::testing::TestWithParam<FixtureCase> {};

// Checks the file in two stages: one reading by path against the expected sections and cells, then
// the other ways of reading against that first result. A cell therefore has to be listed just
// once.
TEST_P(SpectrumFixture, ReadsTheFile) {
    const FixtureCase& f = GetParam();
    const std::filesystem::path path =
        std::filesystem::path(KELVARO_TEST_DATA) / "spectrum" / f.file;
    const std::optional<std::string> text = contents(path);
    ASSERT_TRUE(text) << path;
    const kr::FileOutcome whole = kr::read_path(path.string(), kSpectra);
    // Returns an empty string if the outcome keeps the general rules, so a failure shows which one
    // is broken. The text is passed along because the outcome is judged against it.
    EXPECT_EQ(check::broken_property(whole, *text, kSpectra), "");
    // Fatal, as the loop indexes the sections; the dump shows what was found instead.
    ASSERT_EQ(whole.sections.size(), f.sections.size()) << check::dump(whole);
    for (std::size_t i = 0; i < f.sections.size(); ++i) {
        const Section& want = f.sections[i];
        const kr::SectionOutcome& got = whole.sections[i];
        SCOPED_TRACE("section starting at " + std::to_string(want.start));
        EXPECT_EQ(got.kind, SectionKind::Spectrum);
        EXPECT_EQ(got.start_line, want.start);
        EXPECT_EQ(got.status, want.status) << got.reason;
        EXPECT_EQ(got.line, want.line);
        EXPECT_EQ(got.reason, want.reason);
        // The rows are held through a pointer, which is checked before it is followed. Malformed
        // and empty sections must have a table as well, one with 0 rows.
        ASSERT_TRUE(got.rows);
        EXPECT_EQ(got.rows->num_rows(), want.rows);
        if (want.rows > 0) {
            // A spectrum table is one parent with all its rows as children, unlike the SOC tables,
            // where each pair of roots is a parent.
            ASSERT_EQ(got.children.size(), 1u);
            EXPECT_EQ(got.children[0], want.rows);
        }
        for (const Cell& c : want.cells) {
            SCOPED_TRACE(std::string(c.column) + " of row " + std::to_string(c.row));
            // The column is needed on both sides: for the cell itself, and for its type, which
            // decides how the expected text is written.
            const ka::Column& col = column(*got.rows, c.column);
            EXPECT_EQ(check::cell(col, c.row), expected_cell(col, c.value));
        }
    }
    // Every piece size, and CRLF line ends, read the same.
    const std::string expected = check::dump(whole);
    for_each_reading(*text, [&](std::string_view t, std::size_t piece) {
        // Empty when the two dumps agree; otherwise the failure shows where they part instead of
        // printing both in full.
        EXPECT_EQ(check::first_difference(check::dump(kr::read_text(t, kSpectra, piece)), expected),
                  "");
    });
}

std::string fixture_name(const ::testing::TestParamInfo<FixtureCase>& info) {
    // A file name has a dot, which gtest does not accept in a test name, so it cannot be used as
    // it stands.
    return kelvaro::test_support::case_name(info.param.file, '.');
}

INSTANTIATE_TEST_SUITE_P(Spectrum, SpectrumFixture, ::testing::ValuesIn(fixture_cases()),
                         fixture_name);

// A table cut anywhere: every prefix of a fixture reads as the whole up to
// the cut (the tables before it unchanged), with no property broken.
TEST(SpectrumCut, EveryPrefixKeepsTheProperties) {
    // This fixture has two tables, one with real and one with complex components, so the cuts also
    // fall inside a pair of parentheses.
    const std::optional<std::string> text =
        contents(std::filesystem::path(KELVARO_TEST_DATA) / "spectrum" / "soc_numbered.out");
    ASSERT_TRUE(text);
    // Runs from the empty text to the whole one, both included.
    for (std::size_t n = 0; n <= text->size(); ++n) {
        const std::string_view prefix(text->data(), n);
        // Pieces of 7 bytes are shorter than the table's lines, so a line reaches the reader in
        // several parts and the cut can fall within a part.
        const kr::FileOutcome got = kr::read_text(prefix, kSpectra, 7);
        // Fatal, so the first bad cut is reported alone and not followed by a failure for each
        // longer prefix.
        ASSERT_EQ(check::broken_property(got, prefix, kSpectra), "") << "cut at " << n;
        for (const kr::SectionOutcome& s : got.sections)
            ASSERT_NE(s.status, Status::Malformed) << "cut at " << n << ": " << s.reason;
    }
}

// ---------------------------------------------------------------------------
// The real outputs

struct RealFile {
    const char* file;
    // A list of pairs in file order. An empty one is a real expectation: the file must yield no
    // section.
    std::vector<std::pair<std::uint64_t, std::int64_t>> tables;  // start line, rows
};

TEST(SpectrumRealFiles, EveryTableReadsWhole) {
    const std::filesystem::path dir(KELVARO_REAL_DATA);
    // These files are optional, so their absence skips the test instead of failing it.
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << dir << " is not there";
    // Start lines of the titles, rows counted in the text up to the blank
    // line (or, in the CASSCF file, the rule) that ends each table. The
    // CASSCF banners of the same title (4.2's lines 2876 and 2927, 3.0's
    // 951) open no table.
    const RealFile files[] = {
        {"orca4.2_rocis_dvb.out",
         {{1759, 4},
          {1770, 4},
          {1781, 4},
          {1793, 4},
          {2023, 57},
          {2087, 57},
          {2151, 57},
          {2216, 57}}},
        {"orca6.0_rocis_dvb.out", {{1975, 4}, {1986, 4}, {2242, 57}, {2306, 57}}},
        {"orca6.0_tddft_soc.out", {{2110, 10}, {2127, 10}, {2197, 20}, {2224, 20}}},
        {"orca5.0_tddft_soc_dvb.out",
         {{1919, 20}, {1946, 20}, {2031, 40}, {2078, 40}, {2221, 40}, {2268, 40}}},
        {"orca5.0_tddft_dvb.out", {{3918, 10}, {3935, 10}}},
        {"orca4.2_casscf.out", {{2895, 1}, {2946, 1}}},
        {"orca3.0_casscf_be_atom_sym.out", {}},
    };
    for (const RealFile& f : files) {
        SCOPED_TRACE(f.file);
        const std::filesystem::path path = dir / f.file;
        // Read here as well as by read_path below, because broken_property needs the text to judge
        // the outcome.
        const std::optional<std::string> text = contents(path);
        ASSERT_TRUE(text);
        const kr::FileOutcome got = kr::read_path(path.string(), kSpectra);
        EXPECT_EQ(check::broken_property(got, *text, kSpectra), "");
        // The exact count is what shows that banners and spectra of other kinds open nothing; a
        // surplus section would fail here even if the listed tables were right.
        ASSERT_EQ(got.sections.size(), f.tables.size());
        for (std::size_t i = 0; i < f.tables.size(); ++i) {
            EXPECT_EQ(got.sections[i].start_line, f.tables[i].first);
            EXPECT_EQ(got.sections[i].status, Status::Ok) << got.sections[i].reason;
            // A row lost or an extra line taken as a row changes this number, while the status
            // alone could still be Ok.
            EXPECT_EQ(got.sections[i].rows->num_rows(), f.tables[i].second);
        }
    }
}

}  // namespace
