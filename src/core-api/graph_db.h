// GraphDb: the handle of one open database directory, and the whole of what a caller may do
// with it: open, write (single calls, batches, Cypher write statements, rules, views, full
// text), read (Cypher, search, inspection), snapshot, follow a writer and read the change
// feed. The stores, the rule engine and the commit protocol live behind it in GraphDbImpl
// (graph_db_impl.h), which nothing outside the package reaches but the tests, through
// GraphDbTestSeam.
//
// Every write is appended to "wal.bin" and fsynced before any store changes; a refused
// write leaves the log and the stores as they were. Reopening a directory replays the log
// and rebuilds exactly the committed state.
//
// Threads: the const calls may run in parallel with each other; every other call runs alone
// (the Python binding holds a shared mutex per handle, shared by the const calls; log_news
// takes no lock at all). Handles share no state, so two handles may be used from two
// threads at once.
#pragma once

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
#include "core-api/feed_options.h"
#include "core-api/inspect_types.h"
#include "core-api/log_news.h"
#include "core-api/statement_params.h"
#include "core-query/params.h"
#include "core-query/result_set.h"
#include "core-rules/rule_def.h"
#include "core-rules/views/view_def.h"
#include "core-storage/change_record.h"
#include "core-storage/direction.h"
#include "core-storage/graph_error.h"
#include "core-storage/value.h"

namespace tervane {

class Fs;
class GraphDbImpl;
struct ExportTable;

class GraphDb {
public:
    using SearchHit = tervane::SearchHit;
    using NearestMode = tervane::NearestMode;

    ~GraphDb();
    GraphDb(const GraphDb&) = delete;
    GraphDb& operator=(const GraphDb&) = delete;

    // ---- opening ----
    // open_with_options(path, true).
    [[nodiscard]] static Result<std::unique_ptr<GraphDb>> open(const std::filesystem::path& path);
    // Opens (creating when missing) the directory for writing; `migrate` rewrites an old
    // snapshot. The directory stays locked exclusively until the handle is dropped: a second
    // writer fails at once; readers take no lock and may come and go.
    [[nodiscard]] static Result<std::unique_ptr<GraphDb>> open_with_options(
        const std::filesystem::path& path, bool migrate, const FeedOptions& feed = {});
    // Opens an existing database directory (or one a writer holds) for reading alone, beside
    // any number of other readers and one writer. Writes nothing at all: no migration, no
    // repair of a torn log tail (it is not yet visible), no clean-up; every write is refused.
    [[nodiscard]] static Result<std::unique_ptr<GraphDb>> open_read_only(
        const std::filesystem::path& path, const FeedOptions& feed = {});
    // A read-only handle over `dir` that follows it: its state is that of one commit, read
    // from files that no writer replaced while they were read.
    [[nodiscard]] static Result<std::unique_ptr<GraphDb>> open_reader(
        std::shared_ptr<Fs> dir, const FeedOptions& feed = {});
    // Opens the database held by `fs` (a real directory or an in-memory one); read-only when
    // `fs` is. The caller keeps other handles away from the files.
    [[nodiscard]] static Result<std::unique_ptr<GraphDb>> open_fs(
        std::unique_ptr<Fs> fs, bool migrate, const FeedOptions& feed = {});

    // Every write is refused: the handle was opened read-only.
    [[nodiscard]] bool read_only() const;

    // ---- following the writer (read-only handles; others have nothing to follow) ----
    // Whether the writer committed or replaced files since the handle last looked. Two stat
    // calls and no lock: any thread may ask while others read.
    [[nodiscard]] LogNews log_news() const;
    // Applies the commits appended to the log since, each as the writer applied it. False
    // when that cannot bring the handle up to date (a file was replaced, the log cut back or
    // unreadable): the handle is then to be dropped for reopened(). An error when a commit
    // failed to apply part way: the handle must not be used again. Runs alone.
    [[nodiscard]] Result<bool> catch_up();
    // A new handle over the same directory, as it is now.
    [[nodiscard]] Result<std::unique_ptr<GraphDb>> reopened() const;

    // ---- single writes: each a one-op write, on the same path as a batch ----
    [[nodiscard]] Status insert_node(std::string_view label, std::string_view key,
                                     NamedProps props);
    // True when the edge was committed, false when it already existed (nothing logged).
    [[nodiscard]] Result<bool> insert_edge(std::string_view edge_type, std::string_view src,
                                           std::string_view dst);
    // True when removed, false when absent (nothing logged).
    [[nodiscard]] Result<bool> delete_edge(std::string_view edge_type, std::string_view src,
                                           std::string_view dst);
    [[nodiscard]] Status set_prop(std::string_view key, std::string_view field, Value value);
    // True when a value was removed, false when the property was not set (nothing logged).
    [[nodiscard]] Result<bool> remove_prop(std::string_view key, std::string_view field);
    [[nodiscard]] Status delete_node(std::string_view key);
    [[nodiscard]] Status rename_node(std::string_view old_key, std::string_view new_key);
    // Absent for a key that is not live or a field that is not set.
    [[nodiscard]] std::optional<Value> get_prop(std::string_view key,
                                                std::string_view field) const;

    // ---- rules, views, full text ----
    [[nodiscard]] Status create_rule(const RuleDef& def);
    [[nodiscard]] Status delete_rule(std::string_view name);
    [[nodiscard]] Status rebuild_rule(std::string_view name);
    // Deletes the rule named like `def` (and its edges) and creates `def`, in one commit.
    [[nodiscard]] Status replace_rule(const RuleDef& def);
    // The rules, by name.
    [[nodiscard]] std::vector<RuleDef> rule_defs() const;
    [[nodiscard]] Status create_view(const ViewDef& def);
    [[nodiscard]] Status delete_view(std::string_view name);
    // The views, by name.
    [[nodiscard]] std::vector<ViewDef> view_defs() const;
    // True when the pair was newly enabled (disabled), false when nothing changed.
    [[nodiscard]] Result<bool> enable_fulltext(std::string_view label, std::string_view field);
    [[nodiscard]] Result<bool> disable_fulltext(std::string_view label, std::string_view field);
    // The (label, field) pairs enabled for full text, ascending.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> fulltext_fields() const;

    // ---- batches: every op checked against one preview, then one Batch frame, one fsync ----
    [[nodiscard]] Result<BatchCounts> commit_logged_batch(std::span<const BatchOp> ops);

    // ---- Cypher ----
    // lex, parse, plan and execute a read query; errors carry "lex: ", "parse: ", "plan: "
    // or "execute: ".
    [[nodiscard]] Result<query::ResultSet> query(std::string_view cypher,
                                                 const query::Params& params) const;
    // The same with parameters that may hold null (StatementParams).
    [[nodiscard]] Result<query::ResultSet> query(std::string_view cypher,
                                                 const StatementParams& params) const;
    // One write statement, committed as one write through the batch path: it applies whole
    // or not at all. Returns its summary row ("created", "properties_set", "deleted") or
    // the rows of its RETURN.
    [[nodiscard]] Result<query::ResultSet> query_write(std::string_view cypher,
                                                       const query::Params& params);
    [[nodiscard]] Result<query::ResultSet> query_write(std::string_view cypher,
                                                       const StatementParams& params);
    // Any statement: one with a write clause as query_write, any other as query.
    [[nodiscard]] Result<query::ResultSet> execute(std::string_view cypher,
                                                   const StatementParams& params);
    // Whether execute runs the text as a write (it has a write clause).
    [[nodiscard]] bool is_write_statement(std::string_view cypher) const;

    // ---- search ----
    // The nodes of `label` for which textMatches(field, query) holds, best BM25 score over
    // the query's positive terms first, ties by key; at most `limit`. The (label, field) pair
    // must be enabled for full text (QueryError otherwise, saying how to enable it).
    [[nodiscard]] Result<std::vector<SearchHit>> search_text(std::string_view label,
                                                             std::string_view field,
                                                             std::string_view query,
                                                             std::size_t limit) const;
    // The `k` nodes of `label` whose `field` is a numeric list as long as `vector`, by cosine
    // similarity to it, best first, ties by key. Nodes whose vector has no length are
    // skipped. Exact mode scans the label. Approximate mode searches the HNSW graph an
    // approximate rule keeps on (label, field) when there is one and scans otherwise; a node
    // it finds has the score the scan gives it. REQUIRES: k > 0. QueryError for an empty or
    // all-zero vector.
    [[nodiscard]] Result<std::vector<SearchHit>> nearest(std::string_view label,
                                                         std::string_view field,
                                                         std::span<const double> vector,
                                                         std::size_t k, NearestMode mode);

    // ---- inspection ----
    [[nodiscard]] std::optional<NodeInfo> node_info(std::string_view key) const;
    [[nodiscard]] Result<std::vector<EdgeInfo>> node_edges(std::string_view key);
    [[nodiscard]] Result<std::vector<std::string>> neighbors(std::string_view key,
                                                             std::string_view edge_type,
                                                             Direction direction) const;
    [[nodiscard]] Stats stats();
    [[nodiscard]] Result<std::vector<Explanation>> explain(std::string_view a,
                                                           std::string_view b);
    // Every node and edge as Arrow tables (graph_export.h).
    [[nodiscard]] Result<std::vector<ExportTable>> export_tables();

    // ---- snapshots ----
    // Writes the whole state as a new "snapshot.bin", maps it as the base and empties the
    // in-memory overlays; the log is replaced by what the snapshot does not hold.
    [[nodiscard]] Status snapshot();

    // ---- the change feed (feed_options.h) ----
    // The position of the last commit this handle holds: every later commit has a greater
    // one. Positions only grow, across snapshots and reopens.
    [[nodiscard]] Result<std::uint64_t> position() const;
    // The changes committed after position `since`, in commit order, as `filter` keeps them.
    [[nodiscard]] Result<std::vector<Change>> changes(std::uint64_t since,
                                                      const ChangeFilter& filter) const;
    // The archive's bound, for the snapshots this handle takes (FeedOptions).
    void set_change_retention(std::uint64_t bytes);
    // The oldest position changes() may start from.
    [[nodiscard]] Result<std::uint64_t> oldest_position() const;

private:
    explicit GraphDb(std::unique_ptr<GraphDbImpl> impl);
    [[nodiscard]] static Result<std::unique_ptr<GraphDb>> wrap(
        Result<std::unique_ptr<GraphDbImpl>> impl);

    friend class GraphDbTestSeam;

    std::unique_ptr<GraphDbImpl> impl_;
};

}  // namespace tervane
