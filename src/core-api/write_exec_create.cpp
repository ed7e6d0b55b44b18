// CREATE and MERGE: statements that name their nodes by key, so they need no MATCH query
// before the commit; a RETURN reads the committed nodes back through key lookups.
#include <absl/container/flat_hash_map.h>

#include <cassert>
#include <string>
#include <utility>
#include <vector>

#include "core-api/batch_op.h"
#include "core-api/graph_db_impl.h"
#include "core-api/write_exec_query.h"
#include "core-api/write_exec_steps.h"

namespace tervane::write_exec {

namespace {

// The text of the first property named exactly `id`, when that property is a Str.
const std::string* create_key(const cypher::CreateNode& node) {
    // Properties are scanned in written order and the scan returns at the first field equal to
    // kKeyProp. If that first `id` is not a Str the result is null, even when a later `id` is one.
    for (const auto& [field, value] : node.props) {
        if (field == kKeyProp) return value.if_str();
    }
    return nullptr;
}

// An ON CREATE / ON MATCH value: a literal or a parameter.
Result<Value> resolve_merge_set_value(const cypher::Operand& operand, const query::Params& params) {
    // Only a Lit or a Param is accepted. Any other operand kind falls through to the error at the
    // end.
    if (const auto* lit = std::get_if<cypher::Lit>(&operand.node)) return lit->value;
    if (const auto* param = std::get_if<cypher::Param>(&operand.node)) {
        const auto found = params.find(param->name);
        // A parameter missing from the bound set is an error here, not a null value.
        if (found == params.end()) {
            return query_failure("missing parameter " + query::backquoted(param->name));
        }
        return found->second;
    }
    return query_failure("ON CREATE/ON MATCH SET value must be a literal or $parameter");
}

// The first ON … SET clause naming another variable than the MERGE pattern's.
Status check_merge_vars(const cypher::Merge& stmt) {
    // With no MERGE variable nothing is compared, so any SET variable passes.
    if (!stmt.var) return {};
    // Both lists are checked whichever branch later runs, so a mismatch in the ON MATCH list fails
    // even when the node is about to be created.
    for (const auto* clauses : {&stmt.on_create, &stmt.on_match}) {
        for (const auto& clause : *clauses) {
            if (clause.var != *stmt.var) {
                return query_failure("SET variable '" + clause.var +
                                     "' does not match MERGE variable '" + *stmt.var + "'");
            }
        }
    }
    return {};
}

}  // namespace

Result<query::ResultSet> exec_create(GraphDbImpl& db, const cypher::CreateStmt& stmt,
                                     const query::Params& params) {
    // keys[i] is the key of stmt.nodes[i]; the batch and RETURN loops below index both in step.
    // Every node is checked before anything is batched, so one node without a Str id fails the
    // statement with nothing written.
    std::vector<std::string> keys;
    keys.reserve(stmt.nodes.size());
    absl::flat_hash_map<std::string, std::string> key_of_var;
    for (const auto& node : stmt.nodes) {
        const std::string* key = create_key(node);
        if (key == nullptr) {
            return query_failure("CREATE node (" + node.var + ":" + node.label +
                                 ") requires a string 'id' property");
        }
        keys.push_back(*key);
        // If a variable is repeated, the later node's key wins for the edges below.
        key_of_var.insert_or_assign(node.var, *key);
    }

    BatchBuilder batch;
    for (std::size_t node_idx = 0; node_idx < stmt.nodes.size(); ++node_idx) {
        const auto& node = stmt.nodes[node_idx];
        batch.insert_node(node.label, keys[node_idx], NamedProps(node.props));
    }
    for (const auto& edge : stmt.edges) {
        const auto src = key_of_var.find(edge.src);
        const auto dst = key_of_var.find(edge.dst);
        // REQUIRES: the parser names only variables of the chain's own nodes.
        assert(src != key_of_var.end() && dst != key_of_var.end());
        // Edges name their endpoints by key, so they can refer to nodes inserted earlier in the
        // same batch.
        batch.insert_edge(edge.etype, src->second, dst->second);
    }
    // Nodes and edges go in one commit, so either all of them are stored or none is.
    if (auto committed = db.commit_logged_batch(batch.ops()); !committed) {
        return std::unexpected(std::move(committed.error()));
    }

    // Without RETURN the summary counts nodes only. For example, CREATE (a:P {id:'x'})-[:R]->(b:P
    // {id:'y'}) reports created 2, and its edge is not counted.
    if (!stmt.returns) return write_result_set(stmt.nodes.size(), 0, 0);
    std::vector<cypher::Pattern> matches;
    matches.reserve(stmt.nodes.size());
    for (std::size_t node_idx = 0; node_idx < stmt.nodes.size(); ++node_idx) {
        const auto& node = stmt.nodes[node_idx];
        // Each created node is read back through a key lookup on the committed store. RETURN
        // therefore sees stored values, and the MATCH has no WHERE.
        matches.push_back(key_pattern(node.var, node.label, keys[node_idx]));
    }
    return run_internal_query(db, internal_query(std::move(matches), std::nullopt, *stmt.returns),
                              params);
}

Result<query::ResultSet> exec_merge(GraphDbImpl& db, const cypher::Merge& stmt,
                                    const query::Params& params) {
    const std::string* key = stmt.key_value.if_str();
    if (key == nullptr) {
        return query_failure("MERGE key value must be a string (got " +
                             debug_string(stmt.key_value) + ")");
    }
    if (auto checked = check_merge_vars(stmt); !checked) return std::unexpected(checked.error());

    // The key alone finds the node; its label and properties are not compared.
    const bool found = db.idmap().get(*key).has_value();
    BatchBuilder batch;
    // A new node gets its label and only the key property. The ON CREATE clauses below add any
    // others to the same batch.
    if (!found) batch.insert_node(stmt.label, *key, NamedProps{{stmt.key_field, stmt.key_value}});
    for (const auto& clause : found ? stmt.on_match : stmt.on_create) {
        // Values are resolved before the commit. A missing parameter aborts the statement, and the
        // insert is not written either.
        auto value = resolve_merge_set_value(clause.value, params);
        if (!value) return std::unexpected(std::move(value.error()));
        batch.set_prop(*key, clause.field, std::move(*value));
    }
    // An existing node with no ON MATCH clauses leaves the batch empty, so nothing is committed.
    if (!batch.empty()) {
        if (auto committed = db.commit_logged_batch(batch.ops()); !committed) {
            return std::unexpected(std::move(committed.error()));
        }
    }

    // created is 1 only when the node was inserted. properties_set is reported as 0 even when ON
    // clauses set properties.
    if (!stmt.returns) return write_result_set(found ? 0 : 1, 0, 0);
    std::vector<cypher::Pattern> matches;
    // When MERGE names no variable, "_mn0" binds the pattern node so that the query has a variable
    // to match.
    matches.push_back(key_pattern(stmt.var.value_or("_mn0"), stmt.label, *key));
    return run_internal_query(db, internal_query(std::move(matches), std::nullopt, *stmt.returns),
                              params);
}

}  // namespace tervane::write_exec
