/*
 * Implements the argument checks declared in args.h on top of the CPython C API.
 */
#include "args.h"

#include "convert.h"

namespace tervane::py {

// The message carries the method, the argument, the expected type and type_name of the actual
// object; `ok` is returned unchanged so callers can test and return in one step.
bool check_arg(PyObject* obj, bool ok, const char* method, const char* name, const char* expected) {
    if (!ok) {
        PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be %s, not %s", method, name,
                     expected, type_name(obj));
    }
    return ok;
}

std::optional<std::string_view> text_arg(PyObject* obj, const char* method, const char* name) {
    if (!check_arg(obj, PyUnicode_Check(obj), method, name, "str")) return std::nullopt;
    return str_view(obj);
}

}  // namespace tervane::py
