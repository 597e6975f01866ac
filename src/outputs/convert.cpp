/*
 * Adds a pair to a Python dict and, when that fails, aborts with a message that includes Python's
 * pending error.
 */
#include "outputs/convert.hpp"

#include <string>

namespace kelvaro::outputs {

void dict_set(const Ref& dict, const Ref& key, const Ref& value) {
    if (PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) {
        std::string m = "Failed to set_item on dict: ";
        m += runtime::describe_pending_error();
        runtime::abort_worded(std::move(m));
    }
}

}  // namespace kelvaro::outputs
