/*
 * Each GraphDb call forwards to the GraphDbImpl the handle owns in impl_, which is its only state.
 * Every open function builds an impl through the matching GraphDbImpl factory, and wrap turns that
 * into a handle or passes the error on unchanged. A few calls reshape what the impl returns rather
 * than returning it: rule_defs and view_defs copy the definitions out of maps keyed by name,
 * fulltext_fields copies the enabled pairs into a vector, and export_tables hands the whole impl
 * to a free function.
 */
#include "core-api/graph_db.h"

#include <utility>

#include "core-api/graph_db_impl.h"
#include "core-api/graph_export.h"
#include "core-api/statement_params.h"
#include "core-storage/fs.h"

namespace tervane {

// The constructor is private, and within this file only wrap calls it, so a handle exists only
// around an impl whose open succeeded.
GraphDb::GraphDb(std::unique_ptr<GraphDbImpl> impl) : impl_(std::move(impl)) {}
// The header only forward-declares GraphDbImpl, so the destructor is defaulted here, where the
// type is complete; the unique_ptr member needs the complete type to delete the impl.
GraphDb::~GraphDb() = default;

// The handle is built with new rather than std::make_unique because make_unique cannot reach the
// private constructor. A failed open's error is moved through as it is, so callers see the impl's
// own error.
Result<std::unique_ptr<GraphDb>> GraphDb::wrap(Result<std::unique_ptr<GraphDbImpl>> impl) {
    if (!impl) return std::unexpected(std::move(impl.error()));
    return std::unique_ptr<GraphDb>(new GraphDb(std::move(*impl)));
}

Result<std::unique_ptr<GraphDb>> GraphDb::open(const std::filesystem::path& path) {
    return wrap(GraphDbImpl::open(path));
}

Result<std::unique_ptr<GraphDb>> GraphDb::open_with_options(const std::filesystem::path& path,
                                                            bool migrate,
                                                            const FeedOptions& feed) {
    return wrap(GraphDbImpl::open_with_options(path, migrate, feed));
}

Result<std::unique_ptr<GraphDb>> GraphDb::open_read_only(const std::filesystem::path& path,
                                                         const FeedOptions& feed) {
    return wrap(GraphDbImpl::open_read_only(path, feed));
}

Result<std::unique_ptr<GraphDb>> GraphDb::open_reader(std::shared_ptr<Fs> dir,
                                                      const FeedOptions& feed) {
    return wrap(GraphDbImpl::open_reader(std::move(dir), feed));
}

Result<std::unique_ptr<GraphDb>> GraphDb::open_fs(std::unique_ptr<Fs> fs, bool migrate,
                                                  const FeedOptions& feed) {
    return wrap(GraphDbImpl::open_fs(std::move(fs), migrate, feed));
}

bool GraphDb::read_only() const { return impl_->read_only(); }
LogNews GraphDb::log_news() const { return impl_->log_news(); }
Result<bool> GraphDb::catch_up() { return impl_->catch_up(); }
// The new handle owns a separate GraphDbImpl opened by the impl, so dropping this handle
// afterwards leaves the new one intact, which is what catch_up's false result asks the caller to
// do.
Result<std::unique_ptr<GraphDb>> GraphDb::reopened() const { return wrap(impl_->reopened()); }

Status GraphDb::insert_node(std::string_view label, std::string_view key, NamedProps props) {
    return impl_->insert_node(label, key, std::move(props));
}
Result<bool> GraphDb::insert_edge(std::string_view edge_type, std::string_view src,
                                  std::string_view dst) {
    return impl_->insert_edge(edge_type, src, dst);
}
Result<bool> GraphDb::delete_edge(std::string_view edge_type, std::string_view src,
                                  std::string_view dst) {
    return impl_->delete_edge(edge_type, src, dst);
}
Status GraphDb::set_prop(std::string_view key, std::string_view field, Value value) {
    return impl_->set_prop(key, field, std::move(value));
}
Result<bool> GraphDb::remove_prop(std::string_view key, std::string_view field) {
    return impl_->remove_prop(key, field);
}
Status GraphDb::delete_node(std::string_view key) { return impl_->delete_node(key); }
Status GraphDb::rename_node(std::string_view old_key, std::string_view new_key) {
    return impl_->rename_node(old_key, new_key);
}
std::optional<Value> GraphDb::get_prop(std::string_view key, std::string_view field) const {
    return impl_->get_prop(key, field);
}

Status GraphDb::create_rule(const RuleDef& def) { return impl_->create_rule(def); }
Status GraphDb::delete_rule(std::string_view name) { return impl_->delete_rule(name); }
Status GraphDb::rebuild_rule(std::string_view name) { return impl_->rebuild_rule(name); }
Status GraphDb::replace_rule(const RuleDef& def) { return impl_->replace_rule(def); }
// The rules map's name keys are dropped and each definition is copied, in the order the map
// iterates, so the result does not change if rules are later edited through this handle.
std::vector<RuleDef> GraphDb::rule_defs() const {
    std::vector<RuleDef> out;
    for (const auto& [name, def] : impl_->rules().rules()) out.push_back(def);
    return out;
}
Status GraphDb::create_view(const ViewDef& def) { return impl_->create_view(def); }
Status GraphDb::delete_view(std::string_view name) { return impl_->delete_view(name); }
// Built the same way as rule_defs, from the view store's definitions keyed by name.
std::vector<ViewDef> GraphDb::view_defs() const {
    std::vector<ViewDef> out;
    for (const auto& [name, def] : impl_->views().defs()) out.push_back(def);
    return out;
}
Result<bool> GraphDb::enable_fulltext(std::string_view label, std::string_view field) {
    return impl_->enable_fulltext(label, field);
}
Result<bool> GraphDb::disable_fulltext(std::string_view label, std::string_view field) {
    return impl_->disable_fulltext(label, field);
}
// Each element of the enabled set is converted into a pair of owned strings, so the result keeps
// its values after the index changes.
std::vector<std::pair<std::string, std::string>> GraphDb::fulltext_fields() const {
    const auto& enabled = impl_->fulltext().enabled();
    return {enabled.begin(), enabled.end()};
}

Result<BatchCounts> GraphDb::commit_logged_batch(std::span<const BatchOp> ops) {
    return impl_->commit_logged_batch(ops);
}

Result<query::ResultSet> GraphDb::query(std::string_view cypher,
                                        const query::Params& params) const {
    return impl_->query(cypher, params);
}
Result<query::ResultSet> GraphDb::query(std::string_view cypher,
                                        const StatementParams& params) const {
    return impl_->query(cypher, params);
}
Result<query::ResultSet> GraphDb::query_write(std::string_view cypher,
                                              const query::Params& params) {
    return impl_->query_write(cypher, params);
}
Result<query::ResultSet> GraphDb::query_write(std::string_view cypher,
                                              const StatementParams& params) {
    return impl_->query_write(cypher, params);
}
Result<query::ResultSet> GraphDb::execute(std::string_view cypher,
                                          const StatementParams& params) {
    return impl_->execute(cypher, params);
}
bool GraphDb::is_write_statement(std::string_view cypher) const {
    return impl_->is_write_statement(cypher);
}

Result<std::vector<SearchHit>> GraphDb::search_text(std::string_view label,
                                                    std::string_view field,
                                                    std::string_view query,
                                                    std::size_t limit) const {
    return impl_->search_text(label, field, query, limit);
}
Result<std::vector<SearchHit>> GraphDb::nearest(std::string_view label, std::string_view field,
                                                std::span<const double> vector, std::size_t k,
                                                NearestMode mode) {
    return impl_->nearest(label, field, vector, k, mode);
}

std::optional<NodeInfo> GraphDb::node_info(std::string_view key) const {
    return impl_->node_info(key);
}
Result<std::vector<EdgeInfo>> GraphDb::node_edges(std::string_view key) {
    return impl_->node_edges(key);
}
Result<std::vector<std::string>> GraphDb::neighbors(std::string_view key,
                                                    std::string_view edge_type,
                                                    Direction direction) const {
    return impl_->neighbors(key, edge_type, direction);
}
Stats GraphDb::stats() { return impl_->stats(); }
Result<std::vector<Explanation>> GraphDb::explain(std::string_view a, std::string_view b) {
    return impl_->explain(a, b);
}
// The tervane:: qualifier is needed because inside this member an unqualified export_tables would
// find the member itself rather than the free function in graph_export.h.
Result<std::vector<ExportTable>> GraphDb::export_tables() {
    return tervane::export_tables(*impl_);
}

Status GraphDb::snapshot() { return impl_->snapshot(); }

// The impl reports an error instead of a position when the feed found its archive damaged.
// Otherwise the position is the current log's base plus the log's length, so it grows with every
// appended commit.
Result<std::uint64_t> GraphDb::position() const { return impl_->position(); }
// The impl first takes the current position and passes it to the feed as now. A damaged archive
// therefore fails here too, and a since greater than the position is refused rather than returning
// nothing.
Result<std::vector<Change>> GraphDb::changes(std::uint64_t since,
                                             const ChangeFilter& filter) const {
    return impl_->changes(since, filter);
}
// Only the retention bound of the feed's options changes; nothing is trimmed until a later
// snapshot of this handle writes the archive.
void GraphDb::set_change_retention(std::uint64_t bytes) { impl_->set_change_retention(bytes); }
// Unlike position, this goes straight to the feed, which answers from the archive read through the
// handle's Fs.
Result<std::uint64_t> GraphDb::oldest_position() const { return impl_->oldest_position(); }

}  // namespace tervane
