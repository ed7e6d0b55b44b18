// Topology write throughput (1M add_edge calls in several shapes) and neighbour reads.
// operator new is replaced in this file only, to count allocations per neighbours call:
// a settled node must report 0, a node with a pending tail pays one merged copy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "core-storage/topology.h"

// GCC pairs the inlined library delete with the malloc below and warns wrongly.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<std::uint64_t> allocation_count{0};

}  // namespace

void* operator new(std::size_t size) {
    allocation_count.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace tervane {
namespace {

constexpr std::uint32_t kEdges = 1'000'000;

struct Edge {
    std::uint32_t etype;
    std::uint32_t src;
    std::uint32_t dst;
};

std::vector<Edge> random_edges(std::uint32_t count, std::uint32_t nodes) {
    std::mt19937 rng(42);
    std::uniform_int_distribution<std::uint32_t> node(0, nodes - 1);
    std::vector<Edge> edges(count);
    for (Edge& edge : edges) edge = {static_cast<std::uint32_t>(rng() % 4), node(rng), node(rng)};
    return edges;
}

// Each source gets 16 consecutive ascending destinations, as a bulk import of sorted rows.
std::vector<Edge> sequential_edges(std::uint32_t count) {
    std::vector<Edge> edges(count);
    for (std::uint32_t idx = 0; idx < count; ++idx) edges[idx] = {0, idx / 16, idx};
    return edges;
}

std::vector<Edge> hub_edges(std::uint32_t count, bool ascending) {
    std::vector<Edge> edges(count);
    for (std::uint32_t idx = 0; idx < count; ++idx) edges[idx] = {0, 0, idx + 1};
    // Node ids are dense id-map slots; only the order they arrive in is random.
    if (!ascending) std::shuffle(edges.begin(), edges.end(), std::mt19937(7));
    return edges;
}

void run_adds(benchmark::State& state, const std::vector<Edge>& edges) {
    std::uint64_t added = 0;
    for (auto _ : state) {
        auto topology = std::make_unique<Topology>();
        for (const Edge& edge : edges) topology->add_edge(edge.etype, edge.src, edge.dst);
        added = topology->edge_count();
        state.PauseTiming();
        topology.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * edges.size()));
    state.counters["edges_stored"] = static_cast<double>(added);
}

void BM_AddEdgeRandom(benchmark::State& state) {
    run_adds(state, random_edges(kEdges, 1'000'000));
}
BENCHMARK(BM_AddEdgeRandom)->Unit(benchmark::kMillisecond);

void BM_AddEdgeSequential(benchmark::State& state) { run_adds(state, sequential_edges(kEdges)); }
BENCHMARK(BM_AddEdgeSequential)->Unit(benchmark::kMillisecond);

// One node with many out-edges: ascending ids merge by appending, random ids shift the
// sorted array on every merge.
void BM_AddEdgeHubAscending(benchmark::State& state) {
    run_adds(state, hub_edges(kEdges, true));
}
BENCHMARK(BM_AddEdgeHubAscending)->Unit(benchmark::kMillisecond);

void BM_AddEdgeHubRandom(benchmark::State& state) {
    run_adds(state, hub_edges(static_cast<std::uint32_t>(state.range(0)), false));
}
BENCHMARK(BM_AddEdgeHubRandom)->Arg(100'000)->Unit(benchmark::kMillisecond);

// 1M edges over nodes of `degree` random out-neighbours each. A degree of 33 leaves every
// list settled (its 33rd push merged the tail); 10 leaves every list with a pending tail.
Topology graph_of_degree(std::uint32_t degree) {
    Topology topology;
    std::mt19937 rng(3);
    std::uniform_int_distribution<std::uint32_t> node(0, kEdges - 1);
    for (std::uint32_t src = 0; src < kEdges / degree; ++src) {
        for (std::uint32_t added = 0; added < degree;) {
            if (topology.add_edge(0, src, node(rng))) ++added;
        }
    }
    return topology;
}

void BM_NeighborsRead(benchmark::State& state) {
    const auto degree = static_cast<std::uint32_t>(state.range(0));
    const Topology topology = graph_of_degree(degree);
    const std::uint32_t sources = kEdges / degree;
    std::mt19937 rng(5);
    std::vector<std::uint32_t> probes(4096);
    for (std::uint32_t& probe : probes) probe = static_cast<std::uint32_t>(rng() % sources);

    std::uint64_t sum = 0;
    std::size_t probe_idx = 0;
    const std::uint64_t allocations_before = allocation_count.load();
    for (auto _ : state) {
        const NeighborList ids =
            topology.neighbors(0, Direction::Out, probes[probe_idx++ & (probes.size() - 1)]);
        for (const std::uint32_t id : ids) sum += id;
    }
    const std::uint64_t allocations = allocation_count.load() - allocations_before;
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs_per_call"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_NeighborsRead)->Arg(33)->Arg(10);

}  // namespace
}  // namespace tervane
