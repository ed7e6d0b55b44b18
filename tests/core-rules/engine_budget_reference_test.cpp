// Random mutation sequences applied in step to the engine and to the plain reference engine
// (reference_engine.h), compared after every mutation: the derived edges in the topology,
// each owner's weight on its edges, provenance, fire counts, latches and the edge records in
// their order must be identical. Budgeted equality rules get groups whose keys sort in random
// order against their ids, user edges of the derived type that block pairs, a second rule of
// the same type, rebuilds, and reopened engines that must re-check their restored edges.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "reference_engine.h"
#include "rule_test_support.h"

namespace tervane::testing {
namespace {

using TypedEdges = std::set<std::tuple<std::string, NodeId, NodeId>>;

// The engine a database reopened from a snapshot of `engine` holds.
RuleEngine reopened(const RuleEngine& engine) {
    PersistedRuleState state = engine.to_persist();
    return RuleEngine::from_persist(std::move(state.rules), state.provenance,
                                    std::move(state.trips), std::move(state.fires));
}

// What a Twin's rules compare.
enum class Mix : std::uint8_t {
    // Equality groups, with a scored or an unbudgeted rule beside them at times.
    Groups,
    // One budgeted exact vector rule over vectors of mixed lengths, fractional and repeated
    // elements and lists that are not vectors at all.
    Vectors,
};

class Twin {
public:
    explicit Twin(std::uint64_t seed, Mix mix = Mix::Groups) : rng_(seed), mix_(mix) {
        real_.engine.set_record_deltas(true);
        const bool two_labels = chance(0.5);
        destination_ = two_labels ? "B" : "A";
        if (mix_ == Mix::Vectors) {
            RuleDef near = rule("near", vector_sim("e", chance(0.5) ? 0.2 : 0.9), "NEAR", "w");
            near.max_edges = pick(1, 3);
            rules_.push_back(near);
            return;
        }
        RuleDef same = rule("same", field_equal("g"), "SAME", "w");
        same.max_edges = pick(1, 3);
        rules_.push_back(same);
        if (chance(0.6)) {
            // A scored budgeted rule, an exact vector rule, or an unbudgeted equality rule.
            const int kind = pick(0, 2);
            const Predicate predicate =
                kind == 0 ? numeric("x", 2) : (kind == 1 ? vector_sim("e", 0.2) : field_equal("g"));
            RuleDef near = rule("near", predicate, "NEAR", "w");
            if (kind < 2) near.max_edges = 2;
            rules_.push_back(near);
        }
        if (chance(0.25)) {
            // Shares the edge type with "same", with a weight of its own.
            RuleDef twin = rule("twin", field_equal("g"), "SAME", "w2");
            twin.max_edges = 1;
            rules_.push_back(twin);
        }
        user_edges_ = chance(0.5);
    }

    void run(int ops) {
        std::vector<int> create_at;
        // Late enough, at times, that user edges of the derived type are already there.
        for (std::size_t idx = 0; idx < rules_.size(); ++idx) create_at.push_back(pick(0, ops / 2));
        for (int op = 0; op < ops; ++op) {
            for (std::size_t idx = 0; idx < rules_.size(); ++idx) {
                if (create_at[idx] != op) continue;
                last_ = "create " + rules_[idx].name;
                ASSERT_TRUE(real_.create(rules_[idx]).has_value());
                ref_.create_rule(rules_[idx], ref_graph_);
                compare();
            }
            step();
            compare();
            if (::testing::Test::HasFailure()) {
                ADD_FAILURE() << "after op " << op << ": " << last_;
                return;
            }
        }
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

    RuleDef rule(std::string name, Predicate predicate, std::string edge_type,
                 std::string weight) const {
        RuleDef def;
        def.name = std::move(name);
        def.src_label = "A";
        def.dst_label = destination_;
        def.predicate = std::move(predicate);
        def.edge_type = std::move(edge_type);
        def.weight_prop = std::move(weight);
        return def;
    }

    std::optional<Value> random_value(const std::string& field) {
        if (chance(0.1)) return std::nullopt;
        if (field == "g") {
            if (chance(0.8)) return Value::Int(pick(0, 3));
            return chance(0.5) ? Value::Str("a") : ints({1});
        }
        if (field == "e" && mix_ == Mix::Vectors) return mixed_vector();
        if (field == "e") {
            ValueList values;
            for (int idx = chance(0.1) ? 4 : 3; idx > 0; --idx) {
                values.push_back(Value::Int(pick(-2, 2)));
            }
            return Value::List(std::move(values));
        }
        return Value::Int(pick(0, 10));
    }

    // Mostly three elements, small integers (so scores tie often) and sevenths (whose
    // products round, so a score computed from either end of the pair must still agree).
    Value mixed_vector() {
        const int roll = pick(0, 19);
        if (roll == 0) return Value::List({Value::Int(1), Value::Str("x"), Value::Int(0)});
        if (roll == 1) return Value::List({});
        ValueList values;
        for (int idx = roll < 5 ? pick(2, 4) : 3; idx > 0; --idx) {
            values.push_back(chance(0.3) ? Value::Float(pick(-20, 20) / 7.0)
                                         : Value::Int(pick(-2, 2)));
        }
        return Value::List(std::move(values));
    }

    // Keys are drawn apart from ids, so a newcomer lands anywhere in its group's order.
    std::string fresh_key() {
        for (;;) {
            std::string key = "k" + std::to_string(pick(0, 999));
            if (!real_.g.ids.get(key)) return key;
        }
    }

    std::vector<std::string> live_keys() const {
        std::vector<std::string> keys;
        real_.g.ids.for_each_live([&](std::string_view key, NodeId) { keys.emplace_back(key); });
        std::sort(keys.begin(), keys.end());
        return keys;
    }
    std::string random_live() {
        const std::vector<std::string> keys = live_keys();
        return keys[pick(0, static_cast<int>(keys.size()) - 1)];
    }

    void step() {
        const int roll = pick(0, 99);
        if (real_.g.ids.live_count() < 4 || roll < 30) {
            ValueMap props;
            for (const std::string field : {"g", "x", "e"}) {
                if (auto value = random_value(field)) props.emplace(field, std::move(*value));
            }
            const std::string key = fresh_key();
            const std::string label = chance(0.6) ? "A" : destination_;
            last_ = "insert " + key + " " + label;
            real_.insert(label, key, props);
            const NodeId id = ref_graph_.add_node(label, key, props);
            ref_.on_node_changed(id, std::nullopt, ref_graph_);
        } else if (roll < 65) {
            const std::string field =
                chance(0.1) ? "junk" : (chance(0.6) ? "g" : (chance(0.5) ? "x" : "e"));
            std::optional<Value> value = random_value(field);
            const std::string key = random_live();
            last_ = "set " + key + " " + field + (value ? " " + debug_string(*value) : " unset");
            const NodeId id = ref_graph_.id(key);
            ref_graph_.columns.remove(id, field);
            if (value) {
                ref_graph_.columns.set(id, field, *value);
                real_.set(key, field, std::move(*value));
            } else {
                real_.unset(key, field);
            }
            ref_.on_node_changed(id, field, ref_graph_);
        } else if (roll < 78) {
            const std::string key = random_live();
            last_ = "remove " + key;
            real_.remove(key);
            const NodeId id = ref_graph_.id(key);
            ref_.on_node_removed(id, ref_graph_);
            ref_graph_.drop_node(key);
        } else if (roll < 86) {
            const std::string old_key = random_live();
            const std::string new_key = fresh_key();
            last_ = "rename " + old_key + " " + new_key;
            real_.rename(old_key, new_key);
            const NodeId id = *ref_graph_.ids.rename(old_key, new_key);
            ref_.on_node_changed(id, std::nullopt, ref_graph_);
        } else if (roll < (ref_.rules().empty() ? 99 : 94)) {
            if (!user_edges_) return;
            const std::string from = random_live();
            std::string to = random_live();
            // Mostly within one group, where the pair is likely one the rule wants.
            for (int tries = 0; tries < 20 && chance(0.95) && !same_group(from, to); ++tries) {
                to = random_live();
            }
            const SymbolId etype = real_.g.interner.intern("SAME");
            const NodeId src = real_.g.id(from);
            const NodeId dst = real_.g.id(to);
            if (has_edge(real_.g, etype, src, dst)) {
                // Derived edges are not the user's to delete.
                if (real_.engine.is_owned(etype, src, dst)) return;
                last_ = "unlink " + from + " -> " + to;
                real_.unlink("SAME", from, to);
                ref_graph_.topology.remove_edge(ref_graph_.interner.intern("SAME"), src, dst);
            } else {
                last_ = "link " + from + " -> " + to;
                real_.link("SAME", from, to);
                ref_graph_.topology.add_edge(ref_graph_.interner.intern("SAME"), src, dst);
            }
        } else if (roll < 97) {
            if (ref_.rules().empty()) return;
            const std::string name = ref_.rules().begin()->first;
            last_ = "rebuild " + name;
            ASSERT_TRUE(real_.engine.rebuild(name, real_.g.graph()).has_value());
            ref_.rebuild(name, ref_graph_);
        } else {
            last_ = "reopen";
            real_.engine = reopened(real_.engine);
            real_.engine.set_record_deltas(true);
            ref_.restore();
        }
    }

    bool same_group(const std::string& a, const std::string& b) const {
        const Value* va = real_.g.columns.get(real_.g.id(a), "g");
        const Value* vb = real_.g.columns.get(real_.g.id(b), "g");
        return a != b && va && vb && *va == *vb;
    }

    static bool has_edge(const MemGraph& g, SymbolId etype, NodeId src, NodeId dst) {
        for (const NodeId other : g.topology.neighbors(etype, Direction::Out, src)) {
            if (other == dst) return true;
        }
        return false;
    }

    static TypedEdges derived_types(MemGraph& g) {
        TypedEdges out;
        for (const std::string type : {"SAME", "NEAR"}) {
            const std::optional<SymbolId> etype = g.interner.get(type);
            if (!etype) continue;
            const RuleGraph graph = g.graph();
            for (NodeId src = 0; src < graph.scan_end(); ++src) {
                for (const NodeId dst : g.topology.neighbors(*etype, Direction::Out, src)) {
                    out.emplace(type, src, dst);
                }
            }
        }
        return out;
    }

    // Every weight any rule keeps on an edge of the derived types, owned by that rule or
    // not: each rule that derives an edge writes its weight on it.
    using Weights = std::map<std::tuple<std::string, NodeId, NodeId, std::string>, std::uint64_t>;
    static Weights weights_of(const std::map<std::string, RuleDef>& rules, MemGraph& g) {
        Weights out;
        for (const auto& [type, src, dst] : derived_types(g)) {
            const SymbolId etype = *g.interner.get(type);
            for (const auto& [name, def] : rules) {
                const Value* weight = g.edge_props.get(etype, src, dst, *def.weight_prop);
                if (weight != nullptr) {
                    out[{type, src, dst, *def.weight_prop}] =
                        std::bit_cast<std::uint64_t>(weight->as_float());
                }
            }
        }
        return out;
    }

    // Rule -> its edges by type name, with the weight the rule wrote on each it owns.
    using Owned = std::map<std::string, std::map<std::tuple<std::string, NodeId, NodeId>,
                                                 std::optional<std::uint64_t>>>;
    static Owned owned_of(const std::map<std::string, RuleDef>& rules,
                          const std::map<std::string, std::vector<EdgeKey>>& provenance,
                          const MemGraph& g) {
        Owned out;
        for (const auto& [name, edges] : provenance) {
            auto& mine = out[name];
            const RuleDef& def = rules.at(name);
            for (const EdgeKey& edge : edges) {
                std::optional<std::uint64_t> bits;
                const Value* weight =
                    g.edge_props.get(edge.etype, edge.src, edge.dst, *def.weight_prop);
                if (weight != nullptr) bits = std::bit_cast<std::uint64_t>(weight->as_float());
                mine[{g.interner.names()[edge.etype], edge.src, edge.dst}] = bits;
            }
        }
        return out;
    }

    void compare() {
        std::vector<RefDelta> got;
        for (const EngineEdgeDelta& delta : real_.engine.drain_pending_deltas()) {
            got.push_back(RefDelta{delta.rule, delta.src_key, delta.dst_key, delta.edge_type,
                                   delta.source, delta.destination, delta.added});
        }
        ASSERT_EQ(got, ref_.drain()) << last_;

        std::map<std::string, RuleDef> real_rules(real_.engine.rules().begin(),
                                                  real_.engine.rules().end());
        std::map<std::string, std::vector<EdgeKey>> real_prov;
        for (const auto& [name, edges] : real_.engine.provenance()) {
            real_prov[name].assign(edges.begin(), edges.end());
        }
        std::map<std::string, std::vector<EdgeKey>> ref_prov;
        for (const auto& [name, edges] : ref_.provenance()) {
            ref_prov[name].assign(edges.begin(), edges.end());
        }
        ASSERT_EQ(owned_of(real_rules, real_prov, real_.g), owned_of(ref_.rules(), ref_prov,
                                                                     ref_graph_))
            << last_;
        ASSERT_EQ(derived_types(real_.g), derived_types(ref_graph_)) << last_;
        ASSERT_EQ(weights_of(real_rules, real_.g), weights_of(ref_.rules(), ref_graph_)) << last_;
        for (const auto& [name, fires] : ref_.fires()) {
            ASSERT_EQ(real_.engine.fire_count(name), fires) << name << " after " << last_;
            ASSERT_EQ(real_.engine.is_tripped(name), ref_.trips().at(name)) << name;
        }
    }

    std::mt19937_64 rng_;
    const Mix mix_;
    std::string destination_;
    std::vector<RuleDef> rules_;
    bool user_edges_ = false;
    EngineHarness real_;
    MemGraph ref_graph_;
    ReferenceEngine ref_;
    std::string last_;
};

TEST(EngineBudgetReference, EngineMatchesReferenceStepByStep) {
    for (std::uint64_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Twin twin(seed);
        twin.run(250);
        if (::testing::Test::HasFailure()) return;
    }
}

// Inserts under one label score each pair once for both of the node's roles, and vectors
// of one length share storage whose slots are reused: both must leave the result as the
// plain algorithm has it.
TEST(EngineBudgetReference, ExactVectorRuleMatchesReference) {
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Twin twin(seed, Mix::Vectors);
        twin.run(250);
        if (::testing::Test::HasFailure()) return;
    }
}

// A pair blocked by a user edge whose node is removed later leaves its source short of its
// best k until something makes it re-derive. Sets that up under `predicate` over `field`
// (A -> A, best one) with a1, b, c at the given values, b blocked for a1 and then removed,
// and reopens the engine; the rule's name is returned.
std::string reopen_with_a_short_source(EngineHarness& h, Predicate predicate,
                                       const std::string& field, const Value& a1,
                                       const Value& b, const Value& c) {
    RuleDef rule = basic_rule(std::move(predicate));
    rule.src_label = "A";
    rule.dst_label = "A";
    rule.edge_type = "T";
    rule.max_edges = 1;
    h.insert("A", "a1", {{field, a1}});
    h.insert("A", "b", {{field, b}});
    h.insert("A", "c", {{field, c}});
    EXPECT_TRUE(h.link("T", "a1", "b"));
    EXPECT_TRUE(h.create(rule).has_value());
    h.remove("b");
    EXPECT_EQ(h.derived(rule.name), edges({{"c", "a1"}}));  // a1 is short of its best one
    h.engine = reopened(h.engine);
    return rule.name;
}

// A reopened engine must notice that state and not take the shortcut that skips the
// source: under a ranked rule, a newcomer that ranks last still makes a1 re-derive, which
// brings c in.
TEST(EngineBudgetReference, ReopenedEngineRechecksShortSources) {
    EngineHarness h;
    const std::string rule = reopen_with_a_short_source(h, field_equal("g"), "g", Value::Int(0),
                                                        Value::Int(0), Value::Int(0));
    h.insert("A", "z", {{"g", Value::Int(0)}});
    EXPECT_EQ(h.derived(rule), edges({{"a1", "c"}, {"c", "a1"}, {"z", "a1"}}));
}

// The same under a scored rule: a reopened engine knows no source's best k yet, so the
// first change that reaches a1 scores it in full instead of trusting what it owns. z ranks
// after c for a1, yet reaching a1 at all makes it take c; c takes z.
TEST(EngineBudgetReference, ReopenedEngineScoresUnknownSourcesInFull) {
    EngineHarness h;
    const std::string rule = reopen_with_a_short_source(
        h, numeric("x", 1.0), "x", Value::Float(0.0), Value::Float(0.1), Value::Float(0.5));
    h.insert("A", "z", {{"x", Value::Float(0.9)}});
    EXPECT_EQ(h.derived(rule), edges({{"a1", "c"}, {"c", "z"}, {"z", "c"}}));
}

}  // namespace
}  // namespace tervane::testing
