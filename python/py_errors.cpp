/*
 * Maps each CallError alternative to a RuntimeError with a fixed or derived message, all raised
 * through raise_runtime, which returns NULL so callers can return its result directly.
 */
#include "py_errors.h"

#include <string>

namespace tervane::py {

namespace {

// Invalid UTF-8 in a message (a key read from a damaged file) is replaced, not an error.
PyObject* raise_runtime(const std::string& message) {
    // Decoding with "replace" turns each invalid byte into U+FFFD; if decoding still fails, its
    // own exception is left set and NULL is returned.
    PyObject* text =
        PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
    if (text == nullptr) return nullptr;
    PyErr_SetObject(PyExc_RuntimeError, text);
    Py_DECREF(text);
    return nullptr;
}

}  // namespace

PyObject* raise_graph_error(const GraphError& error) {
    if (const auto* query_error = std::get_if<err::QueryError>(&error.data)) {
        return raise_runtime(query_error->detail);
    }
    return raise_runtime(error.to_string());
}

PyObject* raise_call_error(const CallError& error) {
    struct Raise {
        PyObject* operator()(const Closed&) const { return raise_runtime("GraphDb is closed"); }
        PyObject* operator()(const Poisoned&) const {
            return raise_runtime("GraphDb lock poisoned");
        }
        PyObject* operator()(const Fault& fault) const {
            return raise_runtime("GraphDb internal fault: " + fault.what);
        }
        PyObject* operator()(const ReadOnly&) const {
            return raise_runtime("database is open read-only");
        }
        PyObject* operator()(const GraphError& graph_error) const {
            return raise_graph_error(graph_error);
        }
    };
    // std::visit needs an overload for every alternative, so a new CallError member fails to
    // compile until Raise handles it.
    return std::visit(Raise{}, error);
}

}  // namespace tervane::py
