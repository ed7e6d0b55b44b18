#include "core-rules/engine/prov_sets.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "core-rules/engine/persisted_state.h"
#include "core-storage/mapped_snapshot/rule_sections.h"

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
    EXPECT_TRUE(state.owns(ab));
    EXPECT_TRUE(state.owns(cc));
    EXPECT_FALSE(state.owns(EdgeKey{etype, 1, 0}));
    ASSERT_EQ(state.touching.of(0).size(), 1u);
    EXPECT_EQ(state.touching.of(1).front(), (TouchEntry{0, etype, 0, 1}));
    EXPECT_EQ(state.touching.of(2).size(), 1u);  // a self-edge is filed once

    ProvenanceState derived;
    derived.provenance = state.provenance;
    derived.rebuild_by_node();
    EXPECT_TRUE(derived.owns(ab));
    EXPECT_TRUE(derived.owns(cc));
    EXPECT_EQ(derived.touching.node_count(), state.touching.node_count());
    EXPECT_EQ(derived.rule_ids.names(), (std::vector<std::string>{"r1", "r2"}));

    EXPECT_TRUE(r2.remove(ab, g.graph()));
    EXPECT_FALSE(r2.remove(ab, g.graph()));
    EXPECT_TRUE(r1.remove(cc, g.graph()));
    EXPECT_FALSE(state.owns(ab));
    EXPECT_FALSE(state.owns(cc));
    EXPECT_TRUE(state.touching.empty());
    EXPECT_EQ(state.rule_ids.names().size(), 2u);  // ids are never removed

    ASSERT_EQ(deltas.size(), 4u);
    EXPECT_EQ(deltas[0], (EngineEdgeDelta{"r2", "a", "b", "E", etype, 0, 1, true}));
    EXPECT_EQ(deltas[3], (EngineEdgeDelta{"r1", "c", "c", "E", etype, 2, 2, false}));
}

// Rebuilding the touching index from the per-rule sets gives what filing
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

        // Changes after a rebuild land over what it filed as over what was filed one by one:
        // lists emptied, shrunk and grown, and edges of new nodes.
        for (ProvenanceState* state : {&filed, &rebuilt}) {
            for (const char* rule : {"a", "c"}) {
                EdgeSet& set = state->provenance[rule];
                ProvSets sets(state->provenance.find(rule)->first, set, *state, no_deltas, false);
                const std::vector<EdgeKey> held(set.begin(), set.end());
                for (std::size_t i = 0; i < held.size(); i += 2) {
                    EXPECT_TRUE(sets.remove(held[i], g.graph()));
                }
                EXPECT_TRUE(sets.insert(EdgeKey{etype, spread(3), spread(20)}, g.graph()));
                EXPECT_TRUE(sets.insert(EdgeKey{etype, spread(21), spread(21)}, g.graph()));
            }
        }
        EXPECT_EQ(rebuilt, filed);
        for (const auto& [rule, edges] : filed.provenance) {
            for (const EdgeKey& edge : edges) EXPECT_TRUE(rebuilt.owns(edge));
        }
        EXPECT_FALSE(rebuilt.owns(EdgeKey{etype + 1, spread(3), spread(20)}));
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

// A set restored whole and then changed reads as a plain ordered set holding the same edges:
// removals and re-inserts of restored edges, new edges before, between and after them.
TEST(EdgeSetTest, ChangesOverARestoredBaseReadAsOnePlainSet) {
    std::mt19937 random(7);
    const auto some_edge = [&] {
        return EdgeKey{static_cast<std::uint32_t>(random() % 2),
                       static_cast<std::uint32_t>(random() % 30),
                       static_cast<std::uint32_t>(random() % 30)};
    };
    std::set<EdgeKey> model;
    for (int i = 0; i < 300; ++i) model.insert(some_edge());
    EdgeSet set = EdgeSet::from_sorted(std::vector<EdgeKey>(model.begin(), model.end()));
    for (int step = 0; step < 3000; ++step) {
        const EdgeKey edge = some_edge();
        if (random() % 2 == 0) {
            EXPECT_EQ(set.insert(edge), model.insert(edge).second);
        } else {
            EXPECT_EQ(set.erase(edge), model.erase(edge));
        }
        EXPECT_EQ(set.contains(edge), model.contains(edge));
        if (step % 100 == 0) {
            ASSERT_EQ(set.size(), model.size());
            ASSERT_TRUE(std::ranges::equal(set, model));
        }
    }
    EdgeSet plain;
    for (const EdgeKey& edge : model) EXPECT_TRUE(plain.insert(edge));
    EXPECT_EQ(set, plain);
    EXPECT_TRUE(std::ranges::equal(set, plain));
}

// A provenance section whose lists are out of order, repeat edges or name a rule twice still
// decodes to the union of its edges, in order.
TEST(EdgeSetTest, SectionListsOutOfOrderDecodeToTheirSortedUnion) {
    mapped_snapshot::ProvenanceSectionData data;
    data.entries.push_back({"r", {{1, 5, 2}, {1, 2, 9}, {1, 5, 2}, {0, 7, 7}}});
    data.entries.push_back({"r", {{1, 2, 9}, {1, 0, 0}}});
    const Result<Bytes> section = mapped_snapshot::archive_provenance(data);
    ASSERT_TRUE(section.has_value());
    const ProvenanceState state = decode_provenance_state(*section);
    ASSERT_TRUE(state.provenance.contains("r"));
    const std::vector<EdgeKey> want{{0, 7, 7}, {1, 0, 0}, {1, 2, 9}, {1, 5, 2}};
    EXPECT_TRUE(std::ranges::equal(state.provenance.at("r"), want));
    for (const EdgeKey& edge : want) EXPECT_TRUE(state.owns(edge));
    EXPECT_EQ(state.touching.of(7).size(), 1u);
    EXPECT_EQ(state.touching.of(2).size(), 2u);
}

}  // namespace
}  // namespace tervane
