// The reader's Python results: read() and the FileResult and Section types
// (struct sequences: named, read-only fields).
#pragma once

#include <Python.h>

namespace kelvaro::reader {

// Readies the FileResult and Section types and adds them to `module`.
// Throws PythonErrorSet.
void add_result_types(PyObject* module);

// read(source, *, records=False, <kind>=False...) -> FileResult. Returns a
// new reference, or null with an exception set.
PyObject* read_entry(PyObject* self, PyObject* args, PyObject* kwargs);

// records(section) -> the rows of a Section as the kelvaro module's dicts,
// or None for a kind that the module does not read. Returns a new
// reference, or null with an exception set.
PyObject* records_entry(PyObject* self, PyObject* section);

}  // namespace kelvaro::reader
