// GraphDb methods that rank one label's nodes: search_text (full-text relevance) and
// nearest (vector similarity). Both return a list of (key, score) tuples, best first.
#include <cmath>
#include <optional>
#include <string_view>
#include <vector>

#include "args.h"
#include "convert.h"
#include "graph_db_object.h"
#include "py_errors.h"
#include "py_ref.h"

namespace tervane::py {

namespace {

// A positive count from an int argument; ValueError otherwise.
std::optional<std::size_t> positive_count(PyObject* obj, const char* method, const char* name) {
    // bool is a subclass of int in Python, so it is refused explicitly; without this, True would
    // count as 1.
    if (!check_arg(obj, PyLong_Check(obj) != 0 && PyBool_Check(obj) == 0, method, name, "int")) {
        return std::nullopt;
    }
    // PyLong_AsLongLong returns -1 and sets OverflowError for an int outside long long, so -1
    // alone is a real value and only the error indicator decides.
    const long long n = PyLong_AsLongLong(obj);
    if (n == -1 && PyErr_Occurred() != nullptr) return std::nullopt;
    // Zero and negatives stop here, so the size_t returned is at least 1 and the cast never wraps;
    // for example, limit=0 gives "search_text: limit must be positive, got 0".
    if (n <= 0) {
        PyErr_Format(PyExc_ValueError, "%s: %s must be positive, got %lld", method, name, n);
        return std::nullopt;
    }
    return static_cast<std::size_t>(n);
}

// The query vector: a non-empty list or tuple of int and float.
std::optional<std::vector<double>> vector_arg(PyObject* obj) {
    // PySequence_Fast returns a list or tuple as it is, builds a list from any other iterable, and
    // raises TypeError with this message for a non-iterable; the PyRef drops that reference on
    // every return path.
    PyRef seq = PyRef::steal(PySequence_Fast(obj, "nearest: vector must be a list of numbers"));
    if (!seq) return std::nullopt;
    const Py_ssize_t len = PySequence_Fast_GET_SIZE(seq.get());
    if (len == 0) {
        PyErr_SetString(PyExc_ValueError, "nearest: vector must not be empty");
        return std::nullopt;
    }
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(len));
    for (Py_ssize_t idx = 0; idx < len; ++idx) {
        PyObject* item = PySequence_Fast_GET_ITEM(seq.get(), idx);
        // bool is tested first because it passes PyLong_Check, so [1.0, True] fails at element 1.
        if (PyBool_Check(item) != 0 || (PyLong_Check(item) == 0 && PyFloat_Check(item) == 0)) {
            PyErr_Format(PyExc_TypeError,
                         "nearest: vector element %zd must be int or float, not %s", idx,
                         type_name(item));
            return std::nullopt;
        }
        // An int element is converted to double here; an int too large for a double raises
        // OverflowError, which the -1.0 check catches.
        const double x = PyFloat_AsDouble(item);
        if (x == -1.0 && PyErr_Occurred() != nullptr) return std::nullopt;
        if (!std::isfinite(x)) {
            PyErr_Format(PyExc_ValueError, "nearest: vector element %zd is not finite", idx);
            return std::nullopt;
        }
        out.push_back(x);
    }
    return out;
}

// Builds [(key, score), ...] in the order of hits; on any failure the partly built list is freed
// by its PyRef, and NULL is returned with the Python error set.
PyObject* hits_to_py(const std::vector<GraphDb::SearchHit>& hits) {
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return nullptr;
    for (const auto& hit : hits) {
        PyRef key = str_to_py(hit.key);
        PyRef score = PyRef::steal(PyFloat_FromDouble(hit.score));
        if (!key || !score) return nullptr;
        PyRef item = PyRef::steal(PyTuple_Pack(2, key.get(), score.get()));
        // PyTuple_Pack and PyList_Append take their own references, so key, score and item can be
        // dropped at the end of each iteration.
        if (!item || PyList_Append(list.get(), item.get()) != 0) return nullptr;
    }
    return list.release();
}

}  // namespace

PyObject* db_search_text(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const names[] = {"label", "field", "query", "limit", nullptr};
    PyObject* objs[3] = {};
    PyObject* limit_arg = nullptr;
    // `$` makes limit keyword-only: search_text(l, f, q, 5) is a TypeError, while limit=5 is
    // accepted.
    if (!parse_args(args, kwargs, "OOO|$O:search_text", names, &objs[0], &objs[1], &objs[2],
                    &limit_arg)) {
        return nullptr;
    }
    auto label = text_arg(objs[0], "search_text", "label");
    if (!label) return nullptr;
    auto field = text_arg(objs[1], "search_text", "field");
    if (!field) return nullptr;
    auto query = text_arg(objs[2], "search_text", "query");
    if (!query) return nullptr;
    std::size_t limit = 10;
    if (limit_arg != nullptr) {
        auto given = positive_count(limit_arg, "search_text", "limit");
        if (!given) return nullptr;
        limit = *given;
    }
    // label, field, query and limit are all checked before the guard is entered, so a bad argument
    // returns before the database is touched.
    auto hits = guarded(self).run(
        [&](GraphDb& db) { return db.search_text(*label, *field, *query, limit); });
    if (!hits) return raise_call_error(hits.error());
    return hits_to_py(*hits);
}

PyObject* db_nearest(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const names[] = {"label", "field", "vector", "k", "exact", nullptr};
    PyObject* label_arg = nullptr;
    PyObject* field_arg = nullptr;
    PyObject* vector_obj = nullptr;
    PyObject* k_arg = nullptr;
    // This is the value used when exact is not passed, so leaving exact out selects Approximate.
    PyObject* exact_arg = Py_False;
    if (!parse_args(args, kwargs, "OOO|$OO:nearest", names, &label_arg, &field_arg, &vector_obj,
                    &k_arg, &exact_arg)) {
        return nullptr;
    }
    auto label = text_arg(label_arg, "nearest", "label");
    if (!label) return nullptr;
    auto field = text_arg(field_arg, "nearest", "field");
    if (!field) return nullptr;
    auto vector = vector_arg(vector_obj);
    if (!vector) return nullptr;
    std::size_t k = 10;
    if (k_arg != nullptr) {
        auto given = positive_count(k_arg, "nearest", "k");
        if (!given) return nullptr;
        k = *given;
    }
    // The mode comes from the truthiness of any object, so exact=1 or exact=[0] both select Exact;
    // a __bool__ that raises gives -1, and its error is passed on.
    const int exact = PyObject_IsTrue(exact_arg);
    if (exact < 0) return nullptr;
    const GraphDb::NearestMode mode =
        exact != 0 ? GraphDb::NearestMode::Exact : GraphDb::NearestMode::Approximate;
    // The first approximate search may build the rule engine's indexes.
    auto hits = guarded(self).run_alone(
        [&](GraphDb& db) { return db.nearest(*label, *field, *vector, k, mode); });
    if (!hits) return raise_call_error(hits.error());
    return hits_to_py(*hits);
}

}  // namespace tervane::py
