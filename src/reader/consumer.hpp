// What every section consumer of the reader shares: the outcomes it
// collects, how a fault that leaves a parser marks one malformed, and the
// frame (ConsumerFrame) that takes each line the same way in every consumer.
// One consumer per kind of section, each in its own file, listed in kinds.hpp.
// Nothing here needs Python.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parsers/section.hpp"
#include "reader/arrow.hpp"
#include "reader/read.hpp"
#include "reader/schema.hpp"
#include "runtime/abort.hpp"
#include "text/line_stream.hpp"
#include "text/utf8.hpp"

namespace kelvaro::reader {

// The dictionary index of `text` in `b`, added if new. A dictionary past
// its size holds no more text: as for any allocation that fails.
inline std::int32_t interned(reader::TextBuilder& b, std::string_view text) {
    const std::int32_t i = b.intern(text);
    if (i == reader::TextBuilder::kFull) throw std::bad_alloc();
    return i;
}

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

// The frame of a consumer `Derived` whose sections are built in a
// `Columns` (with `void finish(SectionOutcome&) &&`, which sets an
// outcome's tables). It takes every line the same way: a last line cut off
// by the end of the file is not read inside a section (it may be cut
// anywhere, "0.84" of "0.840103"; finish() tells the section incomplete),
// a line that is not UTF-8 makes the open section malformed, and any other
// line is read. After a fault the section's rows go and the
// parser starts anew; a section that ends has its columns finished, and is
// Empty without parents.
//
// What `Derived` gives (the frame is its friend):
//   bool open() const          a section is open
//   void read(std::string_view) a line to read (valid UTF-8)
//   void restart()             after a fault: the parser looks for the next title
// and, where it differs from the frame's own:
//   bool cut_at_end() const    the last line, without its line feed, is not read
//                              (open())
//   bool passes_over(line)     a line that is not read, or read otherwise,
//                              before the UTF-8 check (none)
//   void not_utf8(line)        (the open section is malformed)
//   void drop()                after a fault (the columns go; restart())
//   void aborted(abort, line)  a parser's abort (malformed at its fault_site(),
//                              then drop()); fault_site() is needed for it
//   static Columns none()      the columns of a section without rows, for
//                              empty_tables() (Columns())
template <class Derived, class Columns>
class ConsumerFrame : public SectionConsumer {
public:
    explicit ConsumerFrame(SectionKind kind) : outcomes_(kind) {}

    void line(std::string_view line) final {
        Derived& d = self();
        if (at_end_ && d.cut_at_end()) return;
        if (d.passes_over(line)) return;
        if (!text::is_valid_utf8(line)) {
            d.not_utf8(line);
            return;
        }
        d.read(line);
    }

    std::vector<SectionOutcome>& outcomes() noexcept final { return outcomes_.list(); }
    void empty_tables(SectionOutcome& o) final { Derived::none().finish(o); }

protected:
    // Runs `call` into a parser that aborts on a line it cannot read;
    // `line` is the line of the call, if any.
    template <class F>
    void guarded(std::string_view line, F&& call) {
        try {
            call();
        } catch (runtime::Abort& a) {
            self().aborted(a, line);
        }
    }

    // Marks the open section malformed at the line being read.
    void malformed(std::string_view reason, std::string_view line) {
        set_malformed(outcomes_.current(), reason, line_number(), line);
        self().drop();
    }

    // Hands `line` to `parser`, a table parser whose rows go to its sink as
    // it reads them, and does what its Step says to the open section: End
    // closes it, and Fault makes it malformed at the line, for the parser's
    // reason().
    template <class Parser>
    void read_into(Parser& parser, std::string_view line) {
        switch (parser.line(line)) {
            case parsers::section::Step::More:
            case parsers::section::Step::Row:  // its rows go to the sink
                break;
            case parsers::section::Step::End:
                close();
                break;
            case parsers::section::Step::Fault:
                malformed(parser.reason(), line);
                break;
        }
    }

    // The open section has ended: its tables are set.
    void close() {
        SectionOutcome& o = outcomes_.current();
        if (columns_) {
            std::move(*columns_).finish(o);
            columns_.reset();
        }
        if (o.status == Status::Ok && (o.parents == nullptr || o.parents->num_rows() == 0))
            o.status = Status::Empty;
    }

    // The file ends inside the open section, after `last_line`: what was
    // read of it is kept (given only on request).
    void close_cut(std::uint64_t last_line, std::string_view last_line_text) {
        close();
        set_incomplete(outcomes_.current(), last_line, last_line_text);
    }

    // The frame's own ways, for a `Derived` that has none of its own.
    static Columns none() { return Columns(); }
    bool cut_at_end() const noexcept { return self().open(); }
    bool passes_over(std::string_view) noexcept { return false; }
    void not_utf8(std::string_view line) {
        if (self().open()) malformed(kNotUtf8, line);
    }
    void drop() {
        columns_.reset();
        self().restart();
    }
    void aborted(const runtime::Abort& a, std::string_view line) {
        malformed_by(outcomes_.current(), a, self().fault_site(), line);
        self().drop();
    }

    Outcomes outcomes_;
    std::optional<Columns> columns_;  // while a section is open

private:
    Derived& self() noexcept { return static_cast<Derived&>(*this); }
    const Derived& self() const noexcept { return static_cast<const Derived&>(*this); }
};

// A kind of section the reader knows: its name (the kind of its outcomes
// and the keyword that asks for it), the flag of a Request that asks for
// it, how its consumer is made, and its schema.
struct KindEntry {
    SectionKind kind;
    std::string_view name;
    bool Request::*asked;
    std::unique_ptr<SectionConsumer> (*make)();
    std::span<const ColumnSpec> (*columns)() noexcept;
};

// Every kind, in the order of SectionKind.
std::span<const KindEntry> section_kinds() noexcept;

// Defined by each kind's consumer, beside its schema: how it is made, and
// the columns of its tables.
#define KELVARO_KIND_FACTORY(Kind, name, what)                 \
    std::unique_ptr<SectionConsumer> make_##name##_consumer(); \
    std::span<const ColumnSpec> name##_columns() noexcept;
KELVARO_READER_KINDS(KELVARO_KIND_FACTORY)
#undef KELVARO_KIND_FACTORY

}  // namespace kelvaro::reader
