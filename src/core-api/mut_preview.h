// MutPreview: the store as it will be after the earlier operations of one batch, for the
// checks that decide whether the batch may be logged. It reads the database through lookups
// and keeps only the batch's own effects (keys created and deleted, properties set and
// removed, edges added and deleted, rules created and deleted); it never changes the store.
// Each pair of sets is exclusive: adding an item to one removes it from the other.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "core-storage/graph_error.h"
#include "core-storage/idmap.h"
#include "core-storage/value.h"
#include "core-storage/wal_record.h"

namespace tervane {

class GraphDbImpl;

class MutPreview {
public:
    // The ownership checks read the engine's live provenance: the caller makes it resident
    // first (see graph_db_impl.h).
    explicit MutPreview(const GraphDbImpl& db);

    [[nodiscard]] bool is_live(std::string_view key) const;
    [[nodiscard]] Status check_live_key(std::string_view key) const;
    [[nodiscard]] Status check_insert_node(std::string_view key) const;
    [[nodiscard]] Status check_rename_node(std::string_view old_key,
                                           std::string_view new_key) const;
    // The stored label of a key live in the store and not deleted in the batch.
    [[nodiscard]] std::optional<std::string> label_of(std::string_view key) const;
    [[nodiscard]] std::optional<Value> prop_value(std::string_view key,
                                                  std::string_view field) const;
    [[nodiscard]] bool has_edge(std::string_view type, std::string_view src,
                                std::string_view dst) const;
    [[nodiscard]] bool has_rule(std::string_view name) const;
    [[nodiscard]] bool is_rule_owned(std::string_view type, std::string_view src,
                                     std::string_view dst) const;
    // Some live rule's predicate matches the pair: deleting the edge would not last.
    [[nodiscard]] bool would_derive(std::string_view type, std::string_view src,
                                    std::string_view dst) const;
    // The stored ids of an edge's ends that the batch has not touched (created, deleted or
    // renamed); a touched end has none here.
    struct StoredEnds {
        std::optional<NodeId> src;
        std::optional<NodeId> dst;
    };
    // Success holds whether the edge is new. `ends`, when given, receives the stored ids the
    // check looked up, so that nobody looks them up again.
    [[nodiscard]] Result<bool> prepare_insert_edge(std::string_view type, std::string_view src,
                                                   std::string_view dst,
                                                   StoredEnds* ends = nullptr) const;
    // Success holds whether the edge exists.
    [[nodiscard]] Result<bool> prepare_delete_edge(std::string_view type, std::string_view src,
                                                   std::string_view dst) const;

    // The note_* calls borrow every text and value they are given: those must outlive the
    // preview (they are the batch's own operations, or names held by the database).
    void note_insert_node(std::string_view key, const NamedProps& props);
    void note_insert_edge(std::string_view type, std::string_view src, std::string_view dst);
    void note_delete_edge(std::string_view type, std::string_view src, std::string_view dst);
    void note_set_prop(std::string_view key, std::string_view field, const Value& value);
    void note_remove_prop(std::string_view key, std::string_view field);
    void note_delete_node(std::string_view key);
    void note_create_rule(std::string_view name);
    // Also moves every edge of the rule's provenance to the deleted edges.
    void note_delete_rule(std::string_view name);
    void note_rename_node(std::string_view old_key, std::string_view new_key);

private:
    struct TextHash {
        std::size_t operator()(std::string_view text) const;
    };
    struct Edge {
        std::string_view type;
        std::string_view src;
        std::string_view dst;
        bool operator==(const Edge&) const = default;
    };
    struct EdgeHash {
        std::size_t operator()(const Edge& edge) const;
    };
    using TextSet = absl::flat_hash_set<std::string_view, TextHash>;
    template <typename V>
    using TextMap = absl::flat_hash_map<std::string_view, V, TextHash>;
    using EdgeSet = absl::flat_hash_set<Edge, EdgeHash>;

    // One key as the preview sees it, looked up once.
    struct Endpoint {
        bool live = false;
        bool touched = false;  // created or deleted in the batch
        std::optional<NodeId> stored;  // its stored node, when untouched
    };
    [[nodiscard]] Endpoint endpoint(std::string_view key) const;
    [[nodiscard]] Status check_endpoints(std::string_view src, const Endpoint& s,
                                         std::string_view dst, const Endpoint& d) const;
    [[nodiscard]] bool has_edge(std::string_view type, std::string_view src, const Endpoint& s,
                                std::string_view dst, const Endpoint& d) const;
    [[nodiscard]] bool is_rule_owned(std::string_view type, const Endpoint& s,
                                     const Endpoint& d) const;

    const GraphDbImpl& db_;
    // Keys created in the batch -> the properties they were created with (null for none).
    TextMap<const NamedProps*> inserted_keys_;
    TextSet deleted_keys_;
    // key -> field -> value set earlier in the batch.
    TextMap<TextMap<const Value*>> pending_props_;
    // key -> fields removed earlier in the batch.
    TextMap<TextSet> removed_props_;
    EdgeSet added_edges_;
    EdgeSet deleted_edges_;
    TextSet created_rules_;
    TextSet deleted_rules_;
    // Key given by a rename in the batch -> the stored key of the node it names.
    TextMap<std::string_view> renamed_from_;
};

}  // namespace tervane
