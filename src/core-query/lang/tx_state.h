// TxState: the pending writes of one write statement of the general engine, kept apart from
// the store until the statement has run to its end; the caller then commits them as one
// write (changes()) or drops them. Nothing here touches the store.
//
// Reads that go through a TxState see the graph as the statement has left it so far: nodes
// it created (ids at and above the view's id bound, in creation order), nodes and
// relationships it deleted (gone), properties it set or removed. The view it was made over
// must stay unchanged while it is in use.
//
// Invariants: a pending node's key is unique among live keys of the store and of the
// statement; property values held here are storable (no null inside a list or map, no graph
// element); a relationship exists at most once per (type, source, destination).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "core-query/graph_view.h"
#include "core-query/lang/val.h"
#include "core-storage/graph_error.h"
#include "core-storage/value.h"
#include "core-storage/wal_record.h"

namespace tervane::lang {

// What a committed statement changes, in the order the commit applies it.
struct TxChanges {
    struct Edge {
        std::string type;
        std::string src;
        std::string dst;
    };
    struct Node {
        std::string label;
        std::string key;
        NamedProps props;
    };
    struct Prop {
        std::string key;
        std::string field;
        std::optional<Value> value;  // absent: remove the property
    };
    std::vector<Edge> deleted_edges;
    std::vector<std::string> deleted_nodes;
    std::vector<Node> created_nodes;
    std::vector<Prop> props;
    std::vector<Edge> created_edges;
    [[nodiscard]] bool empty() const {
        return deleted_edges.empty() && deleted_nodes.empty() && created_nodes.empty() &&
               props.empty() && created_edges.empty();
    }
};

// The counters of a write statement's summary row.
struct TxCounts {
    std::uint64_t created = 0;         // nodes and relationships
    std::uint64_t properties_set = 0;  // property assignments and removals
    std::uint64_t deleted = 0;         // nodes and relationships, incident ones included
};

class TxState {
public:
    // Properties for which `protected_field` is true (those a view manages) are never
    // removed by clear_props.
    using FieldFilter = std::function<bool(std::string_view)>;
    TxState(const query::GraphView& view, FieldFilter protected_field);

    // ---- reads through the pending writes ----
    [[nodiscard]] bool is_pending(NodeId node) const { return node >= bound_; }
    // The node exists: stored and not deleted, or created here and not deleted.
    [[nodiscard]] bool node_live(NodeId node) const;
    [[nodiscard]] std::optional<NodeId> find_key(std::string_view key) const;
    [[nodiscard]] std::string key_of(NodeId node) const;
    [[nodiscard]] std::optional<std::string_view> label_of(NodeId node) const;
    [[nodiscard]] std::optional<std::string_view> type_name(SymbolId etype) const;
    // Null when the node does not hold the property (now).
    [[nodiscard]] Val node_prop(NodeId node, std::string_view field) const;
    [[nodiscard]] ValMap node_props(NodeId node) const;
    // The relationship exists now.
    [[nodiscard]] bool rel_live(const RelVal& rel) const;
    // The nodes of `label` (every node when absent) that exist now, stored ones first.
    [[nodiscard]] std::vector<NodeId> nodes_of(std::optional<std::string_view> label) const;

    // ---- writes ----
    // A new node; `key` absent: a generated key. DuplicateKey-style QueryError when the key
    // is taken. REQUIRES: every value in `props` is storable (check_storable).
    [[nodiscard]] Result<NodeId> create_node(std::string label, std::optional<std::string> key,
                                             ValMap props);
    // The symbol of an edge type, a provisional one (at and above the symbol table's size)
    // for a name the store does not know yet.
    [[nodiscard]] SymbolId etype(std::string_view name);
    // False when the relationship already exists (nothing changes).
    [[nodiscard]] bool create_rel(const RelVal& rel);
    // A null value removes the property. REQUIRES: the node is live; the value storable.
    void set_prop(NodeId node, std::string_view field, Val value);
    // Removes every property but the protected ones; returns how many it removed.
    std::uint64_t clear_props(NodeId node);
    void delete_rel(const RelVal& rel);
    void delete_node(NodeId node, bool detach);

    // ---- the commit ----
    // The changes to commit; QueryError when a node deleted without DETACH still has a
    // relationship.
    [[nodiscard]] Result<TxChanges> changes() const;
    [[nodiscard]] const TxCounts& counts() const { return counts_; }
    TxCounts& counts() { return counts_; }

private:
    struct PendingNode {
        std::string key;
        std::string label;
        ValMap props;
        bool deleted = false;
        bool detached = false;
    };
    // Changes to a stored node's properties: a Null value marks a removal.
    struct NodeEdits {
        bool cleared = false;
        ValMap fields;
    };
    struct RelHash {
        std::size_t operator()(const RelVal& rel) const {
            return absl::HashOf(rel.etype, rel.src, rel.dst);
        }
    };
    struct RelEq {
        bool operator()(const RelVal& a, const RelVal& b) const { return a == b; }
    };

    [[nodiscard]] bool stored_rel(const RelVal& rel) const;
    // The relationships touching the node that the statement has not deleted, whether or
    // not their ends are still live.
    [[nodiscard]] std::vector<RelVal> all_rels_of(NodeId node) const;
    // Those of them that exist now.
    [[nodiscard]] std::vector<RelVal> rels_of(NodeId node) const;
    [[nodiscard]] bool node_gone_detached(NodeId node) const;
    [[nodiscard]] std::string generated_key();

    const query::GraphView& view_;
    const FieldFilter protected_field_;
    const NodeId bound_;
    std::vector<PendingNode> pending_;
    absl::flat_hash_map<std::string, NodeId> pending_keys_;
    absl::flat_hash_map<NodeId, NodeEdits> edits_;
    std::vector<NodeId> edit_order_;  // the keys of edits_, first edit first
    // Stored nodes deleted, in deletion order, with whether DETACH deleted them.
    std::vector<NodeId> deleted_order_;
    absl::flat_hash_map<NodeId, bool> deleted_;
    // Relationships created (in order) and stored relationships deleted.
    std::vector<RelVal> created_rels_;
    absl::flat_hash_set<RelVal, RelHash, RelEq> created_set_;
    std::vector<RelVal> deleted_rels_;
    absl::flat_hash_set<RelVal, RelHash, RelEq> deleted_set_;
    std::vector<std::string> new_types_;
    std::uint64_t next_generated_ = 0;
    TxCounts counts_;
};

// QueryError unless the value can be stored as a property: null inside a list or map and
// graph elements cannot.
[[nodiscard]] Status check_storable(const Val& value, std::string_view field);

}  // namespace tervane::lang
