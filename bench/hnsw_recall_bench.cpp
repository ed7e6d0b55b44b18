// HNSW over clustered 64-dimensional vectors (50 clusters, the k-NN graph workload): build
// time, and recall@10 of search(k) against a brute-force scan for k = 10 and for the
// engine's k = 64, with the share of nodes that a walk over layer 0 from the entry point
// can reach at all (a node it cannot reach is never found, whatever the beam width), and
// the share of queries that found none of their true neighbours. Then, over one build,
// recall@10 and query time of search_seeded for a table of (seeds, width), with queries
// drawn like the data (a centre plus noise), not copies of stored vectors.
// Sizes from TERVANE_BENCH_HNSW_N (default 20,000).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <queue>
#include <random>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "bench_support.h"
#include "core-index/hnsw.h"

namespace tervane {
namespace {

constexpr std::size_t kDims = 64;
constexpr std::size_t kClusters = 50;
constexpr std::size_t kQueries = 500;

std::vector<std::vector<double>> centres_of(std::mt19937_64& rng) {
    std::normal_distribution<double> normal(0, 1);
    std::vector<std::vector<double>> centres(kClusters, std::vector<double>(kDims));
    for (auto& c : centres) {
        for (double& x : c) x = normal(rng);
    }
    return centres;
}

std::vector<std::vector<double>> clustered(std::size_t count, std::uint64_t seed = 7) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal(0, 1);
    const std::vector<std::vector<double>> centres = centres_of(rng);
    std::vector<std::vector<double>> out(count, std::vector<double>(kDims));
    for (auto& v : out) {
        const auto& c = centres[rng() % kClusters];
        for (std::size_t d = 0; d < kDims; ++d) v[d] = c[d] + 0.35 * normal(rng);
    }
    return out;
}

double cosine_of(const std::vector<double>& a, const std::vector<double>& b) {
    double dot = 0, na = 0, nb = 0;
    for (std::size_t d = 0; d < a.size(); ++d) {
        dot += a[d] * b[d];
        na += a[d] * a[d];
        nb += b[d] * b[d];
    }
    return dot / std::sqrt(na * nb);
}

// The nodes reachable from the entry point over layer-0 links.
std::size_t reachable(const HnswIndex& index) {
    const HnswIndex::NodeMap nodes = index.nodes();
    if (!index.entry_point()) return 0;
    std::vector<std::uint32_t> stack{*index.entry_point()};
    absl::flat_hash_set<std::uint32_t> seen{*index.entry_point()};
    while (!stack.empty()) {
        const std::uint32_t at = stack.back();
        stack.pop_back();
        for (const std::uint32_t next : nodes.at(at).neighbors[0]) {
            if (seen.insert(next).second) stack.push_back(next);
        }
    }
    return seen.size();
}

void BM_HnswClusteredRecall(benchmark::State& state) {
    const std::size_t count = bench::env_size("TERVANE_BENCH_HNSW_N", 20'000);
    const std::vector<std::vector<double>> data = clustered(count);
    for (auto _ : state) {
        HnswIndex index(42);
        for (std::uint32_t id = 0; id < count; ++id) index.insert(id, data[id]);
        state.PauseTiming();
        double hits10 = 0;
        double hits64 = 0;
        double stranded = 0;  // queries that found none of their true neighbours
        for (std::size_t q = 0; q < kQueries; ++q) {
            const std::size_t query = q * (count / kQueries);
            std::vector<std::pair<double, std::uint32_t>> exact;
            for (std::uint32_t id = 0; id < count; ++id) {
                exact.emplace_back(-cosine_of(data[query], data[id]), id);
            }
            std::partial_sort(exact.begin(), exact.begin() + 11, exact.end());
            const auto found10 = index.search(data[query], 11);
            const auto found64 = index.search(data[query], 64);
            const double before = hits10;
            for (std::size_t at = 0; at < 11; ++at) {
                const std::uint32_t want = exact[at].second;
                hits10 += std::any_of(found10.begin(), found10.end(),
                                      [&](const HnswHit& hit) { return hit.first == want; });
                hits64 += std::any_of(found64.begin(), found64.end(),
                                      [&](const HnswHit& hit) { return hit.first == want; });
            }
            stranded += hits10 == before;
        }
        state.counters["stranded"] = stranded / kQueries;
        state.counters["recall_k10"] = hits10 / (kQueries * 11.0);
        state.counters["recall_k64"] = hits64 / (kQueries * 11.0);
        state.counters["reachable"] =
            static_cast<double>(reachable(index)) / static_cast<double>(count);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_HnswClusteredRecall)->Iterations(1)->Unit(benchmark::kSecond);

// One build and its queries with their true top 10, shared by every (seeds, width) case.
struct SeededFixture {
    HnswIndex index{42};
    std::vector<std::vector<double>> queries;
    std::vector<std::vector<std::uint32_t>> truth;
    // The share of nodes the seeded search scans for its starts: level >= 1, or named by
    // no layer-0 list.
    double start_share = 0;

    SeededFixture() {
        const std::size_t count = bench::env_size("TERVANE_BENCH_HNSW_N", 20'000);
        const std::vector<std::vector<double>> data = clustered(count);
        for (std::uint32_t id = 0; id < count; ++id) index.insert(id, data[id]);
        const HnswIndex::NodeMap nodes = index.nodes();
        absl::flat_hash_set<std::uint32_t> named;
        for (const auto& [id, node] : nodes) {
            named.insert(node.neighbors[0].begin(), node.neighbors[0].end());
        }
        std::size_t starts = 0;
        for (const auto& [id, node] : nodes) starts += node.level >= 1 || !named.contains(id);
        start_share = static_cast<double>(starts) / static_cast<double>(count);
        // The data's own centres: the same seed draws them first.
        std::mt19937_64 rng(7);
        const std::vector<std::vector<double>> centres = centres_of(rng);
        std::normal_distribution<double> normal(0, 0.35);
        queries.resize(kQueries);
        truth.resize(kQueries);
        for (std::size_t q = 0; q < kQueries; ++q) {
            queries[q] = centres[q % kClusters];
            for (double& x : queries[q]) x += normal(rng);
            std::vector<std::pair<double, std::uint32_t>> exact;
            for (std::uint32_t id = 0; id < count; ++id) {
                exact.emplace_back(-cosine_of(queries[q], data[id]), id);
            }
            std::partial_sort(exact.begin(), exact.begin() + 10, exact.end());
            for (std::size_t at = 0; at < 10; ++at) truth[q].push_back(exact[at].second);
        }
    }
};

void BM_HnswSeededRecall(benchmark::State& state) {
    static const SeededFixture fixture;
    const std::size_t seeds = static_cast<std::size_t>(state.range(0));
    const std::size_t width = static_cast<std::size_t>(state.range(1));
    double hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (std::size_t q = 0; q < kQueries; ++q) {
            const auto found = fixture.index.search_seeded(fixture.queries[q], width, seeds);
            const std::size_t top = std::min<std::size_t>(10, found.size());
            for (std::size_t at = 0; at < top; ++at) {
                hits += static_cast<double>(std::count(fixture.truth[q].begin(),
                                                       fixture.truth[q].end(), found[at].first));
            }
        }
    }
    state.counters["recall_k10"] = hits / (kQueries * 10.0);
    state.counters["start_share"] = fixture.start_share;
    state.counters["us_per_query"] = benchmark::Counter(
        static_cast<double>(kQueries),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_HnswSeededRecall)
    ->ArgsProduct({{8, 32, 64}, {64, 128, 400}})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tervane
