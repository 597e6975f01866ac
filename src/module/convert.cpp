/*
 * Turns a failed dict insertion into an abort quoting Python's error.
 */
#include "module/convert.hpp"

#include <string>

namespace kelvaro::module::outputs {

void dict_set_failed() {
    std::string m = "Failed to set_item on dict: ";
    // Also clears the pending error before the abort unwinds.
    m += module::describe_pending_error();
    runtime::abort_worded(std::move(m));
}

}  // namespace kelvaro::module::outputs
