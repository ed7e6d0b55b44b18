// GraphDbImpl::query_write and GraphDbImpl::execute: the entries of Cypher write statements.
//
// A statement in the first dialect's forms (a CREATE chain whose nodes all have an `id`,
// MERGE on one key with literal or parameter ON … SET values, MATCH … SET, MATCH … DELETE)
// runs on the compiled write path, unchanged. Every other statement, and any statement
// given a null parameter, runs in the general engine: its clauses record their changes in a
// TxState over a view of the store, and once the whole statement has run they are
// committed as one write (one log frame), or not at all.
#include "core-api/graph_db_impl.h"

#include <memory>

#include "common/overloaded.h"
#include "core-api/write_exec.h"
#include "core-api/write_exec_query.h"
#include "core-query/cypher/lexer.h"
#include "core-query/cypher/write_parser.h"
#include "core-query/lang/check.h"
#include "core-query/lang/exec.h"
#include "core-query/lang/parser.h"

namespace tervane {

namespace {

// Compiled statements whose meaning the general engine gives instead: a CREATE node
// without `id` gets a generated key there, MERGE matches a value that is not a string as a
// property, and ON CREATE / ON MATCH take any expression.
bool beyond_compiled(const cypher::WriteStmt& stmt) {
    if (const auto* create = std::get_if<cypher::Create>(&stmt.node)) {
        return std::ranges::any_of(create->stmt.nodes, [](const cypher::CreateNode& node) {
            return std::ranges::none_of(node.props,
                                        [](const auto& prop) { return prop.first == "id"; });
        });
    }
    if (const auto* merge = std::get_if<cypher::Merge>(&stmt.node)) {
        // Only a string value can stand as the key; the general engine matches any other
        // value of a property but `id` (a key, refused here) and generates the key.
        if (!merge->key_value.is_str() && merge->key_field != "id") return true;
        const auto simple = [](const cypher::SetClause& clause) {
            return std::holds_alternative<cypher::Lit>(clause.value.node) ||
                   std::holds_alternative<cypher::Param>(clause.value.node);
        };
        return !std::ranges::all_of(merge->on_create, simple) ||
               !std::ranges::all_of(merge->on_match, simple);
    }
    return false;
}

bool has_write_clause(const lang::Statement& statement) {
    return std::ranges::any_of(statement.parts, [](const lang::SingleQuery& part) {
        return std::ranges::any_of(part.clauses, lang::is_write_clause);
    });
}

bool ends_with_return(const lang::Statement& statement) {
    const auto& clauses = statement.parts.back().clauses;
    return !clauses.empty() && std::holds_alternative<lang::ReturnClause>(clauses.back().node);
}

std::string_view query_detail(const GraphError& error) {
    const auto* detail = std::get_if<err::QueryError>(&error.data);
    return detail != nullptr ? std::string_view(detail->detail) : std::string_view();
}

}  // namespace

Result<query::ResultSet> GraphDbImpl::query_write(std::string_view cypher,
                                              const query::Params& params) {
    return query_write(cypher, StatementParams(params));
}

Result<query::ResultSet> GraphDbImpl::query_write(std::string_view cypher,
                                              const StatementParams& params) {
    if (general_writes_.find(cypher)) return write_general(cypher, params, std::nullopt);
    std::shared_ptr<const cypher::WriteStmt> stmt = write_stmts_.find(cypher);
    if (!stmt) {
        // Both stages already carry their "lex: " / "parse: " prefixes.
        auto tokens = cypher::lex(cypher);
        if (!tokens) return write_general(cypher, params, std::move(tokens.error()));
        auto parsed = cypher::parse_write(*tokens);
        if (!parsed) return write_general(cypher, params, std::move(parsed.error()));
        if (beyond_compiled(*parsed)) return write_general(cypher, params, std::nullopt);
        stmt = std::make_shared<const cypher::WriteStmt>(std::move(*parsed));
        write_stmts_.insert(cypher, stmt);
    }
    const query::Params* values = params.values();
    if (values == nullptr) return write_general(cypher, params, std::nullopt);
    auto result = exec_write_stmt(*this, *stmt, *values);
    // The compiled SET computes its values with numeric arithmetic alone; a string `+`
    // (concatenation) fails in its internal query, before anything is committed, and the
    // general engine has the rule.
    if (!result && std::holds_alternative<cypher::MatchSet>(stmt->node) &&
        query_detail(result.error()).starts_with("execute: arithmetic operand must be numeric")) {
        return write_general(cypher, params, std::nullopt);
    }
    return result;
}

Result<query::ResultSet> GraphDbImpl::write_general(std::string_view cypher,
                                                const StatementParams& params,
                                                std::optional<GraphError> fast_error) {
    std::shared_ptr<const lang::Statement> statement = general_writes_.find(cypher);
    if (!statement) {
        auto parsed = lang::parse_statement(cypher);
        if (!parsed) {
            // Malformed text keeps the compiled parser's message unless the general parser
            // names a construct it does not support.
            if (fast_error &&
                query_detail(parsed.error()).find("is not supported") == std::string_view::npos) {
                return std::unexpected(std::move(*fast_error));
            }
            return std::unexpected(std::move(parsed.error()));
        }
        // A read query belongs to query(); the compiled parser's message says so.
        if (!has_write_clause(*parsed) && fast_error) return std::unexpected(std::move(*fast_error));
        if (auto checked = lang::check_statement(*parsed); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
        statement = std::make_shared<const lang::Statement>(std::move(*parsed));
        general_writes_.insert(cypher, statement);
    }

    // The statement runs over a view that is gone before anything is committed.
    Result<query::ResultSet> rows;
    Result<lang::TxChanges> changes;
    lang::TxCounts counts;
    {
        const query::GraphView graph = layered_graph();
        lang::TxState tx(graph, [this](std::string_view field) {
            return !check_writable_prop(field).has_value();
        });
        rows = with_execute_prefix(lang::run_write(graph, *statement, params.vals(), tx));
        if (!rows) return rows;
        changes = tx.changes();
        if (!changes) return with_execute_prefix(std::unexpected(std::move(changes.error())));
        counts = tx.counts();
    }
    if (auto committed = commit_changes(std::move(*changes)); !committed) {
        return std::unexpected(std::move(committed.error()));
    }
    if (ends_with_return(*statement)) return rows;
    return write_exec::write_result_set(counts.created, counts.properties_set, counts.deleted);
}

Status GraphDbImpl::commit_changes(lang::TxChanges changes) {
    if (changes.empty()) return {};
    // Whether what views learnt of stored ids still holds after this commit: no node gets an
    // `id` other than its key (deletions only make that rarer). A bulk load of many
    // statements then learns it once.
    const bool ids_kept =
        std::ranges::none_of(changes.props, [](const auto& prop) { return prop.field == "id"; }) &&
        std::ranges::all_of(changes.created_nodes, [](const auto& node) {
            return std::ranges::all_of(node.props, [&](const auto& prop) {
                return prop.first != "id" ||
                       (prop.second.is_str() && prop.second.as_str() == node.key);
            });
        });
    const std::uint64_t seq = commit_seq_;
    BatchBuilder batch;
    for (auto& edge : changes.deleted_edges) {
        batch.delete_edge(std::move(edge.type), std::move(edge.src), std::move(edge.dst));
    }
    for (std::string& key : changes.deleted_nodes) batch.push(batch::DeleteNode{std::move(key)});
    for (auto& node : changes.created_nodes) {
        batch.insert_node(std::move(node.label), std::move(node.key), std::move(node.props));
    }
    for (auto& prop : changes.props) {
        if (prop.value) {
            batch.set_prop(std::move(prop.key), std::move(prop.field), std::move(*prop.value));
        } else {
            batch.push(batch::RemoveProp{std::move(prop.key), std::move(prop.field)});
        }
    }
    for (auto& edge : changes.created_edges) {
        batch.insert_edge(std::move(edge.type), std::move(edge.src), std::move(edge.dst));
    }
    auto written = write(batch.ops(), Framing::AlwaysBatch);
    if (written) {
        if (ids_kept && memo_seq_.load() == seq) memo_seq_.store(commit_seq_);
        return {};
    }
    if (written.error().kind() == GraphErrorKind::RuleOwned) {
        return std::unexpected(GraphError::query(
            "cannot delete derived edge; retract via the rule or change the property"));
    }
    return std::unexpected(std::move(written.error()));
}

bool GraphDbImpl::is_write_statement(std::string_view cypher) const {
    if (read_plans_.find(cypher) || general_stmts_.find(cypher)) return false;
    if (write_stmts_.find(cypher) || general_writes_.find(cypher)) return true;
    auto parsed = lang::parse_statement(cypher);
    return parsed && has_write_clause(*parsed);
}

Result<query::ResultSet> GraphDbImpl::execute(std::string_view cypher,
                                          const StatementParams& params) {
    if (is_write_statement(cypher)) return query_write(cypher, params);
    return query(cypher, params);
}

}  // namespace tervane
