/*
 * Converts between Python objects and the database's Value type in both directions. py_to_value
 * maps bool, int, float, str, list and dict, recursing through list_to_value and dict_to_value,
 * each held within the interpreter's recursion limit. value_to_py builds the matching Python
 * object for each ValueKind, and dict_to_props turns a top-level dict into named properties in
 * iteration order. Every function signals failure by setting a Python exception and returning an
 * empty result, so each needs the interpreter lock.
 */
#include "convert.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace tervane::py {

namespace {

// Balances Py_EnterRecursiveCall for one level of nesting.
class RecursionGuard {
public:
    // Py_EnterRecursiveCall returns nonzero and sets RecursionError once nesting passes the limit.
    // Only a successful enter is balanced in the destructor, so a refused guard never calls
    // Py_LeaveRecursiveCall.
    RecursionGuard() : entered_(Py_EnterRecursiveCall(" while converting to Value") == 0) {}
    ~RecursionGuard() {
        if (entered_) Py_LeaveRecursiveCall();
    }
    RecursionGuard(const RecursionGuard&) = delete;
    RecursionGuard& operator=(const RecursionGuard&) = delete;
    [[nodiscard]] bool entered() const { return entered_; }

private:
    bool entered_;
};

std::optional<Value> list_to_value(PyObject* list) {
    RecursionGuard guard;
    if (!guard.entered()) return std::nullopt;
    // Converting items runs no Python code, so the list cannot change under the loop.
    const Py_ssize_t size = PyList_GET_SIZE(list);
    ValueList items;
    items.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t item_idx = 0; item_idx < size; ++item_idx) {
        auto item = py_to_value(PyList_GET_ITEM(list, item_idx));
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
    }
    return Value::List(std::move(items));
}

std::optional<Value> dict_to_value(PyObject* dict) {
    RecursionGuard guard;
    if (!guard.entered()) return std::nullopt;
    ValueMap entries;
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(dict, &pos, &key, &item)) {
        // A non-str key fails the whole conversion rather than being turned into text.
        if (!PyUnicode_Check(key)) {
            PyErr_SetString(PyExc_TypeError, "dict keys must be str to convert to Value::Map");
            return std::nullopt;
        }
        auto name = str_view(key);
        if (!name) return std::nullopt;
        auto value = py_to_value(item);
        if (!value) return std::nullopt;
        entries.insert_or_assign(std::string(*name), std::move(*value));
    }
    return Value::Map(std::move(entries));
}

}  // namespace

const char* type_name(PyObject* obj) {
    const char* full = Py_TYPE(obj)->tp_name;
    // strrchr finds the last dot, so a name such as 'collections.OrderedDict' yields
    // 'OrderedDict'. A name with no dot, as for builtins, is returned whole.
    const char* dot = std::strrchr(full, '.');
    return dot == nullptr ? full : dot + 1;
}

std::optional<std::string_view> str_view(PyObject* obj) {
    Py_ssize_t size = 0;
    // The pointer is into a UTF-8 buffer kept by the str object itself, so the view is only valid
    // while obj stays alive.
    const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
    if (data == nullptr) return std::nullopt;
    return std::string_view(data, static_cast<std::size_t>(size));
}

PyRef str_to_py(std::string_view text) {
    // The size is passed, so the text need not be null-terminated and may hold NUL bytes. Invalid
    // UTF-8 gives a null PyRef with the decode error set.
    return PyRef::steal(
        PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

std::optional<Value> py_to_value(PyObject* obj) {
    // bool is tested before int because bool is a subclass of int; otherwise True would become Int
    // 1.
    if (PyBool_Check(obj)) return Value::Bool(obj == Py_True);
    if (PyLong_Check(obj)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
        // A value outside the signed 64-bit range, such as 2**63, sets overflow to 1 and is
        // refused as TypeError.
        if (overflow != 0) {
            PyErr_SetString(PyExc_TypeError, "int does not fit in i64");
            return std::nullopt;
        }
        // -1 is also a genuine result, so only -1 with an exception set is an error. The same test
        // guards the float case below.
        if (v == -1 && PyErr_Occurred()) return std::nullopt;
        return Value::Int(static_cast<std::int64_t>(v));
    }
    if (PyFloat_Check(obj)) {
        const double v = PyFloat_AsDouble(obj);
        if (v == -1.0 && PyErr_Occurred()) return std::nullopt;
        return Value::Float(v);
    }
    if (PyUnicode_Check(obj)) {
        auto text = str_view(obj);
        if (!text) return std::nullopt;
        return Value::Str(*text);
    }
    // Tuples, sets, None and any other type fall through to the TypeError below.
    if (PyList_Check(obj)) return list_to_value(obj);
    if (PyDict_Check(obj)) return dict_to_value(obj);
    PyErr_Format(PyExc_TypeError,
                 "cannot convert %s to Value (need str, int, float, bool, list, or dict)",
                 type_name(obj));
    return std::nullopt;
}

PyRef value_to_py(const Value& value) {
    switch (value.kind()) {
        case ValueKind::Int:
            return PyRef::steal(PyLong_FromLongLong(value.as_int()));
        case ValueKind::Float:
            return PyRef::steal(PyFloat_FromDouble(value.as_float()));
        case ValueKind::Str:
            return str_to_py(value.as_str());
        case ValueKind::Bool:
            // Py_True and Py_False are singletons, so a reference to the existing object is taken
            // instead of creating one.
            return PyRef::borrow(value.as_bool() ? Py_True : Py_False);
        case ValueKind::List: {
            const ValueList& items = value.as_list();
            // PyList_New leaves every slot empty, and PyList_SET_ITEM fills each with a stolen
            // reference, hence release(). If an item fails midway, dropping the list frees it with
            // its remaining slots still empty.
            auto list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
            if (!list) return {};
            for (std::size_t item_idx = 0; item_idx < items.size(); ++item_idx) {
                PyRef item = value_to_py(items[item_idx]);
                if (!item) return {};
                PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(item_idx), item.release());
            }
            return list;
        }
        case ValueKind::Map: {
            auto dict = PyRef::steal(PyDict_New());
            if (!dict) return {};
            for (const auto& [name, item_value] : value.as_map()) {
                PyRef key = str_to_py(name);
                if (!key) return {};
                PyRef item = value_to_py(item_value);
                // PyDict_SetItem does not steal, so key and item keep their own references and
                // drop them at the end of each pass.
                if (!item || PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) return {};
            }
            return dict;
        }
    }
    // Every ValueKind returns inside the switch, so reaching this point is declared impossible.
    std::unreachable();
}

std::optional<NamedProps> dict_to_props(PyObject* dict) {
    NamedProps props;
    // Exactly one slot per entry is reserved, and the names are appended in the dict's iteration
    // order.
    props.reserve(static_cast<std::size_t>(PyDict_Size(dict)));
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(dict, &pos, &key, &item)) {
        if (!PyUnicode_Check(key)) {
            PyErr_Format(PyExc_TypeError, "property names must be str, not %s", type_name(key));
            return std::nullopt;
        }
        auto name = str_view(key);
        if (!name) return std::nullopt;
        // Property values go through py_to_value, so a property may itself be a list or a map.
        auto value = py_to_value(item);
        if (!value) return std::nullopt;
        props.emplace_back(std::string(*name), std::move(*value));
    }
    return props;
}

}  // namespace tervane::py
