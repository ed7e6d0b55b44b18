// Conversions between the EdgeProps store and the `edge_props` section.
#pragma once

#include "core-storage/edge_props.h"
#include "core-storage/graph_error.h"
#include "core-storage/mapped_snapshot/edge_props_data.h"

namespace tervane::mapped_snapshot {

// Every overlay property map, encoded afresh.
EdgePropsData edge_props_to_data(const EdgeProps& edge_props);

// For every edge exactly what EdgePropsView returns for it now: base entries of removed
// triples dropped; base entries the overlay does not touch copied byte for byte; a triple
// with an overlay map written as the base map with the overlay fields laid over it. A base
// blob that does not decode counts as no base properties.
EdgePropsData edge_props_merge_to_data(const ArchivedEdgePropsData& base, const EdgeProps& overlay);

// Rebuilds an EdgeProps store. Corrupt when a blob cannot be read or decoded.
[[nodiscard]] Result<EdgeProps> archived_edge_props_to_owned(const ArchivedEdgePropsData& data);

}  // namespace tervane::mapped_snapshot
