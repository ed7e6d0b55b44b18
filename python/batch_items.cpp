/*
 * Turns Python lists of node and edge dicts into operations on a BatchBuilder, one per item in
 * list order. ItemFields interns the required key names once per call, looks all of them up in
 * each item dict and checks that the text fields are str. for_each_item walks the list and stops
 * at the first item whose callback fails. Every failure leaves a Python exception set and returns
 * false, but operations already appended for earlier items stay in the batch.
 */
#include "batch_items.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "convert.h"
#include "py_ref.h"

namespace tervane::py {

namespace {

// The values of the named keys of one item dict, looked up with keys made once per call.
template <std::size_t N>
class ItemFields {
public:
    // kind: "node" or "edge", for the messages.
    ItemFields(const char* kind, std::array<const char*, N> names) : kind_(kind), names_(names) {
        // Interning gives each name one shared str object. PyRef::steal takes over the new
        // reference, and a failed intern leaves a null key that ready() reports.
        for (std::size_t field_idx = 0; field_idx < N; ++field_idx) {
            keys_[field_idx] = PyRef::steal(PyUnicode_InternFromString(names_[field_idx]));
        }
    }

    // Callers must check this before lookup(), which hands the keys to PyDict_GetItemWithError
    // without testing them.
    [[nodiscard]] bool ready() const {
        for (const PyRef& key : keys_) {
            if (!key) return false;
        }
        return true;
    }

    // The values of every field, in order; ValueError for the first one missing. Held
    // strongly: a key comparison inside a later lookup may run Python code.
    [[nodiscard]] std::optional<std::array<PyRef, N>> lookup(PyObject* dict) const {
        std::array<PyRef, N> values;
        for (std::size_t field_idx = 0; field_idx < N; ++field_idx) {
            values[field_idx] =
                PyRef::borrow(PyDict_GetItemWithError(dict, keys_[field_idx].get()));
            if (!values[field_idx]) {
                // A null result with an exception already set means the lookup itself raised, for
                // example in a key's hash or comparison. That exception is kept rather than
                // replaced by the missing-key message.
                if (!PyErr_Occurred()) {
                    PyErr_Format(PyExc_ValueError, "%s dict missing '%s'", kind_,
                                 names_[field_idx]);
                }
                return std::nullopt;
            }
        }
        return values;
    }

    // The text of a field that must be a str.
    [[nodiscard]] std::optional<std::string> text(const PyRef& field, std::size_t field_idx) const {
        PyObject* value = field.get();
        // PyUnicode_Check also accepts str subclasses. Anything else, such as an int key, is
        // refused here rather than converted.
        if (!PyUnicode_Check(value)) {
            PyErr_Format(PyExc_TypeError, "%s '%s' must be str, not %s", kind_, names_[field_idx],
                         type_name(value));
            return std::nullopt;
        }
        // str_view fails, with the exception set, when the str cannot be encoded as UTF-8, such as
        // one holding a lone surrogate. The view points into the str object, hence the copy into
        // std::string.
        auto view = str_view(value);
        if (!view) return std::nullopt;
        return std::string(*view);
    }

private:
    const char* kind_;
    std::array<const char*, N> names_;
    // One interned key per name, in the same order as names_; a null entry means interning failed.
    std::array<PyRef, N> keys_;
};

// Calls add(item) for each item of the list; items are held while they are converted.
template <typename Add>
bool for_each_item(PyObject* list, Add&& add) {
    // The size is read again on every pass because add may run Python code that shrinks the list.
    // The bound then follows the list instead of indexing past its end.
    for (Py_ssize_t item_idx = 0; item_idx < PyList_GET_SIZE(list); ++item_idx) {
        // The item gets its own reference so that code run during add cannot free it by removing
        // it from the list.
        PyRef item = PyRef::borrow(PyList_GET_ITEM(list, item_idx));
        if (!add(item.get())) return false;
    }
    return true;
}

}  // namespace

bool add_node_items(BatchBuilder& batch, PyObject* nodes) {
    // The order of the names fixes the indices used below: 0 is key, 1 is label, 2 is props.
    const ItemFields<3> fields("node", {"key", "label", "props"});
    if (!fields.ready()) return false;
    return for_each_item(nodes, [&](PyObject* item) {
        if (!PyDict_Check(item)) {
            PyErr_SetString(PyExc_TypeError, "each node must be a dict {key, label, props}");
            return false;
        }
        auto values = fields.lookup(item);
        if (!values) return false;
        auto key = fields.text((*values)[0], 0);
        if (!key) return false;
        auto label = fields.text((*values)[1], 1);
        if (!label) return false;
        // props is only checked to be a dict here. dict_to_props then refuses non-str names and
        // values py_to_value cannot convert.
        PyObject* props_dict = (*values)[2].get();
        if (!PyDict_Check(props_dict)) {
            PyErr_SetString(PyExc_TypeError, "node 'props' must be a dict");
            return false;
        }
        auto props = dict_to_props(props_dict);
        if (!props) return false;
        // insert_node takes the label before the key, the reverse of the dict's field order.
        batch.insert_node(std::move(*label), std::move(*key), std::move(*props));
        return true;
    });
}

bool add_edge_items(BatchBuilder& batch, PyObject* edges, EdgeOpKind kind) {
    // All three fields are text, taken by index in this order: edge_type, src, dst.
    const ItemFields<3> fields("edge", {"edge_type", "src", "dst"});
    if (!fields.ready()) return false;
    return for_each_item(edges, [&](PyObject* item) {
        if (!PyDict_Check(item)) {
            PyErr_SetString(PyExc_TypeError, "each edge must be a dict {edge_type, src, dst}");
            return false;
        }
        auto values = fields.lookup(item);
        if (!values) return false;
        std::array<std::string, 3> texts;
        for (std::size_t field_idx = 0; field_idx < texts.size(); ++field_idx) {
            auto text = fields.text((*values)[field_idx], field_idx);
            if (!text) return false;
            texts[field_idx] = std::move(*text);
        }
        // The names are references into texts, so the moves below leave the array's strings empty.
        auto& [edge_type, src, dst] = texts;
        // Any kind other than Insert becomes a delete.
        if (kind == EdgeOpKind::Insert) {
            batch.insert_edge(std::move(edge_type), std::move(src), std::move(dst));
        } else {
            batch.delete_edge(std::move(edge_type), std::move(src), std::move(dst));
        }
        return true;
    });
}

}  // namespace tervane::py
