#include "module/boundary.hpp"

#include <cstdlib>
#include <mutex>
#include <string>

#include "runtime/report.hpp"

namespace kelvaro::module {

using runtime::abort_resumed;
using runtime::abort_worded;
using runtime::kOutOfMemory;
using runtime::kPythonCallFailed;
using runtime::write_stderr;

namespace {

// The class cell: filled once, under the interpreter lock, never released.
PyObject* g_abort_class = nullptr;

constexpr const char* kAbortDoc =
    "\n"
    "Raised when the native code of kelvaro aborts.\n"
    "\n"
    "Like SystemExit, it derives from BaseException and not from Exception, so that it\n"
    "will typically propagate all the way up the stack and make the interpreter exit.\n"
    "Catch it by its class, taken from a raised instance, or with BaseException.\n";

// Kept only because the call protocol has every boundary entry drain a queue
// of reference releases requested without the interpreter lock. Every
// reference of this module is dropped with the lock held, so there is no
// queue to drain and the entry only takes and drops this mutex.
std::mutex g_deferred_mutex;

// str() of `o` as UTF-8, or `fallback` (with any error cleared).
std::string str_or(PyObject* o, std::string_view fallback) {
    Ref s = Ref::steal(PyObject_Str(o));
    if (s) {
        Py_ssize_t n = 0;
        if (const char* u = PyUnicode_AsUTF8AndSize(s.get(), &n))
            return std::string(u, static_cast<std::size_t>(n));
    }
    PyErr_Clear();
    return std::string(fallback);
}

}  // namespace

void PyError::restore() noexcept {
    if (type_ == nullptr) {
        PyErr_SetRaisedException(value_.release());
        return;
    }
    if (PyExceptionClass_Check(type_)) {
        PyErr_SetObject(type_, value_.get());
    } else {
        PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
    }
}

PyObject* abort_exception_class() noexcept {
    if (g_abort_class != nullptr) return g_abort_class;
    PyObject* cls = PyErr_NewExceptionWithDoc("kelvaro_runtime.AbortException", kAbortDoc,
                                              PyExc_BaseException, nullptr);
    if (cls == nullptr) return nullptr;
    // The interpreter may have let another thread in meanwhile: first stored wins.
    if (g_abort_class != nullptr) {
        Py_DECREF(cls);
        return g_abort_class;
    }
    g_abort_class = cls;
    return cls;
}

PyError fetch_error() {
    Ref exc = Ref::steal(PyErr_GetRaisedException());
    if (!exc)
        return PyError::make(
            PyExc_SystemError,
            Ref::steal(PyUnicode_FromString("attempted to fetch exception but none was set")));
    PyObject* cls = abort_exception_class();
    if (cls == nullptr) {
        // Keep the first error; the failure to create the class is dropped.
        PyErr_Clear();
    } else if (Py_TYPE(exc.get()) == reinterpret_cast<PyTypeObject*>(cls)) {
        std::string message =
            str_or(exc.get(), "an abort from Python code was fetched without a message");
        write_stderr(
            "kelvaro: resuming an abort after fetching its exception from Python\n"
            "Python stack trace below:\n");
        PyErr_SetRaisedException(exc.release());
        PyErr_PrintEx(0);
        abort_resumed(std::move(message));
    }
    return PyError::existing(std::move(exc));
}

void throw_pending() {
    throw fetch_error();
}

void interpreter_call_failed(std::source_location loc) {
    if (!PyErr_Occurred())
        PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    PyErr_Print();
    abort_worded(std::string(kPythonCallFailed), loc);
}

std::string describe_pending_error() {
    Ref exc = Ref::steal(PyErr_GetRaisedException());
    if (!exc) return "no Python error was set";
    std::string d = Py_TYPE(exc.get())->tp_name;
    d += ": ";
    d += str_or(exc.get(), "<str() failed>");
    Ref tb = Ref::steal(PyException_GetTraceback(exc.get()));
    if (tb && tb.get() != Py_None) {
        Ref mod = Ref::steal(PyImport_ImportModule("traceback"));
        Ref lines =
            mod ? Ref::steal(PyObject_CallMethod(mod.get(), "format_tb", "O", tb.get())) : Ref();
        if (lines) {
            Ref empty = Ref::steal(PyUnicode_FromString(""));
            Ref joined = empty ? Ref::steal(PyUnicode_Join(empty.get(), lines.get())) : Ref();
            if (joined) d += "\n" + str_or(joined.get(), "");
        }
        PyErr_Clear();
    }
    return d;
}

namespace detail {

void boundary_enter() noexcept {
    std::lock_guard<std::mutex> lock(g_deferred_mutex);
}

void raise_abort_exception(const Abort& a) {
    const std::string& text =
        a.has_text() ? a.message() : std::string("the native code of kelvaro aborted");
    PyObject* cls = abort_exception_class();
    if (cls == nullptr) interpreter_call_failed();
    Ref msg = Ref::steal(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
    if (!msg) interpreter_call_failed();
    Ref args = Ref::steal(PyTuple_Pack(1, msg.get()));
    if (!args) interpreter_call_failed();
    PyErr_SetObject(cls, args.get());
}

void guard_failed() noexcept {
    // Raised while the abort that got here still counts as unwinding: the
    // report is written and the process ends.
    try {
        abort_worded(
            "an abort was not caught at the boundary between native code and the "
            "interpreter");
    } catch (...) {}
    std::abort();
}

void raise_out_of_memory() noexcept {
    // By now the unwinding has released what the call held, so that the
    // report and the exception can usually be made; if even that fails, a
    // fixed notice and the interpreter's own MemoryError stand in.
    bool raised = false;
    try {
        try {
            abort_worded(std::string(kOutOfMemory));
        } catch (const Abort& a) {
            abort_ended();
            raise_abort_exception(a);
            raised = true;
        }
    } catch (const Abort&) {
        abort_ended();  // the exception could not be made
        PyErr_Clear();
    } catch (...) {
        PyErr_Clear();
    }
    if (!raised) {
        write_stderr("kelvaro: memory allocation failed\n");
        PyErr_NoMemory();
        return;
    }
    // The MemoryError becomes the AbortException's cause.
    Ref abort = Ref::steal(PyErr_GetRaisedException());
    PyErr_NoMemory();
    Ref cause = Ref::steal(PyErr_GetRaisedException());
    if (abort && cause) PyException_SetCause(abort.get(), cause.release());
    PyErr_SetRaisedException(abort.release());
}

}  // namespace detail

}  // namespace kelvaro::module
