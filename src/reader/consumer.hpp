// What every section consumer of the reader shares: the outcomes it
// collects, and how a fault that leaves a parser marks one malformed.
// One consumer per kind of section, each in its own file, listed in kinds.cpp.
// Nothing here needs Python.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reader/read.hpp"
#include "runtime/abort.hpp"
#include "text/line_stream.hpp"

namespace kelvaro::reader {

// The outcomes of one kind of section, collected by its consumer.
class Outcomes {
public:
    explicit Outcomes(SectionKind kind) noexcept : kind_(kind) {}

    SectionOutcome& open(std::uint64_t start_line) {
        SectionOutcome o;
        o.kind = kind_;
        o.index = static_cast<std::uint32_t>(list_.size());
        o.start_line = start_line;
        list_.push_back(std::move(o));
        return list_.back();
    }
    SectionOutcome& current() noexcept { return list_.back(); }
    std::vector<SectionOutcome>& list() noexcept { return list_; }

private:
    SectionKind kind_;
    std::vector<SectionOutcome> list_;
};

// Marks `o` malformed at `line` for `reason`; its rows go.
inline void set_malformed(SectionOutcome& o, std::string_view reason, std::uint64_t line,
                          std::string_view text) {
    o.status = Status::Malformed;
    o.reason.assign(reason);
    o.line = line;
    o.line_text.assign(text);
    o.rows.reset();
    o.parents.reset();
    o.children.clear();
}

// Marks `o` cut off by the end of the file, whose last line is `line`.
inline void set_incomplete(SectionOutcome& o, std::uint64_t line, std::string_view text) {
    o.status = Status::Incomplete;
    o.reason.assign(kEndsInside);
    o.line = line;
    o.line_text.assign(text);
}

// A consumer that the reader ends with the number of line feeds in the
// file: it learns whether the last line it got was the file's unterminated
// last line.
class SectionConsumer : public text::LineConsumer {
public:
    virtual void finish(std::uint64_t last_line, std::string_view last_line_text) = 0;
    // The outcomes so far, in file order; taken once the reader has ended
    // the consumer.
    virtual std::vector<SectionOutcome>& outcomes() noexcept = 0;
    // Sets the tables of `o`, one of this consumer's, to tables without
    // rows (for a section that ended without any).
    virtual void empty_tables(SectionOutcome& o) = 0;
    // The file has ended: a line given from now on is its last line, and has
    // no line feed.
    void at_end() noexcept { at_end_ = true; }
    // Before finish(): whether ORCA's termination line came, so that a
    // section still open at the end of a file that ORCA finished is told
    // from one that a crash cut off.
    void set_terminated(bool terminated) noexcept { terminated_ = terminated; }

protected:
    // Marks `o` malformed by the abort `a` that left a parser: at the line
    // the parser names, or else at the line of the current call.
    template <class Site>
    void malformed_by(SectionOutcome& o, const runtime::Abort& a, const Site& site,
                      std::string_view line) {
        runtime::abort_ended();
        const std::string_view reason = a.has_text() ? std::string_view(a.message()) : "";
        if (site.line != 0)
            set_malformed(o, reason, site.line, site.text);
        else
            set_malformed(o, reason, line_number(), line);
    }

    bool at_end_ = false;
    bool terminated_ = false;
};

// A kind of section the reader knows: its name (the kind of its outcomes
// and the keyword that asks for it), the flag of a Request that asks for
// it, and how its consumer is made.
struct KindEntry {
    SectionKind kind;
    std::string_view name;
    bool Request::*asked;
    std::unique_ptr<SectionConsumer> (*make)();
};

// Every kind, in the order of SectionKind.
std::span<const KindEntry> section_kinds() noexcept;

std::unique_ptr<SectionConsumer> make_soc_consumer();
std::unique_ptr<SectionConsumer> make_loewdin_consumer();
std::unique_ptr<SectionConsumer> make_rocis_soc_consumer();
std::unique_ptr<SectionConsumer> make_spectrum_consumer();
std::unique_ptr<SectionConsumer> make_socme_consumer();
std::unique_ptr<SectionConsumer> make_states_consumer();
std::unique_ptr<SectionConsumer> make_loewdin_grids_consumer();

}  // namespace kelvaro::reader
