/*
 * Reads an eigenvector block line by line as a state machine and hands each state and component to
 * the sink in text order. While step_ is Seek, want() asks the stream for the title; from then on
 * it asks for every line. marker() opens a block, and line() picks the reader for each line from
 * step_ and the line's first word. A state or component reaches the sink only when its whole line
 * has been read. A line that does not fit goes through fault(), which drops back to Seek, so the
 * rest of that block is not read.
 */
#include "reader/kinds/rocis_soc/rocis.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "numbers/numbers.hpp"
#include "text/cursors.hpp"

namespace kelvaro::reader::kinds::rocis {

namespace {

constexpr std::array<std::string_view, 1> kTitles = {kBlockTitle};
// The title without its colon: what the stream's search looks for.
constexpr std::string_view kNeedle = "Eigenvectors of SOC calculation";
// Compared as a prefix without the colon and the number, so a block printed with another threshold
// is read too.
constexpr std::string_view kThresholdLead = "the threshold for printing is";
// Compared field by field in is_header(), so the width of the gaps between the words does not
// matter.
constexpr std::array<std::string_view, 7> kHeader = {"weight", "real", "image", ":",
                                                     "Root",   "Spin", "Ms"};
constexpr std::string_view kStateForm = "'State n: energy cm**-1 energy eV'";
constexpr std::string_view kComponentForm = "'weight real imag : root spin Ms'";

std::string quoted(std::string_view s) {
    std::string q;
    q.reserve(s.size() + 2);
    q += '\'';
    q += s;
    q += '\'';
    return q;
}

// The fields of `s`, when it has exactly N of them.
template <std::size_t N>
std::optional<std::array<std::string_view, N>> exactly(std::string_view s) {
    // The views point into `s` and live no longer than the line they were cut from.
    std::array<std::string_view, N> out;
    text::FieldCursor fields(s);
    for (std::string_view& f : out) {
        const std::optional<std::string_view> next = fields.next();
        if (!next) return std::nullopt;
        f = *next;
    }
    // One field too many is refused as well: a number split by a blank, "0.54 2427", would
    // otherwise shift every later field by one.
    if (fields.next()) return std::nullopt;
    return out;
}

// The text before the first ":" and after it, when there is exactly one.
std::optional<std::pair<std::string_view, std::string_view>> one_colon(std::string_view s) {
    // "State 0: 0.00 cm**-1 0.00000 eV" gives "State 0" and " 0.00 cm**-1 0.00000 eV"; the colon
    // belongs to neither half.
    const std::size_t at = s.find(':');
    if (at == std::string_view::npos || s.find(':', at + 1) != std::string_view::npos)
        return std::nullopt;
    return std::pair{s.substr(0, at), s.substr(at + 1)};
}

bool is_header(std::string_view content) {
    text::FieldCursor fields(content);
    for (std::string_view word : kHeader)
        if (fields.next() != std::optional<std::string_view>(word)) return false;
    // A word after "Ms" makes the line something other than the header.
    return !fields.next();
}

}  // namespace

text::Want RocisSocParser::want() const noexcept {
    if (step_ == Step::Seek) return text::Want::marker(kTitles, kNeedle);
    return text::Want::line();
}

void RocisSocParser::marker() {
    open(line_number());
}

void RocisSocParser::open(std::uint64_t line) {
    step_ = Step::Threshold;
    sink_.block_start(line);
}

namespace {

// A line that starts with a rule of dashes or of asterisks, as ORCA rules
// its section titles ("-----", "*****", "****ORCA TERMINATED NORMALLY****").
bool is_rule(std::string_view content) noexcept {
    // Three characters are asked for, so a line that starts with a negative number is not taken
    // for a rule.
    return content.starts_with("---") || content.starts_with("***");
}

}  // namespace

void RocisSocParser::fault(std::string_view text, std::string reason) {
    // Set before the sink is called, so in_block() is already false while the sink handles the
    // fault.
    step_ = Step::Seek;
    sink_.fault({{line_number(), std::string(text)}, std::move(reason)});
}

void RocisSocParser::line(std::string_view text) {
    const std::string_view content = text::trim(text);
    if (text::trim_leading(text) == kBlockTitle) {
        // Where this block may end (after a state's empty line, or before
        // its first state), the next one's title ends it; anywhere else this
        // one was cut short (an output written again from its start, say).
        if (step_ == Step::AfterEmpty || step_ == Step::FirstState)
            sink_.block_end();
        else
            sink_.fault(
                {{line_number(), std::string(text)}, "a new block begins before this one ends"});
        // Comes after the old block's end or fault, so the sink sees one block closed before the
        // next block_start().
        open(line_number());
        return;
    }
    switch (step_) {
        case Step::Seek:
            return;
        case Step::Threshold:
            // The threshold line is optional: without it the same line is tried as the column
            // header below.
            if (content.starts_with(kThresholdLead)) {
                step_ = Step::Header;
                return;
            }
            [[fallthrough]];
        case Step::Header:
            if (!is_header(content))
                return fault(text, "expected the column header 'weight real image : Root Spin Ms'");
            step_ = Step::FirstState;
            return;
        case Step::FirstState:
        case Step::InState:
        case Step::AfterEmpty:
            break;
    }
    // The whole first field must be "State"; "State0:" does not count and ends as a fault.
    const bool state =
        text::FieldCursor(content).next() == std::optional<std::string_view>("State");
    // An empty line is taken straight after the header too, so a header, an empty line and a rule
    // make a complete block without states.
    if (content.empty()) {
        step_ = Step::AfterEmpty;
    } else if (state) {
        read_state(text, content);
    } else if (step_ == Step::InState) {
        // Components are read only directly under their state: one that follows an empty line
        // falls through to the fault below.
        read_component(text, content);
    } else if (step_ == Step::AfterEmpty && is_rule(content)) {
        // The first line after the block: the rule over the next title.
        step_ = Step::Seek;
        sink_.block_end();
    } else {
        fault(text,
              "expected a state line " + std::string(kStateForm) +
                  (step_ == Step::AfterEmpty ? ", or the rule of dashes after the block" : ""));
    }
}

void RocisSocParser::read_state(std::string_view text, std::string_view content) {
    // A missing or second colon leaves `halves` empty, and both field lists with it, so one test
    // covers every wrong shape. The word "State" is not tested again, as line() has already
    // matched it.
    const auto halves = one_colon(content);
    const auto number = halves ? exactly<2>(halves->first) : std::nullopt;
    const auto energies = halves ? exactly<4>(halves->second) : std::nullopt;
    if (!number || !energies || (*energies)[1] != "cm**-1" || (*energies)[3] != "eV")
        return fault(text, "a state line reads " + std::string(kStateForm));
    State s;
    const auto n = numbers::read_u32((*number)[1]);
    if (!n.ok())
        return fault(text, "the state number " + quoted((*number)[1]) +
                               " is not an integer from 0 to 4294967295");
    s.n = n.value;
    const auto cm1 = numbers::read_real64((*energies)[0]);
    if (!cm1.ok()) return fault(text, "the energy " + quoted((*energies)[0]) + " is not a number");
    s.energy_cm1 = cm1.value;
    const auto ev = numbers::read_real64((*energies)[2]);
    if (!ev.ok()) return fault(text, "the energy " + quoted((*energies)[2]) + " is not a number");
    s.energy_ev = ev.value;
    // Reached only after all three numbers are read; from here component lines are accepted.
    step_ = Step::InState;
    sink_.state(s);
}

void RocisSocParser::read_component(std::string_view text, std::string_view content) {
    // "1.000000 0.542427 0.840103 : 0 1/2 -1/2" gives weight 1, real 0.542427, imag 0.840103 and
    // root 0, with two_s 1 and two_ms -1.
    const auto halves = one_colon(content);
    const auto coefficients = halves ? exactly<3>(halves->first) : std::nullopt;
    const auto labels = halves ? exactly<3>(halves->second) : std::nullopt;
    if (!coefficients || !labels)
        return fault(text, "a component line reads " + std::string(kComponentForm));
    Component c;
    constexpr std::array<std::string_view, 3> kNames = {"the weight", "the real part",
                                                        "the imaginary part"};
    // Same order as kNames and as the printed columns, since one index k serves all three.
    const std::array<float*, 3> into = {&c.weight, &c.real, &c.imag};
    for (std::size_t k = 0; k < 3; ++k) {
        const auto r = numbers::read_real((*coefficients)[k]);
        if (!r.ok())
            return fault(text, std::string(kNames[k]) + ' ' + quoted((*coefficients)[k]) +
                                   " is not a number");
        *into[k] = r.value;
    }
    const auto root = numbers::read_u32((*labels)[0]);
    if (!root.ok())
        return fault(
            text, "the root " + quoted((*labels)[0]) + " is not an integer from 0 to 4294967295");
    c.root = root.value;

    const std::string_view spin_text = (*labels)[1];
    const std::string_view ms_text = (*labels)[2];
    parsers::SpinMs spin;
    // An empty reason means that both texts were read into `spin`; any other is passed on as the
    // fault's reason.
    if (std::string reason = parsers::read_spin_ms(spin_text, ms_text, spin); !reason.empty())
        return fault(text, std::move(reason));
    c.two_s = spin.two_s;
    c.two_ms = spin.two_ms;
    step_ = Step::InState;
    sink_.component(c);
}

}  // namespace kelvaro::reader::kinds::rocis
