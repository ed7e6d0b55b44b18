// What the change feed costs the write path: the same commits with capture off and on, and on
// with a follower that reads each commit's changes after it (as follow() does).
//
// - BM_FeedDurableCommit/{mode}: single durable set_prop commits under a rule, on a real
//   directory under /tmp (fsync included); `cpu_us` is the thread's CPU time per commit,
//   which leaves out the fsync wait that dominates the wall time.
// - BM_FeedIngestBatch/{mode}: batches of 10,000 nodes and then 20,000 edges into an
//   in-memory directory (no fsync), TERVANE_BENCH_NODES nodes in all (100,000 by default).
// mode 0: capture off; 1: capture on, feed unused; 2: capture on, one follower.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench_support.h"
#include "core-api/graph_db.h"
#include "core-storage/mem_fs.h"
#include "core-storage/real_fs.h"

namespace tervane {
namespace {

using bench::env_size;
using bench::TempDir;

void check(const auto& result, const char* what) {
    if (!result) {
        std::fprintf(stderr, "%s: %s\n", what, result.error().to_string().c_str());
        std::abort();
    }
}

double thread_cpu_us() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

FeedOptions feed_for(std::int64_t mode) { return FeedOptions{.capture = mode != 0}; }

// Reads what was committed since the follower's last look, as a consumer does.
struct Follower {
    bool on = false;
    std::uint64_t since = 0;
    std::size_t seen = 0;
    void look(const GraphDb& db) {
        if (!on) return;
        auto changes = db.changes(since, {});
        check(changes, "changes");
        seen += changes->size();
        since = db.position().value();
    }
};

RuleDef city_rule() {
    RuleDef rule;
    rule.name = "same_city";
    rule.src_label = "Person";
    rule.dst_label = "Person";
    rule.edge_type = "SAME_CITY";
    rule.predicate = Predicate{pred::FieldEqual{"city"}};
    rule.weight_prop = "w";
    return rule;
}

void BM_FeedDurableCommit(benchmark::State& state) {
    const TempDir dir;
    auto fs = RealFs::create(dir.path().string());
    check(fs, "RealFs::create");
    auto db = GraphDb::open_fs(std::make_unique<RealFs>(std::move(*fs)), true,
                               feed_for(state.range(0)));
    check(db, "open");
    for (int i = 0; i < 50; ++i) {
        check((*db)->insert_node("Person", "p" + std::to_string(i),
                                 {{"city", Value::Str(i % 2 == 0 ? "a" : "b")}}),
              "insert_node");
    }
    check((*db)->create_rule(city_rule()), "create_rule");
    Follower follower{.on = state.range(0) == 2, .since = (*db)->position().value()};
    std::size_t n = 0;
    double cpu = 0;
    for (auto _ : state) {
        const double start = thread_cpu_us();
        check((*db)->set_prop("p0", "rank", Value::Int(static_cast<std::int64_t>(n++))),
              "set_prop");
        follower.look(**db);
        cpu += thread_cpu_us() - start;
    }
    state.counters["cpu_us"] = cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FeedDurableCommit)
    ->Arg(0)->Arg(1)->Arg(2)
    ->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_FeedIngestBatch(benchmark::State& state) {
    const std::size_t nodes = env_size("TERVANE_BENCH_NODES", 100'000);
    constexpr std::size_t kBatch = 10'000;
    for (auto _ : state) {
        state.PauseTiming();
        auto db = GraphDb::open_fs(std::make_unique<MemFs>(), true, feed_for(state.range(0)));
        check(db, "open");
        Follower follower{.on = state.range(0) == 2};
        std::size_t pick = 12345;
        state.ResumeTiming();
        for (std::size_t begin = 0; begin < nodes; begin += kBatch) {
            state.PauseTiming();
            std::vector<BatchOp> ops;
            const std::size_t end = std::min(nodes, begin + kBatch);
            for (std::size_t i = begin; i < end; ++i) {
                ops.push_back(batch::InsertNode{
                    "Person", "p" + std::to_string(i),
                    {{"age", Value::Int(static_cast<std::int64_t>(i % 90))},
                     {"name", Value::Str("person " + std::to_string(i))},
                     {"score", Value::Float(static_cast<double>(i) * 0.5)}}});
            }
            state.ResumeTiming();
            check((*db)->commit_logged_batch(ops), "nodes");
            follower.look(**db);
            state.PauseTiming();
            ops.clear();
            for (std::size_t i = begin; i < end; ++i) {
                for (int e = 0; e < 2; ++e) {
                    pick = (pick * 6364136223846793005ull + 1442695040888963407ull);
                    ops.push_back(batch::InsertEdge{"KNOWS", "p" + std::to_string(i),
                                                    "p" + std::to_string((pick >> 33) % end)});
                }
            }
            state.ResumeTiming();
            check((*db)->commit_logged_batch(ops), "edges");
            follower.look(**db);
        }
        state.PauseTiming();
        state.counters["changes_read"] = static_cast<double>(follower.seen);
        db->reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FeedIngestBatch)
    ->Arg(0)->Arg(1)->Arg(2)
    ->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tervane
