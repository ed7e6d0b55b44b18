#include "params.h"

#include <string>
#include <utility>

#include "convert.h"

namespace tervane::py {

namespace {

// The two messages of a tuple list; query() words them to mention its dict form too.
struct TupleListWording {
    const char* not_tuple;
    const char* wrong_length;
};

constexpr TupleListWording kAnyWording{
    "params must be a dict or a list of (name, value) tuples",
    "each param tuple must have exactly 2 elements",
};
constexpr TupleListWording kListWording{
    "params must be a list of (name, value) tuples",
    "each param must be a (name, value) tuple",
};

bool put_param(query::Params& params, PyObject* name, PyObject* item) {
    auto text = str_view(name);
    if (!text) return false;
    auto value = py_to_value(item);
    if (!value) return false;
    params.insert_or_assign(std::string(*text), std::move(*value));
    return true;
}

std::optional<query::Params> from_tuple_list(PyObject* list, const TupleListWording& wording) {
    query::Params params;
    const Py_ssize_t size = PyList_GET_SIZE(list);
    for (Py_ssize_t item_idx = 0; item_idx < size; ++item_idx) {
        PyObject* pair = PyList_GET_ITEM(list, item_idx);
        if (!PyTuple_Check(pair)) {
            PyErr_SetString(PyExc_TypeError, wording.not_tuple);
            return std::nullopt;
        }
        if (PyTuple_GET_SIZE(pair) != 2) {
            PyErr_SetString(PyExc_TypeError, wording.wrong_length);
            return std::nullopt;
        }
        PyObject* name = PyTuple_GET_ITEM(pair, 0);
        if (!PyUnicode_Check(name)) {
            PyErr_Format(PyExc_TypeError, "param names must be str, not %s", type_name(name));
            return std::nullopt;
        }
        if (!put_param(params, name, PyTuple_GET_ITEM(pair, 1))) return std::nullopt;
    }
    return params;
}

std::optional<query::Params> from_dict(PyObject* dict) {
    query::Params params;
    PyObject* name = nullptr;
    PyObject* item = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(dict, &pos, &name, &item)) {
        if (!PyUnicode_Check(name)) {
            PyErr_SetString(PyExc_TypeError, "params dict keys must be str");
            return std::nullopt;
        }
        if (!put_param(params, name, item)) return std::nullopt;
    }
    return params;
}

}  // namespace

std::optional<query::Params> params_from_any(PyObject* params) {
    if (params == nullptr || params == Py_None) return query::Params{};
    if (PyDict_Check(params)) return from_dict(params);
    if (PyList_Check(params)) return from_tuple_list(params, kAnyWording);
    PyErr_SetString(PyExc_TypeError, kAnyWording.not_tuple);
    return std::nullopt;
}

std::optional<query::Params> params_from_tuple_list(PyObject* params) {
    return from_tuple_list(params, kListWording);
}

}  // namespace tervane::py
