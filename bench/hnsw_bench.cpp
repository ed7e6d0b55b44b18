// HNSW over 100,000 random 64-dimensional vectors: insert rate while building the graph,
// search rate at k = 10, a brute-force scan of the same vectors for the speed-up, and the
// decoding of the graph's stored form (what the first change after a reopen pays).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>

#include "core-index/hnsw.h"
#include "core-index/hnsw_codec.h"
#include "core-index/kmeans.h"

namespace tervane {
namespace {

constexpr std::uint32_t kVectors = 100000;
constexpr std::size_t kDims = 64;
constexpr std::size_t kQueries = 256;

// Every coordinate is drawn from a standard normal distribution, and the fixed seed makes each run
// produce the same vectors.
std::vector<std::vector<double>> random_vectors(std::size_t count, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal(0, 1);
    std::vector<std::vector<double>> out(count, std::vector<double>(kDims));
    for (auto& v : out) {
        for (double& x : v) x = normal(rng);
    }
    return out;
}

// The function-local static is built on the first call and reused after that. Data uses seed 1 and
// queries use seed 2, so the queries are not copies of stored vectors.
const std::vector<std::vector<double>>& data() {
    static const auto vectors = random_vectors(kVectors, 1);
    return vectors;
}
const std::vector<std::vector<double>>& queries() {
    static const auto vectors = random_vectors(kQueries, 2);
    return vectors;
}

// Ids 0 to count-1 are inserted in order, and each id indexes data(), so count must not exceed
// kVectors.
HnswIndex build_graph(std::uint32_t count) {
    HnswIndex index(fnv1a64("bench"));
    for (std::uint32_t id = 0; id < count; ++id) index.insert(id, data()[id]);
    return index;
}

// The full graph is built once, by the insert benchmark when it runs first.
std::optional<HnswIndex>& built_graph() {
    static std::optional<HnswIndex> graph;
    return graph;
}

const HnswIndex& shared_graph() {
    // When search or decode runs without the insert benchmark before it, the graph is built here,
    // before the timed loop starts.
    if (!built_graph()) built_graph() = build_graph(kVectors);
    return *built_graph();
}

void BM_HnswInsert(benchmark::State& state) {
    const std::uint32_t count = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        HnswIndex index = build_graph(count);
        benchmark::DoNotOptimize(index.size());
        // Only a full-size build is kept, so the shared graph always holds kVectors nodes.
        if (count == kVectors) built_graph() = std::move(index);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * count);
}
// A single iteration means one timed build of 100,000 inserts, reported as 100,000 items.
BENCHMARK(BM_HnswInsert)->Arg(kVectors)->Iterations(1)->Unit(benchmark::kSecond);

void BM_HnswSearchK10(benchmark::State& state) {
    const HnswIndex& graph = shared_graph();
    std::size_t idx = 0;
    for (auto _ : state) {
        // The modulo cycles through the 256 queries; iteration 300, for example, uses query 44.
        benchmark::DoNotOptimize(graph.search(queries()[idx++ % kQueries], 10));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_HnswSearchK10)->Unit(benchmark::kMicrosecond);

void BM_HnswDecode(benchmark::State& state) {
    // The graph is encoded once outside the loop, so only the decoding is timed.
    const Bytes blob = encode_hnsw(shared_graph());
    for (auto _ : state) {
        Decoded<HnswIndex> graph = decode_hnsw(blob);
        benchmark::DoNotOptimize(graph->size());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kVectors);
}
BENCHMARK(BM_HnswDecode)->Unit(benchmark::kMillisecond);

void BM_BruteForceK10(benchmark::State& state) {
    // The stored vectors are normalized once before timing, while each query is normalized inside
    // the loop, so the query's cost is counted.
    std::vector<std::vector<double>> unit = data();
    for (auto& v : unit) {
        double norm = 0;
        for (double x : v) norm += x * x;
        norm = std::sqrt(norm);
        for (double& x : v) x /= norm;
    }
    std::vector<std::pair<double, std::uint32_t>> scored(kVectors);
    std::size_t idx = 0;
    for (auto _ : state) {
        std::vector<double> q = queries()[idx++ % kQueries];
        double norm = 0;
        for (double x : q) norm += x * x;
        norm = std::sqrt(norm);
        for (double& x : q) x /= norm;
        for (std::uint32_t id = 0; id < kVectors; ++id) {
            scored[id] = {hnsw_distance(q, unit[id]), id};
        }
        // Only the first ten pairs are ordered, by distance and then by id.
        std::partial_sort(scored.begin(), scored.begin() + 10, scored.end());
        benchmark::DoNotOptimize(scored.front());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_BruteForceK10)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tervane
