// The call boundary of the reader face: where a C++ failure inside one of
// its entry points becomes the Python exception that the call raises.
//
// Unlike the kelvaro module's, it writes nothing to fd 2 and never raises
// AbortException: the reader turns parse faults into data before they get
// here, so whatever still arrives is a failure of the call itself.
#pragma once

#include <Python.h>

#include <exception>
#include <new>

#include "pycommon/pyref.hpp"
#include "runtime/abort.hpp"

namespace kelvaro::reader {

// Thrown when a C-API call failed: the interpreter's error is already set.
struct PythonErrorSet {};

[[noreturn]] inline void throw_pending() {
    throw PythonErrorSet{};
}

// Runs `body` (which returns a pycommon::Ref) for the interpreter. Returns a
// new reference, or null with exactly one Python exception pending.
template <class Body>
PyObject* call_boundary(Body&& body) noexcept {
    try {
        return body().release();
    } catch (const PythonErrorSet&) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_SystemError, "a call failed without setting an error");
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const runtime::Abort& a) {
        // Only a fault in the reader itself gets here: its aborts are quiet
        // and become sections' outcomes where they are raised.
        runtime::abort_ended();
        PyErr_Format(PyExc_SystemError, "kelvaro_tools._reader: %s", a.message().c_str());
    } catch (const std::exception& e) {
        PyErr_Format(PyExc_SystemError, "kelvaro_tools._reader: %s", e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "kelvaro_tools._reader: unknown C++ exception");
    }
    return nullptr;
}

}  // namespace kelvaro::reader
