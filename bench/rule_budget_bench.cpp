// Budgeted rules: one change inside one large group under a FieldEqual rule with max_edges 3
// (every node of the group desires every other; each keeps the 3 whose keys sort first), for
// groups of 1,000, 10,000 and 100,000 nodes, and the create_rule backfill of such a group.
// Reports the cost of one insert, one property change that moves a node to another group and
// back (two changes per iteration), and one delete (with an untimed re-insert).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core-rules/engine/rule_engine.h"
#include "rule_bench_graph.h"

namespace tervane {
namespace {

// Extends the shared graph with City nodes tagged by group and a remove() that clears everything
// add() and the rule put in the stores.
struct BenchGraph : bench::RuleBenchGraph {
    // The group is stored as an Int in "tz", the field the same_timezone rule compares, so nodes
    // with equal groups are rule partners.
    NodeId add(const std::string& key, std::int64_t group) {
        const NodeId id = RuleBenchGraph::add("City", key);
        columns.set(id, "tz", Value::Int(group));
        return id;
    }
    // Gathers the node's "same_tz" edges in both directions into a vector first, and only then
    // deletes them, so the neighbour lists are not changed while they are being walked. Each edge
    // is dropped from the topology and from the edge properties.
    void remove(NodeId id) {
        // The key is copied into an owned string before the id map entry is removed.
        const std::string key(*ids.key_of(id));
        const SymbolId etype = interner.intern("same_tz");
        std::vector<std::pair<NodeId, NodeId>> edges;
        for (const NodeId dst : topology.neighbors(etype, Direction::Out, id)) {
            edges.emplace_back(id, dst);
        }
        for (const NodeId src : topology.neighbors(etype, Direction::In, id)) {
            edges.emplace_back(src, id);
        }
        for (const auto& [src, dst] : edges) {
            topology.remove_edge(etype, src, dst);
            edge_props.remove_edge(etype, src, dst);
        }
        columns.remove_all(id);
        ids.remove(key);
        // Clearing the label leaves the slot in the vector, but it no longer carries the "City"
        // label.
        labels[id] = kNoLabel;
    }
};

// City-to-City rule on equal "tz" that writes "same_tz" edges weighted by "w" and keeps at most 3
// per node.
RuleDef same_tz_rule() {
    RuleDef rule;
    rule.name = "same_timezone";
    rule.src_label = "City";
    rule.dst_label = "City";
    rule.predicate = Predicate{pred::FieldEqual{"tz"}};
    rule.edge_type = "same_tz";
    rule.weight_prop = "w";
    rule.max_edges = 3;
    return rule;
}

// Keys can repeat, because the number is drawn below 1,000,000,000, so callers draw again until
// ids.get finds nothing.
std::string random_key(std::mt19937_64& rng) { return "c" + std::to_string(rng() % 1'000'000'000); }

// A group of `size` nodes in group 0, plus one node in group 1, with the rule created.
struct Fixture {
    // The single group-1 node gives a member moved to group 1 a partner there. create_rule
    // backfills every group-0 edge before any timing starts, and a failure aborts the run.
    explicit Fixture(std::size_t size) {
        for (std::size_t idx = 0; idx < size; ++idx) {
            std::string key = random_key(rng);
            while (g.ids.get(key)) key = random_key(rng);
            members.push_back(g.add(key, 0));
        }
        g.add("other", 1);
        if (!engine.create_rule(same_tz_rule(), g.graph())) std::abort();
    }
    // WholeNode makes the engine evaluate the new node as a whole, as it would for a fresh insert.
    NodeId insert(std::int64_t group) {
        std::string key = random_key(rng);
        while (g.ids.get(key)) key = random_key(rng);
        const NodeId id = g.add(key, group);
        engine.on_node_changed(id, node_change::WholeNode{}, g.graph());
        return id;
    }

    std::mt19937_64 rng{42};
    BenchGraph g;
    RuleEngine engine;
    std::vector<NodeId> members;
};

// Nodes are never removed, so group 0 grows by one with each iteration.
void BM_BudgetInsert(benchmark::State& state) {
    Fixture fixture(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) fixture.insert(0);
    state.SetItemsProcessed(state.iterations());
}

void BM_BudgetPropertyChange(benchmark::State& state) {
    Fixture fixture(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const NodeId id = fixture.members[fixture.rng() % fixture.members.size()];
        for (const std::int64_t group : {1, 0}) {
            // The value taken out is passed on as the previous value, so the hook sees both the
            // old group and the new one.
            std::optional<Value> previous = fixture.g.columns.remove(id, "tz");
            fixture.g.columns.set(id, "tz", Value::Int(group));
            fixture.engine.on_node_changed(id, node_change::Property{"tz", std::move(previous)},
                                           fixture.g.graph());
        }
    }
    state.SetItemsProcessed(state.iterations() * 2);
}

void BM_BudgetDelete(benchmark::State& state) {
    Fixture fixture(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // Only on_node_removed and the store removal are timed. The untimed re-insert puts a live
        // node back into the same slot, so later draws never pick a deleted id.
        const std::size_t slot = fixture.rng() % fixture.members.size();
        const NodeId id = fixture.members[slot];
        fixture.engine.on_node_removed(id, fixture.g.graph());
        fixture.g.remove(id);
        state.PauseTiming();
        fixture.members[slot] = fixture.insert(0);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}

// Both the setup of 1 + range(0) group-0 nodes and the teardown run with timing paused. The keys
// "n0", "n1"… cannot clash with the "c…" keys or with "other".
void BM_BudgetCreateRule(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto fixture = std::make_unique<Fixture>(1);
        for (std::int64_t idx = 0; idx < state.range(0); ++idx) {
            fixture->g.add("n" + std::to_string(idx), 0);
        }
        RuleDef rule = same_tz_rule();
        // A new name and edge type keep the second rule apart from the fixture's "same_timezone"
        // rule and its edges.
        rule.name = "again";
        rule.edge_type = "again_tz";
        state.ResumeTiming();
        if (!fixture->engine.create_rule(rule, fixture->g.graph())) std::abort();
        state.PauseTiming();
        fixture.reset();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_BudgetInsert)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BudgetPropertyChange)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BudgetDelete)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BudgetCreateRule)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace tervane
