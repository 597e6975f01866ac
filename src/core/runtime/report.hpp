// The abort report written to file descriptor 2. Nothing here needs Python.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace kelvaro::runtime {

enum class BacktraceMode : unsigned char { Off, Short, Full };

// Writes the report of an abort: the "thread '<unnamed>' aborted at" line,
// the message, and the backtrace that `mode` selects (with the one-time note
// of the process when it is off). Failed writes are ignored.
void write_report(std::string_view message, const std::source_location& loc, BacktraceMode mode);

// The same report in two steps, for an abort whose report must wait: the
// text with the backtrace of the place where it was raised, and, later, its
// writing (the one-time note is added then, if it is still due).
std::string compose_report(std::string_view message, const std::source_location& loc,
                           BacktraceMode mode);
void write_composed_report(std::string report, BacktraceMode mode);

// The process-wide setting from KELVARO_BACKTRACE, read at the first call.
BacktraceMode backtrace_setting() noexcept;

// Writes all of `text` to file descriptor 2, retrying short writes.
void write_stderr(std::string_view text) noexcept;

}  // namespace kelvaro::runtime
