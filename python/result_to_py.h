// The Python shapes of database results: query rows, node information, incident edges,
// statistics and explanations, as lists and dicts whose keys appear in a fixed order.
// Needs the interpreter lock; an empty PyRef means a Python exception is set.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <span>
#include <string>

#include "core-api/inspect_types.h"
#include "core-query/result_set.h"
#include "py_ref.h"

namespace tervane::py {

// One dict per row, keys in column order; a null cell is None.
[[nodiscard]] PyRef rows_to_py(const query::ResultSet& result);
// {key, label, props}; props ascending by field.
[[nodiscard]] PyRef node_info_to_py(const NodeInfo& info);
// [{edge_type, src_key, dst_key, derived}, …]
[[nodiscard]] PyRef edges_to_py(std::span<const EdgeInfo> edges);
// {nodes_live, nodes_tombstoned, edges, rules: [{name, edges, tripped, fires, approximate}]}
[[nodiscard]] PyRef stats_to_py(const Stats& stats);
// [{rule, edge_type, src_key, dst_key, weight, predicate}, …]; a predicate summary is
// {kind, fields, min, tolerance, km, parts}.
[[nodiscard]] PyRef explanations_to_py(std::span<const Explanation> explanations);
// A list of str.
[[nodiscard]] PyRef strings_to_py(std::span<const std::string> texts);

}  // namespace tervane::py
