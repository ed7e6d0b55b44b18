// MATCH … DELETE of relationships (one batch) and MATCH … [DETACH] DELETE of nodes (one
// write of DeleteNode records, whose apply also removes each node's edges).
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core-api/batch_op.h"
#include "core-api/graph_db_impl.h"
#include "core-api/write_exec_query.h"
#include "core-api/write_exec_steps.h"
#include "core-api/write_exec_vars.h"
#include "core-storage/wal_record.h"

namespace tervane::write_exec {

namespace {

// The Str in column `col` of `row`, or nothing.
const std::string* key_in(const query::ResultRow& row, std::optional<std::size_t> col) {
    if (!col || !row[*col]) return nullptr;
    return row[*col]->if_str();
}

// Outgoing plus incoming neighbours over every edge type, leaving out the neighbours in
// `gone` (deleted by the same statement before this node); a self-loop counts twice.
std::uint64_t incident_edge_count(const TopologyView& topology, NodeId node,
                                  const absl::flat_hash_set<NodeId>& gone) {
    std::uint64_t count = 0;
    for (const auto etype : topology.etypes()) {
        for (const auto dir : {Direction::Out, Direction::In}) {
            for (const NodeId other : topology.neighbors(etype, dir, node)) {
                if (!gone.contains(other)) ++count;
            }
        }
    }
    return count;
}

bool has_incident_edge(const TopologyView& topology, NodeId node) {
    for (const auto etype : topology.etypes()) {
        if (!topology.neighbors(etype, Direction::Out, node).empty()) return true;
        if (!topology.neighbors(etype, Direction::In, node).empty()) return true;
    }
    return false;
}

// Distinct (edge type, source, destination) among the derived edges touching the node,
// leaving out those to nodes in `gone`; two rules deriving the same edge count it once.
std::uint64_t derived_edge_count(const RuleEngine& rules, NodeId node,
                                 const absl::flat_hash_set<NodeId>& gone) {
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> edges;
    for (const auto& entry : rules.provenance_touching(node)) {
        const NodeId other = entry.src == node ? entry.dst : entry.src;
        if (gone.contains(other)) continue;
        edges.emplace_back(entry.etype, entry.src, entry.dst);
    }
    std::ranges::sort(edges);
    return static_cast<std::uint64_t>(
        std::ranges::distance(edges.begin(), std::ranges::unique(edges).begin()));
}

// The distinct node keys the rows bind to `vars`, rows first, then names in written order.
std::vector<std::string> collect_keys(const query::ResultSet& rows,
                                      std::span<const std::string> vars) {
    std::vector<std::optional<std::size_t>> columns;
    columns.reserve(vars.size());
    for (const auto& var : vars) columns.push_back(rows.column_index(var));
    std::vector<std::string> keys;
    absl::flat_hash_set<std::string> seen;
    for (const auto& row : rows.rows) {
        for (const auto col : columns) {
            const std::string* key = key_in(row, col);
            if (key != nullptr && seen.insert(*key).second) keys.push_back(*key);
        }
    }
    return keys;
}

// Plain DELETE refuses before anything is deleted when any live node still has an edge.
Status check_no_edges(const GraphDbImpl& db, std::span<const std::string> keys) {
    const TopologyView topology = db.layered_topology();
    for (const auto& key : keys) {
        const auto node = db.idmap().get(key);
        if (node && has_incident_edge(topology, *node)) {
            return query_failure("Cannot delete node " + query::backquoted(key) +
                                 " because it still has incident edges. Use DETACH DELETE to "
                                 "remove the node and all its edges.");
        }
    }
    return {};
}

}  // namespace

Result<query::ResultSet> exec_delete_edges(GraphDbImpl& db, const cypher::DeleteEdges& stmt,
                                           const query::Params& params) {
    VarList projected;
    for (const auto& edge : stmt.edges) {
        add_var(projected, edge.src);
        add_var(projected, edge.dst);
    }
    std::vector<cypher::RetItem> items;
    items.reserve(projected.size());
    for (auto& var : projected) items.push_back(var_item(std::move(var)));
    auto rows = run_internal_query(
        db, internal_query(stmt.matches, stmt.where_clause, std::move(items)), params);
    if (!rows) return rows;

    std::vector<std::pair<std::optional<std::size_t>, std::optional<std::size_t>>> columns;
    columns.reserve(stmt.edges.size());
    for (const auto& edge : stmt.edges) {
        columns.emplace_back(rows->column_index(edge.src), rows->column_index(edge.dst));
    }
    BatchBuilder batch;
    for (const auto& row : rows->rows) {
        for (std::size_t edge_idx = 0; edge_idx < stmt.edges.size(); ++edge_idx) {
            const auto& edge = stmt.edges[edge_idx];
            const std::string* src = key_in(row, columns[edge_idx].first);
            if (src == nullptr) {
                return query_failure("DELETE src variable '" + edge.src +
                                     "' did not resolve to a node key");
            }
            const std::string* dst = key_in(row, columns[edge_idx].second);
            if (dst == nullptr) {
                return query_failure("DELETE dst variable '" + edge.dst +
                                     "' did not resolve to a node key");
            }
            batch.delete_edge(edge.etype, *src, *dst);
        }
    }
    const std::size_t listed = batch.ops().size();
    if (auto committed = db.commit_logged_batch(batch.ops()); !committed) {
        if (committed.error().kind() == GraphErrorKind::RuleOwned) {
            return query_failure(
                "cannot delete derived edge; retract via the rule or change the property");
        }
        return std::unexpected(std::move(committed.error()));
    }
    return write_result_set(0, 0, listed);
}

Result<query::ResultSet> exec_delete_nodes(GraphDbImpl& db, const cypher::DeleteNodes& stmt,
                                           const query::Params& params) {
    std::vector<cypher::RetItem> items;
    items.reserve(stmt.vars.size());
    for (const auto& var : stmt.vars) items.push_back(var_item(var));
    auto rows = run_internal_query(
        db, internal_query(stmt.matches, stmt.where_clause, std::move(items)), params);
    if (!rows) return rows;

    const std::vector<std::string> keys = collect_keys(*rows, stmt.vars);
    if (!stmt.detach) {
        if (auto checked = check_no_edges(db, keys); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
    }

    // Every node in one write: all of them go, or none does. Each node's edges are counted
    // as deleting the nodes one after another would count them (an edge between two of
    // them once, with the first).
    std::uint64_t nodes = 0;
    std::uint64_t edges = 0;
    BatchBuilder batch;
    {
        absl::flat_hash_set<NodeId> gone;
        const TopologyView topology = db.layered_topology();
        for (const auto& key : keys) {
            const auto node = db.idmap().get(key);
            if (!node) continue;
            const std::uint64_t incident = incident_edge_count(topology, *node, gone);
            const std::uint64_t derived = derived_edge_count(db.rules(), *node, gone);
            gone.insert(*node);
            batch.push(batch::DeleteNode{key});
            ++nodes;
            edges += (incident > derived ? incident - derived : 0) + derived;
        }
    }
    if (batch.ops().size() == 1) {
        // One node keeps the lone record a single delete writes.
        if (auto status = db.delete_node(std::get<batch::DeleteNode>(batch.ops().front()).key);
            !status) {
            return std::unexpected(std::move(status.error()));
        }
    } else if (!batch.empty()) {
        if (auto committed = db.commit_logged_batch(batch.ops()); !committed) {
            return std::unexpected(std::move(committed.error()));
        }
    }
    return write_result_set(0, 0, nodes + edges);
}

}  // namespace tervane::write_exec
