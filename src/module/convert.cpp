/*
 * Turns a failed dict_set into an abort whose message describes the pending Python error.
 */
#include "module/convert.hpp"

#include <string>

namespace kelvaro::outputs {

void dict_set_failed() {
    std::string m = "Failed to set_item on dict: ";
    m += runtime::describe_pending_error();
    runtime::abort_worded(std::move(m));
}

}  // namespace kelvaro::outputs
