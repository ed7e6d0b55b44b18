// MutPreview: the store as it will be after the earlier operations of one batch, for the
// checks that decide whether the batch may be logged. It reads the database through lookups
// and keeps only the batch's own effects (keys created and deleted, properties set and
// removed, edges added and deleted, rules created and deleted); it never changes the store.
// Each pair of sets is exclusive: adding an item to one removes it from the other.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "core-storage/graph_error.h"
#include "core-storage/value.h"
#include "core-storage/wal_record.h"

namespace tervane {

class GraphDb;

class MutPreview {
public:
    using KeyField = std::pair<std::string, std::string>;
    using EdgeTriple = std::tuple<std::string, std::string, std::string>;  // type, src, dst

    explicit MutPreview(const GraphDb& db) : db_(db) {}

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
    // Success holds whether the edge is new.
    [[nodiscard]] Result<bool> prepare_insert_edge(std::string_view type, std::string_view src,
                                                   std::string_view dst) const;
    // Success holds whether the edge exists.
    [[nodiscard]] Result<bool> prepare_delete_edge(std::string_view type, std::string_view src,
                                                   std::string_view dst) const;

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
    [[nodiscard]] bool touched_in_batch(std::string_view key) const;
    [[nodiscard]] Status check_endpoints(std::string_view src, std::string_view dst) const;

    const GraphDb& db_;
    std::set<std::string, std::less<>> inserted_keys_;
    std::set<std::string, std::less<>> deleted_keys_;
    std::map<KeyField, Value> pending_props_;
    std::set<KeyField> removed_props_;
    std::set<EdgeTriple> added_edges_;
    std::set<EdgeTriple> deleted_edges_;
    std::set<std::string, std::less<>> created_rules_;
    std::set<std::string, std::less<>> deleted_rules_;
    // Key given by a rename in the batch -> the stored key of the node it names.
    std::map<std::string, std::string, std::less<>> renamed_from_;
};

}  // namespace tervane
