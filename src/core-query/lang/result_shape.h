// The shape in which a general-engine value leaves a query, the same for every caller of
// a ResultSet (Python rows, Arrow, the shell):
// - a node is its key (a String), as in every read query;
// - a relationship is a Map {type, src, dst} (type name, end node keys) plus the
//   relationship's properties (the three fixed entries win over properties of the same
//   name);
// - a path is a Map {nodes: [keys...], relationships: [relationship maps...]};
// - null stays null, also inside lists and maps.
#pragma once

#include "core-query/graph_view.h"
#include "core-query/lang/val.h"

namespace tervane::lang {

class TxState;

// The value in result shape: no node, relationship or path remains in it. Elements are
// read through `tx` when given (a write statement's pending writes).
[[nodiscard]] Val result_shape(const query::GraphView& view, const Val& value,
                               const TxState* tx = nullptr);

}  // namespace tervane::lang
