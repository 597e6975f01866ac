/*
 * Wraps a finished table in a Python object and hands it to Arrow consumers as PyCapsules.
 * wrap_table puts a shared_ptr to the table in a new object; the array and stream methods pass
 * that shared_ptr on to the exporters, while the schema is exported from a plain reference.
 * Exported structs travel as Owned until a capsule takes them over, and the capsule's destructor
 * then frees them. The methods, getters and repr run inside call_boundary, so their helpers can
 * throw after a failed Python call. add_table_type must have run before wrap_table, which uses the
 * global type unchecked.
 */
#include "reader/table_object.hpp"

#include <new>
#include <string>
#include <utility>

#include "reader/arrow_c_interface.hpp"
#include "reader/boundary.hpp"

namespace kelvaro::reader {

namespace {

using pycommon::Ref;

struct TableObject {
    PyObject_HEAD
        // Constructed in place by wrap_table, destroyed by table_dealloc.
        std::shared_ptr<const reader::Table>
            table;
};

// `self` must be a Table, since the cast is unchecked. Calls within this unnamed namespace find
// this function before the exported table_of, which has the same parameter.
const reader::Table& table_of(PyObject* self) noexcept {
    return *reinterpret_cast<TableObject*>(self)->table;
}

// ---------------------------------------------------------------------------
// Capsules. Each owns one heap-allocated struct; its destructor releases the
// struct unless a consumer has moved the content out (release is then
// null), and frees it.

template <class S>
constexpr const char* kCapsuleName = nullptr;
// A capsule keeps the pointer to its name without copying the text, so the names have to be static
// strings. PyCapsule_GetPointer fails when the name differs, which is how a consumer tells the
// kinds apart.
template <>
constexpr const char* kCapsuleName<ArrowSchema> = "arrow_schema";
template <>
constexpr const char* kCapsuleName<ArrowArray> = "arrow_array";
template <>
constexpr const char* kCapsuleName<ArrowArrayStream> = "arrow_array_stream";

template <class S>
struct ReleaseAndDelete {
    void operator()(S* s) const noexcept {
        // Two lifetimes end here: release frees what the struct points to, delete frees the struct
        // itself.
        if (s->release != nullptr) s->release(s);
        delete s;
    }
};

// A struct not yet in a capsule.
template <class S>
using Owned = std::unique_ptr<S, ReleaseAndDelete<S>>;

template <class S>
void capsule_destructor(PyObject* capsule) noexcept {
    auto* s = static_cast<S*>(PyCapsule_GetPointer(capsule, kCapsuleName<S>));
    if (s == nullptr) {
        // A destructor has no caller to raise to, so the error set by PyCapsule_GetPointer is
        // reported and cleared here.
        PyErr_WriteUnraisable(capsule);
        return;
    }
    ReleaseAndDelete<S>{}(s);
}

// Returns a new reference to a capsule that owns `s`.
template <class S>
Ref capsule(Owned<S> s) {
    // Ownership passes over once the capsule exists. If PyCapsule_New fails, `s` still owns the
    // struct and frees it during unwinding; after success the release below keeps it from being
    // freed twice.
    Ref c = Ref::steal(PyCapsule_New(s.get(), kCapsuleName<S>, capsule_destructor<S>));
    if (!c) throw_pending();
    (void)s.release();
    return c;
}

template <class S>
Owned<S> blank() {
    // The braces zero the struct, so release starts out null and ReleaseAndDelete can dispose of
    // it even if an export throws before filling it in.
    return Owned<S>(new S{});
}

Ref schema_capsule(const reader::Table& table) {
    Owned<ArrowSchema> schema = blank<ArrowSchema>();
    reader::export_schema(table, schema.get());
    return capsule(std::move(schema));
}

// The optional `requested_schema` of __arrow_c_array__ and
// __arrow_c_stream__. The protocol lets a producer return its data as it
// is whatever was requested, and the consumer casts if it needs to.
void bind_requested_schema(const char* format, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"requested_schema", nullptr};
    PyObject* requested = Py_None;
    // The parsed value is dropped; parsing serves to reject wrong arguments. The name after the
    // colon in `format` is the one Python puts in its error message.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords),
                                     &requested))
        throw_pending();
}

// ---------------------------------------------------------------------------
// Methods and attributes

PyObject* table_arrow_c_schema(PyObject* self, PyObject*) {
    return call_boundary([&] { return schema_capsule(table_of(self)); });
}

PyObject* table_arrow_c_array(PyObject* self, PyObject* args, PyObject* kwargs) {
    return call_boundary([&] {
        bind_requested_schema("|O:__arrow_c_array__", args, kwargs);
        // The shared_ptr is passed on, not just the Table, so that the array can keep the table
        // alive after this object has gone.
        const auto& table = reinterpret_cast<TableObject*>(self)->table;
        Ref schema = schema_capsule(*table);
        Owned<ArrowArray> array = blank<ArrowArray>();
        reader::export_array(table, array.get());
        Ref array_capsule = capsule(std::move(array));
        // PyTuple_Pack takes its own references, so both Refs still drop theirs on return. On a
        // failure here the same Refs free the finished capsules.
        Ref pair = Ref::steal(PyTuple_Pack(2, schema.get(), array_capsule.get()));
        if (!pair) throw_pending();
        return pair;
    });
}

PyObject* table_arrow_c_stream(PyObject* self, PyObject* args, PyObject* kwargs) {
    return call_boundary([&] {
        bind_requested_schema("|O:__arrow_c_stream__", args, kwargs);
        Owned<ArrowArrayStream> stream = blank<ArrowArrayStream>();
        reader::export_stream(reinterpret_cast<TableObject*>(self)->table, stream.get());
        return capsule(std::move(stream));
    });
}

PyObject* table_num_rows(PyObject* self, void*) {
    return call_boundary([&] {
        Ref n = Ref::steal(PyLong_FromLongLong(table_of(self).num_rows()));
        if (!n) throw_pending();
        return n;
    });
}

PyObject* table_num_columns(PyObject* self, void*) {
    return call_boundary([&] {
        Ref n = Ref::steal(PyLong_FromSize_t(table_of(self).num_columns()));
        if (!n) throw_pending();
        return n;
    });
}

Ref text(std::string_view s) {
    // With "replace", bytes that are not valid UTF-8 become U+FFFD instead of raising. The size is
    // passed along, so the view needs no terminating null.
    Ref t =
        Ref::steal(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
    if (!t) throw_pending();
    return t;
}

PyObject* table_column_names(PyObject* self, void*) {
    return call_boundary([&] {
        const reader::Table& table = table_of(self);
        Ref names = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(table.num_columns())));
        if (!names) throw_pending();
        Py_ssize_t i = 0;
        // PyTuple_SET_ITEM steals the reference, hence release(). If text() throws midway, the
        // unfilled slots are still null, which the tuple's deallocation accepts.
        for (const reader::Column& c : table.columns())
            PyTuple_SET_ITEM(names.get(), i++, text(c.name()).release());
        return names;
    });
}

PyObject* table_repr(PyObject* self) {
    return call_boundary([&] {
        const reader::Table& table = table_of(self);
        std::string r = "<kelvaro_tools._reader.Table: ";
        r += std::to_string(table.num_rows());
        r += table.num_rows() == 1 ? " row" : " rows";
        const char* separator = "; ";
        for (const reader::Column& c : table.columns()) {
            // exchange returns "; " for the first column and leaves ", " for the later ones, so a
            // table without columns shows just its row count.
            r += std::exchange(separator, ", ");
            r += c.name();
            r += ": ";
            r += reader::type_name(c.type());
            if (c.nullable()) r += '?';
        }
        r += '>';
        return text(r);
    });
}

void table_dealloc(PyObject* self) {
    // An object of a heap type holds a reference to its type, dropped last.
    Ref type = Ref::steal(reinterpret_cast<PyObject*>(Py_TYPE(self)));
    // Ends the lifetime begun by the placement new in wrap_table. tp_free handles raw memory alone
    // and would leave this share of the table held.
    reinterpret_cast<TableObject*>(self)->table.~shared_ptr();
    Py_TYPE(self)->tp_free(self);
}

// The two functions with keywords take three arguments, so they are cast to PyCFunction by way of
// void (*)(); METH_KEYWORDS makes Python call them with their real signature.
PyMethodDef g_table_methods[] = {
    {"__arrow_c_schema__", table_arrow_c_schema, METH_NOARGS,
     "__arrow_c_schema__($self, /)\n--\n\n"
     "The schema as a PyCapsule named 'arrow_schema': a struct with one field per column."},
    {"__arrow_c_array__",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(table_arrow_c_array)),
     METH_VARARGS | METH_KEYWORDS,
     "__arrow_c_array__($self, /, requested_schema=None)\n--\n\n"
     "The schema and the table as one struct array, as PyCapsules named 'arrow_schema' and\n"
     "'arrow_array'. The columns are shared, not copied. requested_schema is not used: the\n"
     "data come as they are."},
    {"__arrow_c_stream__",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(table_arrow_c_stream)),
     METH_VARARGS | METH_KEYWORDS,
     "__arrow_c_stream__($self, /, requested_schema=None)\n--\n\n"
     "A stream of one batch, the whole table, as a PyCapsule named 'arrow_array_stream'.\n"
     "The columns are shared, not copied. requested_schema is not used."},
    {nullptr, nullptr, 0, nullptr},
};

// The null setters make the attributes read-only.
PyGetSetDef g_table_getset[] = {
    {"num_rows", table_num_rows, nullptr, "Number of rows.", nullptr},
    {"num_columns", table_num_columns, nullptr, "Number of columns.", nullptr},
    {"column_names", table_column_names, nullptr, "The columns' names, in order (a tuple).",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot g_table_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(table_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(table_repr)},
    {Py_tp_methods, g_table_methods},
    {Py_tp_getset, g_table_getset},
    {Py_tp_doc, const_cast<char*>(
                    "An Arrow table made by the reader: columns of one length, immutable.\n"
                    "\n"
                    "pyarrow.table(t), pyarrow.record_batch(t) and polars.DataFrame(t) import it\n"
                    "without copying, through the Arrow PyCapsule protocol.")},
    {0, nullptr},
};

PyType_Spec g_table_spec = {
    "kelvaro_tools._reader.Table",
    sizeof(TableObject),
    0,
    // Made by the reader only: Table() raises TypeError.
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    g_table_slots,
};

// Created once; a strong reference kept for the life of the process.
PyTypeObject* g_table_type = nullptr;

}  // namespace

void add_table_type(PyObject* module) {
    // A repeated call reuses the type, so tables made earlier still pass the check in table_of. If
    // creation fails, the global stays null and a later call tries again.
    if (g_table_type == nullptr) {
        Ref type = Ref::steal(PyType_FromSpec(&g_table_spec));
        if (!type) throw_pending();
        g_table_type = reinterpret_cast<PyTypeObject*>(type.release());
    }
    // PyModule_AddObjectRef takes its own reference, so the global keeps its own whatever becomes
    // of the module.
    if (PyModule_AddObjectRef(module, "Table", reinterpret_cast<PyObject*>(g_table_type)) < 0)
        throw_pending();
}

const reader::Table* table_of(PyObject* object) noexcept {
    // The null test comes first because PyObject_TypeCheck needs a type; before the type exists no
    // object can be a Table.
    if (g_table_type == nullptr || !PyObject_TypeCheck(object, g_table_type)) return nullptr;
    return reinterpret_cast<TableObject*>(object)->table.get();
}

Ref wrap_table(std::shared_ptr<const reader::Table> table) {
    Ref object = Ref::steal(g_table_type->tp_alloc(g_table_type, 0));
    if (!object) throw_pending();
    // tp_alloc runs no C++ constructor, so a plain assignment would treat raw memory as a live
    // shared_ptr. Moving a shared_ptr cannot throw, so table_dealloc finds a constructed member
    // whenever the allocation succeeded.
    new (&reinterpret_cast<TableObject*>(object.get())->table)
        std::shared_ptr<const reader::Table>(std::move(table));
    return object;
}

}  // namespace kelvaro::reader
