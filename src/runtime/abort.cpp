/*
 * Counts, reports and throws aborts, with the count and the report mark kept per thread. The
 * raising functions differ only in their message and in whether they ask for a report; raise_abort
 * does the rest. Whoever catches an Abort must call abort_ended, or the next abort on that thread
 * counts as nested and ends the process.
 */
#include "runtime/abort.hpp"

#include <cstdlib>

#include "runtime/report.hpp"

namespace kelvaro::runtime {

namespace {

thread_local int t_abort_count = 0;
thread_local bool t_report_mark = false;

[[noreturn]] __attribute__((noinline)) void raise_abort(std::string message,
                                                        std::source_location loc, bool report) {
    ++t_abort_count;
    if (t_report_mark) {
        write_stderr("thread '<unnamed>' aborted while processing an abort. aborting.\n");
        std::abort();
    }
    // A second abort on this thread means one is already unwinding: report
    // it in full, then end the process, since unwinding cannot go on.
    const bool nested = t_abort_count >= 2;
    if (report || nested) {
        // Set while the report is written, so that an abort raised by write_report itself ends the
        // process at the check above instead of recursing.
        t_report_mark = true;
        write_report(message, loc, nested ? BacktraceMode::Full : backtrace_setting());
        t_report_mark = false;
    }
    if (nested) std::abort();
    throw Abort(std::move(message), loc);
}

}  // namespace

void abort_worded(std::string message, std::source_location loc) {
    raise_abort(std::move(message), loc, true);
}

void abort_missing(std::source_location loc) {
    raise_abort(std::string(kMissingValue), loc, true);
}

void abort_failed(std::string_view description, std::source_location loc) {
    std::string message(kFailedResultPrefix);
    message += description;
    raise_abort(std::move(message), loc, true);
}

void abort_resumed(std::string message, std::source_location loc) {
    raise_abort(std::move(message), loc, false);
}

void abort_ended() noexcept {
    if (t_abort_count > 0) --t_abort_count;
}

int abort_count() noexcept { return t_abort_count; }

}  // namespace kelvaro::runtime
