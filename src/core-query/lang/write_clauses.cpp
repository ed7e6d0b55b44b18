/*
 * Runs the write clauses CREATE, MERGE, SET, REMOVE and DELETE over a Table of rows, writing
 * through the transaction tx_ and evaluating expressions with ctx_. CREATE and MERGE append the
 * pattern's new variables as columns after the existing ones, and treat slots below the old width
 * as bound before the clause. MERGE also replaces the rows, giving one output row per match or
 * creation, and runs its ON CREATE or ON MATCH items through the same apply_set that SET uses. The
 * data model shows in the checks: a node has at most one label that never changes, its string `id`
 * property is its key, and a relationship is only its type and two ends, so relationship
 * properties are refused.
 */
#include "core-query/lang/write_clauses.h"

#include <algorithm>
#include <utility>

#include "common/overloaded.h"
#include "core-query/cypher/exec/exec_types.h"
#include "core-query/eval_env.h"
#include "core-query/lang/val_ops.h"

namespace tervane::lang {

namespace {

using query::backquoted;
using query::exec::kRowCap;
using query::exec::row_cap_error;

GraphError error(std::string text) { return GraphError::query(std::move(text)); }

// The property that doubles as a node's key: CREATE turns a string `id` into the key, and MERGE
// looks nodes up by it.
constexpr std::string_view kKeyField = "id";

// Returns the column index of name, or names.size() when it is absent. Callers only look up
// variables that new_names has already appended.
std::size_t slot_of(const std::vector<std::string>& names, const std::string& name) {
    return static_cast<std::size_t>(std::ranges::find(names, name) - names.begin());
}

// Pattern text for messages, for example (n:Person), or () for an anonymous node with no label.
std::string node_text(const NodePattern& node) {
    std::string out = "(" + node.var.value_or("");
    for (const std::string& label : node.labels) out += ":" + label;
    return out + ")";
}

}  // namespace

// Collects the pattern's variables that the table does not already bind; the predicate tells
// pattern_variables which names already exist. The result becomes the new columns.
std::vector<std::string> WriteClauses::new_names(std::span<const PatternPart> parts,
                                                 const Table& table) {
    std::vector<std::string> out;
    pattern_variables(
        parts,
        [&](const std::string& name) {
            return std::ranges::find(table.names, name) != table.names.end();
        },
        out);
    return out;
}

Result<ValMap> WriteClauses::pattern_props(const std::optional<Expr>& props, const Scope& scope,
                                           const char* what) {
    // No property map, or one that evaluates to null, means no properties rather than an error.
    if (!props) return ValMap{};
    auto map = eval(ctx_, scope, *props);
    if (!map) return std::unexpected(map.error());
    if (map->is_null()) return ValMap{};
    // what names the clause in the message, for example "CREATE expects a map of properties, got
    // List".
    if (!map->is_map()) {
        return std::unexpected(error(std::string(what) + " expects a map of properties, got " +
                                     kind_name(map->kind())));
    }
    return std::move(map->as_map());
}

// ---- CREATE -----------------------------------------------------------------------------

Result<NodeId> WriteClauses::create_node(const NodePattern& node, const Scope& scope) {
    // A node has at most one label, so (n:A:B) is rejected before any property is evaluated.
    if (node.labels.size() > 1) {
        return std::unexpected(error("CREATE " + node_text(node) +
                                     ": a node has exactly one label"));
    }
    auto props = pattern_props(node.props, scope, "CREATE");
    if (!props) return std::unexpected(props.error());
    std::optional<std::string> key;
    // Null-valued properties are dropped rather than stored, so CREATE ({a: null, b: 1}) keeps
    // only b. Each remaining value must pass check_storable under its field name.
    for (auto it = props->begin(); it != props->end();) {
        if (it->second.is_null()) {
            it = props->erase(it);
            continue;
        }
        if (auto st = check_storable(it->second, it->first); !st) {
            return std::unexpected(st.error());
        }
        ++it;
    }
    // A string `id` becomes the key passed to tx_.create_node and also stays among the properties;
    // any other kind of `id` is an error.
    if (const auto id = props->find(kKeyField); id != props->end()) {
        if (!id->second.is_str()) {
            return std::unexpected(error("CREATE " + node_text(node) +
                                         ": `id` is the node's key and must be a string, got " +
                                         kind_name(id->second.kind())));
        }
        key = id->second.as_str();
    }
    // A node with no label is created with an empty label string.
    const std::string label = node.labels.empty() ? std::string() : node.labels.front();
    return tx_.create_node(label, std::move(key), std::move(*props));
}

Result<RelVal> WriteClauses::create_rel(const RelPattern& rel, NodeId left, NodeId right) {
    // Any property map is refused, even an empty one.
    if (rel.props) {
        return std::unexpected(error(
            "relationship properties are not supported: a relationship is its type and its "
            "two ends"));
    }
    // Only the first listed type is used.
    const SymbolId etype = tx_.etype(rel.types.front());
    // A left-pointing pattern swaps the ends: (a)<-[:T]-(b) stores src b and dst a. Right and Both
    // store left to right.
    const RelVal made = rel.dir == Direction::Left ? RelVal{etype, right, left}
                                                   : RelVal{etype, left, right};
    static_cast<void>(tx_.create_rel(made));
    return made;
}

Status WriteClauses::create_part(const PatternPart& part, const std::vector<std::string>& names,
                                 std::size_t width, Row& row) {
    const Scope scope{names, row, nullptr};
    // The node at a position: bound before this clause, made earlier in it, or new.
    const auto node_at = [&](const NodePattern& node) -> Result<NodeId> {
        // A slot below width was bound before this clause. A non-null slot at or above it was
        // filled by an earlier position in this CREATE, so (a)-[:R]->(b), (b)-[:S]->(c) reuses b.
        if (node.var) {
            const std::size_t slot = slot_of(names, *node.var);
            const Val& bound = row[slot];
            if (slot < width || !bound.is_null()) {
                // A reused variable must hold a live node, so a null bound before the clause fails
                // here too.
                if (!bound.is_node()) {
                    return std::unexpected(error("CREATE cannot use " + backquoted(*node.var) +
                                                 " as a node: it holds " +
                                                 kind_name(bound.kind())));
                }
                if (!tx_.node_live(bound.as_node())) {
                    return std::unexpected(error("CREATE cannot use the deleted node " +
                                                 backquoted(*node.var)));
                }
                return bound.as_node();
            }
        }
        // Otherwise a node is created and, if it is named, bound in its new slot for later
        // positions and parts.
        auto made = create_node(node, scope);
        if (!made) return made;
        if (node.var) row[slot_of(names, *node.var)] = Val::Node(*made);
        return made;
    };
    // Built during the walk, so a path variable gets nodes.size() == rels.size() + 1.
    PathVal path;
    auto left = node_at(part.start);
    if (!left) return std::unexpected(left.error());
    path.nodes.push_back(*left);
    for (const PatternHop& hop : part.hops) {
        auto right = node_at(hop.node);
        if (!right) return std::unexpected(right.error());
        auto rel = create_rel(hop.rel, *left, *right);
        if (!rel) return std::unexpected(rel.error());
        if (hop.rel.var) row[slot_of(names, *hop.rel.var)] = Val::Rel(*rel);
        path.rels.push_back(*rel);
        path.nodes.push_back(*right);
        // The right node becomes the left node of the next hop.
        left = right;
    }
    if (part.path_var) row[slot_of(names, *part.path_var)] = Val::Path(std::move(path));
    return {};
}

Status WriteClauses::create(const CreateClause& clause, Table& table) {
    // width is the column count before the clause; node_at uses it to tell earlier bindings from
    // new ones.
    std::vector<std::string> names = table.names;
    const std::size_t width = names.size();
    for (std::string& name : new_names(clause.patterns, table)) names.push_back(std::move(name));
    for (Row& row : table.rows) {
        // New slots start null, which node_at reads as not yet made.
        row.resize(names.size());
        for (const PatternPart& part : clause.patterns) {
            // Parts run in order within each row, and the first error stops the clause.
            if (auto st = create_part(part, names, width, row); !st) return st;
        }
    }
    // The widened names are stored once every row has run.
    table.names = std::move(names);
    return {};
}

// ---- MERGE ------------------------------------------------------------------------------

Result<std::vector<NodeId>> WriteClauses::find_nodes(const NodePattern& node, const Scope& scope) {
    auto props = pattern_props(node.props, scope, "MERGE");
    if (!props) return std::unexpected(props.error());
    // A null property value cannot equal anything, so it is an error here, unlike CREATE, which
    // drops it.
    for (const auto& [field, value] : *props) {
        if (value.is_null()) {
            return std::unexpected(error("MERGE cannot match the null value of property " +
                                         backquoted(field) + "; leave the property out"));
        }
    }
    // A node has one label, so a pattern with several labels matches nothing.
    if (node.labels.size() > 1) return std::vector<NodeId>{};
    const std::optional<std::string_view> label =
        node.labels.empty() ? std::nullopt : std::optional<std::string_view>(node.labels.front());
    const auto matches = [&](NodeId candidate) {
        // When a label is given, the candidate's label must equal it.
        if (label && tx_.label_of(candidate) != label) return false;
        for (const auto& [field, want] : *props) {
            Val have = tx_.node_prop(candidate, field);
            // A node's key stands in for an `id` it does not store.
            if (have.is_null() && field == kKeyField) have = Val::Str(tx_.key_of(candidate));
            // Only a definite true matches: 1 matches 1.0, but NaN never matches.
            if (equals(have, want) != std::optional<bool>(true)) return false;
        }
        return true;
    };
    std::vector<NodeId> out;
    // With a string `id`, find_key gives the one possible candidate, which must still match the
    // label and the other properties, so no scan is needed.
    if (const auto id = props->find(kKeyField); id != props->end() && id->second.is_str()) {
        // The key names at most one node.
        const auto found = tx_.find_key(id->second.as_str());
        if (found && matches(*found)) out.push_back(*found);
        return out;
    }
    // Without a usable key, every node tx_.nodes_of returns for the label is tested.
    for (const NodeId candidate : tx_.nodes_of(label)) {
        if (matches(candidate)) out.push_back(candidate);
    }
    return out;
}

// Reports whether the pattern's string `id` is already some node's key. An evaluation error reads
// as false, so the caller falls back to the creation error.
bool WriteClauses::key_taken(const NodePattern& node, const Scope& scope) {
    auto props = pattern_props(node.props, scope, "MERGE");
    if (!props) return false;
    const auto id = props->find(kKeyField);
    return id != props->end() && id->second.is_str() &&
           tx_.find_key(id->second.as_str()).has_value();
}

Status WriteClauses::merge(const MergeClause& clause, Table& table) {
    const PatternPart& part = clause.pattern;
    // Only a single node or a single relationship can be merged; longer chains must be split into
    // separate MERGE clauses.
    if (part.hops.size() > 1) {
        return std::unexpected(
            error("MERGE takes one node or one relationship per pattern; MERGE each "
                  "relationship on its own"));
    }
    std::vector<std::string> names = table.names;
    const std::size_t width = names.size();
    for (std::string& name : new_names(std::span(&part, 1), table)) {
        names.push_back(std::move(name));
    }
    // Output rows replace the table's rows at the end: one input row may fan out into several
    // matched rows or one created row.
    std::vector<Row> out;
    // Finishes one result row: runs ON CREATE or ON MATCH on it.
    const auto emit = [&](Row next, bool created) -> Status {
        const Scope scope{names, next, nullptr};
        // ON CREATE items run for created rows and ON MATCH items for matched ones, with the row's
        // new bindings in scope.
        for (const SetItem& item : created ? clause.on_create : clause.on_match) {
            if (auto st = apply_set(item, scope); !st) return st;
        }
        // The cap is checked before each push, so at most kRowCap rows are produced.
        if (out.size() == kRowCap) return std::unexpected(row_cap_error());
        out.push_back(std::move(next));
        return {};
    };
    // The candidates of a node position: the bound node, or every node matching now.
    const auto candidates = [&](const NodePattern& node, const Row& row,
                                const Scope& scope) -> Result<std::vector<NodeId>> {
        // Only variables bound before the clause pin a position. They must hold a live node and
        // give exactly one candidate.
        if (node.var) {
            const std::size_t slot = slot_of(names, *node.var);
            if (slot < width) {
                const Val& bound = row[slot];
                if (!bound.is_node()) {
                    return std::unexpected(error("MERGE cannot use " + backquoted(*node.var) +
                                                 " as a node: it holds " +
                                                 kind_name(bound.kind())));
                }
                if (!tx_.node_live(bound.as_node())) {
                    return std::unexpected(error("MERGE cannot use the deleted node " +
                                                 backquoted(*node.var)));
                }
                return std::vector<NodeId>{bound.as_node()};
            }
        }
        return find_nodes(node, scope);
    };
    const auto bind = [&](Row& row, const std::optional<std::string>& var, Val value) {
        if (var) row[slot_of(names, *var)] = std::move(value);
    };
    for (Row& input : table.rows) {
        // Input rows are moved from, because table.rows is replaced by out.
        Row row = std::move(input);
        row.resize(names.size());
        const Scope scope{names, row, nullptr};
        auto starts = candidates(part.start, row, scope);
        if (!starts) return std::unexpected(starts.error());
        if (part.hops.empty()) {
            // Node-only MERGE with no match: one node is created from the pattern and the row is
            // emitted as created.
            if (starts->empty()) {
                auto made = create_node(part.start, scope);
                if (!made) {
                    // The key is taken by a node that differs from the pattern.
                    if (key_taken(part.start, scope)) {
                        return std::unexpected(error(
                            "MERGE " + node_text(part.start) +
                            ": its `id` is the key of a node with another label or other "
                            "properties; a key names one node"));
                    }
                    return std::unexpected(made.error());
                }
                bind(row, part.start.var, Val::Node(*made));
                bind(row, part.path_var, Val::Path(PathVal{{*made}, {}}));
                if (auto st = emit(std::move(row), true); !st) return st;
                continue;
            }
            // Each matching node yields its own copy of the input row, so two matches give two
            // rows, each running ON MATCH.
            for (const NodeId node : *starts) {
                Row next = row;
                bind(next, part.start.var, Val::Node(node));
                bind(next, part.path_var, Val::Path(PathVal{{node}, {}}));
                if (auto st = emit(std::move(next), false); !st) return st;
            }
            continue;
        }
        const PatternHop& hop = part.hops.front();
        if (hop.rel.props) {
            return std::unexpected(error(
                "relationship properties are not supported: a relationship is its type and "
                "its two ends"));
        }
        auto ends = candidates(hop.node, row, scope);
        if (!ends) return std::unexpected(ends.error());
        // Only the relationship's first type is used.
        const SymbolId etype = tx_.etype(hop.rel.types.front());
        bool found = false;
        for (const NodeId left : *starts) {
            for (const NodeId right : *ends) {
                RelVal rel{etype, left, right};
                // Left reverses the stored ends. Both tries left to right, then right to left, and
                // accepts the first edge that exists.
                if (hop.rel.dir == Direction::Left) rel = RelVal{etype, right, left};
                bool live = tx_.rel_live(rel);
                if (!live && hop.rel.dir == Direction::Both) {
                    rel = RelVal{etype, right, left};
                    live = tx_.rel_live(rel);
                }
                if (!live) continue;
                found = true;
                // Each live edge between a start candidate and an end candidate emits its own
                // matched row.
                Row next = row;
                bind(next, part.start.var, Val::Node(left));
                bind(next, hop.rel.var, Val::Rel(rel));
                bind(next, hop.node.var, Val::Node(right));
                bind(next, part.path_var, Val::Path(PathVal{{left, right}, {rel}}));
                if (auto st = emit(std::move(next), false); !st) return st;
            }
        }
        // Any match means nothing is created for this row.
        if (found) continue;
        // Nothing matches the whole pattern: its unbound nodes are created with it.
        const auto made_end = [&](const NodePattern& node, const std::vector<NodeId>& bound)
            -> Result<NodeId> {
            // An end bound before the clause reuses its single candidate. Every other end is
            // created anew, even when matching nodes exist.
            if (node.var && slot_of(names, *node.var) < width) return bound.front();
            auto made = create_node(node, scope);
            // A failed creation while candidates exist gets advice to MERGE the nodes first.
            // Example: MERGE (:P {id: 'x'})-[:R]->(:P {id: 'y'}), with both nodes present but no R
            // between them, fails here.
            if (!made && !bound.empty()) {
                return std::unexpected(error(
                    "MERGE " + node_text(node) +
                    " would create a node that exists already (no relationship matched); "
                    "MERGE the nodes first, then the relationship between them"));
            }
            return made;
        };
        auto left = made_end(part.start, *starts);
        if (!left) return std::unexpected(left.error());
        auto right = made_end(hop.node, *ends);
        if (!right) return std::unexpected(right.error());
        // create_rel applies the pattern's direction to the new edge.
        auto rel = create_rel(hop.rel, *left, *right);
        if (!rel) return std::unexpected(rel.error());
        bind(row, part.start.var, Val::Node(*left));
        bind(row, hop.rel.var, Val::Rel(*rel));
        bind(row, hop.node.var, Val::Node(*right));
        bind(row, part.path_var, Val::Path(PathVal{{*left, *right}, {*rel}}));
        if (auto st = emit(std::move(row), true); !st) return st;
    }
    // Names and rows are replaced together once all input rows are processed.
    table.names = std::move(names);
    table.rows = std::move(out);
    return {};
}

// ---- SET and REMOVE ---------------------------------------------------------------------

namespace {

// The node a SET or REMOVE item changes; absent for null (the item does nothing).
Result<std::optional<NodeId>> target_node(const TxState& tx, const Val& target,
                                          const char* clause) {
    // A null target turns the item into a no-op rather than an error.
    if (target.is_null()) return std::nullopt;
    if (target.is_rel()) {
        return std::unexpected(error(std::string(clause) +
                                     ": relationship properties are not supported: a "
                                     "relationship is its type and its two ends"));
    }
    if (!target.is_node()) {
        return std::unexpected(error(std::string(clause) + " expects a node, got " +
                                     kind_name(target.kind())));
    }
    // Writing to a node deleted earlier in the transaction is an error.
    if (!tx.node_live(target.as_node())) {
        return std::unexpected(error(std::string(clause) + " cannot change a deleted node"));
    }
    return target.as_node();
}

GraphError label_change() {
    return error(
        "a node keeps the one label it was created with; SET and REMOVE cannot change it");
}

}  // namespace

Status WriteClauses::apply_set(const SetItem& item, const Scope& scope) {
    // Evaluates the target and resolves it to a live node, or to nothing for null.
    const auto node_of = [&](const Expr& expr) -> Result<std::optional<NodeId>> {
        auto target = eval(ctx_, scope, expr);
        if (!target) return std::unexpected(target.error());
        return target_node(tx_, *target, "SET");
    };
    // Each stored value is checked first and counted once in properties_set.
    const auto assign = [&](NodeId node, const std::string& field, Val value) -> Status {
        if (auto st = check_storable(value, field); !st) return st;
        tx_.set_prop(node, field, std::move(value));
        ++tx_.counts().properties_set;
        return {};
    };
    // The entries of a map, or the properties of a node or relationship.
    const auto map_of = [&](const Expr& expr) -> Result<ValMap> {
        if (const auto* ref = std::get_if<VarRef>(&expr.node)) {
            // A variable's map is copied once, not once more through eval.
            const Val* bound = scope.find(ref->name);
            if (bound != nullptr && bound->is_map()) return bound->as_map();
        }
        auto value = eval(ctx_, scope, expr);
        if (!value) return std::unexpected(value.error());
        if (value->is_map()) return std::move(value->as_map());
        // Nodes and relationships contribute their properties, read through element_properties
        // with the transaction's state.
        if (value->is_node() || value->is_rel()) {
            return element_properties(ctx_.view, *value, &tx_);
        }
        return std::unexpected(error(std::string("SET expects a map, got ") +
                                     kind_name(value->kind())));
    };
    return std::visit(
        Overloaded{
            [&](const SetProp& set) -> Status {
                auto node = node_of(set.target);
                if (!node) return std::unexpected(node.error());
                // The value is evaluated even for a null target, so its errors surface either way.
                auto value = eval(ctx_, scope, set.value);
                if (!value) return std::unexpected(value.error());
                if (!*node) return {};
                return assign(**node, set.key, std::move(*value));
            },
            [&](const SetReplace& set) -> Status {
                auto node = node_of(Expr{VarRef{set.var}});
                if (!node) return std::unexpected(node.error());
                auto map = map_of(set.value);
                if (!map) return std::unexpected(map.error());
                if (!*node) return {};
                // SET n = map first clears every property and counts each cleared one. The map's
                // null entries are then skipped, so n = {a: null, b: 1} leaves only b.
                tx_.counts().properties_set += tx_.clear_props(**node);
                for (auto& [field, value] : *map) {
                    if (value.is_null()) continue;
                    if (auto st = assign(**node, field, std::move(value)); !st) return st;
                }
                return {};
            },
            [&](const SetMerge& set) -> Status {
                auto node = node_of(Expr{VarRef{set.var}});
                if (!node) return std::unexpected(node.error());
                auto map = map_of(set.value);
                if (!map) return std::unexpected(map.error());
                if (!*node) return {};
                // SET n += map assigns every entry, nulls included, over the node's existing
                // properties and clears nothing.
                for (auto& [field, value] : *map) {
                    if (auto st = assign(**node, field, std::move(value)); !st) return st;
                }
                return {};
            },
            [&](const SetLabels& set) -> Status {
                auto node = node_of(Expr{VarRef{set.var}});
                if (!node) return std::unexpected(node.error());
                if (!*node) return {};
                const auto label = tx_.label_of(**node);
                // SET can only restate the node's own label: SET n:Person on a Person node does
                // nothing, and any other label is an error.
                for (const std::string& name : set.labels) {
                    if (label != name) return std::unexpected(label_change());
                }
                return {};
            },
        },
        item);
}

Status WriteClauses::set(const SetClause& clause, const Table& table) {
    // Items apply row by row and in clause order, and the first error stops the clause.
    for (const Row& row : table.rows) {
        const Scope scope{table.names, row, nullptr};
        for (const SetItem& item : clause.items) {
            if (auto st = apply_set(item, scope); !st) return st;
        }
    }
    return {};
}

Status WriteClauses::remove(const RemoveClause& clause, const Table& table) {
    for (const Row& row : table.rows) {
        const Scope scope{table.names, row, nullptr};
        for (const RemoveItem& item : clause.items) {
            Status done = std::visit(
                Overloaded{
                    [&](const RemoveProp& prop) -> Status {
                        auto target = eval(ctx_, scope, prop.target);
                        if (!target) return std::unexpected(target.error());
                        auto node = target_node(tx_, *target, "REMOVE");
                        if (!node) return std::unexpected(node.error());
                        // Removing a property that is absent or already null changes nothing and
                        // is not counted.
                        if (!*node || tx_.node_prop(**node, prop.key).is_null()) return {};
                        // Removal stores null under the key.
                        tx_.set_prop(**node, prop.key, Val());
                        ++tx_.counts().properties_set;
                        return {};
                    },
                    [&](const SetLabels& labels) -> Status {
                        const Val* bound = scope.find(labels.var);
                        // REMOVE of labels is a no-op only for a missing or null variable. On any
                        // bound value it fails, because a node's label cannot change.
                        if (bound == nullptr || bound->is_null()) return {};
                        return std::unexpected(label_change());
                    },
                },
                item);
            if (!done) return done;
        }
    }
    return {};
}

// ---- DELETE -----------------------------------------------------------------------------

Status WriteClauses::remove_all(const DeleteClause& clause, const Table& table) {
    for (const Row& row : table.rows) {
        const Scope scope{table.names, row, nullptr};
        for (const Expr& target : clause.targets) {
            auto value = eval(ctx_, scope, target);
            if (!value) return std::unexpected(value.error());
            switch (value->kind()) {
                // Null targets are skipped.
                case ValKind::Null:
                    break;
                case ValKind::Node:
                    // clause.detach is passed on to tx_.delete_node for each node deleted.
                    tx_.delete_node(value->as_node(), clause.detach);
                    break;
                case ValKind::Rel:
                    tx_.delete_rel(value->as_rel());
                    break;
                case ValKind::Path:
                    // A path deletes its relationships before its nodes, so its own edges are
                    // already gone when its nodes are deleted.
                    for (const RelVal& rel : value->as_path().rels) tx_.delete_rel(rel);
                    for (const NodeId node : value->as_path().nodes) {
                        tx_.delete_node(node, clause.detach);
                    }
                    break;
                default:
                    return std::unexpected(error(std::string("DELETE expects a node, "
                                                             "relationship or path, got ") +
                                                 kind_name(value->kind())));
            }
        }
    }
    return {};
}

}  // namespace tervane::lang
