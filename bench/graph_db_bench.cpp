// The database handle on a real directory under /tmp:
//
// - BM_CommitInsertNode / BM_CommitSetProp: one single-mutation commit per iteration,
//   interleaved with the raw rate of the same disk: write() of a frame of the commit's size
//   plus fsync() on a file held open in the same directory ("raw_per_s"), and the same with
//   the file opened for the write and again for the fsync, as the log's append and sync
//   do ("raw_reopen_per_s"). "ratio" is commits_per_s / raw_per_s.
// - BM_BatchedIngest: TERVANE_BENCH_NODES nodes (default 1,000,000) committed in batches of
//   10,000, each node batch followed by a batch of 5 out-edges per new node to random nodes
//   inserted so far. The file system is wrapped so that the time spent in fsync is measured
//   exactly: nodes_per_s and edges_per_s exclude it, the *_wall counters include it, and
//   the *_cpu counters count only the CPU time of the commits (steady under a loaded host).
//   pre_ms is the time before the frame is appended (batch checks, dense rewrite,
//   encoding), apply_ms the time after the fsync (apply and bookkeeping). Building the
//   operations is not timed. peak_rss_mb is the high-water mark of the ingest alone.
// - BM_ReopenReplay: open of a directory whose "wal.bin" holds TERVANE_BENCH_RECORDS
//   single-record frames (default 1,000,000), written directly with the log encoder: per node
//   one InsertNode, one SetProp and three InsertEdge. Arg 0 writes the key form, arg 1 the
//   dense form (Intern, InsertNodeId, SetPropId, InsertEdgeId) that commits log.
//   The log is in the page cache when it is opened.
// - BM_ReopenLookup: open of a directory holding only a snapshot of N nodes (arg "nodes":
//   100k, 1M, 10M; label Person, one Int property, keys "n00000042"), then one get_prop by
//   key, per iteration; the files are in the page cache. Arg "index": 0 opens read-only
//   with "snapshot.keys" removed, so the open builds the key index and checks the ids
//   section as every open did before the file existed; 1 opens read-only and 2 opens as the
//   writer, both with the file. The directory is built once per (nodes, index) with batches
//   of 50,000 nodes (build_s); 10M is built only when TERVANE_BENCH_REOPEN_10M is set
//   (about two minutes), and skipped otherwise.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "core-api/batch_op.h"
#include "core-api/graph_db.h"
#include "core-api/graph_db_test_seam.h"
#include "core-storage/real_fs.h"
#include "core-storage/wal.h"

namespace tervane {
namespace {

using Clock = std::chrono::steady_clock;
using Nanos = std::chrono::nanoseconds;

constexpr std::size_t kBatchNodes = 10'000;
constexpr std::size_t kEdgesPerNode = 5;
constexpr std::size_t kReplayEdgesPerNode = 3;
constexpr std::size_t kReplayRecordsPerNode = 2 + kReplayEdgesPerNode;

double seconds(Nanos d) { return std::chrono::duration<double>(d).count(); }
double millis(Nanos d) { return std::chrono::duration<double, std::milli>(d).count(); }

using bench::env_size;

std::string node_key(std::size_t i) { return fmt::format("n{:08}", i); }

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "graph_db_bench: %s\n", what.c_str());
    std::abort();
}

void check(const Status& st, const char* what) {
    if (!st) die(fmt::format("{}: {}", what, st.error().to_string()));
}

using bench::TempDir;

// Resident-set high-water mark: reset_peak_rss() starts a new measuring window (the kernel's
// VmHWM; released heap is trimmed first so that earlier benchmarks weigh as little as
// possible), peak_rss_mb() reads it.
void reset_peak_rss() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

double peak_rss_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return 0.0;
}

double process_max_rss_mb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Where the time of the log's I/O went, filled in by TimedFs.
struct IoTimes {
    Nanos append{0};
    Nanos sync{0};
    Clock::time_point last_append_start;
    Clock::time_point last_sync_end;
};

// RealFs with the time spent in append and sync recorded.
class TimedFs final : public Fs {
public:
    TimedFs(RealFs inner, IoTimes& times) : inner_(std::move(inner)), times_(times) {}

    Result<Bytes> read(FileKind kind) override { return inner_.read(kind); }
    Result<Bytes> read_prefix(FileKind kind, std::size_t n) override {
        return inner_.read_prefix(kind, n);
    }
    Status append(FileKind kind, ByteSpan bytes) override {
        times_.last_append_start = Clock::now();
        Status st = inner_.append(kind, bytes);
        times_.append += Clock::now() - times_.last_append_start;
        return st;
    }
    Status sync(FileKind kind) override {
        const auto start = Clock::now();
        Status st = inner_.sync(kind);
        times_.last_sync_end = Clock::now();
        times_.sync += times_.last_sync_end - start;
        return st;
    }
    Status write_atomic(FileKind kind, ByteSpan bytes) override {
        return inner_.write_atomic(kind, bytes);
    }
    Status remove(FileKind kind) override { return inner_.remove(kind); }
    Result<std::unique_ptr<FileWatch>> watch(FileKind k) override { return inner_.watch(k); }
    Result<MappedFile> map(FileKind k) override { return inner_.map(k); }
    std::optional<std::string> snapshot_path() const override { return inner_.snapshot_path(); }
    Status archive_wal(std::uint64_t n) override { return inner_.archive_wal(n); }
    Result<std::vector<std::uint64_t>> list_archives() override { return inner_.list_archives(); }
    Result<Bytes> read_archive(std::uint64_t n) override { return inner_.read_archive(n); }
    Status delete_archive(std::uint64_t n) override { return inner_.delete_archive(n); }
    bool has_genesis_marker() override { return inner_.has_genesis_marker(); }
    Status write_genesis_marker() override { return inner_.write_genesis_marker(); }
    Status delete_genesis_marker() override { return inner_.delete_genesis_marker(); }
    Result<std::uint64_t> read_horizon_floor() override { return inner_.read_horizon_floor(); }
    Status write_horizon_floor(std::uint64_t value) override {
        return inner_.write_horizon_floor(value);
    }

private:
    RealFs inner_;
    IoTimes& times_;
};

std::unique_ptr<GraphDb> open_db(const std::filesystem::path& dir) {
    auto db = GraphDb::open(dir);
    if (!db) die("open: " + db.error().to_string());
    return std::move(*db);
}

std::unique_ptr<GraphDb> open_timed_db(const std::filesystem::path& dir, IoTimes& times) {
    auto fs = RealFs::create(dir.string());
    if (!fs) die("RealFs::create: " + fs.error().to_string());
    auto db = GraphDb::open_fs(std::make_unique<TimedFs>(std::move(*fs), times), true);
    if (!db) die("open: " + db.error().to_string());
    return std::move(*db);
}

// ---------------------------------------------------------------------------------------
// Single commits against the raw append + fsync rate

void write_all_or_die(int fd, const std::vector<char>& frame) {
    if (::write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
        die("raw write failed");
    }
}

// One frame appended and fsynced on a descriptor that stays open.
class RawAppender {
public:
    RawAppender(const std::filesystem::path& path, std::size_t frame_bytes)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666)),
          frame_(frame_bytes, 'x') {
        if (fd_ < 0) die("raw open failed");
    }
    RawAppender(const RawAppender&) = delete;
    RawAppender& operator=(const RawAppender&) = delete;
    ~RawAppender() { ::close(fd_); }

    void append_sync() {
        write_all_or_die(fd_, frame_);
        if (::fsync(fd_) != 0) die("raw fsync failed");
    }

private:
    int fd_;
    std::vector<char> frame_;
};

// One frame appended through its own descriptor, then fsynced through another, as the
// log's append and sync are done.
void reopen_append_sync(const std::filesystem::path& path, const std::vector<char>& frame) {
    const int wfd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (wfd < 0) die("raw open failed");
    write_all_or_die(wfd, frame);
    ::close(wfd);
    const int sfd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (sfd < 0 || ::fsync(sfd) != 0) die("raw fsync failed");
    ::close(sfd);
}

template <typename Commit>
void run_commit_bench(benchmark::State& state, const TempDir& dir, Commit commit) {
    // The first commit fixes the frame size the raw loops write.
    commit(std::size_t{0});
    const std::size_t frame_bytes = std::filesystem::file_size(dir.path() / "wal.bin");
    RawAppender raw(dir.path() / "raw.bin", frame_bytes);
    const std::vector<char> frame(frame_bytes, 'x');
    const auto reopen_path = dir.path() / "raw_reopen.bin";

    Nanos commit_time{0};
    Nanos raw_time{0};
    Nanos reopen_time{0};
    std::size_t n = 1;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        commit(n++);
        const auto t1 = Clock::now();
        commit_time += t1 - t0;
        state.PauseTiming();
        const auto t2 = Clock::now();
        raw.append_sync();
        const auto t3 = Clock::now();
        reopen_append_sync(reopen_path, frame);
        const auto t4 = Clock::now();
        raw_time += t3 - t2;
        reopen_time += t4 - t3;
        state.ResumeTiming();
    }
    const double iters = static_cast<double>(state.iterations());
    const double commits_per_s = iters / seconds(commit_time);
    const double raw_per_s = iters / seconds(raw_time);
    state.counters["commits_per_s"] = commits_per_s;
    state.counters["raw_per_s"] = raw_per_s;
    state.counters["raw_reopen_per_s"] = iters / seconds(reopen_time);
    state.counters["ratio"] = commits_per_s / raw_per_s;
    state.counters["frame_bytes"] = static_cast<double>(frame_bytes);
}

void BM_CommitInsertNode(benchmark::State& state) {
    const TempDir dir;
    auto db = open_db(dir.path());
    run_commit_bench(state, dir, [&](std::size_t i) {
        NamedProps props;
        props.emplace_back("rank", Value::Int(static_cast<std::int64_t>(i)));
        check(db->insert_node("Person", node_key(i), std::move(props)), "insert_node");
    });
}
BENCHMARK(BM_CommitInsertNode)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_CommitSetProp(benchmark::State& state) {
    const TempDir dir;
    auto db = open_db(dir.path());
    check(db->insert_node("Person", "hot", {}), "insert_node");
    run_commit_bench(state, dir, [&](std::size_t i) {
        check(db->set_prop("hot", "rank", Value::Int(static_cast<std::int64_t>(i))), "set_prop");
    });
}
BENCHMARK(BM_CommitSetProp)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// What a read-only handle pays at the start of every call to learn that its writer
// committed nothing since (two stat calls); the writer holds the directory meanwhile.
void BM_ReaderLooksForNews(benchmark::State& state) {
    const TempDir dir;
    auto writer = open_db(dir.path());
    check(writer->insert_node("Person", "a", {}), "insert_node");
    check(writer->snapshot(), "snapshot");
    check(writer->insert_node("Person", "b", {}), "insert_node");
    auto reader = GraphDb::open_read_only(dir.path());
    if (!reader) die("open_read_only: " + reader.error().to_string());
    for (auto _ : state) {
        benchmark::DoNotOptimize((*reader)->log_news());
    }
    if ((*reader)->log_news() != LogNews::None) state.SkipWithError("news without a commit");
}
BENCHMARK(BM_ReaderLooksForNews)->Unit(benchmark::kMicrosecond);

// What a read-only handle pays to take in one commit of its writer (a durable set_prop):
// reading the new frame and applying it.
void BM_ReaderCatchesUpOneCommit(benchmark::State& state) {
    const TempDir dir;
    auto writer = open_db(dir.path());
    check(writer->insert_node("Person", "hot", {}), "insert_node");
    auto reader = GraphDb::open_read_only(dir.path());
    if (!reader) die("open_read_only: " + reader.error().to_string());
    std::int64_t i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        check(writer->set_prop("hot", "rank", Value::Int(++i)), "set_prop");
        state.ResumeTiming();
        const auto current = (*reader)->catch_up();
        if (!current || !*current) die("catch_up did not apply the commit");
    }
    if ((*reader)->get_prop("hot", "rank") != Value::Int(i)) die("reader behind");
}
BENCHMARK(BM_ReaderCatchesUpOneCommit)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// ---------------------------------------------------------------------------------------
// Batched ingest

NamedProps ingest_props(std::size_t i) {
    NamedProps props;
    props.reserve(2);
    props.emplace_back("rank", Value::Int(static_cast<std::int64_t>(i)));
    props.emplace_back("name", Value::Str(fmt::format("person {}", i)));
    return props;
}

Nanos thread_cpu_time() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + Nanos(ts.tv_nsec);
}

// Time of one kind of batch: the whole call (wall and this thread's CPU time), and the
// parts before the append and after the fsync.
struct PhaseTimes {
    Nanos total{0};
    Nanos cpu{0};
    Nanos fsync{0};
    Nanos pre{0};
    Nanos post{0};
    std::uint64_t items = 0;
};

void commit_timed(GraphDb& db, std::vector<BatchOp> ops, const IoTimes& io, PhaseTimes& phase,
                  bool count_edges) {
    const Nanos sync_before = io.sync;
    const Nanos cpu_start = thread_cpu_time();
    const auto start = Clock::now();
    auto counts = db.commit_logged_batch(ops);
    const auto end = Clock::now();
    phase.cpu += thread_cpu_time() - cpu_start;
    if (!counts) die("commit_logged_batch: " + counts.error().to_string());
    phase.total += end - start;
    phase.fsync += io.sync - sync_before;
    phase.pre += io.last_append_start - start;
    phase.post += end - io.last_sync_end;
    phase.items += count_edges ? counts->edges : counts->nodes;
}

void BM_BatchedIngest(benchmark::State& state) {
    const std::size_t nodes = env_size("TERVANE_BENCH_NODES", 1'000'000);
    for (auto _ : state) {
        state.PauseTiming();
        const TempDir dir;
        IoTimes io;
        reset_peak_rss();
        auto db = open_timed_db(dir.path(), io);
        std::mt19937_64 rng(42);
        PhaseTimes node_phase;
        PhaseTimes edge_phase;
        state.ResumeTiming();

        for (std::size_t begin = 0; begin < nodes; begin += kBatchNodes) {
            const std::size_t end = std::min(nodes, begin + kBatchNodes);
            state.PauseTiming();
            BatchBuilder node_batch;
            for (std::size_t i = begin; i < end; ++i) {
                node_batch.insert_node("Person", node_key(i), ingest_props(i));
            }
            std::vector<BatchOp> node_ops = node_batch.take();
            state.ResumeTiming();
            commit_timed(*db, std::move(node_ops), io, node_phase, false);

            state.PauseTiming();
            BatchBuilder edge_batch;
            std::uniform_int_distribution<std::size_t> pick(0, end - 1);
            for (std::size_t i = begin; i < end; ++i) {
                const std::string src = node_key(i);
                for (std::size_t e = 0; e < kEdgesPerNode; ++e) {
                    edge_batch.insert_edge("KNOWS", src, node_key(pick(rng)));
                }
            }
            std::vector<BatchOp> edge_ops = edge_batch.take();
            state.ResumeTiming();
            commit_timed(*db, std::move(edge_ops), io, edge_phase, true);
        }

        state.PauseTiming();
        const auto rate = [](const PhaseTimes& p, Nanos time) {
            return static_cast<double>(p.items) / seconds(time);
        };
        state.counters["nodes"] = static_cast<double>(node_phase.items);
        state.counters["edges"] = static_cast<double>(edge_phase.items);
        state.counters["nodes_per_s"] = rate(node_phase, node_phase.total - node_phase.fsync);
        state.counters["edges_per_s"] = rate(edge_phase, edge_phase.total - edge_phase.fsync);
        state.counters["nodes_per_s_wall"] = rate(node_phase, node_phase.total);
        state.counters["edges_per_s_wall"] = rate(edge_phase, edge_phase.total);
        state.counters["nodes_per_s_cpu"] = rate(node_phase, node_phase.cpu);
        state.counters["edges_per_s_cpu"] = rate(edge_phase, edge_phase.cpu);
        state.counters["node_pre_ms"] = millis(node_phase.pre);
        state.counters["node_apply_ms"] = millis(node_phase.post);
        state.counters["edge_pre_ms"] = millis(edge_phase.pre);
        state.counters["edge_apply_ms"] = millis(edge_phase.post);
        state.counters["append_ms"] = millis(io.append);
        state.counters["fsync_ms"] = millis(io.sync);
        state.counters["wal_mb"] =
            static_cast<double>(std::filesystem::file_size(dir.path() / "wal.bin")) / 1e6;
        state.counters["peak_rss_mb"] = peak_rss_mb();
        state.counters["process_max_rss_mb"] = process_max_rss_mb();
        db.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BatchedIngest)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// ---------------------------------------------------------------------------------------
// Reopen and replay

// Appends the frames of node `i` (with edges to nodes at or below `i`) in key form.
void append_key_form(Bytes& log, std::size_t i, std::mt19937_64& rng) {
    const std::string key = node_key(i);
    NamedProps props;
    props.emplace_back("rank", Value::Int(static_cast<std::int64_t>(i)));
    append_record_frame(log, WalRecord{wal::InsertNode{"Person", key, std::move(props)}});
    append_record_frame(
        log, WalRecord{wal::SetProp{key, "name", Value::Str(fmt::format("person {}", i))}});
    std::uniform_int_distribution<std::size_t> pick(0, i);
    for (std::size_t e = 0; e < kReplayEdgesPerNode; ++e) {
        append_record_frame(log, WalRecord{wal::InsertEdge{"KNOWS", key, node_key(pick(rng))}});
    }
}

// The same in dense form, after the Intern frames written by write_log.
constexpr std::uint32_t kPersonSym = 0, kRankSym = 1, kNameSym = 2, kKnowsSym = 3;

void append_dense_form(Bytes& log, std::size_t i, std::mt19937_64& rng) {
    const auto id = static_cast<std::uint32_t>(i);
    SymbolProps props;
    props.emplace_back(kRankSym, Value::Int(static_cast<std::int64_t>(i)));
    append_record_frame(log, WalRecord{wal::InsertNodeId{kPersonSym, node_key(i), std::move(props)}});
    append_record_frame(
        log, WalRecord{wal::SetPropId{id, kNameSym, Value::Str(fmt::format("person {}", i))}});
    std::uniform_int_distribution<std::uint32_t> pick(0, id);
    for (std::size_t e = 0; e < kReplayEdgesPerNode; ++e) {
        append_record_frame(log, WalRecord{wal::InsertEdgeId{kKnowsSym, id, pick(rng)}});
    }
}

// Writes "wal.bin" with `records` frames (rounded down to whole nodes); returns the count.
std::size_t write_log(const std::filesystem::path& dir, std::size_t records, bool dense) {
    Bytes log;
    std::size_t written = 0;
    if (dense) {
        for (const auto& [id, text] : {std::pair{kPersonSym, "Person"}, std::pair{kRankSym, "rank"},
                                       std::pair{kNameSym, "name"}, std::pair{kKnowsSym, "KNOWS"}}) {
            append_record_frame(log, WalRecord{wal::Intern{id, text}});
            ++written;
        }
    }
    std::mt19937_64 rng(7);
    const std::size_t nodes = records / kReplayRecordsPerNode;
    for (std::size_t i = 0; i < nodes; ++i) {
        if (dense) {
            append_dense_form(log, i, rng);
        } else {
            append_key_form(log, i, rng);
        }
        written += kReplayRecordsPerNode;
    }
    std::ofstream out(dir / "wal.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(log.data()), static_cast<std::streamsize>(log.size()));
    if (!out) die("writing wal.bin failed");
    return written;
}

void BM_ReopenReplay(benchmark::State& state) {
    const bool dense = state.range(0) != 0;
    const TempDir dir;
    const std::size_t records =
        write_log(dir.path(), env_size("TERVANE_BENCH_RECORDS", 1'000'000), dense);
    const auto wal_bytes = std::filesystem::file_size(dir.path() / "wal.bin");
    double peak = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        reset_peak_rss();
        state.ResumeTiming();
        auto db = open_db(dir.path());
        state.PauseTiming();
        peak = std::max(peak, peak_rss_mb());
        if (internals(*db).commit_seq() != records) die("replay applied a different number of records");
        db.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records));
    state.counters["records"] = static_cast<double>(records);
    state.counters["wal_mb"] = static_cast<double>(wal_bytes) / 1e6;
    state.counters["peak_rss_mb"] = peak;
}
BENCHMARK(BM_ReopenReplay)
    ->ArgName("dense")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------
// Reopen after a snapshot

constexpr std::size_t kReopenBatchNodes = 50'000;

void build_snapshot(const std::filesystem::path& dir, std::size_t nodes) {
    auto db = open_db(dir);
    for (std::size_t first = 0; first < nodes; first += kReopenBatchNodes) {
        std::vector<BatchOp> ops;
        ops.reserve(kReopenBatchNodes);
        for (std::size_t i = first; i < std::min(nodes, first + kReopenBatchNodes); ++i) {
            ops.push_back(batch::InsertNode{
                "Person", node_key(i), {{"age", Value::Int(static_cast<std::int64_t>(i % 97))}}});
        }
        if (auto counts = db->commit_logged_batch(ops); !counts) {
            die("commit_logged_batch: " + counts.error().to_string());
        }
    }
    check(db->snapshot(), "snapshot");
}

void BM_ReopenLookup(benchmark::State& state) {
    const auto nodes = static_cast<std::size_t>(state.range(0));
    const auto mode = state.range(1);
    if (nodes > 1'000'000 && std::getenv("TERVANE_BENCH_REOPEN_10M") == nullptr) {
        state.SkipWithError("set TERVANE_BENCH_REOPEN_10M to build 10M nodes");
        for (auto _ : state) {
        }
        return;
    }
    // One directory per node count, shared by the three modes.
    static std::map<std::size_t, std::pair<std::unique_ptr<TempDir>, double>> built;
    auto& [held, build_s] = built[nodes];
    if (!held) {
        held = std::make_unique<TempDir>();
        const auto build_start = Clock::now();
        build_snapshot(held->path(), nodes);
        build_s = seconds(Clock::now() - build_start);
    }
    const TempDir& dir = *held;
    const auto index_file = dir.path() / "snapshot.keys";
    const auto put_aside = dir.path() / "snapshot.keys.aside";
    if (mode == 0) std::filesystem::rename(index_file, put_aside);
    const std::string key = node_key(nodes / 2 + 1);
    const Value expected = Value::Int(static_cast<std::int64_t>((nodes / 2 + 1) % 97));
    for (auto _ : state) {
        auto db = mode == 2 ? GraphDb::open(dir.path()) : GraphDb::open_read_only(dir.path());
        if (!db) die("open: " + db.error().to_string());
        auto age = (*db)->get_prop(key, "age");
        state.PauseTiming();
        if (!age || *age != expected) die("reopen lookup gave a wrong answer");
        db->reset();
        state.ResumeTiming();
    }
    if (mode == 0) std::filesystem::rename(put_aside, index_file);
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["build_s"] = build_s;
}
BENCHMARK(BM_ReopenLookup)
    ->ArgNames({"nodes", "index"})
    ->ArgsProduct({{100'000, 1'000'000, 10'000'000}, {0, 1, 2}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tervane
