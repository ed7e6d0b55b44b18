// Rule engine: the cost of one node change with 100,000 nodes on each side, per predicate
// kind, reported as changes per second and the candidates the change had to evaluate; and
// the create_rule backfill of a selective FieldEqual rule over 100,000 x 100,000 nodes.
// Exact vector rules evaluate every stored vector per change and approximate ones build an
// HNSW graph node by node, so those two run on 10,000 nodes a side.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core-rules/engine/rule_engine.h"
#include "rule_bench_graph.h"

namespace tervane {
namespace {

// Node count per side for most kinds, the smaller count for vector kinds, and the length of each
// vector.
constexpr std::uint32_t kSide = 100'000;
constexpr std::uint32_t kVectorSide = 10'000;
constexpr std::size_t kVectorDim = 16;

using BenchGraph = bench::RuleBenchGraph;

// Draws the value of the rule's field for a node of either side.
using ValueGen = std::function<Value(std::mt19937_64&, bool is_source)>;

// One benchmark case: the predicate, the property it reads, how values are drawn, how many nodes
// each side holds, and the approximate and max_edges settings for the rule.
struct Kind {
    Predicate predicate;
    std::string field;
    ValueGen gen;
    std::uint32_t side = kSide;
    bool approximate = false;
    std::optional<std::uint64_t> max_edges;
};

// Sixteen independent standard-normal floats.
Value random_vector(std::mt19937_64& rng) {
    std::normal_distribution<double> normal;
    ValueList values;
    for (std::size_t idx = 0; idx < kVectorDim; ++idx) values.push_back(Value::Float(normal(rng)));
    return Value::List(std::move(values));
}

// Any name not listed here falls through to the approximate vector kind.
Kind kind_of(const std::string& name) {
    if (name == "KeyMatch") {
        // Values are "d0" to "d99999", the keys of the destinations, so each source's value names
        // one existing destination. max_edges is 1 for this kind.
        return {{pred::KeyMatch{"ref"}}, "ref",
                [](std::mt19937_64& rng, bool) {
                    return Value::Str("d" + std::to_string(rng() % kSide));
                },
                kSide, false, 1};
    }
    if (name == "FieldEqual") {
        // Tags fall in [0, 50,000), so about 100,000 / 50,000 = 2 destinations share a source's
        // tag.
        return {{pred::FieldEqual{"tag"}}, "tag", [](std::mt19937_64& rng, bool) {
                    return Value::Int(static_cast<std::int64_t>(rng() % (kSide / 2)));
                }};
    }
    if (name == "NumericWithin") {
        // A tolerance of 5 gives a window 10 wide in [0, 1e6), so about 100,000 × 10 / 1e6 = 1
        // destination falls in it on average.
        return {{pred::NumericWithin{"x", 5.0}}, "x", [](std::mt19937_64& rng, bool) {
                    return Value::Float(std::uniform_real_distribution<double>(0, 1e6)(rng));
                }};
    }
    if (name == "GeoRadius") {
        return {{pred::GeoRadius{"loc", 10.0}}, "loc", [](std::mt19937_64& rng, bool) {
                    // The latitude is the arcsine of a uniform sine, which spreads points evenly
                    // over the sphere's surface instead of crowding them at the poles.
                    const double sine = std::uniform_real_distribution<double>(-1, 1)(rng);
                    const double lat = std::asin(sine) * 180.0 / M_PI;
                    const double lon = std::uniform_real_distribution<double>(-180, 180)(rng);
                    return Value::List({Value::Float(lat), Value::Float(lon)});
                }};
    }
    if (name == "Overlap") {
        // Three tokens drawn from [0, 100,000), so two random nodes rarely share any.
        return {{pred::Overlap{"tags", 0.5}}, "tags", [](std::mt19937_64& rng, bool) {
                    ValueList tokens;
                    for (int idx = 0; idx < 3; ++idx) {
                        tokens.push_back(Value::Int(static_cast<std::int64_t>(rng() % kSide)));
                    }
                    return Value::List(std::move(tokens));
                }};
    }
    // Same predicate as the approximate kind. Here the approximate flag stays false, so the rule
    // evaluates exactly.
    if (name == "VectorSimilarExact") {
        return {{pred::VectorSimilar{"e", 0.8}}, "e",
                [](std::mt19937_64& rng, bool) { return random_vector(rng); }, kVectorSide};
    }
    return {{pred::VectorSimilar{"e", 0.8}}, "e",
            [](std::mt19937_64& rng, bool) { return random_vector(rng); }, kVectorSide, true};
}

// Sources labelled "S", destinations "D", edges of type "E". Only max_edges and approximate vary
// from kind to kind.
RuleDef rule_for(const Kind& kind) {
    RuleDef rule;
    rule.name = "r";
    rule.src_label = "S";
    rule.dst_label = "D";
    rule.predicate = kind.predicate;
    rule.edge_type = "E";
    rule.weight_prop = "w";
    rule.max_edges = kind.max_edges;
    rule.approximate = kind.approximate;
    return rule;
}

// Sources s0..s{n-1} and destinations d0..d{n-1}, each with the kind's field.
void populate(BenchGraph& g, const Kind& kind, std::mt19937_64& rng) {
    // Sources and destinations are added alternately. BM_NodeChange relies on this when it names
    // sources by the even ids 2 * i.
    for (std::uint32_t idx = 0; idx < kind.side; ++idx) {
        const NodeId src = g.add("S", "s" + std::to_string(idx));
        g.columns.set(src, kind.field, kind.gen(rng, true));
        const NodeId dst = g.add("D", "d" + std::to_string(idx));
        g.columns.set(dst, kind.field, kind.gen(rng, false));
    }
}

// Populates the graph and backfills the rule, both untimed. It then measures the cost of one
// candidate lookup and times one property change per iteration.
void BM_NodeChange(benchmark::State& state, const std::string& name) {
    const Kind kind = kind_of(name);
    BenchGraph g;
    std::mt19937_64 rng(42);
    populate(g, kind, rng);
    RuleEngine engine;
    if (!engine.create_rule(rule_for(kind), g.graph())) {
        state.SkipWithError("create_rule failed");
        return;
    }
    // Candidates a source's change evaluates, averaged over a sample of sources.
    const RuleIndex& index = *engine.rule_index("r");
    std::uint64_t candidates = 0;
    constexpr std::uint32_t kSample = 1'000;
    for (std::uint32_t idx = 0; idx < kSample; ++idx) {
        // An even id, 2 * i, is a source under the interleaving done in populate.
        const NodeId src = static_cast<NodeId>(2 * (rng() % kind.side));
        // KeyMatch is counted as one candidate without any lookup, since the key names a single
        // destination.
        candidates += kind.predicate.kind() == PredicateKind::KeyMatch
                          ? 1
                          : index.destination.candidates(index.spec, GraphNode(g.graph(), src))
                                .size();
    }
    // The changes are drawn up front; each one is the store update and the hook, as the
    // database applies a property set.
    std::vector<std::pair<NodeId, Value>> changes;
    // Values are drawn ahead, one per planned iteration, so the RNG and value building stay out of
    // the timed loop. max_iterations is the fixed count set by Iterations(), so `next` never runs
    // past the end.
    for (std::int64_t idx = 0; idx < state.max_iterations; ++idx) {
        changes.emplace_back(static_cast<NodeId>(2 * (rng() % kind.side)), kind.gen(rng, true));
    }
    std::size_t next = 0;
    for (auto _ : state) {
        auto& [src, value] = changes[next++];
        // Remove and then set, as a property write does, and the old value is passed to the hook
        // as the previous one.
        std::optional<Value> previous = g.columns.remove(src, kind.field);
        g.columns.set(src, kind.field, std::move(value));
        engine.on_node_changed(src, node_change::Property{kind.field, std::move(previous)},
                               g.graph());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(next));
    state.counters["candidates_per_change"] =
        static_cast<double>(candidates) / static_cast<double>(kSample);
    state.counters["side_nodes"] = kind.side;
    // The count of edges the rule holds after all the changes have been applied.
    state.counters["derived_edges"] = static_cast<double>(engine.provenance().at("r").size());
}

// Reuses one populated graph. Each round gets a fresh engine, and the edges it derived are deleted
// with timing paused, so every create_rule starts from the same state.
void BM_CreateRuleBackfill(benchmark::State& state) {
    const Kind kind = kind_of("FieldEqual");
    BenchGraph g;
    // A different seed from the one BM_NodeChange uses, so the values here differ.
    std::mt19937_64 rng(7);
    populate(g, kind, rng);
    std::uint64_t edges = 0;
    for (auto _ : state) {
        RuleEngine engine;
        if (!engine.create_rule(rule_for(kind), g.graph())) {
            state.SkipWithError("create_rule failed");
            return;
        }
        edges = engine.provenance().at("r").size();
        state.PauseTiming();
        // Start the next round from a graph without derived edges.
        for (const EdgeKey& edge : engine.provenance().at("r")) {
            g.topology.remove_edge(edge.etype, edge.src, edge.dst);
            g.edge_props.remove_edge(edge.etype, edge.src, edge.dst);
        }
        state.ResumeTiming();
    }
    state.counters["derived_edges"] = static_cast<double>(edges);
}

BENCHMARK_CAPTURE(BM_NodeChange, KeyMatch, std::string("KeyMatch"))
    ->Iterations(50'000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_NodeChange, FieldEqual, std::string("FieldEqual"))
    ->Iterations(50'000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_NodeChange, NumericWithin, std::string("NumericWithin"))
    ->Iterations(50'000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_NodeChange, GeoRadius, std::string("GeoRadius"))
    ->Iterations(50'000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_NodeChange, Overlap, std::string("Overlap"))
    ->Iterations(50'000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_NodeChange, VectorSimilarExact, std::string("VectorSimilarExact"))
    ->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_NodeChange, VectorSimilarApprox, std::string("VectorSimilarApprox"))
    ->Iterations(2'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CreateRuleBackfill)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tervane
