// Query execution over a generated graph of 100,000 nodes (label N, key "n<i>", x = i % 1000,
// g = i % 100) and 1,000,000 edges of type R (10 random targets per node): a label scan with
// a pushed-down filter, a point lookup run end to end from text, a two-hop expansion, a
// grouped count over a million rows and a LIMIT 10 scan. Each reports the process's peak
// resident set as `peak_rss_mb` (run one benchmark per process to read its own peak).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core-query/cypher/exec/execute.h"
#include "core-query/cypher/lexer.h"
#include "core-query/cypher/parser.h"
#include "core-query/cypher/plan.h"
#include "core-query/graph_view.h"

namespace tervane::query {
namespace {

constexpr std::uint32_t kNodes = 100'000;
constexpr std::uint32_t kOutDegree = 10;

struct BenchGraph {
    IdMap idmap;
    Interner interner;
    std::vector<SymbolId> labels;
    ColumnStore columns;
    Topology topology;
    EdgeProps edge_props;

    BenchGraph() {
        const SymbolId label = interner.intern("N");
        const SymbolId etype = interner.intern("R");
        interner.intern("x");
        interner.intern("g");
        for (std::uint32_t idx = 0; idx < kNodes; ++idx) {
            const NodeId id = *idmap.try_insert("n" + std::to_string(idx));
            labels.push_back(label);
            columns.set(id, "x", Value::Int(idx % 1000));
            columns.set(id, "g", Value::Int(idx % 100));
        }
        std::mt19937 rng(7);
        std::vector<std::vector<std::uint32_t>> out(kNodes);
        std::vector<std::vector<std::uint32_t>> in(kNodes);
        std::uint64_t edge_count = 0;
        for (std::uint32_t src = 0; src < kNodes; ++src) {
            while (out[src].size() < kOutDegree) {
                const std::uint32_t dst = rng() % kNodes;
                if (std::find(out[src].begin(), out[src].end(), dst) != out[src].end()) continue;
                out[src].push_back(dst);
                in[dst].push_back(src);
                ++edge_count;
            }
        }
        AdjacencyByType by_type;
        TypedAdjacency& adjacency = by_type[etype];
        for (std::uint32_t node = 0; node < kNodes; ++node) {
            std::sort(out[node].begin(), out[node].end());
            std::sort(in[node].begin(), in[node].end());
            adjacency.out.emplace(node, AdjList::from_sorted(std::move(out[node])));
            if (!in[node].empty()) adjacency.in.emplace(node, AdjList::from_sorted(std::move(in[node])));
        }
        topology = Topology::from_adjacency(std::move(by_type), edge_count);
    }

    GraphView view() const {
        return GraphView(idmap, interner, labels, ColumnsView(columns, std::nullopt),
                         TopologyView(topology, std::nullopt),
                         EdgePropsView(edge_props, std::nullopt));
    }
};

const BenchGraph& graph() {
    static const BenchGraph instance;
    return instance;
}

Result<std::vector<cypher::PlanOp>> plan_text(std::string_view text) {
    auto toks = cypher::lex(text);
    if (!toks) return std::unexpected(toks.error());
    auto query = cypher::parse(*toks);
    if (!query) return std::unexpected(query.error());
    return cypher::plan(*query);
}

std::vector<cypher::PlanOp> plan_of(std::string_view text) {
    auto ops = plan_text(text);
    if (!ops) {
        std::fprintf(stderr, "%s\n", ops.error().to_string().c_str());
        std::abort();
    }
    return std::move(*ops);
}

void report_peak(benchmark::State& state) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Runs a planned query repeatedly; `rows_per_run` is what one run processes.
void run_planned(benchmark::State& state, std::string_view text, std::int64_t rows_per_run) {
    const GraphView view = graph().view();
    const auto ops = plan_of(text);
    const Params params;
    std::size_t result_rows = 0;
    for (auto _ : state) {
        auto result = execute(view, ops, params);
        if (!result) {
            std::fprintf(stderr, "%s\n", result.error().to_string().c_str());
            std::abort();
        }
        result_rows = result->rows.size();
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * rows_per_run);
    state.counters["result_rows"] = static_cast<double>(result_rows);
    report_peak(state);
}

// Scans every node, the filter folded into the scan; items are nodes scanned.
void BM_LabelScanPushDown(benchmark::State& state) {
    run_planned(state, "MATCH (n:N) WHERE n.x = 7 RETURN n LIMIT 1000000", kNodes);
}
BENCHMARK(BM_LabelScanPushDown)->Unit(benchmark::kMicrosecond);

// Lex, parse, plan and execute per query.
void BM_PointLookupFromText(benchmark::State& state) {
    const GraphView view = graph().view();
    const std::string text = "MATCH (a {id: $k})-[:R]->(b) RETURN b.x";
    std::vector<Params> params;
    for (std::uint32_t idx = 0; idx < 1024; ++idx) {
        params.push_back({{"k", Value::Str("n" + std::to_string(idx * 97 % kNodes))}});
    }
    std::size_t query_idx = 0;
    for (auto _ : state) {
        auto ops = plan_text(text);
        if (!ops) std::abort();
        auto result = execute(view, *ops, params[query_idx++ % params.size()]);
        if (!result || result->rows.size() != kOutDegree) std::abort();
        benchmark::DoNotOptimize(result);
    }
    report_peak(state);
}
BENCHMARK(BM_PointLookupFromText);

// The same lookup with the plan made once: the executor's share of the cost.
void BM_PointLookupPlanned(benchmark::State& state) {
    const GraphView view = graph().view();
    const auto ops = plan_of("MATCH (a {id: $k})-[:R]->(b) RETURN b.x");
    const Params params = {{"k", Value::Str("n4242")}};
    for (auto _ : state) {
        auto result = execute(view, ops, params);
        if (!result || result->rows.size() != kOutDegree) std::abort();
        benchmark::DoNotOptimize(result);
    }
    report_peak(state);
}
BENCHMARK(BM_PointLookupPlanned);

// 1,000 sources x 10 x 10 two-hop rows, counted as they stream.
void BM_TwoHopExpansion(benchmark::State& state) {
    run_planned(state, "MATCH (a:N {g: 3})-[:R]->(b)-[:R]->(c) RETURN count(*)",
                1'000 * kOutDegree * kOutDegree);
}
BENCHMARK(BM_TwoHopExpansion)->Unit(benchmark::kMillisecond);

// The same two hops materialized as projected rows.
void BM_TwoHopProjected(benchmark::State& state) {
    run_planned(state, "MATCH (a:N)-[:R]->(b)-[:R]->(c) RETURN c.x LIMIT 1000000",
                1'000'000);
}
BENCHMARK(BM_TwoHopProjected)->Unit(benchmark::kMillisecond);

// One row per edge, grouped into 100 keys.
void BM_GroupedCount(benchmark::State& state) {
    run_planned(state, "MATCH (a:N)-[:R]->(b) RETURN b.g AS g, count(*) AS c",
                kNodes * kOutDegree);
}
BENCHMARK(BM_GroupedCount)->Unit(benchmark::kMillisecond);

// Stops after ten nodes however large the graph is.
void BM_LimitTen(benchmark::State& state) {
    run_planned(state, "MATCH (n) RETURN n LIMIT 10", 10);
}
BENCHMARK(BM_LimitTen);

}  // namespace
}  // namespace tervane::query
