#include "core-rules/engine/prov_sets.h"

#include <gtest/gtest.h>

#include "engine_test_support.h"

namespace tervane {
namespace {

class ProvSetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* key : {"a", "b", "c"}) g.add_node("L", key, {});
        etype = g.interner.intern("E");
    }
    ProvSets sets(const std::string& rule) {
        EdgeSet& set = state.provenance[rule];
        return ProvSets(state.provenance.find(rule)->first, set, state, deltas, true);
    }

    testing::MemGraph g;
    ProvenanceState state;
    std::vector<EngineEdgeDelta> deltas;
    SymbolId etype = 0;
};

TEST_F(ProvSetsTest, InsertAndRemoveKeepEveryPieceInStep) {
    ProvSets r2 = sets("r2");
    ProvSets r1 = sets("r1");
    const EdgeKey ab{etype, 0, 1};
    const EdgeKey cc{etype, 2, 2};
    EXPECT_TRUE(r2.insert(ab, g.graph()));
    EXPECT_FALSE(r2.insert(ab, g.graph()));
    EXPECT_TRUE(r1.insert(cc, g.graph()));
    // Ids follow the first recorded edge, not the name order.
    EXPECT_EQ(state.rule_ids.names(), (std::vector<std::string>{"r2", "r1"}));
    EXPECT_TRUE(state.owned.contains(ab));
    ASSERT_EQ(state.touching.at(0).size(), 1u);
    EXPECT_EQ(state.touching.at(1).front(), (TouchEntry{0, etype, 0, 1}));
    EXPECT_EQ(state.touching.at(2).size(), 1u);  // a self-edge is filed once

    ProvenanceState derived;
    derived.provenance = state.provenance;
    derived.rebuild_by_node();
    EXPECT_EQ(derived.owned, state.owned);
    EXPECT_EQ(derived.touching.size(), state.touching.size());
    EXPECT_EQ(derived.rule_ids.names(), (std::vector<std::string>{"r1", "r2"}));

    EXPECT_TRUE(r2.remove(ab, g.graph()));
    EXPECT_FALSE(r2.remove(ab, g.graph()));
    EXPECT_TRUE(r1.remove(cc, g.graph()));
    EXPECT_TRUE(state.owned.empty());
    EXPECT_TRUE(state.touching.empty());
    EXPECT_EQ(state.rule_ids.names().size(), 2u);  // ids are never removed

    ASSERT_EQ(deltas.size(), 4u);
    EXPECT_EQ(deltas[0], (EngineEdgeDelta{"r2", "a", "b", "E", etype, 0, 1, true}));
    EXPECT_EQ(deltas[3], (EngineEdgeDelta{"r1", "c", "c", "E", etype, 2, 2, false}));
}

// Rebuilding the owned set and the touching index from the per-rule sets gives what filing
// the same edges one by one, rule by rule in name order, gives: dense ids (filed through
// per-node counts) and ids far apart (filed one edge at a time), self-edges and nodes shared
// by several rules and edge types among them.
TEST_F(ProvSetsTest, RebuildEqualsFilingEdgeByEdge) {
    for (const NodeId base : {NodeId{0}, NodeId{0xFFFF'0000u}}) {
        SCOPED_TRACE(base);
        const auto spread = [&](NodeId n) { return base == 0 ? n : base + n * 4099; };
        ProvenanceState filed;
        std::vector<EngineEdgeDelta> no_deltas;
        for (const char* rule : {"a", "b", "c"}) {
            EdgeSet& set = filed.provenance[rule];
            ProvSets sets(filed.provenance.find(rule)->first, set, filed, no_deltas, false);
            const auto r = static_cast<NodeId>(rule[0] - 'a');
            for (NodeId i = 0; i < 40; ++i) {
                const NodeId src = spread((i * 7 + r) % 13);
                const NodeId dst = spread((i * 5 + 2 * r) % 11);
                (void)sets.insert(EdgeKey{etype + (i % 2), src, dst}, g.graph());
            }
        }
        ProvenanceState rebuilt;
        rebuilt.provenance = filed.provenance;
        rebuilt.rebuild_by_node();
        EXPECT_EQ(rebuilt, filed);
    }
}

TEST_F(ProvSetsTest, TouchingOfRuleSelectsOneRulesEntries) {
    ProvSets r1 = sets("r1");
    ProvSets r2 = sets("r2");
    ASSERT_TRUE(r1.insert({etype, 0, 1}, g.graph()));
    ASSERT_TRUE(r2.insert({etype, 1, 0}, g.graph()));
    ASSERT_TRUE(r1.insert({etype, 2, 0}, g.graph()));
    const auto of_r1 = state.touching_of_rule(0, 0);
    ASSERT_EQ(of_r1.size(), 2u);
    EXPECT_EQ(of_r1[0].edge(), (EdgeKey{etype, 0, 1}));
    EXPECT_EQ(of_r1[1].edge(), (EdgeKey{etype, 2, 0}));
    EXPECT_EQ(state.touching_of_rule(0, 1).size(), 1u);
    EXPECT_TRUE(state.touching_of_rule(0, 7).empty());
    EXPECT_TRUE(state.touching_of_rule(9, 0).empty());
}

}  // namespace
}  // namespace tervane
