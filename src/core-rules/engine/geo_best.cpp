/*
 * Reads each node's point once through a shared GeoPoints and scores every source against the
 * destination candidates the rule index gives, keeping its best k in a SourceBest.
 * geo_rule_predicate picks out the rules this path serves. geo_best_of_sources relies on that
 * predicate being non-null and on `points` reading its field, since one GeoPoints serves all
 * sources and keeps every point it has read.
 */
#include "core-rules/engine/geo_best.h"

#include <cmath>

#include "core-rules/engine/graph_node.h"

namespace tervane {

const std::optional<GeoPoints::Point>& GeoPoints::of(NodeId node) {
    // Both vectors grow together to cover the id, so read_ and points_ keep equal length and a
    // slot never read stays empty.
    if (node >= read_.size()) {
        read_.resize(node + 1, false);
        points_.resize(node + 1);
    }
    if (!read_[node]) {
        read_[node] = true;
        const PropValue value = graph_.props.get(node, field_);
        // A missing or non-point value leaves the slot empty but still marks it read, so that node
        // is never looked up again.
        const std::optional<LatLon> at = value ? as_latlon(*value) : std::nullopt;
        if (at) points_[node] = Point{*at, latitude_cosine(at->lat)};
    }
    return points_[node];
}

const pred::GeoRadius* geo_rule_predicate(const RuleDef& rule) {
    if (rule.approximate || rule.is_via_hop()) return nullptr;
    const auto* geo = std::get_if<pred::GeoRadius>(&rule.predicate.node);
    if (geo == nullptr || !std::isfinite(geo->km) || !(geo->km > 0.0)) return nullptr;
    return geo;
}

std::vector<std::optional<DesiredMap>> geo_best_of_sources(const RuleDef& rule,
                                                          const RuleIndex& index,
                                                          std::span<const NodeId> sources,
                                                          std::uint64_t k,
                                                          const RuleGraph& graph,
                                                          GeoPoints& points) {
    const pred::GeoRadius& predicate = *geo_rule_predicate(rule);
    const RuleSymbols symbols = resolve_symbols(rule, graph.interner);
    std::vector<std::optional<DesiredMap>> out;
    out.reserve(sources.size());
    for (const NodeId n : sources) {
        SourceBest best(k, graph);
        // A source with the wrong label, or a rule whose labels are not interned in this graph,
        // still gets its slot, so the output stays aligned with `sources`.
        if (!symbols.src_label || !symbols.dst_label || graph.label_of(n) != symbols.src_label) {
            out.emplace_back(best.take());
            continue;
        }
        const NodeIdSet candidates =
            index.side(Side::Destination).candidates(index.spec, GraphNode(graph, n));
        // The source's own point is read only when it has candidates, so a source with none costs
        // no property read.
        const std::optional<GeoPoints::Point> own = candidates.empty() ? std::nullopt
                                                                       : points.of(n);
        if (own) {
            for (const NodeId m : candidates) {
                if (m == n || graph.label_of(m) != symbols.dst_label) continue;
                const std::optional<GeoPoints::Point>& theirs = points.of(m);
                if (!theirs) continue;
                const double dist =
                    haversine_km_with_cosines(own->at.lat, own->at.lon, own->cos_lat,
                                              theirs->at.lat, theirs->at.lon, theirs->cos_lat);
                if (dist > predicate.km || !std::isfinite(dist)) continue;
                // The score falls linearly from 1 at distance 0 to 0 at the radius: with km 10, a
                // destination 2.5 km away offers 0.75.
                best.offer({n, m}, 1.0 - dist / predicate.km);
            }
        }
        out.emplace_back(best.take());
    }
    return out;
}

}  // namespace tervane
