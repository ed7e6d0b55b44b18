/*
 * Converts database results into Python objects: result rows become a list of dicts keyed by
 * column name, and node info, edges, stats and rule explanations become dicts with fixed str keys.
 * Every builder returns a PyRef that is empty when a Python exception is set; list_of and
 * DictBuilder stop at the first empty item, so one failed conversion turns the whole result empty.
 * Fixed keys come from key_str's process-wide cache of interned strings, and row dicts share one
 * str per column.
 */
#include "result_to_py.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "convert.h"

namespace tervane::py {

namespace {

// The interned str of a key literal, made once per literal and kept for the life of the
// process (result dicts use a few dozen fixed keys). Called with the interpreter lock held,
// which also guards the table. Null when the str cannot be made.
PyObject* key_str(const char* key) {
    // Allocated and never freed, so its references stay valid through process exit; it is keyed by
    // the literal's address, so two copies of the same text may take two entries, both pointing to
    // the one interned str.
    static auto* const table = new absl::flat_hash_map<const char*, PyObject*>();
    auto [it, inserted] = table->try_emplace(key, nullptr);
    // A null left by an earlier failed attempt is retried here rather than kept.
    if (inserted || it->second == nullptr) it->second = PyUnicode_InternFromString(key);
    return it->second;
}

// Builds a dict entry by entry; the first failure empties it and later calls do nothing.
class DictBuilder {
public:
    // If PyDict_New fails, dict_ starts empty and every later set does nothing.
    DictBuilder() : dict_(PyRef::steal(PyDict_New())) {}

    DictBuilder& set(PyObject* key, PyRef value) {
        // An empty value means its conversion already set an exception, so the dict is dropped and
        // take() reports the failure; PyDict_SetItem takes its own reference, and value's is
        // released on return.
        if (dict_ && (!value || PyDict_SetItem(dict_.get(), key, value.get()) < 0)) dict_ = {};
        return *this;
    }
    DictBuilder& set(const char* key, PyRef value) {
        if (!dict_) return *this;
        PyObject* name = key_str(key);
        if (!value || name == nullptr || PyDict_SetItem(dict_.get(), name, value.get()) < 0) {
            dict_ = {};
        }
        return *this;
    }
    [[nodiscard]] PyRef take() { return std::move(dict_); }

private:
    PyRef dict_;
};

// True and False are shared singletons, so the result borrows a new reference instead of creating
// an object.
PyRef bool_to_py(bool flag) { return PyRef::borrow(flag ? Py_True : Py_False); }
PyRef u64_to_py(std::uint64_t n) { return PyRef::steal(PyLong_FromUnsignedLongLong(n)); }
PyRef opt_float_to_py(const std::optional<double>& v) {
    return v ? PyRef::steal(PyFloat_FromDouble(*v)) : PyRef::borrow(Py_None);
}

// A list of n items, item_idx -> PyRef by `make`.
template <typename Make>
PyRef list_of(std::size_t n, Make&& make) {
    // PyList_New leaves every slot NULL; if an item fails, the partly filled list is released, and
    // list deallocation skips the empty slots.
    auto list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(n)));
    if (!list) return {};
    for (std::size_t item_idx = 0; item_idx < n; ++item_idx) {
        PyRef item = make(item_idx);
        if (!item) return {};
        // PyList_SET_ITEM steals the reference, so release() hands it over without a decrement.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(item_idx), item.release());
    }
    return list;
}

PyRef summary_to_py(const PredicateSummary& summary) {
    // parts stays None unless the summary has sub-parts, which convert recursively into a list of
    // dicts of the same shape.
    PyRef parts = PyRef::borrow(Py_None);
    if (summary.parts) {
        const auto& items = *summary.parts;
        parts = list_of(items.size(), [&](std::size_t idx) { return summary_to_py(items[idx]); });
    }
    return DictBuilder()
        .set("kind", str_to_py(summary.kind))
        .set("fields", strings_to_py(summary.fields))
        .set("min", opt_float_to_py(summary.min))
        .set("tolerance", opt_float_to_py(summary.tolerance))
        .set("km", opt_float_to_py(summary.km))
        .set("parts", std::move(parts))
        .take();
}

// A result value that may hold null inside lists and maps (never a graph element).
PyRef val_to_py(const lang::Val& value) {
    switch (value.kind()) {
        case lang::ValKind::Null:
            return PyRef::borrow(Py_None);
        case lang::ValKind::Bool:
            return bool_to_py(value.as_bool());
        case lang::ValKind::Int:
            return PyRef::steal(PyLong_FromLongLong(value.as_int()));
        case lang::ValKind::Float:
            return PyRef::steal(PyFloat_FromDouble(value.as_float()));
        case lang::ValKind::Str:
            return str_to_py(value.as_str());
        case lang::ValKind::List: {
            const lang::ValList& items = value.as_list();
            return list_of(items.size(), [&](std::size_t idx) { return val_to_py(items[idx]); });
        }
        case lang::ValKind::Map: {
            DictBuilder dict;
            for (const auto& [name, item] : value.as_map()) {
                PyRef key = str_to_py(name);
                // A key that cannot be made ends the map; the partly built dict is dropped with
                // the builder.
                if (!key) return {};
                dict.set(key.get(), val_to_py(item));
            }
            return dict.take();
        }
        case lang::ValKind::Node:
        case lang::ValKind::Rel:
        case lang::ValKind::Path:
            break;
    }
    // Node, Rel and Path break out of the switch to here.
    PyErr_SetString(PyExc_SystemError, "a graph element reached the result rows");
    return {};
}

}  // namespace

PyRef strings_to_py(std::span<const std::string> texts) {
    return list_of(texts.size(), [&](std::size_t idx) { return str_to_py(texts[idx]); });
}

// Uses rows_with_nulls when it holds any rows and rows otherwise, so a result empty in both yields
// an empty list; each row is indexed once per column name.
PyRef rows_to_py(const query::ResultSet& result) {
    // Column names are made once and shared by every row's dict.
    std::vector<PyRef> names;
    names.reserve(result.columns.size());
    for (const std::string& column : result.columns) {
        names.push_back(str_to_py(column));
        if (!names.back()) return {};
    }
    if (!result.rows_with_nulls.empty()) {
        return list_of(result.rows_with_nulls.size(), [&](std::size_t row_idx) {
            const std::vector<lang::Val>& row = result.rows_with_nulls[row_idx];
            DictBuilder dict;
            for (std::size_t col_idx = 0; col_idx < names.size(); ++col_idx) {
                dict.set(names[col_idx].get(), val_to_py(row[col_idx]));
            }
            return dict.take();
        });
    }
    return list_of(result.rows.size(), [&](std::size_t row_idx) {
        const query::ResultRow& row = result.rows[row_idx];
        DictBuilder dict;
        for (std::size_t col_idx = 0; col_idx < names.size(); ++col_idx) {
            const std::optional<Value>& cell = row[col_idx];
            // An absent cell becomes None; a present one converts as a property value does.
            dict.set(names[col_idx].get(), cell ? value_to_py(*cell) : PyRef::borrow(Py_None));
        }
        return dict.take();
    });
}

PyRef node_info_to_py(const NodeInfo& info) {
    DictBuilder props;
    // props is built first and passed in as a value; if it failed, its empty take() empties the
    // outer dict as well.
    for (const auto& [field, value] : info.props) {
        PyRef name = str_to_py(field);
        if (!name) return {};
        props.set(name.get(), value_to_py(value));
    }
    return DictBuilder()
        .set("key", str_to_py(info.key))
        .set("label", str_to_py(info.label))
        .set("props", props.take())
        .take();
}

PyRef edges_to_py(std::span<const EdgeInfo> edges) {
    return list_of(edges.size(), [&](std::size_t idx) {
        const EdgeInfo& edge = edges[idx];
        return DictBuilder()
            .set("edge_type", str_to_py(edge.edge_type))
            .set("src_key", str_to_py(edge.src_key))
            .set("dst_key", str_to_py(edge.dst_key))
            .set("derived", bool_to_py(edge.derived))
            .take();
    });
}

PyRef stats_to_py(const Stats& stats) {
    // If the rules list fails, the empty rules PyRef empties the outer DictBuilder too.
    PyRef rules = list_of(stats.rules.size(), [&](std::size_t idx) {
        const RuleStats& rule = stats.rules[idx];
        return DictBuilder()
            .set("name", str_to_py(rule.name))
            .set("edges", u64_to_py(rule.edges))
            .set("tripped", bool_to_py(rule.tripped))
            .set("fires", u64_to_py(rule.fires))
            .set("approximate", bool_to_py(rule.approximate))
            .take();
    });
    return DictBuilder()
        .set("nodes_live", u64_to_py(stats.nodes_live))
        .set("nodes_tombstoned", u64_to_py(stats.nodes_tombstoned))
        .set("edges", u64_to_py(stats.edges))
        .set("rules", std::move(rules))
        .take();
}

PyRef explanations_to_py(std::span<const Explanation> explanations) {
    return list_of(explanations.size(), [&](std::size_t idx) {
        const Explanation& why = explanations[idx];
        return DictBuilder()
            .set("rule", str_to_py(why.rule))
            .set("edge_type", str_to_py(why.edge_type))
            .set("src_key", str_to_py(why.src_key))
            .set("dst_key", str_to_py(why.dst_key))
            .set("weight", opt_float_to_py(why.weight))
            .set("predicate", summary_to_py(why.predicate))
            .take();
    });
}

}  // namespace tervane::py
