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

    const std::string& message() const noexcept { return message_; }
    bool has_text() const noexcept { return has_text_; }
    const std::source_location& location() const noexcept { return location_; }

private:
    std::string message_;
    std::source_location location_;
    bool has_text_;
};

inline constexpr std::string_view kMissingValue = "expected value is missing";
inline constexpr std::string_view kFailedResultPrefix = "value is unusable: ";
inline constexpr std::string_view kPythonCallFailed = "Python API call failed";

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

// Number of aborts raised on this thread and not yet ended.
int abort_count() noexcept;

}  // namespace kelvaro::runtime
