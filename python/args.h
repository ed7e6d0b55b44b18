// Argument parsing for the GraphDb methods: positional-or-keyword arguments by name, and
// the checks that turn a wrong argument type into a TypeError naming the method and the
// argument ("insert_node() argument 'props' must be dict, not list"). Needs the
// interpreter lock; a failed check sets the exception.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string_view>

namespace tervane::py {

// PyArg_ParseTupleAndKeywords over a null-terminated list of argument names.
template <typename... Out>
[[nodiscard]] bool parse_args(PyObject* args, PyObject* kwargs, const char* format,
                              const char* const* names, Out**... out) {
    return PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(names), out...) !=
           0;
}

// The UTF-8 text of a str argument, valid while `obj` lives.
[[nodiscard]] std::optional<std::string_view> text_arg(PyObject* obj, const char* method,
                                                       const char* name);

// True when `ok`; otherwise a TypeError saying the argument must be `expected`.
[[nodiscard]] bool check_arg(PyObject* obj, bool ok, const char* method, const char* name,
                             const char* expected);

}  // namespace tervane::py
