// A deliberately plain rule engine for plain (not via-hop, not approximate) rules, written
// straight from the algorithm the engine must follow and kept beside the tests to check it:
// no candidate indexes (every node of the other label is evaluated), no shortcuts, every
// budgeted source re-derived from its whole desired map. Its provenance, touching order,
// rule ids, fire counts, latches and edge records are what the engine's must equal.
//
// It keeps its own state and works on a MemGraph of its own that the test mutates in step
// with the engine's.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/container/btree_set.h"
#include "core-rules/engine/graph_node.h"
#include "core-rules/predicate_eval.h"
#include "engine_test_support.h"

namespace tervane::testing {

// Records one provenance change as the reference sees it: the rule, the endpoint keys and ids, the
// edge type, and whether the edge was added or removed. Defaulted equality lets tests compare
// delta lists directly.
struct RefDelta {
    std::string rule;
    std::string src_key;
    std::string dst_key;
    std::string edge_type;
    NodeId src = 0;
    NodeId dst = 0;
    bool added = false;

    bool operator==(const RefDelta&) const = default;
};

// Prints a delta as "+rule TYPE src->dst", or with "-" for a removal, so failed comparisons show
// readable lists.
inline std::ostream& operator<<(std::ostream& out, const RefDelta& delta) {
    return out << (delta.added ? "+" : "-") << delta.rule << " " << delta.edge_type << " "
               << delta.src_key << "->" << delta.dst_key;
}

// For each rule it keeps the set of edges that rule owns (provenance), a trip latch and a fire
// counter. For each node it keeps the owned edges that touch it. Every public call edits the graph
// and appends deltas for drain.
class ReferenceEngine {
public:
    using Pairs = std::map<std::pair<NodeId, NodeId>, double>;
    // (rule id, edge type, source, destination)
    using Touch = std::tuple<std::uint32_t, SymbolId, NodeId, NodeId>;

    // trip_cap_ bounds how many edges an unbudgeted rule may own; budgeted rules are bounded by
    // max_edges instead.
    explicit ReferenceEngine(std::uint64_t trip_cap = 1'000'000) : trip_cap_(trip_cap) {}

    // Registers the rule, resets its state and derives edges source by source in node-id order.
    // Budgeted rules keep each source's top max_edges pairs with no trip check. Unbudgeted rules
    // add edges until the rule owns trip_cap_ of them; the next new pair sets the latch and stops
    // all remaining sources, so with a cap of 2 and three pairs the third is never added. fires_
    // ends equal to the number of nodes carrying either label.
    void create_rule(const RuleDef& rule, MemGraph& g) {
        rules_[rule.name] = rule;
        // operator[] creates an empty provenance entry, so a rule that derives nothing still
        // appears in provenance().
        provenance_[rule.name];
        trips_[rule.name] = false;
        fires_[rule.name] = 0;
        bool stopped = false;
        for (const NodeId source : live_with(rule.src_label, g)) {
            if (stopped) break;
            const Pairs desired = compute(rule, source, true, g, std::nullopt);
            if (rule.max_edges) {
                apply_per_source(rule, source, top_k(desired, *rule.max_edges, g), g);
                continue;
            }
            for (const auto& [pair, score] : desired) {
                const EdgeKey edge{etype(rule, g), pair.first, pair.second};
                if (!provenance_[rule.name].contains(edge)) {
                    if (provenance_[rule.name].size() >= trip_cap_) {
                        trips_[rule.name] = true;
                        stopped = true;
                        break;
                    }
                    if (g.topology.add_edge(edge.etype, edge.src, edge.dst)) record(rule, edge, g);
                }
                weigh(rule, edge, score, g);
            }
        }
        fires_[rule.name] = role_count(rule, g);
    }

    // Re-derives the whole rule from scratch. Budgeted rules are redone per source. Unbudgeted
    // rules first collect every desired pair. More than trip_cap_ pairs sets the latch and leaves
    // the graph untouched. Otherwise the latch clears and the owned edges are made to match the
    // union exactly.
    void rebuild(const std::string& name, MemGraph& g) {
        const RuleDef& rule = rules_.at(name);
        if (rule.max_edges) {
            for (const NodeId source : live_with(rule.src_label, g)) {
                apply_per_source(
                    rule, source,
                    top_k(compute(rule, source, true, g, std::nullopt), *rule.max_edges, g), g);
            }
        } else {
            Pairs all;
            for (const NodeId source : live_with(rule.src_label, g)) {
                const Pairs desired = compute(rule, source, true, g, std::nullopt);
                all.insert(desired.begin(), desired.end());
            }
            if (all.size() > trip_cap_) {
                trips_[name] = true;
            } else {
                trips_[name] = false;
                // This is a copy because retract erases from provenance_[name] while the loop
                // runs.
                const std::set<EdgeKey> owned = provenance_[name];
                for (const EdgeKey& edge : owned) {
                    if (!all.contains({edge.src, edge.dst})) retract(rule, edge, g);
                }
                for (const auto& [pair, score] : all) {
                    const EdgeKey edge{etype(rule, g), pair.first, pair.second};
                    if (!provenance_[name].contains(edge) &&
                        g.topology.add_edge(edge.etype, edge.src, edge.dst)) {
                        record(rule, edge, g);
                    }
                    weigh(rule, edge, score, g);
                }
            }
        }
        // This adds to fires_ rather than resetting it, unlike create_rule.
        fires_[name] += role_count(rule, g);
    }

    // After an insert or a rename (`field` absent) or a change of one property.
    void on_node_changed(NodeId n, const std::optional<std::string>& field, MemGraph& g) {
        // Nodes without a label take part in no rule.
        const std::optional<SymbolId> label = g.graph().label_of(n);
        if (!label) return;
        for (const auto& [name, rule] : rules_) {
            const bool is_source = g.interner.get(rule.src_label) == label;
            const bool is_destination = g.interner.get(rule.dst_label) == label;
            if (!is_source && !is_destination) continue;
            // A property change fires only the rules whose predicate reads that field; inserts and
            // renames fire every rule whose labels match.
            if (field) {
                absl::btree_set<std::string> fields;
                collect_fields(rule.predicate, fields);
                if (!fields.contains(*field)) continue;
            }
            ++fires_[name];
            if (!rule.max_edges) {
                // A node can be both source and destination of the same rule, so the pairs from
                // both roles are merged before apply_around reconciles every edge touching n.
                Pairs desired;
                if (is_source) desired = compute(rule, n, true, g, std::nullopt);
                if (is_destination) {
                    const Pairs more = compute(rule, n, false, g, std::nullopt);
                    desired.insert(more.begin(), more.end());
                }
                apply_around(rule, desired, n, g);
                continue;
            }
            const std::uint64_t k = *rule.max_edges;
            if (is_source) {
                apply_per_source(rule, n, top_k(compute(rule, n, true, g, std::nullopt), k, g),
                                 g);
            }
            // As a destination, n can change the top k of other sources. Those that now own an
            // edge into n, and those that now match it, are each re-ranked in full.
            if (is_destination) {
                std::set<NodeId> affected;
                for (const EdgeKey& edge : provenance_[name]) {
                    if (edge.dst == n && edge.src != n) affected.insert(edge.src);
                }
                for (const auto& [pair, score] : compute(rule, n, false, g, std::nullopt)) {
                    affected.insert(pair.first);
                }
                for (const NodeId source : affected) {
                    // Edges leaving n were already redone in the source branch above.
                    if (source == n) continue;
                    apply_per_source(
                        rule, source,
                        top_k(compute(rule, source, true, g, std::nullopt), k, g), g);
                }
            }
        }
    }

    // Before the node's slot is freed.
    void on_node_removed(NodeId n, MemGraph& g) {
        // Holds (rule, source) pairs, so each budgeted source is refilled once and only after all
        // retractions.
        std::set<std::pair<std::string, NodeId>> refill;
        // This is a copy because retract edits touching_ while the loop runs.
        const std::set<Touch> entries = touching_[n];
        for (const auto& [rule_id, type, src, dst] : entries) {
            const RuleDef& rule = rules_.at(rule_names_[rule_id]);
            retract(rule, EdgeKey{type, src, dst}, g);
            // A budgeted source that lost a destination may now admit its next-ranked pair.
            if (dst == n && src != n && rule.max_edges) refill.emplace(rule.name, src);
        }
        for (const auto& [name, source] : refill) {
            const RuleDef& rule = rules_.at(name);
            // n is passed as excluded because its slot is still live, and compute would otherwise
            // score it again.
            apply_per_source(rule, source,
                             top_k(compute(rule, source, true, g, n), *rule.max_edges, g), g);
        }
    }

    // What a reopened database derives: rule ids and touching entries afresh, rule by rule
    // in name order.
    void restore() {
        // Ids are handed out again on each rule's first edge in this walk, so ids follow name
        // order among rules that own edges. They can differ from the ids given during the session,
        // and a rule owning no edges gets no id until its first edge.
        rule_ids_.clear();
        rule_names_.clear();
        touching_.clear();
        for (const auto& [name, edges] : provenance_) {
            for (const EdgeKey& edge : edges) touch(name, edge, true);
        }
    }

    // Returns the deltas gathered since the last call and leaves the list empty.
    std::vector<RefDelta> drain() { return std::exchange(deltas_, {}); }
    const std::map<std::string, std::set<EdgeKey>>& provenance() const { return provenance_; }
    const std::map<std::string, bool>& trips() const { return trips_; }
    const std::map<std::string, std::uint64_t>& fires() const { return fires_; }
    const std::map<std::string, RuleDef>& rules() const { return rules_; }

private:
    // Scans every slot below scan_end and keeps those with the label; a label that was never
    // interned yields nothing and is not interned here.
    static std::vector<NodeId> live_with(const std::string& label, MemGraph& g) {
        std::vector<NodeId> out;
        const std::optional<SymbolId> symbol = g.interner.get(label);
        if (!symbol) return out;
        const RuleGraph graph = g.graph();
        for (NodeId id = 0; id < graph.scan_end(); ++id) {
            if (graph.label_of(id) == symbol) out.push_back(id);
        }
        return out;
    }

    // Counts nodes carrying the source or the destination label; a node matching both is counted
    // once.
    std::uint64_t role_count(const RuleDef& rule, MemGraph& g) const {
        const RuleGraph graph = g.graph();
        std::uint64_t count = 0;
        for (NodeId id = 0; id < graph.scan_end(); ++id) {
            const std::optional<SymbolId> label = graph.label_of(id);
            if (label && (g.interner.get(rule.src_label) == label ||
                          g.interner.get(rule.dst_label) == label)) {
                ++count;
            }
        }
        return count;
    }

    // Interns the edge type, so its symbol is created on first use.
    static SymbolId etype(const RuleDef& rule, MemGraph& g) {
        return g.interner.intern(rule.edge_type);
    }

    // Every node of the other label is a candidate.
    Pairs compute(const RuleDef& rule, NodeId n, bool n_is_source, MemGraph& g,
                  std::optional<NodeId> excluded) const {
        // Keys are always (source, destination), whichever role n plays. It returns nothing if n
        // lacks its role's label, the other label was never interned, or n is the excluded node.
        // Self-pairs and the excluded node are skipped as candidates, and only pairs the predicate
        // scores are kept.
        Pairs out;
        const RuleGraph graph = g.graph();
        const std::string& own = n_is_source ? rule.src_label : rule.dst_label;
        const std::string& other = n_is_source ? rule.dst_label : rule.src_label;
        if (!g.interner.get(other) || graph.label_of(n) != g.interner.get(own)) return out;
        if (excluded == n) return out;
        const GraphNode node(graph, n);
        for (const NodeId m : live_with(other, g)) {
            if (m == n || m == excluded) continue;
            const GraphNode candidate(graph, m);
            const std::optional<double> score = n_is_source
                                                    ? evaluate(rule.predicate, node, candidate)
                                                    : evaluate(rule.predicate, candidate, node);
            if (score) out[n_is_source ? std::pair(n, m) : std::pair(m, n)] = *score;
        }
        return out;
    }

    // Keeps the k best pairs. A higher score comes first, with std::strong_order giving every
    // double, NaN included, a fixed place; ties are broken by the destination's key in ascending
    // order. stable_sort keeps map order where the keys tie too. A k of 0 keeps nothing.
    static Pairs top_k(const Pairs& desired, std::uint64_t k, MemGraph& g) {
        if (desired.size() <= k) return desired;
        const RuleGraph graph = g.graph();
        std::vector<std::pair<std::pair<NodeId, NodeId>, double>> ranked(desired.begin(),
                                                                         desired.end());
        std::stable_sort(ranked.begin(), ranked.end(), [&](const auto& a, const auto& b) {
            const std::strong_ordering by_score = std::strong_order(b.second, a.second);
            if (by_score != 0) return by_score < 0;
            return graph.key_of(a.first.second) < graph.key_of(b.first.second);
        });
        ranked.resize(k);
        return Pairs(ranked.begin(), ranked.end());
    }

    // Reconciles one source. Owned edges leaving s that are no longer desired are retracted, while
    // edges arriving at s are left alone. Desired pairs are then added or reweighted, with no trip
    // check.
    void apply_per_source(const RuleDef& rule, NodeId s, const Pairs& desired, MemGraph& g) {
        for (const EdgeKey& edge : touching_of(rule, s)) {
            if (edge.src == s && !desired.contains({edge.src, edge.dst})) retract(rule, edge, g);
        }
        for (const auto& [pair, score] : desired) {
            const EdgeKey edge{etype(rule, g), pair.first, pair.second};
            // When add_edge returns false the edge is not recorded as owned, yet weigh still
            // writes its weight.
            if (!provenance_[rule.name].contains(edge) &&
                g.topology.add_edge(edge.etype, edge.src, edge.dst)) {
                record(rule, edge, g);
            }
            weigh(rule, edge, score, g);
        }
    }

    // Reconciles every owned edge with n at either end against desired. Only unbudgeted rules come
    // here, so cap is trip_cap_, counted across the whole rule. Once the latch is set, new pairs
    // are skipped while owned pairs still get their weight, and only rebuild clears the latch.
    void apply_around(const RuleDef& rule, const Pairs& desired, NodeId n, MemGraph& g) {
        for (const EdgeKey& edge : touching_of(rule, n)) {
            if (!desired.contains({edge.src, edge.dst})) retract(rule, edge, g);
        }
        const std::uint64_t cap = rule.max_edges.value_or(trip_cap_);
        for (const auto& [pair, score] : desired) {
            const EdgeKey edge{etype(rule, g), pair.first, pair.second};
            if (!provenance_[rule.name].contains(edge)) {
                if (trips_[rule.name] || provenance_[rule.name].size() >= cap) {
                    trips_[rule.name] = true;
                    continue;
                }
                if (g.topology.add_edge(edge.etype, edge.src, edge.dst)) record(rule, edge, g);
            }
            weigh(rule, edge, score, g);
        }
    }

    // Returns the owned edges of this rule that have n as either endpoint; a rule that has never
    // owned an edge has no id and yields none.
    std::vector<EdgeKey> touching_of(const RuleDef& rule, NodeId n) {
        std::vector<EdgeKey> out;
        auto id = rule_ids_.find(rule.name);
        if (id == rule_ids_.end()) return out;
        for (const auto& [rule_id, type, src, dst] : touching_[n]) {
            if (rule_id == id->second) out.push_back({type, src, dst});
        }
        return out;
    }

    // Writes the score as a Float under the rule's weight property, if it has one.
    void weigh(const RuleDef& rule, const EdgeKey& edge, double score, MemGraph& g) {
        if (rule.weight_prop) {
            g.edge_props.set(edge.etype, edge.src, edge.dst, *rule.weight_prop,
                             Value::Float(score));
        }
    }

    // The first call for a rule is where touch assigns its id, which later decides touching_of and
    // restore order.
    void record(const RuleDef& rule, const EdgeKey& edge, MemGraph& g) {
        provenance_[rule.name].insert(edge);
        touch(rule.name, edge, true);
        delta(rule, edge, true, g);
    }

    // Removes the edge and its properties from the graph even when this rule does not own it, but
    // only owned edges produce a touching update and a removal delta.
    void retract(const RuleDef& rule, const EdgeKey& edge, MemGraph& g) {
        g.topology.remove_edge(edge.etype, edge.src, edge.dst);
        g.edge_props.remove_edge(edge.etype, edge.src, edge.dst);
        if (provenance_[rule.name].erase(edge) == 0) return;
        touch(rule.name, edge, false);
        delta(rule, edge, false, g);
    }

    // The first touch of a rule gives it the next id (0, 1, 2, ...). The entry is filed under both
    // endpoints; for a self-loop both endpoints are the same node, so the set holds it once. On
    // removal, a node's set is dropped once it is empty.
    void touch(const std::string& name, const EdgeKey& edge, bool add) {
        auto id = rule_ids_.find(name);
        if (id == rule_ids_.end()) {
            id = rule_ids_.emplace(name, static_cast<std::uint32_t>(rule_names_.size())).first;
            rule_names_.push_back(name);
        }
        const Touch entry{id->second, edge.etype, edge.src, edge.dst};
        for (const NodeId node : {edge.src, edge.dst}) {
            if (add) {
                touching_[node].insert(entry);
            } else if (auto it = touching_.find(node); it != touching_.end()) {
                it->second.erase(entry);
                if (it->second.empty()) touching_.erase(it);
            }
        }
    }

    // Endpoint keys are read at this moment; a node with no key gives an empty string.
    void delta(const RuleDef& rule, const EdgeKey& edge, bool added, MemGraph& g) {
        deltas_.push_back(RefDelta{rule.name, std::string(g.ids.key_of(edge.src).value_or("")),
                                   std::string(g.ids.key_of(edge.dst).value_or("")),
                                   rule.edge_type, edge.src, edge.dst, added});
    }

    const std::uint64_t trip_cap_;
    std::map<std::string, RuleDef> rules_;
    // Provenance is the only record of which rule owns which edge, and restore rebuilds the ids
    // and touching_ from it.
    std::map<std::string, std::set<EdgeKey>> provenance_;
    // The per-rule trip latch and fire count, keyed by rule name like rules_.
    std::map<std::string, bool> trips_;
    std::map<std::string, std::uint64_t> fires_;
    // rule_ids_ and rule_names_ map both ways between rule names and their compact ids.
    std::map<std::string, std::uint32_t> rule_ids_;
    std::vector<std::string> rule_names_;
    // For each node, the owned edges that have it as an endpoint, stored as (rule id, type, src,
    // dst) and ordered in that field order.
    std::map<NodeId, std::set<Touch>> touching_;
    std::vector<RefDelta> deltas_;
};

}  // namespace tervane::testing
