// Conversion between Python objects and Values, and of property dicts to NamedProps.
//
// Every function here needs the interpreter lock. A function that fails leaves a Python
// exception set and returns an empty result; the caller returns NULL to the interpreter.
//
// py_to_value accepts exactly bool, then int, float, str, list and dict (and their
// subclasses); everything else is a TypeError. Nested lists and dicts recurse under the
// interpreter's recursion limit, so a list that contains itself raises RecursionError
// instead of overflowing the stack.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string>
#include <string_view>

#include "core-storage/value.h"
#include "core-storage/wal_record.h"
#include "py_ref.h"

namespace tervane::py {

[[nodiscard]] std::optional<Value> py_to_value(PyObject* obj);

// Int, Float, Str, Bool, List and Map become int, float, str, bool, list and dict; a Map's
// keys are inserted in ascending order.
[[nodiscard]] PyRef value_to_py(const Value& value);

// REQUIRES: dict is a dict. Fields in the dict's iteration order; keys must be str.
[[nodiscard]] std::optional<NamedProps> dict_to_props(PyObject* dict);

// REQUIRES: obj is a str (or subclass). Its UTF-8 text, valid while `obj` lives; empty,
// with UnicodeEncodeError set, for a str holding lone surrogates.
[[nodiscard]] std::optional<std::string_view> str_view(PyObject* obj);

// The `__name__` of obj's type (the part of tp_name after the last dot).
[[nodiscard]] const char* type_name(PyObject* obj);

// A new Python str from UTF-8 text.
[[nodiscard]] PyRef str_to_py(std::string_view text);

}  // namespace tervane::py
