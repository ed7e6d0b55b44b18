// The C++ calls that the Python binding wraps, on the data that bench/python_binding_bench.py
// builds, so that the difference of the two gives the cost the binding adds per call:
//
// - BM_IngestBatch: TERVANE_BINDING_BENCH_NODES nodes (default 100,000) committed with
//   commit_logged_batch in batches of 10,000 into a fresh database; building the operations
//   is not timed, the fsync of each commit is. nodes_per_s is the wall rate.
// - BM_NodeInfo/present, BM_NodeInfo/absent: node_info of a live key (the result carries
//   the key, the label and two properties) and of a key that does not exist.
// - BM_PointQuery: `MATCH (n:Person {id: $k}) RETURN n.name` with $k a live key. The
//   parameter map is built once and only its value replaced per call, the cheapest way a
//   C++ caller has to issue the query.
//
// Node i has key "p" + i as 7 digits, label "Person" and props {name: "name-" + i,
// age: i % 90}. Lookups visit keys in the order (j * 7919) % N. The databases live in a
// fresh directory under TERVANE_BENCH_DIR (default /dev/shm when present, else /tmp), where
// a tmpfs makes fsync nearly free and leaves the CPU cost of the calls.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "core-api/batch_op.h"
#include "core-api/graph_db.h"

namespace tervane {
namespace {

constexpr std::size_t kBatchNodes = 10'000;
constexpr std::size_t kLookupStride = 7919;
constexpr std::string_view kPointQuery = "MATCH (n:Person {id: $k}) RETURN n.name";

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "binding_baseline_bench: %s\n", what.c_str());
    std::abort();
}

std::size_t node_count() {
    const char* text = std::getenv("TERVANE_BINDING_BENCH_NODES");
    if (text == nullptr || *text == '\0') return 100'000;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (end == nullptr || *end != '\0' || value == 0) die("bad TERVANE_BINDING_BENCH_NODES");
    return static_cast<std::size_t>(value);
}

std::filesystem::path bench_base_dir() {
    if (const char* dir = std::getenv("TERVANE_BENCH_DIR"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    return ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
}

std::string node_key(std::size_t i) { return fmt::format("p{:07}", i); }

// Key of the j-th lookup; a permutation of the keys when N is not a multiple of the stride.
std::string lookup_key(std::size_t j, std::size_t n) { return node_key((j * kLookupStride) % n); }

// A fresh directory, removed with everything in it when dropped.
class TempDir : public bench::TempDir {
  public:
    TempDir() : bench::TempDir(bench_base_dir(), "tervane-binding-bench") {}
};

std::unique_ptr<GraphDb> open_db(const std::filesystem::path& dir) {
    auto db = GraphDb::open(dir);
    if (!db) die("open: " + db.error().to_string());
    return std::move(*db);
}

// The operations of every batch, in commit order.
std::vector<std::vector<BatchOp>> node_batches(std::size_t n) {
    std::vector<std::vector<BatchOp>> batches;
    for (std::size_t first = 0; first < n; first += kBatchNodes) {
        BatchBuilder batch;
        for (std::size_t i = first; i < std::min(n, first + kBatchNodes); ++i) {
            NamedProps props;
            props.emplace_back("name", Value::Str(fmt::format("name-{}", i)));
            props.emplace_back("age", Value::Int(static_cast<std::int64_t>(i % 90)));
            batch.insert_node("Person", node_key(i), std::move(props));
        }
        batches.push_back(batch.take());
    }
    return batches;
}

void commit_all(GraphDb& db, const std::vector<std::vector<BatchOp>>& batches) {
    for (const auto& ops : batches) {
        auto counts = db.commit_logged_batch(ops);
        if (!counts) die("commit_logged_batch: " + counts.error().to_string());
    }
}

// One database holding the N nodes, shared by the lookup benchmarks.
struct LoadedDb {
    std::size_t n = node_count();
    TempDir dir;
    std::unique_ptr<GraphDb> db = open_db(dir.path());

    LoadedDb() { commit_all(*db, node_batches(n)); }
};

LoadedDb& loaded_db() {
    static LoadedDb loaded;
    return loaded;
}

void BM_IngestBatch(benchmark::State& state) {
    const std::size_t n = node_count();
    for (auto _ : state) {
        state.PauseTiming();
        const auto batches = node_batches(n);
        auto dir = std::make_unique<TempDir>();
        auto db = open_db(dir->path());
        state.ResumeTiming();
        commit_all(*db, batches);
        state.PauseTiming();
        db.reset();
        dir.reset();
        state.ResumeTiming();
    }
    state.counters["nodes_per_s"] = benchmark::Counter(static_cast<double>(n * state.iterations()),
                                                       benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IngestBatch)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_NodeInfo(benchmark::State& state) {
    LoadedDb& loaded = loaded_db();
    const bool present = state.range(0) == 1;
    std::vector<std::string> keys;
    for (std::size_t j = 0; j < loaded.n; ++j) {
        keys.push_back(present ? lookup_key(j, loaded.n) : fmt::format("absent-{}", j));
    }
    std::size_t j = 0;
    for (auto _ : state) {
        auto info = loaded.db->node_info(keys[j]);
        if (info.has_value() != present) die("node_info found the wrong thing");
        benchmark::DoNotOptimize(info);
        if (++j == keys.size()) j = 0;
    }
}
BENCHMARK(BM_NodeInfo)->ArgName("present")->Arg(1)->Arg(0);

void BM_PointQuery(benchmark::State& state) {
    LoadedDb& loaded = loaded_db();
    std::vector<std::string> keys;
    for (std::size_t j = 0; j < loaded.n; ++j) keys.push_back(lookup_key(j, loaded.n));
    query::Params params;
    auto& key_param = params.insert_or_assign("k", Value::Int(0)).first->second;
    std::size_t j = 0;
    for (auto _ : state) {
        key_param = Value::Str(keys[j]);
        auto rows = loaded.db->query(kPointQuery, params);
        if (!rows || rows->rows.size() != 1) die("point query did not return one row");
        benchmark::DoNotOptimize(rows);
        if (++j == keys.size()) j = 0;
    }
}
BENCHMARK(BM_PointQuery);

}  // namespace
}  // namespace tervane
