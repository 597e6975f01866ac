// kelvaro_tools._reader.Table: a finished Arrow table as a Python object
// that Arrow consumers import through the PyCapsule protocol.
#pragma once

#include <Python.h>

#include <memory>

#include "pycommon/pyref.hpp"
#include "reader/arrow.hpp"

namespace kelvaro::reader {

// Readies the Table type and adds it to `module` as "Table". Throws
// PythonErrorSet.
void add_table_type(PyObject* module);

// Returns a new Table object sharing ownership of `table`. Throws
// PythonErrorSet. The type must have been added (the module does that when
// it is imported).
pycommon::Ref wrap_table(std::shared_ptr<const reader::Table> table);

// The table held by `object` when it is a Table, else null (borrowed: valid
// while the object lives).
const reader::Table* table_of(PyObject* object) noexcept;

}  // namespace kelvaro::reader
