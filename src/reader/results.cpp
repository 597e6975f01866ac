/*
 * Turns the outcome of a read into Python objects and implements the Python entry points that read
 * a file and that build records from a section already read. A call parses its arguments into a
 * Request, reads without the interpreter lock, takes the lock back, and only then wraps the
 * outcome as struct sequences whose fields are filled by position. Failures travel as C++
 * exceptions with the Python error already pending, up to call_boundary around each entry. The two
 * struct sequence types are process-wide globals, so add_result_types has to run before a result
 * is built.
 */
#include "reader/results.hpp"

#include <climits>
#include <cstring>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pycommon/pyref.hpp"
#include "reader/boundary.hpp"
#include "reader/consumer.hpp"
#include "reader/kinds/loewdin/loewdin_schema.hpp"
#include "reader/kinds/soc/soc_schema.hpp"
#include "reader/read.hpp"
#include "reader/schema.hpp"
#include "reader/table_object.hpp"

namespace kelvaro::reader {

namespace {

using pycommon::Ref;

// The order here is the index order used by file_object, which sets each field by number. A field
// inserted in the middle shifts those after it, so the numbers there must change with it.
PyStructSequence_Field g_file_fields[] = {
    {"version", "ORCA's version from the header (\"5.0.3\"), or None"},
    {"terminated_normally", "whether ORCA's line of normal termination was seen"},
    {"errno", "the error number when the file could not be opened or read, else None"},
    {"error", "the system's text for that error, else None"},
    {"lines", "the number of lines read"},
    {"invalid_utf8_line", "the first line holding bytes that are not UTF-8, or None"},
    {"sections", "the sections asked for, in file order (list of Section)"},
    {nullptr, nullptr},
};
// The 7 counts the entries before the null terminator, so every field is part of the tuple as well
// as an attribute. A smaller number would leave the last fields reachable by name only.
PyStructSequence_Desc g_file_desc = {
    "kelvaro_tools._reader.FileResult",
    "What one pass over an ORCA output found.",
    g_file_fields,
    7,
};

// Positions matter in two places: section_object writes them, and records_entry reads back fields
// 0, 8, 9 and 11. Reordering the entries means changing both.
PyStructSequence_Field g_section_fields[] = {
    {"kind", "the kind of section: its keyword in read() (\"soc\", \"loewdin\", ...)"},
    {"occurrence", "0-based position among the sections of its kind in the file"},
    {"status", "\"ok\", \"empty\", \"incomplete\" or \"malformed\""},
    {"start_line", "1-based line of the section's start"},
    {"line", "malformed: the offending line; incomplete: the last line; else None"},
    {"line_text", "that line's text (bytes that are not UTF-8 replaced), else None"},
    {"reason", "why it is malformed (the kelvaro module's message) or incomplete, else None"},
    {"num_rows", "rows of the rows table"},
    {"rows", "Table: one row per component or contribution, the parent's fields repeated"},
    {"parents", "Table: one row per state or orbital"},
    {"records", "read(records=True): the rows as the kelvaro module's dicts, else None"},
    {"children",
     "Table: per parent (in order) its number of children in column 'children'; "
     "a parent without any has one row of rows"},
    {"variant",
     "which of its kind's tables the section is, from its title, where a kind reads several "
     "(loewdin_grids: \"compositions\", \"active\", \"scf\"; nevpt2: \"total\", "
     "\"transition\", \"correction\"); else None"},
    {nullptr, nullptr},
};
// As with the file type, 13 is the number of entries before the terminator and must grow with the
// list.
PyStructSequence_Desc g_section_desc = {
    "kelvaro_tools._reader.Section",
    "One occurrence of a section and its outcome.",
    g_section_fields,
    13,
};

// Both stay null until add_result_types creates them; the references are then kept for the life of
// the process. records_entry tests its type for null, but the functions that build results do not.
PyTypeObject* g_file_type = nullptr;
PyTypeObject* g_section_type = nullptr;

// Takes over a new reference from a Python call. A null result means that call has set an
// exception, which leaves as a C++ throw, so Refs already held by the callers are released on the
// way out.
Ref checked(PyObject* o) {
    Ref r = Ref::steal(o);
    if (!r) throw_pending();
    return r;
}

// Decoding with "replace" turns bytes that are not UTF-8 into U+FFFD instead of failing, which
// matters for line_text, taken raw from the file.
Ref text(std::string_view s) {
    return checked(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
}

// Gives None as an owned Ref, so it can go through set like any other value, which hands its
// reference over.
Ref none() {
    return Ref::borrow(Py_None);
}

Ref number(std::uint64_t n) {
    return checked(PyLong_FromUnsignedLongLong(n));
}

// Whether the keyword `name` (a str) is `kind`.
bool kind_keyword(PyObject* name, std::string_view kind) {
    // The bytes belong to the str object and are valid while it lives, so nothing is freed here. A
    // str with lone surrogates has no UTF-8 form; that error is thrown instead of counting as no
    // match.
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(name, &size);
    if (utf8 == nullptr) throw_pending();
    return std::string_view(utf8, static_cast<std::size_t>(size)) == kind;
}

// For line numbers counted from 1, where 0 stands for absent. Counts that may really be zero, such
// as the number of lines, go through number instead.
Ref number_or_none(std::uint64_t n) {
    return n == 0 ? none() : number(n);
}

// Sets field `i` of the struct sequence `seq`, which takes the reference.
void set(PyObject* seq, Py_ssize_t i, Ref value) {
    PyStructSequence_SetItem(seq, i, value.release());
}

// Dict keys, made once for the life of the process.
PyObject* key(const char* name, PyObject*& cell) {
    // The cell keeps its own reference and is not cleared, so the returned pointer is borrowed and
    // callers must not release it. Filling the cell relies on the interpreter lock being held.
    if (cell == nullptr) {
        cell = PyUnicode_InternFromString(name);
        if (cell == nullptr) throw_pending();
    }
    return cell;
}

// An unchecked cast: T must be the column's stored element type, or the values are misread. For
// text columns the stored values are 32-bit indices into the column's distinct texts.
template <class T>
const T* values(const reader::Column& c) noexcept {
    return static_cast<const T*>(c.values());
}

// Widening to double is exact, so Python shows the float's own value: 0.1f appears as
// 0.10000000149011612.
Ref real(float v) {
    return checked(PyFloat_FromDouble(static_cast<double>(v)));
}

// PyDict_SetItem takes a reference of its own, so the one in value is dropped on return. This
// differs from the list and struct sequence setters, which steal theirs.
void put(PyObject* dict, PyObject* k, Ref value) {
    if (PyDict_SetItem(dict, k, value.get()) < 0) throw_pending();
}

// The columns of the two kinds read back, found by their names.
using Soc = Columns<schemas::soc>;
using Loewdin = Columns<schemas::loewdin>;

// The records of a section in the module's form: a list of dicts, one per
// parent, each with the list of its children's dicts.
Ref records(SectionKind kind, const reader::Table& rows, const reader::Table& parents,
            std::span<const std::uint32_t> children) {
    // Static so that each key string is made once and shared by all the dicts; key fills a cell on
    // first use.
    static PyObject *k_n, *k_energy, *k_elements, *k_weight, *k_real, *k_imag, *k_root, *k_spin,
        *k_ms, *k_orbital_nr, *k_occupation, *k_contributions, *k_atom_nr, *k_element,
        *k_orbital_type, *k_contribution;
    // The slots start as null and are filled in order. If something throws midway, the list is
    // released with null slots in it, which Python's list deallocation tolerates.
    Ref list = checked(PyList_New(static_cast<Py_ssize_t>(children.size())));
    // Runs over the rows table across all parents and is not reset between them. With children {2,
    // 0, 1}, the first parent takes rows 0 and 1, the second owns the filler row 2, and the third
    // takes row 3.
    std::size_t row = 0;
    if (kind == SectionKind::SOC) {
        const auto* n = values<std::uint32_t>(parents.column(Soc::parent_at<"n">()));
        const auto* energy = values<float>(parents.column(Soc::parent_at<"energy">()));
        const auto* weight = values<float>(rows.column(Soc::row_at<"weight">()));
        const auto* re = values<float>(rows.column(Soc::row_at<"real">()));
        const auto* im = values<float>(rows.column(Soc::row_at<"imag">()));
        const auto* root = values<std::uint32_t>(rows.column(Soc::row_at<"root">()));
        const auto* spin = values<std::uint8_t>(rows.column(Soc::row_at<"spin">()));
        const auto* ms = values<std::int8_t>(rows.column(Soc::row_at<"ms">()));
        for (std::size_t p = 0; p < children.size(); ++p) {
            const std::uint32_t count = children[p];
            Ref elements = checked(PyList_New(count));
            for (std::uint32_t k = 0; k < count; ++k, ++row) {
                Ref e = checked(PyDict_New());
                put(e.get(), key("weight", k_weight), real(weight[row]));
                put(e.get(), key("real", k_real), real(re[row]));
                put(e.get(), key("imag", k_imag), real(im[row]));
                put(e.get(), key("root", k_root), checked(PyLong_FromUnsignedLong(root[row])));
                put(e.get(), key("spin", k_spin), checked(PyLong_FromLong(spin[row])));
                put(e.get(), key("ms", k_ms), checked(PyLong_FromLong(ms[row])));
                PyList_SET_ITEM(elements.get(), k, e.release());
            }
            // A parent without children still has one row in the table, holding its own fields.
            // Without this step every later parent would read its children one row too early.
            if (count == 0) ++row;
            Ref v = checked(PyDict_New());
            put(v.get(), key("n", k_n), checked(PyLong_FromUnsignedLong(n[p])));
            put(v.get(), key("energy", k_energy), real(energy[p]));
            put(v.get(), key("elements", k_elements), std::move(elements));
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(p), v.release());
        }
        return list;
    }
    // Reached for any kind but SOC, so callers must have passed has_records first; another kind's
    // tables would be read with the Loewdin column positions.
    const auto* nr = values<std::uint32_t>(parents.column(Loewdin::parent_at<"orbital_nr">()));
    const auto* energy = values<float>(parents.column(Loewdin::parent_at<"energy">()));
    const auto* occupation = values<float>(parents.column(Loewdin::parent_at<"occupation">()));
    const auto* atom = values<std::uint32_t>(rows.column(Loewdin::row_at<"atom_nr">()));
    const reader::Column& element = rows.column(Loewdin::row_at<"element">());
    const reader::Column& type = rows.column(Loewdin::row_at<"orbital_type">());
    const auto* contribution = values<float>(rows.column(Loewdin::row_at<"contribution">()));
    // Each distinct text once, as the module shares equal texts.
    auto texts = [](const reader::Column& c) {
        // Makes one str for each distinct text in the column, at the same position, so that a
        // row's index finds it directly. With texts C and H and row indices 0, 1, 0, two strings
        // are created and the first is used twice.
        std::vector<Ref> out;
        out.reserve(static_cast<std::size_t>(c.texts_length()));
        for (std::int64_t i = 0; i < c.texts_length(); ++i)
            out.push_back(text(c.text(static_cast<std::int32_t>(i))));
        return out;
    };
    const std::vector<Ref> elements = texts(element);
    const std::vector<Ref> types = texts(type);
    // These are the per-row positions in the vectors above, not the texts themselves; both are
    // needed to resolve a row.
    const auto* element_index = values<std::int32_t>(element);
    const auto* type_index = values<std::int32_t>(type);
    for (std::size_t p = 0; p < children.size(); ++p) {
        const std::uint32_t count = children[p];
        Ref contributions = checked(PyList_New(count));
        for (std::uint32_t k = 0; k < count; ++k, ++row) {
            Ref c = checked(PyDict_New());
            put(c.get(), key("atom_nr", k_atom_nr), checked(PyLong_FromUnsignedLong(atom[row])));
            put(c.get(), key("element", k_element),
                Ref::borrow(elements[static_cast<std::size_t>(element_index[row])].get()));
            put(c.get(), key("orbital_type", k_orbital_type),
                Ref::borrow(types[static_cast<std::size_t>(type_index[row])].get()));
            put(c.get(), key("contribution", k_contribution), real(contribution[row]));
            PyList_SET_ITEM(contributions.get(), k, c.release());
        }
        // Skips the filler row of an orbital without contributions, as in the SOC branch.
        if (count == 0) ++row;
        Ref v = checked(PyDict_New());
        put(v.get(), key("orbital_nr", k_orbital_nr), checked(PyLong_FromUnsignedLong(nr[p])));
        put(v.get(), key("energy", k_energy), real(energy[p]));
        put(v.get(), key("occupation", k_occupation), real(occupation[p]));
        put(v.get(), key("contributions", k_contributions), std::move(contributions));
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(p), v.release());
    }
    return list;
}

// The children of each parent of `o` as a table of one column.
std::shared_ptr<const reader::Table> children_table(const SectionOutcome& o) {
    // Carries the counts into Python as a table so that records_entry can later rebuild the
    // records from the Section alone. It reads them back from column 0 as 32-bit unsigned values,
    // so the type and the single column must stay as they are.
    reader::UInt32Builder children;
    children.reserve(o.children.size());
    for (const std::uint32_t c : o.children) children.append(c);
    std::vector<reader::Column> columns;
    columns.push_back(std::move(children).finish("children"));
    return reader::Table::make(std::move(columns));
}

// The kinds that have a form in the kelvaro module.
bool has_records(SectionKind kind) noexcept {
    // Guards every call of records. A new kind added here also needs its own branch there, since
    // that function treats whatever is not SOC as Loewdin.
    return kind == SectionKind::SOC || kind == SectionKind::Loewdin;
}

// Builds one Section from its outcome, filling the fields by position. The outcome must have a
// rows table even when it is malformed or empty, because the row count is read from it
// unconditionally. Records are made only when asked for and only for kinds that have them;
// otherwise field 10 is None, and records_entry can still produce them later from the tables.
Ref section_object(const SectionOutcome& o, bool with_records) {
    Ref s = checked(PyStructSequence_New(g_section_type));
    // Only these two statuses give line, line_text and reason a meaning; for the others the fields
    // become None rather than 0 or an empty string.
    const bool has_line = o.status == Status::Malformed || o.status == Status::Incomplete;
    set(s.get(), 0, text(kind_name(o.kind)));
    set(s.get(), 1, number(o.index));
    set(s.get(), 2, text(status_name(o.status)));
    set(s.get(), 3, number(o.start_line));
    set(s.get(), 4, has_line ? number(o.line) : none());
    set(s.get(), 5, has_line ? text(o.line_text) : none());
    set(s.get(), 6, has_line ? text(o.reason) : none());
    set(s.get(), 7, number(static_cast<std::uint64_t>(o.rows->num_rows())));
    set(s.get(), 8, wrap_table(o.rows));
    set(s.get(), 9, wrap_table(o.parents));
    set(s.get(), 10,
        with_records && has_records(o.kind) ? records(o.kind, *o.rows, *o.parents, o.children)
                                            : none());
    set(s.get(), 11, wrap_table(children_table(o)));
    set(s.get(), 12, o.variant.empty() ? none() : text(o.variant));
    return s;
}

// Builds the FileResult. An I/O error does not raise: it fills errno and error, and the sections
// gathered in the outcome are still returned beside it.
Ref file_object(const FileOutcome& f, bool with_records) {
    Ref r = checked(PyStructSequence_New(g_file_type));
    set(r.get(), 0, f.has_version ? text(f.version) : none());
    set(r.get(), 1, Ref::borrow(f.terminated_normally ? Py_True : Py_False));
    if (f.error_number != 0) {
        set(r.get(), 2, checked(PyLong_FromLong(f.error_number)));
        // The pointer returned by strerror_r is used, not the buffer, because the GNU form may
        // return a fixed string and leave the buffer untouched.
        char buf[256];
        set(r.get(), 3, text(::strerror_r(f.error_number, buf, sizeof buf)));
    } else {
        set(r.get(), 2, none());
        set(r.get(), 3, none());
    }
    set(r.get(), 4, number(f.lines));
    set(r.get(), 5, number_or_none(f.invalid_utf8_line));
    // Sized up front and filled by index; each slot takes over the reference released by
    // section_object.
    Ref list = checked(PyList_New(static_cast<Py_ssize_t>(f.sections.size())));
    for (std::size_t i = 0; i < f.sections.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i),
                        section_object(f.sections[i], with_records).release());
    set(r.get(), 6, std::move(list));
    return r;
}

}  // namespace

// Creates both struct sequence types and adds them to the module, which takes its own references
// while the globals keep theirs. It reports failure by throwing with the Python error set, so the
// caller has to catch that before returning to Python.
void add_result_types(PyObject* module) {
    g_file_type = PyStructSequence_NewType(&g_file_desc);
    if (g_file_type == nullptr) throw_pending();
    if (PyModule_AddObjectRef(module, "FileResult", reinterpret_cast<PyObject*>(g_file_type)) < 0)
        throw_pending();
    g_section_type = PyStructSequence_NewType(&g_section_desc);
    if (g_section_type == nullptr) throw_pending();
    if (PyModule_AddObjectRef(module, "Section", reinterpret_cast<PyObject*>(g_section_type)) < 0)
        throw_pending();
}

// Rebuilds the records of a Section from its own tables, without reading the file again. The
// fields fetched are borrowed from the section, which the caller keeps alive during the call, so
// the tables and the span of counts stay valid while the dicts are built.
PyObject* records_entry(PyObject*, PyObject* section) {
    return call_boundary([&] {
        if (g_section_type == nullptr || !PyObject_TypeCheck(section, g_section_type)) {
            PyErr_Format(PyExc_TypeError, "records: expected a Section, not %.200s",
                         Py_TYPE(section)->tp_name);
            throw_pending();
        }
        // Every field was set by section_object: the tables are the
        // reader's own, unchanged since (a Section cannot be altered).
        PyObject* name = PyStructSequence_GetItem(section, 0);
        // Maps the kind's name back to its enumerator; it stays null when no entry matches.
        const SectionKind* kind = nullptr;
        for (const KindEntry& k : section_kinds())
            if (kind_keyword(name, k.name)) kind = &k.kind;
        // A kind without a dict form gives None, the same answer as field 10 of such a Section,
        // rather than an error.
        if (kind == nullptr || !has_records(*kind)) return none();
        const reader::Table* rows = table_of(PyStructSequence_GetItem(section, 8));
        const reader::Table* parents = table_of(PyStructSequence_GetItem(section, 9));
        const reader::Table* children = table_of(PyStructSequence_GetItem(section, 11));
        if (rows == nullptr || parents == nullptr || children == nullptr) {
            PyErr_SetString(PyExc_TypeError, "records: not a Section of the reader");
            throw_pending();
        }
        // A view of the children column, not a copy. Its length is the number of parents and so
        // decides how many dicts records makes.
        const std::span<const std::uint32_t> counts(values<std::uint32_t>(children->column(0)),
                                                    static_cast<std::size_t>(children->num_rows()));
        return records(*kind, *rows, *parents, counts);
    });
}

// Between pieces of a read without the interpreter lock: takes the lock
// and runs the Python handlers of the signals that arrived meanwhile
// (Ctrl-C's KeyboardInterrupt, in the main thread only), and stops the read
// when one raised.
struct SignalCheck final : Interruption {
    // The thread state saved when the lock was last released. read_entry sets it before the read
    // starts, each check replaces it, and read_entry restores from it at the end.
    PyThreadState* state = nullptr;
    bool raised = false;

    // Called with the lock released and returns with it released again, whatever the answer. When
    // a handler raised, its exception stays pending in the thread state while the read unwinds,
    // and read_entry raises it after taking the lock back.
    bool interrupted() override {
        PyEval_RestoreThread(state);
        raised = PyErr_CheckSignals() < 0;
        state = PyEval_SaveThread();
        return raised;
    }
};

PyObject* read_entry(PyObject*, PyObject* args, PyObject* kwargs) {
    return call_boundary([&] {
        // read(source, *, records=False, <kind>=False for every kind of
        // section): the keywords come from the list of kinds.
        const Py_ssize_t positional = PyTuple_GET_SIZE(args);
        if (positional > 1) {
            PyErr_Format(PyExc_TypeError, "read() takes at most 1 positional argument (%zd given)",
                         positional);
            throw_pending();
        }
        // Borrowed from args, or below from kwargs; both outlive the call, so no reference is
        // taken.
        PyObject* source = positional == 1 ? PyTuple_GET_ITEM(args, 0) : nullptr;
        Request request;
        bool with_records = false;
        Py_ssize_t at = 0;
        PyObject* name = nullptr;
        PyObject* given = nullptr;
        while (kwargs != nullptr && PyDict_Next(kwargs, &at, &name, &given)) {
            if (PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "source") == 0) {
                if (source != nullptr) {
                    PyErr_SetString(PyExc_TypeError, "read() got multiple values for 'source'");
                    throw_pending();
                }
                source = given;
                continue;
            }
            // Points at the switch this keyword controls: the local records flag or, through the
            // entry's member pointer, the Request field of that kind. Still null after the search,
            // it means the keyword is unknown.
            bool* flag = nullptr;
            if (PyUnicode_Check(name)) {
                if (PyUnicode_CompareWithASCIIString(name, "records") == 0) flag = &with_records;
                for (const KindEntry& k : section_kinds())
                    if (flag == nullptr && kind_keyword(name, k.name)) flag = &(request.*k.asked);
            }
            if (flag == nullptr) {
                PyErr_Format(PyExc_TypeError, "read() got an unexpected keyword argument '%S'",
                             name);
                throw_pending();
            }
            // Any object is accepted and judged by its truth value, so records=1 works like
            // records=True; an object whose truth test raises passes its exception on.
            const int truth = PyObject_IsTrue(given);
            if (truth < 0) throw_pending();
            *flag = truth != 0;
        }
        if (source == nullptr) {
            PyErr_SetString(PyExc_TypeError, "read() missing required argument 'source'");
            throw_pending();
        }
        // Copied by length, so a NUL byte inside the path is kept and read_path can report it as
        // EINVAL instead of opening a shortened name.
        std::string path;
        int fd = -1;
        if (PyBytes_Check(source)) {
            path.assign(PyBytes_AS_STRING(source),
                        static_cast<std::size_t>(PyBytes_GET_SIZE(source)));
        } else if (PyLong_Check(source) && !PyBool_Check(source)) {
            // A result of -1 is ambiguous, hence the test for a pending error: an int too large
            // for long raises OverflowError, while a genuine -1 falls through to the ValueError
            // below. Bools are excluded above because True is an int in Python and would be taken
            // as descriptor 1.
            const long value = PyLong_AsLong(source);
            if (value == -1 && PyErr_Occurred()) throw_pending();
            if (value < 0 || value > INT_MAX) {
                PyErr_SetString(PyExc_ValueError, "read: not a file descriptor");
                throw_pending();
            }
            fd = static_cast<int>(value);
        } else {
            PyErr_Format(PyExc_TypeError,
                         "read: source must be a path as bytes or a file descriptor, not %.200s",
                         Py_TYPE(source)->tp_name);
            throw_pending();
        }
        // The file is read without the interpreter lock: other threads run
        // meanwhile, and many files can be read by threads at once.
        // A failure is carried over the lock's return, then raised.
        FileOutcome outcome;
        std::exception_ptr failure;
        SignalCheck signals;
        // From here to the matching restore no Python object may be touched, except inside the
        // signal check, which takes the lock itself.
        signals.state = PyEval_SaveThread();
        try {
            outcome = fd >= 0 ? read_fd(fd, request, &signals) : read_path(path, request, &signals);
        } catch (const Interrupted&) {
            // The signal's exception (KeyboardInterrupt, ...) is pending.
        } catch (...) {
            // Held back because call_boundary must not handle an exception while this thread is
            // without the lock.
            failure = std::current_exception();
        }
        PyEval_RestoreThread(signals.state);
        // Comes after the lock is back and before the signal test. When a signal stopped the read,
        // the partly filled outcome is dropped and no FileResult is made.
        if (failure) std::rethrow_exception(failure);
        if (signals.raised) throw_pending();
        return file_object(outcome, with_records);
    });
}

}  // namespace kelvaro::reader
