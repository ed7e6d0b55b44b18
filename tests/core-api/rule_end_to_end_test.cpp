// Derived edges kept by the database through random mutations (inserts, property changes,
// renames, node deletions, via-edge changes) and a reopen must equal the edges that the same
// rules derive when created fresh over the final graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core-api/graph_db.h"
#include "core-api/graph_db_test_seam.h"
#include "core-storage/mem_fs.h"

namespace tervane {
namespace {

using EdgeSet = std::set<std::tuple<std::string, std::string, std::string, std::string>>;

// The database takes ownership of the in-memory file system.
std::unique_ptr<GraphDb> open_mem(std::unique_ptr<MemFs> fs) {
    auto db = GraphDb::open_fs(std::move(fs), true);
    EXPECT_TRUE(db.has_value()) << db.error().to_string();
    return std::move(*db);
}

// Three rules: a key match on ref; an Any of equal g or matching ref, with max_edges 2; and a via
// rule comparing g between the node reached over LINK to a V node and the destination.
std::vector<RuleDef> scenario_rules() {
    std::vector<RuleDef> rules;
    RuleDef key;
    key.name = "by_ref";
    key.src_label = "P";
    key.dst_label = "P";
    key.predicate = Predicate{pred::KeyMatch{"ref"}};
    key.edge_type = "REF";
    rules.push_back(key);

    RuleDef any;
    any.name = "ref_or_group";
    any.src_label = "P";
    any.dst_label = "P";
    any.predicate = Predicate{pred::Any{{Predicate{pred::FieldEqual{"g"}},
                                         Predicate{pred::KeyMatch{"ref"}}}}};
    any.edge_type = "ANY";
    any.max_edges = 2;
    rules.push_back(any);

    RuleDef via;
    via.name = "via_link";
    via.src_label = "P";
    via.dst_label = "P";
    // Between the via node (reached from the source over LINK) and the destination.
    via.predicate = Predicate{pred::FieldEqual{"g"}};
    via.edge_type = "VIA";
    via.via_label = "V";
    via.via_edge = "LINK";
    rules.push_back(via);
    return rules;
}

// Every derived edge, by rule, as keys.
EdgeSet derived_edges(const GraphDb& db) {
    // Each entry is a tuple of rule name, edge type name, source key and destination key, so the
    // order of provenance does not matter and a repeated entry counts once.
    EdgeSet out;
    const auto& names = internals(db).interner().names();
    for (const auto& [rule, edges] : internals(db).rules().provenance()) {
        for (const EdgeKey& e : edges) {
            // key_of is dereferenced directly, so every node a derived edge touches must still
            // have a live key.
            out.emplace(rule, names[e.etype], std::string(*internals(db).idmap().key_of(e.src)),
                        std::string(*internals(db).idmap().key_of(e.dst)));
        }
    }
    return out;
}

// A fresh database holding the same nodes and user edges, with the rules created last.
EdgeSet fresh_edges(GraphDb& db) {
    // Keys are sorted so the fresh database is built in the same order whatever order
    // for_each_live walks.
    auto fresh = open_mem(std::make_unique<MemFs>());
    std::vector<std::string> keys;
    internals(db).idmap().for_each_live([&](std::string_view key, NodeId) { keys.emplace_back(key); });
    std::sort(keys.begin(), keys.end());
    for (const std::string& key : keys) {
        const auto info = db.node_info(key);
        NamedProps props(info->props.begin(), info->props.end());
        EXPECT_TRUE(fresh->insert_node(info->label, key, std::move(props)).has_value());
    }
    for (const std::string& key : keys) {
        const auto edges = db.node_edges(key);
        for (const EdgeInfo& e : *edges) {
            // node_edges of a key also lists edges where that key is the destination; keeping only
            // user edges whose source is this key inserts each edge once.
            if (e.derived || e.src_key != key) continue;
            EXPECT_TRUE(fresh->insert_edge(e.edge_type, e.src_key, e.dst_key).has_value());
        }
    }
    // The rules come after all data, so their edges come from evaluation over the whole graph
    // rather than from incremental updates.
    for (const RuleDef& rule : scenario_rules()) {
        auto st = fresh->create_rule(rule);
        EXPECT_TRUE(st.has_value()) << st.error().to_string();
    }
    return derived_edges(*fresh);
}

// Only durable contents are copied, so the copy holds what a crash at this point would leave.
std::unique_ptr<MemFs> durable_copy(const MemFs& fs) {
    auto copy = std::make_unique<MemFs>();
    for (const std::string& name : fs.file_names()) {
        if (auto bytes = fs.durable_contents(name)) copy->put_durable(name, *bytes);
    }
    return copy;
}

TEST(RuleEndToEnd, IncrementalEdgesEqualFreshEvaluationLiveAndAfterReopen) {
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        auto owned_fs = std::make_unique<MemFs>();
        // A raw pointer is kept after ownership moves into the database, so the directory can be
        // copied later while the database is still alive.
        MemFs* fs = owned_fs.get();
        auto db = open_mem(std::move(owned_fs));
        for (const RuleDef& rule : scenario_rules()) ASSERT_TRUE(db->create_rule(rule).has_value());

        int next_key = 0;
        std::vector<std::string> people;
        std::vector<std::string> vias;
        const auto pick = [&](const std::vector<std::string>& from) -> std::string {
            // pick gives "none" for an empty list. That only happens in random_ref before the
            // first person exists, so the first node's ref can be "none".
            return from.empty() ? "none" : from[rng() % from.size()];
        };
        const auto random_ref = [&]() {
            // One draw in four gives a key that may not exist yet or any longer; for example, with
            // next_key 5 it is p0 to p6, and p5 and p6 are not created yet.
            return Value::Str(rng() % 4 == 0 ? "p" + std::to_string(rng() % (next_key + 2))
                                             : pick(people));
        };
        for (int step = 0; step < 250; ++step) {
            const unsigned op = rng() % 10;
            // Until there are three people every step inserts a person, so later branches never
            // pick from an empty list.
            if (op < 3 || people.size() < 3) {
                const std::string key = "p" + std::to_string(next_key++);
                ASSERT_TRUE(db->insert_node("P", key,
                                            {{"g", Value::Int(rng() % 3)}, {"ref", random_ref()}})
                                .has_value());
                people.push_back(key);
            } else if (op == 3) {
                const std::string key = "v" + std::to_string(next_key++);
                ASSERT_TRUE(db->insert_node("V", key, {{"g", Value::Int(rng() % 3)}}).has_value());
                vias.push_back(key);
            } else if (op == 4) {
                // When via nodes exist, one property change in four hits a via node instead of a
                // person.
                const std::string key = rng() % 4 == 0 && !vias.empty() ? pick(vias) : pick(people);
                ASSERT_TRUE(db->set_prop(key, "g", Value::Int(rng() % 3)).has_value());
            } else if (op == 5) {
                ASSERT_TRUE(db->set_prop(pick(people), "ref", random_ref()).has_value());
            } else if (op == 6) {
                // Rename to a key that some refs may already name.
                const std::string from = pick(people);
                const std::string to = "p" + std::to_string(next_key++);
                ASSERT_TRUE(db->rename_node(from, to).has_value());
                // The tracked list follows the rename, so later picks use the live key.
                std::replace(people.begin(), people.end(), from, to);
            } else if (op == 7 && !vias.empty()) {
                const std::string p = pick(people);
                const std::string v = pick(vias);
                if (rng() % 2 == 0) {
                    ASSERT_TRUE(db->insert_edge("LINK", p, v).has_value());
                } else {
                    ASSERT_TRUE(db->insert_edge("LINK", v, p).has_value());
                }
            } else if (op == 8 && !vias.empty() && rng() % 3 == 0) {
                const std::string v = pick(vias);
                ASSERT_TRUE(db->delete_node(v).has_value());
                std::erase(vias, v);
            } else if (op == 9 && people.size() > 3) {
                const std::string p = pick(people);
                ASSERT_TRUE(db->delete_node(p).has_value());
                std::erase(people, p);
            }
        }
        const EdgeSet live = derived_edges(*db);
        // A rule with no derived edge would make the equality check below say nothing about it.
        for (const RuleDef& rule : scenario_rules()) {
            EXPECT_TRUE(std::any_of(live.begin(), live.end(), [&](const auto& e) {
                return std::get<0>(e) == rule.name;
            })) << rule.name << " derived nothing: the scenario does not exercise it";
        }
        EXPECT_EQ(live, fresh_edges(*db));

        // The reopen replays the durable files alone, with no live state carried over.
        auto reopened = open_mem(durable_copy(*fs));
        EXPECT_EQ(derived_edges(*reopened), live);
    }
}

// Two rules deriving the same edge each write their own weight on it and keep it current,
// whichever of them made the edge; the weights survive replay and a snapshot.
TEST(RuleEndToEnd, EveryRuleWritesItsWeightOnASharedDerivedEdge) {
    // Both rules derive NEAR from P to Q. The expected weights below match one minus the field
    // difference over 10: x differs by 2, giving 0.8, and y by 5, giving 0.5.
    const auto within = [](std::string name, std::string field, std::string weight) {
        RuleDef rule;
        rule.name = std::move(name);
        rule.src_label = "P";
        rule.dst_label = "Q";
        rule.predicate = Predicate{pred::NumericWithin{field, 10.0}};
        rule.edge_type = "NEAR";
        rule.weight_prop = std::move(weight);
        return rule;
    };
    const auto weights = [](const GraphDb& db) {
        // Exactly one NEAR edge is expected, since both rules derive the same edge.
        auto rows = db.query("MATCH (a:P)-[r:NEAR]->(b:Q) RETURN r.wa, r.wb", {});
        EXPECT_TRUE(rows.has_value());
        EXPECT_EQ(rows->rows.size(), 1u);
        // An empty row makes the comparison fail instead of indexing an empty result.
        return rows->rows.empty() ? query::ResultRow{} : rows->rows[0];
    };
    const auto expect_weights = [&](const GraphDb& db, double wa, double wb) {
        EXPECT_EQ(weights(db), (query::ResultRow{Value::Float(wa), Value::Float(wb)}));
    };

    auto owned_fs = std::make_unique<MemFs>();
    MemFs* fs = owned_fs.get();
    auto db = open_mem(std::move(owned_fs));
    ASSERT_TRUE(db->insert_node("P", "p", {{"x", Value::Int(1)}, {"y", Value::Int(0)}}));
    ASSERT_TRUE(db->insert_node("Q", "q", {{"x", Value::Int(3)}, {"y", Value::Int(5)}}));
    ASSERT_TRUE(db->create_rule(within("ra", "x", "wa")));
    ASSERT_TRUE(db->create_rule(within("rb", "y", "wb")));
    expect_weights(*db, 0.8, 0.5);
    // Only ra owns the edge; rb still follows q.y, live and when the source changes.
    ASSERT_TRUE(db->set_prop("q", "y", Value::Int(2)));
    // With q.y at 2 the y difference is 2, so wb becomes 0.8, though rb does not own the edge.
    expect_weights(*db, 0.8, 0.8);
    ASSERT_TRUE(db->set_prop("p", "y", Value::Int(-1)));
    // p.y at -1 against q.y at 2 is a difference of 3, giving 0.7.
    expect_weights(*db, 0.8, 0.7);
    // The reopen without a snapshot rebuilds the weights from the log alone.
    expect_weights(*open_mem(durable_copy(*fs)), 0.8, 0.7);

    ASSERT_TRUE(db->snapshot());
    auto reopened = open_mem(durable_copy(*fs));
    expect_weights(*reopened, 0.8, 0.7);
    ASSERT_TRUE(reopened->set_prop("q", "y", Value::Int(4)));
    // q.y at 4 against p.y at -1 is a difference of 5, giving 0.5.
    expect_weights(*reopened, 0.8, 0.5);
    // A rebuild of the rule that does not own the edge writes its weight too.
    ASSERT_TRUE(reopened->rebuild_rule("rb"));
    expect_weights(*reopened, 0.8, 0.5);
}

}  // namespace
}  // namespace tervane
