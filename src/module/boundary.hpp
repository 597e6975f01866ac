// The call boundary between the interpreter and native code, and the
// exception class that aborts become there.
#pragma once

#include <Python.h>

#include <new>
#include <source_location>
#include <string>
#include <string_view>

#include "pycommon/pyref.hpp"
#include "runtime/abort.hpp"

namespace kelvaro::module {

using pycommon::Ref;
using runtime::Abort;
using runtime::abort_ended;

// A Python error on its way to the call boundary, which makes it the
// interpreter's pending exception: either an exception object that already
// exists, or an exception type and its argument (created at the boundary).
class PyError {
public:
    static PyError existing(Ref exception) noexcept {
        PyError e;
        e.value_ = std::move(exception);
        return e;
    }
    // `type` is a borrowed class of the interpreter (PyExc_TypeError, ...).
    static PyError make(PyObject* type, Ref argument) noexcept {
        PyError e;
        e.type_ = type;
        e.value_ = std::move(argument);
        return e;
    }
    // Makes the error the pending exception of the interpreter.
    void restore() noexcept;

private:
    PyError() = default;
    PyObject* type_ = nullptr;  // null when value_ is the exception itself
    Ref value_;
};

// Takes the pending Python error (clearing it); a SystemError when none is
// pending. An AbortException (exactly that class) coming back from Python
// resumes the abort and does not return.
PyError fetch_error();

// [[noreturn]] wrappers for the two ways an interpreter call fails.
// throw_pending: the call's Python error goes to the caller as it is.
[[noreturn]] void throw_pending();
// The interpreter failed to create an object: print and clear its pending
// error, then abort with "Python API call failed".
[[noreturn]] void interpreter_call_failed(
    std::source_location loc = std::source_location::current());

// "<type name>: <str(value)>" and the traceback of the pending error, which
// is cleared. For messages that embed a Python error.
std::string describe_pending_error();

// The process-wide AbortException class (a borrowed reference), created on
// first need; null with an error pending when it cannot be created.
PyObject* abort_exception_class() noexcept;

namespace detail {
void boundary_enter() noexcept;
// Turns a caught abort into the pending AbortException.
void raise_abort_exception(const Abort& a);
[[noreturn]] void guard_failed() noexcept;
// Memory could not be had: reported as an abort, and raised as the
// AbortException whose cause is a MemoryError.
void raise_out_of_memory() noexcept;
}  // namespace detail

// Runs `body` (which returns a Ref) on behalf of the interpreter. Returns a
// new reference, or null with exactly one Python exception pending. The
// only place where native failures become Python errors.
template <class Body>
PyObject* call_boundary(Body&& body) noexcept {
    detail::boundary_enter();
    PyObject* result = nullptr;
    try {
        try {
            result = body().release();
        } catch (const Abort& a) {
            abort_ended();
            detail::raise_abort_exception(a);
        } catch (PyError& e) {
            e.restore();
        } catch (const std::bad_alloc&) {
            detail::raise_out_of_memory();
        }
    } catch (...) {
        detail::guard_failed();
    }
    return result;
}

}  // namespace kelvaro::module
