// The GraphDb type: its method table in the documented order, deallocation, and the
// construction of objects for GraphDb.open. The type has no tp_new, so calling the class
// raises TypeError; objects come only from open().
#include <exception>
#include <new>
#include <utility>

#include "arrow_methods.h"
#include "docs.h"
#include "graph_db_object.h"

namespace tervane::py {

namespace {

using ArgsMethod = PyObject* (*)(PyObject*, PyObject*, PyObject*);
using NoArgsMethod = PyObject* (*)(PyObject*, PyObject*);

// Keeps C++ exceptions from unwinding into the interpreter; those inside a database call
// are handled (and poison the object) in GuardedDb, so what arrives here comes from
// argument or result conversion.
template <typename Call>
PyObject* shielded(Call&& call) {
    // Every exit of a wrapped method passes through here, so a C++ exception becomes a set Python
    // exception and a NULL result instead of unwinding through interpreter frames.
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::exception& e) {
        // The message carries the exception's what() text after a fixed prefix, the same prefix
        // raise_call_error puts on a Fault.
        PyErr_Format(PyExc_RuntimeError, "GraphDb internal fault: %s", e.what());
        return nullptr;
    } catch (...) {
        // Anything not derived from std::exception has no text to report, so a fixed message is
        // used.
        PyErr_SetString(PyExc_RuntimeError, "GraphDb internal fault: unknown exception");
        return nullptr;
    }
}

// Method is a template argument, so each table entry gets its own plain function with a fixed
// address, which the C method table needs.
template <ArgsMethod Method>
PyObject* with_args(PyObject* self, PyObject* args, PyObject* kwargs) {
    return shielded([&] { return Method(self, args, kwargs); });
}

template <NoArgsMethod Method>
PyObject* no_args(PyObject* self, PyObject* unused) {
    return shielded([&] { return Method(self, unused); });
}

// A call that may commit: on_commit's callbacks hear of its commits once it returns.
template <ArgsMethod Method>
PyObject* committing(PyObject* self, PyObject* args, PyObject* kwargs) {
    // The wrapped method runs to completion first, deliver_commits runs afterwards whether the
    // method succeeded or raised, and the method's result is handed back unchanged; inside
    // args_method this whole sequence sits within shielded.
    PyObject* out = Method(self, args, kwargs);
    deliver_commits(self);
    return out;
}

template <ArgsMethod Method>
PyMethodDef args_method(const char* name, const char* doc, int extra_flags = 0) {
    // METH_KEYWORDS makes the interpreter pass kwargs as a third argument, so the three-argument
    // function is stored as a PyCFunction; going through a no-argument function pointer type keeps
    // the compiler from warning about a cast between incompatible function types.
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(with_args<Method>)),
            METH_VARARGS | METH_KEYWORDS | extra_flags, doc};
}

template <NoArgsMethod Method>
PyMethodDef no_args_method(const char* name, const char* doc) {
    return {name, no_args<Method>, METH_NOARGS, doc};
}

// Names here are the Python method names, and the all-null entry ends the table; open is
// METH_STATIC, so it is called on the class with a NULL self, and entries wrapped in committing
// report commits to on_commit callbacks after each call.
PyMethodDef graph_db_methods[] = {
    args_method<db_open>("open", docs::open, METH_STATIC),
    args_method<committing<db_insert_node>>("insert_node", docs::insert_node),
    args_method<committing<db_insert_edge>>("insert_edge", docs::insert_edge),
    args_method<committing<db_delete_edge>>("delete_edge", docs::delete_edge),
    args_method<committing<db_set_prop>>("set_prop", docs::set_prop),
    args_method<db_query>("query", docs::query),
    args_method<db_query_with_params>("query_with_params", docs::query_with_params),
    args_method<committing<db_rename_node>>("rename_node", docs::rename_node),
    args_method<committing<db_insert_edge_upsert>>("insert_edge_upsert", docs::insert_edge_upsert),
    args_method<committing<db_query_write>>("query_write", docs::query_write),
    args_method<committing<db_create_rule>>("create_rule", docs::create_rule),
    args_method<db_explain>("explain", docs::explain),
    args_method<db_neighbors>("neighbors", docs::neighbors),
    args_method<db_node_info>("node_info", docs::node_info),
    args_method<db_node_edges>("node_edges", docs::node_edges),
    args_method<committing<db_ingest_batch>>("ingest_batch", docs::ingest_batch),
    args_method<committing<db_batch_edges>>("batch_edges", docs::batch_edges),
    no_args_method<db_stats>("stats", docs::stats),
    no_args_method<db_snapshot>("snapshot", docs::snapshot),
    no_args_method<db_close>("close", docs::close),
    no_args_method<db_enter>("__enter__", docs::enter),
    args_method<db_exit>("__exit__", docs::exit),
    // Beyond the core surface: rule definitions, views, full-text registrations and ranked
    // search.
    no_args_method<db_rules>("rules", docs::rules),
    args_method<committing<db_replace_rule>>("replace_rule", docs::replace_rule),
    args_method<committing<db_delete_rule>>("delete_rule", docs::delete_rule),
    args_method<committing<db_rebuild_rule>>("rebuild_rule", docs::rebuild_rule),
    args_method<committing<db_create_view>>("create_view", docs::create_view),
    args_method<committing<db_delete_view>>("delete_view", docs::delete_view),
    no_args_method<db_views>("views", docs::views),
    args_method<committing<db_enable_fulltext>>("enable_fulltext", docs::enable_fulltext),
    args_method<committing<db_disable_fulltext>>("disable_fulltext", docs::disable_fulltext),
    no_args_method<db_fulltext_fields>("fulltext_fields", docs::fulltext_fields),
    args_method<db_search_text>("search_text", docs::search_text),
    args_method<db_nearest>("nearest", docs::nearest),
    args_method<committing<db_execute>>("execute", docs::execute),
    // Columnar data in and out.
    args_method<db_query_arrow>("query_arrow", docs::query_arrow),
    args_method<committing<db_load_nodes>>("load_nodes", docs::load_nodes),
    args_method<committing<db_load_edges>>("load_edges", docs::load_edges),
    args_method<db_export_parquet>("export_parquet", docs::export_parquet),
    args_method<committing<db_import_parquet>>("import_parquet", docs::import_parquet),
    // The change feed.
    no_args_method<db_position>("position", docs::position),
    args_method<db_set_change_retention>("set_change_retention", docs::set_change_retention),
    no_args_method<db_oldest_position>("oldest_position", docs::oldest_position),
    args_method<db_changes>("changes", docs::changes),
    args_method<db_changes_arrow>("changes_arrow", docs::changes_arrow),
    args_method<db_follow>("follow", docs::follow),
    args_method<db_wait_for_commit>("wait_for_commit", docs::wait_for_commit),
    args_method<db_on_commit>("on_commit", docs::on_commit),
    {nullptr, nullptr, 0, nullptr},
};

void graph_db_dealloc(PyObject* self) {
    // The memory came from tp_alloc and the GuardedDb was constructed in place, so teardown is
    // done by hand: release the callback reference, run the GuardedDb destructor, then give the
    // memory back.
    auto* obj = reinterpret_cast<GraphDbObject*>(self);
    // Py_CLEAR accepts a NULL field, as left by tp_alloc's zero-filled memory when nothing set it.
    Py_CLEAR(obj->commit_callbacks);
    // Destroying GuardedDb drops the database handle if close() did not already.
    obj->guarded.~GuardedDb();
    Py_TYPE(self)->tp_free(self);
}

// The header initialiser names only the object header; every other slot starts zeroed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
PyTypeObject make_graph_db_type() {
    PyTypeObject type = {PyVarObject_HEAD_INIT(nullptr, 0)};
#pragma GCC diagnostic pop
    type.tp_name = "tervane.GraphDb";
    type.tp_basicsize = sizeof(GraphDbObject);
    type.tp_itemsize = 0;
    type.tp_dealloc = graph_db_dealloc;
    type.tp_flags = Py_TPFLAGS_DEFAULT;
    type.tp_doc = "An open graph database directory. Objects come from `GraphDb.open(path)`.";
    type.tp_methods = graph_db_methods;
    return type;
}

// The one type object of the module: a static type, immutable once readied.
PyTypeObject graph_db_type_object = make_graph_db_type();

}  // namespace

PyTypeObject* graph_db_type() {
    // PyType_Ready fills inherited slots such as tp_alloc and tp_free, which new_graph_db_object
    // and graph_db_dealloc call; on a type already readied it returns success at once, so repeated
    // calls do no harm.
    if (PyType_Ready(&graph_db_type_object) < 0) return nullptr;
    return &graph_db_type_object;
}

PyObject* new_graph_db_object(std::unique_ptr<GraphDb> db) {
    // Needs graph_db_type() to have succeeded first, since tp_alloc is only filled in by
    // PyType_Ready; the new object holds one reference and zeroed memory.
    PyObject* self = graph_db_type_object.tp_alloc(&graph_db_type_object, 0);
    // On failure tp_alloc has set the exception, and the database handle is released when the db
    // argument goes out of scope.
    if (self == nullptr) return nullptr;
    // Placement new constructs the C++ member inside the Python-allocated memory, because tp_alloc
    // only zeroes bytes and runs no constructors.
    new (&reinterpret_cast<GraphDbObject*>(self)->guarded) GuardedDb(std::move(db));
    return self;
}

}  // namespace tervane::py
