// GraphDbImpl: what stands behind a GraphDb handle. It owns every in-memory store (id map,
// symbol table, label array, overlay columns, topology and edge properties), the rule
// engine, the view store, the full-text index, the roles list and the optional mapped
// snapshot base, and it is the only writer of "wal.bin". GraphDb forwards to it; the rest
// of the package (the write executors, the preview, the export) reads it directly.
//
// Every write, a single call, a batch or a Cypher write statement, takes one path (write, in
// graph_db_mutate.cpp): its ops are checked against one MutPreview, rewritten once in dense
// form, encoded as one log frame, appended and fsynced before any store is touched
// (log_then_apply_with), then applied. What each mutation kind does at each of those steps
// is in write_kinds.h. Reopening the directory replays the log and rebuilds exactly the
// committed state. A refused write leaves log and stores as they were. The commit protocol
// is private: nothing outside this class logs or applies a record.
//
// Reads see the overlay stores layered over the snapshot base, assembled on demand from
// references (layered_graph(), layered_props(), layered_topology(), layered_edge_props());
// nothing is copied.
//
// A read-only instance follows the directory's writer, in this process or another: it holds
// the state of some commit, and catch_up() brings it to the last commit in the log (or says
// that the files were replaced and the handle must be built again, reopened()).
//
// Every instance captures the changes of each frame it applies, committed, replayed or
// caught up with, for changes() (ChangeFeed, graph_db_feed.cpp); snapshot() moves the
// retired log's changes to "changes.bin" before it replaces the log.
//
// Who loads the rule engine's retained state: the engine keeps back from the snapshot base
// what it restored (provenance, vector graphs, cells) and loads it itself, lazily, the first
// time one of its calls needs it (a replay loads it all at once). One reader is the
// exception: is_owned reads only the live provenance. So two callers make the provenance
// live first with ensure_provenance_loaded_mut: write, before its first ownership check,
// and snapshot(), before it replaces the file the provenance is kept back in. MutPreview
// and every other caller load nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core-api/batch_op.h"
#include "core-api/change_feed.h"
#include "core-api/inspect_types.h"
#include "core-api/log_follower.h"
#include "core-api/roles.h"
#include "core-api/statement_cache.h"
#include "core-api/statement_params.h"
#include "core-query/cypher/plan_op.h"
#include "core-query/cypher/write_ast.h"
#include "core-query/eval_env.h"
#include "core-query/graph_view.h"
#include "core-query/lang/ast.h"
#include "core-query/lang/tx_state.h"
#include "core-query/result_set.h"
#include "core-rules/engine/rule_engine.h"
#include "core-rules/engine/rule_graph.h"
#include "core-rules/rule_def.h"
#include "core-rules/views/view_context.h"
#include "core-rules/views/view_store.h"
#include "core-storage/change_stamps.h"
#include "core-storage/column_store.h"
#include "core-storage/columns_view.h"
#include "core-storage/dir_lock.h"
#include "core-storage/direction.h"
#include "core-storage/edge_props.h"
#include "core-storage/edge_props_view.h"
#include "core-storage/fs.h"
#include "core-storage/fulltext/fulltext_index.h"
#include "core-storage/graph_error.h"
#include "core-storage/idmap.h"
#include "core-storage/interner.h"
#include "core-storage/mapped_snapshot/mapped_base.h"
#include "core-storage/node_labels.h"
#include "core-storage/topology.h"
#include "core-storage/topology_view.h"
#include "core-storage/value.h"
#include "core-storage/wal_record.h"

namespace tervane {

class MutPreview;
class OpenTrace;
namespace streamed_snapshot {
struct LegacySnapshotState;
}

// What happens to "wal.bin" when a snapshot is written.
enum class SnapshotMode : std::uint8_t {
    // The log is replaced by the full-text registry alone: the snapshot holds everything else.
    RewriteLog,
    // The log stays as it is (migration of an old snapshot at open).
    KeepLog,
};

// The section handles of a mapped snapshot base, validated once when it is mapped.
struct BaseSections {
    std::shared_ptr<const mapped_snapshot::MappedBase> mapped;
    mapped_snapshot::ArchivedCsrData topology;
    mapped_snapshot::ArchivedColumnsData columns;
    mapped_snapshot::ArchivedEdgePropsData edge_props;
};

class GraphDbImpl {
public:
    ~GraphDbImpl();
    GraphDbImpl(const GraphDbImpl&) = delete;
    GraphDbImpl& operator=(const GraphDbImpl&) = delete;

    // ---- the handle's operations: graph_db.h says what each does ----
    [[nodiscard]] static Result<std::unique_ptr<GraphDbImpl>> open(const std::filesystem::path& path);
    // The directory stays locked exclusively (DirLock) until the instance is dropped.
    [[nodiscard]] static Result<std::unique_ptr<GraphDbImpl>> open_with_options(
        const std::filesystem::path& path, bool migrate, const FeedOptions& feed = {});
    // open_reader over the directory.
    [[nodiscard]] static Result<std::unique_ptr<GraphDbImpl>> open_read_only(
        const std::filesystem::path& path, const FeedOptions& feed = {});
    // Follows `dir` through a LogFollower.
    [[nodiscard]] static Result<std::unique_ptr<GraphDbImpl>> open_reader(
        std::shared_ptr<Fs> dir, const FeedOptions& feed = {});
    [[nodiscard]] static Result<std::unique_ptr<GraphDbImpl>> open_fs(
        std::unique_ptr<Fs> fs, bool migrate, const FeedOptions& feed = {});

    [[nodiscard]] bool read_only() const { return fs_->read_only(); }
    [[nodiscard]] LogNews log_news() const {
        return follower_ ? follower_->news() : LogNews::None;
    }
    [[nodiscard]] Result<bool> catch_up();
    [[nodiscard]] Result<std::unique_ptr<GraphDbImpl>> reopened() const;

    [[nodiscard]] Status insert_node(std::string_view label, std::string_view key,
                                     NamedProps props);
    [[nodiscard]] Result<bool> insert_edge(std::string_view edge_type, std::string_view src,
                                           std::string_view dst);
    [[nodiscard]] Result<bool> delete_edge(std::string_view edge_type, std::string_view src,
                                           std::string_view dst);
    [[nodiscard]] Status set_prop(std::string_view key, std::string_view field, Value value);
    [[nodiscard]] Result<bool> remove_prop(std::string_view key, std::string_view field);
    [[nodiscard]] Status delete_node(std::string_view key);
    [[nodiscard]] Status rename_node(std::string_view old_key, std::string_view new_key);
    [[nodiscard]] std::optional<Value> get_prop(std::string_view key,
                                                std::string_view field) const;
    [[nodiscard]] Status create_rule(const RuleDef& def);
    [[nodiscard]] Status delete_rule(std::string_view name);
    [[nodiscard]] Status rebuild_rule(std::string_view name);
    [[nodiscard]] Status replace_rule(const RuleDef& def);
    [[nodiscard]] Status create_view(const ViewDef& def);
    [[nodiscard]] Status delete_view(std::string_view name);
    [[nodiscard]] Result<bool> enable_fulltext(std::string_view label, std::string_view field);
    [[nodiscard]] Result<bool> disable_fulltext(std::string_view label, std::string_view field);
    [[nodiscard]] Result<BatchCounts> commit_logged_batch(std::span<const BatchOp> ops);

    [[nodiscard]] Result<query::ResultSet> query(std::string_view cypher,
                                                 const query::Params& params) const;
    [[nodiscard]] Result<query::ResultSet> query(std::string_view cypher,
                                                 const StatementParams& params) const;
    // The forms of the first dialect (a keyed CREATE chain, MERGE on one key, MATCH … SET /
    // DELETE) keep their compiled execution; every other statement runs in the general
    // engine (graph_db_write.cpp).
    [[nodiscard]] Result<query::ResultSet> query_write(std::string_view cypher,
                                                       const query::Params& params);
    [[nodiscard]] Result<query::ResultSet> query_write(std::string_view cypher,
                                                       const StatementParams& params);
    [[nodiscard]] Result<query::ResultSet> execute(std::string_view cypher,
                                                   const StatementParams& params);
    [[nodiscard]] bool is_write_statement(std::string_view cypher) const;

    using SearchHit = tervane::SearchHit;
    using NearestMode = tervane::NearestMode;
    [[nodiscard]] Result<std::vector<SearchHit>> search_text(std::string_view label,
                                                             std::string_view field,
                                                             std::string_view query,
                                                             std::size_t limit) const;
    // Approximate mode makes a restored engine's indexes resident first.
    [[nodiscard]] Result<std::vector<SearchHit>> nearest(std::string_view label,
                                                         std::string_view field,
                                                         std::span<const double> vector,
                                                         std::size_t k, NearestMode mode);

    [[nodiscard]] std::optional<NodeInfo> node_info(std::string_view key) const;
    [[nodiscard]] Result<std::vector<EdgeInfo>> node_edges(std::string_view key);
    [[nodiscard]] Result<std::vector<std::string>> neighbors(std::string_view key,
                                                             std::string_view edge_type,
                                                             Direction direction) const;
    [[nodiscard]] Stats stats();
    [[nodiscard]] Result<std::vector<Explanation>> explain(std::string_view a,
                                                           std::string_view b);

    // snapshot_with(SnapshotMode::RewriteLog).
    [[nodiscard]] Status snapshot();
    // Writes the whole state as a new "snapshot.bin", maps it as the base and empties the
    // topology and column overlays; then treats the log as `mode` says.
    [[nodiscard]] Status snapshot_with(SnapshotMode mode);

    [[nodiscard]] Result<std::uint64_t> position() const;
    [[nodiscard]] Result<std::vector<Change>> changes(std::uint64_t since,
                                                      const ChangeFilter& filter) const;
    void set_change_retention(std::uint64_t bytes) { feed_.set_retention(bytes); }
    [[nodiscard]] Result<std::uint64_t> oldest_position() const;

    // ---- the layered reads: the overlay stores over the snapshot base ----
    [[nodiscard]] query::GraphView layered_graph() const;
    [[nodiscard]] ColumnsView layered_props() const { return layer_props(columns_, base_); }
    [[nodiscard]] TopologyView layered_topology() const {
        return layer_topology(topology_, base_);
    }
    [[nodiscard]] EdgePropsView layered_edge_props() const;
    static ColumnsView layer_props(const ColumnStore& columns,
                                   const std::optional<BaseSections>& base);
    static TopologyView layer_topology(const Topology& topology,
                                       const std::optional<BaseSections>& base);

    // ---- the stores and the engine, read-only (the package's executors, the tests) ----
    [[nodiscard]] Fs& fs() const { return *fs_; }
    [[nodiscard]] const IdMap& idmap() const { return idmap_; }
    [[nodiscard]] const Interner& interner() const { return interner_; }
    [[nodiscard]] NodeLabelsView labels() const { return labels_; }
    [[nodiscard]] const RuleEngine& rules() const { return rules_; }
    [[nodiscard]] const ViewStore& views() const { return views_; }
    [[nodiscard]] const FulltextIndex& fulltext() const { return fulltext_; }
    [[nodiscard]] const std::optional<std::vector<RoleDef>>& roles() const { return roles_; }
    [[nodiscard]] std::uint64_t commit_seq() const { return commit_seq_; }
    [[nodiscard]] bool genesis_marker() const { return genesis_marker_; }
    // The label text of a live node; absent otherwise.
    [[nodiscard]] std::optional<std::string_view> label_text(NodeId node) const;

private:
    // ---- read front ends: the compiled path first, the general engine for the rest ----
    [[nodiscard]] static Result<std::vector<cypher::PlanOp>> plan_read(std::string_view cypher);
    [[nodiscard]] Result<query::ResultSet> query_general(std::string_view cypher,
                                                         const StatementParams& params,
                                                         GraphError fast_error) const;
    // ---- write front ends (graph_db_write.cpp) ----
    // The statement in the general engine, its changes committed as one write; `fast_error`
    // is the compiled path's error, which stands for text the general parser refuses too.
    [[nodiscard]] Result<query::ResultSet> write_general(std::string_view cypher,
                                                         const StatementParams& params,
                                                         std::optional<GraphError> fast_error);
    // Commits what a general write statement changed.
    [[nodiscard]] Status commit_changes(lang::TxChanges changes);
    [[nodiscard]] static Result<query::ResultSet> with_execute_prefix(
        Result<query::ResultSet> result);
    [[nodiscard]] static bool general_may_answer(const GraphError& error);

    friend class MutPreview;
    friend class GraphDbTestSeam;

    // ---- the commit protocol: nothing outside the handle logs or applies a record ----
    // Appends and fsyncs one frame, applies it, numbers it, logs the derived-edge changes
    // (no fsync) and commits the automatic rule rebuilds the engine asked for.
    [[nodiscard]] Status log_then_apply_with(const WalRecord& record);
    // How a write's records go into the log. UnwrapSingle: a write that comes to one record
    // logs that record as the frame (a single call); AlwaysBatch: the records go inside one
    // Batch record however many there are (batches, statements, replace_rule).
    enum class Framing : std::uint8_t { UnwrapSingle, AlwaysBatch };
    struct WriteOutcome {
        BatchCounts counts;
        // False when every op turned out to change nothing and no frame was written.
        bool logged = false;
    };
    // The one write path: checks every op against one preview, then rewrite_wal_dense and
    // log_then_apply_with the records as one frame. Refused ops change nothing.
    [[nodiscard]] Result<WriteOutcome> write(std::span<const BatchOp> ops, Framing framing);
    [[nodiscard]] Status write_one(BatchOp op);
    // Whether the op wrote anything.
    [[nodiscard]] Result<bool> write_one_logged(BatchOp op);
    // What the preview already learnt of one key-form record's keys, so that the dense
    // rewrite does not look them up again: the stored ids of an edge's ends (when the write
    // has not touched them), or that a node insert's key names no live node.
    struct KnownIds {
        std::optional<NodeId> src{};
        std::optional<NodeId> dst{};
        bool key_is_new = false;
    };
    // The key-form records of a write, each with what the preview knew of it.
    struct CheckedRecords {
        std::vector<WalRecord> records;
        std::vector<KnownIds> known;
        void push(WalRecord record, KnownIds ids);
        void push(WalRecord record);
    };
    // A write's records in dense form, with the node and edge inserts among them.
    struct DenseRecords {
        std::vector<WalRecord> records;
        BatchCounts inserted;
    };
    // Key-form records to Intern + id-form records; on failure the symbols interned by the
    // call are forgotten and nothing is logged.
    [[nodiscard]] Result<DenseRecords> rewrite_wal_dense(std::vector<WalRecord> records,
                                                         std::span<const KnownIds> known = {});
    // Changes the stores as the record says; never logs.
    [[nodiscard]] Status apply(const WalRecord& record);
    // The four passes over mutation kinds, one handler per kind (write_kinds.h): check an op
    // against the preview, rewrite a record in dense form, apply it, stamp what it changed.
    struct OpCheck;
    struct DenseRewrite;
    struct RecordApply;
    struct RecordStamp;

    GraphDbImpl(std::optional<DirLock> lock, std::unique_ptr<Fs> fs);

    [[nodiscard]] static Result<std::unique_ptr<GraphDbImpl>> open_locked(
        std::optional<DirLock> lock, std::unique_ptr<Fs> fs, bool migrate,
        const FeedOptions& feed);

    // Open steps after the empty handle exists; see open_fs.
    [[nodiscard]] Status open_steps(std::optional<std::uint16_t> version, bool migrate);
    [[nodiscard]] Status cleanup_orphaned_archives();
    [[nodiscard]] Status restore_snapshot(std::uint16_t version, OpenTrace& trace);
    [[nodiscard]] Status restore_v8_base(std::shared_ptr<const mapped_snapshot::MappedBase> mapped);
    [[nodiscard]] Status restore_snapshot_state(streamed_snapshot::LegacySnapshotState state);
    [[nodiscard]] Status migrate_snapshot(std::uint16_t version);
    // The section handles of a freshly mapped base.
    [[nodiscard]] static Result<BaseSections> base_sections_of(
        std::shared_ptr<const mapped_snapshot::MappedBase> mapped);
    [[nodiscard]] Result<std::shared_ptr<const mapped_snapshot::MappedBase>> map_snapshot_file();
    [[nodiscard]] Status replay_log(OpenTrace& trace);
    // Decodes and applies the frames of `log` that follow its first `covered` bytes (all but
    // full-text registrations in that prefix are skipped); `views_follow` passes the derived
    // edges that change to the views. `log` starts at offset `offset` of "wal.bin", for the
    // positions of the changes captured. Returns the length of the whole frames applied;
    // stops at the first frame that is incomplete or damaged.
    [[nodiscard]] Result<std::size_t> apply_logged(ByteSpan log, std::uint64_t offset,
                                                   std::uint64_t covered, bool views_follow,
                                                   OpenTrace* trace);
    // Learns where the log sits in the history of changes (ChangeFeed::place_log).
    [[nodiscard]] Status place_log_in_feed(ByteSpan log, std::uint64_t covered);
    // Writes the archive that holds the changes of the log a snapshot is about to replace
    // with `next_log`; the snapshot `snapshot` is the one about to be put in place.
    [[nodiscard]] Status archive_changes(ByteSpan log, ByteSpan snapshot,
                                         std::uint64_t next_log_len);
    // The open change entry's writer while a frame's changes are captured; else null.
    [[nodiscard]] ChangeWriter* capture() { return feed_.writer(); }
    // Captures the derived-edge changes the engine recorded since `mark`.
    void capture_derived(std::size_t mark);
    // Closes the captured entry of the frame just applied.
    void end_captured_frame();
    // The length of the log prefix the mapped snapshot already holds, by "wal.covered"; a
    // cover that names another snapshot or log is removed (when the directory is writable).
    [[nodiscard]] Result<std::uint64_t> covered_log_prefix(ByteSpan log);
    // Removes "wal.covered"; should that fail, the next commit retries it first, since a
    // stale cover must be gone before the log it no longer names grows again.
    [[nodiscard]] Status remove_wal_cover();

    // Stamps commit `n` on the nodes the record just applied changed (RecordStamp).
    void stamp_last_change(const WalRecord& record, std::uint64_t n);
    void log_derived_deltas(std::vector<EngineEdgeDelta> deltas);
    void run_auto_rebuilds(const WalRecord& committed);

    // The store changes behind RecordApply, each beside its kind in write_kinds_*.cpp.
    // A property of a node being inserted: by symbol id (dense records) or, without one, by
    // name (key-form records, whose field names are never interned).
    struct InsertedProp {
        std::optional<SymbolId> field;
        std::string_view name;
        const Value* value;
    };
    [[nodiscard]] std::string_view field_name(const InsertedProp& prop) const;
    [[nodiscard]] Status apply_insert_node(std::string_view key, SymbolId label,
                                           std::span<const InsertedProp> props);
    [[nodiscard]] Status apply_set_prop(NodeId id, std::string_view field, const Value& value);
    [[nodiscard]] Status apply_remove_prop(std::string_view key, std::string_view field);
    [[nodiscard]] Status apply_insert_edge(SymbolId etype, NodeId src, NodeId dst);
    [[nodiscard]] Status apply_delete_edge(std::string_view etype, std::string_view src,
                                           std::string_view dst);
    [[nodiscard]] Status apply_delete_node(std::string_view key);
    [[nodiscard]] Status apply_rename_node(std::string_view old_key, std::string_view new_key);
    [[nodiscard]] Status apply_create_rule(ByteSpan def_bytes);
    [[nodiscard]] Status apply_create_view(ByteSpan def_bytes);
    [[nodiscard]] Status apply_enable_fulltext(std::string_view label, std::string_view field);
    [[nodiscard]] Status apply_disable_fulltext(std::string_view label, std::string_view field);
    [[nodiscard]] Status apply_intern(SymbolId id, std::string_view text);

    void set_label(NodeId id, SymbolId label);
    // ViewPropReadOnly when a view manages `field`.
    [[nodiscard]] Status check_writable_prop(std::string_view field) const;
    [[nodiscard]] bool topo_has_edge(SymbolId etype, NodeId src, NodeId dst) const;
    // The id was assigned and its node not deleted.
    [[nodiscard]] bool holds_node(NodeId id) const;
    // Passes the derived-edge changes the engine recorded since `mark` to the view store
    // (when the views follow it) and to the change feed.
    void views_follow_engine(std::size_t mark);
    // Calls fn(const RuleGraph&) with a graph over the layered stores, whose derived edges go
    // to the overlay topology.
    template <typename Fn>
    decltype(auto) with_rule_graph(Fn&& fn);
    // Calls fn(const ViewContext&): the view store writes its values into the overlay columns
    // and reads through the layered stores.
    template <typename Fn>
    decltype(auto) with_view_context(Fn&& fn);
    // with_view_context for a hook of the view store; nothing to do without views.
    template <typename Fn>
    void notify_views(Fn&& fn);

    // Declared first, so released last: held until every file is closed and unmapped.
    std::optional<DirLock> dir_lock_;
    std::unique_ptr<Fs> fs_;
    // A read-only handle's watch on the files it was read from; none on a writer.
    std::optional<LogFollower> follower_;
    // How much of "wal.bin" the open applied (whole frames).
    std::uint64_t log_applied_ = 0;
    // A writer's log: its length, and how much of it the last successful fsync made durable
    // (a failed fsync cuts the file back to that).
    std::uint64_t log_len_ = 0;
    std::uint64_t log_synced_ = 0;
    ChangeFeed feed_;
    // Whether the views hear the engine's derived-edge changes (not while a replay that
    // rebuilds them afterwards runs).
    bool views_hear_engine_ = true;
    IdMap idmap_;
    Interner interner_;
    Topology topology_;
    ColumnStore columns_;
    NodeLabels labels_;
    EdgeProps edge_props_;
    RuleEngine rules_;
    ViewStore views_;
    FulltextIndex fulltext_;
    std::optional<std::vector<RoleDef>> roles_;
    std::optional<BaseSections> base_;
    ChangeStamps last_change_;
    // What the front end made of recent statement texts (read plans, parsed writes).
    mutable StatementCache<std::vector<cypher::PlanOp>> read_plans_;
    // Read statements only the general engine runs, parsed.
    mutable StatementCache<lang::Statement> general_stmts_;
    mutable StatementCache<cypher::WriteStmt> write_stmts_;
    // Write statements only the general engine runs, parsed and checked.
    mutable StatementCache<lang::Statement> general_writes_;
    // What views learnt of the graph at commit memo_seq_ (emptied by layered_graph() after a commit
    // that may have changed it).
    mutable query::ViewMemo memo_;
    mutable std::atomic<std::uint64_t> memo_seq_{0};
    // Ids of the nodes the record being applied inserted, in order, for its stamps.
    std::vector<NodeId> inserted_ids_;
    std::uint64_t commit_seq_ = 0;
    std::uint64_t horizon_floor_ = 0;
    bool genesis_marker_ = false;
    bool wal_cover_stale_ = false;
};

template <typename Fn>
decltype(auto) GraphDbImpl::with_rule_graph(Fn&& fn) {
    const LayeredProperties lookup(layered_props());
    const LayeredNeighbors neighbors(layered_topology());
    const RuleGraph graph{idmap_, interner_, labels_, lookup, neighbors, topology_, edge_props_};
    return fn(graph);
}

template <typename Fn>
decltype(auto) GraphDbImpl::with_view_context(Fn&& fn) {
    const ColumnsView props = layered_props();
    const TopologyView topo = layered_topology();
    const ViewContext ctx{columns_, props, topo, interner_, labels_, idmap_.slot_count()};
    return fn(ctx);
}

template <typename Fn>
void GraphDbImpl::notify_views(Fn&& fn) {
    if (views_.defs().empty()) return;
    with_view_context(std::forward<Fn>(fn));
}

}  // namespace tervane
