// Inspection calls of GraphDb over an in-memory directory: node_info, node_edges, neighbors,
// stats, explain, and the predicate summaries explain reports.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core-api/graph_db.h"
#include "core-api/graph_db_test_seam.h"
#include "core-api/predicate_summary.h"
#include "core-rules/rule_test_support.h"
#include "core-storage/mem_fs.h"

namespace tervane {
namespace {

using testing::all_of;
using testing::any_of;
using testing::field_equal;
using testing::geo;
using testing::key_match;
using testing::numeric;
using testing::overlap;
using testing::vector_sim;

// Builds a rule whose predicate always compares the "city" field, so a src_label node and a
// dst_label node match when their city values are equal. When weight_prop is set, explain later
// reports a weight of 1.0 for that rule's edges; when it is nullopt, explain reports no weight.
RuleDef field_equal_rule(std::string name, std::string src_label, std::string dst_label,
                         std::string edge_type, std::optional<std::string> weight_prop) {
    RuleDef rule;
    rule.name = std::move(name);
    rule.src_label = std::move(src_label);
    rule.dst_label = std::move(dst_label);
    rule.predicate = field_equal("city");
    rule.edge_type = std::move(edge_type);
    rule.weight_prop = std::move(weight_prop);
    return rule;
}

// Builds one expected EdgeInfo. Pass derived as true for an edge a rule produced and false for one
// inserted through insert_edge.
EdgeInfo edge(std::string type, std::string src, std::string dst, bool derived) {
    return EdgeInfo{std::move(type), std::move(src), std::move(dst), derived};
}

// Each test opens a new GraphDb over its own empty MemFs, so no nodes, edges or rules carry over
// from one test to the next.
class InspectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = GraphDb::open_fs(std::make_unique<MemFs>(), true);
        ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
        db_ = std::move(*opened);
    }

    // Each helper asserts that its mutation succeeded and prints the error text if it did not. The
    // ASSERT returns only from the helper, so the test itself keeps running.
    void node(std::string_view label, std::string_view key, NamedProps props = {}) {
        const Status status = db_->insert_node(label, key, std::move(props));
        ASSERT_TRUE(status.has_value()) << status.error().to_string();
    }
    void user_edge(std::string_view type, std::string_view src, std::string_view dst) {
        const Result<bool> added = db_->insert_edge(type, src, dst);
        ASSERT_TRUE(added.has_value()) << added.error().to_string();
        // insert_edge reports whether the edge was new, so calling this helper twice with the same
        // edge fails on the second call.
        ASSERT_TRUE(*added);
    }
    void rule(const RuleDef& def) {
        const Status status = db_->create_rule(def);
        ASSERT_TRUE(status.has_value()) << status.error().to_string();
    }

    // Persons p1, p3 and city c1 in paris, person p2 and city c2 in rome.
    void cities() {
        // Under a city field_equal rule from Person to City, this set derives exactly p1->c1,
        // p3->c1 and p2->c2.
        node("Person", "p1", {{"city", Value::Str("paris")}});
        node("Person", "p2", {{"city", Value::Str("rome")}});
        node("Person", "p3", {{"city", Value::Str("paris")}});
        node("City", "c1", {{"city", Value::Str("paris")}});
        node("City", "c2", {{"city", Value::Str("rome")}});
    }

    std::unique_ptr<GraphDb> db_;
};

void expect_key_not_found(const GraphError& error, std::string_view key) {
    ASSERT_EQ(error.kind(), GraphErrorKind::KeyNotFound) << error.to_string();
    EXPECT_EQ(std::get<err::KeyNotFound>(error.data).key, key);
}

TEST_F(InspectTest, NodeInfoReadsLabelAndPresentPropsInFieldOrder) {
    // p2 brings in the field "zip", which p1 never sets, so p1's props must leave zip out rather
    // than report an empty value for it.
    node("Person", "p1", {{"name", Value::Str("Ann")}, {"age", Value::Int(40)}});
    node("Person", "p2", {{"zip", Value::Int(7)}});

    const std::optional<NodeInfo> info = db_->node_info("p1");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->key, "p1");
    EXPECT_EQ(info->label, "Person");
    // "zip" is a known field but p1 has no value for it.
    EXPECT_EQ(info->props,
              (decltype(info->props){{"age", Value::Int(40)}, {"name", Value::Str("Ann")}}));

    // Both an unknown key and a deleted key give nullopt rather than an error.
    EXPECT_FALSE(db_->node_info("ghost").has_value());
    ASSERT_TRUE(db_->delete_node("p2").has_value());
    EXPECT_FALSE(db_->node_info("p2").has_value());
}

// a touches the edges a->b, a->a and b->a. The expected list holds the self-loop once and sorts by
// type, then source, then destination.
TEST_F(InspectTest, NodeEdgesListsSelfLoopOnceInSortedOrder) {
    node("Person", "b");
    node("Person", "a");
    user_edge("KNOWS", "a", "b");
    user_edge("KNOWS", "a", "a");
    user_edge("LIKES", "b", "a");

    const auto edges = db_->node_edges("a");
    ASSERT_TRUE(edges.has_value()) << edges.error().to_string();
    EXPECT_EQ(*edges,
              (std::vector<EdgeInfo>{edge("KNOWS", "a", "a", false), edge("KNOWS", "a", "b", false),
                                     edge("LIKES", "b", "a", false)}));

    // Unlike node_info, node_edges treats an unknown key as a KeyNotFound error that names the
    // key.
    expect_key_not_found(db_->node_edges("ghost").error(), "ghost");
}

TEST_F(InspectTest, NodeEdgesTellsDerivedFromUserEdges) {
    cities();
    // The rule derives LIVES_IN p1->c1, p3->c1 and p2->c2. The two VISITED edges are added after
    // it and stay user edges.
    rule(field_equal_rule("lives", "Person", "City", "LIVES_IN", std::nullopt));
    user_edge("VISITED", "p1", "c1");
    user_edge("VISITED", "p1", "c2");

    const auto from_person = db_->node_edges("p1");
    ASSERT_TRUE(from_person.has_value()) << from_person.error().to_string();
    EXPECT_EQ(*from_person, (std::vector<EdgeInfo>{edge("LIVES_IN", "p1", "c1", true),
                                                   edge("VISITED", "p1", "c1", false),
                                                   edge("VISITED", "p1", "c2", false)}));

    // The list for c1 includes the incoming edges, both derived and user: p1 and p3 each live in
    // c1, and p1 visited it.
    const auto from_city = db_->node_edges("c1");
    ASSERT_TRUE(from_city.has_value()) << from_city.error().to_string();
    EXPECT_EQ(*from_city, (std::vector<EdgeInfo>{edge("LIVES_IN", "p1", "c1", true),
                                                 edge("LIVES_IN", "p3", "c1", true),
                                                 edge("VISITED", "p1", "c1", false)}));
}

TEST_F(InspectTest, NeighborsFollowOneTypeAndDirection) {
    node("Person", "a");
    node("Person", "b");
    node("Person", "c");
    user_edge("KNOWS", "a", "c");
    user_edge("KNOWS", "a", "b");
    user_edge("KNOWS", "b", "a");
    user_edge("LIKES", "c", "a");

    // In id order: b was inserted before c.
    EXPECT_EQ(db_->neighbors("a", "KNOWS", Direction::Out).value(),
              (std::vector<std::string>{"b", "c"}));
    // The In direction follows b->a only. a->b is outgoing and does not count here, and the LIKES
    // edge is a different type.
    EXPECT_EQ(db_->neighbors("a", "KNOWS", Direction::In).value(), (std::vector<std::string>{"b"}));
    EXPECT_EQ(db_->neighbors("a", "LIKES", Direction::In).value(), (std::vector<std::string>{"c"}));
    // A type no edge has ever used gives an empty list, not an error.
    EXPECT_TRUE(db_->neighbors("a", "NEVER_USED", Direction::Out).value().empty());

    // The node is checked even when the type is unknown, so a missing key still fails.
    expect_key_not_found(db_->neighbors("ghost", "NEVER_USED", Direction::Out).error(), "ghost");
}

TEST_F(InspectTest, StatsCountNodesEdgesAndRulesByName) {
    cities();
    user_edge("VISITED", "p1", "c2");
    // Created out of name order: stats lists them by name.
    rule(field_equal_rule("lives", "Person", "City", "LIVES_IN", "w"));
    rule(field_equal_rule("hosts", "City", "Person", "HOSTS", std::nullopt));
    // Relevant to both rules (Person is a role of each): one more fire apiece.
    node("Person", "p4", {{"city", Value::Str("oslo")}});
    // Deleting p2 drops LIVES_IN p2->c2 and HOSTS c2->p2 with it. The node is counted as
    // tombstoned and no longer as live, so six inserted nodes become five live and one tombstoned.
    ASSERT_TRUE(db_->delete_node("p2").has_value());

    const Stats stats = db_->stats();
    EXPECT_EQ(stats.nodes_live, 5u);
    EXPECT_EQ(stats.nodes_tombstoned, 1u);
    // VISITED, LIVES_IN p1->c1 and p3->c1, HOSTS c1->p1 and c1->p3; p2's edges went with it.
    EXPECT_EQ(stats.edges, 5u);
    // Five nodes carried a role label at creation, then p4 was inserted.
    EXPECT_EQ(stats.rules, (std::vector<RuleStats>{
                               RuleStats{"hosts", 2, false, 6, false},
                               RuleStats{"lives", 2, false, 6, false},
                           }));
}

// Deleting a node with no edges still leaves a tombstone. nodes_live plus nodes_tombstoned equals
// the three inserted nodes.
TEST_F(InspectTest, StatsOfDeletingOneOfThreeNodes) {
    node("Person", "a");
    node("Person", "b");
    node("Person", "c");
    ASSERT_TRUE(db_->delete_node("b").has_value());

    const Stats stats = db_->stats();
    EXPECT_EQ(stats.nodes_live, 2u);
    EXPECT_EQ(stats.nodes_tombstoned, 1u);
    EXPECT_EQ(stats.edges, 0u);
    EXPECT_TRUE(stats.rules.empty());
}

TEST_F(InspectTest, ExplainIsSymmetricAndSortedByRule) {
    cities();
    // lives has a weight property and hosts has none, so the expected explanations carry 1.0 and
    // nullopt respectively.
    rule(field_equal_rule("lives", "Person", "City", "LIVES_IN", "w"));
    rule(field_equal_rule("hosts", "City", "Person", "HOSTS", std::nullopt));

    // Each Explanation keeps its edge's stored direction (HOSTS c1->p1, LIVES_IN p1->c1) whichever
    // argument comes first, and entries are sorted by rule name.
    const std::vector<Explanation> expected{
        Explanation{"hosts", "HOSTS", "c1", "p1", std::nullopt,
                    summarize_predicate(field_equal("city"))},
        Explanation{"lives", "LIVES_IN", "p1", "c1", 1.0, summarize_predicate(field_equal("city"))},
    };
    // c1 touches four derived edges and p1 two: both orders walk p1's list, from either
    // argument position.
    const auto forward = db_->explain("p1", "c1");
    ASSERT_TRUE(forward.has_value()) << forward.error().to_string();
    EXPECT_EQ(*forward, expected);
    const auto backward = db_->explain("c1", "p1");
    ASSERT_TRUE(backward.has_value()) << backward.error().to_string();
    EXPECT_EQ(*backward, expected);

    // p1 and c2 both exist but share no derived edge, so the result is an empty list rather than
    // an error.
    EXPECT_TRUE(db_->explain("p1", "c2").value().empty());
    // When both keys are missing, the first argument is the one reported.
    expect_key_not_found(db_->explain("ghost", "phantom").error(), "ghost");
    // With the first key present, the missing second key is reported.
    expect_key_not_found(db_->explain("p1", "phantom").error(), "phantom");
}

TEST_F(InspectTest, ExplainReportsOnlyFloatWeights) {
    cities();
    rule(field_equal_rule("lives", "Person", "City", "LIVES_IN", "w"));
    // No mutation writes an edge property besides rule weights; plant an Int weight the way
    // a restored store could carry one.
    const SymbolId lives_in = *internals(*db_).interner().get("LIVES_IN");
    const NodeId p1 = *internals(*db_).idmap().get("p1");
    const NodeId c1 = *internals(*db_).idmap().get("c1");
    // Writes straight into the overlay's edge properties through a const_cast, bypassing the
    // commit path. This replaces the rule's weight on p1->c1 with an Int.
    const_cast<EdgeProps&>(GraphDbTestSeam::overlay_edge_props(*db_)).set(lives_in, p1, c1, "w", Value::Int(3));

    const auto int_weight = db_->explain("p1", "c1");
    ASSERT_TRUE(int_weight.has_value()) << int_weight.error().to_string();
    ASSERT_EQ(int_weight->size(), 1u);
    // explain reports a weight only when the stored value is a Float. An Int 3 yields nullopt, not
    // 3.0.
    EXPECT_EQ((*int_weight)[0].weight, std::nullopt);

    // p3->c1 was not touched, so it keeps the Float weight the rule wrote.
    const auto float_weight = db_->explain("p3", "c1");
    ASSERT_TRUE(float_weight.has_value()) << float_weight.error().to_string();
    ASSERT_EQ(float_weight->size(), 1u);
    EXPECT_EQ((*float_weight)[0].weight, 1.0);
}

// Builds a one-field summary with no parts. The threshold of an overlap or vector_sim predicate
// goes in min, a numeric tolerance in tolerance, and a geo radius in km.
PredicateSummary leaf(std::string kind, std::string field, std::optional<double> min = {},
                      std::optional<double> tolerance = {}, std::optional<double> km = {}) {
    return PredicateSummary{std::move(kind), {std::move(field)}, min, tolerance, km, {}};
}

TEST(PredicateSummaryTest, SummarizesEveryKind) {
    struct Case {
        Predicate predicate;
        PredicateSummary expected;
    };
    // These two summaries are reused as the parts of the composite cases below.
    const PredicateSummary overlap_tags = leaf("overlap", "tags", 0.5);
    const PredicateSummary near_zip = leaf("numeric_within", "zip", {}, 2.0);
    // overlap_tags appears twice in the first all_of: its field list keeps "tags" once, while its
    // parts list keeps all three parts. An empty all_of yields kind "all" with no fields and an
    // empty parts list.
    const std::vector<Case> cases{
        {key_match("boss"), leaf("key_match", "boss")},
        {field_equal("city"), leaf("field_equal", "city")},
        {overlap("tags", 0.5), overlap_tags},
        {numeric("zip", 2.0), near_zip},
        {geo("pos", 10.0), leaf("geo_radius", "pos", {}, {}, 10.0)},
        {vector_sim("emb", 0.8), leaf("vector_similar", "emb", 0.8)},
        {all_of({overlap("tags", 0.5), numeric("zip", 2.0), overlap("tags", 0.5)}),
         PredicateSummary{"all",
                          {"tags", "zip"},
                          {},
                          {},
                          {},
                          std::vector{overlap_tags, near_zip, overlap_tags}}},
        // Nested parts contribute their own fields, each once, in first-seen order.
        {any_of({numeric("zip", 2.0), all_of({overlap("tags", 0.5), numeric("zip", 2.0)}),
                 field_equal("city")}),
         PredicateSummary{
             "any",
             {"zip", "tags", "city"},
             {},
             {},
             {},
             std::vector{
                 near_zip,
                 PredicateSummary{
                     "all", {"tags", "zip"}, {}, {}, {}, std::vector{overlap_tags, near_zip}},
                 leaf("field_equal", "city")}}},
        {all_of({}), PredicateSummary{"all", {}, {}, {}, {}, std::vector<PredicateSummary>{}}},
    };
    for (const Case& c : cases) {
        // Streaming the expected kind into the failure message identifies which case failed.
        EXPECT_EQ(summarize_predicate(c.predicate), c.expected) << c.expected.kind;
    }
}

}  // namespace
}  // namespace tervane
