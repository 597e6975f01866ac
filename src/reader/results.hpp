// The reader's Python results: read() and the FileResult and Section types
// (struct sequences: named, read-only fields).
#pragma once

#include <Python.h>

namespace kelvaro::reader {

// Readies the FileResult and Section types and adds them to `module`.
// Throws PythonErrorSet.
void add_result_types(PyObject* module);

// read(source, *, soc=False, loewdin=False) -> FileResult. Returns a new
// reference, or null with an exception set.
PyObject* read_entry(PyObject* self, PyObject* args, PyObject* kwargs);

}  // namespace kelvaro::reader
