// The inspection calls of GraphDbImpl: node_info, node_edges, neighbors, stats and explain. They
// only read, through the layered views and the rule engine's provenance.
#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core-api/graph_db_impl.h"
#include "core-api/predicate_summary.h"

namespace tervane {
namespace {

// The text of edge type symbol `etype`, or Corrupt with `what` + symbol + " not in interner".
Result<std::string_view> etype_text(const Interner& interner, std::uint32_t etype,
                                    std::string_view what) {
    // Symbol ids index the interner's name list, so an id at or past its size cannot name
    // anything. With three names interned, etype 3 gives "v8: topology etype 3 not in interner"
    // when `what` is "v8: topology etype ".
    if (etype >= interner.size()) {
        return std::unexpected(
            GraphError::corrupt(fmt::format("{}{} not in interner", what, etype)));
    }
    return std::string_view(interner.names()[etype]);
}

// The key of a node the topology lists; a neighbour without one is an inconsistent store.
Result<std::string_view> topology_key(const IdMap& idmap, NodeId node) {
    std::optional<std::string_view> key = idmap.key_of(node);
    if (!key)
        return std::unexpected(GraphError::corrupt(fmt::format("topology id {} has no key", node)));
    return *key;
}

// The key of a provenance endpoint; `end` is "src" or "dst".
Result<std::string_view> provenance_key(const IdMap& idmap, NodeId node, std::string_view end) {
    std::optional<std::string_view> key = idmap.key_of(node);
    if (!key) {
        return std::unexpected(
            GraphError::corrupt(fmt::format("v8: provenance {} id {} not in id table", end, node)));
    }
    return *key;
}

// An unknown key here is caller input, so it is reported as KeyNotFound rather than Corrupt.
Result<NodeId> live_id(const IdMap& idmap, std::string_view key) {
    std::optional<NodeId> id = idmap.get(key);
    if (!id) return std::unexpected(GraphError::key_not_found(std::string(key)));
    return *id;
}

}  // namespace

// An unknown key yields nullopt, not an error. Props are gathered by asking the layered view for
// every field name it knows and keeping only those that hold a value for this node.
std::optional<NodeInfo> GraphDbImpl::node_info(std::string_view key) const {
    const std::optional<NodeId> id = idmap().get(key);
    if (!id) return std::nullopt;
    const std::optional<std::string_view> label = label_text(*id);
    // REQUIRES: every live node has a label.
    assert(label.has_value());
    // With asserts compiled out, a node without a label still yields nullopt rather than a
    // NodeInfo with an empty label.
    if (!label) return std::nullopt;

    NodeInfo info;
    info.key = std::string(key);
    info.label = std::string(*label);
    const ColumnsView props = layered_props();
    // The name list returned here is a temporary that lives only for this loop, so each name can
    // be moved into the map.
    for (std::string& field : props.field_names()) {
        std::optional<ValueRef> value = props.get(*id, field);
        if (value) info.props.emplace(std::move(field), std::move(*value).into_value());
    }
    return info;
}

Result<std::vector<EdgeInfo>> GraphDbImpl::node_edges(std::string_view key) {

    auto node = live_id(idmap(), key);
    if (!node) return std::unexpected(node.error());
    const NodeId n = *node;
    // The dereference is unchecked because live_id has just resolved `n` from a key.
    const std::string_view n_key = *idmap().key_of(n);

    // The derived edges touching n; the engine's touching list also answers from a
    // snapshot's provenance that has not been made live yet.
    std::vector<EdgeKey> derived;
    for (const TouchEntry& entry : rules().provenance_touching(n)) derived.push_back(entry.edge());
    // Sorting lets the binary_search below mark each topology edge as derived by an exact (etype,
    // src, dst) match.
    std::sort(derived.begin(), derived.end());

    const TopologyView topo = layered_topology();
    std::vector<EdgeInfo> edges;
    for (const std::uint32_t etype : topo.etypes()) {
        auto type_text = etype_text(interner(), etype, "v8: topology etype ");
        if (!type_text) return std::unexpected(type_text.error());
        // Each edge type is walked in both directions. For In, `m` is the source, so src and dst
        // swap, and every edge is reported as written, whichever end `n` is.
        for (const Direction dir : {Direction::Out, Direction::In}) {
            for (const NodeId m : topo.neighbors(etype, dir, n)) {
                auto m_key = topology_key(idmap(), m);
                if (!m_key) return std::unexpected(m_key.error());
                const bool out = dir == Direction::Out;
                const NodeId src = out ? n : m;
                const NodeId dst = out ? m : n;
                edges.push_back(EdgeInfo{
                    std::string(*type_text), std::string(out ? n_key : *m_key),
                    std::string(out ? *m_key : n_key),
                    std::binary_search(derived.begin(), derived.end(), EdgeKey{etype, src, dst})});
            }
        }
    }

    // Ordering is by text, because symbol and node id order need not match key order. Equal
    // triples must be adjacent for unique below. A self-loop "knows" a->a is pushed once per
    // direction as two equal entries, and one of them is kept.
    std::stable_sort(edges.begin(), edges.end(), [](const EdgeInfo& lhs, const EdgeInfo& rhs) {
        return std::tie(lhs.edge_type, lhs.src_key, lhs.dst_key) <
               std::tie(rhs.edge_type, rhs.src_key, rhs.dst_key);
    });
    // A self-loop is seen once Out and once In.
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    return edges;
}

Result<std::vector<std::string>> GraphDbImpl::neighbors(std::string_view key,
                                                    std::string_view edge_type,
                                                    Direction direction) const {
    auto node = live_id(idmap(), key);
    if (!node) return std::unexpected(node.error());
    // The key is checked first, so an unknown key is an error even when the edge type is also
    // unknown. An edge type that was never interned can have no edges, so it gives an empty list.
    const std::optional<SymbolId> etype = interner().get(edge_type);
    if (!etype) return std::vector<std::string>{};

    // Keys come back in the order of the topology's neighbour list; unlike node_edges, nothing is
    // sorted or deduplicated.
    const NeighborList ids = layered_topology().neighbors(*etype, direction, *node);
    std::vector<std::string> keys;
    keys.reserve(ids.size());
    for (const NodeId m : ids) {
        auto m_key = topology_key(idmap(), m);
        if (!m_key) return std::unexpected(m_key.error());
        keys.emplace_back(*m_key);
    }
    return keys;
}

Stats GraphDbImpl::stats() {
    const RuleEngine& engine = rules();

    Stats stats;
    stats.rules.reserve(engine.rules().size());
    // Every defined rule gets a row. A rule with no provenance entry owns 0 edges, and one with no
    // fire count reports 0 fires.
    for (const auto& [name, def] : engine.rules()) {
        const auto owned = engine.provenance().find(name);
        stats.rules.push_back(RuleStats{
            .name = name,
            .edges = owned == engine.provenance().end() ? 0 : owned->second.size(),
            .tripped = engine.is_tripped(name),
            .fires = engine.fire_count(name).value_or(0),
            .approximate = def.approximate,
        });
    }
    stats.nodes_live = idmap().live_count();
    // Slots never get reused, so dead slots are the difference: 10 slots with 7 live nodes give 3
    // tombstoned.
    stats.nodes_tombstoned = idmap().slot_count() - idmap().live_count();
    stats.edges = layered_topology().edge_count();
    return stats;
}

Result<std::vector<Explanation>> GraphDbImpl::explain(std::string_view a, std::string_view b) {
    auto a_id = live_id(idmap(), a);
    if (!a_id) return std::unexpected(a_id.error());
    auto b_id = live_id(idmap(), b);
    if (!b_id) return std::unexpected(b_id.error());

    const RuleEngine& engine = rules();
    // Both endpoints carry every edge between them: walk the shorter list.
    const NodeId walked =
        engine.provenance_touching_len(*b_id) < engine.provenance_touching_len(*a_id) ? *b_id
                                                                                      : *a_id;
    const EdgePropsView edge_props = layered_edge_props();
    std::vector<Explanation> explanations;
    for (const TouchEntry& entry : engine.provenance_touching(walked)) {
        // Either direction counts, so explain(a, b) and explain(b, a) find the same edges. Only
        // the order of their output can differ.
        const bool between = (entry.src == *a_id && entry.dst == *b_id) ||
                             (entry.src == *b_id && entry.dst == *a_id);
        if (!between) continue;
        const auto rule = engine.rules().find(engine.rule_ids().name_of(entry.rule_id));
        // An entry whose rule id no longer names a defined rule is skipped rather than reported as
        // corrupt.
        if (rule == engine.rules().end()) continue;
        const RuleDef& def = rule->second;

        auto type_text = etype_text(interner(), entry.etype, "v8: provenance etype ");
        if (!type_text) return std::unexpected(type_text.error());
        auto src_key = provenance_key(idmap(), entry.src, "src");
        if (!src_key) return std::unexpected(src_key.error());
        auto dst_key = provenance_key(idmap(), entry.dst, "dst");
        if (!dst_key) return std::unexpected(dst_key.error());

        std::optional<double> weight;
        // The weight is set only when the rule names a weight property and the edge holds a float
        // there. A missing value or one of any other type leaves it empty.
        if (def.weight_prop) {
            const std::optional<Value> value =
                edge_props.get(entry.etype, entry.src, entry.dst, *def.weight_prop);
            if (value && value->is_float()) weight = value->as_float();
        }
        explanations.push_back(Explanation{
            .rule = def.name,
            .edge_type = std::string(*type_text),
            .src_key = std::string(*src_key),
            .dst_key = std::string(*dst_key),
            .weight = weight,
            .predicate = summarize_predicate(def.predicate),
        });
    }
    // The sort is by rule name, then edge type. Being stable, it keeps walk order among entries
    // with the same pair, such as a->b and b->a from one rule.
    std::stable_sort(explanations.begin(), explanations.end(),
                     [](const Explanation& lhs, const Explanation& rhs) {
                         return std::tie(lhs.rule, lhs.edge_type) <
                                std::tie(rhs.rule, rhs.edge_type);
                     });
    return explanations;
}

}  // namespace tervane
