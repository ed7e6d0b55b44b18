// GraphDbImpl: open, the commit protocol, views and the read query entry. The write path is in
// graph_db_mutate.cpp, record application in graph_db_apply.cpp, and what each mutation kind
// does at each step in write_kinds_*.cpp (write_kinds.h).
#include "core-api/graph_db_impl.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "common/overloaded.h"
#include "common/text_format.h"
#include "core-api/log_follower.h"
#include "core-api/open_trace.h"
#include "core-api/write_kinds.h"
#include "core-query/cypher/exec/execute.h"
#include "core-query/cypher/lexer.h"
#include "core-query/cypher/parser.h"
#include "core-query/cypher/plan.h"
#include "core-query/lang/check.h"
#include "core-query/lang/exec.h"
#include "core-query/lang/parser.h"
#include "core-storage/read_only_fs.h"
#include "core-storage/real_fs.h"
#include "core-storage/streamed_snapshot/snapshot_decode.h"
#include "core-storage/streamed_snapshot/stream_format.h"
#include "core-storage/wal.h"
#include "core-storage/wal_cover.h"

namespace tervane {

namespace {

// The engine records its derived-edge deltas (or not) for one scope; its earlier setting
// comes back at the scope's end, whichever way the scope is left.
class DeltaRecording {
public:
    DeltaRecording(RuleEngine& engine, bool on) : engine_(engine), was_(engine.record_deltas()) {
        engine.set_record_deltas(on);
    }
    ~DeltaRecording() { engine_.set_record_deltas(was_); }
    DeltaRecording(const DeltaRecording&) = delete;
    DeltaRecording& operator=(const DeltaRecording&) = delete;

private:
    RuleEngine& engine_;
    bool was_;
};

constexpr std::size_t kSnapshotPrefixLen = 6;

}  // namespace

GraphDbImpl::GraphDbImpl(std::optional<DirLock> lock, std::unique_ptr<Fs> fs)
    : dir_lock_(std::move(lock)), fs_(std::move(fs)) {}
GraphDbImpl::~GraphDbImpl() = default;

// ---------------------------------------------------------------------------------------
// Open

Result<std::unique_ptr<GraphDbImpl>> GraphDbImpl::open(const std::filesystem::path& path) {
    return open_with_options(path, true);
}

Result<std::unique_ptr<GraphDbImpl>> GraphDbImpl::open_with_options(const std::filesystem::path& path,
                                                            bool migrate,
                                                            const FeedOptions& feed) {
    auto fs = RealFs::create(path.string());
    if (!fs) return std::unexpected(std::move(fs.error()));
    auto lock = DirLock::acquire(path.string(), LockMode::Exclusive);
    if (!lock) return std::unexpected(std::move(lock.error()));
    return open_locked(std::move(*lock), std::make_unique<RealFs>(std::move(*fs)), migrate, feed);
}

Result<std::unique_ptr<GraphDbImpl>> GraphDbImpl::open_read_only(const std::filesystem::path& path,
                                                         const FeedOptions& feed) {
    const std::string dir = path.string();
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) {
        return std::unexpected(GraphError::io_message(
            fmt::format("database directory {} does not exist", dir)));
    }
    auto fs = std::make_shared<RealFs>(RealFs::existing(dir));
    // A writer that has not committed yet holds a database without files.
    bool holds_database = DirLock::held_for_writing(dir);
    for (const FileKind kind : {FileKind::Snapshot, FileKind::Wal}) {
        if (holds_database) break;
        auto head = fs->read_prefix(kind, 1);
        if (!head) return std::unexpected(std::move(head.error()));
        holds_database = !head->empty();
    }
    if (!holds_database) {
        return std::unexpected(
            GraphError::io_message(fmt::format("database directory {} holds no database", dir)));
    }
    return open_reader(std::move(fs), feed);
}

Result<std::unique_ptr<GraphDbImpl>> GraphDbImpl::open_reader(std::shared_ptr<Fs> dir,
                                                      const FeedOptions& feed) {
    // A writer may replace a file while the handle reads them; the handle is kept only when
    // both names still name the files watched before the first read, so that it holds one
    // state the writer committed. Replacements are rare (a snapshot, a writer's open), so
    // the reads are simply done again.
    constexpr int kAttempts = 64;
    for (int attempt = 1;; ++attempt) {
        auto follower = LogFollower::watch(dir);
        if (!follower) return std::unexpected(std::move(follower.error()));
        auto db = open_locked(std::nullopt, std::make_unique<ReadOnlyFs>(dir), false, feed);
        const bool replaced = follower->news() == LogNews::Replaced;
        if (!replaced && db) {
            follower->start_at((*db)->log_applied_);
            (*db)->follower_.emplace(std::move(*follower));
            return db;
        }
        if (!replaced || attempt == kAttempts) {
            if (!db) return db;
            return std::unexpected(GraphError::io_message(
                "database files kept changing while they were read"));
        }
    }
}

Result<bool> GraphDbImpl::catch_up() {
    if (!follower_) return true;
    switch (follower_->news()) {
        case LogNews::None: return true;
        case LogNews::Replaced: return false;
        case LogNews::Grown: break;
    }
    // A log that cannot be read now is read again by the new handle, which reports it.
    auto bytes = follower_->unread();
    if (!bytes) return false;
    // Frames are applied as the writer applied them when it committed them.
    auto applied = apply_logged(*bytes, follower_->applied(), 0, true, nullptr);
    (void)rules_.take_rebuild_needed();
    if (!applied) return std::unexpected(std::move(applied.error()));
    follower_->advance(*applied, bytes->size());
    log_len_ = log_synced_ = follower_->applied();
    // Cut back under the read (a failed fsync of the writer): build the handle again.
    return follower_->news() != LogNews::Replaced;
}

Result<std::unique_ptr<GraphDbImpl>> GraphDbImpl::reopened() const {
    if (!follower_) {
        return std::unexpected(GraphError::io_message("only a read-only handle is reopened"));
    }
    return open_reader(follower_->dir(), feed_.options());
}

Result<std::unique_ptr<GraphDbImpl>> GraphDbImpl::open_fs(std::unique_ptr<Fs> fs, bool migrate,
                                                  const FeedOptions& feed) {
    return open_locked(std::nullopt, std::move(fs), migrate, feed);
}

Result<std::unique_ptr<GraphDbImpl>> GraphDbImpl::open_locked(std::optional<DirLock> lock,
                                                      std::unique_ptr<Fs> fs, bool migrate,
                                                      const FeedOptions& feed) {
    // The snapshot's version is peeked before anything else reads the directory.
    auto head = fs->read_prefix(FileKind::Snapshot, kSnapshotPrefixLen);
    if (!head) return std::unexpected(std::move(head.error()));
    auto version = streamed_snapshot::peek_version(*head);
    if (!version) return std::unexpected(std::move(version.error()));
    const bool read_only = fs->read_only();
    std::unique_ptr<GraphDbImpl> db(new GraphDbImpl(std::move(lock), std::move(fs)));
    db->feed_.set_options(feed);
    if (auto st = db->open_steps(*version, migrate && !read_only); !st) {
        return std::unexpected(std::move(st.error()));
    }
    return db;
}

Status GraphDbImpl::open_steps(std::optional<std::uint16_t> version, bool migrate) {
    auto floor = fs_->read_horizon_floor();
    if (!floor) return std::unexpected(std::move(floor.error()));
    horizon_floor_ = *floor;
    genesis_marker_ = fs_->has_genesis_marker();
    if (!fs_->read_only()) {
        if (auto st = cleanup_orphaned_archives(); !st) return st;
    }

    OpenTrace trace(kTraceOpenVar);
    if (version) {
        if (auto st = restore_snapshot(*version, trace); !st) return st;
    }
    commit_seq_ = std::max(commit_seq_, last_change_.max());

    // An older snapshot is rewritten before the log is replayed: the log stays, so the new
    // file must hold what the old one held and no more. Written after the replay it would
    // already contain the log's effects, and replaying the log over it at the next open
    // would give a key deleted and created again in the log a second fresh id, leaving the
    // log's later records for that key pointing at a deleted node.
    const bool migrates_old = migrate && version && *version < streamed_snapshot::kVersion8;
    if (migrates_old) {
        // View values are rebuilt whenever no version-8 base is mapped. The file written here
        // becomes the base, so the values it stores must come from the restored state, never
        // from the old file, which may hold stale ones.
        with_view_context([&](const ViewContext& ctx) { views_.rebuild_all(ctx); });
        if (auto st = migrate_snapshot(*version); !st) return st;
    }

    if (auto st = replay_log(trace); !st) return st;

    if (!base_) {
        with_view_context([&](const ViewContext& ctx) { views_.rebuild_all(ctx); });
    }
    fulltext_.rebuild_all(idmap_.slot_count(), labels_, interner_, layered_props());

    auto roles = load_roles_from_fs(*fs_);
    if (!roles) return std::unexpected(std::move(roles.error()));
    roles_ = std::move(*roles);
    trace.point("open_with complete");
    if (migrate && version && !migrates_old) return migrate_snapshot(*version);
    return {};
}

Status GraphDbImpl::cleanup_orphaned_archives() {
    if (horizon_floor_ == 0) return {};
    auto archives = fs_->list_archives();
    if (!archives) return std::unexpected(std::move(archives.error()));
    for (const std::uint64_t n : *archives) {
        if (n > horizon_floor_) break;
        if (auto st = fs_->delete_archive(n); !st) return st;
    }
    return {};
}

Status GraphDbImpl::replay_log(OpenTrace& trace) {
    auto bytes = fs_->read(FileKind::Wal);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto covered = covered_log_prefix(*bytes);
    if (!covered) return std::unexpected(std::move(covered.error()));
    if (auto st = place_log_in_feed(*bytes, *covered); !st) return st;
    // Over a base the views were restored with their values and are not rebuilt after the
    // replay: they must follow the derived edges the replayed records change.
    auto applied = apply_logged(*bytes, 0, *covered, base_.has_value(), &trace);
    if (!applied) return std::unexpected(std::move(applied.error()));
    log_applied_ = *applied;
    log_len_ = log_synced_ = *applied;
    // A torn or damaged tail is cut off, so that later appends follow the last good frame.
    // A reader leaves the file alone: it cannot append, and the tail is simply not replayed.
    if (*applied < bytes->size() && !fs_->read_only()) {
        const ByteSpan prefix(bytes->data(), *applied);
        if (auto st = fs_->write_atomic(FileKind::Wal, prefix); !st) return st;
    }
    return {};
}

Result<std::size_t> GraphDbImpl::apply_logged(ByteSpan bytes, std::uint64_t offset,
                                          std::uint64_t covered, bool views_follow,
                                          OpenTrace* trace) {
    // Records are decoded and applied one at a time, so the decoded log is never held whole.
    // The engine's state is made live before the first record that can reach it: a log that
    // holds only full-text registrations, as a snapshot leaves it, leaves it in the file.
    bool first = true;
    std::optional<DeltaRecording> recording;
    Status failed;
    const std::size_t valid_len =
        decode_frames(bytes, [&](WalRecord&& record, std::size_t frame_end) {
        first = false;
        const bool registration =
            std::visit(Overloaded{[](const FulltextRegistration auto&) { return true; },
                                  [](const SnapshotHeld auto&) { return false; }},
                       record.data);
        // The snapshot holds what the covered records did, but not full-text registrations.
        if (frame_end <= covered && !registration) return true;
        if (!recording && !registration) {
            with_rule_graph(
                [&](const RuleGraph& graph) { rules_.consume_retained_state_eager(graph); });
            if (trace) trace->point("lazy sections loaded (WAL path)");
            // The engine records its deltas for the change feed, and for the views when
            // they follow.
            recording.emplace(rules_, views_follow || feed_.options().capture);
            views_hear_engine_ = views_follow;
        }
        inserted_ids_.clear();
        feed_.begin_frame(offset + frame_end);
        failed = apply(record);
        rules_.drain_pending_deltas();
        if (!failed) {
            feed_.drop_frame();
            return false;
        }
        end_captured_frame();
        // Every frame is numbered, the derived-edge frames a live commit appends included.
        ++commit_seq_;
        stamp_last_change(record, commit_seq_);
        return true;
    });
    recording.reset();
    views_hear_engine_ = true;
    if (!failed) return std::unexpected(std::move(failed.error()));
    if (!first && trace) trace->point("wal replay done");
    return valid_len;
}

Result<std::uint64_t> GraphDbImpl::covered_log_prefix(ByteSpan log) {
    auto stored = fs_->read(FileKind::WalCover);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (stored->empty()) return 0;
    std::uint64_t covered = 0;
    if (const std::optional<WalCover> cover = decode_wal_cover(*stored)) {
        auto head = fs_->read_prefix(FileKind::Snapshot, kCoverHeadLen);
        if (!head) return std::unexpected(std::move(head.error()));
        covered = covered_log_len(*cover, log, *head);
    }
    // A matching cover stays: the log keeps its covered prefix until the next snapshot.
    if (covered == 0 && !fs_->read_only()) {
        if (auto st = remove_wal_cover(); !st) return std::unexpected(std::move(st.error()));
    }
    return covered;
}

Status GraphDbImpl::remove_wal_cover() {
    wal_cover_stale_ = true;
    if (auto st = fs_->remove(FileKind::WalCover); !st) return st;
    wal_cover_stale_ = false;
    return {};
}

// ---------------------------------------------------------------------------------------
// Views

ColumnsView GraphDbImpl::layer_props(const ColumnStore& columns,
                                      const std::optional<BaseSections>& base) {
    if (!base) return ColumnsView(columns, std::nullopt);
    return ColumnsView(columns, base->columns);
}

TopologyView GraphDbImpl::layer_topology(const Topology& topology,
                                      const std::optional<BaseSections>& base) {
    if (!base) return TopologyView(topology, std::nullopt);
    return TopologyView(topology, base->topology);
}

EdgePropsView GraphDbImpl::layered_edge_props() const {
    if (!base_) return EdgePropsView(edge_props_, std::nullopt);
    return EdgePropsView(edge_props_, base_->edge_props);
}

query::GraphView GraphDbImpl::layered_graph() const {
    // Concurrent readers see one commit_seq_ (writers are excluded), so they may all clear
    // and stamp the memo here: the same stores, and a fact learnt meanwhile is only learnt
    // again.
    if (memo_seq_.load(std::memory_order_acquire) != commit_seq_) {
        memo_.clear();
        memo_seq_.store(commit_seq_, std::memory_order_release);
    }
    return query::GraphView(idmap_, interner_, labels_, layered_props(), layered_topology(),
                            layered_edge_props(), &memo_);
}

std::optional<std::string_view> GraphDbImpl::label_text(NodeId node) const {
    if (node >= labels_.size() || idmap_.is_tombstoned(node)) return std::nullopt;
    const SymbolId label = labels_[node];
    if (label >= interner_.size()) return std::nullopt;
    return std::string_view(interner_.names()[label]);
}

// ---------------------------------------------------------------------------------------
// Reads

std::optional<Value> GraphDbImpl::get_prop(std::string_view key, std::string_view field) const {
    const auto id = idmap_.get(key);
    if (!id) return std::nullopt;
    auto value = layered_props().get(*id, field);
    if (!value) return std::nullopt;
    return std::move(*value).into_value();
}

Result<query::ResultSet> GraphDbImpl::query(std::string_view cypher,
                                        const query::Params& params) const {
    return query(cypher, StatementParams(params));
}

Result<query::ResultSet> GraphDbImpl::query(std::string_view cypher,
                                        const StatementParams& params) const {
    std::shared_ptr<const std::vector<cypher::PlanOp>> ops = read_plans_.find(cypher);
    if (!ops) {
        if (auto general = general_stmts_.find(cypher)) {
            return with_execute_prefix(lang::run_read(layered_graph(), *general, params.vals()));
        }
        auto planned = plan_read(cypher);
        if (!planned) return query_general(cypher, params, std::move(planned.error()));
        ops = std::make_shared<const std::vector<cypher::PlanOp>>(std::move(*planned));
        read_plans_.insert(cypher, ops);
    }
    // A null parameter is beyond the compiled path: only the general engine takes it.
    const query::Params* values = params.values();
    if (values == nullptr) {
        return query_general(cypher, params, GraphError::query("plan: a null parameter is not compiled"));
    }
    auto result = query::execute(layered_graph(), *ops, *values);
    if (result || !general_may_answer(result.error())) return with_execute_prefix(std::move(result));
    // The compiled path stops at values it has no rule for (a list added to a list, a
    // variable-length hop inside OPTIONAL MATCH); the general engine has one. When it fails
    // too, the compiled path's error stands.
    auto parsed = lang::parse_statement(cypher);
    if (!parsed) return with_execute_prefix(std::move(result));
    auto general = lang::run_read(layered_graph(), *parsed, params.vals());
    if (!general) return with_execute_prefix(std::move(result));
    return general;
}

// Errors of the compiled executor that say nothing about the statement's meaning: limits
// and missing parameters, which the general engine would only meet again.
bool GraphDbImpl::general_may_answer(const GraphError& error) {
    const auto* detail = std::get_if<err::QueryError>(&error.data);
    if (detail == nullptr) return false;
    for (const std::string_view limit :
         {"intermediate result exceeds", "group count exceeds", "missing parameter"}) {
        if (detail->detail.find(limit) != std::string::npos) return false;
    }
    return true;
}

// The compiled path's plan: lex, parse and plan.
Result<std::vector<cypher::PlanOp>> GraphDbImpl::plan_read(std::string_view cypher) {
    auto tokens = cypher::lex(cypher);
    if (!tokens) return std::unexpected(std::move(tokens.error()));
    auto parsed = cypher::parse(*tokens);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return cypher::plan(*parsed);
}

// A statement the compiled path refused runs in the general engine when that parses it.
// When neither takes it, the compiled path's error stands (malformed input keeps its
// message) unless the general parser names a construct it does not support.
Result<query::ResultSet> GraphDbImpl::query_general(std::string_view cypher,
                                                const StatementParams& params,
                                                GraphError fast_error) const {
    const auto detail_of = [](const GraphError& error) -> std::string_view {
        const auto* query = std::get_if<err::QueryError>(&error.data);
        return query != nullptr ? std::string_view(query->detail) : std::string_view();
    };
    // When the general engine fails too, a statement the compiled path parsed but could not
    // plan keeps the planner's wording of the fault (an unbound variable, say), unless the
    // planner only said "not compiled".
    const std::string_view fast = detail_of(fast_error);
    const bool fast_says_why =
        fast.starts_with("plan: ") && fast.find("is not compiled") == std::string_view::npos;
    auto parsed = lang::parse_statement(cypher);
    if (!parsed) {
        if (detail_of(parsed.error()).find("is not supported") != std::string_view::npos) {
            return std::unexpected(std::move(parsed.error()));
        }
        return std::unexpected(std::move(fast_error));
    }
    if (auto checked = lang::check_statement(*parsed); !checked) {
        return std::unexpected(fast_says_why ? std::move(fast_error) : std::move(checked.error()));
    }
    auto statement = std::make_shared<const lang::Statement>(std::move(*parsed));
    auto result = with_execute_prefix(lang::run_read(layered_graph(), *statement, params.vals()));
    if (!result) {
        return std::unexpected(fast_says_why ? std::move(fast_error) : std::move(result.error()));
    }
    general_stmts_.insert(cypher, std::move(statement));
    return result;
}

Result<query::ResultSet> GraphDbImpl::with_execute_prefix(Result<query::ResultSet> result) {
    if (result) return result;
    if (const auto* q = std::get_if<err::QueryError>(&result.error().data)) {
        return std::unexpected(GraphError::query("execute: " + q->detail));
    }
    return std::unexpected(GraphError::query("execute: " + result.error().to_string()));
}

// ---------------------------------------------------------------------------------------
// Commit

Status GraphDbImpl::log_then_apply_with(const WalRecord& record) {
    if (wal_cover_stale_) {
        if (auto st = remove_wal_cover(); !st) return st;
    }
    const Bytes frame = encode_record(record);
    if (auto st = fs_->append(FileKind::Wal, frame); !st) return st;
    log_len_ += frame.size();
    if (auto st = fs_->sync(FileKind::Wal); !st) {
        log_len_ = log_synced_;
        return st;
    }
    log_synced_ = log_len_;

    const DeltaRecording recording(rules_, true);
    inserted_ids_.clear();
    feed_.begin_frame(log_len_);
    if (auto st = apply(record); !st) {
        feed_.drop_frame();
        rules_.drain_pending_deltas();
        (void)rules_.take_rebuild_needed();
        return st;
    }
    end_captured_frame();
    ++commit_seq_;
    stamp_last_change(record, commit_seq_);
    log_derived_deltas(rules_.drain_pending_deltas());
    run_auto_rebuilds(record);
    return {};
}

void GraphDbImpl::log_derived_deltas(std::vector<EngineEdgeDelta> deltas) {
    if (deltas.empty()) return;
    std::vector<WalRecord> records;
    records.reserve(deltas.size());
    for (EngineEdgeDelta& d : deltas) {
        if (d.added) {
            records.push_back(WalRecord{wal::DerivedEdgeAdded{
                std::move(d.rule), std::move(d.edge_type), std::move(d.src_key),
                std::move(d.dst_key)}});
        } else {
            records.push_back(WalRecord{wal::DerivedEdgeRetracted{
                std::move(d.rule), std::move(d.edge_type), std::move(d.src_key),
                std::move(d.dst_key)}});
        }
    }
    const WalRecord record = records.size() == 1 ? std::move(records.front())
                                                 : WalRecord{wal::Batch{std::move(records)}};
    // Informational only: a lost frame carries no state.
    const Bytes frame = encode_record(record);
    if (fs_->append(FileKind::Wal, frame)) log_len_ += frame.size();
}

void GraphDbImpl::run_auto_rebuilds(const WalRecord& committed) {
    std::vector<std::string> names = rules_.take_rebuild_needed();
    if (committed.kind() == WalRecordKind::RebuildRule) return;
    std::vector<std::string> kept;
    for (std::string& name : names) {
        if (!rules_.rules().contains(name)) continue;
        if (auto st = log_then_apply_with(WalRecord{wal::RebuildRule{name}}); !st) {
            const std::string line = "auto-rebuild of rule " + tervane::quoted(name) +
                                     " failed after durable user commit: " +
                                     st.error().to_string() + "\n";
            std::fputs(line.c_str(), stderr);
            kept.push_back(std::move(name));
        }
    }
    for (const std::string& name : kept) rules_.queue_rebuild_needed(name);
}

}  // namespace tervane
