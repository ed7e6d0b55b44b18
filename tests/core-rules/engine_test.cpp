/*
 * Exercises the rule engine through EngineHarness on small graphs of Person, City and Company
 * nodes: each test creates one or more rules, mutates nodes, properties and edges, and checks the
 * derived edges and weights after each change. The tests cover key matching, per-source budgets
 * that keep the best-scoring destinations and refill after removals, the trip cap that latches a
 * rule and its clearing by rebuild, fire counts, rule deletion with shared edge types, recorded
 * deltas, exact and approximate vector rules, via-hop rules, and removals and renames. The rule
 * definitions start from basic_rule and are varied per test.
 */
#include "core-rules/engine/rule_engine.h"

#include <gtest/gtest.h>

#include "core-index/kmeans.h"
#include "engine_test_support.h"
#include "rule_test_support.h"

namespace tervane {
namespace {

using testing::basic_rule;
using testing::edges;
using testing::EngineHarness;

// num wraps a double as a Float value; vec builds a list of Float values.
Value num(double v) { return Value::Float(v); }
Value vec(std::vector<double> values) {
    ValueList list;
    for (double v : values) list.push_back(Value::Float(v));
    return Value::List(std::move(list));
}

// Starts from basic_rule and overrides only the name and the budget.
RuleDef rule_named(std::string name, Predicate predicate, std::optional<std::uint64_t> max_edges) {
    RuleDef rule = basic_rule(std::move(predicate));
    rule.name = std::move(name);
    rule.max_edges = max_edges;
    return rule;
}

TEST(EngineKeyMatch, DefaultBudgetEdgeFollowsTheField) {
    EngineHarness h;
    h.insert("City", "paris");
    h.insert("City", "rome");
    h.insert("Person", "ann", {{"city", Value::Str("paris")}});
    ASSERT_TRUE(h.create(rule_named("lives", testing::key_match("city"), 1)).has_value());
    // With a budget of 1 the "city" field names the one destination key.
    EXPECT_EQ(h.derived("lives"), edges({{"ann", "paris"}}));

    h.set("ann", "city", Value::Str("rome"));
    EXPECT_EQ(h.derived("lives"), edges({{"ann", "rome"}}));

    h.insert("Person", "bob", {{"city", Value::Str("rome")}});
    EXPECT_EQ(h.derived("lives"), edges({{"ann", "rome"}, {"bob", "rome"}}));

    // Removing the destination retracts the edge; an edge count of 0 shows nothing stayed in the
    // topology.
    h.remove("rome");
    EXPECT_TRUE(h.derived("lives").empty());
    EXPECT_EQ(h.g.topology.edge_count(), 0u);
}

// Scores from NumericWithin with tolerance 10: a difference of 1 scores 0.9, 2 scores 0.8,
// 5 scores 0.5.
TEST(EngineBudget, KeepsTheBestTwoAndRefillsAfterRemoval) {
    struct Case {
        std::vector<double> dst_values;  // destinations d0, d1, d2 in insertion order
        testing::DerivedEdges kept;
        testing::DerivedEdges after_removing_d0;
    };
    // Values 1, 1, 5 score 0.9, 0.9, 0.5: d0 and d1 are kept, and removing d0 lets the budget
    // refill with d2.
    const std::vector<Case> cases = {
        {{1, 1, 5}, edges({{"s", "d0"}, {"s", "d1"}}), edges({{"s", "d1"}, {"s", "d2"}})},
        // 0.9, 0.8, 0.8: the tie goes to the smaller key, whatever the insertion order.
        {{1, 2, 2}, edges({{"s", "d0"}, {"s", "d1"}}), edges({{"s", "d1"}, {"s", "d2"}})},
    };
    for (const Case& c : cases) {
        // Covers a rule created before the nodes arrive and one created over them.
        for (const bool rule_first : {true, false}) {
            EngineHarness h;
            if (rule_first) {
                ASSERT_TRUE(h.create(rule_named("near", testing::numeric("v", 10), 2)));
            }
            h.insert("Person", "s", {{"v", num(0)}});
            // Insert in reverse key order so that ids and keys disagree.
            for (int idx = 2; idx >= 0; --idx) {
                h.insert("City", "d" + std::to_string(idx), {{"v", num(c.dst_values[idx])}});
            }
            if (!rule_first) {
                ASSERT_TRUE(h.create(rule_named("near", testing::numeric("v", 10), 2)));
            }
            EXPECT_EQ(h.derived("near"), c.kept) << rule_first;
            h.remove("d0");
            EXPECT_EQ(h.derived("near"), c.after_removing_d0) << rule_first;
        }
    }
}

// Budget 1: a scores 0.7, then b at 0.9 displaces it; setting b to 9 drops it to 0.1, so a
// returns.
TEST(EngineBudget, DestinationChangePushesAnotherOutOfTheTopK) {
    EngineHarness h;
    ASSERT_TRUE(h.create(rule_named("near", testing::numeric("v", 10), 1)));
    h.insert("Person", "s", {{"v", num(0)}});
    h.insert("City", "a", {{"v", num(3)}});
    EXPECT_EQ(h.derived("near"), edges({{"s", "a"}}));
    h.insert("City", "b", {{"v", num(1)}});
    EXPECT_EQ(h.derived("near"), edges({{"s", "b"}}));
    h.set("b", "v", num(9));
    EXPECT_EQ(h.derived("near"), edges({{"s", "a"}}));
}

// Cap 3: p0–p2 each match c, giving three edges. A fourth match trips the rule and its edge is not
// added.
TEST(EngineLatch, TripsAtTheCapAndRebuildClearsIt) {
    EngineHarness h(EngineOptions{.trip_cap = 3});
    RuleDef rule = rule_named("same", testing::field_equal("tag"), std::nullopt);
    h.insert("City", "c", {{"tag", Value::Int(1)}});
    for (int idx = 0; idx < 3; ++idx) {
        h.insert("Person", "p" + std::to_string(idx), {{"tag", Value::Int(1)}});
    }
    ASSERT_TRUE(h.create(rule));
    EXPECT_FALSE(h.engine.is_tripped("same"));
    EXPECT_EQ(h.derived("same").size(), 3u);

    h.insert("Person", "p3", {{"tag", Value::Int(1)}});
    EXPECT_TRUE(h.engine.is_tripped("same"));
    EXPECT_EQ(h.derived("same").size(), 3u);
    // While tripped, edges that stop matching still go.
    h.set("p0", "tag", Value::Int(2));
    EXPECT_EQ(h.derived("same").size(), 2u);
    EXPECT_TRUE(h.engine.is_tripped("same"));

    // After p0 changed, p1–p3 give three edges, within the cap, so rebuilding clears the latch and
    // derives p3's edge.
    ASSERT_TRUE(h.engine.rebuild("same", h.g.graph()));
    EXPECT_FALSE(h.engine.is_tripped("same"));
    EXPECT_EQ(h.derived("same"), edges({{"p1", "c"}, {"p2", "c"}, {"p3", "c"}}));

    h.insert("Person", "p4", {{"tag", Value::Int(1)}});
    h.insert("Person", "p5", {{"tag", Value::Int(1)}});
    // p1–p5 would give five edges, over the cap, so the rebuild trips and leaves the three edges
    // in place.
    ASSERT_TRUE(h.engine.rebuild("same", h.g.graph()));
    EXPECT_TRUE(h.engine.is_tripped("same"));
    EXPECT_EQ(h.derived("same").size(), 3u);  // a tripping rebuild changes no edges

    h.remove("p4");
    h.remove("p5");
    ASSERT_TRUE(h.engine.rebuild("same", h.g.graph()));
    EXPECT_FALSE(h.engine.is_tripped("same"));
    EXPECT_EQ(h.derived("same").size(), 3u);
    EXPECT_FALSE(h.engine.is_tripped("no such rule"));
}

// Creating the rule over four matching persons with cap 2 keeps only the first two edges, p0 and
// p1.
TEST(EngineLatch, BackfillStopsAtTheCap) {
    EngineHarness h(EngineOptions{.trip_cap = 2});
    h.insert("City", "c", {{"tag", Value::Int(1)}});
    for (int idx = 0; idx < 4; ++idx) {
        h.insert("Person", "p" + std::to_string(idx), {{"tag", Value::Int(1)}});
    }
    ASSERT_TRUE(h.create(rule_named("same", testing::field_equal("tag"), std::nullopt)));
    EXPECT_TRUE(h.engine.is_tripped("same"));
    EXPECT_EQ(h.derived("same"), edges({{"p0", "c"}, {"p1", "c"}}));
}

// At creation each rule counts the nodes of its labels: r1 sees p and c, r2 sees p and o. A change
// to an unread property fires nothing, "tag" fires r1 only, and a new Person fires both.
// Rebuilding r1 adds its three nodes p, q and c, taking 4 to 7.
TEST(EngineFires, CountNodesAtCreationAndRelevantChanges) {
    EngineHarness h;
    h.insert("Person", "p", {{"tag", Value::Int(1)}});
    h.insert("City", "c", {{"tag", Value::Int(1)}});
    h.insert("Other", "o");
    ASSERT_TRUE(h.create(rule_named("r1", testing::field_equal("tag"), std::nullopt)));
    RuleDef second = rule_named("r2", testing::numeric("age", 1), std::nullopt);
    second.dst_label = "Other";
    ASSERT_TRUE(h.create(second));
    EXPECT_EQ(h.engine.fire_count("r1"), 2u);
    EXPECT_EQ(h.engine.fire_count("r2"), 2u);

    h.set("p", "unread", Value::Int(5));
    EXPECT_EQ(h.engine.fire_count("r1"), 2u);
    EXPECT_EQ(h.engine.fire_count("r2"), 2u);
    h.set("p", "tag", Value::Int(2));
    EXPECT_EQ(h.engine.fire_count("r1"), 3u);
    EXPECT_EQ(h.engine.fire_count("r2"), 2u);
    h.insert("Person", "q");
    EXPECT_EQ(h.engine.fire_count("r1"), 4u);
    EXPECT_EQ(h.engine.fire_count("r2"), 3u);
    ASSERT_TRUE(h.engine.rebuild("r1", h.g.graph()));
    EXPECT_EQ(h.engine.fire_count("r1"), 7u);
    EXPECT_EQ(h.engine.fire_count("nope"), std::nullopt);
}

// Both rules derive LIVES_IN edges and both match p→c; a_tag owns the edge, so b_num records none.
// Deleting a_tag passes the edge to b_num: a removal delta for a_tag, then an add for b_num, with
// the edge itself kept.
TEST(EngineRules, SharedEdgeTypeSurvivesDeletingOneRule) {
    EngineHarness h;
    h.insert("Person", "p", {{"tag", Value::Int(1)}, {"v", num(1)}});
    h.insert("City", "c", {{"tag", Value::Int(1)}, {"v", num(1)}});
    ASSERT_TRUE(h.create(rule_named("a_tag", testing::field_equal("tag"), std::nullopt)));
    ASSERT_TRUE(h.create(rule_named("b_num", testing::numeric("v", 1), std::nullopt)));
    const SymbolId etype = *h.g.interner.get("LIVES_IN");
    EXPECT_EQ(h.derived("a_tag"), edges({{"p", "c"}}));
    EXPECT_TRUE(h.derived("b_num").empty());  // the edge was already there

    h.engine.set_record_deltas(true);
    ASSERT_TRUE(h.engine.delete_rule("a_tag", h.g.graph()));
    EXPECT_EQ(h.derived("b_num"), edges({{"p", "c"}}));
    EXPECT_TRUE(h.engine.is_owned(etype, h.g.id("p"), h.g.id("c")));
    EXPECT_EQ(h.g.topology.edge_count(), 1u);
    const auto deltas = h.engine.pending_deltas_since(0);
    ASSERT_EQ(deltas.size(), 2u);
    EXPECT_EQ(deltas[0].rule, "a_tag");
    EXPECT_FALSE(deltas[0].added);
    EXPECT_EQ(deltas[1].rule, "b_num");
    EXPECT_TRUE(deltas[1].added);
    EXPECT_EQ(deltas[1].src_key, "p");
    EXPECT_EQ(deltas[1].dst_key, "c");
    EXPECT_EQ(deltas[1].edge_type, "LIVES_IN");
    EXPECT_TRUE(h.engine.rule_index("a_tag") == nullptr);
    EXPECT_EQ(h.engine.fire_count("a_tag"), std::nullopt);
}

// Each failing call returns an error without changing anything: one rule remains and r1 keeps its
// original predicate. The quote in the name is escaped in rule_not_found_message.
TEST(EngineRules, ManagementErrorsChangeNothing) {
    EngineHarness h;
    ASSERT_TRUE(h.create(rule_named("r1", testing::field_equal("tag"), std::nullopt)));
    struct Case {
        Status status;
        std::string display;
    };
    RuleDef empty_name = rule_named("", testing::field_equal("tag"), std::nullopt);
    const std::vector<Case> cases = {
        {h.create(rule_named("r1", testing::field_equal("x"), std::nullopt)),
         "invalid rule: rule \"r1\" already exists"},
        {h.create(empty_name), "invalid rule: name must not be empty"},
        {h.engine.delete_rule("r\"2", h.g.graph()), "rule not found: r\"2"},
        {h.engine.rebuild("r2", h.g.graph()), "rule not found: r2"},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.status.has_value());
        EXPECT_EQ(c.status.error().to_string(), c.display);
    }
    EXPECT_EQ(h.engine.rules().size(), 1u);
    EXPECT_EQ(rule_not_found_message("r\"2"), "rule \"r\\\"2\" not found");
    EXPECT_EQ(h.engine.rules().at("r1").predicate, testing::field_equal("tag"));
}

// Tolerance 4: a difference of 1 scores 0.75 and 2 scores 0.5. Moving a from 0 to 2 keeps the
// difference at 1. No node pairs with itself, so both directions appear.
TEST(EngineRules, NoSelfPairsAndWeights) {
    EngineHarness h;
    RuleDef rule = rule_named("twin", testing::numeric("v", 4), std::nullopt);
    rule.dst_label = "Person";
    rule.weight_prop = "w";
    ASSERT_TRUE(h.create(rule));
    h.insert("Person", "a", {{"v", num(0)}});
    h.insert("Person", "b", {{"v", num(1)}});
    testing::DerivedEdges expected = {{{"a", "b"}, 0.75}, {{"b", "a"}, 0.75}};
    EXPECT_EQ(h.derived("twin"), expected);
    h.set("a", "v", num(2));
    expected = {{{"a", "b"}, 0.75}, {{"b", "a"}, 0.75}};
    EXPECT_EQ(h.derived("twin"), expected);
    h.set("a", "v", num(3));
    expected = {{{"a", "b"}, 0.5}, {{"b", "a"}, 0.5}};
    EXPECT_EQ(h.derived("twin"), expected);
    // a touches two edges, one in each direction; unsetting "v" removes both.
    EXPECT_EQ(h.engine.provenance_touching_len(h.g.id("a")), 2u);
    h.unset("a", "v");
    EXPECT_TRUE(h.derived("twin").empty());
    EXPECT_EQ(h.engine.provenance_touching_len(h.g.id("a")), 0u);
}

// Nothing is recorded before set_record_deltas(true). A mark past the end, 5 here, yields nothing,
// and draining empties the list.
TEST(EngineDeltas, RecordedOnlyWhenAskedAndReadFromAMark) {
    EngineHarness h;
    ASSERT_TRUE(h.create(rule_named("r", testing::field_equal("tag"), std::nullopt)));
    h.insert("City", "c", {{"tag", Value::Int(1)}});
    h.insert("Person", "p", {{"tag", Value::Int(1)}});
    EXPECT_EQ(h.engine.pending_len(), 0u);
    h.engine.set_record_deltas(true);
    const std::size_t mark = h.engine.pending_len();
    EXPECT_TRUE(h.engine.pending_deltas_since(mark).empty());
    h.set("p", "tag", Value::Int(2));
    const auto deltas = h.engine.pending_deltas_since(mark);
    ASSERT_EQ(deltas.size(), 1u);
    EXPECT_EQ(deltas[0], (EngineEdgeDelta{"r", "p", "c", "LIVES_IN", *h.g.interner.get("LIVES_IN"),
                                          h.g.id("p"), h.g.id("c"), false}));
    EXPECT_TRUE(h.engine.pending_deltas_since(5).empty());
    EXPECT_EQ(h.engine.drain_pending_deltas().size(), 1u);
    EXPECT_EQ(h.engine.pending_len(), 0u);
}

// "same" is p scaled by 2 and weighs 1.0; "other" is orthogonal and "short" has 2 elements instead
// of 9, so neither pairs. The change turns "other" nearly parallel to p, and moving p onto the
// last axis leaves both below 0.9.
TEST(EngineVector, ExactRuleFollowsVectorChanges) {
    EngineHarness h;
    RuleDef rule = rule_named("sim", testing::vector_sim("e", 0.9), std::nullopt);
    rule.weight_prop = "w";
    ASSERT_TRUE(h.create(rule));
    h.insert("Person", "p", {{"e", vec({1, 0, 0, 0, 0, 0, 0, 0, 0})}});
    h.insert("City", "same", {{"e", vec({2, 0, 0, 0, 0, 0, 0, 0, 0})}});
    h.insert("City", "other", {{"e", vec({0, 0, 0, 0, 0, 0, 0, 0, 1})}});
    h.insert("City", "short", {{"e", vec({1, 0})}});
    testing::DerivedEdges expected = {{{"p", "same"}, 1.0}};
    EXPECT_EQ(h.derived("sim"), expected);
    // After the change the stored checkpoints of "other" are those of its new vector.
    h.set("other", "e", vec({1, 0, 0, 0, 0, 0, 0, 0, 0.1}));
    EXPECT_EQ(h.derived("sim").size(), 2u);
    h.set("p", "e", vec({0, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_TRUE(h.derived("sim").empty());
}

// Six cities lie close to p and "far" is orthogonal. Turning three of the cities orthogonal drops
// the edges to 3 and queues one rebuild; taking the queue empties it, and rebuilding resets the
// drift to 0.
TEST(EngineVector, ApproximateRuleDerivesAndQueuesDriftedRebuilds) {
    EngineHarness h(EngineOptions{.drift_threshold = 2});
    RuleDef rule = rule_named("near", testing::vector_sim("e", 0.95), std::nullopt);
    rule.approximate = true;
    for (int idx = 0; idx < 6; ++idx) {
        h.insert("City", "c" + std::to_string(idx), {{"e", vec({1.0, 0.01 * idx, 0})}});
    }
    h.insert("City", "far", {{"e", vec({0, 0, 1})}});
    ASSERT_TRUE(h.create(rule));
    h.insert("Person", "p", {{"e", vec({1, 0, 0})}});
    EXPECT_EQ(h.derived("near").size(), 6u);
    EXPECT_TRUE(h.engine.take_rebuild_needed().empty());
    for (int idx = 0; idx < 3; ++idx) h.set("c" + std::to_string(idx), "e", vec({0, 1, 0}));
    EXPECT_EQ(h.derived("near").size(), 3u);
    EXPECT_EQ(h.engine.take_rebuild_needed(), std::vector<std::string>{"near"});
    EXPECT_TRUE(h.engine.take_rebuild_needed().empty());
    ASSERT_TRUE(h.engine.rebuild("near", h.g.graph()));
    EXPECT_EQ(h.engine.rule_index("near")->destination.drift(), 0u);
    EXPECT_EQ(h.derived("near").size(), 3u);
}

// With one label on both sides the source side copies the destination side's graph; both
// must be the graph built node by node in id order, then keep changing independently.
TEST(EngineVector, OneLabelApproximateRuleBuildsEachSidesGraph) {
    // The expected index is seeded from the rule name's hash and filled in insertion order, which
    // here is id order.
    EngineHarness h;
    RuleDef rule = rule_named("knn", testing::vector_sim("e", 0.1), 3);
    rule.src_label = "City";
    rule.approximate = true;
    HnswIndex expected(fnv1a64("knn"));
    for (int idx = 0; idx < 40; ++idx) {
        const std::vector<double> values{1.0, 0.1 * (idx % 7), 0.05 * idx,
                                         idx % 3 == 0 ? 1.0 : 0.0};
        const NodeId id = h.insert("City", "c" + std::to_string(idx), {{"e", vec(values)}});
        expected.insert(id, values);
    }
    ASSERT_TRUE(h.create(rule));
    const RuleIndex* index = h.engine.rule_index("knn");
    ASSERT_TRUE(index->source.hnsw() && index->destination.hnsw());
    EXPECT_EQ(*index->destination.hnsw(), expected);
    EXPECT_EQ(*index->source.hnsw(), expected);
    EXPECT_EQ(index->source.approx_members(), index->destination.approx_members());

    const std::vector<double> later{0.0, 1.0, 0.0, 0.5};
    const NodeId id = h.insert("City", "late", {{"e", vec(later)}});
    expected.insert(id, later);
    EXPECT_EQ(*index->source.hnsw(), expected);
    EXPECT_EQ(*index->destination.hnsw(), expected);
}

RuleDef via_rule(std::optional<std::uint64_t> max_edges) {
    // Person -[WORKS_AT]-> Company; the company's city names the destination City.
    RuleDef rule = rule_named("near_work", testing::key_match("city"), max_edges);
    rule.via_label = "Company";
    rule.via_edge = "WORKS_AT";
    return rule;
}

TEST(EngineVia, ReactsToViaEdgeViaNodeAndDestination) {
    // Runs unbudgeted and with a budget of 4.
    for (const std::optional<std::uint64_t> budget : {std::optional<std::uint64_t>(), {4}}) {
        EngineHarness h;
        ASSERT_TRUE(h.create(via_rule(budget)));
        h.insert("Person", "ann");
        h.insert("Company", "acme", {{"city", Value::Str("paris")}});
        h.insert("City", "paris");
        EXPECT_TRUE(h.derived("near_work").empty());
        ASSERT_TRUE(h.link("WORKS_AT", "ann", "acme"));
        EXPECT_EQ(h.derived("near_work"), edges({{"ann", "paris"}}));
        h.insert("City", "rome");
        h.set("acme", "city", Value::Str("rome"));
        EXPECT_EQ(h.derived("near_work"), edges({{"ann", "rome"}}));
        h.remove("rome");
        EXPECT_TRUE(h.derived("near_work").empty());
        h.insert("City", "rome");
        EXPECT_EQ(h.derived("near_work"), edges({{"ann", "rome"}}));
        const std::uint64_t fires = *h.engine.fire_count("near_work");
        ASSERT_TRUE(h.unlink("WORKS_AT", "ann", "acme"));
        EXPECT_TRUE(h.derived("near_work").empty());
        // Removing the via edge fires the rule once more.
        EXPECT_EQ(h.engine.fire_count("near_work"), fires + 1);
    }
}

// With In, only an edge from the company to the person links them.
TEST(EngineVia, InboundDirection) {
    EngineHarness h;
    RuleDef rule = via_rule(std::nullopt);
    rule.via_dir = Direction::In;
    ASSERT_TRUE(h.create(rule));
    h.insert("Person", "ann");
    h.insert("Company", "acme", {{"city", Value::Str("paris")}});
    h.insert("City", "paris");
    ASSERT_TRUE(h.link("WORKS_AT", "ann", "acme"));
    EXPECT_TRUE(h.derived("near_work").empty());
    ASSERT_TRUE(h.link("WORKS_AT", "acme", "ann"));
    EXPECT_EQ(h.derived("near_work"), edges({{"ann", "paris"}}));
}

// The node being removed never comes back as a candidate during its own removal, even
// through a key that still resolves to it.
TEST(EngineRemoval, RefillNeverDerivesAnEdgeToTheRemovedNode) {
    // Both rules derive ann→paris, one directly and one through acme. Removing paris leaves no
    // provenance on its id and only the WORKS_AT edge.
    EngineHarness h;
    ASSERT_TRUE(h.create(rule_named("lives", testing::key_match("city"), 1)));
    ASSERT_TRUE(h.create([] {
        RuleDef rule = via_rule(1);
        rule.name = "via";
        rule.edge_type = "WORKS_NEAR";
        return rule;
    }()));
    h.insert("City", "paris");
    h.insert("Person", "ann", {{"city", Value::Str("paris")}});
    h.insert("Company", "acme", {{"city", Value::Str("paris")}});
    ASSERT_TRUE(h.link("WORKS_AT", "ann", "acme"));
    EXPECT_EQ(h.derived("lives"), edges({{"ann", "paris"}}));
    EXPECT_EQ(h.derived("via"), edges({{"ann", "paris"}}));
    const NodeId paris = h.g.id("paris");
    h.remove("paris");
    EXPECT_TRUE(h.derived("lives").empty());
    EXPECT_TRUE(h.derived("via").empty());
    EXPECT_EQ(h.engine.provenance_touching_len(paris), 0u);
    EXPECT_EQ(h.g.topology.edge_count(), 1u);  // WORKS_AT only
}

// Unbudgeted and with a budget of 3, removing acme retracts ann→paris and keeps ann→rome through
// bolt.
TEST(EngineRemoval, DeletingAViaNodeRetractsWhatWasDerivedThroughIt) {
    for (const std::optional<std::uint64_t> budget : {std::optional<std::uint64_t>(), {3}}) {
        EngineHarness h;
        ASSERT_TRUE(h.create(via_rule(budget)));
        h.insert("City", "paris");
        h.insert("City", "rome");
        h.insert("Person", "ann");
        h.insert("Company", "acme", {{"city", Value::Str("paris")}});
        h.insert("Company", "bolt", {{"city", Value::Str("rome")}});
        ASSERT_TRUE(h.link("WORKS_AT", "ann", "acme"));
        ASSERT_TRUE(h.link("WORKS_AT", "ann", "bolt"));
        EXPECT_EQ(h.derived("near_work"), edges({{"ann", "paris"}, {"ann", "rome"}}));
        h.remove("acme");
        EXPECT_EQ(h.derived("near_work"), edges({{"ann", "rome"}}));
    }
}

// After the rename, ann's "paris" names no node and bob's "lutetia" does, in the budgeted rule and
// in the Any rule alike.
TEST(EngineRename, KeyMatchEdgesFollowTheNewKey) {
    EngineHarness h;
    ASSERT_TRUE(h.create(rule_named("lives", testing::key_match("city"), 1)));
    RuleDef unbudgeted = rule_named("lives_any", testing::any_of({testing::numeric("n", 0),
                                                                  testing::key_match("city")}),
                                    std::nullopt);
    unbudgeted.edge_type = "LIVES_ANY";
    ASSERT_TRUE(h.create(unbudgeted));
    h.insert("City", "paris");
    h.insert("Person", "ann", {{"city", Value::Str("paris")}});
    h.insert("Person", "bob", {{"city", Value::Str("lutetia")}});
    EXPECT_EQ(h.derived("lives"), edges({{"ann", "paris"}}));
    h.rename("paris", "lutetia");
    EXPECT_EQ(h.derived("lives"), edges({{"bob", "lutetia"}}));
    EXPECT_EQ(h.derived("lives_any"), edges({{"bob", "lutetia"}}));
    // The destination side is filed under the new key: a later source finds it.
    h.insert("Person", "cy", {{"city", Value::Str("lutetia")}});
    EXPECT_EQ(h.derived("lives_any"), edges({{"bob", "lutetia"}, {"cy", "lutetia"}}));
}

// Via-hop rule over one label: recomputing one source must leave the edges other sources
// derived into it alone.
TEST(EngineVia, RecomputingASourceKeepsEdgesIntoIt) {
    EngineHarness h;
    RuleDef rule = rule_named("peer", testing::field_equal("team"), std::nullopt);
    rule.src_label = "Person";
    rule.dst_label = "Person";
    rule.via_label = "Person";
    rule.via_edge = "KNOWS";
    ASSERT_TRUE(h.create(rule));
    h.insert("Person", "a", {{"team", Value::Int(1)}});
    h.insert("Person", "b", {{"team", Value::Int(2)}});
    h.insert("Person", "c", {{"team", Value::Int(1)}});
    // Through c, whose team is 1, b reaches a and c; b itself has team 2.
    ASSERT_TRUE(h.link("KNOWS", "b", "c"));  // via c, b reaches a and c
    EXPECT_EQ(h.derived("peer"), edges({{"b", "a"}, {"b", "c"}}));
    // a reaches c only, as it is never paired with itself; b's edge into a stays.
    ASSERT_TRUE(h.link("KNOWS", "a", "c"));  // recomputes a alone
    EXPECT_EQ(h.derived("peer"), edges({{"a", "c"}, {"b", "a"}, {"b", "c"}}));
}

// ann arrives before paris, so the edge must be found from the destination side, and it must move
// when ann's city changes.
TEST(EngineAnyKeyMatch, NonRootKeyMatchFindsCandidatesFromBothSides) {
    EngineHarness h;
    RuleDef rule = rule_named("r", testing::any_of({testing::field_equal("tag"),
                                                    testing::key_match("city")}),
                              std::nullopt);
    ASSERT_TRUE(h.create(rule));
    h.insert("Person", "ann", {{"city", Value::Str("paris")}});
    h.insert("City", "paris");
    EXPECT_EQ(h.derived("r"), edges({{"ann", "paris"}}));
    h.insert("City", "rome");
    h.set("ann", "city", Value::Str("rome"));
    EXPECT_EQ(h.derived("r"), edges({{"ann", "rome"}}));
}

}  // namespace
}  // namespace tervane
