/*
 * Ends a failed number reading with an abort that names the number kind, the error and the
 * caller's place.
 */
#include "parsers/read.hpp"

namespace kelvaro::parsers {

void abort_read_failure(bool integer, numbers::ReadError error, std::source_location loc) {
    std::string description = integer ? "invalid integer: " : "invalid real number: ";
    description += numbers::error_name(error);
    runtime::abort_failed(description, loc);
}

}  // namespace kelvaro::parsers
