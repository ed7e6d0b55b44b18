// The best k of many sources under a budgeted rule whose whole predicate is one GeoRadius,
// as RuleEngine::best_of_source finds them, for a backfill or rebuild: each destination's
// point is read from its property once for all sources (GeoPoints) instead of once per
// pair. Candidates, checks and arithmetic are those of the per-source path, so the maps are
// identical. Borrows the graph, whose properties must not change while a GeoPoints lives.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core-index/geo.h"
#include "core-rules/engine/desired.h"
#include "core-rules/engine/rule_graph.h"
#include "core-rules/engine/rule_index.h"
#include "core-rules/rule_def.h"

namespace tervane {

// The points of one field, read on first use and kept by node id.
class GeoPoints {
public:
    GeoPoints(const RuleGraph& graph, std::string field)
        : graph_(graph), field_(std::move(field)) {}

    struct Point {
        LatLon at;
        double cos_lat = 0.0;
    };
    // The node's point and its latitude cosine; absent when the value is not a point.
    const std::optional<Point>& of(NodeId node);

private:
    const RuleGraph& graph_;
    const std::string field_;
    std::vector<std::optional<Point>> points_;
    std::vector<bool> read_;
};

// The GeoRadius of a non-approximate rule whose whole predicate is one GeoRadius with a
// usable radius; null for other rules.
[[nodiscard]] const pred::GeoRadius* geo_rule_predicate(const RuleDef& rule);

// Per source, its best k (the map best_of_source gives). REQUIRES: geo_rule_predicate(rule)
// and `points` reads that predicate's field.
[[nodiscard]] std::vector<std::optional<DesiredMap>> geo_best_of_sources(
    const RuleDef& rule, const RuleIndex& index, std::span<const NodeId> sources,
    std::uint64_t k, const RuleGraph& graph, GeoPoints& points);

}  // namespace tervane
