// The Python GraphDb object: a PyObject header followed by the guarded database handle,
// and the functions that implement its methods. Objects are made only by GraphDb.open
// (the class has no constructor); dropping the last reference drops the handle as close()
// does. The method table and the type live in graph_db_type.cpp.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "core-api/graph_db.h"
#include "guarded_db.h"

namespace tervane::py {

struct GraphDbObject {
    PyObject ob_base;  // PyObject_HEAD
    GuardedDb guarded;
    // The callables on_commit registered (a list), null until the first; and the position up
    // to which commits were delivered to them.
    PyObject* commit_callbacks;
    std::uint64_t delivered;
};

// The ready GraphDb type; null, with an exception set, when it cannot be readied.
PyTypeObject* graph_db_type();

// A new GraphDb object owning `db`.
PyObject* new_graph_db_object(std::unique_ptr<GraphDb> db);

inline GuardedDb& guarded(PyObject* self) {
    return reinterpret_cast<GraphDbObject*>(self)->guarded;
}

// Methods with arguments take (self, args, kwargs); those without take (self, unused).
// Lifecycle, single mutations and inspection (graph_db_methods.cpp).
PyObject* db_open(PyObject* unused, PyObject* args, PyObject* kwargs);
PyObject* db_insert_node(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* db_insert_edge(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* db_delete_edge(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* db_set_prop(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* db_rename_node(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* db_neighbors(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* db_node_info(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* db_node_edges(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* db_stats(PyObject* self, PyObject* unused);
PyObject* db_snapshot(PyObject* self, PyObject* unused);
PyObject* db_close(PyObject* self, PyObject* unused);
PyObject* db_enter(PyObject* self, PyObject* unused);
PyObject* db_exit(PyObject* self, PyObject* args, PyObject* kwargs);

// Queries, rules, explanations and batches (graph_db_query_methods.cpp).
PyObject* db_query(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* db_query_with_params(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* db_query_write(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* db_execute(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* db_replace_rule(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* db_delete_rule(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* db_rebuild_rule(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* db_create_rule(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* db_rules(PyObject* self, PyObject* unused);
PyObject* db_explain(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* db_ingest_batch(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* db_batch_edges(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* db_insert_edge_upsert(PyObject* self, PyObject* args, PyObject* kwargs);

// Views and full-text registrations (view_methods.cpp).
PyObject* db_create_view(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* db_delete_view(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* db_views(PyObject* self, PyObject* unused);
PyObject* db_enable_fulltext(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* db_disable_fulltext(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* db_fulltext_fields(PyObject* self, PyObject* unused);

// The change feed (feed_methods.cpp).
PyObject* db_position(PyObject* self, PyObject* unused);
PyObject* db_set_change_retention(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* db_oldest_position(PyObject* self, PyObject* unused);
PyObject* db_changes(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* db_changes_arrow(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* db_follow(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* db_wait_for_commit(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* db_on_commit(PyObject* self, PyObject* args, PyObject* kwargs);
// Hands the commits made since the last delivery to on_commit's callbacks; called after
// every call that may commit. Leaves a pending exception as it was.
void deliver_commits(PyObject* self);

// Ranked search (search_methods.cpp).
PyObject* db_search_text(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* db_nearest(PyObject* self, PyObject* args, PyObject* kwargs);

}  // namespace tervane::py
