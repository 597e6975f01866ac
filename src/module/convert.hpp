// Building blocks of the conversion of result records into Python data.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "module/boundary.hpp"
#include "pycommon/pyref.hpp"

namespace kelvaro::module::outputs {

using pycommon::Ref;

// A Python float holding exactly the binary32 value (the widening is exact).
inline Ref make_float(float v) {
    Ref r = Ref::steal(PyFloat_FromDouble(static_cast<double>(v)));
    if (!r) module::interpreter_call_failed();
    return r;
}

// The floats of one conversion, each distinct value made once while it is
// recent: results print few distinct values (a Loewdin contribution has one
// decimal, an SOC weight five), and one shared object costs nothing to make
// again, to keep or to free. A direct-mapped table: a value that meets a
// slot of another value replaces it, so that it stays small whatever the
// values. Equal floats being one object is invisible to callers, as for
// equal strs.
//
// The slots hold borrowed pointers: every float handed out goes into the
// result, which keeps it alive until the conversion ends, and the table
// does not outlive the conversion. Owning them would cost a release of the
// replaced float on every miss, a read of memory long gone cold (a dense
// SOC block misses on most of its real and imaginary parts).
class Floats {
public:
    Floats() : slots_(std::size_t{1} << kBits) {}

    // The float of `v`; the caller stores it in the result.
    Ref get(float v) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        Slot& s = slots_[(bits * 0x9E3779B1u) >> (32 - kBits)];
        if (s.object != nullptr && s.bits == bits) return Ref::borrow(s.object);
        Ref made = make_float(v);
        s.object = made.get();
        s.bits = bits;
        return made;
    }

private:
    static constexpr unsigned kBits = 12;
    struct Slot {
        std::uint32_t bits = 0;
        PyObject* object = nullptr;  // borrowed: see above
    };
    std::vector<Slot> slots_;
};

inline Ref make_int(long v) {
    Ref r = Ref::steal(PyLong_FromLong(v));
    if (!r) module::interpreter_call_failed();
    return r;
}

inline Ref make_uint(std::uint32_t v) {
    Ref r = Ref::steal(PyLong_FromUnsignedLong(v));
    if (!r) module::interpreter_call_failed();
    return r;
}

inline Ref make_str(std::string_view s) {
    Ref r = Ref::steal(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
    if (!r) module::interpreter_call_failed();
    return r;
}

inline Ref make_dict() {
    Ref r = Ref::steal(PyDict_New());
    if (!r) module::interpreter_call_failed();
    return r;
}

// A list created at its final length; its items are filled by position.
inline Ref make_list(std::size_t n) {
    Ref r = Ref::steal(PyList_New(static_cast<Py_ssize_t>(n)));
    if (!r) module::interpreter_call_failed();
    return r;
}

// Stores `item` at index `i` of a list from make_list (the list takes it).
inline void list_set(const Ref& list, std::size_t i, Ref item) noexcept {
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
}

// The key strs of one record, made from its key list (outputs/keys.hpp) once
// per conversion and shared by all its dicts.
template <std::size_t N>
class KeyStrs {
public:
    explicit KeyStrs(const std::array<std::string_view, N>& names) {
        for (std::size_t i = 0; i < N; ++i) strs_[i] = make_str(names[i]);
    }
    const Ref& operator[](std::size_t i) const noexcept { return strs_[i]; }
    const std::array<Ref, N>& all() const noexcept { return strs_; }

private:
    std::array<Ref, N> strs_;
};

// Makes empty-valued dicts of one key set by copying a prototype: the copy
// takes the prototype's key table at its final size in one piece, where
// inserting key after key would grow (and for six keys regrow) the table.
class DictShape {
public:
    // `keys` are the record's key strs in declared order.
    template <std::size_t N>
    explicit DictShape(const KeyStrs<N>& keys) : proto_(make_dict()) {
        for (const Ref& k : keys.all())
            if (PyDict_SetItem(proto_.get(), k.get(), Py_None) < 0)
                module::interpreter_call_failed();
    }
    // A new dict with the prototype's keys, each mapped to None.
    Ref make() const {
        Ref r = Ref::steal(PyDict_Copy(proto_.get()));
        if (!r) module::interpreter_call_failed();
        return r;
    }

private:
    Ref proto_;
};

[[noreturn]] void dict_set_failed();

// Sets dict[key] = value (the dict takes its own references).
inline void dict_set(const Ref& dict, const Ref& key, const Ref& value) {
    if (PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) dict_set_failed();
}

// Converts each record of `records` with `convert` into a new list.
template <class Vector, class Convert>
Ref list_of(const Vector& records, Convert&& convert) {
    Ref list = make_list(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) list_set(list, i, convert(records[i]));
    return list;
}

}  // namespace kelvaro::module::outputs
