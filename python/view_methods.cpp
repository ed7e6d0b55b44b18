// GraphDb methods that define materialized views and register full-text fields. A view
// definition crosses as a dict shaped like the view's stored form:
//   {"name", "label", "view_prop",
//    "source": {"Degree": {"edge_type", "direction": "Out" | "In"}}
//           or {"NeighborAgg": {"edge_type", "direction", "agg", "prop"}}}
// with agg one of "Sum", "Avg", "Min", "Max", "Count". A dict of the wrong shape (a missing,
// unknown or mistyped key, an unknown variant name) is a ValueError naming the problem and
// logs nothing; a definition the view store refuses is a RuntimeError with its message.
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "args.h"
#include "convert.h"
#include "graph_db_object.h"
#include "py_errors.h"
#include "py_ref.h"

namespace tervane::py {

namespace {

// Array positions match the enum values: read_source casts a chosen index to Direction or AggFn,
// and view_def_to_py indexes back by the enum. For example, "In" is 1 and "Count" is 4, so
// reordering either array changes the mapping in both directions.
constexpr std::array<std::string_view, 2> kDirectionNames = {"Out", "In"};
constexpr std::array<std::string_view, kAggFnCount> kAggNames = {"Sum", "Avg", "Min", "Max",
                                                                 "Count"};

// Reads the keys of one dict of a view definition; the first problem raises ValueError
// ("create_view: <where>: <problem>") and every later read returns nothing.
class DictReader {
public:
    // The reader borrows dict, which must stay alive while it is used; where_ prefixes every
    // message, for example "source.Degree".
    DictReader(PyObject* dict, std::string where) : dict_(dict), where_(std::move(where)) {}

    // REQUIRES: obj is any object. False, with ValueError set, unless obj is a dict.
    static bool is_dict(PyObject* obj, std::string_view where) {
        if (PyDict_Check(obj) != 0) return true;
        const std::string message = "create_view: " + std::string(where) +
                                    " must be a dict, not " + type_name(obj);
        PyErr_SetString(PyExc_ValueError, message.c_str());
        return false;
    }

    std::optional<std::string> text(const char* key) {
        PyObject* value = item(key);
        if (value == nullptr) return std::nullopt;
        // Example message: "create_view: definition: `name` must be a str".
        if (PyUnicode_Check(value) == 0) return fail(std::string("`") + key + "` must be a str");
        auto view = str_view(value);
        if (!view) return std::nullopt;
        return std::string(*view);
    }

    // The index of the name the key's str value has in `names`.
    template <std::size_t N>
    std::optional<std::size_t> choice(const char* key,
                                      const std::array<std::string_view, N>& names) {
        // When the key is missing or its value is not a str, text has already set the error, so
        // choice adds nothing and the first problem stays the one reported.
        auto value = text(key);
        if (!value) return std::nullopt;
        for (std::size_t idx = 0; idx < N; ++idx) {
            if (names[idx] == *value) return idx;
        }
        // Builds the list of allowed names for the message; for direction it reads "Out", "In".
        std::string allowed;
        for (const std::string_view name : names) {
            allowed += allowed.empty() ? "" : ", ";
            allowed += "\"" + std::string(name) + "\"";
        }
        return fail(std::string("`") + key + "` must be one of " + allowed);
    }

    // The dict under `key`, itself checked to be a dict.
    PyObject* dict(const char* key) {
        PyObject* value = item(key);
        if (value == nullptr) return nullptr;
        // The key is appended to the path, so a non-dict source is reported as "definition.source
        // must be a dict, not int".
        if (!is_dict(value, where_ + "." + key)) return nullptr;
        return value;
    }

    // After the reads: true when the dict holds no key that was not read.
    bool no_other_keys() {
        // An earlier failed read has already set ValueError; returning false keeps that first
        // message instead of replacing it with an unknown-key one.
        if (PyErr_Occurred() != nullptr) return false;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t pos = 0;
        while (PyDict_Next(dict_, &pos, &key, &value) != 0) {
            if (PyUnicode_Check(key) == 0) return fail_void("keys must be str");
            auto name = str_view(key);
            if (!name) return false;
            // read_ holds every key that was asked for, whether it was present or not, so any
            // other key, such as "extra" beside "name", is refused.
            if (!read_.contains(std::string(*name))) {
                return fail_void("unknown key `" + std::string(*name) + "`");
            }
        }
        return true;
    }

private:
    PyObject* item(const char* key) {
        // Once any error is set, later reads return null and do nothing, so callers can read every
        // key in a row and check only at the end.
        if (PyErr_Occurred() != nullptr) return nullptr;
        read_.insert(key);
        // Borrowed reference, valid only while dict_ holds the value.
        PyObject* value = PyDict_GetItemString(dict_, key);
        if (value == nullptr) fail(std::string("missing key `") + key + "`");
        return value;
    }

    std::nullopt_t fail(const std::string& problem) {
        const std::string message = "create_view: " + where_ + ": " + problem;
        PyErr_SetString(PyExc_ValueError, message.c_str());
        return std::nullopt;
    }
    bool fail_void(const std::string& problem) {
        (void)fail(problem);
        return false;
    }

    PyObject* dict_;
    std::string where_;
    absl::flat_hash_set<std::string> read_;
};

std::optional<ViewSource> read_source(PyObject* source) {
    // These lookups set no error; together with the size check they require a single key naming a
    // known variant, so {"Degree": ..., "x": 1} fails because its size is 2.
    const bool degree = PyDict_GetItemString(source, "Degree") != nullptr;
    const bool agg = PyDict_GetItemString(source, "NeighborAgg") != nullptr;
    if (PyDict_Size(source) != 1 || (!degree && !agg)) {
        PyErr_SetString(PyExc_ValueError,
                        "create_view: source must have exactly one key, \"Degree\" or "
                        "\"NeighborAgg\"");
        return std::nullopt;
    }
    DictReader outer(source, "source");
    // The outer reader only confirms that the variant's value is a dict; the fields inside get
    // their own reader with a deeper path.
    PyObject* fields = outer.dict(degree ? "Degree" : "NeighborAgg");
    if (fields == nullptr) return std::nullopt;
    DictReader in(fields, degree ? "source.Degree" : "source.NeighborAgg");
    auto edge_type = in.text("edge_type");
    auto direction = in.choice("direction", kDirectionNames);
    // Reading edge_type and direction before branching is allowed because, if either read failed,
    // no_other_keys returns false before the optionals are dereferenced.
    if (degree) {
        if (!in.no_other_keys()) return std::nullopt;
        return view_source::Degree{std::move(*edge_type), static_cast<Direction>(*direction)};
    }
    // Degree returns above, so agg and prop are required only for NeighborAgg; inside a Degree
    // dict they count as unknown keys.
    auto agg_fn = in.choice("agg", kAggNames);
    auto prop = in.text("prop");
    if (!in.no_other_keys()) return std::nullopt;
    return view_source::NeighborAgg{std::move(*edge_type), static_cast<Direction>(*direction),
                                    static_cast<AggFn>(*agg_fn), std::move(*prop)};
}

std::optional<ViewDef> read_view_def(PyObject* definition) {
    // Each top-level key is read in turn; the first failure sets ValueError, and DictReader turns
    // the remaining reads into no-ops.
    if (!DictReader::is_dict(definition, "definition")) return std::nullopt;
    DictReader top(definition, "definition");
    auto name = top.text("name");
    auto label = top.text("label");
    auto view_prop = top.text("view_prop");
    PyObject* source_dict = top.dict("source");
    // Unknown top-level keys are checked before the source is parsed, so a dict that has both an
    // extra key and bad source fields reports the extra key.
    if (source_dict == nullptr || !top.no_other_keys()) return std::nullopt;
    auto source = read_source(source_dict);
    if (!source) return std::nullopt;
    return ViewDef{std::move(*name), std::move(*label), std::move(*view_prop), std::move(*source)};
}

PyRef view_def_to_py(const ViewDef& def) {
    PyRef source_fields = PyRef::steal(PyDict_New());
    // On any failure an empty PyRef is returned with the Python error set; the partly built dicts
    // are freed by their PyRefs.
    if (!source_fields) return {};
    const auto put = [](PyObject* dict, const char* key, std::string_view text) {
        PyRef value = str_to_py(text);
        return value && PyDict_SetItemString(dict, key, value.get()) == 0;
    };
    const auto direction_name = [](Direction dir) {
        return kDirectionNames[static_cast<std::size_t>(dir)];
    };
    const char* variant = "Degree";
    // put short-circuits through ok, so no key is written after the first failure and the first
    // error stays set.
    bool ok = put(source_fields.get(), "edge_type", def.edge_type()) &&
              put(source_fields.get(), "direction", direction_name(def.direction()));
    if (const auto* agg = std::get_if<view_source::NeighborAgg>(&def.source)) {
        variant = "NeighborAgg";
        ok = ok &&
             put(source_fields.get(), "agg", kAggNames[static_cast<std::size_t>(agg->agg)]) &&
             put(source_fields.get(), "prop", agg->prop);
    }
    PyRef source = PyRef::steal(PyDict_New());
    PyRef out = PyRef::steal(PyDict_New());
    // Assembles {name, label, view_prop, source: {variant: fields}}, the same keys read_view_def
    // accepts, so each entry that db_views returns parses back into a definition.
    if (!ok || !source || !out ||
        PyDict_SetItemString(source.get(), variant, source_fields.get()) != 0 ||
        !put(out.get(), "name", def.name) || !put(out.get(), "label", def.label) ||
        !put(out.get(), "view_prop", def.view_prop) ||
        PyDict_SetItemString(out.get(), "source", source.get()) != 0) {
        return {};
    }
    return out;
}

// enable_fulltext or disable_fulltext: (label, field) in, whether anything changed out.
PyObject* toggle_fulltext(PyObject* self, PyObject* args, PyObject* kwargs, const char* format,
                          Result<bool> (GraphDb::*toggle)(std::string_view, std::string_view)) {
    static const char* const names[] = {"label", "field", nullptr};
    // The method name is the text after ':' in the format, so "OO:enable_fulltext" gives
    // "enable_fulltext" for argument messages.
    const char* method = std::strchr(format, ':') + 1;
    PyObject* label_arg = nullptr;
    PyObject* field_arg = nullptr;
    if (!parse_args(args, kwargs, format, names, &label_arg, &field_arg)) return nullptr;
    auto label = text_arg(label_arg, method, "label");
    if (!label) return nullptr;
    auto field = text_arg(field_arg, method, "field");
    if (!field) return nullptr;
    auto changed =
        guarded(self).run_write([&](GraphDb& db) { return (db.*toggle)(*label, *field); });
    if (!changed) return raise_call_error(changed.error());
    return PyBool_FromLong(*changed ? 1 : 0);
}

}  // namespace

PyObject* db_create_view(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const names[] = {"definition", nullptr};
    PyObject* definition = nullptr;
    if (!parse_args(args, kwargs, "O:create_view", names, &definition)) return nullptr;
    // The whole dict is checked before the write guard, so a malformed definition never reaches
    // the view store.
    auto def = read_view_def(definition);
    if (!def) return nullptr;
    auto done = guarded(self).run_write([&](GraphDb& db) { return db.create_view(*def); });
    if (!done) return raise_call_error(done.error());
    Py_RETURN_NONE;
}

PyObject* db_delete_view(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const names[] = {"name", nullptr};
    PyObject* name_arg = nullptr;
    if (!parse_args(args, kwargs, "O:delete_view", names, &name_arg)) return nullptr;
    auto name = text_arg(name_arg, "delete_view", "name");
    if (!name) return nullptr;
    auto done = guarded(self).run_write([&](GraphDb& db) { return db.delete_view(*name); });
    if (!done) return raise_call_error(done.error());
    Py_RETURN_NONE;
}

PyObject* db_views(PyObject* self, PyObject*) {
    // The definitions are fetched inside the guard, and the Python objects are built after it
    // returns.
    auto defs = guarded(self).run([](GraphDb& db) { return db.view_defs(); });
    if (!defs) return raise_call_error(defs.error());
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return nullptr;
    // Entries keep the order in which view_defs returns the definitions.
    for (const ViewDef& def : *defs) {
        PyRef item = view_def_to_py(def);
        if (!item || PyList_Append(list.get(), item.get()) != 0) return nullptr;
    }
    return list.release();
}

PyObject* db_enable_fulltext(PyObject* self, PyObject* args, PyObject* kwargs) {
    return toggle_fulltext(self, args, kwargs, "OO:enable_fulltext", &GraphDb::enable_fulltext);
}

PyObject* db_disable_fulltext(PyObject* self, PyObject* args, PyObject* kwargs) {
    return toggle_fulltext(self, args, kwargs, "OO:disable_fulltext", &GraphDb::disable_fulltext);
}

PyObject* db_fulltext_fields(PyObject* self, PyObject*) {
    auto pairs = guarded(self).run([](GraphDb& db) { return db.fulltext_fields(); });
    if (!pairs) return raise_call_error(pairs.error());
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list) return nullptr;
    // Each registered pair becomes a (label, field) tuple, in the order fulltext_fields returns
    // them.
    for (const auto& [label, field] : *pairs) {
        PyRef label_py = str_to_py(label);
        PyRef field_py = str_to_py(field);
        if (!label_py || !field_py) return nullptr;
        PyRef item = PyRef::steal(PyTuple_Pack(2, label_py.get(), field_py.get()));
        if (!item || PyList_Append(list.get(), item.get()) != 0) return nullptr;
    }
    return list.release();
}

}  // namespace tervane::py
