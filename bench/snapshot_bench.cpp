// Snapshots of the database handle and of the version-8 file, in two parts.
//
// The table (one-shot figures, a child process per phase so that each high-water mark and
// each resident size belongs to that phase alone): for each edge count of N, 2.5N and 5N
// (N = TERVANE_BENCH_NODES, default 1,000,000), a directory under /tmp is filled with N
// Person nodes (Int "age", Float "score", Str "city") and the edges to random earlier or
// same-batch nodes through commit_logged_batch, 10,000 nodes per batch. Then:
//
// - snapshot: the time of GraphDb::snapshot(), the resident high-water mark while it ran
//   and its rise over the resident size before it, the peak extra heap (operator new below),
//   the resident size after it, the sizes of "snapshot.bin" and "wal.bin" and the close time.
// - reopen, in a fresh process each time, warm (the file in the page cache) and cold (its
//   pages dropped with POSIX_FADV_DONTNEED first): the time of GraphDb::open, the resident
//   size right after it (anonymous and file-backed) over the process before it, then the
//   first point lookup, the first one-hop expansion, the same two again on another node,
//   and the first insert_node, set_prop on a stored node, insert_edge and a second
//   insert_node (each mutation includes its fsync). "wal.bin" is put
//   back after every reopen so that each starts from the snapshot alone.
//
// The micro benchmarks (Google Benchmark) of the file itself over a generated graph (typed
// Int, Float and Str columns, five edges per node): opening a base (map, header parse,
// section bounds), base neighbour reads through TopologyView, typed base column reads
// through ColumnsView, and encode_v8 with its peak extra heap.
//
// Without arguments the table runs, then the micro benchmarks; "--table_only" runs the
// table alone, and any "--benchmark_..." flag runs the micro benchmarks alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "core-api/batch_op.h"
#include "core-api/graph_db.h"
#include "core-storage/columns_view.h"
#include "core-storage/mapped_snapshot/encode.h"
#include "core-storage/topology_view.h"

namespace {

// Heap bytes held through operator new, and their high-water mark (single-threaded).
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
namespace table {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kBatchNodes = 10'000;
constexpr std::array<double, 3> kEdgeFactors = {1.0, 2.5, 5.0};
constexpr int kWarmReopens = 3;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "snapshot_bench: %s\n", what.c_str());
    std::_Exit(2);
}

void check(const Status& st, const char* what) {
    if (!st) die(fmt::format("{}: {}", what, st.error().to_string()));
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of this process in ms: steadier than wall time on a loaded host.
double cpu_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

using bench::env_size;

std::string node_key(std::size_t i) { return fmt::format("n{:08}", i); }

// A line of /proc/self/status ("VmRSS", "VmHWM", "RssAnon", "RssFile") in MB.
double status_mb(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.size() > field.size() && line.starts_with(field) && line[field.size()] == ':') {
            return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024.0;
        }
    }
    return 0.0;
}

// Starts a new high-water window at the current resident size.
void reset_peak_rss() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

double file_mb(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0.0 : static_cast<double>(size) / 1e6;
}

// A fresh directory under /tmp, removed with everything in it when dropped.
class TempDir : public bench::TempDir {
public:
    TempDir() : bench::TempDir("/tmp", "tervane-snapbench") {}
};

// Runs fn(Out&) in a child process and returns what it filled in; the child's memory and
// high-water mark are its own.
template <typename Out, typename Fn>
Out in_child(Fn&& fn) {
    int fds[2];
    if (::pipe(fds) != 0) die("pipe failed");
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) die("fork failed");
    if (pid == 0) {
        ::close(fds[0]);
        Out out{};
        fn(out);
        if (::write(fds[1], &out, sizeof out) != static_cast<ssize_t>(sizeof out)) std::_Exit(3);
        std::fflush(nullptr);
        std::_Exit(0);
    }
    ::close(fds[1]);
    Out out{};
    std::size_t got = 0;
    while (got < sizeof out) {
        const ssize_t n = ::read(fds[0], reinterpret_cast<char*>(&out) + got, sizeof out - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fds[0]);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    if (got != sizeof out || !WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) {
        die("a measuring child failed");
    }
    return out;
}

std::unique_ptr<GraphDb> open_db(const std::filesystem::path& dir) {
    auto db = GraphDb::open(dir);
    if (!db) die("open: " + db.error().to_string());
    return std::move(*db);
}

NamedProps person_props(std::size_t i) {
    NamedProps props;
    props.reserve(3);
    props.emplace_back("age", Value::Int(static_cast<std::int64_t>(i % 97)));
    props.emplace_back("score", Value::Float(static_cast<double>(i) * 0.25));
    props.emplace_back("city", Value::Str(fmt::format("city-{}", i % 1000)));
    return props;
}

// ---------------------------------------------------------------------------------------
// Build and snapshot

struct SnapshotFigures {
    double nodes = 0;
    double edges = 0;
    double ingest_s = 0;
    double rss_before_mb = 0;
    double snapshot_ms = 0;
    double snapshot_cpu_ms = 0;
    double hwm_mb = 0;
    double heap_extra_mb = 0;
    double rss_after_mb = 0;
    double close_ms = 0;
    double snapshot_file_mb = 0;
    double wal_mb = 0;
};

// N nodes in batches of kBatchNodes, each followed by a batch of the new nodes' out-edges
// (edge_factor per node on average) to random nodes inserted so far.
void ingest(GraphDb& db, std::size_t nodes, double edge_factor, SnapshotFigures& out) {
    std::mt19937_64 rng(42);
    for (std::size_t begin = 0; begin < nodes; begin += kBatchNodes) {
        const std::size_t end = std::min(nodes, begin + kBatchNodes);
        BatchBuilder node_batch;
        for (std::size_t i = begin; i < end; ++i) {
            node_batch.insert_node("Person", node_key(i), person_props(i));
        }
        auto counts = db.commit_logged_batch(node_batch.take());
        if (!counts) die("node batch: " + counts.error().to_string());
        out.nodes += static_cast<double>(counts->nodes);

        BatchBuilder edge_batch;
        std::uniform_int_distribution<std::size_t> pick(0, end - 1);
        for (std::size_t i = begin; i < end; ++i) {
            const auto first = static_cast<std::size_t>(std::llround(edge_factor * i));
            const auto last = static_cast<std::size_t>(std::llround(edge_factor * (i + 1)));
            const std::string src = node_key(i);
            for (std::size_t e = first; e < last; ++e) {
                edge_batch.insert_edge("KNOWS", src, node_key(pick(rng)));
            }
        }
        counts = db.commit_logged_batch(edge_batch.take());
        if (!counts) die("edge batch: " + counts.error().to_string());
        out.edges += static_cast<double>(counts->edges);
    }
}

SnapshotFigures build_and_snapshot(const std::filesystem::path& dir, std::size_t nodes,
                                   double edge_factor) {
    return in_child<SnapshotFigures>([&](SnapshotFigures& out) {
        auto db = open_db(dir);
        const auto ingest_start = Clock::now();
        ingest(*db, nodes, edge_factor, out);
        out.ingest_s = ms_since(ingest_start) / 1e3;

        reset_peak_rss();
        out.rss_before_mb = status_mb("VmRSS");
        const std::size_t heap_before = g_live_bytes;
        g_peak_bytes = heap_before;
        const double cpu_start = cpu_ms();
        const auto start = Clock::now();
        check(db->snapshot(), "snapshot");
        out.snapshot_ms = ms_since(start);
        out.snapshot_cpu_ms = cpu_ms() - cpu_start;
        out.hwm_mb = status_mb("VmHWM");
        out.heap_extra_mb = static_cast<double>(g_peak_bytes - heap_before) / 1e6;
        out.rss_after_mb = status_mb("VmRSS");

        const auto close_start = Clock::now();
        db.reset();
        out.close_ms = ms_since(close_start);
        out.snapshot_file_mb = file_mb(dir / "snapshot.bin");
        out.wal_mb = file_mb(dir / "wal.bin");
    });
}

// ---------------------------------------------------------------------------------------
// Reopen and first operations

struct ReopenFigures {
    double rss_base_mb = 0;
    double open_ms = 0;
    double open_cpu_ms = 0;
    double rss_mb = 0;
    double rss_anon_mb = 0;
    double rss_file_mb = 0;
    double lookup_ms = 0;
    double expand_ms = 0;
    double lookup2_ms = 0;
    double expand2_ms = 0;
    double insert_node_ms = 0;
    double set_prop_ms = 0;
    double insert_edge_ms = 0;
    double insert_node2_ms = 0;
    double rss_end_mb = 0;
};

// Runs one read query on node `key` and returns its time; dies unless it yields rows.
double timed_query(const GraphDb& db, std::string_view cypher, std::size_t key) {
    query::Params params;
    params.emplace("k", Value::Str(node_key(key)));
    const auto start = Clock::now();
    auto rows = db.query(cypher, params);
    const double ms = ms_since(start);
    if (!rows) die(fmt::format("query {}: {}", cypher, rows.error().to_string()));
    if (rows->rows.empty()) die(fmt::format("query {} found nothing", cypher));
    return ms;
}

// Drops the file's pages from the page cache (they are clean once the snapshot is synced).
void drop_cached(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) die("open for fadvise failed");
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

constexpr std::string_view kLookup = "MATCH (n {id: $k}) RETURN n.age, n.score, n.city";
constexpr std::string_view kExpand = "MATCH (n {id: $k})-[:KNOWS]-(m) RETURN m.city";

ReopenFigures reopen(const std::filesystem::path& dir, std::size_t nodes, bool cold) {
    if (cold) drop_cached(dir / "snapshot.bin");
    return in_child<ReopenFigures>([&](ReopenFigures& out) {
        out.rss_base_mb = status_mb("VmRSS");
        const double cpu_start = cpu_ms();
        const auto start = Clock::now();
        auto db = open_db(dir);
        out.open_ms = ms_since(start);
        out.open_cpu_ms = cpu_ms() - cpu_start;
        out.rss_mb = status_mb("VmRSS");
        out.rss_anon_mb = status_mb("RssAnon");
        out.rss_file_mb = status_mb("RssFile");

        const std::size_t a = nodes / 3;
        const std::size_t b = (2 * nodes) / 3 + 1;
        out.lookup_ms = timed_query(*db, kLookup, a);
        out.expand_ms = timed_query(*db, kExpand, a);
        out.lookup2_ms = timed_query(*db, kLookup, b);
        out.expand2_ms = timed_query(*db, kExpand, b);

        auto start_op = Clock::now();
        check(db->insert_node("Person", "fresh", person_props(nodes)), "insert_node");
        out.insert_node_ms = ms_since(start_op);
        start_op = Clock::now();
        check(db->set_prop(node_key(a), "age", Value::Int(-1)), "set_prop");
        out.set_prop_ms = ms_since(start_op);
        start_op = Clock::now();
        auto inserted = db->insert_edge("KNOWS", "fresh", node_key(b));
        out.insert_edge_ms = ms_since(start_op);
        if (!inserted || !*inserted) die("insert_edge did not insert");
        start_op = Clock::now();
        check(db->insert_node("Person", "fresh2", person_props(nodes + 1)), "insert_node");
        out.insert_node2_ms = ms_since(start_op);
        out.rss_end_mb = status_mb("VmRSS");
    });
}

// ---------------------------------------------------------------------------------------
// Printing

void print_snapshot_header() {
    fmt::print("{:>9} {:>9} {:>9} {:>11} {:>9} {:>10} {:>10} {:>11} {:>10} {:>9} {:>9} {:>8}\n",
               "nodes", "edges", "ingest_s", "snapshot_ms", "cpu_ms", "rss_pre_MB", "hwm_MB",
               "heap_xtr_MB", "rss_aft_MB", "close_ms", "file_MB", "wal_MB");
}

void print_snapshot(const SnapshotFigures& f) {
    fmt::print("{:>9} {:>9} {:>9.1f} {:>11.1f} {:>9.1f} {:>10.1f} {:>10.1f} {:>11.1f} {:>10.1f} "
               "{:>9.1f} {:>9.1f} {:>8.3f}\n",
               f.nodes, f.edges, f.ingest_s, f.snapshot_ms, f.snapshot_cpu_ms, f.rss_before_mb, f.hwm_mb,
               f.heap_extra_mb, f.rss_after_mb, f.close_ms, f.snapshot_file_mb, f.wal_mb);
}

void print_reopen_header() {
    fmt::print("{:>9} {:>5} {:>9} {:>9} {:>9} {:>9} {:>9} {:>9} {:>9} {:>9} {:>9} {:>9} {:>9} "
               "{:>9} {:>9} {:>9}\n",
               "edges", "cache", "open_ms", "open_cpu", "rss+_MB", "anon_MB", "file_MB", "lookup1", "expand1",
               "lookup2", "expand2", "ins_node", "set_prop", "ins_edge", "ins_node2", "rss_end");
}

void print_reopen(double edges, const char* cache, const ReopenFigures& f) {
    fmt::print("{:>9} {:>5} {:>9.2f} {:>9.2f} {:>9.1f} {:>9.1f} {:>9.1f} {:>9.3f} {:>9.3f} "
               "{:>9.3f} {:>9.3f} {:>9.3f} {:>9.3f} {:>9.3f} {:>9.3f} {:>9.1f}\n",
               edges, cache, f.open_ms, f.open_cpu_ms, f.rss_mb - f.rss_base_mb, f.rss_anon_mb, f.rss_file_mb,
               f.lookup_ms, f.expand_ms, f.lookup2_ms, f.expand2_ms, f.insert_node_ms,
               f.set_prop_ms, f.insert_edge_ms, f.insert_node2_ms, f.rss_end_mb);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) die("restoring wal.bin failed");
}

void run() {
    const std::size_t nodes = env_size("TERVANE_BENCH_NODES", 1'000'000);
    double load[3] = {};
    ::getloadavg(load, 3);
    fmt::print("snapshot and reopen, {} nodes, {} cores online, load average {:.2f}\n", nodes,
               ::sysconf(_SC_NPROCESSORS_ONLN), load[0]);
    fmt::print("times in ms unless named otherwise (wall, cpu_ms/open_cpu: CPU time of the "
               "process); rss+ is the rise over the process before open; anon/file are "
               "RssAnon/RssFile after open\n\n");

    std::vector<std::pair<SnapshotFigures, std::vector<std::pair<const char*, ReopenFigures>>>>
        results;
    for (const double factor : kEdgeFactors) {
        const TempDir dir;
        const SnapshotFigures snap = build_and_snapshot(dir.path(), nodes, factor);
        const std::string wal = read_file(dir.path() / "wal.bin");
        std::vector<std::pair<const char*, ReopenFigures>> reopens;
        for (int i = 0; i < kWarmReopens; ++i) {
            reopens.emplace_back("warm", reopen(dir.path(), nodes, false));
            write_file(dir.path() / "wal.bin", wal);
        }
        reopens.emplace_back("cold", reopen(dir.path(), nodes, true));
        write_file(dir.path() / "wal.bin", wal);
        fmt::print("done: {} edges\n", snap.edges);
        std::fflush(stdout);
        results.emplace_back(snap, std::move(reopens));
    }

    fmt::print("\nsnapshot()\n");
    print_snapshot_header();
    for (const auto& [snap, reopens] : results) print_snapshot(snap);
    fmt::print("\nreopen in a fresh process, then the first operations\n");
    print_reopen_header();
    for (const auto& [snap, reopens] : results) {
        for (const auto& [cache, figures] : reopens) print_reopen(snap.edges, cache, figures);
    }
    ::getloadavg(load, 3);
    fmt::print("\nload average at the end {:.2f}\n", load[0]);
    std::fflush(stdout);
}

}  // namespace table
}  // namespace tervane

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

mapped_snapshot::EncodeInputs inputs_of(const Graph& g) {
    mapped_snapshot::EncodeInputs in;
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
    if (!mapped_snapshot::encode_v8(inputs_of(*g), out)) std::abort();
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
        auto base = mapped_snapshot::MappedBase::map(path);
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
    auto base = mapped_snapshot::MappedBase::map(snapshot_file(nodes));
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
    auto base = mapped_snapshot::MappedBase::map(snapshot_file(nodes));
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
        if (!mapped_snapshot::encode_v8(inputs_of(*g), out)) std::abort();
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

int main(int argc, char** argv) {
    bool table_only = false;
    bool micro_only = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--table_only") {
            table_only = true;
            continue;
        }
        if (arg.starts_with("--benchmark_")) micro_only = true;
        args.push_back(argv[i]);
    }
    if (!micro_only) tervane::table::run();
    if (table_only) return 0;
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
