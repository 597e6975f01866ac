// The abort: the one way native code reports a failure.
//
// Raising an abort writes its report to file descriptor 2 at once and then
// throws an Abort, which unwinds (releasing everything the abandoned steps
// own through their destructors) to the call boundary, the only place that
// catches it. Nothing here needs Python.
#pragma once

#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace kelvaro::runtime {

// The thrown object. Deliberately not derived from std::exception, so that
// no handler for standard exceptions can swallow an abort by accident.
class Abort {
public:
    Abort(std::string message, std::source_location location) noexcept
        : message_(std::move(message)), location_(location), has_text_(true) {}
    // An abort that carries no text at all (an empty text is still a text).
    explicit Abort(std::source_location location) noexcept
        : location_(location), has_text_(false) {}
    // An abort raised while reports are held, with its report composed.
    Abort(std::string message, std::source_location location, std::string report) noexcept
        : message_(std::move(message)),
          location_(location),
          has_text_(true),
          report_(std::move(report)) {}

    const std::string& message() const noexcept { return message_; }
    bool has_text() const noexcept { return has_text_; }
    const std::source_location& location() const noexcept { return location_; }

private:
    friend class HeldAbort;

    std::string message_;
    std::source_location location_;
    bool has_text_;
    // The report of an abort raised while reports were held, composed where
    // it was raised and not written yet; empty otherwise.
    std::string report_;
};

inline constexpr std::string_view kMissingValue = "expected value is missing";
inline constexpr std::string_view kFailedResultPrefix = "value is unusable: ";
inline constexpr std::string_view kPythonCallFailed = "Python API call failed";
inline constexpr std::string_view kOutOfMemory = "memory allocation failed";

// Worded abort: the message is exactly `message`.
[[noreturn]] void abort_worded(std::string message,
                               std::source_location loc = std::source_location::current());

// A value that had to be present is absent.
[[noreturn]] void abort_missing(std::source_location loc = std::source_location::current());

// A result holding an error was used as a value; `description` describes
// the error ("invalid integer: InvalidDigit", an I/O error, ...).
[[noreturn]] void abort_failed(std::string_view description,
                               std::source_location loc = std::source_location::current());

// Continues as an abort with `message` without writing a new report (the
// caller has already written what the user needs to see).
[[noreturn]] void abort_resumed(std::string message,
                                std::source_location loc = std::source_location::current());

// Ends the abort that a call boundary (or a test harness) has caught on
// this thread.
void abort_ended() noexcept;

// While one lives on this thread, an abort writes no report and composes
// none (no backtrace is taken): for callers that turn aborts into data, such
// as the reader face, which returns a malformed section as an outcome. The
// abort still unwinds as always and must still be ended (abort_ended) by
// whoever catches it. An abort raised while another unwinds still ends the
// process after its report.
class QuietAborts {
public:
    QuietAborts() noexcept;
    ~QuietAborts();
    QuietAborts(const QuietAborts&) = delete;
    QuietAborts& operator=(const QuietAborts&) = delete;
};

// A fault that must wait: while a file is still being read, a read error or
// invalid UTF-8 further on is the one to report, so a parse fault found
// early is kept here, with its report composed (backtrace included) but not
// written, and raised once the file has turned out to be readable. Besides
// the call boundary, this is the one place that catches an abort.
class HeldAbort {
public:
    // Runs f() with the reports of its aborts held. Returns true when f
    // returned; when it aborted, keeps the abort and returns false.
    template <class F>
    bool run(F&& f) {
        enter_hold();
        try {
            f();
        } catch (Abort& a) {
            leave_hold();
            keep(std::move(a));
            return false;
        } catch (...) {
            leave_hold();
            throw;
        }
        leave_hold();
        return true;
    }

    bool holds() const noexcept { return held_; }

    // Raises the kept abort again: its report is written now, unless
    // reports are still held here (an enclosing HeldAbort then keeps it).
    [[noreturn]] void raise();

private:
    static void enter_hold() noexcept;
    static void leave_hold() noexcept;
    void keep(Abort&& a) noexcept;

    bool held_ = false;
    Abort abort_{std::source_location::current()};
};

// Number of aborts raised on this thread and not yet ended.
int abort_count() noexcept;

}  // namespace kelvaro::runtime
