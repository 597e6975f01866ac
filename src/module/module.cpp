// The module kelvaro: its entry point and its two functions.
#include <Python.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <atomic>
#include <string>
#include <string_view>

#include "io/read_file.hpp"
#include "module/boundary.hpp"
#include "module/parsers/casscf/casscf.hpp"
#include "module/parsers/tddft/tddft.hpp"
#include "module/to_python.hpp"
#include "pycommon/pyref.hpp"

namespace kelvaro::module {

namespace {

using module::PyError;
using pycommon::Ref;

PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT,
    "kelvaro",  // m_name
    "",         // m_doc
    0,          // m_size
    nullptr,    // m_methods: the functions are added after creation
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

std::atomic<bool> g_initialized{false};

// Attribute names interned once for the life of the process.
PyObject* interned(const char* name, PyObject*& cell) {
    if (cell == nullptr) {
        cell = PyUnicode_InternFromString(name);
        if (cell == nullptr) module::throw_pending();
    }
    return cell;
}
PyObject* g_all_name = nullptr;
PyObject* g_name_name = nullptr;
PyObject* g_qualname_name = nullptr;

[[noreturn]] void raise_type_error(std::string_view message) {
    Ref arg = Ref::steal(
        PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
    if (!arg) module::throw_pending();
    throw PyError::make(PyExc_TypeError, std::move(arg));
}

// The __qualname__ of `o`'s type, or a fixed text when it cannot be read.
std::string type_qualname(PyObject* o) {
    PyObject* key = interned("__qualname__", g_qualname_name);
    Ref q = Ref::steal(PyObject_GetAttr(reinterpret_cast<PyObject*>(Py_TYPE(o)), key));
    if (q && PyUnicode_Check(q.get())) {
        Py_ssize_t n = 0;
        if (const char* s = PyUnicode_AsUTF8AndSize(q.get(), &n))
            return std::string(s, static_cast<std::size_t>(n));
    }
    if (PyErr_Occurred()) {
        // An AbortException raised by user code resumes here; others are dropped.
        PyError dropped = module::fetch_error();
        (void)dropped;
    }
    return "<failed to extract type name>";
}

// ---------------------------------------------------------------------------
// Argument binding: one parameter, `filename`, by position or by keyword.

constexpr std::string_view kParam = "filename";

PyObject* bind_filename(const char* display, PyObject* const* args, Py_ssize_t nargsf,
                        PyObject* kwnames) {
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (nargs > 1)
        raise_type_error(std::string(display) + " takes 1 positional arguments but " +
                         std::to_string(nargs) + " were given");
    PyObject* slot = nargs == 1 ? args[0] : nullptr;
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t i = 0; i < nkw; ++i) {
        PyObject* name = PyTuple_GET_ITEM(kwnames, i);
        Py_ssize_t len = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(name, &len);
        if (utf8 == nullptr) PyErr_Clear();  // no UTF-8 form: matches nothing
        if (utf8 != nullptr && std::string_view(utf8, static_cast<std::size_t>(len)) == kParam) {
            if (slot != nullptr)
                raise_type_error(std::string(display) +
                                 " got multiple values for argument 'filename'");
            slot = args[nargs + i];
            continue;
        }
        // The keyword's str(), with characters that have no UTF-8 form shown
        // as replacement characters.
        Ref text = Ref::steal(PyObject_Str(name));
        if (!text) module::throw_pending();
        Ref bytes = Ref::steal(PyUnicode_AsEncodedString(text.get(), "utf-8", "surrogatepass"));
        if (!bytes) module::throw_pending();
        std::string m(display);
        m += " got an unexpected keyword argument '";
        m.append(PyBytes_AS_STRING(bytes.get()),
                 static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
        m += '\'';
        raise_type_error(m);
    }
    if (slot == nullptr)
        raise_type_error(std::string(display) +
                         " missing 1 required positional argument: 'filename'");
    return slot;
}

// The UTF-8 form of the bound object, used in place.
std::string_view extract_path(PyObject* obj) {
    if (!PyUnicode_Check(obj)) {
        std::string m = "argument 'filename': '";
        m += type_qualname(obj);
        m += "' object cannot be converted to 'PyString'";
        // Raised as a new error without cause or context.
        Ref arg = Ref::steal(
            PyUnicode_DecodeUTF8(m.data(), static_cast<Py_ssize_t>(m.size()), "replace"));
        if (!arg) module::throw_pending();
        Ref exc = Ref::steal(PyObject_CallOneArg(PyExc_TypeError, arg.get()));
        if (!exc) module::throw_pending();
        PyException_SetCause(exc.get(), nullptr);
        throw PyError::existing(std::move(exc));
    }
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(obj, &n);
    if (s == nullptr) module::throw_pending();  // UnicodeEncodeError, unchanged
    return std::string_view(s, static_cast<std::size_t>(n));
}

// Pauses the cyclic garbage collector while a result is built: no Python
// code runs meanwhile and the new objects cannot form cycles, so collections
// triggered by the many allocations would be wasted work.
class GcPause {
public:
    GcPause() noexcept : was_enabled_(PyGC_Disable()) {}
    GcPause(const GcPause&) = delete;
    GcPause& operator=(const GcPause&) = delete;
    ~GcPause() {
        if (was_enabled_) PyGC_Enable();
    }

private:
    int was_enabled_;
};

// While a result is built, each arena that the interpreter's small-object
// allocator maps (1 MiB) has all its pages faulted in at once, with one
// call, instead of one fault per page as objects fill it: a result of a
// gigabyte otherwise takes a quarter of a million faults, a third of the
// call's time. The interpreter's own arena allocator still maps and unmaps
// every arena, so arenas made meanwhile are released as any other. The
// stand-in keeps the interpreter's context pointer, so that a reader of
// the allocator that sees part of the old and part of the new one still
// gets a working pair.
#if defined(__linux__)
// MADV_POPULATE_WRITE (Linux 5.14) where the system headers predate it; an
// older kernel refuses it, and the pages are then faulted in as before.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

PyObjectArenaAllocator g_interpreter_arenas{};

void* populated_arena(void* ctx, std::size_t size) {
    void* arena = g_interpreter_arenas.alloc(ctx, size);
    if (arena != nullptr) (void)::madvise(arena, size, MADV_POPULATE_WRITE);
    return arena;
}

void free_arena(void* ctx, void* arena, std::size_t size) {
    g_interpreter_arenas.free(ctx, arena, size);
}

class PopulatedArenas {
public:
    PopulatedArenas() noexcept {
        PyObjectArenaAllocator current{};
        PyObject_GetArenaAllocator(&current);
        if (current.alloc == nullptr || current.alloc == populated_arena) return;
        g_interpreter_arenas = current;
        PyObjectArenaAllocator populated{current.ctx, populated_arena, free_arena};
        PyObject_SetArenaAllocator(&populated);
        standing_in_ = true;
    }
    PopulatedArenas(const PopulatedArenas&) = delete;
    PopulatedArenas& operator=(const PopulatedArenas&) = delete;
    ~PopulatedArenas() {
        if (!standing_in_) return;
        PyObjectArenaAllocator current{};
        PyObject_GetArenaAllocator(&current);
        if (current.alloc == populated_arena) PyObject_SetArenaAllocator(&g_interpreter_arenas);
    }

private:
    bool standing_in_ = false;
};
#else
class PopulatedArenas {};
#endif

// The body shared by both functions: bind and extract the path, stream the
// file through the parser, convert. The parser, with all it kept of the
// file, is gone before the result is built.
template <class Parser>
PyObject* parse_entry(const char* display, PyObject* const* args, Py_ssize_t nargsf,
                      PyObject* kwnames) {
    return module::call_boundary([&] {
        PyObject* bound = bind_filename(display, args, nargsf, kwnames);
        const std::string_view path = extract_path(bound);
        GcPause pause;
        auto out = [&] {
            Parser parser;
            io::read_file(path, parser);
            return parser.finish();
        }();
        PopulatedArenas arenas;
        return Ref::steal(module::outputs::to_python(std::move(out)));
    });
}

PyObject* parse_tddft_entry(PyObject*, PyObject* const* args, Py_ssize_t nargsf,
                            PyObject* kwnames) {
    return parse_entry<module::parsers::tddft::TddftParser>("parse_tddft()", args, nargsf, kwnames);
}

PyObject* parse_casscf_entry(PyObject*, PyObject* const* args, Py_ssize_t nargsf,
                             PyObject* kwnames) {
    return parse_entry<module::parsers::casscf::CasscfParser>("parse_casscf()", args, nargsf,
                                                              kwnames);
}

// Method records live as long as the process.
PyMethodDef g_parse_tddft_def = {
    "parse_tddft", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse_tddft_entry)),
    METH_FASTCALL | METH_KEYWORDS, "parse_tddft(filename)\n--\n\n"};
PyMethodDef g_parse_casscf_def = {
    "parse_casscf", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(parse_casscf_entry)),
    METH_FASTCALL | METH_KEYWORDS, "parse_casscf(filename)\n--\n\n"};

void add_function(const Ref& module, PyMethodDef* def) {
    const char* module_name = PyModule_GetName(module.get());
    if (module_name == nullptr) module::throw_pending();
    Ref name_str = Ref::steal(PyUnicode_FromString(module_name));
    if (!name_str) module::throw_pending();
    Ref func = Ref::steal(PyCMethod_New(def, module.get(), name_str.get(), nullptr));
    if (!func) module::throw_pending();
    Ref name = Ref::steal(PyObject_GetAttr(func.get(), interned("__name__", g_name_name)));
    if (!name) module::throw_pending();
    if (!PyUnicode_Check(name.get())) {
        std::string m =
            "'" + type_qualname(name.get()) + "' object cannot be converted to 'PyString'";
        raise_type_error(m);
    }
    PyObject* all_key = interned("__all__", g_all_name);
    Ref all = Ref::steal(PyObject_GetAttr(module.get(), all_key));
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) module::throw_pending();
        PyErr_Clear();
        all = Ref::steal(PyList_New(0));
        if (!all) module::throw_pending();
        if (PyObject_SetAttr(module.get(), all_key, all.get()) < 0) module::throw_pending();
    }
    if (!PyList_Check(all.get()))
        raise_type_error("'" + type_qualname(all.get()) +
                         "' object cannot be converted to 'PyList'");
    if (PyList_Append(all.get(), name.get()) < 0) {
        std::string m = "could not append __name__ to __all__: ";
        m += module::describe_pending_error();
        runtime::abort_worded(std::move(m));
    }
    if (PyObject_SetAttr(module.get(), name.get(), func.get()) < 0) module::throw_pending();
}

PyObject* init_module() {
    return module::call_boundary([] {
        Ref module = Ref::steal(PyModule_Create2(&g_module_def, 1013));
        if (!module) module::throw_pending();
        if (g_initialized.exchange(true)) {
            module = Ref();
            Ref arg = Ref::steal(PyUnicode_FromString(
                "kelvaro is already initialized: such modules may only be initialized once per "
                "interpreter process"));
            if (!arg) module::throw_pending();
            throw PyError::make(PyExc_ImportError, std::move(arg));
        }
        add_function(module, &g_parse_tddft_def);
        add_function(module, &g_parse_casscf_def);
        return module;
    });
}

}  // namespace

}  // namespace kelvaro::module

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_kelvaro() {
    return kelvaro::module::init_module();
}
