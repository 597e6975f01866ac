#include "runtime/abort.hpp"

#include <cstdlib>
#include <utility>

#include "runtime/report.hpp"

namespace kelvaro::runtime {

namespace {

thread_local int t_abort_count = 0;
thread_local bool t_report_mark = false;
// Depth of the HeldAbort::run calls on this thread: reports are held inside.
thread_local int t_hold_depth = 0;
// Depth of the QuietAborts on this thread: no report is written or composed.
thread_local int t_quiet_depth = 0;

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
    if (t_quiet_depth > 0 && !nested) throw Abort(std::move(message), loc);
    if (report && !nested && t_hold_depth > 0) {
        t_report_mark = true;
        std::string text = compose_report(message, loc, backtrace_setting());
        t_report_mark = false;
        throw Abort(std::move(message), loc, std::move(text));
    }
    if (report || nested) {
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

int abort_count() noexcept {
    return t_abort_count;
}

QuietAborts::QuietAborts() noexcept {
    ++t_quiet_depth;
}

QuietAborts::~QuietAborts() {
    --t_quiet_depth;
}

void HeldAbort::enter_hold() noexcept {
    ++t_hold_depth;
}

void HeldAbort::leave_hold() noexcept {
    --t_hold_depth;
}

void HeldAbort::keep(Abort&& a) noexcept {
    abort_ended();
    abort_ = std::move(a);
    held_ = true;
}

void HeldAbort::raise() {
    held_ = false;
    ++t_abort_count;
    if (t_hold_depth == 0 && !abort_.report_.empty())
        write_composed_report(std::exchange(abort_.report_, std::string()), backtrace_setting());
    throw std::move(abort_);
}

}  // namespace kelvaro::runtime
