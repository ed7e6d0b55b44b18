// Batch items from Python: the node dicts {key, label, props} of ingest_batch and the edge
// dicts {edge_type, src, dst} of ingest_batch and batch_edges, appended to a BatchBuilder
// in list order. Every item is checked and converted here, before the database is locked,
// so a malformed item fails the call before anything is read or written.
// Needs the interpreter lock; on failure a Python exception is set and false returned.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

#include "core-api/batch_op.h"

namespace tervane::py {

enum class EdgeOpKind : std::uint8_t { Insert, Delete };

// REQUIRES: nodes is a list. One InsertNode per item.
[[nodiscard]] bool add_node_items(BatchBuilder& batch, PyObject* nodes);
// REQUIRES: edges is a list. One InsertEdge or DeleteEdge per item.
[[nodiscard]] bool add_edge_items(BatchBuilder& batch, PyObject* edges, EdgeOpKind kind);

}  // namespace tervane::py
