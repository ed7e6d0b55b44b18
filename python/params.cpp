/*
 * Turns the Python params argument into lang::ValParams: params_from_any chooses between a dict
 * and a list of pairs by type, both paths check that each name is a str and pass it to put_param,
 * and put_param converts the value with the recursive py_to_param. The tuple-list path takes its
 * error texts from a TupleListWording, so the same checks report in the words of the method that
 * called them. Every failure sets a Python exception and ends the conversion with nullopt,
 * dropping whatever was converted so far.
 */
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

// Used when a dict would also have been accepted, so a non-list argument and a malformed tuple
// both report that either form is allowed.
constexpr TupleListWording kAnyWording{
    "params must be a dict or a list of (name, value) tuples",
    "each param tuple must have exactly 2 elements",
};
constexpr TupleListWording kListWording{
    "params must be a list of (name, value) tuples",
    "each param must be a (name, value) tuple",
};

// A parameter value: None is null, lists and dicts hold null at any depth, everything else
// converts as a property value does.
std::optional<lang::Val> py_to_param(PyObject* obj) {
    // Checked before any other kind, so None nested inside a list or dict also becomes null.
    if (obj == Py_None) return lang::Val();
    const bool list = PyList_Check(obj);
    if (!list && !PyDict_Check(obj)) {
        auto value = py_to_value(obj);
        if (!value) return std::nullopt;
        return lang::from_value(std::move(*value));
    }
    // Each nested list or dict counts one level against Python's recursion limit, so a deeply
    // nested or self-containing container raises RecursionError instead of exhausting the C stack;
    // Leave undoes the count on every return below.
    if (Py_EnterRecursiveCall(" while converting a parameter") != 0) return std::nullopt;
    struct Leave {
        ~Leave() { Py_LeaveRecursiveCall(); }
    } leave;
    if (list) {
        lang::ValList items;
        const Py_ssize_t size = PyList_GET_SIZE(obj);
        items.reserve(static_cast<std::size_t>(size));
        for (Py_ssize_t idx = 0; idx < size; ++idx) {
            auto item = py_to_param(PyList_GET_ITEM(obj, idx));
            if (!item) return std::nullopt;
            items.push_back(std::move(*item));
        }
        return lang::Val::List(std::move(items));
    }
    lang::ValMap entries;
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(obj, &pos, &key, &item)) {
        // Only str keys are accepted; {1: 2} raises TypeError.
        if (!PyUnicode_Check(key)) {
            PyErr_SetString(PyExc_TypeError, "dict keys must be str to convert to Value::Map");
            return std::nullopt;
        }
        auto name = str_view(key);
        if (!name) return std::nullopt;
        auto value = py_to_param(item);
        if (!value) return std::nullopt;
        entries.insert_or_assign(std::string(*name), std::move(*value));
    }
    return lang::Val::Map(std::move(entries));
}

bool put_param(lang::ValParams& params, PyObject* name, PyObject* item) {
    auto text = str_view(name);
    if (!text) return false;
    auto value = py_to_param(item);
    if (!value) return false;
    params.insert_or_assign(std::string(*text), std::move(*value));
    return true;
}

// REQUIRES list to be a list. Each item must be a 2-tuple whose first element is a str: ("n",)
// fails with wrong_length, and ["n", 1] fails with not_tuple.
std::optional<lang::ValParams> from_tuple_list(PyObject* list, const TupleListWording& wording) {
    lang::ValParams params;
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

std::optional<lang::ValParams> from_dict(PyObject* dict) {
    lang::ValParams params;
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

std::optional<lang::ValParams> params_from_any(PyObject* params) {
    // NULL comes from an optional argument that was not given; both NULL and None give an empty
    // parameter set.
    if (params == nullptr || params == Py_None) return lang::ValParams{};
    if (PyDict_Check(params)) return from_dict(params);
    if (PyList_Check(params)) return from_tuple_list(params, kAnyWording);
    PyErr_SetString(PyExc_TypeError, kAnyWording.not_tuple);
    return std::nullopt;
}

std::optional<lang::ValParams> params_from_tuple_list(PyObject* params) {
    return from_tuple_list(params, kListWording);
}

}  // namespace tervane::py
