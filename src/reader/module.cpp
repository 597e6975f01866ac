// The module kelvaro_tools._reader: its entry point, its types and its
// functions (one method table).
#include <Python.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "pycommon/pyref.hpp"
#include "reader/arrow.hpp"
#include "reader/boundary.hpp"
#include "reader/consumer.hpp"
#include "reader/results.hpp"
#include "reader/table_object.hpp"

namespace kelvaro::reader {

namespace {

using pycommon::Ref;

// ---------------------------------------------------------------------------
// _example_table(): a table with one column of each kind, for the tests of
// the Arrow export. Its content is listed in tests/python/test_reader_arrow.py.

std::shared_ptr<const reader::Table> example_table() {
    using reader::Nullable;
    // Ten rows take two bytes of a bitmap that has one bit per row: indexes 0 to 7 lie in the
    // first, 8 and 9 in the second. A list below with fewer than kRows values would still compile,
    // its last rows silently null or zero.
    constexpr std::size_t kRows = 10;
    // Nulls fall on the first and last rows of a byte of the bitmap and on
    // the first row of the next one.
    constexpr std::optional<std::uint32_t> kRoot[kRows] = {
        300, std::nullopt, 1, 2, 3, 4, 5, 65'536, std::nullopt, 4'294'967'295};
    // The null at index 7 is the last bit of the bitmap's first byte. 255 is the largest value of
    // the type, and the zeros must stay distinct from the null.
    constexpr std::optional<std::uint8_t> kSpin[kRows] = {0, 1, 2, 3, 255, 1, 1, std::nullopt,
                                                          0, 2};
    constexpr std::optional<std::int8_t> kMs[kRows] = {-128,         -1, 0, 1, 127,
                                                       std::nullopt, 0,  0, 0, 0};
    // 1e-45f rounds to the smallest subnormal float and 3.4028235e38f is the largest finite one.
    // -0.0f equals 0.0f in a comparison, so only a look at its sign shows whether it was kept.
    constexpr std::optional<float> kWeight[kRows] = {
        std::nullopt, 0.5f, 0.25f, 1e-45f, -0.0f, 3.4028235e38f, 1.5f, 0.125f, 2.0f, std::nullopt};
    constexpr float kEnergy[kRows] = {0.0f,     -1.5f, 2.25f, -1234.5f, 1e-3f,
                                      6.02e23f, -0.0f, 7.0f,  0.1f,     -2.5f};
    // The first literal is wider than 32 bits before its minus sign applies; the braces accept it
    // because the constant result fits std::int32_t exactly.
    constexpr std::int32_t kCount[kRows] = {-2'147'483'648, -1, 0, 1, 2, 3, 4, 5, 6, 2'147'483'647};
    // "Fe" stands at indexes 0, 2 and 6, so equal texts recur with others and a null between them.
    // "Ψ" takes two bytes in UTF-8, which tells lengths in bytes from lengths in characters.
    constexpr std::optional<std::string_view> kElement[kRows] = {
        "Fe", "O", "Fe", std::nullopt, "O", "N", "Fe", "", "Ψ", "O"};
    constexpr std::string_view kShell[kRows] = {"s", "p", "d", "p", "s", "s", "f", "p", "d", "s"};
    // 5e-324 is the smallest subnormal double and the value at index 5 the largest finite one; a
    // detour through float would turn them into zero and infinity.
    constexpr std::optional<double> kEh[kRows] = {
        -1234.567890123456,     std::nullopt, 0.1,     5e-324,       -0.0,
        1.7976931348623157e308, 0.196682,     43166.7, std::nullopt, 1.0};

    reader::UInt32Builder n;
    reader::UInt32Builder root(Nullable::yes);
    reader::UInt8Builder spin(Nullable::yes);
    reader::Int8Builder ms(Nullable::yes);
    reader::Float32Builder energy;
    reader::Float32Builder weight(Nullable::yes);
    reader::Int32Builder count(Nullable::yes);  // nullable without a null: no bitmap
    reader::TextBuilder element(Nullable::yes);
    reader::TextBuilder shell;
    reader::Float64Builder eh(Nullable::yes);
    // Each pass appends exactly one entry, a value or a null, to each of the ten builders. A
    // branch that appended nothing would leave its column shorter than the others and shift its
    // later rows.
    for (std::size_t i = 0; i < kRows; ++i) {
        n.append(static_cast<std::uint32_t>(i + 1));
        kRoot[i] ? root.append(*kRoot[i]) : root.append_null();
        kSpin[i] ? spin.append(*kSpin[i]) : spin.append_null();
        kMs[i] ? ms.append(*kMs[i]) : ms.append_null();
        energy.append(kEnergy[i]);
        kWeight[i] ? weight.append(*kWeight[i]) : weight.append_null();
        count.append(kCount[i]);
        if (kElement[i]) {
            // Text goes in by two steps: intern takes the characters, and append takes what intern
            // returned for them, not the text itself.
            element.append(element.intern(*kElement[i]));
        } else {
            element.append_null();
        }
        shell.append(shell.intern(kShell[i]));
        kEh[i] ? eh.append(*kEh[i]) : eh.append_null();
    }
    std::vector<reader::Column> columns;
    // finish is called on an rvalue, so a builder is given up here and must not be appended to
    // afterwards. The order of these calls is the order of the columns in the vector.
    columns.push_back(std::move(n).finish("n"));
    columns.push_back(std::move(root).finish("root"));
    columns.push_back(std::move(spin).finish("spin"));
    columns.push_back(std::move(ms).finish("ms"));
    columns.push_back(std::move(energy).finish("energy"));
    columns.push_back(std::move(weight).finish("weight"));
    columns.push_back(std::move(count).finish("count"));
    columns.push_back(std::move(element).finish("element"));
    columns.push_back(std::move(shell).finish("shell"));
    columns.push_back(std::move(eh).finish("eh"));
    return reader::Table::make(std::move(columns));
}

PyObject* example_table_entry(PyObject*, PyObject*) {
    return call_boundary([] { return wrap_table(example_table()); });
}

// _live_allocations(): what the Arrow columns hold at the moment, process-wide.
PyObject* live_allocations_entry(PyObject*, PyObject*) {
    return call_boundary([] {
        const reader::Holdings h = reader::holdings();
        // Py_BuildValue reads its arguments as C varargs, which are not converted to the format's
        // types: the casts make each one the long long that "L" expects. It returns a new
        // reference, hence steal.
        Ref t = Ref::steal(Py_BuildValue("(LLL)", static_cast<long long>(h.buffers),
                                         static_cast<long long>(h.bytes),
                                         static_cast<long long>(h.exports)));
        if (!t) throw_pending();
        return t;
    });
}

// ---------------------------------------------------------------------------
// The module

PyMethodDef g_methods[] = {
    {"read", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(read_entry)),
     METH_VARARGS | METH_KEYWORDS,
     "read(source, *, records=False"
#define KELVARO_KIND_KEYWORD(Kind, name, what) ", " #name "=False"
     KELVARO_READER_KINDS(KELVARO_KIND_KEYWORD)
#undef KELVARO_KIND_KEYWORD
         ")\n"
         "--\n\n"
         "Reads an ORCA output once, front to back, and returns a FileResult: its version, "
         "whether\n"
         "it terminated normally, an error number if it could not be read, and every occurrence "
         "of\n"
         "the sections asked for, each with its status, the line of a fault, and its rows as "
         "Arrow\n"
         "tables. Every kind of section is a keyword: its name, as in Section.kind.\n"
#define KELVARO_KIND_DOC(Kind, name, what) "  " #name ": " what "\n"
     KELVARO_READER_KINDS(KELVARO_KIND_DOC)
#undef KELVARO_KIND_DOC
         "source is a path as bytes or an open file descriptor (read from its position, not\n"
         "closed). records=True adds each section's rows as the kelvaro module's dicts. The file\n"
         "is read without the interpreter lock."},
    {"records", records_entry, METH_O,
     "records(section)\n--\n\n"
     "The rows of one Section as the kelvaro module's dicts (what read(records=True) gives\n"
     "for every section), or None for a kind the module does not read."},
    {"_example_table", example_table_entry, METH_NOARGS,
     "_example_table()\n--\n\n"
     "A Table with one column of each kind the reader makes, nulls and repeated texts\n"
     "included. For tests."},
    {"_live_allocations", live_allocations_entry, METH_NOARGS,
     "_live_allocations()\n--\n\n"
     "(buffers, bytes, exports): the Arrow buffers held by tables and builders, their bytes,\n"
     "and the exported Arrow structs not yet released, process-wide. For tests."},
    {nullptr, nullptr, 0, nullptr},
};

// The interpreter keeps a pointer to this definition, so it must have static lifetime. The null
// after g_methods is the slot table: PyModule_Create serves single-phase initialisation and
// refuses a definition with slots.
PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT,
    "kelvaro_tools._reader",  // m_name
    "The reader of kelvaro_tools: ORCA sections read in one pass, as Arrow tables.",
    // No per-module state: a second import in the process reuses the first
    // module's contents.
    -1,
    g_methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

PyObject* init_module() {
    return call_boundary([] {
        // The Ref owns the new module until the end, so a throw from a later step releases it
        // instead of leaking a half-filled module.
        Ref module = Ref::steal(PyModule_Create(&g_module_def));
        if (!module) throw_pending();
        add_table_type(module.get());
        add_result_types(module.get());
        // KINDS: the names of the kinds of section, in their order; each is
        // a keyword of read().
        Ref kinds = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(section_kinds().size())));
        if (!kinds) throw_pending();
        Py_ssize_t i = 0;
        for (const KindEntry& k : section_kinds()) {
            // The length is passed because a string_view need not end in a zero byte.
            PyObject* name =
                PyUnicode_FromStringAndSize(k.name.data(), static_cast<Py_ssize_t>(k.name.size()));
            if (name == nullptr) throw_pending();
            // PyTuple_SET_ITEM takes over the reference to name, so name is not released here. It
            // checks no bounds: i stays in range because the tuple was sized from the same
            // section_kinds().
            PyTuple_SET_ITEM(kinds.get(), i++, name);
        }
        // PyModule_AddObjectRef takes a reference of its own, unlike PyModule_AddObject, so kinds
        // still releases its reference at the end of the scope.
        if (PyModule_AddObjectRef(module.get(), "KINDS", kinds.get()) < 0) throw_pending();
        return module;
    });
}

}  // namespace

}  // namespace kelvaro::reader

// The import system looks this symbol up as "PyInit_" plus the module's last name, "_reader",
// hence the two underscores. C linkage keeps the name unmangled, and default visibility exports it
// even from a build that hides symbols.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit__reader() {
    return kelvaro::reader::init_module();
}
