/*
 * Recognises the titles of ORCA's absorption and CD spectrum tables and turns the lines below them
 * into typed rows. The matched Title and the line of column names fix a Layout, the units line is
 * checked against that Layout and completes it, and read_row then picks fields by its flags alone,
 * so names must be read before units and units before rows. TableReader takes one table through
 * these steps a line at a time and keeps the current layout, row, note and reason. Failures travel
 * as reason strings, where an empty string means success.
 */
#include "reader/kinds/spectrum/spectrum.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "numbers/numbers.hpp"
#include "text/cursors.hpp"
#include "text/utf8.hpp"

namespace kelvaro::reader::kinds::spectrum {

namespace {

constexpr std::string_view kCombined =
    "COMBINED ELECTRIC DIPOLE + MAGNETIC DIPOLE + ELECTRIC QUADRUPOLE SPECTRUM";

using Q = Quantity;

// Every title read. ORCA 4.2 titles the ROCIS multipole tables "COMBINED
// ...", ORCA 6 "ABSORPTION SPECTRUM COMBINED ..."; ORCA 5 prints the complex
// components under the titles that end in "*"; ORCA 4.2's CASSCF/NEVPT2
// tables stand under the bare title (also a banner: kBareAbsorption).
constexpr std::array<Title, 17> kTitles = {{
    {kBareAbsorption, Q::Electric, false, false, false},
    {"ABSORPTION SPECTRUM VIA TRANSITION ELECTRIC DIPOLE MOMENTS", Q::Electric, false, false,
     false},
    {"ABSORPTION SPECTRUM VIA TRANSITION VELOCITY DIPOLE MOMENTS", Q::Velocity, false, false,
     false},
    {"SPIN ORBIT CORRECTED ABSORPTION SPECTRUM VIA TRANSITION ELECTRIC DIPOLE MOMENTS", Q::Electric,
     true, false, false},
    {"SPIN ORBIT CORRECTED ABSORPTION SPECTRUM VIA TRANSITION VELOCITY DIPOLE MOMENTS", Q::Velocity,
     true, false, false},
    {"SOC CORRECTED ABSORPTION SPECTRUM VIA TRANSITION ELECTRIC DIPOLE MOMENTS", Q::Electric, true,
     false, false},
    {"SOC CORRECTED ABSORPTION SPECTRUM VIA TRANSITION VELOCITY DIPOLE MOMENTS", Q::Velocity, true,
     false, false},
    {"SOC CORRECTED ABSORPTION SPECTRUM VIA TRANSITION ELECTRIC DIPOLE MOMENTS*", Q::Electric, true,
     true, false},
    {"SOC CORRECTED ABSORPTION SPECTRUM VIA TRANSITION VELOCITY DIPOLE MOMENTS*", Q::Velocity, true,
     true, false},
    {kCombined, Q::Combined, false, false, false},
    {"COMBINED ELECTRIC DIPOLE + MAGNETIC DIPOLE + ELECTRIC QUADRUPOLE SPECTRUM (origin adjusted)",
     Q::Combined, false, false, true},
    {"SOC CORRECTED COMBINED ELECTRIC DIPOLE + MAGNETIC DIPOLE + ELECTRIC QUADRUPOLE SPECTRUM",
     Q::Combined, true, false, false},
    {"SOC CORRECTED COMBINED ELECTRIC DIPOLE + MAGNETIC DIPOLE + ELECTRIC QUADRUPOLE SPECTRUM "
     "(origin adjusted)",
     Q::Combined, true, false, true},
    {"ABSORPTION SPECTRUM COMBINED ELECTRIC DIPOLE + MAGNETIC DIPOLE + ELECTRIC QUADRUPOLE "
     "SPECTRUM",
     Q::Combined, false, false, false},
    {"SOC CORRECTED ABSORPTION SPECTRUM COMBINED ELECTRIC DIPOLE + MAGNETIC DIPOLE + ELECTRIC "
     "QUADRUPOLE SPECTRUM",
     Q::Combined, true, false, false},
    // Not seen printed, but the same tables about the adjusted origin.
    {"ABSORPTION SPECTRUM COMBINED ELECTRIC DIPOLE + MAGNETIC DIPOLE + ELECTRIC QUADRUPOLE "
     "SPECTRUM (origin adjusted)",
     Q::Combined, false, false, true},
    {"SOC CORRECTED ABSORPTION SPECTRUM COMBINED ELECTRIC DIPOLE + MAGNETIC DIPOLE + ELECTRIC "
     "QUADRUPOLE SPECTRUM (origin adjusted)",
     Q::Combined, true, false, true},
}};

// Every CD title read: ORCA 5's (spin-free "CD SPECTRUM", the spin-orbit
// corrected "SPIN ORBIT CORRECTED ..." and complex "SOC CORRECTED ..."),
// ORCA 6's (electric and velocity, spin-free and "SOC CORRECTED") and ORCA
// 4.2's CASSCF/NEVPT2 ("CD SPECTRUM").
constexpr std::array<Title, 8> kCdTitles = {{
    {"CD SPECTRUM", Q::Electric, false, false, false, true},
    {"CD SPECTRUM VIA TRANSITION ELECTRIC DIPOLE MOMENTS", Q::Electric, false, false, false, true},
    {"CD SPECTRUM VIA TRANSITION VELOCITY DIPOLE MOMENTS", Q::Velocity, false, false, false, true},
    {"SPIN ORBIT CORRECTED CD SPECTRUM", Q::Electric, true, false, false, true},
    {"SPIN ORBIT CORRECTED CD SPECTRUM VIA TRANSITION VELOCITY DIPOLE MOMENTS", Q::Velocity, true,
     false, false, true},
    {"SOC CORRECTED CD SPECTRUM*", Q::Electric, true, true, false, true},
    {"SOC CORRECTED CD SPECTRUM VIA TRANSITION ELECTRIC DIPOLE MOMENTS", Q::Electric, true, true,
     false, true},
    {"SOC CORRECTED CD SPECTRUM VIA TRANSITION VELOCITY DIPOLE MOMENTS", Q::Velocity, true, true,
     false, true},
}};

// The markers' texts of a list of titles, made once.
template <const auto& Titles, std::size_t Blanks>
struct Markers {
    // The views are made in a second loop, after texts has reached its final size. Growing the
    // vector moves its strings, and a short string carries its characters inside itself, so a view
    // taken earlier could dangle.
    Markers() {
        // Gives Blanks + 1 markers per title: with Blanks = 2, a title T yields "T", "T " and "T
        // ". The line readers below strip up to the same number of trailing blanks, so the two
        // limits must stay equal.
        for (const Title& t : Titles)
            for (std::size_t blanks = 0; blanks <= Blanks; ++blanks)
                texts.push_back(std::string(t.text) + std::string(blanks, ' '));
        for (const std::string& s : texts) views.push_back(s);
    }
    // Owns the characters that views points into. Changing it after construction, or copying a
    // Markers object, would leave views looking at the wrong strings.
    std::vector<std::string> texts;
    std::vector<std::string_view> views;
};

// The fields of a line, at most kMaxFields of them, and where each one ends.
struct Fields {
    // Bounds the array so that splitting a line needs no allocation. The longest fixed row read
    // here has 13 fields: three for a labelled transition, three for energies and wavelength,
    // seven for a combined spectrum.
    static constexpr std::size_t kMaxFields = 24;
    // Views into the line that was split, so a Fields must not outlive that line. Entries from n
    // on stay empty views, which match no expected column name.
    std::array<std::string_view, kMaxFields> f{};
    std::size_t n = 0;
    bool more = false;  // more fields than kMaxFields

    explicit Fields(std::string_view line) {
        // A 25th field sets `more` and leaves n at 24. A check for an exact count therefore tests
        // `more` as well, since n alone cannot tell a full line from an overlong one.
        text::for_each_field(line, [&](std::string_view field) {
            if (n == kMaxFields)
                more = true;
            else
                f[n++] = field;
        });
    }
};

std::string quoted(std::string_view s) {
    return "'" + std::string(s) + "'";
}

// Reads `text` as the real called `what`; the reason when it does not read.
bool real(std::string_view text, std::string_view what, double& out, std::string& reason) {
    // On failure `out` keeps its former value and only `reason` changes, so callers can chain
    // these calls with || and return the reason of the first one that failed.
    const numbers::Read<double> r = numbers::read_real64(text);
    if (!r.ok()) {
        reason = "the " + std::string(what) + " " + quoted(text) + " is not a number";
        return false;
    }
    out = r.value;
    return true;
}

bool real(std::string_view text, std::string_view what, std::optional<double>& out,
          std::string& reason) {
    // Reads through a plain double so that the optional gets a value only when the text is a
    // number; a failed read leaves it as it was.
    double v = 0;
    if (!real(text, what, v, reason)) return false;
    out = v;
    return true;
}

bool state(std::string_view text, std::string_view what, std::uint32_t& out, std::string& reason) {
    // Takes an unsigned whole number, unlike real(). As there, `out` is written only on success.
    const numbers::Read<std::uint32_t> r = numbers::read_u32(text);
    if (!r.ok()) {
        reason = "the " + std::string(what) + " " + quoted(text) + " is not a state number";
        return false;
    }
    out = r.value;
    return true;
}

// A multiplicity as a label or "(mult=3)" prints it: digits, and in ORCA 6's
// spin-orbit tables a fraction of zeros ("3.0").
bool multiplicity(std::string_view text, std::uint8_t& out) {
    // For "3.0" the digit scan stops at i = 1, "3" is read, and what follows must be a point and
    // at least one zero. "3." and "3.5" are refused, and so is a multiplicity of 0.
    std::size_t i = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    const numbers::Read<std::uint8_t> r = numbers::read_u8(text.substr(0, i));
    if (!r.ok() || r.value == 0) return false;
    if (i < text.size()) {
        if (text[i] != '.' || i + 1 == text.size()) return false;
        for (std::size_t k = i + 1; k < text.size(); ++k)
            if (text[k] != '0') return false;
    }
    out = r.value;
    return true;
}

// A component header: "TX", "PY", "DZ" or "|DX|" (absolute values).
bool component(std::string_view name, char axis, bool& absolute) {
    // Set even when the function returns false, so it means something only after a true result.
    // For "|DX|" the bars are cut off and "DX" is left to compare.
    absolute = name.size() >= 2 && name.front() == '|' && name.back() == '|';
    if (absolute) name = name.substr(1, name.size() - 2);
    // Checks the length and the axis letter but not the first letter, because that differs between
    // tables (T, P, D, M, R). A caller that cares about it looks at it itself.
    return name.size() == 2 && name[1] == axis;
}

// Strips "fosc(" ... ")" from a header.
std::string_view inside_fosc(std::string_view name) {
    // The 6 is the five characters of "fosc(" plus the closing bracket: "fosc(D2)" has 8
    // characters, so 2 are taken from position 5, giving "D2". Any other header gives an empty
    // view, which equals none of the names it is compared with.
    if (name.starts_with("fosc(") && name.ends_with(")")) return name.substr(5, name.size() - 6);
    return {};
}

// Reads the three "(re, im)" pairs that follow `rest`'s start.
bool complex_components(std::string_view rest, Row& out, std::string& reason) {
    // Walks the raw text with a cursor instead of using Fields, because blanks inside the brackets
    // change the number of fields: "(0.1,0.2)" is one field and "( 0.1, 0.2)" is three.
    std::size_t i = 0;
    auto skip = [&] { i = text::skip_whitespace(rest, i); };
    // Reads the number up to `stop` or the first whitespace, then allows blanks before `stop`, so
    // "0.1 ," and "0.1," read alike. On success the cursor stands just past `stop`.
    auto number_to = [&](char stop, std::string_view what, double& v) {
        skip();
        const std::size_t start = i;
        while (i < rest.size() && rest[i] != stop && text::whitespace_len_at(rest, i) == 0) ++i;
        const std::string_view t = rest.substr(start, i - start);
        skip();
        if (i == rest.size() || rest[i] != stop) {
            reason = "a complex component lacks its '" + std::string(1, stop) + "'";
            return false;
        }
        ++i;
        return real(t, what, v, reason);
    };
    constexpr std::string_view kAxes[3] = {"x", "y", "z"};
    // Pointers to the parts in axis order let one loop fill x, y and z. Each pair is stored after
    // both its numbers have been read, so no component is left with only one part; components
    // before a failing one do stay set.
    std::optional<double>* re[3] = {&out.x, &out.y, &out.z};
    std::optional<double>* im[3] = {&out.x_im, &out.y_im, &out.z_im};
    for (std::size_t k = 0; k < 3; ++k) {
        skip();
        if (i == rest.size() || rest[i] != '(') {
            reason = "expected a complex component '(re, im)' for " + std::string(kAxes[k]);
            return false;
        }
        ++i;
        double a = 0;
        double b = 0;
        if (!number_to(',', "real part", a) || !number_to(')', "imaginary part", b)) return false;
        *re[k] = a;
        *im[k] = b;
    }
    // Blanks may follow the third pair, but other text is a fault, so a fourth pair or a stray
    // column is not silently dropped.
    skip();
    if (i != rest.size()) {
        reason = "text after the complex components: " + quoted(rest.substr(i));
        return false;
    }
    return true;
}

// Reads ORCA 4.2's "0( 1)-> 1( 1) 1" at the start of `line`: root(block)
// -> root(block), then a field that ORCA does not name; `rest` is what follows.
bool blocks_prefix(std::string_view line, Row& out, std::string_view& rest, std::string& reason) {
    constexpr std::string_view kExpected =
        "expected a transition 'root(block)-> root(block) field'";
    // The prefix is scanned by character because the padding inside the brackets moves the field
    // borders: "0( 1)->" splits into two fields, while "0(10)->" is a single one.
    std::size_t i = text::skip_whitespace(line, 0);
    // Collects digits only, so a sign or a letter stops it. `v` is overwritten even when the read
    // fails, so it counts only after a true result.
    const auto number = [&](std::uint32_t& v) {
        const std::size_t start = i;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
        const numbers::Read<std::uint32_t> r = numbers::read_u32(line.substr(start, i - start));
        v = r.value;
        return r.ok();
    };
    const auto skip = [&] { i = text::skip_whitespace(line, i); };
    // Moves the cursor past `s` on a match and leaves it in place otherwise.
    const auto is = [&](std::string_view s) {
        if (line.substr(i).starts_with(s)) {
            i += s.size();
            return true;
        }
        return false;
    };
    // Reads "1( 1)": blanks are accepted after the opening bracket, but not before it or before
    // the closing one.
    const auto state_block = [&](std::uint32_t& root, std::uint32_t& block) {
        if (!number(root) || !is("(")) return false;
        skip();
        return number(block) && is(")");
    };
    std::uint32_t from = 0;
    std::uint32_t from_block = 0;
    std::uint32_t to_block = 0;
    // For "0( 1)-> 1( 1) 1 ..." this takes root 0 in block 1; the arrow and the second state
    // follow, then the field "1", and `rest` begins right after that field.
    if (!state_block(from, from_block)) {
        reason = kExpected;
        return false;
    }
    skip();
    if (!is("->")) {
        reason = kExpected;
        return false;
    }
    skip();
    // Whitespace must follow the closing bracket, so that the unnamed field is separate from the
    // state: "1( 1)1" is refused.
    if (!state_block(out.to, to_block) || text::whitespace_len_at(line, i) == 0) {
        reason = kExpected;
        return false;
    }
    skip();
    const std::size_t start = i;
    while (i < line.size() && text::whitespace_len_at(line, i) == 0) ++i;
    if (i == start) {
        reason = kExpected;
        return false;
    }
    // These are copied out only once the whole prefix has been read. out.to was filled directly
    // above and may therefore be set after a failure too.
    out.from = from;
    out.from_block = from_block;
    out.to_block = to_block;
    out.unnamed = line.substr(start, i - start);
    rest = line.substr(i);
    return true;
}

// Counts fields of the text given to Fields. In a table with blocks that is the line after its
// transition prefix, so the numbers in the message leave the prefix out.
std::string count_reason(std::size_t expected, const Fields& f) {
    return "expected " + std::to_string(expected) + " fields, found " +
           (f.more ? "more than " + std::to_string(Fields::kMaxFields) : std::to_string(f.n));
}

}  // namespace

// Combined leaves the switch and shares the final return, so each path returns a name. Without a
// default label, a compiler that checks enum switches can point out a new enumerator.
std::string_view quantity_name(Quantity q) noexcept {
    switch (q) {
        case Quantity::Electric:
            return "electric";
        case Quantity::Velocity:
            return "velocity";
        case Quantity::Combined:
            break;
    }
    return "combined";
}

// The list is built on the first call and lives until the program ends, so the returned span and
// its texts stay valid. Building it allocates, hence no noexcept.
std::span<const std::string_view> title_markers() {
    static const Markers<kTitles, kTrailingBlanks> markers;
    return markers.views;
}

// Works as title_markers() does, with the CD titles and their own limit of trailing blanks.
std::span<const std::string_view> cd_title_markers() {
    static const Markers<kCdTitles, kCdTrailingBlanks> markers;
    return markers.views;
}

namespace {

template <std::size_t N>
const Title* find_title(const std::array<Title, N>& titles, std::string_view line) noexcept {
    // Compares whole lines, not prefixes: the combined title is also the start of its "(origin
    // adjusted)" form, and a prefix match would lose the origin flag. The pointer leads into a
    // constant table and stays valid for the whole run.
    for (const Title& t : titles)
        if (t.text == line) return &t;
    return nullptr;
}

// `line` without its leading blanks and up to `most` trailing ones; nothing
// when it has more.
std::optional<std::string_view> as_title_line(std::string_view line, std::size_t most) noexcept {
    // Leading whitespace is dropped without limit, but trailing blanks are counted and only the
    // space character counts. With most = 1, "T " gives "T" and "T  " gives nothing.
    line = text::trim_leading(line);
    std::size_t blanks = 0;
    while (blanks < line.size() && line[line.size() - 1 - blanks] == ' ') ++blanks;
    if (blanks > most) return std::nullopt;
    return line.substr(0, line.size() - blanks);
}

}  // namespace

// Wants the exact title without blanks around it; title_line() is the form for a line as printed.
const Title* title_of(std::string_view line) noexcept {
    return find_title(kTitles, line);
}

const Title* cd_title_of(std::string_view line) noexcept {
    return find_title(kCdTitles, line);
}

// A null result means either too many trailing blanks or an unknown title; the two are not told
// apart.
const Title* title_line(std::string_view line) noexcept {
    const std::optional<std::string_view> t = as_title_line(line, kTrailingBlanks);
    return t ? title_of(*t) : nullptr;
}

const Title* cd_title_line(std::string_view line) noexcept {
    const std::optional<std::string_view> t = as_title_line(line, kCdTrailingBlanks);
    return t ? cd_title_of(*t) : nullptr;
}

// A note starts with exactly one asterisk and has at least one more character after trimming. The
// result is a view into `line`, so a caller that keeps it must copy it.
std::optional<std::string_view> note_of(std::string_view line) noexcept {
    line = text::trim(line);
    // Not a banner of asterisks ("****ORCA TERMINATED NORMALLY****").
    if (line.size() < 2 || line[0] != '*' || line[1] == '*') return std::nullopt;
    return line;
}

bool is_rule(std::string_view line) noexcept {
    return text::is_run_of(text::trim(line), '-');
}

// A blank line, a rule or the kStoringDensity text closes the rows. TableReader asks this before
// it reads a row, since such a line would otherwise be reported as a malformed one.
bool ends_table(std::string_view line) noexcept {
    const std::string_view t = text::trim(line);
    return t.empty() || is_rule(line) || t == kStoringDensity;
}

// Works in two steps: the leading columns tell how a row names its states, then the title's kind
// tells what the remaining columns must be. For "Transition Energy Energy Wavelength fosc(D2) D2
// DX DY DZ" the first step takes four columns and leaves five, a dipole table. Returns the reason,
// or an empty string when the header is known.
std::string read_names(const Title& title, std::string_view names, Layout& out) {
    // Clears flags left by an earlier table; the branches below set only those that apply to them.
    out = Layout{};
    const Fields n(names);
    const bool combined = title.quantity == Quantity::Combined;
    if (n.n == 0) return "a table without column headers";
    std::size_t at = 1;
    if (n.f[0] == "Transition") {
        out.labels = true;
        out.energy_ev = true;
        if (n.n < 4 || n.f[1] != "Energy" || n.f[2] != "Energy" || n.f[3] != "Wavelength")
            return "unknown columns: expected 'Energy Energy Wavelength' after 'Transition'";
        at = 4;
    } else if (n.f[0] == "State" || n.f[0] == "States") {
        // Under a spin-orbit title the rows start with the initial state and then the final one,
        // otherwise with the final state alone. read_row relies on this flag to find the energies.
        out.from_state = title.soc;
        // ORCA 4.2's CASSCF/NEVPT2 tables: "States" under a spin-free title.
        out.blocks = n.f[0] == "States" && !title.soc;
        // ORCA 5 heads its complex velocity CD table "Wavelengt".
        const bool wavelength =
            n.n >= 3 && (n.f[2] == "Wavelength" || (title.cd && n.f[2] == "Wavelengt"));
        if (n.n < 3 || n.f[1] != "Energy" || !wavelength)
            return "unknown columns: expected 'Energy Wavelength' after " + quoted(n.f[0]);
        at = 3;
    } else {
        return "unknown columns: the first is " + quoted(n.f[0]);
    }
    // Both branches above have checked that there are at least `at` fields, so the subtraction
    // cannot wrap around.
    const std::span<const std::string_view> rest(n.f.data() + at, n.n - at);
    if (title.cd) {
        // R and the magnetic moment's components MX MY MZ (|MX| ... when
        // absolute); ORCA 4.2's CASSCF tables head them R*T and RX RY RZ.
        if (rest.size() != 4 || n.more) return "unknown columns of a CD spectrum";
        // "R*T" is accepted exactly when the table has blocks, and "R" exactly when it has none; a
        // mix of the two forms is refused.
        const bool rt = rest[0] == "R*T";
        if ((rest[0] != "R" && !rt) || rt != out.blocks)
            return "unknown rotatory strength column " + quoted(rest[0]);
        const char prefix = rt ? 'R' : 'M';
        bool absolute[3] = {};
        constexpr char kAxes[3] = {'X', 'Y', 'Z'};
        for (std::size_t k = 0; k < 3; ++k) {
            const std::string_view c = rest[1 + k];
            // component() must come first: once it has returned true the name is known to be long
            // enough for the prefix letter, which stands at index 1 in "|MX|" and at 0 in "MX".
            // The three columns must also agree on having bars.
            if (!component(c, kAxes[k], absolute[k]) || c[absolute[k] ? 1 : 0] != prefix ||
                absolute[k] != absolute[0])
                return "unknown component columns";
        }
        out.cd = true;
        out.absolute = absolute[0];
        // The same spin-orbit title can head two forms. With numbered states its components are
        // complex pairs, with labelled transitions they are plain numbers, so the title's flag
        // alone does not decide.
        out.complex = title.complex && !out.labels;
        out.moment = std::string(rest[0]);
        return {};
    }
    if (combined) {
        // Numbered: D2 m2 Q2 D2+m2+Q2 ...; labelled: fosc(D2) fosc(M2) ...
        if (rest.size() != 7 || n.more) return "unknown columns of a combined spectrum";
        std::string_view parts[4];
        // Four strengths are followed by three shares. The first four names are compared, in
        // labelled tables after taking them out of "fosc(...)"; the last three only have to be
        // there.
        for (std::size_t k = 0; k < 4; ++k) parts[k] = out.labels ? inside_fosc(rest[k]) : rest[k];
        if (parts[0] != "D2" || (parts[1] != "m2" && parts[1] != "M2") || parts[2] != "Q2" ||
            (parts[3] != "D2+m2+Q2" && parts[3] != "D2+M2+Q2"))
            return "unknown columns of a combined spectrum";
        out.combined = true;
        out.moment = parts[3];
        return {};
    }
    // fosc, the squared moment, its three components.
    if (rest.size() != 5 || n.more) return "unknown columns of a dipole spectrum";
    // The name is kept as the layout's moment and later names the column in read_row's messages.
    const std::string_view moment = rest[1];
    if (moment != "T2" && moment != "P2" && moment != "D2")
        return "unknown squared moment " + quoted(moment);
    // A labelled table names the moment inside the strength's header, and it must be the one in
    // the next column: "fosc(D2)" beside "D2" passes, beside "P2" it does not.
    const std::string_view fosc = out.labels ? inside_fosc(rest[0]) : rest[0];
    if (out.labels ? fosc != moment : fosc != "fosc")
        return "unknown oscillator strength column " + quoted(rest[0]);
    // The bars must be on all three components or on none, since one flag in the layout speaks for
    // the three.
    bool absolute[3] = {};
    if (!component(rest[2], 'X', absolute[0]) || !component(rest[3], 'Y', absolute[1]) ||
        !component(rest[4], 'Z', absolute[2]) || absolute[0] != absolute[1] ||
        absolute[1] != absolute[2])
        return "unknown component columns";
    out.absolute = absolute[0];
    out.complex = title.complex;
    out.moment = std::string(moment);
    return {};
}

// Needs the energy_ev, cd, combined and blocks flags that read_names has set; with a fresh Layout
// it would expect the units of a plain dipole table.
std::string read_units(std::string_view units, Layout& out) {
    const Fields u(units);
    if (out.energy_ev) {
        if (u.n < 3 || u.f[0] != "(eV)" || u.f[1] != "(cm-1)" || u.f[2] != "(nm)")
            return "unknown units: expected '(eV) (cm-1) (nm)'";
    } else if (u.n < 2 || u.f[0] != "(cm-1)" || u.f[1] != "(nm)") {
        return "unknown units: expected '(cm-1) (nm)'";
    }
    // The units of the other columns, as printed: a dipole table's squared
    // moment and components; a combined table's three terms (ORCA 6) or the
    // two scaled ones (ORCA 4.2). "(*population)" stands before a dipole
    // table's units, after a combined table's.
    const std::size_t at = out.energy_ev ? 3 : 2;
    const std::span<const std::string_view> rest(u.f.data() + at, u.n - at);
    constexpr std::string_view kPopulation = "(*population)";
    static constexpr std::string_view kDipole[] = {"(au**2)", "(au)", "(au)", "(au)"};
    static constexpr std::string_view kDipoleDebye[] = {"(D**2)", "(D)", "(D)", "(D)"};
    static constexpr std::string_view kCd[] = {"(1e40*cgs)", "(au)", "(au)", "(au)"};
    // Sic: ORCA 5's spin-orbit corrected tables and ORCA 4.2's.
    static constexpr std::string_view kCdSgs[] = {"(1e40*sgs)", "(au)", "(au)", "(au)"};
    static constexpr std::string_view kCombined42[] = {"(*1e6)", "(*1e6)"};
    static constexpr std::string_view kCombined6[] = {"(au)", "(au*1e6)", "(au*1e6)"};
    // Gives both ends of both ranges to std::equal, so the lengths must match as well; a list that
    // is only the beginning of the wanted one fails.
    const auto is = [](std::span<const std::string_view> got,
                       std::span<const std::string_view> want) {
        return std::equal(got.begin(), got.end(), want.begin(), want.end());
    };
    // Reset here because only some branches set them: a CD table sets neither, and a combined
    // table leaves the moment's unit empty.
    out.population = false;
    out.moment_unit.clear();
    if (!u.more) {
        if (out.cd) {
            if (is(rest, kCd) || is(rest, kCdSgs)) return {};
        } else if (out.combined) {
            std::span<const std::string_view> cols = rest;
            // The marker is taken off the end before the comparison, so each list of units needs
            // to be written once and not again with the marker.
            if (!cols.empty() && cols.back() == kPopulation) {
                out.population = true;
                cols = cols.first(cols.size() - 1);
            }
            if (is(cols, kCombined42) || is(cols, kCombined6)) return {};
        } else {
            std::span<const std::string_view> cols = rest;
            if (!cols.empty() && cols.front() == kPopulation) {
                out.population = true;
                cols = cols.subspan(1);
            }
            // Debye units are accepted only in tables with blocks. For "(*population) (au**2) (au)
            // (au) (au)" the marker has been removed from the front and four units are left to
            // match.
            if (is(cols, kDipole) || (out.blocks && is(cols, kDipoleDebye))) {
                // Drops the brackets: "(au**2)" has 7 characters, so 5 are taken from position 1,
                // giving "au**2".
                out.moment_unit = cols.front().substr(1, cols.front().size() - 2);
                return {};
            }
        }
    }
    if (out.cd)
        return "unknown units of a CD spectrum: expected '(1e40*cgs)' or '(1e40*sgs)', then "
               "'(au) (au) (au)'";
    if (out.blocks)
        return "unknown units of a dipole spectrum: expected '(au**2) (au) (au) (au)' or "
               "'(D**2) (D) (D) (D)'";
    return out.combined
               ? "unknown units of a combined spectrum: expected '(*1e6) (*1e6)' or '(au) "
                 "(au*1e6) (au*1e6)', then optionally '(*population)'"
               : "unknown units of a dipole spectrum: expected optionally '(*population)', "
                 "then '(au**2) (au) (au) (au)'";
}

std::string read_header(const Title& title, std::string_view names, std::string_view units,
                        Layout& out) {
    std::string reason = read_names(title, names, out);
    // The units are read only when the names were accepted, because their check rests on the flags
    // the names set.
    if (reason.empty()) reason = read_units(units, out);
    return reason;
}

std::string read_label(std::string_view text, Label& out) {
    // Starts afresh, then keeps the whole text even if the label turns out malformed; the number
    // and the irreducible representation are filled only at the end.
    out = Label{};
    out.text = text;
    // The first dash parts the number from the rest. In "4-3.0A" it stands at 1, the scan after it
    // stops at the "A", and the result is number 4, multiplicity 3 and "A".
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos) return "the state label " + quoted(text) + " has no '-'";
    const numbers::Read<std::uint32_t> number = numbers::read_u32(text.substr(0, dash));
    if (!number.ok()) return "the state label " + quoted(text) + " does not start with a number";
    std::size_t i = dash + 1;
    while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) ++i;
    if (!multiplicity(text.substr(dash + 1, i - dash - 1), out.multiplicity))
        return "the state label " + quoted(text) + " has no multiplicity";
    // Digits and points belong to the multiplicity, so a label made only of them, such as "4-3",
    // has nothing left for the symmetry and is refused.
    if (i == text.size())
        return "the state label " + quoted(text) + " has no irreducible representation";
    out.number = number.value;
    out.irrep = text.substr(i);
    return {};
}

// Reads from left to right with `at` as the index of the next field: first the states, in the form
// the layout names, then energies and wavelength, then the columns of the table's kind. Returns
// the reason or an empty string; after a failure `out` may be partly filled and must not be used.
std::string read_row(const Layout& layout, std::string_view line, Row& out) {
    out = Row{};
    std::string reason;
    std::string_view body = line;
    // For a table with blocks, `body` becomes the text after the transition, so the fields start
    // at the energies and `at` stays 0.
    if (layout.blocks && !blocks_prefix(line, out, body, reason)) return reason;
    const Fields f(body);
    std::size_t at = 0;
    if (layout.labels) {
        if (f.n < 3 || f.f[1] != "->") return "expected a transition 'from -> to'";
        Label from;
        Label to;
        // Each label's reason is tested at once, because the second call overwrites the first
        // one's result.
        if (reason = read_label(f.f[0], from); !reason.empty()) return reason;
        if (reason = read_label(f.f[2], to); !reason.empty()) return reason;
        out.from = from.number;
        out.to = to.number;
        out.to_multiplicity = to.multiplicity;
        out.from_label = from;
        out.to_label = to;
        at = 3;
    } else if (!layout.blocks) {
        std::uint32_t from = 0;
        if (layout.from_state) {
            if (f.n < 1 || !state(f.f[0], "initial state", from, reason)) {
                // The reason is still empty when the field is missing, as the && stops before
                // state() is called; a field that is there but unreadable brings its own reason.
                return reason.empty() ? "expected the initial state" : reason;
            }
            out.from = from;
            at = 1;
        }
        if (f.n <= at || !state(f.f[at], "state", out.to, reason))
            return reason.empty() ? "expected the state" : reason;
        ++at;
    }
    // The energies and the wavelength.
    const std::size_t energies = layout.energy_ev ? 3 : 2;
    // Checked before the reads below, which advance `at` without looking at the count.
    if (f.n < at + energies) return count_reason(at + energies, f);
    if (layout.energy_ev && !real(f.f[at++], "energy in eV", out.energy_ev, reason)) return reason;
    if (!real(f.f[at++], "energy in cm-1", out.energy_cm, reason)) return reason;
    if (!real(f.f[at++], "wavelength", out.wavelength, reason)) return reason;

    if (layout.combined) {
        // The count is exact, so a cut or overlong row is refused before a number is read. With
        // one state, two energy columns and seven more, `at` is 3 and 10 fields are wanted.
        if (f.n != at + 7 || f.more) return count_reason(at + 7, f);
        if (!real(f.f[at], "D2 oscillator strength", out.fosc_d2, reason) ||
            !real(f.f[at + 1], "m2 oscillator strength", out.fosc_m2, reason) ||
            !real(f.f[at + 2], "Q2 oscillator strength", out.fosc_q2, reason) ||
            !real(f.f[at + 3], "total oscillator strength", out.fosc, reason) ||
            !real(f.f[at + 4], "D2 share", out.d2_share, reason) ||
            !real(f.f[at + 5], "m2 share", out.m2_share, reason) ||
            !real(f.f[at + 6], "Q2 share", out.q2_share, reason))
            return reason;
        return {};
    }
    if (layout.cd) {
        // Looked for only where rows carry neither labels nor an initial state. The energies read
        // above are kept; the rotatory strength and the components stay unset.
        if (!layout.labels && !layout.from_state && f.n > at && f.f[at] == "spin") {
            // "spin forbidden": no rotatory strength, and no multiplicity told.
            if (f.n != at + 2 || f.more || f.f[at + 1] != "forbidden")
                return "expected 'spin forbidden'";
            out.spin_forbidden = true;
            return {};
        }
        if (f.n <= at) return count_reason(at + 4, f);
        if (!real(f.f[at], "rotatory strength", out.rotatory, reason)) return reason;
        if (layout.complex) {
            const std::string_view last = f.f[at];
            // The field is a view into `body`, so the distance between the pointers is the offset
            // where it ends. The pairs are read from there as raw text, because their number of
            // fields depends on the padding.
            const auto end = static_cast<std::size_t>(last.data() + last.size() - body.data());
            if (!complex_components(body.substr(end), out, reason)) return reason;
            return {};
        }
        if (f.n != at + 4 || f.more) return count_reason(at + 4, f);
        if (!real(f.f[at + 1], "x component", out.x, reason) ||
            !real(f.f[at + 2], "y component", out.y, reason) ||
            !real(f.f[at + 3], "z component", out.z, reason))
            return reason;
        return {};
    }
    if (!layout.labels && !layout.from_state && f.n > at && f.f[at] == "spin") {
        // "spin forbidden (mult=3)": a state of another multiplicity than
        // the ground state's, without intensity.
        std::uint8_t mult = 0;
        // "(mult=3)" has 8 characters; 6 open it and 1 closes it, which leaves "3". With a wrong
        // field count `m` is empty and the tests below refuse the row.
        const std::string_view m = f.n == at + 3 ? f.f[at + 2] : std::string_view{};
        if (f.n != at + 3 || f.more || f.f[at + 1] != "forbidden" || !m.starts_with("(mult=") ||
            !m.ends_with(")") || !multiplicity(m.substr(6, m.size() - 7), mult))
            return "expected 'spin forbidden (mult=N)'";
        out.spin_forbidden = true;
        out.to_multiplicity = mult;
        return {};
    }
    if (layout.complex) {
        // A lower bound only: the strength, the squared moment and at least one field of the
        // pairs, whose own number varies with the padding. complex_components() does the exact
        // check.
        if (f.n < at + 3) return count_reason(at + 3, f);
        if (!real(f.f[at], "oscillator strength", out.fosc, reason) ||
            !real(f.f[at + 1], layout.moment, out.moment2, reason))
            return reason;
        const std::string_view last = f.f[at + 1];
        const auto end = static_cast<std::size_t>(last.data() + last.size() - body.data());
        if (!complex_components(body.substr(end), out, reason)) return reason;
        return {};
    }
    // Strength, squared moment and three components. A row with a single state number has `at` = 3
    // here and so 8 fields in total.
    if (f.n != at + 5 || f.more) return count_reason(at + 5, f);
    if (!real(f.f[at], "oscillator strength", out.fosc, reason) ||
        !real(f.f[at + 1], layout.moment, out.moment2, reason) ||
        !real(f.f[at + 2], "x component", out.x, reason) ||
        !real(f.f[at + 3], "y component", out.y, reason) ||
        !real(f.f[at + 4], "z component", out.z, reason))
        return reason;
    return {};
}

// Each header line must come in its fixed place and moves the state on by one; More is returned
// for these. End and Fault do not change the state here, so the next table needs a fresh start.
TableReader::Step TableReader::line(std::string_view line) {
    switch (at_) {
        case At::TopRule:
            if (!is_rule(line)) {
                reason_ = "expected a rule of dashes under the title";
                return Step::Fault;
            }
            at_ = At::Names;
            return Step::More;
        case At::Names:
            // The banner of the CASSCF property part: a rule, the bare
            // title, a rule and a blank line.
            if (title_->text == kBareAbsorption && text::trim(line).empty()) {
                // The flag tells this End from that of a table whose rows are over, since no
                // column header has been read.
                banner_ = true;
                return Step::End;
            }
            // reason_ serves as the result too: it is empty after a line that was accepted, so an
            // old reason does not linger.
            reason_ = read_names(*title_, line, layout_);
            if (!reason_.empty()) return Step::Fault;
            at_ = At::Units;
            return Step::More;
        case At::Units:
            reason_ = read_units(line, layout_);
            if (!reason_.empty()) return Step::Fault;
            at_ = At::Rule;
            return Step::More;
        case At::Rule:
            if (!is_rule(line)) {
                reason_ = "expected a rule of dashes under the column headers";
                return Step::Fault;
            }
            at_ = At::Rows;
            return Step::More;
        case At::Rows:
            break;
    }
    // Closing lines and notes are tried before read_row, which would report them as malformed.
    // Either may come directly under the header, so a table can end without a row.
    if (ends_table(line)) return Step::End;
    if (const std::optional<std::string_view> note = note_of(line)) {
        // Stored in the reader's own string, as the view points into a line that belongs to the
        // caller.
        note_.assign(*note);
        return Step::End;
    }
    // The row is overwritten by the next line of the table, so it has to be used before then, and
    // only after Step::Row.
    reason_ = read_row(layout_, line, row_);
    return reason_.empty() ? Step::Row : Step::Fault;
}

}  // namespace kelvaro::reader::kinds::spectrum
