// A small in-memory graph for executor tests, and a helper that runs query text through the
// whole front end and the executor.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core-query/cypher/exec/execute.h"
#include "core-query/cypher/lexer.h"
#include "core-query/cypher/parser.h"
#include "core-query/cypher/plan.h"
#include "core-query/graph_view.h"
#include "core-storage/column_store.h"
#include "core-storage/edge_props.h"
#include "core-storage/idmap.h"
#include "core-storage/interner.h"
#include "core-storage/topology.h"

namespace tervane::query::testing {

using Props = std::vector<std::pair<std::string, Value>>;

// Holds the id map, symbol interner, per-node labels, property columns, topology and edge
// properties that a GraphView reads. node(), edge() and remove_node() fill these members, and
// view() wraps them on each call. query() sends text through lex, parse, plan and execute,
// stopping at the first stage that fails. run() renders the outcome either as one string per row
// or as a single "error: ..." string. edge() looks its endpoints up by key, so the nodes must be
// added first.
class TestGraph {
public:
    NodeId node(std::string_view key, std::string_view label, const Props& props = {}) {
        const NodeId id = *idmap_.try_insert(key);
        // labels_ is grown to cover the new id, with any gap filled by kNoLabel, so it can be
        // indexed directly by node id.
        if (labels_.size() <= id) labels_.resize(id + 1, kNoLabel);
        labels_[id] = interner_.intern(label);
        for (const auto& [field, value] : props) {
            // Property names are interned along with labels, so they take symbol ids in the order
            // a test first uses them. That order shifts the ids of edge types interned later.
            interner_.intern(field);
            columns_.set(id, field, value);
        }
        return id;
    }

    void edge(std::string_view from, std::string_view etype, std::string_view to,
              const Props& props = {}) {
        // An edge type gets its symbol id the first time an edge uses it. Tests rely on this when
        // they expect expansion in type-id order.
        const SymbolId type = interner_.intern(etype);
        const NodeId src = *idmap_.get(from);
        const NodeId dst = *idmap_.get(to);
        topology_.add_edge(type, src, dst);
        // Edge properties are keyed by type, source and destination together.
        for (const auto& [field, value] : props) edge_props_.set(type, src, dst, field, value);
    }

    void remove_node(std::string_view key) {
        const auto id = idmap_.remove(key);
        // Clearing the label of the removed id keeps that slot out of label scans.
        labels_[*id] = kNoLabel;
    }

    [[nodiscard]] GraphView view() const {
        return GraphView(idmap_, interner_, labels_, ColumnsView(columns_, std::nullopt),
                         TopologyView(topology_, std::nullopt),
                         EdgePropsView(edge_props_, std::nullopt));
    }

    // Lex, parse, plan and execute; the error is the message with its stage prefix.
    [[nodiscard]] Result<ResultSet> query(std::string_view text, const Params& params = {}) const {
        // Each stage's error is returned unchanged as the unexpected value, so a later stage runs
        // only on the previous stage's output.
        auto toks = cypher::lex(text);
        if (!toks) return std::unexpected(toks.error());
        auto parsed = cypher::parse(*toks);
        if (!parsed) return std::unexpected(parsed.error());
        auto ops = cypher::plan(*parsed);
        if (!ops) return std::unexpected(ops.error());
        return execute(view(), *ops, params);
    }

private:
    IdMap idmap_;
    Interner interner_;
    std::vector<SymbolId> labels_;
    ColumnStore columns_;
    Topology topology_;
    EdgeProps edge_props_;
};

inline std::string error_detail(const GraphError& error) {
    // A query error gives its bare detail; any other error falls back to to_string().
    if (const auto* query = std::get_if<err::QueryError>(&error.data)) return query->detail;
    return error.to_string();
}

// Rows rendered as "a|b" with debug forms of the values and "null", one string per row.
inline std::vector<std::string> render_rows(const ResultSet& result) {
    std::vector<std::string> out;
    for (const auto& row : result.rows) {
        std::string line;
        for (std::size_t idx = 0; idx < row.size(); ++idx) {
            if (idx > 0) line += "|";
            // An empty cell renders as "null", which is how unmatched optional values and missing
            // properties appear in expected rows.
            line += row[idx] ? debug_string(*row[idx]) : "null";
        }
        out.push_back(std::move(line));
    }
    return out;
}

// The rendered rows, or "error: <detail>".
inline std::vector<std::string> run(const TestGraph& graph, std::string_view text,
                                    const Params& params = {}) {
    auto result = graph.query(text, params);
    // An error becomes a single-element vector, so a test compares success and failure the same
    // way.
    if (!result) return {"error: " + error_detail(result.error())};
    return render_rows(*result);
}

}  // namespace tervane::query::testing
