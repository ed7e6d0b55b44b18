// ColumnStore::set and ::get on typed columns over one million nodes, in items per second.
// Every get benchmark also counts heap allocations made while reading (through the
// replacement operator new below, which exists in this benchmark only) and fails the run
// if there was any: reads hand out references to stored values and must not allocate.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core-storage/column_store.h"

namespace {

std::atomic<std::size_t> g_allocations{0};

}  // namespace

// Out of line, so that the compiler does not pair an inlined malloc with a delete.
[[gnu::noinline]] void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tervane {
namespace {

constexpr NodeId kNodes = 1'000'000;

enum class Kind { Int, Float, Str };

// A thousand distinct short strings, as an enumeration-like field would hold.
const std::vector<std::string>& names() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out;
        for (int i = 0; i < 1000; ++i) out.push_back("city-" + std::to_string(i));
        return out;
    }();
    return all;
}

Value value_for(Kind kind, NodeId node) {
    switch (kind) {
        case Kind::Int: return Value::Int(static_cast<std::int64_t>(node) * 3);
        case Kind::Float: return Value::Float(node * 0.5);
        case Kind::Str: return Value::Str(names()[node % 1000]);
    }
    std::abort();
}

ColumnStore filled(Kind kind) {
    ColumnStore store;
    for (NodeId node = 0; node < kNodes; ++node) store.set(node, "f", value_for(kind, node));
    return store;
}

// Fills a fresh column: growth of the slot arrays is part of the cost. Its allocation count
// shows that the counter sees the store's allocations.
void BM_SetFresh(benchmark::State& state, Kind kind) {
    const std::size_t before = g_allocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        ColumnStore store;
        for (NodeId node = 0; node < kNodes; ++node) store.set(node, "f", value_for(kind, node));
        benchmark::DoNotOptimize(store.column("f"));
    }
    state.SetItemsProcessed(state.iterations() * kNodes);
    state.counters["allocs_per_iter"] = static_cast<double>(
        g_allocations.load(std::memory_order_relaxed) - before) / state.iterations();
}

// Overwrites every slot of an existing column.
void BM_SetOverwrite(benchmark::State& state, Kind kind) {
    ColumnStore store = filled(kind);
    for (auto _ : state) {
        for (NodeId node = 0; node < kNodes; ++node) {
            store.set(node, "f", value_for(kind, kNodes - 1 - node));
        }
    }
    state.SetItemsProcessed(state.iterations() * kNodes);
}

void BM_Get(benchmark::State& state, Kind kind) {
    const ColumnStore store = filled(kind);
    std::size_t allocations = 0;
    for (auto _ : state) {
        const std::size_t before = g_allocations.load(std::memory_order_relaxed);
        for (NodeId node = 0; node < kNodes; ++node) {
            benchmark::DoNotOptimize(store.get(node, "f"));
        }
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
    }
    state.SetItemsProcessed(state.iterations() * kNodes);
    state.counters["allocs"] = static_cast<double>(allocations);
    if (allocations != 0) state.SkipWithError("get allocated");
}

// The scan path: look the column up once, then read node by node.
void BM_ColumnGet(benchmark::State& state, Kind kind) {
    const ColumnStore store = filled(kind);
    std::size_t allocations = 0;
    for (auto _ : state) {
        const std::size_t before = g_allocations.load(std::memory_order_relaxed);
        const Column* column = store.column("f");
        for (NodeId node = 0; node < kNodes; ++node) benchmark::DoNotOptimize(column->get(node));
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
    }
    state.SetItemsProcessed(state.iterations() * kNodes);
    state.counters["allocs"] = static_cast<double>(allocations);
    if (allocations != 0) state.SkipWithError("get allocated");
}

BENCHMARK_CAPTURE(BM_SetFresh, Int, Kind::Int)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SetFresh, Float, Kind::Float)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SetFresh, Str, Kind::Str)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SetOverwrite, Int, Kind::Int)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SetOverwrite, Float, Kind::Float)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SetOverwrite, Str, Kind::Str)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Get, Int, Kind::Int)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Get, Float, Kind::Float)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Get, Str, Kind::Str)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColumnGet, Int, Kind::Int)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColumnGet, Str, Kind::Str)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tervane
