// The Python form of the result records. Both conversions have one shape:
// each takes its records over and releases them while it converts them,
// and returns a new reference to nested dicts and lists whose keys are the
// records' field names (outputs/keys.hpp). They need the interpreter lock
// and abort when the interpreter fails.
#pragma once

#include <optional>

#include "module/outputs/casscf.hpp"
#include "module/outputs/tddft.hpp"

typedef struct _object PyObject;

namespace kelvaro::module::outputs {

namespace tddft {
PyObject* to_python(TDDFTOutput out);
}  // namespace tddft

namespace casscf {
// None when `out` is absent (the file has no Loewdin table).
PyObject* to_python(std::optional<CASSCFOutput> out);
}  // namespace casscf

using casscf::to_python;
using tddft::to_python;

}  // namespace kelvaro::module::outputs
