#include "reader/kinds/loewdin_grids/grids.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "numbers/numbers.hpp"
#include "text/cursors.hpp"
#include "text/grid_lines.hpp"

namespace kelvaro::reader::kinds::grids {

namespace {

constexpr std::string_view kCompositions = "LOEWDIN ORBITAL-COMPOSITIONS";
constexpr std::string_view kScf = "LOEWDIN REDUCED ORBITAL POPULATIONS PER MO";
constexpr std::string_view kActive = "LOEWDIN REDUCED ACTIVE MOs";
// Every title contains it.
constexpr std::string_view kNeedle = "LOEWDIN ";

// ORCA pads some titles with blanks ("LOEWDIN REDUCED ACTIVE MOs  "): each
// title is looked for with up to this many after it.
constexpr std::size_t kMaxTrailing = 8;
constexpr std::size_t kLongest = kScf.size() + kMaxTrailing;
using Padded = std::array<char, kLongest>;

constexpr Padded padded(std::string_view title) {
    Padded out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = i < title.size() ? title[i] : ' ';
    return out;
}

constexpr Padded kPadded[] = {padded(kCompositions), padded(kScf), padded(kActive)};
constexpr std::size_t kTitleSizes[] = {kCompositions.size(), kScf.size(), kActive.size()};
constexpr std::size_t kGrids = 3;

// Title k with t blanks after it is at k * (kMaxTrailing + 1) + t.
constexpr std::array<std::string_view, kGrids*(kMaxTrailing + 1)> kTitles = [] {
    std::array<std::string_view, kGrids*(kMaxTrailing + 1)> out{};
    for (std::size_t k = 0; k < kGrids; ++k)
        for (std::size_t t = 0; t <= kMaxTrailing; ++t)
            out[k * (kMaxTrailing + 1) + t] =
                std::string_view(kPadded[k].data(), kTitleSizes[k] + t);
    return out;
}();

// The grid whose title `content` (a line after trim leading) is.
std::optional<Grid> grid_of_title(std::string_view content) noexcept {
    const auto at = std::find(kTitles.begin(), kTitles.end(), content);
    if (at == kTitles.end()) return std::nullopt;
    return static_cast<Grid>(static_cast<std::size_t>(at - kTitles.begin()) / (kMaxTrailing + 1));
}

constexpr std::string_view kThreshold = "THRESHOLD FOR PRINTING IS";
constexpr std::string_view kSpinUp = "SPIN UP";
constexpr std::string_view kSpinDown = "SPIN DOWN";

constexpr std::string_view kRowForm =
    "a row reads 'atom element shell' and then one percentage per orbital of the block";

// "1 orbital", "2 orbitals".
std::string counted(std::size_t n, std::string_view noun) {
    return std::to_string(n) + ' ' + std::string(noun) + (n == 1 ? "" : "s");
}

bool is_dashes(std::string_view t) noexcept {
    return text::is_run_of(t, '-');
}

// The line that ends a grid as ORCA prints it: the dashes over the next
// title or banner, or the stars of the next population analysis.
bool is_rule(std::string_view t) noexcept {
    return text::is_run_of(t, '-') || text::is_run_of(t, '*');
}

bool starts_with_digit(std::string_view t) noexcept {
    return !t.empty() && t[0] >= '0' && t[0] <= '9';
}

bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// Calls f(number) for each number of a line of energies or occupations.
// ORCA prints them in columns just wide enough for the usual values: a
// large negative one touches the one before it ("-1000.12345-1000.23456"),
// so a minus sign right after a digit or a point starts a new number.
template <class F>
void for_each_number(std::string_view line, F&& f) {
    text::for_each_field(line, [&](std::string_view field) {
        std::size_t start = 0;
        for (std::size_t i = 1; i < field.size(); ++i)
            if (field[i] == '-' && (is_digit(field[i - 1]) || field[i - 1] == '.')) {
                f(field.substr(start, i - start));
                start = i;
            }
        f(field.substr(start));
    });
}

}  // namespace

std::string_view grid_name(Grid grid) noexcept {
    switch (grid) {
        case Grid::Compositions:
            return "compositions";
        case Grid::Scf:
            return "scf";
        case Grid::Active:
            return "active";
    }
    return "";
}

struct GridParser::Impl {
    enum class Step : unsigned char {
        Seek,         // looking for a title
        Head,         // after a title or a SPIN line, before a block
        Energies,     // after a block's orbital numbers
        Occupations,  // after its energies
        Divider,      // after its occupations
        Body,         // reading its rows
        Between,      // after a block's blank line
    };

    Impl(const GridParser& of, GridSink& to) : parser(of), sink(to) {}

    const GridParser& parser;  // for its line numbers
    GridSink& sink;
    Step step = Step::Seek;
    bool underline = false;  // the dashes under the title have come
    std::size_t blocks = 0;  // given since the title or the last SPIN line
    Block block;
    std::vector<std::string_view> fields;  // of the line being read
    std::string_view current;              // the line being read
    Fault fault;
    bool ended = false;  // the line at hand ended the grid

    // The line at hand cannot be read: kept, with why. Returns false, for
    // the reading that stops at it.
    bool fail(std::string reason) {
        fault = {{parser.line_number(), std::string(current)}, std::move(reason)};
        return false;
    }

    void start_grid(Grid grid) {
        step = Step::Head;
        underline = false;
        blocks = 0;
        block.spin = Spin::None;
        sink.grid_start(parser.line_number(), grid);
    }

    // The grid ends at `text`, a line not its own, which may be the title
    // of the next grid.
    bool end_grid_at(std::string_view text) {
        // ORCA prints an unrestricted grid's two halves one after the other:
        // one that began with SPIN UP is whole only with its SPIN DOWN blocks.
        if (block.spin == Spin::Up)
            return fail(
                "the grid ends before 'SPIN DOWN': a grid that begins with 'SPIN UP' prints "
                "'SPIN DOWN' and its blocks before its end");
        if (block.spin == Spin::Down && blocks == 0)
            return fail("the grid ends before the blocks of 'SPIN DOWN'");
        step = Step::Seek;
        ended = true;
        sink.grid_end();
        if (const std::optional<Grid> g = grid_of_title(text::trim_leading(text))) start_grid(*g);
        return true;
    }

    bool read_threshold(std::string_view content) {
        const std::string_view printed = text::trim(content.substr(kThreshold.size()));
        std::string_view value = printed;
        // ORCA 6 doubles the percent sign ("0.1%%"), earlier versions do not.
        if (value.ends_with("%%"))
            value.remove_suffix(2);
        else if (value.ends_with('%'))
            value.remove_suffix(1);
        const numbers::Read<float> r = numbers::read_real(value);
        if (!r.ok())
            return fail("the threshold '" + std::string(printed) +
                        "' is not a percentage: the line reads 'THRESHOLD FOR PRINTING IS x%' "
                        "('x%%' in ORCA 6)");
        sink.threshold(r.value);
        return true;
    }

    // A line that starts with a digit where a block may begin.
    bool read_orbital_numbers(std::string_view content) {
        block.orbitals.clear();
        block.rows.clear();
        block.percent.clear();
        bool ok = true;  // the first field that does not read is the fault
        text::for_each_field(content, [&](std::string_view f) {
            if (!ok) return;
            const numbers::Read<std::uint32_t> r = numbers::read_u32(f);
            if (!r.ok()) {
                ok = fail("the orbital number '" + std::string(f) +
                          "' is not a number of 32 bits: a block begins with a line of orbital "
                          "numbers");
                return;
            }
            block.orbitals.push_back({.number = r.value});
        });
        if (!ok) return false;
        step = Step::Energies;
        return true;
    }

    // The energies or the occupations of the block's orbitals.
    bool read_head_values(std::string_view content, double Orbital::*member,
                          std::string_view what) {
        const std::size_t n = block.orbitals.size();
        std::size_t k = 0;
        bool ok = true;  // the first number that does not read is the fault
        for_each_number(content, [&](std::string_view t) {
            if (!ok) return;
            if (k < n) {
                const numbers::Read<double> r = numbers::read_real64(t);
                if (!r.ok()) {
                    ok = fail("the " + std::string(what) + " '" + std::string(t) +
                              "' is not a number");
                    return;
                }
                block.orbitals[k].*member = r.value;
            }
            ++k;
        });
        if (!ok) return false;
        if (k != n)
            return fail("the " + std::string(what) + " line has " + counted(k, "value") + " for " +
                        counted(n, "orbital"));
        return true;
    }

    bool read_row(std::string_view content) {
        fields.clear();
        text::for_each_field(content, [&](std::string_view f) { fields.push_back(f); });
        std::string_view atom = fields[0];
        std::size_t next = 1;
        // A wide atom number may touch its element ("100Fe").
        std::string_view glued;
        const std::size_t digits = std::min(atom.find_first_not_of("0123456789"), atom.size());
        if (digits > 0 && digits < atom.size()) {
            glued = atom.substr(digits);
            atom = atom.substr(0, digits);
        }
        const std::size_t labels = glued.empty() ? 3 : 2;
        const std::size_t n = block.orbitals.size();
        if (fields.size() < labels)
            return fail("the row ends before its shell: " + std::string(kRowForm));
        if (fields.size() - labels != n)
            return fail("the row has " + counted(fields.size() - labels, "percentage") + " for " +
                        counted(n, "orbital") + ": " + std::string(kRowForm));
        const numbers::Read<std::uint32_t> a = numbers::read_u32(atom);
        if (!a.ok())
            return fail("the atom number '" + std::string(atom) +
                        "' is not a number of 32 bits: " + std::string(kRowForm));
        Row row{.atom = a.value, .element = {}, .shell = {}};
        row.element.assign(glued.empty() ? fields[next++] : glued);
        row.shell.assign(fields[next++]);
        for (std::size_t k = 0; k < n; ++k) {
            const std::string_view t = fields[next + k];
            const numbers::Read<float> r = numbers::read_real(t);
            if (!r.ok()) return fail("the percentage '" + std::string(t) + "' is not a number");
            block.percent.push_back(r.value);
        }
        block.rows.push_back(std::move(row));
        return true;
    }

    // A SPIN line: "SPIN UP" before the first block, "SPIN DOWN" after
    // the SPIN UP blocks, each once.
    bool read_spin(Spin spin) {
        if (spin == Spin::Up) {
            if (block.spin != Spin::None || blocks > 0)
                return fail("'SPIN UP' comes once, before the first block of the grid");
        } else if (block.spin != Spin::Up || blocks == 0) {
            return fail("'SPIN DOWN' comes once, after the blocks of 'SPIN UP'");
        }
        block.spin = spin;
        blocks = 0;
        step = Step::Head;
        return true;
    }

    // A line where a block, a SPIN line or the end of the grid may come.
    // The end is a line of dashes or of stars (the next section's) or the
    // next grid's title; any other line is a fault, not an end, so that a
    // damaged block head or SPIN line cannot cut the grid short.
    bool between_blocks(std::string_view text, std::string_view content) {
        if (starts_with_digit(content)) return read_orbital_numbers(content);
        if (content == kSpinUp || content == kSpinDown)
            return read_spin(content == kSpinUp ? Spin::Up : Spin::Down);
        if (is_rule(content) || grid_of_title(text::trim_leading(text))) return end_grid_at(text);
        if (step == Step::Head && blocks == 0 && block.spin == Spin::None)
            return fail(
                "a block's orbital numbers were expected after the title, or 'THRESHOLD FOR "
                "PRINTING IS x%', 'SPIN UP', or the grid's end: a line of dashes or of stars");
        return fail(std::string("a block's orbital numbers were expected") +
                    (block.spin == Spin::Up && blocks > 0 ? ", or 'SPIN DOWN'" : "") +
                    ", or the grid's end: a line of dashes or of stars");
    }

    // True when the line reads; else the fault is kept.
    bool line(std::string_view text);
};

bool GridParser::Impl::line(std::string_view text) {
    current = text;
    const std::string_view content = text::trim(text);
    const bool blank = content.empty();
    switch (step) {
        case Step::Seek:
            return true;
        case Step::Head:
            if (blank) return true;
            if (!underline && is_dashes(content)) {
                underline = true;
                return true;
            }
            underline = true;
            if (content.starts_with(kThreshold)) return read_threshold(content);
            return between_blocks(text, content);
        case Step::Energies:
            if (!read_head_values(content, &Orbital::energy_eh, "energy")) return false;
            step = Step::Occupations;
            return true;
        case Step::Occupations:
            if (!read_head_values(content, &Orbital::occupation, "occupation")) return false;
            step = Step::Divider;
            return true;
        case Step::Divider:
            if (!text::is_grid_divider(content) ||
                content.find_first_not_of("- \t") != std::string_view::npos)
                return fail("a line of dashes was expected under the occupations");
            step = Step::Body;
            return true;
        case Step::Body:
            if (blank) {
                sink.block(block);
                ++blocks;
                step = Step::Between;
                return true;
            }
            return read_row(content);
        case Step::Between:
            if (blank) return true;
            return between_blocks(text, content);
    }
    return true;
}

GridParser::GridParser(GridSink& sink) : p_(std::make_unique<Impl>(*this, sink)) {}
GridParser::~GridParser() = default;

text::Want GridParser::want() const noexcept {
    if (p_->step == Impl::Step::Seek) return text::Want::marker(kTitles, kNeedle);
    return text::Want::line();
}

void GridParser::marker() {
    p_->current = {};
    p_->start_grid(*grid_of_title(marker_text()));
}

Step GridParser::read(std::string_view line) {
    Impl& p = *p_;
    p.ended = false;
    const std::size_t blocks = p.blocks;
    const Impl::Step before = p.step;
    if (!p.line(line)) return Step::Fault;
    if (p.ended) return Step::End;
    return before == Impl::Step::Body && p.blocks != blocks ? Step::Row : Step::More;
}

void GridParser::skip() {}

bool GridParser::in_grid() const noexcept {
    return p_->step != Impl::Step::Seek;
}

const Fault& GridParser::fault() const noexcept {
    return p_->fault;
}

}  // namespace kelvaro::reader::kinds::grids
