// The absorption spectrum tables of ORCA outputs: spin-free and spin-orbit
// corrected, through electric or velocity transition dipole moments (their
// components real, absolute or complex), and the combined electric dipole +
// magnetic dipole + electric quadrupole tables of ROCIS; and the CD spectrum
// tables printed beside them (rotatory strengths, with the transition
// magnetic dipole moments as components), which are read by a kind of their
// own with their own list of titles.
//
// Four layouts are read, told apart by their column headers:
//   - numbered (ORCA 4 and 5): "State" or "States", the target state's number
//     (preceded by the initial state's for the spin-orbit corrected tables),
//     then the energy in cm-1 and the wavelength; a spin-free table closes
//     with "spin forbidden (mult=3)" rows that hold no intensity;
//   - labelled (ORCA 6): "Transition", "0-1Ag  ->  1-3Bu" (number, then
//     multiplicity, as "3" or "3.0", then the irreducible representation),
//     the energy in eV and in cm-1, the wavelength;
//   - complex (ORCA 5, titles that end in "*", and its "SOC CORRECTED" CD
//     tables): numbered, each component a "(re, im)" pair;
//   - blocks (ORCA 4.2's CASSCF/NEVPT2 tables, headed "States" under a
//     spin-free title): "0( 1)-> 1( 1) 1", root(block) -> root(block), then
//     a field that ORCA does not name (kept as printed); Debye units.
// A table ends at a blank line or a rule, or at a note line that starts
// with "*" right after its last row (ORCA 6's EOM-CCSD and STEOM tables:
// "*The positivity of oscillator strengths is not guaranteed in
// non-Hermitian theories."); the note belongs to the table. ORCA 5 closes a
// group of spin-orbit corrected tables with such a line after the group
// (kAbsoluteNote): the consumer keeps the group open until it sees it.
//
// ORCA 4.2's CASSCF/NEVPT2 tables stand under the bare title "ABSORPTION
// SPECTRUM", which is also the banner of the CASSCF property part (a rule,
// the title, a rule, then a blank line): that is no table, and the reader
// says so (TableReader::banner()).
//
// Nothing here throws: a line that does not read gives the reason.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "parsers/section.hpp"

namespace kelvaro::reader::kinds::spectrum {

enum class Quantity : std::uint8_t {
    Electric,  // transition electric dipole moments
    Velocity,  // transition velocity dipole moments
    Combined,  // electric dipole + magnetic dipole + electric quadrupole
};

// "electric", "velocity" or "combined".
std::string_view quantity_name(Quantity q) noexcept;

struct Title {
    std::string_view text;  // as printed, without the blanks around it
    Quantity quantity;
    bool soc;              // spin-orbit corrected
    bool complex;          // components printed as (re, im)
    bool origin_adjusted;  // ROCIS: the multipoles taken about the adjusted origin
    bool cd = false;       // a CD table: rotatory strengths, magnetic moments
};

// Every text found in every title, for the search of the title lines.
inline constexpr std::string_view kTitleNeedle = "SPECTRUM";

// The title lines as they stand after their leading blanks: each title
// followed by up to kTrailingBlanks blanks (ORCA pads titles to centre them).
inline constexpr std::size_t kTrailingBlanks = 16;
std::span<const std::string_view> title_markers();

// The title that `line` (trimmed on both sides) is, if any.
const Title* title_of(std::string_view line) noexcept;

// The same for the CD tables: a needle in every title, the title lines, the
// title that a trimmed line is. "SOC CORRECTED" CD titles are `complex`: ORCA
// 5 prints their components as (re, im), the velocity title without the "*"
// of the others; ORCA 6 prints the same titles in its labelled layout, with
// absolute values, which is never complex.
// ORCA 5 pads its complex velocity CD title with 19 blanks.
inline constexpr std::string_view kCdTitleNeedle = "CD SPECTRUM";
inline constexpr std::size_t kCdTrailingBlanks = 24;
std::span<const std::string_view> cd_title_markers();
const Title* cd_title_of(std::string_view line) noexcept;

// The bare title that is also a banner.
inline constexpr std::string_view kBareAbsorption = "ABSORPTION SPECTRUM";

// The columns of one table, from its two header lines.
struct Layout {
    bool labels = false;      // states as ORCA 6 labels
    bool from_state = false;  // numbered: the initial state printed too
    bool energy_ev = false;   // an energy in eV before the one in cm-1
    bool complex = false;     // components as (re, im)
    bool combined = false;    // the ROCIS multipole columns
    bool absolute = false;    // components headed |DX|: absolute values
    bool population = false;  // intensities weighted by the initial state's population
    bool blocks = false;      // states as root(block), then a field ORCA does not name
    bool cd = false;          // the rotatory strength and the magnetic moment's components
    std::string moment;       // the squared moment as headed: "T2", "P2", "D2", "D2+m2+Q2";
                              // a CD table's rotatory strength: "R", "R*T"
    std::string moment_unit;  // the squared moment's unit without its parentheses: "au**2",
                              // "D**2"; empty when none is printed
};

// Reads the first header line (the column names) of a table with title
// `title` into `out`, then the second (the units); the reason when they are
// none of the known layouts, else empty.
std::string read_names(const Title& title, std::string_view names, Layout& out);
std::string read_units(std::string_view units, Layout& out);
// Both.
std::string read_header(const Title& title, std::string_view names, std::string_view units,
                        Layout& out);

// The state as an ORCA 6 label prints it: "1-3Bu", "12-3.0A".
struct Label {
    std::string_view text;
    std::uint32_t number = 0;
    std::uint8_t multiplicity = 0;
    std::string_view irrep;
};

// Reads a label; the reason when it is not one, else empty.
std::string read_label(std::string_view text, Label& out);

// One transition, as printed. Fields that the layout does not print are empty.
struct Row {
    std::optional<std::uint32_t> from;
    std::uint32_t to = 0;
    std::optional<Label> from_label;
    std::optional<Label> to_label;
    std::optional<std::uint8_t> to_multiplicity;  // a label's, or a spin-forbidden row's
    std::optional<double> energy_ev;
    double energy_cm = 0;
    double wavelength = 0;
    bool spin_forbidden = false;
    std::optional<double> fosc;  // the combined tables: the total, D2+M2+Q2
    std::optional<double> moment2;
    std::optional<double> x, y, z;
    std::optional<double> x_im, y_im, z_im;
    // Combined: the electric dipole's oscillator strength, the magnetic
    // dipole's and electric quadrupole's (times 1e6, as printed), and the
    // three shares of the total.
    std::optional<double> fosc_d2, fosc_m2, fosc_q2;
    std::optional<double> d2_share, m2_share, q2_share;
    // Blocks: each state's block, and the field after the states.
    std::optional<std::uint32_t> from_block, to_block;
    std::optional<std::string_view> unnamed;
    // CD: the rotatory strength (1e-40 cgs); the components are x, y, z.
    std::optional<double> rotatory;
};

// The note with which ORCA 5 closes its spin-orbit corrected tables, whose
// components are printed without their sign.
inline constexpr std::string_view kAbsoluteNote =
    "*The X,Y and Z components are the absolute values of the complex numbers";
// The note after its complex ones.
inline constexpr std::string_view kComplexNote =
    "*The complex numbers are printed as (real, imaginary)";

// The note that `line` is, trimmed, if it is one: a line that starts with
// one "*" and holds more.
std::optional<std::string_view> note_of(std::string_view line) noexcept;

// The title that `line` is as a title line stands (after its leading
// blanks, then the title and up to kTrailingBlanks blanks, kCdTrailingBlanks
// for a CD title), if any.
const Title* title_line(std::string_view line) noexcept;
const Title* cd_title_line(std::string_view line) noexcept;

// True for the lines that end a table: blank, a rule of dashes, or the
// progress line that ORCA 6.1 prints right after the last row of a CASSCF
// run's spin-orbit corrected CD table (kStoringDensity).
bool ends_table(std::string_view line) noexcept;
inline constexpr std::string_view kStoringDensity =
    "--- Storing electron density after QD-SOC(CASSCF) for each eigenvector";

// True for a rule of dashes.
bool is_rule(std::string_view line) noexcept;

// Reads one row of a table of layout `layout` into `out` (reset first); the
// reason when it does not read, else empty.
std::string read_row(const Layout& layout, std::string_view line, Row& out);

// A table after its title line, fed line by line: the rule, the two header
// lines, the rule, then rows up to a blank line or a rule.
class TableReader {
public:
    explicit TableReader(const Title& title) noexcept : title_(&title) {}

    // More: a line of the head was read. Row: row() holds the row just
    // read. End: the table has ended, at a line not part of it or at its
    // closing note (note()). Fault: reason() tells why the line does not
    // read.
    using Step = parsers::section::Step;
    Step line(std::string_view line);

    const Title& title() const noexcept { return *title_; }
    const Layout& layout() const noexcept { return layout_; }
    const Row& row() const noexcept { return row_; }
    const std::string& reason() const noexcept { return reason_; }
    // The note that ended the table; empty when it ended otherwise.
    std::string_view note() const noexcept { return note_; }
    // The header has been read: the layout is known.
    bool in_rows() const noexcept { return at_ == At::Rows; }
    // The table ended (End) as the banner of the bare title: no table at all.
    bool banner() const noexcept { return banner_; }

private:
    enum class At : std::uint8_t { TopRule, Names, Units, Rule, Rows };

    const Title* title_;
    At at_ = At::TopRule;
    Layout layout_;
    Row row_;
    std::string reason_;
    std::string note_;
    bool banner_ = false;
};

}  // namespace kelvaro::reader::kinds::spectrum
