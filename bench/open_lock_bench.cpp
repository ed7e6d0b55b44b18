// What the directory lock adds to an open: the lock alone (acquire and release), and a whole
// open of a small database with the lock (GraphDb::open) against the same open without it
// (open_fs over the same directory). Target: under 0.1 ms added.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench_support.h"
#include "core-api/graph_db.h"
#include "core-storage/dir_lock.h"
#include "core-storage/real_fs.h"

namespace tervane {
namespace {

// A directory holding 100 nodes and a snapshot, shared by the benchmarks of this file.
const bench::TempDir& small_db() {
    static const bench::TempDir dir;
    static const bool filled = [] {
        auto db = GraphDb::open(dir.path());
        if (!db) std::abort();
        for (int i = 0; i < 100; ++i) {
            if (!(*db)->insert_node("P", "n" + std::to_string(i), {})) std::abort();
        }
        return (*db)->snapshot().has_value();
    }();
    if (!filled) std::abort();
    return dir;
}

void BM_LockAcquireRelease(benchmark::State& state) {
    const std::string dir = small_db().path().string();
    for (auto _ : state) {
        auto lock = DirLock::acquire(dir, LockMode::Exclusive);
        if (!lock) state.SkipWithError("lock refused");
        benchmark::DoNotOptimize(lock);
    }
}
BENCHMARK(BM_LockAcquireRelease);

void BM_OpenWithLock(benchmark::State& state) {
    const auto& dir = small_db().path();
    for (auto _ : state) {
        auto db = GraphDb::open(dir);
        if (!db) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(db);
    }
}
BENCHMARK(BM_OpenWithLock)->Unit(benchmark::kMicrosecond);

void BM_OpenWithoutLock(benchmark::State& state) {
    const std::string dir = small_db().path().string();
    for (auto _ : state) {
        auto fs = RealFs::create(dir);
        if (!fs) state.SkipWithError("create failed");
        auto db = GraphDb::open_fs(std::make_unique<RealFs>(std::move(*fs)), true);
        if (!db) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(db);
    }
}
BENCHMARK(BM_OpenWithoutLock)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tervane
