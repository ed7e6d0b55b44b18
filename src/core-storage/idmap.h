// IdMap: external node key -> dense NodeId. Ids are assigned 0, 1, 2, ... in order of
// insertion and never reused. Slot N of `keys()` holds the key id N was given and keeps it
// after the node is deleted (or renamed away from); `tombstones()` holds the deleted ids in
// ascending order; `lookup()` holds live keys only. slot_count() counts live and deleted
// nodes together. At most 2^32 ids can ever be assigned. Owns its strings. Not
// synchronized: the database handle serialises access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/btree_set.h"
#include "absl/container/flat_hash_map.h"
#include "core-storage/graph_error.h"

namespace tervane {

using NodeId = std::uint32_t;

// The id the next new node gets when `slot_count` ids have been assigned, or Corrupt
// "id space exhausted" once all 2^32 are taken.
[[nodiscard]] Result<NodeId> next_node_id(std::uint64_t slot_count);

class IdMap {
public:
    // Number of ids that can ever be assigned (ids 0 to 4294967295).
    static constexpr std::uint64_t kCapacity = std::uint64_t{1} << 32;

    IdMap() = default;

    // Rebuilds a map from its slots and tombstones, as stored in snapshots. Fails with
    // Corrupt when a tombstone lies beyond the slots, two live slots share a key, or there
    // are more slots than ids.
    [[nodiscard]] static Result<IdMap> from_parts(std::vector<std::string> keys,
                                                  absl::btree_set<NodeId> tombstones);

    // The id of a live `key`, or the next id for a new one.
    [[nodiscard]] Result<NodeId> try_insert(std::string_view key);

    [[nodiscard]] std::optional<NodeId> get(std::string_view key) const;

    // Deletes a live key: its id is tombstoned and its slot keeps the key. Returns the id, or
    // empty (changing nothing) when the key is not live.
    std::optional<NodeId> remove(std::string_view key);

    [[nodiscard]] bool is_tombstoned(NodeId id) const { return tombstones_.contains(id); }

    // Empty when `id` is tombstoned or was never assigned. Valid until the map changes.
    [[nodiscard]] std::optional<std::string_view> key_of(NodeId id) const;

    // Moves the live id of `old_key` to `new_key`. Checked in this order: a live `new_key`
    // (renaming a key to itself included) fails with DuplicateKey, a dead `old_key` with
    // KeyNotFound. A failed rename changes nothing.
    [[nodiscard]] Result<NodeId> rename(std::string_view old_key, std::string_view new_key);

    [[nodiscard]] std::size_t slot_count() const { return keys_.size(); }
    [[nodiscard]] std::size_t live_count() const { return lookup_.size(); }
    [[nodiscard]] const std::vector<std::string>& keys() const { return keys_; }
    [[nodiscard]] const absl::btree_set<NodeId>& tombstones() const { return tombstones_; }
    [[nodiscard]] const absl::flat_hash_map<std::string, NodeId>& lookup() const {
        return lookup_;
    }

private:
    absl::flat_hash_map<std::string, NodeId> lookup_;
    std::vector<std::string> keys_;
    absl::btree_set<NodeId> tombstones_;
};

}  // namespace tervane
