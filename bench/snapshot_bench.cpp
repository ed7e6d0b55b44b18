// The version-8 snapshot over a generated graph (typed Int, Float and Str columns, five
// edges per node): opening a base (map, header parse, section bounds), base neighbour reads
// through TopologyView, typed base column reads through ColumnsView, and encode_v8 with its
// peak extra heap, measured by the replacement operator new below (this benchmark only).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>

#include "core-storage/columns_view.h"
#include "core-storage/topology_view.h"
#include "core-storage/v8/encode.h"

namespace {

std::size_t g_live_bytes = 0;
std::size_t g_peak_bytes = 0;

void track_alloc(void* p) {
    g_live_bytes += malloc_usable_size(p);
    if (g_live_bytes > g_peak_bytes) g_peak_bytes = g_live_bytes;
}

}  // namespace

[[gnu::noinline]] void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    track_alloc(p);
    return p;
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    if (p != nullptr) g_live_bytes -= malloc_usable_size(p);
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace tervane {
namespace {

constexpr std::uint32_t kEdgesPerNode = 5;
constexpr std::uint32_t kEtype = 1;

struct Graph {
    IdMap ids;
    Interner syms;
    std::vector<std::uint32_t> labels;
    Topology topology;
    ColumnStore columns;
    EdgeProps edge_props;
};

std::unique_ptr<Graph> generate(std::uint32_t nodes) {
    auto g = std::make_unique<Graph>();
    const SymbolId label = g->syms.intern("Node");
    g->syms.intern("LINK");
    g->labels.assign(nodes, label);
    std::mt19937 rng(42);
    std::uniform_int_distribution<std::uint32_t> pick(0, nodes - 1);
    for (std::uint32_t node = 0; node < nodes; ++node) {
        (void)g->ids.try_insert("n" + std::to_string(node));
        g->columns.set(node, "age", Value::Int(node % 97));
        g->columns.set(node, "score", Value::Float(node * 0.25));
        g->columns.set(node, "city", Value::Str("city-" + std::to_string(node % 1000)));
        for (std::uint32_t e = 0; e < kEdgesPerNode; ++e) {
            while (!g->topology.add_edge(kEtype, node, pick(rng))) {
            }
        }
    }
    return g;
}

v8::EncodeInputs inputs_of(const Graph& g) {
    v8::EncodeInputs in;
    in.topology = &g.topology;
    in.columns = &g.columns;
    in.edge_props = &g.edge_props;
    in.ids = &g.ids;
    in.syms = &g.syms;
    in.labels = g.labels;
    return in;
}

// One snapshot file per graph size, written once and kept for the process.
const std::filesystem::path& snapshot_file(std::uint32_t nodes) {
    static std::map<std::uint32_t, std::filesystem::path> files;
    auto it = files.find(nodes);
    if (it != files.end()) return it->second;
    auto g = generate(nodes);
    Bytes out;
    if (!v8::encode_v8(inputs_of(*g), out)) std::abort();
    auto path = std::filesystem::temp_directory_path() /
                ("tervane_snapshot_bench_" + std::to_string(::getpid()) + "_" +
                 std::to_string(nodes) + ".bin");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    std::atexit([] {
        for (const auto& [n, p] : files) std::filesystem::remove(p);
    });
    return files.emplace(nodes, path).first->second;
}

void BM_OpenBase(benchmark::State& state) {
    const auto& path = snapshot_file(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) {
        auto base = v8::MappedBase::map(path);
        if (!base || !base->validate_section_bounds()) std::abort();
        benchmark::DoNotOptimize(base->file_len());
    }
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}
BENCHMARK(BM_OpenBase)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

// Arg: the stride between nodes read (1: sequential, 7919: scattered).
void BM_BaseNeighbors(benchmark::State& state) {
    const std::uint32_t nodes = 1'000'000;
    const auto stride = static_cast<std::uint32_t>(state.range(0));
    auto base = v8::MappedBase::map(snapshot_file(nodes));
    if (!base || !base->validate_section_bounds()) std::abort();
    const Topology overlay;
    const TopologyView view(overlay, *base->topology());
    std::uint32_t node = 0;
    for (auto _ : state) {
        auto list = view.neighbors(kEtype, Direction::Out, node);
        benchmark::DoNotOptimize(list.size());
        node = (node + stride) % nodes;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaseNeighbors)->Arg(1)->Arg(7919);

// Arg: the stride between nodes read (1: sequential, 7919: scattered).
void BM_BaseColumnGet(benchmark::State& state) {
    const std::uint32_t nodes = 1'000'000;
    const auto stride = static_cast<std::uint32_t>(state.range(0));
    auto base = v8::MappedBase::map(snapshot_file(nodes));
    if (!base || !base->validate_section_bounds()) std::abort();
    const ColumnStore overlay;
    const ColumnsView view(overlay, *base->columns());
    std::uint32_t node = 0;
    for (auto _ : state) {
        auto value = view.get(node, "age");
        benchmark::DoNotOptimize(value);
        node = (node + stride) % nodes;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BaseColumnGet)->Arg(1)->Arg(7919);

void BM_EncodeV8(benchmark::State& state) {
    auto g = generate(static_cast<std::uint32_t>(state.range(0)));
    std::size_t file_bytes = 0;
    std::size_t peak_extra = 0;
    for (auto _ : state) {
        const std::size_t before = g_live_bytes;
        g_peak_bytes = before;
        Bytes out;
        if (!v8::encode_v8(inputs_of(*g), out)) std::abort();
        file_bytes = out.size();
        // The output buffer is the file itself, not extra memory.
        peak_extra = std::max(peak_extra, g_peak_bytes - before - out.capacity());
    }
    state.counters["file_MB"] = static_cast<double>(file_bytes) / 1e6;
    state.counters["peak_extra_MB"] = static_cast<double>(peak_extra) / 1e6;
    state.counters["extra_per_file"] =
        static_cast<double>(peak_extra) / static_cast<double>(file_bytes);
}
BENCHMARK(BM_EncodeV8)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace tervane
