// GraphDb methods that open and close the database, mutate single nodes and edges, and
// inspect the store. Each converts its arguments, runs one database call under the
// object's lock, then converts the result.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "args.h"
#include "common/ascii.h"
#include "convert.h"
#include "core-storage/mem_fs.h"
#include "gil.h"
#include "graph_db_object.h"
#include "py_errors.h"
#include "py_ref.h"
#include "result_to_py.h"

namespace tervane::py {

namespace {

// The path that opens a new database held in memory instead of a directory.
constexpr const char kMemoryPath[] = ":memory:";

// PyBool_FromLong hands back a new reference to True or False, so callers can return it directly.
// Any nonzero flag gives True.
PyObject* bool_result(bool flag) { return PyBool_FromLong(flag ? 1 : 0); }

// "out" or "in", compared ignoring ASCII case.
std::optional<Direction> parse_direction(std::string_view text) {
    // Only the exact words match, in any ASCII case. For example, "OUT" and "In" are accepted,
    // while "outgoing", an empty string or a non-ASCII look-alike fall through to nullopt.
    if (ascii_iequals(text, "out")) return Direction::Out;
    if (ascii_iequals(text, "in")) return Direction::In;
    return std::nullopt;
}

// The three text arguments of insert_edge and delete_edge.
struct EdgeArgs {
    std::string_view edge_type;
    std::string_view src;
    std::string_view dst;
};

// The three arguments are fetched first and then converted one by one in order. The first one that
// is not text stops the parse, and its failure is already raised as a Python exception, so callers
// only return null on nullopt.
std::optional<EdgeArgs> parse_edge_args(PyObject* args, PyObject* kwargs, const char* format,
                                        const char* method) {
    static const char* const names[] = {"edge_type", "src", "dst", nullptr};
    PyObject* objs[3] = {};
    if (!parse_args(args, kwargs, format, names, &objs[0], &objs[1], &objs[2])) {
        return std::nullopt;
    }
    auto edge_type = text_arg(objs[0], method, "edge_type");
    if (!edge_type) return std::nullopt;
    auto src = text_arg(objs[1], method, "src");
    if (!src) return std::nullopt;
    auto dst = text_arg(objs[2], method, "dst");
    if (!dst) return std::nullopt;
    return EdgeArgs{*edge_type, *src, *dst};
}

// The one text argument `key` of node_info and node_edges.
std::optional<std::string_view> parse_key_arg(PyObject* args, PyObject* kwargs, const char* format,
                                              const char* method) {
    // The names array ends with nullptr, which marks its end for parse_args. Callers pass the full
    // format so that errors carry their own method name.
    static const char* const names[] = {"key", nullptr};
    PyObject* key = nullptr;
    if (!parse_args(args, kwargs, format, names, &key)) return std::nullopt;
    return text_arg(key, method, "key");
}

}  // namespace

// Builds a GraphDb from a path. The string ":memory:" takes a store held in memory; any other str,
// bytes or path-like object names a directory on disk. The opened handle is then wrapped in a new
// Python object.
PyObject* db_open(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* const names[] = {"path", "read_only", nullptr};
    PyObject* path_arg = nullptr;
    // Stays False when the caller omits read_only, so a plain open(path) opens for writing.
    PyObject* read_only_arg = Py_False;
    if (!parse_args(args, kwargs, "O|$O:open", names, &path_arg, &read_only_arg)) return nullptr;
    // PyObject_IsTrue accepts any object by its truth value. It returns -1 only when that test
    // itself raised, and the exception is left set.
    const int read_only = PyObject_IsTrue(read_only_arg);
    if (read_only < 0) return nullptr;
    // Only a str equal to ":memory:" picks the memory store. bytes or a pathlib path spelling the
    // same text are not str, so they fall through and open a directory with that name.
    if (PyUnicode_Check(path_arg) != 0 &&
        PyUnicode_CompareWithASCIIString(path_arg, kMemoryPath) == 0) {
        // The read-only check comes before anything is opened.
        if (read_only != 0) {
            PyErr_SetString(PyExc_ValueError, "an in-memory database cannot be opened read-only");
            return nullptr;
        }
        // The lambda is called at once, so GilReleased ends before new_graph_db_object touches
        // Python state. The open runs while other Python threads may proceed, and nothing inside
        // it touches a Python object.
        auto opened = [] {
            const GilReleased released;
            return GraphDb::open_fs(std::make_unique<MemFs>(), true);
        }();
        if (!opened) return raise_graph_error(opened.error());
        return new_graph_db_object(std::move(*opened));
    }
    // str and path-like objects, encoded as the file system expects.
    PyObject* encoded_raw = nullptr;
    // PyUnicode_FSConverter accepts str, bytes and os.PathLike and encodes text with the file
    // system encoding. It returns 0 with an exception set, and on success stores a new bytes
    // reference, which steal then takes over.
    if (PyUnicode_FSConverter(path_arg, &encoded_raw) == 0) return nullptr;
    PyRef encoded = PyRef::steal(encoded_raw);
    // The path is built while the interpreter lock is still held, because it reads the bytes
    // object. The explicit length copies every byte instead of stopping at a terminator.
    const std::filesystem::path path(
        std::string(PyBytes_AS_STRING(encoded.get()),
                    static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get()))));
    // Captures read_only and path by reference. Both outlive the immediately called lambda.
    auto opened = [&] {
        const GilReleased released;
        return read_only != 0 ? GraphDb::open_read_only(path) : GraphDb::open(path);
    }();
    if (!opened) return raise_graph_error(opened.error());
    return new_graph_db_object(std::move(*opened));
}

// All three arguments are required. label and key must be text and props a dict, and they are
// checked in that order. The props are converted fully before the write runs, so a bad value fails
// the call without touching the store.
PyObject* db_insert_node(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const names[] = {"label", "key", "props", nullptr};
    PyObject* label_arg = nullptr;
    PyObject* key_arg = nullptr;
    PyObject* props_arg = nullptr;
    if (!parse_args(args, kwargs, "OOO:insert_node", names, &label_arg, &key_arg, &props_arg)) {
        return nullptr;
    }
    auto label = text_arg(label_arg, "insert_node", "label");
    if (!label) return nullptr;
    auto key = text_arg(key_arg, "insert_node", "key");
    if (!key) return nullptr;
    // PyDict_Check also admits dict subclasses.
    if (!check_arg(props_arg, PyDict_Check(props_arg), "insert_node", "props", "dict")) {
        return nullptr;
    }
    auto props = dict_to_props(props_arg);
    if (!props) return nullptr;
    auto done = guarded(self).run_write(
        [&](GraphDb& db) { return db.insert_node(*label, *key, std::move(*props)); });
    if (!done) return raise_call_error(done.error());
    Py_RETURN_NONE;
}

// Returns the database's boolean answer as True or False, not None like insert_node.
PyObject* db_insert_edge(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto edge = parse_edge_args(args, kwargs, "OOO:insert_edge", "insert_edge");
    if (!edge) return nullptr;
    auto added = guarded(self).run_write(
        [&](GraphDb& db) { return db.insert_edge(edge->edge_type, edge->src, edge->dst); });
    if (!added) return raise_call_error(added.error());
    return bool_result(*added);
}

PyObject* db_delete_edge(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto edge = parse_edge_args(args, kwargs, "OOO:delete_edge", "delete_edge");
    if (!edge) return nullptr;
    auto removed = guarded(self).run_write(
        [&](GraphDb& db) { return db.delete_edge(edge->edge_type, edge->src, edge->dst); });
    if (!removed) return raise_call_error(removed.error());
    return bool_result(*removed);
}

PyObject* db_set_prop(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const names[] = {"key", "field", "value", nullptr};
    PyObject* key_arg = nullptr;
    PyObject* field_arg = nullptr;
    PyObject* value_arg = nullptr;
    if (!parse_args(args, kwargs, "OOO:set_prop", names, &key_arg, &field_arg, &value_arg)) {
        return nullptr;
    }
    auto key = text_arg(key_arg, "set_prop", "key");
    if (!key) return nullptr;
    auto field = text_arg(field_arg, "set_prop", "field");
    if (!field) return nullptr;
    auto value = py_to_value(value_arg);
    if (!value) return nullptr;
    auto done = guarded(self).run_write(
        [&](GraphDb& db) { return db.set_prop(*key, *field, std::move(*value)); });
    if (!done) return raise_call_error(done.error());
    Py_RETURN_NONE;
}

PyObject* db_rename_node(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const names[] = {"old", "new", nullptr};
    PyObject* old_arg = nullptr;
    PyObject* new_arg = nullptr;
    if (!parse_args(args, kwargs, "OO:rename_node", names, &old_arg, &new_arg)) return nullptr;
    auto old_key = text_arg(old_arg, "rename_node", "old");
    if (!old_key) return nullptr;
    auto new_key = text_arg(new_arg, "rename_node", "new");
    if (!new_key) return nullptr;
    auto done =
        guarded(self).run_write([&](GraphDb& db) { return db.rename_node(*old_key, *new_key); });
    if (!done) return raise_call_error(done.error());
    Py_RETURN_NONE;
}

PyObject* db_neighbors(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* const names[] = {"key", "edge_type", "direction", nullptr};
    PyObject* key_arg = nullptr;
    PyObject* type_arg = nullptr;
    PyObject* direction_arg = nullptr;
    if (!parse_args(args, kwargs, "OOO:neighbors", names, &key_arg, &type_arg, &direction_arg)) {
        return nullptr;
    }
    auto key = text_arg(key_arg, "neighbors", "key");
    if (!key) return nullptr;
    auto edge_type = text_arg(type_arg, "neighbors", "edge_type");
    if (!edge_type) return nullptr;
    auto direction_text = text_arg(direction_arg, "neighbors", "direction");
    if (!direction_text) return nullptr;
    // The direction arrives as text and is mapped to the enum only after it has been checked as a
    // string. Text other than the two words raises ValueError here, before the store is consulted.
    auto direction = parse_direction(*direction_text);
    if (!direction) {
        PyErr_SetString(PyExc_ValueError, "direction must be 'out' or 'in'");
        return nullptr;
    }
    auto keys =
        guarded(self).run_quick(
            [&](GraphDb& db) { return db.neighbors(*key, *edge_type, *direction); });
    if (!keys) return raise_call_error(keys.error());
    // strings_to_py gives a PyRef; release passes its reference to Python as the method's result.
    return strings_to_py(*keys).release();
}

PyObject* db_node_info(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto key = parse_key_arg(args, kwargs, "O:node_info", "node_info");
    if (!key) return nullptr;
    auto info = guarded(self).run_quick([&](GraphDb& db) { return db.node_info(*key); });
    if (!info) return raise_call_error(info.error());
    // A missing node is not an error. The inner optional is empty and the method returns None.
    if (!*info) Py_RETURN_NONE;
    return node_info_to_py(**info).release();
}

PyObject* db_node_edges(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto key = parse_key_arg(args, kwargs, "O:node_edges", "node_edges");
    if (!key) return nullptr;
    auto edges = guarded(self).run([&](GraphDb& db) { return db.node_edges(*key); });
    if (!edges) return raise_call_error(edges.error());
    return edges_to_py(*edges).release();
}

PyObject* db_stats(PyObject* self, PyObject*) {
    auto stats = guarded(self).run([](GraphDb& db) { return db.stats(); });
    if (!stats) return raise_call_error(stats.error());
    return stats_to_py(*stats).release();
}

PyObject* db_snapshot(PyObject* self, PyObject*) {
    auto done = guarded(self).run_write([](GraphDb& db) { return db.snapshot(); });
    if (!done) return raise_call_error(done.error());
    Py_RETURN_NONE;
}

namespace {

// Drops the handle and the commit callbacks with it: a callback that holds the object would
// otherwise keep it alive.
bool close_object(PyObject* self) {
    // If closing fails, the error is raised and the callbacks stay registered.
    auto closed = guarded(self).close();
    if (!closed) {
        raise_call_error(closed.error());
        return false;
    }
    // Py_CLEAR nulls the field before dropping the list, so the object again looks as it did
    // before the first on_commit.
    Py_CLEAR(reinterpret_cast<GraphDbObject*>(self)->commit_callbacks);
    return true;
}

}  // namespace

PyObject* db_close(PyObject* self, PyObject*) {
    if (!close_object(self)) return nullptr;
    Py_RETURN_NONE;
}

PyObject* db_enter(PyObject* self, PyObject*) {
    // A method's result must be a new reference, so `with GraphDb.open(...) as db` gets the same
    // object with its count raised.
    Py_INCREF(self);
    return self;
}

PyObject* db_exit(PyObject* self, PyObject* args, PyObject* kwargs) {
    // __exit__ takes the three arguments the with statement passes: type, value and traceback.
    // They are fetched only so the call parses, and are otherwise ignored.
    static const char* const names[] = {"_ty", "_val", "_tb", nullptr};
    PyObject* ignored[3] = {};
    if (!parse_args(args, kwargs, "OOO:__exit__", names, &ignored[0], &ignored[1], &ignored[2])) {
        return nullptr;
    }
    if (!close_object(self)) return nullptr;
    // Returning False means an exception raised inside the with block is not suppressed.
    Py_RETURN_FALSE;
}

}  // namespace tervane::py
